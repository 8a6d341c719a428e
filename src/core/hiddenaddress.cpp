#include "hiddenaddress.h"

#include "addresspattern.h"
#include "cloudflareemail.h"
#include "domainrule.h"
#include "hexdigit.h"
#include "hiddenforms.h"

#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <array>
#include <utility>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

using HiddenForms::maxSpaces;
using HiddenForms::noteReach;

// The longest local part or domain taken: with the spaces read around the marks, it bounds the work done
// at each of them, so that a page costs time in proportion to its length.
constexpr qsizetype maxPartLength = 256;

constexpr char16_t fullwidthAt = 0xFF20;
constexpr char16_t fullwidthDot = 0xFF0E;
constexpr char16_t fullwidthHash = 0xFF03;
constexpr char16_t fullwidthOpen = 0xFF08;

struct Flags {
    bool spelled = false;
    bool fullwidth = false;

    Flags& operator|=(const Flags& o)
    {
        spelled = spelled || o.spelled;
        fullwidth = fullwidth || o.fullwidth;
        return *this;
    }
};

bool isSpace(char16_t c)
{
    return HiddenForms::holds<HiddenForms::spaces>(c);
}

bool isOpener(char16_t c)
{
    return HiddenForms::holds<HiddenForms::openers>(c);
}

bool isCloser(char16_t c)
{
    return HiddenForms::holds<HiddenForms::closers>(c);
}

// The characters that the finder stops at: each mark's key and the openers. It also stops at a space
// before the first letter of the spelled "at", in either case.
struct Stops {
    std::array<char16_t, 64> c {};
    size_t n = 0;
    constexpr void add(char16_t x)
    {
        for (size_t k = 0; k < n; ++k) {
            if (c[k] == x)
                return;
        }
        c[n++] = x;
    }
};

constexpr Stops collectStops()
{
    Stops stops;
    for (const HiddenForms::Mark& m : HiddenForms::marks) {
        if (m.finderKey >= 0)
            stops.add(m.text[size_t(m.finderKey)]);
    }
    for (const char16_t c : HiddenForms::openers)
        stops.add(c);
    return stops;
}

constexpr Stops collectedStops = collectStops();

constexpr auto stopChars = [] {
    std::array<char16_t, collectedStops.n> out {};
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = collectedStops.c[k];
    return out;
}();

constexpr const HiddenForms::Mark& mailto = HiddenForms::mark(u"mailto:");
constexpr const HiddenForms::Mark& cfemail = HiddenForms::mark(u"cfemail=");
constexpr const HiddenForms::Mark& emailProtection = HiddenForms::mark(u"email-protection#");

constexpr char16_t spelledAtFirst = HiddenForms::mark(u"at").text[0];
static_assert(spelledAtFirst >= u'a' && spelledAtFirst <= u'z', "the space stop compares the letter in either case");

// The ASCII form of a character of an address word (full-width letters and digits included), or 0.
char16_t wordChar(char16_t c, bool* fullwidth)
{
    if (isAddressWordChar(c))
        return c;
    if ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) || c == 0xFF3F) {
        *fullwidth = true;
        return char16_t(c - 0xFEE0);
    }
    return 0;
}

// The text with reads past either end giving 0, so that the matchers need no bounds checks.
class Source {
public:
    explicit Source(QStringView text)
        : m_s(text.utf16())
        , m_n(text.size())
    {
    }
    char16_t operator[](qsizetype i) const { return i >= 0 && i < m_n ? m_s[i] : char16_t(0); }
    qsizetype size() const { return m_n; }
    QStringView view() const { return QStringView(m_s, m_n); }

