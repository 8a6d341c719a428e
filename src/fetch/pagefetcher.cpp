#include "pagefetcher.h"

#include "bodyinflater.h"
#include "curlmulti.h"
#include "hostpolicy.h"

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

constexpr qint64 kNever = std::numeric_limits<qint64>::max();
constexpr int kFirstBackoffMs = 1000;

qint64 now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Names under "invalid" never resolve (RFC 6761); answering at once spares an offline machine a
// resolver time-out.
bool isReservedInvalidHost(QString host)
{
    if (host.endsWith(u'.'))
        host.chop(1);
    return host == u"invalid" || host.endsWith(u".invalid");
}

std::pair<FetchError, QString> rejection(const QString& text, const QUrl& url)
{
    if (text.isEmpty())
        return { FetchError::NotHttp, QStringLiteral("empty URL") };
    if (!url.isValid() || url.isRelative())
        return { FetchError::NotHttp, QStringLiteral("not an absolute URL") };
    const QString scheme = url.scheme();
    if (scheme != u"http" && scheme != u"https")
        return { FetchError::NotHttp, QStringLiteral("unsupported scheme: ") + scheme };
    if (url.host().isEmpty())
        return { FetchError::NotHttp, QStringLiteral("no host") };
    if (isReservedInvalidHost(url.host()))
        return { FetchError::HostNotFound, QStringLiteral("host not found") };
    return { FetchError::None, {} };
}

QString hostKey(const QUrl& url)
{
    const int port = url.port(url.scheme() == u"https" ? 443 : 80);
    return url.host(QUrl::FullyEncoded).toLower() + u':' + QString::number(port);
}

FetchError classify(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return FetchError::None;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return FetchError::NotHttp;
    case CURLE_COULDNT_RESOLVE_HOST:
        return FetchError::HostNotFound;
    case CURLE_COULDNT_CONNECT:
        return FetchError::Refused;
    case CURLE_OPERATION_TIMEDOUT:
        return FetchError::TimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM:
        return FetchError::Reset;
    case CURLE_FILESIZE_EXCEEDED:
        return FetchError::TooLarge;
    case CURLE_TOO_MANY_REDIRECTS:
        return FetchError::RedirectLoop;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return FetchError::Tls;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return FetchError::Proxy;
    default:
        return FetchError::BadResponse;
    }
}

// A SOCKS proxy reports what happened to the host behind it.
FetchError proxyFailure(CURL* easy)
{
    long detail = CURLPX_OK;
    curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &detail);
    switch (detail) {
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
        return FetchError::Refused;
    case CURLPX_RESOLVE_HOST:
        return FetchError::HostNotFound;
    case CURLPX_REPLY_TTL_EXPIRED:
        return FetchError::TimedOut;
    default:
        return FetchError::Proxy;
    }
}

// Refusals and time-outs say the host is not there; any answer says it is.
HostPolicy::Outcome healthOf(FetchError kind, int status)
{
    if (kind == FetchError::Refused || kind == FetchError::TimedOut || kind == FetchError::HostNotFound)
        return HostPolicy::Outcome::NoAnswer;
    return status > 0 ? HostPolicy::Outcome::Answered : HostPolicy::Outcome::Neutral;
}

