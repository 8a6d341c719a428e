/*
 * Presents the task records as a six-column table with one tick per row. Records and ticks live in
 * two parallel lists that share row numbers, so adding, removing or replacing rows changes both
 * between the matching begin and end calls. Through setData only ticks can change; the records
 * change through the model's own methods, which announce it to the views.
 */
#include "tasklistmodel.h"

namespace {
// The pointer leads into the record passed in and is valid only as long as that record. An unknown
// column gives null, which data turns into an empty variant.
const QString* field(const TaskRecord& t, int column)
{
    switch (column) {
    case 0:
        return &t.name;
    case 1:
        return &t.urlTemplate;
    case 2:
        return &t.firstPage;
    case 3:
        return &t.lastPage;
    case 4:
        return &t.multiple;
    case 5:
        return &t.remark;
    default:
        return nullptr;
    }
}
} // namespace

TaskListModel::TaskListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int TaskListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children, so only the root reports
    // rows.
    return parent.isValid() ? 0 : count();
}

int TaskListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 6;
}

QVariant TaskListModel::data(const QModelIndex& index, int role) const
{
    // This also rejects indexes of another model or past the current rows, which keeps the list
    // accesses below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        const QString* f = field(m_tasks.at(index.row()), index.column());
        return f ? QVariant(*f) : QVariant();
    }
    if (role == Qt::CheckStateRole && index.column() == 0)
        return m_checked.at(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool TaskListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::CheckStateRole || index.column() != 0)
        return false;
    // Only Qt::Checked sets the tick; a partial state clears it.
    setChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

QVariant TaskListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("任务名称");
    case 1:
        return QStringLiteral("网址  (选中列表点右键操作)");
    case 2:
        return QStringLiteral("开始页");
    case 3:
        return QStringLiteral("结束页");
    case 4:
        return QStringLiteral("递增倍数");
    case 5:
        return QStringLiteral("备注");
    default:
        return {};
    }
}

Qt::ItemFlags TaskListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

void TaskListModel::setChecked(int row, bool checked)
{
    // The row is not range-checked here, so callers must pass an existing one. An unchanged tick
    // sends no signal.
    if (m_checked.at(row) == checked)
        return;
    m_checked[row] = checked;
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, { Qt::CheckStateRole });
}

void TaskListModel::setAllChecked(bool checked)
{
    // With no rows, index(count() - 1, 0) would be invalid and the signal would name no real
    // range.
    if (m_tasks.isEmpty())
        return;
    m_checked.fill(checked);
    emit dataChanged(index(0, 0), index(count() - 1, 0), { Qt::CheckStateRole });
}

QList<TaskRecord> TaskListModel::tasks() const
{
    return m_tasks;
}

void TaskListModel::append(const TaskRecord& task)
{
    // The new row's number is the old count: with 3 rows, row 3 is announced before either list
    // grows.
    beginInsertRows({}, count(), count());
    m_tasks.append(task);
    m_checked.append(false);
    endInsertRows();
}

void TaskListModel::replace(int row, const TaskRecord& task)
{
    if (row < 0 || row >= count())
        return;
    m_tasks[row] = task;
    // Naming no roles tells the views that all of them may have changed.
    emit dataChanged(index(row, 0), index(row, 5));
}

void TaskListModel::setTasks(const QList<TaskRecord>& tasks)
{
    // The explicit copy is an rvalue, so this picks the moving overload instead of calling itself.
    setTasks(QList<TaskRecord>(tasks));
}

void TaskListModel::setTasks(QList<TaskRecord>&& tasks)
{
    // The list is taken over whole: with a few hundred thousand tasks, copying every record into
    // rows of another shape held the window for half a second.
    QList<bool> checked(tasks.size(), false);
    // The tick list is sized before the move, while the length of tasks can still be relied on.
    // Both assignments lie inside the reset, so no view sees lists of different lengths.
    beginResetModel();
    m_tasks = std::move(tasks);
    m_checked = std::move(checked);
    endResetModel();
}

void TaskListModel::removeAt(int row)
{
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    m_tasks.removeAt(row);
    // Ticks of later rows move up together with their records; skipping this would shift them onto
    // the wrong tasks.
    m_checked.removeAt(row);
    endRemoveRows();
}

void TaskListModel::clear()
{
    if (m_tasks.isEmpty())
        return;
    beginResetModel();
    m_tasks.clear();
    m_checked.clear();
    endResetModel();
}
