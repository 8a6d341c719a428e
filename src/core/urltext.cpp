#include "urltext.h"

#include "publicsuffix.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace UrlText {

namespace {

    // "host", "host:port", then a path, a query or a fragment. The host is localhost, an IPv4
    // address or a name under a listed public suffix: "list-1.html" and "mailto:" are no hosts.
    bool beginsWithHost(const QString& text)
    {
        static const QRegularExpression hostFirst(QStringLiteral("^([^/?#:@\\s]+)(:[^/?#]*)?([/?#].*)?$"));
        static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
        const QRegularExpressionMatch match = hostFirst.match(text);
        if (!match.hasMatch())
            return false;
        const QString host = match.captured(1);
        return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || ipv4.match(host).hasMatch()
            || hasRegistrableDomain(host);
    }

    // The port as written after the host; empty when there is none.
    QString portText(const QString& url)
    {
        const qsizetype start = url.indexOf(QLatin1String("://")) + 3;
        qsizetype end = start;
        while (end < url.size() && url.at(end) != u'/' && url.at(end) != u'?' && url.at(end) != u'#')
            ++end;
        QStringView authority = QStringView(url).sliced(start, end - start);
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0)
            authority = authority.sliced(at + 1);
        const qsizetype bracket = authority.lastIndexOf(u']');
        const qsizetype colon = authority.lastIndexOf(u':');
        if (colon < 0 || colon < bracket)
            return {};
        return authority.sliced(colon + 1).toString();
    }

    Reading refused(const QString& problem)
    {
        Reading r;
        r.problem = problem;
        return r;
    }

} // namespace

Reading read(const QString& input, bool strict)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return refused(QStringLiteral("网址是空的"));
    Reading r;
    QString url = text;
    if (!startsWithHttp(text)) {
        static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
        const QRegularExpressionMatch named = scheme.match(text);
        const bool hostFirst = beginsWithHost(text);
        if (!hostFirst && named.hasMatch())
            return refused(QStringLiteral("只能读取http://或https://开头的网址，而这是“%1:”").arg(named.captured(1)));
        if (!hostFirst || strict)
            return refused(QStringLiteral("缺少http://或https://"));
        url = QStringLiteral("http://") + text;
        r.schemeAdded = true;
    }
    for (QChar c : url) {
        if (c.isSpace())
            return refused(QStringLiteral("网址中间有空白"));
    }
    const QString port = portText(url);
    if (!port.isEmpty()) {
        bool ok = false;
        const int n = port.toInt(&ok);
        if (!ok || n < 1 || n > 65535)
            return refused(QStringLiteral("端口“%1”不对（应为1到65535之间的数）").arg(port));
    }
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return refused(QStringLiteral("网址中有不能用在网址里的字符"));
    if (parsed.host().isEmpty())
        return refused(QStringLiteral("没有主机名"));
    if (QUrl::toAce(parsed.host()).isEmpty())
        return refused(QStringLiteral("主机名“%1”没有ASCII（punycode）形式").arg(parsed.host()));
    r.url = url;
    return r;
}

bool startsWithHttp(QStringView text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString listNote(qsizetype count, const std::function<QString(qsizetype)>& textAt)
{
    qsizetype added = 0;
    qsizetype bad = 0;
    QString firstAdded;
    QString firstBad;
    QString firstProblem;
    for (qsizetype i = 0; i < count; ++i) {
        const QString text = textAt(i);
        if (startsWithHttp(QStringView(text).trimmed()))
            continue;
        const Reading reading = read(text);
        if (reading.schemeAdded) {
            if (added++ == 0)
                firstAdded = text.trimmed();
        } else if (!reading.problem.isEmpty() && bad++ == 0) {
            firstBad = text.trimmed();
            firstProblem = reading.problem;
        }
    }
    QStringList parts;
    if (added > 0)
        parts.append(QStringLiteral("已按http://读取：%1（共%2个）").arg(firstAdded).arg(added));
    if (bad > 0)
        parts.append(QStringLiteral("%1个网址无法读取，如“%2”：%3").arg(bad).arg(firstBad, firstProblem));
    return parts.join(QStringLiteral("；"));
}

QString schemeAddedNote(const QString& original)
{
    return QStringLiteral("已按http://读取：") + original.trimmed();
}

} // namespace UrlText
