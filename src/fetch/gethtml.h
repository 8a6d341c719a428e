#pragma once

#include <QObject>
#include <QString>
#include <functional>

class PageFetcher;
class FetchReply;
struct FetchResult;

// Page text of one fetch, as the collection and the search read it: empty on any failure.
using TextCallback = std::function<void(const QString& text)>;

// Fetches `url` and calls `done` with the body decoded as GB2312 when the transfer completed with
// status 200, else with the empty text. `done` is not called when `context` is destroyed or the
// returned reply is aborted first.
FetchReply* GetHtml(PageFetcher& fetcher, const QString& url, QObject* context, TextCallback done);

// Fetches `url` with "If-Modified-Since: 0" and calls `done` with the body decoded in `charset`,
// whatever the status (an error page is decoded like any other).
FetchReply* GetHtmlNoCache(
    PageFetcher& fetcher, const QString& url, const QString& charset, QObject* context, TextCallback done);

// The text that GetHtml / GetHtmlNoCache make of a finished fetch.
QString getHtmlText(const FetchResult& result);
QString getHtmlNoCacheText(const FetchResult& result, const QString& charset);
