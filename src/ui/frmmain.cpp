#include "frmmain.h"

#include "appicon.h"
#include "core/appconfig.h"
#include "core/prompter.h"
#include "failedpagesdialog.h"
#include "frmxm.h"
#include "harvest/emailexport.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "paintgradient.h"
#include "picturepanel.h"
#include "runprogressbar.h"
#include "search/sitesearch.h"
#include "settingsdialog.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "twips.h"
#include "workspace/workspace.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTreeView>
#include <QUrl>
#include <limits>

namespace {

constexpr int ClientWidth = 10935;
constexpr int ClientHeight = 7455;
constexpr int ListWidth = 7935;

const QColor EngineGrey(227, 227, 227);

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

QString helpTextSearch()
{
    return QStringList {
        QStringLiteral("操作说明："),
        QStringLiteral("第二种方案：采用搜索引擎"),
        QStringLiteral("百度、谷哥等，止前软件只保留百度和搜狗"),
        QStringLiteral("只需输入关键字即可进行邮件搜索，此种方案简单，但效果不如第一种方案好。"),
        QStringLiteral("搜完以后的步骤和第一种方案相同。"),
        QStringLiteral("完成"),
    }
        .join(u'\n');
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption, int l, int t, int w, int h)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(twipsRect(l, t, w, h));
    return button;
}

// A label sized to its text, as the form's auto-sized labels are.
QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int l, int t)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->move(twips(l), twips(t));
    label->adjustSize();
    return label;
}

QLabel* makeHelpLabel(QWidget* parent, const QString& name, const QString& text, int l, int t, int w, int h)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The help texts were laid out for a compact bitmap font; a point less keeps them inside their
    // fixed boxes with today's fonts.
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() - 1);
    label->setFont(font);
    label->setText(text);
    label->setGeometry(twipsRect(l, t, w, h));
    // Never cut the last lines off: with a wider font the box grows downwards into free space.
    const int needed = label->heightForWidth(label->width());
    if (needed > label->height())
        label->resize(label->width(), needed);
    return label;
}

