#include "crawl/crawlfrontier.h"

#include <QTest>
#include <functional>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(CrawlRule)

namespace {

// A web as lines "FROM -> TO TO …" (paths on http://s.test unless absolute); "FROM => TO …" gives a
// start page's contact pages.
struct Web {
    QHash<QString, QList<QUrl>> links;
    QHash<QString, QList<QUrl>> contacts;

    static QString full(const QString& u) { return u.startsWith(u"http"_s) ? u : u"http://s.test"_s + u; }
    explicit Web(const QStringList& lines)
    {
        for (const QString& line : lines) {
            const bool contact = line.contains(u"=>"_s);
            const QStringList sides = line.split(contact ? u"=>"_s : u"->"_s);
            QList<QUrl> to;
            for (const QString& t : sides[1].split(u' ', Qt::SkipEmptyParts))
                to << QUrl(full(t));
            (contact ? contacts : links)[full(sides[0].trimmed())] = to;
        }
    }
};

QString shortForm(const QString& url)
{
    return url.startsWith(u"http://s.test"_s) ? url.mid(13) : url;
}

struct Crawl {
    QStringList asked;
    QList<CrawlFrontier::Page> pages;
};

// Reads the web with up to `parallel` pages in flight, answering the newest first when `newestFirst`
// (so that answers come in another order than the asks), and `stopAfter` pages asked (-1: all).
Crawl run(CrawlFrontier& frontier, const Web& web, int parallel, bool newestFirst, int stopAfter = -1)
{
    Crawl crawl;
    QList<CrawlFrontier::Page> flying;
    for (int guard = 0; guard < 10000; ++guard) {
        while (flying.size() < parallel && (stopAfter < 0 || crawl.asked.size() < stopAfter)) {
            const std::optional<CrawlFrontier::Page> page = frontier.takeAny();
            if (!page)
                break;
            crawl.asked << shortForm(page->url);
            crawl.pages << *page;
            flying << *page;
        }
        if (flying.isEmpty())
            break;
        const CrawlFrontier::Page page = newestFirst ? flying.takeLast() : flying.takeFirst();
        frontier.done(page.site, page.order, web.links.value(page.url), web.contacts.value(page.url));
    }
    return crawl;
}

} // namespace

