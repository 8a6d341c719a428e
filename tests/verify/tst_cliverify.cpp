#include "clirunner.h"
#include "testdnsserver.h"
#include "testhttpserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

class TestCliVerify : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void listFile();
    void dnsErrorFailsTheRun();
    void jsonl();
    void knownAndSkipKnown();
    void serversFromTheConfiguration();
    void badInput_data();
    void badInput();
    void scanVerifiesItsRows();
    void scanSkipsKnownRows();
    void resumedScanAsksNoDomainAgain();
    void resumedScanKeepsItsKnownSet();
    void endSignalWhileVerdictsAreAwaited();

private:
    CliRun run(QStringList args, const QByteArray& input = {});
    QString write(const QString& name, const QByteArray& bytes);

    TestDnsServer m_dns;
    QTemporaryDir m_dir;
    QString m_config; // an empty configuration, so that no qelvo.ini of the machine is read
};

CliRun TestCliVerify::run(QStringList args, const QByteArray& input)
{
    if (!args.contains(QStringLiteral("--config")))
        args << QStringLiteral("--config") << m_config;
    return runCli(QStringLiteral(QELVO_CLI_PATH), QStringList { QStringLiteral("verify") } + args, input);
}

QString TestCliVerify::write(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestCliVerify::initTestCase()
{
    QVERIFY(m_dns.listen());
    m_dns.addMx(QStringLiteral("corp.test"), 10, QStringLiteral("mx.corp.test"));
    m_dns.addA(QStringLiteral("mx.corp.test"));
    m_dns.addA(QStringLiteral("web.test"));
    m_dns.addMx(QStringLiteral("null.test"), 0, QStringLiteral("."));
    m_dns.addMx(QStringLiteral("xn--fsqu00a.xn--0zwm56d"), 10, QStringLiteral("mx.corp.test"));
    m_dns.setBehaviour(QStringLiteral("broken.test"), TestDnsServer::Behaviour::ServFail);
    m_config = write(QStringLiteral("empty.ini"), QByteArray());
}

void TestCliVerify::listFile()
{
    const QString list = write(QStringLiteral("list.csv"),
        "\xEF\xBB\xBF邮箱,来源标题,来源网址\r\n"
        "Sales@Corp.test,公司,http://corp.test/\r\n"
        "just text\r\n"
        "webmaster@web.test,站点,http://web.test/\r\n"
        "a@nowhere.test,,\r\n"
        "x@null.test,,\r\n"
        "bad@@x,,\r\n"
        "张三@例子.测试,,\r\n");
    m_dns.clearLog();
    const CliRun r = run({ list, QStringLiteral("--dns-server"), m_dns.serverText(), QStringLiteral("--dns-tries"),
        QStringLiteral("1") });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.out),
        QStringLiteral("Sales@Corp.test\tok\t\tmx.corp.test\n"
                       "webmaster@web.test\tok-implicit\trole\t\n"
                       "a@nowhere.test\tno-domain\t\t\n"
                       "x@null.test\tnull-mx\t\t\n"
                       "bad@@x\tbad-syntax\t\t\n"
                       "张三@例子.测试\tok\t\tmx.corp.test\n"));
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains(list + QStringLiteral(":3: 'just text' is no address; left out")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("验证完成：共6个邮箱，可收信3个")), qPrintable(err));
    QCOMPARE(m_dns.asked(QStringLiteral("corp.test"), TestDnsServer::Mx), 1);

    // Standard input, one address a line.
    const CliRun piped = run(
        { QStringLiteral("-"), QStringLiteral("--dns-server"), m_dns.serverText() }, "a@corp.test\nfree@qq.com\n");
    QCOMPARE(piped.exitCode, 0);
    QVERIFY(piped.out.startsWith("a@corp.test\tok\t\tmx.corp.test\nfree@qq.com\tno-domain\tfree\t\n"));
}

void TestCliVerify::dnsErrorFailsTheRun()
{
    const CliRun r = run(
        { QStringLiteral("--dns-server"), m_dns.serverText(), QStringLiteral("--dns-timeout"), QStringLiteral("100") },
        "a@broken.test\nb@corp.test\n");
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("a@broken.test\tdns-error\t\t\nb@corp.test\tok\t\tmx.corp.test\n"));
}

