#pragma once

#include "models/emailhit.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// The two runs that commit pages: over CollectionUrlList and over SiteList. Each has its own list and
// its own state, so that a site scan between a pause and its resume leaves the paused scan intact.
enum class SessionRun { Collection, Sites };

struct SessionRunState {
    bool active = false; // begun and not completed: a crash or a pause leaves it set
    bool paused = false;
    qint64 position = 0; // the last committed position, from 1; 0 before the first page
    qint64 resumeIndex = 0; // ScanResumeIndex

    friend bool operator==(const SessionRunState&, const SessionRunState&) = default;
};

struct SessionFailedPage {
    SessionRun run = SessionRun::Collection;
    qint64 position = 0;
    QString url;
    QString reason;

    friend bool operator==(const SessionFailedPage&, const SessionFailedPage&) = default;
};

// Everything a session file holds.
struct SessionContents {
    QStringList collectionUrls;
    QStringList siteUrls;
    QList<EmailHit> emails; // in list order
    SessionRunState collectionRun;
    SessionRunState siteRun;
    QList<SessionFailedPage> failedPages;
    QMap<QString, QString> values; // small texts such as the status lines

    const QStringList& urls(SessionRun run) const { return run == SessionRun::Collection ? collectionUrls : siteUrls; }
    const SessionRunState& runState(SessionRun run) const
    {
        return run == SessionRun::Collection ? collectionRun : siteRun;
    }
};

struct SessionOpenResult {
    enum class Status {
        Opened, // an existing session
        Created, // a new, empty session (also for an empty file)
        CannotOpen, // nothing was changed on disk; `error` says why
        Damaged, // the file was moved to `keptAsidePath`; open() again starts a new session
    };
    Status status = Status::CannotOpen;
    QString error;
    QString keptAsidePath;

    bool ok() const { return status == Status::Opened || status == Status::Created; }
};

// The crash-safe mirror of the window's lists and run state, in one SQLite file (write-ahead log,
// synchronous=NORMAL: a committed transaction survives the process being killed; a power cut may
// lose the last few, never leaving a damaged file).
//
// The lists stay in memory in their models; the store only follows them. Each change is one
// transaction, so after a crash the file holds the state after some whole change and never a part
// of one. Every write returns false on failure (errorString() says why) and leaves the file as it was
// before the call. Since the file then no longer follows the lists, every later write fails too
// until rewrite() replaces the whole contents: the file keeps the last state it had whole.
//
// The file is locked for this object while it is open: a second store, in this process or another,
// gets CannotOpen. Use an object from one thread only.
class SessionStore {
public:
    SessionStore();
    ~SessionStore();
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // Opens or creates the session at `path`. A file that is not a session of this version, or fails
    // SQLite's check, is renamed aside (with its -wal and -shm companions) and reported as Damaged.
    SessionOpenResult open(const QString& path);
    void close();
    bool isOpen() const;
    QString path() const;
    QString errorString() const;

    std::optional<SessionContents> load();

    bool replaceUrlList(SessionRun which, const QStringList& urls);

    // The rows of one page and the run's new position, in one transaction; the run becomes active and
    // not paused. A position at or before the stored one is already in the file and is ignored, so a
    // page replayed after a restart is never stored twice. `failed` records why the page gave no rows.
    bool commitPage(SessionRun run, qint64 position, const QList<EmailHit>& rows,
        const std::optional<SessionFailedPage>& failed = std::nullopt);

    bool replaceEmails(const QList<EmailHit>& rows);
    // `rows` are indexes into the list as it stands; out-of-range and repeated indexes are ignored.
    bool removeEmails(QList<int> rows);
    bool clearEmails();
    qsizetype emailCount() const;

    // Starting a run is setRunState(run, { .active = true, .position = first - 1, ... }): commits
    // then go on from `first`.
    bool setRunState(SessionRun run, const SessionRunState& state);
    SessionRunState runState(SessionRun run) const;

    bool clearFailedPages();

    // Everything at once, in one transaction: after a failed write, or to start a file from the
    // lists in memory.
    bool rewrite(const SessionContents& contents);
    // Open, and no write has failed since the last rewrite().
    bool isFollowing() const;

    // Values are written with the next transaction of any kind, or by flush() and close(): status
    // lines change with every page and need no transaction of their own.
    void setValue(const QString& key, const QString& value);
    bool flush();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
