#include "emaillistmodel.h"

#include "emailcolumns.h"
#include "emailkey.h"

#include <algorithm>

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
    return parent.isValid() ? 0 : (m_extraText ? EmailColumns::extra + 1 : EmailColumns::listed);
}

QVariant EmailListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const EmailHit& hit = m_rows.at(index.row());
    if (index.column() < EmailColumns::listed)
        return EmailColumns::text(hit, index.column());
    return m_extraText ? m_extraText(hit) : QString();
}

QVariant EmailListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case EmailColumns::Address:
        return QStringLiteral("已提邮箱");
    case EmailColumns::SourceTitle:
        return QStringLiteral("来源标题");
    case EmailColumns::SourceUrl:
        return QStringLiteral("来源网址");
    case EmailColumns::extra:
        return m_extraText ? QVariant(m_extraTitle) : QVariant();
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

void EmailListModel::prepend(const QList<EmailHit>& hits)
{
    if (m_rows.isEmpty()) {
        append(hits);
        return;
    }
    if (hits.isEmpty())
        return;
    // The views of the list follow appends and resets only.
    beginResetModel();
    m_rows = hits + m_rows;
    endResetModel();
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
    const QList<bool> repeated = repeatedEmailRows(m_rows, exact);
    if (!repeated.contains(true))
        return;
    // The rows close up in place between the begin and the end of the reset, when no view reads
    // them: no second list of the rows is ever built.
    beginResetModel();
    qsizetype kept = 0;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (repeated.at(i))
            continue;
        if (kept != i)
            m_rows[kept] = std::move(m_rows[i]);
        ++kept;
    }
    // The spare room stays for the rows to come: giving it back would copy the whole list once more.
    m_rows.resize(kept);
    endResetModel();
}

void EmailListModel::removeRowsAt(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<EmailHit> kept;
    kept.reserve(m_rows.size());
    qsizetype next = 0;
    for (int row = 0; row < count(); ++row) {
        while (next < rows.size() && rows.at(next) < row)
            ++next;
        if (next < rows.size() && rows.at(next) == row)
            continue;
        kept.append(m_rows.at(row));
    }
    if (kept.size() == m_rows.size())
        return;
    beginResetModel();
    m_rows = std::move(kept);
    endResetModel();
}

void EmailListModel::setExtraColumn(const QString& title, ExtraColumnText text, ExtraDomainText domainText)
{
    const bool inserting = !m_extraText && text;
    const bool removing = m_extraText && !text;
    if (inserting)
        beginInsertColumns({}, EmailColumns::extra, EmailColumns::extra);
    if (removing)
        beginRemoveColumns({}, EmailColumns::extra, EmailColumns::extra);
    m_extraTitle = title;
    m_extraText = std::move(text);
    m_extraDomain = m_extraText ? std::move(domainText) : ExtraDomainText();
    if (inserting)
        endInsertColumns();
    else if (removing)
        endRemoveColumns();
    else if (m_extraText)
        emit headerDataChanged(Qt::Horizontal, EmailColumns::extra, EmailColumns::extra);
}

void EmailListModel::extraColumnChanged()
{
    if (m_extraText && !m_rows.isEmpty())
        emit dataChanged(index(0, EmailColumns::extra), index(count() - 1, EmailColumns::extra), { Qt::DisplayRole });
}
