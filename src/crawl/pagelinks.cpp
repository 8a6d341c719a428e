#include "pagelinks.h"

#include "core/htmldocument.h"
#include "crawlurl.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

bool saysNofollow(const QString& content)
{
    for (QString token : content.split(QRegularExpression(u"[,\\s]+"_s), Qt::SkipEmptyParts)) {
        token = token.toLower();
        const qsizetype colon = token.lastIndexOf(u':');
        if (colon >= 0)
            token = token.mid(colon + 1);
        if (token == u"nofollow" || token == u"none")
            return true;
    }
    return false;
}

} // namespace

PageLinks PageLinks::extract(const HtmlDocument& doc, const QUrl& pageUrl, int limit)
{
    PageLinks result;
    const QString lowerName = u"translate(@name,'ROBTS','robts')"_s;
    for (const QString& content : doc.strings(u"//meta["_s + lowerName + u"='robots']/@content"_s)) {
        if (saysNofollow(content)) {
            result.nofollow = true;
            return result;
        }
    }
    QUrl base = pageUrl;
    const HtmlNode baseElement = doc.first(u"//base[@href]"_s);
    if (!baseElement.isNull()) {
        const QUrl declared(baseElement.attribute(u"href"_s).trimmed(), QUrl::TolerantMode);
        if (declared.isValid())
            base = pageUrl.resolved(declared);
    }
    QSet<QString> seen;
    const QList<HtmlNode> nodes = doc.select(u"//a/@href | //area/@href | //frame/@src | //iframe/@src"_s);
    for (const HtmlNode& node : nodes) {
        const QString written = node.text().trimmed();
        if (written.isEmpty() || written.startsWith(u'#'))
            continue;
        const QUrl url = base.resolved(QUrl(written, QUrl::TolerantMode));
        const QString key = CrawlUrl::normalise(url);
        if (key.isEmpty() || seen.contains(key))
            continue;
        if (CrawlUrl::isBinaryLink(url)) {
            ++result.binary;
            seen.insert(key);
            continue;
        }
        if (result.links.size() >= limit) {
            ++result.overLimit;
            seen.insert(key);
            continue;
        }
        seen.insert(key);
        result.links.append(QUrl(key));
    }
    return result;
}

PageLinks PageLinks::extract(const QByteArray& utf8, const QUrl& pageUrl, int limit)
{
    const HtmlDocument doc(utf8);
    return extract(doc, pageUrl, limit);
}

bool PageLinks::headerSaysNofollow(const QByteArray& value)
{
    return saysNofollow(QString::fromLatin1(value));
}
