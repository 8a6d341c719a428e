#pragma once

#include "taskrecord.h"

#include <QList>
#include <QObject>
#include <QString>

class Workspace;

// The task list's file operations and the expansion of tasks into collection URLs.
// Row arguments are 0-based.
class TaskStore : public QObject {
    Q_OBJECT
public:
    explicit TaskStore(Workspace& workspace, QObject* parent = nullptr);

    // nr.ini beside the program.
    QString filePath() const;
    // Start-up, first step: an empty task file where none exists.
    void createIfMissing();
    // Command10 (hidden): loads the task file into TaskList.
    void Command10_Click();
    // Command11 "保存任务": saves TaskList to the task file. Returns true when the file was written.
    bool Command11_Click();
    // Menu item del: removes the row (the file is not written).
    void del(int row);
    // Menu item link: the collection URLs of one task.
    void link(int row);
    // Menu item beixuan: the collection URLs of every ticked task.
    void beixuan();

private:
    // Replaces CollectionUrlList with the URLs of `tasks`; false (list untouched) when refused.
    bool fillCollectionUrls(const QList<TaskRecord>& tasks);
    void showTaskCount();
    void showUrlCount();

    Workspace& m_ws;
};
