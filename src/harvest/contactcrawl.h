#pragma once

#include "contactpages.h"
#include "crawl/crawlfrontier.h"
#include "fetch/fetchresult.h"
#include "models/emailhit.h"
#include "pagescan.h"
#include "robotscache.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <limits>
#include <map>
#include <memory>

class ContactStep;
class FetchReply;
class PageFetcher;

// What became of one contact page.
struct ContactPage {
    enum class Outcome {
        Fetched, // the transfer completed (any status); `hits` are its rows
        Failed, // the transfer failed: `error` says why
        Disallowed, // robots.txt forbids it; it was never requested
        LeftSite, // a redirect took it off the site; its rows were dropped
    };

    QString url; // as linked, normalised; the rows carry it
    QString finalUrl; // where its redirects ended
    QString via; // the site page that linked to it (in a crawl: the page the link was found on)
    int depth = 1; // links from the site page
    Outcome outcome = Outcome::Failed;
    int status = 0;
    FetchError kind = FetchError::None;
    QString error;
    qint64 bytes = 0; // as sent, before inflating
    QString charset; // what the page was decoded as
    bool scriptsFailed = false; // its scripts were to run and could not
    qint64 elapsedMs = 0; // from asking robots.txt to the end of the transfer
    QList<EmailHit> hits;

    bool requested() const { return outcome != Outcome::Disallowed; }
};

// A contact page that the site run counted at `position` (the site page that first linked to it).
struct CountedContactPage {
    qint64 position = 0;
    QString url; // normalised, as ContactPage::url
    QString finalUrl; // empty when it did not redirect

    friend bool operator==(const CountedContactPage&, const CountedContactPage&) = default;
};

// The contact pages of one site run: which pages robots.txt allows, how fast each host may be
// asked, and which pages were already fetched, so that a page two sites link to is fetched once.
// The run keeps one of these from its start to its end and asks it for each site page in turn.
class ContactCrawl : public QObject {
    Q_OBJECT
public:
    struct Settings {
        int pagesPerSite = 3; // `--contacts N`
        bool ignoreRobots = false; // `--ignore-robots`
        int hostDelayMs = 0; // the run's own per-host delay; a larger Crawl-delay wins
        QByteArray productToken = QByteArrayLiteral("Qelvo");
        QStringList keywords = ContactPages::defaultKeywords();
        // Links followed beyond the contact pages; the default rule follows none.
        CrawlRule rule = {};
    };
    // Reads a fetched page: the caller's extraction, run on this object's thread. The rows should
    // carry the page's title and `result.url`.
    using RowsFunction = std::function<PageScan::Outcome(const FetchResult& result)>;

    ContactCrawl(PageFetcher& fetcher, const Settings& settings, RowsFunction rows, QObject* parent = nullptr);
    ~ContactCrawl() override;

    const Settings& settings() const { return m_settings; }

    // Pages that the run fetches in any case (its site list): never fetched again as contact pages,
    // and never taking the place of one.
    void setSitePages(const QStringList& urls);

    // Starts the contact step of one site page: of `candidates` (best first, as ContactPages::rank
    // gives them; pass them all, pages already known as site pages are passed over here) the first
    // `pagesPerSite` are asked of robots.txt and fetched. `via` is the site page's URL.
    ContactStep* follow(const QString& via, const QList<ContactLink>& candidates);
    // The same from the fetched site page itself (ContactPages::find), `via` being its `url`.
    ContactStep* follow(const FetchResult& sitePage);
    // With a rule that crawls: the site page's contact pages and then the pages its links lead
    // to, within the rule, in the crawl's order (CrawlFrontier). `finalUrl` is where the site page
    // was read from (the scope's start); `links` are its links (PageLinks). The step's pages come
    // in that order, each with its depth and the page that linked to it.
    // `startAddresses` are the site page's own, counted against the rule's limit per site.
    // `order` is the site page's place in the run (its list position): the rule's limit per run is
    // counted in that order, so that a crawl stops asking only once the pages that come before its
    // next page have given that many addresses, however the crawls' answers interleave.
    // `rule`, when given, is what this page follows in place of the settings' rule (a collection
    // task's: its patterns and depth, the settings' scope and limits).
    ContactStep* crawl(const QString& via, const QString& finalUrl, const QList<ContactLink>& candidates,
        const QList<QUrl>& links, int startAddresses = 0, qint64 order = 0, const CrawlRule* rule = nullptr);
    // Pages of a crawl abandoned unread, because their Content-Type was neither HTML nor text.
    int abandonedPages() const { return m_abandoned; }
    // Sites whose crawl used up its page budget with pages left.
    int sitesOverBudget() const { return m_overBudget; }

