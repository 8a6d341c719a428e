#include "core/addressextract.h"
#include "core/charsetdetect.h"
#include "core/charsetlabel.h"
#include "core/charsetprescan.h"
#include "core/pagedecode.h"

#include <QStringEncoder>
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
    void prescan_data();
    void prescan();
    void labelTable_data();
    void labelTable();
    void everyEncodingOfTheTableDecodes();
    void undeclaredPagesDetected_data();
    void undeclaredPagesDetected();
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
                                << u"<meta charset=big5>"_qs + title << u"Big5"_qs << S::Meta;
    QTest::newRow("shift_jis title") << QByteArray("<title>\x93\xfa\x96\x7b</title>")
                                     << QByteArray("text/html; charset=Shift_JIS") << u"<title>日本</title>"_qs
                                     << u"Shift_JIS"_qs << S::Header;
    QTest::newRow("euc-kr title") << QByteArray("<meta charset='euc-kr'><title>\xc7\xd1\xb1\xb9</title>")
                                  << QByteArray() << u"<meta charset='euc-kr'><title>한국</title>"_qs << u"EUC-KR"_qs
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
    QTest::newRow("commented-out old declaration")
        << QByteArray("<!--<meta charset=\"utf-8\">--><meta charset=gbk>" + gbTitle) << QByteArray()
        << u"<!--<meta charset=\"utf-8\">--><meta charset=gbk>"_qs + title << u"GB18030"_qs << S::Meta;
    QTest::newRow("declaration past 1024 bytes after body content: undeclared rule")
        << QByteArray("<p>" + QByteArray(1100, ' ') + "<meta charset=windows-1251>" + gbTitle) << QByteArray()
        << u"<p>"_qs + QString(1100, u' ') + u"<meta charset=windows-1251>"_qs + title << u"GB18030"_qs
        << S::Undeclared;
    // A long head (styles, scripts, a title, comments) pushes the declaration past the prescan's bytes.
    const QByteArray longHead = "<!DOCTYPE html><html><head><!-- c --><title>t</title><style>p { }"
        + QByteArray(1100, ' ') + "</style><script>if (a < b) x = '<div>';</script><link rel=icon href=/i>";
    QTest::newRow("declaration past 1024 bytes in the head")
        << QByteArray(longHead + "<meta charset=gbk></head>" + gbTitle) << QByteArray()
        << QString::fromLatin1(longHead) + u"<meta charset=gbk></head>"_qs + title << u"GB18030"_qs << S::Meta;
    QTest::newRow("declaration past 1024 bytes after the head")
        << QByteArray(longHead + "</head><meta charset=windows-1251>" + utf8Title) << QByteArray()
        << QString::fromLatin1(longHead) + u"</head><meta charset=windows-1251>"_qs + title << u"UTF-8"_qs
        << S::Undeclared;
    QTest::newRow("declaration past 1024 bytes after text")
        << QByteArray(longHead + "text<meta charset=windows-1251>" + utf8Title) << QByteArray()
        << QString::fromLatin1(longHead) + u"text<meta charset=windows-1251>"_qs + title << u"UTF-8"_qs
        << S::Undeclared;
    QTest::newRow("replacement label: undeclared rule")
        << QByteArray("<meta charset=iso-2022-kr>" + utf8Title) << QByteArray()
        << u"<meta charset=iso-2022-kr>"_qs + title << u"UTF-8"_qs << S::Undeclared;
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
    // The byte path decides the same without decoding.
    const PageDecoding decoding = choosePageDecoding(body, header);
    QCOMPARE(QString::fromLatin1(decoding.encoding), charset);
    QCOMPARE(decoding.source, source);
}

