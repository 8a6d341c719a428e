#include "scanruns.h"

#include "fetch/fetchresult.h"
#include "fetch/pagefetcher.h"
#include "fetch/urltext.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "settings/scansettings.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <algorithm>

ScanRuns::ScanRuns(PageFetcher& fetcher, EmailListModel& emails, QObject* parent)
    : QObject(parent)
    , m_fetcher(fetcher)
    , m_emails(emails)
    , m_window(fetcher)
{
    m_window.setInFlightLimit(ScanSettings().parallel);
    connect(&m_window, &FetchWindow::pageReady, this, &ScanRuns::pageReady);
}

ScanRuns::~ScanRuns()
{
    abort();
}

void ScanRuns::toggleCollectionScan(UrlListModel& list)
{
    if (m_run && m_run->walk->pauses()) {
        if (m_scanRunning || !m_run->listChanged) {
            setRunning(!m_scanRunning);
            m_window.setHeld(!m_scanRunning);
            return;
        }
        // Resumed before the pause was reached, over a list that is not the one it paused on: the
        // run starts again at the first row, as it would once paused.
        endRun();
        m_scanResumeIndex = 0;
    }
    endPauseOfAnotherList(list);
    setRunning(true);
    // A list shortened or regenerated shorter while paused leaves nothing after the resume
    // position; the run starts again from the first row instead of doing nothing.
    if (m_scanResumeIndex >= list.count())
        m_scanResumeIndex = 0;
    // A resumed run goes on counting the pages that failed before its pause.
    if (m_scanResumeIndex == 0) {
        clearFailedPages();
        clearRunCounts();
    }
    m_failedFromCollection = true;
    startRun(list, true, m_scanResumeIndex + 1, {});
}

QByteArray ScanRuns::listIdentity(const QStringList& urls)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& url : urls) {
        const QByteArray bytes = url.toUtf8();
        const quint64 size = quint64(bytes.size());
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
        hash.addData(bytes);
    }
    return hash.result().toHex();
}

void ScanRuns::collectionListChanged()
{
    if (m_literal)
        return;
    if (collectionActive()) {
        // Winding down to a pause: the pause it reaches is over at once. A running run follows its
        // list as it changes.
        if (!m_scanRunning)
            m_run->listChanged = true;
    } else if (m_scanResumeIndex > 0) {
        endPause();
    }
}

void ScanRuns::endPauseOfAnotherList(const UrlListModel& list)
{
    if (!m_literal && !collectionActive() && m_scanResumeIndex > 0 && m_pausedList
        && *m_pausedList != listIdentity(list.texts()))
        endPause();
}

void ScanRuns::endPause()
{
    m_crawlRecords.removeIf([](const CrawlRecord& r) { return r.collection; });
    m_scanResumeIndex = 0;
    m_pausedList.reset();
    emit collectionPauseEnded();
}

void ScanRuns::scanSites(UrlListModel& list, std::function<void()> finished, qint64 firstPos)
{
    if (m_run || list.count() == 0 || firstPos > list.count()) {
        // Refused while the collection run is going on, or nothing to do.
        if (finished)
            finished();
        return;
    }
    // A stored run that goes on keeps counting the pages that failed before.
    if (firstPos <= 1) {
        clearFailedPages();
        clearRunCounts();
    }
    m_failedFromCollection = false;
    startRun(list, false, std::max<qint64>(firstPos, 1), std::move(finished));
}

void ScanRuns::finishStoredRun(UrlListModel& list, bool collection, std::function<void()> finished)
{
    if (m_run) {
        if (finished)
            finished();
        return;
    }
    m_failedFromCollection = collection;
    if (collection) {
        m_scanResumeIndex = list.count();
        m_pausedList.reset();
        setRunning(true);
    }
    startRun(list, collection, qint64(list.count()) + 1, std::move(finished));
}

void ScanRuns::restoreCountedContactPages(const QList<CountedContactPage>& pages)
{
    if (!m_run)
        m_countedContacts = pages;
}

void ScanRuns::restoreCrawlRecords(const QList<CrawlRecord>& records)
{
    if (!m_run)
        m_crawlRecords = records;
}

void ScanRuns::restoreFailedPages(const QList<FailedPage>& pages, bool fromCollection)
{
    if (m_run)
        return;
    m_failedPages = pages;
    m_failedFromCollection = fromCollection;
    emit failedPagesChanged();
}

