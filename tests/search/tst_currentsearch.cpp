/*
 * Harvests are run end to end against two loopback servers, one playing the search engines and one
 * the sites that their results lead to. A test first builds the fixture, because page bodies need
 * the ports that are known only once both servers listen, then scripts answers for exact request
 * targets, fills the text boxes and starts the run. Control returns when the finished signal has
 * come, and the site list, email rows, status texts, prompts and request counts are compared.
 * Request counts matter as much as results: they show that a page was not fetched, or that a
 * redirect was not followed to its site.
 */
#include "tst_currentsearch.h"

#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "search/engineconfig.h"
#include "search/sitesearch.h"
#include "testhttpserver.h"
#include "unstamped.h"
#include "workspace/workspace.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Box = SiteSearch::Box;
using Response = TestHttpServer::Response;

namespace {

constexpr int runTimeoutMs = 20000;
// Each of the two characters is three UTF-8 bytes, E6 89 8B and E6 9C BA. The hex digits are part
// of the request target, so another spelling would make a different route key.
const QByteArray keyword = "%E6%89%8B%E6%9C%BA"; // 手机, as the fetcher sends it

// A workspace whose current engines answer from one loopback server, with the sites that their
// results lead to on another loopback address.
struct Current {
    // Declaration order is construction order: the workspace takes the prompter and the directory
    // path, so both must stand before it, and the reference to its search must stand after it.
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    Workspace ws { prompter, dir.path() };
    SiteSearch& search = ws.search();
    TestHttpServer engine;
    TestHttpServer sites;

    // The delay is used as both minimum and maximum, so the wait between pages is fixed and a test
    // can time an edit against it.
    explicit Current(int delayMs = 1)
    {
        // Without its servers each run would end only in a timeout, so the whole test program is
        // aborted here.
        if (!engine.listen() || !sites.listen(QHostAddress(u"127.0.0.61"_qs)))
            qFatal("cannot listen on loopback");
        // Every site page holds exactly one address of its own, so the number of email rows equals
        // the number of sites scanned. The verification and unreadable-page tests rely on this.
        sites.route("/one", Response::ok("<title>One</title> write to a@one.com"));
        sites.route("/two", Response::ok("<title>Two</title> b@two.com"));
        sites.route("/three", Response::ok("<title>Three</title> c@three.com"));
        EngineConfig config;
        for (int e : { EngineConfig::baidu, EngineConfig::sogou, EngineConfig::so360, EngineConfig::bing }) {
            EngineSettings& s = config.engine(e);
            s.host = u"127.0.0.1:"_qs + QString::number(engine.port());
            // The default URLs start with https, as the chooseEngine test expects, while the
            // loopback server is reached over plain http.
            s.current.scheme = u"http"_qs;
            // A path can stand in this list: here it marks redirects within the engine's own host,
            // such as /antispider?from=2, as verification.
            s.current.blockedHosts = QStringList { u"/antispider"_qs };
            s.current.delayMsMin = delayMs;
            s.current.delayMsMax = delayMs;
        }
        search.setEngineConfig(config);
    }

