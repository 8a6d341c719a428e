#pragma once

#include "crawlrule.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <map>
#include <optional>
#include <tuple>

// What is queued, asked and read in the crawl of many sites at once, and in which order.
//
// Each site's pages are asked in one order, whatever order the answers come in: first the start
// page and its contact pages (in rank order), then breadth-first by depth, and within a depth by
// the position of the page the link was found on, then by the link's position on it. A page is
// handed out only when no page still being read could yet find a link that comes before it, so
// that the pages asked within the budget, and their order, are those of a crawl that reads one
// page at a time. A page's links count once the caller is done with it (`done`, in the order the
// rows are committed), so that the stored state never runs ahead of the stored rows.
class CrawlFrontier {
public:
    enum class Kind {
        Start, // a page the run was given
        Contact, // one of the start page's best contact pages
        Link, // found on a page of the site
        Sitemap, // listed in the site's sitemaps
    };
    struct Page {
        int site = -1;
        qint64 order = -1; // its place in the site's crawl order, from 0 (the start page)
        QString url; // normalised
        int depth = 0;
        QString via; // the page it was found on; empty for a start page, "sitemap" for a sitemap's
        Kind kind = Kind::Start;
        qint64 root = 0; // the order of the start page it was reached from

        bool operator==(const Page&) const = default;
    };

    explicit CrawlFrontier(const CrawlRule& rule = {});

    const CrawlRule& rule() const { return m_rule; }
    // The budget per site: the rule's, or no limit for a rule that follows only contact pages.
    int budget() const;

    // Adds a site whose crawl starts at `start`; gives its number (0, 1, … in the order added).
    // A start URL that is no http(s) URL gives a site with nothing to ask.
    int addSite(const QUrl& start);
    int siteCount() const { return int(m_sites.size()); }
    QUrl siteStart(int site) const { return m_sites[site].start; }
    // Another start page of `site` (a collection task's next listing page): asked after the earlier
    // ones, at depth 0, its links read in turn with theirs. The scope stays the first start's.
    void addStart(int site, const QUrl& start);

    // The next page of `site` that may be asked now; nullopt when it has to wait for pages being
    // read, has used up its budget, has stopped or has nothing left.
    std::optional<Page> take(int site);
    // The same over every site, taking turns so that no site's depth holds up another.
    std::optional<Page> takeAny();

    // The page `order` of `site` was read (or failed: no links). Its in-scope links that the rule
    // follows join the queue; `contacts` (a start page's, best first) come before them. Returns
    // false when the site or the run stopped before the page: its rows are then not to be kept.
    bool done(int site, qint64 order, const QList<QUrl>& links, const QList<QUrl>& contacts = {});
    // A page was answered from `finalUrl` after redirects. False when that page was already asked
    // (it is then read once, by the first to ask it); otherwise it will not be asked again.
    bool claimFinalUrl(int site, const QUrl& finalUrl);

    // Sitemaps: while they are being read no page that they could come before is handed out.
    void beginSitemap(int site);
    void addSitemapUrls(int site, const QList<QUrl>& urls);
    void endSitemap(int site);
    bool sitemapPending(int site) const { return m_sites[site].sitemap == SitemapState::Pending; }
    bool sitemapDone(int site) const { return m_sites[site].sitemap == SitemapState::Done; }

    // Addresses committed from a site; counting them against the rule's limits may stop the site
    // or the run.
    void addAddresses(int site, int count);
    bool stopped(int site) const { return m_sites[site].stopped || m_runStopped; }
    bool runStopped() const { return m_runStopped; }

    // Whether anything of `site` is being read or could still be asked.
    bool finished(int site) const;
    bool allFinished() const;
    // Whether the site used up its budget with pages still queued.
    bool budgetReached(int site) const;
    int asked(int site) const { return int(m_sites[site].asked.size()); }
    int inFlight(int site) const { return int(m_sites[site].inFlight.size()); }
    int queued(int site) const { return int(m_sites[site].queue.size()); }
    int totalAsked() const;

    // The state as it stands for a session: pages being read go back to the queue (a resume asks
    // them again, in their place). `fromJson` gives false when the object is no such state.
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& json);

private:
    // The crawl order: phase 0 is the start page and its contact pages, phase 1 everything else.
    using Key = std::tuple<int, int, qint64, qint64>; // phase, depth, order of the page found on, index
    static constexpr qint64 kSitemapIndex = qint64(1) << 40;
    enum class SitemapState { None, Pending, Done };

    struct Entry {
        QString url;
        int depth = 0;
        QString via;
        Kind kind = Kind::Link;
        qint64 order = -1; // kept when a page being read goes back to the queue
        qint64 root = -1;
    };
    struct Site {
        QUrl start;
        std::map<Key, Entry> queue;
        QHash<QString, Key> queuedKeys;
        QSet<QString> asked; // normalised URLs handed out (and final URLs claimed)
        std::map<qint64, std::pair<Key, Entry>> inFlight; // by order
        qint64 nextOrder = 0;
        qint64 starts = 0;
        qint64 addresses = 0;
        bool stopped = false;
        SitemapState sitemap = SitemapState::None;
    };

    // The smallest key a page being read could still add; nullopt when it adds none.
    std::optional<Key> firstChildKey(const Key& key, const Entry& entry) const;
    void offer(Site& site, const QUrl& url, const Key& key, int depth, const QString& via, Kind kind);

    CrawlRule m_rule;
    QList<Site> m_sites;
    int m_cursor = 0;
    qint64 m_runAddresses = 0;
    bool m_runStopped = false;
};
