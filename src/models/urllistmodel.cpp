/*
 * Stores a list of strings as one UTF-8 buffer with parallel lists of end offsets and ticks, and
 * shows it to Qt views as a single column. Reading a row slices the buffer between the previous
 * row's end and its own. Additions go through appendText, which grows all three containers
 * together; removals close the gap in the buffer and correct the offsets behind it. The offsets
 * and ticks must stay equal in length, and changes are wrapped in the model's begin and end calls
 * or announced with dataChanged, so that attached views keep up.
 */
#include "urllistmodel.h"

#include <algorithm>

UrlListModel::UrlListModel(bool checkable, QString header, QObject* parent)
    : QAbstractListModel(parent)
    , m_checkable(checkable)
    , m_header(std::move(header))
{
}

int UrlListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant UrlListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return at(index.row());
    if (role == Qt::CheckStateRole && m_checkable)
        return m_checked.at(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
}

QString UrlListModel::at(int row) const
{
    const qsizetype start = startOf(row);
    // With the buffer "abcde" and ends {2, 5}, row 1 starts at 2 and takes 5 - 2 = 3 bytes, "cde".
    return QString::fromUtf8(m_text.constData() + start, m_ends.at(row) - start);
}

void UrlListModel::appendText(const QString& text)
{
    // Offsets count UTF-8 bytes, not characters, so the end is read from the buffer after the
    // append. The caller must already have begun an insertion or a reset, since nothing is
    // announced here.
    m_text.append(text.toUtf8());
    m_ends.append(m_text.size());
    m_checked.append(false);
}

bool UrlListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::CheckStateRole || !m_checkable)
        return false;
    // A partially checked value counts as unticked.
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
    if (m_checked.at(row) == checked)
        return;
    m_checked[row] = checked;
    const QModelIndex i = index(row);
    emit dataChanged(i, i, { Qt::CheckStateRole });
}

QStringList UrlListModel::texts() const
{
    QStringList out;
    out.reserve(count());
    for (int i = 0; i < count(); ++i)
        out.append(at(i));
    return out;
}

void UrlListModel::append(const QString& text)
{
    append(QStringList { text });
}

void UrlListModel::append(const QStringList& texts)
{
    // An empty batch would give beginInsertRows a last row before the first.
    if (texts.isEmpty())
        return;
    const int first = count();
    beginInsertRows({}, first, first + static_cast<int>(texts.size()) - 1);
    m_ends.reserve(m_ends.size() + texts.size());
    m_checked.reserve(m_checked.size() + texts.size());
    for (const QString& t : texts)
        appendText(t);
    endInsertRows();
}

void UrlListModel::setTexts(const QStringList& texts)
{
    beginResetModel();
    m_text.clear();
    m_ends.clear();
    m_checked.clear();
    m_ends.reserve(texts.size());
    m_checked.reserve(texts.size());
    for (const QString& t : texts)
        appendText(t);
    m_text.squeeze();
    endResetModel();
}

void UrlListModel::removeAt(int row)
{
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    const qsizetype start = startOf(row);
    const qsizetype length = m_ends.at(row) - start;
    m_text.remove(start, length);
    m_ends.removeAt(row);
    // The rows behind the removed one start earlier by its length: ends {2, 5, 9} without row 0
    // become {3, 7}.
    for (qsizetype i = row; i < m_ends.size(); ++i)
        m_ends[i] -= length;
    m_checked.removeAt(row);
    endRemoveRows();
}

void UrlListModel::removeChecked()
{
    if (!m_checked.contains(true))
        return;
    // One pass packs the kept rows to the front, so the cost doesn't grow with the number of
    // ticked rows. With ends {2, 5, 9} and row 1 ticked, row 2's four bytes move from 5 to 2 and
    // the ends become {2, 6}. Each old end is read before a kept row can overwrite its slot.
    beginResetModel();
    qsizetype from = 0;
    qsizetype to = 0;
    int kept = 0;
    for (int i = 0; i < m_ends.size(); ++i) {
        const qsizetype end = m_ends.at(i);
        if (!m_checked.at(i)) {
            std::copy(m_text.cbegin() + from, m_text.cbegin() + end, m_text.begin() + to);
            to += end - from;
            m_ends[kept] = to;
            m_checked[kept] = false;
            ++kept;
        }
        from = end;
    }
    m_text.truncate(to);
    m_ends.resize(kept);
    m_checked.resize(kept);
    endResetModel();
}

void UrlListModel::clear()
{
    if (m_checked.isEmpty())
        return;
    beginResetModel();
    m_text.clear();
    m_ends.clear();
    m_checked.clear();
    endResetModel();
}
