#include "command5caption.h"
#include "core/appconfig.h"
#include "harvest/emailexport.h"
#include "harvest/exportwriters.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/emailviewmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "search/engineconfig.h"
#include "search/sitesearch.h"
#include "session/sessionstore.h"
#include "tasks/tasklistmodel.h"
#include "testhttpserver.h"
#include "ui/domaincountdialog.h"
#include "ui/emaillistview.h"
#include "ui/failedpagesdialog.h"
#include "ui/frmmain.h"
#include "ui/frmxm.h"
#include "ui/paintgradient.h"
#include "ui/twips.h"
#include "ui/widgetprompter.h"
#include "workspace/fileextraction.h"
#include "workspace/workspace.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

namespace {

using Asked = ScriptedPrompter::Asked;

// One main window over a workspace whose program directory is a fresh temporary directory.
struct Window {
    // The order of these members matters. The workspace is built on the directory and the
    // prompter, and the window on the workspace; destruction runs the other way round, so nothing
    // is used after it is gone.
    QTemporaryDir dir;
    ScriptedPrompter prompter;
    Workspace ws;
    frmmain window { ws };

    // `programDir` empty: the fresh temporary directory; else a directory that outlives the window.
    explicit Window(const QString& programDir = QString())
        : ws(prompter, programDir.isEmpty() ? dir.path() : programDir)
    {
        // Showing and waiting come first because the tests send mouse events to laid-out controls.
        // A window that is not exposed gives a warning and the test still runs.
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("main window not exposed");
        // start() is a step of its own: the task file is created or loaded here and not in the
        // constructor.
        window.start();
    }
    template <typename T> T* child(const QString& name)
    {
        // The search goes through nested children too, so a control inside a panel is found by its
        // name alone. A wrong name ends the whole test program, which spares the callers a null
        // check.
        T* found = window.findChild<T*>(name);
        if (!found)
            qFatal("no control %s", qPrintable(name));
        return found;
    }
    QPushButton* button(const QString& name) { return child<QPushButton>(name); }
    // Relative to the window's own temporary directory. It is not the program directory when the
    // constructor was given another one.
    QString path(const QString& name) const { return dir.filePath(name); }
};

// Pages 1 to 2 in steps of 1, with no remark; the tests here vary the name and the URL.
TaskRecord task(const QString& name, const QString& url = u"http://a.test/?pn=[page]"_qs)
{
    return { name, url, u"1"_qs, u"2"_qs, u"1"_qs, QString() };
}

void addTasks(TaskListModel& model, std::initializer_list<TaskRecord> tasks)
{
    for (const TaskRecord& t : tasks)
        model.append(t);
}

// Missing and empty files look alike here, so a useful comparison expects some content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A short write counts as a failure too, so a test does not start from half a file.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

void doubleClick(QAbstractItemView* view, QPoint at)
{
    // A double click arrives after the press and release of its first click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
}

// The point is in viewport coordinates, as the mouse helpers need. The row has to be laid out,
// because a row without a visible rectangle gives no usable centre.
QPoint rowCentre(QTreeView* view, int row)
{
    return view->visualRect(view->model()->index(row, 0)).center();
}

// Red sits in the lowest byte and blue in the third: 0x006464C8 is red 200, green 100, blue 100.
QColor packed(quint32 c)
{
    return QColor(c & 255u, (c >> 8) & 255u, (c >> 16) & 255u);
}

// Takes the place of the desktop's browser. QDesktopServices calls the handler by slot name, which
// is why this class needs the meta-object and a slot called open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace

class tst_frmmain : public QObject {
    Q_OBJECT
private slots:
    void gradientColumns_data();
    void gradientColumns();
    void gradientPaintsSurfaceOnce();

    void startUp();
    void layout_data();
    void layout();
    void columns();
    void statusLinesArePlainText();

    void contextMenuRules_data();
    void contextMenuRules();
    void taskMenuDispatch();
    void collectionUrlDeletions();
    void doubleClickRemovesThatRow();
    void tickAll();
    void clickOnTask();
    void modeSwitchCaptions();
    void searchPanelBindings();
    void picture2BackgroundMessage();
    void makerPage();
    void closingDeletesEditor();

    void exportWritesEveryRow();
    void exportEncodesGbk();
    void exportRefusals();
    void exportOverwrite_data();
    void exportOverwrite();
    void exportFailureKeepsFileAndTells_data();
    void exportFailureKeepsFileAndTells();
    void clearEmptiesList();
    void clearAndUndo();
    void undoAfterCrash();
    void exportShownRows_data();
    void exportShownRows();
    void pageBoxLabels();

    void scanFillsEmailList();
    void clearDuringScan();
    void closeDuringScan();

    void restartRestoresSession();
    void pausedPositionBelongsToItsList_data();
    void pausedPositionBelongsToItsList();
    void exportTypes_data();
    void exportTypes();
    void saveDialogSuffix_data();
    void saveDialogSuffix();

    void addedControlsOverlapNothing();
    void progressFollowsScan();
    void progressBusyDuringHarvest();
    void batchFromThePanel();
    void batchGoesOnAfterRestart();
    void failedPagesListedAndRetried();

    void sizes_data();
    void sizes();
    void placeKeptAcrossRestart();
    void emailListTools();
    void domainCounts();
    void firstRunHint();
    void extractFromFiles();
    void extractionCancelled();
    void sourceToOpen_data();
    void sourceToOpen();
};

void tst_frmmain::gradientColumns_data()
{
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("end");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("x");
    QTest::addColumn<QColor>("expected");

    // Columns run from 0 to the width inclusive, so x == width gives the end colour exactly. For
    // width 4, red goes from 131 to 33 in steps of -24.5: x1 is 106.5 and becomes 106, x3 is 57.5
    // and becomes 58. Halves go to the even neighbour, and rounding half up would fail at x1.
    const quint32 s = GradientColours::start, e = GradientColours::end;
    QTest::newRow("W4 x0") << s << e << 4 << 0 << QColor(131, 166, 244);
    QTest::newRow("W4 x1 halves to even") << s << e << 4 << 1 << QColor(106, 154, 239);
    QTest::newRow("W4 x2") << s << e << 4 << 2 << QColor(82, 143, 234);
    QTest::newRow("W4 x3 halves to even") << s << e << 4 << 3 << QColor(58, 132, 229);
    QTest::newRow("W4 x4 last column") << s << e << 4 << 4 << QColor(33, 120, 224);
    QTest::newRow("W10 x5") << s << e << 10 << 5 << QColor(82, 143, 234);
    QTest::newRow("W10 x10") << s << e << 10 << 10 << QColor(33, 120, 224);
    // The same formula with the window's width in twips: rounding must not add up over many
    // columns and miss the end colour.
    QTest::newRow("twips of the window, last") << s << e << 10935 << 10935 << QColor(33, 120, 224);
    QTest::newRow("equal colours flat") << s << s << 7 << 3 << QColor(131, 166, 244);
    // Only red changes; green and blue keep a step of zero.
    QTest::newRow("one channel moves") << 0x00646400u << 0x006464C8u << 4 << 2 << QColor(100, 100, 100);
    // 255 / 2 is 127.5, and the even neighbour is 128.
    QTest::newRow("rising channels") << 0x00000000u << 0x00FFFFFFu << 2 << 1 << QColor(128, 128, 128);
    // A zero width has no step to compute, and the start colour is the answer.
    QTest::newRow("zero width") << s << e << 0 << 0 << QColor(131, 166, 244);
}

void tst_frmmain::gradientColumns()
{
    QFETCH(quint32, start);
    QFETCH(quint32, end);
    QFETCH(int, width);
    QFETCH(int, x);
    QFETCH(QColor, expected);
    QCOMPARE(gradientColumnColour(start, end, x, width), expected);
}

void tst_frmmain::gradientPaintsSurfaceOnce()
{
    QWidget surface;
    surface.setFixedSize(twips(1500), twips(300));
    PaintGradient(&surface, GradientColours::start, GradientColours::end);
    // The widget is rendered into an image, so the test sees the painted pixels and not the stored
    // colours.
    const QImage image = surface.grab().toImage();
    QCOMPARE(image.pixelColor(0, 5), packed(GradientColours::start));
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1), packed(GradientColours::end));
    const QColor middle = image.pixelColor(image.width() / 2, 0);
    // Strictly between the two ends, which a flat fill in either colour would fail.
    QVERIFY(middle.red() < 131 && middle.red() > 33);
    // A second painting replaces the kept image instead of stacking another one.
    PaintGradient(&surface, GradientColours::end, GradientColours::end);
    QCOMPARE(surface.children().size(), 1);
    QCOMPARE(surface.grab().toImage().pixelColor(0, 0), packed(GradientColours::end));

    // A surface without area gets no background child at all.
    QWidget empty;
    empty.setFixedSize(0, 10);
    PaintGradient(&empty, GradientColours::start, GradientColours::end);
    QVERIFY(empty.children().isEmpty());
}

void tst_frmmain::startUp()
{
    {
        Window w;
        // The directory was empty, so the file comes from start().
        QVERIFY(QFile::exists(w.path(u"nr.ini"_qs)));
        QCOMPARE(w.ws.taskList().count(), 0);
        QCOMPARE(w.window.windowTitle(), AppConfig::windowTitle());
        QVERIFY(w.window.windowTitle().startsWith(u"Qelvo邮件地址采集器 V1.0  "_qs));
        QCOMPARE(w.window.size(), QSize(twips(10935), twips(7455)));
        // The starting size is also the smallest one: sizes() tests growth alone.
        QCOMPARE(w.window.minimumSize(), w.window.size());
        // The background has to be a direct child of its own surface. A recursive search from the
        // window would also find the one inside Picture1 and hide a missing one.
        for (QWidget* surface :
            { static_cast<QWidget*>(&w.window), w.child<QWidget>(u"Picture1"_qs), w.child<QWidget>(u"Picture2"_qs) })
            QVERIFY2(surface->findChild<QObject*>(u"gradientBackground"_qs, Qt::FindDirectChildrenOnly),
                qPrintable(surface->objectName()));
        // The window opens in task mode: the search panel is hidden and the help text is shown in
        // its place.
        QVERIFY(w.child<QWidget>(u"Picture2"_qs)->isHidden());
        QVERIFY(w.child<QWidget>(u"Label2"_qs)->isVisible());
        QVERIFY(w.button(u"Command10"_qs)->isHidden());
        QCOMPARE(w.button(u"glowbutton6"_qs)->text(), u"全选"_qs);
        QCOMPARE(w.button(u"glowbutton1"_qs)->text(), u"采用搜索引擎"_qs);
        QCOMPARE(w.button(u"Command5"_qs)->text(), u"搜邮件"_qs);
        QVERIFY(!w.button(u"glowbutton3"_qs)->isEnabled());
        QVERIFY(!w.button(u"glowbutton4"_qs)->isEnabled());
        QCOMPARE(w.child<QLineEdit>(u"Text1"_qs)->text(), u"大量邮箱号"_qs);
        QVERIFY(w.child<QLabel>(u"Label1(6)"_qs)->text().isEmpty());
        QCOMPARE(w.child<QLabel>(u"Label1(8)"_qs)->text(), w.ws.status2());
        QCOMPARE(w.child<QWidget>(u"ListView3"_qs)->toolTip(), u"右键菜单进行编辑"_qs);
        QCOMPARE(w.child<QWidget>(u"ListView2"_qs)->toolTip(), u"右键菜单进行编辑"_qs);
        QVERIFY(w.child<QLabel>(u"Label2"_qs)->text().contains(u"pn=2这个网址中pn=2，用[page]替换2即可"_qs));
        QCOMPARE(w.child<QLabel>(u"Label3"_qs)->text(),
            u"操作说明：\n第二种方案：采用搜索引擎\n百度、谷哥等，止前软件只保留百度和搜狗\n"
            "只需输入关键字即可进行邮件搜索，此种方案简单，但效果不如第一种方案好。\n搜完以后的步骤和第一种方案相同。\n完成"_qs);
    }
    {
        // An existing task file is loaded, not replaced.
        QTemporaryDir dir;
        const QByteArray stored = "[#]a[#]http://a.test/?pn=[page][#]1[#]5[#]1[#]r[\\]";
        QVERIFY(writeFile(dir.filePath(u"nr.ini"_qs), stored));
        ScriptedPrompter prompter;
        Workspace ws(prompter, dir.path());
        frmmain window(ws);
        // start() is called here on a window that was not shown, so loading the tasks does not
        // depend on visibility.
        window.start();
        QCOMPARE(ws.taskList().count(), 1);
        QCOMPARE(ws.taskList().at(0).name, u"a"_qs);
        QCOMPARE(readAll(dir.filePath(u"nr.ini"_qs)), stored);
    }
}

