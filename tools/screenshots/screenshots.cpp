#include "demo/demosession.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "search/engineconfig.h"
#include "search/sitesearch.h"
#include "tasks/tasklistmodel.h"
#include "testhttpserver.h"
#include "ui/domaincountdialog.h"
#include "ui/failedpagesdialog.h"
#include "ui/frmmain.h"
#include "ui/frmxm.h"
#include "ui/qttranslations.h"
#include "ui/settingsdialog.h"
#include "ui/widgetprompter.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

// Pictures of the main window in both modes (also during a scan and a harvest, with the progress
// bar), of the task editor, of the settings dialog and of the message boxes (Qt's own buttons in
// Chinese), for a person to look at.
// Usage: screenshots [DIRECTORY]; exits 1 when a picture could not be taken or written.
namespace {

// grab() renders the widget itself and not the screen, so windows lying over it do not show. The
// suffix of the path decides the image format.
bool save(QWidget& widget, const QString& path)
{
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Takes the picture of the message box that `ask` opens through the real prompter, then closes it.
bool saveMessageBox(const std::function<void()>& ask, const QString& path)
{
    // Stays false when no box turns up, so a missing box counts as a failed picture.
    bool ok = false;
    // Queued before ask() is called, because ask() does not return while its box is open; the
    // timer fires inside the event loop of the box.
    QTimer::singleShot(0, [&ok, &path] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            std::fprintf(stderr, "screenshots: no message box for %s\n", qPrintable(path));
            return;
        }
        ok = QTest::qWaitForWindowExposed(box) && save(*box, path);
        // Clicked even when the picture failed, since ask() would otherwise wait for ever. Which
        // button it is does not matter, as the callers drop the answer.
        box->buttons().constLast()->click();
    });
    ask();
    return ok;
}

// Polls done while events keep being handled, so the run being waited for can go on. Returns as
// soon as the condition holds and gives up after 10 seconds.
bool waitFor(const std::function<bool()>& done)
{
    if (QTest::qWaitFor(done, 10000))
        return true;
    std::fprintf(stderr, "screenshots: a run did not get far enough\n");
    return false;
}

// Builds n rows whose addresses all differ, because the row number is part of each. The name
// changes with every row and the domain with every fifth, so the 25 pairs all occur before one
// repeats. Row 12 takes names[2] and domains[2] and becomes info12@tongchuang-machinery.com.cn.
QList<EmailHit> manyRows(int n)
{
    static const char16_t* const domains[]
        = { u"qq.com", u"163.com", u"tongchuang-machinery.com.cn", u"example.com", u"corp.cn" };
    static const char16_t* const names[] = { u"zhou", u"sales", u"info", u"service.department", u"wang.xiaoming" };
    QList<EmailHit> rows;
    for (int i = 0; i < n; ++i) {
        // Ten rows share a page: rows 0 to 9 get pn=1, row 12 gets pn=2.
        const QString page = QStringLiteral("http://www.example.com/company/list.asp?type=3&pn=%1").arg(i / 10 + 1);
        rows.append(
            { QString::fromUtf16(names[i % 5]) + QString::number(i) + u'@' + QString::fromUtf16(domains[(i / 5) % 5]),
                QStringLiteral("机械企业名录 - 第%1页 - 中国机械网").arg(i / 10 + 1), page, {}, {} });
    }
    return rows;
}

