#include "clirunner.h"
#include "core/pagereader.h"
#include "fixtures.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "sources/filereading.h"
#include "testhttpserver.h"
#include "worker/workerpool.h"
#include "worker/workerprotocol.h"
#include "workspace/workspace.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using namespace WorkerProtocol;

namespace {

QByteArray pageWithScript(const QByteArray& script)
{
    return "<html><head><meta charset=utf-8><title>T</title></head><body>shown@corp.cn<script>" + script
        + "</script></body></html>";
}

QStringList rowTexts(const QList<FoundAddress>& rows)
{
    QStringList out;
    for (const FoundAddress& row : rows)
        out << row.address + u' ' + row.foundBy;
    return out;
}

WorkerPool::Settings settings(const char* program, int answerMs = 3000)
{
    WorkerPool::Settings s;
    s.program = QString::fromLocal8Bit(program);
    s.size = 2;
    s.answerMs = answerMs;
    return s;
}

// Runs the page's scripts through `runner` (nullptr: in this process) for the time of one reading.
PageReading readWith(ScriptSandbox::Runner* runner, const QByteArray& page)
{
    ScriptSandbox::setRunner(runner);
    PageReading out = readPage(page, QByteArray(), PageReadOptions());
    ScriptSandbox::setRunner(nullptr);
    return out;
}

// A PDF whose text is in a CID font of Adobe-GB1 without a ToUnicode map, encoded in UniGB-UCS2-H:
// its text comes out only with poppler's data files (the character maps), which the worker cannot
// open once confined.
QByteArray cjkPdf(const QByteArray& text)
{
    QByteArray ucs2;
    for (const char c : text)
        ucs2 += QByteArray("00") + QByteArray(1, c).toHex().toUpper();
    const QByteArray stream = "BT /F1 12 Tf 10 20 Td <" + ucs2 + "> Tj ET";
    const QByteArrayList objects { "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 50] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [6 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light"
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> /FontDescriptor 7 0 R >>",
        "<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [0 0 1000 1000] /ItalicAngle 0"
        " /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>" };
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// The rows and problems of reading `bytes` as a file named `name`, its documents parsed by `runner`
// (nullptr: in this process).
QStringList readFileWith(DocumentReading::Runner* runner, const QByteArray& bytes, const QString& name)
{
    DocumentReading::setRunner(runner);
    const FileReading reading = readSourceBytes(bytes, name, u"file:///f"_qs, SourceLimits(), false);
    DocumentReading::setRunner(nullptr);
    QStringList out;
    for (const SourceRow& row : reading.rows)
        out << row.address + u' ' + row.foundBy + u' ' + row.title + u' ' + row.locator;
    for (const SourceProblem& problem : reading.problems)
        out << u"problem "_qs + problem.locator + u": "_qs + problem.reason;
    return out;
}

} // namespace

class TstWorker : public QObject {
    Q_OBJECT

private slots:
    void frames();
    void malformedPayloads_data();
    void malformedPayloads();
    void sameRowsAsInProcess_data();
    void sameRowsAsInProcess();
    void filterRefuses_data();
    void filterRefuses();
    void hangingWorkerReplaced();
    void missingWorkerRunsNothingHere();
    void pagesWithoutSignsStayHere();
    void workerKilledInScan();
    void documentsSameAsInProcess_data();
    void documentsSameAsInProcess();
    void documentWorkerLostCostsOneFile_data();
    void documentWorkerLostCostsOneFile();
    void documentFramesRoundTrip();
    void extractRunsNothingInItsProcess();
};

void TstWorker::frames()
{
    // Unpaired surrogates and text beyond Latin-1 cross unchanged, and a request cut anywhere is read whole.
    const QString odd = u"document.write('信息@公司.cn') "_qs + QChar(0xd800) + u"x"_qs;
    const QList<QStringView> scripts { u"var a = 1;", odd, u"" };
    ScriptLimits limits;
    limits.budgetMs = 77;
    const QByteArray bytes = frame(Kind::RunScripts, encodeScripts(scripts, limits))
        + frame(Kind::ScriptsWritten, encodeAnswer({ odd, true, 42 }));
    FrameReader reader;
    QList<Frame> frames;
    for (const char c : bytes) {
        reader.append(QByteArrayView(&c, 1));
        while (std::optional<Frame> f = reader.next())
            frames.append(*f);
    }
    QCOMPARE(frames.size(), 2);
    QCOMPARE(reader.wanted(), qsizetype(headerSize));
    const std::optional<ScriptsRequest> request = decodeScripts(frames[0].payload);
    QVERIFY(request);
    QCOMPARE(request->scripts, (QList<QString> { u"var a = 1;"_qs, odd, QString() }));
    QCOMPARE(request->limits.budgetMs, 77u);
    const std::optional<ScriptsAnswer> answer = decodeAnswer(frames[1].payload);
    QVERIFY(answer);
    QCOMPARE(answer->captured, odd);
    QVERIFY(answer->stopped);
    QCOMPARE(answer->cpuMs, 42u);

    // A length beyond the largest payload or an unknown kind ends the stream for good.
    for (const QByteArray& head : { QByteArray("\xff\xff\xff\x7f\x02", 5), QByteArray("\x00\x00\x00\x00\x63", 5) }) {
        FrameReader bad;
        bad.append(QByteArray(head + frame(Kind::Ready, "x")));
        QVERIFY(!bad.next());
        QVERIFY(bad.broken());
    }
}

void TstWorker::malformedPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    const QByteArray good = encodeScripts({ u"abc" }, ScriptLimits());
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut in a script") << good.left(good.size() - 1);
    QTest::newRow("a byte beyond") << good + 'x';
    QByteArray many = good;
    many[20] = char(0xff); // the script count
    QTest::newRow("more scripts than bytes") << many;
    QByteArray longer = good;
    longer[24] = char(0x7f); // the first script's length
    QTest::newRow("a script longer than the payload") << longer;
}