bool proxyFromEnvironment()
{
    for (const char* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" }) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}

QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.chop(1);
    return v;
}

// A 206 whose Content-Range is "bytes 0-(N-1)/N" with N the bytes that came holds the whole body
// (a server that answers every GET as a range does so). Anything else, several ranges included, is
// a part only.
bool rangeIsWhole(QByteArrayView range, qint64 received)
{
    range = trimmed(range);
    if (!range.startsWith("bytes "))
        return false;
    range = trimmed(range.sliced(6));
    const qsizetype dash = range.indexOf('-');
    const qsizetype slash = range.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return false;
    bool okFirst = false, okLast = false, okTotal = false;
    const qint64 first = range.first(dash).toLongLong(&okFirst);
    const qint64 last = range.sliced(dash + 1, slash - dash - 1).toLongLong(&okLast);
    const qint64 total = range.sliced(slash + 1).toLongLong(&okTotal);
    return okFirst && okLast && okTotal && first == 0 && last + 1 == total && total == received;
}

bool headerIs(QByteArrayView line, QByteArrayView name)
{
    return line.size() > name.size() && line.at(name.size()) == ':'
        && QByteArrayView(line.first(name.size())).compare(name, Qt::CaseInsensitive) == 0;
}

// One page request, from `get` until its result is handed out.
struct Transfer {
    enum class State { Waiting, Running, Done };

    quint64 id = 0;
    QString url;
    QByteArray target; // the URL as curl gets it
    QString host;
    HeaderList headers;
    FetchOptions options;
    FetchLimits limits;
    qint64 createdAt = 0;
    int attempt = 0;
    State state = State::Waiting;

    CURL* easy = nullptr;
    curl_slist* requestHeaders = nullptr;
    qint64 lastActivity = 0;
    qint64 startedAt = 0;
    bool heard = false; // any byte of an answer since the start
    bool quiet = false; // reported quiet; stays so for a retry
    char errorText[CURL_ERROR_SIZE] {};

    // The response being read; a redirect or an interim answer starts it over.
    int status = 0;
    qint64 announced = -1;
    QByteArray coding;
    QByteArray contentType;
    QByteArray robotsTag;
    QByteArray contentRange;
    bool hasLocation = false;
    QByteArray location;

    QByteArray body;
    qint64 rawBytes = 0;
    std::unique_ptr<BodyInflater> inflater;
    FetchError failure = FetchError::None; // found by us while reading
    QString failureText;
    bool truncated = false; // the body reached the limit and the transfer was stopped there
    bool abandoned = false; // no page (FetchOptions::pagesOnly): stopped after the headers

    FetchResult result; // once Done

    bool isRedirect() const { return status >= 300 && status < 400 && hasLocation; }

    void startResponse(int code)
    {
        status = code;
        announced = -1;
        coding.clear();
        contentType.clear();
        robotsTag.clear();
        contentRange.clear();
        hasLocation = false;
        location.clear();
    }

    // Returns false to make curl stop the transfer.
    bool fail(FetchError kind, const QString& text)
    {
        failure = kind;
        failureText = text;
        return false;
    }

    // Returns false to make curl stop the transfer, with what came so far kept as the body.
    bool cutHere()
    {
        truncated = true;
        return false;
    }

    bool onHeaderLine(QByteArrayView line)
    {
        lastActivity = now();
        heard = true;
        line = trimmed(line);
        if (line.startsWith("HTTP/")) {
            const qsizetype space = line.indexOf(' ');
            const QByteArrayView code = space > 0 ? line.sliced(space + 1) : QByteArrayView();
            startResponse(code.first(std::min<qsizetype>(3, code.size())).toInt());
            return true;
        }
        if (line.isEmpty()) {
            // A followed redirect's body is dropped by curl, and these answers have none.
            if (isRedirect() || status < 200 || status == 204 || status == 304)
                return true;
            if (options.pagesOnly && status < 300 && !isPageContentType(contentType)) {
                abandoned = true;
                return false;
            }
            if (announced > limits.maxBodyBytes && !options.cutAtLimit)
                return fail(FetchError::TooLarge, QStringLiteral("body larger than the limit"));
            if (announced > 0 && coding.isEmpty())
                body.reserve(std::min(announced, limits.maxBodyBytes));
            return true;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return true;
        const QByteArrayView value = trimmed(line.sliced(colon + 1));
        if (headerIs(line, "content-length")) {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            announced = ok ? n : -1;
        } else if (headerIs(line, "content-encoding")) {
            coding = value.toByteArray().toLower();
        } else if (headerIs(line, "content-type")) {
            contentType = value.toByteArray();
        } else if (headerIs(line, "x-robots-tag")) {
            // Bounded: the values only ever say a few words.
            if (robotsTag.size() < 4096) {
                if (!robotsTag.isEmpty())
                    robotsTag += ", ";
                robotsTag += value.toByteArray().left(1024);
            }
        } else if (headerIs(line, "content-range")) {
            contentRange = value.toByteArray();
        } else if (headerIs(line, "location")) {
            hasLocation = true;
            location = value.toByteArray();
        }
        return true;
    }

    bool onBody(QByteArrayView raw)
    {
        lastActivity = now();
        heard = true;
        if (raw.isEmpty())
            return true;
        if (rawBytes == 0 && !coding.isEmpty() && coding != "identity") {
            if (coding == "gzip" || coding == "x-gzip")
                inflater = std::make_unique<BodyInflater>(BodyInflater::Coding::Gzip);
            else if (coding == "deflate")
                inflater = std::make_unique<BodyInflater>(BodyInflater::Coding::Deflate);
            else
                return fail(FetchError::BadResponse,
                    QStringLiteral("unsupported content encoding: ") + QString::fromLatin1(coding));
        }
        const qint64 before = rawBytes;
        rawBytes += raw.size();
        bool cut = false;
        if (rawBytes > limits.maxBodyBytes) {
            if (!options.cutAtLimit)
                return fail(FetchError::TooLarge, QStringLiteral("body larger than the limit"));
            raw = raw.first(qsizetype(std::max<qint64>(0, limits.maxBodyBytes - before)));
            rawBytes = before + raw.size();
            cut = true;
        }
        if (!inflater) {
            body.append(raw);
            return cut ? cutHere() : true;
        }
        switch (inflater->feed(raw, body, limits.maxBodyBytes)) {
        case BodyInflater::Result::Ok:
            return cut ? cutHere() : true;
        case BodyInflater::Result::OverLimit:
            if (options.cutAtLimit)
                return cutHere();
            return fail(FetchError::TooLarge, QStringLiteral("body larger than the limit"));
        case BodyInflater::Result::Corrupt:
            return fail(FetchError::BadResponse, QStringLiteral("corrupt compressed body"));
        }
        return true;
    }

    static size_t headerCallback(char* data, size_t size, size_t count, void* self)
    {
        const size_t n = size * count;
        return static_cast<Transfer*>(self)->onHeaderLine(QByteArrayView(data, qsizetype(n))) ? n : 0;
    }

    static size_t bodyCallback(char* data, size_t size, size_t count, void* self)
    {
        const size_t n = size * count;
        return static_cast<Transfer*>(self)->onBody(QByteArrayView(data, qsizetype(n))) ? n : 0;
    }
};

// What the fetch threads tell the owner's thread: a result, or that a request turned quiet.
struct FetchEvent {
    quint64 id = 0;
    bool quiet = false;
    FetchResult result;
};

FetchResult& finalized(FetchResult& result, qint64 createdAt)
{
    result.elapsedMs = now() - createdAt;
    if (result.kind != FetchError::None) {
        result.reason = fetchErrorText(result.kind);
        if (result.kind == FetchError::Blocked)
            result.reason += QStringLiteral(" (HTTP ") + QString::number(result.status) + u')';
    }
    return result;
}

// The limits on requests at once over all hosts hold whichever thread runs a request.
struct Budget {
    std::mutex lock;
    int running = 0;
    int quiet = 0; // of `running`, those that no longer count against `total`
    int total = 16;
    int openCap = 16;
    bool stopping = false; // the threads are being stopped: none wakes another

    bool mayStart() const { return running - quiet < total && running < openCap; }
};

// How much of its time a thread spends working (its processor time against the clock), per span
// of about 50 ms.
struct ThreadLoad {
    static constexpr qint64 spanNs = 50'000'000;
    qint64 spanWall = -1;
    qint64 spanCpu = 0;
    double lastIdle = 1.0;

    static qint64 ns(clockid_t clock)
    {
        timespec t {};
        ::clock_gettime(clock, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    void roll()
    {
        const qint64 wall = ns(CLOCK_MONOTONIC);
        if (spanWall >= 0 && wall - spanWall < spanNs)
            return;
        const qint64 cpu = ns(CLOCK_THREAD_CPUTIME_ID);
        if (spanWall >= 0)
            lastIdle = std::clamp(1.0 - double(cpu - spanCpu) / double(wall - spanWall), 0.0, 1.0);
        spanWall = wall;
        spanCpu = cpu;
    }
};
thread_local ThreadLoad threadLoad;
// The owners' thread's idle share, in thousandths, for the fetch threads to compare theirs with.
std::atomic<int> ownerIdlePermille { 1000 };

// Follows the load of the owner's thread at every turn of its event loop.
void watchOwner(QObject* owner)
{
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::awake, owner,
            [] {
                threadLoad.roll();
                ownerIdlePermille.store(int(threadLoad.lastIdle * 1000), std::memory_order_relaxed);
            },
            Qt::DirectConnection);
    }
}

} // namespace

namespace PageFetcherThreads {

// One thread's share of the requests: every request to a host runs on the same one, which keeps
// that host's limits, its pauses and its health (HostPolicy) on its own. All of it but the inbox
// is touched on its thread only; requests come in, and results go out, through queues under a
// standard mutex, which ThreadSanitizer sees (unlike the synchronisation inside Qt), and a call
// by name, which carries nothing, wakes the other side.
class Shard final : public QObject, public CurlMulti::Client {
    Q_OBJECT
public:
    struct Command {
        enum class Kind { Get, Drop, DropAll, Settings };
        Kind kind = Kind::Get;
        std::unique_ptr<Transfer> transfer;
        quint64 id = 0;
        FetchSettings settings;
    };

    // The owner's side: where results go and who is woken for them.
    struct Outbox {
        std::mutex lock;
        std::deque<FetchEvent> events;
        bool wakePending = false;
        QObject* owner = nullptr; // has drainResults()
    };

    Shard(CURLSH* share, Budget& budget, Outbox& outbox, const FetchSettings& settings);
    ~Shard() override;

    // From any thread. True when the shard must be woken for it (wakeForInbox): nothing is
    // due to look at its inbox yet.
    bool enqueue(Command command);
    void wakeForInbox();
    void wake();
    std::atomic<bool> starved { false }; // a request waits for room in the budget
    void setPeers(const std::vector<Shard*>& peers) { m_peers = peers; }

    void transferDone(CURL* easy, CURLcode code) override;
    void settled() override;

private:
    Q_INVOKABLE void drainInbox() { settled(); }
    Q_INVOKABLE void onWake();
    void takeInbox();

    void applySettings(const FetchSettings& s);
    void accept(std::unique_ptr<Transfer> t);
    void admit();
    void start(Transfer* t, qint64 at);
    void finishRunning(Transfer* t, CURLcode code);
    void release(Transfer* t);
    void complete(Transfer* t, FetchResult result);
    void failEarly(Transfer* t, FetchError kind, const QString& text);
    void failWaiting(const QString& host);
    void wait(Transfer* t);
    void drop(quint64 id);
    void expireSilent();
    bool quietEnabled() const { return m_settings.quietAfterMs > 0 && m_settings.total > 1; }
    void armWake();
    CURL* takeEasy();
    void freed();

    CURLSH* m_share;
    Budget& m_budget;
    Outbox& m_outbox;
    std::vector<Shard*> m_peers;
    FetchSettings m_settings;
    QByteArray m_userAgent;
    QByteArray m_proxy;
    HostPolicy m_policy;
    std::vector<CURL*> m_spareEasy;
    std::unique_ptr<CurlMulti> m_multi;
    QTimer m_wake; // the earliest deadline: a silence time-out, a host's delay or pause
    qint64 m_wakeAt = kNever;
    std::unordered_map<quint64, std::unique_ptr<Transfer>> m_transfers;
    QHash<QString, std::deque<Transfer*>> m_waiting; // per host, in the order of the requests
    QList<Transfer*> m_running;
    std::vector<FetchEvent> m_pending; // to hand out at the next settled(), in order
    std::vector<std::unique_ptr<Transfer>> m_finished; // done in this pass

    std::mutex m_inboxLock;
    std::deque<Command> m_inbox;
    bool m_inboxWake = false;
    std::atomic<bool> m_wakePending { false };
};

// A shard on a thread of its own, made and destroyed on that thread.
class ShardThread final : public QThread {
public:
    ShardThread(CURLSH* share, Budget& budget, Shard::Outbox& outbox, const FetchSettings& settings)
        : m_share(share)
        , m_budget(budget)
        , m_outbox(outbox)
        , m_settings(settings)
    {
        setObjectName(QStringLiteral("fetch"));
    }
    Shard* startShard()
    {
        std::future<Shard*> made = m_made.get_future();
        start();
        return made.get();
    }

protected:
    void run() override
    {
        Shard shard(m_share, m_budget, m_outbox, m_settings);
        m_made.set_value(&shard);
        exec();
    }

private:
    CURLSH* m_share;
    Budget& m_budget;
    Shard::Outbox& m_outbox;
    FetchSettings m_settings;
    std::promise<Shard*> m_made;
};

Shard::Shard(CURLSH* share, Budget& budget, Outbox& outbox, const FetchSettings& settings)
    : m_share(share)
    , m_budget(budget)
    , m_outbox(outbox)
{
    m_multi = std::make_unique<CurlMulti>(this);
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_wake, &QTimer::timeout, this, [this] {
        m_wakeAt = kNever;
        expireSilent();
        settled();
    });
    applySettings(settings);
}

Shard::~Shard()
{
    // Whoever still called this shard (the owner, a peer waking it) did so before these.
    {
        const std::lock_guard inbox(m_inboxLock);
    }
    {
        const std::lock_guard budget(m_budget.lock);
    }
    for (auto& [id, t] : m_transfers) {
        if (t->state == Transfer::State::Running)
            release(t.get());
    }
    m_transfers.clear();
    // curl's order: the multi handle (and the connections it caches) before the easy handles.
    m_multi.reset();
    for (CURL* easy : m_spareEasy)
        curl_easy_cleanup(easy);
}

bool Shard::enqueue(Command command)
{
    const std::lock_guard lock(m_inboxLock);
    m_inbox.push_back(std::move(command));
    return !std::exchange(m_inboxWake, true);
}

void Shard::wakeForInbox()
{
    // The call is made under the lock that the shard takes before it goes, so that its end is
    // ordered after every call made to it.
    const std::lock_guard lock(m_inboxLock);
    QMetaObject::invokeMethod(this, "drainInbox", Qt::QueuedConnection);
}

void Shard::wake()
{
    const std::lock_guard lock(m_inboxLock);
    if (!m_wakePending.exchange(true))
        QMetaObject::invokeMethod(this, "onWake", Qt::QueuedConnection);
}

void Shard::onWake()
{
    m_wakePending = false;
    starved = false;
    settled();
}

// A busy shard looks at its inbox at the end of every pass, so that it seldom needs waking.
void Shard::takeInbox()
{
    std::deque<Command> commands;
    {
        const std::lock_guard lock(m_inboxLock);
        commands.swap(m_inbox);
        m_inboxWake = false;
    }
    for (Command& c : commands) {
        switch (c.kind) {
        case Command::Kind::Get:
            accept(std::move(c.transfer));
            break;
        case Command::Kind::Drop:
            drop(c.id);
            break;
        case Command::Kind::DropAll: {
            std::vector<quint64> ids;
            ids.reserve(m_transfers.size());
            for (const auto& [id, t] : m_transfers)
                ids.push_back(id);
            for (const quint64 id : ids)
                drop(id);
            m_pending.clear();
            break;
        }
        case Command::Kind::Settings:
            applySettings(c.settings);
            break;
        }
    }
}

void Shard::applySettings(const FetchSettings& s)
{
    m_settings = s;
    m_userAgent = (s.userAgent.isEmpty() ? FetchSettings::defaultUserAgent() : s.userAgent).toUtf8();
    m_proxy = s.proxy.toUtf8();
    m_policy.setRules({ std::max(1, s.perHost), std::max(0, s.delayMs), std::max(1, s.deadHostFailures),
        std::max(0, s.deadHostRetryMs) });
    CURLM* m = m_multi->handle();
    const long total = std::max(1, s.total);
    const long openCap = quietEnabled() ? total * std::max(1, s.openFactor) : total;
    curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, openCap);
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, total);
    // Through an HTTP proxy curl counts the proxy as the host of every plain http request, so its
    // own limit per host would become a limit on everything; the limit per host is also kept
    // here, per request, so curl's is only a second guard where it means the same.
    const bool viaProxy = !m_proxy.isEmpty() || proxyFromEnvironment();
    curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, viaProxy ? 0L : long(std::max(1, s.perHost)));
}

