#include "fetch/gethtml.h"
#include "fetch/pagefetcher.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "testhttpserver.h"
#include "unstamped.h"
#include "workspace/workspace.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using Response = TestHttpServer::Response;

namespace {

QByteArray page(const QByteArray& title, const QByteArray& text)
{
    return "<html><head><title>" + title + "</title></head><body>" + text + "</body></html>";
}

// A workspace with a page server and a log of every status text and caption change, in order.
struct Fixture {
    // Members are built in this order and destroyed in reverse: ws is constructed from prompter
    // and dir.path(), and the model tester needs the email list of a finished ws.
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    Workspace ws { prompter, dir.path() };
    TestHttpServer server;
    QStringList log;
    // Watches the email list during the whole test and reports a broken model contract, such as
    // wrong row signals, as a failure of the running test.
    QAbstractItemModelTester emailTester { &ws.emailList(), QAbstractItemModelTester::FailureReportingMode::QtTest };

    Fixture()
    {
        // The runs' order, texts and pauses are checked on pages read as Qelvo 1.0 read them.
        ws.setLiteral(true);
        server.listen();
        FetchLimits limits;
        limits.timeoutMs = 10000;
        ws.setFetchLimits(limits);
        QObject::connect(&ws, &Workspace::status1Changed, [this](const QString& t) { log << u"1:"_qs + t; });
        QObject::connect(&ws, &Workspace::status2Changed, [this](const QString& t) { log << u"2:"_qs + t; });
        QObject::connect(&scans(), &ScanRuns::collectionRunningChanged,
            [this](bool r) { log << (r ? u"c:running"_qs : u"c:stopped"_qs); });
    }
    ScanRuns& scans() { return ws.scans(); }

    // Routes /name with an address name@x.cn under the title T-name.
    QString addPage(const QByteArray& name, int delayMs = 0)
    {
        Response r = Response::ok(page("T-" + name, name + "@x.cn"));
        r.delayMs = delayMs;
        server.route("/" + name, r);
        return server.url("/" + name);
    }
    QStringList addPages(const QList<QByteArray>& names)
    {
        QStringList urls;
        for (const QByteArray& n : names)
            urls << addPage(n);
        return urls;
    }
    // Clicks Command5 the first time status line 2 shows `text`.
    void clickOn(const QString& text, int clicks = 1)
    {
        // The slot has to disconnect itself, but the handle exists only once connect() has
        // returned, and the slot outlives this function. A shared handle, filled in afterwards,
        // serves both.
        auto conn = std::make_shared<QMetaObject::Connection>();
        *conn = QObject::connect(&ws, &Workspace::status2Changed, [this, text, clicks, conn](const QString& t) {
            if (t != text)
                return;
            // Disconnecting comes before the clicks, so the hook fires once even if a click or a
            // later run shows the same text again.
            QObject::disconnect(*conn);
            for (int i = 0; i < clicks; ++i)
                ws.toggleCollectionScan();
        });
    }
    // In row order, so a comparison with the URL list also proves that pages were committed in
    // list order.
    QStringList sourceUrls()
    {
        QStringList out;
        for (const EmailHit& h : ws.emailList().rows())
            out << h.sourceUrl();
        return out;
    }
    QStringList addresses()
    {
        QStringList out;
        for (const EmailHit& h : ws.emailList().rows())
            out << h.address;
        return out;
    }
};

// The body still carries an address in the tests that use this, which shows that the text of an
// error page yields no rows.
Response withStatus(int status, const QByteArray& body)
{
    Response r = Response::ok(body);
    r.status = status;
    return r;
}

const QString scanning = QStringLiteral("正在扫描");

// Builds the log entry, prefix included; a comparison with the bare signal text needs mid(2).
// `rows` counts the email list before duplicates are removed, and `left` the URLs still to come:
// progress(5, 3) means 5 rows and 3 URLs left.
QString progress(int rows, int left)
{
    return u"1:任务进行中...已搜到"_qs + QString::number(rows) + u"个邮件,剩余"_qs + QString::number(left)
        + u"个网址。"_qs;
}

} // namespace

class tst_ScanRuns : public QObject {
    Q_OBJECT
private slots:
    void init() { f = std::make_unique<Fixture>(); }
    void cleanup() { f.reset(); }

    void emptyListsChangeNothing();
    void defaultReadingMendsUrlsAndFilters();
    void runWithoutClickShowsEveryText_data();
    void runWithoutClickShowsEveryText();
    void pauseAfterSecondOfFiveAndResume();
    void pauseDuringLastUrlStillCompletes();
    void pausedCrawlGoesOnFromWhatItRead();
    void failuresCountedOverPauseAndResume();
    void stalledHeadKeepsNoPageWaiting();
    void silentPagesStepAside();
    void twoQuickClicksKeepTheRunGoing();
    void utf8RefetchCountedAtServer_data();
    void utf8RefetchCountedAtServer();
    void utf8SecondFetchFails();
    void titlesUnderBothRuns_data();
    void titlesUnderBothRuns();
    void escapesOnlyUnderCollectionRun_data();
    void escapesOnlyUnderCollectionRun();
    void pageWithManyAddresses();
    void clearingTheListDuringScanCompletes();
    void regeneratedListNeverFilesPageUnderAnotherUrl();
    void listShortenedWhilePausedStartsAgain();
    void newListWhileWindingDownStartsAgain_data();
    void newListWhileWindingDownStartsAgain();
    void listGrownDuringRunIsScannedToItsEnd();
    void resumeIndexBeyond16Bits();
    void nestedStartsAreRefused();
    void siteScanOverFourSites();
    void shutdownEndsRunAtOnce();
    void endedFromACommitSignalStopsThere_data();
    void endedFromACommitSignalStopsThere();
    void duplicateRemovalTexts();

private:
    std::unique_ptr<Fixture> f;
};

