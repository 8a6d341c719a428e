#pragma once

#include <QString>
#include <QStringList>

namespace Cli {

// Why `url` can never be fetched: not http or https, no host, a port outside 1 to 65535, a host
// name that has no ASCII form, or no URL at all. Empty when it can be; a host in any script is
// fetched under its punycode form.
QString urlProblem(const QString& url);

// A list of URLs, one a line, with the lines that are no URL left out and said.
struct UrlLines {
    QStringList urls; // the good ones, in order
    QStringList problems; // "LINE: 'TEXT': WHY", one per bad line
};
// Blank lines are skipped; every other line is trimmed and checked with urlProblem().
UrlLines readUrlLines(const QByteArray& bytes);

} // namespace Cli