void Shard::accept(std::unique_ptr<Transfer> t)
{
    Transfer* raw = t.get();
    m_transfers.emplace(t->id, std::move(t));
    m_waiting[raw->host].push_back(raw);
}

CURL* Shard::takeEasy()
{
    if (m_spareEasy.empty()) {
        CURL* easy = curl_easy_init();
        // Cookies from the shared jar; a reset keeps both. A cookie given before the share starts
        // the handle's cookie engine (its own jar goes when the share comes): the usual
        // CURLOPT_COOKIEFILE "" leaks its list of file names in libcurl 7.88.
        curl_easy_setopt(easy, CURLOPT_COOKIELIST, "Set-Cookie: engine=on; domain=.invalid");
        curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
        return easy;
    }
    CURL* easy = m_spareEasy.back();
    m_spareEasy.pop_back();
    return easy;
}

void Shard::admit()
{
    const qint64 at = now();
    while (!m_waiting.isEmpty()) {
        {
            const std::lock_guard lock(m_budget.lock);
            if (!m_budget.mayStart()) {
                starved = true;
                return;
            }
        }
        Transfer* next = nullptr;
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            qint64 openAt = -1;
            const HostPolicy::Gate gate = m_policy.gate(it.key(), at, &openAt);
            if (gate == HostPolicy::Gate::Dead) {
                const std::deque<Transfer*> doomed = std::move(it.value());
                it = m_waiting.erase(it);
                for (Transfer* t : doomed)
                    failEarly(t, FetchError::HostNotAnswering, QStringLiteral("host not answering"));
                continue;
            }
            if (gate == HostPolicy::Gate::Open && (!next || it->front()->id < next->id))
                next = it->front();
            ++it;
        }
        if (!next)
            return;
        {
            // Another thread may have taken the room meanwhile.
            const std::lock_guard lock(m_budget.lock);
            if (!m_budget.mayStart()) {
                starved = true;
                return;
            }
            ++m_budget.running;
            if (next->quiet)
                ++m_budget.quiet;
        }
        auto it = m_waiting.find(next->host);
        it->pop_front();
        if (it->empty())
            m_waiting.erase(it);
        start(next, at);
    }
}