    // "SITE" stands for the sites' base URL; "A1[/path]" for Bing's wrapping of a site's URL.
    QByteArray expand(QByteArray body) const
    {
        const QByteArray base = sites.baseUrl().toString().toUtf8();
        // The captured group runs to the first closing bracket and may be empty, in which case the
        // bare base URL is wrapped.
        static const QRegularExpression wrapped(u"A1\\[([^\\]]*)\\]"_qs);
        QString text = QString::fromUtf8(body);
        QRegularExpressionMatch m;
        // Each pass searches from the start again. The loop ends because the inserted text is
        // Base64url, which has no square bracket and so cannot form a new match.
        while ((m = wrapped.match(text)).hasMatch()) {
            const QByteArray url = base + m.captured(1).toUtf8();
            text.replace(m.capturedStart(), m.capturedLength(),
                u"a1"_qs
                    + QString::fromLatin1(
                        url.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
        }
        return text.toUtf8().replace("SITE", base);
    }

    Response ok(const QByteArray& body) const { return Response::ok(expand(body)); }

    // The keyword has to be set first, since chooseEngine writes it into the search URL. The last
    // page has to be set afterwards, since chooseEngine resets that box to 50.
    void choose(int engineNumber, const QString& last)
    {
        search.setText(Box::Keyword, u"手机"_qs);
        search.chooseEngine(engineNumber);
        search.setText(Box::LastPage, last);
    }

    // False means that the run did not finish in time, so callers wrap this in QVERIFY before they
    // read any result.
    bool harvest(int engineNumber, const QString& last)
    {
        choose(engineNumber, last);
        return run();
    }

    // The spy is created before the start so that a finish emitted inside startHarvest is counted
    // too. It is local, so a second run on the same fixture would count from zero again.
    bool run()
    {
        QSignalSpy finished(&search, &SiteSearch::harvestFinished);
        ws.startHarvest();
        return QTest::qWaitFor([&] { return finished.count() == 1; }, runTimeoutMs);
    }

    // Gives the same text that expand() writes for "SITE" followed by the path, so list entries
    // can be compared as whole strings.
    QString site(const char* path) const { return sites.baseUrl().toString() + QString::fromLatin1(path); }
};

// The request target of result page 1, 2, 3 of each engine.
QByteArray pageTarget(int engine, int page)
{
    // Serves both as route key and as the target whose requests are counted, so it must equal what
    // the program sends, including the order of the parameters.
    const QByteArray n = QByteArray::number(page);
    switch (engine) {
    // The offset counts the results before the page: pages 1, 2, 3 give pn=0, 10, 20.
    case EngineConfig::baidu:
        return "/s?wd=" + keyword + "&rn=10&pn=" + QByteArray::number((page - 1) * 10) + "&tn=json";
    case EngineConfig::sogou:
        return "/web?query=" + keyword + "&page=" + n;
    case EngineConfig::so360:
        return "/s?q=" + keyword + "&pn=" + n;
    // This is the one-based number of the page's first result: pages 1, 2, 3 give first=1, 11, 21.
    case EngineConfig::bing:
        return "/search?q=" + keyword + "&first=" + QByteArray::number((page - 1) * 10 + 1);
    }
    return {};
}

// The closing tag is needed: a page without </html> counts as truncated and stops the paging, as
// the "truncated html" row shows.
QByteArray html(const QByteArray& body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
}

// With no dataUrl the element is left out altogether, so the item offers only its href and the
// target must be learned from that link.
QByteArray sogouItem(const QByteArray& href, const QByteArray& dataUrl = {})
{
    return "<div class=\"vrwrap\"><h3 class=\"vr-title\"><a href=\"" + href + "\">r</a></h3>"
        + (dataUrl.isEmpty() ? QByteArray() : "<div data-url=\"" + dataUrl + "\"></div>") + "</div>";
}

// A page whose links all lead to sites, in each engine's format.
QByteArray resultPage(int engine, const QList<QByteArray>& paths)
{
    // The returned text still contains "SITE", so it has to go through Current::ok() or expand()
    // before it is served.
    QByteArray items;
    for (const QByteArray& path : paths) {
        switch (engine) {
        case EngineConfig::baidu:
            // The comma goes before every entry but the first, as a trailing one would make the
            // JSON invalid. The QByteArray is needed because two string literals cannot be added.
            items += (items.isEmpty() ? "" : ",") + QByteArray("{\"title\":\"t\",\"url\":\"SITE") + path + "\"}";
            break;
        case EngineConfig::sogou:
            items += sogouItem("SITE" + path);
            break;
        case EngineConfig::so360:
            items += "<li class=\"res-list\"><h3 class=\"res-title\"><a href=\"SITE" + path + "\">r</a></h3></li>";
            break;
        case EngineConfig::bing:
            items += "<li class=\"b_algo\"><h2><a href=\"SITE" + path + "\">r</a></h2></li>";
            break;
        }
    }
    return engine == EngineConfig::baidu ? "{\"feed\":{\"entry\":[" + items + "]}}" : html(items);
}

} // namespace

// The expected URLs keep their page placeholder, because choosing an engine fills in only the
// keyword; the number is put in for each request.
void TestCurrentSearch::chooseEngineWritesCurrentUrl_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("url");