QTreeView* makeReportList(QWidget* parent, const QString& name, QAbstractItemModel* model, int l, int t, int w, int h)
{
    auto* view = new QTreeView(parent);
    view->setObjectName(name);
    view->setModel(model);
    view->setGeometry(twipsRect(l, t, w, h));
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setExpandsOnDoubleClick(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(false);
    QHeaderView* header = view->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    return view;
}

int clampInt(qint64 n)
{
    return int(std::min<qint64>(n, std::numeric_limits<int>::max()));
}

int selectedRow(const QAbstractItemView* view)
{
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

} // namespace

frmmain::frmmain(Workspace& workspace, QWidget* parent)
    : QWidget(parent,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
            | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_ws(workspace)
{
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(AppConfig::windowTitle());
    setWindowIcon(appIcon());
    setFixedSize(twips(ClientWidth), twips(ClientHeight));

    buildTargetedArea();
    buildSearchPanel();
    buildStatusLines();
    buildMenus();
    buildRunControls();

    setColumns();
    PaintGradient(this, GradientColours::start, GradientColours::end);
    PaintGradient(m_picture1, GradientColours::start, GradientColours::end);
    PaintGradient(m_picture2, GradientColours::start, GradientColours::end);
}

void frmmain::start()
{
    m_ws.tasks().createIfMissing();
    Command10_Click();
    // The session follows nr.ini: the lists, rows and a paused scan of the last time come back.
    m_ws.openSession(m_ws.files().sessionFile());
    const QString settingsPath = m_ws.files().configFile();
    const ScanSettingsLoad scan = ScanSettings::load(settingsPath);
    if (scan.error.isEmpty())
        m_ws.setScanSettings(scan.settings);
    else
        m_ws.prompter().message(QStringLiteral("配置文件%1有误，采集使用默认设置。\n%2")
                                    .arg(QDir::toNativeSeparators(settingsPath), scan.error),
            Prompter::Kind::Application);
    // The engine settings are read now rather than at the first engine button, so a broken
    // qelvo.ini is reported when the program starts.
    m_ws.search().loadEngineConfig();
}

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
    command10->hide();
    connect(command10, &QPushButton::clicked, this, &frmmain::Command10_Click);
    m_glowbutton1
        = makeButton(m_picture1, QStringLiteral("glowbutton1"), QStringLiteral("采用搜索引擎"), 6600, 60, 1455, 375);
    connect(m_glowbutton1, &QPushButton::clicked, this, &frmmain::glowbutton1_Click);

    // Label1(4) lies under ListView2, which covers it; it is made first so that it stays below.
    makeLabel(m_picture1, QStringLiteral("Label1(4)"), QStringLiteral("邮件地址列表"), 120, 4080);

    m_listView3 = makeReportList(m_picture1, QStringLiteral("ListView3"), &m_ws.taskList(), 120, 480, ListWidth, 2535);
    m_listView3->setToolTip(QStringLiteral("右键菜单进行编辑"));
    m_listView3->viewport()->installEventFilter(this);
    connect(m_listView3, &QTreeView::clicked, this, &frmmain::ListView3_Click);

    m_listView2 = makeReportList(
        m_picture1, QStringLiteral("ListView2"), &m_ws.collectionUrlList(), 120, 3000, ListWidth, 1815);
    m_listView2->setToolTip(QStringLiteral("右键菜单进行编辑"));
    m_listView2->viewport()->installEventFilter(this);
    connect(m_listView2, &QTreeView::doubleClicked, this, &frmmain::ListView2_DblClick);

    EmailListModel& emails = m_ws.emailList();
    m_listView1 = makeReportList(m_picture1, QStringLiteral("ListView1"), &emails, 120, 4800, ListWidth, 1575);
    // New addresses are followed while the list is shown at its end; a user who scrolled up to read
    // is left where they are.
    connect(&emails, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar* bar = m_listView1->verticalScrollBar();
        m_emailsAtEnd = bar->value() >= bar->maximum();
    });
    connect(&scans, &ScanRuns::pageCommitted, this, [this] {
        if (m_emailsAtEnd)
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
    m_picture2 = new PicturePanel(m_picture1);
    m_picture2->setObjectName(QStringLiteral("Picture2"));
    m_picture2->setGeometry(twipsRect(120, 480, 10965, 4300));
    m_picture2->hide();
    connect(m_picture2, &PicturePanel::clicked, this, &frmmain::Picture2_Click);

    makeLabel(m_picture2, QStringLiteral("Label1(7)"), QStringLiteral("关键字"), 0, 0);
    makeLabel(
        m_picture2, QStringLiteral("Label1(10)"), QStringLiteral("输入关键字后请点击百度或搜狗获取搜索地址"), 1320, 0);
    makeLabel(m_picture2, QStringLiteral("Label1(9)"), QStringLiteral("地址"), 0, 720);
    makeLabel(m_picture2, QStringLiteral("Label1(2)"), QStringLiteral("示例"), 600, 750);
    makeLabel(m_picture2, QStringLiteral("Label1(0)"), QStringLiteral("网址列表"), 0, 1440);

    SiteSearch& search = m_ws.search();
    struct BoxPlace {
        const char16_t* name;
        int l, t, w, h;
    };
    static constexpr BoxPlace boxes[4] = {
        { u"Text1", 0, 240, 4455, 375 },
        { u"Text2", 0, 960, 5175, 375 },
        { u"Text3", 5400, 960, 450, 375 },
        { u"Text4", 5970, 960, 450, 375 },
    };
    for (int i = 0; i < 4; ++i) {
        const auto box = static_cast<SiteSearch::Box>(i);
        auto* edit = new QLineEdit(search.text(box), m_picture2);
        edit->setObjectName(QString::fromUtf16(boxes[i].name));
        edit->setGeometry(twipsRect(boxes[i].l, boxes[i].t, boxes[i].w, boxes[i].h));
        edit->setCursorPosition(0);
        m_texts[i] = edit;
        connect(
            edit, &QLineEdit::textChanged, &search, [&search, box](const QString& text) { search.setText(box, text); });
    }
    // The workspace only signals real changes and a box is only set when it differs, so the two
    // directions never feed each other and the caret stays where the user left it.
    connect(&search, &SiteSearch::textChanged, this, [this](SiteSearch::Box box, const QString& text) {
        QLineEdit* edit = m_texts[static_cast<int>(box)];
        if (edit->text() != text) {
            edit->setText(text);
            edit->setCursorPosition(0);
        }
    });

    static_assert(EngineCount == EngineConfig::engineCount);
    // Indexed by engine number. The engines that came after the form have no place in its top row;
    // they sit in the free strip between the address row and the site list, flush with its right edge.
    static constexpr struct {
        const char16_t* name;
        const char16_t* caption;
        int left, top, width;
    } engines[EngineCount] = {
        { u"glowbutton2", u"百度", 4680, 240, 735 },
        { u"glowbutton3", u"谷哥", 5520, 240, 735 },
        { u"glowbutton4", u"雅虎", 6360, 240, 735 },
        { u"glowbutton5", u"搜狗", 7200, 240, 735 },
        { u"glowbutton360", u"360搜索", 7020, 1365, 915 },
        { u"glowbuttonBing", u"必应", 6000, 1365, 915 },
    };
    for (int i = 0; i < EngineCount; ++i) {
        QPushButton* button = makeButton(m_picture2, QString::fromUtf16(engines[i].name),
            QString::fromUtf16(engines[i].caption), engines[i].left, engines[i].top, engines[i].width, 375);
        m_engineButtons[i] = button;
        connect(button, &QPushButton::clicked, &search, [&search, i] { search.chooseEngine(i); });
    }
    m_engineButtons[1]->setEnabled(false);
    m_engineButtons[2]->setEnabled(false);
    showEngineSelection(-1);
    connect(&search, &SiteSearch::selectedEngineChanged, this, &frmmain::showEngineSelection);

    auto* cmdGetUrl
        = makeButton(m_picture2, QStringLiteral("CmdGetURL"), QStringLiteral("开始搜索"), 6480, 960, 1455, 375);
    connect(cmdGetUrl, &QPushButton::clicked, this, &frmmain::CmdGetURL_Click);

    m_list2 = new QListView(m_picture2);
    m_list2->setObjectName(QStringLiteral("List2"));
    m_list2->setModel(&m_ws.siteList());
    m_list2->setGeometry(twipsRect(0, List2Top, ListWidth, List2Height));
    m_list2->setUniformItemSizes(true);
    m_list2->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(&search, &SiteSearch::siteSelectionRequested, this, [this](int row) {
        const QModelIndex index = m_ws.siteList().index(row);
        if (!index.isValid()) {
            m_list2->clearSelection();
            return;
        }
        m_list2->setCurrentIndex(index);
        m_list2->scrollTo(index);
    });

    connect(&search, &SiteSearch::focusRequested, this,
        [this](SiteSearch::Box box) { m_texts[static_cast<int>(box)]->setFocus(Qt::OtherFocusReason); });

    makeHelpLabel(m_picture2, QStringLiteral("Label3"), helpTextSearch(), 8040, 0, 2595, 1785);

    // The run's progress has no place of its own in the form; it goes under the help text, beside
    // the site list it is filling.
    QLabel* siteStatus
        = makeHelpLabel(m_picture2, QStringLiteral("LabelSiteStatus"), search.siteStatus(), 8040, 2400, 2595, 1800);
    connect(&search, &SiteSearch::siteStatusChanged, siteStatus, &QLabel::setText);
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
}

void frmmain::showFailedPagesHint()
{
    const bool any = !m_ws.failedPages().isEmpty();
    for (QLabel* label : m_statusLines) {
        label->setCursor(any ? Qt::PointingHandCursor : Qt::ArrowCursor);
        label->setToolTip(
            any ? QStringLiteral("点击查看未能读取的%1个网页").arg(m_ws.failedPages().size()) : QString());
    }
    if (m_failedPages) {
        m_failedPages->setPages(m_ws.failedPages());
        m_failedPages->setRetryEnabled(!m_ws.runActive());
    }
}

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
    auto addItem = [this](QMenu* menu, const QString& name, const QString& caption, auto slot) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, slot);
    };

    m_dakai = new QMenu(QStringLiteral("打开"), this);
    m_dakai->setObjectName(QStringLiteral("dakai"));
    addItem(m_dakai, QStringLiteral("new"), QStringLiteral("新建任务"), [this] { openEditor(-1); });
    addItem(m_dakai, QStringLiteral("xian"), QStringLiteral("修改选中的项目"), [this] {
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

// Neither has a place in the form; both sit in rows it leaves free, so that its controls keep theirs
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
    connect(&scans, &ScanRuns::pageCommitted, this, [this](qint64 pos, qint64 total) {
        m_progress->setRange(0, clampInt(total));
        m_progress->setValue(clampInt(pos));
    });
    connect(&search, &SiteSearch::harvestPageStarted, this, [this](qint64 page) {
        m_harvestPage = page;
        showProgress();
    });
    connect(&search, &SiteSearch::sitesHarvested, this, &frmmain::showProgress);
    connect(&search, &SiteSearch::harvestFinished, this, &frmmain::showProgress);
}

void frmmain::showProgress()
{
    const ScanRuns& scans = m_ws.scans();
    if (scans.isActive()) {
        if (m_progress->isHidden() || m_progress->maximum() == 0) {
            // The first committed page gives the position; until then the bar starts where the run does.
            const bool collection = scans.collectionActive();
            const qint64 total = collection ? m_ws.collectionUrlList().count() : m_ws.siteList().count();
            m_progress->setRange(0, clampInt(total));
            m_progress->setValue(collection ? clampInt(scans.scanResumeIndex()) : 0);
        }
        m_progress->show();
    } else if (m_ws.search().isHarvesting()) {
        m_progress->setRange(0, 0);
        m_progress->setBusyText(QStringLiteral("正在读取搜索结果第%1页").arg(m_harvestPage));
        m_progress->show();
    } else {
        m_progress->hide();
    }
}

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
    m_ws.shutdown();
    delete m_editor.data();
    event->accept();
}