void tst_frmmain::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twipsGeometry"); // width 0: sized to its text

    // Positions are relative to the control's parent. Text1 at 0, 240 therefore lies inside
    // Picture2, whose own entry starts at 120, 480. ListView3 ends at 480 + 2535 = 3015 while
    // ListView2 starts at 3000; that overlap of 15 twips is the seam that sizes() tolerates.
    const struct {
        const char16_t* name;
        int l, t, w, h;
    } places[] = {
        { u"Picture1", 0, 0, 11175, 6855 },
        { u"Command14", 120, 60, 1095, 375 },
        { u"Command11", 1320, 60, 1095, 375 },
        { u"Command5", 2520, 60, 1095, 375 },
        { u"glowbutton6", 3720, 60, 735, 375 },
        { u"Command10", 3720, 60, 1095, 375 },
        { u"glowbutton1", 6600, 60, 1455, 375 },
        { u"ListView3", 120, 480, 7935, 2535 },
        { u"ListView2", 120, 3000, 7935, 1815 },
        { u"Label1(4)", 120, 4080, 0, 0 },
        { u"ListView1", 120, 4800, 7935, 1575 },
        { u"Command3", 120, 6480, 1335, 375 },
        { u"Command2", 1500, 6480, 1335, 375 },
        { u"Command4", 2880, 6480, 1335, 375 },
        { u"glowbutton7", 9240, 6480, 1335, 375 },
        { u"Label2", 8160, 480, 2700, 5055 },
        { u"Picture2", 120, 480, 10965, 4300 },
        { u"Label1(7)", 0, 0, 0, 0 },
        { u"Label1(10)", 1320, 0, 0, 0 },
        { u"Text1", 0, 240, 4455, 375 },
        { u"glowbutton2", 4680, 240, 735, 375 },
        { u"glowbutton3", 5520, 240, 735, 375 },
        { u"glowbutton4", 6360, 240, 735, 375 },
        { u"glowbutton5", 7200, 240, 735, 375 },
        { u"Label1(9)", 0, 720, 0, 0 },
        { u"Label1(2)", 600, 750, 0, 0 },
        { u"Text2", 0, 960, 5175, 375 },
        { u"Text3", 5400, 960, 450, 375 },
        { u"Text4", 5970, 960, 450, 375 },
        { u"CmdGetURL", 6480, 960, 1455, 375 },
        { u"Label1(0)", 0, 1440, 0, 0 },
        { u"List2", 0, 1760, 7935, 2520 },
        { u"glowbuttonBing", 6000, 1365, 915, 375 },
        { u"glowbutton360", 7020, 1365, 915, 375 },
        { u"cmdSettings", 5400, 60, 1095, 375 },
        { u"ProgressBar", 4320, 6540, 4815, 255 },
        { u"Label1(6)", 120, 6960, 0, 0 },
        { u"Label1(8)", 120, 7200, 0, 0 },
    };
    // The control's name is also the row's name, so a failure says which control is misplaced.
    for (const auto& p : places)
        QTest::newRow(QString::fromUtf16(p.name).toUtf8().constData())
            << QString::fromUtf16(p.name) << QRect(p.l, p.t, p.w, p.h);
}

void tst_frmmain::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, twipsGeometry);
    Window w;
    const QWidget* control = w.child<QWidget>(name);
    // A label sized to its text depends on the font, so its position is checked and its size is
    // left out.
    if (twipsGeometry.width() == 0)
        QCOMPARE(control->pos(), QPoint(twips(twipsGeometry.left()), twips(twipsGeometry.top())));
    else
        QCOMPARE(control->geometry(),
            twipsRect(twipsGeometry.left(), twipsGeometry.top(), twipsGeometry.width(), twipsGeometry.height()));
    // Labels can show text taken from web pages, and as plain text any markup in it is displayed
    // and not interpreted.
    if (auto* label = qobject_cast<const QLabel*>(control))
        QCOMPARE(label->textFormat(), Qt::PlainText);
}

void tst_frmmain::columns()
{
    Window w;
    // Added as b, a, so that a sort by name would be visible in the header check further down.
    addTasks(w.ws.taskList(), { task(u"b"_qs), task(u"a"_qs) });
    const int W = w.child<QWidget>(u"ListView1"_qs)->width();
    const struct {
        const char16_t* view;
        QStringList headers;
        // Shares of the list's width in tenths, adding up to 10 for each list. With a width of
        // 529, 2.6 tenths is 137.54 and rounds to 138.
        QList<double> tenths;
    } lists[] = {
        { u"ListView1", { u"已提邮箱"_qs, u"来源标题"_qs, u"来源网址"_qs }, { 2.6, 3.8, 3.6 } },
        { u"ListView2", { u"采集地址   (先将上面的任务右键命令生成采集地址)"_qs }, { 10 } },
        { u"ListView3",
            { u"任务名称"_qs, u"网址  (选中列表点右键操作)"_qs, u"开始页"_qs, u"结束页"_qs, u"递增倍数"_qs,
                u"备注"_qs },
            { 1.5, 3.3, 0.9, 0.9, 1.2, 2.2 } },
    };
    for (const auto& l : lists) {
        auto* view = w.child<QTreeView>(QString::fromUtf16(l.view));
        QCOMPARE(view->width(), W);
        QCOMPARE(view->model()->columnCount(), l.headers.size());
        QVERIFY(!view->rootIsDecorated());
        for (int c = 0; c < l.headers.size(); ++c) {
            QCOMPARE(view->model()->headerData(c, Qt::Horizontal).toString(), l.headers[c]);
            QCOMPARE(view->columnWidth(c), qRound(W * l.tenths[c] / 10.0));
        }
    }

    // A click on a header neither sorts nor moves anything.
    auto* tasks = w.child<QTreeView>(u"ListView3"_qs);
    QHeaderView* header = tasks->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(0) + 5, 5));
    QCOMPARE(tasks->model()->index(0, 0).data().toString(), u"b"_qs);
    QVERIFY(!header->isSortIndicatorShown());
    QCOMPARE(header->visualIndex(0), 0);
}

void tst_frmmain::statusLinesArePlainText()
{
    Window w;
    auto* line1 = w.child<QLabel>(u"Label1(6)"_qs);
    auto* line2 = w.child<QLabel>(u"Label1(8)"_qs);
    // The tags have to come through unchanged. Rich text would make the title bold and try to load
    // the image.
    const QString markup = u"<b>title</b><img src=x>"_qs;
    w.ws.setStatus1(markup);
    w.ws.setStatus2(u"共3个任务"_qs);
    QCOMPARE(line1->text(), markup);
    QCOMPARE(line1->textFormat(), Qt::PlainText);
    QCOMPARE(line2->text(), u"共3个任务"_qs);
    QCOMPARE(line1->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    QCOMPARE(line2->palette().color(QPalette::WindowText), QColor(128, 0, 0));
}

void tst_frmmain::contextMenuRules_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QStringList>("firstColumns");
    // The expectations separate two effects of a click: the row is selected with either button,
    // but the menu opens on a right click alone, and then just for a row whose first column has
    // text.
    QTest::addColumn<int>("clickRow"); // -1: below the last row
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("menuShown");

    QTest::newRow("tasks: empty list") << u"ListView3"_qs << QStringList() << -1 << Qt::RightButton << -1 << false;
    QTest::newRow("tasks: row with text")
        << u"ListView3"_qs << QStringList { u"a"_qs, u"b"_qs } << 1 << Qt::RightButton << 1 << true;
    QTest::newRow("tasks: empty first column")
        << u"ListView3"_qs << QStringList { u"a"_qs, QString() } << 1 << Qt::RightButton << 1 << false;
    QTest::newRow("tasks: left button") << u"ListView3"_qs << QStringList { u"a"_qs } << 0 << Qt::LeftButton << 0
                                        << false;
    QTest::newRow("urls: empty list") << u"ListView2"_qs << QStringList() << -1 << Qt::RightButton << -1 << false;
    QTest::newRow("urls: row with text") << u"ListView2"_qs << QStringList { u"u1"_qs, u"u2"_qs } << 0
                                         << Qt::RightButton << 0 << true;
    QTest::newRow("urls: empty first column")
        << u"ListView2"_qs << QStringList { QString(), u"u2"_qs } << 0 << Qt::RightButton << 0 << false;
}

void tst_frmmain::contextMenuRules()
{
    QFETCH(QString, view);
    QFETCH(QStringList, firstColumns);
    QFETCH(int, clickRow);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, selected);
    QFETCH(bool, menuShown);

    Window w;
    const bool tasks = view == u"ListView3";
    for (const QString& text : firstColumns) {
        if (tasks)
            w.ws.taskList().append(task(text));
        else
            w.ws.collectionUrlList().append(text);
    }
    auto* list = w.child<QTreeView>(view);
    auto* menu = w.child<QMenu>(tasks ? u"dakai"_qs : u"dakai2"_qs);
    // In an empty list there is no row to aim at, so a fixed point in the viewport is used.
    const QPoint at = clickRow >= 0 ? list->visualRect(list->model()->index(clickRow, 0)).center() : QPoint(20, 40);
    // The call returns while the menu is open, so the menu has to be shown without blocking. A
    // menu run in its own event loop would hold the test here.
    QTest::mouseClick(list->viewport(), button, {}, at);

    const QModelIndexList rows = list->selectionModel()->selectedRows();
    // No selection is mapped to -1, so an empty list and a selected row share one comparison.
    QCOMPARE(rows.isEmpty() ? -1 : rows.constFirst().row(), selected);
    QCOMPARE(menu->isVisible(), menuShown);
    // An open popup would take the mouse events that follow.
    menu->hide();
}

void tst_frmmain::taskMenuDispatch()
{
    Window w;
    auto* menu = w.child<QMenu>(u"dakai"_qs);
    QStringList items;
    // Object names and captions are compared together and in order. The names are what the tests
    // look the actions up by; the captions are what the user reads.
    for (QAction* a : menu->actions())
        items.append(a->isSeparator() ? u"-"_qs : a->objectName() + u':' + a->text());
    QCOMPARE(items,
        (QStringList { u"new:新建任务"_qs, u"xian:修改选中的项目"_qs, u"link:导出此任务网址(单个网址)"_qs,
            u"beixuan:导出被选任务网址(多个网址)"_qs, u"-"_qs, u"del:删除此任务(删后手动保存)"_qs }));
    QStringList urlItems;
    for (QAction* a : w.child<QMenu>(u"dakai2"_qs)->actions())
        urlItems.append(a->objectName() + u':' + a->text());
    QCOMPARE(urlItems, (QStringList { u"delurl:删除此条网址"_qs, u"delother:删除被选网址"_qs, u"delall:删除全部"_qs }));

    // del removes the row the menu was opened on (the file is written only by the save button).
    addTasks(w.ws.taskList(), { task(u"a"_qs), task(u"b"_qs), task(u"c"_qs) });
    auto* list = w.child<QTreeView>(u"ListView3"_qs);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, rowCentre(list, 1));
    QVERIFY(menu->isVisible());
    // The action is triggered directly, so it has to work from the row that the right click
    // selected.
    menu->findChild<QAction*>(u"del"_qs)->trigger();
    menu->hide();
    QCOMPARE(w.ws.taskList().count(), 2);
    QCOMPARE(w.ws.taskList().at(1).name, u"c"_qs);
}

void tst_frmmain::collectionUrlDeletions()
{
    Window w;
    UrlListModel& urls = w.ws.collectionUrlList();
    // Watches the model for wrong insert and remove signals during the deletions and reports them
    // as test failures.
    QAbstractItemModelTester tester(&urls, QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto* list = w.child<QTreeView>(u"ListView2"_qs);
    auto* menu = w.child<QMenu>(u"dakai2"_qs);
    auto action = [menu](const QString& name) { return menu->findChild<QAction*>(name); };
    const QStringList four { u"u1"_qs, u"u2"_qs, u"u3"_qs, u"u4"_qs };

    urls.append(four);
    // delurl works on the selected row: index 2 is u3.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, rowCentre(list, 2));
    action(u"delurl"_qs)->trigger();
    menu->hide();
    QCOMPARE(urls.texts(), (QStringList { u"u1"_qs, u"u2"_qs, u"u4"_qs }));

    urls.setTexts(four);
    urls.setChecked(1, true);
    urls.setChecked(2, true);
    // delother works on the ticks and not on the selection: rows 1 and 2 go. The second trigger
    // finds nothing ticked and must leave u1 and u4 alone.
    action(u"delother"_qs)->trigger();
    QCOMPARE(urls.texts(), (QStringList { u"u1"_qs, u"u4"_qs }));
    action(u"delother"_qs)->trigger();
    QCOMPARE(urls.texts(), (QStringList { u"u1"_qs, u"u4"_qs }));
    urls.setChecked(0, true);
    urls.setChecked(1, true);
    action(u"delother"_qs)->trigger();
    QCOMPARE(urls.count(), 0);

    // A task is present so that "delete all" can be seen to stop at the URL list.
    w.ws.taskList().append(task(u"t"_qs));
    urls.setTexts(four);
    action(u"delall"_qs)->trigger();
    QCOMPARE(urls.count(), 0);
    QCOMPARE(w.ws.taskList().count(), 1);
}

void tst_frmmain::doubleClickRemovesThatRow()
{
    Window w;
    UrlListModel& urls = w.ws.collectionUrlList();
    urls.append(QStringList { u"u1"_qs, u"u2"_qs, u"u3"_qs });
    auto* list = w.child<QTreeView>(u"ListView2"_qs);
    // The index comes straight from the URL model, which works because the view shows that model
    // with no proxy between them.
    doubleClick(list, list->visualRect(urls.index(1)).center());
    QCOMPARE(urls.texts(), (QStringList { u"u1"_qs, u"u3"_qs }));
    QVERIFY(w.prompter.asked.isEmpty());
}

void tst_frmmain::tickAll()
{
    Window w;
    QPushButton* button = w.button(u"glowbutton6"_qs);
    // With both lists empty there is nothing to tick, yet the caption still changes. The caption
    // tells what the next click does.
    button->click();
    QCOMPARE(button->text(), u"反选"_qs);
    button->click();
    QCOMPARE(button->text(), u"全选"_qs);

    TaskListModel& tasks = w.ws.taskList();
    addTasks(tasks, { task(u"a"_qs), task(u"b"_qs), task(u"c"_qs) });
    // One of three tasks is ticked beforehand. The click has to tick them all; inverting row by
    // row would leave row 1 without its tick.
    tasks.setChecked(1, true);
    w.ws.collectionUrlList().append(QStringList { u"u1"_qs, u"u2"_qs });
    w.ws.collectionUrlList().setChecked(1, true);
    button->click();
    for (int i = 0; i < 3; ++i)
        QVERIFY(tasks.isChecked(i));
    QCOMPARE(button->text(), u"反选"_qs);
    button->click();
    for (int i = 0; i < 3; ++i)
        QVERIFY(!tasks.isChecked(i));
    // The ticks of the URL list, one off and one on, are not touched by either click.
    QVERIFY(!w.ws.collectionUrlList().isChecked(0));
    QVERIFY(w.ws.collectionUrlList().isChecked(1));
}

void tst_frmmain::clickOnTask()
{
    Window w;
    addTasks(
        w.ws.taskList(), { task(u"a"_qs, u"http://a.test/<b>[page]"_qs), task(u"b"_qs, u"http://b.test/[page]"_qs) });
    auto* list = w.child<QTreeView>(u"ListView3"_qs);
    const QString before = w.ws.status2();
    // A click near the bottom edge, below the two rows, hits no task and leaves the status line as
    // it was.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 5));
    QCOMPARE(w.ws.status2(), before);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(list, 0));
    QCOMPARE(w.ws.status2(), u"http://a.test/<b>[page]"_qs);
    QCOMPARE(w.child<QLabel>(u"Label1(8)"_qs)->text(), u"http://a.test/<b>[page]"_qs);
}

