#pragma once

#include "taskrecord.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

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
    // Command10 (hidden): loads the task file into TaskList. A file of up to `backgroundLoadBytes` is
    // loaded before the call returns; a larger one is read on a worker thread, so that the window
    // keeps answering, and the list is filled when it arrives. `tasksLoaded` follows every load.
    void Command10_Click();
    static constexpr qint64 backgroundLoadBytes = 4 * 1024 * 1024;
    // True while a large file is being read; a save is refused then, since it would replace the
    // file with the list as it stands before the load.
    bool isLoading() const { return m_loading; }
    // Command11 "保存任务": saves TaskList to the task file. Returns true when the file was written.
    bool Command11_Click();
    // Menu item del: removes the row (the file is not written).
    void del(int row);
    // Menu item link: the collection URLs of one task.
    void link(int row);
    // Menu item beixuan: the collection URLs of every ticked task.
    void beixuan();

signals:
    // A load by Command10 ended: the list holds the file's tasks, or the failure was reported.
    void tasksLoaded();

private:
    struct Loaded {
        std::optional<QList<TaskRecord>> tasks; // nullopt when the file could not be read
        QString error;
    };
    static Loaded load(const QString& path);
    void applyLoad(const QString& path, Loaded loaded);

    // Replaces CollectionUrlList with the URLs of `tasks`; false (list untouched) when refused.
    bool fillCollectionUrls(const QList<TaskRecord>& tasks);
    void showTaskCount();
    void showUrlCount();

    Workspace& m_ws;
    bool m_loading = false;
    quint64 m_loadSerial = 0; // a later Command10 supersedes a load still in progress
};