    bool isWord(qsizetype i) const
    {
        bool fw = false;
        return wordChar((*this)[i], &fw) != 0;
    }
    qsizetype skipSpacesForward(qsizetype i, int most = maxSpaces) const
    {
        for (int k = 0; k < most && isSpace((*this)[i]); ++k)
            ++i;
        return i;
    }
    qsizetype skipSpacesBackward(qsizetype i) const
    {
        for (int k = 0; k < maxSpaces && isSpace((*this)[i - 1]); ++k)
            --i;
        return i;
    }
    // "dot" in any case at i.
    bool dotWordAt(qsizetype i) const
    {
        return ((*this)[i] | 0x20) == u'd' && ((*this)[i + 1] | 0x20) == u'o' && ((*this)[i + 2] | 0x20) == u't';
    }
    bool atWordAt(qsizetype i) const { return ((*this)[i] | 0x20) == u'a' && ((*this)[i + 1] | 0x20) == u't'; }
    // The mark written at i.
    bool markAt(qsizetype i, const HiddenForms::Mark& mark) const
    {
        for (size_t k = 0; k < mark.text.size(); ++k) {
            const char16_t c = (*this)[i + qsizetype(k)];
            const char16_t w = mark.text[k];
            const bool letter = mark.caseless && ((w | 0x20) >= u'a' && (w | 0x20) <= u'z');
            if ((letter ? (c | 0x20) : c) != (letter ? (w | 0x20) : w))
                return false;
        }
        return true;
    }
    // The mark whose key stands at i.
    bool markKeyAt(qsizetype i, const HiddenForms::Mark& mark) const
    {
        return i >= mark.finderKey && markAt(i - mark.finderKey, mark);
    }

private:
    const char16_t* m_s;
    qsizetype m_n;
};

// A bracketed dot, "[dot]" "(.)" "（ dot ）", starting at i: the position after it, or -1.
qsizetype bracketDotForward(const Source& s, qsizetype i)
{
    if (!isOpener(s[i]))
        return -1;
    qsizetype j = s.skipSpacesForward(i + 1);
    if (s.dotWordAt(j))
        j += 3;
    else if (s[j] == u'.' || s[j] == fullwidthDot)
        j += 1;
    else
        return -1;
    j = s.skipSpacesForward(j);
    return isCloser(s[j]) ? j + 1 : -1;
}

// The same form ending right before `end`: the position where it starts, or -1.
qsizetype bracketDotBackward(const Source& s, qsizetype end)
{
    if (!isCloser(s[end - 1]))
        return -1;
    qsizetype j = s.skipSpacesBackward(end - 1);
    if (j >= 3 && s.dotWordAt(j - 3))
        j -= 3;
    else if (s[j - 1] == u'.' || s[j - 1] == fullwidthDot)
        j -= 1;
    else
        return -1;
    j = s.skipSpacesBackward(j);
    return isOpener(s[j - 1]) ? j - 1 : -1;
}

// A separator standing for "." that starts at i: ".", "．", a bracketed dot with optional spaces
// around it, or " dot ", " DOT ", " . " (spaces on both sides, so that a sentence's full stop is
// not read as one). The position after it, or -1.
qsizetype dotForward(const Source& s, qsizetype i, Flags& f)
{
    if (s[i] == u'.')
        return i + 1;
    if (s[i] == fullwidthDot) {
        f.fullwidth = true;
        return i + 1;
    }
    const qsizetype j = s.skipSpacesForward(i);
    if (const qsizetype k = bracketDotForward(s, j); k > 0) {
        f.spelled = true;
        return s.skipSpacesForward(k);
    }
    if (j == i)
        return -1;
    qsizetype k = -1;
    if (s[j] == u'.' || s[j] == fullwidthDot)
        k = j + 1;
    else if ((s[j] == u'd' && s[j + 1] == u'o' && s[j + 2] == u't')
        || (s[j] == u'D' && s[j + 1] == u'O' && s[j + 2] == u'T'))
        k = j + 3;
    if (k < 0 || !isSpace(s[k]))
        return -1;
    f.spelled = true;
    return s.skipSpacesForward(k);
}

// The same separator ending right before `end`: the position where it starts, or -1.
qsizetype dotBackward(const Source& s, qsizetype end, Flags& f)
{
    if (s[end - 1] == u'.')
        return end - 1;
    if (s[end - 1] == fullwidthDot) {
        f.fullwidth = true;
        return end - 1;
    }
    const qsizetype j = s.skipSpacesBackward(end);
    if (const qsizetype k = bracketDotBackward(s, j); k >= 0) {
        f.spelled = true;
        return s.skipSpacesBackward(k);
    }
    if (j == end)
        return -1;
    qsizetype k = -1;
    if (s[j - 1] == u'.' || s[j - 1] == fullwidthDot)
        k = j - 1;
    else if (j >= 3
        && ((s[j - 3] == u'd' && s[j - 2] == u'o' && s[j - 1] == u't')
            || (s[j - 3] == u'D' && s[j - 2] == u'O' && s[j - 1] == u'T')))
        k = j - 3;
    if (k < 0 || !isSpace(s[k - 1]))
        return -1;
    f.spelled = true;
    return s.skipSpacesBackward(k);
}

