#include "charset/bytestotext.h"
#include "extract/pagetext.h"
#include "extract/textextract.h"
#include "fetch/fetchresult.h"
#include "fetch/gethtml.h"

#include <QRandomGenerator>
#include <QTest>

using OptText = std::optional<QString>;
// Lets Qt store the optional in a QVariant, which the table columns of this type and QFETCH depend
// on.
Q_DECLARE_METATYPE(OptText)

namespace {

// [\s\S] also matches line breaks, which a plain dot would not. The lazy *? stops at the first
// closing tag; a greedy one would take two titles as a single match.
const QString titlePattern = QStringLiteral(R"(<title>[\s\S]*?/title>)");

// The address pattern exactly as written, scanned the plain way; ExtractEmails must agree with it.
const QRegularExpression& plainEmailPattern()
{
    // Without the Unicode properties option \w covers ASCII letters, digits and the underscore, so
    // Chinese text ends a word. The static keeps one compiled pattern for the thousands of calls
    // in the comparison test.
    static const QRegularExpression re(
        QStringLiteral(R"(\w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)*)"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The last piece gets its CR LF too, so { "a", "b" } gives "a\r\nb\r\n". An empty list gives a
// null string, which QString compares equal to an empty one.
QString lines(const QStringList& pieces)
{
    QString out;
    for (const QString& p : pieces)
        out += p + QStringLiteral("\r\n");
    return out;
}

// 5,242,880 characters, or about 10 MB in memory, as QString uses two bytes for each.
QString bigWordRun()
{
    return QString(5 * 1024 * 1024, u'w');
}

// name is a borrowed pointer; the cases pass string literals, which outlive the list. expected
// holds the bare addresses, and the test adds the line ends.
struct EmailCase {
    const char* name;
    QString text;
    QStringList expected;
};

// Feeds both the table test and the comparison with the plain pattern, so a case added here is
// checked against its written result and against that pattern.
QList<EmailCase> emailCases()
{
    QList<EmailCase> cases;
    auto add = [&](const char* name, const QString& text, const QStringList& expected) {
        cases.append({ name, text, expected });
    };

    add("plain", u"联系: sales@example.com。"_qs, QStringList { u"sales@example.com"_qs });
    add("after chinese", u"邮箱abc@qq.com"_qs, QStringList { u"abc@qq.com"_qs });
    add("after mailto", u"<a href=\"mailto:x.y@z.cn\">"_qs, QStringList { u"x.y@z.cn"_qs });
    // The match can begin no earlier than the l, since the Chinese characters before it are not
    // word characters.
    add("chinese in local part", u"张三li@x.cn"_qs, QStringList { u"li@x.cn"_qs });
    add("all-chinese local part", u"张三@x.cn"_qs, QStringList {});
    add("non-ascii letter is no word character", u"café@x.cn"_qs, QStringList {});
    add("full-width letters", u"ａｂ@x.cn"_qs, QStringList {});
    add("domain without dot", u"x@y"_qs, QStringList {});
    add("many dots", u"a@b.c.d"_qs, QStringList { u"a@b.c.d"_qs });
    add("trailing dot", u"a@b.com."_qs, QStringList { u"a@b.com"_qs });
    add("trailing hyphen", u"a@b.com-"_qs, QStringList { u"a@b.com"_qs });
    // After a hyphen the pattern needs a word character, so the chain from a breaks at the second
    // hyphen and the match starts afresh at b.
    add("hyphen run in local part", u"a--b@c.com"_qs, QStringList { u"b@c.com"_qs });
    add("dot run in local part", u"a..b@c.com"_qs, QStringList { u"b@c.com"_qs });
    add("dot before at", u"a.@b.com"_qs, QStringList {});
    add("dot run in domain", u"a@b..com"_qs, QStringList {});
    add("plus and hyphen", u"a+b-c.d@e-f.g-h.cn"_qs, QStringList { u"a+b-c.d@e-f.g-h.cn"_qs });
    add("plus is no domain character", u"a@b+c.cn"_qs, QStringList {});
    add("next address after a plus", u"a@b.cn+c@d.cn"_qs, QStringList { u"a@b.cn"_qs, u"c@d.cn"_qs });
    add("plus chain after an address", u"a@b.cn+c+d@e.cn"_qs, QStringList { u"a@b.cn"_qs, u"c+d@e.cn"_qs });
    add("failed plus chain, then a later start", u"a@b.cn+c@d+e@f.cn"_qs, QStringList { u"a@b.cn"_qs, u"d+e@f.cn"_qs });
    // The first match has used up com, so nothing is left in front of the second at sign to serve
    // as a local part.
    add("two at signs", u"a@b.com@c.org"_qs, QStringList { u"a@b.com"_qs });
    add("digits and underscores", u"1_a@2_b.3_c"_qs, QStringList { u"1_a@2_b.3_c"_qs });
    add("capitals", u"John.DOE@Example.COM"_qs, QStringList { u"John.DOE@Example.COM"_qs });
    add("repeats kept", u"a@b.cn,a@b.cn;a@b.cn"_qs, QStringList { u"a@b.cn"_qs, u"a@b.cn"_qs, u"a@b.cn"_qs });
    // A lone surrogate is not valid UTF-16, and PCRE refuses such a subject when it checks it. The
    // addresses on both sides must still be found.
    add("unpaired surrogate nearby", QChar(0xd800) + u"a@b.cn "_qs + QChar(0xdc00) + u"c@d.cn"_qs,
        QStringList { u"a@b.cn"_qs, u"c@d.cn"_qs });
    add("none", u"no address here"_qs, QStringList {});
    add("empty", QString(), QStringList {});
    return cases;
}

} // namespace

// Qt Test runs the private slots as tests, and calls a slot ending in _data first to fill the
// table for its partner. The two names must match exactly, or the test finds no rows to fetch.
class TstText : public QObject {
    Q_OBJECT

private slots:
    void bytesToText_data();
    void bytesToText();
    void bytesToTextCutOffTail();
    void fetchResultText_data();
    void fetchResultText();
    void regExpTesthtml_data();
    void regExpTesthtml();
    void unescapeUnicode_data();
    void unescapeUnicode();
    void findTextPos_data();
    void findTextPos();
    void extractEmails_data();
    void extractEmails();
    void extractEmailsMatchesPlainPattern();
    void extractEmailsLongRuns_data();
    void extractEmailsLongRuns();
    void extractLinks_data();
    void extractLinks();
    void engineFailure();
    void body_data();
    void body();
    void removeListDups_data();
    void removeListDups();
};

void TstText::bytesToText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<OptText>("expected");

    // Stands for a charset that cannot be used. It differs from OptText(QString()), the successful
    // result for an empty body.
    const OptText none;
    QTest::newRow("gb2312") << QByteArray("\xd6\xd0\xce\xc4<b>") << u"GB2312"_qs << OptText(u"中文<b>"_qs);
    QTest::newRow("gb2312 any case") << QByteArray("\xd6\xd0") << u"gb2312"_qs << OptText(u"中"_qs);
    // This pair lies outside GB2312 proper. The label is expected to select the wider GB18030, as
    // the four-byte row below confirms.
    QTest::newRow("gbk beyond gb2312") << QByteArray("\x81\x40") << u"GB2312"_qs << OptText(u"丂"_qs);
    QTest::newRow("gb18030 four bytes") << QByteArray("\x81\x30\x81\x30") << u"GB2312"_qs << OptText(u"\u0080"_qs);
    // A bad byte costs one replacement character and no more; the text after it must come through
    // whole.
    QTest::newRow("stray gbk byte keeps the address")
        << QByteArray("\xd6\xd0\xff a@b.cn") << u"GB2312"_qs << OptText(u"中\uFFFD a@b.cn"_qs);
    QTest::newRow("gbk lead byte cut off at the end")
        << QByteArray("a@b.cn\xd6") << u"GB2312"_qs << OptText(u"a@b.cn\uFFFD"_qs);
    QTest::newRow("gb18030 byte-order mark dropped")
        << QByteArray("\x84\x31\x95\x33<a>") << u"GB2312"_qs << OptText(u"<a>"_qs);
    // The bytes EF BB form one GBK character. BF is then a lead byte, but < cannot follow it, so
    // BF alone becomes U+FFFD and the < is kept for the tag.
    QTest::newRow("utf-8 mark read as gb2312 stays")
        << QByteArray("\xef\xbb\xbf<a>") << u"GB2312"_qs << OptText(u"锘\uFFFD<a>"_qs);
    QTest::newRow("utf-8") << QByteArray("\xe4\xb8\xad\xe6\x96\x87") << u"UTF-8"_qs << OptText(u"中文"_qs);
    QTest::newRow("utf-8 byte-order mark dropped")
        << QByteArray("\xef\xbb\xbf\xe4\xb8\xad") << u"utf-8"_qs << OptText(u"中"_qs);
    QTest::newRow("stray utf-8 byte keeps the address")
        << QByteArray("\xe4\xb8\xad\xff a@b.cn") << u"UTF-8"_qs << OptText(u"中\uFFFD a@b.cn"_qs);
    // The cut-off sequence gives one replacement character for each of its two bytes, not one for
    // the whole.
    QTest::newRow("utf-8 sequence cut off at the end")
        << QByteArray("a@b.cn \xe4\xb8") << u"UTF-8"_qs << OptText(u"a@b.cn \uFFFD\uFFFD"_qs);
    QTest::newRow("empty body") << QByteArray() << u"GB2312"_qs << OptText(QString());
    QTest::newRow("empty body utf-8") << QByteArray() << u"UTF-8"_qs << OptText(QString());
    QTest::newRow("other known charset") << QByteArray("\xa4\xa4") << u"Big5"_qs << OptText(u"中"_qs);
    QTest::newRow("latin-1") << QByteArray("caf\xe9") << u"ISO-8859-1"_qs << OptText(u"café"_qs);
    // The name alone decides the failure: the bytes are plain ASCII and would read the same in
    // most charsets.
    QTest::newRow("unknown charset") << QByteArray("abc") << u"no-such-charset"_qs << none;
    QTest::newRow("empty charset name") << QByteArray("abc") << QString() << none;
}

void TstText::bytesToText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, charset);
    QFETCH(OptText, expected);
    QCOMPARE(BytesToText(bytes, charset), expected);
}

