#include "clirunner.h"
#include "testdnsserver.h"
#include "testhttpserver.h"
#include "testproxy.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using Response = TestHttpServer::Response;

namespace {

// The exit code starts at -1, a status that no test here expects, so a result that was never
// filled in cannot pass for a real one.
struct SearchRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs qelvo-cli search while this process's event loop serves the pages.
SearchRun runSearch(const QStringList& args)
{
    // Both streams are decoded as UTF-8; the comparisons with Chinese progress messages depend on
    // it.
    const CliRun r = runCli(QStringLiteral(QELVO_CLI_PATH), QStringList { u"search"_qs } + args);
    return { r.exitCode, QString::fromUtf8(r.out), QString::fromUtf8(r.err) };
}

} // namespace

class TestCliSearch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keywordToRows();
    void currentInterfaceFollowsAChangedPage();
    void verificationExitsOne();
    void firstPageBeyondLast();
    void sessionResumesAfterKill();
    void endSignalKeepsTheRowsSoFar();
    void batchEachSiteOnce();
    void batchSkipsAndFilters();
    void batchEngineBlockedIsSetAside();
    void batchResumesAfterKill();
    void batchSiteNamedBothWaysOnce();
    void verifiedRows_data();
    void verifiedRows();
    void badArguments_data();
    void badArguments();

private:
    // The sites of the current-interface runs: their links keep the port, so any port will do.
    bool listenSites(TestHttpServer& sites);

    QString writeConfig(const QByteArray& text);
    // 360 Search and Bing on the engine server, both reading <section class="hit"> items, no waits.
    QString batchConfig(const QByteArray& more = {});
    QString writeKeywords(const QByteArray& lines);
    // The sites of the batch tests, each on its own loopback address (a site is scheme, host and port).
    bool listenBatchSites(TestHttpServer (&sites)[5]);
    static QByteArray hits(const QList<QByteArray>& urls);

    QTemporaryDir m_dir;
    TestHttpServer m_engine;
    TestDnsServer m_dns;
    // The classic sogou configuration, written once the engine's port is known and used by
    // keywordToRows and firstPageBeyondLast.
    QString m_config;
};

// Returns the path of a new file on every call (engines1.ini, engines2.ini and so on), so a
// configuration written earlier keeps its content when a test needs a second one.
QString TestCliSearch::writeConfig(const QByteArray& text)
{
    static int n = 0;
    const QString path = m_dir.filePath(u"engines%1.ini"_qs.arg(++n));
    QFile f(path);
    // QVERIFY returns without a value and so cannot be used in a function that returns a string; a
    // failed or short write ends the whole program instead.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    // Leaving the function closes and flushes the file, so the child process reads the complete
    // text.
    return path;
}

void TestCliSearch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_engine.listen());
    QVERIFY(m_dns.listen());
    m_dns.addMx(u"corp-v.cn"_qs, 10, u"mx.corp-v.cn"_qs);
    m_dns.addA(u"mx.corp-v.cn"_qs);
    m_config
        = writeConfig("[sogou]\ninterface = classic\nhost = 127.0.0.1:" + QByteArray::number(m_engine.port()) + "\n");
}

void TestCliSearch::keywordToRows()
{
    // Result links carry no port, so they name port 80 of the sites' loopback address: the test proxy
    // carries them to the port the sites listen on, so that the test needs no root.
    TestHttpServer sites;
    QVERIFY(sites.listen(QHostAddress(u"127.0.0.53"_qs)));
    TestProxy proxy(TestProxy::Kind::Http);
    QVERIFY(proxy.listen());
    proxy.forward(u"127.0.0.53"_qs, 80, sites.port());
    sites.route("/one", Response::ok("<title>One</title> a@one.com b@one.com"));
    sites.route("/two", Response::ok("<title>Two</title> a@one.com c@two.com"));
    m_engine.route("/web?query=%E6%89%8B%E6%9C%BA&page=2", Response::ok("<!--a-->http://127.0.0.53/one<!--z-->"));
    m_engine.route("/web?query=%E6%89%8B%E6%9C%BA&page=3",
        Response::ok("<!--a-->http://127.0.0.53/two http://127.0.0.53/one<!--z-->"));

    const SearchRun run = runSearch({ u"--engine"_qs, u"sogou"_qs, u"--keyword"_qs, u"手机"_qs, u"--first"_qs, u"2"_qs,
        u"--last=3"_qs, u"--config"_qs, m_config, u"--parallel"_qs, u"1"_qs, u"--proxy"_qs, proxy.url() });
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(proxy.targets().contains(u"127.0.0.53:80"_qs), qPrintable(proxy.targets().join(u' ')));
    QCOMPARE(run.out,
        u"a@one.com\tOne\thttp://127.0.0.53/one\nb@one.com\tOne\thttp://127.0.0.53/one\n"
        "c@two.com\tTwo\thttp://127.0.0.53/two\n"_qs);
    QVERIFY2(run.err.contains(u"search: 搜到1网站\nsearch: 搜到3网站\n"_qs), qPrintable(run.err));
    QVERIFY2(run.err.contains(
                 u"search: 完成网站搜索,共2个...\nsite: http://127.0.0.53/one\nsite: http://127.0.0.53/two\n"_qs),
        qPrintable(run.err));
    QCOMPARE(m_engine.requestCount("/web?query=%E6%89%8B%E6%9C%BA&page=1"), 0);
}