void ScanRuns::retryFailedPages(UrlListModel& list, std::function<void()> finished)
{
    if (m_run || list.count() == 0) {
        if (finished)
            finished();
        return;
    }
    clearRunCounts();
    startRun(list, false, 1, std::move(finished), true);
}

void ScanRuns::setContactPages(int perSite, bool ignoreRobots)
{
    m_contactsPerSite = std::max(0, perSite);
    m_ignoreRobots = ignoreRobots;
}

void ScanRuns::abort()
{
    if (!m_run)
        return;
    if (m_run->walk->pauses()) {
        m_scanResumeIndex = m_run->listChanged ? 0 : m_run->committed ? m_run->pos : m_run->pos - 1;
        m_pausedList = listIdentity(m_run->list->texts());
        setRunning(false);
    }
    endRun();
}

void ScanRuns::setRunning(bool running)
{
    if (running == m_scanRunning)
        return;
    m_scanRunning = running;
    emit collectionRunningChanged(running);
}

int ScanRuns::listCount() const
{
    return m_run->list->count();
}

QString ScanRuns::listText(qint64 pos) const
{
    QString text = m_run->list->at(static_cast<int>(pos - 1));
    // A URL written without its scheme ("www.example.com/list-1.html") is fetched, titled and
    // counted as its http:// form; the literal mode fails it as the classic reading did.
    if (!m_literal && !UrlText::startsWithHttp(text)) {
        UrlText::Reading reading = UrlText::read(text);
        if (reading.schemeAdded)
            return std::move(reading.url);
    }
    return text;
}

bool ScanRuns::alive(quint64 serial) const
{
    return m_run && serial == m_runSerial;
}

std::unique_ptr<ScanWalk> ScanRuns::makeWalk(const UrlListModel& list, bool collection, bool retry, quint64 serial)
{
    // A retried page is read the way the run it failed in reads its pages; a retry crawls nothing.
    const bool asCollection = retry ? m_failedFromCollection : collection;
    // A collection page may follow its task's rule, which may crawl where the run's does not.
    const bool ownRules = collection && !m_literal && !retry
        && std::any_of(
            m_listRules.rules.cbegin(), m_listRules.rules.cend(), [](const CrawlRule& r) { return r.crawls(); });
    const bool crawls = !m_literal && !retry && (m_crawlRule.crawls() || ownRules);
    std::unique_ptr<ScanWalk> walk;
    if (asCollection)
        walk = std::make_unique<CollectionWalk>();
    else
        walk = std::make_unique<SiteWalk>();
    // The literal mode follows no links.
    if (crawls || (!m_literal && !asCollection && m_contactsPerSite > 0)) {
        ContactCrawl::Settings settings;
        settings.pagesPerSite = asCollection ? 0 : m_contactsPerSite;
        settings.ignoreRobots = m_ignoreRobots;
        settings.hostDelayMs = m_fetcher.settings().delayMs;
        if (crawls)
            settings.rule = m_crawlRule;
        ContactWalk::RuleOf ruleOf;
        if (collection && !m_literal && !retry && !m_listRules.byUrl.isEmpty()) {
            ruleOf = [this, serial](qint64 pos, const QString& url) -> const CrawlRule* {
                if (!alive(serial))
                    return nullptr;
                // The page is known by its text in the list, as the tasks generated it.
                const QString text
                    = pos >= 1 && pos <= listCount() && listText(pos) == url ? m_run->list->at(int(pos - 1)) : url;
                const auto it = m_listRules.byUrl.constFind(text);
                return it == m_listRules.byUrl.cend() ? nullptr : &m_listRules.rules.at(*it);
            };
        }
        walk = std::make_unique<ContactWalk>(
            std::move(walk), m_fetcher, settings, m_scripts, list.texts(), crawls, std::move(ruleOf),
            [this, serial](qint64 pos) {
                if (alive(serial))
                    walkReady(pos);
            },
            [this, serial](qint64 pos, int depth, int read) {
                if (!alive(serial))
                    return;
                emit status2Changed(
                    QStringLiteral("%1 %2/%3 · 第%4层 · 已读%5页")
                        .arg(m_run->walk->readsAsCollection() ? QStringLiteral("网页") : QStringLiteral("网站"))
                        .arg(pos)
                        .arg(listCount())
                        .arg(depth)
                        .arg(read));
            },
            [this, serial](const CrawlRecord& record) {
                if (!alive(serial))
                    return;
                if (record.collection)
                    m_crawlRecords.append(record);
                emit crawlPageRead(record);
            });
    }
    if (retry)
        walk = std::make_unique<RetryWalk>(std::move(walk));
    return walk;
}

