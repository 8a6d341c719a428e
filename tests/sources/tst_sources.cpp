#include "fetch/fetchresult.h"
#include "fixtures.h"
#include "harvest/pagescan.h"
#include "sources/filereading.h"
#include "sources/sourcereader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The readers on files made here: which rows each kind of file gives with where they were found, and
// what damaged or hostile input does.
class TstSources : public QObject {
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void titles();
    void pageEqualsScan_data();
    void pageEqualsScan();
    void badInput_data();
    void badInput();
    void warcRecordPastTheCap();
    void folderWalk();
    void folderRowsEqualAcrossRuns();
    void folderReadWhileWalked();
};

namespace {

// "address locator" of each row, the form the tables compare.
QStringList rowsOf(const FileReading& reading)
{
    QStringList out;
    for (const SourceRow& row : reading.rows)
        out.append(row.address + u' ' + row.foundBy + (row.locator.isEmpty() ? QString() : u' ' + row.locator));
    return out;
}

QStringList problemsOf(const FileReading& reading)
{
    QStringList out;
    for (const SourceProblem& problem : reading.problems)
        out.append(problem.locator + QStringLiteral(": ") + problem.reason);
    return out;
}

FileReading read(const QByteArray& bytes, const QString& name, const SourceLimits& limits = {})
{
    return readSourceBytes(bytes, name, QStringLiteral("file:///f/") + name, limits, false);
}

QByteArray b64Lines(const QByteArray& bytes)
{
    QByteArray encoded = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

// A message with GBK and Big5 encoded words, quoted-printable and base64 bodies, nested multiparts,
// an attached DOCX and PDF, an image, and a forwarded message.
QByteArray mailFixture()
{
    const QByteArray forwarded = "From: fwd@example.org\r\nSubject: inner\r\nMessage-ID: <in@example.org>\r\n\r\n"
                                 "forwarded body inner@example.org\r\n";
    return "Return-Path: <bounce@example.cn>\r\n"
           "From: =?GBK?B?1cXI/Q==?= <zhang@example.cn>\r\n"
           "To: =?big5?Q?=A4=A4=A4=E5?= <big5@example.tw>,\r\n"
           " =?gb2312?B?wO7Ktg==?= <li@example.cn>\r\n"
           "Cc: =?UTF-8?B?5rWL6K+V?= <cc@example.cn>\r\n"
           "Subject: =?GBK?B?0MI=?= =?GBK?B?zsU=?=\r\n"
           "Message-ID: <m1@example.cn>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
           "\r\n"
           "preamble no@preamble.cn\r\n"
           "--outer\r\n"
           "Content-Type: multipart/alternative; boundary=inner\r\n"
           "\r\n"
           "--inner\r\n"
           "Content-Type: text/plain; charset=gbk\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n"
           "\r\n"
           "=D3=CA=CF=E4=A3=BA qp@exam=\r\n"
           "ple.cn\r\n"
           "--inner\r\n"
           "Content-Type: text/html; charset=big5\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n"
        + b64Lines("<p>\xa4\xa4 html@example.tw <script>document.write('js' + '@' + 'example.tw')</script></p>")
        + "--inner--\r\n"
          "--outer\r\n"
          "Content-Type: application/vnd.openxmlformats-officedocument.wordprocessingml.document; name=\"r.docx\"\r\n"
          "Content-Disposition: attachment; filename=\"=?UTF-8?B?5oql5ZGK?=.docx\"\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "\r\n"
        + b64Lines(Fixtures::docx({ QStringLiteral("docx@example.cn") }, QStringLiteral("Report")))
        + "--outer\r\n"
          "Content-Type: application/pdf; name=p.pdf\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "\r\n"
        + b64Lines(Fixtures::pdf({ QStringLiteral("pdf@example.cn") }, QStringLiteral("P")))
        + "--outer\r\n"
          "Content-Type: image/png; name=logo.png\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "\r\n"
        + b64Lines(QByteArray("\x89PNG\r\n\x1a\n\0\0\0image@example.cn", 25))
        + "--outer\r\n"
          "Content-Type: message/rfc822\r\n"
          "\r\n"
        + forwarded + "--outer--\r\nepilogue\r\n";
}

QByteArray warcFixture()
{
    using namespace Fixtures;
    const QByteArray gbkPage("<title>\xd6\xd0\xce\xc4</title>\xd3\xca\xcf\xe4 warc@example.cn");
    return warcRecord("warcinfo", QByteArray(), "2024-05-01T00:00:00Z", "application/warc-fields", "software: x\r\n")
        + warcRecord("request", "http://a.example/", "2024-05-01T00:00:01Z", "application/http; msgtype=request",
            "GET / HTTP/1.1\r\nFrom: request@example.cn\r\n\r\n")
        + warcRecord("response", "http://a.example/", "2024-05-01T00:00:02Z", "application/http; msgtype=response",
            httpResponse(200, "text/html; charset=gbk", gbkPage, true))
        + warcRecord("response", "http://a.example/404", "2024-05-01T00:00:03Z", "application/http; msgtype=response",
            httpResponse(404, "text/html", "missing@example.cn"))
        + warcRecord("revisit", "http://a.example/", "2024-05-01T00:00:04Z", "application/http; msgtype=response",
            "HTTP/1.1 200 OK\r\n\r\nrevisit@example.cn")
        + warcRecord("resource", "http://a.example/list.txt", "2024-05-01T00:00:05Z", "text/plain; charset=utf-8",
            "resource@example.cn")
        + warcRecord("response", "http://a.example/doc.pdf", "2024-05-01T00:00:06Z",
            "application/http; msgtype=response",
            httpResponse(200, "application/pdf", pdf({ QStringLiteral("warcpdf@example.cn") }, QStringLiteral("W"))));
}

// The same records with each one its own gzip member, as crawlers write them.
QByteArray warcGzFixture()
{
    QByteArray out;
    const QByteArray plain = warcFixture();
    qsizetype start = 0;
    for (;;) {
        const qsizetype next = plain.indexOf("WARC/1.1\r\n", start + 1);
        out += Fixtures::gzip(plain.mid(start, next < 0 ? -1 : next - start));
        if (next < 0)
            break;
        start = next;
    }
    return out;
}

QByteArray mboxFixture()
{
    return "From someone@example.cn Mon Jan  1 00:00:00 2024\n"
           "From: one@example.cn\n"
           "Subject: first\n"
           "Message-ID: <1@x>\n"
           "\n"
           "a line\n"
           ">From quoted@example.cn said\n"
           ">>From deeper@example.cn\n"
           "\n"
           "From other@example.cn Mon Jan  1 00:00:01 2024\n"
           "From: two@example.cn\n"
           "Subject: second\n"
           "\n"
           "body2@example.cn\n";
}

} // namespace

void TstSources::rows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("gbk page with a script")
        << u"p.html"_qs
        << QByteArray("<meta charset=gbk><title>\xd6\xd0</title>\xd3\xca\xcf\xe4\xa3\xba kefu@example.cn"
                      "<script>var u='js'; document.write(u + '@' + 'example.cn')</script>")
        << QStringList { u"kefu@example.cn text"_qs, u"js@example.cn script"_qs };
    QTest::newRow("big5 page by its meta")
        << u"b.htm"_qs << QByteArray("<meta charset=big5>\xa4\xa4 abc#163.com (\xa7\xe2#\xb4\xab\xa6\xa8@)")
        << QStringList { u"abc@163.com hash"_qs };
    QTest::newRow("page that mentions a PDF header")
        << u"p.html"_qs << QByteArray("<p>A PDF starts with %PDF-1.7; ask pdf@example.cn</p>")
        << QStringList { u"pdf@example.cn text"_qs };
    QTest::newRow("pdf after leading junk, by its name")
        << u"j.pdf"_qs << QByteArray("junk\n" + Fixtures::pdf({ QStringLiteral("j@example.cn") }, QString()))
        << QStringList { u"j@example.cn text #page=1"_qs };
    QTest::newRow("page with a stray NUL")
        << u"p.html"_qs << QByteArray("<p>stray\0nul here.</p> nul@example.cn and more text around it", 61)
        << QStringList { u"nul@example.cn text"_qs };
    QTest::newRow("text file") << u"t.txt"_qs << QByteArray("name[at]corp.com")
                               << QStringList { u"name@corp.com spelled"_qs };
    QTest::newRow("mail")
        << u"m.eml"_qs << mailFixture()
        << QStringList {
               u"zhang@example.cn text #message=1 <m1@example.cn>"_qs,
               u"big5@example.tw text #message=1 <m1@example.cn>"_qs,
               u"li@example.cn text #message=1 <m1@example.cn>"_qs,
               u"cc@example.cn text #message=1 <m1@example.cn>"_qs,
               u"qp@example.cn text #message=1 <m1@example.cn> part=1.1"_qs,
               u"html@example.tw text #message=1 <m1@example.cn> part=1.2"_qs,
               u"js@example.tw script #message=1 <m1@example.cn> part=1.2"_qs,
               u"docx@example.cn text #message=1 <m1@example.cn> part=2!报告.docx!word/document.xml"_qs,
               u"pdf@example.cn text #message=1 <m1@example.cn> part=3!p.pdf#page=1"_qs,
               u"fwd@example.org text #message=1 <m1@example.cn> part=5 <in@example.org>"_qs,
               u"inner@example.org text #message=1 <m1@example.cn> part=5 <in@example.org>"_qs,
           };
    QTest::newRow("mbox") << u"box.mbox"_qs << mboxFixture()
                          << QStringList {
                                 u"one@example.cn text #message=1 <1@x>"_qs,
                                 u"quoted@example.cn text #message=1 <1@x>"_qs,
                                 u"deeper@example.cn text #message=1 <1@x>"_qs,
                                 u"two@example.cn text #message=2"_qs,
                                 u"body2@example.cn text #message=2"_qs,
                             };
    QTest::newRow("pdf") << u"d.pdf"_qs
                         << Fixtures::pdf({ QStringLiteral("first@example.cn"), QStringLiteral("second@example.cn") },
                                QStringLiteral("Price list"))
                         << QStringList { u"first@example.cn text #page=1"_qs, u"second@example.cn text #page=2"_qs };
    QTest::newRow("pdf named html") << u"d.html"_qs << Fixtures::pdf({ QStringLiteral("x@example.cn") }, QString())
                                    << QStringList { u"x@example.cn text #page=1"_qs };
    QTest::newRow("docx, runs joined, styles not read")
        << u"d.docx"_qs
        << Fixtures::docx({ QStringLiteral("runs@example.cn"), QStringLiteral("next@example.cn") }, QString())
        << QStringList { u"runs@example.cn text !word/document.xml"_qs, u"next@example.cn text !word/document.xml"_qs };
    QTest::newRow("xlsx, cells apart") << u"s.xlsx"_qs
                                       << Fixtures::xlsx(
                                              { QStringLiteral("a@example.cn"), QStringLiteral("b@example.cn") })
                                       << QStringList { u"a@example.cn text !xl/sharedStrings.xml"_qs,
                                              u"b@example.cn text !xl/sharedStrings.xml"_qs };
    QTest::newRow("odt") << u"o.odt"_qs << Fixtures::odt({ QStringLiteral("odt@example.cn") }, QStringLiteral("T"))
                         << QStringList { u"odt@example.cn text !content.xml"_qs };
    QTest::newRow("plain zip of pages") << u"z.zip"_qs
                                        << Fixtures::zip({ { u"a/p.html"_qs, "zip@example.cn" },
                                               { u"i.png"_qs, QByteArray("\x89PNG\0\0", 6) } })
                                        << QStringList { u"zip@example.cn text !a/p.html"_qs };
    QTest::newRow("tar.gz of pages") << u"t.tar.gz"_qs
                                     << Fixtures::gzip(Fixtures::tar({ { u"d/a.html"_qs, "tar@example.cn" } }))
                                     << QStringList { u"tar@example.cn text !d/a.html"_qs };
    const QStringList warcRows { u"warc@example.cn text #record=3 2024-05-01T00:00:02Z"_qs,
        u"resource@example.cn text #record=6 2024-05-01T00:00:05Z"_qs,
        u"warcpdf@example.cn text #record=7 2024-05-01T00:00:06Z#page=1"_qs };
    QTest::newRow("warc") << u"a.warc"_qs << warcFixture() << warcRows;
    QTest::newRow("warc.gz, a member per record") << u"a.warc.gz"_qs << warcGzFixture() << warcRows;
    QTest::newRow("warc.gz, one member") << u"a.warc.gz"_qs << Fixtures::gzip(warcFixture()) << warcRows;
    QTest::newRow("page.gz") << u"p.html.gz"_qs << Fixtures::gzip("<b>gz@example.cn</b>")
                             << QStringList { u"gz@example.cn text"_qs };
    QTest::newRow("eml.gz") << u"m.eml.gz"_qs << Fixtures::gzip(mboxFixture()) << rowsOf(read(mboxFixture(), u"x"_qs));
    QTest::newRow("empty file") << u"e.html"_qs << QByteArray() << QStringList {};
}

