#include "models/domaincountmodel.h"
#include "models/emaillistmodel.h"
#include "models/emailviewmodel.h"

#include <QAbstractItemModelTester>
#include <QtTest>

namespace {

// A few hundred rows over a handful of domains, with titles and URLs that the filter can meet.
QList<EmailHit> sampleRows(int n, int offset = 0)
{
    // The capital in Example.com makes domain matching and counting meet mixed case.
    static const char16_t* const domains[] = { u"Example.com", u"mail.test", u"corp.cn", u"example.org" };
    QList<EmailHit> rows;
    for (int i = offset; i < offset + n; ++i) {
        const QString d = QString::fromUtf16(domains[i % 4]);
        rows.append({ QStringLiteral("user%1@%2").arg((i * 7919) % 1000, 3, 10, QChar(u'0')).arg(d),
            QStringLiteral("第%1页 标题").arg(i % 10), QStringLiteral("http://site%1.test/p").arg(i % 5), {}, {} });
    }
    return rows;
}

// Texts as the model shows them, top to bottom, so one comparison covers content, order and row
// count.
QStringList column(const QAbstractItemModel& m, int c)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.append(m.index(r, c).data().toString());
    return out;
}

// Reads the list's own rows rather than the view's, so an error in the view's row mapping cannot
// hide in the expected result too.
QStringList addressesWhere(const EmailListModel& list, const std::function<bool(const EmailHit&)>& keep)
{
    QStringList out;
    for (const EmailHit& hit : list.rows()) {
        if (keep(hit))
            out.append(hit.address);
    }
    return out;
}

} // namespace

class tst_emailview : public QObject {
    Q_OBJECT
private slots:
    void filter_data();
    void filter();
    void sortKeepsListOrder();
    void appendsFollowFilterAndSort();
    void resetsAndRemovals();
    void workerThreadGivesSameView();
    void domainCounts();
    void extraColumnAndRowFilter();
};

void tst_emailview::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind"); // 0 address/title/URL contains, 1 domain starts with

    QTest::newRow("address, any case") << u"USER00"_qs << 0;
    QTest::newRow("title") << u"第3页"_qs << 0;
    QTest::newRow("url") << u"site4"_qs << 0;
    QTest::newRow("domain") << u"@example.com"_qs << 1;
    // Example.com and example.org both start with this, so half of the 300 rows match.
    QTest::newRow("domain prefix, any case") << u"@EXAMPLE"_qs << 1;
    QTest::newRow("nothing matches") << u"zzz"_qs << 0;
    // Must find the same 60 rows as plain site4, those with i % 5 == 4.
    QTest::newRow("blank around") << u"  site4 "_qs << 0;
}

void tst_emailview::filter()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    EmailListModel list;
    list.append(sampleRows(300));
    EmailViewModel view(list);
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The spy has to exist before the filter is set, or it would miss the signal.
    QSignalSpy changed(&view, &EmailViewModel::viewChanged);

    view.setFilterText(text);
    const QString needle = text.trimmed();
    const QStringList expected = addressesWhere(list, [&](const EmailHit& h) {
        // The "@" only selects domain matching, so it is cut off. The rest is lowered because
        // domainOf() is expected to return lower case.
        if (kind == 1)
            return EmailViewModel::domainOf(h.address).startsWith(needle.mid(1).toLower());
        return h.address.contains(needle, Qt::CaseInsensitive) || h.sourceTitle().contains(needle, Qt::CaseInsensitive)
            || h.sourceUrl().contains(needle, Qt::CaseInsensitive);
    });
    QCOMPARE(column(view, 0), expected);
    QVERIFY(!changed.isEmpty());
    for (int r = 0; r < view.rowCount(); ++r)
        QCOMPARE(list.at(view.sourceRow(r)).address, view.index(r, 0).data().toString());

    // An empty filter shows everything again, and the last row mapping to itself shows that no
    // stale mapping is left.
    view.setFilterText(QString());
    QCOMPARE(view.rowCount(), 300);
    QCOMPARE(view.sourceRow(299), 299);
}

void tst_emailview::sortKeepsListOrder()
{
    EmailListModel list;
    list.append(sampleRows(300));
    const QList<EmailHit> before = list.rows();
    EmailViewModel view(list);
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);

    for (int c = 0; c < 3; ++c) {
        // Titles repeat every 10 rows and URLs every 5, so columns 1 and 2 are full of ties, while
        // the 300 addresses all differ.
        for (const Qt::SortOrder order : { Qt::AscendingOrder, Qt::DescendingOrder }) {
            view.sort(c, order);
            QCOMPARE(view.rowCount(), 300);
            for (int r = 1; r < view.rowCount(); ++r) {
                const int a = view.sourceRow(r - 1), b = view.sourceRow(r);
                const int cmp = QString::compare(
                    view.index(r - 1, c).data().toString(), view.index(r, c).data().toString(), Qt::CaseInsensitive);
                // Sorted, and equal texts keep their list order.
                QVERIFY2(order == Qt::AscendingOrder ? cmp <= 0 : cmp >= 0, qPrintable(QString::number(r)));
                // This holds for descending order too: it is not the ascending order read
                // backwards.
                if (cmp == 0)
                    QVERIFY(a < b);
            }
        }
    }
    // The list itself is untouched, and list order comes back.
    QCOMPARE(list.rows(), before);
    // Column -1 means no sorting.
    view.sort(-1);
    QCOMPARE(column(view, 0), column(list, 0));

    // Sorted and filtered together.
    view.setFilterText(u"@corp.cn"_qs);
    view.sort(0, Qt::DescendingOrder);
    QStringList expected = addressesWhere(list, [](const EmailHit& h) { return h.address.endsWith(u"@corp.cn"); });
    // Plain comparison is enough here: these addresses are all lower case and differ in their
    // number, so ignoring case would give the same order.
    std::sort(expected.begin(), expected.end(), std::greater<>());
    QCOMPARE(column(view, 0), expected);
}