void tst_frmmain::modeSwitchCaptions()
{
    Window w;
    QPushButton* button = w.button(u"glowbutton1"_qs);
    QWidget* panel = w.child<QWidget>(u"Picture2"_qs);
    QWidget* help = w.child<QWidget>(u"Label2"_qs);
    const struct {
        bool panelShown;
        const char16_t* caption;
    } steps[] = { { true, u"采用搜索引擎" }, { false, u"采用针对性搜索" }, { true, u"采用搜索引擎" } };
    // The caption does not simply alternate with the first click: startUp() finds 采用搜索引擎 with the
    // panel hidden, and the same words stay when the panel first opens. After that the caption
    // changes with each click.
    for (const auto& step : steps) {
        button->click();
        QCOMPARE(panel->isVisible(), step.panelShown);
        QCOMPARE(help->isVisible(), !step.panelShown);
        QCOMPARE(button->text(), QString::fromUtf16(step.caption));
    }
}

void tst_frmmain::searchPanelBindings()
{
    Window w;
    w.button(u"glowbutton1"_qs)->click();
    SiteSearch& search = w.ws.search();
    auto* text1 = w.child<QLineEdit>(u"Text1"_qs);
    auto* text2 = w.child<QLineEdit>(u"Text2"_qs);

    // The cursor is put after the second character, so the typed x lands in the middle and the
    // cursor ends at 3.
    text1->setFocus();
    text1->setCursorPosition(2);
    QTest::keyClicks(text1, u"x"_qs);
    QCOMPARE(search.text(SiteSearch::Box::Keyword), u"大量x邮箱号"_qs);
    QCOMPARE(text1->cursorPosition(), 3);
    // Setting the text that the box already shows must not move the cursor. A plain
    // QLineEdit::setText() would send it to the end, and typing in the middle of a word would
    // become impossible.
    search.setText(SiteSearch::Box::Keyword, u"大量x邮箱号"_qs);
    QCOMPARE(text1->cursorPosition(), 3);

    QSignalSpy boxChanges(&search, &SiteSearch::textChanged);
    search.setText(SiteSearch::Box::SearchUrl, u"http://s.test/?q=[page]"_qs);
    QCOMPARE(text2->text(), u"http://s.test/?q=[page]"_qs);
    // One change gives one signal: the box that is filled from the model must not report the text
    // back as a new edit.
    QCOMPARE(boxChanges.size(), 1);
    search.setText(SiteSearch::Box::LastPage, u"50"_qs);
    QCOMPARE(w.child<QLineEdit>(u"Text4"_qs)->text(), u"50"_qs);

    const QColor grey(227, 227, 227);
    const QStringList engines { u"glowbutton2"_qs, u"glowbutton3"_qs, u"glowbutton4"_qs, u"glowbutton5"_qs };
    for (const QString& name : engines)
        QCOMPARE(w.button(name)->palette().color(QPalette::Button), grey);
    // The signals from here on are emitted by the test itself, which checks the window's reaction
    // without running a search or a scan.
    emit search.selectedEngineChanged(3);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w.button(engines[i])->palette().color(QPalette::Button),
            i == 3 ? w.window.palette().color(QPalette::Highlight) : grey);

    emit search.focusRequested(SiteSearch::Box::FirstPage);
    QCOMPARE(w.window.focusWidget(), w.child<QWidget>(u"Text3"_qs));

    w.ws.siteList().append(QStringList { u"http://a.test"_qs, u"http://b.test"_qs, u"http://c.test"_qs });
    auto* list2 = w.child<QListView>(u"List2"_qs);
    emit search.siteSelectionRequested(1);
    QCOMPARE(list2->selectionModel()->selectedIndexes().value(0).row(), 1);
    // A row of -1 asks for the selection to be cleared.
    emit search.siteSelectionRequested(-1);
    QVERIFY(list2->selectionModel()->selectedIndexes().isEmpty());

    emit w.ws.scans().collectionRunningChanged(true);
    QCOMPARE(w.button(u"Command5"_qs)->text(), u"暂停"_qs);
}

void tst_frmmain::picture2BackgroundMessage()
{
    Window w;
    w.button(u"glowbutton1"_qs)->click();
    auto* panel = w.child<QWidget>(u"Picture2"_qs);
    // A click on a label inside the panel must not count as a click on the panel's background.
    QTest::mouseClick(w.child<QWidget>(u"Label1(7)"_qs), Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(w.prompter.asked.isEmpty());

    // Three pixels to the right of the widest controls in the panel, which end at 7935 twips. The
    // next line makes sure that no child has come to lie there.
    const QPoint background(twips(7935) + 3, twips(3000));
    QVERIFY(!panel->childAt(background));
    QTest::mouseClick(panel, Qt::LeftButton, {}, background);
    QCOMPARE(w.prompter.asked.size(), 1);
    QCOMPARE(w.prompter.asked[0].what, Asked::What::Message);
    QCOMPARE(w.prompter.asked[0].kind, Prompter::Kind::Application);
    QCOMPARE(w.prompter.asked[0].text, u"2730\\\\\\\\\\\\\\\\\\\\1760"_qs);
    // The literal above needs two characters for each backslash; the count confirms that ten of
    // them remain in the text.
    QCOMPARE(w.prompter.asked[0].text.count(u'\\'), 10);
}

void tst_frmmain::makerPage()
{
    Window w;
    UrlCatcher catcher;
    const QString scheme = QUrl(AppConfig::makerPageUrl()).scheme();
    // Handlers are registered per URL scheme, so the scheme is taken from the configured page.
    // This keeps the click from opening a browser.
    QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    w.button(u"glowbutton7"_qs)->click();
    // The registration holds for the whole process and points to a local object, so it has to be
    // withdrawn before that object goes.
    QDesktopServices::unsetUrlHandler(scheme);
    QCOMPARE(catcher.urls, QList<QUrl> { QUrl(AppConfig::makerPageUrl()) });
}

void tst_frmmain::closingDeletesEditor()
{
    // Editors are windows of their own and are looked for among the application's top-level
    // widgets by type.
    auto editors = [] {
        QList<frmxm*> found;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* editor = qobject_cast<frmxm*>(top))
                found.append(editor);
        return found;
    };
    Window w;
    w.ws.taskList().append(task(u"a"_qs));
    auto* list = w.child<QTreeView>(u"ListView3"_qs);
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, rowCentre(list, 0));
    // Editing opens the editor filled with the clicked task, and the main window is disabled for
    // as long as it is open.
    w.child<QMenu>(u"dakai"_qs)->findChild<QAction*>(u"xian"_qs)->trigger();
    w.child<QMenu>(u"dakai"_qs)->hide();
    QCOMPARE(editors().size(), 1);
    QCOMPARE(editors()[0]->findChild<QLineEdit*>(u"Text4"_qs)->text(), u"a"_qs);
    QVERIFY(!w.window.isEnabled());
    editors()[0]->close();
    // Waits, because the closed editor is not required to be gone when close() returns. Deletion
    // may need a turn of the event loop.
    QTRY_COMPARE(editors().size(), 0);
    QVERIFY(w.window.isEnabled());

    w.button(u"Command14"_qs)->click();
    QCOMPARE(editors().size(), 1);
    // Here the check follows without waiting: closing the main window has to take an open editor
    // down with it at once.
    QVERIFY(w.window.close());
    QCOMPARE(editors().size(), 0);
}

void tst_frmmain::exportWritesEveryRow()
{
    Window w;
    w.ws.emailList().append({ { u"a@x.com"_qs, u"t"_qs, u"u"_qs, {}, {} }, { u"b@y.cn"_qs, u"t"_qs, u"u"_qs, {}, {} },
        { u"a@x.com"_qs, u"t2"_qs, u"u2"_qs, {}, {} } });
    const QString target = w.path(u"out.txt"_qs);
    w.prompter.saveAnswers.enqueue(target);
    w.button(u"Command2"_qs)->click();

    QCOMPARE(readAll(target), QByteArray("a@x.com\r\nb@y.cn\r\na@x.com\r\n"));
    QCOMPARE(w.ws.status1(), u"共保存3个邮件地址"_qs);
    QCOMPARE(w.prompter.asked.size(), 1);
    const Prompter::SaveRequest request = w.prompter.asked[0].save;
    QCOMPARE(request.title, u"保存邮件地址"_qs);
    QCOMPARE(request.filter, ExportWriters::dialogFilter());
    QCOMPARE(request.presetName, u"newemail.txt"_qs);
    QCOMPARE(request.directory, w.dir.path());
}

void tst_frmmain::exportEncodesGbk()
{
    EmailListModel emails;
    emails.append({ { u"中@例.cn"_qs, {}, {}, {}, {} }, { u"z@z.z"_qs, {}, {}, {}, {} } });
    // 中 is D6 D0 and 例 is C0 FD in GBK, while ASCII characters stay single bytes. The line end is
    // CR LF, also after the last address.
    QCOMPARE(EmailExport::fileBytes(emails), QByteArray("\xD6\xD0@\xC0\xFD.cn\r\nz@z.z\r\n"));
    EmailListModel none;
    QCOMPARE(EmailExport::fileBytes(none), QByteArray());
}

void tst_frmmain::exportRefusals()
{
    Window w;
    QPushButton* command2 = w.button(u"Command2"_qs);
    // With nothing to save, a message comes in place of the file dialog.
    command2->click();
    QCOMPARE(w.prompter.asked.size(), 1);
    QCOMPARE(w.prompter.asked[0].what, Asked::What::Message);
    QCOMPARE(w.prompter.asked[0].text, u"确认不保存任何任务？"_qs);
    QCOMPARE(w.prompter.asked[0].kind, Prompter::Kind::Application);

    // Cancelled dialog: no file, no message, no label.
    w.prompter.reset();
    w.ws.emailList().append({ { u"a@x.com"_qs, {}, {}, {}, {} } });
    w.ws.setStatus1(u"before"_qs);
    // An empty optional stands for a dialog the user cancelled.
    w.prompter.saveAnswers.enqueue(std::nullopt);
    command2->click();
    QCOMPARE(w.prompter.asked.size(), 1);
    QCOMPARE(w.prompter.asked[0].what, Asked::What::SaveFile);
    QCOMPARE(w.ws.status1(), u"before"_qs);
    QStringList written = QDir(w.dir.path()).entryList(QDir::Files);
    // The program keeps its own files in this directory. The task file and the files whose names
    // begin with that of the session database are taken out, and whatever is left would be an
    // unwanted export.
    written.removeAll(u"nr.ini"_qs);
    written.removeIf([](const QString& name) { return name.startsWith(u"qelvo-session.db"_qs); });
    QVERIFY(written.isEmpty());

    // Clearing, then exporting, finds nothing to save.
    w.prompter.reset();
    w.button(u"Command4"_qs)->click();
    command2->click();
    QCOMPARE(w.prompter.messages(), QStringList { u"确认不保存任何任务？"_qs });
}

void tst_frmmain::exportOverwrite_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("No keeps the file") << false;
    QTest::newRow("Yes replaces it") << true;
}

void tst_frmmain::exportOverwrite()
{
    QFETCH(bool, answer);
    Window w;
    const QString target = w.path(u"newemail.txt"_qs);
    const QByteArray old = "old@x.com\r\nolder@x.com\r\nlonger than the new text\r\n";
    QVERIFY(writeFile(target, old));
    w.ws.emailList().append({ { u"n@x.com"_qs, {}, {}, {}, {} } });
    w.prompter.saveAnswers.enqueue(target);
    w.prompter.yesNoAnswers.enqueue(answer);
    w.button(u"Command2"_qs)->click();

    QCOMPARE(w.prompter.asked.size(), 2);
    QCOMPARE(w.prompter.asked[1].what, Asked::What::Question);
    QCOMPARE(w.prompter.asked[1].text, u"文件已经存在,是否覆盖？"_qs);
    QCOMPARE(readAll(target), answer ? QByteArray("n@x.com\r\n") : old);
    QCOMPARE(w.ws.status1(), answer ? u"共保存1个邮件地址"_qs : QString());
}

void tst_frmmain::exportFailureKeepsFileAndTells_data()
{
    QTest::addColumn<bool>("underRegularFile");
    QTest::newRow("path under a regular file") << true;
    QTest::newRow("directory named like the target") << false;
}

void tst_frmmain::exportFailureKeepsFileAndTells()
{
    QFETCH(bool, underRegularFile);
    Window w;
    QString target;
    // In the first case the parent of the target is a regular file, so the target cannot exist and
    // no overwrite question is expected. In the second a directory stands at the target path, the
    // question is asked, and the write fails after a yes.
    if (underRegularFile) {
        QVERIFY(writeFile(w.path(u"plain"_qs), "x"));
        target = w.path(u"plain/newemail.txt"_qs);
    } else {
        target = w.path(u"newemail.txt"_qs);
        QVERIFY(QDir(w.dir.path()).mkdir(u"newemail.txt"_qs));
        // Content in the directory shows that a failed export removes nothing in order to make
        // room.
        QVERIFY(writeFile(target + u"/inside"_qs, "kept"));
        w.prompter.yesNoAnswers.enqueue(true);
    }
    w.ws.emailList().append({ { u"a@x.com"_qs, {}, {}, {}, {} } });
    w.prompter.saveAnswers.enqueue(target);
    w.button(u"Command2"_qs)->click();

    // messages() holds the failure alone. The file request and the question are recorded as other
    // kinds and are not counted here.
    QCOMPARE(w.prompter.messages().size(), 1);
    QVERIFY2(w.prompter.messages()[0].contains(target), qPrintable(w.prompter.messages()[0]));
    QVERIFY(w.ws.status1().isEmpty());
    if (underRegularFile)
        QCOMPARE(readAll(w.path(u"plain"_qs)), QByteArray("x"));
    else
        QCOMPARE(readAll(target + u"/inside"_qs), QByteArray("kept"));
}