void TstSources::rows()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    const FileReading reading = read(bytes, name);
    QCOMPARE(problemsOf(reading), QStringList {});
    QCOMPARE(rowsOf(reading), rows);
}

void TstSources::titles()
{
    // The format's own title, else the page's, else the file's name; the source opens the place.
    const FileReading mail = read(mailFixture(), u"m.eml"_qs);
    QCOMPARE(mail.rows.first().title, u"新闻"_qs);
    QCOMPARE(mail.rows.first().source, u"file:///f/m.eml"_qs);
    QCOMPARE(read(Fixtures::pdf({ u"p@example.cn"_qs }, u"Price list"_qs), u"d.pdf"_qs).rows.first().title,
        u"Price list"_qs);
    QCOMPARE(read(Fixtures::docx({ u"p@example.cn"_qs }, u"季度"_qs), u"d.docx"_qs).rows.first().title, u"季度"_qs);
    QCOMPARE(read(Fixtures::odt({ u"p@example.cn"_qs }, u"Meta"_qs), u"o.odt"_qs).rows.first().title, u"Meta"_qs);
    QCOMPARE(read("<title>T</title>a@example.cn", u"p.html"_qs).rows.first().title, u"T"_qs);
    QCOMPARE(read("a@example.cn", u"名单.txt"_qs).rows.first().title, u"名单.txt"_qs);
    const FileReading warc = read(warcFixture(), u"a.warc"_qs);
    QCOMPARE(warc.rows.first().title, u"中文"_qs);
    QCOMPARE(warc.rows.first().source, u"http://a.example/"_qs);
    QCOMPARE(warc.skippedRecords, 4); // warcinfo, request, the 404 and the revisit
}