// The word starting at i, appended in ASCII form; the position after it. Reads no further than one
// character past the longest part taken, which its caller then refuses.
qsizetype readWord(const Source& s, qsizetype i, QString& out, Flags& f)
{
    for (const qsizetype stop = i + maxPartLength + 1; i < stop; ++i) {
        const char16_t c = wordChar(s[i], &f.fullwidth);
        if (!c)
            break;
        out += QChar(c);
    }
    return i;
}

// Where the word ending right before `end` starts; -1 when it is longer than a part can be.
qsizetype wordStart(const Source& s, qsizetype end)
{
    const qsizetype stop = end - maxPartLength - 1;
    qsizetype i = end;
    while (i > stop && s.isWord(i - 1))
        --i;
    return i == stop ? -1 : i;
}

bool isPronoun(const QString& word)
{
    static const QStringList pronouns { u"us"_qs, u"me"_qs, u"you"_qs, u"him"_qs, u"her"_qs, u"them"_qs, u"it"_qs,
        u"we"_qs, u"i"_qs };
    return pronouns.contains(word, Qt::CaseInsensitive);
}

struct LocalPart {
    QString text;
    qsizetype start = -1; // -1: none
    Flags flags;
};

// The local part ending right before `end`: words joined by - + and the forms of ".".
LocalPart parseLocal(const Source& s, qsizetype end)
{
    LocalPart local;
    qsizetype start = wordStart(s, end);
    if (start < 0 || start == end)
        return local;
    QStringList pieces; // last word first, separators between
    for (;;) {
        QString word;
        readWord(s, start, word, local.flags);
        pieces.prepend(word);
        if (end - start > maxPartLength)
            return {};
        const char16_t c = s[start - 1];
        qsizetype sepStart = -1;
        QString sep;
        Flags g;
        if ((c == u'-' || c == u'+') && s.isWord(start - 2)) {
            sepStart = start - 1;
            sep = QChar(c);
        } else if ((sepStart = dotBackward(s, start, g)) >= 0 && s.isWord(sepStart - 1)) {
            sep = QStringLiteral(".");
        } else {
            break;
        }
        local.flags |= g;
        pieces.prepend(sep);
        start = wordStart(s, sepStart);
        if (start < 0)
            return {};
    }
    local.text = pieces.join(QString());
    local.start = start;
    return local;
}

struct DomainPart {
    QStringList labels;
    QList<Flags> labelFlags; // label i and the separator before it
};

// The domain starting at `from`: labels of words joined by "-", separated by the forms of ".".
DomainPart parseDomain(const Source& s, qsizetype from)
{
    DomainPart domain;
    qsizetype i = from;
    QString label;
    Flags flags;
    qsizetype length = 0;
    for (;;) {
        const qsizetype next = readWord(s, i, label, flags);
        length += next - i;
        i = next;
        if (length > maxPartLength)
            return {};
        if (s[i] == u'-' && s.isWord(i + 1)) {
            label += u'-';
            ++i;
            continue;
        }
        domain.labels.append(label);
        domain.labelFlags.append(flags);
        label.clear();
        flags = Flags();
        const qsizetype after = dotForward(s, i, flags);
        if (after < 0 || !s.isWord(after))
            break;
        length += after - i;
        i = after;
    }
    return domain;
}

enum class Marker {
    Plain, // "@" as written: a row only when a spelled or full-width form stands around it
    Spaced, // "@" with spaces around it, or a bracketed "@"
    Bracketed, // [at] (at) {at} （at）
    BareAt, // " at "
    BareAtUpper, // " AT "
    Fullwidth, // ＠
    Hash,
};

class Finder {
public:
    explicit Finder(QStringView text)
        : m_s(text)
    {
    }

    QList<HiddenAddress> run();

private:
    void visit(qsizetype i);
    void atSign(qsizetype i);
    void bracket(qsizetype i);
    void spaceBeforeA(qsizetype i);
    void mailtoLink(qsizetype valueStart);
    void cloudflareAt(qsizetype position, const HiddenForms::Mark& mark);
    void hashHintNear(qsizetype at);
    bool hashHint(qsizetype i) const;
    bool entityAt(qsizetype i, char16_t* value, qsizetype* length) const;
    void referencedRun(qsizetype amp);

