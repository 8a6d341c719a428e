#include "charset/bytestotext.h"
#include "fetch/gethtml.h"
#include "fetch/pagefetcher.h"
#include "testhttpserver.h"
#include "testproxy.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>
#include <mutex>
#include <vector>

using Response = TestHttpServer::Response;
using Cut = TestHttpServer::Cut;
using Framing = TestHttpServer::Framing;

// Lets FetchError be the type of a test data column, which QtTest keeps as a metatype value.
Q_DECLARE_METATYPE(FetchError)

namespace {

// An upper bound for waits on things that should happen. A passing test goes on as soon as its
// condition holds, so a large value costs time only on failure.
constexpr int kWaitMs = 10000;
// ThreadSanitizer slows every step several times over; time-outs that a test means to be reached
// only by a dead host are stretched by as much.
#ifdef __SANITIZE_THREAD__
constexpr int kSlowdown = 6;
#else
constexpr int kSlowdown = 1;
#endif

// A proxy set in the environment of whoever runs the tests would take requests away from the
// loopback servers, so these are cleared before the first test and after each one.
const char* const proxyVariables[]
    = { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" };

// Gives a port where a connection is refused. The system picks a free port for the probe, the
// number is read, and the probe stops listening as it goes out of scope. Nothing reserves the port
// afterwards, so it should be used soon.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Collects every `finished` of a reply, and whether the reply is still alive.
struct Watch {
    // The connection captures this object's address and has no context object to end it. A Watch
    // must therefore stay where it was built, not be copied or moved, and outlive the signal it
    // waits for.
    explicit Watch(FetchReply* r)
        : reply(r)
    {
        QObject::connect(r, &FetchReply::finished, [this](const FetchResult& result) { results.append(result); });
    }
    // Turns null when the reply is deleted, which is how tests see that a reply has gone.
    QPointer<FetchReply> reply;
    // A list and not a single result, so that a second finished signal shows up as a second entry.
    QList<FetchResult> results;
};

// Holds NUL, CR, LF and the bytes above 127, so a body handled as a C string or as text anywhere
// on its way would come out changed.
QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

// Whole copies are appended until the size is reached, then the surplus is cut: size 8 with "abc"
// grows to 9 bytes and ends as "abcabcab". The fill must not be empty, or the loop would not end.
QByteArray pattern(qint64 size, const QByteArray& fill)
{
    QByteArray b;
    while (b.size() < size)
        b.append(fill);
    b.truncate(size);
    return b;
}

// Text that does not compress much, so a cut lands inside the compressed stream.
QByteArray noise(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    // A fixed seed gives the same text in each run, so a cut at half the compressed size lands in
    // the same place.
    quint32 x = 12345;
    for (char& c : b) {
        x = x * 1103515245u + 12345u;
        c = char('a' + (x >> 16) % 26);
    }
    return b;
}

} // namespace

class TestFetch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void completes_data();
    void completes();
    void fails_data();
    void fails();
    void refusedConnection();
    void unresolvableHost();
    void rejectsWithoutRequest_data();
    void rejectsWithoutRequest();
    void redirectToOtherSchemeReadsNothing_data();
    void redirectToOtherSchemeReadsNothing();
    void finishesOnceLaterThenGoes();
    void reportsWhereRedirectsEnd();
    void abortStopsEverything();
    void abortAllStopsEverything();
    void sendsOnlyDefaultAndGivenHeaders();
    void getHtmlNoCacheSendsIfModifiedSinceZero();
    void pageTexts_data();
    void pageTexts();
    void callbackNotRunAfterContextDestroyed();
    void callbackNotRunAfterAbort();
    void reusesConnections();
    void manyPagesSixteenInFlight();
    void servesOtherLoopbackAddress();
    void serverRecordsRequestsInOrder();

    void outcomes_data();
    void outcomes();
    void cutAtTheLimit_data();
    void cutAtTheLimit();
    void resultDetails();
    void userAgent();
    void keepsCookies();
    void perHostLimit_data();
    void perHostLimit();
    void fullHostDoesNotHoldOthers();
    void perHostDelay();
    void quietRequestsMakeRoom_data();
    void quietRequestsMakeRoom();
    void retryAfter_data();
    void retryAfter();
    void retriesRunOut();
    void deadHost_data();
    void deadHost();
    void deadHostComesBack();
    void proxies_data();
    void proxies();
    void hostsDealtToThreads_data();
    void hostsDealtToThreads();

private:
    // Turns the asynchronous get() into a blocking call for tests that need one page at a time.
    FetchResult fetch(const QString& url, const HeaderList& headers = {});
    // Runs `urls` with `window` requests at a time, as the scans do; results in list order.
    QList<FetchResult> fetchAll(const QStringList& urls, int window);

    // Shared by all the tests and kept on one port, so the data functions can already build URLs
    // from it.
    TestHttpServer m_server;
    // Replaced for each row, so settings made by one row do not reach the next.
    std::unique_ptr<PageFetcher> m_fetcher;
};

void TestFetch::initTestCase()
{
    for (const char* name : proxyVariables)
        qunsetenv(name);
    // Has to happen here: data functions call url() and baseUrl(), and QtTest runs them before
    // init().
    QVERIFY(m_server.listen());
}

void TestFetch::init()
{
    m_fetcher = std::make_unique<PageFetcher>();
    // Only the record of requests is cleared. Routes made in a data function must last through all
    // its rows, and this runs before each of those rows.
    m_server.clearRequests();
}

void TestFetch::cleanup()
{
    // Goes first, so that requests left over from a failed test end before the handler and the
    // environment change under them.
    m_fetcher.reset();
    m_server.setHandler({});
    // Done here and not at the end of proxies(), because a failed check returns from that test
    // early while cleanup() still runs.
    for (const char* name : proxyVariables)
        qunsetenv(name);
}

FetchResult TestFetch::fetch(const QString& url, const HeaderList& headers)
{
    Watch w(m_fetcher->get(url, headers));
    // Connecting after get() has returned loses nothing, because finished is not emitted inside
    // get(); rejectsWithoutRequest() checks that for requests refused at once.
    QSignalSpy done(w.reply.data(), &FetchReply::finished);
    // QVERIFY contains a plain return, which does not compile in a function with a result. Inside
    // the lambda a failure is still recorded, and this function goes on to its own return.
    [&] { QVERIFY(done.wait(kWaitMs)); }();
    // If no result came, this gives a default-made one instead of reading past the end of the
    // list.
    return w.results.value(0);
}

void TestFetch::completes_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const QByteArray gbk = "<title>\xd6\xd0\xce\xc4</title>a@b.cn";
    const QByteArray utf8 = "<title>\xe4\xb8\xad\xe6\x96\x87</title>\xff\xfe";
    QTest::newRow("ascii") << Response::ok("<html>hello</html>") << QByteArray("/a") << 200
                           << QByteArray("<html>hello</html>");
    QTest::newRow("gbk bytes") << Response::ok(gbk) << QByteArray("/gbk") << 200 << gbk;
    QTest::newRow("utf-8 and stray bytes") << Response::ok(utf8) << QByteArray("/u8") << 200 << utf8;
    QTest::newRow("every byte value") << Response::ok(allBytes()) << QByteArray("/bin") << 200 << allBytes();
    QTest::newRow("empty body") << Response::ok({}) << QByteArray("/empty") << 200 << QByteArray();
    QTest::newRow("query kept") << Response::ok("q") << QByteArray("/s?wd=x&pn=10") << 200 << QByteArray("q");

    Response chunked = Response::ok(pattern(200000, "chunk"));
    chunked.framing = Framing::Chunked;
    QTest::newRow("chunked") << chunked << QByteArray("/chunked") << 200 << pattern(200000, "chunk");
    // With neither a length nor chunks, the closing of the connection is the end of the body. Here
    // a close means success, while in fails_data() it comes before an announced end and means a
    // cut.
    Response closeDelimited = Response::ok("until close");
    closeDelimited.framing = Framing::CloseDelimited;
    QTest::newRow("close-delimited") << closeDelimited << QByteArray("/cd") << 200 << QByteArray("until close");

    const QByteArray page = pattern(300000, "<p>gzip \xd6\xd0 body</p>\n");
    QTest::newRow("gzip") << Response::gzipped(page) << QByteArray("/gz") << 200 << page;
    // The 5 extra bytes make the size 3145733, so the body does not end on a round block boundary.
    QTest::newRow("gzip of zeros") << Response::gzipBomb((3 << 20) + 5) << QByteArray("/zeros") << 200
                                   << QByteArray((3 << 20) + 5, '\0');
    // 4194304 is 3 times 1398101 plus 1, so the last copy of "abc" is cut to a lone "a"; pattern()
    // cuts its copy the same way.
    Response generatedChunked = Response::generated(4 << 20, "abc");
    generatedChunked.framing = Framing::Chunked;
    QTest::newRow("generated 4 MB, chunked")
        << generatedChunked << QByteArray("/genc") << 200 << pattern(4 << 20, "abc");
    QTest::newRow("generated 4 MB") << Response::generated(4 << 20, "abc") << QByteArray("/gen") << 200
                                    << pattern(4 << 20, "abc");
    Response late = Response::ok("late");
    late.delayMs = 150;
    QTest::newRow("delayed") << late << QByteArray("/late") << 200 << QByteArray("late");

    // An error status is still an answer. completed says that the answer arrived whole, not that
    // the status was a good one, and the page sent with it is kept.
    QTest::newRow("404 keeps its page") << Response::withStatus(404, "<h1>missing</h1>") << QByteArray("/404") << 404
                                        << QByteArray("<h1>missing</h1>");
    QTest::newRow("500 keeps its page") << Response::withStatus(500, "oops") << QByteArray("/500") << 500
                                        << QByteArray("oops");
    QTest::newRow("403") << Response::withStatus(403, "no") << QByteArray("/403") << 403 << QByteArray("no");
    QTest::newRow("418 unusual status") << Response::withStatus(418, "teapot") << QByteArray("/418") << 418
                                        << QByteArray("teapot");
    QTest::newRow("304") << Response::withStatus(304) << QByteArray("/304") << 304 << QByteArray();
    // The length of a 304 is that of the page it stands for, which is not sent.
    Response notModified = Response::withStatus(304);
    notModified.header("Content-Length", "1000000000");
    QTest::newRow("304 naming a large page") << notModified << QByteArray("/304big") << 304 << QByteArray();

    // A gzip body may be several members; curl's own decoder fails such a body.
    Response members = Response::ok(TestHttpServer::gzip(page) + TestHttpServer::gzip("<p>more</p>"));
    members.header("Content-Encoding", "gzip");
    QTest::newRow("gzip of two members") << members << QByteArray("/gz2") << 200 << page + "<p>more</p>";
    Response deflated = Response::ok(QByteArray::fromBase64("eJyzySjJzbEDAAejAjA=")); // zlib of "<html>"
    deflated.header("Content-Encoding", "deflate");
    QTest::newRow("deflate") << deflated << QByteArray("/deflate") << 200 << QByteArray("<html>");
}

