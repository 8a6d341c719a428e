#include "core/fetchresult.h"
#include "core/robotstxt.h"
#include "core/sitekey.h"

#include <QTest>

namespace {

// The first example of RFC 9309, section 5.1.
const QByteArray kRfcExample = "User-Agent: *\n"
                               "Disallow: *.gif$\n"
                               "Disallow: /example/\n"
                               "Allow: /publications/\n"
                               "\n"
                               "User-Agent: foobot\n"
                               "Disallow:/\n"
                               "Allow:/example/page.html\n"
                               "Allow:/example/allowed.gif\n"
                               "\n"
                               "User-Agent: barbot\n"
                               "User-Agent: bazbot\n"
                               "Disallow: /example/page.html\n"
                               "\n"
                               "User-Agent: quxbot\n"
                               "\n"
                               "EOF\n";

} // namespace

class TestRobotsTxt : public QObject {
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
    void allowed_data();
    void allowed();
    void crawlDelay_data();
    void crawlDelay();
    void answer_data();
    void answer();
    void readsAtMostTheLimit();
    void wholeUrls();
    void oneSite_data();
    void oneSite();
};

void TestRobotsTxt::matches_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("match");

    // RFC 9309, 2.2.2: percent-encoding does not change what a path is.
    QTest::newRow("plain query") << QByteArray("/foo/bar?baz=quz") << QByteArray("/foo/bar?baz=quz") << true;
    // The colon and slashes are escaped on one side only, so both sides have to be brought to one
    // form before they are compared.
    QTest::newRow("reserved escaped in url")
        << QByteArray("/foo/bar?baz=https://foo.bar") << QByteArray("/foo/bar?baz=https%3A%2F%2Ffoo.bar") << true;
    QTest::newRow("utf-8 in robots.txt") << QByteArray("/foo/bar/\xE3\x83\x84") << QByteArray("/foo/bar/%E3%83%84")
                                         << true;
    QTest::newRow("utf-8 escaped in both")
        << QByteArray("/foo/bar/%E3%83%84") << QByteArray("/foo/bar/%E3%83%84") << true;
    QTest::newRow("unreserved escaped in robots.txt")
        << QByteArray("/foo/bar/%62%61%7A") << QByteArray("/foo/bar/baz") << true;
    QTest::newRow("hex case") << QByteArray("/%e3%83%84") << QByteArray("/%E3%83%84") << true;
    // RFC 9309, 2.2.3: special characters, and how to name them literally.
    QTest::newRow("end anchor") << QByteArray("/this/path/exactly$") << QByteArray("/this/path/exactly") << true;
    QTest::newRow("end anchor, longer path")
        << QByteArray("/this/path/exactly$") << QByteArray("/this/path/exactly/more") << false;
    QTest::newRow("wildcard") << QByteArray("/this/*/exactly") << QByteArray("/this/any/path/exactly") << true;
    // %2A names a real star. It must not be decoded before wildcards are looked for, or it would
    // match any text, as the next row shows.
    QTest::newRow("escaped star is literal")
        << QByteArray("/path/file-with-a-%2A.html") << QByteArray("/path/file-with-a-*.html") << true;
    QTest::newRow("escaped star matches no other text")
        << QByteArray("/path/file-with-a-%2A.html") << QByteArray("/path/file-with-a-b.html") << false;
    QTest::newRow("escaped dollar is literal") << QByteArray("/path/foo-%24") << QByteArray("/path/foo-$") << true;
    QTest::newRow("suffix") << QByteArray("*.gif$") << QByteArray("/a/b.gif") << true;
    // The query is part of what is matched, so the path no longer ends in .gif.
    QTest::newRow("suffix with query") << QByteArray("*.gif$") << QByteArray("/a/b.gif?x=1") << false;
    // The star may match nothing, but the two letters a in the pattern need two in the path; one
    // cannot serve both.
    QTest::newRow("wildcard then anchor overlap") << QByteArray("/a*a$") << QByteArray("/a") << false;
    QTest::newRow("prefix") << QByteArray("/fish") << QByteArray("/fish.html") << true;
    QTest::newRow("case matters") << QByteArray("/fish") << QByteArray("/Fish.html") << false;
    QTest::newRow("directory") << QByteArray("/fish/") << QByteArray("/fish") << false;
    // An empty pattern matches nothing, which is why a bare "Disallow:" forbids nothing.
    QTest::newRow("empty pattern") << QByteArray() << QByteArray("/") << false;
    // A pattern without its leading slash is read as though it had one.
    QTest::newRow("without the slash") << QByteArray("private/") << QByteArray("/private/x") << true;
}

