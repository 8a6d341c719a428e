#include "fetch/pagefetcher.h"
#include "harvest/contactcrawl.h"
#include "harvest/contactstep.h"
#include "harvest/crawlrecord.h"
#include "harvest/pagescan.h"
#include "testhttpserver.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using Response = TestHttpServer::Response;
using Outcome = ContactPage::Outcome;

// The outcome column of robotsAnswers goes through Qt's meta-type system. The macro specialises a
// Qt template, so it has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(ContactPage::Outcome)

namespace {

// An upper bound, not a pause: a wait ends as soon as its signal or condition arrives.
constexpr int kWaitMs = 15000;

// Title and body go in unescaped, so a caller may pass markup. The addresses the tests put here
// are plain text, not mailto links.
QByteArray page(const QByteArray& title, const QByteArray& body)
{
    return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// A site on the test server: contact pages /c1, /c2, ... each with the address cN@x.cn.
struct Fixture {
    TestHttpServer server;
    PageFetcher fetcher;
    // Entry i belongs to server.requests()[i]; timeOf relies on the two lists staying parallel.
    QList<double> requestTimes; // ms since the fixture started, per request, in order
    QElapsedTimer clock;

    // There is no route for /robots.txt. Tests that add none count on the server's answer for an
    // unknown path allowing every page.
    Fixture()
    {
        server.listen();
        clock.start();
        QObject::connect(&server, &TestHttpServer::requestReceived,
            [this](const TestHttpServer::Request&) { requestTimes.append(clock.nsecsElapsed() / 1e6); });
        for (int i = 1; i <= 4; ++i) {
            const QByteArray name = "c" + QByteArray::number(i);
            server.route("/" + name, Response::ok(page("T-" + name, name + "@x.cn")));
        }
    }

    // Tests declare the crawl after the fixture, so it is destroyed before the fetcher it was
    // given. The parser gets the address asked for, not the final one, so hits found behind a
    // redirect are credited to the link that was followed.
    std::unique_ptr<ContactCrawl> crawl(ContactCrawl::Settings settings = {})
    {
        return std::make_unique<ContactCrawl>(
            fetcher, settings, [](const FetchResult& result) { return PageScan::sitePage(result, result.url); });
    }

    QString url(const QByteArray& target) const { return server.url(target); }

    // Apart from the URL all links are identical, so the order of the targets is the only ranking
    // a test expresses. URLs are normalised as they would be for links taken from a page.
    QList<ContactLink> links(const QList<QByteArray>& targets) const
    {
        QList<ContactLink> out;
        for (const QByteArray& t : targets)
            out.append({ ContactPages::normaliseUrl(url(t)), u"Contact"_s, QString(), 10 });
        return out;
    }

    // Time of the first request for the target, or -1 if it was never requested.
    double timeOf(const QByteArray& target) const
    {
        for (qsizetype i = 0; i < server.requests().size(); ++i) {
            if (server.requests()[i].target == target)
                return requestTimes.value(i);
        }
        return -1;
    }
};

// Waits for a step's one `finished`.
std::optional<QList<ContactPage>> wait(ContactStep* step)
{
    // Attaching the spy after follow() has returned loses nothing, since `finished` is not emitted
    // during that call. A timeout gives nullopt, which keeps it apart from a step that finished
    // with an empty list. The pages are read from the spy's recorded arguments, so the step is not
    // touched again.
    QSignalSpy spy(step, &ContactStep::finished);
    if (!spy.wait(kWaitMs) && spy.isEmpty())
        return std::nullopt;
    return spy.first().first().value<QList<ContactPage>>();
}

// Stands in for a site page already fetched without a redirect. No request is made, so it does not
// show in the server's counts.
FetchResult sitePage(const QString& url, const QString& html)
{
    FetchResult result;
    result.url = url;
    result.finalUrl = url;
    result.completed = true;
    result.status = 200;
    result.body = html.toUtf8();
    return result;
}

// Listening without a port number lets the system choose a free one. After close() nobody listens
// there, so a connection is refused at once instead of running into a timeout.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class TestContactCrawl : public QObject {
    Q_OBJECT

private slots:
    void robotsAnswers_data();
    void robotsAnswers();
    void unreachableHostAllowsNothing();
    void robotsFetchedOncePerHost();
    void crawlDelay_data();
    void crawlDelay();
    void rankOrderAndProvenance();
    void sharedPageFetchedOnce();
    void sitePagesAreNotContactPages();
    void redirects();
    void nothingToFollow();
    void abortStopsEverything();
    void crawlRecordsRoundTrip();
};

void TestContactCrawl::robotsAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ignoreRobots");
    QTest::addColumn<Outcome>("outcome");

