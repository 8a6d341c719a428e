#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "tasks/taskfile.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "testfiles.h"
#include "testhttpserver.h"
#include "ui/failedpagesdialog.h"
#include "ui/frmmain.h"
#include "ui/frmxm.h"
#include "workspace/workspace.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using Response = TestHttpServer::Response;

namespace {

QByteArray link(const QByteArray& href)
{
    return "<a href=\"" + href + "\">x</a> ";
}

} // namespace

// The task editor of the real window keeps a task's detail-page rule beside the task file, and
// 搜邮件 reads each listing page's detail pages by it.
class TstTaskRulesWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void editorRuleDrivesTheCollection();
    void badRuleSavesNothing_data();
    void badRuleSavesNothing();
    void literalEditorKeepsTheRule();
    void badRuleSectionKeptAsItIs();

private:
    void startWindow();
    void stopWindow();
    frmxm* editor() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* e = qobject_cast<frmxm*>(w))
                return e;
        return nullptr;
    }
    template <typename T> T* field(const char* name) { return editor()->findChild<T*>(QLatin1String(name)); }
    // Fills the open editor and clicks 保存.
    void fill(const QString& name, const QString& url, const QString& follow, const QString& depth);
    void openChange(int row);
    QString taskFile() const { return m_dir->filePath(u"nr.ini"_s); }
    QString config() const { return m_dir->filePath(u"qelvo.ini"_s); }

    TestHttpServer m_site;
    std::unique_ptr<QTemporaryDir> m_dir;
    ScriptedPrompter m_prompter;
    std::unique_ptr<Workspace> m_ws;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<frmmain> m_window;
};

void TstTaskRulesWindow::initTestCase()
{
    QVERIFY(m_site.listen(QHostAddress(u"127.0.0.10"_s)));
    m_site.route("/list-1.html",
        Response::page(
            "List 1", link("/company/0.html") + link("/company/1.html") + link("/about.html") + "list1@dir.cn"));
    m_site.route(
        "/list-2.html", Response::page("List 2", link("/company/1.html") + link("/company/9.html") + "list2@dir.cn"));
    m_site.route("/company/0.html", Response::page("Company 0", "c0@firm.cn"));
    m_site.route("/company/1.html", Response::page("Company 1", "c1@firm.cn"));
    m_site.route("/company/9.html", Response::withStatus(404, "gone"));
    m_site.route("/about.html", Response::page("About", "about@dir.cn"));
}

void TstTaskRulesWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_prompter.reset();
    m_site.clearRequests();
}

void TstTaskRulesWindow::cleanup()
{
    stopWindow();
    m_dir.reset();
}

void TstTaskRulesWindow::startWindow()
{
    m_ws = std::make_unique<Workspace>(m_prompter, m_dir->path());
    m_tester = std::make_unique<QAbstractItemModelTester>(&m_ws->taskList());
    m_window = std::make_unique<frmmain>(*m_ws);
    m_window->show();
    m_window->start();
}

void TstTaskRulesWindow::stopWindow()
{
    if (frmxm* e = editor())
        delete e;
    m_window.reset();
    m_tester.reset();
    m_ws.reset();
}

void TstTaskRulesWindow::fill(const QString& name, const QString& url, const QString& follow, const QString& depth)
{
    QVERIFY(editor());
    field<QLineEdit>("Text4")->setText(name);
    field<QLineEdit>("Text5")->setText(url);
    field<QLineEdit>("Text6")->setText(u"1"_s);
    field<QLineEdit>("Text7")->setText(u"2"_s);
    field<QLineEdit>("TextFollow")->setText(follow);
    field<QLineEdit>("TextDepth")->setText(depth);
    QTest::mouseClick(field<QPushButton>("Command7"), Qt::LeftButton);
}

void TstTaskRulesWindow::openChange(int row)
{
    auto* list = m_window->findChild<QTreeView*>(u"ListView3"_s);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->visualRect(list->model()->index(row, 0)).center());
    auto* menu = m_window->findChild<QMenu*>(u"dakai"_s);
    menu->findChild<QAction*>(u"xian"_s)->trigger();
    menu->hide();
    QVERIFY(editor());
}

