#include "harvest/emailexport.h"
#include "models/emaillistmodel.h"
#include "safetyfixture.h"
#include "scriptedprompter.h"
#include "tasks/taskfile.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "testfiles.h"
#include "workspace/workspace.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <csignal>
#include <ctime>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace {

QByteArray taskFileBytes(const QList<TaskRecord>& tasks)
{
    return TaskFile::encode(TaskFile::toText(tasks));
}

// Every entry of a directory, hidden ones too, so that a leftover temporary file shows.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// CPU time of this thread: on a busy machine the wall clock says more about the neighbours.
qint64 threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Permissions do not stop root: as root, the save runs in the helper under an unprivileged user
// that owns the directory, so that CI, which runs as root, still tries the read-only rows.
constexpr uid_t unprivileged = 65534; // nobody
bool asUnprivileged()
{
    return geteuid() == 0;
}

bool giveTo(const QString& path, uid_t uid)
{
    if (::chown(QFile::encodeName(path).constData(), uid, gid_t(uid)) != 0)
        return false;
    if (!QFileInfo(path).isDir())
        return true;
    for (const QString& entry : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!giveTo(QDir(path).filePath(entry), uid))
            return false;
    }
    return true;
}

const QString saveFailed = QStringLiteral("无法保存任务文件：");
const QString exportFailed = QStringLiteral("邮件地址没有保存到");

// The helper's report: "saved" or "failed", then one line per message shown. `dropped`: run as an
// unprivileged user (the caller is root).
QStringList runHelper(const QStringList& args, bool dropped = false)
{
    QProcess helper;
    if (dropped)
        helper.start(QStringLiteral("setpriv"),
            QStringList { u"--reuid=%1"_qs.arg(unprivileged), u"--regid=%1"_qs.arg(unprivileged), u"--clear-groups"_qs,
                QStringLiteral(QELVO_SAFETY_HELPER) }
                + args);
    else
        helper.start(QStringLiteral(QELVO_SAFETY_HELPER), args);
    if (!helper.waitForFinished(60000) || helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0)
        return { QStringLiteral("helper ended badly: ") + QString::fromLocal8Bit(helper.readAllStandardError()) };
    return QString::fromUtf8(helper.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The read-only rows as root: the helper saves as the unprivileged user, is refused with `message`,
// and the directory (made writable again for its removal) is left as it was.
void refusedWhenUnprivileged(const QString& dir, const QStringList& args, const QString& message,
    const QString& previous, const QByteArray& old, const QStringList& before)
{
    const QStringList report = runHelper(args, true);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(report.size(), 2);
    QCOMPARE(report.first(), u"failed"_qs);
    QVERIFY2(report.last().startsWith(u"message "_qs + message), qPrintable(report.last()));
    QCOMPARE(fileBytes(previous), old);
    QCOMPARE(entries(dir), before);
}

} // namespace

class TstDataSafety : public QObject {
    Q_OBJECT
private slots:
    void taskSaveFails_data();
    void taskSaveFails();
    void taskSaveUnderFileSizeLimit_data();
    void taskSaveUnderFileSizeLimit();
    void killedSaveLeavesOldOrNew();
    void exportFails_data();
    void exportFails();
    void exportUnderFileSizeLimit_data();
    void exportUnderFileSizeLimit();
    void loadInvalidGbk();
    void loadFiftyMegabytes();
    void backgroundLoadSupersededOrDropped();
};

void TstDataSafety::taskSaveFails_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("task file is a directory") << QStringLiteral("directory");
    QTest::newRow("program directory is a regular file") << QStringLiteral("file as directory");
    QTest::newRow("read-only directory") << QStringLiteral("read-only");
}

