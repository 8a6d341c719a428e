#include "pagefetcher.h"

#include "bodyinflater.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// Errors that QNetworkAccessManager reports for an HTTP error status after the whole response
// arrived; every other error means the transfer itself failed.
bool isStatusError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError
        || (code >= 401 && code <= 499);
}

// Names under "invalid" never resolve (RFC 6761); answering at once spares an offline machine a
// resolver time-out.
bool isReservedInvalidHost(QString host)
{
    if (host.endsWith(u'.'))
        host.chop(1);
    return host == u"invalid" || host.endsWith(u".invalid");
}

QString rejectReason(const QString& text, const QUrl& url)
{
    if (text.isEmpty())
        return QStringLiteral("empty URL");
    if (!url.isValid() || url.isRelative())
        return QStringLiteral("not an absolute URL");
    const QString scheme = url.scheme();
    if (scheme != u"http" && scheme != u"https")
        return QStringLiteral("unsupported scheme: ") + scheme;
    if (url.host().isEmpty())
        return QStringLiteral("no host");
    if (isReservedInvalidHost(url.host()))
        return QStringLiteral("host not found");
    return {};
}

bool statusHasBody(int status)
{
    return !(status == 204 || status == 304 || (status >= 100 && status < 200));
}

constexpr qint64 kReadAhead = 1 << 20;
// Qt's per-host connection limit, and how many managers may share the load.
constexpr int kLaneCapacity = 6;
constexpr int kMaxLanes = 8;
const QString kOverLimit = QStringLiteral("body larger than the limit");

} // namespace

FetchReply::FetchReply(PageFetcher* fetcher, const QString& url, const FetchLimits& limits)
    : QObject(fetcher)
    , m_fetcher(fetcher)
    , m_limits(limits)
    , m_url(url)
{
}

FetchReply::~FetchReply() = default;

void FetchReply::abort()
{
    if (m_done)
        return;
    m_done = true;
    releaseReply();
    if (m_fetcher)
        m_fetcher->forget(this);
    deleteLater();
}

void FetchReply::watch(QNetworkReply* reply)
{
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &FetchReply::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &FetchReply::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, m_idle, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::redirected, m_idle, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::finished, this, &FetchReply::onFinished);
}

void FetchReply::onMetaData()
{
    if (m_done || !m_reply)
        return;
    m_idle->start();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400 && m_reply->hasRawHeader("Location"))
        return;
    bool known = false;
    const qint64 length = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&known);
    if (known && length > m_limits.maxBodyBytes)
        fail(kOverLimit);
}

void FetchReply::onReadyRead()
{
    if (m_done || !m_reply)
        return;
    m_idle->start();
    take(m_reply->readAll());
}

void FetchReply::take(const QByteArray& raw)
{
    if (raw.isEmpty())
        return;
    if (m_rawBytes == 0) {
        const QByteArray coding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
            m_inflater = std::make_unique<BodyInflater>(
                coding == "deflate" ? BodyInflater::Coding::Deflate : BodyInflater::Coding::Gzip);
        } else if (!coding.isEmpty() && coding != "identity") {
            fail(QStringLiteral("unsupported content encoding: ") + QString::fromLatin1(coding));
            return;
        }
    }
    m_rawBytes += raw.size();
    if (m_rawBytes > m_limits.maxBodyBytes) {
        fail(kOverLimit);
        return;
    }
    if (!m_inflater) {
        m_body += raw;
        return;
    }
    switch (m_inflater->feed(raw, m_body, m_limits.maxBodyBytes)) {
    case BodyInflater::Result::Ok:
        return;
    case BodyInflater::Result::OverLimit:
        fail(kOverLimit);
        return;
    case BodyInflater::Result::Corrupt:
        fail(QStringLiteral("corrupt compressed body"));
        return;
    }
}