// A page whose meta says UTF-8 while its bytes are GBK is read as declared: its Chinese becomes
// U+FFFD, but the addresses beside it survive.
void TstPageDecode::misdeclaredPageKeepsItsAddresses()
{
    // The literal is split before the address because "\xe4a" would be read as one longer escape.
    // The byte 0xe4 also opens a three-byte sequence in UTF-8: the decoder must give it up without
    // consuming the a that follows, or the address would lose its first letter.
    const DecodedPage page = decodePage(QByteArray("<meta charset=utf-8><title>\xd6\xd0\xce\xc4</title>\xd3\xca\xcf\xe4"
                                                   "a@b.cn\xd6\xd0"),
        QByteArray());
    QCOMPARE(page.charset, u"UTF-8"_qs);
    QVERIFY(page.text.contains(QChar(QChar::ReplacementCharacter)));
    QCOMPARE(extractAddresses(page.text), (QList<FoundAddress> { { u"a@b.cn"_qs, u"text"_qs } }));
}

// The expected value is the label as the header spells it, such as Big5 or gbk, without quotes;
// mapping it to an encoding is a later step.
void TstPageDecode::contentType_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("charset");
    QTest::newRow("plain") << QByteArray("text/html; charset=gbk") << QByteArray("gbk");
    QTest::newRow("quoted, no space") << QByteArray("text/html;Charset=\"Big5\"") << QByteArray("Big5");
    QTest::newRow("spaces") << QByteArray("text/html ;  charset = utf-8 ; q=1") << QByteArray("utf-8");
    QTest::newRow("none") << QByteArray("text/html") << QByteArray();
    // The word charset counts only as the name of a parameter after a semicolon, not as part of
    // the media type.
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
    // Inside the class the plain name means this test method, so the leading colons are needed to
    // reach the function under test.
    QCOMPARE(::decodeAs(QByteArray("\xd6\xd0"), "gbk"), std::optional<QString>(u"中"_qs));
    // GB2312 has no four-byte sequences; GB18030 does, and this one is U+0080. The row proves that
    // the older label is decoded with the larger charset.
    QCOMPARE(::decodeAs(QByteArray("\x81\x30\x81\x30"), "GB2312"), std::optional<QString>(u"\u0080"_qs));
    QCOMPARE(::decodeAs(QByteArray("\xa4\xa4"), "big5"), std::optional<QString>(u"中"_qs));
    // An unknown label gives nullopt, which a caller can tell apart from a text that is empty.
    QCOMPARE(::decodeAs(QByteArray("x"), "no-such-charset"), std::nullopt);
}

