/*
 * Shows a sortable table of domains and their counts, and turns a double click into the
 * domainChosen signal. Rows go from the count model through a sort proxy to the tree view, so a
 * clicked index has to be mapped back before the count model can name its domain. The dialog
 * filters nothing itself; whoever receives the signal does that.
 */
#include "domaincountdialog.h"

#include "models/domaincountmodel.h"

#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>

DomainCountDialog::DomainCountDialog(EmailListModel& emails, QWidget* parent)
    : QDialog(parent)
    , m_counts(new DomainCountModel(emails, this))
    , m_sorted(new QSortFilterProxyModel(this))
    , m_view(new QTreeView(this))
{
    setObjectName(QStringLiteral("domainCounts"));
    setWindowTitle(QStringLiteral("域名统计"));
    m_sorted->setSourceModel(m_counts);
    m_sorted->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_view->setObjectName(QStringLiteral("domainList"));
    m_view->setModel(m_sorted);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setAllColumnsShowFocus(true);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSortingEnabled(true);
    // The view opens with the largest counts first; a click on a header changes that.
    m_view->sortByColumn(1, Qt::DescendingOrder);
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Without this the last column, the count, would also stretch and compete with the domain
    // column.
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    auto* summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("domainSummary"));
    const auto count = [this, summary] {
        summary->setText(QStringLiteral("共%1个域名，双击一个域名只显示它的邮箱").arg(m_counts->rowCount()));
    };
    count();
    connect(m_counts, &QAbstractItemModel::rowsInserted, summary, count);
    connect(m_counts, &QAbstractItemModel::modelReset, summary, count);

    connect(m_view, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // The view's row is a sorted position, while domain() expects a row of m_counts.
        const QModelIndex source = m_sorted->mapToSource(index);
        if (source.isValid())
            emit domainChosen(m_counts->domain(source.row()));
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    layout->addWidget(summary);
    resize(420, 480);
}