// The literal mode empties the list as 1.0 did: no question, no label, no undo, gone from the session.
void tst_frmmain::clearEmptiesList()
{
    Window w;
    w.ws.setLiteral(true);
    w.ws.emailList().append({ { u"a@x.com"_qs, {}, {}, {}, {} }, { u"b@x.com"_qs, {}, {}, {}, {} } });
    w.ws.setStatus1(u"s1"_qs);
    w.button(u"Command4"_qs)->click();
    QCOMPARE(w.ws.emailList().count(), 0);
    QCOMPARE(w.ws.status1(), u"s1"_qs);
    QVERIFY(!w.ws.canUndoClear());
    QVERIFY(!w.child<QLabel>(u"UndoClear"_qs)->isVisible());
    QVERIFY(!w.ws.undoClearEmails());
    QVERIFY(w.ws.session().store()->load()->heldEmails.isEmpty());
    w.button(u"Command4"_qs)->click();
    QCOMPARE(w.ws.emailList().count(), 0);
    QVERIFY(w.prompter.asked.isEmpty());
}

// A clear asks nothing and can be undone (the link, Ctrl+Z) until the next scan starts; the
// session holds the rows until then and follows every step.
void tst_frmmain::clearAndUndo()
{
    Window w;
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("/a", TestHttpServer::Response::ok("<title>A</title>a@x.cn b@x.cn"));
    server.route("/b", TestHttpServer::Response::ok("<title>B</title>c@x.cn"));
    // A page that fails makes the status lines a link to the failed pages; the undo link is its own.
    w.ws.collectionUrlList().append(QStringList { server.url("/a"), server.url("/b"), server.url("/gone") });
    QSignalSpy completed(&w.ws.scans(), &ScanRuns::collectionScanCompleted);
    w.button(u"Command5"_qs)->click();
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 10000);
    QCOMPARE(w.ws.failedPages().size(), 1);
    const QList<EmailHit> rows = w.ws.emailList().rows();
    QCOMPARE(rows.size(), 3);
    SessionStore* store = w.ws.session().store();
    QVERIFY(store);
    QCOMPARE(store->load()->emails, rows);
    auto* view = w.child<QTreeView>(u"ListView1"_qs);
    auto* link = w.child<QLabel>(u"UndoClear"_qs);
    QVERIFY(!link->isVisible());

    const auto clear = [&] {
        w.button(u"Command4"_qs)->click();
        QCOMPARE(w.ws.emailList().count(), 0);
        QCOMPARE(view->model()->rowCount(), 0);
        QCOMPARE(w.ws.status1(), u"已清空3个邮件地址"_qs);
        QVERIFY(link->isVisible());
        const std::optional<SessionContents> held = store->load();
        QVERIFY(held->emails.isEmpty());
        QCOMPARE(held->heldEmails, rows);
    };
    const auto restored = [&] {
        QCOMPARE(w.ws.emailList().rows(), rows);
        QCOMPARE(view->model()->rowCount(), 3);
        QCOMPARE(w.ws.status1(), u"已恢复3个邮件地址"_qs);
        QVERIFY(!link->isVisible());
        const std::optional<SessionContents> back = store->load();
        QCOMPARE(back->emails, rows);
        QVERIFY(back->heldEmails.isEmpty());
    };
    clear();
    // The link sits after the status text, on its line.
    auto* line1 = w.child<QLabel>(u"Label1(6)"_qs);
    QCOMPARE(link->parentWidget(), line1);
    QVERIFY(link->x() >= line1->fontMetrics().horizontalAdvance(line1->text()));
    QVERIFY(line1->rect().contains(link->geometry()));
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    restored();
    QVERIFY(!w.window.findChild<FailedPagesDialog*>());

    clear();
    // In a text box Ctrl+Z is the box's own undo.
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    auto* box = w.child<QLineEdit>(u"EmailFilter"_qs);
    box->setFocus();
    QTest::keyClicks(box, u"q"_qs);
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(box->text(), QString());
    QVERIFY(w.ws.canUndoClear());
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    restored();
    QVERIFY(!w.ws.undoClearEmails());
    QVERIFY(w.prompter.asked.isEmpty());

    // The next scan ends the undo: the session forgets the rows, and the list has the new scan's only.
    clear();
    w.button(u"Command5"_qs)->click();
    QVERIFY(w.ws.scans().isActive());
    QVERIFY(!w.ws.canUndoClear());
    QVERIFY(!link->isVisible());
    QVERIFY(store->load()->heldEmails.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 10000);
    QVERIFY(!w.ws.undoClearEmails());
    QCOMPARE(w.ws.emailList().count(), 3);
    QCOMPARE(store->load()->emails.size(), 3);
    // Elsewhere on the line a click still opens the failed pages.
    QTest::mouseClick(line1, Qt::LeftButton, {}, QPoint(line1->width() - 5, line1->height() / 2));
    QVERIFY(w.window.findChild<FailedPagesDialog*>());
}

// The rows of a clear not yet undone survive a crash: the next start offers the undo again. A
// normal close ends it.
void tst_frmmain::undoAfterCrash()
{
    QTemporaryDir home;
    const QString session = home.filePath(u"qelvo-session.db"_qs);
    const QList<EmailHit> rows { { u"a@x.cn"_qs, u"A"_qs, u"http://a.test/"_qs, u"text"_qs, {} },
        { u"b@x.cn"_qs, u"A"_qs, u"http://a.test/"_qs, u"mailto"_qs, {} } };
    {
        // What the window leaves when it is killed after a clear.
        SessionStore store;
        QVERIFY(store.open(session).ok());
        QVERIFY(store.commitPage(SessionRun::Collection, 1, rows));
        QVERIFY(store.setRunState(SessionRun::Collection, { false, false, 1, 0 }));
        QVERIFY(store.holdEmails());
        store.setValue(u"status1"_qs, u"已清空2个邮件地址"_qs);
    }
    {
        Window w(home.path());
        QVERIFY2(w.prompter.asked.isEmpty(), qPrintable(w.prompter.messages().join(u'|')));
        QCOMPARE(w.ws.emailList().count(), 0);
        QCOMPARE(w.ws.status1(), u"已清空2个邮件地址"_qs);
        QVERIFY(w.ws.canUndoClear());
        QVERIFY(w.child<QLabel>(u"UndoClear"_qs)->isVisible());
        QVERIFY(w.ws.undoClearEmails());
        QCOMPARE(w.ws.emailList().rows(), rows);
        QCOMPARE(w.ws.session().store()->load()->emails, rows);
        w.button(u"Command4"_qs)->click();
        QVERIFY(w.ws.canUndoClear());
        QVERIFY(w.window.close());
    }
    SessionStore store;
    QVERIFY(store.open(session).ok());
    const std::optional<SessionContents> c = store.load();
    QVERIFY(c->emails.isEmpty());
    QVERIFY(c->heldEmails.isEmpty());
}

void tst_frmmain::exportShownRows_data()
{
    QTest::addColumn<bool>("literal");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QList<bool>>("answers"); // scripted Yes/No; empty: nothing is asked
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("status");

    const QByteArray all = "a@x.com\r\nb@y.cn\r\nc@x.com\r\n";
    QTest::newRow("filtered, the rows shown") << false << u"x.com"_qs << QList<bool> { true }
                                              << QByteArray("a@x.com\r\nc@x.com\r\n") << u"共保存2个邮件地址"_qs;
    QTest::newRow("filtered, all") << false << u"x.com"_qs << QList<bool> { false } << all << u"共保存3个邮件地址"_qs;
    QTest::newRow("domain filter") << false << u"@y"_qs << QList<bool> { true } << QByteArray("b@y.cn\r\n")
                                   << u"共保存1个邮件地址"_qs;
    QTest::newRow("filter shows every row") << false << u"@"_qs << QList<bool>() << all << u"共保存3个邮件地址"_qs;
    QTest::newRow("filter shows none") << false << u"zzz"_qs << QList<bool>() << all << u"共保存3个邮件地址"_qs;
    QTest::newRow("not filtered") << false << QString() << QList<bool>() << all << u"共保存3个邮件地址"_qs;
    QTest::newRow("literal: all, unasked, 1.0's text")
        << true << u"x.com"_qs << QList<bool>() << all << u"共保存3个IP地址"_qs;
}

void tst_frmmain::exportShownRows()
{
    QFETCH(bool, literal);
    QFETCH(QString, filter);
    QFETCH(QList<bool>, answers);
    QFETCH(QByteArray, file);
    QFETCH(QString, status);
    Window w;
    w.ws.setLiteral(literal);
    w.ws.emailList().append({ { u"a@x.com"_qs, u"t"_qs, u"u"_qs, {}, {} }, { u"b@y.cn"_qs, u"t"_qs, u"u"_qs, {}, {} },
        { u"c@x.com"_qs, u"t"_qs, u"u"_qs, {}, {} } });
    auto* box = w.child<QLineEdit>(u"EmailFilter"_qs);
    QTest::keyClicks(box, filter);
    auto& view = qobject_cast<EmailListView*>(w.child<QTreeView>(u"ListView1"_qs))->viewModel();
    QTRY_COMPARE(view.filterText(), filter);
    // Sorted the other way, the file still keeps the list's order.
    view.sort(0, Qt::DescendingOrder);
    for (bool answer : answers)
        w.prompter.yesNoAnswers.enqueue(answer);
    const QString target = w.path(u"out.txt"_qs);
    w.prompter.saveAnswers.enqueue(target);
    w.button(u"Command2"_qs)->click();

    QCOMPARE(readAll(target), file);
    QCOMPARE(w.ws.status1(), status);
    QStringList questions;
    for (const Asked& a : w.prompter.asked) {
        if (a.what == Asked::What::Question)
            questions << a.text;
    }
    if (answers.isEmpty())
        QCOMPARE(questions, QStringList());
    else
        QCOMPARE(questions,
            QStringList { u"列表已筛选，显示%1个邮件地址（共3个）。是否只导出显示的%1个？否则导出全部3个。"_qs.arg(
                filter == u"@y" ? 1 : 2) });
}

// The page boxes beside 开始搜索 are named by a word over each, placed where nothing else is.
void tst_frmmain::pageBoxLabels()
{
    Window w;
    auto* panel = w.child<QWidget>(u"Picture2"_qs);
    const struct {
        const char16_t* label;
        const char16_t* box;
        const char16_t* text;
    } pairs[] = { { u"lblFirstPage", u"Text3", u"开始页" }, { u"lblLastPage", u"Text4", u"结束页" } };
    QRect first;
    for (const auto& p : pairs) {
        auto* label = w.child<QLabel>(QString::fromUtf16(p.label));
        const QWidget* box = w.child<QWidget>(QString::fromUtf16(p.box));
        QCOMPARE(label->parentWidget(), panel);
        QCOMPARE(label->text(), QString::fromUtf16(p.text));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->geometry().bottom() + 1, box->y());
        QVERIFY(label->geometry().right() >= box->x() && label->x() <= box->geometry().right());
        QVERIFY(QRect(QPoint(0, 0), panel->size()).contains(label->geometry()));
        for (QObject* child : panel->children()) {
            auto* other = qobject_cast<QWidget*>(child);
            if (!other || other == label || other->objectName() == u"gradientBackground" || other->isHidden())
                continue;
            QVERIFY2(!other->geometry().intersects(label->geometry()),
                qPrintable(label->objectName() + u" overlaps "_qs + other->objectName()));
        }
        if (first.isNull())
            first = label->geometry();
    }
    QCOMPARE(first.right(), w.child<QWidget>(u"Text3"_qs)->geometry().right());
    QCOMPARE(w.child<QWidget>(u"lblLastPage"_qs)->x(), w.child<QWidget>(u"Text4"_qs)->x());
}

void tst_frmmain::scanFillsEmailList()
{
    Window w;
    TestHttpServer server;
    QVERIFY(server.listen());
    QByteArray many;
    // Sixty addresses on the second page make the list longer than its view, which the scroll
    // check at the end needs. With the one from the first page there are 61 rows.
    for (int i = 0; i < 60; ++i)
        many += "m" + QByteArray::number(i) + "@x.cn ";
    server.route("/a", TestHttpServer::Response::ok("<title>A</title>a@x.cn"));
    server.route("/b", TestHttpServer::Response::ok("<title>B</title>" + many));
    w.ws.collectionUrlList().append(QStringList { server.url("/a"), server.url("/b") });
    auto* view = w.child<QTreeView>(u"ListView1"_qs);
    QSignalSpy completed(&w.ws.scans(), &ScanRuns::collectionScanCompleted);

    w.button(u"Command5"_qs)->click();
    QVERIFY(w.ws.scans().isActive());
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 10000);
    QCOMPARE(view->model()->rowCount(), 61);
    QCOMPARE(view->model()->index(0, 0).data().toString(), u"a@x.cn"_qs);
    QCOMPARE(view->model()->index(0, 1).data().toString(), u"A"_qs);
    QCOMPARE(view->model()->index(0, 2).data().toString(), server.url("/a"));
    // The expected caption comes from the helper that derives it from the scan state, not from a
    // fixed text.
    QCOMPARE(w.button(u"Command5"_qs)->text(), command5Caption(w.ws.scans()));
    // The list was shown at its end when the rows came, so it follows them.
    QTRY_COMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    // Without this, a list that fits its view would pass the check above with 0 equal to 0.
    QVERIFY(view->verticalScrollBar()->maximum() > 0);
}