void ScanRuns::startRun(
    UrlListModel& list, bool collection, qint64 firstPos, std::function<void()> finished, bool retry)
{
    const quint64 serial = ++m_runSerial;
    m_run = std::make_unique<Run>();
    m_run->list = &list;
    m_run->walk = makeWalk(list, collection, retry, serial);
    m_run->pos = firstPos;
    m_run->pagesRead = firstPos - 1;
    m_run->finished = std::move(finished);
    FetchWindow::Source source { [this] { return static_cast<qint64>(listCount()); },
        [this](qint64 pos) { return listText(pos); } };
    ScanWalk& walk = *m_run->walk;
    // A site walk that goes on from a later position counts in the contact pages counted before it;
    // one from the first position counts anew.
    if (!walk.readsAsCollection() && !walk.retries() && !(firstPos > 1 && walk.takeCounted(m_countedContacts)))
        m_countedContacts.clear();
    // The limit per run goes on counting from a stored run's rows.
    if (firstPos > 1 && !walk.retries())
        walk.setRunRows(m_restoredRunRows);
    m_restoredRunRows = 0;
    // A page with scripts to run is read on a worker, however small, so that the budget of its
    // scripts is never spent on the event loop's thread.
    m_window.setSlowPage(m_literal || !m_scripts ? FetchWindow::SlowPage() : [](const FetchResult& result) {
        return PageScan::mayTakeLong(result);
    });
    m_window.setCutAtLimit(!m_literal);
    m_window.start(std::move(source), walk.reader(m_literal, m_scripts), firstPos);
    // What the crawls of a run cut short had read: a run that goes on asks none of it again.
    const bool collectionRecords = walk.readsAsCollection();
    QList<CrawlRecord> stored;
    if (!retry) {
        for (const CrawlRecord& record : std::as_const(m_crawlRecords)) {
            if (record.collection == collectionRecords)
                stored.append(record);
        }
        m_crawlRecords.removeIf([&](const CrawlRecord& r) { return r.collection == collectionRecords; });
    }
    if (!retry && !stored.isEmpty() && walk.takeRead(stored)) {
        m_run->tookRecords = true;
        for (const CrawlRecord& record : std::as_const(stored)) {
            QString url;
            FetchWindow::Page page;
            if (record.listPage && record.pos >= firstPos && record.pos <= listCount()
                && CrawlRecords::readListPage(record, &url, &page) && url == listText(record.pos))
                m_window.putReady(record.pos, url, std::move(page));
        }
        if (collectionRecords)
            m_crawlRecords.append(stored);
    }
    emit activeChanged(true);
    if (alive(serial))
        stepStart();
}

void ScanRuns::post(Step step)
{
    if (m_caught && !m_caught->step) {
        *m_caught = Caught { step, m_runSerial };
        return;
    }
    queue(step, m_runSerial);
}

void ScanRuns::queue(Step step, quint64 serial)
{
    QMetaObject::invokeMethod(
        this,
        [this, serial, step] {
            if (alive(serial))
                drive(step);
        },
        Qt::QueuedConnection);
}

// Each step posts the next, and a turn of the event loop for every step cost more than the step itself
// at a fast server, while the pages read ahead piled up: steps follow each other directly for a few
// milliseconds, then the window and the fetches have their turn.
void ScanRuns::drive(Step step)
{
    constexpr qint64 turnNs = 2'000'000;
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        Caught next;
        Caught* const outer = m_caught;
        m_caught = &next;
        (this->*step)();
        m_caught = outer;
        if (!next.step || !alive(next.serial))
            return;
        if (turn.nsecsElapsed() > turnNs) {
            queue(next.step, next.serial);
            return;
        }
        step = next.step;
    }
}

void ScanRuns::stepStart()
{
    if (m_run->walk->pauses() && !m_scanRunning) {
        m_scanResumeIndex = m_run->listChanged ? 0 : m_run->pos - 1;
        m_pausedList = listIdentity(m_run->list->texts());
        endRun();
        emit collectionScanPaused();
        return;
    }
    post(&ScanRuns::stepShow);
}