    QTest::newRow("baidu") << EngineConfig::baidu << u"手机"_qs
                           << u"https://www.baidu.com/s?wd=手机&rn=10&pn=[offset]&tn=json"_qs;
    QTest::newRow("sogou") << EngineConfig::sogou << u"手机"_qs
                           << u"https://www.sogou.com/web?query=手机&page=[page]"_qs;
    QTest::newRow("360") << EngineConfig::so360 << u"手机"_qs << u"https://www.so.com/s?q=手机&pn=[page]"_qs;
    QTest::newRow("bing") << EngineConfig::bing << u"手机"_qs << u"https://www.bing.com/search?q=手机&first=[first]"_qs;
    // Left as they are, "&" and "=" would start another parameter and "#" a fragment, so they
    // become %26, %3D and %23, and the space %20. The Chinese keyword stays readable in the box.
    QTest::newRow("keyword that would change the query")
        << EngineConfig::bing << u"a&b=c #1"_qs << u"https://www.bing.com/search?q=a%26b%3Dc%20%231&first=[first]"_qs;
}

void TestCurrentSearch::chooseEngineWritesCurrentUrl()
{
    QFETCH(int, engine);
    QFETCH(QString, keyword);
    QFETCH(QString, url);

    // No server is needed, since no run is started here. The default hosts stay in the
    // configuration, so a harvest must not be added to this test.
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    Workspace ws(prompter, dir.path());
    SiteSearch& search = ws.search();
    // A classic engine first: its markers must not stay behind the current one.
    search.setText(Box::Keyword, keyword);
    search.setEngineConfig([] {
        EngineConfig c;
        c.engine(EngineConfig::sogou).searchInterface = SearchInterface::Classic;
        return c;
    }());
    search.chooseEngine(EngineConfig::sogou);
    // Checks the precondition: only if the classic engine did set a marker do the empty markers
    // below prove that the second choice cleared it.
    QVERIFY(!search.resultStartMarker().isEmpty());
    search.setEngineConfig(EngineConfig());
    // A value other than 1 is needed to see that choosing an engine resets the first page.
    search.setText(Box::FirstPage, u"7"_qs);

    search.chooseEngine(engine);
    QCOMPARE(search.text(Box::SearchUrl), url);
    QCOMPARE(search.text(Box::FirstPage), u"1"_qs);
    QCOMPARE(search.text(Box::LastPage), u"50"_qs);
    QCOMPARE(search.selectedEngine(), engine);
    QCOMPARE(search.currentProfile().engine, engine);
    QVERIFY(search.resultStartMarker().isEmpty());
    QVERIFY(search.resultEndMarker().isEmpty());
    QVERIFY(search.excludedPrefixes().isEmpty());
    QVERIFY(prompter.asked.isEmpty());
}

void TestCurrentSearch::keywordToEmailRows_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QByteArray>("page1");
    QTest::addColumn<QByteArray>("page2");

    // Each row yields /one, /two and /three in that order over its two pages. Here /two is on both
    // pages and must be listed once.
    QTest::newRow("baidu json") << EngineConfig::baidu
                                << QByteArray("{\"feed\":{\"entry\":[{\"title\":\"x\",\"url\":\"SITE/one\"},"
                                              "{\"title\":\"y\",\"url\":\"SITE/two\"}]},\"resultnum\":2}")
                                << QByteArray(
                                       "{\"feed\":{\"entry\":[{\"url\":\"SITE/two\"},{\"url\":\"SITE/three\"}]}}");
    // /link?url=r2 answers with a Location, /link?url=r3 with a script; neither may be followed further.
    QTest::newRow("sogou link and data-url")
        << EngineConfig::sogou << html(sogouItem("/link?url=r1", "SITE/one") + sogouItem("/link?url=r2"))
        << html("<div class=\"rb\"><h3 class=\"pt\"><a href=\"/link?url=r3\">r</a></h3></div>"
               + sogouItem("/link?url=r1", "SITE/one"));
    // No route serves /link?m=a or /link?m=c, so these sites can come only from data-mdurl, which
    // is used in place of the href.
    QTest::newRow("360 data-mdurl")
        << EngineConfig::so360
        << html("<ul><li class=\"res-list\"><h3 class=\"res-title\"><a href=\"/link?m=a\" data-mdurl=\"SITE/one\">a</a>"
                "</h3></li><li class=\"res-list\"><h3 class=\"res-title\"><a href=\"SITE/two\">b</a></h3></li></ul>")
        << html("<ul><li class=\"res-list\"><h3 class=\"res-title\"><a href=\"/link?m=c\" data-mdurl=\"SITE/three\">c"
                "</a></h3></li></ul>");
    // The target sits in the "u" parameter, and "&amp;" has to be decoded before the query can be
    // split. An ordinary link on the same page is taken as it is.
    QTest::newRow("bing ck/a")
        << EngineConfig::bing
        << html("<ol><li class=\"b_algo\"><h2><a href=\"/ck/a?!&amp;p=1&amp;u=A1[/one]&amp;ntb=1\">a</a></h2></li>"
                "<li class=\"b_algo\"><h2><a href=\"SITE/two\">b</a></h2></li></ol>")
        << html("<ol><li class=\"b_algo\"><h2><a href=\"/ck/a?!&amp;u=A1[/three]&amp;ntb=1\">c</a></h2></li></ol>");
}

