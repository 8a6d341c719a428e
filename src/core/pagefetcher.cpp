#include "pagefetcher.h"

#include "bodyinflater.h"
#include "curlmulti.h"
#include "hostpolicy.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Stands for "no deadline"; being the largest value, it loses every std::min in armWake.
constexpr qint64 kNever = std::numeric_limits<qint64>::max();
constexpr int kFirstBackoffMs = 1000;

qint64 now()
{
    using namespace std::chrono;
    // A steady clock: setting the system time moves no deadline. The values are good for
    // differences only, not as dates.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Names under "invalid" never resolve (RFC 6761); answering at once spares an offline machine a
// resolver time-out.
bool isReservedInvalidHost(QString host)
{
    // A trailing dot marks a fully qualified name, so "x.invalid." is the same host as
    // "x.invalid".
    if (host.endsWith(u'.'))
        host.chop(1);
    return host == u"invalid" || host.endsWith(u".invalid");
}

std::pair<FetchError, QString> rejection(const QString& text, const QUrl& url)
{
    // FetchError::None means the URL may be queued. The tests go from general to particular, so
    // the text names the first thing wrong.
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

// Curl's codes reduced to the kinds a caller tells apart; a code not listed becomes BadResponse.
// For CURLE_PROXY, finishRunning asks proxyFailure for a closer answer.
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
    // The detail is kept in the handle, so it has to be read before `release` resets that handle.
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
    // The kind is looked at before the status: a page that timed out after its headers counts as
    // NoAnswer. A connection reset counts as Answered if a status had come, else as Neutral.
    if (kind == FetchError::Refused || kind == FetchError::TimedOut || kind == FetchError::HostNotFound)
        return HostPolicy::Outcome::NoAnswer;
    return status > 0 ? HostPolicy::Outcome::Answered : HostPolicy::Outcome::Neutral;
}

bool proxyFromEnvironment()
{
    // HTTP_PROXY in capitals is left out because curl itself ignores that spelling.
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
    // Curl hands over header lines with their line end, so CR and LF come off at the back too.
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
    // Requires at least one character before the dash, and the slash after it, so the slices below
    // stay within the text.
    if (dash <= 0 || slash <= dash)
        return false;
    bool okFirst = false, okLast = false, okTotal = false;
    const qint64 first = range.first(dash).toLongLong(&okFirst);
    const qint64 last = range.sliced(dash + 1, slash - dash - 1).toLongLong(&okLast);
    const qint64 total = range.sliced(slash + 1).toLongLong(&okTotal);
    // "bytes 0-99/100" with 100 bytes received is whole; "bytes 0-49/100" is not. A total of "*"
    // does not parse as a number and so counts as a part.
    return okFirst && okLast && okTotal && first == 0 && last + 1 == total && total == received;
}

bool headerIs(QByteArrayView line, QByteArrayView name)
{
    // The size is compared first so that `at` stays within the line. The colon has to follow the
    // name directly, which keeps a longer name with the same beginning from matching.
    return line.size() > name.size() && line.at(name.size()) == ':'
        && QByteArrayView(line.first(name.size())).compare(name, Qt::CaseInsensitive) == 0;
}

// One page request, from `get` until its result is handed out.
struct Transfer {
    // Tells where the pointer to this request is held: Waiting in its host's queue, Running in
    // `running`, Done by id in `ready`. A retry goes from Running back to Waiting.
    enum class State { Waiting, Running, Done };

    quint64 id = 0;
    // Becomes null when the caller deletes the reply, so it is tested before use.
    QPointer<FetchReply> reply;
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
    // Curl does not copy this list; it must live as long as the handle uses it. `release` frees
    // it.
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
        // Stopping curl from a callback makes it report a mere write error, so the real cause is
        // noted here, and finishRunning prefers it to curl's code.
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
        // Curl takes a returned count other than n as a failed write and ends the transfer.
        return static_cast<Transfer*>(self)->onHeaderLine(QByteArrayView(data, qsizetype(n))) ? n : 0;
    }

    static size_t bodyCallback(char* data, size_t size, size_t count, void* self)
    {
        const size_t n = size * count;
        return static_cast<Transfer*>(self)->onBody(QByteArrayView(data, qsizetype(n))) ? n : 0;
    }
};

} // namespace

