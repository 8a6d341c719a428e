#include "cliurls.h"

#include <QUrl>

namespace Cli {

QString urlProblem(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return QStringLiteral("not a URL (") + parsed.errorString() + u')';
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return scheme.isEmpty() ? QStringLiteral("not a URL with http:// or https://")
                                : QStringLiteral("not http or https (") + scheme + u')';
    if (parsed.host().isEmpty())
        return QStringLiteral("no host");
    if (parsed.port() == 0)
        return QStringLiteral("port 0 (a port is 1 to 65535)");
    if (QUrl::toAce(parsed.host()).isEmpty())
        return QStringLiteral("the host name '") + parsed.host() + QStringLiteral("' has no ASCII (punycode) form");
    return {};
}

UrlLines readUrlLines(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    UrlLines lines;
    int number = 0;
    for (QStringView line : QStringView(text).split(u'\n')) {
        ++number;
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QString url = line.toString();
        const QString problem = urlProblem(url);
        if (problem.isEmpty())
            lines.urls.append(url);
        else
            lines.problems.append(
                QString::number(number) + QStringLiteral(": '") + url + QStringLiteral("': ") + problem);
    }
    return lines;
}

} // namespace Cli
