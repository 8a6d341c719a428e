#include "fetchwindow.h"

#include "fetch/fetchresult.h"
#include "fetch/pagefetcher.h"

#include <QThread>
#include <algorithm>

namespace {
// Below this many body bytes a page is handled faster in place than by handing it to a worker, as long
// as the event loop has time to spare: handing a page over wakes two threads, which costs about as
// much again as reading it.
constexpr qsizetype workerThreshold = 64 * 1024;
// With more than one processor, once reading pages takes more than this share of the time (a fast
// server), they go to the workers, so that the reading goes on beside the fetching of the next pages;
// they go on doing so while any page is still with a worker.
constexpr double busyShare = 0.25;
constexpr qint64 loadSpanNs = 50'000'000;
// A fetch thread reads its small pages itself unless it has next to no time to spare and is busier
// than the thread of the run: then they go to the pool through that thread, until the fetch thread
// has time again or is the less busy of the two.
constexpr double saturatedBelow = 0.40;
constexpr double spareAbove = 0.60;
constexpr double offloadMargin = 0.05;
thread_local bool fetchThreadOffloads = false;
} // namespace

// Written on the fetch thread before the page's result goes out, read on this one after it came:
// the fetcher's hand-over orders the two.
struct FetchWindow::Early {
    std::optional<PageScan::Outcome> outcome; // read on the fetch thread
    qint64 bodyBytes = 0;
};

FetchWindow::FetchWindow(PageFetcher& fetcher, QObject* parent)
    : QObject(parent)
    , m_fetcher(fetcher)
{
    m_workers.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    m_load.clock.start();
}

bool FetchWindow::toWorker(const FetchResult& result)
{
    if (result.body.size() >= workerThreshold)
        return true;
    if (m_workers.maxThreadCount() > 1) {
        const qint64 now = m_load.clock.nsecsElapsed();
        if (now - m_load.spanStart >= loadSpanNs) {
            m_load.busy = double(m_load.busyNs) / double(now - m_load.spanStart) > busyShare;
            m_load.spanStart = now;
            m_load.busyNs = 0;
        }
        if (m_load.busy || m_load.withWorkers > 0)
            return true;
    }
    // Looked at last: it reads the whole page.
    return m_slowPage && m_slowPage(result);
}

FetchWindow::~FetchWindow()
{
    clear();
    // Workers hand their results to this object; none may still be running once it is gone.
    m_workers.waitForDone();
}

void FetchWindow::drainWorkers()
{
    std::deque<Finished> finished;
    {
        const std::lock_guard lock(m_finishedLock);
        finished.swap(m_finished);
    }
    m_load.withWorkers -= int(finished.size());
    for (const Finished& f : finished)
        m_load.busyNs += f.ns;
    for (Finished& f : finished)
        processed(f.id, f.pos, std::move(f.outcome));
}

void FetchWindow::setInFlightLimit(int n)
{
    m_inFlightLimit = std::max(1, n);
}

void FetchWindow::start(Source source, Processor processor, qint64 head)
{
    clear();
    m_source = std::move(source);
    m_processor = std::move(processor);
    m_shared = std::make_shared<const Processor>(m_processor);
    m_head = head;
    m_nextIssue = head;
    m_held = false;
}

void FetchWindow::clear()
{
    for (auto& [pos, slot] : m_pages) {
        if (slot.reply)
            slot.reply->abort();
    }
    m_pages.clear();
    m_inFlight = 0;
    m_quiet = 0;
    m_heldBytes = 0;
}

void FetchWindow::setHeld(bool held)
{
    m_held = held;
    if (!held)
        topUp();
}

void FetchWindow::setHead(qint64 pos)
{
    while (!m_pages.empty() && m_pages.begin()->first < pos)
        drop(m_pages.begin());
    m_head = pos;
    m_nextIssue = std::max(m_nextIssue, pos);
}

void FetchWindow::ensure(qint64 pos, const QString& url)
{
    const auto it = m_pages.find(pos);
    if (it != m_pages.end()) {
        if (it->second.url == url)
            return;
        // Rows were removed or replaced under the run; the pages read ahead were most likely
        // fetched for the old rows too, so reading ahead starts again from here.
        for (auto p = it; p != m_pages.end();) {
            const auto next = std::next(p);
            if (p->second.url != m_source.urlAt(p->first))
                drop(p);
            p = next;
        }
    }
    m_nextIssue = std::min(m_nextIssue, pos + 1);
    if (!m_pages.contains(pos))
        issue(pos, url, false);
}

