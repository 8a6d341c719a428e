#include "page/htmldocument.h"

#include <QTest>

class TestHtmlDocument : public QObject {
    Q_OBJECT

private slots:
    void recoversFromBrokenMarkup();
    void selectsRelativeToANode();
    void evaluatesStrings();
    void rejectsBadXPathQuietly();
    void keepsTheUtf8Reading();
    void links();
    void emptyAndGarbageInput_data();
    void emptyAndGarbageInput();
};

void TestHtmlDocument::recoversFromBrokenMarkup()
{
    // Unclosed elements, unquoted attributes, stray end tags and a page cut off mid-tag.
    const HtmlDocument doc(
        QByteArrayLiteral("<HTML><body><DIV class=r><p>one<p>two</b></div><div class=\"r\">three<a hr"));
    QVERIFY(doc.hasRoot());
    const QList<HtmlNode> items = doc.select(QStringLiteral("//div[@class='r']"));
    QCOMPARE(items.size(), 2);
    // A node's text joins the text of its descendants with no separator, hence "onetwo" from two
    // paragraphs. "three" is not in it, so the second div is a sibling and not a child.
    QCOMPARE(items.at(0).text(), QStringLiteral("onetwo"));
    // The tag is written DIV in the markup, but names read in lower case, which the lower-case
    // queries depend on.
    QCOMPARE(items.at(0).name(), QStringLiteral("div"));
    QCOMPARE(doc.select(QStringLiteral("//p")).size(), 2);
}

void TestHtmlDocument::selectsRelativeToANode()
{
    const HtmlDocument doc(QStringLiteral("<ul><li data-u=\"a&amp;b\"><h3><a href=\"/1\">x</a></h3></li>"
                                          "<li><h3><a href=\"/2\">y</a></h3></li></ul><a href=\"/3\">z</a>"));
    const QList<HtmlNode> items = doc.select(QStringLiteral("//li"));
    QCOMPARE(items.size(), 2);
    QVERIFY(items.at(0).hasAttribute(QStringLiteral("data-u")));
    QCOMPARE(items.at(0).attribute(QStringLiteral("data-u")), QStringLiteral("a&b"));
    QVERIFY(!items.at(1).hasAttribute(QStringLiteral("data-u")));
    // A null and an empty QString compare equal, so this result alone cannot tell a missing
    // attribute from an empty one; hasAttribute can.
    QCOMPARE(items.at(1).attribute(QStringLiteral("data-u")), QString());

    // "." anchors at the item; "//" would escape to the whole document.
    QCOMPARE(doc.first(QStringLiteral(".//a"), items.at(1)).attribute(QStringLiteral("href")), QStringLiteral("/2"));
    QCOMPARE(doc.select(QStringLiteral("//a"), items.at(1)).size(), 3);
    // A query may select an attribute; it comes back as a node whose name is the attribute's name
    // and whose text is its value.
    const HtmlNode href = doc.first(QStringLiteral(".//a/@href"), items.at(0));
    QCOMPARE(href.name(), QStringLiteral("href"));
    QCOMPARE(href.text(), QStringLiteral("/1"));
    QVERIFY(doc.first(QStringLiteral(".//em"), items.at(0)).isNull());
}

void TestHtmlDocument::evaluatesStrings()
{
    const HtmlDocument doc(QStringLiteral("<p class=a>x</p><p class=b>y</p>"));
    bool ok = false;
    QCOMPARE(doc.strings(QStringLiteral("//p/@class"), {}, &ok), (QStringList { u"a"_qs, u"b"_qs }));
    QVERIFY(ok);
    // A result that is no node set still gives a list, with one string in it: "y" joined to "!"
    // here, and below the number 2 as "2", without decimals.
    QCOMPARE(doc.strings(QStringLiteral("concat(//p[2], '!')"), {}, &ok), QStringList { u"y!"_qs });
    QCOMPARE(doc.strings(QStringLiteral("count(//p)"), {}, &ok), QStringList { u"2"_qs });
    QCOMPARE(doc.strings(QStringLiteral("boolean(//em)"), {}, &ok), QStringList { u"false"_qs });
    QVERIFY(ok);
    // A node query that evaluates to a number is no node set.
    QVERIFY(doc.select(QStringLiteral("count(//p)"), {}, &ok).isEmpty());
    QVERIFY(!ok);
}

