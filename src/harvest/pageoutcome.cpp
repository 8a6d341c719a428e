#include "pageoutcome.h"

#include "core/urltext.h"

namespace {

QString errorText(FetchError kind)
{
    switch (kind) {
    case FetchError::None:
    case FetchError::Blocked: // said by its status
        return {};
    case FetchError::NotHttp:
        return QStringLiteral("不是http或https网址");
    case FetchError::HostNotFound:
        return QStringLiteral("找不到主机");
    case FetchError::Refused:
        return QStringLiteral("连接被拒绝");
    case FetchError::TimedOut:
        return QStringLiteral("超时");
    case FetchError::Reset:
        return QStringLiteral("连接中断");
    case FetchError::TooLarge:
        return QStringLiteral("网页太大");
    case FetchError::RedirectLoop:
        return QStringLiteral("重定向次数过多");
    case FetchError::BadResponse:
        return QStringLiteral("无法识别的应答");
    case FetchError::Tls:
        return QStringLiteral("安全连接失败");
    case FetchError::Proxy:
        return QStringLiteral("代理服务器出错");
    case FetchError::HostNotAnswering:
        return QStringLiteral("主机没有应答");
    case FetchError::Partial:
        return QStringLiteral("只收到部分内容");
    }
    return {};
}

bool transportError(FetchError kind)
{
    // Blocked is left to the status: with a 403 such a page fails as "HTTP 403".
    return kind != FetchError::None && kind != FetchError::Blocked;
}

} // namespace

bool PageOutcome::failed() const
{
    // The kind outranks the status, so a Partial page with status 200 has still failed.
    if (transportError(kind))
        return true;
    return !((status >= 200 && status < 300) || status == 304);
}

QString PageOutcome::errorName() const
{
    return kind == FetchError::None ? QString() : fetchErrorName(kind);
}

QString PageOutcome::failureText() const
{
    if (!failed())
        return {};
    if (!problem.isEmpty())
        return problem;
    if (transportError(kind))
        return errorText(kind);
    if (status == 0)
        return QStringLiteral("没有应答");
    return QStringLiteral("HTTP ") + QString::number(status);
}

PageOutcome PageOutcome::fromResult(const FetchResult& result)
{
    PageOutcome outcome;
    outcome.url = result.url;
    outcome.status = result.status;
    outcome.kind = result.kind;
    // A transfer that broke off without a kind (it should not happen) still must not pass as read.
    if (!result.completed && outcome.kind == FetchError::None)
        outcome.kind = FetchError::BadResponse;
    outcome.bytes = result.bytes;
    outcome.elapsedMs = result.elapsedMs;
    outcome.truncated = result.truncated;
    // No request was made: the text itself is no URL we can fetch, and why is said in our words.
    if (outcome.kind == FetchError::NotHttp && result.finalUrl.isEmpty())
        outcome.problem = UrlText::read(result.url, true).problem;
    return outcome;
}