// The previous state of the disk is left as it was, and the user is told.
void TstDataSafety::taskSaveFails()
{
    QFETCH(QString, setup);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QString programDir = tmp.path();
    QString previous; // the file whose bytes must survive
    if (setup == u"directory") {
        QVERIFY(QDir(tmp.path()).mkpath(QStringLiteral("nr.ini")));
        previous = tmp.filePath(QStringLiteral("nr.ini/inside.txt"));
    } else if (setup == u"file as directory") {
        programDir = tmp.filePath(QStringLiteral("program"));
        previous = programDir;
    } else {
        previous = tmp.filePath(QStringLiteral("nr.ini"));
    }
    const QByteArray old = taskFileBytes(sampleTasks(3, QStringLiteral("old")));
    QVERIFY(writeBytes(previous, old));
    const bool dropped = setup == u"read-only" && asUnprivileged();
    if (dropped)
        QVERIFY(giveTo(tmp.path(), unprivileged));
    if (setup == u"read-only")
        QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::ExeOwner));
    const QStringList before = entries(tmp.path());
    if (dropped) {
        refusedWhenUnprivileged(tmp.path(), { u"save-tasks"_qs, programDir, u"5"_qs, u"1099511627776"_qs }, saveFailed,
            previous, old, before);
        return;
    }

    ScriptedPrompter prompter;
    Workspace ws(prompter, programDir);
    QAbstractItemModelTester tester(&ws.taskList());
    ws.taskList().setTasks(sampleTasks(5, QStringLiteral("new")));
    ws.setStatus2(QStringLiteral("before"));

    QVERIFY(!ws.tasks().saveTasks());

    QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(fileBytes(previous), old);
    QCOMPARE(entries(tmp.path()), before);
    QCOMPARE(prompter.messages().size(), 1);
    QVERIFY2(prompter.messages().constFirst().startsWith(saveFailed), qPrintable(prompter.messages().constFirst()));
    QCOMPARE(prompter.asked.constFirst().kind, Prompter::Kind::Application);
    QCOMPARE(ws.status2(), QStringLiteral("before"));
    QCOMPARE(ws.taskList().count(), 5);
}

void TstDataSafety::taskSaveUnderFileSizeLimit_data()
{
    QTest::addColumn<int>("tasks");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("saves");
    // 100 tasks make about 9 KB, less than the file's write buffer, so the failure comes with the
    // last flush; 1000 tasks are written past the buffer and fail in the write itself.
    QTest::newRow("disk full, small file") << 100 << qint64(4096) << false;
    QTest::newRow("disk full, large file") << 1000 << qint64(32768) << false;
    QTest::newRow("room enough") << 1000 << qint64(1024 * 1024) << true;
}

// A full disk, simulated in a helper process by a file-size limit: the write fails part way and the
// old file stays. The row with room to spare shows that the limit, and nothing else, makes it fail.
void TstDataSafety::taskSaveUnderFileSizeLimit()
{
    QFETCH(int, tasks);
    QFETCH(qint64, limit);
    QFETCH(bool, saves);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("nr.ini"));
    const QByteArray old = taskFileBytes(sampleTasks(3, QStringLiteral("old")));
    const QByteArray fresh = taskFileBytes(sampleTasks(tasks, QStringLiteral("new")));
    QVERIFY(writeBytes(path, old));
    QVERIFY(fresh.size() > limit || saves);

    const QStringList lines
        = runHelper({ QStringLiteral("save-tasks"), tmp.path(), QString::number(tasks), QString::number(limit) });
    QVERIFY(!lines.isEmpty());

    if (saves) {
        QCOMPARE(lines, QStringList { QStringLiteral("saved") });
        QCOMPARE(fileBytes(path), fresh);
    } else {
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("failed"));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("message ") + saveFailed), qPrintable(lines.at(1)));
        QCOMPARE(fileBytes(path), old);
    }
    QCOMPARE(entries(tmp.path()), QStringList { QStringLiteral("nr.ini") });
}

