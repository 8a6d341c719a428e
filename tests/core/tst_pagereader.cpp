#include "core/addresswindows.h"
#include "core/byteaddresses.h"
#include "core/charsetlabel.h"
#include "core/hiddenforms.h"
#include "core/pagereader.h"
#include "core/pagetitle.h"

#include <QDirIterator>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>
#include <random>

class TstPageReader : public QObject {
    Q_OBJECT

private slots:
    void title_data();
    void title();
    void readsOnePage();
    void scriptWrittenAddresses_data();
    void scriptWrittenAddresses();
    void runawayScriptsStopped_data();
    void runawayScriptsStopped();
    void scriptsOnlyWhenAsked();
    void everyMarkHasItsForm();
    void bytesReadAsTheWholeText_data();
    void bytesReadAsTheWholeText();
    void fullwidthAtBytes_data();
    void fullwidthAtBytes();
    void utf8Validity_data();
    void utf8Validity();
    void windowsAroundMarks();
    void gbRunsCutAtChineseText();
    void gbCharacterEnds();
};

void TstPageReader::title_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");

    QTest::newRow("plain") << u"<html><head><title>公司简介</title></head></html>"_qs << u"公司简介"_qs;
    QTest::newRow("upper case") << u"<HTML><HEAD><TITLE>公司简介</TITLE></HEAD>"_qs << u"公司简介"_qs;
    QTest::newRow("attributes") << u"<title id=\"t\" lang='zh'>A</title>"_qs << u"A"_qs;
    QTest::newRow("second title in an inline svg")
        << u"<title>A</title>\r\n<body><svg><title>B</title></svg>"_qs << u"A"_qs;
    // A title inside an svg names the drawing, not the page, so it is passed over even when it
    // comes first.
    QTest::newRow("svg before the title")
        << u"<svg viewBox=\"0 0 1 1\"><title>icon</title></svg><title>A</title>"_qs << u"A"_qs;
    // A self-closed svg has no content. If it were taken as open, the title after it would count
    // as part of the drawing and be lost.
    QTest::newRow("self-closed svg") << u"<svg/><title>A</title>"_qs << u"A"_qs;
    // Needs a depth count: if the inner end tag closed the outer svg too, "icon" would be taken
    // for the page title.
    QTest::newRow("nested svg") << u"<svg><svg></svg><title>icon</title></svg><title>A</title>"_qs << u"A"_qs;
    QTest::newRow("two titles") << u"<title>A</title><title>B</title>"_qs << u"A"_qs;
    QTest::newRow("in a comment") << u"<!-- <title>old</title> --><title>A</title>"_qs << u"A"_qs;
    QTest::newRow("in a script") << u"<script>document.write('<title>x</title>')</script><title>A</title>"_qs
                                 << u"A"_qs;
    QTest::newRow("in a style") << u"<style>/* <title>x</title> */</style><title>A</title>"_qs << u"A"_qs;
    // References are undone once, so &lt;b&gt; ends as the text <b>. The no-break space from
    // &nbsp; stays U+00A0 and is not merged with the ordinary space before it.
    QTest::newRow("references") << u"<title>Tom &amp; Jerry &#20013;&#x6587; &lt;b&gt; &copy; &nbsp;!</title>"_qs
                                << u"Tom & Jerry 中文 <b> © \u00a0!"_qs;
    QTest::newRow("unknown reference stays") << u"<title>a &nosuch; b & c</title>"_qs << u"a &nosuch; b & c"_qs;
    // Zero, a value past U+10FFFF and a surrogate each give U+FFFD. 150 is a C1 control in
    // Unicode, but HTML maps it as windows-1252 does, where byte 0x96 is the en dash U+2013.
    QTest::newRow("numeric references out of range")
        << u"<title>&#0;&#x110000;&#xD800;&#150;</title>"_qs << u"\ufffd\ufffd\ufffd\u2013"_qs;
    // Outer white space goes and an inner run shrinks to one space, so the two tabs between the
    // words become a single blank.
    QTest::newRow("white space") << u"<title>\r\n   公司\t\t简介 \n  </title>"_qs << u"公司 简介"_qs;
    QTest::newRow("tags inside are text") << u"<title>a <b>b</b></title>"_qs << u"a <b>b</b>"_qs;
    // Without an end tag the title runs to the end of the page.
    QTest::newRow("no end tag") << u"<title>A and the rest"_qs << u"A and the rest"_qs;
    QTest::newRow("titlebar is another element") << u"<titlebar>x</titlebar><title>A</title>"_qs << u"A"_qs;
    // QCOMPARE holds a null and an empty QString equal, so these last rows accept either for a
    // page without a title.
    QTest::newRow("none") << u"<html><head></head></html>"_qs << QString();
    QTest::newRow("empty") << u"<title></title>"_qs << QString();
    QTest::newRow("end tag only") << u"abc</title>"_qs << QString();
}

