#include "core/pagefetcher.h"
#include "core/pagetext.h"
#include "testhttpserver.h"

#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <memory>

using Response = TestHttpServer::Response;
using Cut = TestHttpServer::Cut;
using Framing = TestHttpServer::Framing;

namespace {

constexpr int kWaitMs = 10000;

// Collects every `finished` of a reply, and whether the reply is still alive.
struct Watch {
    explicit Watch(FetchReply* r)
        : reply(r)
    {
        QObject::connect(r, &FetchReply::finished, [this](const FetchResult& result) { results.append(result); });
    }
    QPointer<FetchReply> reply;
    QList<FetchResult> results;
};

QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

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

private:
    FetchResult fetch(const QString& url, const HeaderList& headers = {});

    TestHttpServer m_server;
    std::unique_ptr<PageFetcher> m_fetcher;
};

void TestFetch::initTestCase()
{
    QVERIFY(m_server.listen());
}

void TestFetch::init()
{
    m_fetcher = std::make_unique<PageFetcher>();
    m_server.clearRequests();
}

void TestFetch::cleanup()
{
    m_fetcher.reset();
    m_server.setHandler({});
}

FetchResult TestFetch::fetch(const QString& url, const HeaderList& headers)
{
    Watch w(m_fetcher->get(url, headers));
    QSignalSpy done(w.reply.data(), &FetchReply::finished);
    [&] { QVERIFY(done.wait(kWaitMs)); }();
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
    Response closeDelimited = Response::ok("until close");
    closeDelimited.framing = Framing::CloseDelimited;
    QTest::newRow("close-delimited") << closeDelimited << QByteArray("/cd") << 200 << QByteArray("until close");

    const QByteArray page = pattern(300000, "<p>gzip \xd6\xd0 body</p>\n");
    QTest::newRow("gzip") << Response::gzipped(page) << QByteArray("/gz") << 200 << page;
    QTest::newRow("gzip of zeros") << Response::gzipBomb((3 << 20) + 5) << QByteArray("/zeros") << 200
                                   << QByteArray((3 << 20) + 5, '\0');
    Response generatedChunked = Response::generated(4 << 20, "abc");
    generatedChunked.framing = Framing::Chunked;
    QTest::newRow("generated 4 MB, chunked")
        << generatedChunked << QByteArray("/genc") << 200 << pattern(4 << 20, "abc");
    QTest::newRow("generated 4 MB") << Response::generated(4 << 20, "abc") << QByteArray("/gen") << 200
                                    << pattern(4 << 20, "abc");
    Response late = Response::ok("late");
    late.delayMs = 150;
    QTest::newRow("delayed") << late << QByteArray("/late") << 200 << QByteArray("late");

    QTest::newRow("404 keeps its page") << Response::withStatus(404, "<h1>missing</h1>") << QByteArray("/404") << 404
                                        << QByteArray("<h1>missing</h1>");
    QTest::newRow("500 keeps its page") << Response::withStatus(500, "oops") << QByteArray("/500") << 500
                                        << QByteArray("oops");
    QTest::newRow("403") << Response::withStatus(403, "no") << QByteArray("/403") << 403 << QByteArray("no");
    QTest::newRow("418 unusual status") << Response::withStatus(418, "teapot") << QByteArray("/418") << 418
                                        << QByteArray("teapot");
    QTest::newRow("304") << Response::withStatus(304) << QByteArray("/304") << 304 << QByteArray();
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
    QCOMPARE(r.body.size(), body.size());
    QVERIFY(r.body == body);
    QVERIFY(r.error.isEmpty());
    QCOMPARE(r.url, m_server.url(target));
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
    gzipCut.cutAfter = gzipCut.body.size() / 2;
    QTest::newRow("gzip closed mid-body") << gzipCut << t << cap << false;
    gzipCut.cut = Cut::Reset;
    QTest::newRow("gzip reset mid-body") << gzipCut << t << cap << false;
    QTest::newRow("404 closed mid-body") << error404Cut << t << cap << false;
    Response chunkedGzipCut = Response::gzipped(noise(100000));
    chunkedGzipCut.framing = Framing::Chunked;
    chunkedGzipCut.cut = Cut::Close;
    chunkedGzipCut.cutAfter = chunkedGzipCut.body.size() / 2;
    QTest::newRow("chunked gzip closed mid-body") << chunkedGzipCut << t << cap << false;

    QTest::newRow("stall before first byte") << Response::dropBeforeHeaders(Cut::Stall) << 300 << cap << true;
    QTest::newRow("stall mid-body") << Response::stallMidBody(page, 5000) << 300 << cap << true;

    QTest::newRow("announced length over cap") << Response::ok(page) << t << qint64(1000) << false;
    Response chunked = Response::ok(page);
    chunked.framing = Framing::Chunked;
    QTest::newRow("chunked body over cap") << chunked << t << qint64(1000) << false;
    Response closeDelimited = Response::ok(page);
    closeDelimited.framing = Framing::CloseDelimited;
    QTest::newRow("unannounced body over cap") << closeDelimited << t << qint64(1000) << false;
    QTest::newRow("gzip inflates over cap") << Response::gzipped(page) << t << qint64(50000) << false;
    QTest::newRow("1 GB body at the default cap") << Response::generated(1LL << 30) << t << cap << true;
    Response endlessChunked = Response::generated(1LL << 30);
    endlessChunked.framing = Framing::Chunked;
    QTest::newRow("1 GB chunked body at the default cap") << endlessChunked << t << cap << true;
    QTest::newRow("1 GB gzip bomb at the default cap") << Response::gzipBomb(1LL << 30) << t << cap << false;
    Response bombChunked = Response::gzipBomb(1LL << 30);
    bombChunked.framing = Framing::Chunked;
    QTest::newRow("chunked gzip bomb, small cap") << bombChunked << t << qint64(1 << 20) << false;

    Response corrupt = Response::ok("this is not gzip at all");
    corrupt.header("Content-Encoding", "gzip");
    QTest::newRow("corrupt gzip") << corrupt << t << cap << false;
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
    QVERIFY(r.body.isEmpty());
    QVERIFY(!r.error.isEmpty());
    // A connection dropped before any answer is tried once more, and the client itself may resend
    // each try once.
    QVERIFY(m_server.requestCount("/bad") >= 1 && m_server.requestCount("/bad") <= 4);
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
    QCOMPARE(r.status, 0);
    QVERIFY(!r.error.isEmpty());
}