// A helper saves two different task lists in turn without pause; killed at random moments, it must
// leave one of the two files whole every time.
void TstDataSafety::killedSaveLeavesOldOrNew()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("nr.ini"));
    const int count = 3000;
    const QList<TaskRecord> a = sampleTasks(count, QStringLiteral("a"));
    const QList<TaskRecord> b = sampleTasks(count + count / 2, QStringLiteral("b"));
    const QByteArray bytesA = taskFileBytes(a);
    const QByteArray bytesB = taskFileBytes(b);

    QRandomGenerator random(20260717);
    int kills = 0;
    int sawA = 0;
    int sawB = 0;
    for (; kills < 15; ++kills) {
        QProcess helper;
        helper.start(
            QStringLiteral(QELVO_SAFETY_HELPER), { QStringLiteral("save-loop"), tmp.path(), QString::number(count) });
        QVERIFY(helper.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(helper.canReadLine() || helper.state() == QProcess::NotRunning, 60000);
        QCOMPARE(helper.readLine().trimmed(), QByteArray("ready"));
        // The delay picks the moment of the kill; nothing is waited for.
        QTest::qWait(int(random.bounded(40)));
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);

        const QByteArray now = fileBytes(path);
        QVERIFY2(now == bytesA || now == bytesB, qPrintable(QStringLiteral("%1 bytes, a mix").arg(now.size())));
        (now == bytesA ? sawA : sawB)++;

        ScriptedPrompter prompter;
        Workspace ws(prompter, tmp.path());
        ws.tasks().loadTasks();
        QVERIFY(prompter.asked.isEmpty());
        QCOMPARE(ws.taskList().tasks(), now == bytesA ? a : b);
    }
    qInfo("%d kills: %d left the first list, %d the second; %lld entries in the directory", kills, sawA, sawB,
        qlonglong(entries(tmp.path()).size()));
}

void TstDataSafety::exportFails_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("chosen file is a directory") << QStringLiteral("directory");
    QTest::newRow("directory is a regular file") << QStringLiteral("file as directory");
    QTest::newRow("read-only directory") << QStringLiteral("read-only");
}

// An export that cannot be written leaves what was there and says so; the count is not shown.
void TstDataSafety::exportFails()
{
    QFETCH(QString, setup);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QString chosen = tmp.filePath(QStringLiteral("newemail.txt"));
    QString previous = chosen;
    if (setup == u"directory") {
        QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("newemail.txt")));
        previous = chosen + QStringLiteral("/inside.txt");
    } else if (setup == u"file as directory") {
        previous = tmp.filePath(QStringLiteral("folder"));
        chosen = previous + QStringLiteral("/newemail.txt");
    }
    const QByteArray old = exportBytes(sampleHits(2));
    QVERIFY(writeBytes(previous, old));
    const bool dropped = setup == u"read-only" && asUnprivileged();
    if (dropped)
        QVERIFY(giveTo(tmp.path(), unprivileged));
    if (setup == u"read-only")
        QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::ExeOwner));
    const QStringList before = entries(tmp.path());
    if (dropped) {
        refusedWhenUnprivileged(
            tmp.path(), { u"export"_qs, chosen, u"5"_qs, u"1099511627776"_qs }, exportFailed, previous, old, before);
        return;
    }

    ScriptedPrompter prompter;
    prompter.saveAnswers.enqueue(chosen);
    prompter.yesNoAnswers.enqueue(true);
    Workspace ws(prompter, tmp.path());
    QAbstractItemModelTester tester(&ws.emailList());
    ws.emailList().append(sampleHits(5));
    ws.setStatus1(QStringLiteral("before"));
    EmailExport exporter(ws.emailList(), ws.prompter());

    QVERIFY(!exporter.exportEmails());

    QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(fileBytes(previous), old);
    QCOMPARE(entries(tmp.path()), before);
    const QStringList messages = prompter.messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.constFirst().startsWith(exportFailed), qPrintable(messages.constFirst()));
    QCOMPARE(ws.status1(), QStringLiteral("before"));
    QCOMPARE(ws.emailList().count(), 5);
}

void TstDataSafety::exportUnderFileSizeLimit_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("saves");
    // 300 rows make about 9 KB, less than the write buffer; 3000 rows are written past it.
    QTest::newRow("disk full, small file") << 300 << qint64(4096) << false;
    QTest::newRow("disk full, large file") << 3000 << qint64(32768) << false;
    QTest::newRow("room enough") << 3000 << qint64(1024 * 1024) << true;
}

