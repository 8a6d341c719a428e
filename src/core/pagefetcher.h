#pragma once

#include "fetchlimits.h"
#include "fetchresult.h"

#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <memory>
#include <utility>

class BodyInflater;
class PageFetcher;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// One request in flight. Emits `finished` exactly once, later than the call that made it, unless
// aborted first; deletes itself after `finished`. The result's body is empty unless `completed`.
class FetchReply : public QObject {
    Q_OBJECT
public:
    ~FetchReply() override;
    void abort();

signals:
    void finished(const FetchResult& result);

private:
    friend class PageFetcher;
    FetchReply(PageFetcher* fetcher, const QString& url, const FetchLimits& limits);
    void watch(QNetworkReply* reply);
    void onReadyRead();
    void onMetaData();
    void onFinished();
    void take(const QByteArray& raw);
    void fail(const QString& reason);
    void finish(FetchResult result);
    void releaseReply();

    QPointer<QNetworkReply> m_reply;
    bool m_done = false;
    PageFetcher* m_fetcher = nullptr;
    int m_lane = -1; // the network manager carrying this request
    QNetworkRequest m_request;
    bool m_resent = false;
    QTimer* m_idle = nullptr;
    FetchLimits m_limits;
    QString m_url;
    QByteArray m_body;
    qint64 m_rawBytes = 0;
    std::unique_ptr<BodyInflater> m_inflater;
};

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// All page requests of the program go through this one object, asynchronously. Qt 6.4's network
// manager opens at most six connections to a host, so requests beyond that are spread over further
// managers ("lanes"); otherwise a scan of one site could never have more than six pages in flight.
class PageFetcher : public QObject {
    Q_OBJECT
public:
    explicit PageFetcher(QObject* parent = nullptr);
    ~PageFetcher() override;

    void setLimits(const FetchLimits& limits) { m_limits = limits; }
    const FetchLimits& limits() const { return m_limits; }

    // GET `url` exactly as given. A URL that is not absolute http/https fails without a request.
    // `headers` are the only ones added to the client's defaults; no cache is consulted.
    FetchReply* get(const QString& url, const HeaderList& headers = {});

    // Aborts every request in flight; none of them emits `finished` afterwards.
    void abortAll();
    int inFlight() const;

private:
    friend class FetchReply;
    void forget(FetchReply* reply);
    void send(FetchReply* reply);
    void resend(FetchReply* reply);
    int pickLane();

    QList<QNetworkAccessManager*> m_lanes;
    QList<int> m_laneLoad;
    FetchLimits m_limits;
    QList<QPointer<FetchReply>> m_live;
};
