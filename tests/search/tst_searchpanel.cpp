/*
 * Exercises the engine profiles, the choice of an engine, number parsing, the checks before a
 * harvest and the settings file. Most tests build a Fixture, type into the search boxes with
 * setText, trigger one action and then compare the boxes, the signals caught by spies and the
 * messages the scripted prompter recorded. Slots ending in _data fill a table, and Qt Test runs
 * the partner slot once per row. Order matters in two places: a spy counts only what happens after
 * it is made, and the settings file has to be written before the action that first reads it.
 */
#include "tst_searchpanel.h"

#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "search/engineconfig.h"
#include "search/engineprofile.h"
#include "search/isdecimal.h"
#include "search/programconfig.h"
#include "search/sitesearch.h"
#include "workspace/workspace.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Box = SiteSearch::Box;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // WriteOnly truncates, so a second call on the same path replaces the whole file, which the
    // reload test relies on. A short write counts as failure. The file closes on return, so the
    // bytes are out before the caller lets anything read them.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The window's name for the box a focus request is about.
QString boxName(const QVariant& box)
{
    // The enum value plus one gives the number, so a request for the box with value 0 reads
    // "Text1". Comparing names instead of enum values makes a failed comparison readable.
    return u"Text"_qs + QString::number(static_cast<int>(box.value<SiteSearch::Box>()) + 1);
}

// Members are built in declaration order: the directory, the settings file in it, the prompter,
// then the workspace that takes both. Moving ws up would hand it a prompter and a directory not
// yet constructed. Destruction runs the other way, so the workspace goes first and the directory
// last.
struct Fixture {
    QTemporaryDir dir;
    bool classic = writeFile(dir.filePath(u"qelvo.ini"_qs), "[baidu]\ninterface=classic\n[sogou]\ninterface=classic\n");
    ScriptedPrompter prompter;
    Workspace ws { prompter, dir.path() };
    SiteSearch& search = ws.search();
};

} // namespace

void TestSearchPanel::profiles_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("urlPrefix");
    // The suffix keeps its [page] mark unreplaced. In three rows a literal 0 follows the mark and
    // in Sogou's none does, so a 3 put in its place would read 30 for Baidu and 3 for Sogou.
    QTest::addColumn<QString>("urlSuffix");
    // Page numbers are text here because the boxes they end up in hold text.
    QTest::addColumn<QString>("lastPage");
    QTest::addColumn<QString>("startMarker");
    QTest::addColumn<QString>("endMarker");
    // Several prefixes share one string, separated by '|'.
    QTest::addColumn<QString>("excluded");
    // The two rows with false are the engines that chooseEngineRefusals expects to be turned down.
    QTest::addColumn<bool>("usable");

    QTest::newRow("baidu") << 0 << u"百度"_qs << u"http://www.baidu.com/s?lm=0&si=&rn=10&ie=gb2312&ct=0&wd="_qs
                           << u"&pn=[page]0&ver=0&cl=3&uim=0&usm=0"_qs << u"50"_qs << u"<DIV id=ScriptDiv></DIV>"_qs
                           << u"相关搜索"_qs << u"http://cache.baidu.com"_qs << true;
    QTest::newRow("google") << 1 << u"谷哥"_qs << u"http://www.google.cn/search?q="_qs
                            << u"&hl=zh-CN&newwindow=1&start=[page]0&sa=N"_qs << u"79"_qs
                            << u"<h2 class=hd>搜索结果</h2>"_qs << u"相关搜索"_qs
                            << u"http://203.208.37.104|http://news.google.cn|http://www.google.cn"_qs << false;
    QTest::newRow("yahoo")
        << 2 << u"雅虎"_qs << u"http://www.yahoo.cn/s?p="_qs << u"&pid=hp&v=web&b=[page]0"_qs << u"99"_qs
        << u"<div class=\"sc10\" id=\"us\">"_qs << u"<div id=\"page\">"_qs
        << u"http://202.165.102.205|http://search.cn.yahoo.com|http://www.yahoo.com|http://cn.yahoo.com"_qs << false;
    QTest::newRow("sogou") << 3 << u"搜狗"_qs << u"http://www.sogou.com/web?query="_qs << u"&page=[page]"_qs << u"50"_qs
                           << u"<!--a-->"_qs << u"<!--z-->"_qs << u"http://www.sogou.com|http://cpc.sogou.com"_qs
                           << true;
}

