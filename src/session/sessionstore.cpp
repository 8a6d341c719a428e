#include "sessionstore.h"

#include "base/platform.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QVariant>
#include <QtEndian>
#include <algorithm>
#include <map>

namespace {

// "Qelv": tells a session file from any other SQLite database.
constexpr qint64 applicationId = 0x51656C76;
constexpr qint64 schemaVersion = 4;

// A batch search: its request (one row), the result pages it read (sites joined with LF) and the
// engines it set aside.
constexpr const char* harvestTables[] = {
    "CREATE TABLE harvest_request(id INTEGER PRIMARY KEY CHECK(id = 0), request BLOB NOT NULL)",
    "CREATE TABLE harvest_pages(keyword INTEGER NOT NULL, engine INTEGER NOT NULL, page INTEGER NOT NULL,"
    " sites TEXT NOT NULL, last INTEGER NOT NULL, PRIMARY KEY(keyword, engine, page)) WITHOUT ROWID",
    "CREATE TABLE harvest_blocks(engine INTEGER PRIMARY KEY, keyword INTEGER NOT NULL, page INTEGER NOT NULL,"
    " reason TEXT)",
};

// The rows of a clear that can still be undone, in list order: out of the list, and kept until
// the undo is gone, so that a crash meanwhile loses none of them.
constexpr const char* heldEmailsTable = "CREATE TABLE held_emails(seq INTEGER PRIMARY KEY, address TEXT, title TEXT,"
                                        " url TEXT, found_at INTEGER, found_by TEXT)";

const char* const schema[] = {
    "CREATE TABLE url_lists(list INTEGER NOT NULL, idx INTEGER NOT NULL, url TEXT,"
    " PRIMARY KEY(list, idx)) WITHOUT ROWID",
    // The id orders the rows as the list does; ids only grow, so appended rows stay at the end.
    "CREATE TABLE emails(id INTEGER PRIMARY KEY, address TEXT, title TEXT, url TEXT, found_at INTEGER,"
    " found_by TEXT)",
    "CREATE TABLE runs(run INTEGER PRIMARY KEY, active INTEGER NOT NULL, paused INTEGER NOT NULL,"
    " position INTEGER NOT NULL, resume_index INTEGER NOT NULL)",
    "CREATE TABLE failed_pages(id INTEGER PRIMARY KEY, run INTEGER NOT NULL, position INTEGER NOT NULL,"
    " url TEXT, reason TEXT)",
    "CREATE TABLE session_values(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID",
    "CREATE TABLE contact_pages(id INTEGER PRIMARY KEY, run INTEGER NOT NULL, position INTEGER NOT NULL,"
    " url TEXT, final_url TEXT)",
    harvestTables[0],
    harvestTables[1],
    harvestTables[2],
    heldEmailsTable,
    "INSERT INTO runs VALUES(0, 0, 0, 0, 0)",
    "INSERT INTO runs VALUES(1, 0, 0, 0, 0)",
};

// What makes a file of version `to` - 1 one of version `to`, in order.
struct Upgrade {
    qint64 to;
    const char* sql;
};
constexpr Upgrade upgrades[] = {
    { 2,
        "CREATE TABLE contact_pages(id INTEGER PRIMARY KEY, run INTEGER NOT NULL, position INTEGER NOT NULL,"
        " url TEXT, final_url TEXT)" },
    { 3, harvestTables[0] },
    { 3, harvestTables[1] },
    { 3, harvestTables[2] },
    { 4, heldEmailsTable },
};
static_assert(std::size(upgrades) > 0 && upgrades[std::size(upgrades) - 1].to == schemaVersion);

int runIndex(SessionRun run)
{
    return run == SessionRun::Collection ? 0 : 1;
}

SessionRun runFromIndex(qint64 index)
{
    return index == 0 ? SessionRun::Collection : SessionRun::Sites;
}

QAtomicInteger<quint64> connectionSerial;

// SQLite's primary result code of a failed statement (the driver reports it as text).
int sqliteCode(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

bool isDamage(const QSqlError& error)
{
    constexpr int corrupt = 11;
    constexpr int notADatabase = 26;
    const int code = sqliteCode(error);
    return code == corrupt || code == notADatabase;
}

bool isBusy(const QSqlError& error)
{
    constexpr int busy = 5;
    constexpr int locked = 6;
    const int code = sqliteCode(error);
    return code == busy || code == locked;
}

QString describe(const QSqlError& error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// Rows of one page share their title and URL: keeping one copy per run of equal texts keeps a
// million loaded rows small.
void share(QString& text, const QString& previous)
{
    if (text == previous)
        text = previous;
}

QVariant timeValue(const QDateTime& t)
{
    return t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : QVariant();
}

// SQLite deletes a log it cannot use when it closes the file. A second name for the log keeps it
// until the file is known to be a session, so that a damaged file's log is moved aside with it.
class LogGuard {
public:
    explicit LogGuard(const QString& path)
        : m_log(path + QStringLiteral("-wal"))
        , m_kept(path + QStringLiteral(".wal-kept"))
    {
        if (!QFileInfo::exists(m_log) || QFileInfo::exists(m_kept))
            return;
        m_held = Platform::secondName(m_log, m_kept);
    }
    ~LogGuard()
    {
        if (m_held)
            QFile::remove(m_kept);
    }
    LogGuard(const LogGuard&) = delete;
    LogGuard& operator=(const LogGuard&) = delete;

    // Gives the log the name `target` when SQLite has removed it from its own.
    bool restoreTo(const QString& target, QString* error)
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

private:
    QString m_log;
    QString m_kept;
    bool m_held = false;
};

// Moves `path` and the files SQLite keeps beside it to a name not yet taken; returns that name.
std::optional<QString> moveAside(const QString& path, LogGuard& log, QString* error)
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

QString laterVersion(qint64 version)
{
    return QStringLiteral("a session file of a later version of Qelvo (schema ") + QString::number(version)
        + QStringLiteral("; this one reads ") + QString::number(schemaVersion) + u')';
}

// What a file says about itself before SQLite is let near it: SQLite's header carries the
// application id from the file's first transaction on, so a file without it was made by someone
// else and is never opened for writing, moved or changed.
struct Mark {
    enum class Kind { Ours, Foreign, Unreadable } kind = Kind::Foreign;
    QString reason;
};

quint32 headerWord(const QByteArray& header, int offset)
{
    return qFromBigEndian<quint32>(header.constData() + offset);
}

Mark markOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { Mark::Kind::Unreadable, file.errorString() };
    const QByteArray header = file.read(100);
    file.close();
    if (header.isEmpty())
        return { Mark::Kind::Foreign, QStringLiteral("an empty file, not a Qelvo session file") };
    static const QByteArray magic("SQLite format 3", 16);
    if (header.size() < 100 || !header.startsWith(magic))
        return { Mark::Kind::Foreign, QStringLiteral("not a Qelvo session file (not an SQLite database)") };
    constexpr int userVersionAt = 60;
    constexpr int applicationIdAt = 68;
    const quint32 app = headerWord(header, applicationIdAt);
    if (app == quint32(applicationId)) {
        const quint32 version = headerWord(header, userVersionAt);
        if (version > schemaVersion)
            return { Mark::Kind::Foreign, laterVersion(version) };
        return { Mark::Kind::Ours, {} };
    }
    const Mark foreign { Mark::Kind::Foreign, QStringLiteral("not a Qelvo session file (another program's database)") };
    if (app != 0 || !QFileInfo::exists(path + QStringLiteral("-wal")))
        return foreign;
    // A file whose first transactions are still in its log (a process killed before a checkpoint)
    // shows its id only through SQLite; a read-only connection neither checkpoints nor removes it.
    const QString connection = QStringLiteral("qelvo-session-mark-") + QString::number(++connectionSerial);
    qint64 id = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=200"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA application_id")) && q.next())
                id = q.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return id == applicationId ? Mark { Mark::Kind::Ours, {} } : foreign;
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

