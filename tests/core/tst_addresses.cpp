#include "core/addressextract.h"
#include "core/addresskey.h"
#include "core/addresspattern.h"
#include "core/cloudflareemail.h"
#include "core/textextract.h"

#include <QTest>

namespace {

// A page's rows as "address<TAB>how", as the command line prints them.
QStringList rowsOf(const QString& page)
{
    QStringList out;
    for (const FoundAddress& row : extractAddresses(page))
        out << row.address + u'\t' + row.foundBy;
    return out;
}

QString cloudflarePage(const QString& hex)
{
    return u"<p>Mail: <a href=\"/cdn-cgi/l/email-protection#"_qs + hex
        + u"\"><span class=\"__cf_email__\" data-cfemail=\""_qs + hex
        + u"\">[email&#160;protected]</span></a></p>"
          u"<script data-cfasync=\"false\" src=\"/cdn-cgi/scripts/5c5dd728/cloudflare-static/email-decode.min.js\">"
          u"</script>"_qs;
}

} // namespace

class TstAddresses : public QObject {
    Q_OBJECT

private slots:
    void pipeline_data();
    void pipeline();
    void cloudflareKnownAnswers_data();
    void cloudflareKnownAnswers();
    void patternAsExtractEmails_data();
    void patternAsExtractEmails();
    void sameAddress_data();
    void sameAddress();
};