void tst_frmmain::clearDuringScan()
{
    Window w;
    w.ws.setParallelFetches(1);
    TestHttpServer server;
    QVERIFY(server.listen());
    QStringList urls;
    for (const QByteArray name : { "a", "b", "c" }) {
        TestHttpServer::Response r = TestHttpServer::Response::ok("<title>T</title>" + name + "@x.cn");
        r.delayMs = 50;
        server.route("/" + name, r);
        urls << server.url("/" + name);
    }
    w.ws.collectionUrlList().append(urls);
    QStringList status1;
    connect(&w.ws, &Workspace::status1Changed, &w.window, [&](const QString& t) { status1 << t; });
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(&w.ws, &Workspace::status2Changed, &w.window, [&, once](const QString& t) {
        if (t != u"正在扫描"_qs + urls[1])
            return;
        QObject::disconnect(*once);
        w.button(u"Command4"_qs)->click();
    });
    QSignalSpy completed(&w.ws.scans(), &ScanRuns::collectionScanCompleted);
    w.button(u"Command5"_qs)->click();
    QVERIFY(w.ws.scans().isActive());
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 10000);

    QStringList addresses;
    for (const EmailHit& hit : w.ws.emailList().rows())
        addresses << hit.address;
    QCOMPARE(addresses, (QStringList { u"b@x.cn"_qs, u"c@x.cn"_qs }));
    // a's row was cleared; the progress after b counts b's row alone.
    QVERIFY2(status1.contains(u"任务进行中...已搜到1个邮件,剩余1个网址。"_qs), qPrintable(status1.join(u'|')));
    QVERIFY(!status1.contains(u"任务进行中...已搜到2个邮件,剩余1个网址。"_qs));

    // The scan it was cleared in does not end the undo: a's row goes back in front of those found since.
    QVERIFY(w.ws.undoClearEmails());
    addresses.clear();
    for (const EmailHit& hit : w.ws.emailList().rows())
        addresses << hit.address;
    QCOMPARE(addresses, (QStringList { u"a@x.cn"_qs, u"b@x.cn"_qs, u"c@x.cn"_qs }));
    QCOMPARE(w.ws.session().store()->load()->emails, w.ws.emailList().rows());
}

void tst_frmmain::closeDuringScan()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    TestHttpServer::Response slow = TestHttpServer::Response::ok("<title>S</title>s@x.cn");
    // Long enough for the window to be closed while the first request is still waiting.
    slow.delayMs = 5000;
    server.route("/slow", slow);
    auto w = std::make_unique<Window>();
    w->ws.collectionUrlList().append(QStringList { server.url("/slow"), server.url("/slow") });
    w->button(u"Command5"_qs)->click();
    QVERIFY(w->ws.scans().isActive());
    // Closing has to succeed and end the run at once, without waiting for the slow answer.
    QVERIFY(w->window.close());
    QVERIFY(!w->ws.runActive());
    QCOMPARE(w->ws.emailList().count(), 0);
    // Destroyed here, with the server still listening, so that an answer still under way meets a
    // window that is gone.
    w.reset();
}

// Everything the window shows comes back after a restart, and the paused scan goes on at the
// first page it had not committed, ending with the rows of an uninterrupted scan.
void tst_frmmain::restartRestoresSession()
{
    // Declared before both windows, so it outlives them. The first window is in a block of its own
    // and is destroyed before the second opens the same files.
    QTemporaryDir home;
    TestHttpServer server;
    QVERIFY(server.listen());
    QStringList urls;
    for (int i = 0; i < 8; ++i) {
        const QByteArray path = "/r" + QByteArray::number(i);
        // Each page has an address of its own and one common to them all. The common one is
        // expected once, with the first page, so a scan that forgot it over the restart would add
        // it again.
        TestHttpServer::Response r = TestHttpServer::Response::ok(
            "<title>R" + QByteArray::number(i) + "</title>r" + QByteArray::number(i) + "@x.cn dup@x.cn");
        r.delayMs = 30;
        server.route(path, r);
        urls << server.url(path);
    }
    const QStringList sites { u"http://site1.test/"_qs, u"http://site2.test/"_qs };

    QList<EmailHit> before;
    qint64 resumeIndex = 0;
    QString status1, status2;
    {
        Window w(home.path());
        w.ws.setParallelFetches(1);
        w.ws.collectionUrlList().append(urls);
        w.ws.siteList().setTexts(sites);
        QSignalSpy paused(&w.ws.scans(), &ScanRuns::collectionScanPaused);
        QSignalSpy committed(&w.ws.scans(), &ScanRuns::pageCommitted);
        w.button(u"Command5"_qs)->click();
        // The pause is asked for after at least three of the eight pages are committed. The exact
        // number may vary, so the later checks use the index that was read back.
        QTRY_VERIFY_WITH_TIMEOUT(committed.size() >= 3, 10000);
        w.button(u"Command5"_qs)->click();
        QTRY_COMPARE_WITH_TIMEOUT(paused.size(), 1, 10000);
        before = w.ws.emailList().rows();
        resumeIndex = w.ws.scans().scanResumeIndex();
        status1 = w.ws.status1();
        status2 = w.ws.status2();
        // Below the size of the list, or there would be nothing left to resume.
        QVERIFY(resumeIndex >= 3 && resumeIndex < urls.size());
        for (const EmailHit& hit : before)
            QVERIFY(hit.foundAt.isValid());
    }

    Window w(home.path());
    // A message at this point would mean that restoring the session failed or complained.
    QVERIFY2(w.prompter.asked.isEmpty(), qPrintable(w.prompter.messages().join(u'|')));
    QCOMPARE(w.ws.collectionUrlList().texts(), urls);
    QCOMPARE(w.ws.siteList().texts(), sites);
    QCOMPARE(w.ws.emailList().rows(), before);
    QCOMPARE(w.ws.status1(), status1);
    // Status line 2 is the task count of the start, whatever the session held.
    QVERIFY(status2 != u"共0个任务"_qs);
    QCOMPARE(w.ws.status2(), u"共0个任务"_qs);
    QCOMPARE(w.child<QLabel>(u"Label1(8)"_qs)->text(), u"共0个任务"_qs);
    QCOMPARE(w.ws.scans().scanResumeIndex(), resumeIndex);
    QCOMPARE(w.button(u"Command5"_qs)->text(), u"搜邮件"_qs);

    QSignalSpy completed(&w.ws.scans(), &ScanRuns::collectionScanCompleted);
    QSignalSpy committed(&w.ws.scans(), &ScanRuns::pageCommitted);
    // The pages before the pause were read the default way: going on in the literal mode is refused,
    // naming both, and nothing is fetched.
    const int requestsBefore = server.requestCount();
    w.ws.setLiteral(true);
    w.button(u"Command5"_qs)->click();
    QVERIFY(!w.ws.runActive());
    QCOMPARE(w.prompter.messages().size(), 1);
    QVERIFY2(w.prompter.messages().first().contains(u"“默认读取方式”"_qs)
            && w.prompter.messages().first().contains(u"“经典读取方式”"_qs),
        qPrintable(w.prompter.messages().first()));
    QCOMPARE(server.requestCount(), requestsBefore);
    QCOMPARE(w.ws.scans().scanResumeIndex(), resumeIndex);
    w.ws.setLiteral(false);
    w.button(u"Command5"_qs)->click();
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 10000);
    // The committed position counts pages from 1, while the resume index counts from 0. After a
    // pause at index 3, pages 0 to 2 are done and the first commit reports 4.
    QCOMPARE(committed.first().at(0).toLongLong(), resumeIndex + 1);
    QStringList addresses;
    for (const EmailHit& hit : w.ws.emailList().rows())
        addresses << hit.address;
    QStringList expected;
    // Gives r0, dup, r1, r2 and so on up to r7: nine rows with no page missing or read twice.
    for (int i = 0; i < urls.size(); ++i)
        expected << u"r%1@x.cn"_qs.arg(i) << (i == 0 ? QStringList { u"dup@x.cn"_qs } : QStringList());
    QCOMPARE(addresses, expected);
}

void tst_frmmain::pausedPositionBelongsToItsList_data()
{
    QTest::addColumn<bool>("literal"); // the mode of the run after the change
    QTest::addColumn<bool>("pausedLiteral"); // the mode of the run that paused
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QString>("change"); // "generate": a new list from a task; "delete": the last row deleted
    QTest::addColumn<int>("firstRow"); // where 搜邮件 starts in the changed list, from 1
    QTest::addColumn<QString>("endText");
    // The old list's first page failed, the new list's last one fails: only the new list's failure is counted.
    const QString fiveRead = u"任务完成：共扫描了5个网页（其中1个未能读取）"_qs;
    const QString threeRead = u"任务完成：共扫描了3个网页（其中1个未能读取）"_qs;
    QTest::newRow("new list") << false << false << false << u"generate"_qs << 1 << fiveRead;
    QTest::newRow("new list after a restart") << false << false << true << u"generate"_qs << 1 << fiveRead;
    QTest::newRow("row deleted") << false << false << false << u"delete"_qs << 1 << threeRead;
    QTest::newRow("row deleted before a restart") << false << false << true << u"delete"_qs << 1 << threeRead;
    // The classic rule: the position survives the new list, whose first rows are never read.
    QTest::newRow("literal: new list") << true << true << false << u"generate"_qs << 3
                                       << u"任务完成：共扫描了5个网页"_qs;
    // The session keeps that position with the list it was paused on: the default reading after a
    // restart does not offer it for the new list.
    QTest::newRow("row deleted in the literal mode, restored")
        << false << true << true << u"delete"_qs << 1 << threeRead;
}

// A paused position is a place in the list it was paused on: once the list has changed, 搜邮件 reads
// the new list from its first row, every URL once, and the end text counts what was read.
void tst_frmmain::pausedPositionBelongsToItsList()
{
    QFETCH(bool, literal);
    QFETCH(bool, pausedLiteral);
    QFETCH(bool, restart);
    QFETCH(QString, change);
    QFETCH(int, firstRow);
    QFETCH(QString, endText);
    TestHttpServer server;
    QVERIFY(server.listen());
    for (int i = 2; i <= 4; ++i) {
        TestHttpServer::Response r
            = TestHttpServer::Response::ok("<title>O</title>o" + QByteArray::number(i) + "@x.cn");
        r.delayMs = 100;
        server.route("/old/" + QByteArray::number(i), r);
    }
    for (int i = 1; i <= 4; ++i)
        server.route("/new/" + QByteArray::number(i),
            TestHttpServer::Response::ok("<title>N</title>n" + QByteArray::number(i) + "@x.cn"));
    QStringList oldList;
    for (int i = 1; i <= 4; ++i)
        oldList << server.url("/old/" + QByteArray::number(i));
    QStringList newList;
    for (int i = 1; i <= 5; ++i)
        newList << server.url("/new/" + QByteArray::number(i));

    QTemporaryDir home;
    auto w = std::make_unique<Window>(home.path());
    const auto prepare = [&](bool literalMode) {
        w->ws.setParallelFetches(1);
        w->ws.setLiteral(literalMode);
    };
    prepare(pausedLiteral);
    w->ws.collectionUrlList().append(oldList);
    QSignalSpy paused(&w->ws.scans(), &ScanRuns::collectionScanPaused);
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(&w->ws, &Workspace::status2Changed, &w->window, [&, once](const QString& t) {
        if (t != u"正在扫描"_qs + oldList[1])
            return;
        QObject::disconnect(*once);
        w->button(u"Command5"_qs)->click();
    });
    w->button(u"Command5"_qs)->click();
    QTRY_COMPARE_WITH_TIMEOUT(paused.size(), 1, 10000);
    QCOMPARE(w->ws.scans().scanResumeIndex(), 2);
    QCOMPARE(w->ws.failedPages().size(), 1);

    const auto changeList = [&] {
        if (change == u"delete") {
            auto* list = w->child<QTreeView>(u"ListView2"_qs);
            QTest::mouseClick(list->viewport(), Qt::RightButton, {}, rowCentre(list, 3));
            w->child<QMenu>(u"dakai2"_qs)->findChild<QAction*>(u"delurl"_qs)->trigger();
            w->child<QMenu>(u"dakai2"_qs)->hide();
            return;
        }
        addTasks(w->ws.taskList(), { { u"新"_qs, server.url("/new/") + u"[page]"_qs, u"1"_qs, u"5"_qs, u"1"_qs, {} } });
        auto* tasks = w->child<QTreeView>(u"ListView3"_qs);
        QTest::mouseClick(tasks->viewport(), Qt::RightButton, {}, rowCentre(tasks, 0));
        w->child<QMenu>(u"dakai"_qs)->findChild<QAction*>(u"link"_qs)->trigger();
        w->child<QMenu>(u"dakai"_qs)->hide();
    };
    // A deletion is made while paused, before the restart; a new list after it.
    if (change == u"delete" || !restart)
        changeList();
    if (restart) {
        QVERIFY(w->window.close());
        w.reset();
        w = std::make_unique<Window>(home.path());
        prepare(literal);
        QVERIFY2(w->prompter.asked.isEmpty(), qPrintable(w->prompter.messages().join(u'|')));
        if (change == u"generate")
            changeList();
    }
    const QStringList list = change == u"delete" ? oldList.mid(0, 3) : newList;
    QCOMPARE(w->ws.collectionUrlList().texts(), list);

    if (!restart)
        prepare(literal);
    QList<int> before;
    for (const QString& url : list)
        before << server.requestCount(QUrl(url).path().toUtf8());
    QSignalSpy completed(&w->ws.scans(), &ScanRuns::collectionScanCompleted);
    QSignalSpy committed(&w->ws.scans(), &ScanRuns::pageCommitted);
    w->button(u"Command5"_qs)->click();
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 10000);
    QCOMPARE(committed.first().at(0).toLongLong(), firstRow);
    for (int i = 0; i < list.size(); ++i) {
        const int asked = server.requestCount(QUrl(list[i]).path().toUtf8()) - before[i];
        if (i + 1 < firstRow)
            QVERIFY2(asked == 0, qPrintable(list[i]));
        else
            QVERIFY2(literal ? asked >= 1 : asked == 1, qPrintable(list[i] + u' ' + QString::number(asked)));
    }
    QCOMPARE(w->child<QLabel>(u"Label1(8)"_qs)->text(), endText);
    QCOMPARE(w->ws.scans().scanResumeIndex(), 0);
}

void tst_frmmain::exportTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("txt") << u"out.txt"_qs << QByteArray("a@x.com\r\n=b@y.cn\r\n");
    // The CSV starts with the UTF-8 byte order mark and a header line. The expected text stops
    // after the third field of the first row, so the time and method columns are left open.
    QTest::newRow("csv") << u"out.csv"_qs
                         << QByteArray("\xEF\xBB\xBF")
            + u"邮箱,来源标题,来源网址,发现时间,发现方式\r\na@x.com,T,u,"_qs.toUtf8();
    // An XLSX file is a ZIP archive, and those begin with PK.
    QTest::newRow("xlsx") << u"out.xlsx"_qs << QByteArray("PK");
}