void TestFetch::completes()
{
    QFETCH(Response, response);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_server.route(target, response);

    const FetchResult r = fetch(m_server.url(target));
    QVERIFY2(r.completed, qPrintable(r.error));
    QCOMPARE(r.status, status);
    // Sizes are compared first so that a failure names two numbers; the bodies, which can be
    // megabytes long, are then compared without being printed.
    QCOMPARE(r.body.size(), body.size());
    QVERIFY(r.body == body);
    QVERIFY(r.error.isEmpty());
    QCOMPARE(r.url, m_server.url(target));
    // Counts retries as well: an answer such as 403 or 500 is taken as it is and the page is not
    // asked for again.
    QCOMPARE(m_server.requestCount(target), 1);
}

void TestFetch::fails_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<qint64>("maxBody");
    // The server would hold the connection forever; the client must let go of it.
    QTest::addColumn<bool>("endless");

    const QByteArray page = pattern(100000, "0123456789");
    // Long enough that the rows using it fail for their own reason and not by time-out. The stall
    // rows use 300 ms, since for them the time-out is the expected end.
    const int t = 30000;
    const qint64 cap = 32LL << 20;
    QTest::newRow("reset before headers") << Response::dropBeforeHeaders(Cut::Reset) << t << cap << false;
    QTest::newRow("closed before headers") << Response::dropBeforeHeaders(Cut::Close) << t << cap << false;
    QTest::newRow("reset mid-body") << Response::closeMidBody(page, 5000, Cut::Reset) << t << cap << false;
    QTest::newRow("closed mid-body") << Response::closeMidBody(page, 5000) << t << cap << false;
    Response error404Cut = Response::closeMidBody(page, 5000);
    error404Cut.status = 404;
    Response gzipCut = Response::gzipped(noise(100000));
    gzipCut.cut = Cut::Close;
    // The body is already compressed here, so half its size is a point inside the gzip stream,
    // after its start and before its trailer.
    gzipCut.cutAfter = gzipCut.body.size() / 2;
    QTest::newRow("gzip closed mid-body") << gzipCut << t << cap << false;
    // The row above holds its own copy of the response, so changing the cut now affects only the
    // next row.
    gzipCut.cut = Cut::Reset;
    QTest::newRow("gzip reset mid-body") << gzipCut << t << cap << false;
    QTest::newRow("404 closed mid-body") << error404Cut << t << cap << false;
    Response chunkedGzipCut = Response::gzipped(noise(100000));
    chunkedGzipCut.framing = Framing::Chunked;
    chunkedGzipCut.cut = Cut::Close;
    chunkedGzipCut.cutAfter = chunkedGzipCut.body.size() / 2;
    // In a chunked body the end is marked by a last empty chunk. The close comes before it, which
    // is what tells a cut from a finished body.
    QTest::newRow("chunked gzip closed mid-body") << chunkedGzipCut << t << cap << false;

    QTest::newRow("stall before first byte") << Response::dropBeforeHeaders(Cut::Stall) << 300 << cap << true;
    QTest::newRow("stall mid-body") << Response::stallMidBody(page, 5000) << 300 << cap << true;

    // The length of 100000 is announced up front, so the limit of 1000 can be applied before the
    // body is read. In the next two rows no length is known, and the bytes have to be counted as
    // they come.
    QTest::newRow("announced length over cap") << Response::ok(page) << t << qint64(1000) << false;
    Response chunked = Response::ok(page);
    chunked.framing = Framing::Chunked;
    QTest::newRow("chunked body over cap") << chunked << t << qint64(1000) << false;
    Response closeDelimited = Response::ok(page);
    closeDelimited.framing = Framing::CloseDelimited;
    QTest::newRow("unannounced body over cap") << closeDelimited << t << qint64(1000) << false;
    // The repeated digits compress to far less than 50000 bytes but inflate to 100000, so this
    // passes only if the limit counts inflated bytes.
    QTest::newRow("gzip inflates over cap") << Response::gzipped(page) << t << qint64(50000) << false;
    // Marked endless because the server still has most of the gigabyte to send when 32 MB are
    // reached; the client has to drop the connection itself.
    QTest::newRow("1 GB body at the default cap") << Response::generated(1LL << 30) << t << cap << true;
    Response endlessChunked = Response::generated(1LL << 30);
    endlessChunked.framing = Framing::Chunked;
    QTest::newRow("1 GB chunked body at the default cap") << endlessChunked << t << cap << true;
    // Deflate shrinks zeros about a thousand times, so some 1 MB travels. That is far below the
    // limit of 32 MB, and only the inflated size can reach it.
    QTest::newRow("1 GB gzip bomb at the default cap") << Response::gzipBomb(1LL << 30) << t << cap << false;
    Response bombChunked = Response::gzipBomb(1LL << 30);
    bombChunked.framing = Framing::Chunked;
    QTest::newRow("chunked gzip bomb, small cap") << bombChunked << t << qint64(1 << 20) << false;

    Response corrupt = Response::ok("this is not gzip at all");
    corrupt.header("Content-Encoding", "gzip");
    QTest::newRow("corrupt gzip") << corrupt << t << cap << false;

    Response chunkedCut = Response::closeMidBody(page, 5000);
    chunkedCut.framing = Framing::Chunked;
    QTest::newRow("chunked closed mid-body") << chunkedCut << t << cap << false;
    // The whole body arrives, but the gzip stream in it stops short: curl's own decoder passes
    // this as a whole page.
    Response shortStream = Response::ok(TestHttpServer::gzip(noise(100000)).chopped(1000));
    shortStream.header("Content-Encoding", "gzip");
    QTest::newRow("gzip stream cut inside a whole body") << shortStream << t << cap << false;
}

void TestFetch::fails()
{
    QFETCH(Response, response);
    QFETCH(int, timeoutMs);
    QFETCH(qint64, maxBody);
    QFETCH(bool, endless);
    m_server.route("/bad", response);
    m_fetcher->setLimits({ timeoutMs, maxBody, 10 });

    const FetchResult r = fetch(m_server.url("/bad"));
    QVERIFY2(!r.completed, qPrintable(QString::number(r.status) + u' ' + QString::number(r.body.size())));
    // What arrived before the failure is not handed over, so a caller cannot take part of a page
    // for the whole.
    QVERIFY(r.body.isEmpty());
    QVERIFY(!r.error.isEmpty());
    // A connection dropped before any answer is tried once more, and the client itself may resend
    // each try once.
    QVERIFY(m_server.requestCount("/bad") >= 1 && m_server.requestCount("/bad") <= 4);
    // A request has left the count by the time its result is delivered.
    QCOMPARE(m_fetcher->inFlight(), 0);
    if (endless)
        QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, kWaitMs);
}

void TestFetch::refusedConnection()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    const FetchResult r = fetch(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
    QVERIFY(!r.completed);
    // Status 0 stands for no answer at all, as opposed to an answer with an error status.
    QCOMPARE(r.status, 0);
    QVERIFY(!r.error.isEmpty());
}

void TestFetch::unresolvableHost()
{
    // The .invalid domain is reserved and does not resolve, so this fails the same way on any
    // network.
    const FetchResult r = fetch(QStringLiteral("http://no-such-host.invalid/page.html"));
    QVERIFY(!r.completed);
    QCOMPARE(r.status, 0);
    QVERIFY(r.body.isEmpty());
    QVERIFY(!r.error.isEmpty());
}

