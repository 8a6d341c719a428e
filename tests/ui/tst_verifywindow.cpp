#include "models/domaincountmodel.h"
#include "models/emaillistmodel.h"
#include "models/emailviewmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "testdnsserver.h"
#include "testhttpserver.h"
#include "ui/emaillistview.h"
#include "ui/emailverification.h"
#include "ui/frmmain.h"
#include "workspace/workspace.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

QStringList column(const QAbstractItemModel& m, int c)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.append(m.index(r, c).data().toString());
    return out;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

// The window's verification: the menu of the e-mail list, the column 验证, the filter by outcome,
// the known addresses and the export of the deliverable rows, against the tests' own DNS server.
class tst_verifywindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void verifyFilterAndExport();
    void cancelLeavesRowsUnverified();
    void verdictsOutliveARestart();
    void knownRowsInTheExportAndTheEndText();

private:
    TestDnsServer m_dns;
};

void tst_verifywindow::initTestCase()
{
    QVERIFY(m_dns.listen());
    m_dns.addMx(u"corp.cn"_qs, 10, u"mx.corp.cn"_qs);
    m_dns.addA(u"mx.corp.cn"_qs);
    m_dns.addMx(u"null.cn"_qs, 0, u"."_qs);
    m_dns.setBehaviour(u"broken.cn"_qs, TestDnsServer::Behaviour::ServFail);
    m_dns.addMx(u"slow.cn"_qs, 10, u"mx.corp.cn"_qs);
    m_dns.setDelay(u"slow.cn"_qs, 3000);
}

void tst_verifywindow::verifyFilterAndExport()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(u"qelvo.ini"_qs),
        "[verify]\ndns_servers = " + m_dns.serverText().toLatin1() + "\ntimeout_ms = 100\ntries = 1\n");
    writeFile(dir.filePath(u"known.txt"_qs), "D@CORP.CN\n");
    ScriptedPrompter prompter;
    Workspace ws(prompter, dir.path());
    frmmain window(ws);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.start();
    auto* view = window.findChild<EmailListView*>(u"ListView1"_qs);
    QVERIFY(view);
    QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(view->model()->columnCount(), 3); // the window's face is as it was until asked
    ws.emailList().append({ { u"a@corp.cn"_qs, u"T"_qs, u"http://a.test/"_qs },
        { u"b@gone.cn"_qs, u"T"_qs, u"http://a.test/"_qs }, { u"c@null.cn"_qs, u"T"_qs, u"http://a.test/"_qs },
        { u"d@corp.cn"_qs, u"T"_qs, u"http://a.test/"_qs }, { u"e@broken.cn"_qs, u"T"_qs, u"http://a.test/"_qs },
        { u"webmaster@qq.com"_qs, u"T"_qs, u"http://a.test/"_qs } });

    EmailVerification& verification = view->verification();
    QString error;
    QVERIFY(verification.importKnown(dir.filePath(u"known.txt"_qs), &error));
    QCOMPARE(view->model()->columnCount(), 4);
    QCOMPARE(view->model()->headerData(3, Qt::Horizontal).toString(), u"验证"_qs);
    QCOMPARE(view->model()->index(3, 3).data().toString(), u"已有"_qs);

    auto* menu = view->findChild<QMenu*>(u"emailMenu"_qs);
    QVERIFY(menu);
    m_dns.clearLog();
    menu->findChild<QAction*>(u"verifyEmails"_qs)->trigger();
    QVERIFY(verification.isRunning());
    QVERIFY(verification.progress() && verification.progress()->isVisible());
    QTRY_VERIFY(!verification.isRunning());
    QVERIFY(!verification.progress()->isVisible());
    QCOMPARE(column(*view->model(), 3),
        QStringList({ u"可收信"_qs, u"域名不存在"_qs, u"不收信（空MX）"_qs, u"可收信，已有"_qs, u"DNS错误"_qs,
            u"域名不存在，免费、职能"_qs }));
    QCOMPARE(m_dns.asked(u"corp.cn"_qs, TestDnsServer::Mx), 1);

    // 域名统计 gains the domain's status.
    DomainCountModel counts(ws.emailList());
    QAbstractItemModelTester countTester(&counts, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(counts.columnCount(), 3);
    QCOMPARE(counts.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), u"验证"_qs);
    QCOMPARE(
        column(counts, 0), QStringList({ u"corp.cn"_qs, u"gone.cn"_qs, u"null.cn"_qs, u"broken.cn"_qs, u"qq.com"_qs }));
    QCOMPARE(column(counts, 2),
        QStringList(
            { u"可收信（mx.corp.cn）"_qs, u"域名不存在"_qs, u"不收信（空MX）"_qs, u"DNS错误"_qs, u"域名不存在"_qs }));

    const auto show = [&](const char* name) { menu->findChild<QAction*>(QLatin1String(name))->trigger(); };
    show("showDeliverable");
    QCOMPARE(column(*view->model(), 0), QStringList({ u"a@corp.cn"_qs, u"d@corp.cn"_qs }));
    show("showUndeliverable");
    QCOMPARE(column(*view->model(), 0), QStringList({ u"b@gone.cn"_qs, u"c@null.cn"_qs, u"webmaster@qq.com"_qs }));
    show("showDnsError");
    QCOMPARE(column(*view->model(), 0), QStringList({ u"e@broken.cn"_qs }));
    show("showNew");
    QCOMPARE(view->model()->rowCount(), 5);

    // With known rows hidden, only the new deliverable rows are exported.
    const QString path = dir.filePath(u"good.txt"_qs);
    prompter.saveAnswers.enqueue(path);
    menu->findChild<QAction*>(u"exportDeliverable"_qs)->trigger();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("a@corp.cn\r\n"));
    show("showAll");
    QCOMPARE(view->model()->rowCount(), 6);

    // Verified again, the domains come from the window's cache.
    m_dns.clearLog();
    verification.verifyRows({ 0, 3 });
    QTRY_VERIFY(!verification.isRunning());
    QCOMPARE(m_dns.log().size(), 0);
    QCOMPARE(view->model()->index(0, 3).data().toString(), u"可收信"_qs);
}

