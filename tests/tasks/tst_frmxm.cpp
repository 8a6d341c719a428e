#include "scriptedprompter.h"
#include "tasks/taskfile.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "testfiles.h"
#include "ui/frmxm.h"
#include "ui/twips.h"
#include "workspace/workspace.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <memory>

namespace {
} // namespace

class TstFrmxm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void designTimeLayout_data();
    void designTimeLayout();
    void newTaskSavedThreeTimesAddsOne();
    void modifyRowKeepsOthers();
    void wight_data();
    void wight();
    void wightWithoutSelectionDirect();
    void closeAndReopenShowsDesignTimeValues();
    void markInFieldRefused_data();
    void markInFieldRefused();
    void saveDuringPendingLoadLosesNothing();

private:
    frmxm* openNew();
    // Looks up by object name and type at any depth below the editor. A wrong name or type ends
    // the whole run through qFatal, so callers may use the result without a null check.
    template <typename T> T* control(frmxm* editor, const char* name)
    {
        T* w = editor->findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    void closeEditor(frmxm* editor);

    // Declared first and therefore destroyed last, since members go in reverse order and the
    // workspace works on this directory's path.
    std::unique_ptr<QTemporaryDir> m_dir;
    ScriptedPrompter m_prompter;
    std::unique_ptr<Workspace> m_ws;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<QWidget> m_main;
};

// Runs before each test function and, for data-driven tests, before each row, so no row sees tasks
// or prompts left by another.
void TstFrmxm::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_prompter.reset();
    m_ws = std::make_unique<Workspace>(m_prompter, m_dir->path());
    // Watches the list's signals and indexes for the whole test, so a wrong row notification fails
    // even where the test only looks at the contents.
    m_tester = std::make_unique<QAbstractItemModelTester>(&m_ws->taskList());
    m_ws->tasks().createIfMissing();
    m_main = std::make_unique<QWidget>();
    // A solid colour lets designTimeLayout recognise the icon in the editor from a single pixel.
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    m_main->setWindowIcon(QIcon(icon));
    // Showing the widget gives it a native window handle. Without one, the transient parent check
    // in designTimeLayout could compare two null pointers and prove nothing.
    m_main->show();
}

// Also runs after a failed check has left a test early, so an editor may still be open here.
void TstFrmxm::cleanup()
{
    // Editors have no parent widget, so deleting the main window would not take them along. They
    // go first because they were built on both the workspace and the main window.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<frmxm*>(w))
            delete w;
    m_main.reset();
    // The tester observes a model that belongs to the workspace, so it has to go before the
    // workspace does.
    m_tester.reset();
    m_ws.reset();
    m_dir.reset();
}

// The returned editor has no owner that deletes it: it goes through closeEditor, an explicit
// delete, or cleanup.
frmxm* TstFrmxm::openNew()
{
    auto* editor = new frmxm(*m_ws, m_main.get());
    editor->openNew();
    return editor;
}

// Expects the editor to delete itself after closing. The deletion may wait for the event loop, so
// QTRY_VERIFY keeps processing events until the guard turns null. The caller's pointer dangles
// afterwards. A failed check here returns only from this helper, not from the calling test.
void TstFrmxm::closeEditor(frmxm* editor)
{
    QPointer<frmxm> guard(editor);
    QVERIFY(editor->close());
    QTRY_VERIFY(guard.isNull());
}

void TstFrmxm::designTimeLayout_data()
{
    QTest::addColumn<bool>("literal");
    QTest::newRow("default reading: the rule's row above the button") << false;
    QTest::newRow("literal mode: exactly the classic window") << true;
}

