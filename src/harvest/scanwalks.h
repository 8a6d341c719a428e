#pragma once

#include "contactcrawl.h"
#include "crawlrecord.h"
#include "fetchwindow.h"
#include "models/emailhit.h"
#include "pageoutcome.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class PageFetcher;

// One page's commit, built whole before anything of it is told: the rows that go into the list
// (their foundAt set), those the address filter dropped, how the page and its contact pages went.
struct PageCommit {
    qint64 pos = 0;
    QList<EmailHit> rows;
    QList<EmailHit> dropped;
    QStringList dropReasons;
    PageOutcome outcome;
    std::optional<FailedPage> failed;
    // The pages a crawl reached from this page that could not be read, in crawl order.
    QList<FailedPage> linkedFailed;
    // The contact pages counted with this page, and how each went, in rank order.
    QList<CountedContactPage> counted;
    QList<PageOutcome> contactOutcomes;
};

// What tells one walk over a source list from another. ScanRuns is the core that every walk shares:
// it follows the list as it stands, fetches ahead, commits the pages in list order and ends the
// walk; a walk says how its pages are read, what a finished page adds to its commit and what its
// completion text says. The literal mode is a flag of the runs that each walk is handed, not a walk
// of its own.
class ScanWalk {
public:
    virtual ~ScanWalk() = default;

    // The user can pause it (the collection run); other walks run to their end.
    virtual bool pauses() const { return false; }
    // A retry of failed pages: it counts its own failures, and the earlier ones stand until it ends.
    virtual bool retries() const { return false; }
    // Its pages are read, titled and counted as the collection run's (otherwise as sites).
    virtual bool readsAsCollection() const = 0;

    // How each fetched page is turned into rows; runs on a worker for large pages.
    virtual FetchWindow::Processor reader(bool literal, bool scripts) const = 0;
    // The page at `pos`, fetched for `url`, has been read (perhaps ahead of the one being committed).
    virtual void pageRead(qint64 pos, const QString& url, const FetchWindow::Page& page);
    // False while the read page at `pos` still waits for more before its commit: the walk then
    // calls the core's ready callback for `pos` once it has it.
    virtual bool readyToCommit(qint64 pos, const QString& url);
    // What the finished page adds to its commit, before the address filter.
    virtual void addTo(PageCommit& commit, const QString& url);
    // A walk that goes on from a later position takes the contact pages counted before it; false
    // when it counts none, and the core forgets them.
    virtual bool takeCounted(const QList<CountedContactPage>& counted);
    // The linked pages it requested (contact pages, or a crawl's pages), each once.
    virtual int contactPages() const { return 0; }
    // A walk that crawls takes the pages its crawls read before a restart (the linked ones; the core
    // puts the list's pages back itself); false when it crawls nothing and has no use for them.
    virtual bool takeRead(const QList<CrawlRecord>& records);
    // The rows committed so far that count against the rule's limit per run; a walk that goes on
    // after a restart starts from the stored count.
    virtual qint64 runRows() const { return 0; }
    virtual void setRunRows(qint64) { }

    // "任务完成：共扫描了N个网页", or 网站 for sites, with the contact pages when there were any. Without
    // them the text stays exactly that of Qelvo 1.0.
    virtual QString completionText(qint64 total) const;
};

// The collection run's walk: pages read as collection pages, and paused by the user.
class CollectionWalk : public ScanWalk {
public:
    bool pauses() const override { return true; }
    bool readsAsCollection() const override { return true; }
    FetchWindow::Processor reader(bool literal, bool scripts) const override;
};

// The site run's walk, and the batch search's: each page read as a site.
class SiteWalk : public ScanWalk {
public:
    bool readsAsCollection() const override { return false; }
    FetchWindow::Processor reader(bool literal, bool scripts) const override;
};

