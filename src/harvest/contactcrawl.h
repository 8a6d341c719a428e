#pragma once

#include "contactpages.h"
#include "core/fetchresult.h"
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
    QString via; // the site page that linked to it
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

    // True the first time a page is offered for commit, false for any later page with the same URL
    // or final URL: a page shared by two sites goes in once, after the first of them in list order.
    bool claimForCommit(const ContactPage& page);

    // The contact pages requested so far, each URL once: the K of "（另有K个联系页）".
    int requestedPages() const;

    // Pages an earlier part of this walk already counted and committed (a run that goes on after a
    // restart): they count as requested, and are neither fetched nor committed again.
    void addCountedPages(const QList<CountedContactPage>& pages);

    // Stops every fetch and timer; no step finishes afterwards.
    void abort();

private:
    friend class ContactStep;
    struct Entry {
        bool done = false;
        ContactPage page;
        QElapsedTimer clock;
        QPointer<FetchReply> reply;
        QList<std::pair<QPointer<ContactStep>, int>> waiters; // step and its index
    };

    void want(const QString& url, ContactStep* step, int index);
    void robotsAnswered(const QString& url, const RobotsCache::Answer& answer);
    void pace(const QString& url, int delayMs);
    void fetch(const QString& url);
    void fetched(const QString& url, const FetchResult& result);
    void settle(const QString& url);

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
};
