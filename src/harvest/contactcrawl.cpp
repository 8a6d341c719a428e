#include "contactcrawl.h"

#include "contactstep.h"
#include "crawl/crawlurl.h"
#include "crawl/pagelinks.h"
#include "crawl/sitemap.h"
#include "fetch/fetchresult.h"
#include "fetch/pagefetcher.h"
#include "fetch/sitekey.h"

#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <limits>
#include <utility>

// As many as browsers follow.
constexpr int kMaxRedirects = 10;

// One site page's crawl: its frontier, and the pages asked and not yet done with, by order.
struct ContactCrawl::Job {
    QPointer<ContactStep> step;
    CrawlRule rule;
    CrawlFrontier frontier;
    QUrl start;
    qint64 order = 0;
    std::map<qint64, CrawlFrontier::Page> flying;
    QList<ContactPage> pages;
    // Sitemaps: files still to read (an index adds its parts), files read, the pages they list.
    QStringList sitemapQueue;
    int sitemapFiles = 0;
    QList<QUrl> sitemapUrls;
    QPointer<FetchReply> sitemapReply;
};

// Sitemap files read per site, index files included: enough for real sites, and a bound for an
// index that lists itself or endless parts.
constexpr int kMaxSitemapFiles = 10;

ContactCrawl::ContactCrawl(PageFetcher& fetcher, const Settings& settings, RowsFunction rows, QObject* parent)
    : QObject(parent)
    , m_fetcher(fetcher)
    , m_settings(settings)
    , m_rows(std::move(rows))
    , m_robots(fetcher)
{
    m_robots.setProductToken(m_settings.productToken);
    m_clock.start();
}

ContactCrawl::~ContactCrawl()
{
    abort();
}

void ContactCrawl::setSitePages(const QStringList& urls)
{
    m_sitePages.clear();
    for (const QString& url : urls)
        m_sitePages.insert(ContactPages::normaliseUrl(url));
}

ContactStep* ContactCrawl::follow(const QString& via, const QList<ContactLink>& candidates)
{
    QStringList urls;
    for (const ContactLink& link : candidates) {
        // Counts accepted URLs, not candidates: with a limit of 3 and a site page ranked first,
        // the second to fourth candidates are taken.
        if (urls.size() >= m_settings.pagesPerSite)
            break;
        const QString url = ContactPages::normaliseUrl(link.url);
        if (!m_sitePages.contains(url) && !urls.contains(url))
            urls.append(url);
    }
    auto* step = new ContactStep(via, int(urls.size()), this);
    // No page will arrive to complete an empty step, so it is finished from the event loop, after
    // the caller has had time to connect to it.
    if (urls.isEmpty())
        QMetaObject::invokeMethod(step, &ContactStep::finishIfComplete, Qt::QueuedConnection);
    for (qsizetype i = 0; i < urls.size(); ++i)
        want(urls[i], step, int(i));
    return step;
}

ContactStep* ContactCrawl::crawl(const QString& via, const QString& finalUrl, const QList<ContactLink>& candidates,
    const QList<QUrl>& links, int startAddresses, qint64 order, const CrawlRule* rule)
{
    auto* step = new ContactStep(via, 0, this);
    auto job = std::make_shared<Job>();
    job->step = step;
    job->rule = rule ? *rule : m_settings.rule;
    job->frontier = CrawlFrontier(job->rule);
    job->start = QUrl(finalUrl.isEmpty() ? via : finalUrl);
    job->order = order;
    job->frontier.addSite(QUrl(via));
    // The site page itself is read by the run: here it only gives its links.
    if (const auto start = job->frontier.take(0)) {
        QList<QUrl> contacts;
        for (const ContactLink& link : candidates) {
            if (contacts.size() >= m_settings.pagesPerSite)
                break;
            if (!m_sitePages.contains(ContactPages::normaliseUrl(link.url)))
                contacts.append(QUrl(link.url));
        }
        job->frontier.claimFinalUrl(0, job->start);
        job->frontier.done(0, start->order, links, contacts);
        job->frontier.addAddresses(0, startAddresses);
        m_rowsByOrder[order] += startAddresses;
    }
    // Crawls take their turns in the run's order.
    const auto place = std::upper_bound(
        m_jobs.begin(), m_jobs.end(), order, [](qint64 o, const std::shared_ptr<Job>& j) { return o < j->order; });
    m_jobs.insert(place, job);
    if (job->rule.sitemap)
        readSitemaps(job);
    schedule();
    return step;
}