// Returns false instead of asserting. Callers must check the result before they build links from
// baseUrl(), which needs the listening port.
bool TestCliSearch::listenSites(TestHttpServer& sites)
{
    if (!sites.listen(QHostAddress(u"127.0.0.62"_qs)))
        return false;
    sites.route("/one", Response::ok("<title>One</title> a@one.com"));
    sites.route("/two", Response::ok("<title>Two</title> b@two.com"));
    return true;
}

void TestCliSearch::currentInterfaceFollowsAChangedPage()
{
    TestHttpServer sites;
    QVERIFY(listenSites(sites));
    const QByteArray site = sites.baseUrl().toString().toUtf8();
    // 360 Search with its result items changed, followed by two lines of the configuration.
    const QString config = writeConfig("[360]\nhost = 127.0.0.1:" + QByteArray::number(m_engine.port())
        + "\nscheme = http\ndelay_ms_min = 1\ndelay_ms_max = 1\n"
          "results = //section[@class='hit']\nurl = ./h4/a/@href\n");
    m_engine.route("/s?q=%E6%89%8B%E6%9C%BA&pn=1",
        Response::ok("<html><body><main><section class=\"hit\"><h4><a href=\"" + site
            + "/one\">1</a></h4></section></main></body></html>"));
    m_engine.route("/s?q=%E6%89%8B%E6%9C%BA&pn=2",
        Response::ok("<html><body><main><section class=\"hit\"><h4><a href=\"" + site
            + "/two\">2</a></h4></section><section class=\"hit\"><h4><a href=\"" + site
            + "/one\">1</a></h4></section></main></body></html>"));

    // Without --first the search begins at page 1, so the pages read are 1 and 2.
    const SearchRun run
        = runSearch({ u"--engine=360"_qs, u"--keyword=手机"_qs, u"--last=2"_qs, u"--config"_qs, config });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QString::fromUtf8("a@one.com\tOne\t" + site + "/one\nb@two.com\tTwo\t" + site + "/two\n"));
    // Unlike the classic count in keywordToRows, the repeated /one on page 2 is not counted again:
    // the totals go 1, 2 and not 1, 3.
    QVERIFY2(run.err.contains(u"search: 搜到1网站\nsearch: 搜到2网站\nsearch: 完成网站搜索,共2个...\n"_qs),
        qPrintable(run.err));
}

// Page 1 yields one site, and page 2 redirects to the address listed in blocked_hosts. The search
// must stop turning pages there, still scan what it has, and report the block through its exit
// status.
void TestCliSearch::verificationExitsOne()
{
    TestHttpServer sites;
    QVERIFY(listenSites(sites));
    const QByteArray site = sites.baseUrl().toString().toUtf8();
    // The file asks for the classic interface; the command line's choice wins.
    const QString config
        = writeConfig("[sogou]\ninterface = classic\nhost = 127.0.0.1:" + QByteArray::number(m_engine.port())
            + "\nscheme = http\nblocked_hosts = /antispider\ndelay_ms_min = 1\ndelay_ms_max = 1\n");
    // The heading links back to the engine, while data-url holds the site's own address. The
    // expected row can only come from data-url, which is why /link has no route.
    m_engine.route("/web?query=k&page=1",
        Response::ok("<html><body><div class=\"vrwrap\"><h3 class=\"vr-title\"><a href=\"/link?url=a\">1</a></h3>"
                     "<div data-url=\""
            + site + "/one\"></div></div></body></html>"));
    m_engine.route("/web?query=k&page=2", Response::redirect("/antispider?from=2"));
    m_engine.route("/antispider?from=2", Response::ok("<html>verify</html>"));

    const SearchRun run = runSearch(
        { u"--engine=sogou"_qs, u"--interface=current"_qs, u"--keyword=k"_qs, u"--last=3"_qs, u"--config"_qs, config });
    QCOMPARE(run.exitCode, 1);
    // The sites found before the block were scanned and their rows written.
    QCOMPARE(run.out, QString::fromUtf8("a@one.com\tOne\t" + site + "/one\n"));
    QVERIFY2(run.err.contains(u"message: 搜索引擎要求验证（搜狗），已在第2页停止翻页。"_qs), qPrintable(run.err));
    // endsWith, not contains: the block has to be the last thing said, after the messages of the
    // site scan.
    QVERIFY2(run.err.endsWith(u"qelvo-cli search: blocked by sogou at page 2\n"_qs), qPrintable(run.err));
    QCOMPARE(m_engine.requestCount("/web?query=k&page=3"), 0);
}

// An empty page range, from 3 to 2, is not an error: the run succeeds with no rows and without a
// single request.
void TestCliSearch::firstPageBeyondLast()
{
    // Earlier tests have already asked this engine for pages; without clearing, the count of zero
    // below could not hold.
    m_engine.clearRequests();
    const SearchRun run = runSearch({ u"--engine=sogou"_qs, u"--keyword"_qs, u"k"_qs, u"--first"_qs, u"3"_qs,
        u"--last"_qs, u"2"_qs, u"--config"_qs, m_config });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QString());
    QCOMPARE(m_engine.requestCount(), 0);
}

