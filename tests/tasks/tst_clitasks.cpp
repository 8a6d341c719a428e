#include "clirunner.h"
#include "tasks/taskfile.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Tasks = QList<TaskRecord>;
Q_DECLARE_METATYPE(TaskRecord)

namespace {
CliRun run(const QStringList& args)
{
    return runCli(QStringLiteral(QELVO_CLI_PATH), QStringList { QStringLiteral("tasks") } + args);
}

TaskRecord rec(const char* name, const char* url = "u[page]", const char* first = "1", const char* last = "3",
    const char* multiple = "1", const char* remark = "")
{
    return { QString::fromUtf8(name), QString::fromUtf8(url), QString::fromUtf8(first), QString::fromUtf8(last),
        QString::fromUtf8(multiple), QString::fromUtf8(remark) };
}

const Tasks three { rec("a"), rec("b"), rec("c") };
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
    void refusedAndUtf8Files();
    void edit_data();
    void edit();
    void editErrors_data();
    void editErrors();
    void utf8RewrittenOnlyWithToGbk();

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
    QCOMPARE(QString::fromUtf8(r.out),
        QStringLiteral("任务名称\t../file_0[page].htm\t1\t3\t1\t\n"
                       "a\\tb\tu[page]-[page]\t0\t25\t10\tc:\\\\x\\r\\ny\n"
                       "bad\tv\tx\t3\t1\t\n"));
    QVERIFY(r.err.isEmpty());

    for (const QString& sub : { QStringLiteral("list"), QStringLiteral("add"), QStringLiteral("remove") }) {
        const CliRun help = run({ sub, QStringLiteral("--help") });
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.startsWith("usage: qelvo-cli tasks list"));
        QVERIFY(help.out.contains("qelvo-cli tasks add [--file PATH] [--to-gbk] [--follow GLOB]... [--depth N]\n"
                                  "                           NAME URL FIRST LAST [MULTIPLE] [REMARK]"));
        QVERIFY(help.out.contains("qelvo-cli tasks remove [--file PATH] [--to-gbk] N ..."));
    }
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

void TstCliTasks::refusedAndUtf8Files()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nr.ini"));
    QVERIFY(writeBytes(path, "\r\nmy notes\r\n"));
    for (const QString& sub :
        { QStringLiteral("list"), QStringLiteral("expand"), QStringLiteral("add"), QStringLiteral("remove") }) {
        QStringList args { sub, QStringLiteral("--file"), path };
        if (sub == u"expand")
            args << QStringLiteral("--all");
        else if (sub == u"add")
            args << QStringLiteral("n") << QStringLiteral("u") << QStringLiteral("1") << QStringLiteral("2");
        else if (sub == u"remove")
            args << QStringLiteral("1");
        const CliRun r = run(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(QString::fromUtf8(r.err),
            QStringLiteral(
                "qelvo-cli tasks: cannot read task file %1: it holds no task record (line 2: \"my notes\")\n")
                .arg(path));
        QCOMPARE(fileBytes(path), QByteArray("\r\nmy notes\r\n"));
    }

    QVERIFY(writeBytes(path, TaskFile::toText({ rec("企业名录", "http://a.test/[page]") }).toUtf8()));
    const CliRun r = run({ QStringLiteral("list"), QStringLiteral("--file"), path });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.out), QStringLiteral("企业名录\thttp://a.test/[page]\t1\t3\t1\t\n"));
}

void TstCliTasks::edit_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Tasks>("after");
    QTest::newRow("add creates a missing file")
        << false
        << QStringList { QStringLiteral("add"), QStringLiteral("企业"), QStringLiteral("http://a.test/[page]"),
               QStringLiteral("1"), QStringLiteral("3") }
        << Tasks { rec("企业", "http://a.test/[page]") };
    QTest::newRow("add with multiple and remark")
        << true
        << QStringList { QStringLiteral("add"), QStringLiteral("d"), QStringLiteral("v"), QStringLiteral("0"),
               QStringLiteral("20"), QStringLiteral("10"), QStringLiteral("备注") }
        << three + Tasks { rec("d", "v", "0", "20", "10", "备注") };
    QTest::newRow("add takes any text, as the editor does")
        << true
        << QStringList { QStringLiteral("add"), QString(), QString(), QStringLiteral("x"), QStringLiteral("-"),
               QStringLiteral("01") }
        << three + Tasks { rec("", "", "x", "-", "01") };
    QTest::newRow("remove one") << true << QStringList { QStringLiteral("remove"), QStringLiteral("2") }
                                << Tasks { rec("a"), rec("c") };
    QTest::newRow("remove several, one named twice")
        << true
        << QStringList { QStringLiteral("remove"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("3") }
        << Tasks { rec("b") };
}

void TstCliTasks::edit()
{
    QFETCH(bool, fileExists);
    QFETCH(QStringList, args);
    QFETCH(Tasks, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/nr.ini"));
    if (fileExists) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(TaskFile::write(path, three, nullptr));
    }
    const CliRun r = run(args + QStringList { QStringLiteral("--file"), path });
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(fileBytes(path), TaskFile::encode(TaskFile::toText(after)));
}