void FetchWindow::topUp()
{
    if (m_held || !m_source.count)
        return;
    // While the head is ready the run is only committing, and pages further ahead would pile up
    // in memory faster than it takes them: reading ahead waits until it has caught up. A head that
    // is still being fetched holds nothing back.
    const qint64 ready = qint64(m_pages.size()) - m_inFlight - m_quiet;
    if (ready >= qint64(m_inFlightLimit) * 16 && isReady(m_head))
        return;
    const qint64 count = m_source.count();
    const int openCap = m_inFlightLimit * std::max(1, m_fetcher.settings().openFactor);
    // The head itself is always fetched; beyond it, the bytes held bound how far to read ahead.
    while (m_inFlight < m_inFlightLimit && m_inFlight + m_quiet < openCap && m_nextIssue <= count
        && (m_nextIssue == m_head || m_heldBytes < m_aheadBytes)) {
        const qint64 pos = m_nextIssue++;
        if (!m_pages.contains(pos))
            issue(pos, m_source.urlAt(pos), false);
    }
}

void FetchWindow::putReady(qint64 pos, const QString& url, Page page)
{
    if (m_pages.contains(pos))
        return;
    Slot& slot = m_pages[pos];
    slot.url = url;
    slot.id = m_nextId++;
    slot.state = State::Ready;
    slot.page = std::move(page);
    QMetaObject::invokeMethod(
        this,
        [this, id = slot.id, pos] {
            if (find(id, pos) != m_pages.end())
                emit pageReady(pos);
        },
        Qt::QueuedConnection);
}

bool FetchWindow::isReady(qint64 pos) const
{
    const auto it = m_pages.find(pos);
    return it != m_pages.end() && it->second.state == State::Ready;
}

const FetchWindow::Page* FetchWindow::readyPage(qint64 pos, const QString& url) const
{
    const auto it = m_pages.find(pos);
    if (it == m_pages.end() || it->second.state != State::Ready || it->second.url != url)
        return nullptr;
    return &it->second.page;
}

std::optional<FetchWindow::Page> FetchWindow::take(qint64 pos, const QString& url)
{
    const auto it = m_pages.find(pos);
    if (it == m_pages.end() || it->second.state != State::Ready || it->second.url != url)
        return std::nullopt;
    Page page = std::move(it->second.page);
    forget(it->second);
    m_pages.erase(it);
    return page;
}

void FetchWindow::issue(qint64 pos, const QString& url, bool secondFetch)
{
    Slot& slot = m_pages[pos];
    unquiet(slot);
    forget(slot);
    if (slot.state != State::Ready && slot.id != 0)
        --m_inFlight;
    slot.url = url;
    slot.id = m_nextId++;
    slot.state = State::Fetching;
    slot.secondFetch = secondFetch;
    slot.page = {};
    ++m_inFlight;
    const HeaderList headers = secondFetch ? PageFetcher::noCacheHeaders() : HeaderList();
    FetchOptions options;
    options.cutAtLimit = m_cutAtLimit;
    slot.early = std::make_shared<Early>();
    // A small page is read on the thread that fetched it, as long as reading leaves that thread time
    // for its sockets; a large page, or one whose scripts run, goes to the pool from here.
    options.onFetchThread = [early = slot.early, processor = m_shared, slowPage = m_slowPage, url, secondFetch,
                                owner = thread()](FetchResult& result) {
        early->bodyBytes = result.body.size();
        // With one fetch thread, the run's own: the window measures where to read it.
        if (QThread::currentThread() == owner || result.body.size() >= workerThreshold
            || (slowPage && slowPage(result)))
            return;
        bool& offloads = fetchThreadOffloads;
        const PageFetcher::IdleShares idle = PageFetcher::idleShares();
        offloads = offloads ? idle.fetchThread < spareAbove && idle.fetchThread < idle.owner + offloadMargin
                            : idle.fetchThread < saturatedBelow && idle.fetchThread + offloadMargin < idle.owner;
        if (offloads)
            return;
        early->outcome = (*processor)(result, url, secondFetch);
        result.body.clear();
    };
    FetchReply* reply = m_fetcher.get(url, headers, options);
    slot.reply = reply;
    const quint64 id = slot.id;
    connect(
        reply, &FetchReply::finished, this, [this, id, pos](const FetchResult& result) { fetched(id, pos, result); });
    connect(reply, &FetchReply::quiet, this, [this, id, pos] { turnedQuiet(id, pos); });
}