void TestFetch::rejectsWithoutRequest_data()
{
    QTest::addColumn<QString>("url");
    const QString base = m_server.baseUrl().toString();
    // Host and port of the running server. Rows built from it would reach a live listener if the
    // fetcher guessed a scheme or tried the wrong one, and the request count would show it.
    const QString hostPort = m_server.baseUrl().authority();
    QTest::newRow("empty") << QString();
    QTest::newRow("garbage") << QStringLiteral("not a url at all");
    QTest::newRow("relative path") << QStringLiteral("/page.html");
    QTest::newRow("host without scheme") << hostPort + QStringLiteral("/page.html");
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("ftp") << QStringLiteral("ftp://") + hostPort + QStringLiteral("/page.html");
    QTest::newRow("mailto") << QStringLiteral("mailto:a@b.cn");
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)");
    QTest::newRow("scheme only") << QStringLiteral("http://");
    QTest::newRow("no host") << QStringLiteral("http:/page.html");
}

void TestFetch::rejectsWithoutRequest()
{
    QFETCH(QString, url);
    Watch w(m_fetcher->get(url));
    // Even a URL that is refused straight away is reported later, from the event loop. The caller
    // thus has time to connect to finished after get() returns, and until then the request counts
    // as in flight.
    QVERIFY(w.results.isEmpty());
    QCOMPARE(m_fetcher->inFlight(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.results.size(), 1, kWaitMs);
    QVERIFY(!w.results[0].completed);
    QVERIFY(!w.results[0].error.isEmpty());
    // The URL comes back exactly as given, also when it is empty or cannot be parsed, so a caller
    // can match the result to its request.
    QCOMPARE(w.results[0].url, url);
    QCOMPARE(m_fetcher->inFlight(), 0);
    QCOMPARE(m_server.requestCount(), 0);
}

void TestFetch::redirectToOtherSchemeReadsNothing_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("file") << QByteArray("file:///etc/passwd");
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/x");
    // The content is in the URL itself, so following this redirect would need no network and would
    // give a body; the test expects none.
    QTest::newRow("data") << QByteArray("data:text/html,secret");
}

void TestFetch::redirectToOtherSchemeReadsNothing()
{
    QFETCH(QByteArray, location);
    m_server.route("/away", Response::redirect(location));
    const FetchResult r = fetch(m_server.url("/away"));
    QVERIFY(!r.completed);
    QVERIFY(r.body.isEmpty());
    // Just the request that got the redirect; nothing further was asked for.
    QCOMPARE(m_server.requestCount(), 1);
}

void TestFetch::finishesOnceLaterThenGoes()
{
    m_server.route("/once", Response::ok("x"));
    m_server.route("/hop", Response::redirect("/once", 301));
    // Each of the two paths redirects to the other, so only a limit in the client can end the
    // fetch.
    m_server.routeRedirectLoop("/ping", "/pong");
    for (const QByteArray& target : { QByteArray("/once"), QByteArray("/hop"), QByteArray("/ping") }) {
        Watch w(m_fetcher->get(m_server.url(target)));
        QVERIFY(w.results.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(w.results.size(), 1, kWaitMs);
        // The reply deletes itself after finished, so callers must not keep a bare pointer to it.
        // Counting the results again afterwards shows that no second signal came on the way out.
        QTRY_VERIFY(w.reply.isNull());
        QCOMPARE(w.results.size(), 1);
    }
    // The redirect was followed; the loop stopped at the limit of 10 redirects.
    QCOMPARE(m_server.requestCount("/once"), 2);
    // The first request plus 10 followed redirects, shared between the two paths.
    QCOMPARE(m_server.requestCount("/ping") + m_server.requestCount("/pong"), 11);
}

void TestFetch::reportsWhereRedirectsEnd()
{
    m_server.route("/end", Response::ok("x"));
    m_server.route("/hop", Response::redirect("/end", 301));
    m_server.route("/gone", Response::redirect("/end", 302));
    m_server.route("/end-missing", Response::withStatus(404));
    m_server.route("/to-missing", Response::redirect("/end-missing"));
    // Without a redirect finalUrl equals the URL asked for. With one it is where the chain ended,
    // even if the page there is a 404.
    QCOMPARE(fetch(m_server.url("/end")).finalUrl, m_server.url("/end"));
    QCOMPARE(fetch(m_server.url("/hop")).finalUrl, m_server.url("/end"));
    QCOMPARE(fetch(m_server.url("/gone")).finalUrl, m_server.url("/end"));
    QCOMPARE(fetch(m_server.url("/to-missing")).finalUrl, m_server.url("/end-missing"));
}

void TestFetch::abortStopsEverything()
{
    m_server.route("/slow", Response::stallMidBody(pattern(10000, "s"), 100));
    m_server.route("/fast", Response::ok("f"));
    Watch w(m_fetcher->get(m_server.url("/slow")));
    // Waits until the server has the request, so that the abort hits a transfer under way and not
    // one still to be sent.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/slow"), 1, kWaitMs);
    QCOMPARE(m_fetcher->inFlight(), 1);

    w.reply->abort();
    // The second call must do nothing: the reply is already aborted but still exists until the
    // event loop deletes it.
    w.reply->abort();
    // The count drops at once, whereas the deletion of the reply and the closing of the socket are
    // waited for below.
    QCOMPARE(m_fetcher->inFlight(), 0);
    QTRY_VERIFY(w.reply.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, kWaitMs);
    // Anything still queued for the aborted reply would have arrived before this later fetch.
    QVERIFY(fetch(m_server.url("/fast")).completed);
    QVERIFY(w.results.isEmpty());
}

void TestFetch::abortAllStopsEverything()
{
    m_server.route("/slow", Response::stallMidBody(pattern(10000, "s"), 100));
    m_server.route("/fast", Response::ok("f"));
    // Each Watch is held by pointer because its address is captured in a connection and must not
    // change when the list grows.
    QList<std::shared_ptr<Watch>> watches;
    for (int i = 0; i < 4; ++i)
        watches.append(std::make_shared<Watch>(m_fetcher->get(m_server.url("/slow"))));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/slow"), 4, kWaitMs);
    // Added last, with no event loop run before abortAll(), so its failure is still waiting to be
    // delivered. That pending result has to be dropped together with the four running transfers.
    watches.append(std::make_shared<Watch>(m_fetcher->get(QStringLiteral("file:///etc/passwd"))));
    QCOMPARE(m_fetcher->inFlight(), 5);

    m_fetcher->abortAll();
    QCOMPARE(m_fetcher->inFlight(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, kWaitMs);
    QVERIFY(fetch(m_server.url("/fast")).completed);
    for (const auto& w : watches) {
        QVERIFY(w->reply.isNull());
        QVERIFY(w->results.isEmpty());
    }

    // Dropping the fetcher itself aborts what it still has in flight.
    Watch last(m_fetcher->get(m_server.url("/slow")));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/slow"), 5, kWaitMs);
    m_fetcher.reset();
    // No event loop has run since the reset, so the reply must have been destroyed directly along
    // with the fetcher.
    QVERIFY(last.reply.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, kWaitMs);
    QVERIFY(last.results.isEmpty());
}

void TestFetch::sendsOnlyDefaultAndGivenHeaders()
{
    m_server.route("/h", Response::ok("h"));
    QVERIFY(fetch(m_server.url("/h")).completed);
    QVERIFY(fetch(m_server.url("/h"), { { "X-Probe", "1" } }).completed);

    const QList<TestHttpServer::Request> seen = m_server.requestsFor("/h");
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].requestLine, QByteArray("GET /h HTTP/1.1"));
    QCOMPARE(seen[0].method, QByteArray("GET"));
    // Any of these could bring back a 304, a cached copy or a page made for a known visitor
    // instead of the plain page.
    for (const char* name : { "If-Modified-Since", "If-None-Match", "Cache-Control", "Pragma", "Cookie" })
        QVERIFY2(!seen[0].hasHeader(name), name);
    QVERIFY(!seen[0].hasHeader("X-Probe"));
    // Given to the fetcher as "X-Probe" and looked up in lower case, since header names do not
    // depend on case.
    QCOMPARE(seen[1].header("x-probe"), QByteArray("1"));
    QCOMPARE(seen[0].header("Host"), m_server.baseUrl().authority().toLatin1());
}

void TestFetch::getHtmlNoCacheSendsIfModifiedSinceZero()
{
    m_server.route("/page", Response::ok("<html>p</html>"));
    m_server.route("/gone", Response::withStatus(404, "<html>gone</html>"));
    QObject context;
    int calls = 0;
    // /page appears twice so that an answer taken from a cache would leave a request missing from
    // the six expected: three targets, each fetched by both functions.
    for (const QByteArray& target : { QByteArray("/page"), QByteArray("/gone"), QByteArray("/page") }) {
        GetHtmlNoCache(
            *m_fetcher, m_server.url(target), QStringLiteral("UTF-8"), &context, [&calls](const QString&) { ++calls; });
        GetHtml(*m_fetcher, m_server.url(target), &context, [&calls](const QString&) { ++calls; });
    }
    QTRY_COMPARE_WITH_TIMEOUT(calls, 6, kWaitMs);

    int noCache = 0;
    for (const TestHttpServer::Request& r : m_server.requests()) {
        QCOMPARE(r.requestLine, "GET " + r.target + " HTTP/1.1");
        // Searches the recorded headers for the exact spelling, unlike hasHeader(), so the letter
        // case as sent is checked too.
        const auto it = std::find_if(
            r.headers.cbegin(), r.headers.cend(), [](const auto& h) { return h.first == "If-Modified-Since"; });
        if (it != r.headers.cend()) {
            QCOMPARE(it->second, QByteArray("0"));
            ++noCache;
        }
    }
    QCOMPARE(m_server.requestCount(), 6);
    // Three with the header and three without: GetHtml() must not send it.
    QCOMPARE(noCache, 3);
}