void TestCliVerify::jsonl()
{
    const CliRun r = run(
        { QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("--dns-server"), m_dns.serverText() },
        "noreply@corp.test\n");
    QCOMPARE(r.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out.trimmed()).object();
    QCOMPARE(o.value(QStringLiteral("address")).toString(), QStringLiteral("noreply@corp.test"));
    QCOMPARE(o.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    QCOMPARE(o.value(QStringLiteral("flags")).toVariant().toStringList(), QStringList { QStringLiteral("role") });
    QCOMPARE(o.value(QStringLiteral("mx")).toString(), QStringLiteral("mx.corp.test"));
}

void TestCliVerify::knownAndSkipKnown()
{
    const QString known = write(QStringLiteral("known.txt"), "LI@CORP.TEST\nÉmile@例子.测试\n");
    const QByteArray input = "li@corp.test\némile@例子.测试\nnew@corp.test\n";
    const QStringList server { QStringLiteral("--dns-server"), m_dns.serverText(), QStringLiteral("--known"), known };
    CliRun r = run(server, input);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.out),
        QStringLiteral("li@corp.test\tok\tknown\tmx.corp.test\n"
                       "émile@例子.测试\tok\tknown\tmx.corp.test\n"
                       "new@corp.test\tok\t\tmx.corp.test\n"));
    QVERIFY(QString::fromUtf8(r.err).contains(QStringLiteral("（其中已有2个）")));
    r = run(server + QStringList { QStringLiteral("--skip-known") }, input);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("new@corp.test\tok\t\tmx.corp.test\n"));
    QVERIFY(QString::fromUtf8(r.err).contains(QStringLiteral("（其中已有2个，未列出）")));
}

void TestCliVerify::serversFromTheConfiguration()
{
    const QString config = write(QStringLiteral("verify.ini"),
        QByteArrayLiteral("[verify]\ndns_servers = ") + m_dns.serverText().toLatin1()
            + "\ntries = 1\n[filter]\nrole_addresses = sales\n");
    const CliRun r = run({ QStringLiteral("--config"), config }, "sales@corp.test\n");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("sales@corp.test\tok\trole\tmx.corp.test\n"));
}

void TestCliVerify::badInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QString list = m_dir.filePath(QStringLiteral("list.csv"));
    QTest::newRow("host name") << QStringList { QStringLiteral("--dns-server"), QStringLiteral("dns.test:53"), list }
                               << QStringLiteral("--dns-server: “dns.test”不是IP地址");
    QTest::newRow("port") << QStringList { QStringLiteral("--dns-server"), QStringLiteral("127.0.0.1:70000"), list }
                          << QStringLiteral("端口应为1到65535");
    QTest::newRow("missing list") << QStringList { QStringLiteral("--dns-server"), QStringLiteral("127.0.0.1:1"),
        m_dir.filePath(QStringLiteral("none.txt")) }
                                  << m_dir.filePath(QStringLiteral("none.txt"));
    QTest::newRow("missing known") << QStringList { QStringLiteral("--dns-server"), QStringLiteral("127.0.0.1:1"),
        QStringLiteral("--known"), m_dir.filePath(QStringLiteral("gone.xlsx")), list }
                                   << m_dir.filePath(QStringLiteral("gone.xlsx")) + QStringLiteral(": ");
    QTest::newRow("skip without known") << QStringList { QStringLiteral("--skip-known"), list }
                                        << QStringLiteral("--skip-known needs --known FILE");
    QTest::newRow("tries") << QStringList { QStringLiteral("--dns-tries"), QStringLiteral("0"), list }
                           << QStringLiteral("--dns-tries: 应为1到10");
}

void TestCliVerify::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    m_dns.clearLog();
    const CliRun r = run(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    QVERIFY(r.out.isEmpty());
    QCOMPARE(m_dns.log().size(), 0);
}