void tst_verifywindow::cancelLeavesRowsUnverified()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(u"qelvo.ini"_qs), "[verify]\ndns_servers = " + m_dns.serverText().toLatin1() + "\n");
    ScriptedPrompter prompter;
    Workspace ws(prompter, dir.path());
    frmmain window(ws);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* view = window.findChild<EmailListView*>(u"ListView1"_qs);
    ws.emailList().append({ { u"a@slow.cn"_qs, u"T"_qs, u"http://a.test/"_qs } });
    EmailVerification& verification = view->verification();
    QVERIFY(verification.verifyRows({}));
    QCOMPARE(view->model()->index(0, 3).data().toString(), u"验证中"_qs);
    auto* cancel = verification.progress()->findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), u"取消"_qs);
    cancel->click();
    QVERIFY(!verification.isRunning());
    QCOMPARE(view->model()->index(0, 3).data().toString(), QString());
    // The late answer changes nothing; a new run asks again.
    QTest::qWait(100);
    QVERIFY(verification.verifyRows({}));
    QVERIFY(verification.isRunning());
    verification.cancel();
}

void tst_verifywindow::verdictsOutliveARestart()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(u"qelvo.ini"_qs), "[verify]\ndns_servers = " + m_dns.serverText().toLatin1() + "\n");
    writeFile(dir.filePath(u"known.txt"_qs), "B@Gone.CN\n");
    const auto verifyAll = [&](int expectedQueries) {
        ScriptedPrompter prompter;
        Workspace ws(prompter, dir.path());
        frmmain window(ws);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.start();
        auto* view = window.findChild<EmailListView*>(u"ListView1"_qs);
        if (ws.emailList().count() == 0) {
            ws.emailList().append({ { u"a@corp.cn"_qs, u"T"_qs, u"http://a.test/"_qs },
                { u"b@gone.cn"_qs, u"T"_qs, u"http://a.test/"_qs } });
            QString error;
            QVERIFY(view->verification().importKnown(dir.filePath(u"known.txt"_qs), &error));
        } else {
            // Restored with the rows: the column is back, with the known row marked.
            QCOMPARE(column(*view->model(), 3), QStringList({ QString(), u"已有"_qs }));
        }
        m_dns.clearLog();
        QVERIFY(view->verification().verifyRows({}));
        QTRY_VERIFY(!view->verification().isRunning());
        QCOMPARE(column(*view->model(), 3), QStringList({ u"可收信"_qs, u"域名不存在，已有"_qs }));
        QCOMPARE(m_dns.log().size(), expectedQueries);
    };
    verifyAll(3); // MX and A of corp.cn, MX of gone.cn
    verifyAll(0);
}

