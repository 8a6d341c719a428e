#include "core/pagereader.h"
#include "core/pagetitle.h"

#include <QTest>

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
    QTest::newRow("svg before the title")
        << u"<svg viewBox=\"0 0 1 1\"><title>icon</title></svg><title>A</title>"_qs << u"A"_qs;
    QTest::newRow("self-closed svg") << u"<svg/><title>A</title>"_qs << u"A"_qs;
    QTest::newRow("nested svg") << u"<svg><svg></svg><title>icon</title></svg><title>A</title>"_qs << u"A"_qs;
    QTest::newRow("two titles") << u"<title>A</title><title>B</title>"_qs << u"A"_qs;
    QTest::newRow("in a comment") << u"<!-- <title>old</title> --><title>A</title>"_qs << u"A"_qs;
    QTest::newRow("in a script") << u"<script>document.write('<title>x</title>')</script><title>A</title>"_qs
                                 << u"A"_qs;
    QTest::newRow("in a style") << u"<style>/* <title>x</title> */</style><title>A</title>"_qs << u"A"_qs;
    QTest::newRow("references") << u"<title>Tom &amp; Jerry &#20013;&#x6587; &lt;b&gt; &copy; &nbsp;!</title>"_qs
                                << u"Tom & Jerry 中文 <b> © \u00a0!"_qs;
    QTest::newRow("unknown reference stays") << u"<title>a &nosuch; b & c</title>"_qs << u"a &nosuch; b & c"_qs;
    QTest::newRow("numeric references out of range")
        << u"<title>&#0;&#x110000;&#xD800;&#150;</title>"_qs << u"\ufffd\ufffd\ufffd\u2013"_qs;
    QTest::newRow("white space") << u"<title>\r\n   公司\t\t简介 \n  </title>"_qs << u"公司 简介"_qs;
    QTest::newRow("tags inside are text") << u"<title>a <b>b</b></title>"_qs << u"a <b>b</b>"_qs;
    QTest::newRow("no end tag") << u"<title>A and the rest"_qs << u"A and the rest"_qs;
    QTest::newRow("titlebar is another element") << u"<titlebar>x</titlebar><title>A</title>"_qs << u"A"_qs;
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
    PageReading page = readPage(body, QByteArray("text/html; charset=gbk"), options);
    QCOMPARE(page.charset, u"GB18030"_qs);
    QCOMPARE(page.source, CharsetSource::Header);
    QCOMPARE(page.title, u"中 & A"_qs);
    QCOMPARE(page.rows, (QList<FoundAddress> { { u"a@corp.cn"_qs, u"text"_qs } }));
    QCOMPARE(page.links.size(), 1);
    QCOMPARE(page.links.first().url, QUrl(u"http://corp.cn/lx"_qs));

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
    QTest::newRow("writeln of a link") << QByteArray(
        "var u = 'sales', d = 'corp.cn'; document.writeln('<a href=\"mail' + 'to:' + u + '&#64;' + d"
        " + '\">mail us</a>');") << u"sales@corp.cn"_qs;
    QTest::newRow("fromCharCode") << QByteArray(
        "document.write(String.fromCharCode(105,110,102,111,64,99,111,114,112,46,99,110));")
                                  << u"info@corp.cn"_qs;
    QTest::newRow("eval of unescape") << QByteArray(
        "eval(unescape('%64%6f%63%75%6d%65%6e%74%2e%77%72%69%74%65%28%27%69%6e%66%6f%40%63%6f%72%70"
        "%2e%63%6e%27%29'));") << u"info@corp.cn"_qs;
    QTest::newRow("reversed string") << QByteArray("document.write('nc.proc@ofni'.split('').reverse().join(''));")
                                     << u"info@corp.cn"_qs;
    QTest::newRow("decodeURIComponent") << QByteArray(
        "document.getElementById('m').innerHTML = decodeURIComponent('info%40corp.cn');")
                                        << u"info@corp.cn"_qs;
    QTest::newRow("mailto href") << QByteArray(
        "var a = document.createElement('a'); a.href = 'mailto:' + ['info', 'corp.cn'].join('@');")
                                 << u"info@corp.cn"_qs;
    QTest::newRow("location assignment") << QByteArray(
        "function go() { location.href = 'mailto:info' + '@corp.cn'; } go();")
                                         << u"info@corp.cn"_qs;
    QTest::newRow("atob") << QByteArray("document.write(atob('aW5mb0Bjb3JwLmNu'));") << u"info@corp.cn"_qs;
    QTest::newRow("atob of a bad text") << QByteArray("document.write(atob('%%%'));") << QString();
    QTest::newRow("an error ends only its script")
        << QByteArray("undefinedFunction();</script><script>document.write('info@' + 'corp.cn');")
        << u"info@corp.cn"_qs;
    QTest::newRow("earlier script's variables")
        << QByteArray("var user = 'info';</script><script>document.write(user + '@corp.cn');") << u"info@corp.cn"_qs;
    QTest::newRow("the page's own address is not repeated")
        << QByteArray("document.write('shown' + '@corp.cn');") << QString();
    QTest::newRow("no sign: not run") << QByteArray("var x = 'info' + '@' + 'corp.cn'; console.log(x);") << QString();
    QTest::newRow("external script is not run")
        << QByteArray("</script><script src=\"a.js\">document.write('info@' + 'corp.cn');") << QString();
    QTest::newRow("template is not run") << QByteArray(
        "</script><script type=\"text/template\">document.write('info@' + 'corp.cn');")
                                         << QString();
    QTest::newRow("no network, files or timers")
        << QByteArray("document.write(typeof XMLHttpRequest + typeof fetch + typeof setTimeout + typeof Qt"
                      " + typeof require + typeof ArrayBuffer + 'x@' + 'corp.cn');")
        << u"undefinedundefinedundefinedundefinedundefinedundefinedx@corp.cn"_qs;
}

void TstPageReader::scriptWrittenAddresses()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, written);
    const PageReading page = readPage(pageWithScript(script), QByteArray(), PageReadOptions());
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
    QTest::addColumn<QByteArray>("script");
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

void TstPageReader::runawayScriptsStopped()
{
    QFETCH(QByteArray, script);
    const PageReading page = readPage(pageWithScript(script), QByteArray(), PageReadOptions());
    QCOMPARE(rowTexts(page.rows), (QStringList { u"shown@corp.cn text"_qs, u"info@corp.cn script"_qs }));
}

void TstPageReader::scriptsOnlyWhenAsked()
{
    PageReadOptions options;
    options.scripts = false;
    const PageReading page = readPage(pageWithScript("document.write('info' + '@corp.cn');"), QByteArray(), options);
    QCOMPARE(rowTexts(page.rows), QStringList { u"shown@corp.cn text"_qs });
}

QTEST_GUILESS_MAIN(TstPageReader)
#include "tst_pagereader.moc"