void TstPageReader::title()
{
    QFETCH(QString, page);
    QFETCH(QString, title);
    QCOMPARE(pageTitle(page), title);
}

void TstPageReader::readsOnePage()
{
    const QByteArray body("<html><head><title>\xd6\xd0 &amp; A</title></head><body>a@corp.cn "
                          "<a href=\"/lx\">lx</a> b\\u0040corp.cn</body></html>");
    PageReadOptions options;
    options.links = true;
    options.base = QUrl(u"http://corp.cn/x/"_qs);
    // The header's label gbk is reported as GB18030, the name of the decoder that is used for it.
    PageReading page = readPage(body, QByteArray("text/html; charset=gbk"), options);
    QCOMPARE(page.charset, u"GB18030"_qs);
    QCOMPARE(page.source, CharsetSource::Header);
    QCOMPARE(page.title, u"中 & A"_qs);
    QCOMPARE(page.rows, (QList<FoundAddress> { { u"a@corp.cn"_qs, u"text"_qs } }));
    QCOMPARE(page.links.size(), 1);
    // The link starts with a slash, so it replaces the whole path of the base: /x/ does not
    // survive.
    QCOMPARE(page.links.first().url, QUrl(u"http://corp.cn/lx"_qs));

    // The other options stay as set above, so the extra row comes from this switch alone. It
    // follows the first one, as in the page.
    options.unescapeJs = true;
    page = readPage(body, QByteArray("text/html; charset=gbk"), options);
    QCOMPARE(page.rows, (QList<FoundAddress> { { u"a@corp.cn"_qs, u"text"_qs }, { u"b@corp.cn"_qs, u"text"_qs } }));
}

namespace {

QByteArray pageWithScript(const QByteArray& script)
{
    return "<html><head><meta charset=utf-8><title>T</title></head><body>shown@corp.cn<script>" + script
        + "</script></body></html>";
}

// Keeps the order of the rows, so comparing these lists also checks which row comes first.
QStringList rowTexts(const QList<FoundAddress>& rows)
{
    QStringList out;
    for (const FoundAddress& row : rows)
        out << row.address + u' ' + row.foundBy;
    return out;
}

} // namespace