class TestCrawlFrontier : public QObject {
    Q_OBJECT
private slots:
    void order_data()
    {
        QTest::addColumn<CrawlRule>("rule");
        QTest::addColumn<QStringList>("starts");
        QTest::addColumn<QStringList>("web");
        QTest::addColumn<QStringList>("expected");

        const auto rule = [](int depth, int pages = 0) {
            CrawlRule r;
            r.depth = depth;
            r.maxPages = pages;
            return r;
        };
        const QStringList start = { u"/"_s };
        const QStringList tree
            = { u"/ -> /a /b"_s, u"/a -> /c /d"_s, u"/b -> /e /a /c"_s, u"/c -> /f"_s, u"/e -> /g"_s, u"/f -> /h"_s };
        QTest::newRow("default: contact pages only")
            << CrawlRule() << start << QStringList({ u"/ -> /a /b"_s, u"/ => /k /j"_s })
            << QStringList({ u"/"_s, u"/k"_s, u"/j"_s });
        QTest::newRow("depth 1") << rule(1) << start << tree << QStringList({ u"/"_s, u"/a"_s, u"/b"_s });
        QTest::newRow("depth 2 breadth first")
            << rule(2) << start << tree << QStringList({ u"/"_s, u"/a"_s, u"/b"_s, u"/c"_s, u"/d"_s, u"/e"_s });
        QTest::newRow("depth 3") << rule(3) << start << tree
                                 << QStringList(
                                        { u"/"_s, u"/a"_s, u"/b"_s, u"/c"_s, u"/d"_s, u"/e"_s, u"/f"_s, u"/g"_s });
        QTest::newRow("budget") << rule(3, 4) << start << tree << QStringList({ u"/"_s, u"/a"_s, u"/b"_s, u"/c"_s });
        QTest::newRow("contact pages first, within the budget")
            << rule(2, 4) << start << (QStringList(tree) << u"/ => /k /a"_s)
            << QStringList({ u"/"_s, u"/k"_s, u"/a"_s, u"/b"_s });
        QTest::newRow("contact page links follow")
            << rule(2) << start << QStringList({ u"/ -> /a"_s, u"/ => /k"_s, u"/k -> /m"_s, u"/a -> /n"_s })
            << QStringList({ u"/"_s, u"/k"_s, u"/a"_s, u"/m"_s, u"/n"_s });
        QTest::newRow("loop") << rule(5) << start << QStringList({ u"/ -> /a"_s, u"/a -> / /b /a"_s, u"/b -> /a /"_s })
                              << QStringList({ u"/"_s, u"/a"_s, u"/b"_s });
        QTest::newRow("calendar trap bounded by depth")
            << rule(3) << QStringList({ u"/cal?d=1"_s })
            << QStringList({ u"/cal?d=1 -> /cal?d=2"_s, u"/cal?d=2 -> /cal?d=3"_s, u"/cal?d=3 -> /cal?d=4"_s,
                   u"/cal?d=4 -> /cal?d=5"_s })
            << QStringList({ u"/cal?d=1"_s, u"/cal?d=2"_s, u"/cal?d=3"_s, u"/cal?d=4"_s });
        QTest::newRow("same page, other spellings")
            << rule(1) << start << QStringList({ u"/ -> /a#x /a http://S.TEST:80/a /./b /b#"_s })
            << QStringList({ u"/"_s, u"/a"_s, u"/b"_s });
        QTest::newRow("out of scope and binary")
            << rule(2) << start
            << QStringList(
                   { u"/ -> http://other.test/x /a /p.pdf http://www.s.test/y"_s, u"http://other.test/x -> /z"_s })
            << QStringList({ u"/"_s, u"/a"_s });
        CrawlRule domain = rule(1);
        domain.scope = CrawlRule::Scope::Domain;
        QTest::newRow("domain scope") << domain << QStringList({ u"http://www.ex.com/"_s })
                                      << QStringList({ u"http://www.ex.com/ -> http://shop.ex.com/ http://ex.org/"_s })
                                      << QStringList({ u"http://www.ex.com/"_s, u"http://shop.ex.com/"_s });
        CrawlRule follow = rule(2);
        follow.follow = { u"*/p/*"_s, u"*/list*"_s };
        follow.skip = { u"*/p/2*"_s };
        QTest::newRow("follow and skip") << follow << start
                                         << QStringList({ u"/ -> /p/1 /q/1 /p/2 /list2 /p/3"_s,
                                                u"/list2 -> /p/4 /p/25 /q/2"_s, u"/ => /k"_s })
                                         << QStringList(
                                                { u"/"_s, u"/k"_s, u"/p/1"_s, u"/list2"_s, u"/p/3"_s, u"/p/4"_s });
        QTest::newRow("found again deeper keeps its place")
            << rule(2) << start << QStringList({ u"/ -> /a /b"_s, u"/a -> /x"_s, u"/b -> /y /x"_s })
            << QStringList({ u"/"_s, u"/a"_s, u"/b"_s, u"/x"_s, u"/y"_s });
        // A collection task: several listing pages, their detail pages read once.
        QTest::newRow("listing pages") << rule(1) << QStringList({ u"/l1"_s, u"/l2"_s, u"/l3"_s })
                                       << QStringList({ u"/l1 -> /d1 /d2"_s, u"/l2 -> /d2 /d3 /l1"_s, u"/l3 -> /d4"_s })
                                       << QStringList(
                                              { u"/l1"_s, u"/l2"_s, u"/l3"_s, u"/d1"_s, u"/d2"_s, u"/d3"_s, u"/d4"_s });
    }
    void order()
    {
        QFETCH(CrawlRule, rule);
        QFETCH(QStringList, starts);
        QFETCH(QStringList, web);
        QFETCH(QStringList, expected);
        const Web graph(web);
        // One page at a time, several at once, answers in another order: one order of pages.
        for (const auto& [parallel, newestFirst] : { std::pair { 1, false }, { 3, false }, { 3, true }, { 8, true } }) {
            CrawlFrontier frontier(rule);
            const int site = frontier.addSite(QUrl(Web::full(starts[0])));
            for (qsizetype i = 1; i < starts.size(); ++i)
                frontier.addStart(site, QUrl(Web::full(starts[i])));
            const Crawl crawl = run(frontier, graph, parallel, newestFirst);
            QCOMPARE(crawl.asked, expected);
            QVERIFY(frontier.allFinished());
            for (const CrawlFrontier::Page& p : crawl.pages)
                QCOMPARE(p.order, crawl.pages.indexOf(p));
        }
    }