void TestFetch::pageTexts_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("getHtml");
    QTest::addColumn<QString>("getHtmlNoCache");

    // Sets the route and returns its URL, so a row can be written as one expression. All rows are
    // built before the first one runs, so each needs a path of its own.
    const auto at = [this](const QByteArray& target, const Response& response) {
        m_server.route(target, response);
        return m_server.url(target);
    };
    const QByteArray gbk = "<title>\xd6\xd0\xce\xc4</title>a@b.cn";
    const QString gbkText = u"<title>中文</title>a@b.cn"_qs;
    const QByteArray utf8Page = u"<meta charset=utf-8><title>中文</title>"_qs.toUtf8();
    const QString utf8Text = u"<meta charset=utf-8><title>中文</title>"_qs;
    const QString u8 = QStringLiteral("UTF-8");
    const QString gb = QStringLiteral("GB2312");

    QTest::newRow("GBK page") << at("/t/gbk", Response::ok(gbk)) << gb << gbkText << gbkText;
    QTest::newRow("gzip GBK page") << at("/t/gzgbk", Response::gzipped(gbk)) << gb << gbkText << gbkText;
    // Read as GB2312 first, a UTF-8 page comes back garbled but keeps its ASCII charset tag.
    const QString garbled = BytesToText(utf8Page, gb).value_or(QString());
    // Guards the row below: if the GB2312 reading happened to equal the UTF-8 text, the row could
    // no longer tell the two functions apart.
    QVERIFY(garbled != utf8Text && garbled.startsWith(u"<meta charset=utf-8>"));
    QTest::newRow("UTF-8 page") << at("/t/utf8", Response::ok(utf8Page)) << u8 << garbled << utf8Text;
    // The functions differ here: GetHtml() gives an empty text for an error status, while
    // GetHtmlNoCache() gives the page that came with it.
    QTest::newRow("404 page") << at("/t/404", Response::withStatus(404, u"<h1>找不到</h1>"_qs.toUtf8())) << u8
                              << QString() << u"<h1>找不到</h1>"_qs;
    QTest::newRow("500 page") << at("/t/500", Response::withStatus(500, "<h1>error</h1>")) << u8 << QString()
                              << QStringLiteral("<h1>error</h1>");
    QTest::newRow("empty 200") << at("/t/empty", Response::ok({})) << u8 << QString() << QString();
    QTest::newRow("304") << at("/t/304", Response::withStatus(304)) << u8 << QString() << QString();
    // The connection breaks after 5 bytes. Both functions give an empty text and not the part that
    // arrived.
    QTest::newRow("reset mid-body") << at("/t/reset", Response::closeMidBody(gbk, 5, Cut::Reset)) << gb << QString()
                                    << QString();
    Response cut404 = Response::closeMidBody("<h1>gone</h1>", 4);
    cut404.status = 404;
    QTest::newRow("404 cut mid-body") << at("/t/404cut", cut404) << u8 << QString() << QString();
    QTest::newRow("unresolvable host") << QStringLiteral("http://nowhere.invalid/") << u8 << QString() << QString();
    QTest::newRow("unsupported scheme") << QStringLiteral("file:///etc/passwd") << u8 << QString() << QString();
}

void TestFetch::pageTexts()
{
    QFETCH(QString, url);
    QFETCH(QString, charset);
    QFETCH(QString, getHtml);
    QFETCH(QString, getHtmlNoCache);

    QObject context;
    // Empty text is a valid answer in many rows, so an optional is needed to tell it from a
    // callback that has not run.
    std::optional<QString> plain;
    std::optional<QString> noCache;
    GetHtml(*m_fetcher, url, &context, [&plain](const QString& text) { plain = text; });
    GetHtmlNoCache(*m_fetcher, url, charset, &context, [&noCache](const QString& text) { noCache = text; });
    QTRY_VERIFY_WITH_TIMEOUT(plain && noCache, kWaitMs);
    QCOMPARE(*plain, getHtml);
    QCOMPARE(*noCache, getHtmlNoCache);
}

void TestFetch::callbackNotRunAfterContextDestroyed()
{
    m_server.route("/slow", Response::stallMidBody(pattern(1000, "s"), 10));
    m_server.route("/fast", Response::ok("f"));
    auto context = std::make_unique<QObject>();
    int calls = 0;
    // One page that stalls and one that would finish soon: without the tie to the context, the
    // second would run its callback during the later fetch.
    QPointer<FetchReply> a
        = GetHtml(*m_fetcher, m_server.url("/slow"), context.get(), [&calls](const QString&) { ++calls; });
    QPointer<FetchReply> b = GetHtmlNoCache(*m_fetcher, m_server.url("/fast"), QStringLiteral("UTF-8"), context.get(),
        [&calls](const QString&) { ++calls; });
    // Both requests are still in flight, as no event loop has run since they were made.
    context.reset();
    // Nobody is left to read these pages, so they are dropped too.
    QCOMPARE(m_fetcher->inFlight(), 0);
    QTRY_VERIFY(a.isNull() && b.isNull());
    QVERIFY(fetch(m_server.url("/fast")).completed);
    QCOMPARE(calls, 0);
}

void TestFetch::callbackNotRunAfterAbort()
{
    m_server.route("/fast", Response::ok("f"));
    QObject context;
    int calls = 0;
    FetchReply* reply = GetHtml(*m_fetcher, m_server.url("/fast"), &context, [&calls](const QString&) { ++calls; });
    reply->abort();
    // Adds 10 where the aborted request would add 1, so the sum tells which callback ran: 10 is
    // right, and 11 would mean both.
    GetHtml(*m_fetcher, m_server.url("/fast"), &context, [&calls](const QString&) { calls += 10; });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 10, kWaitMs);
    QVERIFY(fetch(m_server.url("/fast")).completed);
    QCOMPARE(calls, 10);
}

void TestFetch::reusesConnections()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    // Repeats the target in the body, so an answer that went to the wrong request would be
    // noticed.
    server.setHandler([](const TestHttpServer::Request& r) { return Response::ok("page " + r.target); });
    for (int i = 0; i < 20; ++i) {
        const QByteArray target = "/p" + QByteArray::number(i);
        const FetchResult r = fetch(server.url(target));
        QVERIFY(r.completed);
        QCOMPARE(r.body, "page " + target);
    }
    QCOMPARE(server.requestCount(), 20);
    // The pages are fetched one after another, so each new request finds the previous connection
    // idle and can use it again.
    QCOMPARE(server.connectionCount(), 1);
}

void TestFetch::manyPagesSixteenInFlight()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    // Every tenth page, those ending in 7, is a 404: 40 of the 400. Mixed statuses show that an
    // error answer does not upset the requests around it.
    server.setHandler([](const TestHttpServer::Request& r) {
        if (r.target.endsWith("7"))
            return Response::withStatus(404, "missing " + r.target);
        return Response::ok("<html>" + r.target + "</html>");
    });
    const int total = 400;
    QHash<int, int> finished;
    QEventLoop allDone;
    int wrong = 0;
    int next = 0;
    // Starts the next page and, when that one finishes, calls itself for another. With 16 started
    // by hand below, 16 stay in flight until the pages run out. It also means that get() is called
    // from inside a finished handler, which must work.
    std::function<void()> startOne = [&] {
        const int i = next++;
        const QByteArray target = "/page/" + QByteArray::number(i);
        FetchReply* reply = m_fetcher->get(server.url(target));
        connect(reply, &FetchReply::finished, this, [&, i, target](const FetchResult& r) {
            // Counts per page: the number of keys tells how many pages came, and a value above 1
            // would mean that one of them finished twice.
            ++finished[i];
            const bool missing = target.endsWith("7");
            const QByteArray expected
                = missing ? QByteArray("missing " + target) : QByteArray("<html>" + target + "</html>");
            if (!r.completed || r.status != (missing ? 404 : 200) || r.body != expected)
                ++wrong;
            if (next < total)
                startOne();
            if (finished.size() == total)
                allDone.quit();
        });
    };
    for (int i = 0; i < 16; ++i)
        startOne();
    // Exact, because no event loop has run yet and so nothing can have finished.
    QCOMPARE(m_fetcher->inFlight(), 16);
    // A plain event loop, not QTRY's polling, which would sleep between events.
    QTimer::singleShot(60000, &allDone, &QEventLoop::quit);
    allDone.exec();
    QCOMPARE(int(finished.size()), total);
    QCOMPARE(wrong, 0);
    QVERIFY(std::all_of(finished.cbegin(), finished.cend(), [](int n) { return n == 1; }));
    QCOMPARE(server.requestCount(), total);
    QTRY_COMPARE(m_fetcher->inFlight(), 0);
}

