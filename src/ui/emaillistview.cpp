#include "emaillistview.h"

#include "core/prompter.h"
#include "emailverification.h"
#include "models/emaillistmodel.h"
#include "models/emailviewmodel.h"
#include "workspace/fileextraction.h"
#include "workspace/workspace.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QUrl>
#include <algorithm>

EmailListView::EmailListView(Workspace& workspace, QWidget* parent)
    : QTreeView(parent)
    , m_ws(workspace)
    , m_view(new EmailViewModel(workspace.emailList(), this))
    , m_menu(new QMenu(this))
    , m_verification(new EmailVerification(workspace, *this))
{
    setModel(m_view);
    // A few addresses at once can be copied or deleted.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    QHeaderView* h = header();
    h->setSectionsClickable(true);
    h->setSortIndicatorShown(false);
    connect(h, &QHeaderView::sectionClicked, this, &EmailListView::headerClicked);

    m_menu->setObjectName(QStringLiteral("emailMenu"));
    const auto item = [this](const char* name, const QString& caption, auto slot) {
        QAction* action = m_menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    item("copyEmail", QStringLiteral("复制邮箱"), &EmailListView::copySelected)->setShortcut(QKeySequence::Copy);
    item("copyVisible", QStringLiteral("复制全部可见邮箱"), &EmailListView::copyVisible);
    item("openSource", QStringLiteral("打开来源网页"), &EmailListView::openSource);
    QMenu* files = m_menu->addMenu(QStringLiteral("从文件提取"));
    files->setObjectName(QStringLiteral("extractMenu"));
    const auto fileItem = [this, files](const char* name, const QString& caption, auto slot) {
        QAction* action = files->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, slot);
    };
    fileItem("extractFiles", QStringLiteral("选择文件…"), [this] { extractFromFiles(false); });
    fileItem("extractFolder", QStringLiteral("选择文件夹…"), [this] { extractFromFiles(true); });
    fileItem("stopExtraction", QStringLiteral("停止提取"), [this] { m_ws.fileExtraction().cancel(); });
    m_menu->addSeparator();
    item("deleteSelected", QStringLiteral("删除所选"), &EmailListView::deleteSelected);
    m_menu->addSeparator();
    item("domainCounts", QStringLiteral("域名统计"), &EmailListView::domainCountsRequested);
    m_menu->addSeparator();
    item("verifyEmails", QStringLiteral("验证邮箱"), &EmailListView::verifyEmails);
    QMenu* show = m_menu->addMenu(QStringLiteral("按验证结果显示"));
    show->setObjectName(QStringLiteral("verifyShow"));
    auto* group = new QActionGroup(show);
    const struct {
        const char* name;
        const char* caption;
        EmailVerification::Show show;
    } shows[] = {
        { "showAll", "全部显示", EmailVerification::Show::All },
        { "showDeliverable", "只显示可收信的", EmailVerification::Show::Deliverable },
        { "showUndeliverable", "只显示不能收信的", EmailVerification::Show::Undeliverable },
        { "showDnsError", "只显示DNS错误的", EmailVerification::Show::DnsError },
        { "showKnown", "只显示已有的", EmailVerification::Show::Known },
        { "showNew", "只显示新的（不列出已有邮箱）", EmailVerification::Show::New },
    };
    for (const auto& row : shows) {
        QAction* action = show->addAction(QString::fromUtf8(row.caption));
        action->setObjectName(QLatin1String(row.name));
        action->setCheckable(true);
        action->setChecked(row.show == EmailVerification::Show::All);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, which = row.show] { m_verification->setShow(which); });
    }
    item("importKnown", QStringLiteral("导入已有邮箱…"), &EmailListView::importKnown);
    item("exportDeliverable", QStringLiteral("只导出可收信的…"), [this] { m_verification->exportDeliverable(); });
}

EmailListView::~EmailListView()
{
    // It reaches into the view and the list: it goes while both are whole.
    delete m_verification;
}

void EmailListView::verifyEmails()
{
    // The selection when there is one, else the whole list.
    m_verification->verifyRows(selectedSourceRows());
}

void EmailListView::importKnown()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("导入已有邮箱"), QString(), QStringLiteral("邮箱列表 (*.txt *.csv *.xlsx);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!m_verification->importKnown(path, &error))
        m_ws.prompter().message(QStringLiteral("无法导入已有邮箱：%1").arg(error), Prompter::Kind::Application);
}

// The selection model gives rows in no useful order, so they are sorted as view rows and only then
// mapped. The result follows the screen: view rows 5 and 2 that map to 7 and 40 give 40, 7, so
// callers can't expect ascending list rows.
QList<int> EmailListView::selectedSourceRows() const
{
    QList<int> viewRows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        viewRows.append(index.row());
    std::sort(viewRows.begin(), viewRows.end());
    QList<int> rows;
    for (int r : std::as_const(viewRows))
        rows.append(m_view->sourceRow(r));
    return rows;
}

