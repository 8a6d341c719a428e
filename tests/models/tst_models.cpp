/*
 * Checks the URL, task and email list models directly: what removals leave behind, how ticks
 * behave, and which row survives when duplicates are removed. Each test builds its own models, so
 * none depends on another or on their order. The duplicate test runs once per row of its data
 * function, which gives the addresses, whether case counts, and the addresses expected to remain.
 */
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "tasks/tasklistmodel.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QtTest>

class tst_Models : public QObject {
    Q_OBJECT
private slots:
    void urlListChecksAndRemovals();
    void taskListReplaceKeepsTick();
    void emailDuplicatesKeepFirstRowInOrder_data();
    void emailDuplicatesKeepFirstRowInOrder();
    void emailDuplicateRemovalKeepsRowsUntilReset();
};

void tst_Models::emailDuplicateRemovalKeepsRowsUntilReset()
{
    // A view repaints from the rows it still knows until the reset begins; those rows must be whole.
    EmailListModel m;
    m.append({ { u"a@x.cn"_qs, u"A"_qs, u"u1"_qs }, { u"a@x.cn"_qs, u"B"_qs, u"u2"_qs },
        { u"b@x.cn"_qs, u"C"_qs, u"u3"_qs } });
    QStringList seenAtBegin;
    // The slot runs inside removeDuplicates(), at the moment the reset is announced. Had the rows
    // been moved out or shortened before that, it would collect empty texts or too few.
    connect(&m, &QAbstractItemModel::modelAboutToBeReset, this, [&] {
        for (int r = 0; r < m.rowCount(); ++r)
            seenAtBegin << m.index(r, 0).data().toString();
    });
    m.removeDuplicates(true);
    QCOMPARE(seenAtBegin, (QStringList { u"a@x.cn"_qs, u"a@x.cn"_qs, u"b@x.cn"_qs }));
    QCOMPARE(m.count(), 2);
}

void tst_Models::urlListChecksAndRemovals()
{
    UrlListModel m(true, QStringLiteral("h"));
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.append(QStringList { u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs });
    // The tick is set once through the model interface, as a view does it, and once through
    // setChecked(). removeChecked() has to honour both, so b and c go.
    QVERIFY(m.setData(m.index(1), Qt::Checked, Qt::CheckStateRole));
    m.setChecked(2, true);
    QCOMPARE(m.data(m.index(1), Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    m.removeChecked();
    QCOMPARE(m.texts(), (QStringList { u"a"_qs, u"d"_qs }));
    m.removeAt(0);
    QCOMPARE(m.texts(), QStringList { u"d"_qs });
    m.clear();
    QCOMPARE(m.count(), 0);

    // Without check boxes the role must yield an invalid value: even Qt::Unchecked would make a
    // view draw a box. Setting it must be refused as well.
    UrlListModel plain(false, QString());
    plain.append(u"x"_qs);
    QVERIFY(!plain.data(plain.index(0), Qt::CheckStateRole).isValid());
    QVERIFY(!plain.setData(plain.index(0), Qt::Checked, Qt::CheckStateRole));
}

void tst_Models::taskListReplaceKeepsTick()
{
    TaskListModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.append(TaskRecord { u"a"_qs, u"u"_qs, u"1"_qs, u"3"_qs, u"1"_qs, QString() });
    m.append(TaskRecord { u"b"_qs, {}, {}, {}, {}, {} });
    m.setChecked(1, true);
    // The tick belongs to the row and not to the record, so putting another record in its place
    // must not clear it.
    m.replace(1, TaskRecord { u"c"_qs, {}, {}, {}, {}, u"r"_qs });
    QVERIFY(m.isChecked(1));
    QCOMPARE(m.at(1).name, u"c"_qs);
    QCOMPARE(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), u"网址  (选中列表点右键操作)"_qs);
    m.setAllChecked(false);
    QVERIFY(!m.isChecked(1));
}

void tst_Models::emailDuplicatesKeepFirstRowInOrder_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QStringList>("kept");
    // The copies are not next to each other, so comparing only neighbouring rows would miss them.
    QTest::newRow("A B A C A") << QStringList { u"A"_qs, u"B"_qs, u"A"_qs, u"C"_qs, u"A"_qs } << true
                               << QStringList { u"A"_qs, u"B"_qs, u"C"_qs };
    QTest::newRow("case differs, exact") << QStringList { u"x@a.cn"_qs, u"X@a.cn"_qs } << true
                                         << QStringList { u"x@a.cn"_qs, u"X@a.cn"_qs };
    QTest::newRow("case differs, ignored")
        << QStringList { u"x@a.cn"_qs, u"X@a.cn"_qs } << false << QStringList { u"x@a.cn"_qs };
    // Lowering only ASCII letters would leave four rows here, since É and é, and Ω and ω, would
    // still differ. Two must remain, each in the spelling that came first.
    QTest::newRow("non-ASCII case differs, ignored") << QStringList { u"Émile@例子.cn"_qs, u"émile@例子.cn"_qs,
        u"ÉMILE@例子.CN"_qs, u"Ωmega@x.gr"_qs, u"ωMEGA@X.gr"_qs }
                                                     << false << QStringList { u"Émile@例子.cn"_qs, u"Ωmega@x.gr"_qs };
    QTest::newRow("non-ASCII case differs, exact") << QStringList { u"Émile@例子.cn"_qs, u"émile@例子.cn"_qs,
        u"Émile@例子.cn"_qs } << true << QStringList { u"Émile@例子.cn"_qs, u"émile@例子.cn"_qs };
    QTest::newRow("one row") << QStringList { u"A"_qs } << true << QStringList { u"A"_qs };
    // An empty list must pass through the removal unharmed.
    QTest::newRow("none") << QStringList() << true << QStringList();
}

void tst_Models::emailDuplicatesKeepFirstRowInOrder()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, exact);
    QFETCH(QStringList, kept);
    EmailListModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<EmailHit> hits;
    // Title and URL carry the row's number, which tells rows with the same address apart
    // afterwards.
    for (int i = 0; i < addresses.size(); ++i)
        hits.append(EmailHit { addresses[i], QString::number(i), u"u"_qs + QString::number(i), {}, {} });
    m.append(hits);
    m.removeDuplicates(exact);
    QStringList got;
    // indexOf() respects case and finds the first row with the survivor's spelling. For A B A C A
    // the kept A must have title 0; keeping the last one would give 4.
    for (const EmailHit& h : m.rows()) {
        got.append(h.address);
        // each survivor is the first row of its address, with that row's title and URL
        QCOMPARE(h.sourceTitle, QString::number(addresses.indexOf(h.address)));
    }
    // Compares spelling and order too: a survivor spelled like a later duplicate passes the title
    // check above but fails here.
    QCOMPARE(got, kept);
}

QTEST_GUILESS_MAIN(tst_Models)
#include "tst_models.moc"
