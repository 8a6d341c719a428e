#pragma once

#include "taskexpansion.h"
#include "taskfile.h"
#include "taskrecord.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class Prompter;
class TaskListModel;
class UrlListModel;

// The task list's file operations and the expansion of tasks into collection URLs.
// Row arguments are 0-based.
class TaskStore : public QObject {
    Q_OBJECT
public:
    // `filePath` is the task file (nr.ini beside the program); `urls` receives the expansions.
    TaskStore(
        QString filePath, TaskListModel& tasks, UrlListModel& urls, Prompter& prompter, QObject* parent = nullptr);

    QString filePath() const { return m_path; }
    // The qelvo.ini that keeps the tasks' own rules (TaskRules); empty: the tasks have none. From
    // the next load on.
    void setRuleFile(const QString& configPath) { m_rulePath = configPath; }
    // The rules of the collection URL list's pages, by URL: those of the tasks that generated the
    // list first, then those of every other task of the list that has one, so that a page follows
    // its task's rule however it came into the list (a session's list too).
    TaskUrlRules collectionRules() const;
    // The same for a list that the caller filled itself from `tasks` (qelvo-cli's scan --tasks).
    void setCollectionRules(const QList<TaskRecord>& tasks) { m_collectionRules = taskUrlRules(tasks); }
    // The literal mode reads and writes the file exactly as Qelvo 1.0 did: GBK whatever the bytes,
    // nothing refused and nothing asked. It applies from the next load.
    void setLiteral(bool literal) { m_literal = literal; }
    bool literal() const { return m_literal; }
    // Start-up, first step: an empty task file where none exists.
    void createIfMissing();
    // Loads the task file into TaskList. A file of up to `backgroundLoadBytes` is
    // loaded before the call returns; a larger one is read on a worker thread, so that the window
    // keeps answering, and the list is filled when it arrives. `tasksLoaded` follows every load.
    void loadTasks();
    static constexpr qint64 backgroundLoadBytes = 4 * 1024 * 1024;
    // True while a large file is being read. The arriving list replaces the task list whole, so
    // every change to the list is refused meanwhile: it would be lost, or worse, saved over the
    // stored task that takes its row.
    bool isLoading() const { return m_loading; }
    // Tells the user that the list cannot change yet and returns true while a load is pending.
    bool refuseWhileLoading();
    // Saves the task list to the task file. Returns true when the file was written. A file that the
    // last load refused, or read as UTF-8, is written only after the user agrees.
    bool saveTasks();
    // Removes the row (the file is not written).
    void deleteTask(int row);
    // The collection URLs of one task.
    void expandRow(int row);
    // The collection URLs of every ticked task.
    void expandTicked();

signals:
    void status1Changed(const QString& text);
    void status2Changed(const QString& text);
    // A load ended: the list holds the file's tasks, or the failure was reported.
    void tasksLoaded();

private:
    struct Loaded {
        std::optional<TaskFile::Contents> contents; // nullopt when the file could not be read
        QString error;
    };
    static Loaded load(const QString& path, bool literal);
    void applyLoad(const QString& path, Loaded loaded);

    // Replaces CollectionUrlList with the URLs of `tasks`; false (list untouched) when refused.
    bool fillCollectionUrls(const QList<TaskRecord>& tasks);
    // Whether the user lets the save replace what the last load found in the file.
    bool agreeToOverwrite(const QList<TaskRecord>& tasks);
    void showTaskCount();
    void showUrlCount();

    QString m_path;
    QString m_rulePath;
    bool m_rulesRefused = false; // the last load could not read the rules: a save keeps the file as it is
    TaskUrlRules m_collectionRules;
    bool m_filling = false;
    TaskListModel& m_tasks;
    UrlListModel& m_urls;
    Prompter& m_prompter;
    bool m_loading = false;
    bool m_literal = false;
    // How the last load found the file; both make a save ask first.
    bool m_fileRefused = false;
    bool m_fileIsUtf8 = false;
    quint64 m_loadSerial = 0; // a later load supersedes a load still in progress
};