// Always later, never from inside a pump (robots.txt may answer at once from its cache), and once
// for everything that happened meanwhile.
void ContactCrawl::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation] {
            if (generation != m_generation)
                return;
            m_scheduled = false;
            pumpAll();
        },
        Qt::QueuedConnection);
}

// The requests a crawl may have out are shared by all crawls of the run, first come the crawls of
// the earliest list pages: so the sites are crawled a few at a time (about as many as the requests
// in flight allow at the per-host limit), each from its start to its end, rather than every site a
// little at a time. Each host's connections are then kept alive from one request to the next, and
// the list pages' crawls end, and are committed, in their order.
void ContactCrawl::pumpAll()
{
    const QPointer<ContactCrawl> self(this);
    const quint64 generation = m_generation;
    // The pages the crawls may still ask, at most, for the rounds the run has left at best.
    m_pagesLeft = 0;
    for (const std::shared_ptr<Job>& job : std::as_const(m_jobs))
        m_pagesLeft += pagesLeft(*job);
    const QList<std::shared_ptr<Job>> jobs = m_jobs;
    for (const std::shared_ptr<Job>& job : jobs) {
        pump(job);
        if (!self || generation != m_generation)
            return;
    }
}

qint64 ContactCrawl::pagesLeft(const Job& job) const
{
    if (job.frontier.finished(0) || job.frontier.stopped(0))
        return 0;
    return std::max(0, job.frontier.budget() - job.frontier.asked(0));
}

// A crawl that waits its turn must not start so late that it alone, at the per-host limit, would
// outlast the rest of the run: once the pages it may still ask take as many rounds as all the
// crawls' pages left take at the run's whole width, it goes on beside the others whatever their
// turn. So the last sites run side by side to a common end instead of one by one at the tail.
bool ContactCrawl::mustStart(const Job& job, int ahead, int capacity) const
{
    return pagesLeft(job) * capacity >= m_pagesLeft * ahead;
}

void ContactCrawl::pump(const std::shared_ptr<Job>& job)
{
    if (!m_jobs.contains(job))
        return;
    // No more pages ahead than the host takes at once: a site that reaches its address limit
    // stops asking soon after.
    const int ahead = std::max(1, std::min(m_fetcher.settings().perHost, m_fetcher.settings().total));
    const int capacity = std::max(1, m_fetcher.settings().total);
    for (;;) {
        while (int(job->flying.size()) < ahead && (m_asking < capacity || mustStart(*job, ahead, capacity))
            && !runLimitReached(*job)) {
            const auto page = job->frontier.take(0);
            if (!page)
                break;
            job->flying.emplace(page->order, *page);
            if (!m_sitePages.contains(page->url))
                wantForCrawl(*page, job->order);
        }
        // Pages are done with in the order they were asked, so that what they add is the same
        // however their answers came.
        if (job->flying.empty())
            break;
        const CrawlFrontier::Page page = job->flying.begin()->second;
        const bool sitePage = m_sitePages.contains(page.url);
        const std::shared_ptr<Entry> entry = sitePage ? nullptr : m_pages.value(page.url);
        if (!sitePage && (!entry || !entry->done))
            return;
        job->flying.erase(job->flying.begin());
        QList<QUrl> links;
        ContactPage found;
        if (entry) {
            found = entry->page;
            found.via = page.via;
            found.depth = page.depth;
            if (found.outcome == ContactPage::Outcome::Fetched) {
                if (!job->rule.inScope(job->start, QUrl(found.finalUrl))) {
                    found.outcome = ContactPage::Outcome::LeftSite;
                    found.hits.clear();
                } else if (!job->frontier.claimFinalUrl(0, QUrl(found.finalUrl))) {
                    found.hits.clear(); // a redirect to a page this crawl read already
                } else {
                    links = entry->links;
                }
            }
        }
        if (entry) {
            ++m_crawlPagesRead;
            // What hears this may end the run, and this object with it.
            const QPointer<ContactCrawl> self(this);
            emit crawlProgress(job->frontier.siteStart(0).toString(), page.depth, m_crawlPagesRead);
            if (!self || !m_jobs.contains(job))
                return;
        }
        if (job->frontier.done(0, page.order, links) && entry) {
            job->frontier.addAddresses(0, int(found.hits.size()));
            m_rowsByOrder[job->order] += found.hits.size();
            job->pages.append(found);
        }
    }
    const bool runStopped = runLimitReached(*job);
    if (!job->frontier.finished(0) && !(runStopped && job->flying.empty() && !job->frontier.sitemapPending(0)))
        return;
    if (job->frontier.budgetReached(0))
        ++m_overBudget;
    m_jobs.removeOne(job);
    if (job->step)
        job->step->finishWith(job->pages);
}