void TstWorker::malformedPayloads()
{
    QFETCH(QByteArray, payload);
    QVERIFY(!decodeScripts(payload));
    QVERIFY(!decodeAnswer(payload));
}

// Every script case of the page reader gives the same rows in a worker as in this process, the
// runaway ones stopped by the worker's own budget and caps, with no worker lost.
void TstWorker::sameRowsAsInProcess_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("concatenation") << QByteArray("document.write('info' + '@' + 'corp.cn');");
    QTest::newRow("writeln of a link") << QByteArray("var u = 'sales', d = 'corp.cn'; document.writeln('<a "
                                                     "href=\"mail' + 'to:' + u + '&#64;' + d + '\">mail us</a>');");
    QTest::newRow("fromCharCode") << QByteArray(
        "document.write(String.fromCharCode(105,110,102,111,64,99,111,114,112,46,99,110));");
    QTest::newRow("eval of unescape") << QByteArray(
        "eval(unescape('%64%6f%63%75%6d%65%6e%74%2e%77%72%69%74%65%28%27%69%6e%66%6f%40%63%6f%72%70"
        "%2e%63%6e%27%29'));");
    QTest::newRow("reversed") << QByteArray("document.write('nc.proc@ofni'.split('').reverse().join(''));");
    QTest::newRow("innerHTML") << QByteArray(
        "document.getElementById('m').innerHTML = decodeURIComponent('info%40corp.cn');");
    QTest::newRow("atob") << QByteArray("document.write(atob('aW5mb0Bjb3JwLmNu'));");
    QTest::newRow("an error ends only its script")
        << QByteArray("undefinedFunction();</script><script>document.write('info@' + 'corp.cn');");
    QTest::newRow("no network, files or timers")
        << QByteArray("document.write(typeof XMLHttpRequest + typeof fetch + typeof setTimeout + typeof Qt"
                      " + typeof require + typeof ArrayBuffer + 'x@' + 'corp.cn');");
    QTest::newRow("non-ASCII and a lone surrogate")
        << QByteArray("document.write('\xe4\xbf\xa1\xe6\x81\xaf' + '\\ud800' + ' info' + '@corp.cn');");
    QTest::newRow("endless loop") << QByteArray("document.write('info' + '@corp.cn'); while (true) {}");
    QTest::newRow("endless recursion") << QByteArray(
        "document.write('info' + '@corp.cn'); function f() { return f() + 1; } f();");
    QTest::newRow("growing list") << QByteArray(
        "document.write('info' + '@corp.cn'); var a = []; while (true) a.push('x'.repeat(100000) + a.length);");
    QTest::newRow("doubling string") << QByteArray(
        "document.write('info' + '@corp.cn'); var s = 'x'; while (true) s += s;");
    QTest::newRow("one huge step") << QByteArray(
        "document.write('info' + '@corp.cn'); var a = new Array(1e8).fill(0); 'x'.padEnd(3e8); 'x'.repeat(3e8);");
    QTest::newRow("writing without end") << QByteArray(
        "document.write('info' + '@corp.cn'); var s = 'y'.repeat(1000); while (true) document.write(s);");
    QTest::newRow("catastrophic pattern")
        << QByteArray("document.write('info' + '@corp.cn'); /(a+)+$/.test('a'.repeat(40) + 'b');");
}