// A search killed during its site scan and run again with the same command goes on where it
// stopped, without asking the engine again, and ends with the rows of an uninterrupted search.
void TestCliSearch::sessionResumesAfterKill()
{
    TestHttpServer sites;
    QVERIFY(sites.listen(QHostAddress(u"127.0.0.63"_qs)));
    const QByteArray site = sites.baseUrl().toString().toUtf8();
    QByteArray results = "<html><body><main>";
    for (int i = 0; i < 80; ++i) {
        const QByteArray n = QByteArray::number(i);
        Response page = Response::ok(
            "<title>S" + n + "</title> s" + n + "@one.com same" + QByteArray::number(i % 5) + "@one.com");
        // With one request at a time, 80 pages at 10 ms take at least 800 ms, which gives the
        // random kill below a long scan to land in.
        page.delayMs = 10;
        sites.route("/s" + n, page);
        results += "<section class=\"hit\"><h4><a href=\"" + site + "/s" + n + "\">" + n + "</a></h4></section>";
    }
    m_engine.route("/s?q=kill&pn=1", Response::ok(results + "</main></body></html>"));
    const QString config = writeConfig("[360]\nhost = 127.0.0.1:" + QByteArray::number(m_engine.port())
        + "\nscheme = http\ndelay_ms_min = 1\ndelay_ms_max = 1\n"
          "results = //section[@class='hit']\nurl = ./h4/a/@href\n");
    const QStringList args { u"--engine=360"_qs, u"--keyword=kill"_qs, u"--last=1"_qs, u"--config"_qs, config,
        u"--parallel=1"_qs };

    // The reference run uses no session. Its output is what every killed and resumed search must
    // reproduce exactly.
    const SearchRun whole = runSearch(args);
    QCOMPARE(whole.exitCode, 0);
    // 80 addresses of their own and 5 shared ones, the latter listed once each, make 85 rows.
    QCOMPARE(whole.out.count(u'\n'), 85);

    const quint32 seed = QRandomGenerator::global()->generate();
    // The seed is printed so that the kill times of a failing run can be reproduced.
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    for (int round = 0; round < 3; ++round) {
        // A new session file for each round, since an old one would already hold a finished
        // search.
        const QStringList withSession
            = args + QStringList { u"--session"_qs, m_dir.filePath(u"search%1.db"_qs.arg(round)) };
        QProcess process;
        // Started directly and not through runSearch, which returns only when the program has
        // ended and leaves no moment to kill it.
        process.start(QStringLiteral(QELVO_CLI_PATH), QStringList { u"search"_qs } + withSession);
        QVERIFY(process.waitForStarted());
        // qWait keeps the event loop turning, so the servers go on answering while time passes; a
        // plain sleep would stall the child. The wait is 100 to 899 ms, as the upper bound is
        // exclusive.
        QTest::qWait(static_cast<int>(random.bounded(100, 900)));
        process.kill();
        process.waitForFinished();
        // The killed run's last request may still wait in a socket (or the listen queue) that this
        // process has not read; it must be counted before the counts are cleared, not after.
        QCoreApplication::processEvents();
        QTRY_COMPARE(m_engine.openConnections(), 0);
        m_engine.clearRequests();
        const SearchRun rest = runSearch(withSession);
        QVERIFY2(rest.exitCode == 0, qPrintable(rest.err));
        QCOMPARE(rest.out, whole.out);
        qInfo("round %d: %s", round, rest.err.contains(u"search: 搜到"_qs) ? "harvested again" : "went on");
        // A killed harvest is done again; a killed site scan only goes on.
        if (rest.err.contains(u"search: 搜到"_qs))
            QCOMPARE(m_engine.requestCount("/s?q=kill&pn=1"), 1);
        else
            QCOMPARE(m_engine.requestCount(), 0);
    }
}

// The rows of the sites scanned before Ctrl+C are out as each site is committed and in the export;
// the same command with its session goes on with the sites after them.
void TestCliSearch::endSignalKeepsTheRowsSoFar()
{
    TestHttpServer sites;
    QVERIFY(sites.listen(QHostAddress(u"127.0.0.64"_qs)));
    const QByteArray site = sites.baseUrl().toString().toUtf8();
    QByteArray results = "<html><body><main>";
    for (int i = 0; i < 4; ++i) {
        const QByteArray n = QByteArray::number(i);
        sites.route("/s" + n, Response::ok("<title>S" + n + "</title> s" + n + "@one.com S0@ONE.COM"));
        results += "<section class=\"hit\"><h4><a href=\"" + site + "/s" + n + "\">" + n + "</a></h4></section>";
    }
    Response slow = Response::ok("<title>S2</title> s2@one.com");
    slow.delayMs = 60000;
    sites.route("/s2", slow);
    m_engine.route("/s?q=sig&pn=1", Response::ok(results + "</main></body></html>"));
    const QString config = writeConfig("[360]\nhost = 127.0.0.1:" + QByteArray::number(m_engine.port())
        + "\nscheme = http\ndelay_ms_min = 1\ndelay_ms_max = 1\n"
          "results = //section[@class='hit']\nurl = ./h4/a/@href\n");
    const QString exportPath = m_dir.filePath(u"sig.txt"_qs);
    const QStringList args { u"search"_qs, u"--engine=360"_qs, u"--keyword=sig"_qs, u"--last=1"_qs, u"--config"_qs,
        config, u"--parallel=1"_qs, u"--contacts=0"_qs, u"--export"_qs, exportPath, u"--session"_qs,
        m_dir.filePath(u"sig.db"_qs) };

    QProcess process;
    process.start(QStringLiteral(QELVO_CLI_PATH), args);
    QVERIFY(process.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("s1@one.com"), 20000);
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(20000));
    out += process.readAllStandardOutput();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    QCOMPARE(out, "s0@one.com\tS0\t" + site + "/s0\ns1@one.com\tS1\t" + site + "/s1\n");
    QVERIFY(process.readAllStandardError().contains("任务中断：已扫描2个网址（共4个），找到2个邮件地址"));
    QFile exported(exportPath);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), QByteArray("s0@one.com\r\ns1@one.com\r\n"));
    exported.close();

    sites.route("/s2", Response::ok("<title>S2</title> s2@one.com"));
    const SearchRun rest = runSearch(args.mid(1));
    QVERIFY2(rest.exitCode == 0, qPrintable(rest.err));
    QCOMPARE(rest.out.count(u'\n'), 4);
    QVERIFY(rest.out.startsWith(QString::fromUtf8(out)));
    QCOMPARE(sites.requestCount("/s1"), 1);
    QCOMPARE(sites.requestCount("/s3"), 1);
}

