#pragma once

#include "clioutput.h"
#include "core/filtersettings.h"
#include "core/scansettings.h"
#include "search/engineconfig.h"
#include "session/sessionresume.h"
#include "workspace/workspace.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

class QCommandLineParser;
class QFile;
struct PageOutcome;

namespace Cli {

class Command;

// The options of a run, shared by every command that runs one (scan and search). How pages are
// fetched and read comes from ScanSettings' table of keys: each key is an option (`per_host` is
// `--per-host`, `delay_ms` is `--delay`), read over the [scan] section of the configuration file.
// The other options are a field here and a row of the table in clirun.cpp.
struct RunOptions {
    ScanSettings scan; // the configuration's [scan] section with the command line's values over it
    EngineConfig engines; // the configuration's engine sections
    FilterSettings filter; // the configuration's [filter] section (the rows of every run, a batch's sites)
    Format format = Format::Tsv;
    QString exportPath; // empty: no export
    QString sessionPath; // empty: no session file
    QString logPath; // empty: no per-page log
    QString configPath; // as given with --config; empty: the program's qelvo.ini, if there is one

    // Lets `command` accept the run options.
    static void addTo(Command& command);
    // The run options' part of a usage text.
    static QString usage();
    // Reads the run options back from a parsed command line, the [scan] section of the
    // configuration first. False with a one-line `error` on a bad value or a bad [scan] section.
    bool readFrom(const QCommandLineParser& parser, QString* error);
    // Hands the options that change fetching to the workspace before the run starts.
    void applyTo(Workspace& ws) const;

    // Every option that changes the rows of a run, as a session remembers them: "the literal mode"
    // or "the default reading, --contacts N" (with --ignore-robots), and `more` (the search's
    // interface) after them.
    QString reading(bool sites, const QString& more = {}) const;

    // The configuration read without --config: qelvo.ini beside the program.
    static QString defaultConfigPath();
    // The command-line option of a [scan] key: "per-host" for per_host, "delay" for delay_ms.
    static QString optionName(const ScanSettings::Key& key);
    // A yes/no key that is on by default: its option turns it off ("--no-scripts").
    static bool isOffSwitch(const ScanSettings::Key& key);
};

// nullopt when `path` (an --export FILE, written after the run) can be written: its directory
// exists and takes new files, and it is no directory itself. Otherwise the exit status (1) after
// saying why, so that a long run never ends in an export that cannot be made. Empty `path`: nullopt.
std::optional<int> checkOutputPath(const Command& command, const QString& path);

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
    // `reading` (RunOptions::reading) is kept with the run; a resume that reads otherwise is refused.
    SessionStart openSession(SessionRun run, const QStringList& urls, const QString& origin, const QString& reading);
    StatusReporter& reporter() { return m_reporter; }

    // With --log: creates the file and writes one JSON line to it for every page from now on.
    // nullopt when the run goes on; else the exit status (1) after saying why.
    std::optional<int> openLog();
    // With --log: one more JSON line, for what is not a page (a site skipped, a row dropped).
    void logLine(const QJsonObject& line);

    // The run has ended; `completed` false (a refused or paused run) makes the command fail.
    void end(bool completed);
    bool hasEnded() const { return m_ended; }

    // Waits for end() unless it has come already, then writes the rows and the export. Returns the
    // command's exit status.
    int finish();

private:
    void logPage(const PageOutcome& outcome);

    const Command& m_command;
    RunOptions m_options;
    StderrPrompter m_prompter;
    Workspace m_ws;
    StatusReporter m_reporter;
    std::unique_ptr<QFile> m_log;
    bool m_logFailed = false;
    bool m_ended = false;
    bool m_completed = false;
};

} // namespace Cli