void ScanRuns::stepShow()
{
    // The run follows the list as it stands now: rows removed under it end the run at the new end.
    if (m_run->pos > listCount()) {
        complete();
        return;
    }
    const qint64 pos = m_run->pos;
    const QString url = listText(pos);
    const quint64 serial = m_runSerial;
    emit status2Changed(QStringLiteral("正在扫描") + url);
    if (!alive(serial))
        return;
    m_window.setHead(pos);
    m_window.ensure(pos, url);
    m_window.topUp();
    if (m_window.isReady(pos))
        post(&ScanRuns::stepCommit);
    else
        m_run->waiting = true;
}

void ScanRuns::stepCommit()
{
    m_run->waiting = false;
    m_run->waitingWalk = false;
    const qint64 pos = m_run->pos;
    if (pos > listCount()) {
        complete();
        return;
    }
    const QString url = listText(pos);
    // This only tells the walk of a page it has not heard of yet (a page's linked pages start when
    // it is read); a page waits for what its walk adds to it.
    offerRead(pos);
    if (!m_run->walk->readyToCommit(pos, url)) {
        m_run->waitingWalk = true;
        return;
    }
    std::optional<FetchWindow::Page> page = m_window.take(pos, url);
    if (!page) {
        // The row was replaced while its page loaded: a page is only ever filed under the URL it
        // came from, so the new row is fetched now.
        const quint64 serial = m_runSerial;
        emit status2Changed(QStringLiteral("正在扫描") + url);
        if (!alive(serial))
            return;
        m_window.ensure(pos, url);
        if (m_window.isReady(pos))
            post(&ScanRuns::stepCommit);
        else
            m_run->waiting = true;
        return;
    }
    m_run->committed = true;
    ++m_run->pagesRead;

    publish(buildCommit(pos, url, std::move(*page)));
}