void TestCliVerify::scanVerifiesItsRows()
{
    TestHttpServer web;
    QVERIFY(web.listen());
    web.route("/a", TestHttpServer::Response::ok("<title>A</title> info@corp-a.cn x@gone-a.cn info@corp-a.cn"));
    web.route("/b", TestHttpServer::Response::ok("<title>B</title> Sales@Corp-A.cn service@qq.com webmaster@qq.com"));
    m_dns.addMx(QStringLiteral("corp-a.cn"), 10, QStringLiteral("mx.corp.test"));
    m_dns.clearLog();
    const QString exported = m_dir.filePath(QStringLiteral("verified.csv"));
    const CliRun scan = runCli(QStringLiteral(QELVO_CLI_PATH),
        { QStringLiteral("scan"), QStringLiteral("--config"), m_config, QStringLiteral("--verify"),
            QStringLiteral("--dns-server"), m_dns.serverText(), QStringLiteral("--dns-tries"), QStringLiteral("1"),
            QStringLiteral("--export"), exported, web.url("/a"), web.url("/b") });
    QCOMPARE(scan.exitCode, 0);
    QCOMPARE(QString::fromUtf8(scan.out),
        QStringLiteral("info@corp-a.cn\tA\t%1\tok\t\tmx.corp.test\n"
                       "x@gone-a.cn\tA\t%1\tno-domain\t\t\n"
                       "Sales@Corp-A.cn\tB\t%2\tok\t\tmx.corp.test\n"
                       "service@qq.com\tB\t%2\tno-domain\tfree\t\n")
            .arg(web.url("/a"), web.url("/b")));
    // A role address is dropped by [filter] before it is committed, so it is never asked about.
    QVERIFY2(QString::fromUtf8(scan.err).contains(QStringLiteral("dropped: webmaster@qq.com")), scan.err.constData());
    QCOMPARE(m_dns.asked(QStringLiteral("corp-a.cn"), TestDnsServer::Mx), 1);
    QVERIFY2(
        QString::fromUtf8(scan.err).contains(QStringLiteral("verify: 共4个邮箱，可收信2个")), scan.err.constData());
    // The export's sheet carries the verdicts in the words of the window.
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QVERIFY2(lines[0].endsWith(QStringLiteral(",发现方式,验证,标记")), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QStringLiteral("info@corp-a.cn,")) && lines[1].endsWith(QStringLiteral(",可收信,")),
        qPrintable(lines[1]));
    QVERIFY2(lines[4].endsWith(QStringLiteral(",域名不存在,免费")), qPrintable(lines[4]));
}

void TestCliVerify::scanSkipsKnownRows()
{
    TestHttpServer web;
    QVERIFY(web.listen());
    web.route("/k", TestHttpServer::Response::ok("<title>K</title> Old@Corp-B.cn OLDER@corp-b.cn new@corp-b.cn"));
    const QString known = write(QStringLiteral("known-scan.txt"), "old@corp-b.cn\nolder@CORP-B.CN\n");
    const QString exported = m_dir.filePath(QStringLiteral("export.txt"));
    const QStringList args { QStringLiteral("scan"), QStringLiteral("--config"), m_config, QStringLiteral("--known"),
        known, web.url("/k") };
    CliRun scan = runCli(QStringLiteral(QELVO_CLI_PATH), args);
    QCOMPARE(scan.exitCode, 0);
    QCOMPARE(QString::fromUtf8(scan.out),
        QStringLiteral("Old@Corp-B.cn\tK\t%1\tknown\nOLDER@corp-b.cn\tK\t%1\tknown\nnew@corp-b.cn\tK\t%1\t\n")
            .arg(web.url("/k")));
    QVERIFY(QString::fromUtf8(scan.err).contains(QStringLiteral("其中已有2个")));
    scan = runCli(QStringLiteral(QELVO_CLI_PATH),
        args + QStringList { QStringLiteral("--skip-known"), QStringLiteral("--export"), exported });
    QCOMPARE(scan.exitCode, 0);
    QCOMPARE(QString::fromUtf8(scan.out), QStringLiteral("new@corp-b.cn\tK\t%1\t\n").arg(web.url("/k")));
    QVERIFY(QString::fromUtf8(scan.err).contains(QStringLiteral("其中已有2个（未列出，列出1个）")));
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("new@corp-b.cn\r\n"));

    // A known list that cannot be read stops the run before any page is asked for.
    web.clearRequests();
    scan = runCli(QStringLiteral(QELVO_CLI_PATH),
        { QStringLiteral("scan"), QStringLiteral("--config"), m_config, QStringLiteral("--known"),
            m_dir.filePath(QStringLiteral("missing.csv")), web.url("/k") });
    QCOMPARE(scan.exitCode, 2);
    QVERIFY(QString::fromUtf8(scan.err).contains(m_dir.filePath(QStringLiteral("missing.csv"))));
    QCOMPARE(web.requestCount(), 0);
}

void TestCliVerify::resumedScanAsksNoDomainAgain()
{
    TestHttpServer web;
    QVERIFY(web.listen());
    web.route("/s", TestHttpServer::Response::ok("<title>S</title> a@corp-c.cn b@gone-c.cn"));
    m_dns.addMx(QStringLiteral("corp-c.cn"), 10, QStringLiteral("mx.corp.test"));
    const QString session = m_dir.filePath(QStringLiteral("verify-session.db"));
    const QStringList args { QStringLiteral("scan"), QStringLiteral("--config"), m_config, QStringLiteral("--verify"),
        QStringLiteral("--dns-server"), m_dns.serverText(), QStringLiteral("--session"), session, web.url("/s") };
    m_dns.clearLog();
    const CliRun first = runCli(QStringLiteral(QELVO_CLI_PATH), args);
    QCOMPARE(first.exitCode, 0);
    QVERIFY(m_dns.asked(QStringLiteral("corp-c.cn")) > 0);
    m_dns.clearLog();
    const CliRun again = runCli(QStringLiteral(QELVO_CLI_PATH), args);
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.out, first.out);
    QCOMPARE(m_dns.log().size(), 0);
}