// In the default reading a generated URL that starts with its host is read as http:// and said
// so as the list comes, one that is no URL fails with its reason, and the [filter] section drops
// rows of the collection run as it does a batch's.
void tst_ScanRuns::defaultReadingMendsUrlsAndFilters()
{
    f->ws.setLiteral(false);
    FilterSettings filter;
    QCOMPARE(filter.set(u"drop_domains"_qs, u"qq.com"_qs), QString());
    f->ws.setFilterSettings(filter);
    f->server.route("/a", Response::ok(page("A", "a@x.cn zhang47@qq.com")));
    const QString url = f->server.url("/a");
    const QString bare = url.mid(int(qstrlen("http://")));
    f->ws.collectionUrlList().setTexts({ bare, u"ftp://127.0.0.1/y"_qs });
    QCOMPARE(f->ws.status2(),
        u"已按http://读取："_qs + bare
            + u"（共1个）；1个网址无法读取，如“ftp://127.0.0.1/y”：只能读取http://或https://开头的网址，而这是“ftp:”"_qs);
    QSignalSpy dropped(&f->ws, &Workspace::rowsDropped);
    QSignalSpy done(&f->scans(), &ScanRuns::collectionScanCompleted);
    f->ws.toggleCollectionScan();
    QVERIFY(done.wait());
    QCOMPARE(f->addresses(), QStringList { u"a@x.cn"_qs });
    QCOMPARE(f->sourceUrls(), QStringList { url });
    QCOMPARE(dropped.size(), 1);
    const QList<FailedPage> failed { { u"ftp://127.0.0.1/y"_qs,
        u"只能读取http://或https://开头的网址，而这是“ftp:”"_qs } };
    QCOMPARE(f->ws.failedPages(), failed);
    QCOMPARE(f->ws.status2(), u"任务完成：共扫描了2个网页（其中1个未能读取），已过滤1个"_qs);

    // The literal mode keeps every row and adds no scheme.
    f->ws.setLiteral(true);
    f->ws.emailList().clear();
    f->ws.collectionUrlList().setTexts({ url, bare });
    QVERIFY(f->ws.status2().startsWith(u"任务完成"_qs));
    f->ws.toggleCollectionScan();
    QVERIFY(done.wait());
    QCOMPARE(f->addresses(), (QStringList { u"a@x.cn"_qs, u"zhang47@qq.com"_qs }));
    const QList<FailedPage> literalFailed { { bare, u"缺少http://或https://"_qs } };
    QCOMPARE(f->ws.failedPages(), literalFailed);
    QCOMPARE(f->ws.status2(), u"任务完成：共扫描了2个网页"_qs);
}

void tst_ScanRuns::emptyListsChangeNothing()
{
    f->ws.toggleCollectionScan();
    QCOMPARE(f->prompter.messages(), QStringList { u"未生成网址，先将网址导出。"_qs });
    QCOMPARE(f->prompter.asked.first().kind, Prompter::Kind::Application);
    QVERIFY(!f->scans().collectionRunning());
    QVERIFY(!f->scans().collectionRunning());
    QVERIFY(!f->scans().isActive());

    bool finished = false;
    f->scans().scanSites(f->ws.siteList(), [&] { finished = true; });
    QVERIFY(finished);
    QVERIFY(f->log.isEmpty());
}

void tst_ScanRuns::runWithoutClickShowsEveryText_data()
{
    QTest::addColumn<int>("parallel");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("four ahead") << 4;
    // More than the eight URLs of the list, so the whole list may be in flight at once.
    QTest::newRow("sixteen ahead") << 16;
}

// Good pages, duplicates, failures of every kind: the texts and rows are those of the one-at-a-time
// order whatever the number of pages in flight.
void tst_ScanRuns::runWithoutClickShowsEveryText()
{
    QFETCH(int, parallel);
    f->ws.setParallelFetches(parallel);
    TestHttpServer& s = f->server;
    Response slow = Response::ok(page("Slow", "s@x.cn"));
    slow.delayMs = 200; // later pages finish first when fetched ahead
    s.route("/slow", slow);
    s.route("/dup", Response::ok(page("Dup", "d@x.cn d@x.cn d@x.cn s@x.cn")));
    s.route("/404", withStatus(404, page("NF", "e404@x.cn")));
    s.route("/500", withStatus(500, page("ERR", "e500@x.cn")));
    s.route("/reset", Response::dropBeforeHeaders());
    s.route("/notitle", Response::ok("<p>n@x.cn</p>"));
    TestHttpServer closed;
    closed.listen();
    const QString unreachable = closed.url("/gone");
    closed.close();
    const QStringList urls { s.url("/slow"), s.url("/dup"), s.url("/404"), s.url("/500"), unreachable, u"not a url"_qs,
        s.url("/reset"), s.url("/notitle") };
    f->ws.collectionUrlList().setTexts(urls);

    f->ws.toggleCollectionScan();
    QVERIFY(f->scans().collectionRunning());
    QVERIFY(f->scans().collectionRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 20000);

    const QStringList expected { u"c:running"_qs, u"2:"_qs + scanning + urls[0], progress(1, 7),
        u"2:"_qs + scanning + urls[1], progress(5, 6), u"2:"_qs + scanning + urls[2], progress(5, 5),
        u"2:"_qs + scanning + urls[3], progress(5, 4), u"2:"_qs + scanning + urls[4], progress(5, 3),
        u"2:"_qs + scanning + urls[5], progress(5, 2), u"2:"_qs + scanning + urls[6], progress(5, 1),
        u"2:"_qs + scanning + urls[7], progress(6, 0), u"2:3"_qs, u"1:搜索完成,此次共搜索到3个邮件"_qs,
        u"2:任务完成：共扫描了8个网页"_qs, u"c:stopped"_qs };
    QCOMPARE(f->log, expected);
    const QList<FailedPage> failed { { urls[2], u"HTTP 404"_qs }, { urls[3], u"HTTP 500"_qs },
        { urls[4], u"连接被拒绝"_qs }, { urls[5], u"缺少http://或https://"_qs }, { urls[6], u"连接中断"_qs } };
    QCOMPARE(f->ws.failedPages(), failed);
    const QList<EmailHit> rows { { u"s@x.cn"_qs, u"Slow"_qs, urls[0], {}, {} },
        { u"d@x.cn"_qs, u"Dup"_qs, urls[1], {}, {} }, { u"n@x.cn"_qs, QString(), urls[7], {}, {} } };
    QCOMPARE(unstamped(f->ws.emailList().rows()), rows);
    QCOMPARE(f->scans().scanResumeIndex(), qint64(0));
    QVERIFY(!f->scans().collectionRunning());
    QVERIFY(f->prompter.asked.isEmpty());
}