// A sequence cut off by the end of the body must decode as if a line feed followed it: no
// character lost, none added.
void TstText::bytesToTextCutOffTail()
{
    // Values at the edges of the GB18030 ranges: 81 and fe bound the lead bytes, 30 and 39 bound
    // the digits of a four-byte code, and 7f and ff cannot be the second byte of a pair.
    const QByteArray pieces[] = { "\x81", "\x30", "\x39", "\x40", "\xfe", "\xff", "\x7f", "\x80", "\n", "a" };
    const QString gb = QStringLiteral("GB2312");
    for (const QByteArray& a : pieces) {
        for (const QByteArray& b : pieces) {
            for (const QByteArray& c : pieces) {
                // Tails of one, two and three bytes cover each point at which a four-byte code can
                // be cut. That makes 10 * 10 * 10 * 3 = 3000 comparisons, some of them repeats.
                for (const QByteArray& tail : { a, QByteArray(a + b), QByteArray(a + b + c) }) {
                    const QByteArray bytes = "x\xd6\xd0" + tail;
                    const OptText alone = BytesToText(bytes, gb);
                    const OptText followed = BytesToText(bytes + '\n', gb);
                    // Both optionals are dereferenced next, so a failed decode has to end the test
                    // here.
                    QVERIFY(alone && followed);
                    // With the tail 81, alone ends in U+FFFD and followed in U+FFFD plus the line
                    // feed, so adding the line feed to the first makes them equal. The bytes are
                    // shown in hex because they may not be printable.
                    QVERIFY2(*alone + u'\n' == *followed, bytes.toHex().constData());
                }
            }
        }
    }
}