// A new session is built under a temporary name and renamed into place whole, so that the path
// never holds a file without the mark: a kill during creation leaves no half-made session behind,
// and what such a kill left under the temporary name is removed by the next creation.
bool createSession(const QString& path, QString* error)
{
    removeStaleCreations(path);
    QTemporaryFile file(path + QStringLiteral(".new-XXXXXX"));
    if (!file.open()) {
        *error = file.errorString();
        return false;
    }
    file.close();
    const QString connection = QStringLiteral("qelvo-session-new-") + QString::number(++connectionSerial);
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
        ok = ok && run(QStringLiteral("BEGIN"));
        for (const char* statement : schema)
            ok = ok && run(QString::fromLatin1(statement));
        ok = ok && run(QStringLiteral("PRAGMA application_id=") + QString::number(applicationId))
            && run(QStringLiteral("PRAGMA user_version=") + QString::number(schemaVersion))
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

} // namespace

struct SessionStore::Private {
    QString connection;
    QString path;
    QString error;
    QSqlDatabase db;
    std::optional<QSqlQuery> updateRun, insertFailed, deleteUrls, putValue, insertContact, deleteContactsFrom;
    // Statements for several rows at once, by row count: most of the cost of a row through Qt SQL
    // is per statement, not per value.
    std::map<int, QSqlQuery> inserts, deletes, urlInserts;
    QList<qint64> ids; // the id of every row, in list order
    qint64 held = 0; // rows in held_emails
    SessionRunState runs[2];
    QMap<QString, QString> pendingValues;
    bool broken = false;
    QString brokenBy;