// Whether the crawls before this one in the run's order, with this one, have read the rule's limit
// per run: only then can none of its further pages give a row that the run keeps. Crawls that
// come later in the run count for nothing here, whenever their answers came.
bool ContactCrawl::runLimitReached(const Job& job) const
{
    const int limit = m_settings.rule.maxAddressesPerRun;
    if (!limit)
        return false;
    qint64 before = 0;
    for (auto it = m_rowsByOrder.cbegin(); it != m_rowsByOrder.cend() && it->first <= job.order; ++it)
        before += it->second;
    return before >= limit;
}

void ContactCrawl::readSitemaps(const std::shared_ptr<Job>& job)
{
    job->frontier.beginSitemap(0);
    // Read before a restart: the same pages join the crawl in the same place.
    const QString site = job->frontier.siteStart(0).toString();
    if (const auto known = m_readSitemaps.constFind(site); known != m_readSitemaps.cend()) {
        job->frontier.addSitemapUrls(0, *known);
        job->frontier.endSitemap(0);
        return;
    }
    // robots.txt names the sitemaps; without a Sitemap line the usual place is tried.
    const QString origin = RobotsCache::originOf(job->start);
    FetchReply* reply = m_fetcher.get(origin + QStringLiteral("/robots.txt"));
    job->sitemapReply = reply;
    connect(reply, &FetchReply::finished, this, [this, job, generation = m_generation](const FetchResult& result) {
        if (generation == m_generation)
            sitemapFetched(job, result, true);
    });
}

void ContactCrawl::sitemapFetched(const std::shared_ptr<Job>& job, const FetchResult& result, bool robots)
{
    if (!m_jobs.contains(job))
        return;
    const bool ok = result.completed && result.status >= 200 && result.status < 300;
    if (robots) {
        const QStringList named = ok ? robotsSitemaps(result.body) : QStringList();
        job->sitemapQueue = named.isEmpty()
            ? QStringList { RobotsCache::originOf(job->start) + QStringLiteral("/sitemap.xml") }
            : named;
    } else if (ok) {
        const SitemapFile file = SitemapFile::parse(result.body);
        for (const QString& url : file.urls) {
            if (file.kind == SitemapFile::Kind::Index) {
                // Only the site's own sitemaps are read.
                if (job->rule.inScope(job->start, QUrl(url)))
                    job->sitemapQueue.append(url);
            } else {
                job->sitemapUrls.append(QUrl(url));
            }
        }
    }
    if (!job->sitemapQueue.isEmpty() && job->sitemapFiles < kMaxSitemapFiles) {
        ++job->sitemapFiles;
        FetchReply* reply = m_fetcher.get(job->sitemapQueue.takeFirst());
        job->sitemapReply = reply;
        connect(reply, &FetchReply::finished, this, [this, job, generation = m_generation](const FetchResult& r) {
            if (generation == m_generation)
                sitemapFetched(job, r, false);
        });
        return;
    }
    job->sitemapReply = nullptr;
    if (m_sitemapRecorder) {
        const QString site = job->frontier.siteStart(0).toString();
        m_readSitemaps.insert(site, job->sitemapUrls);
        m_sitemapRecorder(site, job->sitemapUrls);
    }
    job->frontier.addSitemapUrls(0, job->sitemapUrls);
    job->frontier.endSitemap(0);
    pump(job);
}

void ContactCrawl::wantForCrawl(const CrawlFrontier::Page& page, qint64 order)
{
    const QString& url = page.url;
    // Always later, never from inside a pump (robots.txt may answer at once from its cache).
    const auto listen = [this] { schedule(); };
    std::shared_ptr<Entry>& slot = m_pages[url];
    if (slot && slot->done) {
        listen();
        return;
    }
    if (slot) {
        slot->listeners.append(listen);
        return;
    }
    slot = std::make_shared<Entry>();
    slot->crawled = true;
    slot->page.url = url;
    slot->clock.start();
    slot->listeners.append(listen);
    slot->asking = true;
    ++m_asking;
    slot->order = order;
    slot->page.via = page.via;
    slot->page.depth = page.depth;
    if (m_settings.ignoreRobots) {
        pace(url, m_settings.hostDelayMs);
        return;
    }
    m_robots.ask(url, this, [this, url](const RobotsCache::Answer& answer) { robotsAnswered(url, answer); });
}

