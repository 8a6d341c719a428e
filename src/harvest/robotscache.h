#pragma once

#include "core/robotstxt.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class FetchReply;
class PageFetcher;
class QUrl;
struct FetchResult;

// The robots.txt of every host that a run asks about, fetched once per origin (scheme, host and
// port) and kept for the run. Questions asked while the file is on its way wait for it.
class RobotsCache : public QObject {
    Q_OBJECT
public:
    struct Answer {
        bool allowed = false;
        int crawlDelayMs = 0;
    };
    using AnswerCallback = std::function<void(const Answer& answer)>;

    explicit RobotsCache(PageFetcher& fetcher, QObject* parent = nullptr);
    ~RobotsCache() override;

    void setProductToken(const QByteArray& token) { m_productToken = token; }

    // Calls `done`, always later than this call, with whether `url` may be fetched and the crawl
    // delay its host asks for. A URL that is not http(s) is never allowed. `done` is not called once
    // `context` is gone or after `abort`.
    void ask(const QString& url, QObject* context, AnswerCallback done);

    // The site one robots.txt governs (siteKey); empty for a URL that is not http(s) or has no host.
    static QString originOf(const QUrl& url);

    // Forgets the questions waiting and stops the fetches; the answers already known stay.
    void abort();

private:
    struct Waiter {
        QString url;
        QPointer<QObject> context;
        AnswerCallback done;
    };
    struct Entry {
        bool known = false;
        RobotsTxt robots;
        QPointer<FetchReply> reply;
        QList<Waiter> waiters;
    };

    void fetched(const QString& origin, const FetchResult& result);
    static Answer answerFor(const RobotsTxt& robots, const QString& url);

    PageFetcher& m_fetcher;
    QByteArray m_productToken = QByteArrayLiteral("Qelvo");
    QHash<QString, Entry> m_entries;
    quint64 m_generation = 0; // answers posted before an abort are dropped
};