    const QByteArray rules = "User-agent: *\nDisallow: /c1\n";
    QTest::newRow("disallowed") << 200 << rules << false << Outcome::Disallowed;
    // The named group allows everything and is chosen over the * group after it, so the same rule
    // for /c1 no longer applies.
    QTest::newRow("other group") << 200 << QByteArray("User-agent: Qelvo\nAllow: /\n\n") + rules << false
                                 << Outcome::Fetched;
    // The body still forbids /c1, which shows that the rules in a 404 answer are not read.
    QTest::newRow("404 allows all") << 404 << rules << false << Outcome::Fetched;
    QTest::newRow("500 allows nothing") << 500 << QByteArray() << false << Outcome::Disallowed;
    QTest::newRow("503 allows nothing") << 503 << QByteArray() << false << Outcome::Disallowed;
    // The same 500 answer that blocks the page above has no effect here, because robots.txt is not
    // even requested.
    QTest::newRow("ignored") << 500 << QByteArray() << true << Outcome::Fetched;
}

void TestContactCrawl::robotsAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ignoreRobots);
    QFETCH(Outcome, outcome);

    Fixture f;
    f.server.route("/robots.txt", Response::withStatus(status, body));
    ContactCrawl::Settings settings;
    settings.ignoreRobots = ignoreRobots;
    const auto crawl = f.crawl(settings);
    const auto pages = wait(crawl->follow(f.url("/"), f.links({ "/c1" })));
    QVERIFY(pages);
    QCOMPARE(pages->size(), 1);
    QCOMPARE(pages->first().outcome, outcome);
    // What was not allowed was never asked for.
    QCOMPARE(f.server.requestCount("/c1"), outcome == Outcome::Fetched ? 1 : 0);
    // A busy host (503) is asked again after its back-off, as every request is; then it counts.
    const int robotsRequests = status == 503 ? 1 + f.fetcher.settings().retries : 1;
    // With 2 retries, for example, the 503 row expects 3 requests. The 500 row expects 1, as that
    // status is not tried again.
    QCOMPARE(f.server.requestCount("/robots.txt"), ignoreRobots ? 0 : robotsRequests);
    QCOMPARE(pages->first().hits.isEmpty(), outcome != Outcome::Fetched);
    // Counts contact pages really asked for: neither robots.txt nor a disallowed page adds to it.
    QCOMPARE(crawl->requestedPages(), outcome == Outcome::Fetched ? 1 : 0);
}

// A refused connection for robots.txt is treated like a server error: the page is reported as
// Disallowed, not as a failed fetch.
void TestContactCrawl::unreachableHostAllowsNothing()
{
    Fixture f;
    const auto crawl = f.crawl();
    const QString contact = u"http://127.0.0.1:%1/contact"_s.arg(closedPort());
    const auto pages = wait(crawl->follow(contact, { { contact, u"Contact"_s, {}, 10 } }));
    QVERIFY(pages);
    QCOMPARE(pages->first().outcome, Outcome::Disallowed);
}

void TestContactCrawl::robotsFetchedOncePerHost()
{
    Fixture f;
    Response robots = Response::ok("User-agent: *\nDisallow: /c3\n", "text/plain");
    robots.delayMs = 200; // every question arrives while it is on its way
    f.server.route("/robots.txt", robots);
    const auto crawl = f.crawl();
    // Both steps start before the event loop runs, so their four links all depend on one pending
    // robots.txt request.
    ContactStep* a = crawl->follow(f.url("/a"), f.links({ "/c1", "/c2" }));
    ContactStep* b = crawl->follow(f.url("/b"), f.links({ "/c3", "/c4" }));
    QSignalSpy spyA(a, &ContactStep::finished);
    QSignalSpy spyB(b, &ContactStep::finished);
    // A step finishes once, so a sum of 2 means that both are done, in either order.
    QTRY_COMPARE_WITH_TIMEOUT(spyA.size() + spyB.size(), 2, kWaitMs);
    // And once the answer is known, it is kept.
    const auto later = wait(crawl->follow(f.url("/c"), f.links({ "/c3" })));
    QVERIFY(later);
    QCOMPARE(later->first().outcome, Outcome::Disallowed);
    QCOMPARE(f.server.requestCount("/robots.txt"), 1);
    QCOMPARE(f.server.requestCount("/c3"), 0);
}

