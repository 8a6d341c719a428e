#include "frmmain.h"

#include "appicon.h"
#include "base/appconfig.h"
#include "base/prompter.h"
#include "columnfit.h"
#include "domaincountdialog.h"
#include "emaillistview.h"
#include "emailverification.h"
#include "extraspace.h"
#include "failedpagesdialog.h"
#include "firstrunhint.h"
#include "formcontrols.h"
#include "frmxm.h"
#include "harvest/emailexport.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/emailviewmodel.h"
#include "models/urllistmodel.h"
#include "paintgradient.h"
#include "picturepanel.h"
#include "runprogressbar.h"
#include "search/programconfig.h"
#include "search/sitesearch.h"
#include "searchpanel.h"
#include "settingsdialog.h"
#include "settingsfile.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "twips.h"
#include "windowplace.h"
#include "workspace/workspace.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <limits>

namespace {

// Sizes and positions of the controls are in twips and pass through twips() or twipsRect() to
// become pixels.
constexpr int ClientWidth = 10935;
constexpr int ClientHeight = 7455;
// Shared by the three lists, which is why one measured width serves all three ColumnFit objects.
constexpr int ListWidth = 7935;

// Each element becomes a paragraph of the help label; adjacent literals inside an element run
// together without a break.
QString helpTextTargeted()
{
    return QStringList {
        QStringLiteral("操作说明："),
        QStringLiteral("本程序操作分两种方案采集"),
        QStringLiteral("第一种方案:（采用针对性搜索）"),
        QStringLiteral(
            "新建任务：点击[新建任务]按钮进入新建任务页面（采集网址的设置注意页数）例：http://www.example.com"),
        QStringLiteral(
            "/company/"
            "list.asp?type=3&pn=2这个网址中pn=2，用[page]替换2即可，从第几页开始到第几页结束，递增数为1倍关系，"
            "一般网址都是1倍关系，有些是10倍或其它倍数。填入相应的项目。点[保存]"
            "按钮任务添加完成。修改可选中任务点右键，"
            "在右键菜单中找到修改命令。[导出此任务网址]命令可以对选中的任务批量生成采集网址[导出被选任务网址]命令可以对"
            "复选框打对号的选项批量生成采集网址，最后点击[搜邮件]按钮，搜到的邮件点击[导出邮件]按钮。"),
        QStringLiteral("完成(如采用第二种方案，点击[采用搜索引擎]按钮。)"),
    }
        .join(u'\n');
}

// Gives a list the common look: flat rows, whole-row selection, no editing, fixed column order. It
// is a template so that the caller gets back the type it passed in, such as EmailListView. A null
// model means that the view has set its own model, selection mode and header behaviour, and these
// are then left alone.
template <typename View = QTreeView>
View* makeReportList(View* view, const QString& name, QAbstractItemModel* model, int l, int t, int w, int h)
{
    view->setObjectName(name);
    if (model)
        view->setModel(model);
    view->setGeometry(twipsRect(l, t, w, h));
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setExpandsOnDoubleClick(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    if (model)
        view->setSelectionMode(QAbstractItemView::SingleSelection);
    // selectedRows() reports only rows selected in all their columns, so selectedRow() and the
    // e-mail list's actions depend on whole-row selection.
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = view->header();
    // A view that brings its model also brings its header's clicks.
    if (model) {
        view->setSortingEnabled(false);
        header->setSectionsClickable(false);
    }
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    return view;
}

// Progress bars count in int while runs count in qint64. Only the upper end is capped:
// 3,000,000,000 becomes 2,147,483,647, whereas a negative number is not raised to zero.
int clampInt(qint64 n)
{
    return int(std::min<qint64>(n, std::numeric_limits<int>::max()));
}

// Returns -1 when nothing is selected, which callers must test. The row belongs to the view's own
// model; for the task and collection-URL lists that is the workspace's list itself, so it can be
// used there without mapping.
int selectedRow(const QAbstractItemView* view)
{
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

} // namespace

frmmain::frmmain(Workspace& workspace, QWidget* parent)
    : QWidget(parent,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
            | Qt::WindowCloseButtonHint)
    , m_ws(workspace)
{
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(AppConfig::windowTitle());
    setWindowIcon(appIcon());
    // The default size is the least one: every control has its place in it.
    resize(twips(ClientWidth), twips(ClientHeight));
    setMinimumSize(size());

    // This comes first because it creates m_picture1, the parent of the controls built by the
    // search, run and e-mail steps, and m_listView1, whose view model buildEmailTools needs.
    buildTargetedArea();
    buildSearchPanel();
    buildStatusLines();
    buildMenus();
    buildRunControls();
    buildEmailTools();
    // The hint depends on whether these lists are empty, so rows coming, going or being reset in
    // one of them can change it. The casts give the braces a single element type to loop over.
    for (QAbstractItemModel* list : { static_cast<QAbstractItemModel*>(&m_ws.taskList()),
             static_cast<QAbstractItemModel*>(&m_ws.collectionUrlList()),
             static_cast<QAbstractItemModel*>(&m_ws.emailList()) }) {
        connect(list, &QAbstractItemModel::rowsInserted, this, &frmmain::showFirstRunHint);
        connect(list, &QAbstractItemModel::rowsRemoved, this, &frmmain::showFirstRunHint);
        connect(list, &QAbstractItemModel::modelReset, this, &frmmain::showFirstRunHint);
    }
    showFirstRunHint();

    setColumns();
    PaintGradient(this, GradientColours::start, GradientColours::end);
    PaintGradient(m_picture1, GradientColours::start, GradientColours::end);
    PaintGradient(m_picture2, GradientColours::start, GradientColours::end);
    // Records the present geometries as the defaults, so the controls it names must exist and
    // stand in their default places by now, and the window must not have been resized yet.
    buildGrowth();
    const int listWidth = m_listView1->width();
    // The shares of a list add up to 10 and repeat those in setColumns; change both together.
    // Column 0 of the e-mail list is the content column, the other two lists have none.
    m_columnFits[0] = new ColumnFit(m_listView1, { 2.6, 3.8, 3.6 }, listWidth, 0);
    m_columnFits[1] = new ColumnFit(m_listView2, { 10 }, listWidth);
    m_columnFits[2] = new ColumnFit(m_listView3, { 1.5, 3.3, 0.9, 0.9, 1.2, 2.2 }, listWidth);
    // Last, because a kept size triggers the layout and kept column widths go into the ColumnFit
    // objects made just above.
    restorePlace();
}

// Brings back the window's place, its maximized state and the column widths from the configuration
// file. A missing part leaves the corresponding default in force.
void frmmain::restorePlace()
{
    const WindowPlace place = WindowPlace::read(m_ws.files().configFile());
    if (place.geometry.isValid()) {
        // A kept size below the minimum is raised in each direction separately, so a kept window
        // that is too narrow but tall enough keeps its height.
        const QRect kept(place.geometry.topLeft(), place.geometry.size().expandedTo(minimumSize()));
        // A place on a screen that is gone would open the window out of sight: only the size is kept.
        if (QGuiApplication::screenAt(kept.center()))
            setGeometry(kept);
        else
            resize(kept.size());
    }
    // Set after the normal geometry, so that leaving the maximized state returns to the kept
    // place. The OR preserves the other state flags.
    if (place.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    for (int i = 0; i < 3; ++i) {
        // An empty entry means that the user never dragged that list's columns; calling
        // setUserWidths for it would end the automatic fitting.
        if (!place.columns[i].isEmpty())
            m_columnFits[i]->setUserWidths(place.columns[i]);
    }
}

void frmmain::savePlace() const
{
    WindowPlace place;
    place.maximized = isMaximized();
    // While maximized, geometry() is the maximized rectangle; normalGeometry() is the one to
    // return to.
    place.geometry = place.maximized ? normalGeometry() : geometry();
    for (int i = 0; i < 3; ++i) {
        // Widths that come from the automatic fit are not written, otherwise they would count as
        // the user's at the next start and stop following the list's width.
        if (m_columnFits[i]->userWidths())
            place.columns[i] = m_columnFits[i]->widths();
    }
    // Nobody is left to tell when the file cannot be written: the window then opens at its default place and size.
    place.write(m_ws.files().configFile());
}

// The e-mail list's filter, its counts and the domain counts. The window keeps its classic layout, with
// nothing free above the list, so they take the free corner right of it, above 查看新版本, and stay
// there as the window grows.
void frmmain::buildEmailTools()
{
    m_emailFilter = new QLineEdit(m_picture1);
    m_emailFilter->setObjectName(QStringLiteral("EmailFilter"));
    m_emailFilter->setGeometry(twipsRect(8160, 5580, 2700, 330));
    m_emailFilter->setPlaceholderText(QStringLiteral("筛选：文字，或@域名"));
    m_emailFilter->setToolTip(QStringLiteral("只显示邮箱、来源标题或来源网址含有这段文字的行；以@开头时按域名筛选"));
    m_emailFilter->setClearButtonEnabled(true);
    // Each change of the text restarts this timer, so the filter runs once typing has paused: with
    // keys 100 ms apart, three letters cause one run, 150 ms after the last.
    auto* typing = new QTimer(this);
    typing->setSingleShot(true);
    typing->setInterval(150);
    connect(m_emailFilter, &QLineEdit::textChanged, typing, qOverload<>(&QTimer::start));
    connect(typing, &QTimer::timeout, this, [this] { m_listView1->viewModel().setFilterText(m_emailFilter->text()); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, m_emailFilter, [this] {
        m_emailFilter->setFocus(Qt::ShortcutFocusReason);
        // The old filter is selected, so typing replaces it at once.
        m_emailFilter->selectAll();
    });

    m_emailCount = new QLabel(m_picture1);
    m_emailCount->setObjectName(QStringLiteral("EmailCount"));
    m_emailCount->setTextFormat(Qt::PlainText);
    m_emailCount->setWordWrap(true);
    m_emailCount->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_emailCount->setGeometry(twipsRect(8160, 5940, 1620, 480));
    EmailViewModel& view = m_listView1->viewModel();
    connect(&view, &EmailViewModel::viewChanged, this, &frmmain::showEmailCount);
    connect(&view, &QAbstractItemModel::modelReset, this, &frmmain::showEmailCount);
    // The signals announce later changes only; this call gives the label its first text.
    showEmailCount();

    auto* domains
        = makeButton(m_picture1, QStringLiteral("cmdDomains"), QStringLiteral("域名统计"), 9840, 5970, 1020, 330);
    connect(domains, &QPushButton::clicked, this, &frmmain::openDomainCounts);
    connect(m_listView1, &EmailListView::domainCountsRequested, this, &frmmain::openDomainCounts);
}

// All three lists must be empty: a window without tasks but with addresses from the last session
// does not show the hint.
void frmmain::showFirstRunHint()
{
    m_firstRun->setVisible(
        m_ws.taskList().count() == 0 && m_ws.collectionUrlList().count() == 0 && m_ws.emailList().count() == 0);
}

// Replaces the way startDemo opens the demo. The function returns whether it succeeded; false
// brings up the same message as a process that would not start. An empty function restores the
// default, which launches this same executable with --demo.
void frmmain::setDemoStarter(std::function<bool()> starter)
{
    m_demoStarter = std::move(starter);
}

void frmmain::startDemo()
{
    // A program of its own, so the demo's temporary directory never mixes with this window's files.
    const bool started = m_demoStarter
        ? m_demoStarter()
        : QProcess::startDetached(QCoreApplication::applicationFilePath(), { QStringLiteral("--demo") });
    if (!started)
        m_ws.prompter().message(QStringLiteral("演示无法启动。"), Prompter::Kind::Application);
}

// The first line counts the whole list, the second appears only with a filter and counts the rows
// shown. With 120 addresses of which 7 match, the label reads 共120个邮件 and below it 显示7个. While the
// view model is busy its row count is not shown, and a note that filtering is going on takes its
// place.
void frmmain::showEmailCount()
{
    const EmailViewModel& view = m_listView1->viewModel();
    QString text = QStringLiteral("共%1个邮件").arg(m_ws.emailList().count());
    if (!view.filterText().isEmpty())
        text += u'\n' + (view.isBusy() ? QStringLiteral("正在筛选…") : QStringLiteral("显示%1个").arg(view.rowCount()));
    m_emailCount->setText(text);
}

void frmmain::openDomainCounts()
{
    // An open dialog is reused and brought to the front. A closed one deletes itself, so this test
    // relies on the member becoming null at that moment.
    if (!m_domainCounts) {
        m_domainCounts = new DomainCountDialog(m_ws.emailList(), this);
        m_domainCounts->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_domainCounts, &DomainCountDialog::domainChosen, this, [this](const QString& domain) {
            m_emailFilter->setText(u'@' + domain);
            // Applies the filter at once instead of waiting for the typing timer. The timer
            // started by setText may still fire and then passes on the same text again.
            m_listView1->viewModel().setFilterText(m_emailFilter->text());
        });
    }
    m_domainCounts->show();
    m_domainCounts->raise();
    m_domainCounts->activateWindow();
}

// Extra height goes to the lists, most of it to the e-mail list; extra width to the lists, the
// help texts keep theirs. Percentages of the window's added width and height (see ExtraSpace).
void frmmain::buildGrowth()
{
    // The edges of neighbours carry equal percentages, so the lists keep touching: ListView3's
    // bottom and ListView2's top move by 20, ListView2's bottom and ListView1's top by 40. With
    // 100 pixels of added height the lists gain 20, 20 and 60.
    constexpr int Task = 20; // the task list's share of the added height
    constexpr int Url = 20; // the collection-URL list's
    constexpr int Lists = Task + Url; // the rest goes to the e-mail list
    static constexpr struct {
        const char16_t* name;
        Growth growth;
    } picture1[] = {
        { u"ListView3", { 0, 0, 100, Task } },
        { u"ListView2", { 0, Task, 100, Url } },
        { u"Label1(4)", { 0, Lists, 0, 0 } },
        { u"ListView1", { 0, Lists, 100, 100 - Lists } },
        { u"Picture2", { 0, 0, 100, Lists } },
        { u"Label2", { 100, 0, 0, 100 } },
        { u"glowbutton1", { 100, 0, 0, 0 } },
        { u"Command3", { 0, 100, 0, 0 } },
        { u"Command2", { 0, 100, 0, 0 } },
        { u"Command4", { 0, 100, 0, 0 } },
        { u"ProgressBar", { 0, 100, 100, 0 } },
        { u"glowbutton7", { 100, 100, 0, 0 } },
        { u"EmailFilter", { 100, 100, 0, 0 } },
        { u"EmailCount", { 100, 100, 0, 0 } },
        { u"cmdDomains", { 100, 100, 0, 0 } },
    };
    // Not kept in a member: the table is a child of m_picture1, which owns it, and the window's
    // table finds it there when it lays that panel out.
    auto* inPicture1 = new ExtraSpace(m_picture1);
    // Each name must be the object name of a direct child of m_picture1, or ExtraSpace::add ends
    // the program. A control that is not in the table keeps its default place.
    for (const auto& row : picture1)
        inPicture1->add(QString::fromUtf16(row.name), row.growth);

    // Setting m_growth also switches on the layout in resizeEvent.
    m_growth = new ExtraSpace(this);
    m_growth->add(m_picture1, { 0, 0, 100, 100 });
    for (QLabel* line : m_statusLines)
        m_growth->add(line, { 0, 100, 100, 0 });
}

void frmmain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize before buildGrowth has no recorded layout to work from.
    if (!m_growth)
        return;
    // The layout goes first, because the panels must have their new sizes before their backgrounds
    // are painted.
    m_growth->apply();
    // The painted backgrounds are kept images; a new size needs new ones.
    for (QWidget* surface :
        { static_cast<QWidget*>(this), static_cast<QWidget*>(m_picture1), static_cast<QWidget*>(m_picture2) })
        PaintGradient(surface, GradientColours::start, GradientColours::end);
}

void frmmain::start()
{
    m_ws.tasks().createIfMissing();
    // The lists, rows and a paused scan of the last time come back first, so that the task count
    // of the load below is what status line 2 shows, whatever the session held.
    m_ws.session().open(m_ws.files().sessionFile());
    // qelvo.ini is read once, so that a fault in it is said once, when the program starts. Its
    // literal mode decides how the task file is read, so it is known before the load.
    const QString settingsPath = m_ws.files().configFile();
    const ProgramConfigLoad config = ProgramConfig::load(settingsPath);
    m_ws.tasks().setLiteral(config.settings.scan.literal);
    Command10_Click();
    if (!config.error.isEmpty())
        m_ws.prompter().message(
            QStringLiteral("配置文件%1有误，采集和搜索引擎使用默认设置。在改正之前，程序不会写入这个"
                           "文件，设置和窗口的位置都不会保存。\n%2")
                .arg(QDir::toNativeSeparators(settingsPath), config.error),
            Prompter::Kind::Application);
    m_ws.setScanSettings(config.settings.scan);
    // The [crawl] section: 设置 shows it as its group 网站深度.
    m_ws.setCrawlRule(config.settings.crawl);
    m_ws.search().setEngineConfig(config.settings.engines);
    m_ws.setFilterSettings(config.settings.filter);
    // Asked once the window shows, with the settings just read.
    QTimer::singleShot(0, this, &frmmain::offerBatchResume);
}

void frmmain::offerBatchResume()
{
    const std::optional<SessionMirror::InterruptedBatch> batch = m_ws.session().takeInterruptedBatch();
    if (!batch || m_ws.runActive())
        return;
    const std::optional<HarvestRequest> request = HarvestRequest::fromJson(batch->request);
    if (!request)
        return;
    const bool goOn = m_ws.prompter().askYesNo(
        QStringLiteral("上次的批量搜索（%1个关键字）没有完成，是否接着搜索？已读过的结果页和已扫描的网站不会再读。")
            .arg(request->keywords.size()));
    if (!goOn) {
        m_ws.session().batchEnded();
        return;
    }
    m_ws.startBatch(*request, batch->state);
}

// Both dialogs work with the workspace and have this window as parent. Deleting them here ends
// them while the window's own members still exist; the base class would delete its children only
// afterwards. A dialog that is already gone leaves a null pointer, for which delete does nothing.
frmmain::~frmmain()
{
    delete m_editor.data();
    delete m_settings.data();
}

void frmmain::buildTargetedArea()
{
    m_picture1 = new PicturePanel(this);
    m_picture1->setObjectName(QStringLiteral("Picture1"));
    m_picture1->setGeometry(twipsRect(0, 0, 11175, 6855));

    auto* command14
        = makeButton(m_picture1, QStringLiteral("Command14"), QStringLiteral("新建任务"), 120, 60, 1095, 375);
    connect(command14, &QPushButton::clicked, this, [this] { openEditor(-1); });
    auto* command11
        = makeButton(m_picture1, QStringLiteral("Command11"), QStringLiteral("保存任务"), 1320, 60, 1095, 375);
    connect(command11, &QPushButton::clicked, this, &frmmain::Command11_Click);

    ScanRuns& scans = m_ws.scans();
    // One function supplies the caption for the button's creation and for later changes, so the
    // two can't differ. The caption follows the signal from the scans, not the click, and is
    // therefore right when a run ends by itself.
    const auto command5Caption
        = [](bool running) { return running ? QStringLiteral("暂停") : QStringLiteral("搜邮件"); };
    m_command5 = makeButton(
        m_picture1, QStringLiteral("Command5"), command5Caption(scans.collectionRunning()), 2520, 60, 1095, 375);
    connect(m_command5, &QPushButton::clicked, this, &frmmain::Command5_Click);
    connect(&scans, &ScanRuns::collectionRunningChanged, m_command5,
        [this, command5Caption](bool running) { m_command5->setText(command5Caption(running)); });

    m_glowbutton6 = makeButton(m_picture1, QStringLiteral("glowbutton6"), QStringLiteral("全选"), 3720, 60, 735, 375);
    connect(m_glowbutton6, &QPushButton::clicked, this, &frmmain::glowbutton6_Click);
    auto* command10
        = makeButton(m_picture1, QStringLiteral("Command10"), QStringLiteral("加载任务"), 3720, 60, 1095, 375);
    // This button shares its place with glowbutton6 and stays hidden; its slot is still used, as
    // start() calls it to load the tasks.
    command10->hide();
    connect(command10, &QPushButton::clicked, this, &frmmain::Command10_Click);
    m_glowbutton1
        = makeButton(m_picture1, QStringLiteral("glowbutton1"), QStringLiteral("采用搜索引擎"), 6600, 60, 1455, 375);
    connect(m_glowbutton1, &QPushButton::clicked, this, &frmmain::glowbutton1_Click);

    // Label1(4) lies under ListView2, which covers it; it is made first so that it stays below.
    makeLabel(m_picture1, QStringLiteral("Label1(4)"), QStringLiteral("邮件地址列表"), 120, 4080);

    m_listView3 = makeReportList(
        new QTreeView(m_picture1), QStringLiteral("ListView3"), &m_ws.taskList(), 120, 480, ListWidth, 2535);
    m_listView3->setToolTip(QStringLiteral("右键菜单进行编辑"));
    // Mouse events of a scroll area arrive at its viewport, so the filter goes there and
    // eventFilter compares against the viewport.
    m_listView3->viewport()->installEventFilter(this);
    connect(m_listView3, &QTreeView::clicked, this, &frmmain::ListView3_Click);
    // The hint becomes a child of the list's viewport and is deleted with it.
    m_firstRun = new FirstRunHint(m_listView3);
    connect(m_firstRun, &FirstRunHint::demoRequested, this, &frmmain::startDemo);

    m_listView2 = makeReportList(
        new QTreeView(m_picture1), QStringLiteral("ListView2"), &m_ws.collectionUrlList(), 120, 3000, ListWidth, 1815);
    m_listView2->setToolTip(QStringLiteral("右键菜单进行编辑"));
    m_listView2->viewport()->installEventFilter(this);
    connect(m_listView2, &QTreeView::doubleClicked, this, &frmmain::ListView2_DblClick);

    EmailListModel& emails = m_ws.emailList();
    // The e-mail list brings its own filtering and sorting view of the list, and its selection.
    m_listView1 = makeReportList(
        new EmailListView(m_ws, m_picture1), QStringLiteral("ListView1"), nullptr, 120, 4800, ListWidth, 1575);
    // New addresses are followed while the list is shown at its end; a user who scrolled up to read
    // is left where they are.
    connect(&emails, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        // Must be read before the rows go in. At the end the bar may stand at 40 of 40; once rows
        // have been added the maximum may be 55 with the value still 40, and the test would fail.
        const QScrollBar* bar = m_listView1->verticalScrollBar();
        m_emailsAtEnd = bar->value() >= bar->maximum();
    });
    // Scrolling waits until a page is committed instead of following each insertion.
    connect(&scans, &ScanRuns::pageCommitted, this, [this] {
        // A sorted view has no end where new rows arrive.
        if (m_emailsAtEnd && m_listView1->viewModel().sortColumn() < 0)
            m_listView1->scrollToBottom();
    });

    auto* command3
        = makeButton(m_picture1, QStringLiteral("Command3"), QStringLiteral("去除重复邮箱"), 120, 6480, 1335, 375);
    connect(command3, &QPushButton::clicked, this, &frmmain::Command3_Click);
    auto* command2
        = makeButton(m_picture1, QStringLiteral("Command2"), QStringLiteral("导出邮件"), 1500, 6480, 1335, 375);
    connect(command2, &QPushButton::clicked, this, &frmmain::Command2_Click);
    auto* command4
        = makeButton(m_picture1, QStringLiteral("Command4"), QStringLiteral("清空邮箱列表"), 2880, 6480, 1335, 375);
    connect(command4, &QPushButton::clicked, this, &frmmain::Command4_Click);
    auto* glowbutton7
        = makeButton(m_picture1, QStringLiteral("glowbutton7"), QStringLiteral("查看新版本"), 9240, 6480, 1335, 375);
    glowbutton7->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(glowbutton7, &QPushButton::clicked, this, &frmmain::glowbutton7_Click);

    m_label2 = makeHelpLabel(m_picture1, QStringLiteral("Label2"), helpTextTargeted(), 8160, 480, 2700, 5055);
}

void frmmain::buildSearchPanel()
{
    m_picture2 = new SearchPanel(m_ws, m_picture1);
    // Hidden explicitly, so that isHidden() in glowbutton1_Click is true for the first click.
    m_picture2->hide();
    connect(m_picture2, &PicturePanel::clicked, this, &frmmain::Picture2_Click);
}

void frmmain::buildStatusLines()
{
    struct Line {
        const char16_t* name;
        int top;
        QColor colour;
    };
    const Line lines[2] = { { u"Label1(6)", 6960, QColor(0, 128, 0) }, { u"Label1(8)", 7200, QColor(128, 0, 0) } };
    QLabel* labels[2] = {};
    for (int i = 0; i < 2; ++i) {
        QLabel* label = makeLabel(this, QString::fromUtf16(lines[i].name), QString(), 120, lines[i].top);
        label->resize(twips(ClientWidth - 240), label->sizeHint().height());
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, lines[i].colour);
        label->setPalette(palette);
        labels[i] = label;
    }
    labels[0]->setText(m_ws.status1());
    labels[1]->setText(m_ws.status2());
    connect(&m_ws, &Workspace::status1Changed, labels[0], &QLabel::setText);
    connect(&m_ws, &Workspace::status2Changed, labels[1], &QLabel::setText);
    // With failed pages the status lines open their list.
    for (int i = 0; i < 2; ++i) {
        m_statusLines[i] = labels[i];
        labels[i]->installEventFilter(this);
    }
    connect(&m_ws, &Workspace::failedPagesChanged, this, &frmmain::showFailedPagesHint);
    connect(&m_ws.scans(), &ScanRuns::activeChanged, this, &frmmain::showFailedPagesHint);
    showFailedPagesHint();

