/*
 * Checks that search engine result pages, and the links on them, are read as expected from canned
 * answers, without asking a real engine. The usual path starts with an ini text or the default
 * settings, which give a CurrentProfile; ResultParser then applies it to a hand-built
 * ResultResponse, and the verdict, reason and links are compared. Further tests cover the building
 * of search URLs, the rejection of bad settings and the target behind a redirect link. Tests share
 * no state: profiles and answers are built anew, and table-driven tests take their input from the
 * _data slot of the same name.
 */
#include "search/currentprofile.h"
#include "search/engineconfig.h"
#include "search/engineprofile.h"
#include "search/programconfig.h"
#include "search/resultparser.h"

#include <QFile>
#include <QTest>

using Verdict = ResultPage::Verdict;
using Links = QList<ResultLink>;
// QtTest stores the columns of a test row as metatypes, so addColumn and QFETCH need these types
// declared. The alias gives the list type one name for the macro and the columns.
Q_DECLARE_METATYPE(Links)
Q_DECLARE_METATYPE(ResultResponse)

char* toString(const ResultLink& link)
{
    // The prefix tells apart two links that have the same URL but a different redirect flag. The
    // buffer comes from QTest::toString, and QCOMPARE releases it after printing a mismatch.
    return QTest::toString((link.redirect ? u"redirect "_qs : u"site "_qs) + link.url);
}