// A walk that also reads pages that its list's pages link to, their rows after those of the page
// that linked to them, in one commit: a site's contact pages, and with a rule that crawls, the pages
// its links lead to (of a site, or of a collection run's list page). It wraps the reading it adds to.
class ContactWalk : public ScanWalk {
public:
    // The rule a page of the list follows in place of the settings' (a collection task's); null: the
    // settings' rule.
    using RuleOf = std::function<const CrawlRule*(qint64 pos, const QString& url)>;
    // `anyCrawls`: some page's rule crawls (the settings' or one that `ruleOf` gives). `ready` is
    // called with a position whose linked pages are all in; `progress` with the position of a list
    // page whose crawl read another page, at `depth`, `read` pages so far; `record` with each page a
    // crawl has read (a list page as soon as its crawl starts), once.
    ContactWalk(std::unique_ptr<ScanWalk> reading, PageFetcher& fetcher, const ContactCrawl::Settings& settings,
        bool scripts, const QStringList& sitePages, bool anyCrawls, RuleOf ruleOf,
        std::function<void(qint64 pos)> ready, std::function<void(qint64 pos, int depth, int read)> progress,
        std::function<void(const CrawlRecord& record)> record = {});
    ~ContactWalk() override;

    bool pauses() const override { return m_reading->pauses(); }
    bool readsAsCollection() const override { return m_reading->readsAsCollection(); }
    FetchWindow::Processor reader(bool literal, bool scripts) const override;
    void pageRead(qint64 pos, const QString& url, const FetchWindow::Page& page) override;
    bool readyToCommit(qint64 pos, const QString& url) override;
    void addTo(PageCommit& commit, const QString& url) override;
    bool takeCounted(const QList<CountedContactPage>& counted) override;
    bool takeRead(const QList<CrawlRecord>& records) override;
    qint64 runRows() const override { return m_committedRows; }
    void setRunRows(qint64 rows) override;
    int contactPages() const override { return m_crawl->requestedPages(); }
    // A crawl's pages are more than contact pages: they are named as what they are, and the sites
    // whose crawl used up its budget are told.
    QString completionText(qint64 total) const override;

private:
    bool crawls() const { return m_crawls; }
    void done(qint64 pos, const QString& url, const QList<ContactPage>& pages);

    std::unique_ptr<ScanWalk> m_reading;
    bool m_crawls = false;
    RuleOf m_ruleOf;
    std::function<void(qint64)> m_ready;
    std::unique_ptr<ContactCrawl> m_crawl;
    // The steps of the pages read so far, by position; a step starts as soon as its page is read,
    // so that the walk seldom waits for one at the head.
    struct Step {
        QString url; // the list page's text the step was made for
        bool done = false;
        QList<ContactPage> pages; // in rank order (a crawl's order) once done
    };
    std::map<qint64, Step> m_steps;
    QSet<QString> m_reported; // linked pages whose outcome went out
    std::function<void(const CrawlRecord&)> m_record;
    std::map<qint64, QString> m_recorded; // list pages told to `m_record` (or read back), by position
    // The rows of the pages committed so far, in commit order, for the rule's limit per run.
    qint64 m_committedRows = 0;
};

// Failed pages read once more, each as the walk it failed in reads it.
class RetryWalk : public ScanWalk {
public:
    explicit RetryWalk(std::unique_ptr<ScanWalk> reading);

    bool retries() const override { return true; }
    bool readsAsCollection() const override { return m_reading->readsAsCollection(); }
    FetchWindow::Processor reader(bool literal, bool scripts) const override
    {
        return m_reading->reader(literal, scripts);
    }
    void pageRead(qint64 pos, const QString& url, const FetchWindow::Page& page) override
    {
        m_reading->pageRead(pos, url, page);
    }
    bool readyToCommit(qint64 pos, const QString& url) override { return m_reading->readyToCommit(pos, url); }
    void addTo(PageCommit& commit, const QString& url) override { m_reading->addTo(commit, url); }
    int contactPages() const override { return m_reading->contactPages(); }
    QString completionText(qint64 total) const override { return m_reading->completionText(total); }

private:
    std::unique_ptr<ScanWalk> m_reading;
};