void tst_frmmain::exportTypes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, start);
    Window w;
    w.ws.emailList().append({ { u"a@x.com"_qs, u"T"_qs, u"u"_qs, {}, {} }, { u"=b@y.cn"_qs, {}, {}, {}, {} } });
    w.prompter.saveAnswers.enqueue(w.path(name));
    w.button(u"Command2"_qs)->click();
    QCOMPARE(w.ws.status1(), u"共保存2个邮件地址"_qs);
    const QByteArray bytes = readAll(w.path(name));
    QVERIFY2(bytes.startsWith(start), bytes.left(200).constData());
    if (name.endsWith(u".csv"_qs))
        QVERIFY(bytes.contains("'=b@y.cn"));
}

void tst_frmmain::saveDialogSuffix_data()
{
    QTest::addColumn<int>("type"); // the entry of the type list chosen; -1: left at the default
    QTest::addColumn<QString>("typed"); // empty: the preset name is kept
    QTest::addColumn<QString>("expected");
    QTest::newRow("text by default, suffix added") << -1 << u"out"_qs << u"out.txt"_qs;
    QTest::newRow("text by default, preset") << -1 << QString() << u"newemail.txt"_qs;
    // The number is the position in the dialog's type list: 0 for text, 1 for CSV, 2 for XLSX.
    QTest::newRow("CSV chosen, suffix added") << 1 << u"out"_qs << u"out.csv"_qs;
    QTest::newRow("XLSX chosen, preset follows") << 2 << QString() << u"newemail.xlsx"_qs;
    // CSV is chosen but .txt is typed, and the typed suffix wins.
    QTest::newRow("a typed suffix is kept") << 1 << u"list.txt"_qs << u"list.txt"_qs;
}

// The real save dialog, driven as a user would: the type list and a name typed without a suffix.
void tst_frmmain::saveDialogSuffix()
{
    QFETCH(int, type);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QWidget parent;
    WidgetPrompter prompter(&parent);
    QStringList offered;
    // saveFileName() blocks until its dialog is closed. The timer fires inside the dialog's own
    // event loop and does what the user would do.
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, &parent, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        driver.stop();
        offered = dialog->nameFilters();
        auto* types = dialog->findChild<QComboBox*>(u"fileTypeCombo"_qs);
        auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_qs);
        // These two child names belong to Qt's own file dialog. If either is missing the dialog is
        // rejected, so the test fails on the absent answer and does not hang.
        if (!types || !name) {
            dialog->reject();
            return;
        }
        if (type >= 0) {
            // What a choice in the list signals.
            types->setCurrentIndex(type);
            // Changing the index in code does not emit the signals of a user's choice, so they are
            // sent by hand.
            emit types->activated(type);
            emit types->textActivated(types->itemText(type));
        }
        if (!typed.isEmpty())
            name->setText(typed);
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base class still runs the file dialog's version.
        static_cast<QDialog*>(dialog)->accept();
    });
    driver.start();
    const std::optional<QString> chosen
        = prompter.saveFileName({ u"保存邮件地址"_qs, dir.path(), u"newemail.txt"_qs, ExportWriters::dialogFilter() });
    QCOMPARE(offered, ExportWriters::dialogFilter().split(u";;"_qs));
    QVERIFY(offered.value(0).contains(u"*.txt"_qs));
    QVERIFY(chosen.has_value());
    // The dialog may answer with native separators, so the path is normalised before it is
    // compared.
    QCOMPARE(QDir::fromNativeSeparators(*chosen), dir.filePath(expected));
}

// The settings button and the progress bar sit in rows that the 1.0 window leaves free.
void tst_frmmain::addedControlsOverlapNothing()
{
    Window w;
    auto* picture1 = w.child<QWidget>(u"Picture1"_qs);
    const QStringList added { u"cmdSettings"_qs, u"ProgressBar"_qs };
    for (const QString& name : added) {
        const QWidget* control = w.child<QWidget>(name);
        // Both rectangles are checked because Picture1 is wider than the window (11175 against
        // 10935 twips), so a control can fit the panel and still be cut off. Comparing with the
        // window works since Picture1 lies at its origin.
        QVERIFY(QRect(QPoint(0, 0), picture1->size()).contains(control->geometry()));
        QVERIFY(QRect(QPoint(0, 0), w.window.size()).contains(control->geometry()));
        for (QObject* child : picture1->children()) {
            auto* other = qobject_cast<QWidget*>(child);
            // Command10 never shows; the gradient is the background.
            if (!other || other == control || other->objectName() == u"Command10"
                || other->objectName() == u"gradientBackground")
                continue;
            QVERIFY2(!other->geometry().intersects(control->geometry()),
                qPrintable(name + u" overlaps "_qs + other->objectName()));
        }
    }
}

// Determinate for a scan, at the committed position of the total; hidden before and after.
void tst_frmmain::progressFollowsScan()
{
    Window w;
    w.ws.setParallelFetches(1);
    TestHttpServer server;
    QVERIFY(server.listen());
    QStringList urls;
    for (int i = 0; i < 4; ++i) {
        const QByteArray path = "/s" + QByteArray::number(i);
        TestHttpServer::Response r = TestHttpServer::Response::ok("<title>S</title>s@x.cn");
        r.delayMs = 20;
        server.route(path, r);
        urls << server.url(path);
    }
    w.ws.collectionUrlList().append(urls);
    auto* bar = w.child<QProgressBar>(u"ProgressBar"_qs);
    QVERIFY(bar->isHidden());

    QStringList seen;
    // Records what the bar shows at the moment of the commit. The window connected first, so its
    // update has already run, and value and position have to agree in each entry.
    connect(&w.ws.scans(), &ScanRuns::pageCommitted, bar, [&](qint64 pos, qint64 total) {
        seen << u"%1/%2 %3 %4 %5"_qs.arg(bar->value())
                    .arg(bar->maximum())
                    .arg(bar->isVisible() ? u"shown"_qs : u"hidden"_qs)
                    .arg(pos)
                    .arg(total);
    });
    QSignalSpy completed(&w.ws.scans(), &ScanRuns::collectionScanCompleted);
    w.button(u"Command5"_qs)->click();
    // The bar is up as soon as the click returns, at 0 of 4, before any page is read.
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 4);
    QCOMPARE(bar->value(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 10000);
    QCOMPARE(
        seen, (QStringList { u"1/4 shown 1 4"_qs, u"2/4 shown 2 4"_qs, u"3/4 shown 3 4"_qs, u"4/4 shown 4 4"_qs }));
    QCOMPARE(bar->text(), u"4 / 4"_qs);
    // Waits, since the bar is not required to vanish at the same moment as the completion signal.
    QTRY_VERIFY(bar->isHidden());
}

// Busy while result pages are harvested, naming the page; hidden when the run is over.
void tst_frmmain::progressBusyDuringHarvest()
{
    Window w;
    TestHttpServer server;
    QVERIFY(server.listen());
    // The routes include the query, so a request for a wrong page number would not be answered by
    // them. The pages hold no results, and the harvest still has to go on to the last one.
    for (const QByteArray page : { "1", "2", "3" })
        server.route("/r?pn=" + page, TestHttpServer::Response::ok("<html>no results</html>"));
    w.ws.search().setText(SiteSearch::Box::SearchUrl, server.url("/r?pn=[page]"));
    w.ws.search().setText(SiteSearch::Box::FirstPage, u"1"_qs);
    w.ws.search().setText(SiteSearch::Box::LastPage, u"3"_qs);
    auto* bar = w.child<QProgressBar>(u"ProgressBar"_qs);

    QStringList seen;
    // A minimum and maximum of 0 put a QProgressBar into its busy state, which is what the 0-0 in
    // the expected texts stands for.
    connect(&w.ws.search(), &SiteSearch::harvestPageStarted, bar, [&](qint64 page) {
        seen << u"%1 %2-%3 %4 %5"_qs.arg(page)
                    .arg(bar->minimum())
                    .arg(bar->maximum())
                    .arg(bar->text())
                    .arg(bar->isVisible() ? u"shown"_qs : u"hidden"_qs);
    });
    QSignalSpy finished(&w.ws.search(), &SiteSearch::harvestFinished);
    w.button(u"CmdGetURL"_qs)->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QCOMPARE(seen,
        (QStringList { u"1 0-0 正在读取搜索结果第1页 shown"_qs, u"2 0-0 正在读取搜索结果第2页 shown"_qs,
            u"3 0-0 正在读取搜索结果第3页 shown"_qs }));
    QCOMPARE(server.requestCount(), 3);
    QVERIFY(bar->isHidden());
}

// The batch from the panel: the 批量关键字 editor, the engine boxes and the progress text on the bar
// and in the site-search status; without a ticked box 开始搜索 is the single search it always was.
void tst_frmmain::batchFromThePanel()
{
    Window w;
    TestHttpServer engine;
    QVERIFY(engine.listen());
    TestHttpServer site;
    // The site listens on another loopback address than the engine, so the result link leads to a
    // different host.
    QVERIFY(site.listen(QHostAddress(u"127.0.0.90"_qs)));
    // Two addresses on the page, and the noreply one is filtered out. This accounts for the one
    // mail in the list and the 1 filtered in the final status.
    site.route("/", TestHttpServer::Response::ok("<title>Site</title> a@site.cn noreply@site.cn"));
    const QByteArray results = "<html><body><section class=\"hit\"><h4><a href=\"" + site.url("/").toUtf8()
        + "\">r</a></h4></section></body></html>";
    // Two keywords at two engines make four result pages, and they all link to the same site.
    for (const QByteArray keyword : { "p1", "p2" }) {
        engine.route("/s?q=" + keyword + "&pn=1", TestHttpServer::Response::ok(results));
        engine.route("/search?q=" + keyword + "&first=1", TestHttpServer::Response::ok(results));
    }
    EngineConfig config;
    // Both engines are pointed at the local server, with plain HTTP, XPath rules that match the
    // small result page above, and no pause between requests.
    for (int e : { EngineConfig::so360, EngineConfig::bing }) {
        EngineSettings& s = config.engine(e);
        s.host = u"127.0.0.1:"_qs + QString::number(engine.port());
        s.current.scheme = u"http"_qs;
        s.current.results = u"//section[@class='hit']"_qs;
        s.current.url = u"./h4/a/@href"_qs;
        s.current.delayMsMin = s.current.delayMsMax = 0;
    }
    w.ws.search().setEngineConfig(config);
    ScanSettings scan = w.ws.scanSettings();
    scan.contacts = 0;
    w.ws.setScanSettings(scan);
    w.button(u"glowbutton1"_qs)->click();

    w.button(u"cmdBatchKeywords"_qs)->click();
    auto* dialog = w.child<QDialog>(u"BatchKeywordsDialog"_qs);
    QVERIFY(dialog->isVisible());
    // The keyword editor does not disable the main window, unlike the task editor in
    // closingDeletesEditor().
    QVERIFY(w.window.isEnabled());
    // The blank line and the space before p2 have to disappear: two keywords remain.
    w.child<QPlainTextEdit>(u"txtBatchKeywords"_qs)->setPlainText(u"p1\n\n p2\n"_qs);
    dialog->accept();
    QCOMPARE(w.ws.search().batchKeywords(), (QStringList { u"p1"_qs, u"p2"_qs }));
    QCOMPARE(w.button(u"cmdBatchKeywords"_qs)->toolTip(), u"已输入2个关键字：p1、p2"_qs);
    w.child<QCheckBox>(u"chk360"_qs)->setChecked(true);
    w.child<QCheckBox>(u"chkBing"_qs)->setChecked(true);
    QCOMPARE(w.ws.search().batchEngines(), (QList<int> { EngineConfig::so360, EngineConfig::bing }));

    w.ws.search().setText(SiteSearch::Box::FirstPage, u"1"_qs);
    w.ws.search().setText(SiteSearch::Box::LastPage, u"1"_qs);
    auto* bar = w.child<QProgressBar>(u"ProgressBar"_qs);
    QStringList shown;
    // Texts are collected while the bar is visible and later searched for single entries, because
    // the number of updates in between is not fixed.
    connect(&w.ws, &Workspace::batchStatusChanged, bar, [&] {
        if (bar->isVisible())
            shown << bar->text();
    });
    QSignalSpy finished(&w.ws, &Workspace::batchFinished);
    w.button(u"CmdGetURL"_qs)->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    // The first entry comes before any site is known, hence 0/0. By the second keyword and second
    // engine the one site has been found and read, hence 1/1.
    QVERIFY2(shown.contains(u"关键字 1/2 · 360搜索 第1页 · 网站 0/0"_qs), qPrintable(shown.join(u'|')));
    QVERIFY2(shown.contains(u"关键字 2/2 · 必应 第1页 · 网站 1/1"_qs), qPrintable(shown.join(u'|')));
    QVERIFY(bar->isHidden());
    QCOMPARE(
        w.child<QLabel>(u"LabelSiteStatus"_qs)->text(), u"批量搜索完成：2个关键字，1个网站，跳过0个网站，已过滤1个"_qs);
    // Named by four result pages but fetched once, so repeated sites are merged across keywords
    // and engines.
    QCOMPARE(site.requestCount("/"), 1);
    QCOMPARE(w.ws.emailList().count(), 1);
    QCOMPARE(engine.requestCount(), 4);

    // Untick both: the engine buttons' single search again.
    w.child<QCheckBox>(u"chk360"_qs)->setChecked(false);
    w.child<QCheckBox>(u"chkBing"_qs)->setChecked(false);
    // With no engine box ticked and no search URL the single search asks for input. That message,
    // and the unchanged request count, show that the batch no longer runs although its keywords
    // are still there.
    w.ws.search().setText(SiteSearch::Box::SearchUrl, QString());
    w.button(u"CmdGetURL"_qs)->click();
    QCOMPARE(w.prompter.asked.last().text, u"请输入搜索关键字或网址"_qs);
    QCOMPARE(engine.requestCount(), 4);
}