void tst_ScanRuns::pauseAfterSecondOfFiveAndResume()
{
    const QStringList urls = f->addPages({ "p1", "p2", "p3", "p4", "p5" });
    f->addPage("p2", 300); // the click lands while URL 2 is being fetched
    f->ws.collectionUrlList().setTexts(urls);
    QSignalSpy paused(&f->scans(), &ScanRuns::collectionScanPaused);
    f->clickOn(scanning + urls[1]);

    f->ws.toggleCollectionScan();
    QTRY_VERIFY(!f->scans().collectionRunning());
    QVERIFY(f->scans().isActive()); // the run stopped counting as running at once; URL 2 is still being finished
    QTRY_COMPARE_WITH_TIMEOUT(paused.count(), 1, 10000);
    QVERIFY(!f->scans().isActive());
    QCOMPARE(f->scans().scanResumeIndex(), qint64(2));
    QCOMPARE(f->log.last(), progress(2, 3));
    QCOMPARE(f->sourceUrls(), urls.mid(0, 2));

    f->log.clear();
    f->ws.toggleCollectionScan();
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    QCOMPARE(f->log.filter(scanning),
        (QStringList { u"2:"_qs + scanning + urls[2], u"2:"_qs + scanning + urls[3], u"2:"_qs + scanning + urls[4] }));
    QCOMPARE(f->log.last(2), (QStringList { u"2:任务完成：共扫描了5个网页"_qs, u"c:stopped"_qs }));
    QCOMPARE(f->sourceUrls(), urls); // nothing scanned twice or skipped
    for (const char* n : { "/p1", "/p2", "/p3", "/p4", "/p5" })
        QVERIFY2(f->server.requestCount(n) >= 1, n);
    QCOMPARE(f->scans().scanResumeIndex(), qint64(0));
}

// A collection run that crawls from listing pages to detail pages, paused while its first page's
// crawl waits on a slow page (everything else is read by then) and resumed: it asks no page again
// and its rows are those of a run never paused.
void tst_ScanRuns::pausedCrawlGoesOnFromWhatItRead()
{
    f->ws.setLiteral(false);
    CrawlRule rule;
    rule.depth = 1;
    rule.follow = { u"*/d*"_qs };
    f->ws.setCrawlRule(rule);
    QStringList urls;
    for (int l = 1; l <= 4; ++l) {
        const QByteArray n = QByteArray::number(l);
        QByteArray body;
        for (int d = 1; d <= 3; ++d) {
            const QByteArray detail = "d" + n + "-" + QByteArray::number(d);
            body += "<a href=\"/" + detail + "\">x</a> ";
            f->addPage(detail, l == 1 && d == 3 ? 400 : 0);
        }
        f->server.route("/l" + n, Response::ok(page("L" + n, body + "l" + n + "@x.cn")));
        urls << f->server.url("/l" + n);
    }
    f->ws.collectionUrlList().setTexts(urls);
    QSignalSpy paused(&f->scans(), &ScanRuns::collectionScanPaused);
    // Paused once the last fast page is asked: the first page's slow one holds its commit.
    const QMetaObject::Connection click
        = connect(&f->server, &TestHttpServer::requestReceived, this, [this](const TestHttpServer::Request& r) {
              if (r.target == "/d4-3")
                  f->ws.toggleCollectionScan();
          });
    f->ws.toggleCollectionScan();
    QTRY_COMPARE_WITH_TIMEOUT(paused.count(), 1, 10000);
    disconnect(click);
    QCOMPARE(f->scans().scanResumeIndex(), qint64(1));
    // robots.txt aside, which a run reads anew.
    const auto pagesAsked = [this] { return f->server.requestCount() - f->server.requestCount("/robots.txt"); };
    QCOMPARE(pagesAsked(), 16);

    f->ws.toggleCollectionScan();
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    QCOMPARE(pagesAsked(), 16);
    QStringList expected;
    for (int l = 1; l <= 4; ++l) {
        expected << u"l%1@x.cn"_qs.arg(l);
        for (int d = 1; d <= 3; ++d)
            expected << u"d%1-%2@x.cn"_qs.arg(l).arg(d);
    }
    QCOMPARE(f->addresses(), expected);
}