PageCommit ScanRuns::buildCommit(qint64 pos, const QString& url, FetchWindow::Page page)
{
    PageCommit commit;
    commit.pos = pos;
    commit.rows = std::move(page.hits);
    commit.outcome = std::move(page.outcome);
    m_run->walk->addTo(commit, url);
    if (m_filter && (!m_literal || m_filterEvenLiteral)) {
        commit.rows.removeIf([&](const EmailHit& hit) {
            const QString reason = m_filter->dropReason(hit.address);
            if (reason.isEmpty())
                return false;
            commit.dropped.append(hit);
            commit.dropReasons.append(reason);
            return true;
        });
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (EmailHit& hit : commit.rows)
        hit.foundAt = now;
    if (commit.outcome.failed())
        commit.failed = FailedPage { commit.outcome.url, commit.outcome.failureText() };
    return commit;
}

// Tells the page's commit in its order. Any slot may end the run (a stop, a failed session write):
// after each signal the rest is done only while the run is alive.
void ScanRuns::publish(const PageCommit& commit)
{
    const quint64 serial = m_runSerial;
    const qint64 pos = commit.pos;
    if (commit.outcome.truncated)
        ++m_truncatedPages;
    m_run->scriptFailures += commit.outcome.scriptsFailed ? 1 : 0;
    for (const PageOutcome& contact : commit.contactOutcomes)
        m_run->scriptFailures += contact.scriptsFailed ? 1 : 0;
    // Told before the commit, so that a session keeps the count in the page's own transaction.
    if (!commit.dropped.isEmpty()) {
        m_droppedRows += commit.dropped.size();
        emit rowsDropped(pos, commit.dropped, commit.dropReasons);
        if (!alive(serial))
            return;
    }
    emit rowsCommitted(pos, commit.rows, commit.failed, commit.counted);
    if (!alive(serial))
        return;
    if (!m_run->walk->retries())
        m_countedContacts.append(commit.counted);
    m_emails.append(commit.rows);
    emit pageCommitted(pos, listCount());
    if (!alive(serial))
        return;
    QList<FailedPage> failed = commit.linkedFailed;
    if (commit.failed)
        failed.prepend(*commit.failed);
    if (!failed.isEmpty() && m_run->walk->retries()) {
        // The earlier failures stand until the retry has ended.
        m_run->retryFailed.append(failed);
    } else if (!failed.isEmpty()) {
        m_failedPages.append(failed);
        emit failedPagesChanged();
        if (!alive(serial))
            return;
    }
    emit pageOutcome(pos, commit.outcome);
    if (!alive(serial))
        return;
    for (const PageOutcome& contact : commit.contactOutcomes) {
        emit pageOutcome(pos, contact);
        if (!alive(serial))
            return;
    }
    emit status1Changed(QStringLiteral("任务进行中...已搜到") + QString::number(m_emails.count())
        + QStringLiteral("个邮件,剩余") + QString::number(listCount() - pos) + QStringLiteral("个网址。"));
    if (alive(serial))
        post(&ScanRuns::stepAfter);
}

void ScanRuns::stepAfter()
{
    if (m_run->pos >= listCount()) {
        complete();
        return;
    }
    ++m_run->pos;
    m_run->committed = false;
    stepStart();
}

void ScanRuns::complete()
{
    const bool collection = m_run->walk->pauses();
    const bool retry = m_run->walk->retries();
    // The literal mode names the list's length, as Qelvo 1.0 did, even where its paused position
    // skipped rows of a new list.
    const QString walked = m_run->walk->completionText(m_literal ? qint64(listCount()) : m_run->pagesRead);
    const int scriptFailures = m_run->scriptFailures;
    std::function<void()> finished = std::move(m_run->finished);
    m_window.clear();
    if (!retry)
        m_crawlRecords.removeIf([&](const CrawlRecord& r) { return r.collection == collection; });
    if (collection) {
        m_scanResumeIndex = 0;
        m_pausedList.reset();
    }
    const quint64 serial = m_runSerial;
    if (retry) {
        m_failedPages = std::move(m_run->retryFailed);
        emit failedPagesChanged();
        if (!alive(serial))
            return;
    }
    m_emails.removeDuplicates(m_literal);
    emit status2Changed(QString::number(m_emails.count()));
    emit status1Changed(QStringLiteral("搜索完成,此次共搜索到") + QString::number(m_emails.count())
        + QStringLiteral("个邮件") + (m_endNote ? m_endNote() : QString()));
    emit status2Changed(completionText(walked, scriptFailures));
    if (collection)
        setRunning(false);
    if (alive(serial))
        endRun();
    if (collection) {
        emit collectionScanCompleted();
    } else {
        if (retry)
            emit retryCompleted();
        else
            emit siteScanCompleted();
        if (finished)
            finished();
    }
}

QString ScanRuns::completionText(const QString& walked, int scriptFailures) const
{
    QString text = walked;
    // Without failures the text stays exactly the one of Qelvo 1.0. The failures are those listed:
    // the list's pages and the pages a crawl reached, not a site's contact pages. The literal mode
    // keeps the text of Qelvo 1.0 whatever failed; the failed pages are still listed.
    if (!m_literal && !m_failedPages.isEmpty())
        text += QStringLiteral("（其中") + QString::number(m_failedPages.size()) + QStringLiteral("个未能读取）");
    if (!m_literal && m_truncatedPages > 0)
        text += QStringLiteral("（其中%1个只读了前%2MB）")
                    .arg(m_truncatedPages)
                    .arg(m_fetcher.limits().maxBodyBytes / (1024 * 1024));
    if (!m_literal && m_droppedRows > 0)
        text += QStringLiteral("，已过滤%1个").arg(m_droppedRows);
    // Pages whose scripts' worker died or hung: their other rows are in, the scripts' are not.
    if (scriptFailures > 0)
        text += QStringLiteral("（") + QString::number(scriptFailures) + QStringLiteral("个网页的脚本未能运行）");
    return text;
}

void ScanRuns::clearFailedPages()
{
    if (m_failedPages.isEmpty())
        return;
    m_failedPages.clear();
    emit failedPagesChanged();
}

void ScanRuns::clearRunCounts()
{
    m_droppedRows = 0;
    m_truncatedPages = 0;
}

void ScanRuns::endRun()
{
    if (!m_run)
        return;
    m_window.clear();
    m_run.reset();
    ++m_runSerial;
    emit activeChanged(false);
}

// Tells the walk that the page at `pos` is read, while it is still in the window.
void ScanRuns::offerRead(qint64 pos)
{
    if (pos > listCount())
        return;
    const QString url = listText(pos);
    if (const FetchWindow::Page* page = m_window.readyPage(pos, url))
        m_run->walk->pageRead(pos, url, *page);
}

void ScanRuns::walkReady(qint64 pos)
{
    if (pos == m_run->pos && m_run->waitingWalk) {
        m_run->waitingWalk = false;
        post(&ScanRuns::stepCommit);
    }
}

void ScanRuns::pageReady(qint64 pos)
{
    if (m_run)
        offerRead(pos);
    if (m_run && pos == m_run->pos && m_run->waiting) {
        m_run->waiting = false;
        post(&ScanRuns::stepCommit);
    }
}
