/*
 * Turns an engine's settings into what a search run needs: page URLs, tests of where a URL
 * belongs, signs of a verification page, waits and messages. A search URL is made in two steps:
 * searchUrl inserts the keyword and leaves the page placeholders, and pageUrl fills those in for
 * each page. The host tests compare names through hostOnly, without port and in lower case, and
 * isBlockedTarget relies on isOwnHost for entries that give just a path.
 */
#include "currentprofile.h"

#include "engineprofile.h"

#include <QHostAddress>
#include <QRandomGenerator>

namespace {

bool keepsInQuery(char16_t c)
{
    if (c >= 0x80)
        return true; // non-ASCII text stays readable; the fetcher encodes it as UTF-8
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    // "&", "=", "+", "#", "%" and the space are missing here, so "a&b" stays one parameter value.
    // So are the square brackets: a keyword "[page]" is encoded and pageUrl can't take it for a
    // placeholder.
    return QStringView(u"-._~!$'()*,;:@/").contains(QChar(c));
}

QString encodeKeyword(const QString& keyword)
{
    QString out;
    out.reserve(keyword.size());
    for (const QChar ch : keyword) {
        if (keepsInQuery(ch.unicode()))
            out.append(ch);
        else
            out += QStringLiteral("%%1").arg(ch.unicode(), 2, 16, QChar(u'0')).toUpper();
    }
    return out;
}

QString hostOnly(const QString& hostAndPort)
{
    // "[::1]:80" does not occur: configured hosts are names or IPv4 addresses.
    const qsizetype colon = hostAndPort.indexOf(u':');
    return (colon < 0 ? hostAndPort : hostAndPort.left(colon)).toLower();
}

bool isUnder(const QString& host, const QString& domain)
{
    // The added dot keeps "notsogou.com" from passing as a host under "sogou.com".
    return host == domain || host.endsWith(u'.' + domain);
}

} // namespace

CurrentProfile CurrentProfile::builtIn(int engine, const EngineConfig& config)
{
    CurrentProfile p;
    if (!EngineConfig::hasCurrent(engine))
        return p;
    const EngineSettings& settings = config.engine(engine);
    p.engine = engine;
    p.name = EngineConfig::sectionName(engine);
    p.caption = EngineProfile::builtIn(engine, config).caption;
    p.host = settings.host;
    p.settings = settings.current;
    return p;
}

QString CurrentProfile::searchUrl(const QString& keyword) const
{
    QString path = settings.urlTemplate;
    path.replace(QLatin1String("[keyword]"), encodeKeyword(keyword));
    return settings.scheme + QStringLiteral("://") + host + path;
}

QString CurrentProfile::pageUrl(const QString& searchUrl, qint64 page)
{
    // Page 3 gives offset 20 and first 21. The clamp affects these two; "[page]" still receives
    // the number as passed.
    const qint64 offset = (qMax<qint64>(page, 1) - 1) * 10;
    QString url = searchUrl;
    url.replace(QLatin1String("[page]"), QString::number(page));
    url.replace(QLatin1String("[offset]"), QString::number(offset));
    url.replace(QLatin1String("[first]"), QString::number(offset + 1));
    return url;
}

bool CurrentProfile::isOwnHost(const QUrl& url) const
{
    const QString own = hostOnly(host);
    const QString target = url.host().toLower();
    if (own.isEmpty() || target.isEmpty())
        return false;
    if (!QHostAddress(own).isNull())
        return target == own;
    const qsizetype dot = own.indexOf(u'.');
    // A two-label host is a domain already; dropping its first label would leave a public suffix.
    const bool hasSubdomain = dot >= 0 && own.indexOf(u'.', dot + 1) >= 0;
    return isUnder(target, hasSubdomain ? own.mid(dot + 1) : own);
}

bool CurrentProfile::isSearchHost(const QUrl& url) const
{
    return !url.host().isEmpty() && url.host().toLower() == hostOnly(host);
}

bool CurrentProfile::isBlockedTarget(const QUrl& url) const
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    for (const QString& entry : settings.blockedHosts) {
        QString path;
        if (entry.startsWith(u'/')) {
            if (!isOwnHost(url))
                continue;
            path = entry;
        } else {
            const QUrl sign(QStringLiteral("http://") + entry);
            if (url.host().compare(sign.host(), Qt::CaseInsensitive) != 0)
                continue;
            // The port matters when the entry names one; a URL without a port then counts as 443
            // for https and 80 otherwise.
            if (sign.port() >= 0 && url.port(url.scheme() == QLatin1String("https") ? 443 : 80) != sign.port())
                continue;
            path = sign.path();
        }
        // The path is compared as a prefix, so "/antispider" also covers "/antispider/x". An entry
        // without a path covers the whole host.
        if (path.isEmpty() || path == QLatin1String("/") || url.path().startsWith(path))
            return true;
    }
    return false;
}

QString CurrentProfile::blockedTextIn(const QString& pageText) const
{
    for (const QString& text : settings.blockedTexts) {
        if (pageText.contains(text))
            return text;
    }
    return {};
}

int CurrentProfile::randomDelayMs() const
{
    // A negative minimum becomes 0, and a maximum below the minimum is raised to it, so the range
    // holds at least one value. bounded excludes its limit, hence the + 1: for 1000 to 3000 it
    // draws 0 to 2000.
    const int low = qMax(0, settings.delayMsMin);
    const int high = qMax(low, settings.delayMsMax);
    return low + int(QRandomGenerator::global()->bounded(quint32(high - low) + 1));
}

QString CurrentProfile::blockedNotice(qint64 page) const
{
    return QStringLiteral("搜索引擎要求验证（%1），已在第%2页停止翻页。请稍后再试，或在浏览器中完成验证后再搜索。")
        .arg(caption)
        .arg(page);
}

QString CurrentProfile::blockedCliLine(qint64 page) const
{
    return QStringLiteral("qelvo-cli search: blocked by %1 at page %2").arg(name).arg(page);
}
