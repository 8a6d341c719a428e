#include "core/fetchresult.h"
#include "core/pagefetcher.h"
#include "search/currentprofile.h"
#include "search/engineconfig.h"
#include "search/resultpagestep.h"
#include "testhttpserver.h"

#include <QSignalSpy>
#include <QTest>

using Response = TestHttpServer::Response;
using Verdict = ResultPage::Verdict;

Q_DECLARE_METATYPE(ResultPageOutcome)

namespace {

constexpr int timeoutMs = 10000;

// Sogou's current interface served by `engine`, its redirect links leading to sites on `sites`.
struct Step {
    TestHttpServer engine;
    TestHttpServer sites;
    PageFetcher fetcher;
    ResultPageStep step { fetcher };
    QSignalSpy found { &step, &ResultPageStep::sitesFound };
    QSignalSpy finished { &step, &ResultPageStep::finished };
    CurrentProfile sogou;

    Step()
    {
        if (!engine.listen() || !sites.listen(QHostAddress(u"127.0.0.62"_qs)))
            qFatal("cannot listen on loopback");
        EngineConfig config;
        EngineSettings& s = config.engine(EngineConfig::sogou);
        s.host = u"127.0.0.1:"_qs + QString::number(engine.port());
        s.current.scheme = u"http"_qs;
        s.current.blockedHosts = QStringList { u"/antispider"_qs };
        sogou = CurrentProfile::builtIn(EngineConfig::sogou, config);
    }

    QString site(const char* path) const { return sites.baseUrl().toString() + QString::fromLatin1(path); }
    QByteArray item(const QByteArray& href) const
    {
        return "<div class=\"vrwrap\"><h3 class=\"vr-title\"><a href=\""
            + QByteArray(href).replace("SITE", sites.baseUrl().toString().toUtf8()) + "\">r</a></h3></div>";
    }
    QByteArray page(const QByteArray& items) const
    {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + items + "</body></html>";
    }

    ResultPageOutcome outcome()
    {
        if (!QTest::qWaitFor([this] { return finished.count() == 1; }, timeoutMs))
            return { Verdict::Malformed, u"no outcome"_qs, {} };
        return finished.first().first().value<ResultPageOutcome>();
    }
};

} // namespace

// One result page read by the step that the single search and the batch share.
class TestResultPageStep : public QObject {
    Q_OBJECT
private slots:
    void blockedStatuses_data();
    void blockedStatuses();
    void classicAreaIsTakenWhenThePageHasArrived();
    void redirectLinksInOrderAndTheirBlock_data();
    void redirectLinksInOrderAndTheirBlock();
    void abandonedReadSaysNothing();
};

void TestResultPageStep::blockedStatuses_data()
{
    QTest::addColumn<bool>("completed");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("blocked");

    for (int status : { 403, 429, 503 })
        QTest::addRow("%d", status) << true << status << true;
    for (int status : { 200, 302, 404, 500, 502 })
        QTest::addRow("%d", status) << true << status << false;
    // A transfer that broke off after its status line is no answer, and so no refusal either.
    QTest::newRow("503 cut short") << false << 503 << false;
}

void TestResultPageStep::blockedStatuses()
{
    QFETCH(bool, completed);
    QFETCH(int, status);
    QFETCH(bool, blocked);

    FetchResult result;
    result.completed = completed;
    result.status = status;
    QCOMPARE(isBlocked(result), blocked);
    if (completed)
        QCOMPARE(isBlockedStatus(status), blocked);
}

void TestResultPageStep::classicAreaIsTakenWhenThePageHasArrived()
{
    Step s;
    s.engine.route("/r?p=1",
        Response::ok("http://before.com <!--a--> http://www.engine.com/x http://in.com/a http://pic.com/b.png "
                     "<!--z--> http://after.com"));
    ClassicArea area { u"<!--old-->"_qs, u"<!--old-->"_qs, {} };
    s.step.read(s.engine.url("/r?p=1"), CurrentProfile(), [&area] { return area; });
    // An engine button pressed while the page is on its way changes the markers of that page.
    area = { u"<!--a-->"_qs, u"<!--z-->"_qs, u"http://www.engine.com"_qs };
    const ResultPageOutcome outcome = s.outcome();
    QCOMPARE(outcome.verdict, Verdict::Ok);
    QCOMPARE(outcome.sites, QStringList { u"http://in.com/a"_qs });
    QCOMPARE(s.found.count(), 1);

    // A page that cannot be fetched is no block in the classic reading: it only gives no sites.
    s.finished.clear();
    s.found.clear();
    s.engine.route("/r?p=2", Response::withStatus(404, "<!--a--> http://in.com/a <!--z-->"));
    s.step.read(s.engine.url("/r?p=2"), CurrentProfile(), [&area] { return area; });
    QCOMPARE(s.outcome().verdict, Verdict::Ok);
    QCOMPARE(s.found.count(), 0);
}

