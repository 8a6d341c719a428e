#include "clirunner.h"
#include "demo/demosession.h"
#include "fetch/pagefetcher.h"
#include "harvest/contactpages.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "search/sitesearch.h"
#include "tasks/tasklistmodel.h"
#include "ui/frmmain.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// The rows of the demo's output (the lines not starting with '#'), as "address<TAB>title<TAB>url".
QStringList rowLines(const QByteArray& out)
{
    QStringList rows;
    for (const QString& line : QString::fromUtf8(out).split(u'\n')) {
        if (!line.isEmpty() && !line.startsWith(u'#'))
            rows.append(line);
    }
    return rows;
}

bool hasAddress(const QStringList& rows, const QString& address)
{
    for (const QString& row : rows) {
        if (row.section(u'\t', 0, 0) == address)
            return true;
    }
    return false;
}

QStringList addressesOf(const EmailListModel& emails)
{
    QStringList out;
    for (const EmailHit& hit : emails.rows())
        out.append(hit.address);
    return out;
}

// The names and times of the files beside a program, to show that a demo left them alone.
QStringList filesBeside(const QString& program)
{
    QStringList out;
    const QFileInfoList entries = QFileInfo(program).dir().entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& info : entries)
        out.append(info.fileName() + u' ' + info.lastModified().toString(Qt::ISODateWithMs));
    return out;
}

} // namespace

class TstDemo : public QObject {
    Q_OBJECT
private slots:
    void cliRunsBothRoads();
    void contactLinkIsFound();
    void windowDemo();
    void interruptedDemoLeavesNothing_data();
    void interruptedDemoLeavesNothing();
};