void TestContactCrawl::crawlDelay_data()
{
    QTest::addColumn<QByteArray>("robots");
    QTest::addColumn<bool>("ignoreRobots");
    QTest::addColumn<int>("hostDelayMs");
    QTest::addColumn<int>("gapMs");

    // Crawl-delay is in seconds: 0.3 becomes a gap of 300 ms.
    QTest::newRow("crawl-delay") << QByteArray("User-agent: *\nCrawl-delay: 0.3\n") << false << 0 << 300;
    // The larger delay wins: of 100 ms from robots.txt and 300 ms from the settings, 300 ms holds.
    QTest::newRow("the run's delay is larger")
        << QByteArray("User-agent: *\nCrawl-delay: 0.1\n") << false << 300 << 300;
    QTest::newRow("robots ignored, the run's delay kept")
        << QByteArray("User-agent: *\nCrawl-delay: 5\n") << true << 300 << 300;
}

void TestContactCrawl::crawlDelay()
{
    QFETCH(QByteArray, robots);
    QFETCH(bool, ignoreRobots);
    QFETCH(int, hostDelayMs);
    QFETCH(int, gapMs);

    Fixture f;
    f.server.route("/robots.txt", Response::ok(robots, "text/plain"));
    ContactCrawl::Settings settings;
    settings.ignoreRobots = ignoreRobots;
    settings.hostDelayMs = hostDelayMs;
    const auto crawl = f.crawl(settings);
    // Two site pages of one host: the delay holds across them.
    ContactStep* a = crawl->follow(f.url("/a"), f.links({ "/c1", "/c2" }));
    ContactStep* b = crawl->follow(f.url("/b"), f.links({ "/c3" }));
    QSignalSpy spyA(a, &ContactStep::finished);
    QSignalSpy spyB(b, &ContactStep::finished);
    QTRY_COMPARE_WITH_TIMEOUT(spyA.size() + spyB.size(), 2, kWaitMs);

    // The order in which the two steps take turns is not part of the test, so the page times are
    // sorted before the gaps are taken.
    QList<double> times;
    for (const char* target : { "/c1", "/c2", "/c3" })
        times.append(f.timeOf(target));
    std::sort(times.begin(), times.end());
    // The robots.txt request counts towards the delay too, so the first page must wait after it.
    // It is prepended after the sort: a page requested earlier would give a negative gap and fail.
    if (!ignoreRobots)
        times.prepend(f.timeOf("/robots.txt"));
    QCOMPARE(f.server.requestCount(), ignoreRobots ? 3 : 4);
    // Measured where the requests arrive, which may shift each by a connection set-up.
    const double slack = 30;
    // A gap of 300 ms passes from 270 ms up. There are three gaps to check with robots.txt and two
    // without.
    for (qsizetype i = 1; i < times.size(); ++i)
        QVERIFY2(times[i] - times[i - 1] >= gapMs - slack,
            qPrintable(u"gap %1: %2 ms"_s.arg(i).arg(times[i] - times[i - 1])));
}