// The two expected columns differ by design. getHtmlText takes no charset, reads the body as
// GB2312 and gives nothing for a 404; getHtmlNoCacheText uses the charset it is handed and keeps
// the text of the error page.
void TstText::fetchResultText_data()
{
    QTest::addColumn<bool>("completed");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("getHtml");
    QTest::addColumn<QString>("getHtmlNoCache");

    const QByteArray gbPage("<p>\xd6\xd0</p>");
    const QByteArray utf8Page("<p>\xe4\xb8\xad</p>");
    QTest::newRow("200") << true << 200 << gbPage << u"GB2312"_qs << u"<p>中</p>"_qs << u"<p>中</p>"_qs;
    // Read as GB2312, E4 B8 becomes one wrong character and AD, followed by <, becomes U+FFFD. The
    // closing tag survives.
    QTest::newRow("200 utf-8 page") << true << 200 << utf8Page << u"UTF-8"_qs << u"<p>涓\uFFFD</p>"_qs
                                    << u"<p>中</p>"_qs;
    QTest::newRow("404 error page") << true << 404 << gbPage << u"GB2312"_qs << QString() << u"<p>中</p>"_qs;
    QTest::newRow("304") << true << 304 << QByteArray() << u"GB2312"_qs << QString() << QString();
    QTest::newRow("200 empty body") << true << 200 << QByteArray() << u"UTF-8"_qs << QString() << QString();
    // Status 200 and a body are not enough: if the transfer did not complete, both functions drop
    // what arrived.
    QTest::newRow("transfer failed") << false << 200 << gbPage << u"GB2312"_qs << QString() << QString();
    QTest::newRow("no response") << false << 0 << QByteArray() << u"UTF-8"_qs << QString() << QString();
    // These functions return a plain string, so an unknown charset looks the same to the caller as
    // an empty page.
    QTest::newRow("unknown charset") << true << 200 << gbPage << u"bogus"_qs << u"<p>中</p>"_qs << QString();
}

