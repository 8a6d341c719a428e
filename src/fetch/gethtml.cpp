#include "gethtml.h"

#include "charset/bytestotext.h"
#include "pagefetcher.h"

namespace {

// Delivers the page to `done` through `context`: the callback dies with the context, and the
// transfer is dropped with it, since nobody is left to read the page.
FetchReply* deliver(FetchReply* reply, QObject* context, std::function<void(const FetchResult&)> done)
{
    QObject* receiver = context ? context : reply;
    QObject::connect(reply, &FetchReply::finished, receiver, std::move(done));
    if (context)
        QObject::connect(context, &QObject::destroyed, reply, &FetchReply::abort);
    return reply;
}

} // namespace

FetchReply* GetHtml(PageFetcher& fetcher, const QString& url, QObject* context, TextCallback done)
{
    return deliver(fetcher.get(url), context, [done = std::move(done)](const FetchResult& r) {
        if (done)
            done(getHtmlText(r));
    });
}

FetchReply* GetHtmlNoCache(
    PageFetcher& fetcher, const QString& url, const QString& charset, QObject* context, TextCallback done)
{
    return deliver(fetcher.get(url, PageFetcher::noCacheHeaders()), context,
        [done = std::move(done), charset](const FetchResult& r) {
            if (done)
                done(getHtmlNoCacheText(r, charset));
        });
}

QString getHtmlText(const FetchResult& result)
{
    if (!result.completed || result.status != 200)
        return {};
    return BytesToText(result.body, QStringLiteral("GB2312")).value_or(QString());
}

QString getHtmlNoCacheText(const FetchResult& result, const QString& charset)
{
    if (!result.completed || result.body.isEmpty())
        return {};
    return BytesToText(result.body, charset).value_or(QString());
}