void TstWorker::sameRowsAsInProcess()
{
    QFETCH(QByteArray, script);
    static WorkerPool pool(settings(QELVO_WORKER));
    const int failures = pool.failures();
    const QByteArray page = pageWithScript(script);
    const PageReading here = readWith(nullptr, page);
    const PageReading there = readWith(&pool, page);
    QVERIFY(!there.scriptsFailed);
    QCOMPARE(rowTexts(there.rows), rowTexts(here.rows));
    QVERIFY(rowTexts(there.rows).size() == 2);
    QCOMPARE(pool.failures(), failures);
}

void TstWorker::filterRefuses_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<bool>("dies");
    QTest::newRow("open a file") << QByteArray("open") << false;
    QTest::newRow("create a file") << QByteArray("create") << false;
    QTest::newRow("make a socket") << QByteArray("socket") << false;
    QTest::newRow("start a process") << QByteArray("fork") << false;
    QTest::newRow("execute a program") << QByteArray("exec") << true;
    QTest::newRow("a crash") << QByteArray("crash") << true;
}

void TstWorker::filterRefuses()
{
    QFETCH(QByteArray, call);
    QFETCH(bool, dies);
    QFile::remove(u"/tmp/qelvo-worker-probe"_qs); // left by an unfiltered build's run
    WorkerPool pool(settings(QELVO_WORKER_PROBES));
    const std::optional<Frame> answer = pool.exchange(Kind::Probe, call, 10000);
    if (pool.confinement() != u"confined")
        QSKIP(qPrintable(u"the workers of this build are not filtered: "_qs + pool.confinement()));
    if (dies) {
        QVERIFY(!answer);
        QCOMPARE(pool.failures(), 1);
    } else {
        QVERIFY(answer);
        QCOMPARE(answer->kind, Kind::ProbeAnswer);
        QCOMPARE(answer->payload, QByteArray("refused: Operation not permitted"));
    }
    QVERIFY(!QFile::exists(u"/tmp/qelvo-worker-probe"_qs));
    // The pool goes on: the next page's scripts run.
    const PageReading next = readWith(&pool, pageWithScript("document.write('info' + '@corp.cn');"));
    QCOMPARE(rowTexts(next.rows), (QStringList { u"shown@corp.cn text"_qs, u"info@corp.cn script"_qs }));
    QCOMPARE(pool.workersStarted(), dies ? 2 : 1);
}