void TstPageReader::scriptWrittenAddresses_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("written"); // empty: the script writes none

    QTest::newRow("concatenation") << QByteArray("document.write('info' + '@' + 'corp.cn');") << u"info@corp.cn"_qs;
    // The written text has to be read as HTML in its turn: the @ is still the reference &#64; when
    // writeln gets it.
    QTest::newRow("writeln of a link") << QByteArray(
        "var u = 'sales', d = 'corp.cn'; document.writeln('<a href=\"mail' + 'to:' + u + '&#64;' + d"
        " + '\">mail us</a>');") << u"sales@corp.cn"_qs;
    QTest::newRow("fromCharCode") << QByteArray(
        "document.write(String.fromCharCode(105,110,102,111,64,99,111,114,112,46,99,110));")
                                  << u"info@corp.cn"_qs;
    QTest::newRow("eval of unescape") << QByteArray(
        "eval(unescape('%64%6f%63%75%6d%65%6e%74%2e%77%72%69%74%65%28%27%69%6e%66%6f%40%63%6f%72%70"
        "%2e%63%6e%27%29'));") << u"info@corp.cn"_qs;
    // The literal holds an @ of its own, but nc.proc@ofni has no dotted domain, and only the
    // turned form is expected.
    QTest::newRow("reversed string") << QByteArray("document.write('nc.proc@ofni'.split('').reverse().join(''));")
                                     << u"info@corp.cn"_qs;
    // The page has no element with the id m. The lookup still has to yield an object, and what is
    // set as its innerHTML counts as written.
    QTest::newRow("decodeURIComponent") << QByteArray(
        "document.getElementById('m').innerHTML = decodeURIComponent('info%40corp.cn');")
                                        << u"info@corp.cn"_qs;
    // The link is never put into the document, so setting href has to be enough for the address to
    // be collected.
    QTest::newRow("mailto href") << QByteArray(
        "var a = document.createElement('a'); a.href = 'mailto:' + ['info', 'corp.cn'].join('@');")
                                 << u"info@corp.cn"_qs;
    QTest::newRow("location assignment") << QByteArray(
        "function go() { location.href = 'mailto:info' + '@corp.cn'; } go();")
                                         << u"info@corp.cn"_qs;
    QTest::newRow("atob") << QByteArray("document.write(atob('aW5mb0Bjb3JwLmNu'));") << u"info@corp.cn"_qs;
    QTest::newRow("atob of a bad text") << QByteArray("document.write(atob('%%%'));") << QString();
    // The row closes the first script after the failing call and opens a second one. The
    // ReferenceError must not keep the second from running.
    QTest::newRow("an error ends only its script")
        << QByteArray("undefinedFunction();</script><script>document.write('info@' + 'corp.cn');")
        << u"info@corp.cn"_qs;
    // The scripts of a page share one global scope, as in a browser, so the second one sees the
    // var of the first.
    QTest::newRow("earlier script's variables")
        << QByteArray("var user = 'info';</script><script>document.write(user + '@corp.cn');") << u"info@corp.cn"_qs;
    // The address is already a text row, and a script that writes it again adds no second row.
    QTest::newRow("the page's own address is not repeated")
        << QByteArray("document.write('shown' + '@corp.cn');") << QString();
    // The joined address goes to the console and never into the document, so no script row is
    // expected.
    QTest::newRow("no sign: not run") << QByteArray("var x = 'info' + '@' + 'corp.cn'; console.log(x);") << QString();
    // The first script element is left empty. The second has a src, and then HTML ignores the code
    // between its tags.
    QTest::newRow("external script is not run")
        << QByteArray("</script><script src=\"a.js\">document.write('info@' + 'corp.cn');") << QString();
    // A type that is not JavaScript marks the content as data, so the write call in it must stay
    // plain text.
    QTest::newRow("template is not run") << QByteArray(
        "</script><script type=\"text/template\">document.write('info@' + 'corp.cn');")
                                         << QString();
    // typeof gives "undefined" for an unknown name instead of raising an error. Six absent names
    // therefore put that word six times before x; if one of them existed, its type, such as
    // "function", would show in the address.
    QTest::newRow("no network, files or timers")
        << QByteArray("document.write(typeof XMLHttpRequest + typeof fetch + typeof setTimeout + typeof Qt"
                      " + typeof require + typeof ArrayBuffer + 'x@' + 'corp.cn');")
        << u"undefinedundefinedundefinedundefinedundefinedundefinedx@corp.cn"_qs;
}

void TstPageReader::scriptWrittenAddresses()
{
    // The header is empty, so the charset comes from the meta tag of the page. Default options run
    // the scripts.
    QFETCH(QByteArray, script);
    QFETCH(QString, written);
    const PageReading page = readPage(pageWithScript(script), QByteArray(), PageReadOptions());
    // Rows from the text come first and rows from scripts after them. The title is checked too, to
    // show that running a script leaves it alone.
    QStringList want { u"shown@corp.cn text"_qs };
    if (!written.isEmpty())
        want << written + u" script"_qs;
    QCOMPARE(rowTexts(page.rows), want);
    QCOMPARE(page.title, u"T"_qs);
}

// A script that never ends, or that allocates without end, is stopped; what it wrote before and the
// page's own rows are kept.
void TstPageReader::runawayScriptsStopped_data()
{
    // Each script writes an address before it runs away, so the test can tell kept output from a
    // page that was given up. The address is split in two literals and exists only if the script
    // ran.
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("endless loop") << QByteArray("document.write('info' + '@corp.cn'); while (true) {}");
    // The addition after the call keeps it from being a tail call, so every level needs a stack
    // frame of its own.
    QTest::newRow("endless recursion") << QByteArray(
        "document.write('info' + '@corp.cn'); function f() { return f() + 1; } f();");
    // Adding a.length makes each string differ from the one before, so they cannot share one copy.
    QTest::newRow("growing list") << QByteArray(
        "document.write('info' + '@corp.cn'); var a = []; while (true) a.push('x'.repeat(100000) + a.length);");
    // The length doubles with each step: after 30 steps it would be 2^30 characters. Memory can
    // run out here long before a time limit would act.
    QTest::newRow("doubling string") << QByteArray(
        "document.write('info' + '@corp.cn'); var s = 'x'; while (true) s += s;");
    // Each allocation happens inside a single built-in call, so there is no loop in the script at
    // which it could be interrupted.
    QTest::newRow("one huge step") << QByteArray(
        "document.write('info' + '@corp.cn'); var a = new Array(1e8).fill(0); 'x'.padEnd(3e8); 'x'.repeat(3e8);");
    // The script's own data stays at 1000 characters. What grows is the collected output, which
    // needs a bound as well.
    QTest::newRow("writing without end") << QByteArray(
        "document.write('info' + '@corp.cn'); var s = 'y'.repeat(1000); while (true) document.write(s);");
    // The nested plus lets 40 letters be split into groups in 2^39 ways, and the final b makes
    // each of them fail. All that time passes inside one call of test.
    QTest::newRow("catastrophic pattern")
        << QByteArray("document.write('info' + '@corp.cn'); /(a+)+$/.test('a'.repeat(40) + 'b');");
}

