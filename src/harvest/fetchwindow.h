#pragma once

#include "pageoutcome.h"
#include "pagescan.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class PageFetcher;
class FetchReply;
struct FetchResult;

// The pages of one run, fetched ahead of the position being committed. It limits the requests in
// flight, not the positions: a page that stalls at the head never keeps the pages behind it from
// being fetched and turned into rows. Finished pages wait for their turn as rows only (their bodies
// die on processing). What is read ahead is bounded by bytes, whatever the latency: the pages
// fetched and not yet committed count their bodies' bytes (at least kPageFloorBytes each), and no
// request starts beyond the head while they come to `aheadBytes`.
class FetchWindow : public QObject {
    Q_OBJECT
public:
    // Turns a fetched page into rows. It runs on a worker thread for large bodies, so it must not
    // touch any shared state.
    using Processor = std::function<PageScan::Outcome(const FetchResult& result, const QString& url, bool secondFetch)>;
    // A ready page: how it went, its rows and, in the site run, its contact links.
    struct Page {
        PageOutcome outcome;
        QList<EmailHit> hits;
        QList<ContactLink> contacts;
        QList<QUrl> links; // a crawl's links of the page
        QString finalUrl; // with `links`
    };
    // The list the window reads ahead in: its current length and the text at a 1-based position.
    struct Source {
        std::function<qint64()> count;
        std::function<QString(qint64)> urlAt;
    };

    explicit FetchWindow(PageFetcher& fetcher, QObject* parent = nullptr);
    ~FetchWindow() override;

    // Says which fetched pages are processed on a worker whatever their size; null: none.
    using SlowPage = std::function<bool(const FetchResult& result)>;
    void setSlowPage(SlowPage slowPage) { m_slowPage = std::move(slowPage); }
    // True: a page longer than the fetcher's size limit is read as far as the limit
    // (FetchOptions::cutAtLimit) rather than failing.
    void setCutAtLimit(bool cut) { m_cutAtLimit = cut; }

    void setInFlightLimit(int n);
    int inFlightLimit() const { return m_inFlightLimit; }
    static constexpr qint64 kDefaultAheadBytes = 64LL * 1024 * 1024;
    static constexpr qint64 kPageFloorBytes = 4096;
    void setAheadBytes(qint64 bytes) { m_aheadBytes = std::max<qint64>(1, bytes); }
    // The bytes counted against that bound now.
    qint64 heldBytes() const { return m_heldBytes; }

    // Forgets every page (aborting its request) and reads ahead from `head` in `source`.
    void start(Source source, Processor processor, qint64 head);
    // Aborts every request and forgets every page; nothing is reported afterwards.
    void clear();
    // Fetching ahead stops while held (a paused run) and starts again on release.
    void setHeld(bool held);

    // The run now works on `pos`: pages before it are gone, and reading ahead counts from here.
    void setHead(qint64 pos);
    // Makes sure that `pos` is fetched for `url`: a page fetched for another text (the row was
    // replaced meanwhile) is dropped and fetched again.
    void ensure(qint64 pos, const QString& url);
    // Issues requests ahead of the head while the limits allow.
    void topUp();
    // A page read before a restart, put back as ready for `url` (and told by pageReady, later) unless
    // the window has `pos` already.
    void putReady(qint64 pos, const QString& url, Page page);
    bool isReady(qint64 pos) const;
    // A ready page fetched for `url`, still in the window; null otherwise.
    const Page* readyPage(qint64 pos, const QString& url) const;
    // A ready page fetched for `url`, which leaves the window; nullopt otherwise.
    std::optional<Page> take(qint64 pos, const QString& url);

    int inFlight() const { return m_inFlight; }
    // Requests that have heard nothing for a while: they count against the cap on open requests
    // (the fetcher's FetchSettings::openFactor × the limit) but not against the limit.
    int quiet() const { return m_quiet; }

signals:
    // The page at `pos` has its rows (emitted for every page, in the order they finish).
    void pageReady(qint64 pos);

private:
    enum class State { Fetching, Processing, Ready };
    struct Early;
    struct Slot {
        QString url; // the row text the page was fetched for
        quint64 id = 0;
        State state = State::Fetching;
        bool secondFetch = false;
        bool quiet = false; // fetching, and not counted in m_inFlight
        qint64 bytes = 0; // counted in m_heldBytes, once fetched
        QPointer<FetchReply> reply;
        std::shared_ptr<Early> early; // what the fetch thread did with the page
        Page page;
    };

    void issue(qint64 pos, const QString& url, bool secondFetch);
    void forget(Slot& slot);
    void drop(std::map<qint64, Slot>::iterator it);
    void fetched(quint64 id, qint64 pos, const FetchResult& result);
    void turnedQuiet(quint64 id, qint64 pos);
    void unquiet(Slot& slot);
    void processed(quint64 id, qint64 pos, PageScan::Outcome outcome);
    std::map<qint64, Slot>::iterator find(quint64 id, qint64 pos);
    bool toWorker(const FetchResult& result);
    Q_INVOKABLE void drainWorkers();

    PageFetcher& m_fetcher;
    Source m_source;
    Processor m_processor;
    SlowPage m_slowPage;
    bool m_cutAtLimit = false;
    std::map<qint64, Slot> m_pages; // by position
    qint64 m_head = 1;
    qint64 m_nextIssue = 1; // reading ahead goes on from here
    int m_inFlight = 0; // slots fetching (not quiet) or processing
    int m_quiet = 0; // slots fetching, quiet
    int m_inFlightLimit = 16;
    qint64 m_aheadBytes = kDefaultAheadBytes;
    qint64 m_heldBytes = 0;
    std::shared_ptr<const Processor> m_shared; // m_processor, for the fetch threads
    bool m_held = false;
    quint64 m_nextId = 1;
    QThreadPool m_workers;

    // How much of the time reading pages takes, in place or on the workers, for toWorker().
    struct Load {
        QElapsedTimer clock;
        qint64 spanStart = 0;
        qint64 busyNs = 0; // reading, in place or on the workers, since spanStart
        bool busy = false; // over the share in the last span
        int withWorkers = 0; // pages handed over whose rows have not come back
    };
    Load m_load;

    // Pages go to the workers, and their rows come back, through queues under a standard mutex, which
    // ThreadSanitizer sees (unlike the synchronisation inside Qt), so a race on a page or its rows would
    // still be reported; the task handed to the pool holds nothing of its own, and a queued call wakes
    // the event loop.
    struct Job {
        quint64 id = 0;
        qint64 pos = 0;
        std::function<PageScan::Outcome()> work;
    };
    struct Finished {
        quint64 id;
        qint64 pos;
        PageScan::Outcome outcome;
        qint64 ns; // how long the page took to read
    };
    std::mutex m_finishedLock;
    std::deque<Job> m_jobs;
    std::deque<Finished> m_finished;
};
