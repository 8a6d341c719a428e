#pragma once

#include "fetchlimits.h"
#include "fetchresult.h"
#include "fetchsettings.h"

#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <utility>

class PageFetcher;

// One request. Emits `finished` exactly once, later than the call that made it, unless aborted
// first; deletes itself after `finished`. The result's body is empty unless `completed`.
class FetchReply : public QObject {
    Q_OBJECT
public:
    // Made by PageFetcher::get only.
    FetchReply(PageFetcher* fetcher, quint64 id);
    ~FetchReply() override;
    // Drops the request; `finished` does not come.
    void abort();

signals:
    void finished(const FetchResult& result);
    // Nothing was heard for FetchSettings::quietAfterMs since the request started; it no longer
    // counts against FetchSettings::total. At most once, always before `finished`.
    void quiet();

private:
    friend class PageFetcher;
    void deliver(const FetchResult& result);
    void markQuiet();

    PageFetcher* m_fetcher;
    quint64 m_id;
    bool m_done = false;
};

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// How one request differs from a plain page fetch.
struct FetchOptions {
    // False: a redirect is itself the answer (its status and FetchResult::location), for a link
    // whose destination is wanted rather than the page behind it.
    bool followRedirects = true;
    // False: a 429 or 503 is the answer at once, with no further tries (an engine that blocks us
    // is not asked again).
    bool retryBlocked = true;
    // True: a body longer than FetchLimits::maxBodyBytes is kept up to the limit and the transfer
    // stops there (FetchResult::truncated) instead of failing as too large.
    bool cutAtLimit = false;
    // True: a 2xx answer whose Content-Type names neither HTML nor text (nor XML) is not read; the
    // transfer stops after the headers and the result is completed, without a body, `abandoned`.
    bool pagesOnly = false;
    // Called on the thread that fetched the page, once its result is final and before `finished`,
    // which then carries what it left of the result: a page's reader may run there and take the
    // body, so that the bytes never cross to the owner's thread. It must touch no shared state
    // (other than its own, guarded), and may run for a request that is dropped meanwhile.
    std::function<void(FetchResult& result)> onFetchThread;
};

// All page requests of the program go through this one object, asynchronously, on libcurl's
// multi interface: one multi handle per fetch thread (FetchSettings::threads), each driven by its
// thread's event loop, with every request to a host (host and port) on the same thread; with one
// thread, the thread that owns the fetcher. Replies and their signals belong to the owner's
// thread, where results arrive in batches. Requests beyond the limits of FetchSettings wait here,
// in the order they were made; a host that asks for a pause (429, 503) gets it while other hosts
// go on, and a host that stopped answering fails its pages at once.
class PageFetcher : public QObject {
    Q_OBJECT
public:
    explicit PageFetcher(QObject* parent = nullptr);
    ~PageFetcher() override;

    // Both apply to requests made afterwards; the connection limits apply at once.
    void setSettings(const FetchSettings& settings);
    const FetchSettings& settings() const;
    void setLimits(const FetchLimits& limits);
    const FetchLimits& limits() const;

    // GET `url` exactly as given. A URL that is not absolute http/https fails without a request.
    // `headers` are the only ones added to the client's defaults; no cache is consulted.
    FetchReply* get(const QString& url, const HeaderList& headers = {}, const FetchOptions& options = {});

    // Aborts every request in flight; none of them emits `finished` afterwards.
    void abortAll();
    // Requests made and not yet finished or aborted, waiting ones included.
    int inFlight() const;

    // Asks every cache on the way for a fresh copy ("If-Modified-Since: 0").
    static HeaderList noCacheHeaders();

    // On a fetch thread (in FetchOptions::onFetchThread): the shares of the last span of about
    // 50 ms that it, and the thread that owns the fetcher, were not working (1 when not known).
    struct IdleShares {
        double fetchThread = 1;
        double owner = 1;
    };
    static IdleShares idleShares();

private:
    friend class FetchReply;
    void drop(quint64 id);
    Q_INVOKABLE void drainResults();
    Q_INVOKABLE void wakeShards();

    class Private;
    std::unique_ptr<Private> d;
};
