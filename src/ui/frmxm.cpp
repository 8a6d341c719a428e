#include "frmxm.h"

#include "base/prompter.h"
#include "paintgradient.h"
#include "tasks/taskfile.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskrules.h"
#include "tasks/taskstore.h"
#include "twips.h"
#include "workspace/workspace.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <limits>

namespace {
const QString newTaskMarker = QStringLiteral("panduan");

QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    // The sizes fit a classic font exactly; with today's fonts a label keeps its place and grows
    // to its text rather than losing its end or its descenders ("_").
    l->setGeometry(QRect(geometry.topLeft(), geometry.size().expandedTo(l->sizeHint())));
    return l;
}

QLineEdit* textBox(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* t = new QLineEdit(parent);
    t->setObjectName(QLatin1String(name));
    // A stored field longer than the default limit must not be cut short by opening it here.
    t->setMaxLength(std::numeric_limits<int>::max());
    t->setText(text);
    t->setGeometry(geometry);
    return t;
}
} // namespace

frmxm::frmxm(Workspace& workspace, QWidget* mainWindow)
    : QWidget(nullptr)
    , m_ws(workspace)
    , m_mainWindow(mainWindow)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("frmxm"));
    setFixedSize(twips(5550), twips(3300));
    // The gaps of "从    到     页" are laid out for a font whose Chinese characters are two blanks
    // wide, at 180 twips a line; a monospaced font with Chinese glyphs keeps the page boxes in them.
    QFont font(QStringLiteral("WenQuanYi Micro Hei Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(twips(180));
    setFont(font);

    Label6 = label(this, "Label6", QStringLiteral("任务名称："), twipsRect(120, 120, 900, 180));
    Text4 = textBox(this, "Text4", QStringLiteral("任务名称"), twipsRect(120, 360, 2775, 350));
    Label1 = label(this, "Label1", QStringLiteral("采集网址：例： ../file_01.htm |改为：../file_0[page].htm"),
        twipsRect(120, 840, 5040, 180));
    Text5 = textBox(this, "Text5", QString(), twipsRect(120, 1080, 5175, 350));
    // The page row: its words are labels of their own and its boxes are wide enough for the largest
    // number a task may hold, so nothing runs into its neighbour and 1000 does not read "00".
    Label4 = label(this, "Label4", QStringLiteral("从"), twipsRect(720, 1665, 180, 180));
    Text6 = textBox(this, "Text6", QStringLiteral("1"), twipsRect(960, 1575, 255, 350));
    auto* labelTo = label(this, "LabelTo", QStringLiteral("到"), twipsRect(1560, 1665, 180, 180));
    Text7 = textBox(this, "Text7", QStringLiteral("3"), twipsRect(1560, 1575, 255, 350));
    auto* labelPage = label(this, "LabelPage", QStringLiteral("页"), twipsRect(2160, 1665, 180, 180));
    Label16 = label(this, "Label16", QStringLiteral("倍数:"), twipsRect(2160, 1665, 450, 180));
    Text2 = textBox(this, "Text2", QStringLiteral("1"), twipsRect(2640, 1575, 375, 350));

    Label3 = label(this, "Label3", QStringLiteral("[page]"), twipsRect(3840, 1560, 540, 180));
    {
        const int boxWidth = Text6->fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")) + twips(150);
        const int gap = twips(60);
        int x = Label4->x();
        const auto place = [&x, gap](QWidget* w, int width, int extraGap = 0) {
            w->move(x, w->y());
            w->resize(width, w->height());
            x += width + gap + extraGap;
        };
        place(Label4, Label4->sizeHint().width());
        place(Text6, boxWidth);
        place(labelTo, labelTo->sizeHint().width());
        place(Text7, boxWidth);
        place(labelPage, labelPage->sizeHint().width(), 3 * gap);
        place(Label16, Label16->sizeHint().width());
        place(Text2, boxWidth, 3 * gap);
        place(Label3, Label3->sizeHint().width());
    }
    // The window is as wide as its hint and its page row need; the long boxes take the width.
    const int right
        = std::max({ twips(5550), Label1->geometry().right() + twips(120), Label3->geometry().right() + twips(120) });
    setFixedSize(right, height());
    Text5->resize(right - twips(240), Text5->height());
    QPalette blue = Label3->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label3->setPalette(blue);
    QFont underlined = Label3->font();
    underlined.setUnderline(true);
    Label3->setFont(underlined);
    Label3->setCursor(Qt::PointingHandCursor);
    Label3->installEventFilter(this);

    Label5 = label(this, "Label5", QStringLiteral("备注："), twipsRect(120, 2040, 540, 180));
    Text3 = textBox(this, "Text3", QString(), twipsRect(120, 2280, 5175, 350));
    Text3->resize(Text5->width(), Text3->height());

    // The rule's row goes between the remark and the button, which moves down by it; the literal
    // mode keeps the window exactly as it was.
    m_ruleShown = !m_ws.literal();
    const int ruleRow = m_ruleShown ? twips(720) : 0;
    LabelFollow = label(this, "LabelFollow", QStringLiteral("详情页链接："), twipsRect(120, 2760, 1080, 180));
    TextFollow = textBox(this, "TextFollow", QString(), twipsRect(120, 3000, 3600, 350));
    TextFollow->setPlaceholderText(QStringLiteral("*为通配，多项用空格分隔，如 */company/*"));
    TextFollow->setToolTip(QStringLiteral("列表页上网址与之相符的链接作为详情页读取，其邮件排在列表页之后"));
    LabelDepth = label(this, "LabelDepth", QStringLiteral("深度："), twipsRect(3840, 3090, 540, 180));
    TextDepth = textBox(this, "TextDepth", QString(), twipsRect(4440, 3000, 855, 350));
    TextDepth->setPlaceholderText(QStringLiteral("1"));
    TextDepth->setToolTip(QStringLiteral("从列表页跟踪几层链接；有详情页链接而不填时为1"));
    LabelFollow->setBuddy(TextFollow);
    LabelDepth->setBuddy(TextDepth);
    for (QWidget* w : { static_cast<QWidget*>(LabelFollow), static_cast<QWidget*>(TextFollow),
             static_cast<QWidget*>(LabelDepth), static_cast<QWidget*>(TextDepth) })
        w->setVisible(m_ruleShown);

    Command7 = new QPushButton(QStringLiteral("保存"), this);
    Command7->setObjectName(QStringLiteral("Command7"));
    Command7->setGeometry(twipsRect(3240, 2760, 975, 375).translated(0, ruleRow));
    connect(Command7, &QPushButton::clicked, this, &frmxm::Command7_Click);
    if (m_ruleShown) {
        setFixedSize(width(), height() + ruleRow);
        // The depth box keeps to the right edge, as the long boxes do; the patterns take the rest.
        const int right = width() - twips(120);
        TextDepth->move(right - TextDepth->width(), TextDepth->y());
        LabelDepth->move(TextDepth->x() - twips(60) - LabelDepth->width(), LabelDepth->y());
        TextFollow->resize(LabelDepth->x() - twips(120) - TextFollow->x(), TextFollow->height());
    }

    Label2 = new QLabel(newTaskMarker, this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->hide();

    setTabOrder(Text4, Text5);
    setTabOrder(Text5, Text6);
    setTabOrder(Text6, Text7);
    setTabOrder(Text7, Text2);
    setTabOrder(Text2, Text3);
    setTabOrder(Text3, TextFollow);
    setTabOrder(TextFollow, TextDepth);
    setTabOrder(TextDepth, Command7);

    if (m_mainWindow)
        setWindowIcon(m_mainWindow->windowIcon());
    PaintGradient(this, GradientColours::start, GradientColours::end);
}

frmxm::~frmxm()
{
    releaseMainWindow();
}

void frmxm::openNew()
{
    showOverMainWindow(QStringLiteral("新建任务"));
}

void frmxm::openChange(int row)
{
    const TaskListModel& list = m_ws.taskList();
    if (row < 0 || row >= list.count())
        return;
    const TaskRecord& t = list.at(row);
    Text4->setText(t.name);
    Text5->setText(t.urlTemplate);
    Text6->setText(t.firstPage);
    Text7->setText(t.lastPage);
    Text2->setText(t.multiple);
    Text3->setText(t.remark);
    TextFollow->setText(t.follow.join(u' '));
    TextDepth->setText(t.hasRule() ? QString::number(t.depth) : QString());
    Label2->setText(QString::number(row + 1));
    showOverMainWindow(QStringLiteral("修改任务"));
}

void frmxm::Command7_Click()
{
    // A list that a pending load will replace must not take the task: it would vanish, and the
    // marker would then name a stored task that the next save overwrites.
    if (m_ws.tasks().refuseWhileLoading())
        return;
    TaskRecord task { Text4->text(), Text5->text(), Text6->text(), Text7->text(), Text2->text(), Text3->text() };
    if (const std::optional<TaskFile::MarkInField> found = TaskFile::findMark(task)) {
        m_ws.prompter().message(QStringLiteral("任务内容不能含有“") + found->mark
                + QStringLiteral("”，它是任务文件的分隔符。请删除后再保存。"),
            Prompter::Kind::InputCheck);
        return;
    }
    TaskListModel& list = m_ws.taskList();
    bool ok = false;
    const int row = Label2->text().toInt(&ok) - 1;
    const bool replaces = Label2->text() != newTaskMarker && ok && row >= 0 && row < list.count();
    if (m_ruleShown) {
        // Checked as 设置 checks its group 网站深度; a wrong value saves nothing.
        const QString patterns = TextFollow->text();
        QString wrong = TaskRules::setRule(task, patterns, QString());
        QString field = QStringLiteral("详情页链接");
        if (wrong.isEmpty()) {
            wrong = TaskRules::setRule(task, patterns, TextDepth->text());
            field = QStringLiteral("深度");
        }
        if (!wrong.isEmpty()) {
            m_ws.prompter().message(field + QStringLiteral("：") + wrong, Prompter::Kind::InputCheck);
            (field == QStringLiteral("深度") ? TextDepth : TextFollow)->setFocus();
            return;
        }
    } else if (replaces) {
        // The literal mode shows no rule and changes none.
        task.follow = list.at(row).follow;
        task.depth = list.at(row).depth;
    }
    // A marker that names no row cannot be overwritten; appending keeps what was typed.
    if (!replaces) {
        list.append(task);
        Label2->setText(QString::number(list.count()));
    } else {
        list.replace(row, task);
    }
    m_ws.tasks().saveTasks();
}

void frmxm::wight(QLineEdit* a, const QString& c, int d)
{
    a->insert(c);
    const int caret = a->cursorPosition();
    const int start = std::max(0, caret - d);
    a->setSelection(start, caret - start);
    a->setFocus();
}

void frmxm::closeEvent(QCloseEvent* event)
{
    releaseMainWindow();
    QWidget::closeEvent(event);
}

bool frmxm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label3 && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
        && Label3->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        wight(Text5, QStringLiteral("[page]"), 6);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmxm::showOverMainWindow(const QString& caption)
{
    setWindowTitle(caption);
    // Kept above the disabled main window without being its child, which would disable it too.
    if (m_mainWindow && m_mainWindow->window()->windowHandle()) {
        create();
        windowHandle()->setTransientParent(m_mainWindow->window()->windowHandle());
    }
    show();
    if (m_mainWindow) {
        m_mainWindow->setEnabled(false);
        m_mainWindowDisabled = true;
    }
}

void frmxm::releaseMainWindow()
{
    if (!m_mainWindowDisabled || !m_mainWindow)
        return;
    m_mainWindowDisabled = false;
    m_mainWindow->setEnabled(true);
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}
