#include "crawlrecord.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

using namespace Qt::StringLiterals;

namespace {

QCborArray hitsToCbor(const QList<EmailHit>& hits)
{
    QCborArray out;
    for (const EmailHit& hit : hits)
        out.append(QCborArray { hit.address, hit.sourceTitle(), hit.sourceUrl(), hit.foundBy });
    return out;
}

QList<EmailHit> hitsFromCbor(const QCborArray& in)
{
    QList<EmailHit> hits;
    hits.reserve(in.size());
    EmailSourcePtr source;
    for (const QCborValue& v : in) {
        const QCborArray a = v.toArray();
        const QString title = a.at(1).toString();
        const QString url = a.at(2).toString();
        // The rows of a page share their source, as they did when the page was read.
        if (!source || source->title != title || source->url != url)
            source = EmailHit::makeSource(title, url);
        hits.append(EmailHit::onPage(a.at(0).toString(), source, a.at(3).toString()));
    }
    return hits;
}

QCborArray urlsToCbor(const QList<QUrl>& urls)
{
    QCborArray out;
    for (const QUrl& url : urls)
        out.append(url.toString(QUrl::FullyEncoded));
    return out;
}

QList<QUrl> urlsFromCbor(const QCborArray& in)
{
    QList<QUrl> urls;
    urls.reserve(in.size());
    for (const QCborValue& v : in)
        urls.append(QUrl(v.toString()));
    return urls;
}

QCborMap outcomeToCbor(const PageOutcome& o)
{
    return QCborMap {
        { u"url"_s, o.url },
        { u"via"_s, o.via },
        { u"depth"_s, o.depth },
        { u"status"_s, o.status },
        { u"kind"_s, int(o.kind) },
        { u"bytes"_s, o.bytes },
        { u"ms"_s, o.elapsedMs },
        { u"charset"_s, o.charset },
        { u"rows"_s, o.rows },
        { u"truncated"_s, o.truncated },
        { u"problem"_s, o.problem },
        { u"scriptsFailed"_s, o.scriptsFailed },
    };
}

PageOutcome outcomeFromCbor(const QCborMap& m)
{
    PageOutcome o;
    o.url = m.value(u"url"_s).toString();
    o.via = m.value(u"via"_s).toString();
    o.depth = int(m.value(u"depth"_s).toInteger());
    o.status = int(m.value(u"status"_s).toInteger());
    o.kind = FetchError(m.value(u"kind"_s).toInteger());
    o.bytes = m.value(u"bytes"_s).toInteger();
    o.elapsedMs = m.value(u"ms"_s).toInteger();
    o.charset = m.value(u"charset"_s).toString();
    o.rows = int(m.value(u"rows"_s).toInteger());
    o.truncated = m.value(u"truncated"_s).toBool();
    o.problem = m.value(u"problem"_s).toString();
    o.scriptsFailed = m.value(u"scriptsFailed"_s).toBool();
    return o;
}

std::optional<QCborMap> parse(const QByteArray& data)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(data, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return std::nullopt;
    return value.toMap();
}

} // namespace

CrawlRecord CrawlRecords::linkedPage(bool collection, qint64 pos, const ContactPage& page, const QList<QUrl>& links)
{
    const QCborMap m {
        { u"url"_s, page.url },
        { u"finalUrl"_s, page.finalUrl },
        { u"via"_s, page.via },
        { u"depth"_s, page.depth },
        { u"outcome"_s, int(page.outcome) },
        { u"status"_s, page.status },
        { u"kind"_s, int(page.kind) },
        { u"error"_s, page.error },
        { u"bytes"_s, page.bytes },
        { u"charset"_s, page.charset },
        { u"scriptsFailed"_s, page.scriptsFailed },
        { u"ms"_s, page.elapsedMs },
        { u"hits"_s, hitsToCbor(page.hits) },
        { u"links"_s, urlsToCbor(links) },
    };
    return CrawlRecord { collection, false, pos, page.url, m.toCborValue().toCbor() };
}