void TstCliTasks::editErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QString add = QStringLiteral("add");
    const QString remove = QStringLiteral("remove");
    const QString help = QStringLiteral(" (try 'qelvo-cli tasks --help')");
    QTest::newRow("add without LAST") << QStringList { add, QStringLiteral("n"), QStringLiteral("u"),
        QStringLiteral("1") } << QStringLiteral("missing LAST") + help;
    QTest::newRow("add without anything") << QStringList { add } << QStringLiteral("missing NAME") + help;
    QTest::newRow("add with a seventh field") << QStringList { add, QStringLiteral("n"), QStringLiteral("u"),
        QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("r"), QStringLiteral("x") }
                                              << QStringLiteral("unexpected argument 'x'") + help;
    QTest::newRow("field mark in the name")
        << QStringList { add, QStringLiteral("a[#]b"), QStringLiteral("u"), QStringLiteral("1"), QStringLiteral("2") }
        << QStringLiteral("NAME holds \"[#]\", a mark of the task file, which no field may hold") + help;
    QTest::newRow("record mark in the remark")
        << QStringList { add, QStringLiteral("n"), QStringLiteral("u"), QStringLiteral("1"), QStringLiteral("2"),
               QStringLiteral("1"), QStringLiteral("r[\\]") }
        << QStringLiteral("REMARK holds \"[\\]\", a mark of the task file, which no field may hold") + help;
    QTest::newRow("add with --task") << QStringList { add, QStringLiteral("n"), QStringLiteral("u"),
        QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("--task"), QStringLiteral("1") }
                                     << QStringLiteral("--task and --all go with 'expand'") + help;
    QTest::newRow("remove without numbers")
        << QStringList { remove } << QStringLiteral("name the tasks to remove (numbers from 1)") + help;
    QTest::newRow("remove zero") << QStringList { remove, QStringLiteral("1"), QStringLiteral("0") }
                                 << QStringLiteral("'0' is not a task number (tasks count from 1)") + help;
    QTest::newRow("remove a word") << QStringList { remove, QStringLiteral("two") }
                                   << QStringLiteral("'two' is not a task number (tasks count from 1)") + help;
    QTest::newRow("remove past the end") << QStringList { remove, QStringLiteral("1"), QStringLiteral("4") }
                                         << QStringLiteral("task 4 does not exist (the task file holds 3 tasks)");
    QTest::newRow("remove every task") << QStringList {
        remove, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")
    } << QStringLiteral("removing every task would leave the task file empty, and it is never saved without tasks");
    QTest::newRow("--to-gbk with list") << QStringList { QStringLiteral("list"), QStringLiteral("--to-gbk") }
                                        << QStringLiteral("--to-gbk goes with 'add' and 'remove'") + help;
}

void TstCliTasks::editErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nr.ini"));
    QVERIFY(TaskFile::write(path, three, nullptr));
    const QByteArray before = fileBytes(path);
    const CliRun r = run(args + QStringList { QStringLiteral("--file"), path });
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(QString::fromUtf8(r.err), QStringLiteral("qelvo-cli tasks: ") + message + u'\n');
    QCOMPARE(fileBytes(path), before);
}

void TstCliTasks::utf8RewrittenOnlyWithToGbk()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nr.ini"));
    const Tasks tasks { rec("企业名录"), TaskRecord { QString::fromUcs4(U"好\U0001F600"), {}, {}, {}, {}, {} } };
    const QByteArray utf8 = TaskFile::toText(tasks).toUtf8();
    QVERIFY(writeBytes(path, utf8));
    const QStringList args { QStringLiteral("remove"), QStringLiteral("--file"), path, QStringLiteral("1") };

    const CliRun refused = run(args);
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(QString::fromUtf8(refused.err),
        QStringLiteral("qelvo-cli tasks: task file %1 is UTF-8 text and saving rewrites it in GBK, the task file's "
                       "format; add --to-gbk to agree; it holds characters GBK lacks, which would be written as "
                       "GB18030 (Qelvo 1.0 cannot show them): %2 (U+1F600)\n")
            .arg(path, QString::fromUcs4(U"\U0001F600")));
    QCOMPARE(fileBytes(path), utf8);

    const CliRun agreed = run(args + QStringList { QStringLiteral("--to-gbk") });
    QCOMPARE(agreed.exitCode, 0);
    QCOMPARE(QString::fromUtf8(agreed.err),
        QStringLiteral("qelvo-cli tasks: note: written as GB18030, which Qelvo 1.0 cannot show, as GBK lacks %1 "
                       "(U+1F600)\n")
            .arg(QString::fromUcs4(U"\U0001F600")));
    QCOMPARE(fileBytes(path), TaskFile::encode(TaskFile::toText({ tasks.at(1) })));
}

// Needs no display: the test gets a QCoreApplication.
QTEST_GUILESS_MAIN(TstCliTasks)
#include "tst_clitasks.moc"