    void marker(qsizetype markStart, qsizetype markEnd, Marker kind);
    void patternMatches(QStringView decoded, qsizetype position, AddressForm form);
    void add(qsizetype position, QString address, AddressForm form);

    Source m_s;
    QList<HiddenAddress> m_out;
    bool m_hashHint = false;
    qsizetype m_mailtoEnd = 0;
    qsizetype m_referencedEnd = 0;
};

void Finder::add(qsizetype position, QString address, AddressForm form)
{
    m_out.append(HiddenAddress { position, std::move(address), form });
}

// The address pattern's matches in text that hid them (a decoded mailto: or Cloudflare value).
void Finder::patternMatches(QStringView decoded, qsizetype position, AddressForm form)
{
    for (const AddressSpan& span : scanAddressPattern(decoded)) {
        if (passesDomainRule(decoded.sliced(span.at + 1, span.end - span.at - 1)))
            add(position, decoded.sliced(span.start, span.end - span.start).toString(), form);
    }
}

void Finder::marker(qsizetype markStart, qsizetype markEnd, Marker kind)
{
    const bool spaces = kind != Marker::Plain && kind != Marker::Hash;
    const LocalPart local = parseLocal(m_s, spaces ? m_s.skipSpacesBackward(markStart) : markStart);
    if (local.start < 0)
        return;
    if (kind == Marker::Hash) {
        // A fragment or query of a link ("page.html#top.section") is no address.
        static constexpr std::array<char16_t, 9> linkChars { u'/', u'\\', u':', u'=', u'?', u'&', u'%', u'#', u'.' };
        if (std::find(linkChars.begin(), linkChars.end(), m_s[local.start - 1]) != linkChars.end())
            return;
    }
    const qsizetype from = spaces ? m_s.skipSpacesForward(markEnd) : markEnd;
    if (!m_s.isWord(from))
        return;
    const DomainPart domain = parseDomain(m_s, from);

    // The longest run of labels with a registrable domain: text after an address can look like more
    // labels ("name(at)corp.com.Online…").
    for (qsizetype k = domain.labels.size(); k >= 2; --k) {
        const QString name = domain.labels.first(k).join(u'.');
        if (!passesDomainRule(name))
            continue;
        Flags flags = local.flags;
        for (qsizetype i = 0; i < k; ++i)
            flags |= domain.labelFlags[i];
        AddressForm form = AddressForm::Spelled;
        switch (kind) {
        case Marker::Plain:
            if (!flags.spelled && !flags.fullwidth)
                return; // the address pattern finds it as written
            form = flags.spelled ? AddressForm::Spelled : AddressForm::Fullwidth;
            break;
        case Marker::Fullwidth:
            form = flags.spelled ? AddressForm::Spelled : AddressForm::Fullwidth;
            break;
        case Marker::Hash:
            form = AddressForm::Hash;
            break;
        case Marker::BareAt: {
            // " at " is also plain English ("visit us at example.com"): taken only with a spelled dot
            // or a local part that no English word looks like.
            const bool wordLike = std::all_of(local.text.cbegin(), local.text.cend(),
                [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); });
            if (wordLike && !flags.spelled)
                return;
            break;
        }
        case Marker::Spaced:
            // "Follow us @ twitter.com": a pronoun before a spaced "@" is a sentence, not a mailbox.
            if (isPronoun(local.text))
                return;
            break;
        case Marker::Bracketed:
        case Marker::BareAtUpper:
            break;
        }
        add(local.start, local.text + u'@' + name, form);
        return;
    }
}