void TstText::fetchResultText()
{
    QFETCH(bool, completed);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, charset);
    QFETCH(QString, getHtml);
    QFETCH(QString, getHtmlNoCache);
    FetchResult result;
    result.url = QStringLiteral("http://127.0.0.1/");
    result.completed = completed;
    result.status = status;
    result.body = body;
    QCOMPARE(getHtmlText(result), getHtml);
    QCOMPARE(getHtmlNoCacheText(result, charset), getHtmlNoCache);
}

void TstText::regExpTesthtml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const QString utf8Tag = QStringLiteral("<meta http-equiv=Content-Type content=text/html;charset=utf-8>");
    QTest::newRow("one tag") << u"<head>"_qs + utf8Tag + u"<title>x</title>"_qs << lines({ utf8Tag });
    QTest::newRow("two tags") << u"<meta charset=gbk><p>x</p><meta CHARSET=utf-8 />"_qs
                              << lines({ u"<meta charset=gbk>"_qs, u"<meta CHARSET=utf-8 />"_qs });
    QTest::newRow("capitals") << u"<META CONTENT=text/html;CHARSET=GBK>"_qs
                              << lines({ u"<META CONTENT=text/html;CHARSET=GBK>"_qs });
    // The match runs from the first <meta to the end of the tag with the charset, so two tags come
    // back as one piece.
    QTest::newRow("starts at an earlier meta")
        << u"<meta name=a><meta charset=utf-8>"_qs << lines({ u"<meta name=a><meta charset=utf-8>"_qs });
    QTest::newRow("across lines") << u"<meta\r\n charset=\"utf-8\"\n>"_qs
                                  << lines({ u"<meta\r\n charset=\"utf-8\"\n>"_qs });
    QTest::newRow("none") << u"<meta name=keywords content=邮件><p>charset</p>"_qs << QString();
    QTest::newRow("charset without closing") << u"<meta charset=utf-8"_qs << QString();
    QTest::newRow("empty") << QString() << QString();
    // Built by joining because the lone surrogate goes in as a single code unit. The same string
    // is input and expectation, so the surrogate must not be replaced on the way.
    const QString withSurrogate = u"<meta a="_qs + QChar(0xd800) + u" charset=x>"_qs;
    QTest::newRow("unpaired surrogate kept in the match") << withSurrogate << lines({ withSurrogate });

    // A UTF-8 page read as GB2312: its text is garbled, its ASCII tag is not.
    const QByteArray utf8Page = "<html><head>" + utf8Tag.toUtf8() + "<title>\xe4\xb8\xad\xe6\x96\x87</title>";
    // value() throws if the decode fails, so a broken BytesToText shows up here while the table is
    // being filled.
    QTest::newRow("utf-8 page read as gb2312") << BytesToText(utf8Page, u"GB2312"_qs).value() << lines({ utf8Tag });
}