// A worker that does not answer within its budget is killed: the page keeps its other rows, and the
// next page's scripts run in a new worker.
void TstWorker::hangingWorkerReplaced()
{
    WorkerPool pool(settings(QELVO_WORKER_PROBES, 300));
    const PageReading hung
        = readWith(&pool, pageWithScript("/* qelvo-probe:hang */ document.write('a' + '@corp.cn');"));
    QVERIFY(hung.scriptsFailed);
    QCOMPARE(rowTexts(hung.rows), QStringList { u"shown@corp.cn text"_qs });
    QCOMPARE(pool.failures(), 1);
    const PageReading next = readWith(&pool, pageWithScript("document.write('b' + '@corp.cn');"));
    QVERIFY(!next.scriptsFailed);
    QCOMPARE(rowTexts(next.rows), (QStringList { u"shown@corp.cn text"_qs, u"b@corp.cn script"_qs }));
    QCOMPARE(pool.workersStarted(), 2);
}

// Without its worker program a pool never falls back to running the scripts in this process.
void TstWorker::missingWorkerRunsNothingHere()
{
    WorkerPool pool(settings("/nonexistent/qelvo-worker"));
    for (int i = 0; i < 4; ++i) {
        const PageReading page = readWith(&pool, pageWithScript("document.write('info' + '@corp.cn');"));
        QVERIFY(page.scriptsFailed);
        QCOMPARE(rowTexts(page.rows), QStringList { u"shown@corp.cn text"_qs });
    }
    QCOMPARE(pool.failures(), 4);
}

// A page whose scripts show no sign of writing an address starts no worker.
void TstWorker::pagesWithoutSignsStayHere()
{
    WorkerPool pool(settings(QELVO_WORKER));
    const PageReading page = readWith(
        &pool, pageWithScript("var x = 'info' + '@' + 'corp.cn';</script><a href=\"mailto:a@corp.cn\">a</a><script>"));
    QVERIFY(!page.scriptsFailed);
    QCOMPARE(pool.workersStarted(), 0);
}

// A scan whose worker is SIGKILLed in the middle of a page: that page keeps its other rows, the next
// page's scripts run in a new worker, and the run's rows are an uninterrupted run's but for that
// page's script rows.
void TstWorker::workerKilledInScan()
{
    TestHttpServer server;
    server.listen();
    QStringList urls;
    for (const QByteArray name : { "p1", "p2", "p3" }) {
        // The mark is a comment to the engine; only the probe worker hangs on it.
        const QByteArray mark = name == "p2" ? "/* qelvo-probe:hang */ " : "";
        const QByteArray body = "<html><head><meta charset=utf-8><title>" + name + "</title></head><body>" + name
            + "@shown.cn<script>" + mark + "document.write('" + name + "' + '@written.cn');</script></body></html>";
        server.route("/" + name, TestHttpServer::Response::ok(body));
        urls << server.url("/" + name);
    }
    const auto scan = [&](WorkerPool* pool, QString* end, QList<PageOutcome>* outcomes, QStringList* rows) {
        QTemporaryDir dir;
        ScriptedPrompter prompter;
        Workspace ws(prompter, dir.path());
        ws.setLiteral(false);
        ws.collectionUrlList().setTexts(urls);
        QSignalSpy completed(&ws.scans(), &ScanRuns::collectionScanCompleted);
        QSignalSpy pages(&ws.scans(), &ScanRuns::pageOutcome);
        QObject::connect(&ws, &Workspace::status2Changed, [end](const QString& t) { *end = t; });
        ScriptSandbox::setRunner(pool);
        ws.toggleCollectionScan();
        if (pool) {
            QTRY_VERIFY_WITH_TIMEOUT(!pool->busyWorkers(1000).empty(), 20000);
            QCOMPARE(pool->busyWorkers(1000).size(), size_t(1));
            ::kill(pool->busyWorkers(1000).front(), SIGKILL);
        }
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 30000);
        ScriptSandbox::setRunner(nullptr);
        for (const QList<QVariant>& page : std::as_const(pages))
            outcomes->append(page[1].value<PageOutcome>());
        for (const EmailHit& hit : ws.emailList().rows())
            *rows << hit.address + u' ' + hit.foundBy + u' ' + hit.sourceUrl();
    };
    QString end;
    QList<PageOutcome> outcomes;
    QStringList uninterrupted;
    scan(nullptr, &end, &outcomes, &uninterrupted);
    QCOMPARE(uninterrupted.size(), 6);
    QCOMPARE(end, u"任务完成：共扫描了3个网页"_qs);

    WorkerPool pool(settings(QELVO_WORKER_PROBES, 60000));
    outcomes.clear();
    QStringList killed;
    scan(&pool, &end, &outcomes, &killed);
    QStringList expected = uninterrupted;
    expected.removeOne(u"p2@written.cn script "_qs + urls[1]);
    QCOMPARE(killed, expected);
    QCOMPARE(end, u"任务完成：共扫描了3个网页（1个网页的脚本未能运行）"_qs);
    QCOMPARE(outcomes.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(outcomes[i].scriptsFailed, i == 1);
    QCOMPARE(pool.failures(), 1);
    QVERIFY(pool.workersStarted() >= 2);
}