void Finder::atSign(qsizetype i)
{
    if (isSpace(m_s[i - 1]) || isSpace(m_s[i + 1])) {
        marker(i, i + 1, Marker::Spaced);
        return;
    }
    // "(@)": the bracket is the marker.
    if (isOpener(m_s[m_s.skipSpacesBackward(i) - 1]) && isCloser(m_s[m_s.skipSpacesForward(i + 1)]))
        return;
    // As written, the address pattern finds it; only a spelled or full-width form next to it matters.
    bool fullwidth = false;
    auto interestingAfter
        = [&](char16_t c) { return isOpener(c) || isSpace(c) || c == fullwidthDot || wordChar(c, &fullwidth) != 0; };
    auto interestingBefore
        = [&](char16_t c) { return isCloser(c) || isSpace(c) || c == fullwidthDot || wordChar(c, &fullwidth) != 0; };
    qsizetype e = i + 1;
    while (isAddressWordChar(m_s[e]) || ((m_s[e] == u'.' || m_s[e] == u'-') && isAddressWordChar(m_s[e + 1])))
        ++e;
    qsizetype b = i;
    while (isAddressWordChar(m_s[b - 1])
        || ((m_s[b - 1] == u'.' || m_s[b - 1] == u'-' || m_s[b - 1] == u'+') && isAddressWordChar(m_s[b - 2])))
        --b;
    if (interestingAfter(m_s[e]) || interestingBefore(m_s[b - 1]))
        marker(i, i + 1, Marker::Plain);
}

void Finder::bracket(qsizetype i)
{
    qsizetype j = m_s.skipSpacesForward(i + 1);
    if (m_s.atWordAt(j))
        j += 2;
    else if (m_s[j] == u'@' || m_s[j] == fullwidthAt)
        j += 1;
    else
        return;
    j = m_s.skipSpacesForward(j);
    if (isCloser(m_s[j]))
        marker(i, j + 1, Marker::Bracketed);
}

void Finder::spaceBeforeA(qsizetype i)
{
    const bool lower = m_s[i + 1] == u'a' && m_s[i + 2] == u't';
    const bool upper = m_s[i + 1] == u'A' && m_s[i + 2] == u'T';
    if ((lower || upper) && isSpace(m_s[i + 3]))
        marker(i, i + 3, upper ? Marker::BareAtUpper : Marker::BareAt);
}

// A mailto: link with a percent-encoded address, decoded and cut at its query ("?subject=…").
void Finder::mailtoLink(qsizetype valueStart)
{
    // "mailto:mailto:…": a value is read once, or a page of them would be read over and over.
    if (valueStart < m_mailtoEnd)
        return;
    auto stops = [](char16_t c) {
        return c == u'"' || c == u'\'' || c == u'<' || c == u'>' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'
            || c == u'?' || c == 0;
    };
    qsizetype end = valueStart;
    bool encoded = false;
    while (!stops(m_s[end])) {
        encoded = encoded || m_s[end] == u'%';
        ++end;
    }
    m_mailtoEnd = end;
    if (!encoded)
        return; // as written, the address pattern finds it
    const QByteArray value = m_s.view().sliced(valueStart, end - valueStart).toUtf8();
    patternMatches(QString::fromUtf8(QByteArray::fromPercentEncoding(value)),
        valueStart - qsizetype(mailto.text.size()), AddressForm::Mailto);
}

// data-cfemail="HEX" and /cdn-cgi/l/email-protection#HEX, the mark starting at `position`.
void Finder::cloudflareAt(qsizetype position, const HiddenForms::Mark& mark)
{
    qsizetype hexStart = m_s.skipSpacesForward(position + qsizetype(mark.text.size()), mark.spacesAfter);
    if (m_s[hexStart] == u'"' || m_s[hexStart] == u'\'')
        ++hexStart;
    const QStringView rest = m_s.view().sliced(std::min(hexStart, m_s.size()));
    patternMatches(decodeCloudflareEmail(rest.first(hexRunLength(rest))), position, mark.form);
}

// A hint is written next to an "@": look for its "#" around each one.
void Finder::hashHintNear(qsizetype at)
{
    constexpr qsizetype reach = noteReach;
    for (qsizetype j = std::max<qsizetype>(0, at - reach); j <= at + reach && j < m_s.size() && !m_hashHint; ++j) {
        if ((m_s[j] == u'#' || m_s[j] == fullwidthHash) && hashHint(j))
            m_hashHint = true;
    }
}