void TestRobotsTxt::matches()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, path);
    QFETCH(bool, match);
    QCOMPARE(RobotsTxt::matches(pattern, path), match);
}

void TestRobotsTxt::allowed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("agent");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("allowed");

    // RFC 9309, 5.1, as the text explains it.
    QTest::newRow("5.1 foobot page") << kRfcExample << QByteArray("foobot") << QByteArray("/example/page.html") << true;
    QTest::newRow("5.1 foobot gif") << kRfcExample << QByteArray("foobot") << QByteArray("/example/allowed.gif")
                                    << true;
    // A named group replaces the star group as a whole, so the Allow for /publications/ there is
    // of no use to foobot, whose own group disallows everything else.
    QTest::newRow("5.1 foobot other") << kRfcExample << QByteArray("foobot") << QByteArray("/publications/") << false;
    QTest::newRow("5.1 barbot page") << kRfcExample << QByteArray("barbot") << QByteArray("/example/page.html")
                                     << false;
    QTest::newRow("5.1 bazbot page") << kRfcExample << QByteArray("bazbot") << QByteArray("/example/page.html")
                                     << false;
    // The *.gif$ rule belongs to the star group, and barbot has a group of its own without it.
    QTest::newRow("5.1 barbot ignores star")
        << kRfcExample << QByteArray("barbot") << QByteArray("/example/x.gif") << true;
    // A group without rules still counts as found, so there is no falling back to the star group,
    // and nothing is forbidden. The EOF line is no rule and is ignored.
    QTest::newRow("5.1 quxbot empty group") << kRfcExample << QByteArray("quxbot") << QByteArray("/example/") << true;
    // No group names this agent, so the star group applies to it.
    QTest::newRow("5.1 others gif") << kRfcExample << QByteArray("Qelvo") << QByteArray("/pic.gif") << false;
    QTest::newRow("5.1 others example") << kRfcExample << QByteArray("Qelvo") << QByteArray("/example/a") << false;
    QTest::newRow("5.1 others publications")
        << kRfcExample << QByteArray("Qelvo") << QByteArray("/publications/a") << true;
    QTest::newRow("5.1 others elsewhere") << kRfcExample << QByteArray("Qelvo") << QByteArray("/contact") << true;

    // RFC 9309, 5.2: the longest match wins.
    const QByteArray longest = "User-Agent: foobot\n"
                               "Allow: /example/page/\n"
                               "Disallow: /example/page/disallowed.gif\n";
    QTest::newRow("5.2 allowed") << longest << QByteArray("foobot") << QByteArray("/example/page/") << true;
    // Both rules match. The Disallow has 28 octets against 14 for the Allow, so it decides.
    QTest::newRow("5.2 disallowed") << longest << QByteArray("foobot") << QByteArray("/example/page/disallowed.gif")
                                    << false;
    // /contact with 8 octets beats / with 1, although the Disallow comes first.
    QTest::newRow("longer allow beats disallow") << QByteArray("User-agent: *\nDisallow: /\nAllow: /contact\n")
                                                 << QByteArray("Qelvo") << QByteArray("/contact.html") << true;
    QTest::newRow("tie goes to allow") << QByteArray("User-agent: *\nDisallow: /page\nAllow: /page\n")
                                       << QByteArray("Qelvo") << QByteArray("/page") << true;
    // Lengths count after unescaping: /%62 is /b, two octets, and ties with the Allow. Counted as
    // written, it would have four and win.
    QTest::newRow("tie in octets after escapes")
        << QByteArray("User-agent: *\nDisallow: /%62\nAllow: /b\n") << QByteArray("Qelvo") << QByteArray("/b") << true;

    // Group choice.
    const QByteArray named = "User-agent: *\nDisallow: /\n\nUser-agent: Qelvo\nDisallow: /private\n";
    QTest::newRow("our group") << named << QByteArray("Qelvo") << QByteArray("/contact") << true;
    QTest::newRow("our group's rule") << named << QByteArray("Qelvo") << QByteArray("/private/x") << false;
    // The name is compared without regard to case and only up to the slash, so the version does
    // not matter.
    QTest::newRow("agent case and version")
        << QByteArray("User-agent: *\nDisallow: /\nuser-agent: qelvo/2.0\nAllow: /\n") << QByteArray("Qelvo")
        << QByteArray("/contact") << true;
    // The whole name has to agree; a shared beginning is not enough.
    QTest::newRow("a longer name is another product")
        << QByteArray("User-agent: Qelvo-News\nDisallow: /\n") << QByteArray("Qelvo") << QByteArray("/contact") << true;
    // The rule for /b stands in the second group of this name, with another agent's group between.
    // Keeping only the first group would allow it.
    QTest::newRow("our groups merge") << QByteArray(
        "User-agent: Qelvo\nDisallow: /a\n\nUser-agent: other\nDisallow: /\n\n"
        "User-agent: Qelvo\nDisallow: /b\n")
                                      << QByteArray("Qelvo") << QByteArray("/b") << false;
    // The first Disallow belongs to no group and is dropped; otherwise it would forbid the whole
    // site.
    QTest::newRow("rules before any agent") << QByteArray("Disallow: /\nUser-agent: *\nDisallow: /x\n")
                                            << QByteArray("Qelvo") << QByteArray("/contact") << true;
    QTest::newRow("empty disallow") << QByteArray("User-agent: *\nDisallow:\n") << QByteArray("Qelvo")
                                    << QByteArray("/contact") << true;
    QTest::newRow("no robots.txt rules") << QByteArray() << QByteArray("Qelvo") << QByteArray("/x") << true;
    // The file itself stays allowed even under a rule that forbids everything.
    QTest::newRow("robots.txt itself") << QByteArray("User-agent: *\nDisallow: /\n") << QByteArray("Qelvo")
                                       << QByteArray("/robots.txt") << true;

    // Syntax as files have it.
    QTest::newRow("comments and blanks") << QByteArray(
        "# hello\n  USER-AGENT :\t* # all\n\tDISALLOW : /contact # not this\n")
                                         << QByteArray("Qelvo") << QByteArray("/contact") << false;
    // A lone CR ends a line too. If it did not, the whole text would be one line with no rule in
    // it.
    QTest::newRow("cr line ends") << QByteArray("User-agent: *\rDisallow: /contact\r") << QByteArray("Qelvo")
                                  << QByteArray("/contact") << false;
    // The mark has to be removed, or the first line would not be known as User-agent and the rule
    // after it would belong to no group.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFUser-agent: *\r\nDisallow: /contact\r\n")
                                     << QByteArray("Qelvo") << QByteArray("/contact") << false;
    // The Sitemap line does not end the group, so the Disallow after it still applies.
    QTest::newRow("unknown lines keep the group")
        << QByteArray("User-agent: *\nSitemap: http://a/s.xml\nDisallow: /contact\n") << QByteArray("Qelvo")
        << QByteArray("/contact") << false;
}