void TestSearchPanel::profiles()
{
    QFETCH(int, engine);
    QFETCH(QString, caption);
    QFETCH(QString, urlPrefix);
    QFETCH(QString, urlSuffix);
    QFETCH(QString, lastPage);
    QFETCH(QString, startMarker);
    QFETCH(QString, endMarker);
    QFETCH(QString, excluded);
    QFETCH(bool, usable);

    // The profile comes straight from default settings, with no file and no workspace, so nothing
    // a Fixture writes can influence these rows.
    const EngineProfile p = EngineProfile::builtIn(engine, EngineConfig());
    QCOMPARE(p.caption, caption);
    QCOMPARE(p.urlPrefix, urlPrefix);
    QCOMPARE(p.urlSuffix, urlSuffix);
    QCOMPARE(p.firstPage, u"1"_qs);
    QCOMPARE(p.lastPage, lastPage);
    QCOMPARE(p.startMarker, startMarker);
    QCOMPARE(p.endMarker, endMarker);
    QCOMPARE(p.excludedPrefixes, excluded);
    QCOMPARE(p.usable, usable);
}

void TestSearchPanel::chooseEngineFillsTheBoxes_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("url");

    // The expected address is the profile's prefix, the keyword and the suffix joined as they are:
    // "…&wd=" + "手机" + "&pn=[page]0…". The Chinese text is not percent-encoded at this stage.
    QTest::newRow("baidu")
        << 0 << u"手机"_qs
        << u"http://www.baidu.com/s?lm=0&si=&rn=10&ie=gb2312&ct=0&wd=手机&pn=[page]0&ver=0&cl=3&uim=0&usm=0"_qs;
    QTest::newRow("sogou") << 3 << u"手机"_qs << u"http://www.sogou.com/web?query=手机&page=[page]"_qs;
    // Neither the outer spaces nor '&' and '=' are trimmed or escaped, so the box shows exactly
    // what was typed.
    QTest::newRow("keyword as typed") << 3 << u" a&b=c "_qs << u"http://www.sogou.com/web?query= a&b=c &page=[page]"_qs;
}

void TestSearchPanel::chooseEngineFillsTheBoxes()
{
    QFETCH(int, engine);
    QFETCH(QString, keyword);
    QFETCH(QString, url);

    Fixture f;
    QSignalSpy selected(&f.search, &SiteSearch::selectedEngineChanged);
    f.search.setText(Box::Keyword, keyword);
    // A value other than the default, so that the later comparison with 1 proves the choice resets
    // the page range and does not merely leave it alone.
    f.search.setText(Box::FirstPage, u"7"_qs);
    f.search.chooseEngine(engine);

    QCOMPARE(f.search.text(Box::SearchUrl), url);
    QCOMPARE(f.search.text(Box::FirstPage), u"1"_qs);
    // A fixed 50 suffices because both engines in the table end at page 50. An engine with another
    // last page would need a column of its own.
    QCOMPARE(f.search.text(Box::LastPage), u"50"_qs);
    const EngineProfile p = f.search.profile(engine);
    QCOMPARE(f.search.resultStartMarker(), p.startMarker);
    QCOMPARE(f.search.resultEndMarker(), p.endMarker);
    QCOMPARE(f.search.excludedPrefixes(), p.excludedPrefixes);
    QCOMPARE(f.search.selectedEngine(), engine);
    // One choice gives one signal, even though the choice also rewrites several boxes.
    QCOMPARE(selected.count(), 1);
    QVERIFY(f.prompter.asked.isEmpty());
}