void TestFetch::servesOtherLoopbackAddress()
{
    TestHttpServer server;
    // Not every system answers on the whole 127.x range without setup, so the test is skipped
    // there and does not fail.
    if (!server.listen(QHostAddress(QStringLiteral("127.0.0.2"))))
        QSKIP("127.0.0.2 is not available here");
    QCOMPARE(server.baseUrl().host(), QStringLiteral("127.0.0.2"));
    server.route("/", Response::ok("two"));
    const FetchResult r = fetch(server.url("/"));
    QVERIFY(r.completed);
    QCOMPARE(r.body, QByteArray("two"));
}

void TestFetch::serverRecordsRequestsInOrder()
{
    QSignalSpy seen(&m_server, &TestHttpServer::requestReceived);
    // Non-ASCII is percent-encoded by the client; the server records the target as sent.
    const QByteArray encoded = "/%E6%90%9C%E7%B4%A2?q=%E4%B8%AD%E6%96%87";
    m_server.route(encoded, Response::ok("found"));
    // The second header has an empty value. It must still reach the server as a header, not be
    // dropped as if it were unset.
    const FetchResult r = fetch(
        m_server.baseUrl().toString() + QStringLiteral("/搜索?q=中文"), { { "X-First", "a b" }, { "X-Second", "" } });
    QVERIFY(r.completed);
    QCOMPARE(r.body, QByteArray("found"));
    QCOMPARE(seen.size(), 1);
    // The request as carried by the signal, which has to be the complete record and not just a
    // notice that something came.
    const auto request = seen[0][0].value<TestHttpServer::Request>();
    QCOMPARE(request.target, encoded);
    QCOMPARE(m_server.requestCount(encoded), 1);

    QList<QByteArray> names;
    for (const auto& [name, value] : request.headers)
        names.append(name);
    QVERIFY(names.indexOf("X-First") >= 0);
    QVERIFY(names.indexOf("X-First") < names.indexOf("X-Second"));
    QCOMPARE(request.header("X-First"), QByteArray("a b"));
    QVERIFY(request.hasHeader("X-Second"));
    QVERIFY(request.header("X-Second").isEmpty());

    // A path with no route gets a 404 from the server, which to the fetcher is an ordinary
    // completed answer.
    const FetchResult unknown = fetch(m_server.url("/nowhere"));
    QVERIFY(unknown.completed);
    QCOMPARE(unknown.status, 404);
    QCOMPARE(m_server.requests().last().target, QByteArray("/nowhere"));
}

QList<FetchResult> TestFetch::fetchAll(const QStringList& urls, int window)
{
    // Sized up front so that each result goes to the place of its URL, whatever order the pages
    // finish in.
    QList<FetchResult> results(urls.size());
    qsizetype next = 0;
    qsizetype done = 0;
    QEventLoop allDone;
    std::function<void()> startOne = [&] {
        const qsizetype i = next++;
        connect(m_fetcher->get(urls.at(i)), &FetchReply::finished, this, [&, i](const FetchResult& r) {
            results[i] = r;
            // The done check comes first: after the last result there is nothing to start and the
            // loop can end. Near the end next has already reached the size, and the remaining
            // requests just run out.
            if (++done == urls.size())
                allDone.quit();
            else if (next < urls.size())
                startOne();
        });
    };
    // The second condition covers a list shorter than the window.
    for (int i = 0; i < window && next < urls.size(); ++i)
        startOne();
    QTimer::singleShot(120000, &allDone, &QEventLoop::quit);
    // With an empty list nothing would ever end the loop before the timer, so it is not entered.
    // After a time-out the places not reached keep default-made results, which the callers' checks
    // then reject.
    if (done < urls.size())
        allDone.exec();
    return results;
}

void TestFetch::outcomes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<qint64>("maxBody");
    QTest::addColumn<FetchError>("kind");
    QTest::addColumn<bool>("completed");

    const auto at = [this](const QByteArray& target, const Response& response) {
        m_server.route(target, response);
        return m_server.url(target);
    };
    const QByteArray page = pattern(100000, "0123456789");
    const int t = 30000;
    const qint64 cap = 32LL << 20;
    QTest::newRow("page") << at("/o/page", Response::ok("p")) << t << cap << FetchError::None << true;
    QTest::newRow("404 is an answer") << at("/o/404", Response::withStatus(404, "no")) << t << cap << FetchError::None
                                      << true;
    QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()) << t << cap
                             << FetchError::Refused << false;
    QTest::newRow("host not found") << QStringLiteral("http://nowhere.invalid/") << t << cap << FetchError::HostNotFound
                                    << false;
    QTest::newRow("silent before the answer")
        << at("/o/stall", Response::dropBeforeHeaders(Cut::Stall)) << 300 << cap << FetchError::TimedOut << false;
    QTest::newRow("silent mid-body") << at("/o/stallbody", Response::stallMidBody(page, 100)) << 300 << cap
                                     << FetchError::TimedOut << false;
    QTest::newRow("reset before the answer")
        << at("/o/reset", Response::dropBeforeHeaders(Cut::Reset)) << t << cap << FetchError::Reset << false;
    QTest::newRow("reset mid-body") << at("/o/resetbody", Response::closeMidBody(page, 100, Cut::Reset)) << t << cap
                                    << FetchError::Reset << false;
    Response chunkedCut = Response::closeMidBody(page, 5000);
    chunkedCut.framing = Framing::Chunked;
    QTest::newRow("chunked body cut") << at("/o/chunkcut", chunkedCut) << t << cap << FetchError::Reset << false;
    QTest::newRow("announced over the limit")
        << at("/o/big", Response::ok(page)) << t << qint64(1000) << FetchError::TooLarge << false;
    QTest::newRow("inflates over the limit")
        << at("/o/bomb", Response::gzipBomb(10 << 20)) << t << qint64(1 << 20) << FetchError::TooLarge << false;
    m_server.routeRedirectLoop("/o/ping", "/o/pong");
    QTest::newRow("redirect loop") << m_server.url("/o/ping") << t << cap << FetchError::RedirectLoop << false;
    QTest::newRow("file URL") << QStringLiteral("file:///etc/passwd") << t << cap << FetchError::NotHttp << false;
    QTest::newRow("redirect to ftp") << at("/o/ftp", Response::redirect("ftp://127.0.0.1/x")) << t << cap
                                     << FetchError::NotHttp << false;
    Response corrupt = Response::ok("this is not gzip at all");
    corrupt.header("Content-Encoding", "gzip");
    QTest::newRow("corrupt gzip") << at("/o/corrupt", corrupt) << t << cap << FetchError::BadResponse << false;
    Response brotli = Response::ok("\x0b\x02\x80hello\x03");
    brotli.header("Content-Encoding", "br");
    QTest::newRow("unknown coding") << at("/o/br", brotli) << t << cap << FetchError::BadResponse << false;
    // Blocked pages still count as answered, with their page.
    for (const int status : { 403, 429, 503 })
        QTest::addRow("%d", status) << at("/o/" + QByteArray::number(status), Response::withStatus(status, "busy")) << t
                                    << cap << FetchError::Blocked << true;
    QTest::newRow("404 is no block") << at("/o/404", Response::withStatus(404, "gone")) << t << cap << FetchError::None
                                     << true;
}

void TestFetch::outcomes()
{
    QFETCH(QString, url);
    QFETCH(int, timeoutMs);
    QFETCH(qint64, maxBody);
    QFETCH(FetchError, kind);
    QFETCH(bool, completed);
    FetchSettings settings;
    settings.limits = { timeoutMs, maxBody, 10 };
    settings.retries = 0;
    m_fetcher->setSettings(settings);

    const FetchResult r = fetch(url);
    QCOMPARE(r.kind, kind);
    QCOMPARE(r.completed, completed);
    QCOMPARE(r.error.isEmpty(), completed);
    QCOMPARE(r.reason.isEmpty(), kind == FetchError::None);
    QCOMPARE(isBlocked(r), kind == FetchError::Blocked); // the fetcher and the search read one rule
    QCOMPARE(r.body.isEmpty(), !completed);
    // The time is the request's own: a time-out is not reported before it ran out.
    if (kind == FetchError::TimedOut)
        QVERIFY2(r.elapsedMs >= timeoutMs, qPrintable(QString::number(r.elapsedMs)));
    QCOMPARE(r.url, url);
}

void TestFetch::cutAtTheLimit_data()
{
    QTest::addColumn<Response>("response");
    const QByteArray page = pattern(100000, "0123456789");
    QTest::newRow("announced") << Response::ok(page);
    Response chunked = Response::ok(page);
    chunked.framing = Framing::Chunked;
    QTest::newRow("chunked") << chunked;
    QTest::newRow("gzip") << Response::gzipped(page, "text/html");
}