// A note saying that "#" stands for "@": "#换成@", "把#改为@", "将#替换为@", "(#→@)", "replace # with @",
// or the other way round, "用@代替#".
bool Finder::hashHint(qsizetype i) const
{
    auto ignorable = [](char16_t c) {
        return isSpace(c) || c == u'"' || c == u'\'' || c == u'“' || c == u'”' || c == u'‘' || c == u'’' || c == u'号'
            || c == u'符';
    };
    auto isAt = [](char16_t c) { return c == u'@' || c == fullwidthAt; };
    // Simplified and traditional spellings.
    static const QStringList forward { u"换成"_qs, u"換成"_qs, u"换为"_qs, u"換為"_qs, u"改为"_qs, u"改為"_qs,
        u"改成"_qs, u"替换为"_qs, u"替換為"_qs, u"替换成"_qs, u"替換成"_qs, u"替换"_qs, u"替換"_qs, u"变为"_qs,
        u"變為"_qs, u"变成"_qs, u"變成"_qs, u"代替"_qs, u"代表"_qs, u"即"_qs, u"为"_qs, u"為"_qs, u"是"_qs, u"→"_qs,
        u"->"_qs, u"=>"_qs, u"="_qs, u"with"_qs, u"to"_qs, u"by"_qs };
    static const QStringList backward { u"代替"_qs, u"替换"_qs, u"替換"_qs, u"替代"_qs, u"取代"_qs };
    constexpr qsizetype reach = noteReach;

    QString between;
    for (qsizetype j = i + 1; j <= i + reach && j < m_s.size(); ++j) {
        const char16_t c = m_s[j];
        if (isAt(c)) {
            if (forward.contains(between, Qt::CaseInsensitive))
                return true;
            break;
        }
        if (!ignorable(c))
            between += QChar(c);
    }
    between.clear();
    for (qsizetype j = i - 1; j >= i - reach && j >= 0; --j) {
        const char16_t c = m_s[j];
        if (isAt(c))
            return backward.contains(between);
        if (!ignorable(c))
            between.prepend(QChar(c));
    }
    return false;
}

// A character reference that stands for a character of an address: &#64; &#x40; &#0064 &commat; …
bool Finder::entityAt(qsizetype i, char16_t* value, qsizetype* length) const
{
    qsizetype j = i + 1;
    char32_t v = 0;
    if (m_s[j] == u'#') {
        ++j;
        const bool hex = (m_s[j] | 0x20) == u'x';
        if (hex)
            ++j;
        const qsizetype digits = j;
        for (; j - digits < 8; ++j) {
            const char16_t c = m_s[j];
            const int d = hex ? hexDigitValue(c) : (c >= u'0' && c <= u'9' ? c - u'0' : -1);
            if (d < 0)
                break;
            v = v * (hex ? 16 : 10) + char32_t(d);
        }
        if (j == digits || j - digits >= 8)
            return false;
        if (m_s[j] == u';')
            ++j;
    } else {
        struct Named {
            QLatin1StringView name;
            char16_t value;
        };
        static constexpr std::array<Named, 5> named { Named { QLatin1StringView("commat;"), u'@' },
            Named { QLatin1StringView("period;"), u'.' }, Named { QLatin1StringView("lowbar;"), u'_' },
            Named { QLatin1StringView("UnderBar;"), u'_' }, Named { QLatin1StringView("plus;"), u'+' } };
        const auto it = std::find_if(
            named.begin(), named.end(), [&](const Named& n) { return m_s.view().sliced(j).startsWith(n.name); });
        if (it == named.end())
            return false;
        v = it->value;
        j += it->name.size();
    }
    if (v >= 0x80 || !(isAddressWordChar(char16_t(v)) || v == u'@' || v == u'.' || v == u'-' || v == u'+'))
        return false;
    *value = char16_t(v);
    *length = j - i;
    return true;
}

// Characters that can stand in an address written with references: its own and the references'.
bool inReferencedAddress(char16_t c)
{
    return isAddressWordChar(c) || c == u'.' || c == u'-' || c == u'+' || c == u'@' || c == u'&' || c == u'#'
        || c == u';';
}

