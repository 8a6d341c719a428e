#include "failedpagesdialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

FailedPagesDialog::FailedPagesDialog(QWidget* parent)
    : QDialog(parent)
    , m_summary(new QLabel(this))
    , m_list(new QTreeWidget(this))
    , m_retry(new QPushButton(QStringLiteral("重试失败网址"), this))
{
    setObjectName(QStringLiteral("FailedPages"));
    setWindowTitle(QStringLiteral("未能读取的网页"));
    m_list->setObjectName(QStringLiteral("FailedPagesList"));
    m_list->setHeaderLabels({ QStringLiteral("网址"), QStringLiteral("原因"), QStringLiteral("来自") });
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(2, QHeaderView::Interactive);
    m_list->setColumnHidden(2, true);
    m_retry->setObjectName(QStringLiteral("RetryFailed"));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_retry, QDialogButtonBox::ActionRole);
    // The window speaks Chinese whatever translations Qt has installed.
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        emit retryRequested();
        accept();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    resize(640, 360);
}

void FailedPagesDialog::setPages(const QList<FailedPage>& pages)
{
    m_list->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(pages.size());
    bool linked = false;
    for (const FailedPage& page : pages) {
        auto* item = new QTreeWidgetItem({ page.url, page.reason, page.via });
        item->setToolTip(0, page.url);
        if (!page.via.isEmpty())
            item->setToolTip(2, page.via);
        linked = linked || !page.via.isEmpty();
        items.append(item);
    }
    m_list->addTopLevelItems(items);
    // A crawl's pages say which page linked to them; a list of the run's own pages looks as it did.
    m_list->setColumnHidden(2, !linked);
    if (linked)
        m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_summary->setText(pages.isEmpty() ? QStringLiteral("上次扫描的网页都已读取。")
                                       : QStringLiteral("上次扫描有%1个网页未能读取：").arg(pages.size()));
    m_hasPages = !pages.isEmpty();
    m_retry->setEnabled(m_hasPages && m_retryAllowed);
}

// The permission is remembered apart from m_hasPages, so allowing a retry on an empty list leaves
// the button disabled until pages arrive.
void FailedPagesDialog::setRetryEnabled(bool enabled)
{
    m_retryAllowed = enabled;
    m_retry->setEnabled(m_hasPages && m_retryAllowed);
}