void TstSources::pageEqualsScan_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::newRow("utf-8 with a script") << QByteArray(
        "<title>\xe4\xb8\xad</title>a@b.cn <script>document.write('s'+'@'+'x.cn')</script> c(at)d.com");
    QTest::newRow("gbk by meta") << QByteArray("<meta charset=gbk>\xd6\xd0 x@y.cn &#109;&#64;n.cn");
    QTest::newRow("undeclared gb18030") << QByteArray("\xd6\xd0\xce\xc4 k@q.com \xd3\xca\xcf\xe4");
    QTest::newRow("utf-16") << QByteArray("\xff\xfe"
                                          "a\0@\0b\0.\0c\0n\0",
        14);
    QTest::newRow("cloudflare") << QByteArray("<span data-cfemail=\"5a33343c351a3f223b372a363f74393537\">x</span>");
}

void TstSources::pageEqualsScan()
{
    // A saved page gives the rows that a scan of the same bytes gives.
    QFETCH(QByteArray, page);
    FetchResult fetched;
    fetched.completed = true;
    fetched.status = 200;
    fetched.body = page;
    QStringList scanned;
    for (const EmailHit& hit : PageScan::sitePipelinePage(fetched, QByteArray(), u"http://x/"_qs).hits)
        scanned.append(hit.address + u' ' + hit.foundBy);
    QVERIFY(!scanned.isEmpty());
    QCOMPARE(rowsOf(read(page, u"p.html"_qs)), scanned);
}

