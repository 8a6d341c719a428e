#include "scriptedprompter.h"
#include "tasks/taskfile.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "testfiles.h"
#include "ui/frmmain.h"
#include "ui/frmxm.h"
#include "workspace/workspace.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using Tasks = QList<TaskRecord>;
using Asked = ScriptedPrompter::Asked;

namespace {
QList<Asked> questions(const ScriptedPrompter& prompter)
{
    QList<Asked> out;
    for (const Asked& a : prompter.asked)
        if (a.what == Asked::What::Question)
            out.append(a);
    return out;
}
} // namespace

// How the window reads a task file that Qelvo 1.0 did not write, and what it does before saving
// over one.
class TstTaskFileWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void utf8FileSavedAsGbkOnlyOnYes_data();
    void utf8FileSavedAsGbkOnlyOnYes();
    void fileWithoutRecordsRefusedAndKept_data();
    void fileWithoutRecordsRefusedAndKept();
    void literalModeReadsAsBefore();

private:
    void startWindow();
    QString taskFile() const { return m_dir->filePath(QStringLiteral("nr.ini")); }
    QString shownPath() const { return QDir::toNativeSeparators(taskFile()); }
    QPushButton* button(const char* name) { return m_window->findChild<QPushButton*>(QLatin1String(name)); }
    frmxm* editor() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* e = qobject_cast<frmxm*>(w))
                return e;
        return nullptr;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    ScriptedPrompter m_prompter;
    std::unique_ptr<Workspace> m_ws;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<frmmain> m_window;
};

void TstTaskFileWindow::init()
{
    // A path with "%1%2" in it must come out whole in every text that names it.
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tasks%1%2-XXXXXX"));
    m_prompter.reset();
}

void TstTaskFileWindow::cleanup()
{
    m_window.reset();
    m_tester.reset();
    m_ws.reset();
    m_dir.reset();
}

void TstTaskFileWindow::startWindow()
{
    m_ws = std::make_unique<Workspace>(m_prompter, m_dir->path());
    m_tester = std::make_unique<QAbstractItemModelTester>(&m_ws->taskList());
    m_window = std::make_unique<frmmain>(*m_ws);
    m_window->show();
    m_window->start();
}

void TstTaskFileWindow::utf8FileSavedAsGbkOnlyOnYes_data()
{
    QTest::addColumn<Tasks>("tasks");
    QTest::addColumn<QString>("lacking"); // the characters the question names, empty for none

    const TaskRecord directory { QStringLiteral("企业名录"), QStringLiteral("http://a.test/list-[page].html"),
        QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("浙江") };
    QTest::newRow("GBK has every character") << Tasks { directory, TaskRecord {} } << QString();
    TaskRecord emoji = directory;
    emoji.remark = QString::fromUcs4(U"好\U0001F600\U00020000\U0001F600");
    QTest::newRow("GBK lacks two characters")
        << Tasks { directory, emoji } << QString::fromUcs4(U"\U0001F600 (U+1F600), \U00020000 (U+20000)");
}

void TstTaskFileWindow::utf8FileSavedAsGbkOnlyOnYes()
{
    QFETCH(Tasks, tasks);
    QFETCH(QString, lacking);
    const QByteArray utf8 = TaskFile::toText(tasks).toUtf8();
    QVERIFY(writeBytes(taskFile(), utf8));
    startWindow();

    QCOMPARE(m_ws->taskList().tasks(), tasks);
    QCOMPARE(m_ws->status2(), QStringLiteral("共%1个任务").arg(tasks.size()));
    QCOMPARE(m_prompter.messages(),
        QStringList { QStringLiteral("任务文件%1是UTF-8编码的，已按UTF-8读取。保存任务时会先询问是否改存为GBK编码"
                                     "（Qelvo 1.0的格式）。")
                          .arg(shownPath()) });
    m_prompter.reset();

    // No: nothing is written, and the next save asks again.
    button("Command11")->click();
    QCOMPARE(fileBytes(taskFile()), utf8);
    QList<Asked> asked = questions(m_prompter);
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked.first().text.startsWith(
        QStringLiteral("任务文件%1是按UTF-8读取的。保存会把它改存为GBK编码（Qelvo 1.0的格式）。").arg(shownPath())));
    QVERIFY(asked.first().text.endsWith(QStringLiteral("是否保存？")));
    if (lacking.isEmpty())
        QVERIFY(!asked.first().text.contains(QStringLiteral("GBK中没有")));
    else
        QVERIFY2(asked.first().text.contains(QStringLiteral("这些字符GBK中没有：") + lacking + QStringLiteral("。")),
            qPrintable(asked.first().text));
    QVERIFY(m_prompter.messages().isEmpty());

    // Yes: GBK, read back the same; later saves no longer ask.
    m_prompter.reset();
    m_prompter.yesNoAnswers.enqueue(true);
    button("Command11")->click();
    QCOMPARE(questions(m_prompter).size(), 1);
    const QByteArray gbk = TaskFile::encode(TaskFile::toText(tasks));
    QCOMPARE(fileBytes(taskFile()), gbk);
    QCOMPARE(TaskFile::readBytes(gbk, false).tasks, tasks);
    m_prompter.reset();
    button("Command11")->click();
    QVERIFY(m_prompter.asked.isEmpty());
    m_ws->tasks().loadTasks();
    QCOMPARE(m_ws->taskList().tasks(), tasks);
    QVERIFY(m_prompter.asked.isEmpty());
}

