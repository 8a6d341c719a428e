#include "contactcrawl.h"

#include "contactstep.h"
#include "core/fetchresult.h"
#include "core/pagefetcher.h"

#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <limits>
#include <utility>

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
        if (urls.size() >= m_settings.pagesPerSite)
            break;
        const QString url = ContactPages::normaliseUrl(link.url);
        if (!m_sitePages.contains(url) && !urls.contains(url))
            urls.append(url);
    }
    auto* step = new ContactStep(via, int(urls.size()), this);
    if (urls.isEmpty())
        QMetaObject::invokeMethod(step, &ContactStep::finishIfComplete, Qt::QueuedConnection);
    for (qsizetype i = 0; i < urls.size(); ++i)
        want(urls[i], step, int(i));
    return step;
}

ContactStep* ContactCrawl::follow(const FetchResult& sitePage)
{
    const int all = std::numeric_limits<int>::max();
    return follow(sitePage.url, ContactPages::find(sitePage, all, m_settings.keywords));
}

void ContactCrawl::want(const QString& url, ContactStep* step, int index)
{
    std::shared_ptr<Entry>& slot = m_pages[url];
    if (slot && slot->done) {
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
    const QString origin = RobotsCache::originOf(QUrl(url));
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
    const QString origin = RobotsCache::originOf(QUrl(url));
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
    FetchReply* reply = m_fetcher.get(url);
    entry->reply = reply;
    connect(reply, &FetchReply::finished, this, [this, url](const FetchResult& result) { fetched(url, result); });
}

void ContactCrawl::fetched(const QString& url, const FetchResult& result)
{
    const auto entry = m_pages.value(url);
    if (!entry)
        return;
    ContactPage& page = entry->page;
    page.finalUrl = result.finalUrl.isEmpty() ? url : result.finalUrl;
    page.status = result.status;
    page.kind = result.kind;
    page.error = result.error;
    page.bytes = result.bytes;
    if (!ContactPages::stayedOnSite(url, page.finalUrl)) {
        page.outcome = ContactPage::Outcome::LeftSite;
    } else if (!result.completed) {
        page.outcome = ContactPage::Outcome::Failed;
    } else {
        page.outcome = ContactPage::Outcome::Fetched;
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
    entry->page.elapsedMs = entry->clock.elapsed();
    // A step that finishes here may start further steps or end the run.
    const auto waiters = std::exchange(entry->waiters, {});
    for (const auto& [step, index] : waiters) {
        if (step)
            step->pageReady(index, entry->page);
    }
}

bool ContactCrawl::claimForCommit(const ContactPage& page)
{
    const QString finalUrl = page.finalUrl.isEmpty() ? QString() : ContactPages::normaliseUrl(page.finalUrl);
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
        entry->done = true;
        entry->page.url = counted.url;
        entry->page.finalUrl = counted.finalUrl;
        entry->page.outcome = ContactPage::Outcome::Fetched;
        m_pages.insert(counted.url, entry);
        claimForCommit(entry->page);
    }
}

int ContactCrawl::requestedPages() const
{
    return int(std::count_if(m_pages.cbegin(), m_pages.cend(),
        [](const std::shared_ptr<Entry>& e) { return e->done && e->page.requested(); }));
}

void ContactCrawl::abort()
{
    ++m_generation;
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