// A refusal must leave the earlier choice whole, so Baidu is chosen first and its address kept for
// comparison. The spies are made after that choice, which keeps its signal out of their counts.
void TestSearchPanel::chooseEngineRefusals()
{
    Fixture f;
    f.search.setText(Box::Keyword, u"手机"_qs);
    f.search.chooseEngine(0);
    const QString url = f.search.text(Box::SearchUrl);
    QSignalSpy focus(&f.search, &SiteSearch::focusRequested);
    QSignalSpy selected(&f.search, &SiteSearch::selectedEngineChanged);

    // Google and Yahoo China cannot be chosen, whatever the keyword.
    f.search.chooseEngine(1);
    // An unusable engine is refused silently: no message and no change of address, unlike the
    // empty keyword below, which is reported.
    f.search.chooseEngine(2);
    QCOMPARE(f.search.text(Box::SearchUrl), url);
    QCOMPARE(f.search.selectedEngine(), 0);
    QVERIFY(f.prompter.asked.isEmpty());

    f.search.setText(Box::Keyword, QString());
    // A successful choice would put 50 here. Finding 9 afterwards shows that the keyword is
    // checked before any box is written.
    f.search.setText(Box::LastPage, u"9"_qs);
    f.search.chooseEngine(3);
    QCOMPARE(f.prompter.messages(), QStringList { u"请输入搜索关键字"_qs });
    QCOMPARE(f.prompter.asked.at(0).kind, Prompter::Kind::InputCheck);
    QCOMPARE(focus.count(), 1);
    QCOMPARE(boxName(focus.at(0).at(0)), u"Text1"_qs);
    QCOMPARE(f.search.text(Box::SearchUrl), url);
    QCOMPARE(f.search.text(Box::LastPage), u"9"_qs);
    // The result markers are state beside the boxes. They have to stay Baidu's too, or results
    // from one engine's address would be cut with another's markers.
    QCOMPARE(f.search.resultStartMarker(), f.search.profile(0).startMarker);
    QCOMPARE(f.search.selectedEngine(), 0);
    QCOMPARE(selected.count(), 0);
}

// Before any choice the selected engine is -1 and the markers are empty. Choosing twice then shows
// that the second engine's values replace the first's and are not added to them, which matters
// most for the '|' list of excluded prefixes.
void TestSearchPanel::laterEngineReplacesModuleState()
{
    Fixture f;
    QVERIFY(f.search.resultStartMarker().isEmpty());
    QVERIFY(f.search.resultEndMarker().isEmpty());
    QVERIFY(f.search.excludedPrefixes().isEmpty());
    QCOMPARE(f.search.selectedEngine(), -1);

    f.search.setText(Box::Keyword, u"手机"_qs);
    f.search.chooseEngine(0);
    f.search.chooseEngine(3);
    QCOMPARE(f.search.resultStartMarker(), u"<!--a-->"_qs);
    QCOMPARE(f.search.resultEndMarker(), u"<!--z-->"_qs);
    QCOMPARE(f.search.excludedPrefixes(), u"http://www.sogou.com|http://cpc.sogou.com"_qs);
    QCOMPARE(f.search.selectedEngine(), 3);
}

// The rows fix the rule: outer spaces are ignored, then at most one leading minus, at most one
// point and otherwise ASCII digits. No digit is required, so text that passes need not contain a
// number; pageNumber settles that.
void TestSearchPanel::isDecimal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("12") << u"12"_qs << true;
    QTest::newRow("-3") << u"-3"_qs << true;
    QTest::newRow("1.5") << u"1.5"_qs << true;
    QTest::newRow(".5") << u".5"_qs << true;
    QTest::newRow("1.") << u"1."_qs << true;
    QTest::newRow("spaces around") << u"  7 "_qs << true;
    // Empty text passes, so a caller that needs a value has to test for emptiness itself, as the
    // start checks do with a message of their own.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("only spaces") << u"   "_qs << true;
    QTest::newRow("lone minus") << u"-"_qs << true;
    QTest::newRow("lone point") << u"."_qs << true;
    QTest::newRow("1-2") << u"1-2"_qs << false;
    QTest::newRow("--1") << u"--1"_qs << false;
    QTest::newRow("1.2.3") << u"1.2.3"_qs << false;
    QTest::newRow("thousands comma") << u"1,000"_qs << false;
    QTest::newRow("full-width digits") << u"１２"_qs << false;
    QTest::newRow("abc") << u"abc"_qs << false;
    QTest::newRow("plus") << u"+1"_qs << false;
    QTest::newRow("inner space") << u"1 2"_qs << false;
    // Only the space character is ignored at the ends; other white space makes the text fail.
    QTest::newRow("tab is no space") << u"\t1"_qs << false;
}

