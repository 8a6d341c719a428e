#include "tasks/taskfile.h"
#include "tasks/urlexpansion.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Tasks = QList<TaskRecord>;
// Lets QTest's data columns, which store their cells as QVariant, hold a TaskRecord.
Q_DECLARE_METATYPE(TaskRecord)

namespace {
// Encodes to 51 bytes: six field marks (18), the name as four two-byte characters (8), the
// template (19), three digits (3) and the end mark (3).
TaskRecord sample()
{
    return { QStringLiteral("任务名称"), QStringLiteral("../file_0[page].htm"), QStringLiteral("1"),
        QStringLiteral("3"), QStringLiteral("1"), QString() };
}

// Builds a record from first page, last page and multiple, in that order. The default template
// turns page 7 into "u7", which is the form the helpers in expansion_data produce.
TaskRecord pages(const QString& f, const QString& l, const QString& m, const QString& url = QStringLiteral("u[page]"))
{
    return { QStringLiteral("t"), url, f, l, m, QString() };
}

// The fallback text differs from the empty array expected for "no tasks", so a file that was never
// written fails that row.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
} // namespace

class TstTaskFile : public QObject {
    Q_OBJECT
private slots:
    void writtenForm_data();
    void writtenForm();
    void load_data();
    void load();
    void encodingRoundTrip();
    void unreadableAndUnwritable();
    void markInside();
    void readBytes_data();
    void readBytes();
    void charactersGbkLacks();

    void expansion_data();
    void expansion();
    void readWholeNumber_data();
    void readWholeNumber();
    void largeRanges();
};