void TestRobotsTxt::allowed()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, agent);
    QFETCH(QByteArray, path);
    QFETCH(bool, allowed);
    // The agent is fixed when the text is parsed; allowed then needs only the path.
    QCOMPARE(RobotsTxt::parse(text, agent).allowed(path), allowed);
}

void TestRobotsTxt::crawlDelay_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("ms");

    QTest::newRow("seconds") << QByteArray("User-agent: *\nCrawl-delay: 2\n") << 2000;
    QTest::newRow("fraction") << QByteArray("User-agent: *\nCrawl-delay: 0.5\n") << 500;
    // 3600 seconds would be 3,600,000 ms. The limit keeps a site from stalling the crawl for that
    // long.
    QTest::newRow("capped") << QByteArray("User-agent: *\nCrawl-delay: 3600\n") << RobotsTxt::maxCrawlDelayMs;
    // A value that is not a number, or is negative, counts as no delay.
    QTest::newRow("not a number") << QByteArray("User-agent: *\nCrawl-delay: soon\n") << 0;
    QTest::newRow("negative") << QByteArray("User-agent: *\nCrawl-delay: -5\n") << 0;
    QTest::newRow("none") << QByteArray("User-agent: *\nDisallow: /x\n") << 0;
    QTest::newRow("other agent's") << QByteArray("User-agent: other\nCrawl-delay: 5\n") << 0;
    // Our own group wins even though the star group asks for the longer wait.
    QTest::newRow("ours over star") << QByteArray(
        "User-agent: *\nCrawl-delay: 5\n\nUser-agent: Qelvo\nCrawl-delay: 1\n")
                                    << 1000;
}

void TestRobotsTxt::crawlDelay()
{
    QFETCH(QByteArray, text);
    QFETCH(int, ms);
    QCOMPARE(RobotsTxt::parse(text, "Qelvo").crawlDelayMs(), ms);
}

void TestRobotsTxt::answer_data()
{
    QTest::addColumn<bool>("completed");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("200 parsed") << true << 200 << false;
    // The test gives every row the same body, which disallows /contact. An allowed answer
    // therefore shows that the body of an error page was not taken as rules.
    QTest::newRow("404 none") << true << 404 << true;
    QTest::newRow("403 none") << true << 403 << true;
    QTest::newRow("410 none") << true << 410 << true;
    // A 4xx like the three before it, but it says the server is busy, not that there is no file,
    // so a refusal is expected.
    QTest::newRow("429 busy") << true << 429 << false;
    QTest::newRow("500") << true << 500 << false;
    QTest::newRow("503") << true << 503 << false;
    QTest::newRow("final 3xx") << true << 302 << false;
    QTest::newRow("unreachable") << false << 0 << false;
    // The status arrived but the body did not in full, so the 200 alone must not lead to an
    // allowed answer.
    QTest::newRow("cut short") << false << 200 << false;
}