void TstSources::badInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows"); // what is still read
    QTest::addColumn<QString>("problem"); // a piece of the one problem

    const QByteArray gz = warcGzFixture();
    QByteArray cutMember = gz.left(gz.size() - 40);
    QTest::newRow("warc.gz cut in its last member")
        << u"a.warc.gz"_qs << cutMember
        << QStringList { u"warc@example.cn text #record=3 2024-05-01T00:00:02Z"_qs,
               u"resource@example.cn text #record=6 2024-05-01T00:00:05Z"_qs }
        << u"#record=7: the gzip data is cut short"_qs;
    const QByteArray plain = warcFixture();
    QTest::newRow("warc cut in a record") << u"a.warc"_qs << plain.left(plain.indexOf("resource@example.cn") + 3)
                                          << QStringList { u"warc@example.cn text #record=3 2024-05-01T00:00:02Z"_qs }
                                          << u"#record=6: the archive ends inside a record"_qs;
    QTest::newRow("warc with garbage after a record")
        << u"a.warc"_qs << plain.left(plain.indexOf("WARC/1.1", plain.indexOf("warc@example.cn"))) + "garbage here"
        << QStringList { u"warc@example.cn text #record=3 2024-05-01T00:00:02Z"_qs } << u"not a WARC record"_qs;
    QTest::newRow("gzip bomb") << u"b.html.gz"_qs << Fixtures::gzip("bomb@example.cn " + QByteArray(64 << 20, ' '))
                               << QStringList { u"bomb@example.cn text"_qs } << u"ratio cap"_qs;
    QTest::newRow("zip bomb") << u"b.docx"_qs
                              << Fixtures::zip({ { u"[Content_Types].xml"_qs, "<Types/>" },
                                     { u"word/document.xml"_qs, QByteArray(64 << 20, ' ') } })
                              << QStringList {} << u"ratio cap"_qs;
    QTest::newRow("gzip damaged") << u"d.gz"_qs << QByteArray("\x1f\x8b\x08\x00garbage-garbage-garbage", 27)
                                  << QStringList {} << u"damaged gzip"_qs;
    QTest::newRow("zip damaged") << u"d.docx"_qs << QByteArray("PK\x03\x04 not really a zip at all") << QStringList {}
                                 << u"damaged archive"_qs;
    QTest::newRow("pdf encrypted") << u"e.pdf"_qs << Fixtures::encryptedPdf() << QStringList {} << u"encrypted"_qs;
    QTest::newRow("pdf broken") << u"b.pdf"_qs << QByteArray("%PDF-1.4\nnothing else") << QStringList {}
                                << u"damaged PDF"_qs;
    QTest::newRow("binary with a text name") << u"p.html"_qs
                                             << QByteArray("\x7f"
                                                           "ELF\x02\x01\x01\0\0\0\0 a@example.cn",
                                                    24)
                                             << QStringList {} << u"binary"_qs;
    QByteArray nested = "<b>deep@example.cn</b>";
    for (int i = 0; i < 8; ++i)
        nested = Fixtures::gzip(nested);
    QTest::newRow("gzip inside gzip past the depth") << u"n.gz"_qs << nested << QStringList {} << u"nested deeper"_qs;
    QByteArray multipart = "text deep@example.cn";
    for (int i = 0; i < 40; ++i)
        multipart = "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b"
            + QByteArray::number(i) + "\r\n" + multipart + "\r\n--b" + QByteArray::number(i) + "--\r\n";
    QTest::newRow("multiparts past the depth")
        << u"m.eml"_qs << "From: top@example.cn\r\nSubject: s\r\n" + multipart
        << QStringList { u"top@example.cn text #message=1"_qs } << u"nested too deep"_qs;
}