// A batch cut short by closing the window goes on at the next start when the user says so, asking
// no engine again for a page it read and reading no site again.
void tst_frmmain::batchGoesOnAfterRestart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TestHttpServer engine;
    QVERIFY(engine.listen());
    TestHttpServer sites[4];
    for (int i = 0; i < 4; ++i) {
        QVERIFY(sites[i].listen(QHostAddress(u"127.0.0.91"_qs)));
        const QByteArray n = QByteArray::number(i);
        sites[i].route("/", TestHttpServer::Response::ok("<title>S" + n + "</title> s" + n + "@x.cn"));
    }
    const auto hits = [&](std::initializer_list<int> which) {
        QByteArray page = "<html><body>";
        for (int i : which)
            page += "<section class=\"hit\"><h4><a href=\"" + sites[i].url("/").toUtf8() + "\">r</a></h4></section>";
        return TestHttpServer::Response::ok(page + "</body></html>");
    };
    engine.route("/s?q=w1&pn=1", hits({ 0, 1 }));
    engine.route("/s?q=w1&pn=2", hits({ 2 }));
    TestHttpServer::Response slow = hits({ 3, 0 });
    slow.delayMs = 5000;
    engine.route("/s?q=w2&pn=1", slow);
    engine.route("/s?q=w2&pn=2", hits({}));
    QFile ini(dir.filePath(u"qelvo.ini"_qs));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[scan]\ncontacts = 0\n[360]\nhost = 127.0.0.1:" + QByteArray::number(engine.port())
        + "\nscheme = http\ndelay_ms_min = 0\ndelay_ms_max = 0\nresults = //section[@class='hit']\n"
          "url = ./h4/a/@href\n");
    ini.close();
    {
        Window w(dir.path());
        w.ws.search().setBatchKeywords({ u"w1"_qs, u"w2"_qs });
        w.ws.search().setBatchEngine(EngineConfig::so360, true);
        w.ws.search().setText(SiteSearch::Box::FirstPage, u"1"_qs);
        w.ws.search().setText(SiteSearch::Box::LastPage, u"2"_qs);
        w.button(u"glowbutton1"_qs)->click();
        w.button(u"CmdGetURL"_qs)->click();
        QTRY_COMPARE_WITH_TIMEOUT(engine.requestCount("/s?q=w2&pn=1"), 1, 10000);
        QCOMPARE(w.ws.emailList().count(), 3);
    }
    engine.route("/s?q=w2&pn=1", hits({ 3, 0 }));
    engine.clearRequests();
    for (TestHttpServer& site : sites)
        site.clearRequests();

    Window again(dir.path());
    again.prompter.yesNoAnswers.enqueue(true);
    QSignalSpy finished(&again.ws, &Workspace::batchFinished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QVERIFY(again.prompter.asked.last().text.startsWith(u"上次的批量搜索（2个关键字）没有完成"_qs));
    QCOMPARE(again.ws.emailList().count(), 4);
    QCOMPARE(engine.requestCount("/s?q=w1&pn=1") + engine.requestCount("/s?q=w1&pn=2"), 0);
    QCOMPARE(engine.requestCount("/s?q=w2&pn=1"), 1);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(sites[i].requestCount(), 0);
    QCOMPARE(sites[3].requestCount("/"), 1);
}

// Failed pages are named when the status lines are clicked, can be tried again, and are still
// there after a restart.
void tst_frmmain::failedPagesListedAndRetried()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("/ok", TestHttpServer::Response::ok("<title>OK</title>ok@x.cn"));
    server.route("/gone", TestHttpServer::Response::withStatus(404));
    int flakyAsked = 0;
    // Answers the paths that have no route of their own, here /flaky.
    server.setHandler([&](const TestHttpServer::Request&) {
        // Fails the first time, answers the second.
        return ++flakyAsked == 1 ? TestHttpServer::Response::withStatus(503)
                                 : TestHttpServer::Response::ok("<title>Flaky</title>flaky@x.cn");
    });
    QTemporaryDir home;
    {
        Window w(home.path());
        ScanSettings settings = w.ws.scanSettings();
        settings.fetch.retries = 0; // the 503 is not tried again within the run
        w.ws.setScanSettings(settings);
        w.ws.collectionUrlList().append(QStringList { server.url("/ok"), server.url("/flaky"), server.url("/gone") });
        QSignalSpy completed(&w.ws.scans(), &ScanRuns::collectionScanCompleted);
        w.button(u"Command5"_qs)->click();
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 10000);
        auto* status2 = w.child<QLabel>(u"Label1(8)"_qs);
        // The pages that failed are part of the three: one was read, two were not.
        QCOMPARE(status2->text(), u"任务完成：共扫描了3个网页（其中2个未能读取）"_qs);
        QCOMPARE(w.ws.emailList().count(), 1);

        QTest::mouseClick(status2, Qt::LeftButton);
        auto* list = w.child<QTreeWidget>(u"FailedPagesList"_qs);
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(list->topLevelItemCount(), 2);
        // Failures are listed in the order of the scan, each with its URL and a reason that names
        // the HTTP status.
        QCOMPARE(list->topLevelItem(0)->text(0), server.url("/flaky"));
        QVERIFY(list->topLevelItem(0)->text(1).contains(u"503"_qs));
        QCOMPARE(list->topLevelItem(1)->text(0), server.url("/gone"));
        QVERIFY(list->topLevelItem(1)->text(1).contains(u"404"_qs));

        QSignalSpy retried(&w.ws.scans(), &ScanRuns::retryCompleted);
        // Retries the two failed pages and nothing else. /flaky now answers and adds the second
        // mail, /gone fails again, so the status speaks of 2 pages with 1 unread.
        w.child<QPushButton>(u"RetryFailed"_qs)->click();
        QTRY_COMPARE_WITH_TIMEOUT(retried.size(), 1, 10000);
        QCOMPARE(w.ws.emailList().count(), 2);
        QCOMPARE(w.ws.emailList().at(1).address, u"flaky@x.cn"_qs);
        QCOMPARE(w.ws.emailList().at(1).sourceTitle(), u"Flaky"_qs);
        QCOMPARE(status2->text(), u"任务完成：共扫描了2个网页（其中1个未能读取）"_qs);
        // The reason is copied from the actual entry, so this compares the number of entries and
        // the URL, not the wording.
        QCOMPARE(
            w.ws.failedPages(), (QList<FailedPage> { { server.url("/gone"), w.ws.failedPages().value(0).reason } }));
        // The collection run's own state is left as it was: 搜邮件 starts it afresh.
        QCOMPARE(w.ws.scans().scanResumeIndex(), 0);
    }
    Window again(home.path());
    QCOMPARE(again.ws.emailList().count(), 2);
    QCOMPARE(again.ws.failedPages().size(), 1);
    QCOMPARE(again.ws.failedPages().at(0).url, server.url("/gone"));
    QVERIFY(!again.child<QLabel>(u"Label1(8)"_qs)->toolTip().isEmpty());
}

QList<EmailHit> someRows(int n)
{
    static const char16_t* const domains[] = { u"example.com", u"mail.test", u"corp.cn" };
    QList<EmailHit> rows;
    for (int i = 0; i < n; ++i)
        rows.append(
            { QStringLiteral("u%1@%2").arg((i * 37) % 1000, 3, 10, QChar(u'0')).arg(QString::fromUtf16(domains[i % 3])),
                QStringLiteral("标题%1").arg(i), QStringLiteral("http://s%1.test/").arg(i % 7), {}, {} });
    return rows;
}

// Reads through the view's model, so the result reflects the filter and the sort order and not the
// underlying list.
QStringList shownAddresses(QTreeView* view)
{
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        out.append(view->model()->index(r, 0).data().toString());
    return out;
}

// Added width and height go to the lists, most height to the e-mail list; the button rows, the
// status lines and the help column keep their distance to the edges they belong to.
void tst_frmmain::sizes_data()
{
    QTest::addColumn<QSize>("size");
    // An invalid size stands for the window's own, which the test computes from twips.
    QTest::newRow("default") << QSize();
    QTest::newRow("1280x800") << QSize(1280, 800);
    QTest::newRow("maximised on 1920x1080") << QSize(1920, 1080);
}

void tst_frmmain::sizes()
{
    QFETCH(QSize, size);
    Window w;
    w.ws.emailList().append(someRows(50));
    const QSize form(twips(10935), twips(7455));
    if (!size.isValid())
        size = form;
    w.window.resize(size);
    QTRY_COMPARE(w.window.size(), size);
    // Added width and height over the starting size; the expectations below are the 1.0 positions
    // plus a share of these two.
    const int dw = size.width() - form.width();
    const int dh = size.height() - form.height();
    const auto at = [&w](const char16_t* name) { return w.child<QWidget>(QString::fromUtf16(name))->geometry(); };

    // Lists: every one takes the added width; the e-mail list most of the added height.
    const int lists[] = { twips(2535), twips(1815), twips(1575) };
    const char16_t* listNames[] = { u"ListView3", u"ListView2", u"ListView1" };
    int grown[3];
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(at(listNames[i]).width(), twips(7935) + dw);
        grown[i] = at(listNames[i]).height() - lists[i];
        QVERIFY(grown[i] >= 0);
    }
    // The three shares have to add up exactly: a rounding error here would leave a gap or an
    // overlap.
    QCOMPARE(grown[0] + grown[1] + grown[2], dh);
    if (dh > 0)
        QVERIFY(grown[2] > grown[0] + grown[1]);

    // Anchored to their edges.
    const int bottomGap = form.height() - twips(6480);
    for (const char16_t* name : { u"Command3", u"Command2", u"Command4", u"glowbutton7" })
        QCOMPARE(size.height() - at(name).top(), bottomGap);
    QCOMPARE(size.width() - at(u"glowbutton7").left(), form.width() - twips(9240));
    QCOMPARE(size.height() - at(u"Label1(8)").top(), form.height() - twips(7200));
    QCOMPARE(at(u"Label2").width(), twips(2700));
    QCOMPARE(size.width() - at(u"Label2").left(), form.width() - twips(8160));
    for (const char16_t* name : { u"Command14", u"Command11", u"Command5", u"glowbutton6", u"cmdSettings" })
        QCOMPARE(at(name).top(), twips(60));

    // Nothing overlaps but the 1.0 window's own one-pixel seams between the lists (and the label that
    // lies under the collection-URL list).
    const QSet<QString> seams { u"ListView2+ListView3"_qs, u"ListView1+ListView2"_qs, u"Label1(4)+ListView2"_qs };
    for (QWidget* panel : { static_cast<QWidget*>(&w.window), w.child<QWidget>(u"Picture1"_qs) }) {
        QList<QWidget*> shown;
        for (QObject* o : panel->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            // Picture1 is the container of the other controls and overlaps everything, so it is
            // left out. Hidden controls are left out as well.
            if (c && !c->isHidden() && c->objectName() != u"Picture1")
                shown.append(c);
        }
        for (QWidget* c : shown) {
            QVERIFY2(QRect(QPoint(0, 0), size).contains(c->geometry()), qPrintable(c->objectName()));
            for (QWidget* d : shown) {
                // Comparing the pointers visits each pair once and skips a control against itself.
                if (c >= d || !c->geometry().intersects(d->geometry()))
                    continue;
                QStringList pair { c->objectName(), d->objectName() };
                pair.sort();
                QVERIFY2(seams.contains(pair.join(u'+')), qPrintable(pair.join(u" overlaps ")));
                // The label lies wholly under its list, so the one-pixel limit applies to the
                // other two seams.
                if (!pair.contains(u"Label1(4)"_qs))
                    QVERIFY(c->geometry().intersected(d->geometry()).height() <= 1);
            }
        }
    }

    // The search panel grows over the task and URL lists; its site list is whole inside it.
    w.button(u"glowbutton1"_qs)->click();
    const QRect panel = at(u"Picture2");
    // The panel covers the upper two lists, so it grows by what they gained and still ends above
    // the e-mail list.
    QCOMPARE(panel.height() - twips(4300), grown[0] + grown[1]);
    QVERIFY(panel.bottom() < at(u"ListView1").top());
    const QRect list2 = at(u"List2");
    QVERIFY(QRect(QPoint(0, 0), panel.size()).contains(list2));
    QCOMPARE(list2.width(), twips(7935) + dw);
    QVERIFY(!at(u"Label3").intersects(list2));

    // The columns fill the e-mail list without a horizontal scroll bar.
    auto* emails = w.child<QTreeView>(u"ListView1"_qs);
    const auto columnsEnd
        = [emails] { return emails->columnWidth(0) + emails->columnWidth(1) + emails->columnWidth(2); };
    // Once the window is wider the columns are fitted to the viewport, which may happen after the
    // resize, hence the waiting comparison. At the starting size there is no such end state to
    // wait for, so a short pause gives a late scroll bar the chance to appear.
    if (dw > 0) {
        QTRY_COMPARE(columnsEnd(), emails->viewport()->width());
        QVERIFY(!emails->horizontalScrollBar()->isVisible());
        // Every address is whole.
        QVERIFY(emails->columnWidth(0) >= emails->fontMetrics().horizontalAdvance(u"u999@example.com"_qs));
    } else {
        QTest::qWait(50);
        QVERIFY(!emails->horizontalScrollBar()->isVisible());
    }
}

void tst_frmmain::placeKeptAcrossRestart()
{
    QTemporaryDir home;
    const QSize size(1100, 760);
    {
        Window w(home.path());
        w.window.resize(size);
        QTRY_COMPARE(w.window.size(), size);
        auto* emails = w.child<QTreeView>(u"ListView1"_qs);
        // Columns 0 and 2 are dragged to fixed widths, and these have to come back. The URL list
        // is left alone, and its column has to go on following the viewport.
        emails->header()->resizeSection(0, 260);
        emails->header()->resizeSection(2, 310);
        w.window.close();
    }
    const QByteArray ini = readAll(home.filePath(u"qelvo.ini"_qs));
    // Read after the first window is closed and destroyed. The list of widths begins with the 260
    // set above.
    QVERIFY2(ini.contains("[window]") && ini.contains("email_columns = 260,"), ini.constData());
    {
        Window again(home.path());
        QCOMPARE(again.window.size(), size);
        auto* emails = again.child<QTreeView>(u"ListView1"_qs);
        QCOMPARE(emails->columnWidth(0), 260);
        QCOMPARE(emails->columnWidth(2), 310);
        // Untouched lists keep fitting themselves.
        auto* urls = again.child<QTreeView>(u"ListView2"_qs);
        QTRY_COMPARE(urls->columnWidth(0), urls->viewport()->width());
        // The engine settings still read the file that holds [window].
        QVERIFY(again.prompter.asked.isEmpty());
        // The second window is closed without a change, and the byte comparison after it shows
        // that closing alone does not rewrite or reorder the file.
        again.window.close();
    }
    // Nothing changed, nothing is written.
    QCOMPARE(readAll(home.filePath(u"qelvo.ini"_qs)), ini);
}

