#include "scanruns.h"

#include "contactstep.h"
#include "crawl/crawlurl.h"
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
    if (m_run && m_run->collection) {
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
    if (m_run->collection) {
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

void ScanRuns::startRun(
    UrlListModel& list, bool collection, qint64 firstPos, std::function<void()> finished, bool retry)
{
    m_run = std::make_unique<Run>();
    m_run->list = &list;
    m_run->collection = collection;
    m_run->retry = retry;
    // A retried page is read the way the run it failed in reads its pages.
    m_run->readAsCollection = retry ? m_failedFromCollection : collection;
    m_run->pos = firstPos;
    m_run->pagesRead = firstPos - 1;
    m_run->finished = std::move(finished);
    const quint64 serial = ++m_runSerial;
    FetchWindow::Source source { [this] { return static_cast<qint64>(listCount()); },
        [this](qint64 pos) { return listText(pos); } };
    FetchWindow::Processor processor;
    if (m_literal && m_run->readAsCollection) {
        processor = [](const FetchResult& result, const QString& url, bool second) {
            return second ? PageScan::collectionSecondFetch(result, url) : PageScan::collectionFirstFetch(result, url);
        };
    } else if (m_literal) {
        processor = [](const FetchResult& result, const QString& url, bool) { return PageScan::sitePage(result, url); };
    } else if (m_run->readAsCollection) {
        const bool crawls = m_crawlRule.crawls() && !retry;
        processor = [crawls, scripts = m_scripts](const FetchResult& result, const QString& url, bool) {
            PageScan::Outcome out = PageScan::collectionPipelinePage(result, result.contentType, url, scripts);
            if (crawls)
                PageScan::addCrawlLinks(out, result, url);
            return out;
        };
        if (crawls) {
            ContactCrawl::Settings settings;
            settings.pagesPerSite = 0;
            settings.ignoreRobots = m_ignoreRobots;
            settings.hostDelayMs = m_fetcher.settings().delayMs;
            settings.rule = m_crawlRule;
            // A detail page is titled and read as a page of the list is.
            m_run->crawl
                = std::make_unique<ContactCrawl>(m_fetcher, settings, [scripts = m_scripts](const FetchResult& result) {
                      return PageScan::collectionPipelinePage(result, result.contentType, result.url, scripts);
                  });
            m_run->crawl->setSitePages(list.texts());
            connectCrawlProgress();
        }
    } else {
        const bool crawls = m_crawlRule.crawls() && !retry;
        const bool followContacts = m_contactsPerSite > 0 || crawls;
        processor = [followContacts, crawls, scripts = m_scripts](const FetchResult& result, const QString& url, bool) {
            PageScan::Outcome out
                = PageScan::sitePipelinePage(result, result.contentType, url, followContacts, scripts);
            if (crawls)
                PageScan::addCrawlLinks(out, result, url);
            return out;
        };
        if (followContacts) {
            ContactCrawl::Settings settings;
            settings.pagesPerSite = m_contactsPerSite;
            settings.ignoreRobots = m_ignoreRobots;
            settings.hostDelayMs = m_fetcher.settings().delayMs;
            if (crawls)
                settings.rule = m_crawlRule;
            // A contact page carries its own title and URL, read as a site page is.
            m_run->crawl
                = std::make_unique<ContactCrawl>(m_fetcher, settings, [scripts = m_scripts](const FetchResult& result) {
                      return PageScan::sitePipelinePage(result, result.contentType, result.url, false, scripts);
                  });
            m_run->crawl->setSitePages(list.texts());
            connectCrawlProgress();
        }
    }
    if (!m_run->readAsCollection && !retry) {
        if (firstPos > 1 && m_run->crawl) {
            m_run->crawl->addCountedPages(m_countedContacts);
            for (const CountedContactPage& counted : std::as_const(m_countedContacts))
                m_run->contactsReported.insert(counted.url);
        } else {
            m_countedContacts.clear();
        }
    }
    // A page with scripts to run is read on a worker, however small, so that the budget of its
    // scripts is never spent on the event loop's thread.
    m_window.setSlowPage(m_literal || !m_scripts ? FetchWindow::SlowPage() : [](const FetchResult& result) {
        return PageScan::mayTakeLong(result);
    });
    m_window.setCutAtLimit(!m_literal);
    m_window.start(std::move(source), std::move(processor), firstPos);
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
    if (m_run->collection && !m_scanRunning) {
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
    m_run->waitingContacts = false;
    const qint64 pos = m_run->pos;
    if (pos > listCount()) {
        complete();
        return;
    }
    const QString url = listText(pos);
    // A site page's rows go in together with those of its contact pages, in one commit.
    if (m_run->crawl) {
        // Started when the page was read; this only starts them for a page that has none going yet.
        startContacts(pos);
        const auto it = m_run->contacts.find(pos);
        if (it != m_run->contacts.end() && it->second.url == url && !it->second.done) {
            m_run->waitingContacts = true;
            return;
        }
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

    const quint64 serial = m_runSerial;
    QList<EmailHit>& hits = page->hits;
    QList<PageOutcome> contactOutcomes;
    QList<CountedContactPage> counted;
    if (const auto it = m_run->contacts.find(pos); it != m_run->contacts.end() && it->second.url == url) {
        // Rank order keeps the list the same from run to run; a page that two sites link to goes in
        // after the first of them.
        for (const ContactPage& contact : it->second.pages) {
            int rows = 0;
            if (contact.outcome == ContactPage::Outcome::Fetched && m_run->crawl->claimForCommit(contact)) {
                hits.append(contact.hits);
                rows = int(contact.hits.size());
            }
            if (!contact.requested() || m_run->contactsReported.contains(contact.url))
                continue;
            m_run->contactsReported.insert(contact.url);
            counted.append({ pos, contact.url, contact.finalUrl == contact.url ? QString() : contact.finalUrl });
            PageOutcome outcome;
            outcome.url = contact.url;
            outcome.via = contact.via;
            outcome.depth = contact.depth;
            outcome.status = contact.status;
            outcome.kind = contact.kind;
            if (contact.outcome == ContactPage::Outcome::Failed && outcome.kind == FetchError::None)
                outcome.kind = FetchError::BadResponse;
            outcome.bytes = contact.bytes;
            outcome.elapsedMs = contact.elapsedMs;
            outcome.charset = contact.charset;
            outcome.scriptsFailed = contact.scriptsFailed;
            outcome.rows = rows;
            contactOutcomes.append(outcome);
        }
    }
    m_run->contacts.erase(pos);
    QList<EmailHit> dropped;
    QStringList dropReasons;
    if (m_filter && (!m_literal || m_filterEvenLiteral)) {
        hits.removeIf([&](const EmailHit& hit) {
            const QString reason = m_filter->dropReason(hit.address);
            if (reason.isEmpty())
                return false;
            dropped.append(hit);
            dropReasons.append(reason);
            return true;
        });
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (EmailHit& hit : hits)
        hit.foundAt = now;
    const PageOutcome& outcome = page->outcome;
    if (outcome.truncated)
        ++m_truncatedPages;
    m_run->scriptFailures += outcome.scriptsFailed ? 1 : 0;
    for (const PageOutcome& contact : std::as_const(contactOutcomes))
        m_run->scriptFailures += contact.scriptsFailed ? 1 : 0;
    std::optional<FailedPage> failed;
    if (outcome.failed())
        failed = FailedPage { outcome.url, outcome.failureText() };
    // Told before the commit, so that a session keeps the count in the page's own transaction.
    if (!dropped.isEmpty()) {
        m_droppedRows += dropped.size();
        emit rowsDropped(pos, dropped, dropReasons);
        if (!alive(serial))
            return;
    }
    emit rowsCommitted(pos, hits, failed, counted);
    if (!alive(serial))
        return;
    if (!m_run->retry)
        m_countedContacts.append(counted);
    if (!alive(serial))
        return;
    m_emails.append(hits);
    emit pageCommitted(pos, listCount());
    if (!alive(serial))
        return;
    if (failed && m_run->retry) {
        // The earlier failures stand until the retry has ended.
        m_run->retryFailed.append(*failed);
    } else if (failed) {
        m_failedPages.append(*failed);
        emit failedPagesChanged();
        if (!alive(serial))
            return;
    }
    emit pageOutcome(pos, outcome);
    if (!alive(serial))
        return;
    for (const PageOutcome& contact : contactOutcomes) {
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
    const bool collection = m_run->collection;
    const bool retry = m_run->retry;
    const bool readAsCollection = m_run->readAsCollection;
    // The literal mode names the list's length, as Qelvo 1.0 did, even where its paused position
    // skipped rows of a new list.
    const qint64 total = m_literal ? qint64(listCount()) : m_run->pagesRead;
    const int contactPages = m_run->crawl ? m_run->crawl->requestedPages() : 0;
    const int scriptFailures = m_run->scriptFailures;
    const bool crawled = m_run->crawl && m_run->crawl->settings().rule.crawls();
    m_crawlText = crawled ? QStringLiteral("") : QString();
    if (crawled && m_run->crawl->sitesOverBudget() > 0)
        m_crawlText = QStringLiteral("（%1个网站达到页数上限）").arg(m_run->crawl->sitesOverBudget());
    std::function<void()> finished = std::move(m_run->finished);
    m_window.clear();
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
    emit status2Changed(completionText(readAsCollection, total, contactPages, scriptFailures));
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

QString ScanRuns::completionText(bool collection, qint64 total, int contactPages, int scriptFailures) const
{
    QString text = QStringLiteral("任务完成：共扫描了") + QString::number(total)
        + (collection ? QStringLiteral("个网页") : QStringLiteral("个网站"));
    // Without contact pages and failures the text stays exactly the one of Qelvo 1.0. The failures are
    // those of the list, so their count follows the pages it is a part of.
    // A crawl's pages are more than contact pages: they are named as what they are.
    if (contactPages > 0)
        text += QStringLiteral("（另有") + QString::number(contactPages)
            + (m_crawlText.isNull() ? QStringLiteral("个联系页）") : QStringLiteral("个链接页）"));
    text += m_crawlText;
    // The literal mode keeps the text of Qelvo 1.0 whatever failed; the failed pages are still listed.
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

void ScanRuns::connectCrawlProgress()
{
    if (!m_crawlRule.crawls())
        return;
    connect(m_run->crawl.get(), &ContactCrawl::crawlProgress, this, [this](const QString& via, int depth, int read) {
        // The list page is named by its place: the crawl's URL is its normalised form.
        qint64 pos = 0;
        for (const auto& [at, contacts] : m_run->contacts) {
            if (CrawlUrl::normalise(contacts.url) == via) {
                pos = at;
                break;
            }
        }
        if (pos == 0)
            return;
        emit status2Changed(QStringLiteral("%1 %2/%3 · 第%4层 · 已读%5页")
                                .arg(m_run->readAsCollection ? QStringLiteral("网页") : QStringLiteral("网站"))
                                .arg(pos)
                                .arg(listCount())
                                .arg(depth)
                                .arg(read));
    });
}

void ScanRuns::startContacts(qint64 pos)
{
    if (pos > listCount())
        return;
    const QString url = listText(pos);
    const FetchWindow::Page* page = m_window.readyPage(pos, url);
    const bool crawls = m_run->crawl->settings().rule.crawls();
    if (!page || (page->contacts.isEmpty() && (!crawls || page->links.isEmpty())))
        return;
    const auto known = m_run->contacts.find(pos);
    if (known != m_run->contacts.end() && known->second.url == url)
        return;
    m_run->contacts[pos] = Run::Contacts { url, false, {} };
    ContactStep* step = crawls
        ? m_run->crawl->crawl(url, page->finalUrl, page->contacts, page->links, int(page->hits.size()))
        : m_run->crawl->follow(url, page->contacts);
    const quint64 serial = m_runSerial;
    connect(step, &ContactStep::finished, this, [this, serial, pos, url](const QList<ContactPage>& pages) {
        if (alive(serial))
            contactsDone(pos, url, pages);
    });
}

void ScanRuns::contactsDone(qint64 pos, const QString& url, const QList<ContactPage>& pages)
{
    const auto it = m_run->contacts.find(pos);
    if (it == m_run->contacts.end() || it->second.url != url)
        return;
    it->second.done = true;
    it->second.pages = pages;
    if (pos == m_run->pos && m_run->waitingContacts) {
        m_run->waitingContacts = false;
        post(&ScanRuns::stepCommit);
    }
}

void ScanRuns::pageReady(qint64 pos)
{
    if (m_run && m_run->crawl)
        startContacts(pos);
    if (m_run && pos == m_run->pos && m_run->waiting) {
        m_run->waiting = false;
        post(&ScanRuns::stepCommit);
    }
}
