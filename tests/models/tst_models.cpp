#include "models/emailkey.h"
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
    void repeatedRowsFollowTheKey();
};

void tst_Models::emailDuplicateRemovalKeepsRowsUntilReset()
{
    // A view repaints from the rows it still knows until the reset begins; those rows must be whole.
    EmailListModel m;
    m.append({ { u"a@x.cn"_qs, u"A"_qs, u"u1"_qs }, { u"a@x.cn"_qs, u"B"_qs, u"u2"_qs },
        { u"b@x.cn"_qs, u"C"_qs, u"u3"_qs } });
    QStringList seenAtBegin;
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
    // Texts of different lengths, Chinese and empty ones among them, so that every row's place in
    // the packed text is checked after each removal.
    const QStringList texts { u"http://a.cn/"_qs, u"b"_qs, u"http://例子.cn/搜索?q=邮箱"_qs, QString(), u"dd"_qs,
        u"http://e.cn/长"_qs };
    m.append(texts.first(3));
    m.append(texts.sliced(3));
    QCOMPARE(m.texts(), texts);
    QCOMPARE(m.data(m.index(2), Qt::DisplayRole).toString(), texts.at(2));
    QVERIFY(m.setData(m.index(1), Qt::Checked, Qt::CheckStateRole));
    m.setChecked(3, true);
    QCOMPARE(m.data(m.index(1), Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    m.removeChecked();
    QCOMPARE(m.texts(), (QStringList { texts.at(0), texts.at(2), texts.at(4), texts.at(5) }));
    QVERIFY(!m.isChecked(1) && !m.isChecked(2));
    m.removeAt(1);
    QCOMPARE(m.texts(), (QStringList { texts.at(0), texts.at(4), texts.at(5) }));
    QCOMPARE(m.at(2), texts.at(5));
    m.removeAt(0);
    QCOMPARE(m.texts(), (QStringList { texts.at(4), texts.at(5) }));
    m.setTexts(texts);
    QCOMPARE(m.texts(), texts);
    m.clear();
    QCOMPARE(m.count(), 0);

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
    QTest::newRow("A B A C A") << QStringList { u"A"_qs, u"B"_qs, u"A"_qs, u"C"_qs, u"A"_qs } << true
                               << QStringList { u"A"_qs, u"B"_qs, u"C"_qs };
    QTest::newRow("case differs, exact") << QStringList { u"x@a.cn"_qs, u"X@a.cn"_qs } << true
                                         << QStringList { u"x@a.cn"_qs, u"X@a.cn"_qs };
    QTest::newRow("case differs, ignored")
        << QStringList { u"x@a.cn"_qs, u"X@a.cn"_qs } << false << QStringList { u"x@a.cn"_qs };
    QTest::newRow("non-ASCII case differs, ignored") << QStringList { u"Émile@例子.cn"_qs, u"émile@例子.cn"_qs,
        u"ÉMILE@例子.CN"_qs, u"Ωmega@x.gr"_qs, u"ωMEGA@X.gr"_qs }
                                                     << false << QStringList { u"Émile@例子.cn"_qs, u"Ωmega@x.gr"_qs };
    QTest::newRow("non-ASCII case differs, exact") << QStringList { u"Émile@例子.cn"_qs, u"émile@例子.cn"_qs,
        u"Émile@例子.cn"_qs } << true << QStringList { u"Émile@例子.cn"_qs, u"émile@例子.cn"_qs };
    QStringList many;
    QStringList manyKept;
    for (int i = 0; i < 3000; ++i) {
        // Repeats far apart and in other case, more addresses than a small table's slots.
        const int n = (i * 7919) % 1000;
        many << (i % 2 ? u"User"_qs : u"user"_qs) + QString::number(n) + u"@example.com"_qs;
        if (!manyKept.contains(many.last(), Qt::CaseInsensitive))
            manyKept << many.last();
    }
    QTest::newRow("3,000 rows, 1,000 addresses") << many << false << manyKept;
    QTest::newRow("one row") << QStringList { u"A"_qs } << true << QStringList { u"A"_qs };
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
    for (int i = 0; i < addresses.size(); ++i)
        hits.append(EmailHit { addresses[i], QString::number(i), u"u"_qs + QString::number(i), {}, {} });
    m.append(hits);
    m.removeDuplicates(exact);
    QStringList got;
    for (const EmailHit& h : m.rows()) {
        got.append(h.address);
        // each survivor is the first row of its address, with that row's title and URL
        QCOMPARE(h.sourceTitle(), QString::number(addresses.indexOf(h.address)));
        QCOMPARE(h.sourceUrl(), u"u"_qs + h.sourceTitle());
    }
    QCOMPARE(got, kept);
}

// The rows are compared where they stand, without keys: they must be the same rows the key finds,
// or the session file would drop other rows than the list. Letters whose folding is not their
// lower case, or lies outside the basic plane, or changes the length, are the ones to check.
void tst_Models::repeatedRowsFollowTheKey()
{
    const QStringList addresses { u"Straße@x.de"_qs, u"STRASSE@x.de"_qs, u"strasse@x.de"_qs, u"STRAẞE@x.de"_qs,
        u"İ@x.tr"_qs, u"i̇@x.tr"_qs, u"ı@x.tr"_qs, u"I@x.tr"_qs, u"σς@x.gr"_qs, u"ΣΣ@x.gr"_qs, u"σσ@x.gr"_qs,
        u"ﬁ@x.cn"_qs, u"fi@x.cn"_qs, u"𐐀@x.us"_qs, u"𐐨@x.us"_qs, u"ᏸ@x.us"_qs, u"Ᏸ@x.us"_qs, u"K@x.cn"_qs,
        u"k@x.cn"_qs, u"µ@x.cn"_qs, u"μ@x.cn"_qs, QString(u'\xd800') + u"@x.cn"_qs, QString(u'\xd800') + u"@X.CN"_qs };
    QList<EmailHit> rows;
    for (const QString& a : addresses)
        rows.append(EmailHit { a, {}, {} });
    for (const bool exact : { true, false }) {
        QList<int> byKey;
        QSet<QString> seen;
        for (int i = 0; i < addresses.size(); ++i) {
            const QString key = emailDuplicateKey(addresses.at(i), exact);
            if (seen.contains(key))
                byKey.append(i);
            seen.insert(key);
        }
        QCOMPARE(duplicateEmailRows(rows, exact), byKey);
    }
}

QTEST_GUILESS_MAIN(tst_Models)
#include "tst_models.moc"
