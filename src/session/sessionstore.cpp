#include "sessionstore.h"

#include "base/platform.h"
#include "sessionfile.h"
#include "sessionschema.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <map>

namespace {

using SessionFile::describe;

// These numbers are stored in the list and run columns and also index Private::runs, so swapping
// them would exchange the two runs in existing files.
int runIndex(SessionRun run)
{
    return run == SessionRun::Collection ? 0 : 1;
}

// Reading is lenient: a stored index other than 0 counts as the site run.
SessionRun runFromIndex(qint64 index)
{
    return index == 0 ? SessionRun::Collection : SessionRun::Sites;
}

// Rows of one page share their title and URL: keeping one copy per run of equal texts keeps a
// million loaded rows small.
void share(QString& text, const QString& previous)
{
    // The assignment of an equal text has a purpose: QString shares its buffer on copying, so
    // `text` gives up its own and refers to the one `previous` holds.
    if (text == previous)
        text = previous;
}

// An invalid time becomes NULL rather than 0, since 0 is a real moment in 1970; load() leaves
// foundAt unset for NULL.
QVariant timeValue(const QDateTime& t)
{
    return t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : QVariant();
}

} // namespace

struct SessionStore::Private {
    QString connection;
    QString path;
    QString error;
    QSqlDatabase db;
    std::optional<QSqlQuery> updateRun, insertFailed, deleteUrls, putValue, insertContact, deleteContactsFrom,
        putCrawlPage, deleteCrawlPages;
    // Statements for several rows at once, by row count: most of the cost of a row through Qt SQL
    // is per statement, not per value.
    std::map<int, QSqlQuery> inserts, deletes, urlInserts;
    QList<qint64> ids; // the id of every row, in list order
    qint64 held = 0; // rows in held_emails
    SessionRunState runs[2];
    QMap<QString, QString> pendingValues;
    bool broken = false;
    QString brokenBy;