void TstTaskFileWindow::fileWithoutRecordsRefusedAndKept_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("lineText");
    QTest::newRow("notes") << QByteArray("\r\n  \r\nmy notes\r\n[#]half a task") << 3 << QStringLiteral("my notes");
    QTest::newRow("binary") << QByteArray("\0\x01\x02junk\x7f\n\xff\xfe", 10) << 1
                            << QStringLiteral("\uFFFD\uFFFD\uFFFDjunk\uFFFD");
}

void TstTaskFileWindow::fileWithoutRecordsRefusedAndKept()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(QString, lineText);
    QVERIFY(writeBytes(taskFile(), bytes));
    startWindow();

    QCOMPARE(m_ws->taskList().count(), 0);
    QCOMPARE(m_prompter.messages(),
        QStringList { QStringLiteral("任务文件%1中没有任务记录，没有读取。\n第%2行不是任务：%3\n任务列表未更改。")
                          .arg(shownPath(), QString::number(line), lineText) });
    QCOMPARE(m_prompter.asked.first().kind, Prompter::Kind::Application);
    m_prompter.reset();

    // The editor's save and 保存任务 both ask, naming the file; No leaves the file as it was.
    const QString question
        = QStringLiteral("任务文件%1没有读取（其中没有任务记录）。保存会用这1个任务替换它原有的全部内容。是否保存？")
              .arg(shownPath());
    QVERIFY(shownPath().contains(QStringLiteral("%1%2")));
    button("Command14")->click();
    QVERIFY(editor());
    editor()->findChild<QPushButton*>(QStringLiteral("Command7"))->click();
    QCOMPARE(m_ws->taskList().count(), 1);
    QCOMPARE(fileBytes(taskFile()), bytes);
    editor()->close();
    QTRY_VERIFY(!editor());
    button("Command11")->click();
    QCOMPARE(fileBytes(taskFile()), bytes);
    QCOMPARE(m_prompter.asked.size(), 2);
    for (const Asked& a : std::as_const(m_prompter.asked)) {
        QCOMPARE(a.what, Asked::What::Question);
        QCOMPARE(a.text, question);
    }

    // Yes replaces it; from then on it is the program's own file.
    m_prompter.reset();
    m_prompter.yesNoAnswers.enqueue(true);
    button("Command11")->click();
    QCOMPARE(fileBytes(taskFile()), TaskFile::encode(TaskFile::toText(m_ws->taskList().tasks())));
    QCOMPARE(m_prompter.asked.size(), 1);
    m_prompter.reset();
    button("Command11")->click();
    QVERIFY(m_prompter.asked.isEmpty());
}

void TstTaskFileWindow::literalModeReadsAsBefore()
{
    // The literal mode reads GBK whatever the bytes, says nothing and saves without asking.
    QVERIFY(writeBytes(m_dir->filePath(QStringLiteral("qelvo.ini")), "[scan]\nliteral = yes\n"));
    const QByteArray utf8 = QStringLiteral("[#]企业名录[#]u[#]1[#]2[#]1[#][\\]").toUtf8();
    QVERIFY(writeBytes(taskFile(), utf8));
    startWindow();
    QCOMPARE(m_ws->taskList().tasks(), TaskFile::fromText(TaskFile::decode(utf8)));
    QVERIFY(m_ws->taskList().at(0).name != QStringLiteral("企业名录"));
    button("Command11")->click();
    QVERIFY(m_prompter.asked.isEmpty());
    QCOMPARE(fileBytes(taskFile()), TaskFile::encode(TaskFile::decode(utf8)));

    QVERIFY(writeBytes(taskFile(), "my notes"));
    m_ws->tasks().loadTasks();
    QCOMPARE(m_ws->taskList().count(), 0);
    QVERIFY(m_prompter.asked.isEmpty());
}

QTEST_MAIN(TstTaskFileWindow)
#include "tst_taskfilewindow.moc"