void TestCliSearch::verifiedRows_data()
{
    QTest::addColumn<bool>("batch");
    QTest::newRow("one keyword") << false;
    QTest::newRow("a batch") << true;
}

// --verify and --known on a search: the rows carry their verdicts, known rows are left out, and
// each domain is asked once however many rows and pages it has.
void TestCliSearch::verifiedRows()
{
    QFETCH(bool, batch);
    // Two sites, since a batch reads one page of each.
    TestHttpServer sites[2];
    QVERIFY(sites[0].listen(QHostAddress(u"127.0.0.66"_qs)));
    QVERIFY(sites[1].listen(QHostAddress(u"127.0.0.67"_qs)));
    sites[0].route("/v1", Response::ok("<title>V1</title> a@corp-v.cn Old@Corp-V.cn"));
    sites[1].route("/v2", Response::ok("<title>V2</title> b@gone-v.cn a@corp-v.cn"));
    const QString v1 = sites[0].url("/v1");
    const QString v2 = sites[1].url("/v2");
    m_engine.route("/s?q=vk&pn=1", Response::ok(hits({ v1.toUtf8(), v2.toUtf8() })));
    QFile known(m_dir.filePath(u"known-v.txt"_qs));
    QVERIFY(known.open(QIODevice::WriteOnly));
    known.write("old@corp-v.cn\n");
    known.close();
    m_dns.clearLog();

    QStringList args { u"--engine=360"_qs, u"--last=1"_qs, u"--config"_qs, batchConfig(), u"--contacts=0"_qs,
        u"--parallel=1"_qs, u"--verify"_qs, u"--dns-server"_qs, m_dns.serverText(), u"--dns-tries=1"_qs, u"--known"_qs,
        known.fileName(), u"--skip-known"_qs };
    args += batch ? QStringList { u"--keywords"_qs, writeKeywords("vk\n") } : QStringList { u"--keyword=vk"_qs };
    const SearchRun run = runSearch(args);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, u"a@corp-v.cn\tV1\t%1\tok\t\tmx.corp-v.cn\nb@gone-v.cn\tV2\t%2\tno-domain\t\t\n"_qs.arg(v1, v2));
    QVERIFY2(
        run.err.contains(u"verify: 共3个邮箱，其中已有1个（未列出，列出2个），可收信1个\n"_qs), qPrintable(run.err));
    QCOMPARE(m_dns.asked(u"corp-v.cn"_qs, TestDnsServer::Mx), 1);
    QCOMPARE(m_dns.asked(u"gone-v.cn"_qs, TestDnsServer::Mx), 1);
}

// Points both engines at the same server with the same item paths. The extra text goes last and
// must open with its own section header, or its lines would fall into the bing section.
QString TestCliSearch::batchConfig(const QByteArray& more)
{
    QByteArray ini;
    for (const char* section : { "360", "bing" })
        ini += "[" + QByteArray(section) + "]\nhost = 127.0.0.1:" + QByteArray::number(m_engine.port())
            + "\nscheme = http\ndelay_ms_min = 0\ndelay_ms_max = 0\nblocked_hosts = /antispider\n"
              "results = //section[@class='hit']\nurl = ./h4/a/@href\n";
    return writeConfig(ini + more);
}