void tst_ScanRuns::failuresCountedOverPauseAndResume()
{
    f->ws.setLiteral(false); // the count is named in the default mode's text
    const QStringList urls { f->server.url("/missing"), f->addPage("q2", 300), f->addPage("q3") };
    f->ws.collectionUrlList().setTexts(urls);
    QSignalSpy outcomes(&f->scans(), &ScanRuns::pageOutcome);
    QSignalSpy paused(&f->scans(), &ScanRuns::collectionScanPaused);
    f->clickOn(scanning + urls[1]);
    f->ws.toggleCollectionScan();
    QTRY_COMPARE_WITH_TIMEOUT(paused.count(), 1, 10000);
    QCOMPARE(f->ws.failedPages(), (QList<FailedPage> { { urls[0], u"HTTP 404"_qs } }));
    f->ws.toggleCollectionScan();
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    QCOMPARE(f->log.last(2), (QStringList { u"2:任务完成：共扫描了3个网页（其中1个未能读取）"_qs, u"c:stopped"_qs }));
    QCOMPARE(outcomes.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(outcomes[i][0].toLongLong(), qint64(i + 1));
        const auto outcome = outcomes[i][1].value<PageOutcome>();
        QCOMPARE(outcome.url, urls[i]);
        QCOMPARE(outcome.status, i == 0 ? 404 : 200);
        QCOMPARE(outcome.rows, i == 0 ? 0 : 1);
    }

    // A new start from the first row counts afresh.
    f->ws.collectionUrlList().setTexts(urls.mid(1));
    QSignalSpy failedChanged(&f->ws, &Workspace::failedPagesChanged);
    f->ws.toggleCollectionScan();
    QCOMPARE(failedChanged.count(), 1);
    QVERIFY(f->ws.failedPages().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    QCOMPARE(f->log.last(2), (QStringList { u"2:任务完成：共扫描了2个网页"_qs, u"c:stopped"_qs }));
}

// A page that stalls at the head holds up only its own commit: the pages behind it are fetched
// meanwhile, and their rows follow in list order once it has timed out.
void tst_ScanRuns::stalledHeadKeepsNoPageWaiting()
{
    FetchLimits limits;
    // Longer than the 2.5 seconds allowed below for all the requests. If the pages behind had to
    // wait for the stalled one, the request count could not reach 12 in time.
    limits.timeoutMs = 3000;
    f->ws.setFetchLimits(limits);
    f->ws.setParallelFetches(4);
    f->server.route("/stall", Response::dropBeforeHeaders(TestHttpServer::Cut::Stall));
    QStringList urls { f->server.url("/stall") };
    // Numbered by their place in the list: the stalled page is number 1 and h2 to h12 are the
    // eleven behind it, which makes 12 requests.
    for (int i = 2; i <= 12; ++i)
        urls << f->addPage("h" + QByteArray::number(i));
    f->ws.collectionUrlList().setTexts(urls);
    f->ws.toggleCollectionScan();
    QTRY_COMPARE_WITH_TIMEOUT(f->server.requestCount(), 12, 2500);
    QVERIFY(f->scans().isActive());
    QCOMPARE(f->ws.emailList().count(), 0); // page 1 is not in yet, so nothing behind it is either
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    // The stalled page leaves no gap and no row; the rest follow in list order.
    QCOMPARE(f->sourceUrls(), urls.mid(1));
    QCOMPARE(f->ws.failedPages(), (QList<FailedPage> { { urls[0], u"超时"_qs } }));
}

// More silent sites at the head of the list than pages in flight: they stop counting once quiet, so
// the pages behind them are fetched during their silence, and still committed after them.
void tst_ScanRuns::silentPagesStepAside()
{
    // Changes a copy of the current settings and writes it back, so the values not named here stay
    // as the fixture set them.
    ScanSettings settings = f->ws.scanSettings();
    settings.parallel = 2;
    // Three stalled pages against two places in flight would block the list until the 3-second
    // timeout. Going quiet after 200 ms frees their places early, so all 3 + 8 = 11 requests can
    // arrive within the 2.5 seconds allowed below.
    settings.fetch.quietAfterMs = 200;
    settings.fetch.limits.timeoutMs = 3000;
    f->ws.setScanSettings(settings);
    QStringList urls;
    for (int i = 1; i <= 3; ++i) {
        f->server.route("/stall" + QByteArray::number(i), Response::dropBeforeHeaders(TestHttpServer::Cut::Stall));
        urls << f->server.url("/stall" + QByteArray::number(i));
    }
    for (int i = 4; i <= 11; ++i)
        urls << f->addPage("h" + QByteArray::number(i));
    f->ws.collectionUrlList().setTexts(urls);
    f->ws.toggleCollectionScan();
    QTRY_COMPARE_WITH_TIMEOUT(f->server.requestCount(), 11, 2500);
    // Stepping aside frees a place for fetching but not the page's turn: rows from later pages
    // wait until the three stalled ones have timed out.
    QCOMPARE(f->ws.emailList().count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    QCOMPARE(f->sourceUrls(), urls.mid(3));
    const QList<FailedPage> failed { { urls[0], u"超时"_qs }, { urls[1], u"超时"_qs }, { urls[2], u"超时"_qs } };
    QCOMPARE(f->ws.failedPages(), failed);
}

void tst_ScanRuns::pauseDuringLastUrlStillCompletes()
{
    const QStringList urls = f->addPages({ "a", "b", "c" });
    f->ws.collectionUrlList().setTexts(urls);
    f->clickOn(scanning + urls[2]);
    QSignalSpy completed(&f->scans(), &ScanRuns::collectionScanCompleted);
    f->ws.toggleCollectionScan();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QCOMPARE(f->ws.status2(), u"任务完成：共扫描了3个网页"_qs);
    QVERIFY(!f->scans().collectionRunning());
    QCOMPARE(f->scans().scanResumeIndex(), qint64(0));

    f->log.clear();
    f->ws.toggleCollectionScan();
    QTRY_VERIFY(f->log.contains(u"2:"_qs + scanning + urls[0]));
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
}

void tst_ScanRuns::twoQuickClicksKeepTheRunGoing()
{
    const QStringList urls = f->addPages({ "a", "b", "c" });
    f->ws.collectionUrlList().setTexts(urls);
    f->clickOn(scanning + urls[1], 2);
    bool runningAfterClicks = false;
    QObject::connect(&f->ws, &Workspace::status1Changed, [&](const QString& t) {
        if (t == progress(2, 1).mid(2))
            runningAfterClicks = f->scans().collectionRunning();
    });
    QSignalSpy paused(&f->scans(), &ScanRuns::collectionScanPaused);
    f->ws.toggleCollectionScan();
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    QCOMPARE(paused.count(), 0);
    QVERIFY(runningAfterClicks);
    QCOMPARE(
        f->log.filter(u"c:"_qs), (QStringList { u"c:running"_qs, u"c:stopped"_qs, u"c:running"_qs, u"c:stopped"_qs }));
    QCOMPARE(f->sourceUrls(), urls);
}

void tst_ScanRuns::utf8RefetchCountedAtServer_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<int>("requests");
    QTest::newRow("UTF-8") << QByteArray("UTF-8") << 2;
    QTest::newRow("utf-8") << QByteArray("utf-8") << 2;
    // Only the spellings UTF-8 and utf-8 bring a second request in this mode; mixed case is
    // treated like any other charset.
    QTest::newRow("Utf-8") << QByteArray("Utf-8") << 1;
    QTest::newRow("GBK") << QByteArray("GBK") << 1;
}

void tst_ScanRuns::utf8RefetchCountedAtServer()
{
    QFETCH(QByteArray, charset);
    QFETCH(int, requests);
    const QString title = u"中文标题"_qs;
    // The title bytes are UTF-8 whatever charset the page names, so a title that reads correctly
    // proves that the page was decoded as UTF-8.
    const QByteArray html = "<html><head><meta http-equiv=Content-Type content=\"text/html;charset=" + charset
        + "\"><title>" + title.toUtf8() + "</title></head><body>u@x.cn</body></html>";
    f->server.route("/u", Response::ok(html));
    f->ws.collectionUrlList().setTexts({ f->server.url("/u") });
    f->ws.toggleCollectionScan();
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);

    const QList<TestHttpServer::Request> seen = f->server.requestsFor("/u");
    QCOMPARE(seen.size(), requests);
    QVERIFY(!seen.first().hasHeader("If-Modified-Since"));
    // The header tells the two requests apart: the first goes out without it, the refetch carries
    // the value 0.
    if (requests == 2)
        QCOMPARE(seen.last().header("If-Modified-Since"), QByteArray("0"));
    QCOMPARE(f->ws.emailList().count(), 1);
    // Only the refetched page is read as UTF-8; the others are read as GB2312 (garbled).
    const QString expectedTitle = requests == 2 ? title : QStringDecoder("GB18030").decode(title.toUtf8());
    QCOMPARE(f->ws.emailList().at(0).sourceTitle(), expectedTitle);
}