    // Pages carry how they were reached: depth, the page linking them and their listing page.
    void provenance()
    {
        CrawlRule rule;
        rule.depth = 2;
        const Web web({ u"/l1 -> /d1"_s, u"/l2 -> /d1 /d2"_s, u"/d2 -> /e"_s });
        CrawlFrontier frontier(rule);
        frontier.addSite(QUrl(Web::full(u"/l1"_s)));
        frontier.addStart(0, QUrl(Web::full(u"/l2"_s)));
        const Crawl crawl = run(frontier, web, 4, true);
        QCOMPARE(crawl.asked, QStringList({ u"/l1"_s, u"/l2"_s, u"/d1"_s, u"/d2"_s, u"/e"_s }));
        const auto& p = crawl.pages;
        QCOMPARE(p[2].via, Web::full(u"/l1"_s));
        QCOMPARE(p[2].root, 0);
        QCOMPARE(p[3].root, 1);
        QCOMPARE(p[4].depth, 2);
        QCOMPARE(p[4].via, Web::full(u"/d2"_s));
        QCOMPARE(p[4].root, 1);
        QCOMPARE(p[4].kind, CrawlFrontier::Kind::Link);
    }

    // Many sites at once: a site waiting for its pages does not hold up the others.
    void sites()
    {
        CrawlRule rule;
        rule.depth = 1;
        rule.maxPages = 2;
        CrawlFrontier frontier(rule);
        frontier.addSite(QUrl(u"http://a.test/"_s));
        frontier.addSite(QUrl(u"http://b.test/"_s));
        const auto first = frontier.takeAny();
        const auto second = frontier.takeAny();
        QVERIFY(first && second);
        QCOMPARE(first->site, 0);
        QCOMPARE(second->site, 1);
        QVERIFY(!frontier.takeAny()); // both wait for their start pages
        frontier.done(1, 0, { QUrl(u"http://b.test/x"_s), QUrl(u"http://b.test/y"_s) });
        const auto third = frontier.takeAny();
        QVERIFY(third);
        QCOMPARE(third->url, u"http://b.test/x"_s);
        QVERIFY(!frontier.takeAny()); // b used its budget; a still waits
        QVERIFY(frontier.budgetReached(1));
        frontier.done(1, 1, {});
        QVERIFY(frontier.finished(1));
        QVERIFY(!frontier.finished(0));
        frontier.done(0, 0, {});
        QVERIFY(frontier.allFinished());
        QVERIFY(!frontier.budgetReached(0));
        QCOMPARE(frontier.totalAsked(), 3);
    }

    // A crawl stopped anywhere and resumed from its stored state asks the same pages in the same
    // order; only the pages in flight at the stop are asked again.
    void resume()
    {
        CrawlRule rule;
        rule.depth = 3;
        rule.maxPages = 12;
        rule.follow = { u"*"_s };
        QStringList lines;
        for (int i = 0; i < 20; ++i)
            lines << u"/%1 -> /%2 /%3 /%4"_s.arg(i).arg(2 * i + 1).arg(2 * i + 2).arg(i / 2);
        lines << u"/0 => /k"_s;
        const Web web(lines);
        CrawlFrontier whole(rule);
        whole.addSite(QUrl(Web::full(u"/0"_s)));
        const QStringList expected = run(whole, web, 3, true).asked;
        QCOMPARE(expected.size(), 12);

        for (int stop = 1; stop < 12; ++stop) {
            CrawlFrontier first(rule);
            first.addSite(QUrl(Web::full(u"/0"_s)));
            const Crawl before = run(first, web, 3, true, stop);
            // The pages still in flight at the stop are the ones never answered.
            const QJsonObject stored = first.toJson();
            CrawlFrontier second;
            QVERIFY(second.fromJson(stored));
            QCOMPARE(second.rule(), rule);
            const Crawl after = run(second, web, 3, false);
            QStringList joined = before.asked;
            for (const QString& u : after.asked) {
                if (!joined.contains(u))
                    joined << u;
            }
            QCOMPARE(joined, expected);
            QCOMPARE(second.toJson().value(u"sites"_s), [&] {
                CrawlFrontier again;
                again.fromJson(second.toJson());
                return again.toJson().value(u"sites"_s);
            }());
        }
        CrawlFrontier broken;
        QVERIFY(!broken.fromJson(QJsonObject { { u"rule"_s, QJsonObject { { u"depth"_s, -1 } } } }));
    }