void Shard::start(Transfer* t, qint64 at)
{
    t->state = Transfer::State::Running;
    t->lastActivity = at;
    t->startedAt = at;
    t->heard = false;
    t->startResponse(0);
    t->body.clear();
    t->rawBytes = 0;
    t->truncated = false;
    t->abandoned = false;
    t->inflater.reset();
    t->failure = FetchError::None;
    t->failureText.clear();
    t->errorText[0] = 0;

    bool acceptEncoding = false;
    for (const auto& [name, value] : t->headers) {
        acceptEncoding = acceptEncoding || name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
        // "Name;" is curl's way of sending a header with an empty value; "Name:" would remove it.
        const QByteArray line = value.isEmpty() ? QByteArray(name + ';') : QByteArray(name + ": " + value);
        t->requestHeaders = curl_slist_append(t->requestHeaders, line.constData());
    }
    // The body is inflated here, not by curl: curl takes a gzip stream cut short inside a whole
    // body for a whole page, and fails a body of several gzip members.
    if (!acceptEncoding)
        t->requestHeaders = curl_slist_append(t->requestHeaders, "Accept-Encoding: gzip, deflate");

    CURL* easy = takeEasy();
    t->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, t->target.constData());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::bodyCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->requestHeaders);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_userAgent.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // As before (Qt's NoLessSafeRedirectPolicy), a secure page is not followed to a plain one.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, t->target.startsWith("https:") ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, t->options.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(t->limits.maxRedirects));
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(t->limits.timeoutMs));
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!m_proxy.isEmpty())
        curl_easy_setopt(easy, CURLOPT_PROXY, m_proxy.constData());

    m_policy.started(t->host, at);
    m_running.append(t);
    if (!m_multi->add(easy)) {
        t->failure = FetchError::BadResponse;
        t->failureText = QStringLiteral("could not start the request");
        finishRunning(t, CURLE_FAILED_INIT);
    }
}

