#pragma once

#include "base/userfiles.h"
#include "crawl/crawlrule.h"
#include "fetch/fetchlimits.h"
#include "harvest/pageoutcome.h"
#include "search/harvestrequest.h"
#include "session/sessionstore.h"
#include "sessionmirror.h"
#include "settings/scansettings.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class Prompter;
class PageFetcher;
class TaskListModel;
class UrlListModel;
class EmailListModel;
class TaskStore;
class ScanRuns;
class SiteSearch;
struct SearchRequest;
class HarvestBatch;
class EmailExport;
class FileExtraction;

// Everything the main window shows and the runs change: the four lists, the two status lines and
// the runs. It creates the runs, hands each only the lists and services it uses, routes their texts
// to the status lines, chains the site harvest to the site scan and keeps to one run at a time.
// Nothing else is global; the window and qelvo-cli drive this object.
class Workspace : public QObject {
    Q_OBJECT
public:
    // `files` says where nr.ini, qelvo.ini and the session live and where the save dialog starts.
    Workspace(Prompter& prompter, UserFiles files, QObject* parent = nullptr);
    // Every file in `dir` (UserFiles::inDirectory).
    Workspace(Prompter& prompter, const QString& dir, QObject* parent = nullptr);
    ~Workspace() override;

    TaskListModel& taskList() { return *m_taskList; }
    UrlListModel& collectionUrlList() { return *m_collectionUrls; }
    EmailListModel& emailList() { return *m_emails; }
    UrlListModel& siteList() { return *m_sites; }

    TaskStore& tasks() { return *m_tasks; }
    ScanRuns& scans() { return *m_scans; }
    SiteSearch& search() { return *m_search; }
    HarvestBatch& batch() { return *m_batch; }
    EmailExport& emailExport() { return *m_export; }
    FileExtraction& fileExtraction() { return *m_fileExtraction; }

    PageFetcher& fetcher() { return *m_fetcher; }
    Prompter& prompter() { return m_prompter; }
    const UserFiles& files() const { return m_files; }

    QString status1() const { return m_status1; }
    QString status2() const { return m_status2; }
    void setStatus1(const QString& text);
    void setStatus2(const QString& text);

    // Starts the collection scan, pauses it or resumes it. Refused with a message for an empty list
    // or while the site search is going on.
    void toggleCollectionScan();
    // Removes duplicate addresses from the e-mail list and shows the remaining count.
    void removeDuplicateEmails();
    // 清空邮箱列表, without asking. In the default reading the rows are held for undoClearEmails()
    // (in the session too, so that a crash loses none of them) until the next scan starts or the
    // program closes; another clear meanwhile adds its rows to them. The literal mode empties the
    // list and the session at once and changes no status line, as 1.0 did.
    void clearEmails();
    bool canUndoClear() const;
    // Puts the rows of the clears held back in front of the list (the rows found since follow
    // them). False when there is nothing to undo.
    bool undoClearEmails();
    // Removes the e-mail rows at `rows` (indexes into the list as it stands), from the session too.
    void removeEmails(const QList<int>& rows);
    // 从文件提取: reads the files, and the folders with their subfolders, on worker threads and appends their
    // rows to the e-mail list, the progress and the end text on the first status line. It goes on beside a
    // scan; a second one is refused with a message while one is going on.
    void extractFromFiles(const QStringList& paths);
    // Harvests sites from the search engine's result pages, then scans them. Refused while any run is active.
    void startHarvest();
    // The same for a search that the caller built rather than the panel's boxes.
    void startSearch(const SearchRequest& request);
    // Harvests a batch (keywords x engines x pages) and scans each keyword's new sites after its
    // pages, with the request's address filter on the rows. `stored` goes on with a stored batch
    // over the site list and rows as they stand. Refused while any run is active.
    void startBatch(const HarvestRequest& request, const HarvestState& stored = {});
    bool batchActive() const;
    // The batch's progress while it runs ("关键字 3/20 · 百度 第2页 · 网站 41/120"), then its end text.
    QString batchStatus() const { return m_batchStatus; }
    // The [filter] section (qelvo.ini, the settings window): outside the literal mode its address
    // filters drop rows of every run, and batches also skip its sites.
    const FilterSettings& filterSettings() const { return m_filter; }
    void setFilterSettings(const FilterSettings& filter);
    // The rows the batch's filter has dropped ("已过滤K个").
    qint64 droppedRows() const { return m_droppedRows; }