void TstText::regExpTesthtml()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(RegExpTesthtml(text), expected);
}

// The doubled backslashes matter: at run time the text holds a backslash, a u and four digits.
// With a single one the compiler would make the character itself and leave nothing to unescape.
void TstText::unescapeUnicode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptText>("expected");

    const OptText fails;
    QTest::newRow("trimmed escapes") << u"  \\u4e2d\\u6587  "_qs << OptText(u"中文"_qs);
    QTest::newRow("no escape") << u"abc"_qs << OptText(u"abc"_qs);
    QTest::newRow("one character") << u"x"_qs << OptText(u"x"_qs);
    QTest::newRow("upper-case digits") << u"\\u4E2Dz"_qs << OptText(u"中z"_qs);
    // Only the space character is trimmed, not white space in general, so the tab and the line
    // feed at the edges stay.
    QTest::newRow("only spaces trimmed") << u" \t a \n "_qs << OptText(u"\t a \n"_qs);
    QTest::newRow("all spaces") << u"   "_qs << OptText(QString());
    QTest::newRow("empty") << QString() << OptText(QString());
    QTest::newRow("capital U is no escape") << u"\\U4e2d"_qs << OptText(u"\\U4e2d"_qs);
    // An escape takes exactly four digits: 0041 gives A, and the next 1 is ordinary text.
    QTest::newRow("fifth digit stays") << u"\\u00411"_qs << OptText(u"A1"_qs);
    // Each escape yields one UTF-16 unit, and the two halves side by side form one character.
    QTest::newRow("surrogate pair") << u"\\ud83d\\ude00!"_qs << OptText(u"\U0001F600!"_qs);
    // Trimming comes before unescaping; in the other order the space produced by the escape would
    // be lost.
    QTest::newRow("escaped space not trimmed") << u"\\u0020x"_qs << OptText(u" x"_qs);
    QTest::newRow("ends in \\u12") << u"abc\\u12"_qs << fails;
    QTest::newRow("\\u12zz") << u"a\\u12zzbcd"_qs << fails;
    QTest::newRow("ends in \\u") << u"\\u0041\\u"_qs << fails;
    // One malformed escape fails the whole text, and the good part before it is not returned.
    QTest::newRow("malformed after a good one") << u"\\u0041 \\u00g1"_qs << fails;
    // Full-width digits count as digits in Unicode, but an escape accepts ASCII ones.
    QTest::newRow("full-width digit") << u"\\u００４１"_qs << fails;
}

void TstText::unescapeUnicode()
{
    QFETCH(QString, text);
    QFETCH(OptText, expected);
    QCOMPARE(UnescapeUnicode(text), expected);
}

// Positions count from 1, and 0 means not found. A non-zero flag adds the length of the marker, so
// <b> at position 4 gives 4 + 3 = 7, the position just after it.
void TstText::findTextPos_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<int>("flag");
    QTest::addColumn<int>("expected");

    QTest::newRow("found") << u"abc<b>def"_qs << u"<b>"_qs << 0 << 4;
    QTest::newRow("found, after it") << u"abc<b>def"_qs << u"<b>"_qs << 1 << 7;
    QTest::newRow("missing") << u"abc<b>def"_qs << u"<i>"_qs << 0 << 0;
    // The length is added even when the marker is missing: 0 + 3 = 3. With the flag set, a caller
    // cannot test for 0 to learn that nothing was found.
    QTest::newRow("missing, after it") << u"abc<b>def"_qs << u"<i>"_qs << 1 << 3;
    QTest::newRow("any non-zero flag") << u"abc<b>def"_qs << u"<b>"_qs << -2 << 7;
    // Empty text is the exception to that: it gives 0 whatever the flag.
    QTest::newRow("empty text") << QString() << u"<b>"_qs << 1 << 0;
    QTest::newRow("empty text and marker") << QString() << QString() << 0 << 0;
    QTest::newRow("empty marker") << u"abc"_qs << QString() << 0 << 1;
    QTest::newRow("empty marker, after it") << u"abc"_qs << QString() << 1 << 1;
    QTest::newRow("case-sensitive") << u"<div id=ScriptDiv></div>"_qs << u"<DIV id=ScriptDiv></DIV>"_qs << 0 << 0;
    QTest::newRow("first of two") << u"<b>x<b>"_qs << u"<b>"_qs << 0 << 1;
    // The emoji takes two units and the Chinese character one, so the marker starts at 4 and ends
    // before 7.
    QTest::newRow("utf-16 units") << u"\U0001F600中<b>"_qs << u"<b>"_qs << 1 << 7;
}

