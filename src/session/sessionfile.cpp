#include "sessionfile.h"

#include "core/platform.h"
#include "sessionschema.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QVariant>
#include <QtEndian>

namespace {

QAtomicInteger<quint64> connectionSerial;

// SQLite's primary result code of a failed statement (the driver reports it as text).
int sqliteCode(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

SessionIdentity foreign(const QString& what)
{
    return { SessionIdentity::Kind::Foreign, what };
}

quint32 headerWord(const QByteArray& header, int offset)
{
    return qFromBigEndian<quint32>(header.constData() + offset);
}

// The mark and version as SQLite reads them, log included, through a read-only connection; nothing
// when SQLite cannot say.
std::optional<std::pair<qint64, qint64>> marksThroughSqlite(const QString& path)
{
    const QString connection = SessionFile::connectionName(QStringLiteral("qelvo-session-mark-"));
    std::optional<std::pair<qint64, qint64>> marks;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=200"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA application_id")) && q.next()) {
                marks.emplace(q.value(0).toLongLong(), 0);
                if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
                    marks->second = q.value(0).toLongLong();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return marks;
}

// What a creation that was killed left behind: our own temporary names for `path`, with their
// journals. Creation takes a moment, so one that is a minute old has no process building it.
void removeStaleCreations(const QString& path)
{
    const QFileInfo target(path);
    QDir dir = target.absoluteDir();
    static const QRegularExpression ours(QStringLiteral("^\\.new-[A-Za-z0-9]{6}(-journal)?$"));
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QString prefix = target.fileName();
    const QFileInfoList candidates
        = dir.entryInfoList({ prefix + QStringLiteral(".new-*") }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& leftover : candidates) {
        if (leftover.fileName().startsWith(prefix) && ours.match(leftover.fileName().mid(prefix.size())).hasMatch()
            && leftover.lastModified().toUTC() < before)
            QFile::remove(leftover.absoluteFilePath());
    }
}

} // namespace

SessionIdentity SessionFile::identity(qint64 applicationId, qint64 version)
{
    if (applicationId != SessionSchema::applicationId)
        return foreign(QStringLiteral("not a Qelvo session file (another program's database)"));
    if (version > SessionSchema::version())
        return { SessionIdentity::Kind::Later,
            QStringLiteral("a session file of a later version of Qelvo (schema ") + QString::number(version)
                + QStringLiteral("; this one reads ") + QString::number(SessionSchema::version()) + u')' };
    return { SessionIdentity::Kind::Ours, {} };
}

SessionIdentity SessionFile::onDisk(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { SessionIdentity::Kind::Unreadable, file.errorString() };
    const QByteArray header = file.read(100);
    file.close();
    if (header.isEmpty())
        return foreign(QStringLiteral("an empty file, not a Qelvo session file"));
    static const QByteArray magic("SQLite format 3", 16);
    if (header.size() < 100 || !header.startsWith(magic))
        return foreign(QStringLiteral("not a Qelvo session file (not an SQLite database)"));
    constexpr int userVersionAt = 60;
    constexpr int applicationIdAt = 68;
    const quint32 app = headerWord(header, applicationIdAt);
    const SessionIdentity written = identity(app, headerWord(header, userVersionAt));
    // SQLite writes the mark with the file's first transaction: only a file without one may hold
    // it in its log.
    if (app != 0 || !QFileInfo::exists(path + QStringLiteral("-wal")))
        return written;
    const auto logged = marksThroughSqlite(path);
    return logged && logged->first == SessionSchema::applicationId ? identity(logged->first, logged->second) : written;
}

bool SessionFile::create(const QString& path, QString* error)
{
    // What a kill during an earlier creation left under the temporary name goes first.
    removeStaleCreations(path);
    QTemporaryFile file(path + QStringLiteral(".new-XXXXXX"));
    if (!file.open()) {
        *error = file.errorString();
        return false;
    }
    file.close();
    const QString connection = connectionName(QStringLiteral("qelvo-session-new-"));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file.fileName());
        ok = db.open();
        QSqlQuery q(db);
        const auto run = [&](const QString& sql) {
            if (q.exec(sql))
                return true;
            *error = describe(q.lastError());
            return false;
        };
        if (!ok)
            *error = describe(db.lastError());
        ok = ok && run(QStringLiteral("BEGIN")) && SessionSchema::build(0, run)
            && run(QStringLiteral("PRAGMA application_id=") + QString::number(SessionSchema::applicationId))
            && run(QStringLiteral("COMMIT"));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!ok)
        return false;
    // rename() never replaces a file that appeared at `path` meanwhile.
    if (!file.rename(path)) {
        *error = file.errorString();
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

QString SessionFile::connectionName(const QString& prefix)
{
    return prefix + QString::number(++connectionSerial);
}

QString SessionFile::describe(const QSqlError& error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

bool SessionFile::isDamage(const QSqlError& error)
{
    constexpr int corrupt = 11;
    constexpr int notADatabase = 26;
    const int code = sqliteCode(error);
    return code == corrupt || code == notADatabase;
}

bool SessionFile::isBusy(const QSqlError& error)
{
    constexpr int busy = 5;
    constexpr int locked = 6;
    const int code = sqliteCode(error);
    return code == busy || code == locked;
}

SessionFile::LogGuard::LogGuard(const QString& path)
    : m_log(path + QStringLiteral("-wal"))
    , m_kept(path + QStringLiteral(".wal-kept"))
{
    if (!QFileInfo::exists(m_log) || QFileInfo::exists(m_kept))
        return;
    m_held = Platform::secondName(m_log, m_kept);
}

SessionFile::LogGuard::~LogGuard()
{
    if (m_held)
        QFile::remove(m_kept);
}

bool SessionFile::LogGuard::restoreTo(const QString& target, QString* error)
{
    if (!m_held || QFileInfo::exists(target))
        return true;
    QFile kept(m_kept);
    if (!kept.rename(target)) {
        *error = kept.errorString();
        return false;
    }
    m_held = false;
    return true;
}

std::optional<QString> SessionFile::moveAside(const QString& path, LogGuard& log, QString* error)
{
    static const QString companions[] = { QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") };
    const QString stem
        = path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    const auto taken = [&](const QString& name) {
        if (QFileInfo::exists(name))
            return true;
        for (const QString& c : companions) {
            if (QFileInfo::exists(name + c))
                return true;
        }
        return false;
    };
    for (int n = 2; taken(aside); ++n)
        aside = stem + u'-' + QString::number(n);
    QFile file(path);
    if (file.exists() && !file.rename(aside)) {
        *error = file.errorString();
        return std::nullopt;
    }
    for (const QString& c : companions) {
        QFile companion(path + c);
        // The log belongs to the damaged file; left behind it would be replayed into a new session.
        if (companion.exists() && !companion.rename(aside + c)) {
            *error = companion.errorString();
            return std::nullopt;
        }
    }
    if (!log.restoreTo(aside + companions[0], error))
        return std::nullopt;
    return aside;
}