ContactStep* ContactCrawl::follow(const FetchResult& sitePage)
{
    // No limit here, because follow() still drops site pages; a list cut to pagesPerSite
    // beforehand would leave nothing to take their places.
    const int all = std::numeric_limits<int>::max();
    return follow(sitePage.url, ContactPages::find(sitePage, all, m_settings.keywords));
}

void ContactCrawl::want(const QString& url, ContactStep* step, int index)
{
    // A reference into the hash, created null for a new URL. It must not be used after anything
    // that may insert into m_pages.
    std::shared_ptr<Entry>& slot = m_pages[url];
    if (slot && slot->done) {
        // Queued for the same reason as an empty step: a direct call could finish the step before
        // follow() returns it.
        QMetaObject::invokeMethod(
            step, [step, index, page = slot->page] { step->pageReady(index, page); }, Qt::QueuedConnection);
        return;
    }
    if (slot) {
        slot->waiters.append({ step, index });
        return;
    }
    slot = std::make_shared<Entry>();
    slot->page.url = url;
    // Started before robots.txt is asked, so elapsedMs also includes the wait for the host's turn.
    slot->clock.start();
    slot->waiters.append({ step, index });
    if (m_settings.ignoreRobots) {
        pace(url, m_settings.hostDelayMs);
        return;
    }
    m_robots.ask(url, this, [this, url](const RobotsCache::Answer& answer) { robotsAnswered(url, answer); });
}

void ContactCrawl::robotsAnswered(const QString& url, const RobotsCache::Answer& answer)
{
    const QString origin = siteKey(QUrl(url));
    // The robots.txt request has just ended: the first page of its host keeps the delay from it.
    if (!m_lastStart.contains(origin))
        m_lastStart.insert(origin, m_clock.elapsed());
    if (!answer.allowed) {
        if (const auto entry = m_pages.value(url))
            entry->page.outcome = ContactPage::Outcome::Disallowed;
        settle(url);
        return;
    }
    pace(url, std::max(answer.crawlDelayMs, m_settings.hostDelayMs));
}

void ContactCrawl::pace(const QString& url, int delayMs)
{
    const QString origin = siteKey(QUrl(url));
    const qint64 now = m_clock.elapsed();
    const auto last = m_lastStart.constFind(origin);
    const qint64 at = last == m_lastStart.cend() ? now : std::max(now, *last + delayMs);
    m_lastStart.insert(origin, at);
    if (at <= now) {
        fetch(url);
        return;
    }
    // A coarse timer may fire a little early, and a host's delay is a lower bound.
    QTimer::singleShot(at - now, Qt::PreciseTimer, this, [this, url, generation = m_generation] {
        if (generation == m_generation)
            fetch(url);
    });
}

void ContactCrawl::fetch(const QString& url)
{
    const auto entry = m_pages.value(url);
    if (!entry || entry->done)
        return;
    // A crawl follows redirects itself, so that one leaving the scope is never asked.
    const bool crawls = entry->crawled;
    FetchOptions options;
    options.followRedirects = !crawls;
    options.pagesOnly = crawls;
    FetchReply* reply = m_fetcher.get(entry->current.isEmpty() ? url : entry->current, {}, options);
    entry->reply = reply;
    connect(reply, &FetchReply::finished, this, [this, url](const FetchResult& result) { fetched(url, result); });
}

void ContactCrawl::fetched(const QString& url, const FetchResult& result)
{
    const auto entry = m_pages.value(url);
    if (!entry)
        return;
    ContactPage& page = entry->page;
    const bool crawls = entry->crawled;
    if (crawls && result.status >= 300 && result.status < 400 && !result.location.isEmpty()) {
        const QString from = entry->current.isEmpty() ? url : entry->current;
        const QUrl to = QUrl(from).resolved(QUrl(result.location, QUrl::TolerantMode));
        if (m_settings.rule.inScope(QUrl(url), to) && entry->hops < kMaxRedirects) {
            ++entry->hops;
            entry->current = CrawlUrl::normalise(to);
            fetch(url);
            return;
        }
        page.finalUrl = to.toString();
        page.status = result.status;
        page.outcome = ContactPage::Outcome::LeftSite;
        settle(url);
        return;
    }
    if (!entry->current.isEmpty())
        page.finalUrl = entry->current;
    else
        page.finalUrl = result.finalUrl.isEmpty() ? url : result.finalUrl;
    page.status = result.status;
    page.kind = result.kind;
    page.error = result.error;
    page.bytes = result.bytes;
    if (!ContactPages::stayedOnSite(url, page.finalUrl)) {
        page.outcome = ContactPage::Outcome::LeftSite;
    } else if (!result.completed) {
        page.outcome = ContactPage::Outcome::Failed;
    } else if (crawls && (result.abandoned || !isPageContentType(result.contentType))) {
        // Counted, not failed: the page is simply no page to read.
        page.outcome = ContactPage::Outcome::Fetched;
        ++m_abandoned;
    } else {
        page.outcome = ContactPage::Outcome::Fetched;
        if (crawls && result.status >= 200 && result.status < 300 && !PageLinks::headerSaysNofollow(result.robotsTag)) {
            const PageLinks found = PageLinks::extract(
                ContactPages::linkText(result.body).toUtf8(), QUrl(page.finalUrl), PageLinks::maxLinks);
            entry->links = found.links;
        }
        if (m_rows) {
            PageScan::Outcome read = m_rows(result);
            page.hits = std::move(read.hits);
            page.charset = read.charset;
            page.scriptsFailed = read.scriptsFailed;
        }
    }
    settle(url);
}

