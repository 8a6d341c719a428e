#include "crawlfrontier.h"

#include "crawlurl.h"

#include <QJsonArray>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

QString kindName(CrawlFrontier::Kind kind)
{
    switch (kind) {
    case CrawlFrontier::Kind::Start:
        return u"start"_s;
    case CrawlFrontier::Kind::Contact:
        return u"contact"_s;
    case CrawlFrontier::Kind::Link:
        return u"link"_s;
    case CrawlFrontier::Kind::Sitemap:
        return u"sitemap"_s;
    }
    return {};
}

std::optional<CrawlFrontier::Kind> kindFromName(const QString& name)
{
    for (const auto k : { CrawlFrontier::Kind::Start, CrawlFrontier::Kind::Contact, CrawlFrontier::Kind::Link,
             CrawlFrontier::Kind::Sitemap }) {
        if (kindName(k) == name)
            return k;
    }
    return std::nullopt;
}

} // namespace

CrawlFrontier::CrawlFrontier(const CrawlRule& rule)
    : m_rule(rule)
{
}

int CrawlFrontier::budget() const
{
    if (m_rule.maxPages)
        return m_rule.maxPages;
    return m_rule.crawls() ? CrawlRule::defaultBudget : std::numeric_limits<int>::max();
}

int CrawlFrontier::addSite(const QUrl& start)
{
    Site site;
    site.start = QUrl(CrawlUrl::normalise(start));
    m_sites.append(site);
    const int index = int(m_sites.size()) - 1;
    addStart(index, start);
    return index;
}

void CrawlFrontier::addStart(int index, const QUrl& start)
{
    Site& site = m_sites[index];
    const qint64 n = site.starts++;
    const QString url = CrawlUrl::normalise(start);
    if (url.isEmpty() || site.asked.contains(url) || site.queuedKeys.contains(url))
        return;
    const Key key { 0, 0, -1, n };
    site.queue.emplace(key, Entry { url, 0, QString(), Kind::Start, -1, -1 });
    site.queuedKeys.insert(url, key);
}

std::optional<CrawlFrontier::Key> CrawlFrontier::firstChildKey(const Key& key, const Entry& entry) const
{
    // Only the first start page has contact pages.
    if (entry.kind == Kind::Start && std::get<3>(key) == 0 && entry.order == 0)
        return Key { 0, 1, 0, 0 };
    if (entry.depth >= m_rule.depth)
        return std::nullopt;
    return Key { 1, entry.depth + 1, entry.order, 0 };
}

std::optional<CrawlFrontier::Page> CrawlFrontier::take(int index)
{
    Site& site = m_sites[index];
    if (site.stopped || m_runStopped || site.queue.empty() || site.asked.size() >= budget())
        return std::nullopt;
    const auto head = site.queue.begin();
    const Key key = head->first;
    if (site.sitemap == SitemapState::Pending && !(key < Key { 1, 1, 0, kSitemapIndex }))
        return std::nullopt;
    for (const auto& [order, pending] : site.inFlight) {
        const std::optional<Key> first = firstChildKey(pending.first, pending.second);
        if (first && !(key < *first))
            return std::nullopt;
    }
    Entry entry = head->second;
    site.queue.erase(head);
    site.queuedKeys.remove(entry.url);
    site.asked.insert(entry.url);
    if (entry.order < 0)
        entry.order = site.nextOrder++;
    if (entry.root < 0)
        entry.root = entry.order;
    site.inFlight.emplace(entry.order, std::pair { key, entry });
    return Page { index, entry.order, entry.url, entry.depth, entry.via, entry.kind, entry.root };
}

std::optional<CrawlFrontier::Page> CrawlFrontier::takeAny()
{
    const int n = int(m_sites.size());
    for (int i = 0; i < n; ++i) {
        const int index = (m_cursor + i) % n;
        if (std::optional<Page> page = take(index)) {
            m_cursor = (index + 1) % n;
            return page;
        }
    }
    return std::nullopt;
}

