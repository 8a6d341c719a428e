#include "pagefetcher.h"
#include "pagetext.h"

FetchReply* GetHtml(PageFetcher& fetcher, const QString& url, QObject* context, TextCallback done)
{
    FetchReply* reply = fetcher.get(url);
    QObject::connect(reply, &FetchReply::finished, context,
        [done = std::move(done)](const FetchResult& r) { done(getHtmlText(r)); });
    return reply;
}

FetchReply* GetHtmlNoCache(PageFetcher& fetcher, const QString& url, const QString& charset, QObject* context,
    TextCallback done)
{
    FetchReply* reply = fetcher.get(url, { { QByteArrayLiteral("If-Modified-Since"), QByteArrayLiteral("0") } });
    QObject::connect(reply, &FetchReply::finished, context,
        [done = std::move(done), charset](const FetchResult& r) { done(getHtmlNoCacheText(r, charset)); });
    return reply;
}