void TestFetch::unresolvableHost()
{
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
    QVERIFY(w.results.isEmpty());
    QCOMPARE(m_fetcher->inFlight(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.results.size(), 1, kWaitMs);
    QVERIFY(!w.results[0].completed);
    QVERIFY(!w.results[0].error.isEmpty());
    QCOMPARE(w.results[0].url, url);
    QCOMPARE(m_fetcher->inFlight(), 0);
    QCOMPARE(m_server.requestCount(), 0);
}

void TestFetch::redirectToOtherSchemeReadsNothing_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("file") << QByteArray("file:///etc/passwd");
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/x");
    QTest::newRow("data") << QByteArray("data:text/html,secret");
}

void TestFetch::redirectToOtherSchemeReadsNothing()
{
    QFETCH(QByteArray, location);
    m_server.route("/away", Response::redirect(location));
    const FetchResult r = fetch(m_server.url("/away"));
    QVERIFY(!r.completed);
    QVERIFY(r.body.isEmpty());
    QCOMPARE(m_server.requestCount(), 1);
}

void TestFetch::finishesOnceLaterThenGoes()
{
    m_server.route("/once", Response::ok("x"));
    m_server.route("/hop", Response::redirect("/once", 301));
    m_server.routeRedirectLoop("/ping", "/pong");
    for (const QByteArray& target : { QByteArray("/once"), QByteArray("/hop"), QByteArray("/ping") }) {
        Watch w(m_fetcher->get(m_server.url(target)));
        QVERIFY(w.results.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(w.results.size(), 1, kWaitMs);
        QTRY_VERIFY(w.reply.isNull());
        QCOMPARE(w.results.size(), 1);
    }
    // The redirect was followed; the loop stopped at the limit of 10 redirects.
    QCOMPARE(m_server.requestCount("/once"), 2);
    QCOMPARE(m_server.requestCount("/ping") + m_server.requestCount("/pong"), 11);
}

void TestFetch::reportsWhereRedirectsEnd()
{
    m_server.route("/end", Response::ok("x"));
    m_server.route("/hop", Response::redirect("/end", 301));
    m_server.route("/gone", Response::redirect("/end", 302));
    m_server.route("/end-missing", Response::withStatus(404));
    m_server.route("/to-missing", Response::redirect("/end-missing"));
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
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/slow"), 1, kWaitMs);
    QCOMPARE(m_fetcher->inFlight(), 1);

    w.reply->abort();
    w.reply->abort();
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
    QList<std::shared_ptr<Watch>> watches;
    for (int i = 0; i < 4; ++i)
        watches.append(std::make_shared<Watch>(m_fetcher->get(m_server.url("/slow"))));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/slow"), 4, kWaitMs);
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
    for (const char* name : { "If-Modified-Since", "If-None-Match", "Cache-Control", "Pragma", "Cookie" })
        QVERIFY2(!seen[0].hasHeader(name), name);
    QVERIFY(!seen[0].hasHeader("X-Probe"));
    QCOMPARE(seen[1].header("x-probe"), QByteArray("1"));
    QCOMPARE(seen[0].header("Host"), m_server.baseUrl().authority().toLatin1());
}

void TestFetch::getHtmlNoCacheSendsIfModifiedSinceZero()
{
    m_server.route("/page", Response::ok("<html>p</html>"));
    m_server.route("/gone", Response::withStatus(404, "<html>gone</html>"));
    QObject context;
    int calls = 0;
    for (const QByteArray& target : { QByteArray("/page"), QByteArray("/gone"), QByteArray("/page") }) {
        GetHtmlNoCache(
            *m_fetcher, m_server.url(target), QStringLiteral("UTF-8"), &context, [&calls](const QString&) { ++calls; });
        GetHtml(*m_fetcher, m_server.url(target), &context, [&calls](const QString&) { ++calls; });
    }
    QTRY_COMPARE_WITH_TIMEOUT(calls, 6, kWaitMs);

    int noCache = 0;
    for (const TestHttpServer::Request& r : m_server.requests()) {
        QCOMPARE(r.requestLine, "GET " + r.target + " HTTP/1.1");
        const auto it = std::find_if(
            r.headers.cbegin(), r.headers.cend(), [](const auto& h) { return h.first == "If-Modified-Since"; });
        if (it != r.headers.cend()) {
            QCOMPARE(it->second, QByteArray("0"));
            ++noCache;
        }
    }
    QCOMPARE(m_server.requestCount(), 6);
    QCOMPARE(noCache, 3);
}

void TestFetch::pageTexts_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("getHtml");
    QTest::addColumn<QString>("getHtmlNoCache");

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
    QVERIFY(garbled != utf8Text && garbled.startsWith(u"<meta charset=utf-8>"));
    QTest::newRow("UTF-8 page") << at("/t/utf8", Response::ok(utf8Page)) << u8 << garbled << utf8Text;
    QTest::newRow("404 page") << at("/t/404", Response::withStatus(404, u"<h1>找不到</h1>"_qs.toUtf8())) << u8
                              << QString() << u"<h1>找不到</h1>"_qs;
    QTest::newRow("500 page") << at("/t/500", Response::withStatus(500, "<h1>error</h1>")) << u8 << QString()
                              << QStringLiteral("<h1>error</h1>");
    QTest::newRow("empty 200") << at("/t/empty", Response::ok({})) << u8 << QString() << QString();
    QTest::newRow("304") << at("/t/304", Response::withStatus(304)) << u8 << QString() << QString();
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
    QPointer<FetchReply> a
        = GetHtml(*m_fetcher, m_server.url("/slow"), context.get(), [&calls](const QString&) { ++calls; });
    QPointer<FetchReply> b = GetHtmlNoCache(*m_fetcher, m_server.url("/fast"), QStringLiteral("UTF-8"), context.get(),
        [&calls](const QString&) { ++calls; });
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
    GetHtml(*m_fetcher, m_server.url("/fast"), &context, [&calls](const QString&) { calls += 10; });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 10, kWaitMs);
    QVERIFY(fetch(m_server.url("/fast")).completed);
    QCOMPARE(calls, 10);
}