void tst_emailview::appendsFollowFilterAndSort()
{
    EmailListModel list;
    list.append(sampleRows(200));
    EmailViewModel view(list);
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // List order: new rows show at the end.
    list.append(sampleRows(3, 200));
    QCOMPARE(view.rowCount(), 203);
    QCOMPARE(view.index(202, 0).data().toString(), list.at(202).address);

    // Filtered: only the matching new rows come in, at the end.
    view.setFilterText(u"@mail.test"_qs);
    const int shown = view.rowCount();
    // Rows 203 to 210 hold two of mail.test, 205 and 209. The last one appended, 210, is corp.cn
    // and must stay hidden.
    list.append(sampleRows(8, 203));
    QCOMPARE(view.rowCount(), shown + 2);
    QVERIFY(column(view, 0).last().endsWith(u"@mail.test"));

    // Sorted: every new row takes its place.
    view.setFilterText(QString());
    view.sort(0, Qt::AscendingOrder);
    list.append({ { u"aaa@first.test"_qs, {}, {}, {}, {} }, { u"zzz@last.test"_qs, {}, {}, {}, {} },
        { u"mmm@middle.test"_qs, {}, {}, {}, {} } });
    QStringList sorted = column(view, 0);
    QCOMPARE(sorted.size(), list.count());
    QCOMPARE(sorted.first(), u"aaa@first.test"_qs);
    QCOMPARE(sorted.last(), u"zzz@last.test"_qs);
    QStringList expected = column(list, 0);
    // Folding the case mirrors the view's sorting, which ignores it.
    std::stable_sort(expected.begin(), expected.end(),
        [](const QString& a, const QString& b) { return a.toCaseFolded() < b.toCaseFolded(); });
    QCOMPARE(sorted, expected);

    // A batch too large to place row by row is worked out afresh, with the same result.
    list.append(sampleRows(3000, 300));
    expected = column(list, 0);
    std::stable_sort(expected.begin(), expected.end(),
        [](const QString& a, const QString& b) { return a.toCaseFolded() < b.toCaseFolded(); });
    QCOMPARE(column(view, 0), expected);
}

void tst_emailview::resetsAndRemovals()
{
    EmailListModel list;
    list.append(sampleRows(300));
    EmailViewModel view(list);
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);

    view.setFilterText(u"@example.org"_qs);
    const int before = view.rowCount();
    // View rows 0 and 1 are list rows 3 and 7. The repeated 0 counts once and 100000 is out of
    // range, so three rows go: 300 - 3 = 297. Row 0 is Example.com, hidden by the filter, so the
    // view loses only two.
    list.removeRowsAt({ view.sourceRow(0), view.sourceRow(1), 0, 0, 100000 });
    QCOMPARE(list.count(), 297);
    QCOMPARE(view.rowCount(), before - 2);
    QCOMPARE(
        column(view, 0), addressesWhere(list, [](const EmailHit& h) { return h.address.endsWith(u"@example.org"); }));

    // The generated addresses are all different, so nothing is removed and the view must show the
    // same rows as before.
    list.removeDuplicates(false);
    QCOMPARE(
        column(view, 0), addressesWhere(list, [](const EmailHit& h) { return h.address.endsWith(u"@example.org"); }));

    list.clear();
    QCOMPARE(view.rowCount(), 0);
    // The filter outlives clear(): of these four rows only i = 3 is example.org.
    list.append(sampleRows(4));
    QCOMPARE(view.rowCount(), 1);
}