    // The undo of a clear: a link right after status line 1's text (a child of the line, so that
    // it moves with it as the window grows), and Ctrl+Z. A text box with the focus keeps Ctrl+Z
    // for its own undo.
    m_undoClear = new QLabel(labels[0]);
    m_undoClear->setObjectName(QStringLiteral("UndoClear"));
    m_undoClear->setTextFormat(Qt::RichText);
    m_undoClear->setText(QStringLiteral("<a href=\"undo\">撤销</a>"));
    m_undoClear->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_undoClear->adjustSize();
    // Inside its line: what would stand out below it is cut off anyway.
    m_undoClear->resize(m_undoClear->width(), std::min(m_undoClear->height(), labels[0]->height()));
    m_undoClear->hide();
    connect(m_undoClear, &QLabel::linkActivated, this, [this] { m_ws.undoClearEmails(); });
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    undo->setObjectName(QStringLiteral("undoClearShortcut"));
    connect(undo, &QShortcut::activated, this, [this] { m_ws.undoClearEmails(); });
    connect(&m_ws, &Workspace::clearUndoChanged, this, &frmmain::showUndoClear);
    connect(&m_ws, &Workspace::status1Changed, this, &frmmain::showUndoClear);
    showUndoClear();
}

void frmmain::showUndoClear()
{
    const bool available = m_ws.canUndoClear();
    if (available) {
        QLabel* line = m_statusLines[0];
        const int textWidth = line->fontMetrics().horizontalAdvance(line->text());
        const int gap = line->fontMetrics().horizontalAdvance(u' ') * 2;
        m_undoClear->move(std::min(textWidth + gap, line->width() - m_undoClear->width()), 0);
        m_undoClear->setToolTip(
            QStringLiteral("恢复清空的%1个邮件地址 (Ctrl+Z)").arg(m_ws.session().heldEmails().size()));
    }
    m_undoClear->setVisible(available);
}

