#include "tst_harvestsites.h"

#include "core/pagefetcher.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "search/engineconfig.h"
#include "search/searchrequest.h"
#include "search/sitesearch.h"
#include "testhttpserver.h"
#include "unstamped.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Box = SiteSearch::Box;
using Response = TestHttpServer::Response;

namespace {

// The numbers index the configuration and are also passed to chooseEngine, so both must mean the
// same engine.
constexpr int baidu = 0;
constexpr int sogou = 3;
constexpr int runTimeoutMs = 20000;

// A workspace whose Baidu and Sogou answer from a loopback server.
struct Engine {
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    // Needs the prompter and the directory declared above it, and the reference below needs this
    // member, so the order must be kept.
    Workspace ws { prompter, dir.path() };
    SiteSearch& search = ws.search();
    TestHttpServer server;

    Engine()
    {
        ws.setLiteral(true);
        if (!server.listen())
            qFatal("cannot listen on loopback");
        EngineConfig config;
        const QString host = QStringLiteral("127.0.0.1:") + QString::number(server.port());
        config.engine(baidu).host = host;
        config.engine(sogou).host = host;
        // The markers, and with them the cutting that these tests cover, belong to the classic
        // interface, so both engines are switched to it before any test chooses one.
        config.engine(baidu).searchInterface = config.engine(sogou).searchInterface = SearchInterface::Classic;
        search.setEngineConfig(config);
    }

    // Sogou with the keyword 手机 over pages first..last.
    void choose(int engine, const QString& first, const QString& last)
    {
        // The page boxes are written last, so that nothing chooseEngine puts there can replace the
        // requested range.
        search.setText(Box::Keyword, u"手机"_qs);
        search.chooseEngine(engine);
        search.setText(Box::FirstPage, first);
        search.setText(Box::LastPage, last);
    }

    // The keyword is percent-encoded as it is on the wire, because the result is used as a route
    // key; page 2 ends in "&page=2".
    static QByteArray sogouPage(int page) { return "/web?query=%E6%89%8B%E6%9C%BA&page=" + QByteArray::number(page); }

    // Percent-decoded request targets, in order.
    QStringList decodedTargets() const
    {
        // Decoding lets the expected lists show the keyword in readable form. The order is kept,
        // so pages fetched out of turn would fail the comparison.
        QStringList out;
        for (const TestHttpServer::Request& r : server.requests())
            out.append(QUrl::fromPercentEncoding(r.target));
        return out;
    }
};

} // namespace

void TestHarvestSites::resultPageUrls_data()
{
    QTest::addColumn<int>("engine"); // -1: no engine button, Text2 typed by hand
    QTest::addColumn<QString>("typedUrl");
    QTest::addColumn<QStringList>("targets");

    // The classic offset is the page number times ten, so pages 1 to 3 ask for pn=10, 20, 30 and
    // not for 0, 10, 20.
    QTest::newRow("baidu offsets") << baidu << QString()
                                   << QStringList {
                                          u"/s?lm=0&si=&rn=10&ie=gb2312&ct=0&wd=手机&pn=10&ver=0&cl=3&uim=0&usm=0"_qs,
                                          u"/s?lm=0&si=&rn=10&ie=gb2312&ct=0&wd=手机&pn=20&ver=0&cl=3&uim=0&usm=0"_qs,
                                          u"/s?lm=0&si=&rn=10&ie=gb2312&ct=0&wd=手机&pn=30&ver=0&cl=3&uim=0&usm=0"_qs,
                                      };
    QTest::newRow("sogou pages") << sogou << QString()
                                 << QStringList { u"/web?query=手机&page=1"_qs, u"/web?query=手机&page=2"_qs,
                                        u"/web?query=手机&page=3"_qs };
    // Written in capitals the placeholder is not replaced; without an engine the markers are empty,
    // so every cut is empty and no site is found, yet every page is fetched.
    QTest::newRow("capital placeholder, no engine")
        << -1 << u"/r?p=[PAGE]&q=[page]"_qs
        << QStringList { u"/r?p=[PAGE]&q=1"_qs, u"/r?p=[PAGE]&q=2"_qs, u"/r?p=[PAGE]&q=3"_qs };
}

