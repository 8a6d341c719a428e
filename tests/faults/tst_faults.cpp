#include "fetch/fetchlimits.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "search/engineconfig.h"
#include "search/sitesearch.h"
#include "testhttpserver.h"
#include "unstamped.h"
#include "workspace/workspace.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using Response = TestHttpServer::Response;
using Cut = TestHttpServer::Cut;

namespace {

// Links cut from result pages carry no port, so the sites answer on port 80 of their own loopback
// address; nothing listens on the second one.
const QString siteHost = QStringLiteral("127.0.0.173");
const QString refusedHost = QStringLiteral("127.0.0.174");
constexpr int sogou = 3;
constexpr int runTimeoutMs = 120000;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAsan = true;
#else
constexpr bool underAsan = false;
#endif

enum class Run { Collection, Sites };

QString siteUrl(const QString& path)
{
    return QStringLiteral("http://") + siteHost + path;
}

QByteArray healthyPage(const QByteArray& name)
{
    return "<html><head><title>T-" + name + "</title></head><body><p>write to " + name + "@ok.cn</p></body></html>";
}

EmailHit healthyHit(const QString& url)
{
    const QString name = url.section(u'/', -1);
    return { name + u"@ok.cn"_qs, u"T-"_qs + name, url, {}, {} };
}

bool isHealthy(const QString& url)
{
    return url.startsWith(siteUrl(u"/h"_qs));
}

// Appended to the expected completion text: empty unless a healthy page was counted as failed. The
// runs here read pages in the literal mode, whose text names no failures.
QString failedSuffix(const Workspace& ws)
{
    for (const FailedPage& page : ws.failedPages()) {
        if (isHealthy(page.url))
            return u"healthy page counted as failed: "_qs + page.url;
    }
    return QString();
}

// What one named fault puts into a run: the list to walk (healthy pages around the faulty ones),
// the rows a faulty page yields, and the answer of the faulty result page of the harvest.
struct Fault {
    QStringList urls;
    std::function<QList<EmailHit>(const QString& url, Run run)> faultHits;
    std::optional<Response> resultPage;
    bool linkable = true; // the link pattern finds the faulty URLs on a result page
    FetchLimits limits;
};

// h0, f0, h1, f1, h2: every faulty page stands between healthy ones.
QStringList around(const QStringList& faulty)
{
    QStringList urls;
    for (int i = 0; i < faulty.size(); ++i)
        urls << siteUrl(u"/h"_qs + QString::number(i)) << faulty.at(i);
    return urls << siteUrl(u"/h"_qs + QString::number(faulty.size()));
}

// The same response on two faulty pages, which are also the harvest's faulty result page.
Fault onTwoPages(TestHttpServer& sites, const Response& response)
{
    sites.route("/f0", response);
    sites.route("/f1", response);
    Fault f;
    f.urls = around({ siteUrl(u"/f0"_qs), siteUrl(u"/f1"_qs) });
    f.resultPage = response;
    return f;
}

Response status(int code, const QByteArray& body)
{
    Response r = Response::ok(body);
    r.status = code;
    return r;
}

const QByteArray errorBody = healthyPage("err"); // an address that must not be taken from an error page

// A 1x1 PNG and a small PDF whose text stream names an address: the run does not look at the
// content type, so the PDF's address is found like any other text.
QByteArray pngBytes()
{
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
}

QByteArray pdfBytes()
{
    return QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                      "4 0 obj<</Length 44>>stream\nBT /F1 12 Tf 72 712 Td (pdf@doc.cn) Tj ET\nendstream endobj\n"
                      "xref\n0 5\ntrailer<</Root 1 0 R>>\n%%EOF\n");
}

QByteArray manyAddresses()
{
    // 100,000 addresses in 10 MB: each one in a 100-byte line of filler.
    QByteArray page = "<html><head><title>Many</title></head><body>\n";
    page.reserve(10'100'000);
    for (int i = 0; i < 100'000; ++i) {
        QByteArray line = "<p>m" + QByteArray::number(i) + "@many.cn ";
        line += QByteArray(99 - line.size(), 'x');
        page += line + '\n';
    }
    return page + "</body></html>";
}

