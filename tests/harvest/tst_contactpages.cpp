#include "fetch/fetchresult.h"
#include "harvest/contactpages.h"
#include "page/htmldocument.h"

#include <QStringEncoder>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Relative links resolve against this address, its host decides which links count as the same
// site, and a link leading back to it is expected to be dropped.
const QUrl kPage(u"http://www.example.com/index.html"_s);

// Keeps the order in which find returns the links, so comparing the lists checks rank as well as
// selection. With the default limit a row can expect three URLs at most.
QStringList rankedUrls(const QString& body, int limit = 3)
{
    QStringList urls;
    const QString html = u"<html><head><title>t</title></head><body>"_s + body + u"</body></html>"_s;
    for (const ContactLink& link : ContactPages::find(html, kPage, limit))
        urls.append(link.url);
    return urls;
}

} // namespace

class TestContactPages : public QObject {
    Q_OBJECT

private slots:
    // QTest fills the table from the slot with the _data suffix and then runs the test once per
    // row, so the two names have to stay paired.
    void ranking_data();
    void ranking();
    void keywordOrderIsTheTables();
    void fromFetchedPage_data();
    void fromFetchedPage();
    void sameSite_data();
    void sameSite();
    void stayedOnSite_data();
    void stayedOnSite();
    void normaliseUrl_data();
    void normaliseUrl();
};

void TestContactPages::ranking_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("expected");

    // Contact is expected ahead of about although about comes first in the page; the home,
    // products and news links match no keyword and drop out.
    QTest::newRow("chinese menu") << uR"(<a href="/">首页</a><a href="/products">产品中心</a>
        <a href="/about.html">关于我们</a><a href="/contact.html">联系我们</a><a href="/news">新闻</a>)"_s
                                  << QStringList { u"http://www.example.com/contact.html"_s,
                                         u"http://www.example.com/about.html"_s };
    QTest::newRow("english menu") << uR"(<a href="/">Home</a><a href="/team">Our Team</a>
        <a href="/about-us">About us</a><a href="/contact-us">CONTACT</a>)"_s
                                  << QStringList { u"http://www.example.com/contact-us"_s,
                                         u"http://www.example.com/about-us"_s, u"http://www.example.com/team"_s };
    QTest::newRow("path only") << uR"(<a href="/kontakt.php">Hier</a><a href="/p?id=7">Weiter</a>)"_s
                               << QStringList { u"http://www.example.com/kontakt.php"_s };
    QTest::newRow("query names it") << uR"(<a href="/index.php?page=contact">&gt;&gt;</a>)"_s
                                    << QStringList { u"http://www.example.com/index.php?page=contact"_s };
    QTest::newRow("title only") << uR"(<a href="/p3" title="联系方式"><img src="i.png"></a>)"_s
                                << QStringList { u"http://www.example.com/p3"_s };
    QTest::newRow("stronger word beats field")
        << uR"(<a href="/contact">Go</a><a href="/p2">联系方式</a>)"_s
        << QStringList { u"http://www.example.com/p2"_s, u"http://www.example.com/contact"_s };
    // Both links match the same word, so only the place of the match differs. The link text wins
    // even though the path match stands earlier in the page.
    QTest::newRow("text beats path for one word")
        << uR"(<a href="/contact">Go</a><a href="/x">Contact</a>)"_s
        << QStringList { u"http://www.example.com/x"_s, u"http://www.example.com/contact"_s };
    // /b is expected before /a, which rules out sorting equal links by URL: ties stay in document
    // order.
    QTest::newRow("equals keep page order")
        << uR"(<a href="/b">Contact</a><a href="/a">Contact</a>)"_s
        << QStringList { u"http://www.example.com/b"_s, u"http://www.example.com/a"_s };
    // The keywords sit inside longer words here: team in steam, about in Whereabouts, contact in
    // mycontacts. A match has to start at the beginning of a word.
    QTest::newRow("words must begin")
        << uR"(<a href="/steam-engines">Steam</a><a href="/w">Whereabouts</a><a href="/mycontacts">x</a>)"_s
        << QStringList {};
    QTest::newRow("words may run on") << uR"(<a href="/contactus.html">x</a>)"_s
                                      << QStringList { u"http://www.example.com/contactus.html"_s };
    // The text holds both "about" and "team" as whole words, so only its length or sentence form
    // can keep it out.
    QTest::newRow("sentences are no menu")
        << uR"(<a href="/news/1">Read about how our team won the prize for the best service of the year</a>)"_s
        << QStringList {};
    QTest::newRow("same site only")
        << uR"(<a href="http://other.com/contact">Contact</a><a href="http://example.com/kontakt">Kontakt</a>
        <a href="https://shop.example.com/about">About</a><a href="http://example.com.evil.net/contact">Contact</a>)"_s
        << QStringList { u"http://example.com/kontakt"_s, u"https://shop.example.com/about"_s };
    // Keywords match in these links, but mailto, javascript and ftp are not web pages, and the pdf
    // and image suffixes are refused whatever their case.
    QTest::newRow("no pages to read")
        << uR"(<a href="mailto:info@example.com">联系我们</a><a href="javascript:;">联系我们</a>
        <a href="/contact.pdf">Contact</a><a href="/img/contact.JPG">Contact</a><a href="ftp://www.example.com/contact">Contact</a>)"_s
        << QStringList {};
    // All three resolve to kPage: a bare fragment, a relative name, and a spelling with an
    // upper-case host, the default port 80 and a fragment.
    QTest::newRow("not the page itself")
        << uR"(<a href="#contact">联系我们</a><a href="index.html">关于我们</a><a href="http://WWW.example.com:80/index.html#x">Contact</a>)"_s
        << QStringList {};
    // /c, /c#form and /./c normalise to one URL, which must appear once and be ranked by the best
    // of its three texts rather than by the first one met.
    QTest::newRow("each url once, at its best")
        << uR"(<a href="/about">About</a><a href="/c">Contact</a><a href="/c#form">联系我们</a><a href="/./c">Kontakt</a>)"_s
        << QStringList { u"http://www.example.com/c"_s, u"http://www.example.com/about"_s };
    // The five links stand weakest first, so cutting to three before ranking would keep /1, /2 and
    // /3. The expected /5, /4, /3 needs the cut to come last.
    QTest::newRow("the best n")
        << uR"(<a href="/1">Team</a><a href="/2">About</a><a href="/3">关于我们</a><a href="/4">Contact</a><a href="/5">联系我们</a>)"_s
        << QStringList { u"http://www.example.com/5"_s, u"http://www.example.com/4"_s, u"http://www.example.com/3"_s };
    // The base element moves the starting point to /cn/; resolved against kPage alone the link
    // would become /lianxi.html.
    QTest::newRow("relative to base") << uR"(<base href="/cn/"><a href="lianxi.html">联系我们</a>)"_s
                                      << QStringList { u"http://www.example.com/cn/lianxi.html"_s };
}