// The expected value is the name of an encoding, not the label in the markup, and an empty one
// means that no usable declaration was found.
void TstPageDecode::prescan_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("encoding");

    QTest::newRow("charset") << QByteArray("<meta charset=\"iso-8859-2\">") << QByteArray("ISO-8859-2");
    QTest::newRow("upper case") << QByteArray("<META CHARSET=\"ISO-8859-2\">") << QByteArray("ISO-8859-2");
    // A slash ends the tag name just as a space does. In the next row nothing ends it, so the tag
    // is called metacharset and is ignored.
    QTest::newRow("slash after meta") << QByteArray("<meta/charset=iso-8859-2>") << QByteArray("ISO-8859-2");
    QTest::newRow("no space after meta") << QByteArray("<metacharset=iso-8859-2>") << QByteArray();
    QTest::newRow("comment skipped") << QByteArray("<!--<meta charset=\"ISO-8859-1\">--><meta charset=\"iso8859-2\">")
                                     << QByteArray("ISO-8859-2");
    // The two dashes serve for both the start and the end of the comment. The meta after it is
    // therefore live, and the later end mark is plain text.
    QTest::newRow("<!--> is a whole comment") << QByteArray("<!--><meta charset=koi8-r>-->") << QByteArray("KOI8-R");
    QTest::newRow("unclosed comment") << QByteArray("<!-- <meta charset=koi8-r>") << QByteArray();
    // Quoted values are skipped as a whole, so text in them that looks like a declaration is not
    // taken for one; the search goes on to the second meta.
    QTest::newRow("charset inside another attribute's value")
        << QByteArray("<meta test=\"x charset=iso8859-2\"><meta charset=windows-1251>") << QByteArray("windows-1251");
    QTest::newRow("meta inside an attribute of another tag")
        << QByteArray("<div title=\"<meta charset=iso-8859-2>\"></div>") << QByteArray();
    // A charset inside content counts only when the same tag has http-equiv set to content-type.
    QTest::newRow("content without pragma")
        << QByteArray("<meta content=\"text/html; charset=iso-8859-2\">") << QByteArray();
    QTest::newRow("content with pragma") << QByteArray(
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\">")
                                         << QByteArray("ISO-8859-2");
    // The attributes may come in either order, so the choice can be made only after the whole tag
    // has been read.
    QTest::newRow("pragma after content")
        << QByteArray("<meta content='text/html;charset=koi8-r' http-equiv=content-type>") << QByteArray("KOI8-R");
    QTest::newRow("pragma of another kind")
        << QByteArray("<meta http-equiv=refresh content=\"0; charset=koi8-r\">") << QByteArray();
    QTest::newRow("spaces and quotes in content")
        << QByteArray("<meta http-equiv=content-type content=\"charset = 'windows-1251' \">")
        << QByteArray("windows-1251");
    // A quote that is opened inside content and not closed gives no label at all, rather than the
    // rest of the value, and the next meta decides.
    QTest::newRow("unmatched quote in content")
        << QByteArray("<meta http-equiv=content-type content=\"charset='windows-1251\"><meta charset=koi8-r>")
        << QByteArray("KOI8-R");
    QTest::newRow("charset attribute over content")
        << QByteArray("<meta charset=iso-8859-2 content=\"charset=koi8-r\" http-equiv=content-type>")
        << QByteArray("ISO-8859-2");
    QTest::newRow("bad label: the next meta")
        << QByteArray("<meta charset=\"klingon\"><meta charset=\"iso-8859-2\">") << QByteArray("ISO-8859-2");
    // Once a charset attribute is present, content is not consulted, even if the attribute's label
    // is unknown and the one in content is good.
    QTest::newRow("bad charset attribute blocks content")
        << QByteArray("<meta charset=klingon http-equiv=content-type content=\"charset=koi8-r\">") << QByteArray();
    // The second attribute of the same name is dropped, so its good label does not help.
    QTest::newRow("repeated attribute: the first counts")
        << QByteArray("<meta charset=klingon charset=iso-8859-2>") << QByteArray();
    // The encoding named in the XML declaration is not used: it says koi8-r, and the result comes
    // from the meta.
    QTest::newRow("other tags and processing instructions") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"koi8-r\"?><!DOCTYPE html><html lang=zh><head>"
        "<title>x</title></head><meta charset=gbk>") << QByteArray("GB18030");
    // The prescan looks at bytes and has no notion of script elements, so a tag inside a string is
    // found like any other.
    QTest::newRow("meta in script text counts")
        << QByteArray("<script>var s = '<meta charset=koi8-r>';</script>") << QByteArray("KOI8-R");
    // The tag is 21 bytes long and ends at 1021, just inside the limit. In the next row it would
    // end at 1031; the cut leaves its first 14 bytes, up to the equals sign, and no label.
    QTest::newRow("within 1024 bytes") << QByteArray(QByteArray(1000, ' ') + "<meta charset=koi8-r>")
                                       << QByteArray("KOI8-R");
    QTest::newRow("cut by the 1024-byte limit")
        << QByteArray(QByteArray(1010, ' ') + "<meta charset=koi8-r>") << QByteArray();
    QTest::newRow("past 1024 bytes") << QByteArray(QByteArray(1100, ' ') + "<meta charset=koi8-r>") << QByteArray();
    // The prescan makes this change itself; the label table alone maps utf-16 to UTF-16LE.
    QTest::newRow("utf-16 label means utf-8") << QByteArray("<meta charset=utf-16le>") << QByteArray("UTF-8");
    QTest::newRow("utf-16be in content") << QByteArray(
        "<meta http-equiv=content-type content=\"text/html; charset=utf-16be\">")
                                         << QByteArray("UTF-8");
    QTest::newRow("x-user-defined") << QByteArray("<meta charset=x-user-defined>") << QByteArray("windows-1252");
    QTest::newRow("gb2312") << QByteArray("<meta charset=gb2312>") << QByteArray("GB18030");
    QTest::newRow("ascii") << QByteArray("<meta charset=us-ascii>") << QByteArray("windows-1252");
    // The prescan steps over the mark like other text and reports the meta; giving the mark
    // priority is up to decodePage.
    QTest::newRow("byte-order mark is no markup")
        << QByteArray("\xEF\xBB\xBF<meta charset=koi8-r>") << QByteArray("KOI8-R");
    QTest::newRow("nothing") << QByteArray("<html><head><title>x</title></head></html>") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TstPageDecode::prescan()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, encoding);
    QCOMPARE(prescanCharset(bytes), encoding);
}

