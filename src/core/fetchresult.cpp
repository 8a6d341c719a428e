#include "fetchresult.h"

#include <QList>

QString fetchErrorText(FetchError kind)
{
    switch (kind) {
    case FetchError::None:
        return {};
    case FetchError::NotHttp:
        return QStringLiteral("not an http or https address");
    case FetchError::HostNotFound:
        return QStringLiteral("host not found");
    case FetchError::Refused:
        return QStringLiteral("connection refused");
    case FetchError::TimedOut:
        return QStringLiteral("timed out");
    case FetchError::Reset:
        return QStringLiteral("connection broken off");
    case FetchError::TooLarge:
        return QStringLiteral("page too large");
    case FetchError::RedirectLoop:
        return QStringLiteral("too many redirects");
    case FetchError::BadResponse:
        return QStringLiteral("unreadable answer");
    case FetchError::Tls:
        return QStringLiteral("secure connection failed");
    case FetchError::Proxy:
        return QStringLiteral("proxy failed");
    case FetchError::HostNotAnswering:
        return QStringLiteral("host not answering");
    case FetchError::Blocked:
        return QStringLiteral("blocked by the server");
    case FetchError::Partial:
        return QStringLiteral("partial content");
    }
    return {};
}

QString fetchErrorName(FetchError kind)
{
    switch (kind) {
    case FetchError::None:
        return QStringLiteral("none");
    case FetchError::NotHttp:
        return QStringLiteral("not-http");
    case FetchError::HostNotFound:
        return QStringLiteral("host-not-found");
    case FetchError::Refused:
        return QStringLiteral("refused");
    case FetchError::TimedOut:
        return QStringLiteral("timed-out");
    case FetchError::Reset:
        return QStringLiteral("reset");
    case FetchError::TooLarge:
        return QStringLiteral("too-large");
    case FetchError::RedirectLoop:
        return QStringLiteral("redirect-loop");
    case FetchError::BadResponse:
        return QStringLiteral("bad-response");
    case FetchError::Tls:
        return QStringLiteral("tls");
    case FetchError::Proxy:
        return QStringLiteral("proxy");
    case FetchError::HostNotAnswering:
        return QStringLiteral("host-not-answering");
    case FetchError::Blocked:
        return QStringLiteral("blocked");
    case FetchError::Partial:
        return QStringLiteral("partial-content");
    }
    return {};
}

bool isBlockedStatus(int status)
{
    return status == 403 || status == 429 || status == 503;
}

bool isBlocked(const FetchResult& result)
{
    return result.completed && isBlockedStatus(result.status);
}

bool isPageContentType(const QByteArray& contentType)
{
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type.isEmpty() || type.startsWith("text/") || type == "application/xhtml+xml" || type == "application/xml"
        || type.endsWith("+xml");
}