// Asked to, the fetcher keeps a body over the limit up to it: a completed page, flagged, with the
// bytes from the start.
void TestFetch::cutAtTheLimit()
{
    QFETCH(Response, response);
    const QByteArray page = pattern(100000, "0123456789");
    m_server.route("/cut", response);
    FetchSettings settings;
    settings.limits.maxBodyBytes = 1000;
    m_fetcher->setSettings(settings);
    FetchOptions cut;
    cut.cutAtLimit = true;
    Watch w(m_fetcher->get(m_server.url("/cut"), {}, cut));
    QSignalSpy done(w.reply.data(), &FetchReply::finished);
    QVERIFY(done.wait(kWaitMs));
    const FetchResult r = w.results.value(0);
    QVERIFY2(r.completed, qPrintable(r.error));
    QCOMPARE(r.kind, FetchError::None);
    QCOMPARE(r.status, 200);
    QVERIFY(r.truncated);
    QVERIFY(r.body.size() > 0 && r.body.size() <= 1000);
    QCOMPARE(r.body, page.first(r.body.size()));

    // The same page whole, under a higher limit, is not flagged.
    settings.limits.maxBodyBytes = 1 << 20;
    m_fetcher->setSettings(settings);
    Watch whole(m_fetcher->get(m_server.url("/cut"), {}, cut));
    QSignalSpy wholeDone(whole.reply.data(), &FetchReply::finished);
    QVERIFY(wholeDone.wait(kWaitMs));
    QVERIFY(!whole.results.value(0).truncated);
    QCOMPARE(whole.results.value(0).body, page);
}

void TestFetch::resultDetails()
{
    const QByteArray page = pattern(50000, "<p>\xd6\xd0\xce\xc4</p>");
    Response gz = Response::gzipped(page, "text/html; charset=gbk");
    // The delay is on the page behind the redirect, so the time checked below must cover the whole
    // chain and not just the first answer.
    gz.delayMs = 100;
    m_server.route("/d/page", gz);
    m_server.route("/d/hop", Response::redirect("/d/page", 301));

    const FetchResult r = fetch(m_server.url("/d/hop"));
    QVERIFY(r.completed);
    QCOMPARE(r.kind, FetchError::None);
    QCOMPARE(r.url, m_server.url("/d/hop"));
    QCOMPARE(r.finalUrl, m_server.url("/d/page"));
    QCOMPARE(r.contentType, QByteArray("text/html; charset=gbk"));
    QCOMPARE(r.bytes, gz.body.size()); // as sent, before inflating
    QCOMPARE(r.body, page);
    QVERIFY(r.elapsedMs >= 100);

    const FetchResult failed = fetch(m_server.url("/d/none"));
    QCOMPARE(failed.status, 404);
    QCOMPARE(failed.contentType, QByteArray("text/html"));
}

void TestFetch::userAgent()
{
    m_server.route("/ua", Response::ok("ua"));
    QVERIFY(fetch(m_server.url("/ua")).completed);
    const QByteArray agent = m_server.requests().last().header("User-Agent");
    QVERIFY2(agent.startsWith("Mozilla/5.0 (compatible; Qelvo/1.0"), agent.constData());

    // Changed on a fetcher that has already made a request; the next request must use the new
    // value.
    FetchSettings settings;
    settings.userAgent = QStringLiteral("Custom/2.0 (test)");
    m_fetcher->setSettings(settings);
    QVERIFY(fetch(m_server.url("/ua")).completed);
    QCOMPARE(m_server.requests().last().header("User-Agent"), QByteArray("Custom/2.0 (test)"));
}

void TestFetch::keepsCookies()
{
    // A site that sets a cookie and sends the client round to a page that wants it back.
    Response login = Response::redirect("/c/home");
    login.header("Set-Cookie", "session=42; Path=/");
    m_server.route("/c/login", login);
    m_server.route("/c/home", Response::ok("home"));
    QVERIFY(fetch(m_server.url("/c/login")).completed);
    // The cookie came with the redirect, so it has to be stored before the redirect is followed.
    // Only the name and value go back, not the Path attribute.
    QCOMPARE(m_server.requestsFor("/c/home").last().header("Cookie"), QByteArray("session=42"));
    QVERIFY(fetch(m_server.url("/c/home")).completed);
    // A separate request later sends it as well, so the cookie outlives the one that received it.
    QCOMPARE(m_server.requestsFor("/c/home").last().header("Cookie"), QByteArray("session=42"));
}

void TestFetch::perHostLimit_data()
{
    QTest::addColumn<int>("perHost");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("peak");
    // The peak is the smallest of the per-host limit, the total and the number of pages: 3 of 3,
    // 16 and 12 here, and 4 of 8, 4 and 12 in the next row.
    QTest::newRow("3 per host") << 3 << 16 << 12 << 3;
    QTest::newRow("4 in all") << 8 << 4 << 12 << 4;
    // More than the six connections that Qt's network manager allowed.
    QTest::newRow("16 to one host") << 16 << 16 << 32 << 16;
}

void TestFetch::perHostLimit()
{
    QFETCH(int, perHost);
    QFETCH(int, total);
    QFETCH(int, pages);
    QFETCH(int, peak);
    TestHttpServer server;
    QVERIFY(server.listen());
    // Holds each answer back long enough for requests to overlap; with instant answers the peak
    // might not be reached.
    server.setLatency(100);
    server.setHandler([](const TestHttpServer::Request& r) { return Response::ok("page " + r.target); });
    FetchSettings settings;
    settings.perHost = perHost;
    settings.total = total;
    m_fetcher->setSettings(settings);

    QStringList urls;
    for (int i = 0; i < pages; ++i)
        urls << server.url("/p" + QByteArray::number(i));
    // The window is the whole list, so everything is asked for at once and the limits of the
    // fetcher are all that holds requests back.
    const QList<FetchResult> results = fetchAll(urls, pages);
    for (const FetchResult& r : results)
        QVERIFY2(r.completed && r.body == "page " + QUrl(r.url).path().toLatin1(), qPrintable(r.error));
    // Equality checks both sides: the limit is not passed, and it is used in full.
    QCOMPARE(server.peakOpenConnections(), peak);
}

void TestFetch::fullHostDoesNotHoldOthers()
{
    TestHttpServer busy;
    TestHttpServer other;
    QVERIFY(busy.listen() && other.listen());
    // With 2 places and 6 pages the busy host needs three rounds of at least 200 ms, so a page
    // that queued behind them all would clearly come last.
    busy.setLatency(200);
    other.route("/", Response::ok("other"));
    FetchSettings settings;
    settings.perHost = 2;
    m_fetcher->setSettings(settings);

    QStringList order;
    for (int i = 0; i < 6; ++i) {
        connect(m_fetcher->get(busy.url("/b" + QByteArray::number(i))), &FetchReply::finished, this,
            [&order, i](const FetchResult&) { order << u"busy"_qs + QString::number(i); });
    }
    connect(m_fetcher->get(other.url("/")), &FetchReply::finished, this,
        [&order](const FetchResult& r) { order << (r.completed ? u"other"_qs : u"other failed"_qs); });
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 7, kWaitMs);
    // The other host's page went ahead of the pages waiting for the busy host.
    QVERIFY2(order.indexOf(u"other"_qs) < 2, qPrintable(order.join(u' ')));
    QCOMPARE(busy.peakOpenConnections(), 2);
}

void TestFetch::perHostDelay()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const TestHttpServer::Request&) { return Response::ok("d"); });
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals;
    // Taken when the server receives a request, so it measures the real spacing and not when the
    // fetcher meant to send.
    connect(&server, &TestHttpServer::requestReceived, this, [&] { arrivals << clock.elapsed(); });
    FetchSettings settings;
    settings.delayMs = 200;
    m_fetcher->setSettings(settings);

    QStringList urls;
    for (int i = 0; i < 4; ++i)
        urls << server.url("/d" + QByteArray::number(i));
    for (const FetchResult& r : fetchAll(urls, 4))
        QVERIFY(r.completed);
    QCOMPARE(arrivals.size(), 4);
    // A lower bound only: the wait is what is asked for, never less (with room for the loopback).
    for (qsizetype i = 1; i < arrivals.size(); ++i)
        QVERIFY2(arrivals[i] - arrivals[i - 1] >= 150, qPrintable(QString::number(arrivals[i] - arrivals[i - 1])));
}

void TestFetch::quietRequestsMakeRoom_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("perHost");
    QTest::addColumn<int>("openFactor");
    QTest::addColumn<int>("silent"); // requests to a server that accepts and says nothing
    QTest::addColumn<bool>("pagesFirst"); // the pages behind them finish before the silent ones
    QTest::newRow("silent ones step aside") << 2 << 8 << 4 << 2 << true;
    QTest::newRow("more silent ones than the total, within the cap") << 2 << 8 << 2 << 3 << true;
    // With total 2 and openFactor 2, up to 2 times 2 requests may be open. The three silent ones
    // of the row above leave one place for the pages; four leave none, so the pages wait for a
    // time-out.
    QTest::newRow("the cap on open requests holds") << 2 << 8 << 2 << 4 << false;
    // Both silent requests go quiet, but they still hold the two places of their host, and the
    // pages are on that same host.
    QTest::newRow("the per-host limit holds") << 2 << 2 << 4 << 2 << false;
    // With a total of 1 a quiet request gives up nothing, so the requests run strictly one after
    // another.
    QTest::newRow("one at a time stays strict") << 1 << 8 << 4 << 1 << false;
}

