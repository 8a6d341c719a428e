#include "pagefetcher.h"

#include <QNetworkAccessManager>
#include <QTimer>

FetchReply::FetchReply(QObject* parent)
    : QObject(parent)
{
}

void FetchReply::abort() { m_done = true; deleteLater(); }

PageFetcher::PageFetcher(QObject* parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
}

PageFetcher::~PageFetcher() { abortAll(); }

FetchReply* PageFetcher::get(const QString& url, const HeaderList&)
{
    auto* reply = new FetchReply(this);
    QTimer::singleShot(0, reply, [reply, url] {
        FetchResult r;
        r.url = url;
        r.error = QStringLiteral("not implemented");
        reply->m_done = true;
        emit reply->finished(r);
        reply->deleteLater();
    });
    return reply;
}

void PageFetcher::abortAll() { }

int PageFetcher::inFlight() const { return 0; }