void FetchWindow::turnedQuiet(quint64 id, qint64 pos)
{
    // With one page at a time the run is strictly sequential, whatever the fetcher allows.
    const auto it = find(id, pos);
    if (it == m_pages.end() || it->second.state != State::Fetching || it->second.quiet || m_inFlightLimit <= 1)
        return;
    it->second.quiet = true;
    --m_inFlight;
    ++m_quiet;
    topUp();
}

void FetchWindow::unquiet(Slot& slot)
{
    if (!slot.quiet)
        return;
    slot.quiet = false;
    --m_quiet;
    ++m_inFlight;
}

void FetchWindow::forget(Slot& slot)
{
    m_heldBytes -= slot.bytes;
    slot.bytes = 0;
}

void FetchWindow::drop(std::map<qint64, Slot>::iterator it)
{
    unquiet(it->second);
    forget(it->second);
    if (it->second.state != State::Ready)
        --m_inFlight;
    if (it->second.reply)
        it->second.reply->abort();
    m_pages.erase(it);
}

std::map<qint64, FetchWindow::Slot>::iterator FetchWindow::find(quint64 id, qint64 pos)
{
    const auto it = m_pages.find(pos);
    return it != m_pages.end() && it->second.id == id ? it : m_pages.end();
}

void FetchWindow::fetched(quint64 id, qint64 pos, const FetchResult& result)
{
    const auto it = find(id, pos);
    if (it == m_pages.end())
        return;
    Slot& slot = it->second;
    unquiet(slot);
    slot.reply = nullptr;
    slot.state = State::Processing;
    const std::shared_ptr<Early> early = std::exchange(slot.early, {});
    slot.bytes = std::max({ kPageFloorBytes, result.bytes, early ? early->bodyBytes : 0 });
    m_heldBytes += slot.bytes;
    // In the literal mode a UTF-8 page is fetched twice; the second fetch is what the page came to.
    slot.page.outcome = PageOutcome::fromResult(result);
    if (early && early->outcome) {
        processed(id, pos, std::move(*early->outcome));
        return;
    }
    const auto work = [processor = m_processor, second = slot.secondFetch, url = slot.url, result] {
        return processor(result, url, second);
    };
    if (!toWorker(result)) {
        const qint64 start = m_load.clock.nsecsElapsed();
        PageScan::Outcome outcome = work();
        m_load.busyNs += m_load.clock.nsecsElapsed() - start;
        processed(id, pos, std::move(outcome));
        return;
    }
    // Decoding, the regular expressions and building the rows of a large page take long; they run
    // on a worker so that the window stays responsive, and only the rows come back.
    {
        const std::lock_guard lock(m_finishedLock);
        m_jobs.push_back({ id, pos, work });
    }
    ++m_load.withWorkers;
    m_workers.start([this] {
        Job job;
        {
            const std::lock_guard lock(m_finishedLock);
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        QElapsedTimer reading;
        reading.start();
        PageScan::Outcome outcome = job.work();
        const qint64 ns = reading.nsecsElapsed();
        bool first = false;
        {
            const std::lock_guard lock(m_finishedLock);
            first = m_finished.empty();
            m_finished.push_back({ job.id, job.pos, std::move(outcome), ns });
        }
        // Called by name, so that the call is made and destroyed inside Qt alone; the rows are
        // ordered by the mutex above. One call drains what has come back by then, so only the page
        // that finds the queue empty wakes the event loop.
        if (first)
            QMetaObject::invokeMethod(this, "drainWorkers", Qt::QueuedConnection);
    });
}

void FetchWindow::processed(quint64 id, qint64 pos, PageScan::Outcome outcome)
{
    const auto it = find(id, pos);
    if (it == m_pages.end())
        return;
    Slot& slot = it->second;
    if (outcome.wantsUtf8) {
        issue(pos, slot.url, true);
        return;
    }
    slot.state = State::Ready;
    slot.page.outcome.charset = outcome.charset;
    slot.page.outcome.scriptsFailed = outcome.scriptsFailed;
    slot.page.outcome.rows = int(outcome.hits.size());
    slot.page.hits = std::move(outcome.hits);
    slot.page.contacts = std::move(outcome.contacts);
    slot.page.links = std::move(outcome.links);
    slot.page.finalUrl = outcome.finalUrl;
    --m_inFlight;
    topUp();
    emit pageReady(pos);
}