// One run of `qelvo-cli demo` shows everything the command promises, so one test reads it whole.
void TstDemo::cliRunsBothRoads()
{
    const QString program = QStringLiteral(QELVO_CLI_PATH);
    const QStringList before = filesBeside(program);
    // A proxy in the environment is not asked for the demo's own pages (it could not reach them).
    const QByteArray proxyBefore = qgetenv("http_proxy");
    qputenv("http_proxy", "http://127.0.0.9:9");
    const CliRun run = runCli(program, { u"demo"_s });
    if (proxyBefore.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", proxyBefore);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QString out = QString::fromUtf8(run.out);
    const QStringList rows = rowLines(run.out);
    const QRegularExpressionMatch site = QRegularExpression(
        u"^# the demo site answers at (http://127\\.0\\.0\\.1:\\d+) "_s, QRegularExpression::MultilineOption)
                                             .match(out);
    QVERIFY2(site.hasMatch(), qPrintable(out));
    const QString listing = site.captured(1) + u"/list/%1.html"_s;

    // The listing, both encodings, the titles read right, the slow page's rows in too.
    QVERIFY2(hasAddress(rows, u"wang@huaxin.example.com"_s), qPrintable(out));
    QVERIFY(hasAddress(rows, u"sales@yuanda.example.net"_s));
    QVERIFY(hasAddress(rows, u"wu@qingsong.example.com"_s)); // page 30
    QVERIFY(hasAddress(rows, u"wu@jiuzhou.example.com"_s)); // page 20, the stalled one
    // Page 1 declares GBK in the page only, page 2 UTF-8 in its Content-Type too.
    QVERIFY(rows.contains(u"wang@huaxin.example.com\t企业名录 第1页 - 演示黄页\t"_s + listing.arg(1)));
    QVERIFY(rows.contains(u"li@yuanda.example.com\t企业名录 第2页 - 演示黄页\t"_s + listing.arg(2)));
    // The directory's own address stands on every page and is kept once.
    QCOMPARE(rows.filter(QRegularExpression(u"^kefu@huangye\\.example\\.com\t"_s)).size(), 1);

    // The search road: hidden addresses found, the image name left out, a redirect link followed.
    QVERIFY2(hasAddress(rows, u"service@xinghe.example.org"_s), qPrintable(out));
    QVERIFY(hasAddress(rows, u"hr@xinghe.example.org"_s));
    QVERIFY(hasAddress(rows, u"order@lanshan.example.net"_s));
    QVERIFY(!out.contains("logo@2x.png"_L1));

    // The 404 and the stall are told as such, and the stall held up no other request.
    const QRegularExpression failed(
        u"^#\\s+failed: http://127\\.0\\.0\\.1:\\d+/list/31\\.html \\(404\\)$"_s, QRegularExpression::MultilineOption);
    QVERIFY2(failed.match(out).hasMatch(), qPrintable(out));
    const QRegularExpressionMatch slow
        = QRegularExpression(u"^#\\s+slow: http://127\\.0\\.0\\.1:\\d+/list/20\\.html answered after (\\d+\\.\\d) s, "
                             "(\\d+) other requests answered meanwhile$"_s,
            QRegularExpression::MultilineOption)
              .match(out);
    QVERIFY2(slow.hasMatch(), qPrintable(out));
    QVERIFY(slow.captured(1).toDouble() >= 2.9);
    QVERIFY2(slow.captured(2).toInt() > 0, qPrintable(slow.captured(0)));

    // Nothing written beside the program, and the temporary directory gone.
    QCOMPARE(filesBeside(program), before);
    const QRegularExpressionMatch dir
        = QRegularExpression(u"^# the demo ran in (\\S+),"_s, QRegularExpression::MultilineOption).match(out);
    QVERIFY(dir.hasMatch());
    QVERIFY(!QFileInfo::exists(dir.captured(1)));

    QVERIFY(hasAddress(rows, u"info@hongyun.example.org"_s));
}

// The company whose address is on its contact page only: the site run's contact finder picks that
// page out of the served home page, which is how the site run comes to the address.
void TstDemo::contactLinkIsFound()
{
    DemoSite site;
    QString error;
    QVERIFY2(site.start(&error), qPrintable(error));
    PageFetcher fetcher;
    std::optional<FetchResult> home;
    connect(fetcher.get(site.origin(2) + u'/'), &FetchReply::finished, this,
        [&home](const FetchResult& result) { home = result; });
    QTRY_VERIFY_WITH_TIMEOUT(home.has_value(), 10000);
    QCOMPARE(home->status, 200);
    QVERIFY(!QString::fromUtf8(home->body).contains(u'@'));
    const QList<ContactLink> links = ContactPages::find(*home, 3);
    QVERIFY(!links.isEmpty());
    QCOMPARE(links.first().url, site.origin(2) + u"/contact.html"_s);
}

void TstDemo::windowDemo()
{
    DemoSession demo;
    QString error;
    QVERIFY2(demo.start(&error), qPrintable(error));
    ScriptedPrompter prompter;
    Workspace ws(prompter, demo.programDir());
    frmmain window(ws);
    window.setWindowTitle(DemoSession::windowTitle(window.windowTitle()));
    window.show();
    window.start();
    demo.prepare(ws);

    QVERIFY(window.windowTitle().contains(u"演示"_s));
    QCOMPARE(ws.taskList().count(), 1);
    QCOMPARE(ws.collectionUrlList().count(), DemoSite::listingPages + 1);
    QCOMPARE(ws.collectionUrlList().texts().first(), demo.site().origin(1) + u"/list/1.html"_s);
    QCOMPARE(ws.search().engineConfig().engine(EngineConfig::baidu).host, demo.site().engineHost());
    QVERIFY(QFileInfo::exists(QDir(demo.programDir()).filePath(u"qelvo-session.db"_s)));

    auto* command5 = window.findChild<QPushButton*>(u"Command5"_s);
    QVERIFY(command5);
    QSignalSpy completed(&ws.scans(), &ScanRuns::collectionScanCompleted);
    QTest::mouseClick(command5, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 30000);
    QStringList found = addressesOf(ws.emailList());
    QVERIFY(found.contains(u"wang@huaxin.example.com"_s));
    QVERIFY(found.contains(u"wu@jiuzhou.example.com"_s));
    QCOMPARE(command5->text(), u"搜邮件"_s);

    // The search road through the panel as the demo left it: keyword, engine and pages set.
    auto* cmdGetUrl = window.findChild<QPushButton*>(u"CmdGetURL"_s);
    QVERIFY(cmdGetUrl);
    QSignalSpy harvested(&ws.search(), &SiteSearch::harvestFinished);
    QTest::mouseClick(cmdGetUrl, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(harvested.size(), 1, 30000);
    found = addressesOf(ws.emailList());
    QVERIFY(found.contains(u"service@xinghe.example.org"_s));
    QVERIFY(found.contains(u"hr@xinghe.example.org"_s));
    QVERIFY(!found.contains(u"logo@2x.png"_s));
    QCOMPARE(ws.siteList().count(), 3);
    QVERIFY2(prompter.messages().isEmpty(), qPrintable(prompter.messages().join(u'\n')));
}

void TstDemo::interruptedDemoLeavesNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

// A demo ended by a signal still removes its temporary directory, and still ends by that signal.
void TstDemo::interruptedDemoLeavesNothing()
{
    QFETCH(int, signal);
    QTemporaryDir tmp;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TMPDIR"_s, tmp.path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QELVO_CLI_PATH), { u"demo"_s });
    QVERIFY(process.waitForStarted());
    // The first line is printed once the directory and the site are ready.
    QVERIFY(process.waitForReadyRead(20000));
    // Only the demo's own directory counts: Qt may keep a runtime directory there too.
    const auto demoDirs = [&tmp] { return QDir(tmp.path()).entryList({ u"qelvo-demo-*"_s }, QDir::Dirs); };
    QCOMPARE(demoDirs().size(), 1);
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(demoDirs(), QStringList());
}

QTEST_MAIN(TstDemo)
#include "tst_demo.moc"