void TstWorker::documentsSameAsInProcess_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rows");
    const QByteArray pdf = Fixtures::pdf({ u"first info@corp.cn"_qs, u""_qs, u"third sales@corp.cn"_qs }, u"报告"_qs);
    QTest::newRow("pdf") << pdf << u"a.pdf"_qs << 2;
    QTest::newRow("docx") << Fixtures::docx({ u"write to hr@corp.cn"_qs, u"或 boss@corp.cn"_qs }, u"名单"_qs)
                          << u"a.docx"_qs << 2;
    QTest::newRow("xlsx") << Fixtures::xlsx({ u"a@corp.cn"_qs, u"b@corp.cn"_qs }) << u"a.xlsx"_qs << 2;
    QTest::newRow("odt") << Fixtures::odt({ u"odt@corp.cn"_qs }, u"T"_qs) << u"a.odt"_qs << 1;
    // Members that are themselves documents go back to the worker; a page member is read here, its
    // script in a worker too.
    QTest::newRow("zip of documents") << Fixtures::zip({ { u"in/a.pdf"_qs, pdf },
        { u"in/b.tar"_qs, Fixtures::tar({ { u"c.html"_qs, pageWithScript("document.write('w' + '@corp.cn')") } }) },
        { u"d.txt"_qs, "d@corp.cn" } })
                                      << u"a.zip"_qs << 5;
    QTest::newRow("pdf in a predefined CJK encoding") << cjkPdf("cjk@corp.cn") << u"a.pdf"_qs << 1;
    QTest::newRow("damaged pdf") << QByteArray("%PDF-1.4\n1 0 obj <<") << u"a.pdf"_qs << 0;
    QTest::newRow("encrypted pdf") << Fixtures::encryptedPdf() << u"a.pdf"_qs << 0;
    QTest::newRow("damaged zip") << QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00garbage") << u"a.zip"_qs << 0;
}

// A document read in a worker gives what it gives when read here: rows, titles, locators, problems.
void TstWorker::documentsSameAsInProcess()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(int, rows);
    const QStringList here = readFileWith(nullptr, bytes, name);
    QCOMPARE(here.size() - here.filter(QRegularExpression(u"^problem "_qs)).size(), rows);
    WorkerPool pool(settings(QELVO_WORKER));
    ScriptSandbox::setRunner(&pool);
    const QStringList there = readFileWith(&pool, bytes, name);
    ScriptSandbox::setRunner(nullptr);
    QCOMPARE(there, here);
    QCOMPARE(pool.failures(), 0);
    QVERIFY(pool.workersStarted() >= 1);
    QCOMPARE(pool.confinement(), u"confined"_qs);
}