void TstText::findTextPos()
{
    QFETCH(QString, text);
    QFETCH(QString, marker);
    QFETCH(int, flag);
    QFETCH(int, expected);
    QCOMPARE(FindTextPos(text, marker, flag), expected);
}

void TstText::extractEmails_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    for (const EmailCase& c : emailCases())
        QTest::newRow(c.name) << c.text << c.expected;
}

void TstText::extractEmails()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    // With no address expected, this compares with an empty string inside the optional, so a
    // failed match does not pass for a clean miss.
    QCOMPARE(ExtractEmails(text), OptText(lines(expected)));
}

// The pattern that ExtractEmails runs is a rewrite of the plain one; identical results are what
// makes the rewrite sound, so compare on the table and on many random strings built from the
// characters that matter.
void TstText::extractEmailsMatchesPlainPattern()
{
    QStringList texts;
    for (const EmailCase& c : emailCases())
        texts << c.text;
    const QString alphabet = QStringLiteral("ab1_中-+.@ :");
    // The fixed seed gives the same strings on each run, so a mismatch can be reproduced.
    QRandomGenerator rng(20240611);
    for (int i = 0; i < 20000; ++i) {
        QString s;
        // bounded(18) gives 0 to 17, hence lengths from 1 to 18.
        const int length = 1 + int(rng.bounded(18));
        for (int k = 0; k < length; ++k)
            s += alphabet[int(rng.bounded(alphabet.size()))];
        texts << s;
    }
    // Chains of pluses around addresses, where one match ends and the next may begin. The first
    // two are longer than 18 characters, so the loop above cannot produce them.
    texts << u"a@b.cn+c+d@e.cn-f+g@h.i"_qs << u"x.y+z@a.b-c.d+e.f@g.h"_qs << u"-a@b.c+@d.e"_qs;
    for (const QString& text : std::as_const(texts)) {
        const OptText plain = matchList(plainEmailPattern(), text, true);
        // Needed before the comparison: if both sides failed, two empty optionals would count as
        // equal.
        QVERIFY(plain);
        QVERIFY2(ExtractEmails(text) == plain, qPrintable(text));
    }
}

// These inputs punish a pattern that backtracks. A scan that retried from each of the 5,242,880
// letters and read to the end of the run each time would take about 1.4e13 steps, and one that
// stored a return point per step could hit the engine's limits and fail.
void TstText::extractEmailsLongRuns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("5 MB of word characters") << bigWordRun() << QStringList {};
    QTest::newRow("5 MB of word characters, then an at sign") << bigWordRun() + u"@x"_qs << QStringList {};
    QTest::newRow("5 MB of word characters, at sign first") << u"@ "_qs + bigWordRun() + u"."_qs << QStringList {};
    // 1,048,576 pairs plus the final b: a single local part of 2,097,153 characters, which must
    // come back whole.
    const QString chain = u"a-"_qs.repeated(1024 * 1024) + u"b"_qs;
    QTest::newRow("2 MB hyphen chain") << chain + u"@x.cn"_qs << QStringList { chain + u"@x.cn"_qs };
    // The domain x has no dot, so the whole chain fails as an address. The scan must still get
    // past it and find the short one behind.
    QTest::newRow("2 MB hyphen chain, no domain") << chain + u"@x a@b.cn"_qs << QStringList { u"a@b.cn"_qs };
    QTest::newRow("2 MB domain chain") << u"a@"_qs + chain + u".cn"_qs << QStringList { u"a@"_qs + chain + u".cn"_qs };
    QTest::newRow("many plus chains") << u"a@b.cn+"_qs.repeated(100000) << QStringList(100000, u"a@b.cn"_qs);
}

void TstText::extractEmailsLongRuns()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(ExtractEmails(text), OptText(lines(expected)));
}