// Runs when the failed pages change and when a run starts or ends, since the second decides
// whether a retry is allowed. It sets both directions, so the link look disappears again once the
// list is empty, and it refreshes a dialog that is open.
void frmmain::showFailedPagesHint()
{
    const bool any = !m_ws.failedPages().isEmpty();
    for (QLabel* label : m_statusLines) {
        // Underlined like a link while a click opens the list of failed pages.
        QFont font = label->font();
        font.setUnderline(any);
        label->setFont(font);
        label->setCursor(any ? Qt::PointingHandCursor : Qt::ArrowCursor);
        label->setToolTip(
            any ? QStringLiteral("点击查看未能读取的%1个网页").arg(m_ws.failedPages().size()) : QString());
    }
    if (m_failedPages) {
        m_failedPages->setPages(m_ws.failedPages());
        m_failedPages->setRetryEnabled(!m_ws.runActive());
    }
}

// Reuses an open dialog or makes a new one. Pages and retry permission are set in both cases,
// because a new dialog starts empty and with retrying allowed, even if a run is active.
void frmmain::openFailedPages()
{
    if (!m_failedPages) {
        m_failedPages = new FailedPagesDialog(this);
        m_failedPages->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_failedPages, &FailedPagesDialog::retryRequested, this, [this] { m_ws.retryFailedPages(); });
    }
    m_failedPages->setPages(m_ws.failedPages());
    m_failedPages->setRetryEnabled(!m_ws.runActive());
    m_failedPages->show();
    m_failedPages->raise();
    m_failedPages->activateWindow();
}