void TestSearchPanel::isDecimal()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(IsDecimal(text), expected);
}

// The value is rounded down, not towards zero: 2.9 gives 2, and -1.5 gives -2. Text without a
// digit gives no number even where IsDecimal accepts it, as with "-" or ".".
void TestSearchPanel::pageNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // -999 for no number

    QTest::newRow("7 with spaces") << u" 7 "_qs << 7;
    QTest::newRow("2.9") << u"2.9"_qs << 2;
    QTest::newRow("-1.5") << u"-1.5"_qs << -2;
    QTest::newRow("-2.0") << u"-2.0"_qs << -2;
    QTest::newRow("-.5") << u"-.5"_qs << -1;
    QTest::newRow(".5") << u".5"_qs << 0;
    QTest::newRow("1.") << u"1."_qs << 1;
    QTest::newRow("leading zeros") << u"007"_qs << 7;
    // Converted through a double, this text would become exactly 3. The row holds the result to
    // the digits as written.
    QTest::newRow("no rounding up") << u"2.99999999999999999999"_qs << 2;
    QTest::newRow("largest") << u"2147483647.5"_qs << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the plain literal would
    // have a wider type than the int column expects.
    QTest::newRow("smallest") << u"-2147483648"_qs << -2147483647 - 1;
    // The range is judged after rounding down: -2147483647.5 becomes -2147483648, which still
    // fits, while -2147483648.1 becomes -2147483649 and is refused.
    QTest::newRow("below smallest") << u"-2147483647.5"_qs << -2147483647 - 1;
    QTest::newRow("too large") << u"2147483648"_qs << -999;
    QTest::newRow("too small") << u"-2147483648.1"_qs << -999;
    QTest::newRow("lone minus") << u"-"_qs << -999;
    QTest::newRow("lone point") << u"."_qs << -999;
    QTest::newRow("minus point") << u"-."_qs << -999;
    QTest::newRow("only spaces") << u"  "_qs << -999;
    QTest::newRow("not decimal") << u"1-2"_qs << -999;
}

void TestSearchPanel::pageNumber()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    // The leading :: is needed because inside this slot the plain name finds the slot itself, not
    // the function under test.
    const std::optional<int> n = ::pageNumber(text);
    if (expected == -999)
        QVERIFY(!n);
    else
        QCOMPARE(n, std::optional<int>(expected));
}

