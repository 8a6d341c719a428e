#include "clirunner.h"
#include "session/sessionstore.h"
#include "testhttpserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using Response = TestHttpServer::Response;

namespace {

QStringList lines(const QByteArray& bytes)
{
    QStringList out = QString::fromUtf8(bytes).split(u'\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

QByteArray link(const QByteArray& href, const QByteArray& text = "x")
{
    QByteArray a = "<a href=\"";
    a += href;
    a += "\">";
    a += text;
    a += "</a> ";
    return a;
}

} // namespace

// A loopback web with a known link graph: what a rule makes the program ask, in which order, and
// which rows come out in which order.
class TestCliCrawl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_a.listen(QHostAddress(u"127.0.0.2"_s)));
        QVERIFY(m_b.listen(QHostAddress(u"127.0.0.3"_s)));
        const QByteArray other = m_b.url("/").toUtf8();
        m_a.route("/robots.txt", Response::ok("User-agent: *\nDisallow: /private\n", "text/plain"));
        QByteArray home;
        for (const QByteArray& href :
            { QByteArray("/about"), QByteArray("/p1"), QByteArray("/p2"), QByteArray("/p1#top"),
                QByteArray("/logo.png"), QByteArray("/f.pdf"), other, QByteArray("/cal?d=1"), QByteArray("/nofollow"),
                QByteArray("/out"), QByteArray("/private"), QByteArray("/base/"), QByteArray("/type") })
            home += link(href, href == "/about" ? QByteArray("联系我们") : QByteArray("x"));
        m_a.route("/", Response::page("A", home + "home@corp-a.cn"));
        m_a.route("/about", Response::page("About", "about@corp-a.cn"));
        m_a.route("/p1", Response::page("P1", link("/p1a") + link("/") + link("/p1") + "p1@corp-a.cn"));
        m_a.route("/p2", Response::page("P2", link("/p2a") + link("/p1a") + "p2@corp-a.cn"));
        m_a.route("/p1a", Response::page("P1a", link("/p1b") + "p1a@corp-a.cn"));
        m_a.route("/p2a", Response::page("P2a", "p2a@corp-a.cn"));
        m_a.route("/p1b", Response::page("P1b", "p1b@corp-a.cn"));
        m_a.route(
            "/nofollow", Response::page("NF", "<meta name=robots content=nofollow>" + link("/never") + "nf@corp-a.cn"));
        m_a.route("/never", Response::page("Never", "never@corp-a.cn"));
        m_a.route("/out", Response::redirect(other));
        m_a.route("/private", Response::page("Private", "private@corp-a.cn"));
        m_a.route("/base/", Response::page("Base", "<base href=\"/deep/\">" + link("x.html")));
        m_a.route("/deep/x.html", Response::page("Deep", "deep@corp-a.cn"));
        m_a.route("/type", Response::ok("%PDF-1.4 type@corp-a.cn", "application/pdf"));
        for (int d = 1; d < 50; ++d) {
            m_a.route("/cal?d=" + QByteArray::number(d),
                Response::page(
                    "Cal", link("/cal?d=" + QByteArray::number(d + 1)) + "cal" + QByteArray::number(d) + "@corp-a.cn"));
        }
        m_b.route("/", Response::page("B", link("/b1") + "home@corp-b.cn"));
        m_b.route("/b1", Response::page("B1", "b1@corp-b.cn"));
    }

    void siteRun_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("requests"); // of site A, robots.txt left out
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("default: contact pages") << QStringList() << QStringList({ u"/"_s, u"/about"_s })
                                                << QStringList({ u"home@corp-a.cn"_s, u"about@corp-a.cn"_s });
        QTest::newRow("depth 1") << QStringList({ u"--depth"_s, u"1"_s })
                                 << QStringList({ u"/"_s, u"/about"_s, u"/p1"_s, u"/p2"_s, u"/cal?d=1"_s,
                                        u"/nofollow"_s, u"/out"_s, u"/base/"_s, u"/type"_s })
                                 << QStringList({ u"home@corp-a.cn"_s, u"about@corp-a.cn"_s, u"p1@corp-a.cn"_s,
                                        u"p2@corp-a.cn"_s, u"cal1@corp-a.cn"_s, u"nf@corp-a.cn"_s });
        QTest::newRow("depth 2") << QStringList({ u"--depth"_s, u"2"_s })
                                 << QStringList({ u"/"_s, u"/about"_s, u"/p1"_s, u"/p2"_s, u"/cal?d=1"_s,
                                        u"/nofollow"_s, u"/out"_s, u"/base/"_s, u"/type"_s, u"/p1a"_s, u"/p2a"_s,
                                        u"/cal?d=2"_s, u"/deep/x.html"_s })
                                 << QStringList({ u"home@corp-a.cn"_s, u"about@corp-a.cn"_s, u"p1@corp-a.cn"_s,
                                        u"p2@corp-a.cn"_s, u"cal1@corp-a.cn"_s, u"nf@corp-a.cn"_s, u"p1a@corp-a.cn"_s,
                                        u"p2a@corp-a.cn"_s, u"cal2@corp-a.cn"_s, u"deep@corp-a.cn"_s });
        QTest::newRow("budget") << QStringList({ u"--depth"_s, u"3"_s, u"--max-pages"_s, u"4"_s })
                                << QStringList({ u"/"_s, u"/about"_s, u"/p1"_s, u"/p2"_s })
                                << QStringList({ u"home@corp-a.cn"_s, u"about@corp-a.cn"_s, u"p1@corp-a.cn"_s,
                                       u"p2@corp-a.cn"_s });
        QTest::newRow("follow and skip") << QStringList(
            { u"--depth"_s, u"3"_s, u"--follow"_s, u"*/p*"_s, u"--skip"_s, u"*/p2*"_s, u"--contacts"_s, u"0"_s })
                                         << QStringList({ u"/"_s, u"/p1"_s, u"/p1a"_s, u"/p1b"_s })
                                         << QStringList({ u"home@corp-a.cn"_s, u"p1@corp-a.cn"_s, u"p1a@corp-a.cn"_s,
                                                u"p1b@corp-a.cn"_s });
        QTest::newRow("the literal mode crawls nothing")
            << QStringList({ u"--literal"_s, u"--depth"_s, u"2"_s, u"--sitemap"_s }) << QStringList({ u"/"_s })
            << QStringList({ u"home@corp-a.cn"_s });
        QTest::newRow("addresses per site")
            << QStringList({ u"--depth"_s, u"2"_s, u"--max-addresses"_s, u"2"_s, u"--contacts"_s, u"0"_s })
            << QStringList({ u"/"_s, u"/about"_s }) << QStringList({ u"home@corp-a.cn"_s, u"about@corp-a.cn"_s });
    }
    void siteRun()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, addresses);
        for (const char* parallel : { "1", "8" }) {
            m_a.clearRequests();
            m_b.clearRequests();
            QTemporaryDir dir;
            const QString log = dir.filePath(u"log.jsonl"_s);
            const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH),
                QStringList { u"scan"_s, u"--sites"_s, u"--parallel"_s, QString::fromLatin1(parallel), u"--log"_s, log }
                    + args + QStringList { m_a.url("/") });
            QVERIFY2(run.exitCode == 0, run.err.constData());
            QStringList asked;
            for (const TestHttpServer::Request& r : m_a.requests()) {
                if (r.target != "/robots.txt")
                    asked << QString::fromLatin1(r.target);
            }
            if (qstrcmp(parallel, "1") == 0)
                QVERIFY2(asked == requests, qPrintable(asked.join(u' ')));
            else if (args.contains(u"--max-addresses"_s))
                // The pages asked ahead of the stop are read, their rows not kept.
                QVERIFY(QSet<QString>(asked.begin(), asked.end())
                            .contains(QSet<QString>(requests.begin(), requests.end())));
            else
                QCOMPARE(QSet<QString>(asked.begin(), asked.end()), QSet<QString>(requests.begin(), requests.end()));
            QStringList found;
            for (const QString& row : lines(run.out))
                found << row.section(u'\t', 0, 0);
            QCOMPARE(found, addresses);
            QCOMPARE(
                QString::fromUtf8(run.err).contains(u"（1个网站达到页数上限）"_s), args.contains(u"--max-pages"_s));
            if (args.isEmpty())
                QVERIFY(run.err.contains("（另有1个联系页）"));
            if (args == QStringList { u"--depth"_s, u"2"_s }) {
                QVERIFY2(run.err.contains("status2: 网站 1/1 · 第1层 · 已读1页\n"), run.err.constData());
                QVERIFY(run.err.contains("status2: 网站 1/1 · 第2层 · 已读12页\n"));
                QVERIFY(run.err.contains("（另有12个链接页）"));
            }
            // Nothing of the other site is asked: a link and a redirect to it are out of scope.
            QCOMPARE(m_b.requestCount(), 0);

            QFile file(log);
            QVERIFY(file.open(QIODevice::ReadOnly));
            for (const QString& line : lines(file.readAll())) {
                const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
                const QString url = o.value(u"url"_s).toString();
                if (url == m_a.url("/p1a")) {
                    QCOMPARE(o.value(u"via"_s).toString(), m_a.url("/p1"));
                    QCOMPARE(o.value(u"depth"_s).toInt(), 2);
                }
            }
        }
    }

    // Sitemaps named by robots.txt, an index with a compressed part, seed the crawl at depth 1
    // after the start page's own links; parts elsewhere and pages out of scope are left alone.
    void sitemaps()
    {
        TestHttpServer site;
        QVERIFY(site.listen(QHostAddress(u"127.0.0.5"_s)));
        site.route("/robots.txt",
            Response::ok(
                "User-agent: *\nDisallow: /private\nSitemap: " + site.url("/smi.xml").toUtf8() + "\n", "text/plain"));
        site.route("/", Response::page("Home", link("/a") + "home@corp-s.cn"));
        site.route("/a", Response::page("A", "a@corp-s.cn"));
        site.route("/smi.xml",
            Response::ok("<sitemapindex><sitemap><loc>" + site.url("/sm1.xml.gz").toUtf8()
                    + "</loc></sitemap><sitemap><loc>" + m_b.url("/elsewhere.xml").toUtf8()
                    + "</loc></sitemap></sitemapindex>",
                "application/xml"));
        QByteArray urlset = "<urlset>";
        for (const char* path : { "/s1", "/a", "/private/x", "/s2" })
            urlset += "<url><loc>" + site.url(path).toUtf8() + "</loc></url>";
        urlset += "<url><loc>" + m_b.url("/b1").toUtf8() + "</loc></url></urlset>";
        site.route("/sm1.xml.gz", Response::ok(TestHttpServer::gzip(urlset), "application/gzip"));
        site.route("/s1", Response::page("S1", "s1@corp-s.cn"));
        site.route("/s2", Response::page("S2", "s2@corp-s.cn"));
        site.route("/private/x", Response::page("X", "x@corp-s.cn"));
        m_b.clearRequests();
        const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH),
            { u"scan"_s, u"--sites"_s, u"--sitemap"_s, u"--depth"_s, u"1"_s, site.url("/") });
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QStringList found;
        for (const QString& row : lines(run.out))
            found << row.section(u'\t', 0, 0);
        QCOMPARE(found, QStringList({ u"home@corp-s.cn"_s, u"a@corp-s.cn"_s, u"s1@corp-s.cn"_s, u"s2@corp-s.cn"_s }));
        QStringList asked;
        for (const TestHttpServer::Request& r : site.requests())
            asked << QString::fromLatin1(r.target);
        asked.sort();
        QCOMPARE(asked,
            QStringList({ u"/"_s, u"/a"_s, u"/robots.txt"_s, u"/robots.txt"_s, u"/s1"_s, u"/s2"_s, u"/sm1.xml.gz"_s,
                u"/smi.xml"_s }));
        QCOMPARE(m_b.requestCount(), 0);
    }

    // An X-Robots-Tag nofollow stops the links of a page; a body that is no page is not read, and
    // is not counted as failed.
    void headers()
    {
        TestHttpServer site;
        QVERIFY(site.listen(QHostAddress(u"127.0.0.6"_s)));
        site.route("/", Response::page("Home", link("/h") + link("/bin") + "home@corp-h.cn"));
        site.route(
            "/h", Response::page("H", link("/hidden") + "h@corp-h.cn").header("X-Robots-Tag", "noindex, nofollow"));
        site.route("/hidden", Response::page("Hidden", "hidden@corp-h.cn"));
        site.route("/bin",
            TestHttpServer::Response::generated(64 * 1024 * 1024, "a@corp-h.cn ")
                .header("Content-Type", "application/octet-stream"));
        QTemporaryDir dir;
        const QString log = dir.filePath(u"log.jsonl"_s);
        const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH),
            { u"scan"_s, u"--sites"_s, u"--depth"_s, u"2"_s, u"--log"_s, log, site.url("/") });
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QStringList found;
        for (const QString& row : lines(run.out))
            found << row.section(u'\t', 0, 0);
        QCOMPARE(found, QStringList({ u"home@corp-h.cn"_s, u"h@corp-h.cn"_s }));
        QCOMPARE(site.requestCount("/hidden"), 0);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        bool sawBinary = false;
        for (const QString& line : lines(file.readAll())) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.value(u"url"_s).toString() != site.url("/bin"))
                continue;
            sawBinary = true;
            QVERIFY(!o.value(u"failed"_s).toBool());
            QVERIFY(o.value(u"bytes"_s).toInteger() < 1024 * 1024);
        }
        QVERIFY(sawBinary);
    }

    // A collection task's listing pages lead to their detail pages: each detail page's rows come
    // right after its listing page's, and a detail page two listings link to is read once.
    void listingPages()
    {
        TestHttpServer dir;
        QVERIFY(dir.listen(QHostAddress(u"127.0.0.4"_s)));
        for (int l = 1; l <= 3; ++l) {
            QByteArray body;
            for (int c = 0; c < 3; ++c) {
                const int company = (l - 1) * 2 + c; // listing l links companies 2l-2 … 2l
                body += link("/company/" + QByteArray::number(company) + ".html");
                dir.route("/company/" + QByteArray::number(company) + ".html",
                    Response::page(
                        "Company " + QByteArray::number(company), "c" + QByteArray::number(company) + "@firm.cn"));
            }
            body += link("/about.html");
            dir.route("/list-" + QByteArray::number(l) + ".html", Response::page("List", body));
        }
        dir.route("/about.html", Response::page("About", "about@firm.cn"));
        const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH),
            { u"scan"_s, u"--follow"_s, u"*/company/*"_s, u"--parallel"_s, u"4"_s, dir.url("/list-1.html"),
                dir.url("/list-2.html"), dir.url("/list-3.html") });
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QStringList rows;
        for (const QString& row : lines(run.out))
            rows << row.section(u'\t', 0, 0) + u' ' + row.section(u'\t', 2, 2).section(u'/', 3);
        QCOMPARE(rows,
            QStringList({ u"c0@firm.cn company/0.html"_s, u"c1@firm.cn company/1.html"_s,
                u"c2@firm.cn company/2.html"_s, u"c3@firm.cn company/3.html"_s, u"c4@firm.cn company/4.html"_s,
                u"c5@firm.cn company/5.html"_s, u"c6@firm.cn company/6.html"_s }));
        for (int c = 0; c <= 6; ++c)
            QCOMPARE(dir.requestCount("/company/" + QByteArray::number(c) + ".html"), 1);
        QCOMPARE(dir.requestCount("/about.html"), 0);
    }

    void addressesPerRun_data()
    {
        QTest::addColumn<QString>("parallel");
        QTest::newRow("one at a time") << u"1"_s;
        QTest::newRow("in parallel") << u"8"_s;
    }
    // The limit per run counts the rows in the order they are committed, whatever order the
    // crawls' answers come in: the first site is slow and the second fast, and the rows are those
    // of a run that reads one page at a time, cut after the page that reached the limit.
    void addressesPerRun()
    {
        QFETCH(QString, parallel);
        TestHttpServer slow;
        TestHttpServer fast;
        QVERIFY(slow.listen(QHostAddress(u"127.0.0.31"_s)));
        QVERIFY(fast.listen(QHostAddress(u"127.0.0.32"_s)));
        slow.setLatency(60);
        for (TestHttpServer* server : { &slow, &fast }) {
            const QByteArray host = server == &slow ? "slow.cn" : "fast.cn";
            QByteArray home;
            for (int i = 1; i <= 4; ++i) {
                const QByteArray p = "/p" + QByteArray::number(i);
                home += link(p);
                server->route(p, Response::page("P", "p" + QByteArray::number(i) + "@" + host));
            }
            server->route("/", Response::page("Home", home + "home@" + host + " home2@" + host));
        }
        const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH),
            { u"scan"_s, u"--sites"_s, u"--parallel"_s, parallel, u"--depth"_s, u"1"_s, u"--contacts"_s, u"0"_s,
                u"--max-run-addresses"_s, u"4"_s, slow.url("/"), fast.url("/") });
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QStringList found;
        for (const QString& row : lines(run.out))
            found << row.section(u'\t', 0, 0);
        QCOMPARE(found, QStringList({ u"home@slow.cn"_s, u"home2@slow.cn"_s, u"p1@slow.cn"_s, u"p2@slow.cn"_s }));
        // Once the committed rows reach the limit no crawl asks a page more: the slow site's last
        // pages are never asked one at a time.
        if (parallel == u"1")
            QCOMPARE(slow.requestCount("/p4"), 0);
    }

    // A crawl killed at any moment and resumed with its session gives the rows of one never
    // interrupted, in the same order, and the same end text.
    void killedAndResumed()
    {
        TestHttpServer site;
        QVERIFY(site.listen(QHostAddress(u"127.0.0.7"_s)));
        QStringList urls;
        for (int i = 0; i < 12; ++i) {
            const QByteArray n = QByteArray::number(i);
            const QByteArray dir = "/s" + n + "/";
            Response home
                = Response::page("S" + n, link(dir + "a") + link(dir + "b") + link("/shared") + "s" + n + "@x.cn");
            home.delayMs = 10;
            site.route(dir, home);
            Response a = Response::page("A" + n, link(dir + "a/deeper") + "a" + n + "@x.cn");
            a.delayMs = 10;
            site.route(dir + "a", a);
            site.route(dir + "b", Response::page("B" + n, "b" + n + "@x.cn"));
            urls << site.url(dir);
        }
        site.route("/shared", Response::page("Shared", "shared@x.cn"));
        QTemporaryDir dir;
        const QStringList args = QStringList {
            u"scan"_s, u"--sites"_s, u"--parallel"_s, u"3"_s, u"--depth"_s, u"1"_s, u"--scope"_s, u"domain"_s
        } + urls;
        const CliRun whole = runCli(QStringLiteral(QELVO_CLI_PATH), args);
        QCOMPARE(whole.exitCode, 0);
        QCOMPARE(lines(whole.out).size(), 12 * 3 + 1);
        const auto endText = [](const QByteArray& err) { return lines(err).filter(u"任务完成"_s); };

        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        for (int round = 0; round < 3; ++round) {
            const QStringList withSession = args + QStringList { u"--session"_s, dir.filePath(u"s%1.db"_s.arg(round)) };
            for (int k = 0; k <= round; ++k) {
                QProcess process;
                process.setReadChannel(QProcess::StandardError);
                process.start(QStringLiteral(QELVO_CLI_PATH), withSession);
                QVERIFY(process.waitForStarted());
                QVERIFY(process.waitForReadyRead(20000));
                QTest::qWait(static_cast<int>(random.bounded(20, 400)));
                process.kill();
                process.waitForFinished();
            }
            const CliRun rest = runCli(QStringLiteral(QELVO_CLI_PATH), withSession);
            QVERIFY2(rest.exitCode == 0, rest.err.constData());
            QCOMPARE(lines(rest.out), lines(whole.out));
            QCOMPARE(endText(rest.err), endText(whole.err));
        }
    }

    // A crawl of several sites killed (SIGKILL) when the servers have seen a random number of
    // requests, then resumed: the rows of the run never killed, and no page asked by both runs
    // but those the killed run had not yet read (what was in flight): every page it had read is in
    // the session and is not asked again.
    void killedAndResumedAsksNoPageTwice_data()
    {
        QTest::addColumn<QStringList>("rule");
        QTest::newRow("depth and budget") << QStringList { u"--sites"_s };
        // The count goes on from what the killed run committed.
        QTest::newRow("addresses per run") << QStringList { u"--sites"_s, u"--max-run-addresses"_s, u"25"_s };
        // A sitemap read before the kill is not read again.
        QTest::newRow("sitemaps") << QStringList { u"--sites"_s, u"--sitemap"_s };
        // Listing pages and their detail pages, in the collection run.
        QTest::newRow("collection run") << QStringList { u"--follow"_s, u"*/p*"_s };
    }
    void killedAndResumedAsksNoPageTwice()
    {
        QFETCH(QStringList, rule);
        std::vector<std::unique_ptr<TestHttpServer>> servers;
        QStringList urls;
        for (int k = 0; k < 4; ++k) {
            auto server = std::make_unique<TestHttpServer>();
            QVERIFY(server->listen(QHostAddress(u"127.0.0.%1"_s.arg(21 + k))));
            server->setLatency(12);
            const QByteArray host = "s" + QByteArray::number(k) + ".cn";
            QByteArray home;
            for (int i = 0; i < 6; ++i)
                home += link("/p" + QByteArray::number(i));
            server->route("/", Response::page("Home " + host, home + "home@" + host));
            for (int i = 0; i < 6; ++i) {
                const QByteArray p = "/p" + QByteArray::number(i);
                server->route(p,
                    Response::page("P" + QByteArray::number(i),
                        link(p + "/a") + link(p + "/b") + link("/p" + QByteArray::number((i + 1) % 6)) + link("/") + "p"
                            + QByteArray::number(i) + "@" + host));
                server->route(p + "/a", Response::page("A", "p" + QByteArray::number(i) + "a@" + host));
                server->route(p + "/b", Response::page("B", "p" + QByteArray::number(i) + "b@" + host));
            }
            server->route("/sitemap.xml",
                Response::ok("<urlset><url><loc>" + server->url("/p5/b").toUtf8() + "</loc></url><url><loc>"
                        + server->url("/p4/a").toUtf8() + "</loc></url></urlset>",
                    "application/xml"));
            urls << server->url("/");
            servers.push_back(std::move(server));
        }
        const auto asked = [&] {
            QStringList out;
            for (const auto& server : servers) {
                for (const TestHttpServer::Request& r : server->requests()) {
                    if (r.target != "/robots.txt")
                        out << server->url(r.target);
                }
            }
            return out;
        };
        const auto clear = [&] {
            for (const auto& server : servers)
                server->clearRequests();
        };
        const QStringList args = QStringList {
            u"scan"_s, u"--parallel"_s, u"4"_s, u"--per-host"_s, u"2"_s, u"--depth"_s, u"2"_s, u"--max-pages"_s, u"11"_s
        } + rule;
        const CliRun whole = runCli(QStringLiteral(QELVO_CLI_PATH), args + urls);
        QVERIFY2(whole.exitCode == 0, whole.err.constData());
        const QStringList all = asked();
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), all.size());
        const bool limited = rule.contains(u"--max-run-addresses"_s);
        if (!limited) {
            QCOMPARE(all.size(), 4 * 11 + (rule.contains(u"--sitemap"_s) ? 4 : 0));
            QCOMPARE(lines(whole.out).size(), 4 * 11);
        } else {
            QCOMPARE(lines(whole.out).size(), 25);
        }

        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        QTemporaryDir dir;
        for (int round = 0; round < 5; ++round) {
            const QString session = dir.filePath(u"s%1.db"_s.arg(round));
            const QStringList withSession = args + QStringList { u"--session"_s, session };
            // One or two kills, then a run to the end; the first is given the list, the others go
            // on over the stored one.
            QSet<QString> readBefore; // what the session held after the kills so far
            QSet<QString> askedBefore;
            const int kills = 1 + round % 2;
            for (int k = 0; k <= kills; ++k) {
                clear();
                const QStringList runArgs = k == 0 ? withSession + urls : withSession;
                // Pages this run has still to ask, those in flight at the last kill aside.
                const int left = int(all.size() - askedBefore.size());
                if (k < kills && left >= 3) {
                    const int killAt = int(random.bounded(1, left - 1));
                    QProcess process;
                    int seen = 0;
                    QList<QMetaObject::Connection> watches;
                    for (const auto& server : servers) {
                        watches << connect(server.get(), &TestHttpServer::requestReceived, this,
                            [&](const TestHttpServer::Request& r) {
                                if (r.target != "/robots.txt" && ++seen == killAt)
                                    process.kill();
                            });
                    }
                    process.start(QStringLiteral(QELVO_CLI_PATH), runArgs);
                    QVERIFY(process.waitForStarted());
                    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
                    for (const auto& watch : std::as_const(watches))
                        disconnect(watch);
                    if (process.exitStatus() == QProcess::NormalExit) {
                        // It asked fewer pages than that (a limit's pages asked ahead vary): it ran
                        // to its end.
                        QCOMPARE(process.exitCode(), 0);
                        QCOMPARE(lines(process.readAllStandardOutput()), lines(whole.out));
                        k = kills;
                    }
                } else {
                    const CliRun rest = runCli(QStringLiteral(QELVO_CLI_PATH), runArgs);
                    QVERIFY2(rest.exitCode == 0, rest.err.constData());
                    QCOMPARE(lines(rest.out), lines(whole.out));
                    k = kills;
                }
                const QStringList now = asked();
                const QSet<QString> nowSet(now.begin(), now.end());
                QCOMPARE(nowSet.size(), now.size());
                for (const QString& url : now)
                    QVERIFY2(!readBefore.contains(url), qPrintable(url + u" was read, and asked again"_s));
                // Asked again: only what was in flight at the kill before, at most the requests
                // out at once and as many list pages still being read.
                if (k > 0) {
                    const QSet<QString> twice = nowSet & askedBefore;
                    QVERIFY2(twice.size() <= 2 * 4, qPrintable(QStringList(twice.begin(), twice.end()).join(u' ')));
                }
                askedBefore |= nowSet;
                if (k == kills)
                    break;
                SessionStore store;
                QVERIFY(store.open(session).ok());
                const std::optional<SessionContents> contents = store.load();
                QVERIFY(contents);
                for (const SessionCrawlPage& stored : contents->crawlPages) {
                    // A crawl's sitemaps are kept under "sitemap " and the site's start.
                    if (stored.key.startsWith(u"sitemap "_s))
                        readBefore << QUrl(stored.key.mid(8)).resolved(QUrl(u"/sitemap.xml"_s)).toString();
                    else
                        readBefore << (stored.listPage ? urls.at(stored.key.toInt() - 1) : stored.key);
                }
            }
            if (!limited)
                QCOMPARE(askedBefore, QSet<QString>(all.begin(), all.end()));
        }
    }

    // A session goes on only with the rule it was started with; a refusal names both.
    void sessionKeepsItsRule_data()
    {
        QTest::addColumn<QStringList>("mode");
        QTest::newRow("site run") << QStringList { u"--sites"_s };
        QTest::newRow("collection run") << QStringList();
    }
    void sessionKeepsItsRule()
    {
        QFETCH(QStringList, mode);
        QTemporaryDir dir;
        const QString session = dir.filePath(u"s.db"_s);
        const QStringList args
            = QStringList { u"scan"_s } + mode + QStringList { u"--session"_s, session, m_a.url("/p2") };
        QCOMPARE(runCli(QStringLiteral(QELVO_CLI_PATH), args + QStringList { u"--depth"_s, u"1"_s }).exitCode, 0);
        const CliRun other = runCli(QStringLiteral(QELVO_CLI_PATH), args + QStringList { u"--depth"_s, u"2"_s });
        QCOMPARE(other.exitCode, 2);
        QVERIFY2(other.err.contains("crawl: depth 1") && other.err.contains("crawl: depth 2"), other.err.constData());
        const CliRun same = runCli(QStringLiteral(QELVO_CLI_PATH), args + QStringList { u"--depth"_s, u"1"_s });
        QCOMPARE(same.exitCode, 0);
    }

    // Bad input is refused before anything is fetched, naming the option.
    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("negative depth") << QStringList({ u"--depth"_s, u"-1"_s }) << u"--depth"_s;
        QTest::newRow("budget 0") << QStringList({ u"--max-pages"_s, u"0"_s }) << u"--max-pages"_s;
        QTest::newRow("empty follow") << QStringList({ u"--follow="_s }) << u"--follow"_s;
        QTest::newRow("blank skip") << QStringList({ u"--skip"_s, u" "_s }) << u"--skip"_s;
        QTest::newRow("scope") << QStringList({ u"--scope"_s, u"everything"_s }) << u"--scope"_s;
        QTest::newRow("addresses") << QStringList({ u"--max-addresses"_s, u"x"_s }) << u"--max-addresses"_s;
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        m_a.clearRequests();
        for (const QString& command : { u"scan"_s, u"search"_s }) {
            QStringList all = QStringList { command } + args;
            all << (command == u"scan" ? QStringList { u"--sites"_s, m_a.url("/") } : QStringList { u"公司"_s });
            const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH), all);
            QCOMPARE(run.exitCode, 2);
            QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
        }
        QCOMPARE(m_a.requestCount(), 0);
    }

private:
    TestHttpServer m_a;
    TestHttpServer m_b;
};

QTEST_GUILESS_MAIN(TestCliCrawl)
#include "tst_clicrawl.moc"