namespace {

// Reads a file from the fixtures directory of the test data. A file that cannot be opened gives an
// empty array instead of a failure, so a test that depends on the content has to notice that
// itself.
QByteArray fixture(const QString& name)
{
    QFile file(QFINDTESTDATA(u"fixtures/"_qs + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Without a second argument the profile has the default settings of the engine; tests of
// overridden settings pass the engines taken from a parsed ini text.
CurrentProfile profile(int engine, const EngineConfig& config = {})
{
    return CurrentProfile::builtIn(engine, config);
}

// The URL is the address the answer came from, which the parser judges as well as the body. The
// empty third field means that there is no Location.
ResultResponse ok200(const QString& url, const QByteArray& body)
{
    return { QUrl(url), 200, {}, body };
}

// Expected link that leads straight to a found site, with the redirect flag unset.
ResultLink site(const QString& url)
{
    return { url, false };
}

// Expected link that still points at the engine and has to be followed to learn the site.
ResultLink redirect(const QString& url)
{
    return { url, true };
}

// Gives the engine settings of an ini text. QVERIFY2 returns without a value and so cannot be used
// in a function that returns one; a parse error is therefore printed as a warning, and the
// caller's own checks have to fail.
EngineConfig parsed(const QByteArray& ini)
{
    const ProgramConfigLoad load = ProgramConfig::parse(ini);
    if (!load.error.isEmpty())
        qWarning("%s", qPrintable(load.error));
    return load.settings.engines;
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the rows for the slot with the same name before the suffix, so the two have to be renamed
// together.
class TestResultParser : public QObject {
    Q_OBJECT

private slots:
    void interfaces();
    void searchUrls_data();
    void searchUrls();
    void resultPages_data();
    void resultPages();
    void verificationAndRefusal_data();
    void verificationAndRefusal();
    void malformedPages_data();
    void malformedPages();
    void overriddenProfileFollowsAChangedPage();
    void configKeys();
    void configErrors_data();
    void configErrors();
    void bingLinksOfAnotherBingHost();
    void redirectForms_data();
    void redirectForms();
    void redirectTargets_data();
    void redirectTargets();
};

// Pins the defaults that need no page: which interface an engine starts with, its names and
// messages, and the range of its delay between pages.
void TestResultParser::interfaces()
{
    const EngineConfig config;
    for (int e : { EngineConfig::baidu, EngineConfig::sogou, EngineConfig::so360, EngineConfig::bing }) {
        QCOMPARE(config.engine(e).searchInterface, SearchInterface::Current);
        QVERIFY(profile(e).isValid());
    }
    // For these two the default is the classic interface, and a current profile built for them is
    // invalid instead of falling back to some other engine.
    for (int e : { EngineConfig::google, EngineConfig::yahoo }) {
        QCOMPARE(config.engine(e).searchInterface, SearchInterface::Classic);
        QVERIFY(!profile(e).isValid());
    }
    // Engines without a classic interface have a caption for their buttons and nothing to choose.
    QCOMPARE(profile(EngineConfig::so360).caption, u"360搜索"_qs);
    QCOMPARE(profile(EngineConfig::bing).caption, u"必应"_qs);
    // The classic counterpart of the profile can be built for Bing but is marked unusable.
    QVERIFY(!EngineProfile::builtIn(EngineConfig::bing, config).usable);
    // Engines are looked up by their short ini name, so 360 is a name here and not a number. An
    // unknown name gives -1.
    QCOMPARE(EngineConfig::engineNamed(u"360"_qs), EngineConfig::so360);
    QCOMPARE(EngineConfig::engineNamed(u"altavista"_qs), -1);

    const CurrentProfile baidu = profile(EngineConfig::baidu);
    // The page number is put into both messages. The notice uses the Chinese name of the engine,
    // while the command line message uses the short name.
    QCOMPARE(profile(EngineConfig::sogou).blockedNotice(2),
        u"搜索引擎要求验证（搜狗），已在第2页停止翻页。请稍后再试，或在浏览器中完成验证后再搜索。"_qs);
    QCOMPARE(profile(EngineConfig::so360).blockedCliLine(3), u"qelvo-cli search: blocked by 360 at page 3"_qs);
    // Page 0 gives offset 0. Page 3 gives 20 in the rows of searchUrls, which is (3 - 1) * 10; the
    // same sum would give -10 for page 0, so a negative offset must not reach the URL.
    QCOMPARE(
        CurrentProfile::pageUrl(baidu.searchUrl(u"k"_qs), 0), u"https://www.baidu.com/s?wd=k&rn=10&pn=0&tn=json"_qs);
    // The delay is random, so one draw would prove little. Both ends of the range are allowed
    // values.
    for (int i = 0; i < 50; ++i) {
        const int wait = baidu.randomDelayMs();
        QVERIFY(wait >= 1000 && wait <= 3000);
    }
}

// Column text2 is the URL with the keyword filled in and the page placeholder still open; page3 is
// the same URL completed for page 3.
void TestResultParser::searchUrls_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("text2");
    QTest::addColumn<QString>("page3");

    // The offset counts the results to skip: with 10 per page, page 3 starts at (3 - 1) * 10 = 20.
    QTest::newRow("baidu offset") << EngineConfig::baidu << u"手机"_qs
                                  << u"https://www.baidu.com/s?wd=手机&rn=10&pn=[offset]&tn=json"_qs
                                  << u"https://www.baidu.com/s?wd=手机&rn=10&pn=20&tn=json"_qs;
    // This placeholder takes the page number unchanged, so page 3 stays 3.
    QTest::newRow("sogou page") << EngineConfig::sogou << u"手机"_qs
                                << u"https://www.sogou.com/web?query=手机&page=[page]"_qs
                                << u"https://www.sogou.com/web?query=手机&page=3"_qs;
    QTest::newRow("360 page") << EngineConfig::so360 << u"手机"_qs << u"https://www.so.com/s?q=手机&pn=[page]"_qs
                              << u"https://www.so.com/s?q=手机&pn=3"_qs;
    // Here the number is that of the first result wanted, counted from 1: (3 - 1) * 10 + 1 = 21.
    QTest::newRow("bing first") << EngineConfig::bing << u"手机"_qs
                                << u"https://www.bing.com/search?q=手机&first=[first]"_qs
                                << u"https://www.bing.com/search?q=手机&first=21"_qs;
    // Unlike the classic URL, the keyword cannot add query fields or pose as a page placeholder.
    QTest::newRow("structural characters")
        << EngineConfig::sogou << u" a&b=c#d+e%[page]?"_qs
        << u"https://www.sogou.com/web?query=%20a%26b%3Dc%23d%2Be%25%5Bpage%5D%3F&page=[page]"_qs
        << u"https://www.sogou.com/web?query=%20a%26b%3Dc%23d%2Be%25%5Bpage%5D%3F&page=3"_qs;
}

// Works in the two steps the profile offers: searchUrl fills in the keyword once, then pageUrl
// completes that text for a given page. In the last row the brackets of the keyword are already
// escaped by the second step, so just the real placeholder is replaced.
void TestResultParser::searchUrls()
{
    QFETCH(int, engine);
    QFETCH(QString, keyword);
    QFETCH(QString, text2);
    QFETCH(QString, page3);

    const QString url = profile(engine).searchUrl(keyword);
    QCOMPARE(url, text2);
    QCOMPARE(CurrentProfile::pageUrl(url, 3), page3);
}

// The links are listed in the order the parser has to return them, because the lists are compared
// element by element.
void TestResultParser::resultPages_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("fixtureName");
    QTest::addColumn<QString>("pageUrl");
    QTest::addColumn<Links>("links");

    // The middle link goes through the engine's own /link address and is expected as a redirect,
    // while the other two are expected as sites.
    QTest::newRow("baidu json") << EngineConfig::baidu << u"baidu.json"_qs
                                << u"https://www.baidu.com/s?wd=k&rn=10&pn=0&tn=json"_qs
                                << Links { site(u"http://127.0.0.2/"_qs),
                                       redirect(u"http://www.baidu.com/link?url=abc"_qs),
                                       site(u"https://127.0.0.4/联系.html"_qs) };
    QTest::newRow("sogou link and data-url")
        << EngineConfig::sogou << u"sogou.html"_qs << u"https://www.sogou.com/web?query=k&page=1"_qs
        << Links { site(u"http://127.0.0.2/shop/"_qs), redirect(u"https://www.sogou.com/link?url=DSOYnZeCC_rR"_qs),
               site(u"http://127.0.0.3/about.html"_qs) };
    QTest::newRow("360 data-mdurl") << EngineConfig::so360 << u"so360.html"_qs << u"https://www.so.com/s?q=k&pn=1"_qs
                                    << Links { site(u"http://127.0.0.5/"_qs),
                                           site(u"http://127.0.0.6/index.php?id=1"_qs),
                                           redirect(u"https://www.so.com/link?m=def"_qs),
                                           site(u"http://127.0.0.8/"_qs) };
    // The first three links are expected as plain sites. The last has a u value with percent signs
    // in it that cannot be decoded, so it must be kept as a redirect, not dropped.
    QTest::newRow("bing ck/a") << EngineConfig::bing << u"bing.html"_qs << u"https://www.bing.com/search?q=k"_qs
                               << Links { site(u"http://127.0.0.8/contact?x=1&y=2"_qs),
                                      site(u"http://127.0.0.9/~~~/"_qs), site(u"http://127.0.0.10/"_qs),
                                      redirect(u"https://www.bing.com/ck/a?!&&u=a1%25%25%25notbase64&ntb=1"_qs) };
}

void TestResultParser::resultPages()
{
    QFETCH(int, engine);
    QFETCH(QString, fixtureName);
    QFETCH(QString, pageUrl);
    QFETCH(Links, links);

    const QByteArray body = fixture(fixtureName);
    // Stops here when the fixture was not found; otherwise the failure would look like one of the
    // parser.
    QVERIFY(!body.isEmpty());
    const ResultPage page = ResultParser::parse(profile(engine), ok200(pageUrl, body));
    QVERIFY2(page.verdict == Verdict::Ok, qPrintable(page.reason));
    // QCOMPARE reports just the first difference, so both lists are printed in full beforehand.
    if (page.links != links)
        qWarning() << page.sites() << page.redirects();
    QCOMPARE(page.links, links);
    // The sizes must add up, so that a link neither gets lost between sites() and redirects() nor
    // shows up in both.
    QCOMPARE(page.sites().size() + page.redirects().size(), links.size());
}

// Bing serves its /ck/a links from www.bing.com to users of cn.bing.com too; they are decoded
// whatever host the results came from, and one that cannot be decoded is a redirect to follow.
void TestResultParser::bingLinksOfAnotherBingHost()
{
    // The second host is not a Bing name at all, as when the engine is replaced by a local server.
    for (const QString& host : { u"cn.bing.com"_qs, u"127.0.0.1:8080"_qs }) {
        EngineConfig config;
        config.engine(EngineConfig::bing).host = host;
        const ResultPage page = ResultParser::parse(profile(EngineConfig::bing, config),
            ok200(u"https://"_qs + host + u"/search?q=k"_qs, fixture(u"bing.html"_qs)));
        QVERIFY2(page.verdict == Verdict::Ok, qPrintable(page.reason));
        // The outer parentheses keep the preprocessor from splitting the braced list into several
        // macro arguments at its commas.
        QCOMPARE(page.links,
            (Links { site(u"http://127.0.0.8/contact?x=1&y=2"_qs), site(u"http://127.0.0.9/~~~/"_qs),
                site(u"http://127.0.0.10/"_qs),
                redirect(u"https://www.bing.com/ck/a?!&&u=a1%25%25%25notbase64&ntb=1"_qs) }));
    }
}

// Forms are separated by a bar. One that starts with a slash matches a path in whole segments:
// /link covers /link and /link/abc but not /linked. One that ends in an equals sign asks for a
// query parameter of that name.
void TestResultParser::redirectForms_data()
{
    QTest::addColumn<QString>("forms");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("followed");
    QTest::newRow("path") << u"/link"_qs << u"https://www.sogou.com/link?url=abc"_qs << true;
    QTest::newRow("path below") << u"/link"_qs << u"https://www.sogou.com/link/abc"_qs << true;
    QTest::newRow("longer name") << u"/link"_qs << u"https://www.sogou.com/linked?url=abc"_qs << false;
    QTest::newRow("another search") << u"/link"_qs << u"https://www.sogou.com/web?query=k2"_qs << false;
    // One matching form is enough: the path /go does not fit /x, but the parameter url is present.
    QTest::newRow("parameter") << u"/x|url="_qs << u"https://www.sogou.com/go?url=abc"_qs << true;
    QTest::newRow("parameter absent") << u"url="_qs << u"https://www.sogou.com/go?u=abc"_qs << false;
    QTest::newRow("none declared") << QString() << u"https://www.sogou.com/link?url=abc"_qs << false;
}

// Tests the same forms twice, first through isRedirectLink alone and then through a whole page, so
// that the parser is shown to use the same decision.
void TestResultParser::redirectForms()
{
    QFETCH(QString, forms);
    QFETCH(QString, url);
    QFETCH(bool, followed);
    const ProgramConfigLoad load = ProgramConfig::parse("[sogou]\nredirect_links = " + forms.toUtf8() + "\n");
    QVERIFY2(load.error.isEmpty(), qPrintable(load.error));
    const CurrentProfile sogou = profile(EngineConfig::sogou, load.settings.engines);
    QCOMPARE(ResultParser::isRedirectLink(sogou, QUrl(url)), followed);
    // The ini text changes nothing but redirect_links, so this markup has to fit the built-in
    // Sogou paths for results and links. If those change, the page has to change with them, or the
    // rows that expect a redirect will find none.
    const ResultPage page = ResultParser::parse(sogou,
        ok200(u"https://www.sogou.com/web?query=k"_qs,
            "<html><body><div class=\"vrwrap\"><h3 class=\"vr-title\"><a href=\"" + url.toUtf8()
                + "\">r</a></h3></div></body></html>"));
    QCOMPARE(page.redirects(), followed ? QStringList { url } : QStringList());
}

// Covers the signs of a refusal: a redirect to a blocked address, an answer that came from one, a
// telltale text in the body, and certain status codes. The reason has to name the sign that was
// found.
void TestResultParser::verificationAndRefusal_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<ResultResponse>("response");
    QTest::addColumn<QString>("reason");

    const QString sogouPage = u"https://www.sogou.com/web?query=k&page=2"_qs;
    QTest::newRow("sogou antispider redirect")
        << EngineConfig::sogou << QByteArray()
        << ResultResponse { QUrl(sogouPage), 302, u"http://www.sogou.com/antispider/?from=%2Fweb%3Fquery%3Dk"_qs, {} }
        << u"antispider"_qs;
    // Here the client has already followed the redirect, so the status is 200 and the address of
    // the answer has to give the page away.
    QTest::newRow("sogou antispider followed")
        << EngineConfig::sogou << QByteArray()
        << ok200(u"https://www.sogou.com/antispider/?from=x"_qs, "<html><body>验证码</body></html>")
        << u"antispider"_qs;
    QTest::newRow("path on a moved engine")
        << EngineConfig::sogou << QByteArray("[sogou]\nhost = 127.0.0.1:8080\nblocked_hosts = /antispider\n")
        << ResultResponse { QUrl(u"http://127.0.0.1:8080/web?query=k&page=2"_qs), 302, u"/antispider?x"_qs, {} }
        << u"antispider"_qs;
    // An HTML page where JSON is expected would also count as malformed, so the search for blocked
    // texts has to win over the JSON error.
    QTest::newRow("baidu verification page")
        << EngineConfig::baidu << QByteArray()
        << ok200(u"https://www.baidu.com/s?wd=k&pn=10&tn=json"_qs, fixture(u"baidu-verify.html"_qs))
        << u"百度安全验证"_qs;
    QTest::newRow("baidu wappass redirect") << EngineConfig::baidu << QByteArray()
                                            << ResultResponse { QUrl(u"https://www.baidu.com/s?wd=k"_qs), 302,
                                                   u"https://wappass.baidu.com/static/captcha/tuxing.html?ak=1"_qs, {} }
                                            << u"wappass"_qs;
    // The body is a page of good results on purpose: with these codes the status decides, and no
    // links may be taken from the body.
    for (int status : { 403, 429, 503 })
        QTest::addRow("status %d", status)
            << EngineConfig::bing << QByteArray()
            << ResultResponse { QUrl(u"https://www.bing.com/search?q=k"_qs), status, {}, fixture(u"bing.html"_qs) }
            << QString::number(status);
}

void TestResultParser::verificationAndRefusal()
{
    QFETCH(int, engine);
    QFETCH(QByteArray, ini);
    QFETCH(ResultResponse, response);
    QFETCH(QString, reason);

    const ResultPage page = ResultParser::parse(profile(engine, parsed(ini)), response);
    QCOMPARE(page.verdict, Verdict::Blocked);
    QVERIFY2(page.reason.contains(reason), qPrintable(page.reason));
    QVERIFY(page.links.isEmpty());
}

// These answers are unusable but show no sign of a refusal, so the verdict must be Malformed and
// not Blocked. The reasons differ so that the message tells at which step the reading failed.
void TestResultParser::malformedPages_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<ResultResponse>("response");
    QTest::addColumn<QString>("reason");

    const QString baiduPage = u"https://www.baidu.com/s?wd=k&rn=10&pn=0&tn=json"_qs;
    const QString sogouPage = u"https://www.sogou.com/web?query=k&page=1"_qs;
    const QByteArray sogou = fixture(u"sogou.html"_qs);
    // Cuts the page off before the first "rb", which loses its end; an empty body in the next row
    // is reported as incomplete too.
    QTest::newRow("truncated html") << EngineConfig::sogou << ok200(sogouPage, sogou.left(sogou.indexOf("rb")))
                                    << u"不完整"_qs;
    QTest::newRow("empty body") << EngineConfig::sogou << ok200(sogouPage, {}) << u"不完整"_qs;
    // A complete page without any result item is told apart from one whose items hold no link,
    // which the next row covers.
    QTest::newRow("no result items") << EngineConfig::sogou
                                     << ok200(sogouPage, "<html><body><p>没有找到相关网页</p></body></html>")
                                     << u"没有结果"_qs;
    QTest::newRow("items without links") << EngineConfig::sogou
                                         << ok200(sogouPage,
                                                "<html><body><div class=rb><h3 class=pt>x</h3></div></body></html>")
                                         << u"没有链接"_qs;
    QTest::newRow("invalid json") << EngineConfig::baidu << ok200(baiduPage, R"({"feed":{"entry":[{"url":)")
                                  << u"JSON"_qs;
    // The reason has to quote the path that was not found; an entry list that exists but is empty
    // gets a different message.
    QTest::newRow("json without entries")
        << EngineConfig::baidu << ok200(baiduPage, R"({"feed":{}})") << u"feed.entry[]"_qs;
    QTest::newRow("json empty entries") << EngineConfig::baidu << ok200(baiduPage, R"({"feed":{"entry":[]}})")
                                        << u"为空"_qs;
    QTest::newRow("json entries without url")
        << EngineConfig::baidu << ok200(baiduPage, R"({"feed":{"entry":[{"title":"t"}]}})") << u"url"_qs;
    // Status 0 stands for no answer at all.
    QTest::newRow("no answer") << EngineConfig::bing << ResultResponse { QUrl(sogouPage), 0, {}, {} } << u"没有收到"_qs;
    QTest::newRow("not found") << EngineConfig::bing << ResultResponse { QUrl(sogouPage), 404, {}, "<html></html>" }
                               << u"404"_qs;
    // A redirect to an address that is not blocked is no refusal, but it brings no results either.
    QTest::newRow("other redirect") << EngineConfig::baidu
                                    << ResultResponse { QUrl(baiduPage), 302, u"https://www.baidu.com/"_qs, {} }
                                    << u"重定向"_qs;
}

void TestResultParser::malformedPages()
{
    QFETCH(int, engine);
    QFETCH(ResultResponse, response);
    QFETCH(QString, reason);

    const ResultPage page = ResultParser::parse(profile(engine), response);
    QCOMPARE(page.verdict, Verdict::Malformed);
    QVERIFY2(page.reason.contains(reason), qPrintable(page.reason));
    QVERIFY(page.links.isEmpty());
}

// Shows that ini settings alone can adapt the parser to new markup and a new host.
void TestResultParser::overriddenProfileFollowsAChangedPage()
{
    const QByteArray changed = fixture(u"sogou-changed.html"_qs);
    const QString pageUrl = u"http://127.0.0.1:8080/web?query=k&page=1"_qs;
    // The built-in paths must fail on this page first; otherwise success with the overridden ones
    // would prove nothing.
    QCOMPARE(ResultParser::parse(profile(EngineConfig::sogou), ok200(pageUrl, changed)).verdict, Verdict::Malformed);

    const ProgramConfigLoad load = ProgramConfig::parse("[sogou]\n"
                                                        "host = 127.0.0.1:8080\n"
                                                        "scheme = http\n"
                                                        "results = //section[@class='hit']\n"
                                                        "url = ./h4/a/@href\n");
    QVERIFY2(load.error.isEmpty(), qPrintable(load.error));
    const CurrentProfile moved = profile(EngineConfig::sogou, load.settings.engines);
    // Scheme and host are replaced, while the path and query still come from the built-in
    // template.
    QCOMPARE(moved.searchUrl(u"k"_qs), u"http://127.0.0.1:8080/web?query=k&page=[page]"_qs);
    const ResultPage page = ResultParser::parse(moved, ok200(pageUrl, changed));
    QVERIFY2(page.verdict == Verdict::Ok, qPrintable(page.reason));
    QCOMPARE(page.sites(), (QStringList { u"http://127.0.0.12/"_qs, u"http://127.0.0.13/contact.html"_qs }));
    // The classic settings of the section are untouched by current keys.
    QCOMPARE(load.settings.engines.engine(EngineConfig::sogou).startMarker,
        EngineConfig().engine(EngineConfig::sogou).startMarker);
}

// Sets many keys in one text and then checks both the stored values and their effect on URLs,
// blocking and parsing.
void TestResultParser::configKeys()
{
    const ProgramConfigLoad load = ProgramConfig::parse("[baidu]\n"
                                                        "interface = classic\n"
                                                        "results = data.items[].hits[]\n"
                                                        "url = link.href\n"
                                                        "blocked_texts = 安全验证 | 请输入验证码 |\n"
                                                        "delay_ms_min = 0\n"
                                                        "delay_ms_max = 0\n"
                                                        "[bing]\n"
                                                        "host = cn.bing.com\n"
                                                        "url_template = /search?q=[keyword]&first=[first]&FORM=PERE\n"
                                                        "redirect_decode = none\n"
                                                        "redirect_attr = data-href\n"
                                                        "blocked_hosts = cn.bing.com/challenge|/turing\n"
                                                        "[scan]\n"
                                                        "parallel = 4\n"
                                                        "[360]\n"
                                                        "interface = current\n");
    QVERIFY2(load.error.isEmpty(), qPrintable(load.error));
    const EngineSettings& baidu = load.settings.engines.engine(EngineConfig::baidu);
    QCOMPARE(baidu.searchInterface, SearchInterface::Classic);
    // The settings for the current interface are read even though the section selects the classic
    // one. The dotted path in results is what makes the profile a JSON one.
    QVERIFY(baidu.current.isJson());
    // Blanks around the bars are trimmed, and the bar at the end adds no empty entry.
    QCOMPARE(baidu.current.blockedTexts, (QStringList { u"安全验证"_qs, u"请输入验证码"_qs }));
    QCOMPARE(baidu.current.delayMsMax, 0);
    // With both limits at 0 there is no wait, which leaves a single possible value.
    QCOMPARE(profile(EngineConfig::baidu, load.settings.engines).randomDelayMs(), 0);

    const CurrentProfile bing = profile(EngineConfig::bing, load.settings.engines);
    QCOMPARE(bing.searchUrl(u"k"_qs), u"https://cn.bing.com/search?q=k&first=[first]&FORM=PERE"_qs);
    QCOMPARE(bing.settings.redirectDecode, RedirectDecode::None);
    // An entry with a host blocks that path on that host, whatever the query is.
    QVERIFY(bing.isBlockedTarget(QUrl(u"https://cn.bing.com/challenge?x"_qs)));
    QVERIFY(bing.isBlockedTarget(QUrl(u"https://www.bing.com/turing/captcha"_qs)));
    // The word is in the query here; just the path is compared.
    QVERIFY(!bing.isBlockedTarget(QUrl(u"https://cn.bing.com/search?q=challenge"_qs)));
    // The path alone is not enough: a found site may use /turing itself and must not count as a
    // refusal.
    QVERIFY(!bing.isBlockedTarget(QUrl(u"https://127.0.0.2/turing"_qs)));
    QVERIFY(bing.isOwnHost(QUrl(u"https://www.bing.com/ck/a"_qs)));

    // A nested JSON form is read along its path.
    const ResultPage page = ResultParser::parse(profile(EngineConfig::baidu, load.settings.engines),
        ok200(u"https://www.baidu.com/s"_qs,
            R"({"data":{"items":[{"hits":[{"link":{"href":"http://127.0.0.2/"}}]},{"hits":[{"link":{"href":"http://127.0.0.3/"}}]}]}})"));
    // Both elements of items are walked and their hits joined in document order.
    QCOMPARE(page.sites(), (QStringList { u"http://127.0.0.2/"_qs, u"http://127.0.0.3/"_qs }));
}

// The reason is a fragment the error must contain: the line number for some errors, the key or
// section for others.
void TestResultParser::configErrors_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("reason");

    QTest::newRow("current key without current") << QByteArray("[google]\nresults = //li\n") << u"第2行"_qs;
    QTest::newRow("classic key without classic") << QByteArray("[bing]\nstart_marker = <ol>\n") << u"第2行"_qs;
    QTest::newRow("current for yahoo") << QByteArray("[yahoo]\ninterface = current\n") << u"current"_qs;
    QTest::newRow("classic for 360") << QByteArray("[360]\ninterface = classic\n") << u"classic"_qs;
    QTest::newRow("unknown interface") << QByteArray("[baidu]\ninterface = json\n") << u"interface"_qs;
    // One bad form spoils the whole value: /link is a path, but link neither starts with a slash
    // nor ends in an equals sign.
    QTest::newRow("redirect form neither path nor parameter")
        << QByteArray("[sogou]\nredirect_links = /link|link\n") << u"redirect_links"_qs;
    QTest::newRow("scheme") << QByteArray("[bing]\nscheme = ftp\n") << u"scheme"_qs;
    QTest::newRow("template without keyword")
        << QByteArray("[bing]\nurl_template = /search?first=[first]\n") << u"url_template"_qs;
    QTest::newRow("template without page")
        << QByteArray("[bing]\nurl_template = /search?q=[keyword]\n") << u"url_template"_qs;
    QTest::newRow("template without slash")
        << QByteArray("[bing]\nurl_template = search?q=[keyword]&p=[page]\n") << u"url_template"_qs;
    QTest::newRow("broken xpath") << QByteArray("[sogou]\nresults = //div[@class=\n") << u"第2行"_qs;
    QTest::newRow("broken json path") << QByteArray("[baidu]\nresults = feed..entry[]\n") << u"results"_qs;
    // Just results is given, as a JSON path, while url keeps its built-in HTML form. The two have
    // to fit each other, so the error names the section.
    QTest::newRow("url does not fit json") << QByteArray("\n[sogou]\nresults = feed.entry[]\n") << u"[sogou]"_qs;
    QTest::newRow("url does not fit html") << QByteArray("[baidu]\nresults = //li\nurl = a[\n") << u"[baidu]"_qs;
    QTest::newRow("attribute name") << QByteArray("[360]\nredirect_attr = data mdurl\n") << u"redirect_attr"_qs;
    QTest::newRow("decode") << QByteArray("[bing]\nredirect_decode = base64\n") << u"redirect_decode"_qs;
    QTest::newRow("blocked host") << QByteArray("[sogou]\nblocked_hosts = http://www.sogou.com/antispider\n")
                                  << u"blocked_hosts"_qs;
    QTest::newRow("delay not a number") << QByteArray("[bing]\ndelay_ms_min = 1s\n") << u"delay_ms_min"_qs;
    QTest::newRow("delay negative") << QByteArray("[bing]\ndelay_ms_max = -1\n") << u"delay_ms_max"_qs;
    // Each value is valid alone; the pair is refused because 5000 is above 4000.
    QTest::newRow("delays reversed") << QByteArray("[bing]\ndelay_ms_min = 5000\ndelay_ms_max = 4000\n")
                                     << u"delay_ms_min"_qs;
    QTest::newRow("repeated current key") << QByteArray("[bing]\nurl = .//a\nurl = .//h2/a\n") << u"第3行"_qs;
}

void TestResultParser::configErrors()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, reason);