    void sitemapSeeds()
    {
        CrawlRule rule;
        rule.depth = 1;
        rule.sitemap = true;
        rule.skip = { u"*/private*"_s };
        CrawlFrontier frontier(rule);
        frontier.addSite(QUrl(u"http://s.test/"_s));
        frontier.beginSitemap(0);
        const auto start = frontier.take(0);
        QVERIFY(start);
        frontier.done(0, 0, { QUrl(u"http://s.test/a"_s) });
        // The start page's own links come before the sitemap's: they may go while it is read.
        QCOMPARE(frontier.take(0)->url, u"http://s.test/a"_s);
        QVERIFY(!frontier.take(0));
        frontier.addSitemapUrls(0,
            { QUrl(u"http://s.test/s1"_s), QUrl(u"http://s.test/a"_s), QUrl(u"http://s.test/private/x"_s),
                QUrl(u"http://elsewhere.test/"_s), QUrl(u"http://s.test/s2"_s) });
        QVERIFY(!frontier.take(0));
        frontier.endSitemap(0);
        const auto s1 = frontier.take(0);
        QCOMPARE(s1->url, u"http://s.test/s1"_s);
        QCOMPARE(s1->kind, CrawlFrontier::Kind::Sitemap);
        QCOMPARE(s1->depth, 1);
        QCOMPARE(frontier.take(0)->url, u"http://s.test/s2"_s);
        QVERIFY(!frontier.take(0));
    }

    void addressLimits()
    {
        CrawlRule rule;
        rule.depth = 1;
        rule.maxAddressesPerSite = 3;
        rule.maxAddressesPerRun = 5;
        CrawlFrontier frontier(rule);
        frontier.addSite(QUrl(u"http://a.test/"_s));
        frontier.addSite(QUrl(u"http://b.test/"_s));
        frontier.take(0);
        frontier.take(1);
        QVERIFY(frontier.done(0, 0, { QUrl(u"http://a.test/1"_s) }));
        frontier.addAddresses(0, 3);
        QVERIFY(frontier.stopped(0));
        QVERIFY(!frontier.take(0));
        QVERIFY(frontier.finished(0));
        QVERIFY(frontier.done(1, 0, { QUrl(u"http://b.test/1"_s), QUrl(u"http://b.test/2"_s) }));
        frontier.addAddresses(1, 1);
        const auto b1 = frontier.take(1);
        const auto b2 = frontier.take(1);
        QVERIFY(b1 && b2);
        frontier.addAddresses(1, 1);
        QVERIFY(frontier.runStopped());
        // A page asked before the stop was committed: its rows are not kept.
        QVERIFY(!frontier.done(1, b2->order, {}));
        QVERIFY(frontier.allFinished() == false || frontier.inFlight(1) == 1);
    }

    void redirects()
    {
        CrawlRule rule;
        rule.depth = 1;
        CrawlFrontier frontier(rule);
        frontier.addSite(QUrl(u"http://s.test/"_s));
        frontier.take(0);
        frontier.done(0, 0, { QUrl(u"http://s.test/old"_s), QUrl(u"http://s.test/new"_s), QUrl(u"http://s.test/z"_s) });
        const auto old = frontier.take(0);
        QVERIFY(frontier.claimFinalUrl(0, QUrl(u"http://s.test/new#x"_s)));
        // The page the redirect ended on is read once.
        QCOMPARE(frontier.take(0)->url, u"http://s.test/z"_s);
        QVERIFY(!frontier.claimFinalUrl(0, QUrl(u"http://s.test/"_s)));
        QVERIFY(frontier.claimFinalUrl(0, QUrl(old->url)));
    }
};

QTEST_GUILESS_MAIN(TestCrawlFrontier)
#include "tst_crawlfrontier.moc"
