#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdio>

// The standard streams as every command writes them.
namespace Cli {

// Writes `bytes` and flushes; false when the stream could not take them.
bool writeOut(std::FILE* out, const QByteArray& bytes);
// Writes `line` UTF-8 encoded with a LF (to standard error, after the lines printLineSoon keeps).
void printLine(std::FILE* out, const QString& line);

// The same, except that the stream is flushed (standard error: written) at the next turn of the
// event loop and at the latest when the program ends, so that what a turn writes, the rows and
// status lines of many pages, goes out in one write each. Lines keep their order with printLine's.
// writeOutSoon is false once the stream could not take what it was given.
bool writeOutSoon(std::FILE* out, const QByteArray& bytes);
void printLineSoon(const QString& line);
// Writes what printLineSoon keeps now.
void flushLines();

// A tsv field: backslash, tab, CR and LF written as \\, \t, \r, \n.
QString tsvEscape(const QString& field);
// The same field appended to `out` UTF-8 encoded.
void appendTsvField(QByteArray& out, QStringView field);

} // namespace Cli
