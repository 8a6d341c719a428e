#include "searchpanel.h"

#include "core/prompter.h"
#include "extraspace.h"
#include "formcontrols.h"
#include "models/urllistmodel.h"
#include "search/engineconfig.h"
#include "search/isdecimal.h"
#include "search/sitesearch.h"
#include "twips.h"
#include "workspace/workspace.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// In twips: 529 pixels at 96 dpi. The start button (6480 + 1455), the 搜狗 button (7200 + 735) and
// the 360搜索 button (7020 + 915) end at the same 7935, so a new width means moving them too.
constexpr int ListWidth = 7935;

const QColor EngineGrey(227, 227, 227);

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

} // namespace

SearchPanel::SearchPanel(Workspace& workspace, QWidget* parent)
    : PicturePanel(parent)
    , m_ws(workspace)
{
    setObjectName(QStringLiteral("Picture2"));
    setGeometry(twipsRect(120, 480, 10965, 4300));

    makeLabel(this, QStringLiteral("Label1(7)"), QStringLiteral("关键字"), 0, 0);
    makeLabel(this, QStringLiteral("Label1(10)"), QStringLiteral("输入关键字后请点击百度或搜狗获取搜索地址"), 1320, 0);
    makeLabel(this, QStringLiteral("Label1(9)"), QStringLiteral("地址"), 0, 720);
    makeLabel(this, QStringLiteral("Label1(2)"), QStringLiteral("示例"), 600, 750);
    makeLabel(this, QStringLiteral("Label1(0)"), QStringLiteral("网址列表"), 0, 1440);

    buildBoxes();
    buildEngineButtons();

    SiteSearch& search = m_ws.search();
    auto* cmdGetUrl = makeButton(this, QStringLiteral("CmdGetURL"), QStringLiteral("开始搜索"), 6480, 960, 1455, 375);
    connect(cmdGetUrl, &QPushButton::clicked, this, &SearchPanel::CmdGetURL_Click);

    buildSiteList();
    buildBatchControls();

    makeHelpLabel(this, QStringLiteral("Label3"), helpTextSearch(), 8040, 0, 2595, 1785);
    // The run's progress has no place of its own in the 1.0 window; it goes under the help text, beside
    // the site list it is filling.
    QLabel* siteStatus
        = makeHelpLabel(this, QStringLiteral("LabelSiteStatus"), search.siteStatus(), 8040, 2400, 2595, 1800);
    // Both signals write to the same label, so it shows whichever status came last: that of a
    // single search or that of a batch.
    connect(&search, &SiteSearch::siteStatusChanged, siteStatus, &QLabel::setText);
    connect(&m_ws, &Workspace::batchStatusChanged, siteStatus, &QLabel::setText);

    // The panel's added space, in percentages of its own: the site list takes it all.
    auto* growth = new ExtraSpace(this);
    // m_list2 is null until buildSiteList has run, so these rules have to follow the build calls.
    growth->add(m_list2, { 0, 0, 100, 100 });
    growth->add(QStringLiteral("Label3"), { 100, 0, 0, 0 });
    growth->add(siteStatus, { 100, 0, 0, 100 });
}

void SearchPanel::buildBoxes()
{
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
        auto* edit = new QLineEdit(search.text(box), this);
        edit->setObjectName(QString::fromUtf16(boxes[i].name));
        edit->setGeometry(twipsRect(boxes[i].l, boxes[i].t, boxes[i].w, boxes[i].h));
        edit->setCursorPosition(0);
        m_texts[i] = edit;
        connect(
            edit, &QLineEdit::textChanged, &search, [&search, box](const QString& text) { search.setText(box, text); });
    }
    // The page boxes have no caption in the 1.0 form. A word over each, in the free strip above
    // them, names them without moving a control: over the first flush with its right edge, over
    // the second from its left edge, so that the two words keep the boxes' gap between them.
    QLineEdit* firstBox = m_texts[static_cast<int>(SiteSearch::Box::FirstPage)];
    QLineEdit* lastBox = m_texts[static_cast<int>(SiteSearch::Box::LastPage)];
    QLabel* firstLabel = makeLabel(this, QStringLiteral("lblFirstPage"), QStringLiteral("开始页"), 0, 0);
    firstLabel->move(firstBox->geometry().right() + 1 - firstLabel->width(), firstBox->y() - firstLabel->height());
    QLabel* lastLabel = makeLabel(this, QStringLiteral("lblLastPage"), QStringLiteral("结束页"), 0, 0);
    lastLabel->move(lastBox->x(), lastBox->y() - lastLabel->height());
    firstBox->setToolTip(QStringLiteral("从搜索结果的第几页开始"));
    lastBox->setToolTip(QStringLiteral("到搜索结果的第几页结束"));
    // The workspace only signals real changes and a box is only set when it differs, so the two
    // directions never feed each other and the caret stays where the user left it.
    connect(&search, &SiteSearch::textChanged, this, [this](SiteSearch::Box box, const QString& text) {
        QLineEdit* edit = m_texts[static_cast<int>(box)];
        if (edit->text() != text) {
            edit->setText(text);
            edit->setCursorPosition(0);
        }
    });
    connect(&search, &SiteSearch::focusRequested, this,
        [this](SiteSearch::Box box) { m_texts[static_cast<int>(box)]->setFocus(Qt::OtherFocusReason); });
}

