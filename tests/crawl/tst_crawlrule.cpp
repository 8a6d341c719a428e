#include "core/inifile.h"
#include "crawl/crawlrule.h"
#include "crawl/globpattern.h"

#include <QJsonArray>
#include <QTest>

using namespace Qt::StringLiterals;

class TestCrawlRule : public QObject {
    Q_OBJECT
private slots:
    void glob_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        QTest::newRow("whole") << u"http://a/x"_s << u"http://a/x"_s << true;
        QTest::newRow("prefix only") << u"http://a/x"_s << u"http://a/xy"_s << false;
        QTest::newRow("star middle") << u"*/company/*"_s << u"http://a/company/7.html"_s << true;
        QTest::newRow("star needs slash") << u"*/company/*"_s << u"http://a/companyx"_s << false;
        QTest::newRow("star empty") << u"http://a/*x"_s << u"http://a/x"_s << true;
        QTest::newRow("backtrack") << u"*ab*abc"_s << u"xabxxababcab abc"_s << true;
        QTest::newRow("backtrack fails") << u"*ab*abd"_s << u"xabxxababcab abc"_s << false;
        QTest::newRow("only stars") << u"**"_s << u""_s << true;
        QTest::newRow("case kept") << u"*/P/*"_s << u"http://a/p/1"_s << false;
        QTest::newRow("no other wildcard") << u"http://a/?"_s << u"http://a/x"_s << false;
    }
    void glob()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QCOMPARE(GlobPattern::matches(pattern, text), matches);
    }

    // Skip always wins; without follow patterns every link is followed.
    void patterns()
    {
        CrawlRule rule;
        QVERIFY(rule.patternsAllow(u"http://a/x"_s));
        rule.skip = { u"*?date=*"_s };
        QVERIFY(!rule.patternsAllow(u"http://a/cal?date=2027"_s));
        QVERIFY(rule.patternsAllow(u"http://a/x"_s));
        rule.follow = { u"*/cal*"_s, u"*/p/*"_s };
        QVERIFY(!rule.patternsAllow(u"http://a/cal?date=2027"_s));
        QVERIFY(rule.patternsAllow(u"http://a/calendar"_s));
        QVERIFY(rule.patternsAllow(u"http://a/p/1"_s));
        QVERIFY(!rule.patternsAllow(u"http://a/q/1"_s));
    }

    void scope_data()
    {
        QTest::addColumn<bool>("domain");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("inScope");
        QTest::newRow("same host") << false << u"http://www.a.com/"_s << u"https://WWW.A.com./x"_s << true;
        QTest::newRow("other host") << false << u"http://www.a.com/"_s << u"http://shop.a.com/"_s << false;
        QTest::newRow("domain") << true << u"http://www.a.com/"_s << u"http://shop.a.com/"_s << true;
        QTest::newRow("domain suffix") << true << u"http://a.com.cn/"_s << u"http://b.com.cn/"_s << false;
        QTest::newRow("domain other") << true << u"http://www.a.com/"_s << u"http://a.org/"_s << false;
        QTest::newRow("ip") << true << u"http://127.0.0.2:8080/"_s << u"http://127.0.0.2:9/"_s << true;
        QTest::newRow("ip other") << true << u"http://127.0.0.2/"_s << u"http://127.0.0.3/"_s << false;
        QTest::newRow("unicode") << false << u"http://例子.cn/"_s << u"http://xn--fsqu00a.cn/a"_s << true;
        QTest::newRow("mailto") << false << u"http://a.com/"_s << u"mailto:x@a.com"_s << false;
    }
    void scope()
    {
        QFETCH(bool, domain);
        QFETCH(QString, start);
        QFETCH(QString, url);
        QFETCH(bool, inScope);
        CrawlRule rule;
        rule.scope = domain ? CrawlRule::Scope::Domain : CrawlRule::Scope::Host;
        QCOMPARE(rule.inScope(QUrl(start), QUrl(url)), inScope);
    }

    // What the command line and the file refuse, each naming what is wrong.
    void badInput_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("negative depth") << u"depth"_s << u"-1"_s << u"不能为负数"_s;
        QTest::newRow("depth word") << u"depth"_s << u"two"_s << u"不是整数"_s;
        QTest::newRow("budget 0") << u"max_pages"_s << u"0"_s << u"不能为0"_s;
        QTest::newRow("budget negative") << u"max_pages"_s << u"-3"_s << u"至少为1"_s;
        QTest::newRow("scope") << u"scope"_s << u"site"_s << u"不是host或domain"_s;
        QTest::newRow("empty follow") << u"follow"_s << u""_s << u"模式为空"_s;
        QTest::newRow("blank skip") << u"skip"_s << u"  "_s << u"模式为空"_s;
        QTest::newRow("control") << u"follow"_s << u"*/a\x01*"_s << u"控制字符"_s;
        QTest::newRow("addresses") << u"max_addresses"_s << u"-5"_s << u"不能为负数"_s;
        QTest::newRow("sitemap") << u"sitemap"_s << u"maybe"_s << u"不是true或false"_s;
    }
    void badInput()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, message);
        const CrawlRule::Key* k = CrawlRule::key(key);
        QVERIFY(k);
        CrawlRule rule;
        const QString wrong = k->set(rule, value);
        QVERIFY2(wrong.contains(message), qPrintable(wrong));
        QCOMPARE(rule, CrawlRule());
    }

    void section()
    {
        IniSection s;
        s.name = u"crawl"_s;
        s.entries = { { 2, u"depth"_s, u"2"_s }, { 3, u"max_pages"_s, u"40"_s }, { 4, u"scope"_s, u"domain"_s },
            { 5, u"follow"_s, u"*/p/* */q/*"_s }, { 6, u"skip"_s, u""_s }, { 7, u"sitemap"_s, u"true"_s } };
        const CrawlRuleLoad ok = CrawlRule::read(&s);
        QVERIFY2(ok.error.isEmpty(), qPrintable(ok.error));
        QCOMPARE(ok.rule.depth, 2);
        QCOMPARE(ok.rule.maxPages, 40);
        QCOMPARE(ok.rule.scope, CrawlRule::Scope::Domain);
        QCOMPARE(ok.rule.follow, QStringList({ u"*/p/*"_s, u"*/q/*"_s }));
        QVERIFY(ok.rule.skip.isEmpty());
        QVERIFY(ok.rule.sitemap);

        s.entries.append({ 8, u"depth"_s, u"-2"_s });
        const CrawlRuleLoad bad = CrawlRule::read(&s);
        QCOMPARE(bad.rule, CrawlRule());
        QVERIFY2(bad.error.contains(u"第8行"_s) && bad.error.contains(u"depth"_s), qPrintable(bad.error));
        s.entries.last() = { 8, u"levels"_s, u"2"_s };
        QVERIFY(CrawlRule::read(&s).error.contains(u"levels"_s));
        QCOMPARE(CrawlRule::read(nullptr).rule, CrawlRule());
    }

    void json()
    {
        CrawlRule rule;
        bool ok = false;
        QCOMPARE(CrawlRule::fromJson(rule.toJson(), &ok), rule);
        QVERIFY(ok);
        rule.depth = 3;
        rule.maxPages = 50;
        rule.scope = CrawlRule::Scope::Domain;
        rule.follow = { u"*/a/*"_s };
        rule.skip = { u"*.php?*"_s, u"*/cal*"_s };
        rule.sitemap = true;
        rule.maxAddressesPerSite = 7;
        rule.maxAddressesPerRun = 70;
        QCOMPARE(CrawlRule::fromJson(rule.toJson(), &ok), rule);
        QVERIFY(ok);
        QCOMPARE(rule.describe(),
            u"depth 3, pages 50, scope domain, follow */a/*, skip *.php?*, skip */cal*, sitemap, addresses 7 per "
            "site, addresses 70 per run"_s);
        QCOMPARE(CrawlRule().describe(), u"default"_s);

        QJsonObject broken = rule.toJson();
        broken[u"depth"_s] = -1;
        QCOMPARE(CrawlRule::fromJson(broken, &ok), CrawlRule());
        QVERIFY(!ok);
        broken = rule.toJson();
        broken[u"follow"_s] = QJsonArray { u""_s };
        CrawlRule::fromJson(broken, &ok);
        QVERIFY(!ok);
    }

    // The default rule reads as runs always read: no depth, no budget.
    void defaults()
    {
        const CrawlRule rule;
        QVERIFY(rule.isDefault());
        QVERIFY(!rule.crawls());
        for (const CrawlRule::Key& k : CrawlRule::keys()) {
            CrawlRule copy;
            const QString stored = k.get(rule);
            if (!stored.isEmpty() && !k.list)
                QVERIFY2(k.set(copy, stored).isEmpty(), k.name);
            QCOMPARE(copy, rule);
        }
    }
};

QTEST_GUILESS_MAIN(TestCrawlRule)
#include "tst_crawlrule.moc"
