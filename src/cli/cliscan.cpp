#include "clicommand.h"
#include "clioutput.h"
#include "clirun.h"
#include "clitaskchoice.h"
#include "cliurls.h"
#include "commands.h"
#include "harvest/scanruns.h"
#include "models/urllistmodel.h"
#include "session/sessionresume.h"
#include "tasks/taskexpansion.h"
#include "tasks/taskrules.h"
#include "tasks/taskstore.h"
#include "tasks/urlexpansion.h"

#include <QCoreApplication>
#include <utility>

namespace {

const char scanUsage[]
    = "usage: qelvo-cli scan [--sites] [RUN OPTIONS]\n"
      "                      (URL ... | --urls FILE | --tasks [--file PATH] (--task N ... | --all))\n"
      "\n"
      "Scans every page for e-mail addresses and prints the rows (address, source title, source URL)\n"
      "on standard output as each page is read, every address once. Ctrl+C ends the run early with\n"
      "the rows so far (and --export written); --session lets it go on later. Except with --literal,\n"
      "the [filter] section of the configuration drops rows (each said on standard error).\n"
      "\n"
      "  --sites            scan the URLs as the site list (no UTF-8 refetch, no \\u escapes, no pause)\n"
      "  --urls FILE        one URL per line ('-' reads standard input); blank lines are skipped\n"
      "  --tasks            scan the collection URLs of tasks of a task file\n"
      "  --file PATH        the task file (default: the program's nr.ini)\n"
      "  --task N           a task to scan; repeat it or give several numbers after it\n"
      "  --all              scan every task\n"
      "\n";

} // namespace