    bool fail(const QSqlError& e)
    {
        error = describe(e);
        return false;
    }

    bool exec(QSqlQuery& q) { return q.exec() || fail(q.lastError()); }

    bool exec(const QString& sql)
    {
        QSqlQuery q(db);
        return q.exec(sql) || fail(q.lastError());
    }

    bool prepare(std::optional<QSqlQuery>& q, const QString& sql)
    {
        q.emplace(db);
        return q->prepare(sql) || fail(q->lastError());
    }

    bool prepareAll()
    {
        return prepare(updateRun,
                   QStringLiteral(
                       "UPDATE runs SET active = ?, paused = ?, position = ?, resume_index = ? WHERE run = ?"))
            && prepare(
                insertFailed, QStringLiteral("INSERT INTO failed_pages(run, position, url, reason) VALUES(?, ?, ?, ?)"))
            && prepare(deleteUrls, QStringLiteral("DELETE FROM url_lists WHERE list = ?"))
            && prepare(putValue, QStringLiteral("INSERT OR REPLACE INTO session_values(key, value) VALUES(?, ?)"))
            && prepare(insertContact,
                QStringLiteral("INSERT INTO contact_pages(run, position, url, final_url) VALUES(?, ?, ?, ?)"))
            && prepare(deleteContactsFrom, QStringLiteral("DELETE FROM contact_pages WHERE run = ? AND position >= ?"));
    }