void SearchPanel::buildEngineButtons()
{
    SiteSearch& search = m_ws.search();
    // The header states the count as a plain 6, while the engine numbers come from EngineConfig.
    // This stops the build if the two drift apart, since the arrays here are indexed by those
    // numbers.
    static_assert(EngineCount == EngineConfig::engineCount);
    // Indexed by engine number. The engines that came after 1.0 have no place in its top row;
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
        QPushButton* button = makeButton(this, QString::fromUtf16(engines[i].name),
            QString::fromUtf16(engines[i].caption), engines[i].left, engines[i].top, engines[i].width, 375);
        m_engineButtons[i] = button;
        // i is captured by value, so each button keeps its own engine number after the loop has
        // moved on.
        connect(button, &QPushButton::clicked, &search, [&search, i] { search.chooseEngine(i); });
    }
    // 谷哥 and 雅虎 keep their places in the row but cannot be clicked; the batch tick boxes leave
    // these two engines out as well.
    m_engineButtons[1]->setEnabled(false);
    m_engineButtons[2]->setEnabled(false);
    // -1 matches no button, so the row starts out grey. The call reaches through every entry of
    // m_engineButtons and therefore has to come after the loop that fills it.
    showEngineSelection(-1);
    connect(&search, &SiteSearch::selectedEngineChanged, this, &SearchPanel::showEngineSelection);
}

void SearchPanel::buildSiteList()
{
    m_list2 = new QListView(this);
    m_list2->setObjectName(QStringLiteral("List2"));
    m_list2->setModel(&m_ws.siteList());
    // 1760 + 2520 = 4280, which ends 20 twips above the panel's bottom edge at 4300.
    m_list2->setGeometry(twipsRect(0, List2Top, ListWidth, List2ShownHeight));
    m_list2->setUniformItemSizes(true);
    m_list2->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(&m_ws.search(), &SiteSearch::siteSelectionRequested, this, [this](int row) {
        const QModelIndex index = m_ws.siteList().index(row);
        // A row the model does not have gives an invalid index; it is taken as a request to show
        // no selection.
        if (!index.isValid()) {
            m_list2->clearSelection();
            return;
        }
        m_list2->setCurrentIndex(index);
        m_list2->scrollTo(index);
    });
}

void SearchPanel::buildBatchControls()
{
    SiteSearch& search = m_ws.search();
    // The strip between the address row and the site list is free left of the later engines' buttons.
    m_batchButton
        = makeButton(this, QStringLiteral("cmdBatchKeywords"), QStringLiteral("批量关键字"), 1080, 1365, 1140, 375);
    connect(m_batchButton, &QPushButton::clicked, this, &SearchPanel::openBatchEditor);
    // The strip leaves no room for a count in the caption; the tooltip says it.
    const auto showCount = [this](const QStringList& keywords) {
        // The count is filled in before the keywords: a keyword that itself contains %1 or %2 is
        // then inserted last and not treated as a placeholder.
        m_batchButton->setToolTip(keywords.isEmpty()
                ? QStringLiteral("每行一个关键字，勾选搜索引擎后逐个关键字搜索")
                : QStringLiteral("已输入%1个关键字：%2").arg(keywords.size()).arg(keywords.join(QStringLiteral("、"))));
    };
    // The signal reports later changes, so the present list has to be shown once by hand.
    showCount(search.batchKeywords());
    connect(&search, &SiteSearch::batchKeywordsChanged, this, showCount);

    // These controls share the strip at 1365, whose bottom, 1365 + 375 = 1740, stays above the
    // list at 1760. From left to right the button ends at 2220, the last tick box at 5850, and the
    // 必应 engine button starts at 6000.
    static constexpr struct {
        int engine;
        const char16_t* name;
        const char16_t* caption;
        int left, width;
    } boxes[] = {
        { EngineConfig::baidu, u"chkBaidu", u"百度", 2340, 780 },
        { EngineConfig::sogou, u"chkSogou", u"搜狗", 3150, 780 },
        { EngineConfig::so360, u"chk360", u"360搜索", 3960, 1080 },
        { EngineConfig::bing, u"chkBing", u"必应", 5070, 780 },
    };
    for (const auto& b : boxes) {
        auto* box = new QCheckBox(QString::fromUtf16(b.caption), this);
        box->setObjectName(QString::fromUtf16(b.name));
        box->setGeometry(twipsRect(b.left, 1365, b.width, 375));
        box->setToolTip(QStringLiteral("勾选的搜索引擎一起搜索每个关键字（批量搜索；经典读取方式下不用）"));
        // Ticked before the connection below exists, so building the panel does not write back to
        // SiteSearch.
        box->setChecked(search.batchEngines().contains(b.engine));
        // Indexed by engine number, not by position in the table. Engines without a tick box keep
        // a null entry, which the handler below has to test for.
        m_engineBoxes[b.engine] = box;
        connect(box, &QCheckBox::toggled, &search, [&search, e = b.engine](bool on) { search.setBatchEngine(e, on); });
    }
    // setChecked emits toggled just when the state really changes, so bringing the boxes in line
    // with SiteSearch does not start an endless exchange.
    connect(&search, &SiteSearch::batchEnginesChanged, this, [this](const QList<int>& engines) {
        for (int e = 0; e < EngineCount; ++e) {
            if (m_engineBoxes[e])
                m_engineBoxes[e]->setChecked(engines.contains(e));
        }
    });
}

