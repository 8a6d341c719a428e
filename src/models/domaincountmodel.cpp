#include "domaincountmodel.h"

#include "emaillistmodel.h"
#include "emailviewmodel.h"

DomainCountModel::DomainCountModel(EmailListModel& source, QObject* parent)
    : QAbstractTableModel(parent)
    , m_source(source)
{
    connect(&source, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex&, int first, int last) { countRows(first, last); });
    connect(&source, &QAbstractItemModel::modelReset, this, &DomainCountModel::recount);
    connect(&source, &QAbstractItemModel::rowsRemoved, this, &DomainCountModel::recount);
    connect(&source, &QAbstractItemModel::columnsInserted, this, &DomainCountModel::recount);
    connect(&source, &QAbstractItemModel::columnsRemoved, this, &DomainCountModel::recount);
    connect(&source, &QAbstractItemModel::dataChanged, this, [this] {
        if (m_source.hasExtraColumn() && !m_rows.isEmpty())
            emit dataChanged(index(0, 2), index(rowCount() - 1, 2), { Qt::DisplayRole });
    });
    recount();
}

int DomainCountModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int DomainCountModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : (m_source.hasExtraColumn() ? 3 : 2);
}

QVariant DomainCountModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Row& row = m_rows.at(index.row());
    if (role == Qt::DisplayRole && index.column() == 2)
        return m_source.extraDomainText(row.domain);
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? QVariant(row.domain) : QVariant(row.count);
    // The counts sort as numbers and line up on the right.
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant DomainCountModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == 2)
        return m_source.headerData(3, orientation, role);
    return section == 0 ? QStringLiteral("域名") : QStringLiteral("邮箱数");
}

void DomainCountModel::recount()
{
    beginResetModel();
    m_rows.clear();
    m_rowOf.clear();
    for (const EmailHit& hit : m_source.rows()) {
        // Addresses without "@" all yield the empty domain and share one row.
        const QString d = EmailViewModel::domainOf(hit.address);
        const auto at = m_rowOf.constFind(d);
        if (at != m_rowOf.cend()) {
            ++m_rows[*at].count;
        } else {
            m_rowOf.insert(d, static_cast<int>(m_rows.size()));
            m_rows.append({ d, 1 });
        }
    }
    endResetModel();
}

void DomainCountModel::countRows(int first, int last)
{
    int changedFrom = static_cast<int>(m_rows.size());
    int changedTo = -1;
    QList<Row> added;
    for (int i = first; i <= last; ++i) {
        const QString d = EmailViewModel::domainOf(m_source.at(i).address);
        // A domain new in this batch already has its number in m_rowOf while its row still waits
        // in `added`. With 3 rows shown, the first new domain gets 3; its next address finds 3,
        // which is not below 3, and raises added[0].
        const auto at = m_rowOf.constFind(d);
        if (at != m_rowOf.cend()) {
            if (*at < m_rows.size()) {
                ++m_rows[*at].count;
                changedFrom = std::min(changedFrom, *at);
                changedTo = std::max(changedTo, *at);
            } else {
                ++added[*at - m_rows.size()].count;
            }
        } else {
            m_rowOf.insert(d, static_cast<int>(m_rows.size() + added.size()));
            added.append({ d, 1 });
        }
    }
    // One range spans the lowest to the highest changed row: counts raised in rows 2 and 7
    // announce 2 to 7.
    if (changedTo >= 0)
        emit dataChanged(index(changedFrom, 1), index(changedTo, 1), { Qt::DisplayRole });
    if (!added.isEmpty()) {
        const int at = static_cast<int>(m_rows.size());
        beginInsertRows({}, at, at + static_cast<int>(added.size()) - 1);
        m_rows.append(added);
        endInsertRows();
    }
}