    bool readState()
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT run, active, paused, position, resume_index FROM runs")))
            return fail(q.lastError());
        while (q.next()) {
            const qint64 run = q.value(0).toLongLong();
            if (run != 0 && run != 1)
                continue;
            runs[run] = { q.value(1).toBool(), q.value(2).toBool(), q.value(3).toLongLong(), q.value(4).toLongLong() };
        }
        ids.clear();
        if (!q.exec(QStringLiteral("SELECT id FROM emails ORDER BY id")))
            return fail(q.lastError());
        while (q.next())
            ids.append(q.value(0).toLongLong());
        if (!q.exec(QStringLiteral("SELECT count(*) FROM held_emails")) || !q.next())
            return fail(q.lastError());
        held = q.value(0).toLongLong();
        return true;
    }

    bool readIds()
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT id FROM emails ORDER BY id")))
            return fail(q.lastError());
        QList<qint64> read;
        read.reserve(ids.size());
        while (q.next())
            read.append(q.value(0).toLongLong());
        ids = std::move(read);
        return true;
    }

    // Reads rows of the form (key, address, title, url, found_at, found_by) in the query's order.
    bool readRows(QSqlQuery& q, QList<EmailHit>* rows, QList<qint64>* keys)
    {
        EmailHit previous;
        while (q.next()) {
            if (keys)
                keys->append(q.value(0).toLongLong());
            EmailHit hit;
            hit.address = q.value(1).toString();
            const QString title = q.value(2).toString();
            const QString url = q.value(3).toString();
            if (title == previous.sourceTitle() && url == previous.sourceUrl())
                hit.setSource(previous.source());
            else
                hit.setSource(title, url);
            const QVariant at = q.value(4);
            if (!at.isNull())
                hit.foundAt = QDateTime::fromMSecsSinceEpoch(at.toLongLong(), Qt::UTC);
            hit.foundBy = q.value(5).toString();
            share(hit.foundBy, previous.foundBy);
            previous = hit;
            rows->append(std::move(hit));
        }
        return !q.lastError().isValid() || fail(q.lastError());
    }

    bool insertHeld(const QList<EmailHit>& rows)
    {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral(
                "INSERT INTO held_emails(address, title, url, found_at, found_by) VALUES(?, ?, ?, ?, ?)")))
            return fail(q.lastError());
        for (const EmailHit& hit : rows) {
            q.bindValue(0, hit.address);
            q.bindValue(1, hit.sourceTitle());
            q.bindValue(2, hit.sourceUrl());
            q.bindValue(3, timeValue(hit.foundAt));
            q.bindValue(4, hit.foundBy);
            if (!exec(q))
                return false;
        }
        return true;
    }

    QSqlQuery* batch(std::map<int, QSqlQuery>& cache, int n, const QString& head, const QString& group)
    {
        auto it = cache.find(n);
        if (it != cache.end())
            return &it->second;
        QString sql = head;
        for (int i = 0; i < n; ++i)
            sql += (i ? QStringLiteral(",") : QString()) + group;
        if (group == u"?")
            sql += u')';
        QSqlQuery q(db);
        if (!q.prepare(sql)) {
            fail(q.lastError());
            return nullptr;
        }
        return &cache.emplace(n, std::move(q)).first->second;
    }

    // Appends the rows in list order and their ids to `newIds`.
    bool insertRows(const QList<EmailHit>& rows, QList<qint64>* newIds)
    {
        constexpr int perStatement = 64;
        for (qsizetype from = 0; from < rows.size(); from += perStatement) {
            const int n = int(std::min<qsizetype>(perStatement, rows.size() - from));
            QSqlQuery* q = batch(inserts, n,
                QStringLiteral("INSERT INTO emails(address, title, url, found_at, found_by) VALUES"),
                QStringLiteral("(?,?,?,?,?)"));
            if (!q)
                return false;
            int v = 0;
            for (qsizetype r = from; r < from + n; ++r) {
                const EmailHit& hit = rows.at(r);
                q->bindValue(v++, hit.address);
                q->bindValue(v++, hit.sourceTitle());
                q->bindValue(v++, hit.sourceUrl());
                q->bindValue(v++, timeValue(hit.foundAt));
                q->bindValue(v++, hit.foundBy);
            }
            if (!exec(*q))
                return false;
            // The rows of one statement get consecutive ids: nothing else writes to the file.
            const qint64 last = q->lastInsertId().toLongLong();
            for (qint64 id = last - n + 1; id <= last; ++id)
                newIds->append(id);
        }
        return true;
    }

    bool insertUrls(int list, const QStringList& urls)
    {
        constexpr int perStatement = 64;
        for (qsizetype from = 0; from < urls.size(); from += perStatement) {
            const int n = int(std::min<qsizetype>(perStatement, urls.size() - from));
            QSqlQuery* q = batch(urlInserts, n, QStringLiteral("INSERT INTO url_lists(list, idx, url) VALUES"),
                QStringLiteral("(?,?,?)"));
            if (!q)
                return false;
            int v = 0;
            for (qsizetype i = from; i < from + n; ++i) {
                q->bindValue(v++, list);
                q->bindValue(v++, qint64(i));
                q->bindValue(v++, urls.at(i));
            }
            if (!exec(*q))
                return false;
        }
        return true;
    }

    bool deleteIds(const QList<qint64>& doomed)
    {
        constexpr int perStatement = 256;
        for (qsizetype from = 0; from < doomed.size(); from += perStatement) {
            const int n = int(std::min<qsizetype>(perStatement, doomed.size() - from));
            QSqlQuery* q = batch(deletes, n, QStringLiteral("DELETE FROM emails WHERE id IN ("), QStringLiteral("?"));
            if (!q)
                return false;
            for (int i = 0; i < n; ++i)
                q->bindValue(i, doomed.at(from + i));
            if (!exec(*q))
                return false;
        }
        return true;
    }

    bool insertContacts(int run, const QList<SessionContactPage>& contacts)
    {
        for (const SessionContactPage& c : contacts) {
            QSqlQuery& q = *insertContact;
            q.bindValue(0, run);
            q.bindValue(1, c.position);
            q.bindValue(2, c.url);
            q.bindValue(3, c.finalUrl);
            if (!exec(q))
                return false;
        }
        return true;
    }

    bool insertHarvestPage(const SessionHarvestPage& page)
    {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral(
                "INSERT OR REPLACE INTO harvest_pages(keyword, engine, page, sites, last) VALUES(?, ?, ?, ?, ?)")))
            return fail(q.lastError());
        q.addBindValue(page.keyword);
        q.addBindValue(page.engine);
        q.addBindValue(page.page);
        // A page without sites is an empty text, not NULL.
        q.addBindValue(page.sites.isEmpty() ? QStringLiteral("") : page.sites.join(u'\n'));
        q.addBindValue(page.last ? 1 : 0);
        return exec(q);
    }

    bool insertHarvestBlock(const SessionHarvestBlock& block)
    {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral(
                "INSERT OR REPLACE INTO harvest_blocks(engine, keyword, page, reason) VALUES(?, ?, ?, ?)")))
            return fail(q.lastError());
        q.addBindValue(block.engine);
        q.addBindValue(block.keyword);
        q.addBindValue(block.page);
        q.addBindValue(block.reason);
        return exec(q);
    }

    bool writeHarvest(
        const QByteArray& request, const QList<SessionHarvestPage>& pages, const QList<SessionHarvestBlock>& blocks)
    {
        for (const char* table : { "harvest_request", "harvest_pages", "harvest_blocks" }) {
            if (!exec(QStringLiteral("DELETE FROM ") + QLatin1String(table)))
                return false;
        }
        if (!request.isEmpty()) {
            QSqlQuery q(db);
            if (!q.prepare(QStringLiteral("INSERT INTO harvest_request(id, request) VALUES(0, ?)")))
                return fail(q.lastError());
            q.addBindValue(request);
            if (!exec(q))
                return false;
        }
        for (const SessionHarvestPage& page : pages) {
            if (!insertHarvestPage(page))
                return false;
        }
        for (const SessionHarvestBlock& block : blocks) {
            if (!insertHarvestBlock(block))
                return false;
        }
        return true;
    }

    bool writeRun(int run, const SessionRunState& s)
    {
        QSqlQuery& q = *updateRun;
        q.bindValue(0, s.active);
        q.bindValue(1, s.paused);
        q.bindValue(2, s.position);
        q.bindValue(3, s.resumeIndex);
        q.bindValue(4, run);
        return exec(q);
    }

    bool writePendingValues()
    {
        for (auto it = pendingValues.cbegin(); it != pendingValues.cend(); ++it) {
            putValue->bindValue(0, it.key());
            putValue->bindValue(1, it.value());
            if (!exec(*putValue))
                return false;
        }
        return true;
    }

    bool requireOpen()
    {
        if (db.isOpen())
            return true;
        error = QStringLiteral("the session is not open");
        return false;
    }

    // Runs `body` and the pending values as one transaction; on any failure nothing of it stays.
    // After a change failed to reach the file, the file no longer follows the lists (a page
    // missing in the middle, row indexes pointing at other rows): it keeps the last state it had
    // whole, and nothing more is written until rewrite() puts everything back.
    bool usable()
    {
        if (!requireOpen())
            return false;
        if (!broken)
            return true;
        error = QStringLiteral("the session stopped following the lists after a failed write (") + brokenBy + u')';
        return false;
    }

    template <typename Body> bool transaction(Body&& body, bool healing = false)
    {
        if (healing ? !requireOpen() : !usable())
            return false;
        const auto failed = [&] {
            db.rollback();
            broken = true;
            brokenBy = error;
            return false;
        };
        if (!db.transaction()) {
            fail(db.lastError());
            return failed();
        }
        if (!body() || !writePendingValues())
            return failed();
        if (!db.commit()) {
            fail(db.lastError());
            return failed();
        }
        pendingValues.clear();
        broken = false;
        return true;
    }

    void release()
    {
        for (auto* q : { &updateRun, &insertFailed, &deleteUrls, &putValue, &insertContact, &deleteContactsFrom })
            q->reset();
        inserts.clear();
        deletes.clear();
        urlInserts.clear();
        if (db.isValid()) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
        }
        ids.clear();
        held = 0;
        runs[0] = runs[1] = {};
        pendingValues.clear();
        broken = false;
    }
};