void TstPageReader::runawayScriptsStopped()
{
    QFETCH(QByteArray, script);
    const PageReading page = readPage(pageWithScript(script), QByteArray(), PageReadOptions());
    QCOMPARE(rowTexts(page.rows), (QStringList { u"shown@corp.cn text"_qs, u"info@corp.cn script"_qs }));
}

void TstPageReader::scriptsOnlyWhenAsked()
{
    // With scripts off, neither literal is an address by itself, so only the text row may be left.
    PageReadOptions options;
    options.scripts = false;
    const PageReading page = readPage(pageWithScript("document.write('info' + '@corp.cn');"), QByteArray(), options);
    QCOMPARE(rowTexts(page.rows), QStringList { u"shown@corp.cn text"_qs });
}

// Makes a main with a QCoreApplication and no GUI. The moc output is included here because the
// Q_OBJECT class is declared in a .cpp file; the slots defined further down need only their
// declarations above.
QTEST_GUILESS_MAIN(TstPageReader)
#include "tst_pagereader.moc"

namespace {

// The encodings read run by run, and some read whole, by the names their labels give.
const QList<QByteArray> differentialEncodings { "UTF-8", "GB18030", "Big5", "Shift_JIS", "EUC-KR", "windows-1252",
    "windows-1251", "KOI8-R", "ISO-8859-7", "UTF-16LE", "EUC-JP", "ISO-2022-JP" };

QString markText(std::u16string_view text)
{
    return QStringView(text.data(), qsizetype(text.size())).toString();
}

// Address forms as pages write them, and text around them, for generated pages: those below and the example
// of every mark of the hidden forms.
QStringList withMarkExamples(QStringList snippets)
{
    for (const HiddenForms::Mark& mark : HiddenForms::marks)
        snippets.append(markText(mark.example));
    return snippets;
}

const QStringList snippets
    = withMarkExamples({ u"联系邮箱：info@163.com"_qs, u"<a href=\"mailto:hr%40corp.com.cn?subject=x\">写信</a>"_qs,
        u"<a href=\"/cdn-cgi/l/email-protection#5a33343c351a3f223b372a363f74393537\">"_qs,
        u"<span data-cfemail=\"5a33343c351a3f223b372a363f74393537\">[email&#160;protected]</span>"_qs,
        u"data-cfemail = '5a33343c351a3f223b372a363f74393537'"_qs, u"&#115;&#97;&#108;&#101;&#115;&#64;corp.cn"_qs,
        u"hr&commat;corp&period;com"_qs, u"kefu(at)qq(dot)com"_qs, u"邮箱：abc（at）qq（dot）com"_qs,
        u"john at example dot com"_qs, u"kefu AT qq.com"_qs, u"a [ AT ] b [ DOT ] cn"_qs, u"test @ 126.com"_qs,
        u"name(@)corp.com"_qs, u"service＠sina.com"_qs, u"李 ｘｙｚ＠ｑｑ．ｃｏｍ"_qs, u"abc@163．com"_qs,
        u"abc#163.com（请把#换成@）"_qs, u"<img src=\"/img/logo@2x.png\">"_qs, u"first&#46;last@corp.cn"_qs,
        u"a@b.cn+c@d.cn"_qs, u"john[dot]smith@corp.com"_qs, u"x\\u0040y.com"_qs, u"\\u4e2d\\u6587"_qs,
        u"Visit us at example.com"_qs, u"that\u00a0at\u3000corp.com"_qs, u"a\u3000at\u3000b.cn"_qs,
        u"<title>公司 &amp; 简介</title>"_qs, u"<!-- <title>x</title> -->"_qs, u"<script>var a='x@y.cn';</script>"_qs,
        u"<svg><title>i</title></svg>"_qs, u"网址 https://bbs.example.cn/t1 电话 010-6000"_qs, u"？"_qs,
        u"\"'<>\r\n?"_qs, u"ｍａｉｌ：ａｂｃ＠ｑｑ．ｃｏｍ"_qs, u"zh@例子.中国"_qs, u"x@y.com.cn\"?"_qs,
        u"<a href=\"mailto:人事部a.b%2Ec@corp.cn\">"_qs, u"mailto:联系我们 hr%40corp.cn"_qs, u"MAILTO:中文%40x.cn"_qs,
        u"第1页a@b.cn第2页"_qs, u"。来。理＠利"_qs, u"😀a@b.cn😀"_qs, u"2008年kefu@qq.com"_qs, u"联系人（a@b.cn）"_qs,
        u"email-protection#\"5a33343c351a3f223b372a363f74393537\""_qs });
// Besides plain letters it holds dots, brackets, blanks and the fullwidth signs, so random text
// often comes close to an address next to a real one. Each character is a single UTF-16 unit, so
// picking by index never splits one.
const QString filler
    = u"的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产"
      u"abcdefghijklmnopqrstuvwxyz ABC 0123456789 .-+_,;:()[]{}（）＠．\u00a0\u3000é"_qs;

// The seed is fixed, and the standard defines the sequence of mt19937, so a failure can be
// repeated with the same pages.
QList<QString> generatedPages()
{
    std::mt19937 rng(25);
    // Gives 0 to n - 1. n must not be zero, as it is the divisor, and must fit in 32 bits.
    auto pick = [&](qsizetype n) { return qsizetype(rng() % quint32(n)); };
    QList<QString> pages;
    for (int p = 0; p < 36; ++p) {
        // Every third page, beginning with the first, starts without a head, so it has a title
        // only if a snippet brings one.
        QString page = p % 3 ? u"<html><head><title>第%1页</title></head><body>"_qs.arg(p) : QString();
        // 5 to 44 parts.
        const int parts = 5 + int(pick(40));
        for (int i = 0; i < parts; ++i) {
            if (pick(3) == 0)
                page += snippets[pick(snippets.size())];
            // Most pages have gaps of less than 60 characters, where neighbouring runs meet or
            // overlap. Every fourth has gaps of up to 399, where the runs lie apart and text
            // between them is skipped.
            const qsizetype length = pick(p % 4 ? 60 : 400);
            for (qsizetype k = 0; k < length; ++k)
                page += filler[pick(filler.size())];
            if (pick(4) == 0)
                page += u"</p>\r\n<p>"_qs;
        }
        pages.append(page);
    }
    return pages;
}

// Bytes with the marks, the barriers and the lead bytes of every encoding in them, often invalid.
QList<QByteArray> randomBodies()
{
    // A fixed seed here too, so that the bodies are the same in each run.
    std::mt19937 rng(2025);
    // Whole fullwidth signs of several encodings stand beside lone lead bytes such as 0x81 and
    // 0xA3. A lone lead byte can take the first byte of the next piece as its trail, which shifts
    // the pairs after it.
    static const QByteArray pieces[] = { "@", "&#64;", "%40", "cfemail=\"5a33343c351a3f22\"", "email-protection#",
        " at ", "(at)", "[", "]", "\"", "<", ">", "?", "\r\n", "a", "b.cn", ".", " ", "\\u0040", "\xa3\xc0",
        "\xef\xbc\xa0", "\x81\x97", "\xa2\x49", "\x81", "\x81\x30", "\xe3\x80", "\xff", "#", "\xa3", "\x84\x31\xa5",
        "<title>", "</title>", "\x00" };
    QList<QByteArray> out;
    for (int b = 0; b < 200; ++b) {
        QByteArray body;
        // May be 0, so an empty body can occur.
        const int parts = int(rng() % 60);
        for (int i = 0; i < parts; ++i) {
            // About a third of the parts are single random bytes, the others are taken from the
            // list.
            if (rng() % 3 == 0)
                body += char(rng() % 256);
            else
                body += pieces[rng() % std::size(pieces)];
        }
        out.append(body);
    }
    return out;
}

// Turns a reading into one line, so that a failed QCOMPARE shows both sides in full. The charset
// source is not in it and is compared on its own.
QString describe(const PageReading& page)
{
    QStringList rows;
    for (const FoundAddress& row : page.rows)
        rows << row.address + u'/' + row.foundBy;
    return page.charset + u" | " + page.title + u" | " + rows.join(u' ');
}

} // namespace

