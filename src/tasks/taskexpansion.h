#pragma once

#include "taskrecord.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The collection URLs of `tasks`, in order; nullopt (with the would-be count in `total`) when they
// would be more than the expansion allows.
std::optional<QStringList> expandTasks(const QList<TaskRecord>& tasks, qint64* total);

// For qelvo-cli: the collection URLs of the 1-based tasks `tasks` (or of every task when `all`)
// of the task file at `path`, in the order the window's commands would generate them.
// nullopt with a one-line `error` when the file cannot be read (or is refused, see TaskFile::read)
// or a task number is out of range. `literal` reads the file as Qelvo 1.0 did.
std::optional<QStringList> expandTaskFile(
    const QString& path, const QList<int>& tasks, bool all, QString* error, bool literal = false);

// The collection URLs of the tasks that have a rule (TaskRecord::hasRule), each with the task it
// came from (an index into `tasks`); a URL two such tasks give keeps the first one's rule.
struct TaskUrlRules {
    QList<TaskRecord> tasks;
    QHash<QString, int> byUrl;
    bool isEmpty() const { return tasks.isEmpty(); }
};
TaskUrlRules taskUrlRules(const QList<TaskRecord>& tasks);