void TestContactCrawl::rankOrderAndProvenance()
{
    Fixture f;
    Response slow = Response::ok(page("T-c1", "c1@x.cn"));
    slow.delayMs = 300; // the best page arrives last
    f.server.route("/c1", slow);
    f.server.route("/c2", Response::ok(page("T-c2", "c2a@x.cn c2b@x.cn")));
    const auto crawl = f.crawl();
    const QString via = f.url("/index.html");
    const auto pages = wait(crawl->follow(via, f.links({ "/c1", "/c2", "/c3" })));
    QVERIFY(pages);
    QCOMPARE(pages->size(), 3);
    const QStringList names = { u"c1"_s, u"c2"_s, u"c3"_s };
    for (qsizetype i = 0; i < 3; ++i) {
        const ContactPage& p = pages->at(i);
        const QString url = f.url("/" + names[i].toLatin1());
        QCOMPARE(p.url, url);
        QCOMPARE(p.finalUrl, url);
        QCOMPARE(p.via, via);
        QCOMPARE(p.outcome, Outcome::Fetched);
        QCOMPARE(p.status, 200);
        // Without this check the loop below would pass on an empty list.
        QVERIFY(!p.hits.isEmpty());
        for (const EmailHit& hit : p.hits) {
            QCOMPARE(hit.sourceUrl(), url);
            QCOMPARE(hit.sourceTitle(), u"T-"_s + names[i]);
        }
    }
    QCOMPARE(pages->at(1).hits.size(), 2);
    QCOMPARE(pages->at(1).hits.at(1).address, u"c2b@x.cn"_s);
}

void TestContactCrawl::sharedPageFetchedOnce()
{
    Fixture f;
    Response contact = Response::ok(page("Contact", "shared@x.cn"));
    contact.delayMs = 200; // the second site asks while the first one's fetch is on its way
    f.server.route("/contact", contact);
    // The link to / must not be followed; only the contact link counts.
    const QString menu = u"<a href=\"/\">Home</a><a href=\"/contact\">联系我们</a>"_s;
    const auto crawl = f.crawl();
    ContactStep* a = crawl->follow(sitePage(f.url("/a"), menu));
    ContactStep* b = crawl->follow(sitePage(f.url("/b"), menu));
    QSignalSpy spyA(a, &ContactStep::finished);
    QSignalSpy spyB(b, &ContactStep::finished);
    QTRY_COMPARE_WITH_TIMEOUT(spyA.size() + spyB.size(), 2, kWaitMs);
    // Asked after the fetch has ended, so this covers the kept result, where /b covered joining a
    // running fetch.
    const auto third = wait(crawl->follow(sitePage(f.url("/c"), menu)));
    QVERIFY(third);
    QCOMPARE(f.server.requestCount("/contact"), 1);

    // value(0) gives a default page for an empty list, so a missing result fails in the
    // comparisons below.
    const ContactPage pa = spyA.first().first().value<QList<ContactPage>>().value(0);
    const ContactPage pb = spyB.first().first().value<QList<ContactPage>>().value(0);
    const ContactPage pc = third->value(0);
    QCOMPARE(pa.via, f.url("/a"));
    QCOMPARE(pb.via, f.url("/b"));
    QCOMPARE(pc.via, f.url("/c"));
    for (const ContactPage& p : { pa, pb, pc }) {
        QCOMPARE(p.url, f.url("/contact"));
        QCOMPARE(p.hits.size(), 1);
    }
    // Committed after the first site in list order only, whichever fetch came first.
    QCOMPARE(crawl->requestedPages(), 1);
    // A claim changes the crawl's state: the first one for a page succeeds and later ones are
    // refused, so the order of these three checks matters.
    QVERIFY(crawl->claimForCommit(pa));
    QVERIFY(!crawl->claimForCommit(pb));
    QVERIFY(!crawl->claimForCommit(pc));
}

// Site pages are dropped before the limit is applied. With a limit of 2, /c1 and /c3 use up no
// places and /c2 and /c4 are followed. The #top fragment does not stop /c3 from matching.
void TestContactCrawl::sitePagesAreNotContactPages()
{
    Fixture f;
    const auto crawl = f.crawl({ .pagesPerSite = 2 });
    crawl->setSitePages({ f.url("/c1"), f.url("/c3#top") });
    const auto pages = wait(crawl->follow(f.url("/"), f.links({ "/c1", "/c2", "/c3", "/c4" })));
    QVERIFY(pages);
    QCOMPARE(pages->size(), 2);
    QCOMPARE(pages->at(0).url, f.url("/c2"));
    QCOMPARE(pages->at(1).url, f.url("/c4"));
    QCOMPARE(f.server.requestCount("/c1") + f.server.requestCount("/c3"), 0);
}