void tst_frmmain::emailListTools()
{
    Window w;
    w.ws.emailList().append(someRows(300));
    auto* view = w.child<QTreeView>(u"ListView1"_qs);
    QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto* count = w.child<QLabel>(u"EmailCount"_qs);
    QCOMPARE(count->text(), u"共300个邮件"_qs);

    // Typing filters, with the count of what is shown.
    auto* filter = w.child<QLineEdit>(u"EmailFilter"_qs);
    QTest::keyClicks(filter, u"@corp"_qs);
    // Waits, as the filter does not have to act on each key press at once. A third of the 300 rows
    // belong to corp.cn.
    QTRY_COMPARE(view->model()->rowCount(), 100);
    QCOMPARE(count->text(), u"共300个邮件\n显示100个"_qs);
    for (const QString& a : shownAddresses(view))
        QVERIFY(a.endsWith(u"@corp.cn"));

    // A header click sorts up, then down, then back to the list's order.
    QHeaderView* header = view->header();
    const QPoint first(header->sectionPosition(0) + 5, 5);
    // Taken with the filter on, and not in alphabetical order, so the three states of the header
    // can be told apart.
    QStringList listOrder = shownAddresses(view);
    QStringList up = listOrder;
    std::sort(up.begin(), up.end());
    // Three clicks on the same spot go through ascending, descending and unsorted. Reversing the
    // sorted list is enough for the second state because the addresses are distinct.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, first);
    QCOMPARE(shownAddresses(view), up);
    QTRY_VERIFY(header->isSortIndicatorShown());
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, first);
    std::reverse(up.begin(), up.end());
    QCOMPARE(shownAddresses(view), up);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, first);
    QCOMPARE(shownAddresses(view), listOrder);
    QTRY_VERIFY(!header->isSortIndicatorShown());
    // The list itself kept its order throughout.
    QCOMPARE(w.ws.emailList().at(2).address, someRows(3).at(2).address);

    // Ctrl+C copies the selected addresses, one per line; the menu copies everything shown.
    view->selectionModel()->select(view->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(view->model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->setFocus();
    QTest::keySequence(view, QKeySequence::Copy);
    // The separator stands between the addresses; there is none after the last.
    QCOMPARE(QGuiApplication::clipboard()->text(), listOrder.at(1) + u'\n' + listOrder.at(3));
    auto* menu = view->findChild<QMenu*>(u"emailMenu"_qs);
    QVERIFY(menu);
    menu->findChild<QAction*>(u"copyVisible"_qs)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), listOrder.join(u'\n'));

    // Deleting the selected rows removes them from the list, wherever they are in it.
    menu->findChild<QAction*>(u"deleteSelected"_qs)->trigger();
    QCOMPARE(w.ws.emailList().count(), 298);
    QCOMPARE(view->model()->rowCount(), 98);
    QVERIFY(!shownAddresses(view).contains(listOrder.at(1)));
    QCOMPARE(count->text(), u"共298个邮件\n显示98个"_qs);

    filter->clear();
    // With the filter gone the untouched rows of the other domains reappear, and the label loses
    // its second line.
    QTRY_COMPARE(view->model()->rowCount(), 298);
    QCOMPARE(count->text(), u"共298个邮件"_qs);
}

void tst_frmmain::domainCounts()
{
    Window w;
    w.ws.emailList().append(someRows(30));
    w.button(u"cmdDomains"_qs)->click();
    auto* dialog = w.window.findChild<DomainCountDialog*>();
    QVERIFY(dialog);
    QTreeView* list = dialog->view();
    QAbstractItemModelTester tester(list->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Thirty rows over three domains give 10 for each.
    QCOMPARE(list->model()->rowCount(), 3);
    QCOMPARE(list->model()->index(0, 1).data().toInt(), 10);

    // Sorting by domain, then a double click filters the e-mail list to that domain.
    list->sortByColumn(0, Qt::AscendingOrder);
    // Sorted by name the domains are corp.cn, example.com, mail.test, so row 1 is example.com.
    QCOMPARE(list->model()->index(0, 0).data().toString(), u"corp.cn"_qs);
    // The double click needs a laid-out view, so the dialog has to be on the screen first.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    doubleClick(list, list->visualRect(list->model()->index(1, 0)).center());
    QCOMPARE(w.child<QLineEdit>(u"EmailFilter"_qs)->text(), u"@example.com"_qs);
    auto* view = w.child<QTreeView>(u"ListView1"_qs);
    // The filter has taken effect by the time the double click is handled; no waiting here, in
    // contrast to typing in emailListTools().
    QCOMPARE(view->model()->rowCount(), 10);

    // The counts follow the list.
    w.ws.emailList().append({ { u"new@corp.cn"_qs, {}, {}, {}, {} } });
    // corp.cn is still in row 0, so the sort order has survived the change in the counts.
    QCOMPARE(list->model()->index(0, 1).data().toInt(), 11);
}

void tst_frmmain::firstRunHint()
{
    Window w;
    auto* hint = w.child<QWidget>(u"FirstRunHint"_qs);
    QVERIFY(hint->isVisible());
    QVERIFY(w.child<QLabel>(u"FirstRunText"_qs)->text().contains(u"新建任务"_qs));
    int started = 0;
    w.window.setDemoStarter([&started] {
        ++started;
        return started == 1;
    });
    w.button(u"cmdDemo"_qs)->click();
    QCOMPARE(started, 1);
    QVERIFY(w.prompter.asked.isEmpty());
    w.button(u"cmdDemo"_qs)->click();
    QCOMPARE(w.prompter.asked.size(), 1);
    QCOMPARE(w.prompter.asked[0].text, u"演示无法启动。"_qs);

    // A task hides the hint, taking the task away brings it back, and a mail hides it again. The
    // hint is tied to the present content of the lists and not to a one-time flag.
    addTasks(w.ws.taskList(), { task(u"a"_qs) });
    QVERIFY(!hint->isVisible());
    w.ws.taskList().removeAt(0);
    QVERIFY(hint->isVisible());
    w.ws.emailList().append(someRows(1));
    QVERIFY(!hint->isVisible());
}

void tst_frmmain::extractFromFiles()
{
    Window w;
    QAbstractItemModelTester tester(&w.ws.emailList(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QString folder = w.path(u"saved"_qs);
    QVERIFY(QDir().mkpath(folder + u"/sub"_qs));
    QVERIFY(writeFile(
        folder + u"/a.html"_qs, "<html><head><title>\xe7\x94\xb2</title></head><body>a@corp.cn</body></html>"));
    QVERIFY(writeFile(
        folder + u"/c#1.html"_qs, "<html><body><script>document.write('c' + '@' + 'corp.cn')</script></body></html>"));
    QVERIFY(writeFile(folder + u"/sub/b.txt"_qs, "write to b@corp.cn"));
    QVERIFY(writeFile(folder + u"/bad.txt"_qs, QByteArray("\x00\x01\x02\xff\xfe", 5).repeated(50)));
    w.ws.emailList().append(someRows(1));

    auto* view = w.child<EmailListView>(u"ListView1"_qs);
    auto* menu = view->findChild<QMenu*>(u"emailMenu"_qs);
    QVERIFY(menu);
    w.prompter.openAnswers.enqueue(QStringList { folder });
    QSignalSpy finished(&w.ws.fileExtraction(), &FileExtraction::finished);
    menu->findChild<QAction*>(u"extractFolder"_qs)->trigger();
    QCOMPARE(w.prompter.asked.size(), 1);
    QCOMPARE(w.prompter.asked[0].what, Asked::What::OpenPaths);
    QVERIFY(w.prompter.asked[0].open.folder);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toBool(), false);

    // The rows follow the one already there, in the order of the files as walked (the subfolder in place).
    const EmailListModel& list = w.ws.emailList();
    QCOMPARE(list.count(), 4);
    const struct {
        QString address, title, file;
    } expected[] = {
        { u"a@corp.cn"_qs, u"甲"_qs, u"a.html"_qs },
        { u"c@corp.cn"_qs, u"c#1.html"_qs, u"c#1.html"_qs },
        { u"b@corp.cn"_qs, u"b.txt"_qs, u"sub/b.txt"_qs },
    };
    for (int i = 0; i < 3; ++i) {
        const EmailHit& row = list.at(i + 1);
        QCOMPARE(row.address, expected[i].address);
        QCOMPARE(row.sourceTitle(), expected[i].title);
        QCOMPARE(row.sourceUrl(), QUrl::fromLocalFile(folder + u'/' + expected[i].file).toString());
        QVERIFY(row.foundAt.isValid());
    }
    QCOMPARE(list.at(2).foundBy, u"script"_qs);
    // The binary under a text name is said, not fatal.
    QCOMPARE(w.ws.fileExtraction().problems().size(), 1);
    QVERIFY(w.ws.fileExtraction().problems().at(0).startsWith(folder + u"/bad.txt: "_qs));
    QCOMPARE(w.ws.status1(), u"从文件提取完成：4 个文件，3个邮箱，1处无法读取"_qs);
    QCOMPARE(w.ws.status2(), u"4"_qs);

    // 打开来源网页 opens the file the row came from, a '#' in its name and all.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(u"file"_qs, &catcher, "open");
    view->setCurrentIndex(view->model()->index(2, 0));
    menu->findChild<QAction*>(u"openSource"_qs)->trigger();
    QDesktopServices::unsetUrlHandler(u"file"_qs);
    QCOMPARE(catcher.urls, QList<QUrl> { QUrl::fromLocalFile(folder + u"/c#1.html"_qs) });

    // Files chosen one by one are read as named; a cancelled dialog starts nothing.
    w.prompter.openAnswers.enqueue(std::nullopt);
    menu->findChild<QAction*>(u"extractFiles"_qs)->trigger();
    QCOMPARE(w.prompter.asked.size(), 2);
    QVERIFY(!w.prompter.asked[1].open.folder);
    QVERIFY(!w.ws.fileExtraction().isRunning());
    w.prompter.openAnswers.enqueue(QStringList { folder + u"/sub/b.txt"_qs, folder + u"/a.html"_qs });
    menu->findChild<QAction*>(u"extractFiles"_qs)->trigger();
    QTRY_COMPARE(finished.size(), 2);
    QCOMPARE(list.count(), 6);
    QCOMPARE(list.at(4).address, u"b@corp.cn"_qs);
    QCOMPARE(list.at(5).address, u"a@corp.cn"_qs);
    QVERIFY(w.ws.fileExtraction().problems().isEmpty());
}

void tst_frmmain::extractionCancelled()
{
    Window w;
    const QString folder = w.path(u"many"_qs);
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < 2000; ++i)
        QVERIFY(writeFile(folder + u"/p%1.txt"_qs.arg(i, 4, 10, QChar(u'0')), "x" + QByteArray::number(i) + "@corp.cn"));
    QSignalSpy finished(&w.ws.fileExtraction(), &FileExtraction::finished);
    w.ws.extractFromFiles({ folder });
    QVERIFY(w.ws.fileExtraction().isRunning());
    // A second reading waits for the first.
    w.ws.extractFromFiles({ folder });
    QCOMPARE(w.prompter.messages(), QStringList { u"正在从文件提取，请等这次提取结束后再开始。"_qs });
    auto* menu = w.child<EmailListView>(u"ListView1"_qs)->findChild<QMenu*>(u"emailMenu"_qs);
    menu->findChild<QAction*>(u"stopExtraction"_qs)->trigger();
    QCOMPARE(w.ws.status1(), u"正在停止从文件提取…"_qs);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toBool(), true);
    // Stopped before the window took any block: nothing was added after the stop.
    QCOMPARE(w.ws.emailList().count(), 0);
    QVERIFY(w.ws.status1().startsWith(u"从文件提取已停止："_qs));

    // The next reading runs to its end.
    w.ws.extractFromFiles({ folder });
    QTRY_COMPARE(finished.size(), 2);
    QCOMPARE(finished[1][0].toBool(), false);
    QCOMPARE(w.ws.emailList().count(), 2000);
    QCOMPARE(w.ws.emailList().at(1999).address, u"x1999@corp.cn"_qs);
}

void tst_frmmain::sourceToOpen_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("opened"); // a file under the test's folder, else a URL; empty: nothing
    QTest::newRow("web page") << u"https://a.test/x?q=1"_qs << u"https://a.test/x?q=1"_qs;
    QTest::newRow("pdf page") << u"file:DIR/d.pdf#page=3"_qs << u"FILE:d.pdf"_qs;
    QTest::newRow("office member") << u"file:DIR/d.docx!word/document.xml"_qs << u"FILE:d.docx"_qs;
    QTest::newRow("attachment of a message")
        << u"file:DIR/m.eml#message=1 <id@x> part=2!d.docx!word/document.xml"_qs << u"FILE:m.eml"_qs;
    QTest::newRow("missing file") << u"file:DIR/gone.pdf#page=1"_qs << QString();
    QTest::newRow("script") << u"javascript:alert(1)"_qs << QString();
    QTest::newRow("other scheme") << u"smb://host/share/x.pdf"_qs << QString();
}

void tst_frmmain::sourceToOpen()
{
    QFETCH(QString, source);
    QFETCH(QString, opened);
    QTemporaryDir dir;
    for (const char* name : { "d.pdf", "d.docx", "m.eml" })
        QVERIFY(writeFile(dir.filePath(QString::fromLatin1(name)), "x"));
    source.replace(u"file:DIR"_qs, QUrl::fromLocalFile(dir.path()).toString());
    const QUrl expected = opened.startsWith(u"FILE:") ? QUrl::fromLocalFile(dir.filePath(opened.mid(5))) : QUrl(opened);
    QCOMPARE(EmailListView::sourceToOpen(source), expected);
}

// Widgets, the clipboard and mouse events are used, so this test needs a full QApplication.
QTEST_MAIN(tst_frmmain)
#include "tst_frmmain.moc"
