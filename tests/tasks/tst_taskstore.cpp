#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "tasks/taskfile.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "testfiles.h"
#include "workspace/workspace.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// Expected both when no task is ticked and when the ticked tasks produce no URL at all;
// beixuanNothingTicked checks the two cases.
const QString noTicks = QStringLiteral("未导出网址，是否将任务名称前面的复选框选中");

TaskRecord task(const QString& name, const QString& f, const QString& l, const QString& m)
{
    return { name, QStringLiteral("http://h/") + name + QStringLiteral("/[page].htm"), f, l, m, QString() };
}

} // namespace

class TstTaskStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void createIfMissing();
    void createIfMissingFails();
    void loadReplacesListUnticked();
    void loadUnreadableKeepsList();
    void saveWritesAndReloadsByteForByte();
    void saveEmptyListAsksAndKeepsFile();
    void saveUnwritableReports();
    void deleteIsNotSaved();
    void linkOneTask();
    void beixuanTickedTasks();
    void beixuanNothingTicked();
    void tooManyUrlsRefused();
    void hundredThousandUrls();

private:
    // These accessors reach through m_ws, so they are valid between init() and cleanup() and not
    // outside them.
    TaskListModel& list() { return m_ws->taskList(); }
    UrlListModel& urls() { return m_ws->collectionUrlList(); }
    QString path() const { return m_ws->tasks().filePath(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    ScriptedPrompter m_prompter;
    std::unique_ptr<Workspace> m_ws;
    std::unique_ptr<QAbstractItemModelTester> m_taskTester;
    std::unique_ptr<QAbstractItemModelTester> m_urlTester;
};

void TstTaskStore::init()
{
    // The directory has to exist before the workspace, which takes its path. The prompter is reset
    // because it is one object for the whole class and would carry over messages from the test
    // before.
    m_dir = std::make_unique<QTemporaryDir>();
    m_prompter.reset();
    m_ws = std::make_unique<Workspace>(m_prompter, m_dir->path());
    m_taskTester = std::make_unique<QAbstractItemModelTester>(&list());
    m_urlTester = std::make_unique<QAbstractItemModelTester>(&urls());
}

void TstTaskStore::cleanup()
{
    // The testers watch models that belong to the workspace, so they go first. The directory goes
    // last, so that it still exists while the workspace is destroyed.
    m_taskTester.reset();
    m_urlTester.reset();
    m_ws.reset();
    m_dir.reset();
}

void TstTaskStore::createIfMissing()
{
    QCOMPARE(path(), m_dir->filePath(QStringLiteral("nr.ini")));
    m_ws->tasks().createIfMissing();
    QVERIFY(QFileInfo(path()).isFile());
    QCOMPARE(QFileInfo(path()).size(), 0);
    m_ws->tasks().loadTasks();
    QCOMPARE(list().count(), 0);
    QCOMPARE(m_ws->status2(), QStringLiteral("共0个任务"));

    QVERIFY(writeBytes(path(), "[#]a[#][#][#][#][#][\\]"));
    m_ws->tasks().createIfMissing();
    QCOMPARE(fileBytes(path()), QByteArray("[#]a[#][#][#][#][#][\\]"));
    QVERIFY(m_prompter.asked.isEmpty());
}

void TstTaskStore::createIfMissingFails()
{
    // The program directory is a regular file, so nothing can be created under it, not even by root.
    const QString blocked = m_dir->filePath(QStringLiteral("plain"));
    QVERIFY(writeBytes(blocked, "x"));
    Workspace ws(m_prompter, blocked);
    ws.tasks().createIfMissing();
    QCOMPARE(m_prompter.asked.size(), 1);
    QCOMPARE(m_prompter.asked.first().kind, Prompter::Kind::Application);
    QVERIFY(m_prompter.asked.first().text.contains(QDir::toNativeSeparators(ws.tasks().filePath())));
}

void TstTaskStore::loadReplacesListUnticked()
{
    list().append(task(QStringLiteral("old"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")));
    list().setChecked(0, true);
    QVERIFY(writeBytes(
        path(), TaskFile::encode(QStringLiteral("[#]甲[#]u[#]1[#]3[#]1[#][\\][#]乙[#][#][#][#][#]r[\\]\r\n"))));
    m_ws->tasks().loadTasks();
    QCOMPARE(list().count(), 2);
    QCOMPARE(list().at(0).name, QStringLiteral("甲"));
    QCOMPARE(list().at(1).remark, QStringLiteral("r"));
    QVERIFY(!list().isChecked(0) && !list().isChecked(1));
    QCOMPARE(m_ws->status2(), QStringLiteral("共2个任务"));
    QVERIFY(m_prompter.asked.isEmpty());
}

void TstTaskStore::loadUnreadableKeepsList()
{
    const TaskRecord kept = task(QStringLiteral("kept"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1"));
    list().append(kept);
    list().setChecked(0, true);
    m_ws->setStatus2(QStringLiteral("before"));
    // A directory with the file's name makes opening fail whatever the user's rights are. Records,
    // ticks and status line must then stay as they were.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("nr.ini")));

    m_ws->tasks().loadTasks();
    QCOMPARE(list().tasks(), QList<TaskRecord> { kept });
    QVERIFY(list().isChecked(0));
    QCOMPARE(m_ws->status2(), QStringLiteral("before"));
    QCOMPARE(m_prompter.asked.size(), 1);
    QCOMPARE(m_prompter.asked.first().kind, Prompter::Kind::Application);
    QVERIFY(m_prompter.asked.first().text.contains(QDir::toNativeSeparators(path())));
}

void TstTaskStore::saveWritesAndReloadsByteForByte()
{
    const QByteArray written = TaskFile::encode(
        QStringLiteral("[#]任务名称[#]../file_0[page].htm[#]1[#]3[#]1[#][\\][#][#][#][#][#][#][\\][#]")
        + QString::fromUcs4(U"\U00020BB7") + QStringLiteral("[#]u[#]01[#]9[#]1[#]备注[\\]"));
    QVERIFY(writeBytes(path(), written));
    m_ws->tasks().loadTasks();
    QCOMPARE(list().count(), 3);
    m_ws->setStatus2(QString());

    QVERIFY(m_ws->tasks().saveTasks());
    QCOMPARE(fileBytes(path()), written);
    QCOMPARE(m_ws->status2(), QStringLiteral("共3个任务"));
    QVERIFY(m_prompter.asked.isEmpty());
}

void TstTaskStore::saveEmptyListAsksAndKeepsFile()
{
    QVERIFY(writeBytes(path(), "[#]a[#][#][#][#][#][\\]"));
    m_ws->tasks().loadTasks();
    m_ws->tasks().deleteTask(0);
    QCOMPARE(m_ws->status2(), QStringLiteral("共0个任务"));
    m_ws->setStatus2(QStringLiteral("before"));

    QVERIFY(!m_ws->tasks().saveTasks());
    QCOMPARE(m_prompter.messages(), QStringList { QStringLiteral("确认不保存任何任务？") });
    QCOMPARE(m_prompter.asked.first().kind, Prompter::Kind::Application);
    QCOMPARE(fileBytes(path()), QByteArray("[#]a[#][#][#][#][#][\\]"));
    QCOMPARE(m_ws->status2(), QStringLiteral("before"));
}

void TstTaskStore::saveUnwritableReports()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("nr.ini")));
    list().append(task(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1")));
    m_ws->setStatus2(QStringLiteral("before"));

    QVERIFY(!m_ws->tasks().saveTasks());
    QCOMPARE(m_prompter.asked.size(), 1);
    QCOMPARE(m_prompter.asked.first().kind, Prompter::Kind::Application);
    QVERIFY(m_prompter.asked.first().text.contains(QDir::toNativeSeparators(path())));
    QCOMPARE(m_ws->status2(), QStringLiteral("before"));
    QCOMPARE(list().count(), 1);
    // The obstacle must survive too: a failed save does not remove what stands at the target path.
    QVERIFY(QFileInfo(path()).isDir());
}

void TstTaskStore::deleteIsNotSaved()
{
    QVERIFY(writeBytes(path(), "[#]a[#][#][#][#][#][\\][#]b[#][#][#][#][#][\\][#]c[#][#][#][#][#][\\]"));
    m_ws->tasks().loadTasks();
    list().setChecked(2, true);
    m_ws->tasks().deleteTask(1);
    QCOMPARE(list().count(), 2);
    QCOMPARE(list().at(1).name, QStringLiteral("c"));
    QVERIFY(list().isChecked(1));
    QCOMPARE(m_ws->status2(), QStringLiteral("共2个任务"));
    QCOMPARE(QFileInfo(path()).size(), 3 * 22);

    m_ws->tasks().deleteTask(5);
    QCOMPARE(list().count(), 2);

    m_ws->tasks().loadTasks();
    QCOMPARE(list().count(), 3);
    m_ws->tasks().deleteTask(1);
    QVERIFY(m_ws->tasks().saveTasks());
    QCOMPARE(fileBytes(path()), QByteArray("[#]a[#][#][#][#][#][\\][#]c[#][#][#][#][#][\\]"));
}

void TstTaskStore::linkOneTask()
{
    // Row 0 is ticked but must not be used, as expandRow() works on the row it is given. "01"
    // counts as 1, so "b" gives pages 1 and 2.
    list().append(task(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1")));
    list().append(task(QStringLiteral("b"), QStringLiteral("01"), QStringLiteral("2"), QStringLiteral("1")));
    list().append(task(QStringLiteral("c"), QStringLiteral("x"), QStringLiteral("2"), QStringLiteral("1")));
    list().setChecked(0, true);

    const QStringList expected { QStringLiteral("http://h/b/1.htm"), QStringLiteral("http://h/b/2.htm") };
    // The second run has to give the same two URLs, which shows that the list is replaced and not
    // extended.
    for (int run = 0; run < 2; ++run) {
        m_ws->tasks().expandRow(1);
        QCOMPARE(urls().texts(), expected);
        QCOMPARE(m_ws->status1(), QStringLiteral("本次任务：2个网址"));
    }
    QVERIFY(!urls().isChecked(0));

    // A start page that is not a number gives no URLs. The old ones still go, and no message
    // appears.
    m_ws->tasks().expandRow(2);
    QCOMPARE(urls().count(), 0);
    QCOMPARE(m_ws->status1(), QStringLiteral("本次任务：0个网址"));
    QVERIFY(m_prompter.asked.isEmpty());
}

void TstTaskStore::beixuanTickedTasks()
{
    list().append(task(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1")));
    list().append(task(QStringLiteral("skip"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1")));
    // A multiplier of 0 makes this ticked task yield nothing, without stopping the ones after it.
    list().append(task(QStringLiteral("bad"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0")));
    // The numbers are multiples of the last field up to the end page: 10 and 20, with nothing for
    // page 1.
    list().append(task(QStringLiteral("b"), QStringLiteral("1"), QStringLiteral("20"), QStringLiteral("10")));
    list().setChecked(0, true);
    list().setChecked(2, true);
    list().setChecked(3, true);
    urls().append(QStringLiteral("old"));

    m_ws->tasks().expandTicked();
    QCOMPARE(urls().texts(),
        (QStringList { QStringLiteral("http://h/a/1.htm"), QStringLiteral("http://h/a/2.htm"),
            QStringLiteral("http://h/a/3.htm"), QStringLiteral("http://h/b/10.htm"),
            QStringLiteral("http://h/b/20.htm") }));
    QCOMPARE(m_ws->status1(), QStringLiteral("本次任务：5个网址"));
    QVERIFY(m_prompter.asked.isEmpty());
}

void TstTaskStore::beixuanNothingTicked()
{
    list().append(task(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1")));
    list().append(task(QStringLiteral("empty"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("1")));
    urls().append(QStringLiteral("old"));
    m_ws->setStatus1(QStringLiteral("before"));

    m_ws->tasks().expandTicked();
    // The old URL is removed even though the run ends in a message, while the status line stays.
    QCOMPARE(urls().count(), 0);
    QCOMPARE(m_prompter.messages(), QStringList { noTicks });
    QCOMPARE(m_prompter.asked.first().kind, Prompter::Kind::Application);
    QCOMPARE(m_ws->status1(), QStringLiteral("before"));

    m_prompter.reset();
    // Its range runs from 3 down to 1 and is empty, so a tick alone does not avoid the message.
    list().setChecked(1, true);
    m_ws->tasks().expandTicked();
    QCOMPARE(m_prompter.messages(), QStringList { noTicks });
    QCOMPARE(m_ws->status1(), QStringLiteral("before"));
}

void TstTaskStore::tooManyUrlsRefused()
{
    // Neither ticked task is refused by its own size here; the sum is what counts: 600000 + 400001
    // = 1000001. The third runs from 0 to 2147483647 inclusive, 2147483648 pages, one more than a
    // signed 32-bit count can hold. A refusal leaves the URL list and the status untouched.
    list().append(task(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("600000"), QStringLiteral("1")));
    list().append(task(QStringLiteral("b"), QStringLiteral("1"), QStringLiteral("400001"), QStringLiteral("1")));
    list().append(task(QStringLiteral("huge"), QStringLiteral("0"), QStringLiteral("2147483647"), QStringLiteral("1")));
    list().setChecked(0, true);
    list().setChecked(1, true);
    urls().append(QStringLiteral("old"));
    m_ws->setStatus1(QStringLiteral("before"));

    m_ws->tasks().expandTicked();
    m_ws->tasks().expandRow(2);
    QCOMPARE(m_prompter.messages().size(), 2);
    QVERIFY(m_prompter.messages().at(0).contains(QStringLiteral("1000001")));
    QVERIFY(m_prompter.messages().at(1).contains(QStringLiteral("2147483648")));
    for (const ScriptedPrompter::Asked& a : std::as_const(m_prompter.asked))
        QCOMPARE(a.kind, Prompter::Kind::Application);
    QCOMPARE(urls().texts(), QStringList { QStringLiteral("old") });
    QCOMPARE(m_ws->status1(), QStringLiteral("before"));
}

void TstTaskStore::hundredThousandUrls()
{
    list().append(task(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("100000"), QStringLiteral("1")));
    // An append may be announced as one insertion or as a model reset. The test accepts either, as
    // long as the two together come to one signal.
    QSignalSpy inserts(&urls(), &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&urls(), &QAbstractItemModel::modelReset);
    m_ws->tasks().expandRow(0);
    QCOMPARE(urls().count(), 100000);
    QCOMPARE(urls().at(99999), QStringLiteral("http://h/a/100000.htm"));
    // One batch, not a signal per row.
    QCOMPARE(inserts.size() + resets.size(), 1);
}

// No widgets are used, so a core application is enough and the test needs no display.
QTEST_GUILESS_MAIN(TstTaskStore)
#include "tst_taskstore.moc"