void TstTaskFile::writtenForm_data()
{
    QTest::addColumn<Tasks>("tasks");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("51-byte example") << Tasks {
        sample()
    } << QByteArray("[#]\xC8\xCE\xCE\xF1\xC3\xFB\xB3\xC6[#]../file_0[page].htm[#]1[#]3[#]1[#][\\]");
    // Empty fields keep their marks, so a record has six [#] whatever it holds.
    QTest::newRow("six empty fields") << Tasks { TaskRecord {} } << QByteArray("[#][#][#][#][#][#][\\]");
    QTest::newRow("empty fields between others")
        << Tasks { TaskRecord { QStringLiteral("a"), {}, QStringLiteral("1"), {}, {}, QStringLiteral("r") } }
        << QByteArray("[#]a[#][#]1[#][#][#]r[\\]");
    // Records follow each other without a line break.
    QTest::newRow("two tasks on one line")
        << Tasks { pages(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1")), TaskRecord {} }
        << QByteArray("[#]t[#]u[page][#]1[#]2[#]1[#][\\][#][#][#][#][#][#][\\]");
    QTest::newRow("no tasks") << Tasks {} << QByteArray();
}

// Goes both ways: the bytes on disk must match exactly, and reading them must give equal records.
void TstTaskFile::writtenForm()
{
    QFETCH(Tasks, tasks);
    QFETCH(QByteArray, bytes);
    // Checks the literal in the table itself, since a mistyped escape there would change its
    // length.
    if (tasks == Tasks { sample() })
        QCOMPARE(bytes.size(), 51);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nr.ini"));
    QString error;
    QVERIFY2(TaskFile::write(path, tasks, &error), qPrintable(error));
    QCOMPARE(fileBytes(path), bytes);
    const auto back = TaskFile::read(path, &error);
    QVERIFY(back);
    QCOMPARE(*back, tasks);
}

void TstTaskFile::load_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Tasks>("tasks");

    const TaskRecord a { QStringLiteral("a"), QStringLiteral("u"), QStringLiteral("1"), QStringLiteral("2"),
        QStringLiteral("3"), QStringLiteral("r") };
    const TaskRecord b { QStringLiteral("b"), {}, {}, {}, {}, {} };
    QTest::newRow("empty file") << QString() << Tasks {};
    // Only [\] completes a record, so six well-formed fields without it yield nothing.
    QTest::newRow("no record mark") << QStringLiteral("[#]a[#]u[#]1[#]2[#]3[#]r") << Tasks {};
    QTest::newRow("text after the last record")
        << QStringLiteral("[#]a[#]u[#]1[#]2[#]3[#]r[\\]\r\n[#]half") << Tasks { a };
    // The first line break lands in front of the second record's first [#], where text is ignored;
    // the last one follows the final end mark.
    QTest::newRow("line breaks between records")
        << QStringLiteral("[#]a[#]u[#]1[#]2[#]3[#]r[\\]\r\n[#]b[#][#][#][#][#][\\]\r\n") << Tasks { a, b };
    QTest::newRow("text before the first field mark is ignored")
        << QStringLiteral("junk[#]a[#]u[#]1[#]2[#]3[#]r[\\]") << Tasks { a };
    QTest::newRow("fewer pieces leave the rest empty") << QStringLiteral("[#]b[\\]") << Tasks { b };
    // An end mark alone is enough to make a record; with no [#] before it, all six fields stay
    // empty.
    QTest::newRow("record without any field mark") << QStringLiteral("only text[\\]") << Tasks { TaskRecord {} };
    // Cutting at [#] gives the ignored text before the first mark as piece one and the six fields
    // as pieces two to seven; "extra" is the eighth.
    QTest::newRow("pieces after the seventh are dropped")
        << QStringLiteral("[#]a[#]u[#]1[#]2[#]3[#]r[#]extra[\\]") << Tasks { a };
    // The cut at [\] comes first, so "[#]a" is a record of its own. In the rest, "b" stands before
    // the first [#] and is lost, and each later value moves up one field: "u" becomes the name.
    QTest::newRow("a field holding [\\] splits its record")
        << QStringLiteral("[#]a[\\]b[#]u[#]1[#]2[#]3[#]r[\\]")
        << Tasks { TaskRecord { QStringLiteral("a"), {}, {}, {}, {}, {} },
               TaskRecord { QStringLiteral("u"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                   QStringLiteral("r"), {} } };
    // "[/]" resembles the end mark but is ordinary text and stays in the name.
    QTest::newRow("marks are case- and byte-exact")
        << QStringLiteral("[#]a[/][\\]") << Tasks { TaskRecord { QStringLiteral("a[/]"), {}, {}, {}, {}, {} } };
}

void TstTaskFile::load()
{
    QFETCH(QString, text);
    QFETCH(Tasks, tasks);
    QCOMPARE(TaskFile::fromText(text), tasks);
}

// Uses text outside GBK to show that the file holds GB18030, which extends GBK with four-byte
// codes.
void TstTaskFile::encodingRoundTrip()
{
    // GBK text beside characters that GBK lacks (U+20000, U+0100): those must survive, not become "?".
    const Tasks tasks { TaskRecord { QStringLiteral("邮件采集"), QStringLiteral("http://例子.cn/p[page]"),
                            QStringLiteral("01"), QStringLiteral("3"), QStringLiteral("1"),
                            QString::fromUcs4(U"\U00020000 \u0100 é") },
        TaskRecord {} };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nr.ini"));
    QVERIFY(TaskFile::write(path, tasks, nullptr));
    const QByteArray first = fileBytes(path);
    // No UTF-8 byte order mark may precede the first record.
    QVERIFY(!first.startsWith("\xEF\xBB\xBF"));
    QVERIFY(first.contains("\xD3\xCA\xBC\xFE\xB2\xC9\xBC\xAF")); // 邮件采集 in GBK
    // None of the texts contains a question mark, so one in the file would be a replaced
    // character.
    QVERIFY(!first.contains('?'));
    QVERIFY(first.contains("\x95\x32\x82\x36")); // U+20000

    const auto back = TaskFile::read(path, nullptr);
    QVERIFY(back);
    QCOMPARE(*back, tasks);
    // Writing the records just read must reproduce the file, so repeated load and save cycles do
    // not alter it.
    QVERIFY(TaskFile::write(path, *back, nullptr));
    QCOMPARE(fileBytes(path), first);
}

// Failures must return an empty result and fill the error text, and a failed write must leave what
// is already there untouched.
void TstTaskFile::unreadableAndUnwritable()
{
    QTemporaryDir dir;
    // Permissions do not stop root: a directory in the file's place, and a path under a regular file.
    const QString isDir = dir.filePath(QStringLiteral("nr.ini"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("nr.ini")));
    const QString plain = dir.filePath(QStringLiteral("plain"));
    const QString underPlain = dir.filePath(QStringLiteral("plain/nr.ini"));
    {
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[#]keep[#][#][#][#][#][\\]");
    }

    // A missing file counts as an error here, unlike an empty text, which load_data expects to
    // parse as zero tasks.
    for (const QString& path : QStringList { isDir, underPlain, dir.filePath(QStringLiteral("missing")) }) {
        QString error;
        QVERIFY(!TaskFile::read(path, &error));
        QVERIFY2(!error.isEmpty(), qPrintable(path));
    }
    // The missing path is left out because writing there creates the file, as writtenForm relies
    // on.
    for (const QString& path : QStringList { isDir, underPlain }) {
        QString error;
        QVERIFY(!TaskFile::write(path, { sample() }, &error));
        QVERIFY2(!error.isEmpty(), qPrintable(path));
    }
    QVERIFY(QFileInfo(isDir).isDir());
    QCOMPARE(fileBytes(plain), QByteArray("[#]keep[#][#][#][#][#][\\]"));
}

// Returns the mark found in a field, or an empty string if there is none, so the caller can name
// it in a message.
void TstTaskFile::markInside()
{
    QCOMPARE(TaskFile::markInside(sample()), QString());
    TaskRecord t = sample();
    t.remark = QStringLiteral("a[#]b");
    QCOMPARE(TaskFile::markInside(t), QStringLiteral("[#]"));
    t = sample();
    t.name = QStringLiteral("x[\\]");
    QCOMPARE(TaskFile::markInside(t), QStringLiteral("[\\]"));
    // Has the characters of both marks but neither in one piece: "[#" is followed by a backslash,
    // and the spaces break up the other.
    t.name = QStringLiteral("[#\\] [ # ]");
    QCOMPARE(TaskFile::markInside(t), QString());
}

void TstTaskFile::readBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("literal");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<int>("badLine");
    QTest::addColumn<QString>("badLineText");
    QTest::addColumn<Tasks>("tasks");

    const QString text = QStringLiteral("[#]企业名录[#]http://a.test/[page][#]1[#]3[#]1[#]备注[\\]");
    const Tasks named = TaskFile::fromText(text);
    const QByteArray utf8 = text.toUtf8();
    QTest::newRow("GBK") << TaskFile::encode(text) << false << false << 0 << QString() << named;
    QTest::newRow("UTF-8") << utf8 << false << true << 0 << QString() << named;
    QTest::newRow("UTF-8 with a byte-order mark")
        << QByteArray("\xEF\xBB\xBF" + utf8) << false << true << 0 << QString() << named;
    QTest::newRow("UTF-8, literal mode") << utf8 << true << false << 0 << QString()
                                         << TaskFile::fromText(TaskFile::decode(utf8));
    QTest::newRow("ASCII") << QByteArray("[#]a[#]u[#]1[#]2[#]1[#][\\]") << false << false << 0 << QString()
                           << Tasks { TaskRecord { QStringLiteral("a"), QStringLiteral("u"), QStringLiteral("1"),
                                  QStringLiteral("2"), QStringLiteral("1"), QString() } };
    QTest::newRow("junk line before a record")
        << QByteArray("junk\n[#]a[#][#][#][#][#][\\]") << false << false << 0 << QString()
        << Tasks { TaskRecord { QStringLiteral("a"), {}, {}, {}, {}, {} } };
    QTest::newRow("GBK that looks like UTF-8 at first")
        << TaskFile::encode(QStringLiteral("联通[#]a[#][#][#][#][#][\\]")) << false << false << 0 << QString()
        << Tasks { TaskRecord { QStringLiteral("a"), {}, {}, {}, {}, {} } };
    for (const char* bad : { "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xBD" }) {
        const QByteArray bytes = QByteArray("[#]") + bad + "[#][#][#][#][#][\\]";
        QTest::addRow("not UTF-8: %s", bytes.toHex().constData())
            << bytes << false << false << 0 << QString() << TaskFile::fromText(TaskFile::decode(bytes));
    }
    QTest::newRow("not UTF-8: cut short at the end")
        << QByteArray("[#]a[#][#][#][#][#][\\]\xE4\xBD") << false << false << 0 << QString()
        << Tasks { TaskRecord { QStringLiteral("a"), {}, {}, {}, {}, {} } };
    QTest::newRow("empty") << QByteArray() << false << false << 0 << QString() << Tasks {};
    QTest::newRow("blank lines") << QByteArray("\r\n  \n\t") << false << false << 0 << QString() << Tasks {};

    QTest::newRow("text without marks") << QByteArray("hello\nworld") << false << false << 1 << QStringLiteral("hello")
                                        << Tasks {};
    QTest::newRow("after blank lines") << QByteArray("\n \r\n\tjunk here \r\nmore") << false << false << 3
                                       << QStringLiteral("junk here") << Tasks {};
    QTest::newRow("fields without a record mark") << QByteArray("[#]a[#]b[#]1[#]2[#]1[#]") << false << false << 1
                                                  << QStringLiteral("[#]a[#]b[#]1[#]2[#]1[#]") << Tasks {};
    QTest::newRow("record mark before the fields")
        << QByteArray("x[\\]y[#]") << false << false << 1 << QStringLiteral("x[\\]y[#]") << Tasks {};
    QTest::newRow("control characters shown as replacements")
        << QByteArray("\x01\x02"
                      "abc\x7f")
        << false << false << 1 << QStringLiteral("\uFFFD\uFFFDabc\uFFFD") << Tasks {};
    QTest::newRow("long line shortened") << QByteArray(100, 'x') << false << false << 1
                                         << QString(40, u'x') + QStringLiteral("…") << Tasks {};
    QTest::newRow("UTF-8 junk") << QStringLiteral("浙江省企业名录\n").toUtf8() << false << true << 1
                                << QStringLiteral("浙江省企业名录") << Tasks {};
    QTest::newRow("junk, literal mode") << QByteArray("hello\nworld") << true << false << 0 << QString() << Tasks {};
}

void TstTaskFile::readBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, literal);
    const TaskFile::Contents contents = TaskFile::readBytes(bytes, literal);
    QTEST(contents.utf8, "utf8");
    QTEST(contents.badLine, "badLine");
    QTEST(contents.badLineText, "badLineText");
    QTEST(contents.tasks, "tasks");
    QCOMPARE(contents.refused(), contents.badLine > 0);
    if (contents.refused()) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nr.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        QString error;
        QVERIFY(!TaskFile::read(path, &error));
        QCOMPARE(error,
            QStringLiteral("it holds no task record (line %1: \"%2\")")
                .arg(contents.badLine)
                .arg(contents.badLineText));
    }
}