void TestContactCrawl::redirects()
{
    Fixture f;
    TestHttpServer elsewhere;
    // Another loopback address makes this a different host from the fixture's server, so a
    // redirect to it leaves the site.
    QVERIFY(elsewhere.listen(QHostAddress(u"127.0.0.2"_s)));
    elsewhere.route("/contact", Response::ok(page("Parked", "buy@parked.example")));
    f.server.route("/away", Response::redirect(elsewhere.url("/contact").toLatin1()));
    f.server.route("/moved", Response::redirect("/c2", 301));
    f.server.route("/home", Response::redirect("/", 301));
    f.server.route("/", Response::ok(page("Home", "home@x.cn")));
    const auto crawl = f.crawl({ .pagesPerSite = 3 });
    crawl->setSitePages({ f.url("/") });
    const auto pages = wait(crawl->follow(f.url("/"), f.links({ "/away", "/moved", "/home" })));
    QVERIFY(pages);
    QCOMPARE(pages->size(), 3);

    const ContactPage& away = pages->at(0);
    QCOMPARE(away.outcome, Outcome::LeftSite);
    // The final address is still reported, but the foreign page's hits are not.
    QCOMPARE(away.finalUrl, elsewhere.url("/contact"));
    QVERIFY(away.hits.isEmpty());

    const ContactPage& moved = pages->at(1);
    QCOMPARE(moved.outcome, Outcome::Fetched);
    QCOMPARE(moved.finalUrl, f.url("/c2"));
    QCOMPARE(moved.hits.value(0).sourceUrl(), f.url("/moved"));
    // This claim covers the final address /c2 as well as /moved, which the last check of the test
    // depends on.
    QVERIFY(crawl->claimForCommit(moved));

    // A redirect to a page of the list brings nothing new to commit.
    const ContactPage& home = pages->at(2);
    QCOMPARE(home.outcome, Outcome::Fetched);
    QVERIFY(!crawl->claimForCommit(home));
    // Nor does the page a redirect led to, when linked itself.
    ContactPage direct;
    direct.url = f.url("/c2");
    QVERIFY(!crawl->claimForCommit(direct));
}

// With no contact link on the page a step is still returned, and it finishes with an empty list.
void TestContactCrawl::nothingToFollow()
{
    Fixture f;
    const auto crawl = f.crawl();
    ContactStep* step = crawl->follow(sitePage(f.url("/"), u"<a href=\"/news\">News</a>"_s));
    QSignalSpy spy(step, &ContactStep::finished);
    QCOMPARE(spy.size(), 0); // later than the call, as for any other step
    QVERIFY(spy.wait(kWaitMs));
    QVERIFY(spy.first().first().value<QList<ContactPage>>().isEmpty());

    // A limit of 0 means no pages at all, not an unlimited number.
    const auto none = f.crawl({ .pagesPerSite = 0 });
    QVERIFY(wait(none->follow(f.url("/"), f.links({ "/c1" })))->isEmpty());
    // Holds for both crawls, as they share the server: without a page to follow, robots.txt is not
    // fetched either.
    QCOMPARE(f.server.requestCount(), 0);
}

void TestContactCrawl::abortStopsEverything()
{
    Fixture f;
    f.server.route("/robots.txt", Response::ok("User-agent: *\nCrawl-delay: 0.2\n", "text/plain"));
    // /c1 stalls in mid-body while the crawl delay holds /c2 back, so the abort meets one running
    // fetch and one still waiting.
    f.server.route("/c1", Response::stallMidBody(page("T", "x"), 10));
    const auto crawl = f.crawl();
    // abort() leads to the step's deletion, perhaps only once the event loop runs, so a QPointer
    // is watched until it turns null.
    QPointer<ContactStep> step = crawl->follow(f.url("/"), f.links({ "/c1", "/c2" }));
    QSignalSpy spy(step.data(), &ContactStep::finished);
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requestCount("/c1"), 1, kWaitMs);
    crawl->abort();
    QTRY_VERIFY(step.isNull());
    // A page asked for afterwards waits for its turn behind /c2's: by its end, /c2's time had come.
    const auto after = wait(crawl->follow(f.url("/"), f.links({ "/c3" })));
    QVERIFY(after);
    QCOMPARE(after->value(0).outcome, Outcome::Fetched);
    // An aborted step goes away without emitting `finished`, while the crawl itself remains usable
    // for new steps.
    QCOMPARE(spy.size(), 0);
    QCOMPARE(f.server.requestCount("/c2"), 0);
}