void TestFetch::reusesConnections()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const TestHttpServer::Request& r) { return Response::ok("page " + r.target); });
    for (int i = 0; i < 20; ++i) {
        const QByteArray target = "/p" + QByteArray::number(i);
        const FetchResult r = fetch(server.url(target));
        QVERIFY(r.completed);
        QCOMPARE(r.body, "page " + target);
    }
    QCOMPARE(server.requestCount(), 20);
    QCOMPARE(server.connectionCount(), 1);
}

void TestFetch::manyPagesSixteenInFlight()
{
    TestHttpServer server;
    QVERIFY(server.listen());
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
    std::function<void()> startOne = [&] {
        const int i = next++;
        const QByteArray target = "/page/" + QByteArray::number(i);
        FetchReply* reply = m_fetcher->get(server.url(target));
        connect(reply, &FetchReply::finished, this, [&, i, target](const FetchResult& r) {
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
    const FetchResult r = fetch(
        m_server.baseUrl().toString() + QStringLiteral("/搜索?q=中文"), { { "X-First", "a b" }, { "X-Second", "" } });
    QVERIFY(r.completed);
    QCOMPARE(r.body, QByteArray("found"));
    QCOMPARE(seen.size(), 1);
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

    const FetchResult unknown = fetch(m_server.url("/nowhere"));
    QVERIFY(unknown.completed);
    QCOMPARE(unknown.status, 404);
    QCOMPARE(m_server.requests().last().target, QByteArray("/nowhere"));
}

QTEST_GUILESS_MAIN(TestFetch)
#include "tst_fetch.moc"
