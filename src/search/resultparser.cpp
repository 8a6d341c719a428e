#include "resultparser.h"

#include "core/fetchresult.h"
#include "core/htmldocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrlQuery>

namespace {

bool isHttp(const QUrl& url)
{
    // QUrl lower-cases the scheme when it parses, so the plain comparison also covers "HTTP". The
    // host test drops addresses that have a scheme but name no server.
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

QUrl resolve(const QUrl& base, const QString& text)
{
    const QUrl relative(text.trimmed());
    // Empty text makes an invalid QUrl and so stays empty here, instead of resolving to the page
    // itself.
    if (!relative.isValid())
        return {};
    return base.resolved(relative);
}

// Collects a page's links in order, each once.
class LinkList {
public:
    // Only a reference is kept, so the profile has to outlive the list. Both parsers use a local
    // list for one page.
    explicit LinkList(const CurrentProfile& profile)
        : m_profile(profile)
    {
    }

    void addSite(const QUrl& url)
    {
        if (ResultParser::acceptsSite(m_profile, url))
            add(url.toString(), false);
    }
    // Goes round acceptsSite(), which would refuse these links because they may sit on the
    // engine's own host.
    void addRedirect(const QUrl& url) { add(url.toString(), true); }
    // Moves the links out but leaves m_seen filled, so it belongs after the last add.
    QList<ResultLink> take() { return std::move(m_links); }

private:
    void add(const QString& url, bool redirect)
    {
        // The address alone is the key: if a URL comes up both as a site and as a redirect, the
        // first one decides its kind.
        if (m_seen.contains(url))
            return;
        m_seen.insert(url);
        m_links.append({ url, redirect });
    }

    const CurrentProfile& m_profile;
    QSet<QString> m_seen;
    QList<ResultLink> m_links;
};

// Bing serves its /ck/a links from www.bing.com whatever host the results came from (cn.bing.com).
bool isBingHost(const QUrl& url)
{
    const QString host = url.host().toLower();
    // The leading dot matters: without it a host that merely ends in the same letters, such as
    // "notbing.com", would match.
    return host == QLatin1String("bing.com") || host.endsWith(QLatin1String(".bing.com"));
}

// Reads the target straight out of the link's "u" parameter, which saves a request. The value is
// "a1" followed by URL-safe base64 of the address. Any step that fails gives nullopt, and
// addResultLink() then treats the link as one that may have to be followed.
std::optional<QUrl> decodeBingA1(const QUrl& url)
{
    const QString u = QUrlQuery(url).queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded);
    if (!u.startsWith(QLatin1String("a1")))
        return std::nullopt;
    QByteArray encoded = u.mid(2).toLatin1();
    // Fills the text up to a multiple of four: 26 characters get two "=" and become 28.
    while (encoded.size() % 4 != 0)
        encoded.append('=');
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // Decoding stops at the first foreign character, so a damaged value is refused as a whole
    // rather than giving a shortened address.
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    const QUrl target(text.trimmed());
    // A decoded value may be just a path without a scheme; that is no site address and counts as
    // not decoded.
    if (!isHttp(target))
        return std::nullopt;
    return target;
}

// Where one result link leads: a site, a link to follow once, or nothing usable.
void addResultLink(const CurrentProfile& profile, const QUrl& pageUrl, const QString& destinationAttr,
    const QString& href, LinkList& links)
{
    // A usable destination attribute settles the link without looking at href. If it is not http
    // or points back to the engine, href gets its turn.
    if (!destinationAttr.isEmpty()) {
        const QUrl target = resolve(pageUrl, destinationAttr);
        if (isHttp(target) && !profile.isOwnHost(target)) {
            links.addSite(target);
            return;
        }
    }
    const QUrl url = resolve(pageUrl, href);
    if (!isHttp(url))
        return;
    const bool a1 = profile.settings.redirectDecode == RedirectDecode::BingA1;
    // The profile's own hosts need not include the one that serves these links. Without this test
    // such a link would be taken for an ordinary site below.
    const bool bingLink = a1 && isBingHost(url) && url.path() == QLatin1String("/ck/a");
    if (!profile.isOwnHost(url) && !bingLink) {
        links.addSite(url);
        return;
    }
    if (a1) {
        if (const std::optional<QUrl> target = decodeBingA1(url); target) {
            if (!profile.isOwnHost(*target) && !isBingHost(*target))
                links.addSite(*target);
            // A decoded target is final, even when it is one of the engine's own pages and gets
            // dropped: following the link would only lead to the same place. Only a link that
            // could not be decoded goes on to the redirect test.
            return;
        }
    }
    // Only the engine's declared redirect links are asked for their target; its other pages (another
    // search, its encyclopedia, its answers) are dropped unasked, like in the classic harvest.
    if ((profile.isSearchHost(url) || bingLink) && ResultParser::isRedirectLink(profile, url))
        links.addRedirect(url);
}

// One piece of a JSON path between dots: "feed.entry[]" becomes "feed" with each false, then
// "entry" with each true.
struct Segment {
    QString name;
    bool each = false; // "[]": every element of an array
};

// Splits a path at its dots, and gives nullopt if any piece is badly formed. A returned list has
// at least one segment, which isEntriesPath() relies on when it calls last().
std::optional<QList<Segment>> parsePath(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    static const QRegularExpression segmentPattern(QStringLiteral("^([^.\\[\\]]*)(\\[\\])?$"));
    QList<Segment> segments;
    for (const QString& piece : path.split(u'.')) {
        const QRegularExpressionMatch m = segmentPattern.match(piece);
        if (!m.hasMatch())
            return std::nullopt;
        Segment s { m.captured(1), m.hasCaptured(2) };
        // "[]" and "[].url" pass, while "a..b" and "a.[]" fail because their empty name is not a
        // leading array.
        if (s.name.isEmpty() && !(s.each && segments.isEmpty()))
            return std::nullopt; // only a top-level array goes without a name
        segments.append(s);
    }
    return segments;
}

// The values that a path leads to; `arrayFound` tells whether its last "[]" met an array at all.
QList<QJsonValue> follow(const QJsonValue& root, const QList<Segment>& path, bool* arrayFound)
{
    // Walks the path level by level, with `current` holding every value reached so far. For
    // "a[].b", the first round turns the root into the elements of a, the second turns those into
    // their b values. Values that don't fit a segment drop out without ending the walk.
    QList<QJsonValue> current { root };
    for (qsizetype i = 0; i < path.size(); ++i) {
        const Segment& segment = path.at(i);
        QList<QJsonValue> next;
        for (const QJsonValue& value : std::as_const(current)) {
            QJsonValue v = value;
            if (!segment.name.isEmpty()) {
                if (!v.isObject())
                    continue;
                v = v.toObject().value(segment.name);
                // A missing key is undefined and is skipped, but a JSON null is a value and goes
                // on.
                if (v.isUndefined())
                    continue;
            }
            if (!segment.each) {
                next.append(v);
                continue;
            }
            if (!v.isArray())
                continue;
            // Set even for an array without elements, so that parseJson() can tell an empty result
            // list from a page of another shape.
            if (arrayFound && i == path.size() - 1)
                *arrayFound = true;
            const QJsonArray array = v.toArray();
            for (const QJsonValue& element : array)
                next.append(element);
        }
        current = std::move(next);
    }
    return current;
}

ResultPage malformed(const QString& reason)
{
    ResultPage page;
    page.verdict = ResultPage::Verdict::Malformed;
    page.reason = reason;
    return page;
}

ResultPage blocked(const QString& reason)
{
    ResultPage page;
    page.verdict = ResultPage::Verdict::Blocked;
    page.reason = reason;
    return page;
}

ResultPage found(QList<ResultLink> links)
{
    ResultPage page;
    page.verdict = ResultPage::Verdict::Ok;
    page.links = std::move(links);
    return page;
}

// Checks both paths before the body, so an unusable profile is reported as such and not as a bad
// page. After that, each way of finding nothing has its own reason.
ResultPage parseJson(const CurrentProfile& profile, const QUrl& pageUrl, const QByteArray& body)
{
    const CurrentInterface& s = profile.settings;
    const std::optional<QList<Segment>> entriesPath = parsePath(s.results);
    const std::optional<QList<Segment>> urlPath = parsePath(s.url);
    if (!entriesPath || !urlPath)
        return malformed(QStringLiteral("results或url不是可用的JSON路径"));

    QByteArray bytes = body;
    // Drops a UTF-8 byte order mark from the copy. The byte position in the error message below
    // therefore counts from after the mark.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (doc.isNull())
        return malformed(
            QStringLiteral("结果页不是有效的JSON（%1，第%2字节）").arg(error.errorString()).arg(error.offset));

    // The root may be either kind, since a path can begin with "[]" or with a key.
    const QJsonValue root = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    bool arrayFound = false;
    const QList<QJsonValue> entries = follow(root, *entriesPath, &arrayFound);
    if (!arrayFound)
        return malformed(QStringLiteral("结果页中没有%1").arg(s.results));
    if (entries.isEmpty())
        return malformed(QStringLiteral("结果页中没有结果（%1为空）").arg(s.results));

    LinkList links(profile);
    // Tells a url path that fits no entry, which is Malformed, from entries whose links were all
    // filtered out, which is still Ok.
    bool anyUrl = false;
    for (const QJsonValue& entry : entries) {
        for (const QJsonValue& value : follow(entry, *urlPath, nullptr)) {
            if (!value.isString())
                continue;
            anyUrl = true;
            addResultLink(profile, pageUrl, {}, value.toString(), links);
            // One entry gives at most one link: the first string ends it, even if the path fans
            // out over an array.
            break;
        }
    }
    if (!anyUrl)
        return malformed(QStringLiteral("结果条目中没有%1").arg(s.url));
    return found(links.take());
}

// The destination attribute of a result: on the link itself, else on the item or anything inside it.
QString destinationAttribute(const HtmlDocument& doc, const QString& attr, HtmlNode link, HtmlNode item)
{
    // The name is pasted into an XPath expression below, so anything but a plain attribute name
    // could change what that expression means.
    if (attr.isEmpty() || !ResultParser::isAttributeName(attr))
        return {};
    QString value = link.attribute(attr);
    // An attribute that is present but blank on the link counts as missing, and the item is
    // searched in its place.
    if (value.trimmed().isEmpty())
        value = doc.first(QStringLiteral("descendant-or-self::*[@%1][1]").arg(attr), item).attribute(attr);
    return value;
}

ResultPage parseHtml(const CurrentProfile& profile, const QUrl& pageUrl, const QString& text)
{
    const CurrentInterface& s = profile.settings;
    // A page cut off in transfer may still hold a few results, but the ones after the cut are lost
    // without a trace; it is reported rather than taken for the whole page.
    if (!text.contains(QLatin1String("</html"), Qt::CaseInsensitive))
        return malformed(QStringLiteral("结果页不完整（没有</html>）"));

    const HtmlDocument doc(text);
    bool ok = false;
    // Runs over the whole document; the url expression further down starts from each item instead.
    // `ok` separates an expression that cannot be evaluated from one that finds nothing.
    const QList<HtmlNode> items = doc.select(s.results, {}, &ok);
    if (!ok)
        return malformed(QStringLiteral("results不是可用的XPath"));
    if (items.isEmpty())
        return malformed(QStringLiteral("结果页中没有结果（results没有找到结果条目）"));

    LinkList links(profile);
    bool anyLink = false;
    for (const HtmlNode& item : items) {
        const HtmlNode node = doc.first(s.url, item, &ok);
        if (!ok)
            return malformed(QStringLiteral("url不是可用的XPath"));
        if (node.isNull())
            continue;
        // The url expression may select an element, whose href is then read, or the attribute
        // itself, whose text is the address. In the second case the parent stands in as the link,
        // so that the destination attribute is still looked up on an element.
        const HtmlNode link = node.isAttribute() ? node.parent() : node;
        const QString href = node.isAttribute() ? node.text() : node.attribute(QStringLiteral("href"));
        const QString destination = destinationAttribute(doc, s.redirectAttr, link, item);
        // Either address is enough; an item is passed over only when both are blank.
        if (href.trimmed().isEmpty() && destination.trimmed().isEmpty())
            continue;
        // Set before any filtering, so a page whose links are all dropped later still counts as a
        // page with results.
        anyLink = true;
        addResultLink(profile, pageUrl, destination, href, links);
    }
    if (!anyLink)
        return malformed(QStringLiteral("结果条目中没有链接（url没有找到链接）"));
    return found(links.take());
}

QString unescapeScriptString(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\\' || i + 1 >= text.size()) {
            out.append(c);
            continue;
        }
        const QChar n = text.at(++i);
        bool ok = false;
        // `i` stands on the "u" here, so i + 4 is the last digit and must lie inside the text.
        if (n == u'u' && i + 4 < text.size()) {
            const ushort code = text.mid(i + 1, 4).toUShort(&ok, 16);
            if (ok) {
                // Each escape gives one UTF-16 unit, so two escapes that form a surrogate pair end
                // up side by side as one character.
                out.append(QChar(code));
                i += 4;
                continue;
            }
        } else if (n == u'x' && i + 2 < text.size()) {
            const ushort code = text.mid(i + 1, 2).toUShort(&ok, 16);
            if (ok) {
                out.append(QChar(code));
                i += 2;
                continue;
            }
        }
        out.append(n);
    }
    return out;
}