class PageFetcher::Private final : public CurlMulti::Client {
public:
    explicit Private(PageFetcher* owner);
    ~Private();

    void applySettings();
    FetchReply* get(const QString& url, const HeaderList& headers, const FetchOptions& options);
    void drop(quint64 id);
    void abortAll();

    void transferDone(CURL* easy, CURLcode code) override;
    void settled() override;

    void schedule();
    void admit();
    void start(Transfer* t, qint64 at);
    void finishRunning(Transfer* t, CURLcode code);
    void release(Transfer* t);
    void complete(Transfer* t, FetchResult result);
    void failEarly(Transfer* t, FetchError kind, const QString& text);
    void failWaiting(const QString& host);
    void wait(Transfer* t);
    // False when a receiver of `quiet` dropped the fetcher.
    bool expireSilent();
    // With a total of 1, a quiet request keeps its slot and nothing is started beside it.
    bool quietEnabled() const { return settings.quietAfterMs > 0 && settings.total > 1; }
    int openCap() const;
    bool mayAdmit() const;
    void armWake();
    CURL* takeEasy();

    PageFetcher* q;
    FetchSettings settings;
    QByteArray userAgent;
    QByteArray proxy;
    HostPolicy policy;
    CURLSH* share = nullptr;
    std::vector<CURL*> spareEasy;
    std::unique_ptr<CurlMulti> multi;
    QTimer kick; // a pass over the waiting requests after `get`
    QTimer wake; // the earliest deadline: a silence time-out, a host's delay or pause
    // The time `wake` is set for, compared in armWake to see whether a new deadline is earlier.
    qint64 wakeAt = kNever;
    quint64 nextId = 1;
    // Owns every request until it is delivered or dropped. `waiting` and `running` hold plain
    // pointers into it, so a request has to leave them before it is erased here.
    std::unordered_map<quint64, std::unique_ptr<Transfer>> transfers;
    QHash<QString, std::deque<Transfer*>> waiting; // per host, in the order of the requests
    QList<Transfer*> running;
    int quietRunning = 0; // of `running`, those that no longer count against the total
    // Ids instead of pointers: a request dropped before its turn is simply not found in
    // `transfers` and is passed over.
    std::deque<quint64> ready; // results to hand out, in the order they came
};

PageFetcher::Private::Private(PageFetcher* owner)
    : q(owner)
{
    static std::once_flag once;
    // curl_global_init acts on the whole process, so it runs once however many fetchers are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    share = curl_share_init();
    // Cookies live for the session as in a browser, shared by every request; TLS sessions are
    // resumed across connections.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    multi = std::make_unique<CurlMulti>(this);
    kick.setSingleShot(true);
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    QObject::connect(&kick, &QTimer::timeout, q, [this] { settled(); });
    QObject::connect(&wake, &QTimer::timeout, q, [this] {
        // Cleared first, because the timer has fired and no deadline is set any more.
        wakeAt = kNever;
        // After false this object is gone, and calling settled() would touch freed memory.
        if (expireSilent())
            settled();
    });
    applySettings();
}

PageFetcher::Private::~Private()
{
    // curl's order: the multi handle (and the connections it caches) before the easy handles,
    // and those before the share they use.
    multi.reset();
    // abortAll in ~PageFetcher has already released the running transfers, so their handles are in
    // this list too.
    for (CURL* easy : spareEasy)
        curl_easy_cleanup(easy);
    curl_share_cleanup(share);
}