void Shard::release(Transfer* t)
{
    if (m_running.removeOne(t)) {
        {
            const std::lock_guard lock(m_budget.lock);
            --m_budget.running;
            if (t->quiet)
                --m_budget.quiet;
        }
        freed();
    }
    if (t->easy) {
        m_multi->remove(t->easy);
        curl_easy_reset(t->easy);
        m_spareEasy.push_back(t->easy);
        t->easy = nullptr;
    }
    curl_slist_free_all(t->requestHeaders);
    t->requestHeaders = nullptr;
    t->inflater.reset();
}

// Room was made in the budget: the threads whose requests waited for it try again.
void Shard::freed()
{
    for (Shard* peer : m_peers) {
        if (peer == this || !peer->starved.load())
            continue;
        const std::lock_guard lock(m_budget.lock);
        if (!m_budget.stopping)
            peer->wake();
    }
}

void Shard::transferDone(CURL* easy, CURLcode code)
{
    Transfer* t = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
    if (t && t->easy == easy)
        finishRunning(t, code);
}

void Shard::finishRunning(Transfer* t, CURLcode code)
{
    const qint64 at = now();
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RETRY_AFTER, &retryAfter);
    const char* effective = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);

    FetchResult r;
    r.url = t->url;
    r.status = int(status);
    r.finalUrl = QString::fromUtf8(effective);
    r.contentType = t->contentType;
    r.robotsTag = t->robotsTag;
    r.bytes = t->rawBytes;
    if (t->failure != FetchError::None) {
        r.kind = t->failure;
        r.error = t->failureText;
    } else if (code != CURLE_OK && !t->truncated && !t->abandoned) {
        r.kind = classify(code);
        if (code == CURLE_PROXY)
            r.kind = proxyFailure(t->easy);
        r.error = QString::fromUtf8(t->errorText[0] ? t->errorText : curl_easy_strerror(code));
    } else if (t->inflater && !t->inflater->atEnd() && !t->truncated) {
        r.kind = FetchError::Reset;
        r.error = QStringLiteral("compressed body cut short");
    } else {
        r.completed = true;
        r.truncated = t->truncated;
        r.abandoned = t->abandoned;
        r.body = std::exchange(t->body, {});
        if (!t->options.followRedirects && t->isRedirect())
            r.location = QString::fromUtf8(t->location);
        if (isBlockedStatus(r.status))
            r.kind = FetchError::Blocked;
        else if (r.status == 206 && !rangeIsWhole(t->contentRange, t->rawBytes))
            r.kind = FetchError::Partial;
    }
    release(t);
    t->body.clear();
    const bool died = m_policy.finished(t->host, healthOf(r.kind, r.status), at);

    if (r.completed && (r.status == 429 || r.status == 503) && t->options.retryBlocked
        && t->attempt < m_settings.retries) {
        // The host asked for a pause: nothing new starts there until it is over, and this page is
        // the first to go once it is.
        const qint64 asked = retryAfter > 0 ? qint64(retryAfter) * 1000 : qint64(kFirstBackoffMs) << t->attempt;
        m_policy.pauseUntil(t->host, at + std::clamp<qint64>(asked, 0, m_settings.backoffCapMs));
        ++t->attempt;
        wait(t);
    } else {
        complete(t, std::move(r));
    }
    if (died)
        failWaiting(t->host);
}

