#include "crawl/crawlurl.h"
#include "crawl/pagelinks.h"
#include "crawl/sitemap.h"
#include "testhttpserver.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestCrawlPages : public QObject {
    Q_OBJECT
private slots:
    void normalise_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("normal");
        QTest::newRow("fragment") << u"http://a.com/x#top"_s << u"http://a.com/x"_s;
        QTest::newRow("host case") << u"HTTP://WWW.A.Com/X"_s << u"http://www.a.com/X"_s;
        QTest::newRow("default port") << u"http://a.com:80/"_s << u"http://a.com/"_s;
        QTest::newRow("https port") << u"https://a.com:443/"_s << u"https://a.com/"_s;
        QTest::newRow("other port") << u"http://a.com:8080"_s << u"http://a.com:8080/"_s;
        QTest::newRow("escape case") << u"http://a.com/%e4%b8%ad?q=%2f"_s << u"http://a.com/%E4%B8%AD?q=%2F"_s;
        QTest::newRow("unreserved") << u"http://a.com/%7Euser/%41"_s << u"http://a.com/~user/A"_s;
        QTest::newRow("dots") << u"http://a.com/a/./b/../c/"_s << u"http://a.com/a/c/"_s;
        QTest::newRow("dots past root") << u"http://a.com/../../x"_s << u"http://a.com/x"_s;
        QTest::newRow("trailing dot dot") << u"http://a.com/a/b/.."_s << u"http://a.com/a/"_s;
        QTest::newRow("query kept") << u"http://a.com/?b=1&a=2"_s << u"http://a.com/?b=1&a=2"_s;
        QTest::newRow("empty query") << u"http://a.com/x?"_s << u"http://a.com/x?"_s;
        QTest::newRow("trailing dot host") << u"http://a.com./"_s << u"http://a.com/"_s;
        QTest::newRow("idn") << u"http://例子.cn/"_s << u"http://xn--fsqu00a.cn/"_s;
        QTest::newRow("ftp") << u"ftp://a.com/"_s << QString();
        QTest::newRow("relative") << u"/x"_s << QString();
    }
    void normalise()
    {
        QFETCH(QString, url);
        QFETCH(QString, normal);
        QCOMPARE(CrawlUrl::normalise(url), normal);
        if (!normal.isEmpty())
            QCOMPARE(CrawlUrl::normalise(normal), normal);
    }

    void binary()
    {
        for (const char* u : { "http://a/x.JPG", "http://a/f.pdf", "http://a/p.docx", "http://a/a.zip",
                 "http://a/s.exe", "http://a/v.mp4?x=1" })
            QVERIFY2(CrawlUrl::isBinaryLink(QUrl(QString::fromLatin1(u))), u);
        for (const char* u : { "http://a/x.html", "http://a/x", "http://a.pdf/x", "http://a/p.php?f=a.pdf" })
            QVERIFY2(!CrawlUrl::isBinaryLink(QUrl(QString::fromLatin1(u))), u);
    }

    void links()
    {
        const QByteArray page
            = "<html><head><base href=\"/sub/\"></head><body>\n"
              "            <a href=\"b.html#x\">b</a> <iframe src=\"frame.html\"></iframe>\n"
              "            <map><area href=\"/area.html\"></map> <a href=\"b.html\">again</a>\n"
              "            <a href=\"logo.png\">img</a> <a href=\"mailto:x@a.com\">m</a> <a href=\"#top\">t</a>\n"
              "            <frameset><frame src=\"http://other.com/f\"></frameset>\n"
              "            <a href=\"../up/./c.html\">c</a> <a href=\"javascript:void(0)\">j</a></body></html>";
        const PageLinks found = PageLinks::extract(page, QUrl(u"http://a.com/dir/page.html"_s));
        QStringList urls;
        for (const QUrl& u : found.links)
            urls << u.toString();
        QCOMPARE(urls,
            QStringList({ u"http://a.com/sub/b.html"_s, u"http://a.com/sub/frame.html"_s, u"http://a.com/area.html"_s,
                u"http://other.com/f"_s, u"http://a.com/up/c.html"_s }));
        QCOMPARE(found.binary, 1);
        QVERIFY(!found.nofollow);

        const PageLinks capped = PageLinks::extract(page, QUrl(u"http://a.com/"_s), 2);
        QCOMPARE(capped.links.size(), 2);
        QCOMPARE(capped.overLimit, 3);

        const QByteArray nofollow = "<meta name=\"ROBOTS\" content=\"noindex, NoFollow\"><a href=\"/x\">x</a>";
        const PageLinks none = PageLinks::extract(nofollow, QUrl(u"http://a.com/"_s));
        QVERIFY(none.nofollow);
        QVERIFY(none.links.isEmpty());
        QVERIFY(PageLinks::headerSaysNofollow("noindex, nofollow"));
        QVERIFY(PageLinks::headerSaysNofollow("otherbot: none"));
        QVERIFY(!PageLinks::headerSaysNofollow("noindex, noarchive"));
    }

    void sitemap_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("error");
        const QByteArray urlset
            = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "            <urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
              "            <url><loc> http://a.com/1 </loc><lastmod>2026</lastmod></url>\n"
              "            <url><loc>http://a.com/2?x=1&amp;y=2</loc></url><url><loc>not a url</loc></url>\n"
              "            <other><loc>http://a.com/no</loc></other></urlset>";
        const QStringList pages = { u"http://a.com/1"_s, u"http://a.com/2?x=1&y=2"_s };
        QTest::newRow("urlset") << urlset << int(SitemapFile::Kind::Pages) << pages << QString();
        QTest::newRow("gzip") << TestHttpServer::gzip(urlset) << int(SitemapFile::Kind::Pages) << pages << QString();
        QTest::newRow("index") << QByteArray("<sitemapindex><sitemap><loc>http://a.com/s1.xml.gz</loc></sitemap>"
                                             "<sitemap><loc>http://a.com/s2.xml</loc></sitemap></sitemapindex>")
                               << int(SitemapFile::Kind::Index)
                               << QStringList({ u"http://a.com/s1.xml.gz"_s, u"http://a.com/s2.xml"_s }) << QString();
        QTest::newRow("text") << QByteArray("http://a.com/1\r\n\nhttp://a.com/2?x=1&amp;y=2\n")
                              << int(SitemapFile::Kind::Pages)
                              << QStringList({ u"http://a.com/1"_s, u"http://a.com/2?x=1&amp;y=2"_s }) << QString();
        QTest::newRow("html") << QByteArray("<html><body>not found</body></html>") << int(SitemapFile::Kind::Invalid)
                              << QStringList() << u"no sitemap"_s;
        QTest::newRow("text junk") << QByteArray("hello\n") << int(SitemapFile::Kind::Invalid) << QStringList()
                                   << u"neither XML"_s;
        QTest::newRow("cut xml") << QByteArray("<urlset><url><loc>http://a.com/1</loc></url><url><lo")
                                 << int(SitemapFile::Kind::Pages) << QStringList({ u"http://a.com/1"_s })
                                 << u"not well-formed"_s;
        QTest::newRow("entities") << QByteArray("<!DOCTYPE u [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                                                "<urlset><url><loc>http://a.com/&b;</loc></url></urlset>")
                                  << int(SitemapFile::Kind::Pages) << QStringList() << u"not well-formed"_s;
        QTest::newRow("empty") << QByteArray(" \n") << int(SitemapFile::Kind::Invalid) << QStringList() << u"empty"_s;
        QTest::newRow("bad gzip") << QByteArray("\x1f\x8b\x08\x00garbage") << int(SitemapFile::Kind::Invalid)
                                  << QStringList() << u"gzip"_s;
    }
    void sitemap()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QStringList, urls);
        QFETCH(QString, error);
        const SitemapFile file = SitemapFile::parse(body);
        QCOMPARE(int(file.kind), kind);
        QCOMPARE(file.urls, urls);
        if (error.isEmpty())
            QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        else
            QVERIFY2(file.error.contains(error), qPrintable(file.error));
    }

    void sitemapLimits()
    {
        QByteArray big = "<urlset>";
        for (int i = 0; i < SitemapFile::maxUrls + 7; ++i)
            big += "<url><loc>http://a.com/" + QByteArray::number(i) + "</loc></url>";
        big += "</urlset>";
        const SitemapFile file = SitemapFile::parse(TestHttpServer::gzip(big));
        QCOMPARE(file.urls.size(), SitemapFile::maxUrls);
        QCOMPARE(file.dropped, 7);
        QCOMPARE(file.urls.last(), u"http://a.com/49999"_s);

        // A small file that inflates past the cap is refused, not inflated whole.
        const QByteArray bomb = TestHttpServer::gzip(QByteArray(SitemapFile::maxBytes + 1, ' '));
        QVERIFY(bomb.size() < 1024 * 1024);
        const SitemapFile refused = SitemapFile::parse(bomb);
        QCOMPARE(refused.kind, SitemapFile::Kind::Invalid);
        QVERIFY2(refused.error.contains(u"inflates"_s), qPrintable(refused.error));
    }

    void robots()
    {
        const QByteArray text = "User-agent: *\nDisallow: /x\nSitemap: http://a.com/s.xml # main\n"
                                "sitemap:http://a.com/s2.xml.gz\nSITEMAP: /relative.xml\nSitemap: http://a.com/s.xml\n";
        QCOMPARE(robotsSitemaps(text), QStringList({ u"http://a.com/s.xml"_s, u"http://a.com/s2.xml.gz"_s }));
    }
};

QTEST_GUILESS_MAIN(TestCrawlPages)
#include "tst_crawlpages.moc"
