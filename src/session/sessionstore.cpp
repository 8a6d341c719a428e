#include "sessionstore.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <map>
#include <unistd.h>

namespace {

// "Qelv": tells a session file from any other SQLite database.
constexpr qint64 applicationId = 0x51656C76;
constexpr qint64 schemaVersion = 1;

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
    "INSERT INTO runs VALUES(0, 0, 0, 0, 0)",
    "INSERT INTO runs VALUES(1, 0, 0, 0, 0)",
};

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
        m_held = ::link(QFile::encodeName(m_log).constData(), QFile::encodeName(m_kept).constData()) == 0
            || QFile::copy(m_log, m_kept);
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

} // namespace

struct SessionStore::Private {
    QString connection;
    QString path;
    QString error;
    QSqlDatabase db;
    std::optional<QSqlQuery> updateRun, insertFailed, deleteUrls, putValue;
    // Statements for several rows at once, by row count: most of the cost of a row through Qt SQL
    // is per statement, not per value.
    std::map<int, QSqlQuery> inserts, deletes, urlInserts;
    QList<qint64> ids; // the id of every row, in list order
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
            && prepare(putValue, QStringLiteral("INSERT OR REPLACE INTO session_values(key, value) VALUES(?, ?)"));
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
                q->bindValue(v++, hit.sourceTitle);
                q->bindValue(v++, hit.sourceUrl);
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
        for (auto* q : { &updateRun, &insertFailed, &deleteUrls, &putValue })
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
    // An empty file is what a process killed before its first transaction leaves: nothing to keep.
    const bool fresh = !info.exists() || info.size() == 0;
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

    // Only reading until the file is known to be a session: another program's database must be
    // moved aside exactly as it was.
    QVariant mode, integrity, app, version, tables;
    bool ok = value(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"), &mode)
        && value(QStringLiteral("PRAGMA quick_check"), &integrity);
    if (ok && integrity.toString() != QLatin1String("ok")) {
        ok = false;
        damaged = true;
        reason = QStringLiteral("integrity check failed: ") + integrity.toString();
    }
    ok = ok && value(QStringLiteral("PRAGMA application_id"), &app)
        && value(QStringLiteral("PRAGMA user_version"), &version)
        && value(QStringLiteral("SELECT count(*) FROM sqlite_master"), &tables);
    const bool blank = ok && app.toLongLong() == 0 && version.toLongLong() == 0 && tables.toLongLong() == 0;
    if (ok && !blank && (app.toLongLong() != applicationId || version.toLongLong() != schemaVersion)) {
        ok = false;
        damaged = true;
        reason = app.toLongLong() != applicationId
            ? QStringLiteral("not a session file")
            : QStringLiteral("session file of another version (") + version.toString() + u')';
    }
    // The write lock, taken here and kept until close(), also keeps out a second store.
    ok = ok && run(QStringLiteral("PRAGMA journal_mode=WAL")) && run(QStringLiteral("PRAGMA synchronous=NORMAL"))
        && run(QStringLiteral("BEGIN IMMEDIATE")) && run(QStringLiteral("COMMIT"));
    bool created = false;
    if (ok && blank) {
        ok = run(QStringLiteral("BEGIN"));
        for (const char* statement : schema)
            ok = ok && run(QString::fromLatin1(statement));
        ok = ok && run(QStringLiteral("PRAGMA application_id=") + QString::number(applicationId))
            && run(QStringLiteral("PRAGMA user_version=") + QString::number(schemaVersion))
            && run(QStringLiteral("COMMIT"));
        if (!ok)
            run(QStringLiteral("ROLLBACK"));
        created = ok;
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
        result.status = created || fresh ? SessionOpenResult::Status::Created : SessionOpenResult::Status::Opened;
        return result;
    }

    d->release();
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
    EmailHit previous;
    while (q.next()) {
        ids.append(q.value(0).toLongLong());
        EmailHit hit;
        hit.address = q.value(1).toString();
        hit.sourceTitle = q.value(2).toString();
        hit.sourceUrl = q.value(3).toString();
        const QVariant at = q.value(4);
        if (!at.isNull())
            hit.foundAt = QDateTime::fromMSecsSinceEpoch(at.toLongLong(), Qt::UTC);
        hit.foundBy = q.value(5).toString();
        share(hit.sourceTitle, previous.sourceTitle);
        share(hit.sourceUrl, previous.sourceUrl);
        share(hit.foundBy, previous.foundBy);
        previous = hit;
        c.emails.append(std::move(hit));
    }
    if (q.lastError().isValid()) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    d->ids = std::move(ids);

    if (!q.exec(QStringLiteral("SELECT run, position, url, reason FROM failed_pages ORDER BY id"))) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    while (q.next())
        c.failedPages.append({ runFromIndex(q.value(0).toLongLong()), q.value(1).toLongLong(), q.value(2).toString(),
            q.value(3).toString() });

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

bool SessionStore::commitPage(
    SessionRun run, qint64 position, const QList<EmailHit>& rows, const std::optional<SessionFailedPage>& failed)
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
        return d->writeRun(index, state);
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
            for (const char* table : { "url_lists", "emails", "failed_pages", "session_values" }) {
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
            // Values set since are written after these, and win.
            for (auto it = c.values.cbegin(); it != c.values.cend(); ++it) {
                d->putValue->bindValue(0, it.key());
                d->putValue->bindValue(1, it.value());
                if (!d->exec(*d->putValue))
                    return false;
            }
            return d->insertRows(c.emails, &newIds);
        },
        true);
    if (!ok)
        return false;
    d->ids = std::move(newIds);
    d->runs[0] = c.collectionRun;
    d->runs[1] = c.siteRun;
    return true;
}

bool SessionStore::isFollowing() const
{
    return d->db.isOpen() && !d->broken;
}