void TstText::extractLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("plain") << u"<a href=\"http://www.abc.com/x/y.html\">"_qs
                           << QStringList { u"http://www.abc.com/x/y.html"_qs };
    QTest::newRow("https and cn") << u"见https://news.sina.cn/a。"_qs << QStringList { u"https://news.sina.cn/a"_qs };
    // Two backslashes in the text, each doubled for C++, are accepted in place of the two slashes.
    QTest::newRow("two backslashes") << u"http:\\\\www.abc.com\\x"_qs << QStringList { u"http:\\\\www.abc.com\\x"_qs };
    QTest::newRow("tld outside the list") << u"http://www.abc.de/x"_qs << QStringList {};
    // The host needs a listed name after a dot, not at its end: com satisfies that, and .de and /x
    // are taken as what follows. In the row above no listed name occurs.
    QTest::newRow("listed name earlier in the host")
        << u"http://www.com.de/x"_qs << QStringList { u"http://www.com.de/x"_qs };
    // A last label of one to three digits counts like a listed name, so 10 passes. The colon
    // matches nothing, which drops the port.
    QTest::newRow("numeric host") << u"http://192.168.1.10:8080/"_qs << QStringList { u"http://192.168.1.10"_qs };
    QTest::newRow("hyphen in path cuts") << u"http://www.abc.com/a-b/c"_qs
                                         << QStringList { u"http://www.abc.com/a"_qs };
    // The first label must be word characters up to a dot, and my is followed by a hyphen, so not
    // even a shortened link is found.
    QTest::newRow("hyphen in host") << u"http://my-site.com/"_qs << QStringList {};
    QTest::newRow("root slash dropped") << u"http://www.abc.com/ "_qs << QStringList { u"http://www.abc.com"_qs };
    QTest::newRow("fragment dropped") << u"http://www.abc.com/a#top"_qs << QStringList { u"http://www.abc.com/a"_qs };
    QTest::newRow("query") << u"http://www.abc.com/s.php?q=1&p=2\""_qs
                           << QStringList { u"http://www.abc.com/s.php?q=1&p=2"_qs };
    QTest::newRow("tilde") << u"http://www.abc.edu.cn/~li/x"_qs << QStringList { u"http://www.abc.edu.cn/~li/x"_qs };
    QTest::newRow("capitals") << u"HTTP://WWW.ABC.COM/X"_qs << QStringList { u"HTTP://WWW.ABC.COM/X"_qs };
    // A slash is taken only with a word character behind it, apart from tildes, so the percent
    // sign drops the slash as well.
    QTest::newRow("percent cuts") << u"http://a.cn/%E4"_qs << QStringList { u"http://a.cn"_qs };
    QTest::newRow("several, repeats kept") << u"http://a.cn http://b.org,http://a.cn"_qs
                                           << QStringList { u"http://a.cn"_qs, u"http://b.org"_qs, u"http://a.cn"_qs };
    QTest::newRow("other scheme") << u"ftp://a.com"_qs << QStringList {};
    QTest::newRow("empty") << QString() << QStringList {};
}

void TstText::extractLinks()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(ExtractLinks(text), OptText(lines(expected)));
}

// A link with ten thousand path steps overflows the pattern engine's stack: the failure must
// reach the caller as ExtractLinks' failure (no text at all), not as "no links" and not as a crash.
void TstText::engineFailure()
{
    const QString monster = u"http://a.com"_qs + u"/a"_qs.repeated(10000);
    // The good link in front does not save the result: one failure makes the whole answer an empty
    // optional.
    QCOMPARE(ExtractLinks(u"http://b.cn "_qs + monster), OptText());

    const QString linkPattern = QStringLiteral(
        R"re(((http|https):(\/\/|\\\\)((\w)+[.]){1,}(net|com|cn|org|cc|tv|([0-9]{1,3}))(((\/[\~]*|\\[\~]*)(\w)+)|[.](\w)+)*(((([?](\w)+){1}[=]*))*((\w)+){1}([\&](\w)+[\=](\w)+)*)*))re");
    // ::body returns a plain string, so it cannot report the failure; it gives the matches found
    // before it. The :: is needed because inside this class body names the test slot.
    QCOMPARE(::body(u"http://b.cn "_qs + monster, linkPattern, true), lines({ u"http://b.cn"_qs }));
    // Here the very first match fails, and the result looks the same as no match.
    QCOMPARE(::body(monster, linkPattern, false), QString());
}

