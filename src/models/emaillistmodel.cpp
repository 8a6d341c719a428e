/*
 * Holds the found addresses in list order and presents them as a flat table. The list changes
 * either by rows added at the end or by a whole reset, and DomainCountModel and EmailViewModel
 * keep up through those signals. Calls that would change nothing send no signal.
 */
#include "emaillistmodel.h"

#include "core/firstoccurrences.h"
#include "emailkey.h"

EmailListModel::EmailListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int EmailListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

int EmailListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant EmailListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const EmailHit& hit = m_rows.at(index.row());
    switch (index.column()) {
    case 0:
        return hit.address;
    case 1:
        return hit.sourceTitle;
    default:
        return hit.sourceUrl;
    }
}

QVariant EmailListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("已提邮箱");
    case 1:
        return QStringLiteral("来源标题");
    case 2:
        return QStringLiteral("来源网址");
    default:
        return {};
    }
}

Qt::ItemFlags EmailListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void EmailListModel::append(const QList<EmailHit>& hits)
{
    // An empty batch would put the last row before the first, a range beginInsertRows() does not
    // accept.
    if (hits.isEmpty())
        return;
    // Taken before the rows go in: 3 hits on a list of 10 are announced as rows 10 to 12.
    const int first = count();
    beginInsertRows({}, first, first + static_cast<int>(hits.size()) - 1);
    m_rows.append(hits);
    endInsertRows();
}

void EmailListModel::clear()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void EmailListModel::removeDuplicates(bool exact)
{
    // The kept rows are built aside while the model still holds every row, and swapped in between
    // the begin and the end of the reset, so that no view ever reads a row that was moved out.
    QList<EmailHit> kept
        = firstOccurrences(m_rows, [exact](const EmailHit& hit) { return emailDuplicateKey(hit.address, exact); });
    // Equal sizes mean that no row was dropped, so the views are spared a reset, which would cost
    // them their selection.
    if (kept.size() == m_rows.size())
        return;
    beginResetModel();
    m_rows = std::move(kept);
    endResetModel();
}