SessionStore::SessionStore()
    : d(std::make_unique<Private>())
{
}

SessionStore::~SessionStore()
{
    close();
}

SessionOpenResult SessionStore::open(const QString& path)
{
    close();
    d->error.clear();
    SessionOpenResult result;
    const QFileInfo info(path);
    if (info.isDir()) {
        result.error = path + QStringLiteral(" is a directory");
        return result;
    }
    bool created = false;
    if (!info.exists()) {
        if (!createSession(path, &result.error))
            return result;
        created = true;
    } else {
        const Mark mark = markOf(path);
        if (mark.kind == Mark::Kind::Unreadable) {
            result.error = mark.reason;
            return result;
        }
        if (mark.kind == Mark::Kind::Foreign) {
            result.status = SessionOpenResult::Status::NotOurs;
            result.error = mark.reason;
            return result;
        }
    }
    LogGuard log(path);

    d->connection = QStringLiteral("qelvo-session-") + QString::number(++connectionSerial);
    d->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->connection);
    d->db.setDatabaseName(path);
    // Another process that has the file open holds its lock until it ends; waiting longer than a
    // moment would only stall the start.
    d->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=200"));
    if (!d->db.open()) {
        result.error = describe(d->db.lastError());
        d->release();
        return result;
    }

    QSqlError sqlError;
    QString reason;
    bool damaged = false;
    const auto failed = [&](const QSqlError& e) {
        sqlError = e;
        damaged = isDamage(e);
        reason = describe(e);
        return false;
    };
    const auto run = [&](const QString& sql) {
        QSqlQuery q(d->db);
        return q.exec(sql) || failed(q.lastError());
    };
    const auto value = [&](const QString& sql, QVariant* v) {
        QSqlQuery q(d->db);
        if (!q.exec(sql) || !q.next())
            return failed(q.lastError());
        *v = q.value(0);
        return true;
    };

    // Only reading until the file is known to be a session of a version this one can read.
    QVariant mode, integrity, app, version;
    bool ok = value(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"), &mode)
        && value(QStringLiteral("PRAGMA quick_check"), &integrity);
    if (ok && integrity.toString() != QLatin1String("ok")) {
        ok = false;
        damaged = true;
        reason = QStringLiteral("integrity check failed: ") + integrity.toString();
    }
    ok = ok && value(QStringLiteral("PRAGMA application_id"), &app)
        && value(QStringLiteral("PRAGMA user_version"), &version);
    bool foreign = false;
    if (ok && (app.toLongLong() != applicationId || version.toLongLong() > schemaVersion)) {
        ok = false;
        foreign = true;
        reason = app.toLongLong() != applicationId ? QStringLiteral("not a Qelvo session file")
                                                   : laterVersion(version.toLongLong());
    }
    // The write lock, taken here and kept until close(), also keeps out a second store.
    ok = ok && run(QStringLiteral("PRAGMA journal_mode=WAL")) && run(QStringLiteral("PRAGMA synchronous=NORMAL"))
        && run(QStringLiteral("BEGIN IMMEDIATE")) && run(QStringLiteral("COMMIT"));
    if (ok && version.toLongLong() < schemaVersion) {
        ok = run(QStringLiteral("BEGIN"));
        for (const Upgrade& upgrade : upgrades) {
            if (ok && upgrade.to > version.toLongLong())
                ok = run(QString::fromLatin1(upgrade.sql));
        }
        ok = ok && run(QStringLiteral("PRAGMA user_version=") + QString::number(schemaVersion))
            && run(QStringLiteral("COMMIT"));
        if (!ok)
            run(QStringLiteral("ROLLBACK"));
    }
    if (ok && !d->prepareAll()) {
        ok = false;
        damaged = true;
        reason = d->error;
    }
    if (ok && !d->readState()) {
        ok = false;
        damaged = true; // the tables are not what this version wrote
        reason = d->error;
    }

    if (ok) {
        d->path = path;
        result.status = created ? SessionOpenResult::Status::Created : SessionOpenResult::Status::Opened;
        return result;
    }

    d->release();
    if (foreign) {
        result.status = SessionOpenResult::Status::NotOurs;
        result.error = reason;
        return result;
    }
    if (!damaged || isBusy(sqlError)) {
        result.error = isBusy(sqlError) ? QStringLiteral("the session file is in use by another program") : reason;
        return result;
    }
    QString moveError;
    const std::optional<QString> aside = moveAside(path, log, &moveError);
    if (!aside) {
        result.error = reason + QStringLiteral("; it could not be moved aside: ") + moveError;
        return result;
    }
    result.status = SessionOpenResult::Status::Damaged;
    result.error = reason;
    result.keptAsidePath = *aside;
    return result;
}

