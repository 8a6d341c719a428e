#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

class QSqlError;

// What a file at the session's path is. One rule, identity(), tells a session file of this
// program from any other file, with the one set of texts that say what a refused file is; the
// store asks it of the file's header before SQLite is let near the file, and again of what SQLite
// reads under the store's lock, once any log beside the file has been replayed into it.
struct SessionIdentity {
    enum class Kind {
        Ours, // a session file this version reads, perhaps after an upgrade
        Damaged, // ours, but SQLite cannot read it whole
        Foreign, // not a session file of this program
        Later, // a session file of a later version of this program
        Unreadable, // the file itself cannot be read
    };
    Kind kind = Kind::Foreign;
    QString reason; // empty for Ours

    // A file the store never writes, moves or locks.
    bool refused() const { return kind == Kind::Foreign || kind == Kind::Later; }
};

namespace SessionFile {

// The rule, from the two words SQLite keeps for the program that made a file.
SessionIdentity identity(qint64 applicationId, qint64 version);

// What an existing file says about itself, read without opening it for writing: the header of a
// file without the mark says it was made by someone else. A file whose first transactions are
// still in its log (a process killed before a checkpoint) shows its mark only through SQLite; a
// read-only connection neither checkpoints nor removes the log.
SessionIdentity onDisk(const QString& path);

// Makes a new, empty session at `path`: built under a temporary name and renamed into place whole,
// so that the path never holds a file without the mark.
bool create(const QString& path, QString* error);

// A connection name no other connection of this process has.
QString connectionName(const QString& prefix);

// How SQLite's failures read to the store.
QString describe(const QSqlError& error);
bool isDamage(const QSqlError& error);
bool isBusy(const QSqlError& error);

// SQLite deletes a log it cannot use when it closes the file. A second name for the log keeps it
// until the file is known to be a session, so that a damaged file's log is moved aside with it.
class LogGuard {
public:
    explicit LogGuard(const QString& path);
    ~LogGuard();
    LogGuard(const LogGuard&) = delete;
    LogGuard& operator=(const LogGuard&) = delete;

    // Gives the log the name `target` when SQLite has removed it from its own.
    bool restoreTo(const QString& target, QString* error);

private:
    QString m_log;
    QString m_kept;
    bool m_held = false;
};

// Moves a damaged session at `path` and the files SQLite keeps beside it to a name not yet taken;
// returns that name.
std::optional<QString> moveAside(const QString& path, LogGuard& log, QString* error);

} // namespace SessionFile
