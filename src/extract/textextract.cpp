#include "textextract.h"

#include "firstoccurrences.h"

#include <QHash>
#include <QSet>
#include <QStringView>

namespace {

using MatchOptions = QRegularExpression::MatchOptions;

const QString crlf = QStringLiteral("\r\n");

bool isAsciiWord(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// PCRE2 refuses a subject with an unpaired surrogate (a \u escape can leave one), and checking
// validity on every call would cost a pass over the rest of the text per match. Matching a copy in
// which each unpaired surrogate became U+FFFD keeps every position: neither is a word character
// nor white space, so the matches are the same and their values are cut from the original.
QString matchableSubject(const QString& text)
{
    if (QStringView(text).isValidUtf16())
        return text;
    QString copy = text;
    QChar* d = copy.data();
    const qsizetype n = copy.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (d[i].isHighSurrogate() && i + 1 < n && d[i + 1].isLowSurrogate())
            ++i;
        else if (d[i].isSurrogate())
            d[i] = QChar::ReplacementCharacter;
    }
    return copy;
}

// Where a scan goes on after an empty match: one code unit on, but never into a surrogate pair.
qsizetype stepPastEmpty(const QString& subject, qsizetype at)
{
    if (at + 1 < subject.size() && subject[at].isHighSurrogate() && subject[at + 1].isLowSurrogate())
        return at + 2;
    return at + 1;
}

void appendMatch(QString& out, const QString& text, qsizetype start, qsizetype length)
{
    out += QStringView(text).sliced(start, length);
    out += crlf;
}

QRegularExpression caseless(const QString& pattern)
{
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

// The address pattern \w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)* gives the same matches in this
// form, which never backtracks and so stays linear (the plain form is quadratic on long word runs
// and overflows the JIT stack on long hyphen chains):
// - The local part can only be followed by "@" at the end of its longest run, so it is possessive.
//   Every start inside one run of word characters joined by - + . reaches the same "@", so only the
//   start of the run needs trying: the lookbehinds skip the others. The one run whose start lies
//   inside the previous match (that match ends before a "+") is tried by ExtractEmails itself.
// - When the domain part matches at all it takes the whole run of words joined by - and ., so it is
//   possessive too; the lookahead asks for the dot that the plain form backtracks to find.
const QString emailLocalPart = QStringLiteral(R"(\w++(?:[-+.]\w++)*+)");
const QString emailDomainPart = QStringLiteral(R"(@(?=\w++(?:-\w++)*+\.\w)\w++(?:[-.]\w++)*+)");

const QRegularExpression& emailPattern()
{
    static const QRegularExpression re
        = caseless(QStringLiteral(R"((?<!\w)(?<!\w[-+.]))") + emailLocalPart + emailDomainPart);
    return re;
}

const QRegularExpression& emailPatternAnchored()
{
    static const QRegularExpression re = caseless(emailLocalPart + emailDomainPart);
    return re;
}

const QRegularExpression& linkPattern()
{
    static const QRegularExpression re = caseless(QStringLiteral(
        R"re(((http|https):(\/\/|\\\\)((\w)+[.]){1,}(net|com|cn|org|cc|tv|([0-9]{1,3}))(((\/[\~]*|\\[\~]*)(\w)+)|[.](\w)+)*(((([?](\w)+){1}[=]*))*((\w)+){1}([\&](\w)+[\=](\w)+)*)*))re"));
    return re;
}

// Compiling and JIT-optimising a pattern costs more than matching it on a page, and the callers ask
// for the same few patterns page after page.
QRegularExpression cachedPattern(const QString& pattern)
{
    thread_local QHash<QString, QRegularExpression> cache;
    auto it = cache.constFind(pattern);
    if (it != cache.constEnd())
        return *it;
    if (cache.size() >= 32)
        cache.clear();
    return *cache.insert(pattern, caseless(pattern));
}

} // namespace

std::optional<QString> matchList(const QRegularExpression& re, const QString& text, bool all, QString* collected)
{
    QString out;
    auto fail = [&]() -> std::optional<QString> {
        if (collected)
            *collected = out;
        return std::nullopt;
    };
    if (!re.isValid())
        return fail();
    const QString subject = matchableSubject(text);
    qsizetype offset = 0;
    while (offset <= subject.size()) {
        const QRegularExpressionMatch m = re.match(
            subject, offset, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
        // Qt reports an engine error (match limit, JIT stack) as an invalid match, not as "no match".
        if (!m.isValid())
            return fail();
        if (!m.hasMatch())
            break;
        const qsizetype start = m.capturedStart();
        const qsizetype end = m.capturedEnd();
        appendMatch(out, text, start, end - start);
        if (!all)
            break;
        offset = end > start ? end : stepPastEmpty(subject, end);
    }
    if (collected)
        *collected = out;
    return out;
}

int FindTextPos(const QString& text, const QString& marker, int flag)
{
    if (text.isEmpty())
        return 0;
    const qsizetype p = text.indexOf(marker, 0, Qt::CaseSensitive) + 1;
    return int(flag == 0 ? p : p + marker.size());
}

std::optional<QString> ExtractEmails(const QString& text)
{
    if (!text.contains(u'@'))
        return QString();
    const QString subject = matchableSubject(text);
    const qsizetype n = subject.size();
    const MatchOptions options = QRegularExpression::DontCheckSubjectStringMatchOption;
    QString out;
    qsizetype offset = 0;
    for (;;) {
        QRegularExpressionMatch m = emailPattern().match(subject, offset, QRegularExpression::NormalMatch, options);
        if (!m.isValid())
            return std::nullopt;
        if (!m.hasMatch())
            return out;
        for (;;) {
            appendMatch(out, text, m.capturedStart(), m.capturedLength());
            offset = m.capturedEnd();
            // "a@b.cn+c@d.cn": the run that goes on after the "+" starts inside this match.
            if (offset + 1 >= n || subject[offset] != u'+' || !isAsciiWord(subject[offset + 1]))
                break;
            m = emailPatternAnchored().match(subject, offset + 1, QRegularExpression::NormalMatch,
                options | QRegularExpression::AnchorAtOffsetMatchOption);
            if (!m.isValid())
                return std::nullopt;
            if (!m.hasMatch())
                break;
        }
    }
}

std::optional<QString> ExtractLinks(const QString& text)
{
    return matchList(linkPattern(), text, true);
}

QString body(const QString& wstr, const QString& Start, bool aa)
{
    QString collected;
    return matchList(cachedPattern(Start), wstr, aa, &collected).value_or(collected);
}

void RemoveListDups(QStringList& list, bool caseSensitive)
{
    list = firstOccurrences(list, [caseSensitive](const QString& s) { return caseSensitive ? s : s.toCaseFolded(); });
}
