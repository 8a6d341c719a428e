#include "pagetitle.h"

#include "hexdigit.h"
#include "pagedecode.h"

#include <libxml/HTMLparser.h>
#include <optional>

namespace {

bool isHtmlSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

char16_t lowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 0x20) : c;
}

// A page's characters as the title search reads them: its text, or its bytes where every character
// that the search looks for is one ASCII byte.
struct TextChars {
    QStringView s;
    qsizetype size() const { return s.size(); }
    char16_t operator[](qsizetype i) const { return s[i].unicode(); }
    qsizetype indexOf(char16_t c, qsizetype from) const { return s.indexOf(QChar(c), from); }
};

struct ByteChars {
    QByteArrayView s;
    qsizetype size() const { return s.size(); }
    char16_t operator[](qsizetype i) const { return uchar(s[i]); }
    qsizetype indexOf(char16_t c, qsizetype from) const { return s.indexOf(char(c), from); }
};

template <typename Chars> bool startsCaseless(const Chars& text, qsizetype at, QLatin1StringView lowerNeedle)
{
    if (at + lowerNeedle.size() > text.size())
        return false;
    for (qsizetype k = 0; k < lowerNeedle.size(); ++k) {
        if (lowerAscii(text[at + k]) != char16_t(lowerNeedle[k].unicode()))
            return false;
    }
    return true;
}

template <typename Chars> qsizetype findCaseless(const Chars& text, QLatin1StringView lowerNeedle, qsizetype from)
{
    // Every needle starts with "<" or "-", which have no other case.
    for (qsizetype i = text.indexOf(char16_t(lowerNeedle[0].unicode()), from); i >= 0;
         i = text.indexOf(char16_t(lowerNeedle[0].unicode()), i + 1)) {
        if (startsCaseless(text, i, lowerNeedle))
            return i;
    }
    return -1;
}

// The tag named `lowerName` starts at `at` ("<" already matched): the name ends there.
template <typename Chars> bool tagAt(const Chars& text, qsizetype at, QLatin1StringView lowerName)
{
    if (!startsCaseless(text, at + 1, lowerName))
        return false;
    const qsizetype after = at + 1 + lowerName.size();
    if (after >= text.size())
        return true;
    const char16_t c = text[after];
    return isHtmlSpace(c) || c == u'>' || c == u'/';
}

// The end of the tag that starts at `at`, quoted attribute values skipped; text.size() when none.
template <typename Chars> qsizetype tagEnd(const Chars& text, qsizetype at)
{
    char16_t quote = 0;
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == u'"' || c == u'\'') {
            // Only a quote that starts an attribute value opens one.
            if (i > 0 && text[i - 1] == u'=')
                quote = c;
        } else if (c == u'>') {
            return i;
        }
    }
    return text.size();
}

struct TitleSpan {
    qsizetype start = 0; // after the start tag
    qsizetype end = 0; // at the end tag, or the end of the text
};

// Where the title element's content is: the first <title> outside comments, scripts, styles and svg.
template <typename Chars> std::optional<TitleSpan> findTitle(const Chars& text)
{
    int svgDepth = 0;
    for (qsizetype at = text.indexOf(u'<', 0); at >= 0 && at < text.size(); at = text.indexOf(u'<', at + 1)) {
        if (startsCaseless(text, at, QLatin1StringView("<!--"))) {
            const qsizetype end = findCaseless(text, QLatin1StringView("-->"), at + 2);
            if (end < 0)
                return std::nullopt;
            at = end + 2;
            continue;
        }
        // Script and style are raw text: a "<title>" in them is no element.
        struct RawText {
            QLatin1StringView name;
            QLatin1StringView end;
        };
        for (const RawText raw : { RawText { QLatin1StringView("script"), QLatin1StringView("</script") },
                 RawText { QLatin1StringView("style"), QLatin1StringView("</style") } }) {
            if (tagAt(text, at, raw.name)) {
                const qsizetype open = tagEnd(text, at);
                const qsizetype close = findCaseless(text, raw.end, open);
                if (close < 0)
                    return std::nullopt;
                at = close;
                break;
            }
        }
        if (tagAt(text, at, QLatin1StringView("svg"))) {
            const qsizetype end = tagEnd(text, at);
            if (end >= text.size() || text[end - 1] != u'/')
                ++svgDepth;
            at = end - 1;
            continue;
        }
        if (startsCaseless(text, at, QLatin1StringView("</svg"))) {
            svgDepth = std::max(0, svgDepth - 1);
            continue;
        }
        if (svgDepth > 0 || !tagAt(text, at, QLatin1StringView("title")))
            continue;
        const qsizetype open = tagEnd(text, at);
        if (open >= text.size())
            return std::nullopt;
        const qsizetype close = findCaseless(text, QLatin1StringView("</title"), open + 1);
        return TitleSpan { open + 1, close < 0 ? text.size() : close };
    }
    return std::nullopt;
}

