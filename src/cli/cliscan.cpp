#include "clioutput.h"
#include "commands.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "tasks/taskexpansion.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

const char scanUsage[]
    = "usage: qelvo-cli scan [--sites] [--parallel N] [--timeout SECONDS] [--format tsv|jsonl]\n"
      "                      [--export FILE] (URL ... | --urls FILE | --tasks [--file PATH] (--task N ... | --all))\n"
      "\n"
      "Scans every page for e-mail addresses, removes duplicates and prints the rows\n"
      "(address, source title, source URL) on standard output.\n"
      "\n"
      "  --sites            scan the URLs as the site list (no UTF-8 refetch, no \\u escapes, no pause)\n"
      "  --urls FILE        one URL per line ('-' reads standard input); blank lines are skipped\n"
      "  --tasks            scan the collection URLs of tasks of a task file (default: nr.ini beside qelvo-cli)\n"
      "  --parallel N       pages fetched ahead at once (default 4; 1 fetches one at a time)\n"
      "  --timeout SECONDS  time-out of one page fetch (default 30)\n"
      "  --format tsv|jsonl output format (default tsv)\n"
      "  --export FILE      also write the addresses, one per line, CR LF, GB18030\n";

const QString cmd = QStringLiteral("scan");

std::optional<QStringList> readUrlFile(const QString& path, QString* error)
{
    QFile file(path);
    const bool opened
        = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    if (!opened) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(file.readAll());
    QStringList urls;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (!line.isEmpty())
            urls.append(line.toString());
    }
    return urls;
}

} // namespace

int cliScan(const QStringList& argsIn)
{
    QStringList args = argsIn;
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(scanUsage, stdout);
        return 0;
    }
    CliOutput::RunOptions options;
    QString error;
    if (!CliOutput::takeRunOptions(args, options, &error))
        return CliOutput::badArguments(cmd, error);
    const bool sites = CliOutput::takeFlag(args, QStringLiteral("--sites"));
    const bool fromTasks = CliOutput::takeFlag(args, QStringLiteral("--tasks"));
    const bool allTasks = CliOutput::takeFlag(args, QStringLiteral("--all"));

    QString urlFile, taskFile;
    bool haveUrlFile = false, haveTaskFile = false;
    if (!CliOutput::takeValueOption(args, QStringLiteral("--urls"), &urlFile, &haveUrlFile, &error)
        || !CliOutput::takeValueOption(args, QStringLiteral("--file"), &taskFile, &haveTaskFile, &error))
        return CliOutput::badArguments(cmd, error);
    QList<int> taskNumbers;
    for (qsizetype i = 0; i < args.size();) {
        QString value;
        if (args.at(i) == QLatin1String("--"))
            break;
        if (args.at(i) == QLatin1String("--task")) {
            if (i + 1 >= args.size())
                return CliOutput::badArguments(cmd, QStringLiteral("--task needs a value"));
            value = args.at(i + 1);
            args.remove(i, 2);
        } else if (args.at(i).startsWith(QLatin1String("--task="))) {
            value = args.at(i).mid(7);
            args.removeAt(i);
        } else {
            ++i;
            continue;
        }
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < 1)
            return CliOutput::badArguments(
                cmd, QStringLiteral("--task takes a task number from 1, not '") + value + u'\'');
        taskNumbers.append(n);
    }
    // Everything after "--" is a URL, even when it starts with a dash.
    const qsizetype dashes = args.indexOf(QStringLiteral("--"));
    const QStringList beforeDashes = dashes < 0 ? args : args.mid(0, dashes);
    for (const QString& a : beforeDashes) {
        if (a.startsWith(u'-') && a.size() > 1)
            return CliOutput::badArguments(cmd, QStringLiteral("unknown option '") + a + u'\'');
    }
    if (dashes >= 0)
        args.removeAt(dashes);

    if (fromTasks) {
        if (sites || haveUrlFile || !args.isEmpty())
            return CliOutput::badArguments(cmd, QStringLiteral("--tasks takes no URLs and no --sites or --urls"));
        if (allTasks == !taskNumbers.isEmpty())
            return CliOutput::badArguments(cmd, QStringLiteral("--tasks needs either --task N or --all"));
    } else {
        if (haveTaskFile || allTasks || !taskNumbers.isEmpty())
            return CliOutput::badArguments(cmd, QStringLiteral("--file, --task and --all go with --tasks"));
        if (haveUrlFile && !args.isEmpty())
            return CliOutput::badArguments(cmd, QStringLiteral("give URLs or --urls FILE, not both"));
        if (!haveUrlFile && args.isEmpty())
            return CliOutput::badArguments(cmd, QStringLiteral("no URL given (try --help)"));
    }

    QStringList urls = args;
    if (haveUrlFile) {
        const auto read = readUrlFile(urlFile, &error);
        if (!read)
            return CliOutput::failure(cmd, error);
        urls = *read;
    } else if (fromTasks) {
        const QString path
            = haveTaskFile ? taskFile : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("nr.ini"));
        const auto expanded = expandTaskFile(path, taskNumbers, allTasks, &error);
        if (!expanded)
            return CliOutput::failure(cmd, error);
        urls = *expanded;
    }

    CliOutput::StderrPrompter prompter;
    Workspace ws(prompter, QCoreApplication::applicationDirPath());
    CliOutput::applyRunOptions(ws, options);
    CliOutput::StatusReporter reporter(ws, CliOutput::StatusReporter::stderrIsTerminal());
    reporter.setTotal(urls.size());
    ScanRuns& scans = ws.scans();
    QObject::connect(&scans, &ScanRuns::pageCommitted, &reporter, &CliOutput::StatusReporter::pageDone);

    bool completed = false;
    bool ended = false;
    const auto end = [&](bool ok) {
        completed = ok;
        ended = true;
        QCoreApplication::exit(0);
    };
    QObject::connect(&scans, &ScanRuns::collectionScanCompleted, &reporter, [&] { end(true); });
    QObject::connect(&scans, &ScanRuns::collectionScanPaused, &reporter, [&] { end(false); });
    if (sites) {
        ws.siteList().setTexts(urls);
        scans.scanSites(ws.siteList(), [&] { end(true); });
    } else {
        ws.collectionUrlList().setTexts(urls);
        ws.toggleCollectionScan();
        if (!scans.isActive() && !ended)
            end(false);
    }
    if (!ended)
        QCoreApplication::exec();
    reporter.finish();
    if (!completed)
        return 1;
    if (!CliOutput::writeRows(stdout, ws.emailList().rows(), options.format))
        return CliOutput::failure(cmd, QStringLiteral("cannot write to standard output"));
    if (!options.exportPath.isEmpty() && !CliOutput::writeExport(options.exportPath, ws.emailList().rows(), &error))
        return CliOutput::failure(cmd, error);
    return 0;
}