// The rows also fix the order of the checks: address, first page empty, first page a number, last
// page empty, last page a number. Several rows have a second fault further on, such as "x" as the
// last page in "no first", and expect just the earlier message.
void TestSearchPanel::startChecks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("message"); // empty: the checks pass
    QTest::addColumn<QString>("focus");

    const QString url = u"http://127.0.0.1:9/?p=[page]"_qs;
    const QString notNumber = u"页数必须为数字"_qs;
    QTest::newRow("no url") << QString() << QString() << QString() << u"请输入搜索关键字或网址"_qs << u"Text1"_qs;
    QTest::newRow("no first") << url << QString() << u"x"_qs << u"请输入提取开始的页数"_qs << u"Text3"_qs;
    QTest::newRow("first not decimal") << url << u"1-2"_qs << QString() << notNumber << u"Text3"_qs;
    QTest::newRow("first lone minus") << url << u"-"_qs << QString() << notNumber << u"Text3"_qs;
    QTest::newRow("first lone point") << url << u"."_qs << u"1"_qs << notNumber << u"Text3"_qs;
    QTest::newRow("first minus point") << url << u"-."_qs << u"1"_qs << notNumber << u"Text3"_qs;
    // Two spaces are not empty and pass IsDecimal, so it is pageNumber finding no digit that leads
    // to the "must be a number" message. A truly empty box gets the "please enter" message
    // instead.
    QTest::newRow("first only spaces") << url << u"  "_qs << u"1"_qs << notNumber << u"Text3"_qs;
    QTest::newRow("first too large") << url << u"99999999999"_qs << u"1"_qs << notNumber << u"Text3"_qs;
    QTest::newRow("no last") << url << u"1"_qs << QString() << u"请输入提取结束的页数"_qs << u"Text4"_qs;
    QTest::newRow("last full-width") << url << u"1"_qs << u"５"_qs << notNumber << u"Text4"_qs;
    QTest::newRow("last lone point") << url << u"1"_qs << u"."_qs << notNumber << u"Text4"_qs;
    // Passing rows keep the first page beyond the last, so the run ends without a fetch.
    QTest::newRow("spaces around pass") << url << u" 7 "_qs << u" 6.9 "_qs << QString() << QString();
    // Rounding down makes -1.5 into -2, so the first page -1 lies beyond it and the run is empty.
    // Rounding towards zero would give -1 and one page to fetch. In the row above, 6.9 becomes 6,
    // below 7.
    QTest::newRow("negative pass") << url << u"-1"_qs << u"-1.5"_qs << QString() << QString();
}

void TestSearchPanel::startChecks()
{
    QFETCH(QString, url);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    Fixture f;
    // One old entry makes the clearing of the site list visible: a run that starts empties it, and
    // a refused start has to leave it alone.
    f.ws.siteList().append(u"http://old.example.com"_qs);
    f.search.setText(Box::SearchUrl, url);
    f.search.setText(Box::FirstPage, first);
    f.search.setText(Box::LastPage, last);
    QSignalSpy focusSpy(&f.search, &SiteSearch::focusRequested);
    QSignalSpy finished(&f.search, &SiteSearch::harvestFinished);
    QSignalSpy harvested(&f.search, &SiteSearch::sitesHarvested);

    f.ws.startHarvest();
    if (message.isEmpty()) {
        QVERIFY(f.prompter.asked.isEmpty());
        // Checked without waiting for events: a run with no pages reports its end before
        // startHarvest returns.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(f.ws.siteList().count(), 0);
    } else {
        QCOMPARE(f.prompter.messages(), QStringList { message });
        QCOMPARE(f.prompter.asked.at(0).kind, Prompter::Kind::InputCheck);
        QCOMPARE(focusSpy.count(), 1);
        QCOMPARE(boxName(focusSpy.at(0).at(0)), focus);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(f.ws.siteList().count(), 1);
    }
    QCOMPARE(harvested.count(), 0);
    QVERIFY(!f.search.isHarvesting());
    // The check reads the number but does not tidy the box, so " 7 " keeps its spaces.
    QCOMPARE(f.search.text(Box::FirstPage), first);
}

// An absent file is an ordinary case, told apart by fileFound. The error stays empty, so a caller
// can stay silent and use the defaults.
void TestSearchPanel::configMissingMeansDefaults()
{
    QTemporaryDir dir;
    const ProgramConfigLoad r = ProgramConfig::load(dir.filePath(u"qelvo.ini"_qs));
    QVERIFY(!r.fileFound);
    QVERIFY(r.error.isEmpty());
    QVERIFY(r.settings.engines == EngineConfig());
}