void TstFrmxm::designTimeLayout()
{
    QFETCH(bool, literal);
    m_ws->setLiteral(literal);
    // The rule's row: 详情页链接 and 深度 between the remark and the button.
    const int ruleRow = literal ? 0 : twips(720);
    frmxm* editor = openNew();
    QCOMPARE(editor->windowTitle(), QStringLiteral("新建任务"));
    QVERIFY(editor->isVisible());
    QVERIFY(editor->isWindow());
    QVERIFY(!editor->parentWidget());
    QCOMPARE(editor->windowHandle()->transientParent(), m_main->windowHandle());
    QVERIFY(!m_main->isEnabled());
    QVERIFY(editor->isEnabled());
    QVERIFY(editor->width() >= twips(5550));
    QCOMPARE(editor->height(), twips(3300) + ruleRow);
    QCOMPARE(editor->minimumSize(), editor->maximumSize());
    QCOMPARE(editor->windowIcon().pixmap(16).toImage().pixelColor(0, 0), QColor(Qt::red));

    struct Expected {
        const char* name;
        QRect geometry;
        QString text;
    };
    const Expected expected[] = {
        { "Label6", twipsRect(120, 120, 900, 180), QStringLiteral("任务名称：") },
        { "Text4", twipsRect(120, 360, 2775, 350), QStringLiteral("任务名称") },
        { "Label1", twipsRect(120, 840, 5040, 180),
            QStringLiteral("采集网址：例： ../file_01.htm |改为：../file_0[page].htm") },
        { "Label5", twipsRect(120, 2040, 540, 180), QStringLiteral("备注：") },
        { "Command7", twipsRect(3240, 2760, 975, 375).translated(0, ruleRow), QStringLiteral("保存") },
    };
    for (const Expected& e : expected) {
        QWidget* w = control<QWidget>(editor, e.name);
        if (qobject_cast<QLabel*>(w)) {
            // A label keeps its place and may grow to its text, never below its laid-out size.
            QCOMPARE(w->pos(), e.geometry.topLeft());
            QVERIFY2(w->width() >= e.geometry.width() && w->height() >= e.geometry.height(), e.name);
            QVERIFY2(w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height(), e.name);
        } else {
            QCOMPARE(w->geometry(), e.geometry);
        }
        QVERIFY2(w->isVisible(), e.name);
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        else if (auto* t = qobject_cast<QLineEdit*>(w))
            text = t->text();
        else if (auto* b = qobject_cast<QPushButton*>(w))
            text = b->text();
        QCOMPARE(text, e.text);
    }
    // The URL and remark boxes take the window's width; the hint is whole inside it.
    for (const char* name : { "Text5", "Text3" }) {
        auto* box = control<QLineEdit>(editor, name);
        QCOMPARE(box->x(), twips(120));
        QCOMPARE(box->width(), editor->width() - twips(240));
    }
    QVERIFY(control<QLabel>(editor, "Label1")->geometry().right() < editor->width());
    QCOMPARE(control<QLabel>(editor, "Label1")->text(),
        QStringLiteral("采集网址：例： ../file_01.htm |改为：../file_0[page].htm"));
    // The page row: separate words and boxes, in order, none running into the next, each box
    // showing the largest number a task may hold, all inside the window.
    const char* row[] = { "Label4", "Text6", "LabelTo", "Text7", "LabelPage", "Label16", "Text2", "Label3" };
    const QString rowTexts[] = { QStringLiteral("从"), QStringLiteral("1"), QStringLiteral("到"), QStringLiteral("3"),
        QStringLiteral("页"), QStringLiteral("倍数:"), QStringLiteral("1"), QStringLiteral("[page]") };
    QWidget* previous = nullptr;
    for (int i = 0; i < 8; ++i) {
        QWidget* w = control<QWidget>(editor, row[i]);
        QVERIFY2(w->isVisible(), row[i]);
        if (auto* l = qobject_cast<QLabel*>(w)) {
            QCOMPARE(l->text(), rowTexts[i]);
            QVERIFY2(l->width() >= l->sizeHint().width(), row[i]);
        }
        if (auto* t = qobject_cast<QLineEdit*>(w)) {
            QCOMPARE(t->text(), rowTexts[i]);
            QVERIFY2(t->width() > t->fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")), row[i]);
        }
        if (previous)
            QVERIFY2(previous->geometry().right() < w->x(), row[i]);
        QVERIFY2(w->geometry().right() < editor->width(), row[i]);
        previous = w;
    }
    QCOMPARE(control<QWidget>(editor, "Label4")->pos(), twipsRect(720, 1665, 0, 0).topLeft());
    auto* marker = control<QLabel>(editor, "Label2");
    QCOMPARE(marker->text(), QStringLiteral("panduan"));
    QVERIFY(!marker->isVisible());

    auto* label3 = control<QLabel>(editor, "Label3");
    QCOMPARE(label3->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QVERIFY(label3->font().underline());
    QCOMPARE(label3->cursor().shape(), Qt::PointingHandCursor);

    // The rule's boxes: shown outside the literal mode only, one row, inside the window, under
    // the remark and above the button.
    const char* rule[] = { "LabelFollow", "TextFollow", "LabelDepth", "TextDepth" };
    for (const char* name : rule) {
        QWidget* r = control<QWidget>(editor, name);
        QCOMPARE(r->isVisible(), !literal);
        QVERIFY2(r->geometry().right() < editor->width(), name);
    }
    if (!literal) {
        QCOMPARE(control<QLabel>(editor, "LabelFollow")->text(), QStringLiteral("详情页链接："));
        QCOMPARE(control<QLabel>(editor, "LabelDepth")->text(), QStringLiteral("深度："));
        QVERIFY(control<QWidget>(editor, "LabelFollow")->y() > control<QWidget>(editor, "Text3")->geometry().bottom());
        QVERIFY(
            control<QWidget>(editor, "TextFollow")->geometry().right() < control<QWidget>(editor, "LabelDepth")->x());
        QVERIFY(control<QWidget>(editor, "TextDepth")->geometry().bottom() < control<QWidget>(editor, "Command7")->y());
    }

    // Tab order: the five boxes, the remark box, the rule's boxes, then the button.
    QStringList chain;
    QWidget* w = control<QWidget>(editor, "Text4");
    for (int i = 0; i < (literal ? 7 : 9); ++i) {
        chain.append(w->objectName());
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible());
    }
    QStringList expectedChain { QStringLiteral("Text4"), QStringLiteral("Text5"), QStringLiteral("Text6"),
        QStringLiteral("Text7"), QStringLiteral("Text2"), QStringLiteral("Text3") };
    if (!literal)
        expectedChain << QStringLiteral("TextFollow") << QStringLiteral("TextDepth");
    QCOMPARE(chain, expectedChain << QStringLiteral("Command7"));

    closeEditor(editor);
    QVERIFY(m_main->isEnabled());
}

// The first save appends a row and moves the marker from its initial text to "1". The later saves
// must find that row again and update it, otherwise the list would grow to three.
void TstFrmxm::newTaskSavedThreeTimesAddsOne()
{
    frmxm* editor = openNew();
    auto* save = control<QPushButton>(editor, "Command7");
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(m_ws->taskList().count(), 1);
    // Each field is preceded by [#] and the record ends with [\]. The URL box is still empty,
    // which gives the two adjacent marks after the name.
    QCOMPARE(
        fileBytes(m_ws->tasks().filePath()), TaskFile::encode(QStringLiteral("[#]任务名称[#][#]1[#]3[#]1[#][\\]")));
    QCOMPARE(control<QLabel>(editor, "Label2")->text(), QStringLiteral("1"));
    QCOMPARE(m_ws->status2(), QStringLiteral("共1个任务"));

    control<QLineEdit>(editor, "Text3")->setText(QStringLiteral("第二次"));
    QTest::mouseClick(save, Qt::LeftButton);
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(m_ws->taskList().count(), 1);
    QCOMPARE(m_ws->taskList().at(0).remark, QStringLiteral("第二次"));
    QCOMPARE(fileBytes(m_ws->tasks().filePath()),
        TaskFile::encode(QStringLiteral("[#]任务名称[#][#]1[#]3[#]1[#]第二次[\\]")));
    // Ordinary saves ask nothing, and the editor stays open with the main window still disabled.
    QVERIFY(m_prompter.asked.isEmpty());
    QVERIFY(editor->isVisible());
    QVERIFY(!m_main->isEnabled());
}

// Opens the middle of three rows, so that a save hitting a wrong neighbour shows up on either
// side.
void TstFrmxm::modifyRowKeepsOthers()
{
    TaskListModel& list = m_ws->taskList();
    const TaskRecord a { QStringLiteral("a"), QStringLiteral("ua"), QStringLiteral("1"), QStringLiteral("2"),
        QStringLiteral("1"), QStringLiteral("ra") };
    // The first page "01" must come back with its zero, which shows that the boxes carry page
    // numbers as text.
    const TaskRecord b { QStringLiteral("b"), QStringLiteral("ub[page]"), QStringLiteral("01"), QStringLiteral("9"),
        QStringLiteral("10"), QStringLiteral("rb") };
    const TaskRecord c { QStringLiteral("c"), {}, {}, {}, {}, {} };
    list.append(a);
    list.append(b);
    list.append(c);
    list.setChecked(0, true);
    list.setChecked(1, true);

    auto* editor = new frmxm(*m_ws, m_main.get());
    // The argument is a zero-based row, while the marker label counts from one: row 1 shows as
    // "2".
    editor->openChange(1);
    QCOMPARE(editor->windowTitle(), QStringLiteral("修改任务"));
    QVERIFY(!m_main->isEnabled());
    QCOMPARE(control<QLabel>(editor, "Label2")->text(), QStringLiteral("2"));
    // Same order as the fields list below; Text2 holds the multiple and so comes after both page
    // boxes.
    const char* boxes[] = { "Text4", "Text5", "Text6", "Text7", "Text2", "Text3" };
    const QStringList fields { b.name, b.urlTemplate, b.firstPage, b.lastPage, b.multiple, b.remark };
    for (int i = 0; i < 6; ++i)
        QCOMPARE(control<QLineEdit>(editor, boxes[i])->text(), fields.at(i));

    control<QLineEdit>(editor, "Text4")->setText(QStringLiteral("b2"));
    QTest::mouseClick(control<QPushButton>(editor, "Command7"), Qt::LeftButton);
    TaskRecord b2 = b;
    b2.name = QStringLiteral("b2");
    QCOMPARE(list.tasks(), (QList<TaskRecord> { a, b2, c }));
    // Replacing a row must not reset its check mark or those of its neighbours.
    QVERIFY(list.isChecked(0) && list.isChecked(1) && !list.isChecked(2));
    QCOMPARE(fileBytes(m_ws->tasks().filePath()), TaskFile::encode(TaskFile::toText({ a, b2, c })));
    QCOMPARE(control<QLabel>(editor, "Label2")->text(), QStringLiteral("2"));
}

void TstFrmxm::wight_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength"); // 0: the caret at selectionStart
    QTest::addColumn<QString>("result");

    // Position 9 lies between the "0" and ".htm": two dots, a slash, "file_" and the "0" make nine
    // characters.
    QTest::newRow("caret inside") << QStringLiteral("../file_0.htm") << 9 << 0 << QStringLiteral("../file_0[page].htm");
    // Position 8 with length 2 covers exactly "01", which the inserted text replaces.
    QTest::newRow("selection replaced") << QStringLiteral("../file_01.htm") << 8 << 2
                                        << QStringLiteral("../file_[page].htm");
    QTest::newRow("empty box") << QString() << 0 << 0 << QStringLiteral("[page]");
    QTest::newRow("caret at start") << QStringLiteral("x") << 0 << 0 << QStringLiteral("[page]x");
}