// Writes the bytes unchanged, so tests can pass blank lines and padded keywords. Like writeConfig,
// it uses a new file for each call.
QString TestCliSearch::writeKeywords(const QByteArray& lines)
{
    static int n = 0;
    const QString path = m_dir.filePath(u"keywords%1.txt"_qs.arg(++n));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(lines) != lines.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The reference to an array of five lets the compiler reject any other size, which the fixed loop
// bound relies on.
bool TestCliSearch::listenBatchSites(TestHttpServer (&sites)[5])
{
    for (int i = 0; i < 5; ++i) {
        if (!sites[i].listen(QHostAddress(u"127.0.0.7"_qs + QString::number(i))))
            return false;
        const QByteArray n = QByteArray::number(i);
        sites[i].route("/", Response::ok("<title>Site" + n + "</title> info@site" + n + ".cn"));
        // A second address on the same site, with different content. A site fetched through it
        // would show up both in the rows and in the request counts.
        sites[i].route("/again", Response::ok("<title>Again</title> again@site" + n + ".cn"));
    }
    return true;
}

// Builds the markup that the item paths in batchConfig select, so the two must change together. An
// empty list gives a valid page without any item.
QByteArray TestCliSearch::hits(const QList<QByteArray>& urls)
{
    QByteArray page = "<html><body><main>";
    for (const QByteArray& url : urls)
        page += "<section class=\"hit\"><h4><a href=\"" + url + "\">r</a></h4></section>";
    return page + "</main></body></html>";
}

// Two keywords on two engines: every site's rows, each site asked for once and listed under the URL
// it was first found at, in the order keyword, engine, page.
void TestCliSearch::batchEachSiteOnce()
{
    TestHttpServer sites[5];
    QVERIFY(listenBatchSites(sites));
    const auto at = [&](int i, const char* path = "/") { return sites[i].url(path).toUtf8(); };
    m_engine.route("/s?q=k1&pn=1", Response::ok(hits({ at(0), at(1) })));
    m_engine.route("/s?q=k1&pn=2", Response::ok(hits({ at(2) })));
    // Bing numbers results, not pages: page p starts at (p - 1) * 10 + 1, so pages 1 and 2 are
    // first=1 and first=11.
    m_engine.route("/search?q=k1&first=1", Response::ok(hits({ at(1, "/again"), at(3) })));
    m_engine.route("/search?q=k1&first=11", Response::ok(hits({ at(0) })));
    m_engine.route("/s?q=k2&pn=1", Response::ok(hits({ at(4), at(3, "/again") })));
    m_engine.route("/s?q=k2&pn=2", Response::ok(hits({})));
    m_engine.route("/search?q=k2&first=1", Response::ok(hits({ at(2, "/again") })));
    m_engine.route("/search?q=k2&first=11", Response::ok(hits({ at(0) })));
    m_engine.clearRequests();

    // The blank line and the spaces around k2 must not count: the summary below expects two
    // keywords, and the routes expect the bare k2.
    const SearchRun run = runSearch({ u"--keywords"_qs, writeKeywords("k1\n\n  k2 \n"), u"--engine=360,bing"_qs,
        u"--last=2"_qs, u"--config"_qs, batchConfig(), u"--contacts=0"_qs });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // k1 on 360 brings sites 0, 1 and 2, k1 on Bing adds 3, and k2 on 360 adds 4. The other hits
    // repeat known sites, so the rows run from 0 to 4.
    QCOMPARE(run.out,
        u"info@site0.cn\tSite0\t%1\ninfo@site1.cn\tSite1\t%2\ninfo@site2.cn\tSite2\t%3\n"
        "info@site3.cn\tSite3\t%4\ninfo@site4.cn\tSite4\t%5\n"_qs.arg(
            sites[0].url("/"), sites[1].url("/"), sites[2].url("/"), sites[3].url("/"), sites[4].url("/")));
    for (TestHttpServer& site : sites) {
        QCOMPARE(site.requestCount("/"), 1);
        QCOMPARE(site.requestCount("/again"), 0);
    }
    // Two keywords, two engines and two pages make 2 * 2 * 2 = 8 requests, each page read once.
    QCOMPARE(m_engine.requestCount(), 8);
    // The message for a page comes before its hits are added: the first page lists two sites, yet
    // shows 0/0.
    QVERIFY2(run.err.contains(u"search: 关键字 1/2 · 360搜索 第1页 · 网站 0/0\n"_qs), qPrintable(run.err));
    QVERIFY2(run.err.contains(u"search: 关键字 2/2 · 必应 第2页 · 网站 4/5\n"_qs), qPrintable(run.err));
    QVERIFY2(run.err.contains(u"search: 批量搜索完成：2个关键字，5个网站，跳过0个网站，已过滤0个\n"_qs),
        qPrintable(run.err));
}

// An internationalised name written in Chinese and in punycode is one site: read once, and its
// robots.txt asked once before its contact page. The name reaches the site through the test proxy.
void TestCliSearch::batchSiteNamedBothWaysOnce()
{
    TestHttpServer site;
    QVERIFY(site.listen(QHostAddress::LocalHost));
    site.route("/",
        Response::ok(
            "<title>例子</title> info@example.cn <a href=\"/contact\">联系我们</a>", "text/html; charset=utf-8"));
    site.route("/contact", Response::ok("<title>联系</title> sales@example.cn", "text/html; charset=utf-8"));
    site.route("/robots.txt", Response::ok("User-agent: *\nDisallow: /private\n", "text/plain"));
    TestProxy proxy(TestProxy::Kind::Http);
    QVERIFY(proxy.listen());
    proxy.mapHost(u"例子.中国"_qs, site.port());
    m_engine.route("/s?q=k1&pn=1",
        Response::ok(hits({ "http://例子.中国/", "http://xn--fsqu00a.xn--fiqs8s/", "http://例子.中国/again" }),
            "text/html; charset=utf-8"));
    m_engine.clearRequests();

    const SearchRun run = runSearch({ u"--keywords"_qs, writeKeywords("k1\n"), u"--engine=360"_qs, u"--last=1"_qs,
        u"--config"_qs, batchConfig(), u"--contacts=1"_qs, u"--proxy"_qs, proxy.url() });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out,
        u"info@example.cn\t例子\thttp://例子.中国/\nsales@example.cn\t联系\thttp://xn--fsqu00a.xn--fiqs8s/contact\n"_qs);
    QCOMPARE(site.requestCount("/"), 1);
    QCOMPARE(site.requestCount("/robots.txt"), 1);
    QCOMPARE(site.requestCount("/contact"), 1);
    QCOMPARE(m_engine.requestCount(), 1);
}

