#include "clicommand.h"
#include "clioutput.h"
#include "commands.h"
#include "demo/demosession.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "search/sitesearch.h"
#include "tasks/taskrecord.h"
#include "tasks/taskstore.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

namespace {

const char demoUsage[]
    = "usage: qelvo-cli demo\n"
      "\n"
      "Starts a small web site of the program's own on the loopback interface and runs both roads\n"
      "against it, as the window does in `qelvo --demo`, with nothing read from or written to the\n"
      "directory of qelvo-cli (a temporary directory holds the demo's nr.ini and qelvo.ini):\n"
      "\n"
      "  1. the collection scan of a task over a listing of 30 pages (GBK and UTF-8), one page of\n"
      "     which answers only after 3 s and one more that is gone (404);\n"
      "  2. a search through the site's own engine (Baidu's JSON result pages), then the scan of the\n"
      "     sites found: one with its address on its contact page only, one with a Cloudflare-protected\n"
      "     address, a spelled-out one and an image named like an address.\n"
      "\n"
      "Prints on standard output, for each road, the rows (address, source title, source URL, tab\n"
      "separated) and, in lines starting with '#', what it does and what the site answered: pages\n"
      "read, failed and slow. The status of the runs goes to standard error.\n";

// The two roads one after the other, each on the event loop; the command's exit follows the second.
class DemoRun {
public:
    DemoRun(DemoSession& demo, Workspace& ws)
        : m_demo(demo)
        , m_ws(ws)
    {
    }

    // False when the scan was refused (the prompter has said why).
    bool startScan()
    {
        const TaskRecord task = m_demo.listingTask();
        heading(QStringLiteral("1. collection scan of the task \"%1\": %2, pages %3 to %4")
                    .arg(task.name, task.urlTemplate, task.firstPage, task.lastPage));
        heading(QStringLiteral("   its URLs generated: %1").arg(m_ws.collectionUrlList().count()));
        beginRoad(m_ws.collectionUrlList().count());
        QObject::connect(&m_ws.scans(), &ScanRuns::collectionScanCompleted, m_reporter.get(), [this] {
            endRoad();
            startSearch();
        });
        m_ws.toggleCollectionScan();
        return m_ws.scans().isActive();
    }

    void startSearch()
    {
        SiteSearch& search = m_ws.search();
        heading(QStringLiteral("2. search: %1 (the demo site's engine at %2), keyword \"%3\", result pages 1 to %4, "
                               "then the scan of the sites found")
                    .arg(DemoSession::engineName(), m_demo.site().engineHost(), search.text(SiteSearch::Box::Keyword),
                        search.text(SiteSearch::Box::LastPage)));
        beginRoad(0);
        QObject::connect(&search, &SiteSearch::sitesHarvested, m_reporter.get(), [this] {
            const QStringList sites = m_ws.siteList().texts();
            for (const QString& site : sites)
                heading(QStringLiteral("   site: ") + site);
            m_reporter->setTotal(sites.size());
        });
        QObject::connect(&search, &SiteSearch::harvestFinished, m_reporter.get(), [this] {
            endRoad();
            heading(QStringLiteral("the demo ran in %1, which goes now; nothing beside qelvo-cli was read or written")
                        .arg(m_demo.programDir()));
            QCoreApplication::exit(m_failed ? 1 : 0);
        });
        m_ws.startHarvest();
        if (!search.isHarvesting())
            QCoreApplication::exit(1);
    }

private:
    static void heading(const QString& text) { Cli::printLine(stdout, QStringLiteral("# ") + text); }

    void beginRoad(qint64 pages)
    {
        m_reporter = std::make_unique<Cli::StatusReporter>(m_ws, Cli::StatusReporter::stderrIsTerminal());
        QObject::connect(&m_ws.scans(), &ScanRuns::pageCommitted, m_reporter.get(), &Cli::StatusReporter::pageDone);
        m_reporter->setTotal(pages);
        m_firstRow = m_ws.emailList().count();
        m_firstRequest = m_demo.site().requests().size();
        m_clock.start();
    }

    void endRoad()
    {
        m_reporter->finish();
        // The completion's duplicate removal keeps first occurrences, so this road's rows are the tail.
        const QList<EmailHit>& rows = m_ws.emailList().rows();
        if (!Cli::writeRows(stdout, rows.mid(qMin(m_firstRow, rows.size())), Cli::Format::Tsv))
            m_failed = true;
        heading(QStringLiteral("done in %1 s; the demo site's answers:")
                    .arg(static_cast<double>(m_clock.elapsed()) / 1000.0, 0, 'f', 1));
        for (const QString& line : m_demo.outcomeSummary(m_firstRequest))
            heading(QStringLiteral("   ") + line);
        // The next road starts within this call and has a reporter of its own. This one is deleted on
        // the next turn of the loop, as the call comes through one of its connections.
        Cli::StatusReporter* done = m_reporter.release();
        for (QObject* sender : { static_cast<QObject*>(&m_ws), static_cast<QObject*>(&m_ws.scans()),
                 static_cast<QObject*>(&m_ws.search()) })
            QObject::disconnect(sender, nullptr, done, nullptr);
        done->deleteLater();
    }

    DemoSession& m_demo;
    Workspace& m_ws;
    std::unique_ptr<Cli::StatusReporter> m_reporter;
    qsizetype m_firstRow = 0;
    qsizetype m_firstRequest = 0;
    QElapsedTimer m_clock;
    bool m_failed = false;
};

} // namespace

int cliDemo(const QStringList& args)
{
    Cli::Command command(QStringLiteral("demo"), QString::fromUtf8(demoUsage));
    if (const auto status = command.parse(args))
        return *status;
    if (!command.parser().positionalArguments().isEmpty())
        return command.badArguments(
            QStringLiteral("unexpected argument '") + command.parser().positionalArguments().first() + u'\'');

    DemoSession demo;
    QString error;
    if (!demo.start(&error))
        return command.failure(QStringLiteral("cannot start the demo: ") + error);
    Cli::StderrPrompter prompter;
    Workspace ws(prompter, demo.programDir());
    // What the window's start-up does with its program directory: the task file and the engine
    // settings are read from it.
    ws.tasks().loadTasks();
    ws.search().loadEngineConfig();
    demo.prepare(ws);
    Cli::printLine(stdout,
        QStringLiteral("# the demo site answers at %1 to %2")
            .arg(demo.site().origin(1), demo.site().origin(DemoSite::hostCount)));

    DemoRun run(demo, ws);
    // exit() before exec() would be lost, so a refusal at once is returned here.
    if (!run.startScan())
        return 1;
    return QCoreApplication::exec();
}
