#include "robotscache.h"

#include "core/pagefetcher.h"
#include "core/sitekey.h"

#include <QUrl>
#include <utility>

RobotsCache::RobotsCache(PageFetcher& fetcher, QObject* parent)
    : QObject(parent)
    , m_fetcher(fetcher)
{
}

RobotsCache::~RobotsCache()
{
    abort();
}

QString RobotsCache::originOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return {};
    return siteKey(url);
}

RobotsCache::Answer RobotsCache::answerFor(const RobotsTxt& robots, const QString& url)
{
    return { robots.allowedUrl(url), robots.crawlDelayMs() };
}

void RobotsCache::ask(const QString& url, QObject* context, AnswerCallback done)
{
    const QString origin = originOf(QUrl(url, QUrl::TolerantMode));
    // The generation is read when an answer is posted, not when the question was asked, so an
    // abort() between posting and delivery voids it.
    const auto post = [this, context, done = std::move(done)](const Answer& answer) {
        QMetaObject::invokeMethod(
            context,
            [cache = QPointer<RobotsCache>(this), generation = m_generation, done, answer] {
                if (cache && cache->m_generation == generation)
                    done(answer);
            },
            Qt::QueuedConnection);
    };
    if (origin.isEmpty()) {
        post(Answer {});
        return;
    }
    Entry& entry = m_entries[origin];
    if (entry.known) {
        post(answerFor(entry.robots, url));
        return;
    }
    entry.waiters.append({ url, context, [post](const Answer& answer) { post(answer); } });
    if (entry.reply)
        return;
    FetchReply* reply = m_fetcher.get(origin + QStringLiteral("/robots.txt"));
    entry.reply = reply;
    connect(reply, &FetchReply::finished, this, [this, origin](const FetchResult& result) { fetched(origin, result); });
}

void RobotsCache::fetched(const QString& origin, const FetchResult& result)
{
    Entry& entry = m_entries[origin];
    // Set whatever the result, so a failed fetch is not repeated for later questions either.
    entry.known = true;
    entry.reply = nullptr;
    entry.robots = RobotsTxt::fromFetch(result, m_productToken);
    const RobotsTxt robots = entry.robots;
    // A callback may ask again or end the run; the entry must not be walked meanwhile.
    const QList<Waiter> waiters = std::exchange(entry.waiters, {});
    for (const Waiter& waiter : waiters) {
        // The posting lambda holds a raw context pointer, so a waiter whose context has died must
        // be skipped here.
        if (waiter.context)
            waiter.done(answerFor(robots, waiter.url));
    }
}

void RobotsCache::abort()
{
    ++m_generation;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->known) {
            ++it;
            continue;
        }
        if (FetchReply* reply = it->reply)
            reply->abort();
        // Its waiters go with the entry, and a later ask() for this origin starts a new fetch.
        it = m_entries.erase(it);
    }
}