void TstPageReader::bytesReadAsTheWholeText_data()
{
    QTest::addColumn<QList<QByteArray>>("bodies");
    QTest::addColumn<bool>("raw"); // the bytes as they are, else read as UTF-8 text and encoded anew

    QList<QByteArray> fixtures;
    for (const QString& root : { QStringLiteral(QELVO_SOURCE_DIR "/fuzz/corpus"),
             QStringLiteral(QELVO_SOURCE_DIR "/tests/search/fixtures") }) {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            fixtures.append(file.readAll());
        }
    }
    QVERIFY(fixtures.size() > 10);
    QList<QByteArray> generated;
    for (const QString& page : generatedPages())
        generated.append(page.toUtf8());
    // A note "#=>@" only where two runs meet, not in the page.
    generated.append("<p>k@corp.cn" + QByteArray(60, ' ') + "a#b.cn " + QByteArray(60, ' ') + "#=></p><p>"
        + QByteArray(100, 'z') + "</p><i \"@y.cn>");
    QTest::newRow("fixtures and fuzz seeds") << fixtures << false;
    QTest::newRow("fixtures and fuzz seeds as bytes") << fixtures << true;
    QTest::newRow("generated pages") << generated << false;
    // Each mark's example among Chinese text, a word and a barrier on either side, and alone.
    QList<QByteArray> marked;
    for (const HiddenForms::Mark& mark : HiddenForms::marks) {
        const QString example = markText(mark.example);
        marked.append(example.toUtf8());
        marked.append((u"<p>联系我们的邮箱"_qs + example + u"，欢迎来信</p>"_qs).toUtf8());
        marked.append((u"<p>x "_qs + example + u" y\r\n"_qs + filler + example + u"<br>"_qs).toUtf8());
    }
    QTest::newRow("every mark of the hidden forms") << marked << false;
    QTest::newRow("random bytes") << randomBodies() << true;
}

