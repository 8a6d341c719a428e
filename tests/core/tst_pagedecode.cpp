#include "core/addressextract.h"
#include "core/pagedecode.h"

#include <QTest>

Q_DECLARE_METATYPE(CharsetSource)

class TstPageDecode : public QObject {
    Q_OBJECT

private slots:
    void chain_data();
    void chain();
    void misdeclaredPageKeepsItsAddresses();
    void contentType_data();
    void contentType();
    void decodeAs();
};

void TstPageDecode::chain_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<CharsetSource>("source");

    const QByteArray gbTitle("<title>\xd6\xd0\xce\xc4</title>"); // 中文 in GBK
    const QByteArray utf8Title("<title>\xe4\xb8\xad\xe6\x96\x87</title>");
    const QString title = u"<title>中文</title>"_qs;
    using S = CharsetSource;

    QTest::newRow("header") << gbTitle << QByteArray("text/html; charset=GBK") << title << u"GB18030"_qs << S::Header;
    QTest::newRow("header over meta") << QByteArray("<meta charset=\"gb2312\">" + utf8Title)
                                      << QByteArray("text/html;charset=utf-8")
                                      << u"<meta charset=\"gb2312\">"_qs + title << u"UTF-8"_qs << S::Header;
    QTest::newRow("meta") << QByteArray("<meta charset=\"gbk\">" + gbTitle) << QByteArray("text/html")
                          << u"<meta charset=\"gbk\">"_qs + title << u"GB18030"_qs << S::Meta;
    QTest::newRow("http-equiv in upper case")
        << QByteArray("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=X-GBK\">" + gbTitle)
        << QByteArray() << u"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=X-GBK\">"_qs + title
        << u"GB18030"_qs << S::Meta;
    QTest::newRow("gb_2312-80") << QByteArray("<meta charset=gb_2312-80>" + gbTitle) << QByteArray()
                                << u"<meta charset=gb_2312-80>"_qs + title << u"GB18030"_qs << S::Meta;
    QTest::newRow("big5 title") << QByteArray("<meta charset=big5><title>\xa4\xa4\xa4\xe5</title>") << QByteArray()
                                << u"<meta charset=big5>"_qs + title << u"big5"_qs << S::Meta;
    QTest::newRow("shift_jis title") << QByteArray("<title>\x93\xfa\x96\x7b</title>")
                                     << QByteArray("text/html; charset=Shift_JIS") << u"<title>日本</title>"_qs
                                     << u"Shift_JIS"_qs << S::Header;
    QTest::newRow("euc-kr title") << QByteArray("<meta charset='euc-kr'><title>\xc7\xd1\xb1\xb9</title>")
                                  << QByteArray() << u"<meta charset='euc-kr'><title>한국</title>"_qs << u"euc-kr"_qs
                                  << S::Meta;
    QTest::newRow("latin-1 read as windows-1252")
        << QByteArray("caf\xe9 \x93quoted\x94") << QByteArray("text/html; charset=ISO-8859-1") << u"café “quoted”"_qs
        << u"windows-1252"_qs << S::Header;
    QTest::newRow("byte-order mark over header")
        << QByteArray("\xef\xbb\xbf" + utf8Title) << QByteArray("text/html; charset=gbk") << title << u"UTF-8"_qs
        << S::ByteOrderMark;
    QTest::newRow("utf-16le byte-order mark") << QByteArray("\xff\xfe<\0a\0>\0-N\x87\x65", 12) << QByteArray()
                                              << u"<a>中文"_qs << u"UTF-16LE"_qs << S::ByteOrderMark;
    QTest::newRow("meta naming utf-16 means utf-8") << QByteArray("<meta charset=utf-16>" + utf8Title) << QByteArray()
                                                    << u"<meta charset=utf-16>"_qs + title << u"UTF-8"_qs << S::Meta;
    QTest::newRow("undeclared utf-8") << utf8Title << QByteArray() << title << u"UTF-8"_qs << S::Undeclared;
    QTest::newRow("undeclared gbk") << gbTitle << QByteArray() << title << u"GB18030"_qs << S::Undeclared;
    QTest::newRow("utf-8 cut at the end") << QByteArray(utf8Title + "\xe4\xb8") << QByteArray()
                                          << title + QChar(QChar::ReplacementCharacter) << u"UTF-8"_qs << S::Undeclared;
    QTest::newRow("unknown header name, meta next")
        << QByteArray("<meta charset=gbk>" + gbTitle) << QByteArray("text/html; charset=no-such-charset")
        << u"<meta charset=gbk>"_qs + title << u"GB18030"_qs << S::Meta;
    QTest::newRow("unknown meta name, undeclared rule")
        << QByteArray("<meta charset=\"klingon\">" + gbTitle) << QByteArray()
        << u"<meta charset=\"klingon\">"_qs + title << u"GB18030"_qs << S::Undeclared;
    QTest::newRow("empty body") << QByteArray() << QByteArray() << QString() << u"UTF-8"_qs << S::Undeclared;
}

void TstPageDecode::chain()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, header);
    QFETCH(QString, text);
    QFETCH(QString, charset);
    QFETCH(CharsetSource, source);

    const DecodedPage page = decodePage(body, header);
    QCOMPARE(page.text, text);
    QCOMPARE(page.charset, charset);
    QCOMPARE(page.source, source);
}

// A page whose meta says UTF-8 while its bytes are GBK is read as declared: its Chinese becomes
// U+FFFD, but the addresses beside it survive.
void TstPageDecode::misdeclaredPageKeepsItsAddresses()
{
    const DecodedPage page = decodePage(QByteArray("<meta charset=utf-8><title>\xd6\xd0\xce\xc4</title>\xd3\xca\xcf\xe4"
                                                   "a@b.cn\xd6\xd0"),
        QByteArray());
    QCOMPARE(page.charset, u"UTF-8"_qs);
    QVERIFY(page.text.contains(QChar(QChar::ReplacementCharacter)));
    QCOMPARE(extractAddresses(page.text), (QList<FoundAddress> { { u"a@b.cn"_qs, u"text"_qs } }));
}

void TstPageDecode::contentType_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("charset");
    QTest::newRow("plain") << QByteArray("text/html; charset=gbk") << QByteArray("gbk");
    QTest::newRow("quoted, no space") << QByteArray("text/html;Charset=\"Big5\"") << QByteArray("Big5");
    QTest::newRow("spaces") << QByteArray("text/html ;  charset = utf-8 ; q=1") << QByteArray("utf-8");
    QTest::newRow("none") << QByteArray("text/html") << QByteArray();
    QTest::newRow("not a parameter") << QByteArray("text/x-charset=gbk") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TstPageDecode::contentType()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, charset);
    QCOMPARE(charsetFromContentType(header), charset);
}

void TstPageDecode::decodeAs()
{
    QCOMPARE(::decodeAs(QByteArray("\xd6\xd0"), "gbk"), std::optional<QString>(u"中"_qs));
    QCOMPARE(::decodeAs(QByteArray("\x81\x30\x81\x30"), "GB2312"), std::optional<QString>(u"\u0080"_qs));
    QCOMPARE(::decodeAs(QByteArray("\xa4\xa4"), "big5"), std::optional<QString>(u"中"_qs));
    QCOMPARE(::decodeAs(QByteArray("x"), "no-such-charset"), std::nullopt);
}

QTEST_GUILESS_MAIN(TstPageDecode)
#include "tst_pagedecode.moc"
