#include "robotstxt.h"

#include "base/hexdigit.h"
#include "fetchresult.h"

#include <QUrl>
#include <algorithm>

namespace {

void appendEscape(QByteArray& out, uchar octet)
{
    static const char digits[] = "0123456789ABCDEF";
    out.append('%');
    out.append(digits[octet >> 4]);
    out.append(digits[octet & 0xF]);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimBlanks(QByteArray text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// The product token a user-agent line names: its leading letters, '_' and '-' ("Qelvo/1.0" names Qelvo).
QByteArray agentToken(const QByteArray& value)
{
    qsizetype n = 0;
    while (n < value.size()) {
        const char c = value[n];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'))
            break;
        ++n;
    }
    return value.left(n);
}

// The text that is parsed: at most maxBytes, and no line that the limit cut in two, since half a
// rule could allow more than the whole one.
QByteArray boundedText(const QByteArray& text)
{
    QByteArray t = text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text;
    if (t.size() <= RobotsTxt::maxBytes)
        return t;
    t.truncate(RobotsTxt::maxBytes);
    qsizetype end = t.size();
    while (end > 0 && t[end - 1] != '\n' && t[end - 1] != '\r')
        --end;
    t.truncate(end);
    return t;
}

} // namespace

RobotsTxt RobotsTxt::disallowAll()
{
    RobotsTxt robots;
    robots.m_rules.append(makeRule(false, QByteArrayLiteral("/")));
    return robots;
}

QByteArray RobotsTxt::normalise(const QByteArray& path)
{
    QByteArray out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const uchar c = uchar(path[i]);
        if (c == '%') {
            const int high = i + 2 < path.size() ? hexDigitValue(path[i + 1]) : -1;
            const int low = i + 2 < path.size() ? hexDigitValue(path[i + 2]) : -1;
            if (high < 0 || low < 0) {
                appendEscape(out, c);
                continue;
            }
            const uchar octet = uchar(high * 16 + low);
            if (octet > 0x20 && octet < 0x7F && octet != '%')
                out.append(char(octet));
            else
                appendEscape(out, octet);
            i += 2;
        } else if (c <= 0x20 || c >= 0x7F) {
            appendEscape(out, c);
        } else {
            out.append(char(c));
        }
    }
    return out;
}

RobotsTxt::Rule RobotsTxt::makeRule(bool allow, const QByteArray& pattern)
{
    Rule rule;
    rule.allow = allow;
    if (pattern.isEmpty())
        return rule; // no piece: matches nothing, as an empty Disallow must
    QByteArray raw = pattern;
    if (raw.endsWith('$')) {
        rule.anchored = true;
        raw.chop(1);
    }
    // Paths start with '/'; a pattern written without it ("private/") means the same directory.
    if (!raw.startsWith('/') && !raw.startsWith('*'))
        raw.prepend('/');
    const QList<QByteArray> pieces = raw.split('*');
    rule.length = (rule.anchored ? 1 : 0) + pieces.size() - 1;
    for (const QByteArray& piece : pieces) {
        rule.pieces.append(normalise(piece));
        rule.length += rule.pieces.last().size();
    }
    return rule;
}

bool RobotsTxt::ruleMatches(const Rule& rule, const QByteArray& path)
{
    if (rule.pieces.isEmpty())
        return false;
    const QByteArray& first = rule.pieces.first();
    if (!path.startsWith(first))
        return false;
    if (rule.pieces.size() == 1)
        return !rule.anchored || path.size() == first.size();
    qsizetype pos = first.size();
    // With '*' between them, taking each middle piece at its first place leaves the most room for the rest.
    for (qsizetype i = 1; i + 1 < rule.pieces.size(); ++i) {
        const qsizetype at = path.indexOf(rule.pieces[i], pos);
        if (at < 0)
            return false;
        pos = at + rule.pieces[i].size();
    }
    const QByteArray& last = rule.pieces.last();
    if (rule.anchored)
        return path.size() - pos >= last.size() && path.endsWith(last);
    return path.indexOf(last, pos) >= 0;
}

bool RobotsTxt::matches(const QByteArray& pattern, const QByteArray& path)
{
    return ruleMatches(makeRule(false, pattern), normalise(path));
}

RobotsTxt RobotsTxt::parse(const QByteArray& text, const QByteArray& productToken)
{
    struct Group {
        bool ours = false;
        bool star = false;
        QList<Rule> rules;
        int crawlDelayMs = -1;
    };
    QList<Group> groups;
    bool readingAgents = false; // the last line that counted named a user-agent

    const QByteArray body = boundedText(text);
    qsizetype start = 0;
    while (start <= body.size()) {
        qsizetype end = start;
        while (end < body.size() && body[end] != '\n' && body[end] != '\r')
            ++end;
        QByteArray line = body.mid(start, end - start);
        start = end + 1;
        if (const qsizetype hash = line.indexOf('#'); hash >= 0)
            line.truncate(hash);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = trimBlanks(line.left(colon)).toLower();
        const QByteArray value = trimBlanks(line.mid(colon + 1));

        if (key == "user-agent") {
            if (!readingAgents)
                groups.append(Group());
            readingAgents = true;
            Group& group = groups.last();
            if (value.startsWith('*'))
                group.star = true;
            else if (const QByteArray token = agentToken(value); !token.isEmpty())
                group.ours = group.ours || token.compare(productToken, Qt::CaseInsensitive) == 0;
        } else if (key == "allow" || key == "disallow") {
            readingAgents = false;
            if (groups.isEmpty() || value.isEmpty())
                continue;
            groups.last().rules.append(makeRule(key == "allow", value));
        } else if (key == "crawl-delay") {
            readingAgents = false;
            if (groups.isEmpty())
                continue;
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            if (!ok || !(seconds >= 0))
                continue;
            const int ms = seconds * 1000 >= maxCrawlDelayMs ? maxCrawlDelayMs : int(seconds * 1000);
            groups.last().crawlDelayMs = std::max(groups.last().crawlDelayMs, ms);
        }
    }

    const bool haveOurs = std::any_of(groups.cbegin(), groups.cend(), [](const Group& g) { return g.ours; });
    RobotsTxt robots;
    for (const Group& group : std::as_const(groups)) {
        if (haveOurs ? !group.ours : !group.star)
            continue;
        robots.m_rules.append(group.rules);
        robots.m_crawlDelayMs = std::max(robots.m_crawlDelayMs, group.crawlDelayMs);
    }
    return robots;
}

RobotsTxt RobotsTxt::fromFetch(const FetchResult& result, const QByteArray& productToken)
{
    if (!result.completed)
        return disallowAll();
    if (result.status >= 200 && result.status < 300)
        return parse(result.body, productToken);
    // 429 asks the client to come back later: the host is busy, not without a robots.txt.
    if (result.status >= 400 && result.status < 500 && result.status != 429)
        return allowAll();
    return disallowAll();
}

bool RobotsTxt::allowed(const QByteArray& pathAndQuery) const
{
    const QByteArray path = normalise(pathAndQuery.startsWith('/') ? pathAndQuery : '/' + pathAndQuery);
    if (path == "/robots.txt")
        return true;
    qsizetype allowLength = -1;
    qsizetype disallowLength = -1;
    for (const Rule& rule : m_rules) {
        qsizetype& best = rule.allow ? allowLength : disallowLength;
        if (rule.length > best && ruleMatches(rule, path))
            best = rule.length;
    }
    return disallowLength < 0 || allowLength >= disallowLength;
}

bool RobotsTxt::allowedUrl(const QString& url) const
{
    const QUrl u(url, QUrl::TolerantMode);
    QByteArray target = u.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = QByteArrayLiteral("/");
    if (u.hasQuery())
        target += '?' + u.query(QUrl::FullyEncoded).toUtf8();
    return allowed(target);
}