// Every page in every encoding, declared and undeclared, with and without escapes undone: the rows and
// the title found on the bytes equal those of the whole text.
void TstPageReader::bytesReadAsTheWholeText()
{
    QFETCH(QList<QByteArray>, bodies);
    QFETCH(bool, raw);
    int compared = 0;
    for (const QByteArray& original : std::as_const(bodies)) {
        const QString text = QString::fromUtf8(original);
        for (const QByteArray& encoding : differentialEncodings) {
            QByteArray body = original;
            if (!raw) {
                // Made anew for each body, so no shift state, as ISO-2022-JP has, is carried from
                // one page to the next.
                QStringEncoder encoder(CharsetLabel::decoderFor(encoding).constData());
                QVERIFY(encoder.isValid());
                body = encoder(text);
            }
            for (const QByteArray& header :
                { QByteArray(QByteArray("text/html; charset=") + encoding), QByteArray() }) {
                if (raw && header.isEmpty() && encoding != differentialEncodings.first())
                    continue; // the same bytes undeclared: read once
                for (const bool unescape : { false, true }) {
                    PageReadOptions options;
                    options.unescapeJs = unescape;
                    // Keeps the comparison to what is found in the page's own bytes.
                    options.scripts = false;
                    const PageReading fast = readPage(body, header, options);
                    const PageReading whole = readPageDecodingAll(body, header, options);
                    if (fast.rows != whole.rows || fast.title != whole.title || fast.charset != whole.charset
                        || fast.source != whole.source) {
                        // Logged before the comparisons below, since a failed QCOMPARE returns at
                        // once. Percent-encoding keeps bytes that cannot be printed readable, so
                        // the body can be rebuilt from the log, up to 3000 characters of it.
                        qWarning("%s, header '%s', unescape %d, body %s", encoding.constData(), header.constData(),
                            int(unescape), body.toPercentEncoding().left(3000).constData());
                        QCOMPARE(describe(fast), describe(whole));
                        QCOMPARE(fast.source, whole.source);
                    }
                    ++compared;
                }
            }
            // Compares the extraction alone, with the decoding fixed by the label, so neither the
            // header nor the choice of a charset plays a part. Encodings for which no decoding is
            // returned are passed over.
            if (const std::optional<PageDecoding> decoding = decodingForLabel(encoding)) {
                QCOMPARE(extractAddressesFromBytes(body, *decoding, false),
                    extractAddressesFromWholeText(body, *decoding, false));
            }
        }
    }
    // Fails if the loops never reached a comparison, for example with an empty set.
    QVERIFY(compared > 0);
}