// A site under a skipped domain is never asked for; rows outside the kept domains, under a dropped
// one or of a role address are counted and told, never kept.
void TestCliSearch::batchSkipsAndFilters()
{
    TestHttpServer sites[5];
    QVERIFY(listenBatchSites(sites));
    sites[0].route("/", Response::ok("<title>Mixed</title> a@keep.cn b@other.cn NoReply@keep.cn c@x.drop.keep.cn"));
    // Only 360 gets a page for this keyword. Bing has no route for it, and the run is still
    // expected to exit 0.
    m_engine.route("/s?q=filters&pn=1", Response::ok(hits({ sites[0].url("/").toUtf8(), sites[1].url("/").toUtf8() })));
    m_engine.clearRequests();
    // The lists are separated by a bar, with or without spaces around it; both forms appear here.
    // The skipped address is that of sites[1].
    const QString config = batchConfig("[filter]\nskip_sites = 127.0.0.71 | baidu.com\n"
                                       "keep_domains = keep.cn|site2.cn\ndrop_domains = drop.keep.cn\n");

    const QString log = m_dir.filePath(u"filters.log"_qs);
    const SearchRun run = runSearch({ u"--keyword=filters"_qs, u"--engine=360,bing"_qs, u"--last=1"_qs, u"--config"_qs,
        config, u"--contacts=0"_qs, u"--log"_qs, log });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, u"a@keep.cn\tMixed\t%1\n"_qs.arg(sites[0].url("/")));
    QCOMPARE(sites[1].requestCount(), 0);
    QVERIFY2(run.err.contains(u"skipped: %1 (127.0.0.71)\n"_qs.arg(sites[1].url("/"))), qPrintable(run.err));
    QVERIFY2(run.err.contains(u"dropped: b@other.cn (不在保留的域名中)\n"_qs), qPrintable(run.err));
    QVERIFY2(run.err.contains(u"dropped: NoReply@keep.cn (职能地址)\n"_qs), qPrintable(run.err));
    QVERIFY2(run.err.contains(u"dropped: c@x.drop.keep.cn (去掉drop.keep.cn)\n"_qs), qPrintable(run.err));
    QVERIFY2(run.err.contains(u"跳过1个网站，已过滤3个\n"_qs), qPrintable(run.err));
    // The log lists them too, beside the pages.
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray logged = logFile.readAll();
    // Compared as exact bytes, so the test depends on compact JSON with its keys in alphabetical
    // order and a newline after each object.
    const QByteArray skippedLine
        = QByteArray("{\"domain\":\"127.0.0.71\",\"skipped\":\"") + sites[1].url("/").toUtf8() + "\"}\n";
    QVERIFY2(logged.contains(skippedLine), logged.constData());
    const QByteArray droppedLine = QByteArray("{\"dropped\":\"NoReply@keep.cn\",\"reason\":\"")
        + u"职能地址"_qs.toUtf8() + "\",\"url\":\"" + sites[0].url("/").toUtf8() + "\"}\n";
    QVERIFY2(logged.contains(droppedLine), logged.constData());
    // One entry for each filtered address, matching the 3 in the summary on standard error.
    QCOMPARE(logged.count("\"dropped\""), 3);
}

// Engine A asks for verification on keyword 1, page 2: it is never asked again, engine B finishes
// every keyword, and the batch ends with every row, the block named, and exit status 1.
void TestCliSearch::batchEngineBlockedIsSetAside()
{
    TestHttpServer sites[5];
    QVERIFY(listenBatchSites(sites));
    const auto at = [&](int i) { return sites[i].url("/").toUtf8(); };
    // Each page that can be read brings one new site: 0 from 360 before the block, 1 to 4 from
    // Bing. That makes the five rows expected below.
    m_engine.route("/s?q=b1&pn=1", Response::ok(hits({ at(0) })));
    m_engine.route("/s?q=b1&pn=2", Response::redirect("/antispider?from=2"));
    m_engine.route("/antispider?from=2", Response::ok("<html>verify</html>"));
    m_engine.route("/search?q=b1&first=1", Response::ok(hits({ at(1) })));
    m_engine.route("/search?q=b1&first=11", Response::ok(hits({ at(2) })));
    m_engine.route("/search?q=b2&first=1", Response::ok(hits({ at(3) })));
    m_engine.route("/search?q=b2&first=11", Response::ok(hits({ at(4) })));
    m_engine.clearRequests();

    const SearchRun run = runSearch({ u"--keywords"_qs, writeKeywords("b1\nb2\n"), u"--engine=360,bing"_qs,
        u"--last=2"_qs, u"--config"_qs, batchConfig(), u"--contacts=0"_qs });
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out.count(u'\n'), 5);
    // Page 3 lies beyond --last in any case; the two b2 targets are what show that the engine
    // stays set aside for the next keyword.
    for (const char* target : { "/s?q=b1&pn=3", "/s?q=b2&pn=1", "/s?q=b2&pn=2" })
        QCOMPARE(m_engine.requestCount(target), 0);
    for (const char* target : { "/search?q=b2&first=1", "/search?q=b2&first=11" })
        QCOMPARE(m_engine.requestCount(target), 1);
    QVERIFY2(run.err.contains(u"360搜索在关键字“b1”第2页要求验证"_qs), qPrintable(run.err));
    QVERIFY2(run.err.endsWith(u"qelvo-cli search: blocked by 360 at keyword 1 (b1) page 2\n"_qs), qPrintable(run.err));
}