void TestCurrentSearch::keywordToEmailRows()
{
    QFETCH(int, engine);
    QFETCH(QByteArray, page1);
    QFETCH(QByteArray, page2);

    Current c;
    c.engine.route(pageTarget(engine, 1), c.ok(page1));
    c.engine.route(pageTarget(engine, 2), c.ok(page2));
    // These two routes are used only by the Sogou row. Following either answer to its site would
    // raise that site's request count to 2 and fail the check below.
    c.engine.route("/link?url=r2", Response::redirect(c.expand("SITE/two")));
    c.engine.route("/link?url=r3",
        c.ok("<html><script>window.location.replace(\"SITE/three\")</script>"
             "<noscript><META http-equiv=\"refresh\" content=\"0;URL='SITE/three'\"></noscript></html>"));
    QSignalSpy status(&c.search, &SiteSearch::siteStatusChanged);
    QVERIFY(c.harvest(engine, u"2"_qs));

    // Sites stand in the order in which they were found, and a repeated one keeps its first place.
    QCOMPARE(c.ws.siteList().texts(), (QStringList { c.site("/one"), c.site("/two"), c.site("/three") }));
    QCOMPARE(c.engine.requestCount(pageTarget(engine, 1)), 1);
    QCOMPARE(c.engine.requestCount(pageTarget(engine, 2)), 1);
    // The site list was filled by the harvest alone; each site was asked for once, by the scan.
    for (const char* path : { "/one", "/two", "/three" })
        QCOMPARE(c.sites.requestCount(path), 1);
    const QList<EmailHit> expected {
        { u"a@one.com"_qs, u"One"_qs, c.site("/one"), u"text"_qs },
        { u"b@two.com"_qs, u"Two"_qs, c.site("/two"), u"text"_qs },
        { u"c@three.com"_qs, u"Three"_qs, c.site("/three"), u"text"_qs },
    };
    QCOMPARE(unstamped(c.ws.emailList().rows()), expected);
    QStringList texts;
    for (const QList<QVariant>& s : status)
        texts.append(s.at(0).toString());
    // Only the first three texts are compared, as the scan may add more. The running count leaves
    // out repeats: four links with one repeated give 2 and then 3.
    QCOMPARE(texts.mid(0, 3), (QStringList { u"搜到2网站"_qs, u"搜到3网站"_qs, u"完成网站搜索,共3个..."_qs }));
    // The first-page box follows the run and is left at the last page read.
    QCOMPARE(c.search.text(Box::FirstPage), u"2"_qs);
    QCOMPARE(c.search.blockedPage(), 0);
    QVERIFY(c.prompter.asked.isEmpty());
    QVERIFY(!c.ws.runActive());
}

void TestCurrentSearch::verificationStopsPaging_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<Response>("page2");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("sites"); // paths of the sites kept and scanned

    const QStringList one { u"/one"_qs };
    QTest::newRow("sogou redirects to antispider")
        << EngineConfig::sogou << Response::redirect("/antispider?from=2") << u"搜狗"_qs << one;
    // This answer has status 200 and no redirect, so only its content can show that it is a
    // verification page.
    QTest::newRow("baidu verification page")
        << EngineConfig::baidu << Response::ok("<html><title>百度安全验证</title><body>请完成验证</body></html>")
        << u"百度"_qs << one;
    QTest::newRow("bing answers 429") << EngineConfig::bing << Response::withStatus(429) << u"必应"_qs << one;
    QTest::newRow("360 answers 503") << EngineConfig::so360 << Response::withStatus(503) << u"360搜索"_qs << one;
    // The page's own sites came before its redirect link was followed; they are kept.
    QTest::newRow("sogou redirect link to antispider")
        << EngineConfig::sogou
        << Response::ok(html(sogouItem("/link?url=v", "SITE/two") + sogouItem("/link?url=to-verify"))) << u"搜狗"_qs
        << QStringList { u"/one"_qs, u"/two"_qs };
}

