#include "urllistmodel.h"

#include <algorithm>

UrlListModel::UrlListModel(bool checkable, QString header, QObject* parent)
    : QAbstractListModel(parent)
    , m_checkable(checkable)
    , m_header(std::move(header))
{
}

int UrlListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant UrlListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Row& row = m_rows.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return row.text;
    if (role == Qt::CheckStateRole && m_checkable)
        return row.checked ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool UrlListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::CheckStateRole || !m_checkable)
        return false;
    setChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags UrlListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (m_checkable)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant UrlListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole && !m_header.isEmpty())
        return m_header;
    return {};
}

void UrlListModel::setChecked(int row, bool checked)
{
    if (m_rows[row].checked == checked)
        return;
    m_rows[row].checked = checked;
    const QModelIndex i = index(row);
    emit dataChanged(i, i, { Qt::CheckStateRole });
}

QStringList UrlListModel::texts() const
{
    QStringList out;
    out.reserve(m_rows.size());
    for (const Row& r : m_rows)
        out.append(r.text);
    return out;
}

void UrlListModel::append(const QString& text) { append(QStringList { text }); }

void UrlListModel::append(const QStringList& texts)
{
    if (texts.isEmpty())
        return;
    const int first = count();
    beginInsertRows({}, first, first + static_cast<int>(texts.size()) - 1);
    m_rows.reserve(m_rows.size() + texts.size());
    for (const QString& t : texts)
        m_rows.append(Row { t, false });
    endInsertRows();
}

void UrlListModel::setTexts(const QStringList& texts)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(texts.size());
    for (const QString& t : texts)
        m_rows.append(Row { t, false });
    endResetModel();
}

void UrlListModel::removeAt(int row)
{
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void UrlListModel::removeChecked()
{
    if (std::none_of(m_rows.cbegin(), m_rows.cend(), [](const Row& r) { return r.checked; }))
        return;
    beginResetModel();
    m_rows.removeIf([](const Row& r) { return r.checked; });
    endResetModel();
}

void UrlListModel::clear()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}