void TestRobotsTxt::answer()
{
    QFETCH(bool, completed);
    QFETCH(int, status);
    QFETCH(bool, allowed);
    FetchResult result;
    result.completed = completed;
    result.status = status;
    result.body = "User-agent: *\nDisallow: /contact\n";
    QCOMPARE(RobotsTxt::fromFetch(result, "Qelvo").allowed("/contact"), allowed);
    // A 200 without rules allows everything.
    result.body.clear();
    if (completed && status == 200)
        QVERIFY(RobotsTxt::fromFetch(result, "Qelvo").allowed("/contact"));
}

void TestRobotsTxt::readsAtMostTheLimit()
{
    QByteArray text = "User-agent: *\nDisallow: /a\n";
    // 100 bytes: the sign and a blank, 97 letters and the line feed.
    const QByteArray filler = "# " + QByteArray(97, 'x') + '\n';
    while (text.size() + filler.size() <= RobotsTxt::maxBytes - 10)
        text += filler;
    // Fills up to exactly maxBytes - 10 with one more comment line. The loop stops no later than
    // that size, so the count is never negative.
    text.append(QByteArray(RobotsTxt::maxBytes - 10 - text.size(), '#'));
    // Now maxBytes - 9 bytes are used, and "Allow: /a" is 9 bytes long, so the limit falls right
    // behind it.
    text.append("\n");
    // This line is cut by the limit right after "Allow: /a", which alone would allow /a.
    text.append("Allow: /a" + QByteArray(40, 'z') + '\n');
    text.append("Disallow: /b\n");
    QVERIFY(text.size() > RobotsTxt::maxBytes);
    const RobotsTxt robots = RobotsTxt::parse(text, "Qelvo");
    // The cut line has to be dropped whole. Read as "Allow: /a" it would tie with the Disallow,
    // and a tie goes to allow.
    QVERIFY(!robots.allowed("/a"));
    // The rule for /b lies past the limit and is not read.
    QVERIFY(robots.allowed("/b"));
}

void TestRobotsTxt::wholeUrls()
{
    // The question mark is an ordinary character in a pattern; only the star and a final $ are
    // special. The second pattern is the escaped UTF-8 form of 联.
    const RobotsTxt robots = RobotsTxt::parse("User-agent: *\nDisallow: /*?print\nDisallow: /%E8%81%94\n", "Qelvo");
    QVERIFY(robots.allowedUrl(QStringLiteral("http://a.example/contact?lang=en#top")));
    QVERIFY(!robots.allowedUrl(QStringLiteral("http://a.example/contact?print=1")));
    // The URL is not escaped, so its path has to be turned into UTF-8 before it can match the
    // second rule.
    QVERIFY(!robots.allowedUrl(QStringLiteral("http://a.example/联系我们.html")));
    // There is no path at all here; neither rule matches, so the answer is allowed.
    QVERIFY(robots.allowedUrl(QStringLiteral("http://a.example")));
}

QTEST_APPLESS_MAIN(TestRobotsTxt)
// What one robots.txt governs is what a batch lists once and a crawl paces: scheme, host, port.
void TestRobotsTxt::oneSite_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("chinese and punycode") << u"http://例子.中国/"_qs << u"http://xn--fsqu00a.xn--fiqs8s/x"_qs << true;
    QTest::newRow("name outside the display list")
        << u"http://例子.测试/"_qs << u"HTTP://XN--FSQU00A.XN--0ZWM56D:80/"_qs << true;
    QTest::newRow("case and default port") << u"HTTPS://Example.COM/a"_qs << u"https://example.com:443/b"_qs << true;
    QTest::newRow("another port") << u"http://example.com/"_qs << u"http://example.com:8080/"_qs << false;
    QTest::newRow("another scheme") << u"http://example.com/"_qs << u"https://example.com/"_qs << false;
    QTest::newRow("another host") << u"http://www.example.com/"_qs << u"http://example.com/"_qs << false;
}

void TestRobotsTxt::oneSite()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    const QUrl left(a, QUrl::TolerantMode);
    const QUrl right(b, QUrl::TolerantMode);
    QCOMPARE(siteKey(left) == siteKey(right), same);
    QVERIFY2(!siteKey(left).contains(u"例"_qs), qPrintable(siteKey(left)));
}

#include "tst_robotstxt.moc"
