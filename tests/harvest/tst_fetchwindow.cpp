#include "fetch/fetchresult.h"
#include "fetch/pagefetcher.h"
#include "harvest/fetchwindow.h"
#include "testhttpserver.h"

#include <QtTest>

using Response = TestHttpServer::Response;

// How far the window reads ahead of a head that does not come.
class tst_FetchWindow : public QObject {
    Q_OBJECT
private slots:
    void readAheadBoundedByBytes_data();
    void readAheadBoundedByBytes();
};

void tst_FetchWindow::readAheadBoundedByBytes_data()
{
    QTest::addColumn<int>("pageBytes"); // of every page but the head; 0: a 404 without a body
    QTest::addColumn<qint64>("aheadBytes");
    QTest::addColumn<int>("countedBytes"); // what one page counts against the bound
    QTest::newRow("large pages") << 100 * 1024 << qint64(1024 * 1024) << 100 * 1024;
    QTest::newRow("empty answers count a floor")
        << 0 << 10 * FetchWindow::kPageFloorBytes << int(FetchWindow::kPageFloorBytes);
}

void tst_FetchWindow::readAheadBoundedByBytes()
{
    QFETCH(int, pageBytes);
    QFETCH(qint64, aheadBytes);
    QFETCH(int, countedBytes);
    constexpr int pages = 200;
    constexpr int inFlight = 4;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([&](const TestHttpServer::Request& r) {
        if (r.target == "/p1")
            return Response::dropBeforeHeaders(TestHttpServer::Cut::Stall);
        if (pageBytes == 0)
            return Response::withStatus(404);
        const QByteArray tail = " a@b.cn " + r.target;
        return Response::ok(QByteArray(pageBytes - tail.size(), 'x') + tail);
    });
    PageFetcher fetcher;
    FetchSettings settings;
    // The head waits for its time-out, long enough for every page behind it that may be fetched.
    settings.limits.timeoutMs = 3000;
    settings.quietAfterMs = 0;
    fetcher.setSettings(settings);
    FetchWindow window(fetcher);
    window.setInFlightLimit(inFlight);
    window.setAheadBytes(aheadBytes);
    const auto urlAt = [&](qint64 pos) { return server.url("/p" + QByteArray::number(pos)); };
    window.start(
        { [] { return qint64(pages); }, urlAt },
        [](const FetchResult& result, const QString&, bool) {
            PageScan::Outcome out;
            out.wantsUtf8 = false;
            out.charset = QString::number(result.body.size());
            return out;
        },
        1);
    window.setHead(1);
    window.ensure(1, urlAt(1));
    window.topUp();

    // Every page but the head is in; reading ahead has stopped at the bound.
    QTRY_VERIFY_WITH_TIMEOUT(window.heldBytes() >= aheadBytes && window.inFlight() == 1, 20000);
    window.topUp();
    QCOMPARE(window.inFlight(), 1);
    const qint64 ahead = window.heldBytes() / countedBytes;
    // Requests stop once the bound is reached; those already under way then still come in.
    QVERIFY2(ahead <= aheadBytes / countedBytes + inFlight, qPrintable(QString::number(ahead)));
    QCOMPARE(server.requestCount(), int(ahead) + 1);

    // The head fails at its time-out, and the rest follows page by page.
    for (qint64 pos = 1; pos <= pages; ++pos) {
        window.setHead(pos);
        window.ensure(pos, urlAt(pos));
        window.topUp();
        QTRY_VERIFY_WITH_TIMEOUT(window.isReady(pos), 20000);
        const std::optional<FetchWindow::Page> page = window.take(pos, urlAt(pos));
        QVERIFY(page.has_value());
        QVERIFY(window.heldBytes() <= aheadBytes + inFlight * qint64(countedBytes));
    }
    QCOMPARE(window.heldBytes(), 0);
}

QTEST_GUILESS_MAIN(tst_FetchWindow)
#include "tst_fetchwindow.moc"