void TestHtmlDocument::rejectsBadXPathQuietly()
{
    const HtmlDocument doc(QStringLiteral("<p>x</p>"));
    // The flag starts as true, so the check after the call proves that the failure cleared it. It
    // is set again before the second query for the same reason.
    bool ok = true;
    QVERIFY(doc.select(QStringLiteral("//p[@"), {}, &ok).isEmpty());
    QVERIFY(!ok);
    ok = true;
    // Unlike the query above, this one is well formed; it fails because the function is unknown.
    QVERIFY(doc.strings(QStringLiteral("nosuchfunction(//p)"), {}, &ok).isEmpty());
    QVERIFY(!ok);
    QVERIFY(!HtmlDocument::isValidXPath(QStringLiteral("//div[")));
    QVERIFY(HtmlDocument::isValidXPath(QStringLiteral("//li[contains(@class,'b_algo')]//h2/a")));
}

void TestHtmlDocument::keepsTheUtf8Reading()
{
    // A page that claims GBK after it was decoded to UTF-8 must not be decoded twice; invalid bytes
    // and NULs do not end the document.
    QByteArray bytes = QByteArrayLiteral("<meta charset=\"gbk\"><title>");
    bytes += QStringLiteral("百度安全验证").toUtf8();
    // The bytes 0xff and 0xfe occur in no valid UTF-8. The literal must end right after them,
    // since a following b would be read as another hex digit of the escape.
    bytes += QByteArrayLiteral("</title><p>a\xff\xfe");
    bytes += '\0';
    bytes += QByteArrayLiteral("b</p><p id=last>end</p>");
    const HtmlDocument doc(bytes);
    QCOMPARE(doc.first(QStringLiteral("//title")).text(), QStringLiteral("百度安全验证"));
    QCOMPARE(doc.first(QStringLiteral("//p[@id='last']")).text(), QStringLiteral("end"));
    // Only the start is checked, so what the bad bytes and the NUL turn into is left open.
    QVERIFY(doc.first(QStringLiteral("//p")).text().startsWith(u'a'));
}

void TestHtmlDocument::links()
{
    const QUrl page(QStringLiteral("http://127.0.0.1/dir/page.html"));
    const HtmlDocument plain(
        QStringLiteral("<a href=\"x.html\" title=\"T\"> one\n <b>two</b> </a><a name=n>no href</a>"
                       "<a href=\" https://e.cn/a?b=1&amp;c=2 \">abs</a><a href=\"mailto:a@b.cn\">m</a>"));
    const QList<HtmlLink> links = plain.links(page);
    // There are four anchors, but the one without an href is no link.
    QCOMPARE(links.size(), 3);
    // The raw href is kept beside the resolved URL, and runs of white space in the text, the line
    // break included, shrink to one space.
    QCOMPARE(links.at(0), (HtmlLink { u"x.html"_qs, QUrl(u"http://127.0.0.1/dir/x.html"_qs), u"one two"_qs, u"T"_qs }));
    QCOMPARE(links.at(1).url, QUrl(u"https://e.cn/a?b=1&c=2"_qs));
    QCOMPARE(links.at(2).url, QUrl(u"mailto:a@b.cn"_qs));

    const HtmlDocument based(QStringLiteral("<head><base href=\"/other/\"></head><a href=\"y.html\">y</a>"));
    // The base href is itself relative, so it is resolved against the page first and y.html
    // against the result.
    QCOMPARE(based.links(page).at(0).url, QUrl(u"http://127.0.0.1/other/y.html"_qs));
}

void TestHtmlDocument::emptyAndGarbageInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("spaces") << QByteArrayLiteral("  \r\n ");
    // The length is given because the data holds NULs, and a plain C string would end at the first
    // byte.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff<\x00>", 7);
    QTest::newRow("lone lt") << QByteArrayLiteral("<");
    // Every x becomes an opening tag, which makes 200,000 elements that are never closed, in
    // 600,000 bytes.
    QTest::newRow("deep nesting") << QByteArray(200000, 'x').replace('x', "<b>");
}

void TestHtmlDocument::emptyAndGarbageInput()
{
    QFETCH(QByteArray, bytes);
    const HtmlDocument doc(bytes);
    QVERIFY(doc.select(QStringLiteral("//a")).isEmpty());
    QVERIFY(doc.links(QUrl(u"http://127.0.0.1/"_qs)).isEmpty());
    // Whatever root gives for such input must be accepted as the context of a query.
    QVERIFY(doc.first(QStringLiteral("//a"), doc.root()).isNull());
    QVERIFY(HtmlDocument().select(QStringLiteral("//a")).isEmpty());
}

QTEST_GUILESS_MAIN(TestHtmlDocument)
#include "tst_htmldocument.moc"
