#pragma once

#include "core/prompter.h"
#include "models/emailhit.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>

class Workspace;

// Pieces shared by the commands that run a scan (scan, tasks, search): option parsing, the status
// lines on standard error, the progress bar, the rows on standard output and the export file.
namespace CliOutput {

enum class Format { Tsv, Jsonl };

struct RunOptions {
    int parallel = 4;
    int timeoutSeconds = 30;
    Format format = Format::Tsv;
    QString exportPath; // empty: no export
};

// Removes --parallel N, --timeout SECONDS, --format tsv|jsonl and --export FILE (also written
// --name=value) from `args`, wherever they stand. Other arguments stay in order. False with a
// one-line `error` on a missing or bad value.
bool takeRunOptions(QStringList& args, RunOptions& options, QString* error);

// Removes `--name VALUE` / `--name=VALUE` from `args`. Returns false with `error` set when the
// value is missing; `found` tells whether the option was there.
bool takeValueOption(QStringList& args, const QString& name, QString* value, bool* found, QString* error);
// Removes every `--name` flag; true when there was at least one.
bool takeFlag(QStringList& args, const QString& name);

// Prints "qelvo-cli COMMAND: MESSAGE" and a pointer to the command's help on standard error and
// returns 2 (bad arguments).
int badArguments(const QString& command, const QString& message);
// Prints "qelvo-cli COMMAND: MESSAGE" on standard error and returns 1.
int failure(const QString& command, const QString& message);

// Applies the parallel count and the time-out to the workspace's fetching.
void applyRunOptions(Workspace& ws, const RunOptions& options);

// A tsv field: backslash, tab, CR and LF written as \\, \t, \r, \n.
QString tsvEscape(const QString& field);
// One output line for a row, without the line end.
QByteArray formatRow(const EmailHit& hit, Format format);
// Writes every row, one per line (LF), and flushes. False when the stream could not be written.
bool writeRows(std::FILE* out, const QList<EmailHit>& rows, Format format);

// The export file: every address followed by CR LF, GB18030 (the GBK superset), no byte-order
// mark, written whole through QSaveFile. False with `error` when it could not be written.
bool writeExport(const QString& path, const QList<EmailHit>& rows, QString* error);

// The command line's answer to dialogs: messages go to standard error as "message: TEXT",
// questions are answered No and save dialogs are cancelled.
class StderrPrompter : public Prompter {
public:
    void message(const QString& text, Kind kind) override;
    bool askYesNo(const QString& text) override;
    std::optional<QString> saveFileName(const SaveRequest& request) override;
};

// Shows the two status lines of a workspace on standard error while a run goes on: each change as
// "status1: TEXT" / "status2: TEXT", or, when standard error is a terminal, one progress bar line
// with the pages done, pages per second and addresses found.
class StatusReporter : public QObject {
    Q_OBJECT
public:
    StatusReporter(Workspace& ws, bool terminal, QObject* parent = nullptr);
    ~StatusReporter() override;

    static bool stderrIsTerminal();

    // The number of pages the run will visit (0 when unknown).
    void setTotal(qint64 pages) { m_total = pages; }
    // Call once for every page finished.
    void pageDone();
    // Ends the bar's line (terminal) so that later output starts on a fresh line.
    void finish();

private:
    void statusChanged(int line, const QString& text);
    void drawBar(bool force);

    Workspace& m_ws;
    bool m_terminal;
    qint64 m_total = 0;
    qint64 m_done = 0;
    qint64 m_lastDrawMs = -1000;
    qint64 m_drawnDone = -1;
    bool m_barShown = false;
    QElapsedTimer m_clock;
};

} // namespace CliOutput