void frmmain::buildMenus()
{
    // The slot may be a member function or a lambda; connect accepts either with this window as
    // the context object.
    auto addItem = [this](QMenu* menu, const QString& name, const QString& caption, auto slot) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, slot);
    };

    m_dakai = new QMenu(QStringLiteral("打开"), this);
    m_dakai->setObjectName(QStringLiteral("dakai"));
    addItem(m_dakai, QStringLiteral("new"), QStringLiteral("新建任务"), [this] { openEditor(-1); });
    addItem(m_dakai, QStringLiteral("xian"), QStringLiteral("修改选中的项目"), [this] {
        // The row is looked up when the item is chosen, not when the menu is built. openEditor
        // takes a negative row as a new task, so the case without a selection must be kept from
        // it.
        const int row = selectedRow(m_listView3);
        if (row >= 0)
            openEditor(row);
    });
    addItem(m_dakai, QStringLiteral("link"), QStringLiteral("导出此任务网址(单个网址)"), &frmmain::link_Click);
    addItem(m_dakai, QStringLiteral("beixuan"), QStringLiteral("导出被选任务网址(多个网址)"), &frmmain::beixuan_Click);
    m_dakai->addSeparator()->setObjectName(QStringLiteral("xxx"));
    addItem(m_dakai, QStringLiteral("del"), QStringLiteral("删除此任务(删后手动保存)"), &frmmain::del_Click);

    m_dakai2 = new QMenu(QStringLiteral("打开"), this);
    m_dakai2->setObjectName(QStringLiteral("dakai2"));
    addItem(m_dakai2, QStringLiteral("delurl"), QStringLiteral("删除此条网址"), &frmmain::delurl_Click);
    addItem(m_dakai2, QStringLiteral("delother"), QStringLiteral("删除被选网址"), &frmmain::delother_Click);
    addItem(m_dakai2, QStringLiteral("delall"), QStringLiteral("删除全部"), &frmmain::delall_Click);
}