void tst_ScanRuns::utf8SecondFetchFails()
{
    // Shared with the handler, which the server keeps after this function's locals are gone.
    auto served = std::make_shared<int>(0);
    f->server.setHandler([served](const TestHttpServer::Request&) {
        // The first answer names utf-8 and so provokes the second request, which is then dropped.
        // /next has its own route and is not answered from here.
        if ((*served)++ == 0)
            return Response::ok("<meta charset=utf-8><title>T</title> a@x.cn");
        return Response::dropBeforeHeaders();
    });
    const QStringList urls { f->server.url("/first"), f->addPage("next") };
    f->ws.collectionUrlList().setTexts(urls);
    f->ws.setParallelFetches(1);
    f->ws.toggleCollectionScan();
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    // The failed second fetch gives the empty text: no rows for that page, and the run goes on.
    QVERIFY(f->server.requestCount("/first") >= 2);
    QVERIFY(f->log.contains(progress(0, 1)));
    QCOMPARE(f->sourceUrls(), QStringList { urls[1] });
}

void tst_ScanRuns::titlesUnderBothRuns_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QString>("collectionTitle");
    QTest::addColumn<QString>("siteTitle");
    QTest::newRow("plain") << QByteArray("<title>Hello</title> a@x.cn") << u"Hello"_qs << u"Hello"_qs;
    // The collection run finds the tags in any case, the site run only in lower case.
    QTest::newRow("capitals") << QByteArray("<TITLE>Big</TITLE> a@x.cn") << u"Big"_qs << QString();
    // The collection title reaches from the first start tag to the last end tag, with the "--"
    // line between them reduced to one line break. The site title stops at the first end tag.
    QTest::newRow("two titles") << QByteArray("<title>A</title>\n--\n<title>B</title> a@x.cn")
                                << u"A</title>\r\n<title>B"_qs << u"A"_qs;
    // The site run looks for both tags independently: here the end tag is at position 2 and the
    // title would begin at 18, so nothing is left. The collection run finds no end tag after the
    // start tag.
    QTest::newRow("end before start") << QByteArray("x</title>y<title>z a@x.cn") << QString() << QString();
    // Positions count from 1, and a missing start tag counts as position 0. The site title then
    // begins at 0 + 7 = 7, the letter g, and runs to the letter s at 19, just before the end tag
    // at 20. The collection run needs both tags and gives an empty title.
    QTest::newRow("no start tag") << QByteArray("abcdefghijklmnopqrs</title> a@x.cn") << QString()
                                  << u"ghijklmnopqrs"_qs;
    // "<title>" at position 30, "</title>" at 45: the site title is positions 37 to 44.
    QTest::newRow("positions") << QByteArray(29, 'p') + "<title>12345678</title> a@x.cn" << u"12345678"_qs
                               << u"12345678"_qs;
    QTest::newRow("none") << QByteArray("a@x.cn") << QString() << QString();
    QTest::newRow("empty title") << QByteArray("<title></title>a@x.cn") << QString() << QString();
}

void tst_ScanRuns::titlesUnderBothRuns()
{
    QFETCH(QByteArray, html);
    QFETCH(QString, collectionTitle);
    QFETCH(QString, siteTitle);
    f->server.route("/t", Response::ok(html));
    const QString url = f->server.url("/t");

    f->ws.collectionUrlList().setTexts({ url });
    f->ws.toggleCollectionScan();
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    QCOMPARE(f->ws.emailList().count(), 1);
    QCOMPARE(f->ws.emailList().at(0).sourceTitle(), collectionTitle);

    // Without this the site run's row would be a duplicate of the address already listed, and the
    // row kept would be the one with the collection title.
    f->ws.emailList().clear();
    f->ws.siteList().setTexts({ url });
    bool finished = false;
    f->scans().scanSites(f->ws.siteList(), [&] { finished = true; });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
    QCOMPARE(f->ws.emailList().count(), 1);
    QCOMPARE(f->ws.emailList().at(0).sourceTitle(), siteTitle);
}

void tst_ScanRuns::escapesOnlyUnderCollectionRun_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QStringList>("collection");
    QTest::addColumn<QStringList>("sites");
    QTest::newRow("escaped at sign") << QByteArray("<title>E</title> esc\\u0040x.cn plain@x.cn")
                                     << QStringList { u"esc@x.cn"_qs, u"plain@x.cn"_qs }
                                     << QStringList { u"plain@x.cn"_qs };
    QTest::newRow("malformed escape") << QByteArray("<title>E</title> esc\\u0040x.cn bad\\u12zz plain@x.cn")
                                      << QStringList { u"plain@x.cn"_qs } << QStringList { u"plain@x.cn"_qs };
}

