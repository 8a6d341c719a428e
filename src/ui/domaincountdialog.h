#pragma once

#include <QDialog>

class DomainCountModel;
class EmailListModel;
class QSortFilterProxyModel;
class QTreeView;

// 域名统计: each domain of the e-mail list with its number of addresses, sortable by either column.
// A double click asks for the list to be filtered to that domain.
class DomainCountDialog : public QDialog {
    Q_OBJECT
public:
    DomainCountDialog(EmailListModel& emails, QWidget* parent = nullptr);

    QTreeView* view() const { return m_view; }

signals:
    void domainChosen(const QString& domain);

private:
    DomainCountModel* m_counts;
    QSortFilterProxyModel* m_sorted;
    QTreeView* m_view;
};