// The run of such characters around the reference at `amp`, with every reference that stands for an
// address character decoded; the pattern's matches that hold one are kept, placed where they start in
// the text as written. No address crosses the run's ends, so each run is decoded once.
void Finder::referencedRun(qsizetype amp)
{
    struct Ref {
        qsizetype decoded; // position of the character in the decoded run
        qsizetype start; // the reference in the text as written
        qsizetype end;
    };
    qsizetype runStart = amp;
    while (inReferencedAddress(m_s[runStart - 1]))
        --runStart;
    qsizetype runEnd = amp;
    while (inReferencedAddress(m_s[runEnd]))
        ++runEnd;
    m_referencedEnd = runEnd;

    QList<Ref> refs;
    QString decoded;
    const QStringView text = m_s.view();
    qsizetype copied = runStart;
    for (qsizetype at = amp; at >= 0 && at < runEnd; at = text.indexOf(u'&', at + 1)) {
        char16_t value = 0;
        qsizetype length = 0;
        if (!entityAt(at, &value, &length))
            continue;
        decoded += text.sliced(copied, at - copied);
        refs.append(Ref { decoded.size(), at, at + length });
        decoded += QChar(value);
        copied = at + length;
        at += length - 1;
    }
    decoded += text.sliced(copied, runEnd - copied);

    auto original = [&](qsizetype d) {
        auto it
            = std::upper_bound(refs.cbegin(), refs.cend(), d, [](qsizetype x, const Ref& r) { return x < r.decoded; });
        if (it == refs.cbegin())
            return runStart + d;
        --it;
        return it->decoded == d ? it->start : it->end + (d - it->decoded - 1);
    };
    for (const AddressSpan& span : scanAddressPattern(decoded)) {
        auto first = std::lower_bound(
            refs.cbegin(), refs.cend(), span.start, [](const Ref& r, qsizetype x) { return r.decoded < x; });
        if (first == refs.cend() || first->decoded >= span.end)
            continue;
        const QStringView address = QStringView(decoded).sliced(span.start, span.end - span.start);
        if (passesDomainRule(address.sliced(span.at - span.start + 1)))
            add(original(span.start), address.toString(), AddressForm::Entity);
    }
}

void Finder::visit(qsizetype i)
{
    switch (m_s[i]) {
    case u'@':
        if (!m_hashHint)
            hashHintNear(i);
        atSign(i);
        break;
    case fullwidthAt:
        if (!m_hashHint)
            hashHintNear(i);
        marker(i, i + 1, Marker::Fullwidth);
        break;
    case u'[':
    case u'(':
    case u'{':
    case fullwidthOpen:
        bracket(i);
        break;
    case u' ':
        spaceBeforeA(i);
        break;
    case u'&': {
        char16_t value = 0;
        qsizetype length = 0;
        if (i >= m_referencedEnd && entityAt(i, &value, &length))
            referencedRun(i);
        break;
    }
    case mailto.text[size_t(mailto.finderKey)]:
        if (m_s.markKeyAt(i, mailto))
            mailtoLink(i - mailto.finderKey + qsizetype(mailto.text.size()));
        break;
    case cfemail.text[size_t(cfemail.finderKey)]:
        if (m_s.markKeyAt(i, cfemail))
            cloudflareAt(i - cfemail.finderKey, cfemail);
        break;
    case emailProtection.text[size_t(emailProtection.finderKey)]:
        if (m_s.markKeyAt(i, emailProtection))
            cloudflareAt(i - emailProtection.finderKey, emailProtection);
        break;
    default:
        break;
    }
}

bool isTrigger(const char16_t* s, qsizetype i, qsizetype n)
{
    if (s[i] == u' ')
        return i + 1 < n && (s[i + 1] | 0x20) == spelledAtFirst;
    return std::find(stopChars.begin(), stopChars.end(), s[i]) != stopChars.end();
}

// The trigger search stores the positions it finds in `out` and stops when fewer than a block's
// worth of room is left, returning where to go on; the caller visits them and calls again.
qsizetype scanScalar(const char16_t* s, qsizetype i, qsizetype n, qsizetype* out, qsizetype cap, qsizetype& count)
{
    for (; i < n && count < cap; ++i) {
        if (isTrigger(s, i, n))
            out[count++] = i;
    }
    return i;
}

#if defined(__SSE2__)
template <size_t... K> __m128i stopsSse2(__m128i v, std::index_sequence<K...>)
{
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, _mm_set1_epi16(short(stopChars[K]))))), ...);
    return hit;
}