void TestContactPages::ranking()
{
    QFETCH(QString, body);
    QFETCH(QStringList, expected);
    QCOMPARE(rankedUrls(body), expected);
}

// The position of a keyword in the default table is its rank, so reordering the table changes
// which links win.
void TestContactPages::keywordOrderIsTheTables()
{
    // Links named by each keyword, weakest first in the page: ranking turns the order round.
    QStringList keywords = ContactPages::defaultKeywords();
    QString body;
    // The number in the path is the table index. With three keywords the page would hold p2, p1,
    // p0, and the ranked result must read p0, p1, p2.
    for (qsizetype i = keywords.size() - 1; i >= 0; --i)
        body += u"<a href=\"/p%1\">%2</a>"_s.arg(i).arg(keywords[i]);
    // The limit equals the number of keywords, so nothing is cut off and a keyword that finds no
    // link shows up as a short list before the indexes are compared.
    const QStringList urls = rankedUrls(body, int(keywords.size()));
    QCOMPARE(urls.size(), keywords.size());
    for (qsizetype i = 0; i < urls.size(); ++i)
        QCOMPARE(urls[i], u"http://www.example.com/p%1"_s.arg(i));
    // A table from the settings replaces the built-in one.
    QCOMPARE(
        ContactPages::find(u"<a href=/a>联系我们</a><a href=/b>Reach us</a>"_s, kPage, 3, { u"reach"_s }).size(), 1);
}

void TestContactPages::fromFetchedPage_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::newRow("utf-8") << QByteArray("UTF-8");
    QTest::newRow("gbk") << QByteArray("GB18030");
}

// Neither the markup nor the FetchResult names a charset here, so the encoding has to be worked
// out from the bytes; wrongly decoded text would not match the keyword.
void TestContactPages::fromFetchedPage()
{
    QFETCH(QByteArray, charset);
    // Both links carry the same text and differ only in host. The second points to the host first
    // requested, which is foreign once the fetch has ended on b.example.
    const QString html = u"<p>欢迎</p><a href=\"p1\">联系我们</a><a href=\"http://a.example/c\">联系我们</a>"_s;
    FetchResult page;
    page.url = u"http://a.example/"_s;
    page.finalUrl = u"https://www.b.example/cn/index.html"_s; // links resolve, and belong, where it ended
    page.completed = true;
    page.status = 200;
    QStringEncoder encoder(charset.constData());
    page.body = encoder.encode(html);
    const QList<ContactLink> links = ContactPages::find(page, 3);
    // The count is checked first because first() must not be called on an empty list.
    QCOMPARE(links.size(), 1);
    QCOMPARE(links.first().url, u"https://www.b.example/cn/p1"_s);
    QCOMPARE(links.first().text, u"联系我们"_s);
}