// Each mark's example reads as its form, so that the differential test above reads every form of the table.
void TstPageReader::everyMarkHasItsForm()
{
    for (const HiddenForms::Mark& mark : HiddenForms::marks) {
        const QString example = markText(mark.example);
        const QList<FoundAddress> rows = extractAddresses(example);
        const bool found = std::any_of(rows.cbegin(), rows.cend(),
            [&](const FoundAddress& row) { return row.foundBy == addressFormName(mark.form); });
        if (!found)
            QFAIL(qPrintable(
                u"no %1 row in the example of the mark %2"_qs.arg(addressFormName(mark.form), markText(mark.text))));
        QVERIFY(example.contains(markText(mark.text), mark.caseless ? Qt::CaseInsensitive : Qt::CaseSensitive));
    }
}

void TstPageReader::fullwidthAtBytes_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hashBytes");
    QTest::newRow("GB18030") << QByteArray("GB18030") << QByteArray("\xa3\xc0") << QByteArray("\xa3\xa3");
    QTest::newRow("Big5") << QByteArray("Big5") << QByteArray("\xa2\x49") << QByteArray("\xa1\xad");
    QTest::newRow("Shift_JIS") << QByteArray("Shift_JIS") << QByteArray("\x81\x97") << QByteArray("\x81\x94");
    QTest::newRow("EUC-KR") << QByteArray("EUC-KR") << QByteArray("\xa3\xc0") << QByteArray("\xa3\xa3");
    // In the single-byte encodings no byte stands for either sign, so both lists are expected to
    // be empty.
    QTest::newRow("windows-1252") << QByteArray("windows-1252") << QByteArray() << QByteArray();
    QTest::newRow("KOI8-R") << QByteArray("KOI8-R") << QByteArray() << QByteArray();
}

// The runs are found by the bytes of "＠" (and widened by those of "＃"): in each encoding exactly one pair
// of bytes decodes to each.
void TstPageReader::fullwidthAtBytes()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hashBytes);
    const QByteArray decoder = CharsetLabel::decoderFor(encoding);
    QByteArray all;
    // Builds each pair of a lead from 0x80 up and any trail but the line feed, one pair to a line,
    // and decodes them all in one go.
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int trail = 0x00; trail <= 0xFF; ++trail) {
            // A line feed as trail would add a line and break the link between line number and
            // byte position. 255 trails are left for each lead.
            if (trail == '\n')
                continue;
            all += char(lead);
            all += char(trail);
            all += '\n';
        }
    }
    const QString text = QStringDecoder(decoder.constData()).decode(all);
    QByteArrayList found;
    QByteArrayList foundHash;
    const QStringList pieces = text.split(u'\n');
    qsizetype at = 0;
    for (const QString& piece : pieces) {
        // Looks for the sign anywhere in the line, as a pair that is not valid may decode to more
        // than one character.
        if (piece.contains(QChar(0xFF20)))
            found.append(all.mid(at, 2));
        if (piece.contains(QChar(0xFF03)))
            foundHash.append(all.mid(at, 2));
        // A line is two bytes and a line feed, so line k starts at byte 3k. For A3 C0 in GB18030,
        // k is 35 * 255 + 191 = 9116 and the pair is taken from byte 27348.
        at += 3;
    }
    // 128 leads by 255 trails, and the empty piece after the last line feed. It is checked before
    // the results: if a lead had swallowed a line feed, the positions after it would be wrong.
    QCOMPARE(pieces.size(), qsizetype(128 * 255 + 1));
    QCOMPARE(found, bytes.isEmpty() ? QByteArrayList() : QByteArrayList { bytes });
    QCOMPARE(foundHash, hashBytes.isEmpty() ? QByteArrayList() : QByteArrayList { hashBytes });
}

void TstPageReader::utf8Validity_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("abc") << true;
    QTest::newRow("chinese") << QByteArray("\xe4\xb8\xad\xe6\x96\x87") << true;
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << true;
    QTest::newRow("overlong two") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three") << QByteArray("\xe0\x80\xaf") << false;
    QTest::newRow("overlong four") << QByteArray("\xf0\x80\x80\xaf") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80x") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("f5") << QByteArray("\xf5\x80\x80\x80") << false;
    QTest::newRow("lone continuation") << QByteArray("a\x80"
                                                     "b")
                                       << false;
    QTest::newRow("noncharacter") << QByteArray("\xef\xbf\xbe") << true;
    QTest::newRow("cut off at the end") << QByteArray("ab\xe4\xb8") << true;
    QTest::newRow("cut off inside") << QByteArray("\xe4\xb8 ab") << false;
    QTest::newRow("long ascii then bad") << QByteArray(QByteArray(37, 'a') + "\xff" + "b") << false;
}

