#pragma once

#include "taskrecord.h"

#include <QAbstractTableModel>
#include <QList>

// TaskList: one row per task, a check box in the first column. Ticks are never stored.
class TaskListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TaskListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int count() const { return static_cast<int>(m_tasks.size()); }
    // Rows addressed from 0 here.
    const TaskRecord& at(int row) const { return m_tasks.at(row); }
    bool isChecked(int row) const { return m_checked.at(row); }
    void setChecked(int row, bool checked);
    void setAllChecked(bool checked);
    QList<TaskRecord> tasks() const;

    void append(const TaskRecord& task);
    void replace(int row, const TaskRecord& task); // keeps the tick
    void setTasks(const QList<TaskRecord>& tasks); // replaces everything, rows unticked
    void setTasks(QList<TaskRecord>&& tasks);
    void removeAt(int row);
    void clear();

private:
    QList<TaskRecord> m_tasks;
    QList<bool> m_checked; // one tick per task, in step with m_tasks
};