void tst_verifywindow::knownRowsInTheExportAndTheEndText()
{
    QTemporaryDir dir;
    writeFile(dir.filePath(u"known.txt"_qs), "OLD@corp.cn\n");
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("/p", TestHttpServer::Response::ok("<title>P</title> old@corp.cn new@corp.cn other@x.cn"));
    ScriptedPrompter prompter;
    Workspace ws(prompter, dir.path());
    frmmain window(ws);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.start();
    auto* view = window.findChild<EmailListView*>(u"ListView1"_qs);
    auto* exportButton = window.findChild<QPushButton*>(u"Command2"_qs);
    QVERIFY(view && exportButton);
    QString error;
    QVERIFY(view->verification().exportColumns().titles.isEmpty()); // the exports as they were
    QVERIFY(view->verification().importKnown(dir.filePath(u"known.txt"_qs), &error));

    ws.collectionUrlList().setTexts({ server.url("/p") });
    ws.toggleCollectionScan();
    QTRY_COMPARE(ws.status1(), u"搜索完成,此次共搜索到3个邮件，其中已有1个"_qs);

    const auto exported = [&](const QString& name) {
        const QString path = dir.filePath(name);
        prompter.saveAnswers.enqueue(path);
        exportButton->click();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(not written)");
    };
    const auto questions = [&] {
        QStringList out;
        for (const ScriptedPrompter::Asked& a : std::as_const(prompter.asked)) {
            if (a.what == ScriptedPrompter::Asked::What::Question)
                out << a.text;
        }
        prompter.asked.clear();
        return out;
    };
    auto* menu = view->findChild<QMenu*>(u"emailMenu"_qs);
    menu->findChild<QAction*>(u"showNew"_qs)->trigger();
    // Hidden known rows are not exported, and there is nothing to ask.
    QCOMPARE(exported(u"new.txt"_qs), QByteArray("new@corp.cn\r\nother@x.cn\r\n"));
    QCOMPARE(questions(), QStringList());
    // Filtered by text too, the question is about the new rows.
    view->viewModel().setFilterText(u"@corp"_qs);
    prompter.yesNoAnswers.enqueue(true);
    QCOMPARE(exported(u"shown.txt"_qs), QByteArray("new@corp.cn\r\n"));
    QCOMPARE(questions(),
        QStringList { u"列表已筛选，显示1个邮件地址（新的共2个）。是否只导出显示的1个？否则导出新的2个。"_qs });
    prompter.yesNoAnswers.enqueue(false);
    QCOMPARE(exported(u"allnew.txt"_qs), QByteArray("new@corp.cn\r\nother@x.cn\r\n"));
    QCOMPARE(questions().size(), 1);
    // A filter by status asks as the filter text does.
    view->viewModel().setFilterText(QString());
    menu->findChild<QAction*>(u"showKnown"_qs)->trigger();
    prompter.yesNoAnswers.enqueue(true);
    QCOMPARE(exported(u"known-only.txt"_qs), QByteArray("old@corp.cn\r\n"));
    QCOMPARE(questions(),
        QStringList { u"列表已筛选，显示1个邮件地址（共3个）。是否只导出显示的1个？否则导出全部3个。"_qs });
    menu->findChild<QAction*>(u"showAll"_qs)->trigger();
    QCOMPARE(exported(u"all.txt"_qs), QByteArray("old@corp.cn\r\nnew@corp.cn\r\nother@x.cn\r\n"));
    // The sheets carry the columns 验证 (nothing verified here) and 标记.
    const QList<QByteArray> csv = exported(u"all.csv"_qs).split('\n');
    QCOMPARE(csv.size(), 5);
    QVERIFY2(csv[0].endsWith("发现方式,验证,标记\r"), csv[0].constData());
    QVERIFY2(csv[1].startsWith("old@corp.cn,") && csv[1].endsWith(",,已有\r"), csv[1].constData());
    QVERIFY2(csv[2].endsWith(",,\r"), csv[2].constData());
}

QTEST_MAIN(tst_verifywindow)
#include "tst_verifywindow.moc"
