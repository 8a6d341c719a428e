/*
 * Runs the command-line program's `tasks` command and checks its exit code, standard output and
 * error output. initTestCase writes one task file that the tests then only read, so the expected
 * texts depend on its three records and their order. The expand and errors tests are driven by
 * tables from their _data functions.
 */
#include "clirunner.h"
#include "tasks/taskfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
CliRun run(const QStringList& args)
{
    return runCli(QStringLiteral(QELVO_CLI_PATH), QStringList { QStringLiteral("tasks") } + args);
}
} // namespace

class TstCliTasks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void list();
    void expand_data();
    void expand();
    void errors_data();
    void errors();

private:
    // Removes the directory, and the task file in it, when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_file;
};

void TstCliTasks::initTestCase()
{
    m_file = m_dir.filePath(QStringLiteral("tasks.ini"));
    // The first record has non-ASCII text, the second a tab, a backslash and a line break that
    // list must escape, and the third an "x" where the others have a start number.
    const QList<TaskRecord> tasks {
        { QStringLiteral("任务名称"), QStringLiteral("../file_0[page].htm"), QStringLiteral("1"), QStringLiteral("3"),
            QStringLiteral("1"), QString() },
        { QStringLiteral("a\tb"), QStringLiteral("u[page]-[page]"), QStringLiteral("0"), QStringLiteral("25"),
            QStringLiteral("10"), QStringLiteral("c:\\x\r\ny") },
        { QStringLiteral("bad"), QStringLiteral("v"), QStringLiteral("x"), QStringLiteral("3"), QStringLiteral("1"),
            {} },
    };
    QVERIFY(TaskFile::write(m_file, tasks, nullptr));
}

void TstCliTasks::list()
{
    const CliRun r = run({ QStringLiteral("list"), QStringLiteral("--file"), m_file });
    QCOMPARE(r.exitCode, 0);
    // One line per task with six fields between tabs; an empty last field leaves a trailing tab.
    // Control characters and backslashes come out escaped, so a task can't spill over into another
    // column or line. The "x" is listed as it stands.
    QCOMPARE(QString::fromUtf8(r.out),
        QStringLiteral("任务名称\t../file_0[page].htm\t1\t3\t1\t\n"
                       "a\\tb\tu[page]-[page]\t0\t25\t10\tc:\\\\x\\r\\ny\n"
                       "bad\tv\tx\t3\t1\t\n"));
    QVERIFY(r.err.isEmpty());

    // Help that was asked for goes to standard output with code 0, unlike the usage errors below.
    const CliRun help = run({ QStringLiteral("--help") });
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("usage: qelvo-cli tasks list"));
}

void TstCliTasks::expand_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("one task") << QStringList { QStringLiteral("--task"), QStringLiteral("1") }
                              << QByteArray("../file_01.htm\n../file_02.htm\n../file_03.htm\n");
    // The output follows the order of the arguments, not of the file. Task 2 runs from 0 in steps
    // of 10 up to 25, giving 0, 10 and 20, since 30 would pass the limit; both [page] marks are
    // replaced.
    QTest::newRow("tasks in the order named")
        << QStringList { QStringLiteral("--task"), QStringLiteral("2"), QStringLiteral("--task"), QStringLiteral("1") }
        << QByteArray("u0-0\nu10-10\nu20-20\n../file_01.htm\n../file_02.htm\n../file_03.htm\n");
    // One --task takes several numbers. Task 3, with its "x", adds no lines, and the exit code
    // must still be 0.
    QTest::newRow("several numbers after --task") << QStringList { QStringLiteral("--task"), QStringLiteral("3"),
        QStringLiteral("2") } << QByteArray("u0-0\nu10-10\nu20-20\n");
    QTest::newRow("all") << QStringList { QStringLiteral("--all") }
                         << QByteArray("../file_01.htm\n../file_02.htm\n../file_03.htm\nu0-0\nu10-10\nu20-20\n");
}

void TstCliTasks::expand()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    const CliRun r = run(QStringList { QStringLiteral("expand"), QStringLiteral("--file"), m_file } + args);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, out);
}

// Code 2 is expected for a faulty command line, 1 for a well-formed one that fails on the file or
// its contents. "FILE" is a placeholder that errors() replaces.
void TstCliTasks::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    const QString file = QStringLiteral("FILE");
    QTest::newRow("no subcommand") << QStringList {} << 2;
    QTest::newRow("unknown subcommand") << QStringList { QStringLiteral("show") } << 2;
    QTest::newRow("expand without tasks") << QStringList { QStringLiteral("expand"), file } << 2;
    QTest::newRow("task and all") << QStringList { QStringLiteral("expand"), file, QStringLiteral("--all"),
        QStringLiteral("--task"), QStringLiteral("1") }
                                  << 2;
    // Tasks count from 1, so 0 is wrong whatever the file holds; 4 below is wrong only because the
    // file has three tasks.
    QTest::newRow("task zero") << QStringList { QStringLiteral("expand"), file, QStringLiteral("--task"),
        QStringLiteral("0") } << 2;
    QTest::newRow("--file without path") << QStringList { QStringLiteral("list"), QStringLiteral("--file") } << 2;
    QTest::newRow("task out of range") << QStringList { QStringLiteral("expand"), file, QStringLiteral("--task"),
        QStringLiteral("4") } << 1;
    QTest::newRow("missing file") << QStringList { QStringLiteral("list"), QStringLiteral("--file"),
        QStringLiteral("/nonexistent/nr.ini") }
                                  << 1;
}

void TstCliTasks::errors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    // The placeholder becomes two arguments: {"expand", "FILE", "--all"} turns into {"expand",
    // "--file", path, "--all"}. The path is set first, while `at` still points to the placeholder.
    const qsizetype at = args.indexOf(QStringLiteral("FILE"));
    if (at >= 0) {
        args[at] = m_file;
        args.insert(at, QStringLiteral("--file"));
    }
    const CliRun r = run(args);
    QCOMPARE(r.exitCode, exitCode);
    // A failure leaves standard output empty and reports exactly one line, with the command's
    // prefix, on the error output.
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(r.err.startsWith("qelvo-cli tasks: "));
}

// Needs no display: the test gets a QCoreApplication.
QTEST_GUILESS_MAIN(TstCliTasks)
#include "tst_clitasks.moc"
