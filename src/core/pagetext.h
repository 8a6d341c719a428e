#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class PageFetcher;
class QStringDecoder;
class FetchReply;
struct FetchResult;

// Page text of one fetch, as the synchronous originals return it: empty on any failure.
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

// Decodes bytes in the named charset ("GB2312" is read as GB18030, its superset). Invalid bytes
// become U+FFFD. Fails (nullopt) only for a charset the converter does not know.
std::optional<QString> BytesToText(const QByteArray& bytes, const QString& charset);

// Ends the decoding of a whole text by `decoder`, an ICU converter named `name` (stateful on purpose: one
// text may come in pieces), appending to `text` what a multi-byte sequence cut off at the end decodes to.
// `flushed`, when the caller keeps it: what icuFlushBytes() decode to in a fresh converter of `name`.
void finishIcuDecoding(
    QStringDecoder& decoder, const QByteArray& name, QString& text, const QString* flushed = nullptr);

// The bytes that finishIcuDecoding gives the converter.
QByteArrayView icuFlushBytes();

// The page's meta tags that name a charset, each followed by CR LF; empty when none.
QString RegExpTesthtml(const QString& text);

// Trims spaces at both ends and replaces every \uXXXX by its code unit; nullopt on a malformed escape.
std::optional<QString> UnescapeUnicode(const QString& text);