void Shard::wait(Transfer* t)
{
    t->state = Transfer::State::Waiting;
    std::deque<Transfer*>& queue = m_waiting[t->host];
    const auto at = std::find_if(queue.begin(), queue.end(), [t](const Transfer* o) { return o->id > t->id; });
    queue.insert(at, t);
}

void Shard::complete(Transfer* t, FetchResult result)
{
    const quint64 id = t->id;
    finalized(result, t->createdAt);
    // The page's own reader, where it wants to run here: the body need not cross threads.
    if (t->options.onFetchThread)
        t->options.onFetchThread(result);
    // Freed at the end of the pass, as the caller may still look at it.
    const auto it = m_transfers.find(id);
    m_finished.push_back(std::move(it->second));
    m_transfers.erase(it);
    m_pending.push_back({ id, false, std::move(result) });
}

void Shard::failEarly(Transfer* t, FetchError kind, const QString& text)
{
    FetchResult r;
    r.url = t->url;
    r.kind = kind;
    r.error = text;
    complete(t, std::move(r));
}

void Shard::failWaiting(const QString& host)
{
    const auto it = m_waiting.find(host);
    if (it == m_waiting.end())
        return;
    const std::deque<Transfer*> doomed = std::move(it.value());
    m_waiting.erase(it);
    for (Transfer* t : doomed)
        failEarly(t, FetchError::HostNotAnswering, QStringLiteral("host not answering"));
}

void Shard::expireSilent()
{
    const qint64 at = now();
    const QList<Transfer*> live = m_running;
    bool turnedQuiet = false;
    for (Transfer* t : live) {
        if (at - t->lastActivity >= t->limits.timeoutMs) {
            t->failure = FetchError::TimedOut;
            t->failureText = QStringLiteral("timed out");
            finishRunning(t, CURLE_OPERATION_TIMEDOUT);
        } else if (quietEnabled() && !t->heard && !t->quiet && at - t->startedAt >= m_settings.quietAfterMs) {
            t->quiet = true;
            {
                const std::lock_guard lock(m_budget.lock);
                ++m_budget.quiet;
            }
            turnedQuiet = true;
            m_pending.push_back({ t->id, true, {} });
        }
    }
    if (turnedQuiet)
        freed();
}

void Shard::settled()
{
    takeInbox();
    admit();
    // What admitting fails at once (a dead host's pages) goes out in the same pass.
    while (!m_pending.empty()) {
        {
            // Under the lock, which the owner takes once the threads have stopped.
            const std::lock_guard lock(m_outbox.lock);
            for (FetchEvent& e : m_pending)
                m_outbox.events.push_back(std::move(e));
            if (!std::exchange(m_outbox.wakePending, true))
                QMetaObject::invokeMethod(m_outbox.owner, "drainResults", Qt::QueuedConnection);
        }
        m_pending.clear();
        // Results handed out made room under the limits of their hosts.
        admit();
    }
    m_finished.clear();
    armWake();
}

void Shard::armWake()
{
    const qint64 at = now();
    qint64 earliest = kNever;
    for (const Transfer* t : std::as_const(m_running)) {
        earliest = std::min(earliest, t->lastActivity + t->limits.timeoutMs);
        if (quietEnabled() && !t->heard && !t->quiet)
            earliest = std::min(earliest, t->startedAt + m_settings.quietAfterMs);
    }
    bool mayStart = false;
    {
        const std::lock_guard lock(m_budget.lock);
        mayStart = m_budget.mayStart();
    }
    if (mayStart) {
        for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it) {
            qint64 openAt = -1;
            if (m_policy.gate(it.key(), at, &openAt) == HostPolicy::Gate::Wait && openAt >= 0)
                earliest = std::min(earliest, openAt);
        }
    }
    if (earliest == kNever || (m_wake.isActive() && m_wakeAt <= earliest))
        return;
    m_wakeAt = earliest;
    m_wake.start(int(std::clamp<qint64>(earliest - at, 0, std::numeric_limits<int>::max())));
}

void Shard::drop(quint64 id)
{
    const auto it = m_transfers.find(id);
    if (it == m_transfers.end())
        return;
    Transfer* t = it->second.get();
    if (t->state == Transfer::State::Running) {
        release(t);
        m_policy.finished(t->host, HostPolicy::Outcome::Neutral, now());
    } else if (t->state == Transfer::State::Waiting) {
        const auto queue = m_waiting.find(t->host);
        if (queue != m_waiting.end()) {
            queue->erase(std::remove(queue->begin(), queue->end(), t), queue->end());
            if (queue->empty())
                m_waiting.erase(queue);
        }
    }
    m_transfers.erase(it);
}

} // namespace PageFetcherThreads

using PageFetcherThreads::Shard;
using PageFetcherThreads::ShardThread;

namespace {

// libcurl's share (cookies, TLS sessions) is used by every thread; these are its locks.
struct ShareLocks {
    std::mutex locks[CURL_LOCK_DATA_LAST];

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<ShareLocks*>(self)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<ShareLocks*>(self)->locks[data].unlock(); }
};

} // namespace

class PageFetcher::Private {
public:
    explicit Private(PageFetcher* owner);
    ~Private();