// Takes the first assignment or call in the text that has a quoted string right after it; a target
// held in a variable does not match. Word boundaries let "window.location" and "top.location"
// match through their last part.
QString scriptTarget(const QString& text)
{
    // window.location = "…", location.href='…', top.location.replace("…"), location.assign('…')
    static const QRegularExpression assignment(QStringLiteral(
        R"re((?:\blocation(?:\.href)?\s*=|\blocation\.(?:replace|assign)\s*\()\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'))re"));
    const QRegularExpressionMatch m = assignment.match(text);
    if (!m.hasMatch())
        return {};
    // Group 1 is the double-quoted form and group 2 the single-quoted one; only one of them takes
    // part in a match.
    return unescapeScriptString(m.hasCaptured(1) ? m.captured(1) : m.captured(2));
}

QString metaRefreshTarget(const QString& text)
{
    const HtmlDocument doc(text);
    // XPath 1.0 has no lower-case function, so translate() maps just the five different letters of
    // "refresh".
    const QString content = doc.first(QStringLiteral("//meta[translate(@http-equiv, 'REFSH', 'refsh') = 'refresh']"))
                                .attribute(QStringLiteral("content"))
                                .trimmed();
    // "0;URL='http://…'", "0; url=http://…", "http://…": the delay, then the address.
    static const QRegularExpression delayAndName(
        QStringLiteral(R"(^[0-9.]*\s*[;,]?\s*(?:url\s*=\s*)?)"), QRegularExpression::CaseInsensitiveOption);
    // Every part of the pattern is optional, so it always matches, if only with length zero. A
    // content of "30" is used up entirely and leaves no target: such a page only reloads itself.
    QString target = content.mid(delayAndName.match(content).capturedLength()).trimmed();
    // The length test keeps a lone quote from being taken for both the opening and the closing
    // one.
    if (target.size() >= 2 && (target.front() == u'\'' || target.front() == u'"') && target.back() == target.front())
        target = target.mid(1, target.size() - 2);
    return target.trimmed();
}

} // namespace