qsizetype scanSse2(const char16_t* s, qsizetype i, qsizetype n, qsizetype* out, qsizetype cap, qsizetype& count)
{
    const __m128i space = _mm_set1_epi16(short(u' ')), caseBit = _mm_set1_epi16(0x20),
                  letter = _mm_set1_epi16(short(spelledAtFirst));
    for (; i + 9 <= n; i += 8) {
        if (count > cap - 8)
            return i;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        __m128i hit = _mm_and_si128(_mm_cmpeq_epi16(v, space), _mm_cmpeq_epi16(_mm_or_si128(next, caseBit), letter));
        hit = _mm_or_si128(hit, stopsSse2(v, std::make_index_sequence<stopChars.size()>()));
        for (auto mask = unsigned(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
            const int bit = __builtin_ctz(mask);
            out[count++] = i + bit / 2;
            mask &= ~(1u << bit); // each code unit sets two bits
        }
    }
    return scanScalar(s, i, n, out, cap, count);
}

template <size_t... K> __attribute__((target("avx2"))) __m256i stopsAvx2(__m256i v, std::index_sequence<K...>)
{
    __m256i hit = _mm256_setzero_si256();
    ((hit = _mm256_or_si256(hit, _mm256_cmpeq_epi16(v, _mm256_set1_epi16(short(stopChars[K]))))), ...);
    return hit;
}

__attribute__((target("avx2"))) qsizetype scanAvx2(
    const char16_t* s, qsizetype i, qsizetype n, qsizetype* out, qsizetype cap, qsizetype& count)
{
    const __m256i space = _mm256_set1_epi16(short(u' ')), caseBit = _mm256_set1_epi16(0x20),
                  letter = _mm256_set1_epi16(short(spelledAtFirst));
    for (; i + 17 <= n; i += 16) {
        if (count > cap - 16)
            return i;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
        __m256i hit = _mm256_and_si256(
            _mm256_cmpeq_epi16(v, space), _mm256_cmpeq_epi16(_mm256_or_si256(next, caseBit), letter));
        hit = _mm256_or_si256(hit, stopsAvx2(v, std::make_index_sequence<stopChars.size()>()));
        for (auto mask = unsigned(_mm256_movemask_epi8(hit)); mask; mask &= mask - 1) {
            const int bit = __builtin_ctz(mask);
            out[count++] = i + bit / 2;
            mask &= ~(1u << bit);
        }
    }
    return scanSse2(s, i, n, out, cap, count);
}
#endif

using TriggerScan = qsizetype (*)(const char16_t*, qsizetype, qsizetype, qsizetype*, qsizetype, qsizetype&);

TriggerScan triggerScan()
{
#if defined(__SSE2__)
    static const TriggerScan best = __builtin_cpu_supports("avx2") ? scanAvx2 : scanSse2;
    return best;
#else
    return scanScalar;
#endif
}

QList<HiddenAddress> Finder::run()
{
    // Most of a page holds none of the characters where a hidden form can start: they are looked for
    // a block of code units at a time.
    const TriggerScan scan = triggerScan();
    std::array<qsizetype, 256> found;
    for (qsizetype i = 0; i < m_s.size();) {
        qsizetype count = 0;
        i = scan(m_s.view().utf16(), i, m_s.size(), found.data(), qsizetype(found.size()), count);
        for (qsizetype k = 0; k < count; ++k)
            visit(found[size_t(k)]);
    }
    if (m_hashHint) {
        const QStringView text = m_s.view();
        for (const char16_t hash : { u'#', fullwidthHash }) {
            for (qsizetype at = text.indexOf(QChar(hash)); at >= 0; at = text.indexOf(QChar(hash), at + 1))
                marker(at, at + 1, Marker::Hash);
        }
    }
    std::stable_sort(m_out.begin(), m_out.end(),
        [](const HiddenAddress& a, const HiddenAddress& b) { return a.position < b.position; });
    return m_out;
}

} // namespace

QString addressFormName(AddressForm form)
{
    switch (form) {
    case AddressForm::Text:
        return QStringLiteral("text");
    case AddressForm::Entity:
        return QStringLiteral("entity");
    case AddressForm::Mailto:
        return QStringLiteral("mailto");
    case AddressForm::Cfemail:
        return QStringLiteral("cfemail");
    case AddressForm::Spelled:
        return QStringLiteral("spelled");
    case AddressForm::Fullwidth:
        return QStringLiteral("fullwidth");
    case AddressForm::Hash:
        return QStringLiteral("hash");
    }
    return {};
}

QList<HiddenAddress> findHiddenAddresses(QStringView text)
{
    return Finder(text).run();
}

bool readByAddressForms(char16_t c)
{
    bool fullwidth = false;
    return c < 0x80 || isSpace(c) || isOpener(c) || isCloser(c) || c == fullwidthAt || c == fullwidthDot
        || c == fullwidthHash || wordChar(c, &fullwidth) != 0;
}