void TstFrmxm::wight()
{
    QFETCH(QString, text);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(QString, result);

    frmxm* editor = openNew();
    // A widget reports focus only while its window is active, and the last check of this test
    // depends on that.
    QVERIFY(QTest::qWaitForWindowActive(editor));
    auto* url = control<QLineEdit>(editor, "Text5");
    // Focus starts in another box, so the URL box can hold it at the end only if the click moved
    // it there.
    control<QLineEdit>(editor, "Text4")->setFocus();
    // setText moves the caret to the end, so the selection or caret has to be set after it.
    url->setText(text);
    if (selectionLength > 0)
        url->setSelection(selectionStart, selectionLength);
    else
        url->setCursorPosition(selectionStart);

    QTest::mouseClick(control<QLabel>(editor, "Label3"), Qt::LeftButton);
    QCOMPARE(url->text(), result);
    QCOMPARE(url->selectedText(), QStringLiteral("[page]"));
    QCOMPARE(url->selectionStart(), result.indexOf(QStringLiteral("[page]")));
    // The caret sits behind the six selected characters. For "caret inside" the selection starts
    // at 9 and the caret stands at 15.
    QCOMPARE(url->cursorPosition(), url->selectionStart() + 6);
    QTRY_VERIFY(url->hasFocus());
}