void PageFetcher::Private::applySettings()
{
    userAgent = (settings.userAgent.isEmpty() ? FetchSettings::defaultUserAgent() : settings.userAgent).toUtf8();
    proxy = settings.proxy.toUtf8();
    // Lower bounds keep a zero or negative setting from stopping everything: at least one request
    // per host may run, and delays are not negative.
    policy.setRules({ std::max(1, settings.perHost), std::max(0, settings.delayMs),
        std::max(1, settings.deadHostFailures), std::max(0, settings.deadHostRetryMs) });
    CURLM* m = multi->handle();
    const long total = std::max(1, settings.total);
    // openCap rather than total: a quiet request no longer counts against the total but still
    // holds its connection, and curl must leave room for both.
    curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(openCap()));
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, total);
    // Through an HTTP proxy curl counts the proxy as the host of every plain http request, so its
    // own limit per host would become a limit on everything; the limit per host is also kept
    // here, per request, so curl's is only a second guard where it means the same.
    const bool viaProxy = !proxy.isEmpty() || proxyFromEnvironment();
    curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, viaProxy ? 0L : long(std::max(1, settings.perHost)));
}

FetchReply* PageFetcher::Private::get(const QString& url, const HeaderList& headers, const FetchOptions& options)
{
    auto t = std::make_unique<Transfer>();
    t->id = nextId++;
    auto* reply = new FetchReply(q, t->id);
    t->reply = reply;
    t->url = url;
    t->headers = headers;
    t->options = options;
    t->limits = settings.limits;
    // Taken when the request is made, so elapsedMs includes the time spent waiting in the queue
    // and in retries.
    t->createdAt = now();
    Transfer* raw = t.get();
    transfers.emplace(t->id, std::move(t));

    const QUrl target(url, QUrl::TolerantMode);
    // A rejected URL still gets a reply, and its result goes through `ready` like any other. It is
    // delivered from the timer, after the caller has had the chance to connect to `finished`.
    if (const auto [kind, text] = rejection(url, target); kind != FetchError::None) {
        failEarly(raw, kind, text);
    } else {
        raw->target = target.toEncoded(QUrl::FullyEncoded | QUrl::RemoveFragment);
        raw->host = hostKey(target);
        waiting[raw->host].push_back(raw);
    }
    schedule();
    return reply;
}

void PageFetcher::Private::schedule()
{
    // A zero timer fires once control is back in the event loop, so many calls of `get` in a row
    // lead to one pass over the queues.
    if (!kick.isActive())
        kick.start(0);
}

CURL* PageFetcher::Private::takeEasy()
{
    if (spareEasy.empty()) {
        CURL* easy = curl_easy_init();
        // Cookies from the shared jar; a reset keeps both. A cookie given before the share starts
        // the handle's cookie engine (its own jar goes when the share comes): the usual
        // CURLOPT_COOKIEFILE "" leaks its list of file names in libcurl 7.88.
        curl_easy_setopt(easy, CURLOPT_COOKIELIST, "Set-Cookie: engine=on; domain=.invalid");
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
        return easy;
    }
    CURL* easy = spareEasy.back();
    spareEasy.pop_back();
    return easy;
}

void PageFetcher::Private::admit()
{
    const qint64 at = now();
    // Each round starts one request and then asks all gates again, because a start changes what
    // the policy allows for that host.
    while (mayAdmit() && !waiting.isEmpty()) {
        Transfer* next = nullptr;
        for (auto it = waiting.begin(); it != waiting.end();) {
            qint64 openAt = -1;
            const HostPolicy::Gate gate = policy.gate(it.key(), at, &openAt);
            if (gate == HostPolicy::Gate::Dead) {
                // The queue is moved out before its entry is erased, which would destroy it; the
                // transfers themselves still live in `transfers`.
                const std::deque<Transfer*> doomed = std::move(it.value());
                it = waiting.erase(it);
                for (Transfer* t : doomed)
                    failEarly(t, FetchError::HostNotAnswering, QStringLiteral("host not answering"));
                continue;
            }
            // Each queue is in id order, so its front is that host's oldest request, and the
            // lowest front among the open hosts goes next. If A waits with 1 and 4 but is closed,
            // and B waits with 2, then 2 starts.
            if (gate == HostPolicy::Gate::Open && (!next || it->front()->id < next->id))
                next = it->front();
            ++it;
        }
        if (!next)
            return;
        // Taken off the queue before `start`: a start that fails at once can clear this host's
        // queue through failWaiting, which would invalidate the iterator.
        auto it = waiting.find(next->host);
        it->pop_front();
        if (it->empty())
            waiting.erase(it);
        start(next, at);
    }
}