bool frmmain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && (watched == m_statusLines[0] || watched == m_statusLines[1])
            && !m_ws.failedPages().isEmpty())
            openFailedPages();
        if (mouse->button() == Qt::RightButton) {
            if (watched == m_listView3->viewport())
                showListMenu(m_listView3, m_dakai, mouse->position().toPoint(), mouse->globalPosition().toPoint());
            else if (watched == m_listView2->viewport())
                showListMenu(m_listView2, m_dakai2, mouse->position().toPoint(), mouse->globalPosition().toPoint());
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmmain::showListMenu(QTreeView* view, QMenu* menu, const QPoint& viewportPos, const QPoint& globalPos)
{
    const QModelIndex under = view->indexAt(viewportPos);
    if (under.isValid())
        view->setCurrentIndex(under.siblingAtColumn(0));
    const int row = selectedRow(view);
    if (row < 0)
        return;
    const QModelIndex first = view->model()->index(row, 0);
    if (first.data(Qt::DisplayRole).toString().isEmpty())
        return;
    menu->popup(globalPos);
}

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
    m_ws.emailExport().exportEmails();
}

void frmmain::Command3_Click()
{
    m_ws.removeDuplicateEmails();
}

void frmmain::Command4_Click()
{
    m_ws.emailExport().clearEmails();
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

void frmmain::CmdGetURL_Click()
{
    m_ws.startHarvest();
}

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

void frmmain::glowbutton6_Click()
{
    if (m_ws.tasks().refuseWhileLoading())
        return;
    const QString caption = m_glowbutton6->text();
    if (caption == u"全选")
        m_ws.taskList().setAllChecked(true);
    else if (caption == u"反选")
        m_ws.taskList().setAllChecked(false);
    m_glowbutton6->setText(caption == u"全选" ? QStringLiteral("反选") : QStringLiteral("全选"));
}

void frmmain::glowbutton7_Click()
{
    // A browser that cannot be started is no concern of the program's.
    QDesktopServices::openUrl(QUrl(AppConfig::makerPageUrl()));
}

void frmmain::Picture2_Click()
{
    m_ws.prompter().message(
        QString::number(List2Height) + QString(10, u'\\') + QString::number(List2Top), Prompter::Kind::Application);
}

void frmmain::ListView3_Click()
{
    const int row = selectedRow(m_listView3);
    if (row < 0)
        return;
    m_ws.setStatus2(m_ws.taskList().at(row).urlTemplate);
}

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

void frmmain::delother_Click()
{
    m_ws.collectionUrlList().removeChecked();
}

void frmmain::delall_Click()
{
    m_ws.collectionUrlList().clear();
}

void frmmain::showEngineSelection(int engine)
{
    const QColor highlight = palette().color(QPalette::Highlight);
    for (int i = 0; i < EngineCount; ++i) {
        QPalette p = m_engineButtons[i]->palette();
        p.setColor(QPalette::Button, i == engine ? highlight : EngineGrey);
        m_engineButtons[i]->setPalette(p);
    }
}