// Calls wight directly to pin its third argument: how many characters before the caret are
// selected after the insertion.
void TstFrmxm::wightWithoutSelectionDirect()
{
    frmxm* editor = openNew();
    auto* remark = control<QLineEdit>(editor, "Text3");
    remark->setText(QStringLiteral("abc"));
    remark->setCursorPosition(1);
    // Inserting at 1 leaves the caret at 4, and going back two characters selects positions 2 and
    // 3, "YZ".
    editor->wight(remark, QStringLiteral("XYZ"), 2);
    QCOMPARE(remark->text(), QStringLiteral("aXYZbc"));
    QCOMPARE(remark->selectedText(), QStringLiteral("YZ"));
    // More characters than lie before the caret select from the start.
    remark->setCursorPosition(0);
    // The caret ends at 1, so going back five would give -4; the selection starts at 0 instead and
    // holds one character.
    editor->wight(remark, QStringLiteral("#"), 5);
    QCOMPARE(remark->text(), QStringLiteral("#aXYZbc"));
    QCOMPARE(remark->selectedText(), QStringLiteral("#"));
}

// Closing without a save must leave the stored row alone, and the next editor must start from the
// initial values rather than from the row or text shown before.
void TstFrmxm::closeAndReopenShowsDesignTimeValues()
{
    m_ws->taskList().append(TaskRecord { QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("7"),
        QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("z") });
    auto* editor = new frmxm(*m_ws, m_main.get());
    editor->openChange(0);
    // Typed but not saved, so it must not show up in the list after closing.
    control<QLineEdit>(editor, "Text5")->setText(QStringLiteral("typed"));
    closeEditor(editor);
    QVERIFY(m_main->isEnabled());
    QCOMPARE(m_ws->taskList().at(0).urlTemplate, QStringLiteral("y"));

    editor = openNew();
    QCOMPARE(editor->windowTitle(), QStringLiteral("新建任务"));
    QCOMPARE(control<QLabel>(editor, "Label2")->text(), QStringLiteral("panduan"));
    const char* boxes[] = { "Text4", "Text5", "Text6", "Text7", "Text2", "Text3" };
    const QStringList design { QStringLiteral("任务名称"), QString(), QStringLiteral("1"), QStringLiteral("3"),
        QStringLiteral("1"), QString() };
    for (int i = 0; i < 6; ++i)
        QCOMPARE(control<QLineEdit>(editor, boxes[i])->text(), design.at(i));
    QVERIFY(!m_main->isEnabled());

    // Destroyed without a close event (the program ending): the main window is not left disabled.
    delete editor;
    QVERIFY(m_main->isEnabled());
}