void TstWorker::documentWorkerLostCostsOneFile_data()
{
    QTest::addColumn<QByteArray>("mark");
    QTest::addColumn<int>("documentMs");
    QTest::newRow("crashes") << QByteArray("qelvo-probe:crash") << 20000;
    QTest::newRow("overruns its budget") << QByteArray("qelvo-probe:hang") << 1000;
}

// A worker that dies or hangs on a document costs that document alone, and the next one is read in a
// new worker.
void TstWorker::documentWorkerLostCostsOneFile()
{
    QFETCH(QByteArray, mark);
    QFETCH(int, documentMs);
    WorkerPool::Settings s = settings(QELVO_WORKER_PROBES);
    s.size = 1;
    s.documentMs = documentMs;
    WorkerPool pool(s);
    const QByteArray pdf = Fixtures::pdf({ u"info@corp.cn"_qs }, u"T"_qs);
    const QByteArray marked = QByteArray(pdf).replace("%PDF-1.4\n", QByteArray("%PDF-1.4\n%" + mark + "\n"));
    QVERIFY(marked != pdf);
    const QStringList good = readFileWith(&pool, pdf, u"a.pdf"_qs);
    QCOMPARE(good, QStringList { u"info@corp.cn text T #page=1"_qs });
    // Inside an archive it costs the member, not the archive's other rows.
    const QStringList lost
        = readFileWith(&pool, Fixtures::zip({ { u"x.pdf"_qs, marked }, { u"y.txt"_qs, "y@corp.cn" } }), u"a.zip"_qs);
    QCOMPARE(lost, (QStringList { u"y@corp.cn text a.zip !y.txt"_qs, u"problem !x.pdf: parser-crashed"_qs }));
    QCOMPARE(readFileWith(&pool, pdf, u"a.pdf"_qs), good);
    QCOMPARE(pool.failures(), 1);
    QCOMPARE(pool.workersStarted(), 2);
    // Without a worker program nothing is parsed here instead.
    WorkerPool none(settings("/nonexistent/qelvo-worker"));
    QCOMPARE(readFileWith(&none, pdf, u"a.pdf"_qs),
        QStringList { u"problem : not read: no confined worker (qelvo-worker) to read it in"_qs });
}

void TstWorker::documentFramesRoundTrip()
{
    const DocumentReading::Limits limits { 1 << 20, 7 };
    const QByteArray request = encodeDocument(DocumentReading::Kind::Archive, "PK\x03\x04", limits);
    const std::optional<DocumentRequest> decoded = decodeDocument(request);
    QVERIFY(decoded);
    QCOMPARE(decoded->kind, DocumentReading::Kind::Archive);
    QCOMPARE(decoded->bytes, QByteArray("PK\x03\x04"));
    QCOMPARE(decoded->limits.memberBytes, limits.memberBytes);
    QCOMPARE(decoded->limits.inflationRatio, 7);
    QVERIFY(!decodeDocument(request.chopped(1)));
    QVERIFY(!decodeDocument(QByteArray(request + 'x')));
    QByteArray badKind = request;
    badKind[0] = 9;
    QVERIFY(!decodeDocument(badKind));

    using Part = DocumentReading::Part;
    const DocumentAnswer answer { { Part { Part::Type::Page, u"#page=1"_qs, "a@b.cn", u"标题"_qs },
                                      Part { Part::Type::Member, u"!x"_qs, QByteArray("\0\1", 2), u"x"_qs },
                                      Part { Part::Type::Problem, QString(), {}, u"a damaged page"_qs } },
        42 };
    const QByteArray encoded = encodeParts(answer);
    const std::optional<DocumentAnswer> back = decodeParts(encoded);
    QVERIFY(back);
    QCOMPARE(back->cpuMs, quint64(42));
    QCOMPARE(back->parts.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        QCOMPARE(back->parts[i].type, answer.parts[i].type);
        QCOMPARE(back->parts[i].locator, answer.parts[i].locator);
        QCOMPARE(back->parts[i].bytes, answer.parts[i].bytes);
        QCOMPARE(back->parts[i].text, answer.parts[i].text);
    }
    QVERIFY(!decodeParts(encoded.chopped(1)));
    QByteArray badType = encoded;
    badType[12] = 4;
    QVERIFY(!decodeParts(badType));
}