QStringList ResultPage::sites() const
{
    QStringList out;
    for (const ResultLink& link : links) {
        if (!link.redirect)
            out.append(link.url);
    }
    return out;
}

QStringList ResultPage::redirects() const
{
    QStringList out;
    for (const ResultLink& link : links) {
        if (link.redirect)
            out.append(link.url);
    }
    return out;
}

ResultPage ResultParser::parse(const CurrentProfile& profile, const ResultResponse& response)
{
    const int status = response.status;
    if (isBlockedStatus(status))
        return blocked(QStringLiteral("搜索引擎拒绝了请求（HTTP %1）").arg(status));
    const QUrl target = response.location.isEmpty() ? QUrl() : resolve(response.url, response.location);
    if (profile.isBlockedTarget(target))
        return blocked(QStringLiteral("结果页转到了验证页面（%1）").arg(target.toString()));
    if (profile.isBlockedTarget(response.url))
        return blocked(QStringLiteral("结果页转到了验证页面（%1）").arg(response.url.toString()));
    if (status == 0)
        return malformed(QStringLiteral("没有收到结果页"));
    if (status >= 300 && status < 400)
        return malformed(QStringLiteral("结果页被重定向到“%1”").arg(target.isValid() ? target.toString() : QString()));
    if (status < 200 || status >= 300)
        return malformed(QStringLiteral("结果页返回HTTP %1").arg(status));

    const QString text = QString::fromUtf8(response.body);
    ResultPage page = profile.settings.isJson() ? parseJson(profile, response.url, response.body)
                                                : parseHtml(profile, response.url, text);
    // A page with results is never a verification page, whatever its snippets say.
    if (page.verdict == ResultPage::Verdict::Malformed) {
        const QString sign = profile.blockedTextIn(text);
        if (!sign.isEmpty())
            return blocked(QStringLiteral("结果页是验证页面（含有“%1”）").arg(sign));
    }
    return page;
}