void TstFrmxm::markInFieldRefused_data()
{
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<bool>("change");
    QTest::newRow("[#] in the name, new task") << QByteArray("Text4") << QStringLiteral("[#]") << false;
    QTest::newRow("[\\] in the remark, new task") << QByteArray("Text3") << QStringLiteral("[\\]") << false;
    QTest::newRow("[#] in the template, change") << QByteArray("Text5") << QStringLiteral("[#]") << true;
}

// A field holding a mark would be cut apart when the file is read back, so the save must be
// refused with one prompt, leaving list, file and marker as they were.
void TstFrmxm::markInFieldRefused()
{
    QFETCH(QByteArray, box);
    QFETCH(QString, mark);
    QFETCH(bool, change);

    const TaskRecord kept { QStringLiteral("k"), QStringLiteral("u"), {}, {}, {}, {} };
    m_ws->taskList().append(kept);
    // Puts the record on disk first, so the later byte comparison has real contents to protect.
    QVERIFY(m_ws->tasks().saveTasks());
    const QByteArray before = fileBytes(m_ws->tasks().filePath());

    auto* editor = new frmxm(*m_ws, m_main.get());
    if (change)
        editor->openChange(0);
    else
        editor->openNew();
    // Differs by row: the initial text for a new task, "1" for a change of row 0.
    const QString marker = control<QLabel>(editor, "Label2")->text();
    control<QLineEdit>(editor, box.constData())->setText(QStringLiteral("a") + mark + QStringLiteral("b"));
    QTest::mouseClick(control<QPushButton>(editor, "Command7"), Qt::LeftButton);

    QCOMPARE(m_prompter.asked.size(), 1);
    QCOMPARE(m_prompter.asked.first().kind, Prompter::Kind::InputCheck);
    QVERIFY(m_prompter.asked.first().text.contains(mark));
    QCOMPARE(m_ws->taskList().tasks(), QList<TaskRecord> { kept });
    QCOMPARE(fileBytes(m_ws->tasks().filePath()), before);
    QCOMPARE(control<QLabel>(editor, "Label2")->text(), marker);
    QVERIFY(editor->isVisible());
}

