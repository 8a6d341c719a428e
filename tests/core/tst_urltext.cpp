#include "core/urltext.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_UrlText : public QObject {
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void listNote();
};

void tst_UrlText::read_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QString>("url"); // empty: refused
    QTest::addColumn<QString>("problem");

    QTest::newRow("http") << u"http://example.com/a"_s << false << u"http://example.com/a"_s << QString();
    QTest::newRow("https, blanks around")
        << u"  HTTPS://example.com:8443/  "_s << false << u"HTTPS://example.com:8443/"_s << QString();
    QTest::newRow("ip, port, path") << u"127.0.0.1:8701/list-1.html"_s << false
                                    << u"http://127.0.0.1:8701/list-1.html"_s << QString();
    QTest::newRow("name with a dot") << u"example.com/a"_s << false << u"http://example.com/a"_s << QString();
    QTest::newRow("bare name") << u"www.example.com"_s << false << u"http://www.example.com"_s << QString();
    QTest::newRow("localhost, port") << u"localhost:8080"_s << false << u"http://localhost:8080"_s << QString();
    QTest::newRow("localhost, query") << u"localhost?q=1"_s << false << u"http://localhost?q=1"_s << QString();
    QTest::newRow("idn") << u"例子.中国/联系"_s << false << u"http://例子.中国/联系"_s << QString();
    QTest::newRow("strict: no scheme added")
        << u"127.0.0.1:8701/list-1.html"_s << true << QString() << u"缺少http://或https://"_s;
    QTest::newRow("empty") << u"   "_s << false << QString() << u"网址是空的"_s;
    QTest::newRow("a word") << u"list-1.html"_s << false << QString() << u"缺少http://或https://"_s;
    QTest::newRow("path first") << u"/list-1.html"_s << false << QString() << u"缺少http://或https://"_s;
    QTest::newRow("ftp") << u"ftp://example.com/a"_s << false << QString()
                         << u"只能读取http://或https://开头的网址，而这是“ftp:”"_s;
    QTest::newRow("mailto") << u"mailto:a@example.com"_s << false << QString()
                            << u"只能读取http://或https://开头的网址，而这是“mailto:”"_s;
    QTest::newRow("port 0") << u"http://example.com:0/"_s << false << QString()
                            << u"端口“0”不对（应为1到65535之间的数）"_s;
    QTest::newRow("port too large, no scheme")
        << u"example.com:70000/a"_s << false << QString() << u"端口“70000”不对（应为1到65535之间的数）"_s;
    QTest::newRow("port not a number") << u"http://example.com:8o/"_s << false << QString()
                                       << u"端口“8o”不对（应为1到65535之间的数）"_s;
    QTest::newRow("no host") << u"http:///list-1.html"_s << false << QString() << u"没有主机名"_s;
    QTest::newRow("space inside") << u"http://example.com/a b"_s << false << QString() << u"网址中间有空白"_s;
    QTest::newRow("bad character in the host")
        << u"http://exa<mple.com/"_s << false << QString() << u"网址中有不能用在网址里的字符"_s;
}

void tst_UrlText::read()
{
    QFETCH(QString, text);
    QFETCH(bool, strict);
    QFETCH(QString, url);
    QFETCH(QString, problem);
    const UrlText::Reading reading = UrlText::read(text, strict);
    QCOMPARE(reading.url, url);
    QCOMPARE(reading.problem, problem);
    QCOMPARE(reading.schemeAdded, !url.isEmpty() && !UrlText::startsWithHttp(text.trimmed()));
}

void tst_UrlText::listNote()
{
    const QStringList texts { u"http://a.example/1"_s, u"b.com/1"_s, u"ftp://c.example/"_s, u"b.com/2"_s,
        u"list.html"_s };
    const auto at = [&texts](qsizetype i) { return texts.at(i); };
    QCOMPARE(UrlText::listNote(texts.size(), at),
        u"已按http://读取：b.com/1（共2个）；2个网址无法读取，如“ftp://c.example/”：只能读取http://或https://开头的网址，而这是“ftp:”"_s);
    QCOMPARE(UrlText::listNote(1, at), QString());
}

QTEST_GUILESS_MAIN(tst_UrlText)
#include "tst_urltext.moc"