QList<EmailHit> manyHits(const QString& url, Run)
{
    QList<EmailHit> hits;
    hits.reserve(100'000);
    const QString title = u"Many"_qs;
    for (int i = 0; i < 100'000; ++i)
        hits.append({ u"m"_qs + QString::number(i) + u"@many.cn"_qs, title, url, {}, {} });
    return hits;
}

using FaultMaker = std::function<Fault(TestHttpServer& sites, const QString& tmpDir)>;

struct NamedFault {
    const char* name;
    FaultMaker make;
};

const QList<NamedFault>& faults()
{
    static const QList<NamedFault> table {
        { "connection refused",
            [](TestHttpServer&, const QString&) {
                Fault f;
                f.urls = around({ u"http://"_qs + refusedHost + u"/f0"_qs, u"http://"_qs + refusedHost + u"/f1"_qs });
                return f;
            } },
        { "host does not resolve",
            [](TestHttpServer&, const QString&) {
                Fault f;
                f.urls = around({ u"http://nowhere.invalid/f0"_qs, u"http://nowhere.invalid/f1"_qs });
                f.linkable = false; // the link pattern wants a known top-level domain or a number
                return f;
            } },
        { "reset before the headers",
            [](TestHttpServer& s, const QString&) { return onTwoPages(s, Response::dropBeforeHeaders(Cut::Reset)); } },
        { "reset after the headers",
            [](TestHttpServer& s, const QString&) {
                return onTwoPages(s, Response::closeMidBody(errorBody + QByteArray(4000, ' '), 100, Cut::Reset));
            } },
        { "closed mid-body",
            [](TestHttpServer& s, const QString&) {
                return onTwoPages(s, Response::closeMidBody(errorBody + QByteArray(4000, ' '), 100, Cut::Close));
            } },
        { "stall before the first byte",
            [](TestHttpServer& s, const QString&) {
                Response r = Response::ok(errorBody);
                r.cut = Cut::Stall;
                r.cutAfter = -1;
                Fault f = onTwoPages(s, r);
                f.limits.timeoutMs = 400;
                return f;
            } },
        { "stall mid-body",
            [](TestHttpServer& s, const QString&) {
                Fault f = onTwoPages(s, Response::stallMidBody(errorBody + QByteArray(4000, ' '), 100));
                f.limits.timeoutMs = 400;
                return f;
            } },
        { "1 GB body announced, default cap",
            [](TestHttpServer& s, const QString&) {
                return onTwoPages(s, Response::generated(1LL << 30, "a@big.cn "));
            } },
        { "1 GB body chunked, default cap",
            [](TestHttpServer& s, const QString&) {
                Response r = Response::generated(1LL << 30, "a@big.cn ");
                r.framing = TestHttpServer::Framing::Chunked;
                return onTwoPages(s, r);
            } },
        { "1 GB body until close, 4 MB cap",
            [](TestHttpServer& s, const QString&) {
                Response r = Response::generated(1LL << 30, "a@big.cn ");
                r.framing = TestHttpServer::Framing::CloseDelimited;
                Fault f = onTwoPages(s, r);
                f.limits.maxBodyBytes = 4 << 20;
                return f;
            } },
        { "gzip bomb, default cap",
            [](TestHttpServer& s, const QString&) {
                static const Response bomb = Response::gzipBomb(1LL << 30);
                return onTwoPages(s, bomb);
            } },
        { "redirect loop",
            [](TestHttpServer& s, const QString&) {
                s.routeRedirectLoop("/f0", "/f1");
                Fault f;
                f.urls = around({ siteUrl(u"/f0"_qs), siteUrl(u"/f1"_qs) });
                f.resultPage = Response::redirect("/loop0"); // the engine's own loop
                return f;
            } },
        { "redirect to a file URL",
            [](TestHttpServer& s, const QString& tmp) {
                // The file holds an address: reading it would put a row in the list.
                const QString path = tmp + u"/secret.html"_qs;
                QFile file(path);
                if (file.open(QIODevice::WriteOnly))
                    file.write(healthyPage("secret"));
                return onTwoPages(s, Response::redirect(QUrl::fromLocalFile(path).toEncoded()));
            } },
        { "status 204", [](TestHttpServer& s, const QString&) { return onTwoPages(s, status(204, {})); } },
        { "status 304", [](TestHttpServer& s, const QString&) { return onTwoPages(s, status(304, {})); } },
        { "status 404 without body", [](TestHttpServer& s, const QString&) { return onTwoPages(s, status(404, {})); } },
        { "status 404 with body",
            [](TestHttpServer& s, const QString&) { return onTwoPages(s, status(404, errorBody)); } },
        { "status 500 without body", [](TestHttpServer& s, const QString&) { return onTwoPages(s, status(500, {})); } },
        { "status 500 with body",
            [](TestHttpServer& s, const QString&) { return onTwoPages(s, status(500, errorBody)); } },
        { "image body",
            [](TestHttpServer& s, const QString&) { return onTwoPages(s, Response::ok(pngBytes(), "image/png")); } },
        { "PDF body",
            [](TestHttpServer& s, const QString&) {
                Fault f = onTwoPages(s, Response::ok(pdfBytes(), "application/pdf"));
                f.faultHits = [](const QString& url, Run) {
                    return QList<EmailHit> { { u"pdf@doc.cn"_qs, {}, url, {}, {} } };
                };
                return f;
            } },
        { "invalid GBK bytes",
            [](TestHttpServer& s, const QString&) {
                Fault f = onTwoPages(s,
                    Response::ok("<title>GBK</title>\x81\x20\xff\xfe\x80 gbk@bad.cn \x81\x7f\xa1\x81"
                                 "\xfe"));
                f.faultHits = [](const QString& url, Run) {
                    return QList<EmailHit> { { u"gbk@bad.cn"_qs, u"GBK"_qs, url, {}, {} } };
                };
                return f;
            } },
        { "invalid UTF-8 bytes",
            [](TestHttpServer& s, const QString&) {
                // The collection run fetches it again as UTF-8; the site run reads it as GB2312.
                Fault f = onTwoPages(s,
                    Response::ok("<meta http-equiv=Content-Type content=\"text/html;charset=utf-8\"><title>U8</title>"
                                 "\xc3\x28\xe2\x82\xff\xed\xa0\x80 utf@bad.cn \xf8\x88\x80\x80\x80\xc0"));
                f.faultHits = [](const QString& url, Run) {
                    return QList<EmailHit> { { u"utf@bad.cn"_qs, u"U8"_qs, url, {}, {} } };
                };
                return f;
            } },
        { "10 MB page with 100,000 addresses",
            [](TestHttpServer& s, const QString&) {
                static const QByteArray page = manyAddresses();
                Fault f = onTwoPages(s, Response::ok(page));
                f.faultHits = manyHits;
                return f;
            } },
        { "5 MB of word characters",
            [](TestHttpServer& s, const QString&) {
                static const QByteArray page = "<title>W</title>" + QByteArray(5 << 20, 'w') + " word@run.cn "
                    + QByteArray(1 << 20, '_') + "x@y";
                Fault f = onTwoPages(s, Response::ok(page));
                f.faultHits = [](const QString& url, Run) {
                    return QList<EmailHit> { { u"word@run.cn"_qs, u"W"_qs, url, {}, {} } };
                };
                return f;
            } },
    };
    return table;
}

// 10,000 URLs of which 30 % fail: refused, a 404, a reset before the answer and a body cut short.
// The broken connections come from a host of their own: the network manager may send a request
// on a connection that the server has just closed and then fail it without retrying (about 1 in
// 400 pages that share a host with cut connections, at four fetches in flight). That is a fault
// of the fetcher, not of the runs, which this row is about.
Fault tenThousand(TestHttpServer& sites, int count)
{
    // The breaking pages share their host with the healthy ones: a dropped connection must not
    // cost a healthy page queued behind it on the same host.
    sites.setHandler([](const TestHttpServer::Request& r) {
        if (r.target.startsWith("/h"))
            return Response::ok(healthyPage(r.target.mid(1)));
        if (r.target.startsWith("/b"))
            return r.target.mid(2).toInt() % 2 == 0 ? Response::dropBeforeHeaders(Cut::Reset)
                                                    : Response::closeMidBody(errorBody, 10, Cut::Close);
        return status(404, errorBody);
    });
    Fault f;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        switch (i % 10) {
        case 0:
            f.urls << u"http://"_qs + refusedHost + u"/f"_qs + n;
            break;
        case 1:
            f.urls << siteUrl(u"/f"_qs + n);
            break;
        case 2:
            f.urls << siteUrl(u"/b"_qs + n + (i % 20 == 2 ? u"0"_qs : u"1"_qs));
            break;
        default:
            f.urls << siteUrl(u"/h"_qs + n);
        }
    }
    return f;
}

qint64 procStatusKb(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Lets VmHWM start again from the present resident size, so that it gives the peak of one row.
void resetPeakRss()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

QList<EmailHit> expectedRows(const QStringList& urls, const Fault& f, Run run)
{
    QList<EmailHit> rows;
    for (const QString& url : urls) {
        if (isHealthy(url))
            rows.append(healthyHit(url));
        else if (f.faultHits)
            rows.append(f.faultHits(url, run));
    }
    QList<EmailHit> kept;
    QSet<QString> seen;
    for (const EmailHit& h : rows) {
        if (!seen.contains(h.address)) {
            seen.insert(h.address);
            kept.append(h);
        }
    }
    return kept;
}

struct Harness {
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    Workspace ws { prompter, dir.path() };
    TestHttpServer engine;
    TestHttpServer sites;
    std::unique_ptr<QAbstractItemModelTester> emailTester;
    QStringList scanned; // "正在扫描" texts, in order

    bool start()
    {
        // The faults are checked against pages read as Qelvo 1.0 read them, row for row.
        ws.setLiteral(true);
        if (!engine.listen() || !sites.listen(QHostAddress(siteHost), 80))
            return false;
        EngineConfig config;
        config.engine(sogou).host = u"127.0.0.1:"_qs + QString::number(engine.port());
        config.engine(sogou).searchInterface = SearchInterface::Classic;
        ws.search().setEngineConfig(config);
        sites.setHandler([](const TestHttpServer::Request& r) {
            if (r.target.startsWith("/h"))
                return Response::ok(healthyPage(r.target.mid(1)));
            return status(404, {});
        });
        QObject::connect(&ws, &Workspace::status2Changed, [this](const QString& t) {
            if (t.startsWith(u"正在扫描"_qs))
                scanned << t.mid(4);
        });
        return true;
    }
};

} // namespace

class tst_Faults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeRuns_data();
    void wholeRuns();

private:
    void runAll(Harness& h, const Fault& f);
};