// The export onto an existing file, answered Yes, on a full disk: the old file stays whole.
void TstDataSafety::exportUnderFileSizeLimit()
{
    QFETCH(int, rows);
    QFETCH(qint64, limit);
    QFETCH(bool, saves);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("newemail.txt"));
    const QByteArray old = exportBytes(sampleHits(2));
    const QByteArray fresh = exportBytes(sampleHits(rows));
    QVERIFY(writeBytes(path, old));
    QVERIFY(fresh.size() > limit || saves);

    const QStringList lines
        = runHelper({ QStringLiteral("export"), path, QString::number(rows), QString::number(limit) });
    QVERIFY(!lines.isEmpty());
    if (saves) {
        QCOMPARE(lines, QStringList { QStringLiteral("saved") });
        QCOMPARE(fileBytes(path), fresh);
    } else {
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("failed"));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("message ") + exportFailed), qPrintable(lines.at(1)));
        QCOMPARE(fileBytes(path), old);
    }
    QCOMPARE(entries(tmp.path()), QStringList { QStringLiteral("newemail.txt") });
}

// Bytes that are no GBK become U+FFFD and stay in their field; the marks around them hold, so the
// other tasks load exactly, and a save of the damaged list loads back the same.
void TstDataSafety::loadInvalidGbk()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("nr.ini"));
    const QList<TaskRecord> good = sampleTasks(2, QStringLiteral("ok"));
    QByteArray bytes = taskFileBytes({ good.at(0) });
    // Bytes outside GBK (0x80, 0xFF), a cut four-byte sequence, a lone lead byte before a line feed. A
    // lead byte right before a mark would take its "[" as the second byte of a character, as GBK has it.
    bytes += QByteArray("[#]\x80name\xff[#]http://h/\x81\x30x[page][#]1[#]2\x81\n[#]1[#]\xff[\\]");
    bytes += taskFileBytes({ good.at(1) });
    bytes += QByteArray("\xff\x81");
    QVERIFY(writeBytes(path, bytes));

    ScriptedPrompter prompter;
    Workspace ws(prompter, tmp.path());
    QAbstractItemModelTester tester(&ws.taskList());
    ws.tasks().loadTasks();
    QVERIFY(prompter.asked.isEmpty());
    QCOMPARE(ws.taskList().count(), 3);
    QCOMPARE(ws.taskList().at(0), good.at(0));
    QCOMPARE(ws.taskList().at(2), good.at(1));
    const TaskRecord damaged = ws.taskList().at(1);
    QVERIFY(damaged.name.startsWith(QChar(QChar::ReplacementCharacter)));
    QVERIFY(damaged.name.contains(QStringLiteral("name")));
    QVERIFY(damaged.urlTemplate.startsWith(QStringLiteral("http://h/")));
    QVERIFY(damaged.urlTemplate.endsWith(QStringLiteral("x[page]")));
    QCOMPARE(damaged.firstPage, QStringLiteral("1"));
    QVERIFY(damaged.lastPage.startsWith(u'2'));
    QCOMPARE(damaged.multiple, QStringLiteral("1"));
    QCOMPARE(ws.status2(), QStringLiteral("共3个任务"));

    const QList<TaskRecord> loaded = ws.taskList().tasks();
    QVERIFY(ws.tasks().saveTasks());
    ws.tasks().loadTasks();
    QCOMPARE(ws.taskList().tasks(), loaded);
}