    // The literal mode of the scans (see ScanRuns::setLiteral); the duplicate removal follows it.
    void setLiteral(bool literal);
    bool literal() const;

    // How many requests a run may have in flight at once; 1 fetches strictly one at a time.
    int parallelFetches() const;
    void setParallelFetches(int n);
    void setFetchLimits(const FetchLimits& limits);

    // Everything of the [scan] section at once (qelvo.ini, the settings window, qelvo-cli's run
    // options). A run already going on keeps what it started with; the next run uses these.
    void setScanSettings(const ScanSettings& settings);
    // How far the runs follow links from each page (not in the literal mode). Applies to the next run.
    void setCrawlRule(const CrawlRule& rule);
    const CrawlRule& crawlRule() const;
    // A collection task's own patterns and depth take the place of the rule's for its pages, except
    // where these say the rule's were given on purpose (qelvo-cli's --follow and --depth).
    // What the collection run's reading says beyond the [scan] settings (describeReading), as its
    // session keeps it: qelvo-cli's ", crawl: …, task rules: …", so that a resume with other rules
    // is refused.
    void setReadingNote(const QString& note) { m_readingNote = note; }
    void setCrawlOverrides(bool follow, bool depth)
    {
        m_overrideFollow = follow;
        m_overrideDepth = depth;
    }
    // The settings the next run uses.
    ScanSettings scanSettings() const;

    // The session file (optional) and what follows the lists into it.
    SessionMirror& session() { return *m_session; }
    // The site scan from `firstPos` (from 1); the store records where it began.
    void scanSites(std::function<void()> finished, qint64 firstPos = 1);
    // Ends a stored run whose pages are all in as its last page would have: the duplicate removal,
    // the final texts (with what the store counted) and the run marked complete. `finished` runs
    // at the end of a site run, as scanSites' does.
    void completeStoredRun(SessionRun run, std::function<void()> finished);

    // The pages of the last scan that could not be read, with why (see ScanRuns::failedPages).
    const QList<FailedPage>& failedPages() const;
    // Scans the failed pages once more ("重试失败网址"), appending rows as a scan does. False, with
    // nothing started, while a run is going on or when no page failed.
    bool retryFailedPages();

    // True while a scan or a site harvest is going on; a second start is refused then.
    bool runActive() const;
    // Ends every run and aborts every request in flight (closing the program).
    void shutdown();

signals:
    void status1Changed(const QString& text);
    void status2Changed(const QString& text);
    void failedPagesChanged();
    void batchStatusChanged(const QString& text);
    // The rows of one page that the address filter dropped, each with why.
    void rowsDropped(const QList<EmailHit>& rows, const QStringList& reasons);
    void batchFinished();
    // A clear can be undone now, or no longer.
    void clearUndoChanged(bool available);

private:
    void scanHarvestedSites();
    void scanBatchSites();
    void setBatchStatus(const QString& text);

    Prompter& m_prompter;
    UserFiles m_files;
    QString m_status1;
    QString m_status2;
    std::unique_ptr<PageFetcher> m_fetcher;
    std::unique_ptr<TaskListModel> m_taskList;
    std::unique_ptr<UrlListModel> m_collectionUrls;
    std::unique_ptr<EmailListModel> m_emails;
    std::unique_ptr<UrlListModel> m_sites;
    std::unique_ptr<UrlListModel> m_retryList; // the failed pages being tried again; never shown
    std::unique_ptr<TaskStore> m_tasks;
    std::unique_ptr<ScanRuns> m_scans;
    std::unique_ptr<SiteSearch> m_search;
    std::unique_ptr<EmailExport> m_export;
    std::unique_ptr<HarvestBatch> m_batch;
    std::unique_ptr<SessionMirror> m_session;
    std::unique_ptr<FileExtraction> m_fileExtraction;
    QString m_batchStatus;
    FilterSettings m_filter;
    qint64 m_batchScanned = 0;
    qint64 m_droppedRows = 0;
    QString m_readingNote;
    bool m_overrideFollow = false;
    bool m_overrideDepth = false;
};
