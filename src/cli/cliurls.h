#pragma once

#include "core/urltext.h"

#include <QString>
#include <QStringList>

namespace Cli {

// A list of URLs, one a line, with the lines that are no URL left out and said.
struct UrlLines {
    QStringList urls; // the good ones, in order, as read ("http://" put before a host)
    QStringList problems; // "LINE: 'TEXT': WHY", one per bad line
    QStringList notes; // "LINE: 已按http://读取：TEXT", one per line read with "http://" put before it
};
// Blank lines are skipped; every other line is trimmed and read with UrlText::read (`strict` in the
// literal mode, which adds no scheme).
UrlLines readUrlLines(const QByteArray& bytes, bool strict);

} // namespace Cli
