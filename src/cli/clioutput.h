#pragma once

#include "base/prompter.h"
#include "clistreams.h"
#include "models/emailhit.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdio>

class Workspace;

// What the commands write: lines on the standard streams, the rows, the export file, the answers
// to dialogs and the status of a run on standard error.
namespace Cli {

enum class Format { Tsv, Jsonl };

// One output line for a row, without the line end.
QByteArray formatRow(const EmailHit& hit, Format format);
// Writes every row, one per line (LF), and flushes. False when the stream could not be written.
bool writeRows(std::FILE* out, const QList<EmailHit>& rows, Format format);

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
// with the pages done, pages per second and addresses found ("已扫描14/50个网页  每秒3.2个  已找到15个邮件").
class StatusReporter : public QObject {
    Q_OBJECT
public:
    StatusReporter(Workspace& ws, bool terminal, QObject* parent = nullptr);
    ~StatusReporter() override;

    static bool stderrIsTerminal();

    // The number of pages the run will visit (0 when unknown).
    void setTotal(qint64 pages) { m_total = pages; }
    qint64 total() const { return m_total; }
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

} // namespace Cli