void TstAddresses::pipeline_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("rows");
    auto row
        = [](const char* name, const QString& page, const QStringList& rows) { QTest::newRow(name) << page << rows; };
    const QString infoHex = u"5a33343c351a3f223b372a363f74393537"_qs; // info@example.com, key 0x5a

    // The pattern's matches: kept with a real domain, dropped without one.
    row("plain", u"联系: sales@example.com。"_qs, { u"sales@example.com\ttext"_qs });
    row("beside gbk characters", u"邮箱abc@qq.com电话010-1234"_qs, { u"abc@qq.com\ttext"_qs });
    row("second-level suffix", u"<td>info@corp.com.cn</td>"_qs, { u"info@corp.com.cn\ttext"_qs });
    row("subdomain", u"x@mail.163.com"_qs, { u"x@mail.163.com\ttext"_qs });
    row("one-letter domain", u"a@b.cn"_qs, { u"a@b.cn\ttext"_qs });
    row("new generic suffix", u"hello@studio.design"_qs, { u"hello@studio.design\ttext"_qs });
    row("case kept", u"Sales@Corp.COM"_qs, { u"Sales@Corp.COM\ttext"_qs });
    row("repeats kept", u"a@b.cn, a@b.cn"_qs, { u"a@b.cn\ttext"_qs, u"a@b.cn\ttext"_qs });
    row("joined by plus", u"a@b.cn+c@d.cn"_qs, { u"a@b.cn\ttext"_qs, u"c@d.cn\ttext"_qs });
    row("in a link query", u"<a href=\"https://x.com/share?to=a@b.cn&t=1\">"_qs, { u"a@b.cn\ttext"_qs });
    row("retina image", u"<img src=\"/static/logo@2x.png\" srcset=\"logo@3x.png 3x\">"_qs, {});
    row("retina upper case", u"Logo@2X.PNG"_qs, {});
    row("webp and jpg", u"banner@2x.webp hero@1.5x.jpg"_qs, {});
    row("sprite", u".icon{background:url(icon@sprite.gif)}"_qs, {});
    row("css asset", u"<link href=\"/css/app@2x.min.css\" rel=\"stylesheet\">"_qs, {});
    row("js asset", u"<script src=\"/js/jquery@3.6.0.min.js\"></script>"_qs, {});
    row("package version", u"npm i vue@2.6.14"_qs, {});
    row("not a suffix", u"a@b.c"_qs, {});
    row("localdomain", u"root@host.localdomain"_qs, {});
    row("bare public suffix", u"x@com.cn"_qs, {});
    row("asset beside a real one", u"<img src=\"a@2x.png\">kefu@qq.com"_qs, { u"kefu@qq.com\ttext"_qs });

    // Character references.
    row("decimal at", u"info&#64;corp.com"_qs, { u"info@corp.com\tentity"_qs });
    row("hex at", u"sales&#x40;corp.cn"_qs, { u"sales@corp.cn\tentity"_qs });
    row("named at and period", u"hr&commat;corp&period;com"_qs, { u"hr@corp.com\tentity"_qs });
    row("dot only", u"a@b&#46;cn"_qs, { u"a@b.cn\tentity"_qs });
    row("every character", u"&#105;&#110;&#102;&#111;&#64;&#99;&#111;&#114;&#112;&#46;&#99;&#110;"_qs,
        { u"info@corp.cn\tentity"_qs });
    row("no semicolon", u"<p>a&#64b.cn</p>"_qs, { u"a@b.cn\tentity"_qs });
    row("reference in the local part", u"first&#46;last@corp.cn"_qs,
        { u"last@corp.cn\ttext"_qs, u"first.last@corp.cn\tentity"_qs });
    row("reference to an image name", u"logo&#64;2x.png"_qs, {});
    row("other references untouched", u"a&nbsp;b &#8220;c&#8221; &amp; d"_qs, {});

    // mailto: links.
    row("percent-encoded at", u"<a href=\"mailto:boss%40corp.com\">"_qs, { u"boss@corp.com\tmailto"_qs });
    row("subject cut", u"<a href=\"mailto:boss%40corp.com?subject=hi%40there.com\">"_qs,
        { u"boss@corp.com\tmailto"_qs });
    row("percent-encoded dot", u"<a href='mailto:a@b%2Ecn'>"_qs, { u"a@b.cn\tmailto"_qs });
    row("upper-case scheme", u"<a href=MAILTO:x%40y.com>"_qs, { u"x@y.com\tmailto"_qs });
    row("two recipients", u"<a href=\"mailto:a%40b.cn,c%40d.cn\">"_qs, { u"a@b.cn\tmailto"_qs, u"c@d.cn\tmailto"_qs });
    row("plain mailto is text", u"<a href=\"mailto:x@y.com?subject=Hi\">"_qs, { u"x@y.com\ttext"_qs });

    // Cloudflare's e-mail protection.
    row("cloudflare page", cloudflarePage(infoHex), { u"info@example.com\tcfemail"_qs });
    row("cfemail attribute only", u"<span class=\"__cf_email__\" data-cfemail=\""_qs + infoHex + u"\">"_qs,
        { u"info@example.com\tcfemail"_qs });
    row("protection link only", u"<a href=\"/cdn-cgi/l/email-protection#"_qs + infoHex + u"\">"_qs,
        { u"info@example.com\tcfemail"_qs });
    row("cloudflare link with a query",
        u"<a href=\"/cdn-cgi/l/email-protection#10786250737f62603e737e2f6365727a7573642d68\">"_qs,
        { u"hr@corp.cn\tcfemail"_qs });
    row("cloudflare odd hex", u"<span data-cfemail=\"5a33343\">"_qs, {});
    row("cloudflare image name", u"<span data-cfemail=\"315d5e565e7103491f415f56\">"_qs, {});

    // Spelled-out forms.
    row("square at", u"mail me at a@b.cn or x@2x.png, name[at]corp.com"_qs,
        { u"a@b.cn\ttext"_qs, u"name@corp.com\tspelled"_qs });
    row("round at and dot", u"kefu(at)qq(dot)com"_qs, { u"kefu@qq.com\tspelled"_qs });
    row("curly at", u"z{at}sina.com.cn"_qs, { u"z@sina.com.cn\tspelled"_qs });
    row("full-width brackets", u"邮箱：abc（at）qq（dot）com"_qs, { u"abc@qq.com\tspelled"_qs });
    row("words at and dot", u"john at example dot com"_qs, { u"john@example.com\tspelled"_qs });
    row("upper-case AT", u"kefu AT qq.com"_qs, { u"kefu@qq.com\tspelled"_qs });
    row("upper-case DOT", u"sales AT corp DOT com DOT cn"_qs, { u"sales@corp.com.cn\tspelled"_qs });
    row("english at is no address", u"Visit us at example.com or write to us at our office."_qs, {});
    row("at after a dotted name", u"jane.doe at example.com"_qs, { u"jane.doe@example.com\tspelled"_qs });
    row("spaces around at", u"test @ 126.com"_qs, { u"test@126.com\tspelled"_qs });
    row("pronoun before a spaced at", u"Follow us @ twitter.com/qelvo"_qs, {});
    row("spaces around dot", u"test@126 . com"_qs, { u"test@126.com\tspelled"_qs });
    row("spaces inside brackets", u"a [ AT ] b [ DOT ] cn"_qs, { u"a@b.cn\tspelled"_qs });
    row("bracketed at sign", u"name(@)corp.com"_qs, { u"name@corp.com\tspelled"_qs });
    row("spelled dot in the local part", u"john[dot]smith@corp.com"_qs,
        { u"smith@corp.com\ttext"_qs, u"john.smith@corp.com\tspelled"_qs });
    row("sentence after it", u"write to kefu(at)qq.com. Thanks"_qs, { u"kefu@qq.com\tspelled"_qs });
    row("text glued after it", u"kefu(at)qq.com.notasuffix"_qs, { u"kefu@qq.com\tspelled"_qs });
    row("spelled image name", u"logo(at)2x.png"_qs, {});
    row("look at this", u"look [at] this, (at) that"_qs, {});
    row("function call", u"f(at) { return x.y; }"_qs, {});

    // Full-width forms.
    row("full-width at", u"abc＠163.com"_qs, { u"abc@163.com\tfullwidth"_qs });
    row("full-width dot", u"abc@163．com"_qs, { u"abc@163.com\tfullwidth"_qs });
    row("full-width letters", u"李 ｘｙｚ＠ｑｑ．ｃｏｍ"_qs, { u"xyz@qq.com\tfullwidth"_qs });
    row("full-width with a spelled dot", u"abc＠qq(dot)com"_qs, { u"abc@qq.com\tspelled"_qs });
    row("chinese before full-width at", u"客服＠sina.com"_qs, {});

    // The "#" convention, only where the page says so.
    row("hash with hint", u"abc#163.com（请把#换成@）"_qs, { u"abc@163.com\thash"_qs });
    row("hash without hint", u"abc#163.com <a href=\"#top\">"_qs, {});
    row("hint 改为", u"联系：kefu#qq.com（把#改为@）"_qs, { u"kefu@qq.com\thash"_qs });
    row("hint 替换为 before", u"将#替换为@：sales#corp.com.cn"_qs, { u"sales@corp.com.cn\thash"_qs });
    row("hint arrow", u"hr#corp.cn (#→@)"_qs, { u"hr@corp.cn\thash"_qs });
    row("hint in english", u"sales#corp.com (replace # with @)"_qs, { u"sales@corp.com\thash"_qs });
    row("full-width hash and hint", u"abc＃163.com（请把＃换成＠）"_qs, { u"abc@163.com\thash"_qs });
    row("hint with a link fragment", u"<a href=\"/docs/page.html#intro.top\">x</a> a#b.cn（#换成@）"_qs,
        { u"a@b.cn\thash"_qs });

    // Whole pages: the pattern's rows first, then the hidden ones once each, in page order.
    row("order", u"b(at)y.cn a@x.cn c&#64;z.cn d@2x.png"_qs,
        { u"a@x.cn\ttext"_qs, u"b@y.cn\tspelled"_qs, u"c@z.cn\tentity"_qs });
    row("hidden once ignoring case", u"a(at)b.cn A(AT)B.CN a&#64;b.cn"_qs, { u"a@b.cn\tspelled"_qs });
    row("hidden also written plainly", u"A@B.CN a(at)b.cn"_qs, { u"A@B.CN\ttext"_qs });
    row("plain after hidden", u"a(at)b.cn then a@b.cn"_qs, { u"a@b.cn\ttext"_qs });
    row("chinese contact page",
        u"<div class=\"contact\"><p>电话：010-12345678</p><p>邮箱：service#xxx.com.cn（发送时请把#换成@）</p>"
        u"<p>客服QQ邮箱：12345(at)qq.com</p><img src=\"/images/weixin@2x.png\"></div>"_qs,
        { u"service@xxx.com.cn\thash"_qs, u"12345@qq.com\tspelled"_qs });
    row("empty page", QString(), {});
}