// With aa set, all matches are returned, otherwise just the first; CR LF follows a match in both
// modes.
void TstText::body_data()
{
    QTest::addColumn<QString>("wstr");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("aa");
    QTest::addColumn<QString>("expected");

    QTest::newRow("title") << u"<head><title>中文 标题</title></head>"_qs << titlePattern << true
                           << u"<title>中文 标题</title>\r\n"_qs;
    QTest::newRow("title over lines, capitals")
        << u"<TITLE>a\r\nb</Title>"_qs << titlePattern << true << u"<TITLE>a\r\nb</Title>\r\n"_qs;
    QTest::newRow("two titles, all") << u"<title>a</title><title>b</title>"_qs << titlePattern << true
                                     << u"<title>a</title>\r\n<title>b</title>\r\n"_qs;
    QTest::newRow("two titles, first") << u"<title>a</title><title>b</title>"_qs << titlePattern << false
                                       << u"<title>a</title>\r\n"_qs;
    QTest::newRow("no title") << u"<head></head>"_qs << titlePattern << true << QString();
    // An unclosed bracket makes the pattern invalid, which gives an empty string like a text
    // without matches.
    QTest::newRow("invalid pattern") << u"abc"_qs << u"(a"_qs << true << QString();
    // x* matches nothing at positions 0, 1 and 2, hence three bare line ends. After an empty match
    // the scan has to move on by itself or it would never finish.
    QTest::newRow("empty matches step on") << u"ab"_qs << u"x*"_qs << true << u"\r\n\r\n\r\n"_qs;
    // The emoji is two units long, but the step must not land between them: the matches are at 0
    // and 2, so there are two line ends and not three.
    QTest::newRow("empty match beside a surrogate pair") << u"\U0001F600"_qs << u"x*"_qs << true << u"\r\n\r\n"_qs;
    QTest::newRow("ascii word characters") << u"中a文b"_qs << u"\\w+"_qs << true << u"a\r\nb\r\n"_qs;
}

void TstText::body()
{
    QFETCH(QString, wstr);
    QFETCH(QString, pattern);
    QFETCH(bool, aa);
    QFETCH(QString, expected);
    QCOMPARE(::body(wstr, pattern, aa), expected);
}

void TstText::removeListDups_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QStringList>("expected");

    const QStringList mixed { u"A"_qs, u"B"_qs, u"a"_qs, u"A"_qs, u"B"_qs };
    QTest::newRow("case-sensitive") << mixed << true << QStringList { u"A"_qs, u"B"_qs, u"a"_qs };
    // The first spelling met is the one kept, so the later a is dropped in favour of A.
    QTest::newRow("case ignored") << mixed << false << QStringList { u"A"_qs, u"B"_qs };
    QTest::newRow("order kept") << QStringList { u"c"_qs, u"a"_qs, u"c"_qs, u"b"_qs, u"a"_qs } << true
                                << QStringList { u"c"_qs, u"a"_qs, u"b"_qs };
    // Ignoring case must reach beyond ASCII, as Ä and ä have to count as the same letter.
    QTest::newRow("non-ascii case ignored")
        << QStringList { u"Äb.cn"_qs, u"äB.CN"_qs } << false << QStringList { u"Äb.cn"_qs };
    // An empty string is treated as an ordinary entry: the first stays and the later one goes.
    QTest::newRow("empty entries") << QStringList { QString(), u"x"_qs, QString() } << true
                                   << QStringList { QString(), u"x"_qs };
    QTest::newRow("one entry") << QStringList { u"x"_qs } << false << QStringList { u"x"_qs };
    QTest::newRow("empty list") << QStringList {} << true << QStringList {};
}

void TstText::removeListDups()
{
    QFETCH(QStringList, list);
    QFETCH(bool, caseSensitive);
    QFETCH(QStringList, expected);
    // The list is changed in place, so the fetched copy is both input and result.
    RemoveListDups(list, caseSensitive);
    QCOMPARE(list, expected);
}

// Runs the tests without a GUI, so no display is needed. The include after it brings in the moc
// output, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(TstText)
#include "tst_text.moc"