// A batch killed anywhere and run again with the same command ends with the rows of an uninterrupted
// batch, and no result page read before the kill is asked for again.
void TestCliSearch::batchResumesAfterKill()
{
    // All twelve share one address and differ only in port, which is enough to make them separate
    // sites.
    TestHttpServer sites[12];
    for (int i = 0; i < 12; ++i) {
        QVERIFY(sites[i].listen(QHostAddress(u"127.0.0.80"_qs)));
        Response page = Response::ok("<title>R" + QByteArray::number(i) + "</title> r" + QByteArray::number(i)
            + "@site.cn same" + QByteArray::number(i % 3) + "@x.cn");
        page.delayMs = 15;
        sites[i].route("/", page);
    }
    // The result pages that a complete batch must have read, whether before the kill or after it.
    QStringList targets;
    for (int k = 0; k < 2; ++k) {
        for (int e = 0; e < 2; ++e) {
            for (int p = 1; p <= 3; ++p) {
                const QByteArray target = e == 0
                    ? QByteArray("/s?q=r" + QByteArray::number(k) + "&pn=" + QByteArray::number(p))
                    : "/search?q=r" + QByteArray::number(k) + "&first=" + QByteArray::number((p - 1) * 10 + 1);
                // The two formulas make pages overlap, so that duplicates occur across engines and
                // keywords. For k = 1, e = 0, p = 3 they give sites 6 and 11; for k = 0, p = 1
                // both engines list site 2.
                Response page = Response::ok(hits({ sites[(k * 3 + p + e) % 12].url("/").toUtf8(),
                    sites[(k * 5 + p * 2 + e) % 12].url("/").toUtf8() }));
                // An unreadable page ends its engine's pages for the keyword, after a resume too.
                if (k == 0 && e == 0 && p == 2)
                    page.body = "<html><body>nothing here</body></html>";
                page.delayMs = 30;
                m_engine.route(target, page);
                // Page 3 of r0 on 360 follows the unreadable page and must never be reached, which
                // leaves 11 of the 12 targets.
                if (k != 0 || e != 0 || p != 3)
                    targets.append(QString::fromUtf8(target));
            }
        }
    }
    const QStringList args { u"--keywords"_qs, writeKeywords("r0\nr1\n"), u"--engine=360,bing"_qs, u"--last=3"_qs,
        u"--config"_qs, batchConfig(), u"--contacts=0"_qs, u"--parallel=2"_qs };
    const SearchRun whole = runSearch(args);
    QVERIFY2(whole.exitCode == 0, qPrintable(whole.err));
    // The readable pages name all twelve sites, so 12 addresses of their own and 3 shared ones
    // make 15 rows. The bound keeps the comparisons below from passing on a nearly empty result.
    QVERIFY(whole.out.count(u'\n') > 10);

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    for (int round = 0; round < 3; ++round) {
        const QStringList withSession
            = args + QStringList { u"--session"_qs, m_dir.filePath(u"batch%1.db"_qs.arg(round)) };
        // Drops the requests of the previous run, so that the tally below covers just this round's
        // killed run and its resumption.
        m_engine.clearRequests();
        QProcess process;
        process.start(QStringLiteral(QELVO_CLI_PATH), QStringList { u"search"_qs } + withSession);
        QVERIFY(process.waitForStarted());
        QTest::qWait(static_cast<int>(random.bounded(50, 700)));
        process.kill();
        process.waitForFinished();
        QCoreApplication::processEvents();
        // A request still waiting in a socket is not yet in the server's list; copying the list
        // too early would lose it from the tally.
        QTRY_COMPARE(m_engine.openConnections(), 0);
        // Adds up the requests of both runs by target, because clearRequests in between empties
        // the server's own record.
        QHash<QString, int> asked;
        for (const TestHttpServer::Request& r : m_engine.requests())
            ++asked[QString::fromUtf8(r.target)];
        m_engine.clearRequests();
        const SearchRun rest = runSearch(withSession);
        QVERIFY2(rest.exitCode == 0, qPrintable(rest.err));
        QCOMPARE(rest.out, whole.out);
        for (const TestHttpServer::Request& r : m_engine.requests())
            ++asked[QString::fromUtf8(r.target)];
        // Only the page in flight at the kill may be asked twice.
        int twice = 0;
        for (const QString& target : targets) {
            QVERIFY2(asked.value(target) >= 1 && asked.value(target) <= 2, qPrintable(target));
            // Sums the repeats over all targets: a page asked for twice adds 1. Result pages are
            // read one at a time, so one kill can cost at most one repeat.
            twice += asked.value(target) - 1;
        }
        QVERIFY2(twice <= 1, qPrintable(QString::number(twice)));
        // The end of 360's pages for r0 must survive the kill; a resumed run that forgot it would
        // go on to page 3.
        QCOMPARE(asked.value(u"/s?q=r0&pn=3"_qs), 0);
    }
    // Other filters would change the rows: refused, naming both.
    QStringList otherFilter = args;
    // Replaces the value after --config and leaves everything else alone, so the filter is the
    // only difference from the stored session. It would remove the same addresses at x.cn.
    otherFilter[otherFilter.indexOf(u"--config"_qs) + 1] = batchConfig("[filter]\ndrop_domains = x.cn\n");
    const SearchRun refused = runSearch(otherFilter + QStringList { u"--session"_qs, m_dir.filePath(u"batch0.db"_qs) });
    QCOMPARE(refused.exitCode, 2);
    // The semicolon matters: "drop_domains=;" matches only the empty list of the stored session,
    // not the start of the new one.
    QVERIFY2(refused.err.contains(u"drop_domains=;"_qs) && refused.err.contains(u"drop_domains=x.cn;"_qs),
        qPrintable(refused.err));
}