    void applySettings();
    void buildShards();
    void stopShards();
    int shardFor(const QString& host);
    FetchReply* get(const QString& url, const HeaderList& headers, const FetchOptions& options);
    void drop(quint64 id);
    void abortAll();
    void drainResults();
    void post(Shard* shard, Shard::Command command);
    void wakeShards();

    PageFetcher* q;
    FetchSettings settings;
    ShareLocks shareLocks;
    CURLSH* share = nullptr;
    Budget budget;
    Shard::Outbox outbox;
    // One shard per thread; with one thread it runs on the owner's, with no thread of its own.
    std::vector<std::unique_ptr<ShardThread>> threads;
    std::unique_ptr<Shard> local;
    std::vector<Shard*> shards;
    quint64 nextId = 1;
    struct Live {
        FetchReply* reply;
        int shard; // -1: failed before it reached one
        QString host;
    };
    std::unordered_map<quint64, Live> replies; // made and not yet finished or dropped
    void forget(std::unordered_map<quint64, Live>::iterator it);
    // Which shard each host was dealt to: a host stays on its shard, whose HostPolicy remembers it.
    // A new host goes to the shard with the fewest requests. Past kForgetHostsAbove hosts, those
    // with nothing in flight are forgotten, as HostPolicy forgets idle hosts.
    static constexpr qsizetype kForgetHostsAbove = 16384;
    QHash<QString, int> hostShard;
    std::vector<int> shardLive; // requests in flight per shard
    // Shards to wake for what was posted to them, once this thread is through with its turn: one
    // wake for many requests.
    std::vector<Shard*> toWake;
    bool wakePosted = false;
};

PageFetcher::Private::Private(PageFetcher* owner)
    : q(owner)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ShareLocks::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ShareLocks::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, &shareLocks);
    // Cookies live for the session as in a browser, shared by every request; TLS sessions are
    // resumed across connections.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    outbox.owner = owner;
    watchOwner(owner);
    applySettings();
}

PageFetcher::Private::~Private()
{
    stopShards();
    curl_share_cleanup(share);
}

void PageFetcher::Private::applySettings()
{
    const std::lock_guard lock(budget.lock);
    budget.total = std::max(1, settings.total);
    const bool quiet = settings.quietAfterMs > 0 && settings.total > 1;
    budget.openCap = quiet ? budget.total * std::max(1, settings.openFactor) : budget.total;
}

void PageFetcher::Private::buildShards()
{
    const int n = settings.threadCount();
    {
        const std::lock_guard lock(budget.lock);
        budget.stopping = false;
    }
    if (n == 1) {
        local = std::make_unique<Shard>(share, budget, outbox, settings);
        shards = { local.get() };
    } else {
        for (int i = 0; i < n; ++i) {
            threads.push_back(std::make_unique<ShardThread>(share, budget, outbox, settings));
            shards.push_back(threads.back()->startShard());
        }
    }
    for (Shard* s : shards)
        s->setPeers(shards);
    shardLive.assign(shards.size(), 0);
    hostShard.clear();
}

void PageFetcher::Private::stopShards()
{
    {
        const std::lock_guard lock(budget.lock);
        budget.stopping = true;
    }
    for (const auto& t : threads) {
        t->quit();
        t->wait();
    }
    threads.clear();
    local.reset();
    shards.clear();
    toWake.clear();
    // The threads' last touches of what they shared are ordered before what this thread does with
    // it next (destroying it, among others) by these locks: the end of a QThread is not seen by
    // ThreadSanitizer.
    {
        const std::lock_guard lock(budget.lock);
    }
    for (std::mutex& m : shareLocks.locks) {
        const std::lock_guard lock(m);
    }
    const std::lock_guard lock(outbox.lock);
    outbox.events.clear();
}

int PageFetcher::Private::shardFor(const QString& host)
{
    if (const auto it = hostShard.constFind(host); it != hostShard.cend())
        return *it;
    if (hostShard.size() >= kForgetHostsAbove) {
        QHash<QString, int> busyHosts;
        for (const auto& [id, live] : replies) {
            if (live.shard >= 0)
                busyHosts.insert(live.host, live.shard);
        }
        hostShard = std::move(busyHosts);
    }
    const int least = int(std::min_element(shardLive.begin(), shardLive.end()) - shardLive.begin());
    hostShard.insert(host, least);
    return least;
}

void PageFetcher::Private::forget(std::unordered_map<quint64, Live>::iterator it)
{
    if (it->second.shard >= 0)
        --shardLive[size_t(it->second.shard)];
    replies.erase(it);
}

FetchReply* PageFetcher::Private::get(const QString& url, const HeaderList& headers, const FetchOptions& options)
{
    // The threads start with the first request; a new number of them is taken up once nothing is in
    // flight.
    if (shards.empty() || (replies.empty() && int(shards.size()) != settings.threadCount())) {
        stopShards();
        buildShards();
    }
    auto t = std::make_unique<Transfer>();
    t->id = nextId++;
    auto* reply = new FetchReply(q, t->id);
    replies.emplace(t->id, Live { reply, -1, {} });
    t->url = url;
    t->headers = headers;
    t->options = options;
    t->limits = settings.limits;
    t->createdAt = now();

    const QUrl target(url, QUrl::TolerantMode);
    if (const auto [kind, text] = rejection(url, target); kind != FetchError::None) {
        FetchResult r;
        r.url = url;
        r.kind = kind;
        r.error = text;
        bool wakeUp = false;
        {
            const std::lock_guard lock(outbox.lock);
            outbox.events.push_back({ t->id, false, std::move(finalized(r, t->createdAt)) });
            wakeUp = !std::exchange(outbox.wakePending, true);
        }
        if (wakeUp)
            QMetaObject::invokeMethod(q, "drainResults", Qt::QueuedConnection);
        return reply;
    }
    t->target = target.toEncoded(QUrl::FullyEncoded | QUrl::RemoveFragment);
    t->host = hostKey(target);
    const int shard = shardFor(t->host);
    Live& live = replies[t->id];
    live.shard = shard;
    live.host = t->host;
    ++shardLive[size_t(shard)];
    Shard::Command c;
    c.transfer = std::move(t);
    post(shards[size_t(shard)], std::move(c));
    return reply;
}

