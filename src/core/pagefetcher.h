#pragma once

#include "fetchlimits.h"
#include "fetchresult.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

// One request in flight. Emits `finished` exactly once, later than the call that made it, unless
// aborted first; deletes itself after `finished`.
class FetchReply : public QObject {
    Q_OBJECT
public:
    void abort();

signals:
    void finished(const FetchResult& result);

private:
    friend class PageFetcher;
    explicit FetchReply(QObject* parent);
    QPointer<QNetworkReply> m_reply;
    bool m_done = false;
};

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// All page requests of the program go through one network manager, asynchronously.
class PageFetcher : public QObject {
    Q_OBJECT
public:
    explicit PageFetcher(QObject* parent = nullptr);
    ~PageFetcher() override;

    void setLimits(const FetchLimits& limits) { m_limits = limits; }
    const FetchLimits& limits() const { return m_limits; }

    // GET `url` exactly as given. A URL that is not absolute http/https fails without a request.
    FetchReply* get(const QString& url, const HeaderList& headers = {});

    // Aborts every request in flight; none of them emits `finished` afterwards.
    void abortAll();
    int inFlight() const;

private:
    QNetworkAccessManager* m_manager;
    FetchLimits m_limits;
    QList<QPointer<FetchReply>> m_live;
};
