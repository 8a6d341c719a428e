#pragma once

#include "contactcrawl.h"
#include "fetchwindow.h"
#include "models/emailhit.h"
#include "pageoutcome.h"
#include "scanwalks.h"
#include "settings/filtersettings.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class PageFetcher;
class EmailListModel;
class UrlListModel;

// The two e-mail scan runs: over the collection URL list (paused and resumed by the user) and over
// the site list (the second half of a site search). Each reads its own source list as it stands at
// every step, commits each page's rows to the e-mail list strictly in list order, and reports its
// texts through signals. Runs are state machines on the event loop: every yield is a return to it.
class ScanRuns : public QObject {
    Q_OBJECT
public:
    ScanRuns(PageFetcher& fetcher, EmailListModel& emails, QObject* parent = nullptr);
    ~ScanRuns() override;

    // Starts the collection run over `list` (at the resume position), asks it to pause, or resumes it.
    // The caller refuses an empty list and a start while the site run is going on.
    void toggleCollectionScan(UrlListModel& list);
    // Walks `list`; `finished` runs once when the site scan has ended (also when it had nothing to do).
    // `firstPos` (from 1) lets a stored run go on where it stopped.
    void scanSites(UrlListModel& list, std::function<void()> finished, qint64 firstPos = 1);

    // How many requests a run may have in flight at once; 1 fetches strictly one at a time.
    void setParallelFetches(int n) { m_window.setInFlightLimit(n); }
    int parallelFetches() const { return m_window.inFlightLimit(); }

    // The literal mode: each page decoded and read exactly as Qelvo 1.0 read pages (GB2312 first,
    // a second fetch for UTF-8 pages, the bare pattern), duplicates compared exactly. Otherwise pages
    // go through the charset chain and the extraction pipeline, and duplicates ignore letter case (addressKey).
    void setLiteral(bool literal) { m_literal = literal; }
    bool literal() const { return m_literal; }
    // Outside the literal mode, pages whose inline scripts may write addresses run them in the script
    // sandbox (rows found by "script"). Applies to the next run.
    void setScripts(bool scripts) { m_scripts = scripts; }
    // What follows the count of addresses in a run's end text (the window's "，其中已有K个" while a
    // list of known addresses is loaded); empty or none: the count alone.
    void setEndNote(std::function<QString()> note) { m_endNote = std::move(note); }
    bool scripts() const { return m_scripts; }

    // The site run also reads up to `perSite` contact pages of each site (ContactCrawl), asking
    // robots.txt unless `ignoreRobots`; their rows follow the rows of the site page that linked to
    // them. The collection run and the literal mode follow none. Applies to the next run.
    void setContactPages(int perSite, bool ignoreRobots);
    // Links followed beyond the contact pages: by the site run from each site page, by the
    // collection run from each of its pages (its detail pages), each page's found pages committed
    // right after its own rows. Not in the literal mode. Applies to the next run.
    void setCrawlRule(const CrawlRule& rule) { m_crawlRule = rule; }
    const CrawlRule& crawlRule() const { return m_crawlRule; }
    // Pages of the collection list that follow a rule of their own (a task's) in place of
    // crawlRule(), by their text in the list; its scope, budget and limits are the run's, so only
    // what is followed from each page and how deep differ. Applies to the next run.
    struct ListRules {
        QList<CrawlRule> rules;
        QHash<QString, int> byUrl; // into `rules`
    };
    void setListRules(ListRules rules) { m_listRules = std::move(rules); }
    int contactPagesPerSite() const { return m_contactsPerSite; }
    bool ignoresRobots() const { return m_ignoreRobots; }

    // Outside the literal mode (or in it too with `evenLiteral`, a batch's filter), rows of every
    // run whose address `filter` drops are not committed: they are told by rowsDropped instead.
    // nullopt: every row is kept. Applies from the next page on.
    void setAddressFilter(const std::optional<FilterSettings>& filter, bool evenLiteral = false)
    {
        m_filter = filter;
        m_filterEvenLiteral = evenLiteral;
    }
    const std::optional<FilterSettings>& addressFilter() const { return m_filter; }
    // The rows the filter dropped in the run going on or last ended (counted as its failed pages
    // are: from the first row, across a pause), the "已过滤K个" of its end text.
    qint64 droppedRows() const { return m_droppedRows; }
    // The count of a stored run, put back as it was.
    void restoreDroppedRows(qint64 rows)
    {
        if (!m_run)
            m_droppedRows = rows;
    }
    // The pages of that run read only up to the fetcher's size limit (outside the literal mode a
    // larger page is read as far as the limit; in it, such a page fails).
    qint64 truncatedPages() const { return m_truncatedPages; }