// Neither has a place in the 1.0 window; both sit in rows it leaves free, so that its controls keep theirs
// and both show in either mode.
void frmmain::buildRunControls()
{
    auto* settings = makeButton(m_picture1, QStringLiteral("cmdSettings"), QStringLiteral("设置"), 5400, 60, 1095, 375);
    settings->setToolTip(QStringLiteral("设置 (Ctrl+,)"));
    connect(settings, &QPushButton::clicked, this, &frmmain::openSettings);
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    shortcut->setObjectName(QStringLiteral("settingsShortcut"));
    connect(shortcut, &QShortcut::activated, this, &frmmain::openSettings);

    m_progress = new RunProgressBar(m_picture1);
    m_progress->setObjectName(QStringLiteral("ProgressBar"));
    m_progress->setGeometry(twipsRect(4320, 6540, 4815, 255));
    m_progress->setFormat(QStringLiteral("%v / %m"));
    m_progress->setAlignment(Qt::AlignCenter);
    m_progress->hide();

    ScanRuns& scans = m_ws.scans();
    SiteSearch& search = m_ws.search();
    connect(&scans, &ScanRuns::activeChanged, this, &frmmain::showProgress);
    // The range is set again with each page, so the bar follows a total that changes during the
    // run. Both numbers are capped to int.
    connect(&scans, &ScanRuns::pageCommitted, this, [this](qint64 pos, qint64 total) {
        m_progress->setRange(0, clampInt(total));
        m_progress->setValue(clampInt(pos));
    });
    // The page number is stored because showProgress, which writes the busy text, is also called
    // by signals that carry no page.
    connect(&search, &SiteSearch::harvestPageStarted, this, [this](qint64 page) {
        m_harvestPage = page;
        showProgress();
    });
    connect(&search, &SiteSearch::sitesHarvested, this, &frmmain::showProgress);
    connect(&search, &SiteSearch::harvestFinished, this, &frmmain::showProgress);
    connect(&m_ws, &Workspace::batchStatusChanged, this, &frmmain::showProgress);
    connect(&m_ws, &Workspace::batchFinished, this, &frmmain::showProgress);
}