void TestFetch::quietRequestsMakeRoom()
{
    QFETCH(int, total);
    QFETCH(int, perHost);
    QFETCH(int, openFactor);
    QFETCH(int, silent);
    QFETCH(bool, pagesFirst);
    // One host for both, so that the per-host row shares its limit between them.
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const TestHttpServer::Request& r) {
        return r.target.startsWith("/silent") ? Response::dropBeforeHeaders(Cut::Stall) : Response::ok("page");
    });
    FetchSettings settings;
    settings.total = total;
    settings.perHost = perHost;
    settings.openFactor = openFactor;
    // A request goes quiet after 200 ms and times out after 1500, which leaves the pages more than
    // a second to go ahead.
    settings.quietAfterMs = 200;
    settings.limits.timeoutMs = 1500;
    m_fetcher->setSettings(settings);

    QStringList order;
    int quiet = 0;
    const auto watch = [&](const QString& name) {
        FetchReply* reply = m_fetcher->get(server.url("/" + name.toLatin1()));
        connect(reply, &FetchReply::quiet, this, [&quiet, &order, name] {
            // A failure here returns from the lambda only; the test goes on but is marked as
            // failed.
            QVERIFY2(!order.contains(name), "quiet after finished");
            ++quiet;
        });
        connect(reply, &FetchReply::finished, this, [&order, name](const FetchResult& r) {
            // A page is noted by its bare name, a failure with its text added, so the entries
            // below can be matched as "silent0" followed by the time-out text.
            order << name + (r.completed ? QString() : u" "_qs + fetchErrorText(r.kind));
        });
    };
    // The silent requests are made first, so they take the places and the pages queue up behind
    // them.
    for (int i = 0; i < silent; ++i)
        watch(u"silent"_qs + QString::number(i));
    for (int i = 0; i < 3; ++i)
        watch(u"page"_qs + QString::number(i));
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), silent + 3, kWaitMs);

    // Each silent request kept its own time-out, whoever went ahead of it.
    for (int i = 0; i < silent; ++i)
        QVERIFY2(order.contains(u"silent"_qs + QString::number(i) + u' ' + fetchErrorText(FetchError::TimedOut)),
            qPrintable(order.join(u", ")));
    const bool pagesWentAhead = order.first().startsWith(u"page");
    QVERIFY2(pagesWentAhead == pagesFirst, qPrintable(order.join(u", ")));
    // Once for each silent request and not at all for the pages, which answer in time. With a
    // total of 1 the signal is not expected even from the silent one.
    QCOMPARE(quiet, total > 1 ? silent : 0);
}

void TestFetch::retryAfter_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("retryAfter"); // "date+N": an HTTP date N seconds ahead
    QTest::addColumn<int>("capMs");
    QTest::addColumn<int>("leastWaitMs");
    // The lower bounds sit a little below the wait asked for, 900 for 1000 ms, to allow for timer
    // and network jitter.
    QTest::newRow("429, seconds") << 429 << u"1"_qs << 60000 << 900;
    // HTTP dates have whole seconds, so part of the wait is lost. At 10:00:00.9 two seconds ahead
    // is 10:00:02.9, sent as 10:00:02, which is 1.1 seconds away. One second ahead could come out
    // as almost no wait.
    QTest::newRow("503, HTTP date") << 503 << u"date+2"_qs << 60000 << 900;
    QTest::newRow("503 without Retry-After") << 503 << QString() << 60000 << 900;
    // The cap of 300 ms wins over the hour that the server asks for; without it the wait for the
    // results would run out.
    QTest::newRow("an hour, capped") << 429 << u"3600"_qs << 300 << 250;
}

void TestFetch::retryAfter()
{
    QFETCH(int, status);
    QFETCH(QString, retryAfter);
    QFETCH(int, capMs);
    QFETCH(int, leastWaitMs);
    TestHttpServer host;
    TestHttpServer other;
    QVERIFY(host.listen() && other.listen());
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals;
    // The first request for /busy gets the busy answer, as the list holds one entry by then. The
    // retry makes it two and gets the page, and other paths are answered normally from the start.
    host.setHandler([&](const TestHttpServer::Request& r) {
        if (r.target == "/busy")
            arrivals << clock.elapsed();
        if (r.target != "/busy" || arrivals.size() > 1)
            return Response::ok("fine " + r.target);
        Response busy = Response::withStatus(status, "come back later");
        if (retryAfter.startsWith(u"date+")) {
            const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(retryAfter.mid(5).toInt());
            // The C locale gives the English day and month names that an HTTP date needs, whatever
            // the language of the system.
            busy.header("Retry-After", QLocale::c().toString(when, u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_qs).toLatin1());
        } else if (!retryAfter.isEmpty()) {
            busy.header("Retry-After", retryAfter.toLatin1());
        }
        return busy;
    });
    other.route("/", Response::ok("other"));
    FetchSettings settings;
    settings.backoffCapMs = capMs;
    // One request at a time to the host, so that its next page is asked for only after the
    // answer that asks for the pause.
    settings.perHost = 1;
    m_fetcher->setSettings(settings);

    QStringList order;
    const auto note = [&order](const QString& name) {
        return [&order, name](const FetchResult& r) {
            order << name + u' ' + QString::number(r.status) + u' ' + QString::fromLatin1(r.body);
        };
    };
    // While the host waits, its other pages wait too and other hosts go on.
    connect(m_fetcher->get(host.url("/busy")), &FetchReply::finished, this, note(u"busy"_qs));
    connect(m_fetcher->get(host.url("/next")), &FetchReply::finished, this, note(u"next"_qs));
    connect(m_fetcher->get(other.url("/")), &FetchReply::finished, this, note(u"other"_qs));
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, kWaitMs);
    // The page of the other host does not wait. The busy page finishes on its retry, and /next
    // follows because the pause holds for the whole host and not just for the one URL.
    QCOMPARE(order, QStringList({ u"other 200 other"_qs, u"busy 200 fine /busy"_qs, u"next 200 fine /next"_qs }));
    QCOMPARE(arrivals.size(), 2);
    QVERIFY2(arrivals[1] - arrivals[0] >= leastWaitMs, qPrintable(QString::number(arrivals[1] - arrivals[0])));
    QCOMPARE(host.requests().last().target, QByteArray("/next"));
}

void TestFetch::retriesRunOut()
{
    m_server.route("/always", Response::withStatus(429, "slow down"));
    FetchSettings settings;
    settings.retries = 2;
    settings.backoffCapMs = 50;
    m_fetcher->setSettings(settings);
    const FetchResult r = fetch(m_server.url("/always"));
    // The first try and 2 retries. After that the last answer is handed over as it is: completed,
    // with its page, and marked Blocked.
    QCOMPARE(m_server.requestCount("/always"), 3);
    QVERIFY(r.completed);
    QCOMPARE(r.status, 429);
    QCOMPARE(r.kind, FetchError::Blocked);
    QCOMPARE(r.body, QByteArray("slow down"));
}

void TestFetch::deadHost_data()
{
    QTest::addColumn<bool>("stalls"); // the server goes silent instead of refusing connections
    QTest::newRow("server gone") << false;
    QTest::newRow("server silent") << true;
}

void TestFetch::deadHost()
{
    QFETCH(bool, stalls);
    TestHttpServer server;
    QVERIFY(server.listen());
    int answered = 0;
    QSet<QString> answeredUrls; // in the order requests arrived, which 16 in flight need not keep
    server.setHandler([&](const TestHttpServer::Request& r) {
        // The first 20 requests to arrive get a page. Everything after that meets a host that is
        // either silent or gone.
        if (answered < 20) {
            ++answered;
            answeredUrls.insert(server.url(r.target));
            return Response::ok("page " + r.target);
        }
        if (stalls)
            return Response::dropBeforeHeaders(Cut::Stall);
        // The server dies: what is open breaks, and nothing new is accepted.
        server.stopListening();
        return Response::dropBeforeHeaders(Cut::Reset);
    });
    FetchSettings settings;
    settings.perHost = 16;
    // In the silent case each page under way waits this long, so it decides how soon the host is
    // found dead.
    settings.limits.timeoutMs = 500 * kSlowdown;
    m_fetcher->setSettings(settings);

    QStringList urls;
    for (int i = 0; i < 1000; ++i)
        urls << server.url("/p" + QByteArray::number(i));
    QElapsedTimer clock;
    clock.start();
    const QList<FetchResult> results = fetchAll(urls, 16);
    qInfo("1,000 pages, the host dead after 20: %lld ms", clock.elapsed());

    QMap<FetchError, int> kinds;
    for (const FetchResult& r : results)
        ++kinds[r.kind];
    // A page completes exactly if the server answered it: no answer is lost when the host dies,
    // and no page is reported that was not served.
    for (int i = 0; i < urls.size(); ++i)
        QCOMPARE(results[i].completed, answeredUrls.contains(urls[i]));
    QCOMPARE(kinds.value(FetchError::None), 20);
    // Only the pages under way when the host died waited for their own failure.
    QVERIFY2(kinds.value(FetchError::HostNotAnswering) >= 1000 - 20 - 2 * 16,
        qPrintable(QString::number(kinds.value(FetchError::HostNotAnswering))));
    // So at most 52 requests reached the server for 1000 pages; the rest were not sent.
    QVERIFY(server.requestCount() <= 20 + 2 * 16);
}