void tst_ScanRuns::escapesOnlyUnderCollectionRun()
{
    QFETCH(QByteArray, html);
    QFETCH(QStringList, collection);
    QFETCH(QStringList, sites);
    f->server.route("/e", Response::ok(html));
    f->ws.collectionUrlList().setTexts({ f->server.url("/e") });
    f->ws.toggleCollectionScan();
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    QCOMPARE(f->addresses(), collection);

    f->ws.emailList().clear();
    f->ws.siteList().setTexts({ f->server.url("/e") });
    bool finished = false;
    f->scans().scanSites(f->ws.siteList(), [&] { finished = true; });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
    QCOMPARE(f->addresses(), sites);
}

void tst_ScanRuns::pageWithManyAddresses()
{
    QByteArray html = "<title>Many</title>";
    // Enough for the whole page: an entry takes at most 12 bytes, so 100,000 of them stay below
    // 1.2 million, and the array need not grow while it is filled.
    html.reserve(2'000'000);
    for (int i = 0; i < 100'000; ++i)
        html += "m" + QByteArray::number(i) + "@x.cn ";
    // Repeats the first address at the far end of the page, so that removing duplicates has to
    // compare across the full list: 100,001 rows before, 100,000 after.
    html += "m0@x.cn";
    f->server.route("/many", Response::ok(html));
    f->ws.collectionUrlList().setTexts({ f->server.url("/many") });
    f->ws.toggleCollectionScan();
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 60000);
    QVERIFY(f->log.contains(progress(100'001, 0)));
    QCOMPARE(f->ws.status1(), u"搜索完成,此次共搜索到100000个邮件"_qs);
    // Also shows that the order of the rows survives the removal: the last distinct address is
    // still the last row.
    QCOMPARE(f->ws.emailList().at(99'999).address, u"m99999@x.cn"_qs);
}

// Clearing the list under a run ends it with the completion, never leaving it marked running with nothing running.
void tst_ScanRuns::clearingTheListDuringScanCompletes()
{
    const QStringList urls = f->addPages({ "a", "b", "c", "d" });
    f->addPage("b", 200);
    f->ws.collectionUrlList().setTexts(urls);
    auto conn = std::make_shared<QMetaObject::Connection>();
    *conn = QObject::connect(&f->ws, &Workspace::status2Changed, [&, conn](const QString& t) {
        if (t == scanning + urls[1]) {
            QObject::disconnect(*conn);
            f->ws.collectionUrlList().clear();
        }
    });
    QSignalSpy completed(&f->scans(), &ScanRuns::collectionScanCompleted);
    f->ws.toggleCollectionScan();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QVERIFY(!f->scans().isActive());
    QVERIFY(!f->scans().collectionRunning());
    QVERIFY(!f->scans().collectionRunning());
    QCOMPARE(f->scans().scanResumeIndex(), qint64(0));
    QCOMPARE(f->ws.status2(), u"任务完成：共扫描了0个网页"_qs);
    QCOMPARE(f->sourceUrls(), QStringList { urls[0] });
}

void tst_ScanRuns::regeneratedListNeverFilesPageUnderAnotherUrl()
{
    const QStringList first = f->addPages({ "o1", "o2", "o3", "o4", "o5" });
    f->addPage("o2", 200);
    const QStringList second = f->addPages({ "n1", "n2", "n3", "n4", "n5", "n6" });
    f->ws.collectionUrlList().setTexts(first);
    f->ws.setParallelFetches(4);
    auto conn = std::make_shared<QMetaObject::Connection>();
    *conn = QObject::connect(&f->ws, &Workspace::status2Changed, [&, conn](const QString& t) {
        if (t == scanning + first[1]) {
            QObject::disconnect(*conn);
            // o2 is still loading and o3, o4 are fetched ahead of it
            f->ws.collectionUrlList().setTexts(second);
        }
    });
    f->ws.toggleCollectionScan();
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    // Every row carries the address of the page it came from.
    for (const EmailHit& h : f->ws.emailList().rows())
        QCOMPARE(h.address.section(u'@', 0, 0), h.sourceUrl().section(u'/', -1));
    // The run keeps its place, not its URLs. o1 was committed before the change, o2 is discarded
    // in flight, and scanning goes on with the second entry of the new list, so n1 is never read.
    QCOMPARE(f->sourceUrls(), (QStringList { first[0], second[1], second[2], second[3], second[4], second[5] }));
    QCOMPARE(f->ws.status2(), u"任务完成：共扫描了6个网页"_qs);
}

void tst_ScanRuns::listShortenedWhilePausedStartsAgain()
{
    const QStringList urls = f->addPages({ "a", "b", "c", "d", "e" });
    f->ws.collectionUrlList().setTexts(urls);
    QSignalSpy paused(&f->scans(), &ScanRuns::collectionScanPaused);
    f->clickOn(scanning + urls[3]);
    f->ws.toggleCollectionScan();
    QTRY_COMPARE_WITH_TIMEOUT(paused.count(), 1, 10000);
    QCOMPARE(f->scans().scanResumeIndex(), qint64(4));

    f->ws.collectionUrlList().setTexts(urls.mid(0, 3));
    f->log.clear();
    f->ws.toggleCollectionScan();
    QVERIFY(f->scans().collectionRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    QCOMPARE(f->log.filter(scanning).first(), u"2:"_qs + scanning + urls[0]);
    QCOMPARE(f->ws.status2(), u"任务完成：共扫描了3个网页"_qs);
    QVERIFY(!f->scans().collectionRunning());
}

void tst_ScanRuns::newListWhileWindingDownStartsAgain_data()
{
    QTest::addColumn<bool>("resumeAtOnce");
    QTest::newRow("resumed after the pause") << false;
    QTest::newRow("resumed before the pause is reached") << true;
}

// The list is replaced after 暂停 while the page being read still holds the run: the pause it
// reaches belongs to no list, and the next 搜邮件 reads the new list from its first row.
void tst_ScanRuns::newListWhileWindingDownStartsAgain()
{
    QFETCH(bool, resumeAtOnce);
    f->ws.setLiteral(false);
    const QStringList urls { f->addPage("a"), f->addPage("b", 300), f->addPage("c") };
    const QStringList next = f->addPages({ "x", "y", "z" });
    f->ws.collectionUrlList().setTexts(urls);
    QSignalSpy paused(&f->scans(), &ScanRuns::collectionScanPaused);
    QSignalSpy committed(&f->scans(), &ScanRuns::pageCommitted);
    auto conn = std::make_shared<QMetaObject::Connection>();
    *conn = QObject::connect(&f->ws, &Workspace::status2Changed, [&, conn](const QString& t) {
        if (t != scanning + urls[1])
            return;
        QObject::disconnect(*conn);
        f->ws.toggleCollectionScan();
        f->ws.collectionUrlList().setTexts(next);
        committed.clear();
        if (resumeAtOnce) {
            QVERIFY(f->scans().isActive());
            f->ws.toggleCollectionScan();
        }
    });
    QSignalSpy completed(&f->scans(), &ScanRuns::collectionScanCompleted);
    f->ws.toggleCollectionScan();
    if (!resumeAtOnce) {
        QTRY_COMPARE_WITH_TIMEOUT(paused.count(), 1, 10000);
        QCOMPARE(f->scans().scanResumeIndex(), qint64(0));
        committed.clear();
        f->ws.toggleCollectionScan();
    }
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 10000);
    QCOMPARE(committed.first().at(0).toLongLong(), qint64(1));
    QCOMPARE(committed.last().at(0).toLongLong(), qint64(3));
    QCOMPARE(f->server.requestCount("/x"), 1);
    QCOMPARE(f->server.requestCount("/z"), 1);
    QCOMPARE(f->ws.status2(), u"任务完成：共扫描了3个网页"_qs);
}

void tst_ScanRuns::listGrownDuringRunIsScannedToItsEnd()
{
    const QStringList urls = f->addPages({ "a", "b", "c" });
    const QString extra = f->addPage("d");
    f->ws.collectionUrlList().setTexts(urls);
    auto conn = std::make_shared<QMetaObject::Connection>();
    *conn = QObject::connect(&f->ws, &Workspace::status2Changed, [&, conn](const QString& t) {
        if (t == scanning + urls[1]) {
            QObject::disconnect(*conn);
            f->ws.collectionUrlList().append(extra);
        }
    });
    f->ws.toggleCollectionScan();
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    QCOMPARE(f->sourceUrls(), urls + QStringList { extra });
    QCOMPARE(f->ws.status2(), u"任务完成：共扫描了4个网页"_qs);
    QVERIFY(!f->scans().collectionRunning());
}

// A pause after more than 32,767 URLs resumes where it stopped.
void tst_ScanRuns::resumeIndexBeyond16Bits()
{
    QStringList urls;
    for (int i = 1; i <= 33'000; ++i)
        urls << u"bad"_qs + QString::number(i); // no request is made for these
    f->ws.collectionUrlList().setTexts(urls);
    QSignalSpy paused(&f->scans(), &ScanRuns::collectionScanPaused);
    // The 32,801st URL, past the largest signed 16-bit value; an index cut to 16 bits would come
    // out negative.
    f->clickOn(scanning + urls[32'800]);
    f->ws.toggleCollectionScan();
    QTRY_COMPARE_WITH_TIMEOUT(paused.count(), 1, 120000);
    QCOMPARE(f->scans().scanResumeIndex(), qint64(32'801));

    f->log.clear();
    // Pauses the resumed run two pages on. The text that matters is the first one after the
    // resume, so the rest of the list need not be scanned.
    f->clickOn(scanning + urls[32'802]);
    f->ws.toggleCollectionScan();
    QTRY_COMPARE_WITH_TIMEOUT(paused.count(), 2, 10000);
    QCOMPARE(f->log.filter(scanning).first(), u"2:"_qs + scanning + urls[32'801]);
}

void tst_ScanRuns::nestedStartsAreRefused()
{
    f->ws.siteList().setTexts({ f->addPage("s1", 300), f->addPage("s2") });
    f->ws.collectionUrlList().setTexts({ f->addPage("c1") });
    bool sitesFinished = false;
    f->scans().scanSites(f->ws.siteList(), [&] { sitesFinished = true; });
    QVERIFY(f->scans().isActive());
    f->ws.toggleCollectionScan();
    QCOMPARE(f->prompter.messages().size(), 1);
    QVERIFY(!f->scans().collectionRunning());
    QVERIFY(!f->scans().collectionRunning());
    QTRY_VERIFY_WITH_TIMEOUT(sitesFinished, 10000);
    QCOMPARE(f->server.requestCount("/c1"), 0);

    // A site scan asked for while the collection run goes on ends at once without scanning.
    f->server.clearRequests();
    f->addPage("c1", 300);
    f->ws.toggleCollectionScan();
    bool refusedFinished = false;
    f->scans().scanSites(f->ws.siteList(), [&] { refusedFinished = true; });
    QVERIFY(refusedFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!f->scans().isActive(), 10000);
    QCOMPARE(f->server.requestCount("/s1"), 0);
    QCOMPARE(f->ws.status2(), u"任务完成：共扫描了1个网页"_qs);
}

void tst_ScanRuns::siteScanOverFourSites()
{
    const QStringList sites = f->addPages({ "w1", "w2", "w3", "w4" });
    f->ws.siteList().setTexts(sites);
    // A row from before the run with the address that page w3 is going to deliver.
    f->ws.emailList().append({ { u"w3@x.cn"_qs, u"old"_qs, u"old"_qs, {}, {} } });
    QSignalSpy completed(&f->scans(), &ScanRuns::siteScanCompleted);
    bool finished = false;
    f->scans().scanSites(f->ws.siteList(), [&] {
        finished = true;
        // The completion signal comes before the callback, so code in the callback can rely on the
        // signal's receivers having been told.
        QCOMPARE(completed.count(), 1);
    });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
    QCOMPARE(f->log.filter(scanning).size(), 4);
    QCOMPARE(f->log.last(4),
        (QStringList {
            progress(5, 0), u"2:4"_qs, u"1:搜索完成,此次共搜索到4个邮件"_qs, u"2:任务完成：共扫描了4个网站"_qs }));
    // A site run leaves the caption of the collection button alone.
    QCOMPARE(f->log.filter(u"c:"_qs), QStringList());
    QCOMPARE(f->ws.emailList().at(0).sourceTitle(), u"old"_qs);
}

void tst_ScanRuns::shutdownEndsRunAtOnce()
{
    f->ws.collectionUrlList().setTexts({ f->addPage("a", 5000), f->addPage("b") });
    f->ws.toggleCollectionScan();
    QTRY_COMPARE(f->server.requestCount("/a"), 1);
    f->ws.shutdown();
    QVERIFY(!f->scans().isActive());
    QVERIFY(!f->scans().collectionRunning());
    QCOMPARE(f->ws.fetcher().inFlight(), 0);
    const QStringList before = f->log;
    // Anything the aborted run had left on the event loop would come before this page's answer.
    bool fetched = false;
    GetHtml(f->ws.fetcher(), f->addPage("probe"), this, [&](const QString&) { fetched = true; });
    QTRY_VERIFY(fetched);
    QCOMPARE(f->log, before);
    QCOMPARE(f->ws.emailList().count(), 0);
}

void tst_ScanRuns::endedFromACommitSignalStopsThere_data()
{
    QTest::addColumn<QString>("at"); // the signal whose slot ends the run, the first time it comes
    QTest::addColumn<int>("rows"); // the rows in the list then
    QTest::newRow("rowsDropped") << u"rowsDropped"_qs << 0;
    QTest::newRow("rowsCommitted") << u"rowsCommitted"_qs << 0;
    QTest::newRow("pageCommitted") << u"pageCommitted"_qs << 1;
    QTest::newRow("failedPagesChanged") << u"failedPagesChanged"_qs << 1;
    QTest::newRow("pageOutcome") << u"pageOutcome"_qs << 1;
}

// A slot may end the run in the middle of a page's commit (a stop, a failed session write): nothing
// after that signal is told or appended, and nothing left on the event loop runs later.
void tst_ScanRuns::endedFromACommitSignalStopsThere()
{
    QFETCH(QString, at);
    QFETCH(int, rows);
    f->server.route("/s1", Response::ok(page("T-s1", "keep@x.cn gone@drop.cn")));
    f->server.route("/s2", Response::withStatus(404, page("T-s2", "lost@x.cn")));
    f->ws.siteList().setTexts({ f->server.url("/s1"), f->server.url("/s2") });
    FilterSettings filter;
    filter.roleAddresses.clear();
    filter.dropDomains = QStringList { u"drop.cn"_qs };
    f->scans().setAddressFilter(filter, true);

    ScanRuns& scans = f->scans();
    QStringList told;
    bool ended = false;
    const auto note = [&](const QString& name) {
        told << name;
        if (name == at && !ended) {
            ended = true;
            scans.abort();
        }
    };
    connect(&scans, &ScanRuns::rowsDropped, this, [&] { note(u"rowsDropped"_qs); });
    connect(&scans, &ScanRuns::rowsCommitted, this, [&] { note(u"rowsCommitted"_qs); });
    connect(&scans, &ScanRuns::pageCommitted, this, [&] { note(u"pageCommitted"_qs); });
    connect(&scans, &ScanRuns::failedPagesChanged, this, [&] { note(u"failedPagesChanged"_qs); });
    connect(&scans, &ScanRuns::pageOutcome, this, [&] { note(u"pageOutcome"_qs); });
    connect(&scans, &ScanRuns::status1Changed, this, [&] { note(u"status1"_qs); });
    bool finished = false;
    scans.scanSites(f->ws.siteList(), [&] { finished = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
    QVERIFY(!scans.isActive());
    QCOMPARE(told.last(), at);
    QCOMPARE(f->ws.emailList().count(), rows);
    // Anything the ended run had left on the event loop would come before this page's answer.
    bool fetched = false;
    GetHtml(f->ws.fetcher(), f->addPage("probe"), this, [&](const QString&) { fetched = true; });
    QTRY_VERIFY(fetched);
    QCOMPARE(told.last(), at);
    QVERIFY(!finished);
    QCOMPARE(f->ws.emailList().count(), rows);
}

void tst_ScanRuns::duplicateRemovalTexts()
{
    f->ws.removeDuplicateEmails();
    // An empty list still reports its count.
    QCOMPARE(f->log, QStringList { u"2:0"_qs });
    f->ws.emailList().append({ { u"A"_qs, u"1"_qs, u"u1"_qs }, { u"B"_qs, {}, {} }, { u"A"_qs, u"3"_qs, u"u3"_qs },
        { u"C"_qs, {}, {} }, { u"a"_qs, {}, {} } });
    // The address alone decides, and case counts: the second A goes although its title and URL
    // differ, while a stays beside A. The text is the number of rows left, 4, not the one row
    // removed.
    f->ws.removeDuplicateEmails();
    QCOMPARE(f->ws.status2(), u"4"_qs);
    QCOMPARE(f->addresses(), (QStringList { u"A"_qs, u"B"_qs, u"C"_qs, u"a"_qs }));
    QCOMPARE(f->ws.emailList().at(0).sourceUrl(), u"u1"_qs);
}

// Runs the tests on a QCoreApplication, which supplies the event loop for the network and timers
// without a display. The moc include after it is needed because the Q_OBJECT class is declared in
// a .cpp file.
QTEST_GUILESS_MAIN(tst_ScanRuns)
#include "tst_scanruns.moc"