void TestResultPageStep::redirectLinksInOrderAndTheirBlock_data()
{
    QTest::addColumn<int>("secondStatus"); // the second redirect link's answer; 302 leads to /two
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QStringList>("sites"); // paths on the sites' server

    QTest::newRow("all resolved") << 302 << int(Verdict::Ok) << QStringList { u"/one"_qs, u"/r1"_qs, u"/two"_qs };
    QTest::newRow("unresolvable link is one result less")
        << 404 << int(Verdict::Ok) << QStringList { u"/one"_qs, u"/r1"_qs };
    for (int status : { 403, 429, 503 })
        QTest::addRow("refused with %d", status)
            << status << int(Verdict::Blocked) << QStringList { u"/one"_qs, u"/r1"_qs };
}

void TestResultPageStep::redirectLinksInOrderAndTheirBlock()
{
    QFETCH(int, secondStatus);
    QFETCH(int, verdict);
    QFETCH(QStringList, sites);

    Step s;
    s.engine.route("/web?query=k&page=1",
        Response::ok(s.page(s.item("SITE/one") + s.item("/link?url=1") + s.item("/link?url=2"))));
    s.engine.route("/link?url=1", Response::redirect(s.site("/r1").toUtf8()));
    s.engine.route("/link?url=2",
        secondStatus == 302 ? Response::redirect(s.site("/two").toUtf8()) : Response::withStatus(secondStatus));
    s.step.read(CurrentProfile::pageUrl(s.sogou.searchUrl(u"k"_qs), 1), s.sogou);
    const ResultPageOutcome outcome = s.outcome();

    QStringList expected;
    for (const QString& path : sites)
        expected.append(s.site(path.toUtf8().constData()));
    QCOMPARE(int(outcome.verdict), verdict);
    QCOMPARE(outcome.sites, expected);
    // Found as they came: the page's own site, then each resolved link by itself.
    QStringList found;
    for (const QList<QVariant>& signal : s.found)
        found += signal.first().toStringList();
    QCOMPARE(found, expected);
    if (verdict == int(Verdict::Blocked))
        QVERIFY2(outcome.reason.contains(QString::number(secondStatus)), qPrintable(outcome.reason));
    // A refusal is final at once: the engine is not asked again.
    QCOMPARE(s.engine.requestCount("/link?url=2"), 1);
}

void TestResultPageStep::abandonedReadSaysNothing()
{
    Step s;
    Response first = Response::ok(s.page(s.item("SITE/one")));
    first.delayMs = 200;
    Response second = Response::ok(s.page(s.item("SITE/two")));
    second.delayMs = 600; // answers well after the abandoned page would have
    s.engine.route("/web?query=k&page=1", first);
    s.engine.route("/web?query=k&page=2", second);
    s.step.read(CurrentProfile::pageUrl(s.sogou.searchUrl(u"k"_qs), 1), s.sogou);
    QTRY_COMPARE_WITH_TIMEOUT(s.engine.requestCount("/web?query=k&page=1"), 1, timeoutMs);
    // A new read abandons the one going on; only the new one is told.
    s.step.read(CurrentProfile::pageUrl(s.sogou.searchUrl(u"k"_qs), 2), s.sogou);
    const ResultPageOutcome outcome = s.outcome();
    QCOMPARE(outcome.sites, QStringList { s.site("/two") });
    QCOMPARE(s.finished.count(), 1);
    QCOMPARE(s.found.count(), 1);
}

QTEST_GUILESS_MAIN(TestResultPageStep)
#include "tst_resultpagestep.moc"