void TstTaskRulesWindow::editorRuleDrivesTheCollection()
{
    startWindow();
    const QString url = m_site.url("/list-[page].html");
    m_window->findChild<QPushButton*>(u"Command14"_s)->click();
    fill(u"公司名录"_s, url, u"*/company/*"_s, QString());
    QVERIFY2(m_prompter.messages().isEmpty(), qPrintable(m_prompter.messages().join(u'\n')));
    // The task file holds the six fields as Qelvo 1.0 wrote them; the rule is in qelvo.ini.
    const TaskRecord plain { u"公司名录"_s, url, u"1"_s, u"2"_s, u"1"_s, QString() };
    QCOMPARE(fileBytes(taskFile()), TaskFile::encode(TaskFile::toText({ plain })));
    QVERIFY2(fileBytes(config()).contains("follow = */company/*\ndepth = 1\n"), fileBytes(config()).constData());
    editor()->close();

    // The next start reads the rule back, and the editor shows it.
    stopWindow();
    startWindow();
    QCOMPARE(m_ws->taskList().count(), 1);
    QCOMPARE(m_ws->taskList().at(0).follow, QStringList { u"*/company/*"_s });
    QCOMPARE(m_ws->taskList().at(0).depth, 1);
    openChange(0);
    QCOMPARE(field<QLineEdit>("TextFollow")->text(), u"*/company/*"_s);
    QCOMPARE(field<QLineEdit>("TextDepth")->text(), u"1"_s);
    editor()->close();

    // 导出此任务网址, then 搜邮件: each listing page's rows, then its detail pages'; a detail page
    // two listings link to is read once.
    auto* list = m_window->findChild<QTreeView*>(u"ListView3"_s);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    auto* menu = m_window->findChild<QMenu*>(u"dakai"_s);
    menu->findChild<QAction*>(u"link"_s)->trigger();
    menu->hide();
    QCOMPARE(m_ws->collectionUrlList().count(), 2);
    QSignalSpy completed(&m_ws->scans(), &ScanRuns::collectionScanCompleted);
    m_window->findChild<QPushButton*>(u"Command5"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 15000);
    QStringList rows;
    for (const EmailHit& hit : m_ws->emailList().rows())
        rows << hit.address + u' ' + hit.sourceUrl().section(u'/', 3);
    QCOMPARE(rows,
        QStringList({ u"list1@dir.cn list-1.html"_s, u"c0@firm.cn company/0.html"_s, u"c1@firm.cn company/1.html"_s,
            u"list2@dir.cn list-2.html"_s }));
    QCOMPARE(m_site.requestCount("/company/1.html"), 1);
    QCOMPARE(m_site.requestCount("/about.html"), 0);

    // The detail page that could not be read is among the failed pages, with the page that linked to it.
    QCOMPARE(m_ws->failedPages().size(), 1);
    auto* line1 = m_window->findChild<QLabel*>(u"Label1(6)"_s);
    QTest::mouseClick(line1, Qt::LeftButton, {}, QPoint(line1->width() - 5, line1->height() / 2));
    auto* dialog = m_window->findChild<FailedPagesDialog*>();
    QVERIFY(dialog);
    auto* failed = dialog->findChild<QTreeWidget*>(u"FailedPagesList"_s);
    QCOMPARE(failed->topLevelItemCount(), 1);
    QCOMPARE(failed->topLevelItem(0)->text(0), m_site.url("/company/9.html"));
    QCOMPARE(failed->topLevelItem(0)->text(2), m_site.url("/list-2.html"));
    QVERIFY(!failed->isColumnHidden(2));
    dialog->close();
    QCOMPARE(fileBytes(taskFile()), TaskFile::encode(TaskFile::toText({ plain })));

    // A list that came otherwise (as a session restores it) follows the rule of the task that gives
    // its pages all the same.
    m_ws->clearEmails();
    QCOMPARE(m_ws->emailList().count(), 0);
    m_ws->collectionUrlList().setTexts({ m_site.url("/list-1.html"), m_site.url("/list-2.html") });
    m_window->findChild<QPushButton*>(u"Command5"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 15000);
    QStringList again;
    for (const EmailHit& hit : m_ws->emailList().rows())
        again << hit.address + u' ' + hit.sourceUrl().section(u'/', 3);
    QCOMPARE(again, rows);
}