void TestSearchPanel::configPartialOverrides()
{
    // The bytes mix what editors leave behind: a UTF-8 byte order mark, CRLF and LF line ends,
    // both comment signs, and spaces around keys and values. Values also contain '=', so only the
    // first one on a line may separate key from value.
    const QByteArray ini = "\xEF\xBB\xBF; engines moved\r\n"
                           "[sogou]\r\n"
                           "host = 127.0.0.1:8080\r\n"
                           "excluded = http://a.example.com||http://b.example.com?x=1\r\n"
                           "\n"
                           "# markers with quotes, '=', '<' and Chinese\n"
                           "[yahoo]\n"
                           "start_marker=<div class=\"结果\" id=\"x\">\n"
                           "  end_marker  =  相关=搜索  \n"
                           "[baidu]\n"
                           "excluded =\n";
    const ProgramConfigLoad r = ProgramConfig::parse(ini);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));

    const EngineConfig defaults;
    const EngineSettings& sogou = r.settings.engines.engine(3);
    QCOMPARE(sogou.host, u"127.0.0.1:8080"_qs);
    QCOMPARE(sogou.excluded, u"http://a.example.com||http://b.example.com?x=1"_qs);
    // A key not named in a section keeps its default, even though its neighbours in the same
    // section were changed.
    QCOMPARE(sogou.startMarker, defaults.engine(3).startMarker);
    QCOMPARE(sogou.endMarker, defaults.engine(3).endMarker);
    const EngineSettings& yahoo = r.settings.engines.engine(2);
    QCOMPARE(yahoo.startMarker, u"<div class=\"结果\" id=\"x\">"_qs);
    QCOMPARE(yahoo.endMarker, u"相关=搜索"_qs);
    QCOMPARE(yahoo.host, defaults.engine(2).host);
    // A key with nothing after '=' is a setting in its own right: it clears the default list and
    // does not fall back to it.
    QCOMPARE(r.settings.engines.engine(0).excluded, QString());
    QCOMPARE(r.settings.engines.engine(0).host, defaults.engine(0).host);
    QVERIFY(r.settings.engines.engine(1) == defaults.engine(1));
    // The host setting reaches the address with its port, while scheme, path and query still come
    // from the profile.
    QCOMPARE(EngineProfile::builtIn(3, r.settings.engines).urlPrefix, u"http://127.0.0.1:8080/web?query="_qs);
}

// Each reason is a piece of the message that lets the user find the spot: a line number such as
// 第3行, or the name of the key.
void TestSearchPanel::configMalformed_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("reason"); // a piece of the message

    // CF opens a two-byte sequence in UTF-8, but E0 cannot continue one, so the file fails on its
    // encoding whatever its lines say.
    QTest::newRow("not utf-8") << QByteArray("[baidu]\nend_marker = \xCF\xE0\xB9\xD8\n") << u"UTF-8"_qs;
    QTest::newRow("unknown section") << QByteArray("[altavista]\nhost = a.com\n") << u"第1行"_qs;
    QTest::newRow("unterminated section") << QByteArray("[baidu\n") << u"第1行"_qs;
    QTest::newRow("key before section") << QByteArray("host = a.com\n") << u"第1行"_qs;
    QTest::newRow("unknown key") << QByteArray("[baidu]\nhost = a.com\nport = 81\n") << u"port"_qs;
    QTest::newRow("no equals") << QByteArray("[baidu]\n\nhost a.com\n") << u"第3行"_qs;
    // A repeated key is an error; neither the first nor the last value wins quietly.
    QTest::newRow("repeated key") << QByteArray("[sogou]\nhost = a.com\nhost = b.com\n") << u"第3行"_qs;
    QTest::newRow("host with scheme") << QByteArray("[sogou]\nhost = http://a.com\n") << u"host"_qs;
    QTest::newRow("host with path") << QByteArray("[sogou]\nhost = a.com/web\n") << u"host"_qs;
    QTest::newRow("empty host") << QByteArray("[sogou]\nhost =\n") << u"host"_qs;
    // The port is checked for range as well as for digits: 70000 exceeds 65535, the largest port.
    QTest::newRow("port out of range") << QByteArray("[sogou]\nhost = a.com:70000\n") << u"host"_qs;
    QTest::newRow("filter unknown key") << QByteArray("[filter]\nskip = a.com\n") << u"skip"_qs;
    QTest::newRow("filter site with scheme")
        << QByteArray("[filter]\nskip_sites = a.com|http://b.com\n") << u"skip_sites"_qs;
    QTest::newRow("filter domain with path") << QByteArray("[filter]\nkeep_domains = qq.com/mail\n") << u"第2行"_qs;
    QTest::newRow("filter role with at") << QByteArray("[filter]\nrole_addresses = abuse@x.com\n")
                                         << u"role_addresses"_qs;
}