    const ProgramConfigLoad load = ProgramConfig::parse(ini);
    QVERIFY2(load.error.contains(reason), qPrintable(load.error));
    // A text with an error must leave the engines at their defaults, with no half-applied section.
    QVERIFY(load.settings.engines == EngineConfig());
}

// An empty site means that the answer leads to no usable site.
void TestResultParser::redirectTargets_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("site"); // what resolvedSite makes of it for Sogou

    QTest::newRow("location") << 302 << u"http://127.0.0.2/a"_qs << QByteArray() << u"http://127.0.0.2/a"_qs;
    QTest::newRow("relative location to own host") << 301 << u"/web?query=x"_qs << QByteArray() << QString();
    QTest::newRow("script replace")
        << 200 << QString()
        << QByteArray(
               R"(<meta content="always" name="referrer"><script>window.location.replace("http:\/\/127.0.0.3\/x?a=1&b=2")</script>)")
        << u"http://127.0.0.3/x?a=1&b=2"_qs;
    QTest::newRow("script assignment") << 200 << QString()
                                       << QByteArray("<script>top.location.href = 'http://127.0.0.4/\\u8054';</script>")
                                       << u"http://127.0.0.4/联"_qs;
    QTest::newRow("meta refresh")
        << 200 << QString()
        << QByteArray(R"(<noscript><META http-equiv="refresh" content="0;URL='http://127.0.0.5/'"></noscript>)")
        << u"http://127.0.0.5/"_qs;
    QTest::newRow("image target") << 302 << u"http://127.0.0.6/a.gif"_qs << QByteArray() << QString();
    QTest::newRow("plain page") << 200 << QString() << QByteArray("<html><body>hello</body></html>") << QString();
    // The script stands at the very start and would give a site, but the padding pushes the body
    // over the limit, so it must not be used.
    QTest::newRow("large body") << 200 << QString()
                                << QByteArray("<script>location='http://127.0.0.7/'</script>")
            + QByteArray(ResultParser::maxRedirectBodyBytes, ' ')
                                << QString();
    // A Location counts with a redirect status; on a 404 it is ignored.
    QTest::newRow("location on an error") << 404 << u"http://127.0.0.8/"_qs << QByteArray() << QString();
}

void TestResultParser::redirectTargets()
{
    QFETCH(int, status);
    QFETCH(QString, location);
    QFETCH(QByteArray, body);
    QFETCH(QString, site);

    // This address is also the base for a relative Location.
    const QUrl request(u"https://www.sogou.com/link?url=abc"_qs);
    QCOMPARE(ResultParser::resolvedSite(profile(EngineConfig::sogou), request, status, location, body), site);
}

// Runs without a GUI, so no display is needed. The moc file has to be included below because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestResultParser)
#include "tst_resultparser.moc"
