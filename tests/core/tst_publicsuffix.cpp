#include "base/publicsuffix.h"

#include <QTest>

class TestPublicSuffix : public QObject {
    Q_OBJECT

private slots:
    void domains_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("registrable");

        QTest::newRow("retina image") << u"2x.png"_qs << QString();
        QTest::newRow("sprite") << u"sprite.gif"_qs << QString();
        QTest::newRow("one-letter non-suffix") << u"b.c"_qs << QString();
        QTest::newRow("localdomain") << u"host.localdomain"_qs << QString();
        QTest::newRow("bare suffix") << u"com.cn"_qs << QString();
        QTest::newRow("bare private suffix") << u"github.io"_qs << QString();
        QTest::newRow("empty label") << u"b..com"_qs << QString();
        QTest::newRow("trailing dot") << u"b.com."_qs << QString();
        QTest::newRow("no dot") << u"localhost"_qs << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("cn") << u"b.cn"_qs << u"b.cn"_qs;
        QTest::newRow("second level suffix") << u"corp.com.cn"_qs << u"corp.com.cn"_qs;
        QTest::newRow("subdomain") << u"mail.163.com"_qs << u"163.com"_qs;
        QTest::newRow("upper case") << u"Mail.QQ.COM"_qs << u"qq.com"_qs;
        // github.io counts as a suffix itself, so the label before it belongs to the result.
        QTest::newRow("private suffix") << u"foo.github.io"_qs << u"foo.github.io"_qs;
        QTest::newRow("idn unicode") << u"www.例子.中国"_qs << u"例子.中国"_qs;
        QTest::newRow("idn punycode") << u"xn--fsqu00a.xn--fiqs8s"_qs << u"xn--fsqu00a.xn--fiqs8s"_qs;
        QTest::newRow("idn upper case") << u"MÜNCHEN.de"_qs << u"münchen.de"_qs;
    }
    void domains()
    {
        QFETCH(QString, host);
        QFETCH(QString, registrable);
        QCOMPARE(registrableDomain(host), registrable);
        // Both functions must agree on every row.
        QCOMPARE(hasRegistrableDomain(host), !registrable.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPublicSuffix)
#include "tst_publicsuffix.moc"