// isUtf8 decides as Qt's decoder decides (less an incomplete sequence at the end), and the charset chain
// reads an undeclared page as UTF-8 exactly then, its text as that decoder gives it.
void TstPageReader::utf8Validity()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(isUtf8(bytes), valid);
    const PageDecoding chosen = choosePageDecoding(bytes, QByteArray());
    QCOMPARE(chosen.undeclaredUtf8, valid);
    if (valid && !bytes.endsWith("\xb8"))
        QCOMPARE(decodePage(bytes, QByteArray()).text, QString::fromUtf8(bytes));
}

// In GB18030 a run also ends at a Chinese character: the bytes decoded around an address in a paragraph are
// a few, and never a piece of a mailto: value.
void TstPageReader::gbRunsCutAtChineseText()
{
    QStringEncoder gb("GB18030");
    const QString paragraph = u"的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同"_qs;
    const QByteArray body = gb.encode(u"<p>"_qs + paragraph + u"联系邮箱：info@163.com。"_qs + paragraph
        + u"<a href=mailto:人事部"_qs + paragraph + u"hr%40corp.cn>"_qs);
    const QList<ByteRange> windows = addressWindows(body, ByteFamily::Gb18030);
    QCOMPARE(windows.size(), 2);
    const QByteArray first = body.mid(windows[0].start, windows[0].end - windows[0].start);
    QCOMPARE(QStringDecoder("GB18030").decode(first), u"：info@163.com。"_qs);
    const QByteArray second = body.mid(windows[1].start, windows[1].end - windows[1].start);
    QVERIFY(second.startsWith("<a href=mailto:"));
    QVERIFY(second.endsWith("hr%40corp.cn>"));
}

// The runs start after a byte 0x00-0x2F or 0x3A-0x7F, or after a digit that follows ASCII: the converter
// ends a character there whatever stands before.
void TstPageReader::gbCharacterEnds()
{
    const QByteArray sample("\x30\x39\x40\x7e\x7f\x80\x81\x84\xa1\xa3\xc0\xfe\xff\x0a\x3c", 15);
    QList<QByteArray> prefixes { QByteArray() };
    for (int round = 0; round < 2; ++round) {
        const QList<QByteArray> shorter = prefixes;
        for (const QByteArray& p : shorter) {
            for (const char c : sample)
                prefixes.append(p + c);
        }
    }
    const QByteArray rest = QStringEncoder("GB18030").encode(u"中a国"_qs);
    auto decoded = [](const QByteArray& bytes) -> QString { return QStringDecoder("GB18030").decode(bytes); };
    for (const QByteArray& prefix : std::as_const(prefixes)) {
        QList<QByteArray> ends;
        for (int x = 0; x < 0x80; ++x) {
            if (x < '0' || x > '9')
                ends.append(prefix + char(x));
        }
        ends.append(prefix + "a5");
        for (const QByteArray& end : std::as_const(ends)) {
            if (decoded(end + rest) != decoded(end) + decoded(rest))
                QFAIL(qPrintable(u"a character crosses the end of %1"_qs.arg(QString::fromLatin1(end.toHex(' ')))));
        }
    }
}

void TstPageReader::windowsAroundMarks()
{
    const QByteArray body = "<p>" + QByteArray(300, 'x') + "</p><p>mail a@b.cn now</p><p>" + QByteArray(300, 'y')
        + "</p><p>" + QByteArray(300, 'z') + " kefu(at)qq.com</p>";
    const QList<ByteRange> windows = addressWindows(body, ByteFamily::Utf8);
    QCOMPARE(windows.size(), 2);
    for (const ByteRange& w : windows) {
        QVERIFY(QByteArrayView("<>").contains(body[w.start]));
        QVERIFY(QByteArrayView("<>").contains(body[w.end - 1]));
    }
    QVERIFY(body.mid(windows[0].start, windows[0].end - windows[0].start).contains("a@b.cn"));
    QVERIFY(body.mid(windows[1].start, windows[1].end - windows[1].start).contains("kefu(at)qq.com"));
    QVERIFY(windows[0].end - windows[0].start < 40);
    QVERIFY(addressWindows("<p>no address here, and no mark</p>", ByteFamily::Gb18030).isEmpty());
    QVERIFY(addressWindows("", ByteFamily::Utf8).isEmpty());
}