void TstSources::badInput()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    QFETCH(QString, problem);
    const FileReading reading = read(bytes, name);
    const QStringList problems = problemsOf(reading);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains(problem), qPrintable(problems.first()));
    QCOMPARE(rowsOf(reading), rows);
}

void TstSources::warcRecordPastTheCap()
{
    // A record too large to hold is named and passed; the records after it keep their numbers.
    auto record = [](const QByteArray& page) {
        return Fixtures::gzip(Fixtures::warcRecord("response", "http://h/", "2024-01-01T00:00:00Z",
            "application/http; msgtype=response", Fixtures::httpResponse(200, "text/html", page)));
    };
    SourceLimits limits;
    limits.memberBytes = 4096;
    const QByteArray archive
        = record("one@example.cn") + record("big@example.cn " + QByteArray(8192, 'x')) + record("three@example.cn");
    const FileReading reading = read(archive, u"a.warc.gz"_qs, limits);
    QCOMPARE(rowsOf(reading),
        (QStringList { u"one@example.cn text #record=1 2024-01-01T00:00:00Z"_qs,
            u"three@example.cn text #record=3 2024-01-01T00:00:00Z"_qs }));
    QCOMPARE(problemsOf(reading),
        QStringList { u"#record=2: a gzip member inflates past 4096 bytes: the rest of it is not read"_qs });
    // The same record in a plain archive is passed by its length.
    const FileReading plain = read(Fixtures::warcRecord("resource", "http://h/a", "d", "text/plain", "a@example.cn")
            + Fixtures::warcRecord("resource", "http://h/b", "d", "text/plain", QByteArray(8192, 'x'))
            + Fixtures::warcRecord("resource", "http://h/c", "d", "text/plain", "c@example.cn"),
        u"a.warc"_qs, limits);
    QCOMPARE(rowsOf(plain), (QStringList { u"a@example.cn text #record=1 d"_qs, u"c@example.cn text #record=3 d"_qs }));
    QCOMPARE(problemsOf(plain).size(), 1);
    QVERIFY(problemsOf(plain).first().startsWith(u"#record=2: a record of"_qs));
}

