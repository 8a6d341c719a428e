#pragma once

#include <QByteArray>
#include <QString>

// Why a page brought nothing usable, for the per-page report.
enum class FetchError : quint8 {
    None,
    NotHttp, // not an absolute http or https URL, or redirected to another scheme
    HostNotFound, // the name does not resolve
    Refused, // no connection could be made
    TimedOut, // no connection within the time-out, or silence for that long
    Reset, // the connection broke off before the whole answer arrived (a cut body included)
    TooLarge, // the body, inflated or not, is larger than the limit
    RedirectLoop, // more redirects than allowed
    BadResponse, // an answer that is no valid HTTP, or a body in a coding we cannot read
    Tls, // the secure connection failed (certificate, handshake)
    Proxy, // the proxy could not be used
    HostNotAnswering, // the host failed several times in a row; its pages are not tried for now
    Blocked, // the server answered 403, 429 or 503 (the page still counts as completed)
    Partial, // 206 with only a part of the body (the page still counts as completed)
};

// A short English text for each kind; the window picks its own display texts.
QString fetchErrorText(FetchError kind);
// A name for logs and machine-readable output: "none", "refused", "timed-out", ...
QString fetchErrorName(FetchError kind);

// What one GET brought back. `completed` is the "ready state 4" of a synchronous client: the
// transfer ended and the whole body arrived (an HTTP error status still counts as completed).
struct FetchResult {
    QString url; // as requested
    bool completed = false;
    int status = 0; // of the last response; 0 when none arrived
    QByteArray body; // empty unless completed
    QString error; // for diagnostics only; empty when completed

    FetchError kind = FetchError::None; // set for a blocked page too, which is completed
    QString reason; // fetchErrorText(kind), with the status where it says more; empty for None
    QString finalUrl; // after redirects; empty when no request was made
    QString location; // the Location header of a redirect that was not followed; empty otherwise
    QByteArray contentType; // the last response's Content-Type value, as sent
    qint64 bytes = 0; // body bytes received as sent (before inflating), for a failed page too
    qint64 elapsedMs = 0; // from the request to the result, waits for a retry included
    bool truncated = false; // completed with the body cut at the size limit (FetchOptions::cutAtLimit)
    bool abandoned = false; // completed without reading a body that is no page (FetchOptions::pagesOnly)
    QByteArray robotsTag; // the last response's X-Robots-Tag values, joined by ", "
};

// Whether a Content-Type names something read as a page or as text: HTML, XHTML, XML, any text/*,
// or none at all.
bool isPageContentType(const QByteArray& contentType);

// The statuses by which a server refuses a page (403) or asks us to come back later (429, 503).
bool isBlockedStatus(int status);
// Whether the server blocked this page: a completed answer with one of those statuses.
bool isBlocked(const FetchResult& result);