void ContactCrawl::settle(const QString& url)
{
    const auto entry = m_pages.value(url);
    if (!entry || entry->done)
        return;
    entry->done = true;
    entry->reply = nullptr;
    if (entry->asking) {
        entry->asking = false;
        --m_asking;
    }
    entry->page.elapsedMs = entry->clock.elapsed();
    if (m_recorder && (entry->crawled || m_settings.rule.crawls()))
        m_recorder(entry->page, entry->links, entry->order);
    // A step that finishes here may start further steps or end the run.
    const auto waiters = std::exchange(entry->waiters, {});
    for (const auto& [step, index] : waiters) {
        if (step)
            step->pageReady(index, entry->page);
    }
    const auto listeners = std::exchange(entry->listeners, {});
    for (const auto& listen : listeners)
        listen();
}

bool ContactCrawl::claimForCommit(const ContactPage& page)
{
    const QString finalUrl = page.finalUrl.isEmpty() ? QString() : ContactPages::normaliseUrl(page.finalUrl);
    // Both addresses are recorded below even when the claim is refused. If /a ended at /c, a later
    // /b that also ends at /c is refused, and /b itself is then taken too.
    const bool first = !m_committed.contains(page.url) && (finalUrl.isEmpty() || !m_committed.contains(finalUrl))
        && !m_sitePages.contains(finalUrl);
    m_committed.insert(page.url);
    if (!finalUrl.isEmpty())
        m_committed.insert(finalUrl);
    return first;
}

void ContactCrawl::addCountedPages(const QList<CountedContactPage>& pages)
{
    for (const CountedContactPage& counted : pages) {
        auto entry = std::make_shared<Entry>();
        // Already done, so want() answers from this entry without a request, and the step receives
        // a page with no hits. The URL must be normalised, as it is the key.
        entry->done = true;
        entry->page.url = counted.url;
        entry->page.finalUrl = counted.finalUrl;
        entry->page.outcome = ContactPage::Outcome::Fetched;
        m_pages.insert(counted.url, entry);
        claimForCommit(entry->page);
    }
}

void ContactCrawl::addReadPages(const QList<std::pair<ContactPage, QList<QUrl>>>& pages)
{
    for (const auto& [page, links] : pages) {
        auto entry = std::make_shared<Entry>();
        entry->done = true;
        entry->page = page;
        entry->links = links;
        m_pages.insert(page.url, entry);
    }
}

int ContactCrawl::requestedPages() const
{
    // Failed pages and those that left the site count; disallowed ones and those still under way
    // do not.
    return int(std::count_if(m_pages.cbegin(), m_pages.cend(),
        [](const std::shared_ptr<Entry>& e) { return e->done && e->page.requested(); }));
}

void ContactCrawl::abort()
{
    ++m_generation;
    for (const auto& job : std::as_const(m_jobs)) {
        if (job->sitemapReply)
            job->sitemapReply->abort();
    }
    m_jobs.clear();
    m_scheduled = false;
    m_asking = 0;
    m_robots.abort();
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if ((*it)->done) {
            ++it;
            continue;
        }
        if (FetchReply* reply = (*it)->reply)
            reply->abort();
        it = m_pages.erase(it);
    }
    for (ContactStep* step : findChildren<ContactStep*>(Qt::FindDirectChildrenOnly)) {
        if (!step->m_done) {
            step->m_done = true;
            step->deleteLater();
        }
    }
}
