#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdio>

// The standard streams as every command writes them.
namespace Cli {

// Writes `bytes` and flushes; false when the stream could not take them.
bool writeOut(std::FILE* out, const QByteArray& bytes);
// Writes `line` UTF-8 encoded with a LF.
void printLine(std::FILE* out, const QString& line);

// A tsv field: backslash, tab, CR and LF written as \\, \t, \r, \n.
QString tsvEscape(const QString& field);
// The same field appended to `out` UTF-8 encoded.
void appendTsvField(QByteArray& out, QStringView field);

} // namespace Cli