// Works out the bar's whole state from the workspace, so it can be called at any time by any
// signal. A scan has priority, then a batch between scans, then a search harvest; with none of
// these the bar is hidden. During a scan within a batch the bar still moves by pages while its
// text is the batch's status.
void frmmain::showProgress()
{
    const ScanRuns& scans = m_ws.scans();
    // A batch shows where it is ("关键字 3/20 · 百度 第2页 · 网站 41/120") on the bar, harvesting or scanning.
    const bool batch = m_ws.batchActive();
    m_progress->setFormat(
        batch ? QString(m_ws.batchStatus()).replace(u'%', QStringLiteral("%%")) : QStringLiteral("%v / %m"));
    if (scans.isActive()) {
        // A hidden bar belongs to a new run and a maximum of 0 is left from the busy state; both
        // need a range. Otherwise pageCommitted has set the position, and starting over would
        // throw the bar back.
        if (m_progress->isHidden() || m_progress->maximum() == 0) {
            // The first committed page gives the position; until then the bar starts where the run does.
            const bool collection = scans.collectionActive();
            const qint64 total = collection ? m_ws.collectionUrlList().count() : m_ws.siteList().count();
            m_progress->setRange(0, clampInt(total));
            // A collection scan may continue a paused one: with 120 addresses and a resume index
            // of 30 the bar begins at 30 of 120. A site scan begins at 0.
            m_progress->setValue(collection ? clampInt(scans.scanResumeIndex()) : 0);
        }
        m_progress->show();
    } else if (batch) {
        // A range of 0 to 0 is Qt's busy indicator, used because no total is known here. It has no
        // value to display, so the text is given separately.
        m_progress->setRange(0, 0);
        m_progress->setBusyText(m_ws.batchStatus());
        m_progress->show();
    } else if (m_ws.search().isHarvesting()) {
        m_progress->setRange(0, 0);
        m_progress->setBusyText(QStringLiteral("正在读取搜索结果第%1页").arg(m_harvestPage));
        m_progress->show();
    } else {
        m_progress->hide();
    }
}

