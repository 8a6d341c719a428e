#pragma once

#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>
#include <thread>

class EmailListModel;

// 从文件提取: reads files and folders (their subfolders too) on worker threads and appends their rows to the
// e-mail list in the order of the files, a block at a time, so that the window stays responsive. A row's
// source is the file's file:// URL (or a WARC record's target URI) followed by its locator.
class FileExtraction : public QObject {
    Q_OBJECT
public:
    explicit FileExtraction(EmailListModel& emails, QObject* parent = nullptr);
    // Cancels a reading still going on and waits for its threads.
    ~FileExtraction() override;

    // False, with nothing started, while a reading is going on or for an empty list.
    bool start(const QStringList& paths);
    // Stops reading; the rows already in the list stay. finished(true) follows.
    void cancel();
    bool isRunning() const { return m_running; }

    qint64 filesDone() const { return m_filesDone; }
    qint64 filesTotal() const { return m_filesTotal; } // -1 while the folders are being walked
    qint64 rowsAdded() const { return m_rows; }
    // "PATH: LOCATOR: REASON" for everything that could not be read, in the order of the files.
    const QStringList& problems() const { return m_problems; }
    // 从文件提取 3/120 个文件 · 45个邮箱, then the end text.
    QString statusText() const;

signals:
    void progressChanged();
    void finished(bool cancelled);

private:
    struct Block;
    void take(quint64 run, const Block& block);
    void end(quint64 run);

    EmailListModel& m_emails;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    quint64 m_run = 0;
    bool m_running = false;
    bool m_cancelled = false;
    qint64 m_filesDone = 0;
    qint64 m_filesTotal = -1;
    qint64 m_rows = 0;
    QStringList m_problems;
};