// `extract addresses` reads pages and documents through workers: a copy of the program without one
// keeps a page's other rows and reads no script or document; one whose worker crashes on a document
// loses that file alone.
void TstWorker::extractRunsNothingInItsProcess()
{
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const QByteArray pdf = Fixtures::pdf({ u"pdf@corp.cn"_qs }, u"P"_qs);
    write(u"a.html"_qs, pageWithScript("document.write('w' + '@corp.cn');"));
    write(u"b.pdf"_qs, pdf);
    write(u"c.pdf"_qs, QByteArray(pdf).replace("%PDF-1.4\n", "%PDF-1.4\n%qelvo-probe:crash\n"));
    write(u"d.docx"_qs, Fixtures::docx({ u"docx@corp.cn"_qs }, u"D"_qs));
    const QString cli = QFileInfo(QStringLiteral(QELVO_CLI)).absolutePath();
    const QStringList args { u"extract"_qs, u"addresses"_qs, dir.filePath(u"a.html"_qs), dir.filePath(u"b.pdf"_qs),
        dir.filePath(u"d.docx"_qs) };
    const auto addresses = [](const QByteArray& out) {
        QStringList rows;
        for (const QByteArray& line : out.split('\n')) {
            if (!line.isEmpty())
                rows << QString::fromUtf8(line.split('\t').first()) + u' ' + QString::fromUtf8(line.split('\t').at(1));
        }
        return rows;
    };

    const CliRun withWorker = runCli(QStringLiteral(QELVO_CLI), args);
    QCOMPARE(withWorker.exitCode, 0);
    QCOMPARE(addresses(withWorker.out),
        (QStringList {
            u"shown@corp.cn text"_qs, u"w@corp.cn script"_qs, u"pdf@corp.cn text"_qs, u"docx@corp.cn text"_qs }));

    QVERIFY(QDir(dir.path()).mkdir(u"alone"_qs));
    QVERIFY(QFile::copy(cli + u"/qelvo-cli"_qs, dir.filePath(u"alone/qelvo-cli"_qs)));
    const CliRun alone = runCli(dir.filePath(u"alone/qelvo-cli"_qs), args);
    QCOMPARE(alone.exitCode, 1);
    QCOMPARE(addresses(alone.out), QStringList { u"shown@corp.cn text"_qs });
    QVERIFY2(alone.err.contains(QByteArray(dir.filePath(u"b.pdf"_qs).toUtf8() + ": not read: no confined worker")),
        alone.err.constData());

    QVERIFY(QDir(dir.path()).mkdir(u"probes"_qs));
    QVERIFY(QFile::copy(cli + u"/qelvo-cli"_qs, dir.filePath(u"probes/qelvo-cli"_qs)));
    QVERIFY(QFile::copy(QStringLiteral(QELVO_WORKER_PROBES), dir.filePath(u"probes/qelvo-worker"_qs)));
    const CliRun crashed = runCli(dir.filePath(u"probes/qelvo-cli"_qs),
        { u"extract"_qs, u"addresses"_qs, dir.filePath(u"b.pdf"_qs), dir.filePath(u"c.pdf"_qs),
            dir.filePath(u"d.docx"_qs) });
    QCOMPARE(crashed.exitCode, 1);
    QCOMPARE(addresses(crashed.out), (QStringList { u"pdf@corp.cn text"_qs, u"docx@corp.cn text"_qs }));
    QCOMPARE(crashed.err, "qelvo-cli extract: " + dir.filePath(u"c.pdf"_qs).toUtf8() + ": parser-crashed\n");
}

QTEST_GUILESS_MAIN(TstWorker)
#include "tst_worker.moc"
