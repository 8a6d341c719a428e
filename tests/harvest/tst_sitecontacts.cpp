#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "testhttpserver.h"
#include "workspace/workspace.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using Response = TestHttpServer::Response;

namespace {

QByteArray page(const QByteArray& title, const QByteArray& body)
{
    return "<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// Sites on their own loopback addresses (127.0.0.2, 127.0.0.3, ...), so that each is a site of its
// own to the same-site rule, beside a workspace that scans them with the default settings.
struct Fixture {
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    Workspace ws { prompter, dir.path() };
    std::vector<std::unique_ptr<TestHttpServer>> sites;
    QStringList log;

    Fixture()
    {
        FetchLimits limits;
        limits.timeoutMs = 10000;
        ws.setFetchLimits(limits);
        QObject::connect(&ws, &Workspace::status2Changed, [this](const QString& t) { log << t; });
    }

    TestHttpServer& site(int n)
    {
        while (int(sites.size()) < n) {
            auto server = std::make_unique<TestHttpServer>();
            const QString address = u"127.0.0.%1"_s.arg(sites.size() + 2);
            if (!server->listen(QHostAddress(address)))
                qFatal("cannot listen on %s", qPrintable(address));
            sites.push_back(std::move(server));
        }
        return *sites[n - 1];
    }

    // Scans `urls` as the site list and waits for the end.
    bool scan(const QStringList& urls)
    {
        ws.siteList().setTexts(urls);
        bool finished = false;
        ws.scanSites([&] { finished = true; });
        return QTest::qWaitFor([&] { return finished; }, 20000);
    }

    QStringList rows()
    {
        QStringList out;
        for (const EmailHit& h : ws.emailList().rows())
            out << h.address + u' ' + h.sourceTitle() + u' ' + h.sourceUrl();
        return out;
    }
};

} // namespace

class tst_SiteContacts : public QObject {
    Q_OBJECT
private slots:
    void addressesOnContactPagesFollowTheirSite();
    void robotsTxtDisallowsTheContactPage_data();
    void robotsTxtDisallowsTheContactPage();
    void contactPageOfTwoSitesFetchedOnce();
    void runsThatFollowNone_data();
    void runsThatFollowNone();
};

// The address is only on a page linked as 联系我们 or Contact: every one is found, right after the
// rows of the page that linked to it, best-ranked first, with the contact page's title and URL.
void tst_SiteContacts::addressesOnContactPagesFollowTheirSite()
{
    Fixture f;
    TestHttpServer& a = f.site(1);
    a.route(
        "/", Response::ok(page("A首页", "欢迎 <a href=\"/lianxi.html\">联系我们</a> <a href=\"/x.html\">产品</a>")));
    a.route("/lianxi.html", Response::ok(page("A联系", "sales@a-corp.cn")));
    a.route("/x.html", Response::ok(page("A产品", "never@a-corp.cn")));
    TestHttpServer& b = f.site(2);
    b.route("/home",
        Response::ok(page("B", "info@b-corp.com <a href=\"/about\">About us</a> <a href=\"/contact\">Contact</a>")));
    b.route("/contact", Response::ok(page("B Contact", "office@b-corp.com")));
    b.route("/about", Response::ok(page("B About", "team@b-corp.com")));
    TestHttpServer& c = f.site(3);
    c.route("/", Response::withStatus(404));
    const QStringList urls { a.url("/"), b.url("/home"), c.url("/") };
    QSignalSpy outcomes(&f.ws.scans(), &ScanRuns::pageOutcome);
    QVERIFY(f.scan(urls));

    QCOMPARE(f.rows(),
        (QStringList { u"sales@a-corp.cn A联系 "_s + a.url("/lianxi.html"), u"info@b-corp.com B "_s + urls[1],
            u"office@b-corp.com B Contact "_s + b.url("/contact"), u"team@b-corp.com B About "_s + b.url("/about") }));
    QCOMPARE(a.requestCount("/x.html"), 0);
    QCOMPARE(f.log.last(), u"任务完成：共扫描了3个网站（另有3个联系页）（其中1个未能读取）"_s);
    QCOMPARE(f.ws.failedPages(), (QList<FailedPage> { { urls[2], u"HTTP 404"_s } }));

    QStringList seen;
    for (const QList<QVariant>& signal : outcomes) {
        const auto outcome = signal[1].value<PageOutcome>();
        seen << QString::number(signal[0].toLongLong()) + u' ' + outcome.url + u' ' + outcome.via + u' '
                + QString::number(outcome.rows);
    }
    QCOMPARE(seen,
        (QStringList { u"1 "_s + urls[0] + u"  0"_s, u"1 "_s + a.url("/lianxi.html") + u' ' + urls[0] + u" 1"_s,
            u"2 "_s + urls[1] + u"  1"_s, u"2 "_s + b.url("/contact") + u' ' + urls[1] + u" 1"_s,
            u"2 "_s + b.url("/about") + u' ' + urls[1] + u" 1"_s, u"3 "_s + urls[2] + u"  0"_s }));
}

void tst_SiteContacts::robotsTxtDisallowsTheContactPage_data()
{
    QTest::addColumn<bool>("ignoreRobots");
    QTest::newRow("obeyed") << false;
    QTest::newRow("ignored") << true;
}

// Contact pages are the program's own choice, so robots.txt decides; the site list is the user's.
void tst_SiteContacts::robotsTxtDisallowsTheContactPage()
{
    QFETCH(bool, ignoreRobots);
    Fixture f;
    ScanSettings settings = f.ws.scanSettings();
    settings.ignoreRobots = ignoreRobots;
    f.ws.setScanSettings(settings);
    TestHttpServer& s = f.site(1);
    s.route("/robots.txt", Response::ok("User-agent: *\nDisallow: /contact\nDisallow: /private\n", "text/plain"));
    s.route("/private", Response::ok(page("P", "<a href=\"/contact\">Contact</a> p@x.cn")));
    s.route("/contact", Response::ok(page("C", "c@x.cn")));
    QVERIFY(f.scan({ s.url("/private") }));
    QCOMPARE(s.requestCount("/private"), 1);
    QCOMPARE(s.requestCount("/contact"), ignoreRobots ? 1 : 0);
    QCOMPARE(s.requestCount("/robots.txt"), ignoreRobots ? 0 : 1);
    QCOMPARE(f.ws.emailList().count(), ignoreRobots ? 2 : 1);
    QCOMPARE(
        f.log.last(), ignoreRobots ? u"任务完成：共扫描了1个网站（另有1个联系页）"_s : u"任务完成：共扫描了1个网站"_s);
}

// Two pages of one site link to its contact page: it is fetched once and its rows go in after the
// first of them. A page of the list is never fetched again as a contact page.
void tst_SiteContacts::contactPageOfTwoSitesFetchedOnce()
{
    Fixture f;
    TestHttpServer& s = f.site(1);
    s.route("/s1", Response::ok(page("S1", "<a href=\"/contact\">联系方式</a> <a href=\"/s2\">关于我们</a>")));
    s.route("/s2", Response::ok(page("S2", "<a href=\"/contact#top\">联系我们</a> s2@x.cn")));
    s.route("/contact", Response::ok(page("C", "c@x.cn")));
    QVERIFY(f.scan({ s.url("/s1"), s.url("/s2") }));
    QCOMPARE(s.requestCount("/contact"), 1);
    QCOMPARE(s.requestCount("/s2"), 1);
    QCOMPARE(f.rows(), (QStringList { u"c@x.cn C "_s + s.url("/contact"), u"s2@x.cn S2 "_s + s.url("/s2") }));
    QCOMPARE(f.log.last(), u"任务完成：共扫描了2个网站（另有1个联系页）"_s);
}

void tst_SiteContacts::runsThatFollowNone_data()
{
    QTest::addColumn<bool>("literal");
    QTest::addColumn<bool>("collection");
    QTest::addColumn<int>("contacts");
    QTest::newRow("literal site run") << true << false << 3;
    QTest::newRow("collection run") << false << true << 3;
    QTest::newRow("site run, contacts 0") << false << false << 0;
}

// The literal mode reads exactly the listed pages, and so does the collection run.
void tst_SiteContacts::runsThatFollowNone()
{
    QFETCH(bool, literal);
    QFETCH(bool, collection);
    QFETCH(int, contacts);
    Fixture f;
    ScanSettings settings = f.ws.scanSettings();
    settings.literal = literal;
    settings.contacts = contacts;
    f.ws.setScanSettings(settings);
    TestHttpServer& s = f.site(1);
    s.route("/", Response::ok(page("H", "h@x.cn <a href=\"/contact\">联系我们</a>")));
    s.route("/contact", Response::ok(page("C", "c@x.cn")));
    if (collection) {
        f.ws.collectionUrlList().setTexts({ s.url("/") });
        f.ws.toggleCollectionScan();
        QTRY_VERIFY_WITH_TIMEOUT(!f.ws.scans().isActive(), 20000);
    } else {
        QVERIFY(f.scan({ s.url("/") }));
    }
    QCOMPARE(s.requestCount(), 1);
    QCOMPARE(f.ws.emailList().count(), 1);
    QCOMPARE(f.log.last(), collection ? u"任务完成：共扫描了1个网页"_s : u"任务完成：共扫描了1个网站"_s);
}

QTEST_GUILESS_MAIN(tst_SiteContacts)
#include "tst_sitecontacts.moc"