void PageFetcher::Private::start(Transfer* t, qint64 at)
{
    t->state = Transfer::State::Running;
    t->lastActivity = at;
    t->startedAt = at;
    t->heard = false;
    if (t->quiet)
        ++quietRunning;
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
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.constData());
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
    if (!proxy.isEmpty())
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());

    policy.started(t->host, at);
    running.append(t);
    if (!multi->add(easy)) {
        t->failure = FetchError::BadResponse;
        t->failureText = QStringLiteral("could not start the request");
        finishRunning(t, CURLE_FAILED_INIT);
    }
}

void PageFetcher::Private::release(Transfer* t)
{
    // The quiet count goes down only if the request really was in `running`, so releasing twice
    // does not count twice.
    if (running.removeOne(t) && t->quiet)
        --quietRunning;
    if (t->easy) {
        // The order matters: the handle leaves the multi, then the reset drops its pointers into
        // the transfer, and only then are the headers freed and the transfer free to go. The
        // handle is kept for reuse.
        multi->remove(t->easy);
        curl_easy_reset(t->easy);
        spareEasy.push_back(t->easy);
        t->easy = nullptr;
    }
    curl_slist_free_all(t->requestHeaders);
    t->requestHeaders = nullptr;
    t->inflater.reset();
}

void PageFetcher::Private::transferDone(CURL* easy, CURLcode code)
{
    Transfer* t = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
    // A report counts only if the request still uses this very handle.
    if (t && t->easy == easy)
        finishRunning(t, code);
}

void PageFetcher::Private::finishRunning(Transfer* t, CURLcode code)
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
    const bool died = policy.finished(t->host, healthOf(r.kind, r.status), at);

    if (r.completed && (r.status == 429 || r.status == 503) && t->options.retryBlocked
        && t->attempt < settings.retries) {
        // The host asked for a pause: nothing new starts there until it is over, and this page is
        // the first to go once it is.
        const qint64 asked = retryAfter > 0 ? qint64(retryAfter) * 1000 : qint64(kFirstBackoffMs) << t->attempt;
        policy.pauseUntil(t->host, at + std::clamp<qint64>(asked, 0, settings.backoffCapMs));
        ++t->attempt;
        wait(t);
    } else {
        complete(t, std::move(r));
    }
    if (died)
        failWaiting(t->host);
}

void PageFetcher::Private::wait(Transfer* t)
{
    t->state = Transfer::State::Waiting;
    std::deque<Transfer*>& queue = waiting[t->host];
    // Goes before the first younger request, which keeps the queue in id order, as `admit` relies
    // on. Request 5 returning to a queue of 7 and 9 becomes its front.
    const auto at = std::find_if(queue.begin(), queue.end(), [t](const Transfer* o) { return o->id > t->id; });
    queue.insert(at, t);
}

void PageFetcher::Private::complete(Transfer* t, FetchResult result)
{
    result.elapsedMs = now() - t->createdAt;
    if (result.kind != FetchError::None) {
        result.reason = fetchErrorText(result.kind);
        if (result.kind == FetchError::Blocked)
            result.reason += QStringLiteral(" (HTTP ") + QString::number(result.status) + u')';
    }
    t->result = std::move(result);
    t->state = Transfer::State::Done;
    // No signal is sent from here, so the loops in `admit` and expireSilent can go on without a
    // receiver changing the lists under them.
    ready.push_back(t->id);
}

void PageFetcher::Private::failEarly(Transfer* t, FetchError kind, const QString& text)
{
    FetchResult r;
    r.url = t->url;
    r.kind = kind;
    r.error = text;
    complete(t, std::move(r));
    // Nothing else may be about to run `settled`, so a pass is scheduled to deliver this result.
    schedule();
}