void TestContactPages::sameSite_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    QTest::newRow("www and bare") << u"www.example.com"_s << u"example.com"_s << true;
    QTest::newRow("subdomain") << u"shop.example.com"_s << u"www.example.com"_s << true;
    QTest::newRow("case and final dot") << u"WWW.Example.COM."_s << u"example.com"_s << true;
    QTest::newRow("another domain") << u"example.com"_s << u"example.org"_s << false;
    QTest::newRow("suffix of two labels") << u"a.example.co.uk"_s << u"www.example.co.uk"_s << true;
    // Comparing just the last two labels would give co.uk for both hosts and call them one site;
    // the suffix has to be recognised as such.
    QTest::newRow("neighbours under a suffix") << u"example.co.uk"_s << u"other.co.uk"_s << false;
    // github.io counts as a suffix under which separate owners register names, so alice and bob
    // are different sites.
    QTest::newRow("private suffix") << u"alice.github.io"_s << u"bob.github.io"_s << false;
    QTest::newRow("name that only ends alike") << u"example.com.evil.net"_s << u"example.com"_s << false;
    QTest::newRow("international") << u"www.例子.com"_s << u"例子.com"_s << true;
    QTest::newRow("same address") << u"127.0.0.1"_s << u"127.0.0.1"_s << true;
    // Addresses are compared whole, since they have no subdomains.
    QTest::newRow("other address") << u"127.0.0.1"_s << u"127.0.0.2"_s << false;
    QTest::newRow("public suffix itself") << u"co.uk"_s << u"example.co.uk"_s << false;
    // Two empty hosts are equal strings but still no site, so equality alone must not give true.
    QTest::newRow("empty") << QString() << QString() << false;
}

void TestContactPages::sameSite()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(ContactPages::sameSite(a, b), same);
    // The answer must not depend on which host is given first.
    QCOMPARE(ContactPages::sameSite(b, a), same);
}

void TestContactPages::stayedOnSite_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("final");
    QTest::addColumn<bool>("stayed");

    const QString contact = u"http://www.example.com/contact"_s;
    QTest::newRow("no redirect") << contact << contact << true;
    // An empty final URL means that no redirect was reported, which counts as having stayed.
    QTest::newRow("none reported") << contact << QString() << true;
    QTest::newRow("to the bare domain over https") << contact << u"https://example.com/contact-us"_s << true;
    QTest::newRow("to a subdomain") << contact << u"http://en.example.com/contact"_s << true;
    // example.com occurs in the query only; the host alone decides.
    QTest::newRow("off the domain") << contact << u"http://parking.example.net/?d=example.com"_s << false;
    QTest::newRow("off to an address") << u"http://127.0.0.1:8080/contact"_s << u"http://127.0.0.2:8080/contact"_s
                                       << false;
}

void TestContactPages::stayedOnSite()
{
    QFETCH(QString, requested);
    QFETCH(QString, final);
    QFETCH(bool, stayed);
    QCOMPARE(ContactPages::stayedOnSite(requested, final), stayed);
}

void TestContactPages::normaliseUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("normal");

    // Scheme and host go to lower case, port 80 is dropped as the default for http, /a/../b
    // collapses to /b and the fragment is removed.
    QTest::newRow("case, port, dots, fragment")
        << u"HTTP://WWW.Example.com:80/a/../b#x"_s << u"http://www.example.com/b"_s;
    // 443 is the default port for https, and an empty path becomes a slash, so both spellings of a
    // home page compare equal.
    QTest::newRow("empty path") << u"https://a.com:443"_s << u"https://a.com/"_s;
    QTest::newRow("unreserved escape") << u"http://a.com/%7Efoo"_s << u"http://a.com/~foo"_s;
    // 8080 is not the default for http, so dropping it would name a different server.
    QTest::newRow("other port and query kept") << u"http://a.com:8080/x?q=1"_s << u"http://a.com:8080/x?q=1"_s;
}

void TestContactPages::normaliseUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, normal);
    QCOMPARE(ContactPages::normaliseUrl(url), normal);
}

QTEST_APPLESS_MAIN(TestContactPages)
#include "tst_contactpages.moc"