    // Returns false so that a caller can record the error and leave in one expression.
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
            && prepare(deleteContactsFrom, QStringLiteral("DELETE FROM contact_pages WHERE run = ? AND position >= ?"))
            && prepare(putCrawlPage,
                QStringLiteral(
                    "INSERT OR REPLACE INTO crawl_pages(run, kind, key, position, data) VALUES(?, ?, ?, ?, ?)"))
            && prepare(deleteCrawlPages, QStringLiteral("DELETE FROM crawl_pages WHERE run = ?"));
    }

    bool insertCrawlPage(const SessionCrawlPage& page)
    {
        QSqlQuery& q = *putCrawlPage;
        q.bindValue(0, runIndex(page.run));
        q.bindValue(1, page.listPage ? 0 : 1);
        q.bindValue(2, page.key);
        q.bindValue(3, page.position);
        q.bindValue(4, page.data);
        return exec(q);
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

    // Returns the statement for n groups, building it on first use; null means that preparing
    // failed and `error` is set. For n = 3 and the group "?" the head is followed by ?,?,? and the
    // closing bracket. The cache knows a statement by n alone, so one cache must serve one head
    // and group. The pointer stays valid while other sizes are added, because a std::map does not
    // move its entries.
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
        // 130 rows go out as 64, 64 and 2, which takes two prepared statements. A full one binds
        // 64 * 5 = 320 values, well below 999, the lower of SQLite's default limits.
        constexpr int perStatement = 64;
        for (qsizetype from = 0; from < rows.size(); from += perStatement) {
            const int n = int(std::min<qsizetype>(perStatement, rows.size() - from));
            QSqlQuery* q = batch(inserts, n,
                QStringLiteral("INSERT INTO emails(address, title, url, found_at, found_by) VALUES"),
                QStringLiteral("(?,?,?,?,?)"));
            if (!q)
                return false;
            // Placeholders are numbered across the whole statement: the first row takes 0 to 4,
            // the second starts at 5.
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
            // SQLite reports the id of the last row inserted, and the others are counted back from
            // it: last = 130 with n = 64 gives 67 to 130. After a failure `newIds` may be partly
            // filled, so callers use it when the transaction has succeeded.
            for (qint64 id = last - n + 1; id <= last; ++id)
                newIds->append(id);
        }
        return true;
    }

    // Positions are stored from 0. The old list has to be deleted first in the same transaction,
    // since list and idx form the primary key and a leftover row would make the insert fail.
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

    // Deletes by id, not by position, so the groups do not depend on one another. An empty list
    // runs no statement.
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

    // Stores the positions as they stand in `contacts`: commitPage sets them to its own
    // beforehand, rewrite() passes on the loaded ones.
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

    // Keyword, engine and page form the key, so a page read again replaces its earlier sites. Two
    // sites a and b are stored as one text with a line feed between them, which load() splits
    // again; a site must therefore not contain one.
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

    // The engine alone is the key: a later block of the same engine replaces the earlier one, with
    // its keyword, page and reason.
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

    // Empties the three tables before writing, so that nothing of an earlier batch mixes with the
    // new one. An empty request leaves its table without a row, which load() returns as an empty
    // request. Callers run this inside a transaction.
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

    // Writes to the file alone; the caller updates `runs` after the commit, so that a rollback
    // leaves both on the old state.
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

    // Leaves the map untouched, because these writes may still be rolled back; transaction()
    // clears it after the commit.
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

    // `body` returns false to give up, with `error` set, and must not start a transaction of its
    // own, which SQLite does not nest. It should leave `ids` and `runs` alone, as a rollback
    // restores the file but not the memory.
    template <typename Body> bool transaction(Body&& body, bool healing = false)
    {
        // Healing passes over the broken state, which is how rewrite() can end it, but still needs
        // an open file.
        if (healing ? !requireOpen() : !usable())
            return false;
        // A failure to begin or commit counts like one in the body. The cause is kept in brokenBy
        // because later refusals overwrite `error`. Pending values stay for the next attempt.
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
        for (auto* q : { &updateRun, &insertFailed, &deleteUrls, &putValue, &insertContact, &deleteContactsFrom,
                 &putCrawlPage, &deleteCrawlPages })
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
        if (!SessionFile::create(path, &result.error))
            return result;
        created = true;
    } else {
        const SessionIdentity seen = SessionFile::onDisk(path);
        if (seen.kind == SessionIdentity::Kind::Unreadable) {
            result.error = seen.reason;
            return result;
        }
        if (seen.refused()) {
            result.status = SessionOpenResult::Status::NotOurs;
            result.error = seen.reason;
            return result;
        }
    }
    SessionFile::LogGuard log(path);

    d->connection = SessionFile::connectionName(QStringLiteral("qelvo-session-"));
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

    // What the file turned out to be, and the failure that stopped the opening, if any.
    SessionIdentity identity { SessionIdentity::Kind::Ours, {} };
    QSqlError sqlError;
    QString reason;
    const auto failed = [&](const QSqlError& e) {
        sqlError = e;
        reason = describe(e);
        identity.kind = SessionFile::isDamage(e) ? SessionIdentity::Kind::Damaged : SessionIdentity::Kind::Ours;
        identity.reason = reason;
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
    const auto damagedBy = [&](const QString& why) {
        identity = { SessionIdentity::Kind::Damaged, why };
        reason = why;
        return false;
    };

    // Only reading until the file is known to be a session of a version this one can read: under
    // the lock, with any log replayed, what SQLite reads is what the file is.
    QVariant mode, integrity, app, version;
    bool ok = value(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"), &mode)
        && value(QStringLiteral("PRAGMA quick_check"), &integrity);
    if (ok && integrity.toString() != QLatin1String("ok"))
        ok = damagedBy(QStringLiteral("integrity check failed: ") + integrity.toString());
    ok = ok && value(QStringLiteral("PRAGMA application_id"), &app)
        && value(QStringLiteral("PRAGMA user_version"), &version);
    if (ok) {
        identity = SessionFile::identity(app.toLongLong(), version.toLongLong());
        ok = !identity.refused();
        if (!ok)
            reason = identity.reason;
    }
    // The write lock, taken here and kept until close(), also keeps out a second store.
    ok = ok && run(QStringLiteral("PRAGMA journal_mode=WAL")) && run(QStringLiteral("PRAGMA synchronous=NORMAL"))
        && run(QStringLiteral("BEGIN IMMEDIATE")) && run(QStringLiteral("COMMIT"));
    if (ok && version.toLongLong() < SessionSchema::version()) {
        ok = run(QStringLiteral("BEGIN")) && SessionSchema::build(version.toLongLong(), run)
            && run(QStringLiteral("COMMIT"));
        if (!ok)
            run(QStringLiteral("ROLLBACK"));
    }
    // Tables that are not what this version wrote.
    if (ok && !(d->prepareAll() && d->readState()))
        ok = damagedBy(d->error);

    if (ok) {
        d->path = path;
        result.status = created ? SessionOpenResult::Status::Created : SessionOpenResult::Status::Opened;
        return result;
    }

    d->release();
    if (identity.refused()) {
        result.status = SessionOpenResult::Status::NotOurs;
        result.error = reason;
        return result;
    }
    if (identity.kind != SessionIdentity::Kind::Damaged || SessionFile::isBusy(sqlError)) {
        result.error
            = SessionFile::isBusy(sqlError) ? QStringLiteral("the session file is in use by another program") : reason;
        return result;
    }
    QString moveError;
    const std::optional<QString> aside = SessionFile::moveAside(path, log, &moveError);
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
    // Values set since the last transaction would otherwise be lost. After a failed write flush()
    // refuses, and they are dropped with the rest.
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

    if (!q.exec(QStringLiteral("SELECT run, kind, key, position, data FROM crawl_pages ORDER BY run, kind, key"))) {
        d->fail(q.lastError());
        return std::nullopt;
    }
    while (q.next()) {
        c.crawlPages.append({ runFromIndex(q.value(0).toLongLong()), q.value(1).toLongLong() == 0,
            q.value(2).toString(), q.value(3).toLongLong(), q.value(4).toByteArray() });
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

// Old and new list change places in one transaction, so a failure keeps the old one. The run's
// position is not touched: a run that begins again has to set it back with setRunState, or
// commitPage takes its first pages for pages already stored.
bool SessionStore::replaceUrlList(SessionRun which, const QStringList& urls)
{
    const int list = runIndex(which);
    return d->transaction([&] {
        d->deleteUrls->bindValue(0, list);
        return d->exec(*d->deleteUrls) && d->insertUrls(list, urls);
    });
}

// Rows, failure, contact pages and the new position reach the file together. A run that goes on
// after a kill starts at the position after the stored one, and so neither misses rows nor stores
// them twice.
bool SessionStore::commitPage(SessionRun run, qint64 position, const QList<EmailHit>& rows,
    const std::optional<SessionFailedPage>& failed, const QList<SessionContactPage>& contacts)
{
    const int index = runIndex(run);
    if (!d->usable())
        return false;
    // With the run at 5, a commit for 5 or less succeeds without writing its rows, so repeating a
    // page does no harm. The check for a usable store comes before it, so that a broken one is
    // still reported.
    if (position <= d->runs[index].position)
        return true;
    // Starts from the current state so that resumeIndex is carried over; the change is made in a
    // copy, because `runs` may follow only after the commit.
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
        // The page committed decides the position, whatever the caller filled in, so the later
        // deletion by position finds these entries.
        QList<SessionContactPage> at = contacts;
        for (SessionContactPage& c : at)
            c.position = position;
        return d->insertContacts(index, at) && d->writeRun(index, state);
    });
    if (!ok)
        return false;
    // Added at the end because new ids are higher than the ones before, which is also the order
    // load() reads them in.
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

// Takes row indexes in any order. They are sorted and freed of duplicates for the merge further
// down, and those outside the list are dropped before they could reach `ids`.
bool SessionStore::removeEmails(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.removeIf([&](int row) { return row < 0 || row >= d->ids.size(); });
    // With nothing left to delete the answer still tells whether the store accepts changes.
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
    // Walks the ids and the sorted rows side by side in one pass. With ids 10, 11, 12, 13 and rows
    // 1 and 3, the ones at 1 and 3 are skipped and 10 and 12 stay, in their order.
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

// Leaves the run positions and URL lists as they are.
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

bool SessionStore::storeCrawlPage(const SessionCrawlPage& page)
{
    return d->transaction([&] { return d->insertCrawlPage(page); });
}

bool SessionStore::clearCrawlPages(SessionRun run)
{
    return d->transaction([&] {
        d->deleteCrawlPages->bindValue(0, runIndex(run));
        return d->exec(*d->deleteCrawlPages);
    });
}

bool SessionStore::setRunState(SessionRun run, const SessionRunState& state)
{
    const int index = runIndex(run);
    const bool ok = d->transaction([&] {
        if (!state.active) {
            d->deleteCrawlPages->bindValue(0, index);
            if (!d->exec(*d->deleteCrawlPages))
                return false;
        }
        return d->writeRun(index, state);
    });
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

// Stores the request and, by passing empty lists, clears the pages and blocks of an earlier batch
// in the same transaction.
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

// Writes nothing by itself: the value goes out with the next transaction, so it can be committed
// together with the page it belongs to. It has to be set while the session is open, since open()
// and close() both empty the map. A second value for a key replaces the first.
void SessionStore::setValue(const QString& key, const QString& value)
{
    d->pendingValues.insert(key, value);
}

// The body has nothing to do; the transaction itself writes the pending values.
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
            for (const char* table : { "url_lists", "emails", "held_emails", "failed_pages", "session_values",
                     "contact_pages", "crawl_pages" }) {
                if (!d->exec(QStringLiteral("DELETE FROM ") + QLatin1String(table)))
                    return false;
            }
            for (const SessionRun run : { SessionRun::Collection, SessionRun::Sites }) {
                if (!d->insertUrls(runIndex(run), c.urls(run)) || !d->writeRun(runIndex(run), c.runState(run)))
                    return false;
            }
            for (const SessionCrawlPage& page : c.crawlPages) {
                if (!d->insertCrawlPage(page))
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

// False tells the owner that the file lags behind its lists, because it is closed or because a
// write failed; in the second case rewrite() can bring it level again.
bool SessionStore::isFollowing() const
{
    return d->db.isOpen() && !d->broken;
}