void CrawlFrontier::offer(Site& site, const QUrl& url, const Key& key, int depth, const QString& via, Kind kind)
{
    const QString normal = CrawlUrl::normalise(url);
    if (normal.isEmpty() || site.asked.contains(normal))
        return;
    // Contact pages are chosen by their own ranking; every other link by the patterns.
    // Contact pages are chosen by their own ranking, which only a skip pattern overrules.
    if (kind == Kind::Contact ? m_rule.skips(normal) : !m_rule.patternsAllow(normal))
        return;
    if (!m_rule.inScope(site.start, QUrl(normal)) || CrawlUrl::isBinaryLink(QUrl(normal)))
        return;
    const auto known = site.queuedKeys.constFind(normal);
    if (known != site.queuedKeys.constEnd()) {
        // The same page found again: it keeps the earlier place.
        if (!(key < *known))
            return;
        Entry entry = site.queue.at(*known);
        site.queue.erase(*known);
        entry.depth = depth;
        entry.via = via;
        entry.kind = kind;
        entry.root = -1;
        site.queue.emplace(key, entry);
        site.queuedKeys.insert(normal, key);
        return;
    }
    site.queue.emplace(key, Entry { normal, depth, via, kind, -1, -1 });
    site.queuedKeys.insert(normal, key);
}

bool CrawlFrontier::done(int index, qint64 order, const QList<QUrl>& links, const QList<QUrl>& contacts)
{
    Site& site = m_sites[index];
    const auto it = site.inFlight.find(order);
    if (it == site.inFlight.end())
        return false;
    const Entry entry = it->second.second;
    site.inFlight.erase(it);
    if (site.stopped || m_runStopped)
        return false;
    const auto childRoot = [&](Key childKey) {
        const auto placed = site.queue.find(childKey);
        if (placed != site.queue.end() && placed->second.root < 0)
            placed->second.root = entry.root;
    };
    if (entry.kind == Kind::Start && order == 0) {
        for (qsizetype r = 0; r < contacts.size(); ++r) {
            const Key childKey { 0, 1, 0, r };
            offer(site, contacts[r], childKey, 1, entry.url, Kind::Contact);
            childRoot(childKey);
        }
    }
    if (entry.depth < m_rule.depth) {
        for (qsizetype i = 0; i < links.size(); ++i) {
            const Key childKey { 1, entry.depth + 1, order, i };
            offer(site, links[i], childKey, entry.depth + 1, entry.url, Kind::Link);
            childRoot(childKey);
        }
    }
    return true;
}

bool CrawlFrontier::claimFinalUrl(int index, const QUrl& finalUrl)
{
    Site& site = m_sites[index];
    const QString normal = CrawlUrl::normalise(finalUrl);
    if (normal.isEmpty())
        return true;
    for (const auto& [order, pending] : site.inFlight) {
        if (pending.second.url == normal)
            return true; // the page's own URL
    }
    if (site.asked.contains(normal))
        return false;
    const auto known = site.queuedKeys.constFind(normal);
    if (known != site.queuedKeys.constEnd()) {
        site.queue.erase(*known);
        site.queuedKeys.erase(known);
    }
    site.asked.insert(normal);
    return true;
}

void CrawlFrontier::beginSitemap(int index)
{
    m_sites[index].sitemap = SitemapState::Pending;
}

void CrawlFrontier::addSitemapUrls(int index, const QList<QUrl>& urls)
{
    Site& site = m_sites[index];
    qint64 next = kSitemapIndex;
    for (const auto& [key, entry] : site.queue) {
        if (std::get<0>(key) == 1 && std::get<1>(key) == 1 && std::get<3>(key) >= kSitemapIndex)
            next = std::max(next, std::get<3>(key) + 1);
    }
    for (const QUrl& url : urls) {
        const Key key { 1, 1, 0, next++ };
        offer(site, url, key, 1, u"sitemap"_s, Kind::Sitemap);
        const auto placed = site.queue.find(key);
        if (placed != site.queue.end())
            placed->second.root = 0;
    }
}

void CrawlFrontier::endSitemap(int index)
{
    m_sites[index].sitemap = SitemapState::Done;
}

void CrawlFrontier::addAddresses(int index, int count)
{
    Site& site = m_sites[index];
    site.addresses += count;
    m_runAddresses += count;
    if (m_rule.maxAddressesPerSite && site.addresses >= m_rule.maxAddressesPerSite)
        site.stopped = true;
    if (m_rule.maxAddressesPerRun && m_runAddresses >= m_rule.maxAddressesPerRun)
        m_runStopped = true;
}

bool CrawlFrontier::finished(int index) const
{
    const Site& site = m_sites[index];
    if (!site.inFlight.empty() || site.sitemap == SitemapState::Pending)
        return false;
    return site.stopped || m_runStopped || site.queue.empty() || site.asked.size() >= budget();
}

bool CrawlFrontier::allFinished() const
{
    for (int i = 0; i < m_sites.size(); ++i) {
        if (!finished(i))
            return false;
    }
    return true;
}

