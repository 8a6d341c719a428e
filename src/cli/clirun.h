#pragma once

#include "clioutput.h"
#include "cliverifyoptions.h"
#include "crawl/crawlrule.h"
#include "harvest/exportwriters.h"
#include "search/engineconfig.h"
#include "session/sessionresume.h"
#include "settings/filtersettings.h"
#include "settings/scansettings.h"
#include "workspace/workspace.h"

#include <QHash>
#include <QJsonObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

class QCommandLineParser;
class QFile;
class QSocketNotifier;
struct FailedPage;

namespace Cli {

class Command;
class RowVerification;

// The options of a run, shared by every command that runs one (scan and search). How pages are
// fetched and read comes from ScanSettings' table of keys: each key is an option (`per_host` is
// `--per-host`, `delay_ms` is `--delay`), read over the [scan] section of the configuration file.
// The other options are a field here and a row of the table in clirun.cpp.
struct RunOptions {
    ScanSettings scan; // the configuration's [scan] section with the command line's values over it
    CrawlRule crawl; // the configuration's [crawl] section with the command line's values over it
    // --follow and --depth were given: they win over a collection task's own patterns and depth.
    bool followGiven = false;
    bool depthGiven = false;
    EngineConfig engines; // the configuration's engine sections
    FilterSettings filter; // the configuration's [filter] section (the rows of every run, a batch's sites)
    Format format = Format::Tsv;
    QString exportPath; // empty: no export
    QString sessionPath; // empty: no session file
    QString logPath; // empty: no per-page log
    QString configPath; // as given with --config; empty: the program's qelvo.ini, if there is one
    VerifyOptions verify; // --known, --skip-known and the name servers of --verify
    bool verifyRows = false; // --verify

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
    // The command-line option of a [crawl] key: "max-pages" for max_pages.
    static QString optionName(const CrawlRule::Key& key);
    // A yes/no key that is on by default: its option turns it off ("--no-scripts").
    static bool isOffSwitch(const ScanSettings::Key& key);
};

// nullopt when `path` (an --export FILE, written after the run) can be written: its directory
// exists and takes new files, and it is no directory itself. Otherwise the exit status (1) after
// saying why, so that a long run never ends in an export that cannot be made. Empty `path`: nullopt.
std::optional<int> checkOutputPath(const Command& command, const QString& path);

// What a scan and a search share around their run: the workspace with the run options applied,
// the status on standard error, the rows on standard output as their pages are committed (each
// address once, the first row of it, as the run's final duplicate removal keeps it), waiting for
// the run's end, then the failed pages and the export file. SIGINT, SIGTERM and SIGHUP end the run
// early: the rows so far are out, the export holds them, and the command exits with 128 + the
// signal's number.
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
    // With --known or --verify the lists are read first (a list that cannot be read: exit status
    // 2), and the rows are verified from here on, with the verdicts kept in the session. The
    // session keeps the known addresses too: a resumed run takes the set its start read, whatever
    // the --known files hold now or whether they are still there; they are read only when the
    // session holds no set.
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

    // Waits for end() unless it has come already, then lists the failed pages and writes the
    // export. Returns the command's exit status.
    int finish();

private:
    SessionStart openSessionFile(
        SessionRun run, const QStringList& urls, const QString& origin, const QString& reading);
    // Reads the --known lists, or takes `kept`, the set that a resumed session keeps, when there is
    // one. False after saying why a list cannot be read.
    bool settleKnown(const QString& kept);
    bool knowsAddresses() const;
    // With --verify or --known, the columns 验证 and 标记 of a CSV or XLSX export.
    ExportWriters::ExtraColumns exportColumns() const;
    void logPage(const PageOutcome& outcome);
    void writeRows(int first, int last);
    // Writes the waiting rows whose verdicts have come, in order (`all`: every waiting row).
    void writeVerified(bool all = false);
    void endSignalArrived();
    void reportFailedPages();
    QString failureWords(const FailedPage& page) const;
    QList<EmailHit> uniqueRows();
    int interrupted();

    const Command& m_command;
    RunOptions m_options;
    StderrPrompter m_prompter;
    Workspace m_ws;
    StatusReporter m_reporter;
    std::unique_ptr<QFile> m_log;
    std::unique_ptr<RowVerification> m_verification; // with --known or --verify
    bool m_logFailed = false;
    bool m_ended = false;
    bool m_completed = false;

    QSet<QString> m_written; // the duplicate keys of the rows on standard output
    QQueue<EmailHit> m_waiting; // with --verify or --known: rows written once their verdict has come
    bool m_outFailed = false;
    // Why this run's pages failed, by URL, in the log's words; the pages of a run before a
    // resume are known by their stored reason only.
    QHash<QString, PageOutcome> m_failures;
    // The last position committed and the length of the list it was in.
    qint64 m_position = 0;
    qint64 m_listSize = 0;
    std::unique_ptr<QSocketNotifier> m_endSignals;
    int m_signal = 0;
};

} // namespace Cli
