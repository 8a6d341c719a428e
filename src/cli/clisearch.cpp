#include "clioutput.h"
#include "commands.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "search/engineconfig.h"
#include "search/sitesearch.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

const char searchUsage[]
    = "usage: qelvo-cli search --engine baidu|sogou --keyword TEXT [--first N] [--last N] [--config FILE]\n"
      "                        [--parallel N] [--timeout SECONDS] [--format tsv|jsonl] [--export FILE]\n"
      "\n"
      "Fetches the engine's result pages for the keyword, collects the sites they link to, prints the\n"
      "site list on standard error, scans every site for e-mail addresses, removes duplicates and\n"
      "prints the rows (address, source title, source URL) on standard output.\n"
      "\n"
      "  --engine NAME      baidu or sogou\n"
      "  --keyword TEXT     the search keyword, inserted into the URL as given\n"
      "  --first N          first result page (default: the engine's, 1)\n"
      "  --last N           last result page (default: the engine's, 50)\n"
      "  --config FILE      engine hosts, excluded prefixes and markers (the format of qelvo.ini);\n"
      "                     without it the built-in defaults are used\n"
      "  --parallel N       pages fetched ahead at once during the site scan (default 4)\n"
      "  --timeout SECONDS  time-out of one page fetch (default 30)\n"
      "  --format tsv|jsonl output format (default tsv)\n"
      "  --export FILE      also write the addresses, one per line, CR LF, GB18030\n";

const QString cmd = QStringLiteral("search");

void printLine(const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

} // namespace

int cliSearch(const QStringList& argsIn)
{
    QStringList args = argsIn;
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(searchUsage, stdout);
        return 0;
    }
    CliOutput::RunOptions options;
    QString error;
    if (!CliOutput::takeRunOptions(args, options, &error))
        return CliOutput::badArguments(cmd, error);
    QString engineName, keyword, first, last, configPath;
    bool haveEngine = false, haveKeyword = false, haveFirst = false, haveLast = false, haveConfig = false;
    if (!CliOutput::takeValueOption(args, QStringLiteral("--engine"), &engineName, &haveEngine, &error)
        || !CliOutput::takeValueOption(args, QStringLiteral("--keyword"), &keyword, &haveKeyword, &error)
        || !CliOutput::takeValueOption(args, QStringLiteral("--first"), &first, &haveFirst, &error)
        || !CliOutput::takeValueOption(args, QStringLiteral("--last"), &last, &haveLast, &error)
        || !CliOutput::takeValueOption(args, QStringLiteral("--config"), &configPath, &haveConfig, &error))
        return CliOutput::badArguments(cmd, error);
    if (!args.isEmpty())
        return CliOutput::badArguments(cmd, QStringLiteral("unexpected argument '") + args.first() + u'\'');
    if (!haveEngine || !haveKeyword)
        return CliOutput::badArguments(cmd, QStringLiteral("--engine and --keyword are required (try --help)"));

    int engine = -1;
    for (int e = 0; e < EngineConfig::engineCount; ++e) {
        if (engineName == EngineConfig::sectionName(e))
            engine = e;
    }
    if (engine < 0)
        return CliOutput::badArguments(
            cmd, QStringLiteral("unknown engine '") + engineName + QStringLiteral("' (baidu or sogou)"));

    EngineConfig config;
    if (haveConfig) {
        const EngineConfigLoad loaded = EngineConfig::load(configPath);
        if (!loaded.fileFound)
            return CliOutput::badArguments(cmd, configPath + QStringLiteral(": no such file"));
        if (!loaded.error.isEmpty())
            return CliOutput::badArguments(cmd, configPath + QStringLiteral(": ") + loaded.error);
        config = loaded.config;
    }

    CliOutput::StderrPrompter prompter;
    Workspace ws(prompter, QCoreApplication::applicationDirPath());
    CliOutput::applyRunOptions(ws, options);
    SiteSearch& search = ws.search();
    search.setEngineConfig(config);
    if (!search.profile(engine).usable)
        return CliOutput::badArguments(
            cmd, QStringLiteral("the engine '") + engineName + QStringLiteral("' cannot be chosen (baidu or sogou)"));
    search.setText(SiteSearch::Box::Keyword, keyword);
    search.chooseEngine(engine);
    if (search.selectedEngine() != engine)
        return 2; // the prompter has said why (an empty keyword)
    if (haveFirst)
        search.setText(SiteSearch::Box::FirstPage, first);
    if (haveLast)
        search.setText(SiteSearch::Box::LastPage, last);

    CliOutput::StatusReporter reporter(ws, CliOutput::StatusReporter::stderrIsTerminal());
    QObject::connect(&ws.scans(), &ScanRuns::pageCommitted, &reporter, &CliOutput::StatusReporter::pageDone);
    QObject::connect(&search, &SiteSearch::siteStatusChanged, &reporter,
        [](const QString& text) { printLine(QStringLiteral("search: ") + text); });
    QObject::connect(&search, &SiteSearch::sitesHarvested, &reporter, [&] {
        const QStringList sites = ws.siteList().texts();
        for (const QString& site : sites)
            printLine(QStringLiteral("site: ") + site);
        reporter.setTotal(sites.size());
    });
    bool ended = false;
    QObject::connect(&search, &SiteSearch::harvestFinished, &reporter, [&] {
        ended = true;
        QCoreApplication::exit(0);
    });

    ws.startHarvest();
    if (!ended && !search.isHarvesting())
        return 2; // a page box was refused; the prompter has said why
    if (!ended)
        QCoreApplication::exec();
    reporter.finish();
    if (!ended)
        return 1;
    if (!CliOutput::writeRows(stdout, ws.emailList().rows(), options.format))
        return CliOutput::failure(cmd, QStringLiteral("cannot write to standard output"));
    if (!options.exportPath.isEmpty() && !CliOutput::writeExport(options.exportPath, ws.emailList().rows(), &error))
        return CliOutput::failure(cmd, error);
    return 0;
}