// A large task file loads on a worker. A task made in the editor meanwhile must neither vanish when
// the load lands nor overwrite a stored task at the next save: it is refused, and nothing moves.
void TstFrmxm::saveDuringPendingLoadLosesNothing()
{
    // Filler record whose remark is 200 characters long, so the loop below needs fewer rounds to
    // reach the size limit.
    const QByteArray unit = TaskFile::encode(
        QStringLiteral("[#]x[#]http://a.test/?p=[page][#]1[#]2[#]1[#]%1[\\]").arg(QString(200, u'r')));
    // The first record has a name of its own, so the test can tell later that the stored order
    // survived.
    QByteArray bytes = TaskFile::encode(QStringLiteral("[#]stored0[#]http://a.test/?p=[page][#]1[#]2[#]1[#][\\]"));
    while (bytes.size() <= TaskStore::backgroundLoadBytes)
        bytes += unit;
    {
        QFile f(m_ws->tasks().filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    // The spy is connected before the load starts, so the completion signal cannot slip by
    // unrecorded.
    QSignalSpy loaded(&m_ws->tasks(), &TaskStore::tasksLoaded);
    m_ws->tasks().loadTasks();
    // Confirms that the file was large enough to take the background path; otherwise the rest
    // would test nothing.
    QVERIFY(m_ws->tasks().isLoading());

    frmxm* editor = openNew();
    QTest::mouseClick(control<QPushButton>(editor, "Command7"), Qt::LeftButton);
    QCOMPARE(m_prompter.messages().size(), 1);
    QCOMPARE(m_ws->taskList().count(), 0);
    // The marker still has its initial text, so the refused task counts as new and the second
    // click can append it.
    QCOMPARE(control<QLabel>(editor, "Label2")->text(), QStringLiteral("panduan"));

    QVERIFY(loaded.wait(60000));
    QCOMPARE(m_ws->taskList().at(0).name, QStringLiteral("stored0"));
    // Once the list is whole, the same click adds the task at the end and keeps every stored one.
    QTest::mouseClick(control<QPushButton>(editor, "Command7"), Qt::LeftButton);
    const int count = m_ws->taskList().count();
    QCOMPARE(m_ws->taskList().at(0).name, QStringLiteral("stored0"));
    QCOMPARE(m_ws->taskList().at(count - 1).name, QStringLiteral("任务名称"));
    QCOMPARE(control<QLabel>(editor, "Label2")->text(), QString::number(count));
    // The stored records were decoded and encoded again by this save, and they must come out byte
    // for byte the same, with the new one behind them.
    QVERIFY(fileBytes(m_ws->tasks().filePath()).startsWith(bytes));
}
// Creates a QApplication, which the widgets in these tests need.
QTEST_MAIN(TstFrmxm)
#include "tst_frmxm.moc"