bool CrawlFrontier::budgetReached(int index) const
{
    const Site& site = m_sites[index];
    return site.asked.size() >= budget() && !site.queue.empty();
}

int CrawlFrontier::totalAsked() const
{
    int n = 0;
    for (const Site& site : m_sites)
        n += int(site.asked.size());
    return n;
}

QJsonObject CrawlFrontier::toJson() const
{
    QJsonArray sites;
    for (const Site& site : m_sites) {
        const auto entryJson = [](const Key& key, const Entry& e) {
            return QJsonObject {
                { u"key"_s,
                    QJsonArray {
                        std::get<0>(key), std::get<1>(key), double(std::get<2>(key)), double(std::get<3>(key)) } },
                { u"url"_s, e.url },
                { u"depth"_s, e.depth },
                { u"via"_s, e.via },
                { u"kind"_s, kindName(e.kind) },
                { u"order"_s, double(e.order) },
                { u"root"_s, double(e.root) },
            };
        };
        QJsonArray queue;
        // Pages being read go back in their place; their URLs are no longer asked.
        std::map<Key, Entry> all = site.queue;
        QSet<QString> asked = site.asked;
        for (const auto& [order, pending] : site.inFlight) {
            all.emplace(pending.first, pending.second);
            asked.remove(pending.second.url);
        }
        for (const auto& [key, entry] : all)
            queue.append(entryJson(key, entry));
        QStringList askedList(asked.begin(), asked.end());
        askedList.sort();
        sites.append(QJsonObject {
            { u"start"_s, site.start.toString(QUrl::FullyEncoded) },
            { u"queue"_s, queue },
            { u"asked"_s, QJsonArray::fromStringList(askedList) },
            { u"nextOrder"_s, double(site.nextOrder) },
            { u"starts"_s, double(site.starts) },
            { u"addresses"_s, double(site.addresses) },
            { u"stopped"_s, site.stopped },
            // A sitemap half read is read again.
            { u"sitemap"_s, site.sitemap == SitemapState::Done },
        });
    }
    return QJsonObject {
        { u"rule"_s, m_rule.toJson() },
        { u"sites"_s, sites },
        { u"cursor"_s, m_cursor },
        { u"addresses"_s, double(m_runAddresses) },
        { u"stopped"_s, m_runStopped },
    };
}

bool CrawlFrontier::fromJson(const QJsonObject& json)
{
    bool ok = false;
    const CrawlRule rule = CrawlRule::fromJson(json.value(u"rule"_s).toObject(), &ok);
    if (!ok || !json.value(u"sites"_s).isArray())
        return false;
    QList<Site> sites;
    for (const QJsonValue& value : json.value(u"sites"_s).toArray()) {
        const QJsonObject o = value.toObject();
        Site site;
        site.start = QUrl(o.value(u"start"_s).toString());
        for (const QJsonValue& q : o.value(u"queue"_s).toArray()) {
            const QJsonObject e = q.toObject();
            const QJsonArray k = e.value(u"key"_s).toArray();
            const std::optional<Kind> kind = kindFromName(e.value(u"kind"_s).toString());
            const QString url = e.value(u"url"_s).toString();
            if (k.size() != 4 || !kind || url.isEmpty())
                return false;
            const Key key { k[0].toInt(), k[1].toInt(), qint64(k[2].toDouble()), qint64(k[3].toDouble()) };
            site.queue.emplace(key,
                Entry { url, e.value(u"depth"_s).toInt(), e.value(u"via"_s).toString(), *kind,
                    qint64(e.value(u"order"_s).toDouble(-1)), qint64(e.value(u"root"_s).toDouble(-1)) });
            site.queuedKeys.insert(url, key);
        }
        for (const QJsonValue& a : o.value(u"asked"_s).toArray())
            site.asked.insert(a.toString());
        site.nextOrder = qint64(o.value(u"nextOrder"_s).toDouble());
        site.starts = qint64(o.value(u"starts"_s).toDouble());
        site.addresses = qint64(o.value(u"addresses"_s).toDouble());
        site.stopped = o.value(u"stopped"_s).toBool();
        site.sitemap = o.value(u"sitemap"_s).toBool() ? SitemapState::Done : SitemapState::None;
        sites.append(site);
    }
    m_rule = rule;
    m_sites = sites;
    m_cursor = sites.isEmpty() ? 0 : json.value(u"cursor"_s).toInt() % int(sites.size());
    m_runAddresses = qint64(json.value(u"addresses"_s).toDouble());
    m_runStopped = json.value(u"stopped"_s).toBool();
    return true;
}
