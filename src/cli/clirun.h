#pragma once

#include "clioutput.h"
#include "session/sessionresume.h"
#include "workspace/workspace.h"

#include <QString>
#include <optional>

class QCommandLineParser;

namespace Cli {

class Command;

// The options of a run, shared by every command that runs one (scan and search). An option is
// added to all of them in one place: a field here, a row of the table in clirun.cpp (name, usage
// line, how its value is read) and, when it changes fetching, a line in applyTo().
struct RunOptions {
    int parallel = 4;
    int timeoutSeconds = 30;
    Format format = Format::Tsv;
    QString exportPath; // empty: no export
    bool literal = false;
    QString sessionPath; // empty: no session file

    // Lets `command` accept the run options.
    static void addTo(Command& command);
    // The run options' part of a usage text.
    static QString usage();
    // Reads the run options back from a parsed command line. False with a one-line `error` on a
    // bad value.
    bool readFrom(const QCommandLineParser& parser, QString* error);
    // Hands the options that change fetching to the workspace before the run starts.
    void applyTo(Workspace& ws) const;
};

// What a scan and a search share around their run: the workspace with the run options applied,
// the status on standard error, waiting for the run's end, then the rows on standard output and
// the export file.
class RunSession {
public:
    RunSession(const Command& command, const RunOptions& options);
    ~RunSession();

    Workspace& workspace() { return m_ws; }

    // With --session: opens the file and decides, for `run` over `urls` (empty: the stored list)
    // made by `origin`, whether to start or to resume. A refused session or a file that cannot be
    // used is said on standard error and gives the exit status (2 refused, 1 unusable); otherwise
    // the decision, with the stored rows and lists already in the workspace for a resume. Without
    // --session: Start over `urls`.
    struct SessionStart {
        std::optional<int> exitStatus;
        ResumeDecision decision;
    };
    SessionStart openSession(SessionRun run, const QStringList& urls, const QString& origin);
    StatusReporter& reporter() { return m_reporter; }

    // The run has ended; `completed` false (a refused or paused run) makes the command fail.
    void end(bool completed);
    bool hasEnded() const { return m_ended; }

    // Waits for end() unless it has come already, then writes the rows and the export. Returns the
    // command's exit status.
    int finish();

private:
    const Command& m_command;
    RunOptions m_options;
    StderrPrompter m_prompter;
    Workspace m_ws;
    StatusReporter m_reporter;
    bool m_ended = false;
    bool m_completed = false;
};

} // namespace Cli