void TstSources::folderWalk()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    QVERIFY(root.mkpath(u"sub/deeper"_qs));
    QVERIFY(root.mkpath(u"skip"_qs));
    for (const QString& name :
        { u"b.html"_qs, u"a.txt"_qs, u"sub/c.html"_qs, u"sub/deeper/d.html"_qs, u"skip/e.html"_qs }) {
        QFile file(root.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(root.filePath(u"sub"_qs), root.filePath(u"sub/deeper/loop"_qs)));
    auto walked = [&](const WalkOptions& options) {
        QStringList out;
        for (const WalkEntry& entry : walkSources({ dir.path() }, options))
            out.append(root.relativeFilePath(entry.path) + (entry.problem.isEmpty() ? QString() : u" !"_qs));
        return out;
    };
    QCOMPARE(walked({}), (QStringList { u"a.txt"_qs, u"b.html"_qs }));
    WalkOptions recursive;
    recursive.recursive = true;
    QCOMPARE(walked(recursive),
        (QStringList { u"a.txt"_qs, u"b.html"_qs, u"skip/e.html"_qs, u"sub/c.html"_qs, u"sub/deeper/d.html"_qs,
            u"sub/deeper/loop !"_qs }));
    recursive.include = QStringList { u"*.html"_qs };
    recursive.exclude = QStringList { u"skip"_qs, u"sub/deeper/*"_qs };
    QCOMPARE(walked(recursive), (QStringList { u"b.html"_qs, u"sub/c.html"_qs }));
}