// A task file of 50 MB loads whole, off the window's thread: a save asked for meanwhile is refused
// rather than writing the still empty list over the file. How long the load holds the thread is
// printed, not asserted.
void TstDataSafety::loadFiftyMegabytes()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("nr.ini"));
    const QList<TaskRecord> unit = sampleTasks(1000, QStringLiteral("big"));
    const QByteArray block = taskFileBytes(unit);
    const qsizetype blocks = (50 * 1024 * 1024 + block.size() - 1) / block.size();
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (qsizetype i = 0; i < blocks; ++i)
            QCOMPARE(f.write(block), block.size());
    }
    const qint64 size = QFileInfo(path).size();
    QVERIFY(size >= 50 * 1024 * 1024);

    ScriptedPrompter prompter;
    Workspace ws(prompter, tmp.path());
    QAbstractItemModelTester tester(&ws.taskList());
    QSignalSpy loaded(&ws.tasks(), &TaskStore::tasksLoaded);
    QElapsedTimer clock;
    clock.start();
    const qint64 loadCpu0 = threadCpuMs();
    ws.tasks().loadTasks();
    const qint64 clickMs = clock.elapsed();
    QVERIFY(ws.tasks().isLoading());
    QVERIFY(!ws.tasks().saveTasks());
    QCOMPARE(prompter.messages().size(), 1);
    QCOMPARE(QFileInfo(path).size(), size);
    prompter.asked.clear();
    QVERIFY(loaded.wait(60000));
    const qint64 loadMs = clock.elapsed();
    const qint64 loadCpuMs = threadCpuMs() - loadCpu0;
    QVERIFY(!ws.tasks().isLoading());
    QVERIFY(prompter.asked.isEmpty());
    QCOMPARE(ws.taskList().count(), blocks * unit.size());
    QCOMPARE(ws.taskList().at(0), unit.constFirst());
    QCOMPARE(ws.taskList().at(ws.taskList().count() - 1), unit.constLast());
    QCOMPARE(ws.status2(), QStringLiteral("共%1个任务").arg(blocks * unit.size()));

    clock.restart();
    const qint64 saveCpu0 = threadCpuMs();
    QVERIFY(ws.tasks().saveTasks());
    const qint64 saveMs = clock.elapsed();
    const qint64 saveCpuMs = threadCpuMs() - saveCpu0;
    QCOMPARE(QFileInfo(path).size(), size);
    qInfo("%lld bytes, %d tasks: Command10 returns in %lld ms, loaded after %lld ms (%lld ms CPU on this thread), "
          "save %lld ms (%lld ms CPU)",
        size, ws.taskList().count(), clickMs, loadMs, loadCpuMs, saveMs, saveCpuMs);
}

// A second load started while a large one is read wins, whichever ends first; a workspace closed
// during a load goes without waiting for it and without the late list landing anywhere.
void TstDataSafety::backgroundLoadSupersededOrDropped()
{
    // Every worker done and its hand-over delivered.
    const auto settle = [] {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    };
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("nr.ini"));
    const QByteArray block = taskFileBytes(sampleTasks(1000, QStringLiteral("big")));
    QByteArray large;
    while (large.size() <= TaskStore::backgroundLoadBytes)
        large += block;
    const qsizetype largeCount = large.size() / block.size() * 1000;
    QVERIFY(writeBytes(path, large));

    ScriptedPrompter prompter;
    auto ws = std::make_unique<Workspace>(prompter, tmp.path());
    QSignalSpy loaded(&ws->tasks(), &TaskStore::tasksLoaded);
    ws->tasks().loadTasks();
    QVERIFY(ws->tasks().isLoading());
    // Replaced by a small file before the first load ends: the second click loads it at once and
    // the first load's list is dropped when it arrives.
    const QList<TaskRecord> small = sampleTasks(2, QStringLiteral("small"));
    QVERIFY(writeBytes(path, taskFileBytes(small)));
    ws->tasks().loadTasks();
    QVERIFY(!ws->tasks().isLoading());
    QCOMPARE(ws->taskList().tasks(), small);
    QCOMPARE(loaded.count(), 1);
    settle();
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(ws->taskList().tasks(), small);

    QVERIFY(writeBytes(path, large));
    ws->tasks().loadTasks();
    ws->tasks().loadTasks();
    QVERIFY(loaded.wait(30000));
    settle();
    QCOMPARE(ws->taskList().count(), largeCount);
    QCOMPARE(loaded.count(), 2);

    ws->tasks().loadTasks();
    ws.reset();
    settle();
    QVERIFY(prompter.asked.isEmpty());
}

QTEST_GUILESS_MAIN(TstDataSafety)
#include "tst_datasafety.moc"