    bool collectionRunning() const { return m_scanRunning; }
    qint64 scanResumeIndex() const { return m_scanResumeIndex; }
    // Where the next start of the collection run begins (a restored session's paused run), and the
    // identity (listIdentity) of the list it was paused on; nullopt: the list the next start is given.
    // Ignored while a run is going on.
    void setScanResumeIndex(qint64 index, std::optional<QByteArray> pausedList = std::nullopt)
    {
        if (m_run)
            return;
        m_scanResumeIndex = index;
        m_pausedList = std::move(pausedList);
    }
    // The identity of the list the paused collection run was paused on; nullopt when unknown.
    const std::optional<QByteArray>& pausedList() const { return m_pausedList; }
    // What a paused run remembers of its list: the URLs, in order.
    static QByteArray listIdentity(const QStringList& urls);

    // Outside the literal mode a paused position belongs to the list it was paused on. The
    // collection list changed (rows generated, replaced, deleted): a pause ends, so that the next
    // start reads the list from its first row. The literal mode keeps the position.
    void collectionListChanged();
    // The same for a pause whose list (a restored session's) is not `list`.
    void endPauseOfAnotherList(const UrlListModel& list);
    // True while the collection run is working (also while it winds down to a pause).
    bool collectionActive() const { return m_run && m_run->walk->pauses(); }
    // True while either run is working.
    bool isActive() const { return m_run != nullptr; }
    // Ends every run at once and aborts its requests; nothing more is appended or shown.
    void abort();

    // The pages of the list that could not be read (PageOutcome::failed), in list order, each
    // followed by the pages its crawl reached that could not be read (FailedPage::via set): those of
    // the site run going on or last ended, or of the collection run since its start from the first
    // row (a pause and a resume keep them). The M of "（其中M个未能读取）".
    const QList<FailedPage>& failedPages() const { return m_failedPages; }
    // True when the failed pages came from the collection run (they are read as its pages again).
    bool failedPagesFromCollection() const { return m_failedFromCollection; }
    // The failed pages of a stored session, put back as they were.
    void restoreFailedPages(const QList<FailedPage>& pages, bool fromCollection);
    // The contact pages the site run counted so far (those of a stored session included): a site
    // run that goes on from a later position counts them in, one from the first position anew.
    const QList<CountedContactPage>& countedContactPages() const { return m_countedContacts; }
    void restoreCountedContactPages(const QList<CountedContactPage>& pages);
    // The pages that crawls of a stored run had read (crawlPageRead): the next run of that kind
    // takes them instead of asking them again (a collection pause that ends drops them).
    void restoreCrawlRecords(const QList<CrawlRecord>& records);
    const QList<CrawlRecord>& crawlRecords() const { return m_crawlRecords; }
    // The run going on took such pages: it goes on from a stored run rather than starting anew.
    bool runTookCrawlRecords() const { return m_run && m_run->tookRecords; }
    // The rows of the run going on that count against the crawl rule's limit per run, and that
    // count put back for a stored run that goes on (by its next start).
    qint64 crawlRunRows() const { return m_run ? m_run->walk->runRows() : 0; }
    void restoreCrawlRunRows(qint64 rows) { m_restoredRunRows = rows; }
    // A stored run whose pages are all in: only its completion is left (the duplicate removal and
    // the final texts, counted from what is stored), as the uninterrupted run would have ended.
    void finishStoredRun(UrlListModel& list, bool collection, std::function<void()> finished);
    // Scans `list` (the failed pages' URLs) once more, each page read as the run it failed in reads
    // it, appending rows as any scan does. Neither run's position or resume index moves; when it
    // ends, the pages that failed again are the new failed pages and `finished` runs. Refused
    // (`finished` at once) while a run is going on.
    void retryFailedPages(UrlListModel& list, std::function<void()> finished);
    // True while such a retry is going on.
    bool retryActive() const { return m_run && m_run->walk->retries(); }

signals:
    void status1Changed(const QString& text);
    void status2Changed(const QString& text);
    // The collection run is running (true) or paused or ended (false); the window's button follows it.
    void collectionRunningChanged(bool running);
    void collectionScanCompleted();
    void collectionScanPaused();
    // A pause ended without a run: the next start begins at the first row.
    void collectionPauseEnded();
    void siteScanCompleted();
    void retryCompleted();
    // A page's rows (possibly none) were committed at `pos` of `total`.
    void pageCommitted(qint64 pos, qint64 total);
    // The rows of `pos`, with their foundAt, just before they are appended (the session store
    // writes them and the position in one transaction).
    // `failed` is set when the page could not be read.
    // `contacts` are the contact pages counted with this page (the site run).
    void rowsCommitted(qint64 pos, const QList<EmailHit>& rows, const std::optional<FailedPage>& failed,
        const QList<CountedContactPage>& contacts);
    // How the page at `pos` went, in list order, just after its rows were committed; then, in the
    // site run, each contact page requested for it (`via` set), in rank order, once per run.
    void pageOutcome(qint64 pos, const PageOutcome& outcome);
    void failedPagesChanged();
    void activeChanged(bool active);
    // The rows of `pos` that the address filter dropped, each with why, just before the page's commit.
    void rowsDropped(qint64 pos, const QList<EmailHit>& rows, const QStringList& reasons);
    // A crawl has read a page (a list page as its crawl starts, or a page a crawl reached), before
    // the list page it belongs to is committed; a session keeps it for a restart.
    void crawlPageRead(const CrawlRecord& record);

private:
    // One walk over a source list: what every walk has, and the walk that tells it from the others.
    struct Run {
        UrlListModel* list = nullptr;
        std::unique_ptr<ScanWalk> walk;
        qint64 pos = 1; // the position being worked on, from 1
        int scriptFailures = 0; // pages committed whose scripts could not be run
        bool waiting = false; // "正在扫描" is shown and the run waits for this position's page
        bool waitingWalk = false; // the page at `pos` is read; the walk is not ready to commit it
        bool committed = false; // the rows of `pos` are in the e-mail list
        std::function<void()> finished;
        qint64 pagesRead = 0; // the pages of the list read, by this run and before its resume
        bool listChanged = false; // the list changed while the run wound down to a pause
        QList<FailedPage> retryFailed;
        bool tookRecords = false; // it goes on from what the crawls of a run cut short had read
    };

