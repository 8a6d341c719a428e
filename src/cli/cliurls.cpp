#include "cliurls.h"

namespace Cli {

UrlLines readUrlLines(const QByteArray& bytes, bool strict)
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
        const UrlText::Reading reading = UrlText::read(url, strict);
        if (!reading.problem.isEmpty()) {
            lines.problems.append(
                QString::number(number) + QStringLiteral(": '") + url + QStringLiteral("': ") + reading.problem);
            continue;
        }
        lines.urls.append(reading.url);
        if (reading.schemeAdded)
            lines.notes.append(QString::number(number) + QStringLiteral(": ") + UrlText::schemeAddedNote(url));
    }
    return lines;
}

} // namespace Cli