// Each row is a command line that must be refused, with a piece of text that must appear on
// standard error, usually the offending value or option.
void TestCliSearch::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said"); // a piece of standard error

    const QString kw = u"--keyword=k"_qs;
    QTest::newRow("no engine") << QStringList { kw } << u"--engine"_qs;
    QTest::newRow("unknown engine") << QStringList { u"--engine=altavista"_qs, kw } << u"altavista"_qs;
    QTest::newRow("disabled engine") << QStringList { u"--engine=google"_qs, kw } << u"google"_qs;
    QTest::newRow("no current interface")
        << QStringList { u"--engine=google"_qs, u"--interface=current"_qs, kw } << u"no current interface"_qs;
    QTest::newRow("no classic interface")
        << QStringList { u"--engine=360"_qs, u"--interface=classic"_qs, kw } << u"no classic interface"_qs;
    QTest::newRow("unknown interface") << QStringList { u"--engine=bing"_qs, u"--interface=modern"_qs, kw }
                                       << u"modern"_qs;
    QTest::newRow("empty keyword") << QStringList { u"--engine=baidu"_qs, u"--keyword="_qs } << u"请输入搜索关键字"_qs;
    QTest::newRow("first not a number") << QStringList { u"--engine=baidu"_qs, kw, u"--first=-"_qs }
                                        << u"页数必须为数字"_qs;
    QTest::newRow("empty last") << QStringList { u"--engine=baidu"_qs, kw, u"--last="_qs }
                                << u"请输入提取结束的页数"_qs;
    QTest::newRow("stray argument") << QStringList { u"--engine=baidu"_qs, kw, u"extra"_qs } << u"extra"_qs;
    QTest::newRow("missing config") << QStringList { u"--engine=baidu"_qs, kw, u"--config=/nonexistent/q.ini"_qs }
                                    << u"/nonexistent/q.ini"_qs;
    // The second line lacks its equals sign, and the message has to name that line.
    QTest::newRow("malformed config") << QStringList { u"--engine=baidu"_qs, kw, u"--config"_qs,
        writeConfig("[baidu]\nhost www.baidu.com\n") }
                                      << u"第2行"_qs;
    // More than one engine makes a batch, which the classic interface cannot serve; google has no
    // other, as an earlier row shows.
    QTest::newRow("batch with a classic engine") << QStringList { u"--engine=baidu,google"_qs, kw } << u"google"_qs;
    QTest::newRow("batch in the literal mode")
        << QStringList { u"--engine=baidu,bing"_qs, kw, u"--literal"_qs } << u"--literal"_qs;
    QTest::newRow("keywords file missing")
        << QStringList { u"--engine=baidu"_qs, u"--keywords=/nonexistent/k.txt"_qs } << u"/nonexistent/k.txt"_qs;
    QTest::newRow("keyword and keywords")
        << QStringList { u"--engine=baidu"_qs, kw, u"--keywords"_qs, writeKeywords("a\n") } << u"either"_qs;
    // Lines of nothing but spaces do not count as keywords, so this file is as good as empty.
    QTest::newRow("keywords file empty") << QStringList { u"--engine=bing"_qs, u"--keywords"_qs,
        writeKeywords(" \n\n") } << u"no keywords"_qs;
    // A batch names the option at fault, whereas the single search above answers a bad page number
    // with a Chinese message.
    QTest::newRow("batch page not a number")
        << QStringList { u"--engine=bing,360"_qs, kw, u"--last=x"_qs } << u"--last"_qs;
}

void TestCliSearch::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    const SearchRun run = runSearch(args);
    // Status 2 means the command was refused, as distinct from 1 for a search that an engine
    // blocked. Standard output must stay empty, so that no caller mistakes the error for rows.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QCOMPARE(run.out, QString());
}

// Supplies a main function with a QCoreApplication, whose event loop the servers need. The moc
// file has to be included after the class, since Q_OBJECT is used in a source file here and not in
// a header.
QTEST_GUILESS_MAIN(TestCliSearch)
#include "tst_clisearch.moc"