namespace {
const QString sitemapPrefix = QStringLiteral("sitemap ");
}

CrawlRecord CrawlRecords::sitemaps(bool collection, const QString& site, const QList<QUrl>& urls)
{
    const QCborMap m { { u"site"_s, site }, { u"urls"_s, urlsToCbor(urls) } };
    return CrawlRecord { collection, false, 0, sitemapPrefix + site, m.toCborValue().toCbor() };
}

bool CrawlRecords::readSitemaps(const CrawlRecord& record, QString* site, QList<QUrl>* urls)
{
    const std::optional<QCborMap> m = parse(record.data);
    if (record.listPage || !record.key.startsWith(sitemapPrefix) || !m
        || m->value(u"site"_s).toString() != record.key.mid(sitemapPrefix.size()))
        return false;
    *site = m->value(u"site"_s).toString();
    *urls = urlsFromCbor(m->value(u"urls"_s).toArray());
    return true;
}

bool CrawlRecords::readLinkedPage(const CrawlRecord& record, ContactPage* page, QList<QUrl>* links)
{
    const std::optional<QCborMap> m = parse(record.data);
    if (record.listPage || !m || m->value(u"url"_s).toString() != record.key)
        return false;
    ContactPage p;
    p.url = record.key;
    p.finalUrl = m->value(u"finalUrl"_s).toString();
    p.via = m->value(u"via"_s).toString();
    p.depth = int(m->value(u"depth"_s).toInteger());
    const qint64 outcome = m->value(u"outcome"_s).toInteger();
    if (outcome < 0 || outcome > int(ContactPage::Outcome::LeftSite))
        return false;
    p.outcome = ContactPage::Outcome(outcome);
    p.status = int(m->value(u"status"_s).toInteger());
    p.kind = FetchError(m->value(u"kind"_s).toInteger());
    p.error = m->value(u"error"_s).toString();
    p.bytes = m->value(u"bytes"_s).toInteger();
    p.charset = m->value(u"charset"_s).toString();
    p.scriptsFailed = m->value(u"scriptsFailed"_s).toBool();
    p.elapsedMs = m->value(u"ms"_s).toInteger();
    p.hits = hitsFromCbor(m->value(u"hits"_s).toArray());
    *page = std::move(p);
    *links = urlsFromCbor(m->value(u"links"_s).toArray());
    return true;
}

CrawlRecord CrawlRecords::listPage(bool collection, qint64 pos, const QString& url, const FetchWindow::Page& page)
{
    QCborArray contacts;
    for (const ContactLink& link : page.contacts)
        contacts.append(QCborArray { link.url, link.text, link.title, link.score });
    const QCborMap m {
        { u"url"_s, url },
        { u"outcome"_s, outcomeToCbor(page.outcome) },
        { u"hits"_s, hitsToCbor(page.hits) },
        { u"contacts"_s, contacts },
        { u"links"_s, urlsToCbor(page.links) },
        { u"finalUrl"_s, page.finalUrl },
    };
    return CrawlRecord { collection, true, pos, QString::number(pos), m.toCborValue().toCbor() };
}

bool CrawlRecords::readListPage(const CrawlRecord& record, QString* url, FetchWindow::Page* page)
{
    const std::optional<QCborMap> m = parse(record.data);
    if (!record.listPage || !m || record.key != QString::number(record.pos))
        return false;
    FetchWindow::Page p;
    p.outcome = outcomeFromCbor(m->value(u"outcome"_s).toMap());
    p.hits = hitsFromCbor(m->value(u"hits"_s).toArray());
    for (const QCborValue& v : m->value(u"contacts"_s).toArray()) {
        const QCborArray a = v.toArray();
        p.contacts.append({ a.at(0).toString(), a.at(1).toString(), a.at(2).toString(), int(a.at(3).toInteger()) });
    }
    p.links = urlsFromCbor(m->value(u"links"_s).toArray());
    p.finalUrl = m->value(u"finalUrl"_s).toString();
    *url = m->value(u"url"_s).toString();
    *page = std::move(p);
    return true;
}