void TestHarvestSites::resultPageUrls()
{
    QFETCH(int, engine);
    QFETCH(QString, typedUrl);
    QFETCH(QStringList, targets);

    Engine e;
    // Every request gets the same page, so three pages offer one site three times and the list
    // must end with one entry.
    e.server.setHandler(
        [](const TestHttpServer::Request&) { return Response::ok("<!--a-->http://found.com<!--z-->"); });
    if (engine >= 0) {
        e.choose(engine, u"1"_qs, u"3"_qs);
    } else {
        // The port is known only at run time, so the row holds just the path and query, and the
        // server turns them into a full URL.
        e.search.setText(Box::SearchUrl, e.server.url(typedUrl.toUtf8()));
        e.search.setText(Box::FirstPage, u"1"_qs);
        e.search.setText(Box::LastPage, u"3"_qs);
    }
    QSignalSpy finished(&e.search, &SiteSearch::harvestFinished);
    e.ws.startHarvest();
    // The state is set within startHarvest itself, before the event loop has run.
    QVERIFY(e.search.isHarvesting());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, runTimeoutMs);

    QCOMPARE(e.decodedTargets(), targets);
    QCOMPARE(e.search.text(Box::FirstPage), u"3"_qs);
    // The typed URL leaves both markers empty, so nothing is cut out of the page and no site is
    // found.
    const int sites = engine >= 0 ? 1 : 0;
    QCOMPARE(e.ws.siteList().count(), sites);
    QCOMPARE(e.search.siteStatus(), u"完成网站搜索,共"_qs + QString::number(sites) + u"个..."_qs);
    QVERIFY(!e.search.isHarvesting());
}

void TestHarvestSites::resultAreaExclusionsAndFilter()
{
    Engine e;
    e.server.route(Engine::sogouPage(1),
        Response::ok("<html>http://before.com/x <!--a-->\n"
                     "<a href=\"http://www.sogou.com/link?url=http://real.com/page\">1</a>\n"
                     "<a href=\"http://cpc.sogou.com/ad\">2</a>\n"
                     "<a href=\"http://site.com/go?u=http://www.sogou.com/x\">3</a>\n"
                     "http://img.com/a.png http://img.com/b.gif http://s.com/app.js http://s.com/page.jsp\n"
                     "http://s.com/data.json http://s.com/pic.PNG\n"
                     "<!--z--> http://after.com/y</html>"));
    // Without the end marker the whole page is searched, also before the start marker.
    e.server.route(Engine::sogouPage(2), Response::ok("http://head.com <!--a--> http://p2.com/a"));
    e.choose(sogou, u"1"_qs, u"2"_qs);
    QSignalSpy finished(&e.search, &SiteSearch::harvestFinished);
    e.ws.startHarvest();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, runTimeoutMs);

    QCOMPARE(e.ws.siteList().texts(),
        (QStringList { u"http://real.com/page"_qs, u"http://site.com/go"_qs, u"http://s.com/pic.PNG"_qs,
            u"http://head.com"_qs, u"http://p2.com/a"_qs }));
}

void TestHarvestSites::repeatedLinkCountedThenRemoved()
{
    Engine e;
    e.server.route(Engine::sogouPage(1), Response::ok("<!--a-->http://dup.com/a<!--z-->"));
    e.server.route(Engine::sogouPage(2), Response::ok("<!--a-->http://dup.com/a http://other.com<!--z-->"));
    e.choose(sogou, u"1"_qs, u"2"_qs);
    QSignalSpy status(&e.search, &SiteSearch::siteStatusChanged);
    QSignalSpy selection(&e.search, &SiteSearch::siteSelectionRequested);
    QSignalSpy harvested(&e.search, &SiteSearch::sitesHarvested);
    QSignalSpy finished(&e.search, &SiteSearch::harvestFinished);
    QStringList listAtHarvest;
    // Copies the list at the moment of the signal, to prove that repeats are already gone when
    // listeners are told, and not only at the end of the run.
    connect(&e.search, &SiteSearch::sitesHarvested, this, [&] { listAtHarvest = e.ws.siteList().texts(); });

    e.ws.startHarvest();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, runTimeoutMs);

    QStringList texts;
    for (const QList<QVariant>& s : status)
        texts.append(s.at(0).toString());
    // Repeats are counted while paging: one link on page 1 plus two on page 2 make 3. The final
    // text gives the 2 that remain after removal.
    QCOMPARE(texts, (QStringList { u"搜到1网站"_qs, u"搜到3网站"_qs, u"完成网站搜索,共2个..."_qs }));
    QCOMPARE(selection.count(), 2);
    // The requested row is the last one after each page: 0 with one entry, 2 with three, so the
    // repeated link is still in the list then.
    QCOMPARE(selection.at(0).at(0).toInt(), 0);
    QCOMPARE(selection.at(1).at(0).toInt(), 2);
    QCOMPARE(harvested.count(), 1);
    const QStringList expected { u"http://dup.com/a"_qs, u"http://other.com"_qs };
    QCOMPARE(listAtHarvest, expected);
    QCOMPARE(e.ws.siteList().texts(), expected);
}