    void setRunning(bool running);
    int listCount() const;
    QString listText(qint64 pos) const;

    bool alive(quint64 serial) const;
    void startRun(
        UrlListModel& list, bool collection, qint64 firstPos, std::function<void()> finished, bool retry = false);
    std::unique_ptr<ScanWalk> makeWalk(const UrlListModel& list, bool collection, bool retry, quint64 serial);
    using Step = void (ScanRuns::*)();
    void post(Step step);
    void queue(Step step, quint64 serial);
    void drive(Step step);
    void stepStart();
    void stepShow();
    void stepCommit();
    PageCommit buildCommit(qint64 pos, const QString& url, FetchWindow::Page page);
    void publish(const PageCommit& commit);
    void stepAfter();
    void complete();
    void endRun();
    void pageReady(qint64 pos);
    void offerRead(qint64 pos);
    void walkReady(qint64 pos);
    void clearFailedPages();
    void clearRunCounts();
    // What the walk says of its pages (ScanWalk::completionText), and what the run adds: the pages
    // that failed or were cut at the size limit, the rows the filter dropped and the pages whose
    // scripts could not run.
    QString completionText(const QString& walked, int scriptFailures) const;
    void endPause();

    PageFetcher& m_fetcher;
    EmailListModel& m_emails;
    FetchWindow m_window;
    bool m_literal = false;
    std::function<QString()> m_endNote;
    bool m_scripts = true;
    int m_contactsPerSite = 0;
    bool m_ignoreRobots = false;
    CrawlRule m_crawlRule;
    ListRules m_listRules;
    bool m_scanRunning = false;
    qint64 m_scanResumeIndex = 0;
    std::optional<QByteArray> m_pausedList;
    QList<FailedPage> m_failedPages;
    bool m_failedFromCollection = false;
    QList<CountedContactPage> m_countedContacts;
    // Restored ones, and those of a collection run so far (a pause in the same process goes on
    // from them as a restart does).
    QList<CrawlRecord> m_crawlRecords;
    qint64 m_restoredRunRows = 0;
    std::optional<FilterSettings> m_filter;
    bool m_filterEvenLiteral = false;
    qint64 m_droppedRows = 0;
    qint64 m_truncatedPages = 0;

    std::unique_ptr<Run> m_run;
    quint64 m_runSerial = 0; // steps posted for an earlier run do nothing

    // The step that the step running under drive() posted, to run right after it.
    struct Caught {
        Step step = nullptr;
        quint64 serial = 0;
    };
    Caught* m_caught = nullptr;
};