std::optional<QUrl> ResultParser::redirectTarget(
    const QUrl& requestUrl, int status, const QString& location, const QByteArray& body)
{
    QString target;
    // A 3xx response without a Location ends with no target, since the other branch reads the
    // bodies of 2xx responses only.
    if (status >= 300 && status < 400 && !location.trimmed().isEmpty()) {
        target = location;
    } else if (status >= 200 && status < 300 && body.size() <= maxRedirectBodyBytes) {
        const QString text = QString::fromUtf8(body);
        target = scriptTarget(text);
        // The meta refresh is a fallback; a script target in the same body wins.
        if (target.trimmed().isEmpty())
            target = metaRefreshTarget(text);
    }
    if (target.trimmed().isEmpty())
        return std::nullopt;
    const QUrl url = resolve(requestUrl, target);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString ResultParser::resolvedSite(
    const CurrentProfile& profile, const QUrl& requestUrl, int status, const QString& location, const QByteArray& body)
{
    const std::optional<QUrl> target = redirectTarget(requestUrl, status, location, body);
    if (!target || !acceptsSite(profile, *target))
        return {};
    return target->toString();
}

bool ResultParser::acceptsSite(const CurrentProfile& profile, const QUrl& url)
{
    if (!isHttp(url) || profile.isOwnHost(url))
        return false;
    const QString text = url.toString();
    return !text.contains(QLatin1String(".png")) && !text.contains(QLatin1String(".gif"))
        && !text.contains(QLatin1String(".js"));
}

bool ResultParser::isEntriesPath(const QString& path)
{
    const std::optional<QList<Segment>> segments = parsePath(path);
    return segments && segments->last().each;
}

bool ResultParser::isValuePath(const QString& path)
{
    const std::optional<QList<Segment>> segments = parsePath(path);
    if (!segments)
        return false;
    for (const Segment& s : *segments) {
        if (s.each)
            return false;
    }
    // Only a path without any "[]" gets here, so it leads to one value at most per entry.
    return true;
}

bool ResultParser::isRedirectForm(const QString& form)
{
    static const QRegularExpression pattern(QStringLiteral("^(/[^?#\\s]*|[A-Za-z0-9_.\\-]+=)$"));
    return pattern.match(form).hasMatch();
}

bool ResultParser::isRedirectLink(const CurrentProfile& profile, const QUrl& url)
{
    const QString path = url.path();
    const QUrlQuery query(url);
    for (const QString& form : profile.settings.redirectLinks) {
        // "url=" asks for a query key of exactly that name. "/url" matches "/url" and "/url/x" but
        // not "/urls", and "/ck/" matches whatever lies below it. Equality is tested first, so the
        // path is longer than the form when the character after it is read.
        if (form.endsWith(u'=')) {
            if (query.hasQueryItem(form.chopped(1)))
                return true;
        } else if (path == form || (path.startsWith(form) && (form.endsWith(u'/') || path.at(form.size()) == u'/'))) {
            return true;
        }
    }
    return false;
}

// destinationAttribute() depends on this: spaces, quotes and brackets are refused, so the name
// cannot break out of its place in the XPath expression.
bool ResultParser::isAttributeName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.:-]*$"));
    return pattern.match(name).hasMatch();
}