void TstAddresses::pipeline()
{
    QFETCH(QString, page);
    QFETCH(QStringList, rows);
    QCOMPARE(rowsOf(page), rows);
}

void TstAddresses::cloudflareKnownAnswers_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("ascii, key 0x5a") << u"5a33343c351a3f223b372a363f74393537"_qs << u"info@example.com"_qs;
    QTest::newRow("upper-case hex") << u"5A33343C351A3F223B372A363F74393537"_qs << u"info@example.com"_qs;
    QTest::newRow("utf-8, key 0xa7") << u"a7421b07431f2ee743192c420a3789431f0a423c1a"_qs << u"张三@例子.中国"_qs;
    QTest::newRow("key only") << u"5a"_qs << QString();
    QTest::newRow("odd length") << u"5a33343"_qs << QString();
    QTest::newRow("not hex") << u"5a3g"_qs << QString();
    QTest::newRow("not utf-8") << u"00ff"_qs << QString();
}

void TstAddresses::cloudflareKnownAnswers()
{
    QFETCH(QString, hex);
    QFETCH(QString, decoded);
    QCOMPARE(decodeCloudflareEmail(hex), decoded);
}

// The pattern scan behind the pipeline's rows finds exactly what ExtractEmails lists.
void TstAddresses::patternAsExtractEmails_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("joined by plus") << u"a@b.cn+c@d.cn+e@f.cn"_qs;
    QTest::newRow("two at signs") << u"x@b@c.com a@b.c@d.cn"_qs;
    QTest::newRow("separators") << u"a.-b@c.cn a..b@c.cn .a@b.cn a.@b.cn a@b..cn a@-b.cn a@b.cn."_qs;
    QTest::newRow("underscores and digits") << u"_1@2_.3 a_b@c_d.e_f"_qs;
    QTest::newRow("hyphen chain") << QString(u"a@b" + QString(3000, u'-') + u"b.cn x@y-z.cn");
    QTest::newRow("long word run") << QString(QString(100000, u'w') + u"@x.cn");
    QTest::newRow("unpaired surrogate") << QString(u"a" + QString(QChar(0xD800)) + u"b@c.cn");
}