void TstTaskRulesWindow::badRuleSavesNothing_data()
{
    QTest::addColumn<QString>("follow");
    QTest::addColumn<QString>("depth");
    QTest::addColumn<QString>("message");
    QTest::newRow("negative depth") << u"*/c/*"_s << u"-1"_s << u"深度：不能为负数"_s;
    QTest::newRow("depth no number") << QString() << u"一"_s << u"深度：“一”不是整数"_s;
    QTest::newRow("depth too deep") << u"*/c/*"_s << u"101"_s << u"深度：不能大于100"_s;
    QTest::newRow("pattern with a control character") << u"*/c/*  a\u0001b"_s << u"1"_s << u"详情页链接："_s;
}

// A rule that 设置 would refuse is refused here too: a message, and the list and both files as they were.
void TstTaskRulesWindow::badRuleSavesNothing()
{
    QFETCH(QString, follow);
    QFETCH(QString, depth);
    QFETCH(QString, message);
    startWindow();
    m_window->findChild<QPushButton*>(u"Command14"_s)->click();
    fill(u"a"_s, u"http://a.test/[page]"_s, QString(), QString());
    const QByteArray tasks = fileBytes(taskFile());
    QVERIFY(!QFile::exists(config()));
    openChange(0);
    fill(u"a"_s, u"http://a.test/[page]"_s, follow, depth);
    QCOMPARE(m_prompter.messages().size(), 1);
    QVERIFY2(m_prompter.messages().first().startsWith(message), qPrintable(m_prompter.messages().first()));
    QCOMPARE(m_prompter.asked.first().kind, Prompter::Kind::InputCheck);
    QCOMPARE(m_ws->taskList().count(), 1);
    QVERIFY(!m_ws->taskList().at(0).hasRule());
    QCOMPARE(fileBytes(taskFile()), tasks);
    QVERIFY(!QFile::exists(config()));
    // The editor stays open with what was typed, to be put right.
    QVERIFY(editor());
    QCOMPARE(field<QLineEdit>("TextDepth")->text(), depth);
}

// The literal mode's editor shows no rule and changes none: a task changed in it keeps its rule.
void TstTaskRulesWindow::literalEditorKeepsTheRule()
{
    startWindow();
    m_window->findChild<QPushButton*>(u"Command14"_s)->click();
    fill(u"a"_s, u"http://a.test/[page]"_s, u"*/c/*"_s, u"2"_s);
    editor()->close();
    const QByteArray rules = fileBytes(config());
    m_ws->setLiteral(true);
    openChange(0);
    QVERIFY(!field<QLineEdit>("TextFollow")->isVisible());
    field<QLineEdit>("Text3")->setText(u"备注"_s);
    QTest::mouseClick(field<QPushButton>("Command7"), Qt::LeftButton);
    QCOMPARE(m_ws->taskList().at(0).remark, u"备注"_s);
    QCOMPARE(m_ws->taskList().at(0).follow, QStringList { u"*/c/*"_s });
    QCOMPARE(m_ws->taskList().at(0).depth, 2);
    QCOMPARE(fileBytes(config()), rules);
}

// A task section that does not read is said once at the load, gives no task a rule, and no save
// writes over it.
void TstTaskRulesWindow::badRuleSectionKeptAsItIs()
{
    const TaskRecord plain { u"a"_s, u"http://a.test/[page]"_s, u"1"_s, u"2"_s, u"1"_s, QString() };
    QFile tasks(taskFile());
    QVERIFY(tasks.open(QIODevice::WriteOnly));
    tasks.write(TaskFile::encode(TaskFile::toText({ plain })));
    tasks.close();
    const QByteArray bad = "[task 1]\nname = a\nurl = http://a.test/[page]\ndepth = -1\n";
    QFile ini(config());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(bad);
    ini.close();
    startWindow();
    QCOMPARE(m_prompter.messages().size(), 1);
    QVERIFY2(m_prompter.messages().first().contains(u"第4行"_s), qPrintable(m_prompter.messages().first()));
    QCOMPARE(m_ws->taskList().count(), 1);
    QVERIFY(!m_ws->taskList().at(0).hasRule());
    m_window->findChild<QPushButton*>(u"Command11"_s)->click();
    QCOMPARE(fileBytes(config()), bad);
    QCOMPARE(fileBytes(taskFile()), TaskFile::encode(TaskFile::toText({ plain })));
}

QTEST_MAIN(TstTaskRulesWindow)
#include "tst_taskruleswindow.moc"