// Past the threshold the view is worked out on a worker thread; rows appended meanwhile are placed
// when it arrives, and the result is the one the event loop's thread gives.
void tst_emailview::workerThreadGivesSameView()
{
    EmailListModel list;
    list.append(sampleRows(3000));
    EmailViewModel sync(list);
    // A negative threshold keeps this view on the calling thread, so its result can be read at
    // once, without waiting.
    sync.setAsyncThreshold(-1);
    EmailViewModel async(list);
    async.setAsyncThreshold(100);
    QAbstractItemModelTester tester(&async, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // The sort request reaches the second view while its filter is still being worked out, so the
    // final result must reflect both.
    for (EmailViewModel* view : { &sync, &async }) {
        view->setFilterText(u"example"_qs);
        view->sort(1, Qt::DescendingOrder);
    }
    QVERIFY(async.isBusy());
    // This must follow the busy check with no event loop run in between, or the rows might arrive
    // after the result and miss the case meant here. Of the five, 3000, 3003 and 3004 match the
    // filter.
    list.append(sampleRows(5, 3000));
    QTRY_VERIFY(!async.isBusy());
    // The sorting is by title but the addresses are compared, which also shows whether rows with
    // equal titles came out in the same order.
    QCOMPARE(column(async, 0), column(sync, 0));

    // A new filter while one is being worked out replaces it.
    async.setFilterText(u"corp"_qs);
    // Should the result for "corp" still land, the view would show corp.cn rows and the comparison
    // below would fail.
    async.setFilterText(u"@mail"_qs);
    sync.setFilterText(u"@mail"_qs);
    QTRY_VERIFY(!async.isBusy());
    QCOMPARE(column(async, 0), column(sync, 0));
}

void tst_emailview::extraColumnAndRowFilter()
{
    EmailListModel list;
    list.append(sampleRows(300));
    EmailViewModel sync(list);
    sync.setAsyncThreshold(-1);
    EmailViewModel async(list);
    async.setAsyncThreshold(100);
    QAbstractItemModelTester tester(&async, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester syncTester(&sync, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(async.columnCount(), 3);

    // The cell text follows a table that changes after the column is shown.
    QHash<QString, QString> marks;
    list.setExtraColumn(u"验证"_qs, [&marks](const EmailHit& hit) { return marks.value(hit.address); });
    QCOMPARE(async.columnCount(), 4);
    QCOMPARE(async.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), u"验证"_qs);
    QSignalSpy changed(&async, &QAbstractItemModel::dataChanged);
    for (const EmailHit& hit : list.rows())
        marks.insert(hit.address, hit.address.contains(u"corp"_qs) ? u"b"_qs : u"a"_qs);
    list.extraColumnChanged();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(async.index(2, 3).data().toString(), u"b"_qs);

    const auto corpOnly = [&list, &marks](int row) { return marks.value(list.at(row).address) == u"b"; };
    for (EmailViewModel* view : { &sync, &async }) {
        view->setRowFilter(corpOnly);
        view->setFilterText(u"user0"_qs);
        view->sort(3, Qt::AscendingOrder);
    }
    QTRY_VERIFY(!async.isBusy());
    const QStringList expected = addressesWhere(list,
        [](const EmailHit& hit) { return hit.address.contains(u"corp"_qs) && hit.address.startsWith(u"user0"_qs); });
    QCOMPARE(column(async, 0), expected);
    QCOMPARE(column(sync, 0), expected);
    // Rows that come later are placed by both filters.
    list.append(sampleRows(4, 300));
    QTRY_VERIFY(!async.isBusy());
    QCOMPARE(column(async, 0), column(sync, 0));
    for (EmailViewModel* view : { &sync, &async }) {
        view->setRowFilter({});
        view->setFilterText({});
        view->sort(-1);
    }
    QTRY_VERIFY(!async.isBusy());
    QCOMPARE(async.rowCount(), list.count());
    list.setExtraColumn({}, {});
    QCOMPARE(async.columnCount(), 3);
}

void tst_emailview::domainCounts()
{
    EmailListModel list;
    list.append(sampleRows(10));
    DomainCountModel counts(list);
    QAbstractItemModelTester tester(&counts, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // An absent domain counts as 0, so the checks below also fail when a domain is missing.
    const auto countOf = [&counts](const QString& domain) {
        for (int r = 0; r < counts.rowCount(); ++r) {
            if (counts.domain(r) == domain)
                return counts.count(r);
        }
        return 0;
    };
    // Ten rows over four domains: 0, 4 and 8 are Example.com, 1, 5 and 9 mail.test, and the other
    // two domains get two rows each.
    QCOMPARE(counts.rowCount(), 4);
    // Domains are counted in lower case: Example.com and example.com are one.
    QCOMPARE(countOf(u"example.com"_qs), 3);
    QCOMPARE(countOf(u"mail.test"_qs), 3);
    QCOMPARE(countOf(u"corp.cn"_qs), 2);

    list.append({ { u"x@EXAMPLE.COM"_qs, {}, {}, {}, {} }, { u"y@new.test"_qs, {}, {}, {}, {} },
        { u"z@new.test"_qs, {}, {}, {}, {} } });
    QCOMPARE(counts.rowCount(), 5);
    QCOMPARE(countOf(u"example.com"_qs), 4);
    QCOMPARE(countOf(u"new.test"_qs), 2);
    // Column 1 gives the count through data(), where countOf() goes through count().
    QCOMPARE(counts.index(4, 1).data().toInt(), 2);

    list.removeRowsAt({ 10 });
    QCOMPARE(countOf(u"example.com"_qs), 3);
    list.clear();
    QCOMPARE(counts.rowCount(), 0);
}

// Waiting for the worker needs an event loop but no window, so a core application is enough.
QTEST_GUILESS_MAIN(tst_emailview)
#include "tst_emailview.moc"