void TestHarvestSites::firstPageBeyondLastFetchesNothing()
{
    Engine e;
    // An entry from before shows that starting clears the list even when no page is fetched.
    e.ws.siteList().append(u"http://old.com"_qs);
    // The value 4.9 lies just below the first page; if it were rounded up to 5, one page would be
    // fetched.
    e.choose(sogou, u"5"_qs, u"4.9"_qs);
    QSignalSpy harvested(&e.search, &SiteSearch::sitesHarvested);
    QSignalSpy finished(&e.search, &SiteSearch::harvestFinished);
    e.ws.startHarvest();
    // Compared without waiting: an empty range emits the finished signal before startHarvest
    // returns.
    QCOMPARE(finished.count(), 1);
    QVERIFY(!e.search.isHarvesting());
    // A run posted to the event loop would have its first request in flight after one turn.
    QCoreApplication::processEvents();
    QCOMPARE(e.ws.fetcher().inFlight(), 0);
    QCOMPARE(e.server.requestCount(), 0);
    // The finished signal comes without the harvested one, so a listener cannot count on getting
    // both.
    QCOMPARE(harvested.count(), 0);
    QCOMPARE(e.ws.siteList().count(), 0);
    QCOMPARE(e.search.siteStatus(), QString());
    QCOMPARE(e.search.text(Box::FirstPage), u"5"_qs);
}

void TestHarvestSites::lastPageEditedDuringRun_data()
{
    QTest::addColumn<QString>("newLast");
    QTest::addColumn<int>("pagesFetched");

    QTest::newRow("shortened ahead") << u"2"_qs << 2;
    // Only a new last page that the run has yet to reach shortens it. A lower number, text that is
    // no number and a higher number all leave the planned end at page 4.
    QTest::newRow("already passed") << u"0"_qs << 4;
    QTest::newRow("not a number") << u"abc"_qs << 4;
    QTest::newRow("lengthened") << u"9"_qs << 4;
}

void TestHarvestSites::lastPageEditedDuringRun()
{
    QFETCH(QString, newLast);
    QFETCH(int, pagesFetched);

    Engine e;
    e.server.setHandler([](const TestHttpServer::Request& r) {
        return Response::ok("<!--a-->http://p" + r.target.right(1) + ".com http://same.com<!--z-->");
    });
    e.choose(sogou, u"1"_qs, u"4"_qs);
    bool edited = false;
    connect(&e.search, &SiteSearch::textChanged, this, [&](Box box, const QString&) {
        if (box == Box::FirstPage && !edited) {
            // The flag is set before the write, because setText emits the same signal again while
            // this handler is still running.
            edited = true;
            e.search.setText(Box::LastPage, newLast);
        }
    });
    QSignalSpy harvested(&e.search, &SiteSearch::sitesHarvested);
    QSignalSpy finished(&e.search, &SiteSearch::harvestFinished);
    e.ws.startHarvest();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, runTimeoutMs);

    QCOMPARE(e.server.requestCount(), pagesFetched);
    QCOMPARE(harvested.count(), 1);
    QCOMPARE(e.search.text(Box::FirstPage), QString::number(pagesFetched));
    // Two pages leave p1, p2 and same, so 3 sites; four pages leave 5.
    QCOMPARE(e.ws.siteList().count(), pagesFetched + 1);
    QCOMPARE(e.search.siteStatus(), u"完成网站搜索,共"_qs + QString::number(pagesFetched + 1) + u"个..."_qs);
}

// A search built as a value (as qelvo-cli builds it) runs on its own URL, pages and markers: what the
// boxes hold, before or during the run, does not change it.
void TestHarvestSites::requestValueIsNotTheBoxes()
{
    Engine e;
    e.server.setHandler([](const TestHttpServer::Request& r) {
        return Response::ok(
            "http://outside.com [a]http://p" + r.target.right(1) + ".com[z] <!--a-->http://box.com<!--z-->");
    });
    e.choose(sogou, u"1"_qs, u"1"_qs);
    SearchRequest request;
    request.searchUrl = e.server.url("/r?q=[page]");
    request.firstPage = 2;
    request.lastPage = 4;
    request.area = { u"[a]"_qs, u"[z]"_qs, {} };
    connect(&e.search, &SiteSearch::harvestPageStarted, this, [&](qint64 page) {
        if (page == 2) {
            e.search.setText(Box::LastPage, u"2"_qs);
            e.search.chooseEngine(baidu);
        }
    });
    QSignalSpy finished(&e.search, &SiteSearch::harvestFinished);
    e.ws.startSearch(request);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, runTimeoutMs);

    QCOMPARE(e.decodedTargets(), (QStringList { u"/r?q=2"_qs, u"/r?q=3"_qs, u"/r?q=4"_qs }));
    QCOMPARE(e.ws.siteList().texts(), (QStringList { u"http://p2.com"_qs, u"http://p3.com"_qs, u"http://p4.com"_qs }));
    QCOMPARE(e.search.siteStatus(), u"完成网站搜索,共3个..."_qs);
}