void PageFetcher::Private::failWaiting(const QString& host)
{
    const auto it = waiting.find(host);
    if (it == waiting.end())
        return;
    const std::deque<Transfer*> doomed = std::move(it.value());
    waiting.erase(it);
    for (Transfer* t : doomed)
        failEarly(t, FetchError::HostNotAnswering, QStringLiteral("host not answering"));
}

bool PageFetcher::Private::expireSilent()
{
    const qint64 at = now();
    // A copy, because finishRunning takes entries out of `running` during the loop.
    const QList<Transfer*> live = running;
    QList<QPointer<FetchReply>> turnedQuiet;
    for (Transfer* t : live) {
        // Measured from the last byte or header, not from the start, so each piece that arrives
        // renews the time allowed.
        if (at - t->lastActivity >= t->limits.timeoutMs) {
            t->failure = FetchError::TimedOut;
            t->failureText = QStringLiteral("timed out");
            finishRunning(t, CURLE_OPERATION_TIMEDOUT);
        } else if (quietEnabled() && !t->heard && !t->quiet && at - t->startedAt >= settings.quietAfterMs) {
            // The request goes on running; it only stops counting against the total, so that
            // another can start beside it.
            t->quiet = true;
            ++quietRunning;
            turnedQuiet.append(t->reply);
        }
    }
    // A receiver may make or drop requests, or drop the fetcher itself.
    QPointer<PageFetcher> alive(q);
    // Signals are sent only after the loop over the transfers, since a receiver that drops a
    // request would free one the loop still has to visit.
    for (const QPointer<FetchReply>& reply : std::as_const(turnedQuiet)) {
        if (reply)
            reply->markQuiet();
        if (!alive)
            return false;
    }
    return true;
}

int PageFetcher::Private::openCap() const
{
    const int total = std::max(1, settings.total);
    // With a total of 4 and an openFactor of 3, up to 12 requests may be open, of which at most 4
    // are admitted while not quiet.
    return quietEnabled() ? total * std::max(1, settings.openFactor) : total;
}

bool PageFetcher::Private::mayAdmit() const
{
    // With a total of 4 and a cap of 12: 6 running, 2 of them quiet, leaves 4 that count, so
    // nothing starts. Once a third turns quiet, 3 count and one more may go.
    return running.size() - quietRunning < std::max(1, settings.total) && running.size() < openCap();
}

void PageFetcher::Private::settled()
{
    // Starting comes before delivering, so free slots are filled without waiting for the receivers
    // to do their work.
    admit();
    if (!ready.empty()) {
        // A receiver may make or drop requests, or drop the fetcher itself.
        QPointer<PageFetcher> alive(q);
        // The queue is read afresh each round, as a receiver may cause new results or, through
        // abortAll, empty it.
        while (!ready.empty()) {
            const quint64 id = ready.front();
            ready.pop_front();
            const auto it = transfers.find(id);
            if (it == transfers.end())
                continue;
            // Taken out of the map before delivery: a `drop` from the receiver finds nothing,
            // inFlight no longer counts it, and the result outlives even the fetcher's deletion.
            const std::unique_ptr<Transfer> t = std::move(it->second);
            transfers.erase(it);
            if (t->reply)
                t->reply->deliver(t->result);
            if (!alive)
                return;
        }
        // Receivers may have asked for further pages, and those can start at once.
        admit();
    }
    armWake();
}