// Only one settings dialog exists at a time; asking again brings it forward. open() blocks input
// to this window but returns at once, so running scans go on.
void frmmain::openSettings()
{
    if (m_settings) {
        m_settings->raise();
        m_settings->activateWindow();
        return;
    }
    m_settings = new SettingsDialog(m_ws, this);
    m_settings->setAttribute(Qt::WA_DeleteOnClose);
    m_settings->open();
}

// Sets the starting widths from the width of ListView1, which the other two lists share. Each
// column is rounded by itself: for a list 529 pixels wide the e-mail columns become 138, 201 and
// 190, which add up to 529 again.
void frmmain::setColumns()
{
    const double w = m_listView1->width();
    auto share = [w](double tenths) { return qRound(w * tenths / 10.0); };
    const double emailShares[] = { 2.6, 3.8, 3.6 };
    for (int c = 0; c < 3; ++c)
        m_listView1->setColumnWidth(c, share(emailShares[c]));
    m_listView2->setColumnWidth(0, qRound(w));
    const double taskShares[] = { 1.5, 3.3, 0.9, 0.9, 1.2, 2.2 };
    for (int c = 0; c < 6; ++c)
        m_listView3->setColumnWidth(c, share(taskShares[c]));
}

void frmmain::closeEvent(QCloseEvent* event)
{
    // Nothing is saved or asked: the runs stop, their requests are aborted and the program ends.
    // Only the window's own place is kept for the next start.
    savePlace();
    m_ws.shutdown();
    delete m_editor.data();
    event->accept();
}