void TestHarvestSites::secondStartRefusedAndAbort()
{
    Engine e;
    // The answer is held back so that the first page stays in flight during the checks. The
    // handler refers to this local, so it must live until the handler is replaced further down.
    Response stalled = Response::ok("<!--a-->http://late.com<!--z-->");
    stalled.cut = TestHttpServer::Cut::Stall;
    stalled.cutAfter = -1;
    e.server.setHandler([&](const TestHttpServer::Request&) { return stalled; });
    e.choose(sogou, u"1"_qs, u"3"_qs);
    QSignalSpy finished(&e.search, &SiteSearch::harvestFinished);
    e.ws.startHarvest();
    // Waits until the server has the request, so that the second start and the abort meet a run
    // that is really on the network.
    QTRY_COMPARE_WITH_TIMEOUT(e.server.requestCount(), 1, runTimeoutMs);
    QVERIFY(e.search.isHarvesting());
    QVERIFY(e.ws.runActive());

    // An accepted start would clear the list, so this entry shows whether the refused one left it
    // alone.
    e.ws.siteList().append(u"http://kept.com"_qs);
    e.ws.startHarvest();
    QCOMPARE(e.prompter.asked.size(), 1);
    QCOMPARE(e.prompter.asked.at(0).kind, Prompter::Kind::Application);
    QCOMPARE(e.ws.siteList().texts(), QStringList { u"http://kept.com"_qs });
    QCOMPARE(e.server.requestCount(), 1);

    // The abort takes effect within the call: the run is inactive and no request is in flight
    // before events are processed again.
    e.search.abort();
    QVERIFY(!e.search.isHarvesting());
    QVERIFY(!e.ws.runActive());
    QCOMPARE(e.ws.fetcher().inFlight(), 0);
    // Gives a late signal or a follow-up request the chance to appear, so that the unchanged
    // counts below mean something.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(e.server.requestCount(), 1);
    QCOMPARE(e.search.siteStatus(), QString());

    // A new run may start after the abort.
    e.server.setHandler([](const TestHttpServer::Request&) { return Response::ok("<!--a-->http://ok.com<!--z-->"); });
    e.ws.startHarvest();
    // The spy still stands at zero after the abort, so a count of 1 belongs to this second run
    // alone.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, runTimeoutMs);
    QCOMPARE(e.ws.siteList().texts(), QStringList { u"http://ok.com"_qs });
}

void TestHarvestSites::keywordToEmailRows()
{
    // Links taken from result pages carry no port, so the sites answer on port 80 of a second
    // loopback address.
    TestHttpServer sites;
    // The test is skipped when the port cannot be opened, as the links could not lead to this
    // server without it.
    if (!sites.listen(QHostAddress(u"127.0.0.52"_qs), 80))
        QSKIP("port 80 of 127.0.0.52 is not available (tests need root for it)");
    sites.route("/one", Response::ok("<title>One</title> write to a@one.com or b@one.com"));
    sites.route("/two", Response::ok("<html>no title; a@one.com and c@two.com</html>"));

    Engine e;
    e.server.route(Engine::sogouPage(1), Response::ok("<!--a--><a href=http://127.0.0.52/one>1</a><!--z-->"));
    // The /one link is repeated on the second page to show that a site found twice is scanned
    // once.
    e.server.route(Engine::sogouPage(2),
        Response::ok("<!--a--><a href=http://127.0.0.52/two>2</a> http://127.0.0.52/one<!--z-->"));
    e.choose(sogou, u"1"_qs, u"2"_qs);
    QSignalSpy finished(&e.search, &SiteSearch::harvestFinished);
    e.ws.startHarvest();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, runTimeoutMs);

    QCOMPARE(e.ws.siteList().texts(), (QStringList { u"http://127.0.0.52/one"_qs, u"http://127.0.0.52/two"_qs }));
    QCOMPARE(sites.requestCount("/one"), 1);
    QCOMPARE(sites.requestCount("/two"), 1);
    const QList<EmailHit> expected {
        { u"a@one.com"_qs, u"One"_qs, u"http://127.0.0.52/one"_qs, {}, {} },
        { u"b@one.com"_qs, u"One"_qs, u"http://127.0.0.52/one"_qs, {}, {} },
        { u"c@two.com"_qs, QString(), u"http://127.0.0.52/two"_qs, {}, {} },
    };
    QCOMPARE(unstamped(e.ws.emailList().rows()), expected);
    QCOMPARE(e.ws.status2(), u"任务完成：共扫描了2个网站"_qs);
    QVERIFY(!e.ws.runActive());
}