// What a session keeps of a crawl's pages comes back as it was read: the rows with their shared
// source, the links exactly (a crawl that goes on normalises and orders them again), the outcome;
// a record that is not one, or of another kind, is refused.
void TestContactCrawl::crawlRecordsRoundTrip()
{
    const QList<QUrl> links { QUrl(u"http://127.0.0.1:81/a%2Fb?x=%E4%B8%AD&y=1#top"_s),
        QUrl(u"http://127.0.0.1/中文 页"_s), QUrl(u"https://[::1]:8443/p;q=1/../r"_s) };
    ContactPage page;
    page.url = u"http://127.0.0.1/c"_s;
    page.finalUrl = u"http://127.0.0.1/d"_s;
    page.via = u"http://127.0.0.1/"_s;
    page.depth = 2;
    page.outcome = Outcome::Fetched;
    page.status = 200;
    page.bytes = 1234;
    page.charset = u"GB18030"_s;
    page.scriptsFailed = true;
    page.hits = { EmailHit(u"a@x.cn"_s, u"标题"_s, page.url, u"text"_s),
        EmailHit(u"b@x.cn"_s, u"标题"_s, page.url, u"cfemail"_s) };
    const CrawlRecord linked = CrawlRecords::linkedPage(true, 0, page, links);
    ContactPage back;
    QList<QUrl> backLinks;
    QVERIFY(CrawlRecords::readLinkedPage(linked, &back, &backLinks));
    QCOMPARE(backLinks, links);
    QCOMPARE(back.hits, page.hits);
    QCOMPARE(back.hits[0].source(), back.hits[1].source());
    QCOMPARE(back.finalUrl, page.finalUrl);
    QCOMPARE(back.outcome, page.outcome);
    QCOMPARE(back.charset, page.charset);
    QVERIFY(back.scriptsFailed);

    FetchWindow::Page listed;
    listed.outcome.url = u"http://127.0.0.1/"_s;
    listed.outcome.status = 404;
    listed.outcome.kind = FetchError::Blocked;
    listed.hits = page.hits;
    listed.contacts = { ContactLink { u"http://127.0.0.1/lx"_s, u"联系我们"_s, u"t"_s, 7 } };
    listed.links = links;
    listed.finalUrl = u"http://127.0.0.1/index"_s;
    const CrawlRecord list = CrawlRecords::listPage(false, 3, u"127.0.0.1"_s, listed);
    QString url;
    FetchWindow::Page backList;
    QVERIFY(CrawlRecords::readListPage(list, &url, &backList));
    QCOMPARE(url, u"127.0.0.1"_s);
    QCOMPARE(backList.outcome.status, 404);
    QCOMPARE(backList.outcome.kind, FetchError::Blocked);
    QCOMPARE(backList.contacts, listed.contacts);
    QCOMPARE(backList.links, links);
    QCOMPARE(backList.hits, listed.hits);
    QCOMPARE(backList.finalUrl, listed.finalUrl);

    QString site;
    QList<QUrl> listedBySitemap;
    QVERIFY(CrawlRecords::readSitemaps(CrawlRecords::sitemaps(false, page.via, links), &site, &listedBySitemap));
    QCOMPARE(site, page.via);
    QCOMPARE(listedBySitemap, links);

    // Each reader takes only its own kind, and nothing that is not a record.
    QVERIFY(!CrawlRecords::readListPage(linked, &url, &backList));
    QVERIFY(!CrawlRecords::readLinkedPage(list, &back, &backLinks));
    QVERIFY(!CrawlRecords::readSitemaps(linked, &site, &listedBySitemap));
    CrawlRecord garbage = linked;
    garbage.data = "not cbor";
    QVERIFY(!CrawlRecords::readLinkedPage(garbage, &back, &backLinks));
    garbage = linked;
    garbage.key = u"http://127.0.0.1/other"_s;
    QVERIFY(!CrawlRecords::readLinkedPage(garbage, &back, &backLinks));
}

// The tests need an event loop for sockets and timers but no GUI. The moc output is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestContactCrawl)
#include "tst_contactcrawl.moc"