// Serves the status labels and the viewports of the two upper lists. The event is not consumed, so
// the watched widget still gets its release and can finish its own handling of the click.
bool frmmain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Without failed pages a click on a status line does nothing, which matches the plain look
        // set by showFailedPagesHint.
        if (mouse->button() == Qt::LeftButton && (watched == m_statusLines[0] || watched == m_statusLines[1])
            && !m_ws.failedPages().isEmpty())
            openFailedPages();
        if (mouse->button() == Qt::RightButton) {
            // Two positions are passed: the one inside the viewport finds the row, the global one
            // places the menu.
            if (watched == m_listView3->viewport())
                showListMenu(m_listView3, m_dakai, mouse->position().toPoint(), mouse->globalPosition().toPoint());
            else if (watched == m_listView2->viewport())
                showListMenu(m_listView2, m_dakai2, mouse->position().toPoint(), mouse->globalPosition().toPoint());
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Selects the row under the pointer before the menu opens, so that its commands, which ask for the
// selected row, act on the row that was clicked. A click below the last row keeps the earlier
// selection and opens the menu for that.
void frmmain::showListMenu(QTreeView* view, QMenu* menu, const QPoint& viewportPos, const QPoint& globalPos)
{
    const QModelIndex under = view->indexAt(viewportPos);
    if (under.isValid())
        view->setCurrentIndex(under.siblingAtColumn(0));
    const int row = selectedRow(view);
    if (row < 0)
        return;
    const QModelIndex first = view->model()->index(row, 0);
    // A row whose first column is empty gets no menu.
    if (first.data(Qt::DisplayRole).toString().isEmpty())
        return;
    menu->popup(globalPos);
}

// A negative row opens the editor for a new task, any other row changes that task. Nothing opens
// while tasks are loading.
void frmmain::openEditor(int changeRow)
{
    if (m_ws.tasks().refuseWhileLoading())
        return;
    // Only one editor at a time; it disables this window while it is open.
    delete m_editor.data();
    m_editor = new frmxm(m_ws, this);
    if (changeRow < 0)
        m_editor->openNew();
    else
        m_editor->openChange(changeRow);
}

void frmmain::Command2_Click()
{
    // With the list filtered the user is asked which rows are meant; the literal mode exports them
    // all without asking, as 1.0 did. While only new rows are shown the known ones are left out
    // either way: the user asked for them to be neither listed nor exported.
    const std::optional<QList<EmailHit>> newRows = m_listView1->verification().newRows();
    std::optional<QList<EmailHit>> only = newRows;
    const EmailViewModel& view = m_listView1->viewModel();
    const int total = newRows ? int(newRows->size()) : m_ws.emailList().count();
    if (!m_ws.literal() && (!view.filterText().isEmpty() || view.hasRowFilter()) && total > 0) {
        QList<EmailHit> shown = view.acceptedRows();
        const QString question = newRows
            ? QStringLiteral("列表已筛选，显示%1个邮件地址（新的共%2个）。是否只导出显示的%1个？否则导出新的%2个。")
            : QStringLiteral("列表已筛选，显示%1个邮件地址（共%2个）。是否只导出显示的%1个？否则导出全部%2个。");
        if (!shown.isEmpty() && shown.size() < total && m_ws.prompter().askYesNo(question.arg(shown.size()).arg(total)))
            only = std::move(shown);
    }
    m_ws.emailExport().exportEmails(only);
}

void frmmain::Command3_Click()
{
    m_ws.removeDuplicateEmails();
}

void frmmain::Command4_Click()
{
    m_ws.clearEmails();
}

void frmmain::Command5_Click()
{
    m_ws.toggleCollectionScan();
}

void frmmain::Command10_Click()
{
    m_ws.tasks().loadTasks();
}

void frmmain::Command11_Click()
{
    m_ws.tasks().saveTasks();
}

// Works on the one selected row, whereas beixuan_Click works on the ticked rows, whatever is
// selected.
void frmmain::link_Click()
{
    const int row = selectedRow(m_listView3);
    if (row >= 0)
        m_ws.tasks().expandRow(row);
}

void frmmain::beixuan_Click()
{
    m_ws.tasks().expandTicked();
}

void frmmain::del_Click()
{
    const int row = selectedRow(m_listView3);
    if (row >= 0)
        m_ws.tasks().deleteTask(row);
}

// The search panel and the help text take turns: showing one hides the other. isHidden() tells
// whether the panel itself was hidden, regardless of whether the window is on screen.
void frmmain::glowbutton1_Click()
{
    if (m_picture2->isHidden()) {
        m_picture2->show();
        m_glowbutton1->setText(QStringLiteral("采用搜索引擎"));
        m_label2->hide();
    } else {
        m_picture2->hide();
        m_glowbutton1->setText(QStringLiteral("采用针对性搜索"));
        m_label2->show();
    }
}

// The caption is the only record of what the next click does: 全选 ticks all tasks, 反选 unticks them
// all, and each click swaps the two. Changing the wording means changing it here and where the
// button is created.
void frmmain::glowbutton6_Click()
{
    if (m_ws.tasks().refuseWhileLoading())
        return;
    const QString caption = m_glowbutton6->text();
    if (caption == u"全选")
        m_ws.taskList().setAllChecked(true);
    else if (caption == u"反选")
        m_ws.taskList().setAllChecked(false);
    // Uses the caption read before the change, so the text and the action just taken stay in step.
    m_glowbutton6->setText(caption == u"全选" ? QStringLiteral("反选") : QStringLiteral("全选"));
}

void frmmain::glowbutton7_Click()
{
    // A browser that cannot be started is no concern of the program's.
    QDesktopServices::openUrl(QUrl(AppConfig::makerPageUrl()));
}

// Shows two constants of the search panel, its List2 height and top, with ten backslashes between
// them.
void frmmain::Picture2_Click()
{
    m_ws.prompter().message(
        QString::number(SearchPanel::List2Height) + QString(10, u'\\') + QString::number(SearchPanel::List2Top),
        Prompter::Kind::Application);
}

void frmmain::ListView3_Click()
{
    const int row = selectedRow(m_listView3);
    if (row < 0)
        return;
    m_ws.setStatus2(m_ws.taskList().at(row).urlTemplate);
}

// Takes the selected row instead of the index the signal offers, so that delurl_Click can call it
// from the menu, where there is no such index.
void frmmain::ListView2_DblClick()
{
    const int row = selectedRow(m_listView2);
    if (row >= 0)
        m_ws.collectionUrlList().removeAt(row);
}

void frmmain::delurl_Click()
{
    ListView2_DblClick();
}

// Removes the ticked rows; the selected row plays no part, unlike in delurl_Click.
void frmmain::delother_Click()
{
    m_ws.collectionUrlList().removeChecked();
}

void frmmain::delall_Click()
{
    m_ws.collectionUrlList().clear();
}