void TestFetch::deadHostComesBack()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    // Port and URL are taken while the server listens, because it has to come back at the very
    // same place for the fetcher to see the same host.
    const quint16 port = server.port();
    const QString url = server.url("/back");
    server.route("/back", Response::ok("back"));
    FetchSettings settings;
    settings.deadHostRetryMs = 300;
    m_fetcher->setSettings(settings);

    server.close();
    // Three failures in a row make the host count as dead. Up to then each page is tried and
    // reports its own error; the fourth gets the verdict and not Refused.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(fetch(url).kind, FetchError::Refused);
    QCOMPARE(fetch(url).kind, FetchError::HostNotAnswering);
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    // After the pause one page tries the host again; its success opens the host to all.
    QTRY_VERIFY_WITH_TIMEOUT(fetch(url).completed, kWaitMs);
    QStringList urls(8, url);
    for (const FetchResult& r : fetchAll(urls, 8))
        QVERIFY(r.completed);

    // The success cleared the count: two failures do not make the host dead again.
    server.close();
    QCOMPARE(fetch(url).kind, FetchError::Refused);
    QCOMPARE(fetch(url).kind, FetchError::Refused);
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QVERIFY(fetch(url).completed);
}

void TestFetch::proxies_data()
{
    QTest::addColumn<TestProxy::Kind>("kind");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("variable"); // empty: the proxy is set in the settings
    // The second host is asked for in each row. This tells whether the proxy should see its
    // request or be passed by.
    QTest::addColumn<bool>("noProxy"); // the second host is named in no_proxy

    QTest::newRow("http proxy") << TestProxy::Kind::Http << u"http"_qs << QByteArray() << false;
    QTest::newRow("socks5 proxy") << TestProxy::Kind::Socks5 << u"socks5"_qs << QByteArray() << false;
    QTest::newRow("socks5h proxy") << TestProxy::Kind::Socks5 << u"socks5h"_qs << QByteArray() << false;
    QTest::newRow("http_proxy") << TestProxy::Kind::Http << u"http"_qs << QByteArray("http_proxy") << false;
    QTest::newRow("all_proxy, socks5") << TestProxy::Kind::Socks5 << u"socks5"_qs << QByteArray("ALL_PROXY") << false;
    QTest::newRow("http_proxy and no_proxy") << TestProxy::Kind::Http << u"http"_qs << QByteArray("http_proxy") << true;
    QTest::newRow("socks5 proxy and no_proxy") << TestProxy::Kind::Socks5 << u"socks5"_qs << QByteArray() << true;
}

void TestFetch::proxies()
{
    QFETCH(TestProxy::Kind, kind);
    QFETCH(QString, scheme);
    QFETCH(QByteArray, variable);
    QFETCH(bool, noProxy);
    TestHttpServer second;
    if (!second.listen(QHostAddress(u"127.0.0.2"_qs)))
        QSKIP("127.0.0.2 is not available here");
    TestProxy proxy(kind);
    QVERIFY(proxy.listen());
    m_server.route("/via", Response::ok("first"));
    second.route("/via", Response::ok("second"));

    // Set before the new fetcher is made below, since the one from init() was built without a
    // proxy in the environment.
    if (!variable.isEmpty())
        qputenv(variable.constData(), proxy.url(scheme).toLatin1());
    // Names the host of the second server only, so one test sees both paths: the first page
    // through the proxy, the second around it.
    if (noProxy)
        qputenv("no_proxy", "127.0.0.2");
    // The environment is read for each request; a new fetcher also sets its limits by it.
    m_fetcher = std::make_unique<PageFetcher>();
    // The proxy comes either from the environment or from the settings, not both, so a row shows
    // that its own source works.
    if (variable.isEmpty()) {
        FetchSettings settings;
        settings.proxy = proxy.url(scheme);
        m_fetcher->setSettings(settings);
    }

    const FetchResult first = fetch(m_server.url("/via"));
    const FetchResult viaSecond = fetch(second.url("/via"));
    QVERIFY2(first.completed, qPrintable(first.error));
    QCOMPARE(first.body, QByteArray("first"));
    QVERIFY2(viaSecond.completed, qPrintable(viaSecond.error));
    QCOMPARE(viaSecond.body, QByteArray("second"));
    const QString firstHost = m_server.baseUrl().authority();
    const QString secondHost = second.baseUrl().authority();
    // Bodies alone cannot show which way a request went, since both servers can also be reached
    // directly. The proxy's own list of targets can.
    QVERIFY2(proxy.targets().contains(firstHost), qPrintable(proxy.targets().join(u' ')));
    QCOMPARE(proxy.targets().contains(secondHost), !noProxy);
    // One request either way: passing the proxy by must not mean trying the page twice.
    QCOMPARE(second.requestCount("/via"), 1);

    // A SOCKS proxy tells a refused host from its own failure; an HTTP proxy answers for the host.
    const FetchResult refused = fetch(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
    if (kind == TestProxy::Kind::Socks5)
        QCOMPARE(refused.kind, FetchError::Refused);
    else
        QCOMPARE(refused.status, 502);
}

QTEST_GUILESS_MAIN(TestFetch)
#include "tst_fetch.moc"

void TestFetch::hostsDealtToThreads_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("two threads") << 2;
    QTest::newRow("four threads") << 4;
}

// Hosts on several loopback addresses, dealt to the fetch threads: each host keeps its own limit and
// its own breaker, and the limit over all hosts holds across the threads.
void TestFetch::hostsDealtToThreads()
{
    QFETCH(int, threads);
    constexpr int healthy = 6;
    constexpr int dead = 2;
    constexpr int perHostPages = 8;
    constexpr int latencyMs = 40;
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals; // of the healthy hosts' requests
    QList<QList<qint64>> hostArrivals(healthy);
    for (int h = 0; h < healthy + dead; ++h) {
        servers.push_back(std::make_unique<TestHttpServer>());
        TestHttpServer& server = *servers.back();
        QVERIFY(server.listen(QHostAddress(u"127.0.0.%1"_qs.arg(h + 1))));
        if (h < healthy) {
            server.setLatency(latencyMs);
            server.setHandler([&arrivals, &hostArrivals, &clock, h](const TestHttpServer::Request& r) {
                arrivals.append(clock.elapsed());
                hostArrivals[h].append(clock.elapsed());
                return Response::ok("host " + QByteArray::number(h) + ' ' + r.target);
            });
        } else {
            // A host that accepts and then says nothing, until the time-out.
            server.setHandler([](const TestHttpServer::Request&) { return Response::dropBeforeHeaders(Cut::Stall); });
        }
    }
    FetchSettings settings;
    settings.threads = threads;
    settings.perHost = 2;
    settings.total = 6;
    settings.quietAfterMs = 0;
    settings.deadHostFailures = 2;
    settings.limits.timeoutMs = 300 * kSlowdown;
    m_fetcher->setSettings(settings);

    QStringList urls;
    for (int i = 0; i < perHostPages; ++i) {
        for (const auto& server : servers)
            urls << server->url("/p" + QByteArray::number(i));
    }
    // Which threads read the results.
    std::mutex lock;
    QSet<QThread*> fetchThreads;
    FetchOptions options;
    options.onFetchThread = [&](FetchResult&) {
        const std::lock_guard guard(lock);
        fetchThreads.insert(QThread::currentThread());
    };
    QList<FetchResult> results(urls.size());
    int done = 0;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        connect(m_fetcher->get(urls[i], {}, options), &FetchReply::finished, this, [&, i](const FetchResult& r) {
            results[i] = r;
            ++done;
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(done, int(urls.size()), 30000 * kSlowdown);

    for (qsizetype i = 0; i < urls.size(); ++i) {
        const int h = int(i % (healthy + dead));
        const FetchResult& r = results[i];
        if (h < healthy) {
            QVERIFY2(r.completed, qPrintable(r.url + u' ' + r.error));
            QCOMPARE(r.body, "host " + QByteArray::number(h) + ' ' + QUrl(r.url).path().toLatin1());
        } else {
            QVERIFY(!r.completed);
            QVERIFY2(r.kind == FetchError::TimedOut || r.kind == FetchError::HostNotAnswering, qPrintable(r.error));
        }
    }
    // A request can only start when another has finished, which is `latencyMs` after it came: no
    // more than the limit arrive within that span (less a margin for the clock).
    const auto mostWithinLatency = [](QList<qint64> times) {
        std::sort(times.begin(), times.end());
        qsizetype most = 0;
        for (qsizetype i = 0; i < times.size(); ++i) {
            qsizetype within = 0;
            for (qsizetype j = i; j >= 0 && times[i] - times[j] < latencyMs - 10; --j)
                ++within;
            most = std::max(most, within);
        }
        return most;
    };
    QVERIFY2(mostWithinLatency(arrivals) <= settings.total, qPrintable(QString::number(mostWithinLatency(arrivals))));
    for (int h = 0; h < healthy + dead; ++h) {
        if (h < healthy)
            QVERIFY2(mostWithinLatency(hostArrivals[h]) <= settings.perHost, qPrintable(QString::number(h)));
        // A dead host is given up after two time-outs in a row; what was under way by then is the most
        // it is asked (a page may start where the first time-out made room), its other pages fail
        // without a request.
        if (h >= healthy)
            QVERIFY2(servers[size_t(h)]->requestCount() <= settings.deadHostFailures + settings.perHost - 1,
                qPrintable(QString::number(servers[size_t(h)]->requestCount())));
    }
    QCOMPARE(int(fetchThreads.size()), threads);
    QCOMPARE(fetchThreads.contains(QThread::currentThread()), threads == 1);
}