// Characters the numeric references 0x80–0x9F stand for, as browsers read them (windows-1252).
constexpr char16_t c1Table[32] = { 0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D, 0x017D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178 };

void appendCodePoint(QString& out, char32_t v)
{
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        v = QChar::ReplacementCharacter;
    else if (v >= 0x80 && v <= 0x9F)
        v = c1Table[v - 0x80];
    out += QChar::fromUcs4(v);
}

// The reference at `at` ("&"), decoded onto `out`; its length, or 0 when it is none.
qsizetype decodeReference(QStringView text, qsizetype at, QString& out)
{
    qsizetype j = at + 1;
    if (j < text.size() && text[j] == u'#') {
        ++j;
        const bool hex = j < text.size() && (text[j].unicode() | 0x20) == u'x';
        if (hex)
            ++j;
        const qsizetype digits = j;
        char32_t v = 0;
        for (; j < text.size(); ++j) {
            const char16_t c = text[j].unicode();
            const int d = hex ? hexDigitValue(c) : (c >= u'0' && c <= u'9' ? c - u'0' : -1);
            if (d < 0)
                break;
            if (v <= 0x10FFFF)
                v = v * (hex ? 16 : 10) + char32_t(d);
        }
        if (j == digits)
            return 0;
        if (j < text.size() && text[j] == u';')
            ++j;
        appendCodePoint(out, v);
        return j - at;
    }
    const qsizetype nameStart = j;
    while (j < text.size() && j - nameStart < 32 && text[j].isLetterOrNumber() && text[j].unicode() < 0x80)
        ++j;
    if (j == nameStart || j >= text.size() || text[j] != u';')
        return 0;
    const QByteArray name = text.sliced(nameStart, j - nameStart).toLatin1();
    const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.constData()));
    if (!entity) {
        if (name == "apos") {
            out += u'\'';
            return j + 1 - at;
        }
        return 0;
    }
    appendCodePoint(out, entity->value);
    return j + 1 - at;
}

} // namespace

QString decodeCharacterReferences(QStringView text)
{
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(u'&'); at >= 0; at = text.indexOf(u'&', at + 1)) {
        if (at < from)
            continue;
        QString decoded;
        const qsizetype length = decodeReference(text, at, decoded);
        if (length == 0)
            continue;
        out += text.sliced(from, at - from);
        out += decoded;
        from = at + length;
    }
    out += text.sliced(from);
    return out;
}

namespace {

QString titleText(QStringView content)
{
    const QString raw = decodeCharacterReferences(content);
    QString out;
    out.reserve(raw.size());
    bool space = false;
    for (const QChar c : raw) {
        if (isHtmlSpace(c.unicode())) {
            space = !out.isEmpty();
            continue;
        }
        if (space)
            out += u' ';
        space = false;
        out += c;
    }
    return out;
}

} // namespace

QString pageTitle(QStringView text)
{
    const std::optional<TitleSpan> span = findTitle(TextChars { text });
    return span ? titleText(text.sliced(span->start, span->end - span->start)) : QString();
}

QString pageTitle(const QByteArray& body, const PageDecoding& decoding)
{
    Q_ASSERT(decoding.family != ByteFamily::Whole);
    const std::optional<TitleSpan> span = findTitle(ByteChars { body });
    if (!span)
        return {};
    // The "<" of the end tag is decoded too, so that the piece ends after a whole character.
    const bool toEnd = span->end >= body.size();
    QString content = decodeRanges(decoding, body, { ByteRange { span->start, toEnd ? body.size() : span->end + 1 } });
    if (!toEnd)
        content.chop(1);
    return titleText(content);
}