void TstSources::folderRowsEqualAcrossRuns()
{
    // Files read on many threads come out in the order of the files, the same on every run as with one thread.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList paths;
    for (int i = 0; i < 60; ++i) {
        const QString path = dir.filePath(QStringLiteral("f%1.html").arg(i, 3, 10, QLatin1Char('0')));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray page = "<p>" + QByteArray::number(i) + "@example.cn</p>";
        if (i % 5 == 0)
            page += "<script>document.write('s" + QByteArray::number(i) + "' + '@' + 'example.cn')</script>";
        if (i % 7 == 0)
            page = Fixtures::gzip(page);
        if (i % 11 == 0)
            page = Fixtures::pdf({ QStringLiteral("p%1@example.cn").arg(i) }, QString());
        file.write(page);
        paths.append(path);
    }
    paths.append(dir.filePath(u"missing.html"_qs));
    auto run = [&](int threads) {
        QStringList out;
        readFilesInOrder(
            paths, SourceLimits {}, threads, [](int) { return false; },
            [&](int i, FileReading&& reading) {
                out.append(QString::number(i) + u' ' + rowsOf(reading).join(u',') + problemsOf(reading).join(u','));
            });
        return out;
    };
    const QStringList one = run(1);
    QCOMPARE(one.size(), paths.size());
    QVERIFY(one.last().contains(u"cannot open"_qs));
    QCOMPARE(run(8), one);
    QCOMPARE(run(8), one);
}

void TstSources::folderReadWhileWalked()
{
    // Reading while the walk goes on gives what walking first and reading one file at a time gives: the
    // same entries in the same order, the walk's problems where they were met. More files than are read
    // ahead, in several folders, so that the readers wait for the walk and for room alike.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    for (int f = 0; f < 3; ++f) {
        const QString folder = QStringLiteral("d%1").arg(f);
        QVERIFY(root.mkpath(folder + u"/sub"_qs));
        for (int i = 0; i < 700; ++i) {
            QFile file(
                root.filePath(QStringLiteral("%1/%2p%3.html").arg(folder, i % 2 ? u"sub/"_qs : QString()).arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<p>" + QByteArray::number(f * 1000 + i) + "@example.cn</p>");
        }
    }
    QVERIFY(QFile::link(root.filePath(u"d1"_qs), root.filePath(u"d1/sub/loop"_qs)));
    QVERIFY(QFile::link(root.filePath(u"none"_qs), root.filePath(u"d2/dangling.html"_qs)));
    WalkOptions options;
    options.recursive = true;

    QStringList expected;
    for (const WalkEntry& entry : walkSources({ dir.path() }, options)) {
        expected.append(entry.path + u' '
            + (entry.problem.isEmpty() ? rowsOf(readSourceFile(entry.path, {}, true)).join(u',')
                                       : u'!' + entry.problem));
    }
    QCOMPARE(expected.size(), 2102);

    struct Run {
        QStringList out;
        QStringList faults; // deliveries out of turn, readings not prepared, counts given twice
        qsizetype counted = -1;
    };
    auto run = [&](int threads, qsizetype cancelAfter) {
        std::atomic<bool> cancel { false };
        Run r;
        ReadingHandlers handlers;
        handlers.prepare = [](const WalkEntry&, FileReading& reading) { reading.output = "prepared"; };
        handlers.counted = [&](qsizetype count) {
            if (r.counted != -1)
                r.faults.append(u"counted twice"_qs);
            r.counted = count;
        };
        handlers.deliver = [&](qsizetype index, const WalkEntry& entry, FileReading&& reading) {
            if (index != r.out.size())
                r.faults.append(QStringLiteral("entry %1 given as %2").arg(r.out.size()).arg(index));
            if (reading.output != (entry.problem.isEmpty() ? "prepared"_qba : QByteArray()))
                r.faults.append(entry.path + u" prepared or not"_qs);
            r.out.append(
                entry.path + u' ' + (entry.problem.isEmpty() ? rowsOf(reading).join(u',') : u'!' + entry.problem));
            if (r.out.size() == cancelAfter)
                cancel.store(true);
        };
        walkAndReadInOrder({ dir.path() }, options, {}, threads, handlers, &cancel);
        return r;
    };
    for (const int threads : { 8, 1 }) {
        const Run r = run(threads, -1);
        QCOMPARE(r.faults, QStringList());
        QCOMPARE(r.out, expected);
        QCOMPARE(r.counted, expected.size());
    }
    // A cancel stops the walk and the reading alike.
    const Run cut = run(8, 100);
    QCOMPARE(cut.faults, QStringList());
    QCOMPARE(cut.out, expected.mid(0, 100));
}

QTEST_GUILESS_MAIN(TstSources)
#include "tst_sources.moc"