int cliScan(const QStringList& args)
{
    Cli::Command command(QStringLiteral("scan"), QString::fromUtf8(scanUsage) + Cli::RunOptions::usage());
    command.addOption(QStringLiteral("sites"));
    command.addOption(QStringLiteral("urls"), QStringLiteral("FILE"));
    command.addOption(QStringLiteral("tasks"));
    Cli::TaskChoice::addTo(command);
    Cli::RunOptions::addTo(command);
    if (const auto status = command.parse(args))
        return *status;

    const QCommandLineParser& parser = command.parser();
    Cli::RunOptions options;
    Cli::TaskChoice choice;
    QString error;
    if (!options.readFrom(parser, &error) || !choice.readFrom(parser, &error))
        return command.badArguments(error);
    const bool sites = parser.isSet(QStringLiteral("sites"));
    const bool fromTasks = parser.isSet(QStringLiteral("tasks"));
    const bool fromFile = parser.isSet(QStringLiteral("urls"));
    QStringList urls = parser.positionalArguments();
    QList<TaskRecord> tasks; // with --tasks: the chosen tasks, each with its rule
    if (fromTasks) {
        if (sites || fromFile || !urls.isEmpty())
            return command.badArguments(QStringLiteral("--tasks takes no URLs and no --sites or --urls"));
        const QString wrong = choice.selectionError();
        if (!wrong.isEmpty())
            return command.badArguments(wrong);
    } else {
        if (choice.fileGiven || choice.choosesTasks())
            return command.badArguments(QStringLiteral("--file, --task and --all go with --tasks"));
        if (fromFile && !urls.isEmpty())
            return command.badArguments(QStringLiteral("give URLs or --urls FILE, not both"));
        // With a session, no URL goes on over the stored list.
        if (!fromFile && urls.isEmpty() && options.sessionPath.isEmpty())
            return command.badArguments(QStringLiteral("no URL given"));
        // A typo is said before anything is fetched, not counted as a page that failed.
        QStringList wrong;
        for (QString& url : urls) {
            const UrlText::Reading reading = UrlText::read(url, options.scan.literal);
            if (!reading.problem.isEmpty()) {
                wrong.append(QStringLiteral("bad URL '") + url + QStringLiteral("': ") + reading.problem);
                continue;
            }
            if (reading.schemeAdded)
                Cli::printLine(stderr, QStringLiteral("qelvo-cli scan: ") + UrlText::schemeAddedNote(url));
            url = reading.url;
        }
        for (qsizetype i = 0; i + 1 < wrong.size(); ++i)
            Cli::printLine(stderr, QStringLiteral("qelvo-cli scan: ") + wrong.at(i));
        if (!wrong.isEmpty())
            return command.badArguments(wrong.last());
    }
    if (const auto status = Cli::checkOutputPath(command, options.exportPath))
        return *status;

    if (fromFile) {
        const QString path = parser.value(QStringLiteral("urls"));
        if (path.isEmpty())
            return command.badArguments(QStringLiteral("--urls needs a file name ('-' for standard input)"));
        const std::optional<QByteArray> bytes = Cli::readFileOrStdin(path, &error);
        if (!bytes)
            return command.failure(error);
        const Cli::UrlLines lines = Cli::readUrlLines(*bytes, options.scan.literal);
        const QString shown = path == u"-" ? QStringLiteral("standard input") : path;
        for (const QString& note : lines.notes)
            Cli::printLine(stderr, QStringLiteral("qelvo-cli scan: ") + shown + u':' + note);
        for (const QString& problem : lines.problems)
            Cli::printLine(
                stderr, QStringLiteral("qelvo-cli scan: ") + shown + u':' + problem + QStringLiteral("; left out"));
        urls = lines.urls;
    } else if (fromTasks) {
        choice.literal = options.scan.literal;
        const std::optional<QList<TaskRecord>> chosen = choice.chosen(&error);
        if (!chosen)
            return command.failure(error);
        tasks = *chosen;
        qint64 total = 0;
        const std::optional<QStringList> expanded = expandTasks(tasks, &total);
        if (!expanded)
            return command.failure(QStringLiteral("the tasks would give %1 URLs, more than the limit of %2")
                                       .arg(total)
                                       .arg(UrlExpansion::maxUrls));
        urls = *expanded;
        // The task file's addresses are mended as the scan reads them; this says so beforehand.
        if (!options.scan.literal) {
            const QString note = UrlText::listNote(urls.size(), [&urls](qsizetype i) { return urls.at(i); });
            if (!note.isEmpty())
                Cli::printLine(stderr, QStringLiteral("qelvo-cli scan: ") + note);
        }
    }

    Cli::RunSession run(command, options);
    Workspace& ws = run.workspace();
    ScanRuns& scans = ws.scans();
    const SessionRun which = sites ? SessionRun::Sites : SessionRun::Collection;
    // The tasks' own rules read pages otherwise: a session started with others is not resumed.
    QString reading = options.reading(sites);
    if (!options.scan.literal) {
        QStringList own;
        for (const TaskRecord& task : std::as_const(tasks)) {
            if (task.hasRule())
                own.append(task.name.simplified() + QStringLiteral(": ") + TaskRules::describe(task));
        }
        if (!own.isEmpty())
            reading += QStringLiteral(", task rules: ") + own.join(QStringLiteral("; "));
    }
    // The collection run keeps it as the workspace says it: the [scan] part, then the rest.
    if (!sites)
        ws.setReadingNote(reading.mid(describeReading(options.scan, false).size()));
    Cli::RunSession::SessionStart session
        = run.openSession(which, urls, sites ? QStringLiteral("scan --sites") : QStringLiteral("scan"), reading);
    if (session.exitStatus)
        return *session.exitStatus;
    if (const auto status = run.openLog())
        return *status;
    urls = std::exchange(session.decision.urls, {});
    // Once the list is filled: filling it forgets the rules of the list before.
    const auto keepTaskRules = [&] {
        if (fromTasks)
            ws.tasks().setCollectionRules(tasks);
    };
    if (urls.isEmpty()) {
        if (!options.sessionPath.isEmpty())
            return command.badArguments(QStringLiteral("no URL given, and the session holds none"));
        return command.badArguments(
            fromTasks ? QStringLiteral("the chosen tasks give no URL") : QStringLiteral("the URL list holds no URL"));
    }
    run.reporter().setTotal(urls.size());
    QObject::connect(&scans, &ScanRuns::collectionScanCompleted, &run.reporter(), [&] { run.end(true); });
    QObject::connect(&scans, &ScanRuns::collectionScanPaused, &run.reporter(), [&] { run.end(false); });
    if (session.decision.action == ResumeDecision::Action::Resume) {
        const qint64 first = session.decision.firstPosition;
        if (first > urls.size()) {
            // Every page is in: only the completion is left.
            ws.completeStoredRun(which, [&] { run.end(true); });
        } else if (sites) {
            ws.scanSites([&] { run.end(true); }, first);
        } else {
            keepTaskRules();
            scans.setScanResumeIndex(first - 1);
            ws.toggleCollectionScan();
            if (!scans.isActive() && !run.hasEnded())
                run.end(false);
        }
    } else if (sites) {
        ws.siteList().setTexts(urls);
        ws.scanSites([&] { run.end(true); });
    } else {
        ws.collectionUrlList().setTexts(urls);
        keepTaskRules();
        ws.toggleCollectionScan();
        // A refused start (the prompter has said why) fails the command.
        if (!scans.isActive() && !run.hasEnded())
            run.end(false);
    }
    // The list keeps the URLs from here on, more compactly than these strings.
    urls = QStringList();
    return run.finish();
}