void tst_Faults::initTestCase()
{
    // The faults are those of the sites' own connections (refused, cut, stalled), which a proxy in
    // between would change: the links name port 80, so the suite needs it, and says so when it is
    // not to be had (CTest reports the suite as skipped, not passed).
    TestHttpServer probe;
    if (!probe.listen(QHostAddress(siteHost), 80)) {
        std::fprintf(
            stderr, "tst_faults: skipped: port 80 of %s is not available (run as root)\n", qPrintable(siteHost));
        QSKIP("port 80 of 127.0.0.173 is not available (the fault suite needs root for it)");
    }
}

void tst_Faults::wholeRuns_data()
{
    QTest::addColumn<int>("fault"); // index into faults(); -1: the 10,000 URLs
    for (int i = 0; i < faults().size(); ++i)
        QTest::newRow(faults().at(i).name) << i;
    QTest::newRow("10,000 URLs, 30 % failing") << -1;
}

void tst_Faults::wholeRuns()
{
    QFETCH(int, fault);
    Harness h;
    QVERIFY(h.start());
    // The tester's checks grow with the list on every insertion; over thousands of pages they
    // would be most of the row's time.
    if (fault >= 0)
        h.emailTester = std::make_unique<QAbstractItemModelTester>(
            &h.ws.emailList(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    int count = 10'000;
    // QELVO_FAULT_URLS shrinks the big row for a quick local run.
    if (const QByteArray env = qgetenv("QELVO_FAULT_URLS"); !env.isEmpty())
        count = env.toInt();
    const Fault f = fault >= 0 ? faults().at(fault).make(h.sites, h.dir.path()) : tenThousand(h.sites, count);
    h.ws.setFetchLimits(f.limits);

    resetPeakRss();
    const qint64 rssBefore = procStatusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    runAll(h, f);
    const qint64 elapsed = clock.elapsed();
    const qint64 peak = procStatusKb("VmHWM:");
    qInfo("%s: completed, %lld ms, peak RSS %.0f MB (%.0f MB over the start), %d URLs", QTest::currentDataTag(),
        elapsed, double(peak) / 1024, double(peak - rssBefore) / 1024, int(f.urls.size()));
    if (QTest::currentTestFailed())
        return;
    // A resource bound, generous on purpose: a body held whole past its cap would cross it. The
    // sanitizer keeps freed blocks in quarantine for a while and pads every block, so its bound is wider.
    const qint64 boundKb = (underAsan ? 1024 : 300) * 1024;
    QVERIFY2(peak - rssBefore < boundKb, qPrintable(QStringLiteral("RSS grew by %1 kB").arg(peak - rssBefore)));
}

void tst_Faults::runAll(Harness& h, const Fault& f)
{
    ScanRuns& scans = h.ws.scans();

    // ScanCollectionUrls
    h.ws.collectionUrlList().setTexts(f.urls);
    QSignalSpy completed(&scans, &ScanRuns::collectionScanCompleted);
    h.ws.toggleCollectionScan();
    QVERIFY(completed.wait(runTimeoutMs));
    QCOMPARE(h.scanned, f.urls);
    const QList<EmailHit> collectionRows = expectedRows(f.urls, f, Run::Collection);
    QCOMPARE(unstamped(h.ws.emailList().rows()), collectionRows);
    QCOMPARE(h.ws.status1(), u"搜索完成,此次共搜索到"_qs + QString::number(collectionRows.size()) + u"个邮件"_qs);
    QCOMPARE(
        h.ws.status2(), u"任务完成：共扫描了"_qs + QString::number(f.urls.size()) + u"个网页"_qs + failedSuffix(h.ws));
    QVERIFY(!scans.collectionRunning());
    QVERIFY(!scans.collectionRunning());
    QVERIFY(h.prompter.asked.isEmpty());

    // ScanSites over the same list
    h.ws.emailList().clear();
    h.scanned.clear();
    h.ws.siteList().setTexts(f.urls);
    bool sitesDone = false;
    QSignalSpy siteCompleted(&scans, &ScanRuns::siteScanCompleted);
    scans.scanSites(h.ws.siteList(), [&] { sitesDone = true; });
    QVERIFY(siteCompleted.wait(runTimeoutMs));
    QVERIFY(sitesDone);
    QCOMPARE(h.scanned, f.urls);
    const QList<EmailHit> siteRows = expectedRows(f.urls, f, Run::Sites);
    QCOMPARE(unstamped(h.ws.emailList().rows()), siteRows);
    QCOMPARE(h.ws.status1(), u"搜索完成,此次共搜索到"_qs + QString::number(siteRows.size()) + u"个邮件"_qs);
    QCOMPARE(
        h.ws.status2(), u"任务完成：共扫描了"_qs + QString::number(f.urls.size()) + u"个网站"_qs + failedSuffix(h.ws));

    // HarvestSites: result page 1 links every site, page 2 is the faulty page (or a copy of page 1),
    // page 3 links a site again; the harvest ends with the site scan.
    h.ws.emailList().clear();
    h.scanned.clear();
    QStringList linked;
    for (const QString& url : f.urls) {
        if ((isHealthy(url) || f.linkable) && !linked.contains(url))
            linked << url;
    }
    QByteArray resultPage = "<html><!--a-->\n";
    for (const QString& url : f.urls)
        resultPage += "<a href=\"" + url.toUtf8() + "\">site</a>\n";
    resultPage += "<!--z--></html>";
    const Response result = Response::ok(resultPage);
    const QByteArray again = "<!--a-->" + linked.constFirst().toUtf8() + "<!--z-->";
    const std::optional<Response> faulty = f.resultPage;
    h.engine.routeRedirectLoop("/loop0", "/loop1");
    h.engine.setHandler([&](const TestHttpServer::Request& r) {
        if (r.target.endsWith("page=2") && faulty)
            return *faulty;
        if (r.target.endsWith("page=3"))
            return Response::ok(again);
        return result;
    });
    SiteSearch& search = h.ws.search();
    search.setText(SiteSearch::Box::Keyword, u"k"_qs);
    search.chooseEngine(sogou);
    search.setText(SiteSearch::Box::FirstPage, u"1"_qs);
    search.setText(SiteSearch::Box::LastPage, u"3"_qs);
    QSignalSpy harvested(&search, &SiteSearch::harvestFinished);
    h.ws.startHarvest();
    QVERIFY(harvested.wait(runTimeoutMs));
    for (const char* page : { "page=1", "page=2", "page=3" }) {
        const auto requested = [&] {
            for (const TestHttpServer::Request& r : h.engine.requests())
                if (r.target.endsWith(page))
                    return true;
            return false;
        };
        QVERIFY2(requested(), page);
    }
    QCOMPARE(h.ws.siteList().texts(), linked);
    QCOMPARE(search.siteStatus(), u"完成网站搜索,共"_qs + QString::number(linked.size()) + u"个..."_qs);
    QCOMPARE(h.scanned, linked);
    QCOMPARE(unstamped(h.ws.emailList().rows()), expectedRows(linked, f, Run::Sites));
    QCOMPARE(
        h.ws.status2(), u"任务完成：共扫描了"_qs + QString::number(linked.size()) + u"个网站"_qs + failedSuffix(h.ws));
    QVERIFY(!h.ws.runActive());
    QVERIFY(h.prompter.asked.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
