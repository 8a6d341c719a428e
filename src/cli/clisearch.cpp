#include "clicommand.h"
#include "clirun.h"
#include "commands.h"
#include "models/urllistmodel.h"
#include "search/engineconfig.h"
#include "search/engineprofile.h"
#include "search/sitesearch.h"

#include <QCoreApplication>

namespace {

const char searchUsage[]
    = "usage: qelvo-cli search --engine baidu|sogou|360|bing|google|yahoo --keyword TEXT\n"
      "                        [--interface current|classic] [--first N] [--last N] [RUN OPTIONS]\n"
      "\n"
      "Fetches the engine's result pages for the keyword, collects the sites they link to, prints the\n"
      "site list on standard error, scans every site for e-mail addresses, removes duplicates and\n"
      "prints the rows (address, source title, source URL) on standard output. When the engine asks\n"
      "for verification, the search stops turning pages, scans the sites found so far, prints\n"
      "\"qelvo-cli search: blocked by ENGINE at page N\" on standard error and exits with status 1.\n"
      "\n"
      "  --engine NAME      baidu, sogou, 360 or bing (google and yahoo no longer serve results)\n"
      "  --keyword TEXT     the search keyword\n"
      "  --interface NAME   current (the engine's pages of today) or classic (the pages as Qelvo 1.0\n"
      "                     read them, baidu and sogou only); default: the configuration's, else current\n"
      "  --first N          first result page (default: the engine's, 1)\n"
      "  --last N           last result page (default: the engine's, 50)\n"
      "\n";

} // namespace

int cliSearch(const QStringList& args)
{
    Cli::Command command(QStringLiteral("search"), QString::fromUtf8(searchUsage) + Cli::RunOptions::usage());
    for (const char* name : { "engine", "keyword", "interface", "first", "last" })
        command.addOption(QLatin1String(name), QStringLiteral("VALUE"));
    Cli::RunOptions::addTo(command);
    if (const auto status = command.parse(args))
        return *status;

    const QCommandLineParser& parser = command.parser();
    Cli::RunOptions options;
    QString error;
    if (!options.readFrom(parser, &error))
        return command.badArguments(error);
    if (!parser.positionalArguments().isEmpty())
        return command.badArguments(
            QStringLiteral("unexpected argument '") + parser.positionalArguments().first() + u'\'');
    if (!parser.isSet(QStringLiteral("engine")) || !parser.isSet(QStringLiteral("keyword")))
        return command.badArguments(QStringLiteral("--engine and --keyword are required"));

    const QString engineName = parser.value(QStringLiteral("engine"));
    const int engine = EngineConfig::engineNamed(engineName);
    if (engine < 0)
        return command.badArguments(QStringLiteral("unknown engine '") + engineName
            + QStringLiteral("'; the engines are ") + EngineConfig::sectionNames().join(QStringLiteral(", ")));
    const QString interfaceName = parser.value(QStringLiteral("interface"));
    if (parser.isSet(QStringLiteral("interface")) && interfaceName != QLatin1String("current")
        && interfaceName != QLatin1String("classic"))
        return command.badArguments(
            QStringLiteral("--interface takes current or classic, not '") + interfaceName + u'\'');
    if ((interfaceName == QLatin1String("current") && !EngineConfig::hasCurrent(engine))
        || (interfaceName == QLatin1String("classic") && !EngineConfig::hasClassic(engine)))
        return command.badArguments(QStringLiteral("the engine '") + engineName + QStringLiteral("' has no ")
            + interfaceName + QStringLiteral(" interface"));

    EngineConfig config = options.engines;
    if (!interfaceName.isEmpty())
        config.engine(engine).searchInterface
            = interfaceName == QLatin1String("current") ? SearchInterface::Current : SearchInterface::Classic;
    const bool current
        = EngineConfig::hasCurrent(engine) && config.engine(engine).searchInterface == SearchInterface::Current;
    if (!current && !EngineProfile::builtIn(engine, config).usable)
        return command.badArguments(QStringLiteral("the engine '") + engineName
            + QStringLiteral("' cannot be chosen: its classic result pages are gone (baidu, sogou, 360 or bing)"));

    if (const auto status = Cli::checkOutputPath(command, options.exportPath))
        return *status;
    Cli::RunSession run(command, options);
    Workspace& ws = run.workspace();
    SiteSearch& search = ws.search();
    search.setEngineConfig(config);
    search.setText(SiteSearch::Box::Keyword, parser.value(QStringLiteral("keyword")));
    search.chooseEngine(engine);
    if (search.selectedEngine() != engine)
        return 2; // the prompter has said why (an empty keyword)
    if (parser.isSet(QStringLiteral("first")))
        search.setText(SiteSearch::Box::FirstPage, parser.value(QStringLiteral("first")));
    if (parser.isSet(QStringLiteral("last")))
        search.setText(SiteSearch::Box::LastPage, parser.value(QStringLiteral("last")));

    // The site list only exists once the result pages are read, so a session is known by the
    // command that made it.
    const QString origin = QStringList { QStringLiteral("search"), engineName, parser.value(QStringLiteral("keyword")),
        parser.value(QStringLiteral("first")), parser.value(QStringLiteral("last")) }
                               .join(u'\t');
    const QString interfaceUsed
        = current ? QStringLiteral("--interface current") : QStringLiteral("--interface classic");
    const Cli::RunSession::SessionStart session
        = run.openSession(SessionRun::Sites, {}, origin, options.reading(true, interfaceUsed));
    if (session.exitStatus)
        return *session.exitStatus;
    if (const auto status = run.openLog())
        return *status;
    if (session.decision.action == ResumeDecision::Action::Resume) {
        const qint64 first = session.decision.firstPosition;
        run.reporter().setTotal(session.decision.urls.size());
        if (first > session.decision.urls.size()) {
            ws.completeStoredRun(SessionRun::Sites, [&] { run.end(true); });
        } else {
            ws.scanSites([&] { run.end(true); }, first);
        }
        return run.finish();
    }

    QObject::connect(&search, &SiteSearch::siteStatusChanged, &run.reporter(),
        [](const QString& text) { Cli::printLine(stderr, QStringLiteral("search: ") + text); });
    QObject::connect(&search, &SiteSearch::sitesHarvested, &run.reporter(), [&] {
        const QStringList sites = ws.siteList().texts();
        for (const QString& site : sites)
            Cli::printLine(stderr, QStringLiteral("site: ") + site);
        run.reporter().setTotal(sites.size());
    });
    QObject::connect(&search, &SiteSearch::harvestFinished, &run.reporter(), [&] { run.end(true); });

    ws.startHarvest();
    if (!run.hasEnded() && !search.isHarvesting())
        return 2; // a page box was refused; the prompter has said why
    const int status = run.finish();
    if (search.blockedPage() > 0) {
        // The rows of the sites found before the block are out; the run is still no success.
        Cli::printLine(stderr, search.currentProfile().blockedCliLine(search.blockedPage()));
        return status == 0 ? 1 : status;
    }
    return status;
}
