#include "clicommand.h"
#include "clirun.h"
#include "commands.h"
#include "core/prompter.h"
#include "models/urllistmodel.h"
#include "search/engineconfig.h"
#include "search/harvestbatch.h"
#include "search/harvestrequest.h"
#include "search/isdecimal.h"
#include "search/searchrequest.h"
#include "search/sitesearch.h"

#include <QCoreApplication>
#include <QFile>

namespace {

const char searchUsage[]
    = "usage: qelvo-cli search --engine baidu|sogou|360|bing|google|yahoo --keyword TEXT\n"
      "                        [--interface current|classic] [--first N] [--last N] [RUN OPTIONS]\n"
      "       qelvo-cli search --keywords FILE --engine baidu,sogou,360,bing [--first N] [--last N]\n"
      "                        [RUN OPTIONS]\n"
      "\n"
      "Fetches the engine's result pages for the keyword, collects the sites they link to, prints the\n"
      "site list on standard error, scans every site for e-mail addresses and prints the rows\n"
      "(address, source title, source URL) on standard output as each site is read, every address\n"
      "once. Ctrl+C ends the run early with the rows so far (and --export written). When the\n"
      "engine asks for verification, the search stops turning pages, scans the sites found so far,\n"
      "prints \"qelvo-cli search: blocked by ENGINE at page N\" on standard error and exits with\n"
      "status 1.\n"
      "\n"
      "  --engine NAME      baidu, sogou, 360 or bing (google and yahoo no longer serve results)\n"
      "  --keyword TEXT     the search keyword\n"
      "  --interface NAME   current (the engine's pages of today) or classic (the pages as Qelvo 1.0\n"
      "                     read them, baidu and sogou only); default: the configuration's, else current\n"
      "  --first N          first result page (default: the engine's, 1)\n"
      "  --last N           last result page (default: the engine's, 50)\n"
      "  --keywords FILE    a batch: one keyword per line (UTF-8), each searched on every engine\n"
      "                     given (or one --keyword on several engines). Each site is scanned\n"
      "                     once; the [filter] section of the configuration skips sites and drops\n"
      "                     rows (each said on standard error). An engine that asks for\n"
      "                     verification is set aside and the others go on; the exit status is\n"
      "                     then 1, after every row\n"
      "\n";

// An option that is not given is no error and yields `fallback`. nullopt means that a value was
// given but is no page number, and `error` then quotes it.
std::optional<int> pageOption(const QCommandLineParser& parser, const char* name, int fallback, QString* error)
{
    const QString option = QLatin1String(name);
    if (!parser.isSet(option))
        return fallback;
    const std::optional<int> page = pageNumber(parser.value(option));
    if (!page)
        *error = QStringLiteral("--") + option + QStringLiteral(" takes a page number, not '") + parser.value(option)
            + u'\'';
    return page;
}

// Keywords x engines x pages, each site scanned once.
int searchBatch(Cli::Command& command, const Cli::RunOptions& options)
{
    const QCommandLineParser& parser = command.parser();
    if (!parser.isSet(QStringLiteral("engine")))
        return command.badArguments(QStringLiteral("--engine is required"));
    if (parser.isSet(QStringLiteral("keyword")) == parser.isSet(QStringLiteral("keywords")))
        return command.badArguments(QStringLiteral("give either --keyword or --keywords"));
    // The literal mode reads one keyword on one engine exactly as Qelvo 1.0 did.
    if (options.scan.literal || parser.isSet(QStringLiteral("interface")))
        return command.badArguments(
            QStringLiteral("a batch (--keywords, or several engines) reads the engines' current pages only; "
                           "--literal and --interface take one --keyword on one --engine"));
    HarvestRequest request;
    QString wrong;
    const std::optional<QList<int>> engines
        = HarvestRequest::enginesNamed(parser.value(QStringLiteral("engine")), &wrong);
    if (!engines)
        return command.badArguments(
            QStringLiteral("unknown engine '") + wrong + QStringLiteral("'; a batch takes baidu, sogou, 360 and bing"));
    request.engines = *engines;
    if (parser.isSet(QStringLiteral("keywords"))) {
        const QString path = parser.value(QStringLiteral("keywords"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return command.badArguments(path + QStringLiteral(": ") + file.errorString());
        request.keywords = HarvestRequest::keywordLines(QString::fromUtf8(file.readAll()));
        if (request.keywords.isEmpty())
            return command.badArguments(path + QStringLiteral(": no keywords"));
    } else {
        request.keywords = HarvestRequest::keywordLines(parser.value(QStringLiteral("keyword")));
        if (request.keywords.isEmpty())
            return command.badArguments(QStringLiteral("请输入搜索关键字"));
    }
    const std::optional<int> first = pageOption(parser, "first", 1, &wrong);
    const std::optional<int> last = first ? pageOption(parser, "last", 50, &wrong) : std::nullopt;
    if (!first || !last)
        return command.badArguments(wrong);
    request.firstPage = *first;
    request.lastPage = *last;
    request.filters = options.filter;

    if (const auto status = Cli::checkOutputPath(command, options.exportPath))
        return *status;
    Cli::RunSession run(command, options);
    Workspace& ws = run.workspace();
    ws.search().setEngineConfig(options.engines);
    const Cli::RunSession::SessionStart session
        = run.openSession(SessionRun::Sites, {}, request.origin(), options.reading(true, request.filterText()));
    if (session.exitStatus)
        return *session.exitStatus;
    if (const auto status = run.openLog())
        return *status;

    HarvestBatch& batch = ws.batch();
    QObject::connect(&ws, &Workspace::batchStatusChanged, &run.reporter(),
        [](const QString& text) { Cli::printLine(stderr, QStringLiteral("search: ") + text); });
    QObject::connect(
        &batch, &HarvestBatch::siteSkipped, &run.reporter(), [&run](const QString& url, const QString& domain) {
            Cli::printLine(stderr, QStringLiteral("skipped: ") + url + QStringLiteral(" (") + domain + u')');
            run.logLine({ { QStringLiteral("skipped"), url }, { QStringLiteral("domain"), domain } });
        });
    QObject::connect(&batch, &HarvestBatch::engineBlocked, &run.reporter(), [&](const HarvestBlock& b) {
        Cli::printLine(stderr,
            QStringLiteral("search: ") + HarvestBatch::caption(b.engine) + QStringLiteral("：") + b.reason
                + QStringLiteral("，此后不再使用"));
    });
    QObject::connect(&ws, &Workspace::batchFinished, &run.reporter(), [&] { run.end(true); });

    HarvestState state;
    if (session.decision.action == ResumeDecision::Action::Resume) {
        state.resume = true;
        for (const SessionHarvestPage& p : session.decision.harvestPages)
            state.pages.append({ p.keyword, p.engine, p.page, p.sites, p.last });
        for (const SessionHarvestBlock& b : session.decision.harvestBlocks)
            state.blocks.append({ b.engine, b.keyword, b.page, b.reason });
        state.scanned = session.decision.firstPosition - 1;
        state.dropped = session.decision.droppedRows;
    }
    ws.startBatch(request, state);
    const int status = run.finish();
    const QList<HarvestBlock> blocks = batch.blocks();
    for (const HarvestBlock& b : blocks)
        Cli::printLine(stderr,
            QStringLiteral("qelvo-cli search: blocked by %1 at keyword %2 (%3) page %4")
                .arg(EngineConfig::sectionName(b.engine))
                .arg(b.keyword + 1)
                .arg(request.keywords.value(b.keyword))
                .arg(b.page));
    // The rows are out; a batch in which an engine blocked is still no success.
    return !blocks.isEmpty() && status == 0 ? 1 : status;
}

} // namespace

int cliSearch(const QStringList& args)
{
    Cli::Command command(QStringLiteral("search"), QString::fromUtf8(searchUsage) + Cli::RunOptions::usage());
    for (const char* name : { "engine", "keyword", "keywords", "interface", "first", "last" })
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
    if (parser.isSet(QStringLiteral("keywords")) || parser.value(QStringLiteral("engine")).contains(u','))
        return searchBatch(command, options);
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
    const std::optional<EngineChoice> choice
        = SiteSearch::engineChoice(engine, config, parser.value(QStringLiteral("keyword")));
    if (!choice)
        return command.badArguments(QStringLiteral("the engine '") + engineName
            + QStringLiteral("' cannot be chosen: its classic result pages are gone (baidu, sogou, 360 or bing)"));
    const bool current = choice->current.isValid();

    if (const auto status = Cli::checkOutputPath(command, options.exportPath))
        return *status;
    Cli::RunSession run(command, options);
    Workspace& ws = run.workspace();
    SiteSearch& search = ws.search();
    search.setEngineConfig(config);
    const auto refused = [&ws](const SiteSearch::Refusal& refusal) {
        ws.prompter().message(refusal.message, Prompter::Kind::InputCheck);
        return 2;
    };
    if (const auto refusal = SiteSearch::checkKeyword(parser.value(QStringLiteral("keyword"))))
        return refused(*refusal);
    // The pages that the engine button would have written, unless given.
    EngineChoice boxes = *choice;
    if (parser.isSet(QStringLiteral("first")))
        boxes.firstPage = parser.value(QStringLiteral("first"));
    if (parser.isSet(QStringLiteral("last")))
        boxes.lastPage = parser.value(QStringLiteral("last"));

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

    if (const auto refusal = SiteSearch::checkBoxes(boxes.searchUrl, boxes.firstPage, boxes.lastPage))
        return refused(*refusal);
    const SearchRequest request = SiteSearch::request(boxes);
    ws.startSearch(request);
    if (!run.hasEnded() && !search.isHarvesting())
        return 2; // refused; the prompter has said why
    const int status = run.finish();
    if (search.blockedPage() > 0) {
        // The rows of the sites found before the block are out; the run is still no success.
        Cli::printLine(stderr, request.current.blockedCliLine(search.blockedPage()));
        return status == 0 ? 1 : status;
    }
    return status;
}