// The pictures at QT_SCALE_FACTOR=2: the main window in both modes, the editor and the settings.
int scaledPictures(const QDir& out)
{
    // Declared before the workspace and the window, so it is destroyed after them and the
    // directory is still there while they shut down.
    QTemporaryDir programDir;
    if (!programDir.isValid())
        return 1;
    ScriptedPrompter prompter;
    Workspace ws(prompter, programDir.path());
    frmmain window(ws);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    // The start loads the (empty) task file and session, so the rows come after it.
    window.start();
    ws.taskList().append({ u"机械网"_qs, u"http://www.example.com/company/list.asp?type=3&pn=[page]"_qs, u"1"_qs,
        u"20"_qs, u"1"_qs, u"机械行业企业名录"_qs });
    ws.emailList().append(manyRows(40));
    // Lets pending layout and paint events run before the picture.
    QTest::qWait(300);
    bool ok = save(window, out.filePath(QStringLiteral("scale2-frmmain-targeted.png")));
    // This button switches between the two modes, so the number of clicks so far decides which one
    // a picture shows. The click further down leads back to the targeted mode.
    window.findChild<QPushButton*>(u"glowbutton1"_qs)->click();
    // save() stands left of && so that it runs even when an earlier picture failed; with ok first,
    // the remaining pictures would be skipped.
    ok = save(window, out.filePath(QStringLiteral("scale2-frmmain-search.png"))) && ok;
    // Grown as on a 1920x1080 screen, with a thousand rows and a filter.
    {
        const QSize before = window.size();
        // manyRows starts at 0 again, so the first 40 of these rows repeat the addresses appended
        // before.
        ws.emailList().append(manyRows(1000));
        window.resize(1920, 1050);
        QTest::qWait(100);
        auto* filter = window.findChild<QLineEdit*>(u"EmailFilter"_qs);
        // Matches the rows with domains[2], which are numbers 10 to 14 in every 25, so 200 of the
        // 1000.
        filter->setText(u"@tongchuang"_qs);
        QTest::qWait(500);
        ok = save(window, out.filePath(QStringLiteral("frmmain-maximised-filter.png"))) && ok;
        // click() returns with the dialog still open, which is why it can be looked up as a child
        // of the window on the next line.
        window.findChild<QPushButton*>(u"cmdDomains"_qs)->click();
        auto* domains = window.findChild<DomainCountDialog*>();
        if (!domains || !QTest::qWaitForWindowExposed(domains))
            return 1;
        QTest::qWait(100);
        ok = save(*domains, out.filePath(QStringLiteral("domain-counts.png"))) && ok;
        domains->close();
        // Filter, rows, mode and size are put back here, so that the editor and the settings open
        // over a small window in the targeted mode.
        filter->clear();
        ws.emailList().clear();
        ws.emailList().append(manyRows(3));
        window.findChild<QPushButton*>(u"glowbutton1"_qs)->click();
        window.resize(before);
        QTest::qWait(100);
    }

    // The window is the parent and deletes the editor, so there is no delete here. Row 0 is the
    // task appended above and has to exist before openChange(0).
    auto* editor = new frmxm(ws, &window);
    editor->openChange(0);
    if (!QTest::qWaitForWindowExposed(editor))
        return 1;
    ok = save(*editor, out.filePath(QStringLiteral("scale2-frmxm.png"))) && ok;
    editor->close();
    window.findChild<QPushButton*>(u"cmdSettings"_qs)->click();
    auto* settings = window.findChild<SettingsDialog*>();
    if (!settings || !QTest::qWaitForWindowExposed(settings))
        return 1;
    ok = save(*settings, out.filePath(QStringLiteral("scale2-settings.png"))) && ok;
    settings->reject();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // As the program does under a locale that Qt has no translation for.
    installQtTranslations(app, QLocale::c());
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "screenshots: cannot create %s\n", qPrintable(out.path()));
        return 1;
    }
    if (argc > 2 && qstrcmp(argv[2], "--scaled") == 0)
        return scaledPictures(out);
    QTemporaryDir programDir;
    if (!programDir.isValid())
        return 1;
    ScriptedPrompter prompter;
    {
        // What a first start shows.
        QTemporaryDir firstDir;
        Workspace firstWs(prompter, firstDir.path());
        frmmain first(firstWs);
        first.show();
        if (!QTest::qWaitForWindowExposed(&first))
            return 1;
        first.start();
        if (!save(first, out.filePath(QStringLiteral("frmmain-first-run.png"))))
            return 1;
    }
    Workspace ws(prompter, programDir.path());
    frmmain window(ws);

    ws.taskList().append({ u"机械网"_qs, u"http://www.example.com/company/list.asp?type=3&pn=[page]"_qs, u"1"_qs,
        u"20"_qs, u"1"_qs, u"机械行业企业名录"_qs });
    ws.taskList().append(
        { u"化工网"_qs, u"http://chem.example.org/list-[page].html"_qs, u"1"_qs, u"50"_qs, u"10"_qs, QString() });
    ws.taskList().setChecked(0, true);
    QStringList urls;
    for (int i = 1; i <= 3; ++i)
        urls.append(u"http://www.example.com/company/list.asp?type=3&pn="_qs + QString::number(i));
    ws.collectionUrlList().append(urls);
    ws.emailList().append({ { u"sales@example.com"_qs, u"机械企业名录 - 第1页"_qs, urls[0], {}, {} },
        { u"info@example.net"_qs, u"机械企业名录 - 第1页"_qs, urls[0], {}, {} },
        { u"service@example.org"_qs, u"联系我们"_qs, urls[1], {}, {} } });
    ws.siteList().append(QStringList { u"http://www.example.com"_qs, u"http://shop.example.net"_qs });
    ws.search().setText(SiteSearch::Box::SearchUrl,
        u"http://www.baidu.example/s?lm=0&si=&rn=10&ie=gb2312&ct=0&wd=大量邮箱号&pn=[page]0&ver=0&cl=3&uim=0&usm=0"_qs);
    ws.search().setText(SiteSearch::Box::FirstPage, u"1"_qs);
    ws.search().setText(SiteSearch::Box::LastPage, u"50"_qs);
    ws.setStatus1(u"任务进行中...已搜到3个邮件,剩余1个网址。"_qs);
    ws.setStatus2(u"正在扫描"_qs + urls[1]);

    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    bool ok = save(window, out.filePath(QStringLiteral("frmmain-targeted.png")));

    // Just after 清空邮箱列表: the undo link after status line 1.
    const QString status1 = ws.status1();
    window.findChild<QPushButton*>(u"Command4"_qs)->click();
    ok = save(window, out.filePath(QStringLiteral("frmmain-clear-undo.png"))) && ok;
    ws.undoClearEmails();
    ws.setStatus1(status1);

    window.findChild<QPushButton*>(u"glowbutton1"_qs)->click();
    ok = save(window, out.filePath(QStringLiteral("frmmain-search.png"))) && ok;

    auto* editor = new frmxm(ws, &window);
    editor->openChange(0);
    if (!QTest::qWaitForWindowExposed(editor))
        return 1;
    ok = save(*editor, out.filePath(QStringLiteral("frmxm.png"))) && ok;
    editor->close();

    window.findChild<QPushButton*>(u"cmdSettings"_qs)->click();
    auto* settings = window.findChild<SettingsDialog*>();
    if (!settings || !QTest::qWaitForWindowExposed(settings))
        return 1;
    ok = save(*settings, out.filePath(QStringLiteral("settings.png"))) && ok;
    // The longest reasons beside their fields.
    settings->findChild<QLineEdit*>(u"per_host"_qs)->setText(u"0"_qs);
    settings->findChild<QRadioButton*>(u"customProxy"_qs)->click();
    settings->findChild<QLineEdit*>(u"proxy"_qs)->setText(u"ftp://127.0.0.1:21"_qs);
    settings->findChild<QLineEdit*>(u"bing.delay_ms_min"_qs)->setText(u"5000"_qs);
    QTest::qWait(50);
    ok = save(*settings, out.filePath(QStringLiteral("settings-invalid.png"))) && ok;
    settings->reject();
    QTest::qWait(50);

    WidgetPrompter boxes(&window);
    ok = saveMessageBox([&boxes] { boxes.message(u"未生成网址，先将网址导出。"_qs, Prompter::Kind::Application); },
             out.filePath(QStringLiteral("message-box.png")))
        && ok;
    ok = saveMessageBox([&boxes] { boxes.askYesNo(u"文件已经存在,是否覆盖？"_qs); },
             out.filePath(QStringLiteral("message-box-yes-no.png")))
        && ok;

    // The runs against a loopback server whose pages take their time, caught half-way.
    TestHttpServer server;
    if (!server.listen())
        return 1;
    QStringList pages;
    for (int i = 1; i <= 20; ++i) {
        const QByteArray path = "/company/list-" + QByteArray::number(i) + ".html";
        TestHttpServer::Response r
            = TestHttpServer::Response::ok("<title>机械企业名录</title>sales" + QByteArray::number(i) + "@example.com");
        r.delayMs = 300;
        server.route(path, r);
        pages << server.url(path);
    }
    TestHttpServer::Response results = TestHttpServer::Response::ok("<html>no results</html>");
    results.delayMs = 2000;
    server.route("/s?wd=x&pn=1", results);
    server.route("/s?wd=x&pn=2", results);

    window.findChild<QPushButton*>(u"glowbutton1"_qs)->click();
    ws.setParallelFetches(2);
    ws.collectionUrlList().setTexts(pages);
    QSignalSpy committed(&ws.scans(), &ScanRuns::pageCommitted);
    window.findChild<QPushButton*>(u"Command5"_qs)->click();
    if (!waitFor([&] { return committed.size() >= 7; }))
        return 1;
    ok = save(window, out.filePath(QStringLiteral("frmmain-scan-progress.png"))) && ok;
    ws.shutdown();

    window.findChild<QPushButton*>(u"glowbutton1"_qs)->click();
    ws.search().setText(SiteSearch::Box::SearchUrl, server.url("/s?wd=x&pn=[page]"));
    ws.search().setText(SiteSearch::Box::FirstPage, u"1"_qs);
    ws.search().setText(SiteSearch::Box::LastPage, u"2"_qs);
    int page = 0;
    QObject::connect(&ws.search(), &SiteSearch::harvestPageStarted, &window, [&page](qint64 p) { page = int(p); });
    window.findChild<QPushButton*>(u"CmdGetURL"_qs)->click();
    if (!waitFor([&] { return page == 2; }))
        return 1;
    QTest::qWait(100);
    ok = save(window, out.filePath(QStringLiteral("frmmain-harvest-progress.png"))) && ok;
    ws.shutdown();

    // A batch: the 批量关键字 editor, the engine boxes ticked, and its progress on the bar and the status.
    window.findChild<QPushButton*>(u"cmdBatchKeywords"_qs)->click();
    auto* batchEditor = window.findChild<QDialog*>(u"BatchKeywordsDialog"_qs);
    if (!batchEditor || !QTest::qWaitForWindowExposed(batchEditor))
        return 1;
    QStringList keywords;
    for (const char16_t* k : { u"机械", u"化工", u"五金", u"纺织", u"电子", u"建材", u"包装", u"印刷", u"塑料", u"汽配",
             u"家具", u"灯具", u"服装", u"食品", u"医疗器械", u"环保设备", u"仪器仪表", u"农机", u"陶瓷", u"玩具" })
        keywords.append(QString::fromUtf16(k));
    batchEditor->findChild<QPlainTextEdit*>(u"txtBatchKeywords"_qs)->setPlainText(keywords.join(u'\n'));
    ok = save(*batchEditor, out.filePath(QStringLiteral("batch-keywords.png"))) && ok;
    batchEditor->accept();
    EngineConfig engines = ws.search().engineConfig();
    for (int e : { EngineConfig::baidu, EngineConfig::sogou, EngineConfig::so360, EngineConfig::bing }) {
        engines.engine(e).host = u"127.0.0.1:"_qs + QString::number(server.port());
        engines.engine(e).current.scheme = u"http"_qs;
    }
    ws.search().setEngineConfig(engines);
    server.setHandler([](const TestHttpServer::Request&) {
        TestHttpServer::Response slow = TestHttpServer::Response::ok("<html>no results</html>");
        slow.delayMs = 2000;
        return slow;
    });
    for (const char16_t* box : { u"chkBaidu", u"chkSogou", u"chk360", u"chkBing" })
        window.findChild<QCheckBox*>(QString::fromUtf16(box))->setChecked(true);
    ws.search().setText(SiteSearch::Box::FirstPage, u"2"_qs);
    ws.search().setText(SiteSearch::Box::LastPage, u"10"_qs);
    window.findChild<QPushButton*>(u"CmdGetURL"_qs)->click();
    if (!waitFor([&] { return ws.batchActive() && !ws.batchStatus().isEmpty(); }))
        return 1;
    QTest::qWait(200);
    ok = save(window, out.filePath(QStringLiteral("frmmain-batch-progress.png"))) && ok;
    ws.shutdown();
    window.hide();

    // The demo as a user starts it: its scan half-way, then the pages it could not read.
    DemoSession demo;
    QString demoError;
    if (!demo.start(&demoError)) {
        std::fprintf(stderr, "screenshots: the demo did not start: %s\n", qPrintable(demoError));
        return 1;
    }
    Workspace demoWs(prompter, demo.programDir());
    frmmain demoWindow(demoWs);
    demoWindow.setWindowTitle(DemoSession::windowTitle(demoWindow.windowTitle()));
    demoWindow.show();
    if (!QTest::qWaitForWindowExposed(&demoWindow))
        return 1;
    demoWindow.start();
    demo.prepare(demoWs);
    QSignalSpy demoCommitted(&demoWs.scans(), &ScanRuns::pageCommitted);
    QSignalSpy demoCompleted(&demoWs.scans(), &ScanRuns::collectionScanCompleted);
    demoWindow.findChild<QPushButton*>(u"Command5"_qs)->click();
    if (!waitFor([&] { return demoCommitted.size() >= 12; }))
        return 1;
    ok = save(demoWindow, out.filePath(QStringLiteral("demo-scan-progress.png"))) && ok;
    if (!waitFor([&] { return demoCompleted.size() == 1; }))
        return 1;
    QTest::mouseClick(demoWindow.findChild<QLabel*>(u"Label1(8)"_qs), Qt::LeftButton);
    auto* failed = demoWindow.findChild<FailedPagesDialog*>();
    if (!failed || !QTest::qWaitForWindowExposed(failed))
        return 1;
    ok = save(*failed, out.filePath(QStringLiteral("failed-pages.png"))) && ok;
    failed->close();
    demoWs.shutdown();
    return ok ? 0 : 1;
}