QString EmailListView::selectedAddresses() const
{
    QStringList lines;
    const EmailListModel& list = m_ws.emailList();
    for (int row : selectedSourceRows())
        lines.append(list.at(row).address);
    return lines.join(u'\n');
}

QString EmailListView::visibleAddresses() const
{
    QStringList lines;
    const EmailListModel& list = m_ws.emailList();
    const int n = m_view->rowCount();
    lines.reserve(n);
    for (int r = 0; r < n; ++r)
        lines.append(list.at(m_view->sourceRow(r)).address);
    return lines.join(u'\n');
}

void EmailListView::copySelected()
{
    const QString text = selectedAddresses();
    // With nothing selected the clipboard keeps what it held.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void EmailListView::copyVisible()
{
    const QString text = visibleAddresses();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void EmailListView::extractFromFiles(bool folder)
{
    const std::optional<QStringList> paths
        = m_ws.prompter().openPaths({ folder ? QStringLiteral("从文件夹提取邮箱") : QStringLiteral("从文件提取邮箱"),
            m_ws.files().exportDirectory(), folder });
    if (paths)
        m_ws.extractFromFiles(*paths);
}

QUrl EmailListView::sourceToOpen(const QString& sourceUrl)
{
    const QUrl url(sourceUrl);
    if (!url.isValid())
        return {};
    // Only a web page is handed to the browser; a page address is untrusted text.
    if (url.scheme() == u"http" || url.scheme() == u"https")
        return url;
    if (url.scheme() != u"file")
        return {};
    // A row read from a file: the file itself, without the place inside it. A '#' in the file's own name
    // is escaped in its URL, so the first one starts the place; a member ("!word/document.xml") is cut
    // back to the file that exists.
    QString path = QUrl(sourceUrl.left(sourceUrl.indexOf(u'#'))).toLocalFile();
    while (!path.isEmpty() && !QFileInfo(path).isFile()) {
        const qsizetype bang = path.lastIndexOf(u'!');
        if (bang < 0)
            return {};
        path.truncate(bang);
    }
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

void EmailListView::openSource()
{
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? m_view->sourceRow(current.row()) : -1;
    if (row < 0)
        return;
    const QUrl url = sourceToOpen(m_ws.emailList().at(row).sourceUrl());
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

void EmailListView::deleteSelected()
{
    m_ws.removeEmails(selectedSourceRows());
}

void EmailListView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex under = indexAt(event->pos());
    if (under.isValid() && !selectionModel()->isRowSelected(under.row(), {}))
        setCurrentIndex(under);
    const bool selected = selectionModel()->hasSelection();
    for (const char* name : { "copyEmail", "deleteSelected" })
        m_menu->findChild<QAction*>(QLatin1String(name))->setEnabled(selected);
    m_menu->findChild<QAction*>(QStringLiteral("openSource"))->setEnabled(currentIndex().isValid());
    m_menu->findChild<QAction*>(QStringLiteral("copyVisible"))->setEnabled(m_view->rowCount() > 0);
    const bool extracting = m_ws.fileExtraction().isRunning();
    for (const char* name : { "extractFiles", "extractFolder" })
        m_menu->findChild<QAction*>(QLatin1String(name))->setEnabled(!extracting);
    m_menu->findChild<QAction*>(QStringLiteral("stopExtraction"))->setEnabled(extracting);
    m_menu->findChild<QAction*>(QStringLiteral("verifyEmails"))
        ->setEnabled(m_ws.emailList().count() > 0 && !m_verification->isRunning());
    m_menu->popup(event->globalPos());
}

void EmailListView::keyPressEvent(QKeyEvent* event)
{
    // Both keys return before the base class sees them; its own copy would take the current cell
    // instead of the selected addresses.
    if (event == QKeySequence::Copy) {
        copySelected();
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        deleteSelected();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// The state is the view model's sort column and order: a click on a new column sorts up, the next
// down, the third calls sort(-1), after which sortColumn() is negative and the indicator is
// hidden.
void EmailListView::headerClicked(int section)
{
    QHeaderView* h = header();
    if (m_view->sortColumn() != section) {
        m_view->sort(section, Qt::AscendingOrder);
    } else if (m_view->sortOrder() == Qt::AscendingOrder) {
        m_view->sort(section, Qt::DescendingOrder);
    } else {
        m_view->sort(-1);
    }
    // After the header's own handling of the click, which may turn its indicator.
    QMetaObject::invokeMethod(
        this,
        [this, h] {
            h->setSortIndicatorShown(m_view->sortColumn() >= 0);
            if (m_view->sortColumn() >= 0)
                h->setSortIndicator(m_view->sortColumn(), m_view->sortOrder());
        },
        Qt::QueuedConnection);
}