void SessionStore::close()
{
    if (d->db.isOpen() && !d->pendingValues.isEmpty())
        flush();
    d->release();
    d->path.clear();
}

bool SessionStore::isOpen() const
{
    return d->db.isOpen();
}

QString SessionStore::path() const
{
    return d->path;
}

QString SessionStore::errorString() const
{
    return d->error;
}

std::optional<SessionContents> SessionStore::load()
{
    if (!d->requireOpen())
        return std::nullopt;
    SessionContents c;
    QSqlQuery q(d->db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT list, url FROM url_lists ORDER BY list, idx"))) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    while (q.next())
        (q.value(0).toLongLong() == 0 ? c.collectionUrls : c.siteUrls).append(q.value(1).toString());

    if (!q.exec(QStringLiteral("SELECT id, address, title, url, found_at, found_by FROM emails ORDER BY id"))) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    QList<qint64> ids;
    ids.reserve(d->ids.size());
    c.emails.reserve(d->ids.size());
    if (!d->readRows(q, &c.emails, &ids))
        return std::nullopt;
    d->ids = std::move(ids);
    if (!q.exec(QStringLiteral("SELECT seq, address, title, url, found_at, found_by FROM held_emails ORDER BY seq"))) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    if (!d->readRows(q, &c.heldEmails, nullptr))
        return std::nullopt;
    d->held = c.heldEmails.size();

    if (!q.exec(QStringLiteral("SELECT run, position, url, reason FROM failed_pages ORDER BY id"))) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    while (q.next())
        c.failedPages.append({ runFromIndex(q.value(0).toLongLong()), q.value(1).toLongLong(), q.value(2).toString(),
            q.value(3).toString() });

    if (!q.exec(QStringLiteral("SELECT position, url, final_url FROM contact_pages WHERE run = 1 ORDER BY id"))) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    while (q.next()) {
        const qint64 position = q.value(0).toLongLong();
        // Those of a walk that began again and has not reached them are not counted.
        if (position <= d->runs[1].position)
            c.contactPages.append({ position, q.value(1).toString(), q.value(2).toString() });
    }

    if (!q.exec(QStringLiteral("SELECT request FROM harvest_request"))) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    if (q.next())
        c.harvestRequest = q.value(0).toByteArray();
    if (!q.exec(QStringLiteral("SELECT keyword, engine, page, sites, last FROM harvest_pages"))) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    while (q.next()) {
        const QString sites = q.value(3).toString();
        c.harvestPages.append({ q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(),
            sites.isEmpty() ? QStringList() : sites.split(u'\n'), q.value(4).toBool() });
    }
    if (!q.exec(QStringLiteral("SELECT engine, keyword, page, reason FROM harvest_blocks ORDER BY keyword, page"))) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    while (q.next())
        c.harvestBlocks.append({ q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toString() });

    if (!q.exec(QStringLiteral("SELECT key, value FROM session_values"))) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    while (q.next())
        c.values.insert(q.value(0).toString(), q.value(1).toString());
    for (auto it = d->pendingValues.cbegin(); it != d->pendingValues.cend(); ++it)
        c.values.insert(it.key(), it.value());

    c.collectionRun = d->runs[0];
    c.siteRun = d->runs[1];
    return c;
}

bool SessionStore::replaceUrlList(SessionRun which, const QStringList& urls)
{
    const int list = runIndex(which);
    return d->transaction([&] {
        d->deleteUrls->bindValue(0, list);
        return d->exec(*d->deleteUrls) && d->insertUrls(list, urls);
    });
}

bool SessionStore::commitPage(SessionRun run, qint64 position, const QList<EmailHit>& rows,
    const std::optional<SessionFailedPage>& failed, const QList<SessionContactPage>& contacts)
{
    const int index = runIndex(run);
    if (!d->usable())
        return false;
    if (position <= d->runs[index].position)
        return true;
    SessionRunState state = d->runs[index];
    state.active = true;
    state.paused = false;
    state.position = position;
    QList<qint64> newIds;
    newIds.reserve(rows.size());
    const bool ok = d->transaction([&] {
        if (!d->insertRows(rows, &newIds))
            return false;
        if (failed) {
            QSqlQuery& q = *d->insertFailed;
            q.bindValue(0, index);
            q.bindValue(1, position);
            q.bindValue(2, failed->url);
            q.bindValue(3, failed->reason);
            if (!d->exec(q))
                return false;
        }
        // What an earlier walk over the list counted from here on is not this walk's.
        QSqlQuery& stale = *d->deleteContactsFrom;
        stale.bindValue(0, index);
        stale.bindValue(1, position);
        if (!d->exec(stale))
            return false;
        QList<SessionContactPage> at = contacts;
        for (SessionContactPage& c : at)
            c.position = position;
        return d->insertContacts(index, at) && d->writeRun(index, state);
    });
    if (!ok)
        return false;
    d->ids.append(newIds);
    d->runs[index] = state;
    return true;
}

bool SessionStore::replaceEmails(const QList<EmailHit>& rows)
{
    QList<qint64> newIds;
    newIds.reserve(rows.size());
    const bool ok
        = d->transaction([&] { return d->exec(QStringLiteral("DELETE FROM emails")) && d->insertRows(rows, &newIds); });
    if (ok)
        d->ids = std::move(newIds);
    return ok;
}

bool SessionStore::removeEmails(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.removeIf([&](int row) { return row < 0 || row >= d->ids.size(); });
    if (rows.isEmpty())
        return d->usable();
    QList<qint64> doomed;
    doomed.reserve(rows.size());
    for (int row : rows)
        doomed.append(d->ids.at(row));
    const bool ok = d->transaction([&] { return d->deleteIds(doomed); });
    if (!ok)
        return false;
    QList<qint64> kept;
    kept.reserve(d->ids.size() - rows.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < d->ids.size(); ++i) {
        if (next < rows.size() && rows.at(next) == i)
            ++next;
        else
            kept.append(d->ids.at(i));
    }
    d->ids = std::move(kept);
    return true;
}

bool SessionStore::clearEmails()
{
    const bool ok = d->transaction([&] { return d->exec(QStringLiteral("DELETE FROM emails")); });
    if (ok)
        d->ids.clear();
    return ok;
}

qsizetype SessionStore::emailCount() const
{
    return d->ids.size();
}

bool SessionStore::holdEmails()
{
    const bool ok = d->transaction([&] {
        return d->exec(QStringLiteral("INSERT INTO held_emails(address, title, url, found_at, found_by)"
                                      " SELECT address, title, url, found_at, found_by FROM emails ORDER BY id"))
            && d->exec(QStringLiteral("DELETE FROM emails"));
    });
    if (ok) {
        d->held += d->ids.size();
        d->ids.clear();
    }
    return ok;
}

bool SessionStore::restoreHeldEmails()
{
    if (!d->usable())
        return false;
    if (d->held == 0)
        return true;
    const bool ok = d->transaction([&] {
        // The held rows go in front of those the list has gained since: their ids are moved below
        // the list's first one (SQLite's ids may be negative; new rows still get the largest + 1).
        QSqlQuery q(d->db);
        if (!q.exec(QStringLiteral("SELECT max(seq) FROM held_emails")) || !q.next())
            return d->fail(q.lastError());
        const qint64 lastHeld = q.value(0).toLongLong();
        const qint64 shift = d->ids.isEmpty() ? 0 : std::max<qint64>(0, lastHeld - d->ids.first() + 1);
        if (!q.prepare(QStringLiteral("INSERT INTO emails(id, address, title, url, found_at, found_by)"
                                      " SELECT seq - ?, address, title, url, found_at, found_by FROM held_emails")))
            return d->fail(q.lastError());
        q.addBindValue(shift);
        return d->exec(q) && d->exec(QStringLiteral("DELETE FROM held_emails"));
    });
    if (!ok)
        return false;
    d->held = 0;
    // The ids are read back; a failure here leaves the file right and only this object behind.
    if (!d->readIds()) {
        d->broken = true;
        d->brokenBy = d->error;
        return false;
    }
    return true;
}

bool SessionStore::dropHeldEmails()
{
    if (d->held == 0)
        return d->usable();
    const bool ok = d->transaction([&] { return d->exec(QStringLiteral("DELETE FROM held_emails")); });
    if (ok)
        d->held = 0;
    return ok;
}

qsizetype SessionStore::heldEmailCount() const
{
    return d->held;
}

bool SessionStore::setRunState(SessionRun run, const SessionRunState& state)
{
    const int index = runIndex(run);
    const bool ok = d->transaction([&] { return d->writeRun(index, state); });
    if (ok)
        d->runs[index] = state;
    return ok;
}

SessionRunState SessionStore::runState(SessionRun run) const
{
    return d->runs[runIndex(run)];
}

bool SessionStore::clearFailedPages()
{
    return d->transaction([&] { return d->exec(QStringLiteral("DELETE FROM failed_pages")); });
}

bool SessionStore::startHarvest(const QByteArray& request)
{
    return d->transaction([&] { return d->writeHarvest(request, {}, {}); });
}

bool SessionStore::addHarvestPage(const SessionHarvestPage& page)
{
    return d->transaction([&] { return d->insertHarvestPage(page); });
}

bool SessionStore::addHarvestBlock(const SessionHarvestBlock& block)
{
    return d->transaction([&] { return d->insertHarvestBlock(block); });
}

void SessionStore::setValue(const QString& key, const QString& value)
{
    d->pendingValues.insert(key, value);
}

bool SessionStore::flush()
{
    return d->transaction([] { return true; });
}

bool SessionStore::rewrite(const SessionContents& c)
{
    QList<qint64> newIds;
    newIds.reserve(c.emails.size());
    const bool ok = d->transaction(
        [&] {
            for (const char* table :
                { "url_lists", "emails", "held_emails", "failed_pages", "session_values", "contact_pages" }) {
                if (!d->exec(QStringLiteral("DELETE FROM ") + QLatin1String(table)))
                    return false;
            }
            for (const SessionRun run : { SessionRun::Collection, SessionRun::Sites }) {
                if (!d->insertUrls(runIndex(run), c.urls(run)) || !d->writeRun(runIndex(run), c.runState(run)))
                    return false;
            }
            for (const SessionFailedPage& f : c.failedPages) {
                d->insertFailed->bindValue(0, runIndex(f.run));
                d->insertFailed->bindValue(1, f.position);
                d->insertFailed->bindValue(2, f.url);
                d->insertFailed->bindValue(3, f.reason);
                if (!d->exec(*d->insertFailed))
                    return false;
            }
            if (!d->insertContacts(runIndex(SessionRun::Sites), c.contactPages)
                || !d->writeHarvest(c.harvestRequest, c.harvestPages, c.harvestBlocks))
                return false;
            // Values set since are written after these, and win.
            for (auto it = c.values.cbegin(); it != c.values.cend(); ++it) {
                d->putValue->bindValue(0, it.key());
                d->putValue->bindValue(1, it.value());
                if (!d->exec(*d->putValue))
                    return false;
            }
            return d->insertHeld(c.heldEmails) && d->insertRows(c.emails, &newIds);
        },
        true);
    if (!ok)
        return false;
    d->ids = std::move(newIds);
    d->held = c.heldEmails.size();
    d->runs[0] = c.collectionRun;
    d->runs[1] = c.siteRun;
    return true;
}

bool SessionStore::isFollowing() const
{
    return d->db.isOpen() && !d->broken;
}