// skippedBy gives the list entry that matched the host, and dropReason the text shown for a
// dropped address. An empty string from either means the host or address is kept.
void TestSearchPanel::filterSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("skippedBy");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("dropReason");

    // With no settings at all the built-in lists apply: a subdomain matches its listed domain, and
    // "NoReply" matches without regard to case.
    QTest::newRow("defaults") << QByteArray() << u"baike.baidu.com"_qs << u"baidu.com"_qs << u"NoReply@corp.cn"_qs
                              << u"职能地址"_qs;
    QTest::newRow("registrable domain, not a suffix")
        << QByteArray("[filter]\nskip_sites = sina.com.cn\n") << u"news.sina.com.cn"_qs << u"sina.com.cn"_qs
        << u"a@corp.cn"_qs << QString();
    QTest::newRow("other company under the same suffix")
        << QByteArray("[filter]\nskip_sites = sina.com.cn\n") << u"corp.com.cn"_qs << QString() << u"a@corp.cn"_qs
        << QString();
    QTest::newRow("an address host") << QByteArray("[filter]\nskip_sites = 127.0.0.9\n") << u"127.0.0.9"_qs
                                     << u"127.0.0.9"_qs << u"a@b.cn"_qs << QString();
    QTest::newRow("keep") << QByteArray("[filter]\nkeep_domains = qq.com | 163.com\n") << u"a.cn"_qs << QString()
                          << u"x@vip.163.com"_qs << QString();
    // a163.com ends in the characters "163.com" but is not under that domain. A match has to begin
    // at a dot or at the start of the name.
    QTest::newRow("keep refuses others") << QByteArray("[filter]\nkeep_domains = qq.com|163.com\n") << u"a.cn"_qs
                                         << QString() << u"x@a163.com"_qs << u"不在保留的域名中"_qs;
    QTest::newRow("drop") << QByteArray("[filter]\ndrop_domains = spam.cn\n") << u"a.cn"_qs << QString()
                          << u"x@mail.SPAM.cn"_qs << u"去掉spam.cn"_qs;
    QTest::newRow("roles edited") << QByteArray("[filter]\nrole_addresses = sales\nskip_sites =\n")
                                  << u"www.baidu.com"_qs << QString() << u"noreply@corp.cn"_qs << QString();
}

void TestSearchPanel::filterSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, host);
    QFETCH(QString, skippedBy);
    QFETCH(QString, address);
    QFETCH(QString, dropReason);

    const ProgramConfigLoad loaded = ProgramConfig::parse(ini);
    QCOMPARE(loaded.error, QString());
    const FilterSettings& filter = loaded.settings.filter;
    QCOMPARE(filter.skippedBy(host), skippedBy);
    QCOMPARE(filter.dropReason(address), dropReason);
    // What the settings window writes reads back as the same filter.
    FilterSettings again;
    // set returns an error text that is empty when the value was accepted. Keys with empty values
    // are written as well, since otherwise a cleared list would come back as the default one.
    for (const QString& key : FilterSettings::keyNames())
        QCOMPARE(again.set(key, filter.value(key)), QString());
    QVERIFY(again == filter);
}