void TstPageDecode::labelTable_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QByteArray>("encoding");
    QTest::newRow("gbk") << QByteArray("GBK") << QByteArray("GB18030");
    // White space around a label is ignored, while a space inside it, as in the last row, makes it
    // unknown.
    QTest::newRow("gb2312 with spaces") << QByteArray(" gb2312\t") << QByteArray("GB18030");
    QTest::newRow("latin1") << QByteArray("latin1") << QByteArray("windows-1252");
    QTest::newRow("iso-8859-1") << QByteArray("ISO-8859-1") << QByteArray("windows-1252");
    QTest::newRow("utf-16") << QByteArray("utf-16") << QByteArray("UTF-16LE");
    QTest::newRow("unicode-1-1-utf-8") << QByteArray("unicode-1-1-utf-8") << QByteArray("UTF-8");
    QTest::newRow("x-sjis") << QByteArray("x-sjis") << QByteArray("Shift_JIS");
    QTest::newRow("ks_c_5601-1987") << QByteArray("ks_c_5601-1987") << QByteArray("EUC-KR");
    QTest::newRow("big5-hkscs") << QByteArray("big5-hkscs") << QByteArray("Big5");
    // Replacement is a real entry of the table, unlike utf-7 below, which gives an empty name.
    // Callers have to handle both cases.
    QTest::newRow("hz-gb-2312") << QByteArray("hz-gb-2312") << QByteArray("replacement");
    QTest::newRow("unknown") << QByteArray("utf-7") << QByteArray();
    QTest::newRow("inner space") << QByteArray("utf 8") << QByteArray();
}

void TstPageDecode::labelTable()
{
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, encoding);
    QCOMPARE(CharsetLabel::encodingFor(label), encoding);
}

// Every encoding the table names is read by a decoder here, but for the ones no browser decodes as
// text and the one ICU lacks.
void TstPageDecode::everyEncodingOfTheTableDecodes()
{
    const QList<QByteArray> unread { "replacement", "x-user-defined", "ISO-8859-16" };
    // Every label takes both steps, from label to encoding and from encoding to decoder, so a name
    // that the two tables spell differently would show up here.
    for (const char* label : { "866", "latin2", "latin3", "latin4", "cyrillic", "arabic", "greek", "hebrew", "logical",
             "latin6", "iso-8859-13", "iso-8859-14", "l9", "iso-8859-16", "koi8", "koi8-u", "mac", "tis-620", "cp1250",
             "cp1251", "cp1252", "cp1253", "latin5", "cp1255", "cp1256", "cp1257", "cp1258", "x-mac-ukrainian", "gbk",
             "gb18030", "big5", "euc-jp", "iso-2022-jp", "sjis", "korean", "utf-16be", "utf-16le", "utf-8",
             "replacement", "x-user-defined" }) {
        const QByteArray encoding = CharsetLabel::encodingFor(label);
        // Checked first, with the label as the message, because the comparison below does not say
        // which label failed.
        QVERIFY2(!encoding.isEmpty(), label);
        // This works in both directions: an encoding outside the list must have a decoder, and one
        // in the list must have none. If a listed one gains a decoder, the list has to change too.
        QCOMPARE(CharsetLabel::decoderFor(encoding).isEmpty(), unread.contains(encoding));
    }
}