void SearchPanel::openBatchEditor()
{
    SiteSearch& search = m_ws.search();
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("BatchKeywordsDialog"));
    dialog->setWindowTitle(QStringLiteral("批量关键字"));
    // A new dialog is made for each opening and deletes itself on closing, so nothing may keep a
    // pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(
        new QLabel(QStringLiteral("每行一个关键字；勾选搜索引擎后点击“开始搜索”，逐个关键字搜索。"), dialog));
    auto* edit = new QPlainTextEdit(dialog);
    edit->setObjectName(QStringLiteral("txtBatchKeywords"));
    // With no batch stored, the editor starts from the keyword box, the same fallback batchRequest
    // uses. What is shown is thus what a search would take.
    const QStringList keywords = search.batchKeywords().isEmpty()
        ? HarvestRequest::keywordLines(search.text(SiteSearch::Box::Keyword))
        : search.batchKeywords();
    edit->setPlainText(keywords.join(u'\n'));
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Cancel leaves the stored keywords alone. Storing an empty list is allowed and puts
    // batchRequest back on the keyword box.
    connect(dialog, &QDialog::accepted, &search,
        [&search, edit] { search.setBatchKeywords(HarvestRequest::keywordLines(edit->toPlainText())); });
    dialog->resize(360, 320);
    // open() returns at once, so the result arrives through the accepted connection above and not
    // as a return value.
    dialog->open();
}

std::optional<HarvestRequest> SearchPanel::batchRequest()
{
    SiteSearch& search = m_ws.search();
    // Returns nullopt so that a failed check can report, move the focus and leave batchRequest in
    // one statement. The focus moves after the message, which leaves the caret in the box to
    // correct.
    const auto refuse = [&](const QString& text, SiteSearch::Box box) {
        m_ws.prompter().message(text, Prompter::Kind::InputCheck);
        m_texts[static_cast<int>(box)]->setFocus(Qt::OtherFocusReason);
        return std::nullopt;
    };
    HarvestRequest request;
    request.keywords = search.batchKeywords().isEmpty()
        ? HarvestRequest::keywordLines(search.text(SiteSearch::Box::Keyword))
        : search.batchKeywords();
    if (request.keywords.isEmpty())
        return refuse(QStringLiteral("请输入搜索关键字"), SiteSearch::Box::Keyword);
    // An empty engine list is not refused here; CmdGetURL_Click takes the single search before it
    // gets this far.
    request.engines = search.batchEngines();
    const QString first = search.text(SiteSearch::Box::FirstPage);
    const QString last = search.text(SiteSearch::Box::LastPage);
    // An empty box and a wrong one differ: empty means page 1, while text that pageNumber rejects
    // gives nullopt and ends in the refusal below. Two empty boxes give pages 1 to 50.
    const std::optional<int> firstPage = first.isEmpty() ? 1 : pageNumber(first);
    if (!firstPage)
        return refuse(QStringLiteral("页数必须为数字"), SiteSearch::Box::FirstPage);
    const std::optional<int> lastPage = last.isEmpty() ? 50 : pageNumber(last);
    if (!lastPage)
        return refuse(QStringLiteral("页数必须为数字"), SiteSearch::Box::LastPage);
    request.firstPage = *firstPage;
    request.lastPage = *lastPage;
    request.filters = m_ws.filterSettings();
    return request;
}

void SearchPanel::CmdGetURL_Click()
{
    if (m_ws.runActive()) {
        m_ws.startHarvest(); // says that a run is going on
        return;
    }
    // Without a ticked engine, and always in the literal mode, the button searches as it always has:
    // the chosen engine, one keyword.
    if (m_ws.search().batchEngines().isEmpty() || m_ws.literal()) {
        if (const std::optional<SearchRequest> request = m_ws.search().boxesRequest())
            m_ws.startSearch(*request);
        return;
    }
    if (const std::optional<HarvestRequest> request = batchRequest())
        m_ws.startBatch(*request);
}

void SearchPanel::showEngineSelection(int engine)
{
    const QColor highlight = palette().color(QPalette::Highlight);
    // Rewrites the whole row, which clears the previous highlight without remembering it: engine 3
    // highlights 搜狗 and turns the other five grey.
    for (int i = 0; i < EngineCount; ++i) {
        QPalette p = m_engineButtons[i]->palette();
        p.setColor(QPalette::Button, i == engine ? highlight : EngineGrey);
        m_engineButtons[i]->setPalette(p);
    }
}