void FetchReply::onFinished()
{
    if (m_done || !m_reply)
        return;
    onReadyRead();
    if (m_done)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error == QNetworkReply::RemoteHostClosedError && status == 0 && m_rawBytes == 0 && !m_resent && m_fetcher) {
        // After a server dropped a connection, the manager may hand this request to that dead
        // connection and fail it without sending it; the page deserves one fresh try.
        m_resent = true;
        releaseReply();
        m_fetcher->resend(this);
        return;
    }
    if (error != QNetworkReply::NoError && !(status >= 400 && isStatusError(error))) {
        fail(m_reply->errorString());
        return;
    }
    // The network manager may take a connection closed early for the end of the body.
    bool known = false;
    const qint64 announced = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&known);
    known = known && !m_reply->hasRawHeader("Transfer-Encoding"); // a chunked body overrides the length
    if (statusHasBody(status) && known && m_rawBytes < announced) {
        fail(QStringLiteral("connection closed before the end of the body"));
        return;
    }
    if (m_inflater && !m_inflater->atEnd()) {
        fail(QStringLiteral("compressed body cut short"));
        return;
    }
    FetchResult result;
    result.url = m_url;
    result.status = status;
    result.completed = true;
    result.body = std::exchange(m_body, {});
    finish(std::move(result));
}

void FetchReply::fail(const QString& reason)
{
    FetchResult result;
    result.url = m_url;
    if (m_reply)
        result.status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reason;
    finish(std::move(result));
}

void FetchReply::finish(FetchResult result)
{
    if (m_done)
        return;
    m_done = true;
    releaseReply();
    m_body.clear();
    m_inflater.reset();
    if (m_fetcher)
        m_fetcher->forget(this);
    // Scheduled before the signal, so a receiver may abort or drop the fetcher without harm.
    deleteLater();
    emit finished(result);
}

void FetchReply::releaseReply()
{
    if (m_idle)
        m_idle->stop();
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->disconnect(this);
    if (m_idle)
        reply->disconnect(m_idle);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

PageFetcher::PageFetcher(QObject* parent)
    : QObject(parent)
{
}

PageFetcher::~PageFetcher()
{
    abortAll();
}

FetchReply* PageFetcher::get(const QString& url, const HeaderList& headers)
{
    auto* reply = new FetchReply(this, url, m_limits);
    m_live.append(reply);

    const QUrl target(url, QUrl::TolerantMode);
    const QString rejected = rejectReason(url, target);
    if (!rejected.isEmpty()) {
        QTimer::singleShot(0, reply, [reply, rejected] { reply->fail(rejected); });
        return reply;
    }

    reply->m_idle = new QTimer(reply);
    reply->m_idle->setSingleShot(true);
    reply->m_idle->setInterval(m_limits.timeoutMs);
    connect(reply->m_idle, &QTimer::timeout, reply, [reply] { reply->fail(QStringLiteral("timed out")); });

    QNetworkRequest request(target);
    request.setMaximumRedirectsAllowed(m_limits.maxRedirects);
    // Naming the encodings ourselves keeps the body raw, so its length and its end can be checked
    // before it is inflated here.
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    reply->m_request = request;
    send(reply);
    return reply;
}

void PageFetcher::send(FetchReply* reply)
{
    reply->m_idle->start();
    reply->m_lane = pickLane();
    ++m_laneLoad[reply->m_lane];
    QNetworkReply* network = m_lanes.at(reply->m_lane)->get(reply->m_request);
    // Bounds what the network thread reads ahead of us, so the cap also bounds memory when this
    // thread is busy.
    network->setReadBufferSize(kReadAhead);
    reply->watch(network);
}

void PageFetcher::resend(FetchReply* reply)
{
    if (reply->m_lane >= 0)
        --m_laneLoad[std::exchange(reply->m_lane, -1)];
    send(reply);
}

void PageFetcher::abortAll()
{
    const auto live = std::exchange(m_live, {});
    for (const QPointer<FetchReply>& reply : live) {
        if (reply)
            reply->abort();
    }
}

int PageFetcher::inFlight() const
{
    return int(m_live.size());
}

void PageFetcher::forget(FetchReply* reply)
{
    m_live.removeOne(reply);
    if (reply->m_lane >= 0)
        --m_laneLoad[std::exchange(reply->m_lane, -1)];
}

int PageFetcher::pickLane()
{
    int best = -1;
    for (int i = 0; i < m_lanes.size(); ++i) {
        if (m_laneLoad.at(i) < kLaneCapacity)
            return i;
        if (best < 0 || m_laneLoad.at(i) < m_laneLoad.at(best))
            best = i;
    }
    if (m_lanes.size() < kMaxLanes) {
        auto* manager = new QNetworkAccessManager(this);
        // No cache may answer or add conditional headers: every page comes from its server.
        manager->setCache(nullptr);
        m_lanes.append(manager);
        m_laneLoad.append(0);
        return int(m_lanes.size() - 1);
    }
    return best;
}