// Rows hold readable text, and the test encodes it with the charset in the decoder column. That
// name can differ from the expected one, as in the last row. The texts are long because detection
// needs enough characters to judge by.
void TstPageDecode::undeclaredPagesDetected_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("decoder");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<CharsetSource>("source");

    QTest::newRow("big5")
        << u"<html><head><title>台灣科技股份有限公司</title></head><body><p>我們是一家專業的電子零件製造商，"
           "歡迎與我們聯絡。公司地址：台北市信義區信義路五段七號。聯絡電話：（02）2345-6789。"
           "電子郵件：service@example.com.tw 營業時間：週一至週五，上午九點至下午六點。</p></body></html>"_qs
        << QByteArray("Big5") << u"Big5"_qs << CharsetSource::Detected;
    QTest::newRow("shift_jis")
        << u"<html><head><title>株式会社サンプル</title></head><body><p>当社は東京都に本社を置く"
           "電子部品メーカーです。お問い合わせは下記までご連絡ください。住所：東京都千代田区丸の内"
           "一丁目。電話番号：03-1234-5678。メール：info@example.co.jp 営業時間は平日の午前九時から"
           "午後六時までです。</p></body></html>"_qs
        << QByteArray("Shift_JIS") << u"Shift_JIS"_qs << CharsetSource::Detected;
    QTest::newRow("euc-kr")
        << u"<html><head><title>샘플 주식회사</title></head><body><p>저희 회사는 서울에 본사를 둔 전자 "
           "부품 제조업체입니다. 문의 사항은 아래로 연락해 주십시오. 주소: 서울특별시 중구 세종대로. "
           "전화: 02-1234-5678. 이메일: contact@example.co.kr 영업 시간은 평일 오전 9시부터 오후 "
           "6시까지입니다.</p></body></html>"_qs
        << QByteArray("EUC-KR") << u"EUC-KR"_qs << CharsetSource::Detected;
    QTest::newRow("gbk")
        << u"<html><head><title>深圳市示例科技有限公司</title></head><body><p>我们是一家专业的电子元器件"
           "制造商，欢迎与我们联系。公司地址：深圳市南山区科技园。联系电话：0755-12345678。电子邮件："
           "sales@example.cn 营业时间：周一至周五。</p></body></html>"_qs
        << QByteArray("GB18030") << u"GB18030"_qs << CharsetSource::Detected;
    // Too little Chinese for the statistics, which guess a Western charset: read as GB18030 all the same.
    QTest::newRow("short gbk") << u"<html><head><title>联系我们</title></head><body>email: a@b.cn</body></html>"_qs
                               << QByteArray("GB18030") << u"GB18030"_qs << CharsetSource::Undeclared;
    // The accented letters here have the same bytes in ISO-8859-1 and windows-1252, so the text
    // comes back unchanged though the two names differ.
    QTest::newRow("latin-1") << u"<html><head><title>Café Zürich</title></head><body>Über uns: Wir sind ein Café in "
                                "Zürich. Kontakt: info@cafe.ch Grüße, Bäckerei Müller, Straße 5</body></html>"_qs
                             << QByteArray("ISO-8859-1") << u"windows-1252"_qs << CharsetSource::Detected;
}

void TstPageDecode::undeclaredPagesDetected()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, decoder);
    QFETCH(QString, charset);
    QFETCH(CharsetSource, source);
    QStringEncoder encoder(decoder.constData());
    // The encoder converts only when its result is turned into a QByteArray, so the type is
    // spelled out, and the error check has to come after this line.
    const QByteArray bytes = encoder.encode(text);
    // Stops a row whose text holds a character its charset cannot express, which would otherwise
    // look like a fault in detection.
    QVERIFY(!encoder.hasError());
    // The header has a media type but no charset, so the choice rests on the bytes.
    const DecodedPage page = decodePage(bytes, QByteArray("text/html"));
    QCOMPARE(page.charset, charset);
    QCOMPARE(page.source, source);
    QCOMPARE(page.text, text);
}

QTEST_GUILESS_MAIN(TstPageDecode)
#include "tst_pagedecode.moc"