// The bad file replaces the Fixture's before anything has read it, so the explicit load below is
// the first to see it.
void TestSearchPanel::configMalformed()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, reason);

    Fixture f;
    const QString path = f.dir.filePath(u"qelvo.ini"_qs);
    QVERIFY(writeFile(path, ini));
    QVERIFY(!f.search.loadEngineConfig());
    QCOMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(f.prompter.asked.at(0).kind, Prompter::Kind::Application);
    const QString text = f.prompter.asked.at(0).text;
    QVERIFY2(
        text.contains(u"qelvo.ini"_qs) && text.contains(u"默认设置"_qs) && text.contains(reason), qPrintable(text));
    QVERIFY(f.search.engineConfig() == EngineConfig());

    // The defaults (Sogou's current interface) serve the engine buttons afterwards, without a second message.
    f.search.setText(Box::Keyword, u"k"_qs);
    f.search.chooseEngine(3);
    QCOMPARE(f.search.text(Box::SearchUrl), u"https://www.sogou.com/web?query=k&page=[page]"_qs);
    QCOMPARE(f.prompter.asked.size(), 1);
}

// The file is rewritten after the workspace was built, and nobody calls loadEngineConfig. The new
// host can therefore appear only if the settings are read when the first engine is chosen.
void TestSearchPanel::configLoadedLazilyFromProgramDir()
{
    Fixture f;
    QVERIFY(writeFile(
        f.dir.filePath(u"qelvo.ini"_qs), "[baidu]\ninterface = classic\nhost = 127.0.0.1:1234\nstart_marker = <ol>\n"));
    f.search.setText(Box::Keyword, u"手机"_qs);
    f.search.chooseEngine(0);
    QVERIFY(f.search.text(Box::SearchUrl).startsWith(u"http://127.0.0.1:1234/s?lm=0&"_qs));
    QCOMPARE(f.search.resultStartMarker(), u"<ol>"_qs);
    // The end marker is not in the file, so the default stands beside the start marker that was
    // overridden.
    QCOMPARE(f.search.resultEndMarker(), u"相关搜索"_qs);
    QVERIFY(f.prompter.asked.isEmpty());
}

// New settings reach the engine already chosen: its interface and its wait, with the user's pages kept.
void TestSearchPanel::configReloadUpdatesChosenEngine()
{
    Fixture f;
    const QString ini = f.dir.filePath(u"qelvo.ini"_qs);
    // An equal minimum and maximum leave the random delay one possible value, which makes it
    // comparable.
    QVERIFY(writeFile(ini, "[baidu]\ninterface = current\ndelay_ms_min = 0\ndelay_ms_max = 0\n"));
    f.search.setText(Box::Keyword, u"手机"_qs);
    f.search.chooseEngine(0);
    f.search.setText(Box::LastPage, u"7"_qs);
    QCOMPARE(f.search.currentProfile().randomDelayMs(), 0);

    QVERIFY(writeFile(ini, "[baidu]\ninterface = current\ndelay_ms_min = 5\ndelay_ms_max = 5\n"));
    // The rewritten file has no effect by itself; this call reads it and carries it into the
    // engine already chosen, without a new chooseEngine.
    QVERIFY(f.search.loadEngineConfig(ini));
    QCOMPARE(f.search.currentProfile().randomDelayMs(), 5);
    QCOMPARE(f.search.text(Box::LastPage), u"7"_qs);

    QVERIFY(writeFile(ini, "[baidu]\ninterface = classic\nhost = 127.0.0.1:1234\n"));
    QVERIFY(f.search.loadEngineConfig(ini));
    // Going to the classic interface rebuilds the address from the keyword still in its box. The
    // last page stays 7, whereas choosing the engine again would have reset it to 50.
    QVERIFY(f.search.text(Box::SearchUrl).startsWith(u"http://127.0.0.1:1234/s?lm=0&"_qs));
    QCOMPARE(f.search.resultEndMarker(), u"相关搜索"_qs);
    QCOMPARE(f.search.text(Box::LastPage), u"7"_qs);
    QVERIFY(f.prompter.asked.isEmpty());
}