void PageFetcher::Private::armWake()
{
    const qint64 at = now();
    qint64 earliest = kNever;
    for (const Transfer* t : std::as_const(running)) {
        earliest = std::min(earliest, t->lastActivity + t->limits.timeoutMs);
        if (quietEnabled() && !t->heard && !t->quiet)
            earliest = std::min(earliest, t->startedAt + settings.quietAfterMs);
    }
    // Waiting hosts matter only while there is room to start something. With no room, the end of a
    // running request leads to the next pass.
    if (mayAdmit()) {
        for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
            qint64 openAt = -1;
            if (policy.gate(it.key(), at, &openAt) == HostPolicy::Gate::Wait && openAt >= 0)
                earliest = std::min(earliest, openAt);
        }
    }
    // An earlier wake-up is left as it is, even if its deadline has moved since: that pass finds
    // nothing due and sets the timer anew.
    if (earliest == kNever || (wake.isActive() && wakeAt <= earliest))
        return;
    wakeAt = earliest;
    // A deadline already past gives 0, and one too far off for the timer is cut to the largest
    // int.
    wake.start(int(std::clamp<qint64>(earliest - at, 0, std::numeric_limits<int>::max())));
}

void PageFetcher::Private::drop(quint64 id)
{
    const auto it = transfers.find(id);
    if (it == transfers.end())
        return;
    Transfer* t = it->second.get();
    if (t->state == Transfer::State::Running) {
        release(t);
        // Neutral, because a cancelled request says nothing about the host; the call is still
        // needed to balance policy.started.
        policy.finished(t->host, HostPolicy::Outcome::Neutral, now());
        // A slot has come free, which a waiting request may take.
        schedule();
    } else if (t->state == Transfer::State::Waiting) {
        const auto queue = waiting.find(t->host);
        if (queue != waiting.end()) {
            queue->erase(std::remove(queue->begin(), queue->end(), t), queue->end());
            if (queue->empty())
                waiting.erase(queue);
        }
    }
    // A request that is Done is only erased here; its id stays in `ready`, and `settled` skips it.
    transfers.erase(it);
}

void PageFetcher::Private::abortAll()
{
    // The ids are copied because each abort erases from `transfers`, and a request may be gone by
    // the time its id comes up.
    std::vector<quint64> ids;
    ids.reserve(transfers.size());
    for (const auto& [id, t] : transfers)
        ids.push_back(id);
    for (const quint64 id : ids) {
        const auto it = transfers.find(id);
        if (it == transfers.end())
            continue;
        // Aborting through the reply also marks it finished and schedules its deletion. Where the
        // caller has already deleted the reply, the request is dropped directly.
        if (FetchReply* reply = it->second->reply)
            reply->abort();
        else
            drop(id);
    }
    ready.clear();
}

FetchReply::FetchReply(PageFetcher* fetcher, quint64 id)
    : QObject(fetcher)
    , m_fetcher(fetcher)
    , m_id(id)
{
}

FetchReply::~FetchReply()
{
    // Deleting a reply is thus a way to cancel its request; once it is delivered or aborted there
    // is nothing left to drop.
    if (!m_done)
        m_fetcher->drop(m_id);
}

void FetchReply::abort()
{
    if (m_done)
        return;
    // Set before the drop, so that neither a later deliver nor the destructor acts again. An
    // aborted reply does not emit `finished`.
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
    // The last statement on purpose: a receiver may delete the fetcher, and this reply with it.
    emit finished(result);
}

PageFetcher::PageFetcher(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
}

PageFetcher::~PageFetcher()
{
    // Runs while `d` still exists. It marks the pending replies as done, so when QObject later
    // deletes them as children, their destructors do not call back into the fetcher.
    abortAll();
}

void PageFetcher::setSettings(const FetchSettings& settings)
{
    d->settings = settings;
    d->applySettings();
    // A higher total or new host rules may let waiting requests start. Requests already made keep
    // the limits they copied in `get`.
    d->schedule();
}

const FetchSettings& PageFetcher::settings() const
{
    return d->settings;
}

void PageFetcher::setLimits(const FetchLimits& limits)
{
    // Applies to requests made from now on.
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
    // Counts waiting and running requests as well as results not yet handed out.
    return int(d->transfers.size());
}

HeaderList PageFetcher::noCacheHeaders()
{
    return { { QByteArrayLiteral("If-Modified-Since"), QByteArrayLiteral("0") } };
}

void PageFetcher::drop(quint64 id)
{
    d->drop(id);
}
