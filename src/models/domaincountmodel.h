#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

class EmailListModel;

// The domains of EmailList with the number of addresses on each (columns 域名, 邮箱数, and the
// list's fourth column for the domain while the list has one), in the order the domains first appear. Follows the list:
// appended rows are counted as they come, a reset of the list is counted afresh.
class DomainCountModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DomainCountModel(EmailListModel& source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    QString domain(int row) const { return m_rows.at(row).domain; }
    int count(int row) const { return m_rows.at(row).count; }

private:
    void recount();
    void countRows(int first, int last);

    struct Row {
        QString domain;
        int count = 0;
    };
    EmailListModel& m_source;
    QList<Row> m_rows;
    QHash<QString, int> m_rowOf;
};