void TstTaskFile::charactersGbkLacks()
{
    const Tasks tasks { TaskRecord { QString::fromUcs4(U"企业\U0001F600名录 é ü"), QStringLiteral("http://a.test/"), {},
                            {}, {}, QString::fromUcs4(U"\U00020000\u0100\U0001F600\u0085") },
        TaskRecord { QStringLiteral("\u20AC"), {}, {}, {}, {}, {} } };
    const QList<char32_t> lacking = TaskFile::charactersGbkLacks(tasks);
    QCOMPARE(lacking, (QList<char32_t> { 0x1F600, 0x20000, 0x100, 0x85 }));
    QCOMPARE(TaskFile::describeCharacters(lacking),
        QString::fromUcs4(U"\U0001F600 (U+1F600), \U00020000 (U+20000), \u0100 (U+0100), ? (U+0085)"));
    QCOMPARE(TaskFile::describeCharacters(lacking, 2),
        QString::fromUcs4(U"\U0001F600 (U+1F600), \U00020000 (U+20000), … (+2)"));
    QVERIFY(TaskFile::charactersGbkLacks({ sample() }).isEmpty());
}

// The expected lists follow one rule: i runs from the first page up to the last page divided by
// the multiple, and each URL holds i times the multiple. The first page is therefore not divided.
// For 1..25 x10, i goes from 1 to 2 and gives 10 and 20.
void TstTaskFile::expansion_data()
{
    QTest::addColumn<TaskRecord>("task");
    QTest::addColumn<QStringList>("urls");

    auto values = [](std::initializer_list<qint64> v) {
        QStringList out;
        for (qint64 p : v)
            out.append(QStringLiteral("u") + QString::number(p));
        return out;
    };
    // Counts up to and including the upper end, so stepped(0, 100, 10) gives eleven URLs.
    auto stepped = [](qint64 from, qint64 to, qint64 step) {
        QStringList out;
        for (qint64 p = from; p <= to; p += step)
            out.append(QStringLiteral("u") + QString::number(p));
        return out;
    };
    QTest::newRow("1..3 x1") << pages(QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1"))
                             << values({ 1, 2, 3 });
    QTest::newRow("0..100 x10") << pages(QStringLiteral("0"), QStringLiteral("100"), QStringLiteral("10"))
                                << stepped(0, 100, 10);
    QTest::newRow("1..100 x10") << pages(QStringLiteral("1"), QStringLiteral("100"), QStringLiteral("10"))
                                << stepped(10, 100, 10);
    QTest::newRow("1..25 x10") << pages(QStringLiteral("1"), QStringLiteral("25"), QStringLiteral("10"))
                               << values({ 10, 20 });
    // 5 / 10 is 0, which lies below the start of 2, so the range is empty.
    QTest::newRow("2..5 x10") << pages(QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("10")) << QStringList();
    QTest::newRow("3..1 x1") << pages(QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("1")) << QStringList();
    QTest::newRow("0..500 x50") << pages(QStringLiteral("0"), QStringLiteral("500"), QStringLiteral("50"))
                                << stepped(0, 500, 50);
    QTest::newRow("leading zero") << pages(QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("1"))
                                  << values({ 1, 2 });
    QTest::newRow("blanks around numbers")
        << pages(QStringLiteral(" 1"), QStringLiteral("2 "), QStringLiteral("\t1")) << values({ 1, 2 });
    // -5 / 2 truncates to -2, so i takes the single value -2 and the page is -4. Rounding down to
    // -3 would leave the range empty.
    QTest::newRow("negative, truncated toward zero")
        << pages(QStringLiteral("-2"), QStringLiteral("-5"), QStringLiteral("2")) << values({ -4 });
    // -1 / -2 truncates to 0, so i runs from -3 to 0 and the pages fall from 6 to 0.
    QTest::newRow("negative multiple") << pages(QStringLiteral("-3"), QStringLiteral("-1"), QStringLiteral("-2"))
                                       << values({ 6, 4, 2, 0 });
    // The range ends on the largest 32-bit int, so a counter of that width could not step past it
    // to finish.
    QTest::newRow("64-bit page values") << pages(QStringLiteral("2147483646"), QStringLiteral("2147483647"),
        QStringLiteral("1")) << values({ 2147483646, 2147483647 });
    // The last page divided by the multiple is 1, so i takes -1, 0 and 1; the first product,
    // 2147483648, no longer fits 32 bits.
    QTest::newRow("i x M beyond 32 bits") << pages(QStringLiteral("-1"), QStringLiteral("-2147483648"),
        QStringLiteral("-2147483648")) << values({ 2147483648, 0, -2147483648 });
    QTest::newRow("[page] twice") << pages(
        QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("a[page]b[page]"))
                                  << QStringList { QStringLiteral("a1b1"), QStringLiteral("a2b2") };
    // The template has no exact [page], yet one URL per page still comes out, so the same text
    // appears twice.
    QTest::newRow("no [page], case-sensitive")
        << pages(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("x[PAGE][page"))
        << QStringList { QStringLiteral("x[PAGE][page"), QStringLiteral("x[PAGE][page") };
    QTest::newRow("[page] at both ends") << pages(QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("1"),
        QStringLiteral("[page][page]")) << QStringList { QStringLiteral("55") };
    QTest::newRow("empty first page") << pages(QString(), QStringLiteral("3"), QStringLiteral("1")) << QStringList();
    QTest::newRow("empty multiple") << pages(QStringLiteral("1"), QStringLiteral("3"), QString()) << QStringList();
    QTest::newRow("non-numeric last page")
        << pages(QStringLiteral("1"), QStringLiteral("3a"), QStringLiteral("1")) << QStringList();
    QTest::newRow("fractional") << pages(QStringLiteral("1"), QStringLiteral("3.5"), QStringLiteral("1"))
                                << QStringList();
    QTest::newRow("multiple 0") << pages(QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0"))
                                << QStringList();
    // 2147483648 is one above the largest 32-bit int, so it does not read as a number and the task
    // gives no URLs.
    QTest::newRow("beyond 32 bits") << pages(QStringLiteral("1"), QStringLiteral("2147483648"), QStringLiteral("1"))
                                    << QStringList();
}

void TstTaskFile::expansion()
{
    QFETCH(TaskRecord, task);
    QFETCH(QStringList, urls);
    QCOMPARE(UrlExpansion::urlCount(task), urls.size());
    // The entry already present shows that expand appends to the list instead of replacing it.
    QStringList out { QStringLiteral("kept") };
    UrlExpansion::expand(task, out);
    QCOMPARE(out, QStringList { QStringLiteral("kept") } + urls);
}

// In the rows marked invalid the value column is only a filler; the test does not compare it.
void TstTaskFile::readWholeNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << QStringLiteral("42") << true << 42;
    QTest::newRow("zeros") << QStringLiteral("0007") << true << 7;
    QTest::newRow("plus") << QStringLiteral("+3") << true << 3;
    QTest::newRow("min") << QStringLiteral("-2147483648") << true << std::numeric_limits<int>::min();
    QTest::newRow("below min") << QStringLiteral("-2147483649") << false << 0;
    QTest::newRow("huge") << QStringLiteral("99999999999999999999999") << false << 0;
    QTest::newRow("blank inside") << QStringLiteral("1 0") << false << 0;
    QTest::newRow("sign alone") << QStringLiteral("-") << false << 0;
    QTest::newRow("blanks only") << QStringLiteral("  ") << false << 0;
    // Only ASCII digits count, although Unicode classes this character as a digit too.
    QTest::newRow("full-width digit") << QStringLiteral("１") << false << 0;
    QTest::newRow("hex") << QStringLiteral("0x10") << false << 0;
}

void TstTaskFile::readWholeNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const auto n = UrlExpansion::readWholeNumber(text);
    QCOMPARE(n.has_value(), valid);
    if (valid)
        QCOMPARE(*n, value);
}

// Checks counts only, since expanding the second range would build over four billion strings.
void TstTaskFile::largeRanges()
{
    QCOMPARE(UrlExpansion::urlCount(pages(QStringLiteral("1"), QStringLiteral("1000000"), QStringLiteral("1"))),
        UrlExpansion::maxUrls);
    // The full 32-bit range has 2147483648 + 2147483647 + 1 = 4294967296 pages, so the count needs
    // 64 bits and is not capped at maxUrls.
    QCOMPARE(
        UrlExpansion::urlCount(pages(QStringLiteral("-2147483648"), QStringLiteral("2147483647"), QStringLiteral("1"))),
        qint64(4294967296));
    // The number must appear as plain digits, without group separators.
    QVERIFY(UrlExpansion::tooManyMessage(1000001).contains(QStringLiteral("1000001")));
}

// Runs without a GUI application object, as nothing here touches widgets.
QTEST_GUILESS_MAIN(TstTaskFile)
#include "tst_taskfile.moc"