// Page 2 demands verification in each row. The run must still finish normally, keep what it had
// found and scan it.
void TestCurrentSearch::verificationStopsPaging()
{
    QFETCH(int, engine);
    QFETCH(Response, page2);
    QFETCH(QString, caption);
    QFETCH(QStringList, sites);

    Current c;
    c.engine.route(pageTarget(engine, 1), c.ok(resultPage(engine, { "/one" })));
    // The rows are built before any server listens, so "SITE" in their bodies can be replaced only
    // here.
    page2.body = c.expand(page2.body);
    c.engine.route(pageTarget(engine, 2), page2);
    // Page 3 is served with a site of its own, so that paging on would show both in the request
    // count and in the site list.
    c.engine.route(pageTarget(engine, 3), c.ok(resultPage(engine, { "/three" })));
    // The target answers with an ordinary 200 page, so if it is fetched, its address is what gives
    // the verification away.
    c.engine.route("/antispider?from=2", Response::ok("<html>verify</html>"));
    c.engine.route("/link?url=to-verify", Response::redirect("/antispider?from=link"));
    QVERIFY(c.harvest(engine, u"3"_qs));

    QCOMPARE(c.engine.requestCount(pageTarget(engine, 3)), 0);
    // A blocking answer is not retried: the engine is asked once for the page.
    QCOMPARE(c.engine.requestCount(pageTarget(engine, 2)), 1);
    QStringList expectedSites;
    // The temporary byte array lives until the end of the full expression, and site() returns a
    // string of its own, so the pointer is not used after it.
    for (const QString& path : sites)
        expectedSites.append(c.site(path.toLatin1().constData()));
    QCOMPARE(c.ws.siteList().texts(), expectedSites);
    QCOMPARE(c.ws.emailList().count(), sites.size());
    QCOMPARE(c.ws.emailList().rows().at(0).address, u"a@one.com"_qs);
    QCOMPARE(c.search.blockedPage(), 2);
    QCOMPARE(c.prompter.messages(),
        QStringList { u"搜索引擎要求验证（"_qs + caption
            + u"），已在第2页停止翻页。请稍后再试，或在浏览器中完成验证后再搜索。"_qs });
    QCOMPARE(c.prompter.asked.at(0).kind, Prompter::Kind::Application);
    const QString status = c.search.siteStatus();
    // Only the start is compared: the reason that follows the page number differs from row to row.
    QVERIFY2(status.startsWith(u"完成网站搜索,共"_qs + QString::number(sites.size()) + u"个...（第2页："_qs),
        qPrintable(status));
    QVERIFY(!c.ws.runActive());
}

// Only the declared redirect links are asked for their target: a related search and another page of
// the engine are dropped without a request.
void TestCurrentSearch::onlyDeclaredRedirectsAsked()
{
    Current c;
    // The four items cover the cases side by side: a related search, a redirect link, another
    // engine page and a direct site link.
    c.engine.route(pageTarget(EngineConfig::sogou, 1),
        c.ok(html(sogouItem("/web?query=related") + sogouItem("/link?url=r2") + sogouItem("/about/contact.html")
            + sogouItem("SITE/one"))));
    c.engine.route("/link?url=r2", Response::redirect(c.expand("SITE/two")));
    QVERIFY(c.harvest(EngineConfig::sogou, u"1"_qs));

    // The redirect link stands before the direct link on the page, yet its site comes second:
    // direct links are listed first and redirect targets are added when they are known.
    QCOMPARE(c.ws.siteList().texts(), (QStringList { c.site("/one"), c.site("/two") }));
    QCOMPARE(c.engine.requestCount("/link?url=r2"), 1);
    QCOMPARE(c.engine.requestCount("/web?query=related"), 0);
    QCOMPARE(c.engine.requestCount("/about/contact.html"), 0);
    // One request for the result page and one for the redirect link. The total also catches
    // requests to targets not named above.
    QCOMPARE(c.engine.requests().size(), 2);
}