void TstAddresses::patternAsExtractEmails()
{
    QFETCH(QString, text);
    QString listed;
    for (const AddressSpan& span : scanAddressPattern(text))
        listed += text.sliced(span.start, span.end - span.start) + u"\r\n"_qs;
    QCOMPARE(listed, ExtractEmails(text).value());
}

QTEST_GUILESS_MAIN(TstAddresses)
// The one rule for the same address: the key, the comparison in place and the hash agree, so that
// extraction, the page reader and the list, which use different ones of them, decide alike.
void TstAddresses::sameAddress_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    auto row = [](const char* name, const QString& a, const QString& b, bool same) {
        QTest::newRow(name) << a << b << same;
    };
    row("ascii case", u"Info@Example.COM"_qs, u"info@example.com"_qs, true);
    row("other letters", u"info@example.com"_qs, u"info@example.cn"_qs, false);
    row("a prefix", u"info@example.com"_qs, u"info@example.co"_qs, false);
    row("accented", u"Émile@例子.cn"_qs, u"émile@例子.cn"_qs, true);
    row("kelvin sign", u"\u212A@x.cn"_qs, u"k@x.cn"_qs, true);
    row("dotted capital i", u"İ@x.tr"_qs, u"i@x.tr"_qs, false);
    row("dotless i", u"ı@x.tr"_qs, u"I@x.tr"_qs, false);
    row("sharp s", u"straße@x.de"_qs, u"STRASSE@x.de"_qs, false);
    row("final sigma", u"σς@x.gr"_qs, u"ΣΣ@x.gr"_qs, true);
    row("full-width case", u"\uFF21@x.cn"_qs, u"\uFF41@x.cn"_qs, true);
    row("full-width against ascii", u"\uFF41@x.cn"_qs, u"a@x.cn"_qs, false);
    row("outside the basic plane", u"\U00010400@x.us"_qs, u"\U00010428@x.us"_qs, true);
    row("unpaired surrogate", QString(QChar(0xd800)) + u"@X.CN"_qs, QString(QChar(0xd800)) + u"@x.cn"_qs, true);
}

void TstAddresses::sameAddress()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(::sameAddress(a, b), same);
    QCOMPARE(::sameAddress(b, a), same);
    QCOMPARE(addressKey(a) == addressKey(b), same);
    if (same)
        QCOMPARE(addressKeyHash(a), addressKeyHash(b));
    QCOMPARE(::sameAddress(a, b, true), a == b);
    QCOMPARE(addressKey(a, true), a);
}

#include "tst_addresses.moc"