void PageFetcher::Private::post(Shard* shard, Shard::Command command)
{
    if (!shard->enqueue(std::move(command)))
        return;
    // A thread with time to spare wakes the shard at once, where a request's every microsecond
    // counts; a busy one wakes each shard once for all it posted in its turn.
    if (ownerIdlePermille.load(std::memory_order_relaxed) > 500) {
        shard->wakeForInbox();
        return;
    }
    toWake.push_back(shard);
    if (!std::exchange(wakePosted, true))
        QMetaObject::invokeMethod(q, "wakeShards", Qt::QueuedConnection);
}

void PageFetcher::Private::wakeShards()
{
    wakePosted = false;
    const std::vector<Shard*> woken = std::exchange(toWake, {});
    for (Shard* s : woken)
        s->wakeForInbox();
}

void PageFetcher::Private::drainResults()
{
    std::deque<FetchEvent> events;
    {
        const std::lock_guard lock(outbox.lock);
        events.swap(outbox.events);
        outbox.wakePending = false;
    }
    // A receiver may make or drop requests, or drop the fetcher itself.
    QPointer<PageFetcher> alive(q);
    for (FetchEvent& e : events) {
        const auto it = replies.find(e.id);
        if (it == replies.end())
            continue;
        FetchReply* reply = it->second.reply;
        if (e.quiet) {
            reply->markQuiet();
        } else {
            forget(it);
            reply->deliver(e.result);
        }
        if (!alive)
            return;
    }
}

void PageFetcher::Private::drop(quint64 id)
{
    const auto it = replies.find(id);
    if (it == replies.end())
        return;
    const int shard = it->second.shard;
    forget(it);
    if (shard < 0)
        return;
    Shard::Command c;
    c.kind = Shard::Command::Kind::Drop;
    c.id = id;
    post(shards[size_t(shard)], std::move(c));
}

void PageFetcher::Private::abortAll()
{
    std::vector<FetchReply*> live;
    live.reserve(replies.size());
    for (const auto& [id, entry] : replies)
        live.push_back(entry.reply);
    replies.clear();
    std::fill(shardLive.begin(), shardLive.end(), 0);
    for (FetchReply* reply : live)
        reply->abort();
    for (Shard* s : shards) {
        Shard::Command c;
        c.kind = Shard::Command::Kind::DropAll;
        post(s, std::move(c));
    }
}

FetchReply::FetchReply(PageFetcher* fetcher, quint64 id)
    : QObject(fetcher)
    , m_fetcher(fetcher)
    , m_id(id)
{
}

FetchReply::~FetchReply()
{
    if (!m_done)
        m_fetcher->drop(m_id);
}

void FetchReply::abort()
{
    if (m_done)
        return;
    m_done = true;
    m_fetcher->drop(m_id);
    deleteLater();
}

void FetchReply::markQuiet()
{
    if (!m_done)
        emit quiet();
}

void FetchReply::deliver(const FetchResult& result)
{
    if (m_done)
        return;
    m_done = true;
    // Scheduled before the signal, so a receiver may abort or drop the fetcher without harm.
    deleteLater();
    emit finished(result);
}

PageFetcher::PageFetcher(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
}

PageFetcher::~PageFetcher()
{
    abortAll();
}

void PageFetcher::setSettings(const FetchSettings& settings)
{
    d->settings = settings;
    d->applySettings();
    for (Shard* s : d->shards) {
        Shard::Command c;
        c.kind = Shard::Command::Kind::Settings;
        c.settings = settings;
        d->post(s, std::move(c));
    }
}

const FetchSettings& PageFetcher::settings() const
{
    return d->settings;
}

void PageFetcher::setLimits(const FetchLimits& limits)
{
    d->settings.limits = limits;
}

const FetchLimits& PageFetcher::limits() const
{
    return d->settings.limits;
}

FetchReply* PageFetcher::get(const QString& url, const HeaderList& headers, const FetchOptions& options)
{
    return d->get(url, headers, options);
}

void PageFetcher::abortAll()
{
    d->abortAll();
}

int PageFetcher::inFlight() const
{
    return int(d->replies.size());
}

PageFetcher::IdleShares PageFetcher::idleShares()
{
    IdleShares shares;
    shares.owner = double(ownerIdlePermille.load(std::memory_order_relaxed)) / 1000;
    threadLoad.roll();
    shares.fetchThread = threadLoad.lastIdle;
    return shares;
}

HeaderList PageFetcher::noCacheHeaders()
{
    return { { QByteArrayLiteral("If-Modified-Since"), QByteArrayLiteral("0") } };
}

void PageFetcher::drop(quint64 id)
{
    d->drop(id);
}

void PageFetcher::drainResults()
{
    d->drainResults();
}

void PageFetcher::wakeShards()
{
    d->wakeShards();
}

#include "pagefetcher.moc"