void TestCurrentSearch::unreadablePageStopsPaging_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<Response>("page2");
    QTest::addColumn<QString>("reason"); // a piece of the site status

    // The text breaks off inside an entry, so even the part before the break gives no site.
    QTest::newRow("invalid json") << EngineConfig::baidu << Response::ok("{\"feed\":{\"entry\":[{\"url\":")
                                  << u"JSON"_qs;
    QTest::newRow("truncated html") << EngineConfig::sogou
                                    << Response::ok("<html><body><div class=\"vrwrap\"><h3 class=\"vr-title\"><a href=")
                                    << u"</html>"_qs;
    // The page is complete and well formed; it stops the run only because it holds no result item.
    QTest::newRow("no results") << EngineConfig::so360 << Response::ok(html("没有找到相关的网页")) << u"没有结果"_qs;
    QTest::newRow("no answer") << EngineConfig::bing << Response::dropBeforeHeaders() << u"没有收到结果页"_qs;
}

void TestCurrentSearch::unreadablePageStopsPaging()
{
    QFETCH(int, engine);
    QFETCH(Response, page2);
    QFETCH(QString, reason);

    Current c;
    c.engine.route(pageTarget(engine, 1), c.ok(resultPage(engine, { "/one" })));
    // These bodies contain no "SITE", so they are served without expand().
    c.engine.route(pageTarget(engine, 2), page2);
    c.engine.route(pageTarget(engine, 3), c.ok(resultPage(engine, { "/three" })));
    QVERIFY(c.harvest(engine, u"3"_qs));

    QCOMPARE(c.engine.requestCount(pageTarget(engine, 3)), 0);
    QCOMPARE(c.ws.siteList().texts(), QStringList { c.site("/one") });
    QCOMPARE(c.ws.emailList().count(), 1);
    // This separates an unreadable page from a verification demand: there is no blocked page and
    // no prompt, and the reason appears only in the site status.
    QCOMPARE(c.search.blockedPage(), 0);
    QVERIFY(c.prompter.asked.isEmpty());
    const QString status = c.search.siteStatus();
    QVERIFY2(status.startsWith(u"完成网站搜索,共1个...（第2页："_qs) && status.contains(reason), qPrintable(status));
}

void TestCurrentSearch::lastPageEditedDuringRun_data()
{
    QTest::addColumn<bool>("duringWait"); // else as soon as page 2 is in the page box
    QTest::addColumn<QString>("newLast");
    QTest::addColumn<int>("pagesFetched");

    // The edit comes while the box shows 2. A new last page of 2 ends the run there, while 1 lies
    // behind the current page and is ignored, so all four pages are fetched.
    QTest::newRow("shortened to the page just read") << false << u"2"_qs << 2;
    QTest::newRow("shortened during the wait") << true << u"2"_qs << 2;
    QTest::newRow("already passed") << false << u"1"_qs << 4;
}

void TestCurrentSearch::lastPageEditedDuringRun()
{
    QFETCH(bool, duringWait);
    QFETCH(QString, newLast);
    QFETCH(int, pagesFetched);

    // A wait long enough for an edit to land inside it.
    Current c(300);
    const int sogou = EngineConfig::sogou;
    // Every page leads to the same site, because only the number of pages fetched is of interest.
    for (int page = 1; page <= 4; ++page)
        c.engine.route(pageTarget(sogou, page), c.ok(resultPage(sogou, { "/one" })));
    // The listener is connected after this call, since chooseEngine writes the first-page box
    // itself and that change could be taken for the move to page 2.
    c.choose(sogou, u"4"_qs);
    // Page 1 leaves the page box as it was; page 2 is the first change.
    bool edited = false;
    connect(&c.search, &SiteSearch::textChanged, this, [&](Box box, const QString&) {
        // Writing the last page emits textChanged as well; the test on the box ignores that
        // signal, and the flag limits the edit to the first page change.
        if (box != Box::FirstPage || edited)
            return;
        edited = true;
        // The timer fires 100 ms into the 300 ms wait before page 3. With the search object as its
        // context it is dropped if the fixture goes away first, so its references cannot dangle.
        if (duringWait)
            QTimer::singleShot(100, &c.search, [&] { c.search.setText(Box::LastPage, newLast); });
        else
            c.search.setText(Box::LastPage, newLast);
    });
    QVERIFY(c.run());
    // The sum over all four targets shows how far the run went, and would also reveal a page
    // fetched twice.
    int fetched = 0;
    for (int page = 1; page <= 4; ++page)
        fetched += c.engine.requestCount(pageTarget(sogou, page));
    QCOMPARE(fetched, pagesFetched);
    QCOMPARE(c.search.text(Box::FirstPage), QString::number(pagesFetched));
}