    // True the first time a page is offered for commit, false for any later page with the same URL
    // or final URL: a page shared by two sites goes in once, after the first of them in list order.
    bool claimForCommit(const ContactPage& page);

    // The contact pages requested so far, each URL once: the K of "（另有K个联系页）".
    int requestedPages() const;

    // Pages an earlier part of this walk already counted and committed (a run that goes on after a
    // restart): they count as requested, and are neither fetched nor committed again.
    void addCountedPages(const QList<CountedContactPage>& pages);

    // A crawl's page was read (or failed): told once per URL, with the links a crawl may follow from
    // it, so that a session can keep it. Only with a rule that crawls.
    // `order` is that of the crawl that first asked for it (crawl()); the page carries the depth and
    // the `via` it was first asked at.
    using Recorder = std::function<void(const ContactPage& page, const QList<QUrl>& links, qint64 order)>;
    void setRecorder(Recorder recorder) { m_recorder = std::move(recorder); }
    // Pages read before a restart, as the recorder told them: a crawl that reaches one takes it as
    // read, links included, and asks nothing.
    void addReadPages(const QList<std::pair<ContactPage, QList<QUrl>>>& pages);
    // The same for a crawl's sitemaps: the pages they listed for the crawl that starts at `site`
    // (its normalised URL).
    using SitemapRecorder = std::function<void(const QString& site, const QList<QUrl>& urls)>;
    void setSitemapRecorder(SitemapRecorder recorder) { m_sitemapRecorder = std::move(recorder); }
    void addReadSitemaps(const QHash<QString, QList<QUrl>>& sitemaps) { m_readSitemaps.insert(sitemaps); }
    // Addresses that pages before every crawl of this walk gave (a walk that goes on after a
    // restart), counted against the rule's limit per run.
    void setRowsBefore(qint64 rows) { m_rowsByOrder[std::numeric_limits<qint64>::min()] = rows; }

    // Stops every fetch and timer; no step finishes afterwards.
    void abort();

signals:
    // A crawl's page of the list page `via` was read, at `depth`; `pagesRead` counts the crawl's
    // pages of the whole run so far.
    void crawlProgress(const QString& via, int depth, int pagesRead);

private:
    friend class ContactStep;
    struct Entry {
        bool done = false;
        ContactPage page;
        QElapsedTimer clock;
        QPointer<FetchReply> reply;
        QList<std::pair<QPointer<ContactStep>, int>> waiters; // step and its index
        QList<std::function<void()>> listeners; // crawls waiting for the page
        QList<QUrl> links; // what a crawl may follow from it
        QString current; // a crawl's redirects: where the page is asked now; empty: its own URL
        bool crawled = false; // asked by a crawl: it follows its redirects in scope and reads pages only
        int hops = 0;
        bool asking = false; // a crawl's request out, counted in m_asking
        qint64 order = 0; // of the crawl that first asked for it
    };
    struct Job;

    void want(const QString& url, ContactStep* step, int index);
    void robotsAnswered(const QString& url, const RobotsCache::Answer& answer);
    void pace(const QString& url, int delayMs);
    void fetch(const QString& url);
    void fetched(const QString& url, const FetchResult& result);
    void settle(const QString& url);
    void wantForCrawl(const CrawlFrontier::Page& page, qint64 order);
    void pump(const std::shared_ptr<Job>& job);
    void schedule();
    void pumpAll();
    qint64 pagesLeft(const Job& job) const;
    bool mustStart(const Job& job, int ahead, int capacity) const;
    void readSitemaps(const std::shared_ptr<Job>& job);
    void sitemapFetched(const std::shared_ptr<Job>& job, const FetchResult& result, bool robots);
    bool runLimitReached(const Job& job) const;

    PageFetcher& m_fetcher;
    Settings m_settings;
    RowsFunction m_rows;
    RobotsCache m_robots;
    QSet<QString> m_sitePages;
    QHash<QString, std::shared_ptr<Entry>> m_pages; // by normalised URL
    QSet<QString> m_committed;
    QElapsedTimer m_clock;
    QHash<QString, qint64> m_lastStart; // by origin: when its last request started (on m_clock)
    quint64 m_generation = 0;
    QList<std::shared_ptr<Job>> m_jobs;
    int m_abandoned = 0;
    int m_overBudget = 0;
    int m_crawlPagesRead = 0;
    // Addresses each crawl has read so far (its site page's included), by the crawl's order.
    std::map<qint64, qint64> m_rowsByOrder;
    int m_asking = 0; // crawl pages asked and not yet in
    bool m_scheduled = false;
    qint64 m_pagesLeft = 0; // of every crawl, at the last pumpAll
    Recorder m_recorder;
    SitemapRecorder m_sitemapRecorder;
    QHash<QString, QList<QUrl>> m_readSitemaps;
};