void TestCliVerify::resumedScanKeepsItsKnownSet()
{
    TestHttpServer web;
    QVERIFY(web.listen());
    web.route("/r", TestHttpServer::Response::ok("<title>R</title> Old@Corp-R.cn new@corp-r.cn"));
    const QString known = write(QStringLiteral("known-resume.txt"), "old@corp-r.cn\n");
    const QString session = m_dir.filePath(QStringLiteral("known-session.db"));
    const QStringList args { QStringLiteral("scan"), QStringLiteral("--config"), m_config, QStringLiteral("--known"),
        known, QStringLiteral("--skip-known"), QStringLiteral("--session"), session, web.url("/r") };
    const CliRun first = runCli(QStringLiteral(QELVO_CLI_PATH), args);
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(QString::fromUtf8(first.out), QStringLiteral("new@corp-r.cn\tR\t%1\t\n").arg(web.url("/r")));

    // The list changed, then gone: the resumed run goes on with the set its start read.
    write(QStringLiteral("known-resume.txt"), "new@corp-r.cn\n");
    CliRun again = runCli(QStringLiteral(QELVO_CLI_PATH), args);
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.out, first.out);
    QVERIFY2(QString::fromUtf8(again.err).contains(QStringLiteral("the 1 known addresses kept at the run's start")),
        again.err.constData());
    QVERIFY(QFile::remove(known));
    again = runCli(QStringLiteral(QELVO_CLI_PATH), args);
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.out, first.out);

    // A run that starts afresh reads its lists: a missing one is refused and the session is left as it was.
    const QString fresh = m_dir.filePath(QStringLiteral("fresh-session.db"));
    QStringList freshArgs = args;
    freshArgs.replace(freshArgs.indexOf(session), fresh);
    again = runCli(QStringLiteral(QELVO_CLI_PATH), freshArgs);
    QCOMPARE(again.exitCode, 2);
    QVERIFY(again.err.contains(known.toUtf8()));
}

QTEST_GUILESS_MAIN(TestCliVerify)
// The pages are all read and only a slow DNS answer is awaited: a Ctrl+C then still writes the rows
// and the export, with what is known of each address, as at any other moment of the run.
void TestCliVerify::endSignalWhileVerdictsAreAwaited()
{
    TestHttpServer web;
    QVERIFY(web.listen());
    web.route("/p", TestHttpServer::Response::ok("<title>P</title> li.ming@corp-b.cn zhang@slow-b.cn"));
    m_dns.addMx(QStringLiteral("corp-b.cn"), 10, QStringLiteral("mx.corp.test"));
    m_dns.addMx(QStringLiteral("slow-b.cn"), 10, QStringLiteral("mx.corp.test"));
    m_dns.setDelay(QStringLiteral("slow-b.cn"), 60000);
    m_dns.clearLog();
    const QString exported = m_dir.filePath(QStringLiteral("interrupted.txt"));
    QProcess process;
    process.start(QStringLiteral(QELVO_CLI_PATH),
        { QStringLiteral("scan"), QStringLiteral("--config"), m_config, QStringLiteral("--verify"),
            QStringLiteral("--dns-server"), m_dns.serverText(), QStringLiteral("--dns-tries"), QStringLiteral("1"),
            QStringLiteral("--dns-timeout"), QStringLiteral("60000"), QStringLiteral("--export"), exported,
            web.url("/p") });
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_dns.asked(QStringLiteral("slow-b.cn"), TestDnsServer::Mx) > 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_dns.asked(QStringLiteral("corp-b.cn"), TestDnsServer::Mx) > 0, 20000);
    ::kill(pid_t(process.processId()), SIGINT);
    // The DNS server answers in this process: keep its loop turning while the program ends.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 20000);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + SIGINT);
    const QByteArray out = process.readAllStandardOutput();
    QVERIFY2(out.contains("li.ming@corp-b.cn\tP\t") && out.contains("zhang@slow-b.cn\tP\t"), out.constData());
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("li.ming@corp-b.cn\r\nzhang@slow-b.cn\r\n"));
    QVERIFY(QString::fromUtf8(process.readAllStandardError())
                .contains(QStringLiteral("任务中断：已扫描1个网址（共1个），找到2个邮件地址，已导出到") + exported));
}

#include "tst_cliverify.moc"
