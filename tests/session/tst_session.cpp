#include "models/emailkey.h"
#include "models/emaillistmodel.h"
#include "session/sessionresume.h"
#include "session/sessionstore.h"
#include "sessionpages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using Status = SessionOpenResult::Status;

namespace {

// An unreadable file gives a marker text, not empty bytes, so it cannot pass for an empty file in
// a comparison.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Replaces the whole file, since WriteOnly truncates it; a short write counts as failure.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Hidden files are included and the names sorted, so comparing two listings shows any companion
// file that appeared or went away.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The time is fixed and the URL is derived from the address, so two rows made separately from the
// same address and title are equal. That lets tests write expected lists as bare addresses.
EmailHit hit(const QString& address, const QString& title = QStringLiteral("标题"))
{
    return { address, title, QStringLiteral("http://127.0.0.1/") + address, QStringLiteral("正则"),
        QDateTime::fromMSecsSinceEpoch(1'700'000'000'000) };
}

QList<EmailHit> hits(std::initializer_list<const char*> addresses)
{
    QList<EmailHit> list;
    for (const char* a : addresses)
        list.append(hit(QString::fromUtf8(a)));
    return list;
}

// Runs SQL on a session file through a connection of its own, with no store holding it.
bool runSql(const QString& path, const QStringList& statements)
{
    // Turns false when the file cannot be opened or a statement fails. The statements after that
    // are skipped, so a half-done change is reported and not built upon.
    bool ok = true;
    {
        // The connection and the queries live in this inner block because removeDatabase expects
        // no object to be using the connection any more. Without the block, db would still exist
        // when the name is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-side"));
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString& sql : statements) {
            QSqlQuery q(db);
            if (ok && !q.exec(sql)) {
                qWarning() << sql << q.lastError().text();
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-side"));
    return ok;
}

// The tables of a session file as SQLite keeps them, by name, and its version last.
QStringList schemaOf(const QString& path)
{
    QStringList schema;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-schema"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
            while (q.next())
                schema.append(q.value(0).toString() + u' ' + q.value(1).toString() + u' ' + q.value(2).toString());
            if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
                schema.append(u"version "_qs + q.value(0).toString());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-schema"));
    return schema;
}

// The rows of pages 1 to position in order, made by the same function the helper process uses.
// Position 3 gives 1 + 2 + 3 = 6 rows; page 6 would add none, because 6 % 6 is 0.
QList<EmailHit> committedPrefix(qint64 position)
{
    QList<EmailHit> rows;
    for (qint64 p = 1; p <= position; ++p)
        rows.append(SessionPages::rows(p));
    return rows;
}

} // namespace

class TstSession : public QObject {
    Q_OBJECT
private slots:
    void init();

    void roundTrip();
    void batchSearchKeptAndUpgraded();
    void crawlPagesKeptWhileTheRunGoesOn();
    void upgradeMakesTheNewSchema_data();
    void upgradeMakesTheNewSchema();
    void commitIsOncePerPosition();
    void failedCommitLeavesNothing();
    void rowEdits();
    void heldRowsUntilDropped();
    void duplicateRemovalFollowsTheList_data();
    void duplicateRemovalFollowsTheList();
    void damagedFileKeptAside_data();
    void damagedFileKeptAside();
    void notOursLeftAlone_data();
    void notOursLeftAlone();
    void cannotOpen();
    void killedCreationLeftoversRemoved();
    void resumeDecision_data();
    void resumeDecision();
    void killedWhileCommitting();

private:
    // Held by pointer so that init can put a new directory in its place; the assignment destroys
    // the old one and its files with it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TstSession::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Only the path is set here. The file does not exist until a test creates it, which is why a
    // first open reports Created.
    m_path = m_dir->filePath(QStringLiteral("qelvo-session.db"));
}

// Writes something of each kind the store holds, destroys the store, and compares what a new one
// reads from the file.
void TstSession::roundTrip()
{
    const QStringList collection { u"http://127.0.0.1/a?x=1&y=中"_qs, u"http://127.0.0.1/b"_qs };
    const QStringList sites { u"http://127.0.0.2"_qs };
    QList<EmailHit> page1 = hits({ "a@x.cn", "b@x.cn" });
    page1[1].foundAt = QDateTime(); // a time not known stays unknown
    page1[1].foundBy.clear();
    // Quotes, a line break and Chinese text in a title must come back unchanged, which they would
    // not if values were pasted into the SQL text. The URL is passed on as it was.
    page1[1].setSource(u"带'引号\"的\n标题"_qs, page1[1].sourceUrl());
    const SessionRunState paused { true, true, 2, 2 };
    {
        SessionStore store;
        QCOMPARE(store.open(m_path).status, Status::Created);
        QVERIFY(store.replaceUrlList(SessionRun::Collection, collection));
        QVERIFY(store.replaceUrlList(SessionRun::Sites, sites));
        QVERIFY(store.commitPage(SessionRun::Collection, 1, page1));
        QVERIFY(store.commitPage(SessionRun::Collection, 2, {},
            SessionFailedPage { SessionRun::Collection, 2, collection[1], u"HTTP 500"_qs }));
        QVERIFY(store.commitPage(SessionRun::Sites, 1, hits({ "s@y.cn" })));
        QVERIFY(store.setRunState(SessionRun::Collection, paused));
        // No commit follows these two values, so they have to reach the file by the time the store
        // is destroyed at the end of the block.
        store.setValue(u"status1"_qs, u"任务进行中"_qs);
        store.setValue(u"status2"_qs, u"正在扫描"_qs);
    }
    SessionStore store;
    QCOMPARE(store.open(m_path).status, Status::Opened);
    const std::optional<SessionContents> c = store.load();
    QVERIFY(c);
    QCOMPARE(c->collectionUrls, collection);
    QCOMPARE(c->siteUrls, sites);
    // Rows of both runs form one list in the order of their commits, so the site run's row follows
    // the two of the collection run.
    QCOMPARE(c->emails, page1 + hits({ "s@y.cn" }));
    // Rows that follow one another with the same title and URL come back holding them once.
    for (qsizetype i = 1; i < c->emails.size(); ++i) {
        const EmailHit& a = c->emails.at(i - 1);
        const EmailHit& b = c->emails.at(i);
        // Checked in both directions: neighbours with equal title and URL have equal sources, and
        // neighbours that differ in either have different ones.
        QCOMPARE(a.source() == b.source(), a.sourceTitle() == b.sourceTitle() && a.sourceUrl() == b.sourceUrl());
    }
    QCOMPARE(c->collectionRun, paused);
    // No setRunState was called for this run. Committing its page 1 alone marked it as under way
    // and moved its position to 1.
    QCOMPARE(c->siteRun, (SessionRunState { true, false, 1, 0 }));
    QCOMPARE(
        c->failedPages, (QList<SessionFailedPage> { { SessionRun::Collection, 2, collection[1], u"HTTP 500"_qs } }));
    QCOMPARE(c->values.value(u"status1"_qs), u"任务进行中"_qs);
    QCOMPARE(c->values.value(u"status2"_qs), u"正在扫描"_qs);
    QCOMPARE(store.emailCount(), 3);

    // A second store on the same file would write behind the first one's back.
    SessionStore second;
    // The first store still has the file open. The second is refused with CannotOpen, not Damaged,
    // so the file is not moved away from under its owner; after the close below, the same call
    // succeeds.
    const SessionOpenResult refused = second.open(m_path);
    QCOMPARE(refused.status, Status::CannotOpen);
    QVERIFY(!refused.error.isEmpty());
    QVERIFY(QFile::exists(m_path));
    store.close();
    QCOMPARE(second.open(m_path).status, Status::Opened);
}

// A batch search's request, pages and blocks come back; a new batch forgets the old one's; a file of
// the version before batches is brought up to this one with its rows intact.
void TstSession::batchSearchKeptAndUpgraded()
{
    const SessionHarvestPage page1 { 0, 4, 1, { u"http://127.0.0.1:81/"_qs, u"http://127.0.0.2/x"_qs }, false };
    const SessionHarvestPage page2 { 0, 4, 2, {}, true };
    const SessionHarvestBlock block { 5, 1, 2, u"验证"_qs };
    {
        SessionStore store;
        QVERIFY(store.open(m_path).ok());
        QVERIFY(store.commitPage(SessionRun::Sites, 1, hits({ "a@x.cn" })));
        QVERIFY(store.startHarvest("old"));
        QVERIFY(store.addHarvestPage({ 3, 3, 3, { u"http://old/"_qs }, false }));
        QVERIFY(store.startHarvest("{\"keywords\":[\"k\"]}"));
        QVERIFY(store.addHarvestPage(page1));
        QVERIFY(store.addHarvestPage(page2));
        QVERIFY(store.addHarvestBlock(block));
    }
    {
        SessionStore store;
        QCOMPARE(store.open(m_path).status, Status::Opened);
        const std::optional<SessionContents> c = store.load();
        QVERIFY(c);
        QCOMPARE(c->harvestRequest, QByteArray("{\"keywords\":[\"k\"]}"));
        QCOMPARE(c->harvestPages, (QList<SessionHarvestPage> { page1, page2 }));
        QCOMPARE(c->harvestBlocks, QList<SessionHarvestBlock> { block });
        // A rewrite keeps them.
        QVERIFY(store.rewrite(*c));
        QCOMPARE(store.load()->harvestPages, c->harvestPages);
    }
    // The file as the version before batches left it.
    QVERIFY(runSql(m_path,
        { u"DROP TABLE harvest_request"_qs, u"DROP TABLE harvest_pages"_qs, u"DROP TABLE harvest_blocks"_qs,
            u"DROP TABLE held_emails"_qs, u"DROP TABLE crawl_pages"_qs, u"PRAGMA user_version=2"_qs }));
    SessionStore store;
    QCOMPARE(store.open(m_path).status, Status::Opened);
    const std::optional<SessionContents> c = store.load();
    QVERIFY(c);
    QCOMPARE(c->emails, hits({ "a@x.cn" }));
    QVERIFY(c->harvestPages.isEmpty());
    QVERIFY(store.addHarvestPage(page1));
    QCOMPARE(store.load()->harvestPages, QList<SessionHarvestPage> { page1 });
}

// What a crawl read stays until its run ends: a page stored again under its key replaces the earlier
// record, each run keeps its own, a rewrite keeps them, and a run that ends or starts anew drops its own.
void TstSession::crawlPagesKeptWhileTheRunGoesOn()
{
    const SessionCrawlPage list { SessionRun::Sites, true, u"1"_qs, 1, "list" };
    const SessionCrawlPage linked { SessionRun::Sites, false, u"http://127.0.0.1/a"_qs, 0, "old" };
    const SessionCrawlPage again { SessionRun::Sites, false, u"http://127.0.0.1/a"_qs, 0, "new" };
    const SessionCrawlPage other { SessionRun::Collection, false, u"http://127.0.0.1/a"_qs, 0, "detail" };
    {
        SessionStore store;
        QVERIFY(store.open(m_path).ok());
        QVERIFY(store.setRunState(SessionRun::Sites, { true, false, 0, 0 }));
        for (const SessionCrawlPage& page : { list, linked, again, other })
            QVERIFY(store.storeCrawlPage(page));
    }
    SessionStore store;
    QVERIFY(store.open(m_path).ok());
    std::optional<SessionContents> c = store.load();
    QVERIFY(c);
    QCOMPARE(c->crawlPages, (QList<SessionCrawlPage> { other, list, again }));
    QVERIFY(store.rewrite(*c));
    QCOMPARE(store.load()->crawlPages, c->crawlPages);
    // A run that goes on keeps them; one that ends does not.
    QVERIFY(store.setRunState(SessionRun::Sites, { true, false, 3, 0 }));
    QCOMPARE(store.load()->crawlPages.size(), 3);
    QVERIFY(store.setRunState(SessionRun::Sites, { false, false, 3, 0 }));
    QCOMPARE(store.load()->crawlPages, QList<SessionCrawlPage> { other });
    QVERIFY(store.clearCrawlPages(SessionRun::Collection));
    QVERIFY(store.load()->crawlPages.isEmpty());
}

void TstSession::upgradeMakesTheNewSchema_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("newer"); // the tables a file of that version lacks
    const QStringList batch { u"harvest_request"_qs, u"harvest_pages"_qs, u"harvest_blocks"_qs };
    const QStringList held { u"held_emails"_qs, u"crawl_pages"_qs };
    QTest::newRow("1") << 1 << QStringList { u"contact_pages"_qs } + batch + held;
    QTest::newRow("2") << 2 << batch + held;
    QTest::newRow("3") << 3 << held;
    QTest::newRow("4") << 4 << QStringList { u"crawl_pages"_qs };
}

// A file of any earlier version is brought up to the tables a new file gets, with its rows kept.
void TstSession::upgradeMakesTheNewSchema()
{
    QFETCH(int, version);
    QFETCH(QStringList, newer);
    {
        SessionStore store;
        QVERIFY(store.open(m_path).ok());
        QVERIFY(store.commitPage(SessionRun::Collection, 1, hits({ "a@x.cn", "b@x.cn" })));
    }
    const QStringList fresh = schemaOf(m_path);
    QVERIFY(fresh.size() > newer.size());
    QStringList older;
    for (const QString& table : newer)
        older.append(u"DROP TABLE "_qs + table);
    older.append(u"PRAGMA user_version="_qs + QString::number(version));
    QVERIFY(runSql(m_path, older));
    QVERIFY(schemaOf(m_path) != fresh);

    SessionStore store;
    QCOMPARE(store.open(m_path).status, Status::Opened);
    QCOMPARE(store.load()->emails, hits({ "a@x.cn", "b@x.cn" }));
    store.close();
    QCOMPARE(schemaOf(m_path), fresh);
}

// A commit at or below the stored position succeeds but adds nothing. After pages 1 and 2,
// repeating 2 and then 1 leaves two rows, so a restarted run may repeat its last page without
// doubling it.
void TstSession::commitIsOncePerPosition()
{
    SessionStore store;
    QVERIFY(store.open(m_path).ok());
    QVERIFY(store.commitPage(SessionRun::Collection, 1, hits({ "a@x.cn" })));
    QVERIFY(store.commitPage(SessionRun::Collection, 2, hits({ "b@x.cn" })));
    // Replayed after a restart: already in the file.
    QVERIFY(store.commitPage(SessionRun::Collection, 2, hits({ "b@x.cn" })));
    QVERIFY(store.commitPage(SessionRun::Collection, 1, hits({ "a@x.cn" })));
    // The other run counts its own positions.
    QVERIFY(store.commitPage(SessionRun::Sites, 1, hits({ "s@x.cn" })));
    QVERIFY(store.commitPage(SessionRun::Collection, 3, hits({ "c@x.cn" })));
    // One row per accepted page, in commit order across both runs: the repeated pages left no
    // trace.
    QCOMPARE(store.load()->emails, hits({ "a@x.cn", "b@x.cn", "s@x.cn", "c@x.cn" }));

    // A new run starts its positions again.
    QVERIFY(store.setRunState(SessionRun::Collection, { true, false, 0, 0 }));
    QVERIFY(store.commitPage(SessionRun::Collection, 1, hits({ "a@x.cn" })));
    store.close();
    QVERIFY(store.open(m_path).ok());
    QCOMPARE(store.load()->emails, hits({ "a@x.cn", "b@x.cn", "s@x.cn", "c@x.cn", "a@x.cn" }));
    QCOMPARE(store.runState(SessionRun::Collection).position, 1);
}

void TstSession::failedCommitLeavesNothing()
{
    {
        SessionStore store;
        // Opened and closed just to create the tables, since the trigger below needs the emails
        // table to exist.
        QVERIFY(store.open(m_path).ok());
    }
    // A write that fails half-way through a page: the third row cannot be stored.
    QVERIFY(runSql(m_path,
        { u"CREATE TRIGGER refuse BEFORE INSERT ON emails WHEN NEW.address = 'bad@x.cn'"
          " BEGIN SELECT RAISE(ABORT, 'refused'); END"_qs }));
    SessionStore store;
    QCOMPARE(store.open(m_path).status, Status::Opened);
    QVERIFY(store.replaceUrlList(SessionRun::Collection, { u"u1"_qs, u"u2"_qs, u"u3"_qs }));
    QVERIFY(store.commitPage(SessionRun::Collection, 1, hits({ "a@x.cn" })));
    // Set before the commit that fails, to show that a waiting value is not lost along with the
    // page.
    store.setValue(u"status1"_qs, u"page 2"_qs);
    // The rows b and c go in before the third is refused. They, the failed-page record and the new
    // position have to be undone together, or a retry of page 2 would store b and c twice.
    QVERIFY(!store.commitPage(SessionRun::Collection, 2, hits({ "b@x.cn", "c@x.cn", "bad@x.cn" }),
        SessionFailedPage { SessionRun::Collection, 2, u"u2"_qs, u"r"_qs }));
    QVERIFY(store.errorString().contains(u"refused"_qs));
    // From here the file lags behind the list in memory. Row numbers no longer mean the same in
    // both, so the store refuses further changes until rewrite brings them together.
    QVERIFY(!store.isFollowing());
    // Page 2 is in the list in memory but not in the file: storing page 3, or removing row 1 (which
    // would be another row in the file), would leave the file a list that never was.
    QVERIFY(!store.commitPage(SessionRun::Collection, 3, hits({ "d@x.cn" })));
    QVERIFY(!store.removeEmails({ 1 }));
    QVERIFY(!store.clearEmails());

    // Reading still works while the store refuses changes, and shows the state after page 1.
    SessionContents whole = *store.load();
    QCOMPARE(whole.emails, hits({ "a@x.cn" }));
    QCOMPARE(whole.collectionRun.position, 1);
    QVERIFY(whole.failedPages.isEmpty());
    QCOMPARE(whole.values.value(u"status1"_qs), u"page 2"_qs); // still waiting to be written

    // The lists in memory, written whole, and the file follows them again.
    whole.emails = hits({ "a@x.cn", "b@x.cn", "c@x.cn", "x@x.cn" });
    whole.collectionRun.position = 2;
    QVERIFY(store.rewrite(whole));
    QVERIFY(store.isFollowing());
    QVERIFY(store.removeEmails({ 1 }));
    QVERIFY(store.commitPage(SessionRun::Collection, 3, hits({ "d@x.cn" })));
    store.close();
    QVERIFY(store.open(m_path).ok());
    const SessionContents c = *store.load();
    QCOMPARE(c.emails, hits({ "a@x.cn", "c@x.cn", "x@x.cn", "d@x.cn" }));
    QCOMPARE(c.collectionRun.position, 3);
    QCOMPARE(c.collectionUrls, (QStringList { u"u1"_qs, u"u2"_qs, u"u3"_qs }));
    QCOMPARE(c.values.value(u"status1"_qs), u"page 2"_qs);
}

// Applies edits between commits and reopens the file, to show that row numbers keep meaning
// positions in the current list after removals, replacement and clearing.
void TstSession::rowEdits()
{
    SessionStore store;
    QVERIFY(store.open(m_path).ok());
    QVERIFY(store.commitPage(SessionRun::Sites, 1, hits({ "a@x.cn", "b@x.cn", "a@x.cn", "c@x.cn" })));
    QVERIFY(store.commitPage(SessionRun::Sites, 2, hits({ "d@x.cn", "b@x.cn" })));
    // Numbers refer to the list before the call, here a, b, a, c, d, b. Rows 4 and 0 go, leaving
    // b, a, c, b. The repeated 4 removes nothing more, and 99 and -1 are ignored without making
    // the call fail.
    QVERIFY(store.removeEmails({ 4, 0, 4, 99, -1 }));
    QCOMPARE(store.load()->emails, hits({ "b@x.cn", "a@x.cn", "c@x.cn", "b@x.cn" }));
    QVERIFY(store.replaceEmails(hits({ "b@x.cn", "a@x.cn", "c@x.cn" })));
    QVERIFY(store.commitPage(SessionRun::Sites, 3, hits({ "e@x.cn" })));
    QVERIFY(store.removeEmails({ 0 }));
    store.close();
    QVERIFY(store.open(m_path).ok());
    QCOMPARE(store.load()->emails, hits({ "a@x.cn", "c@x.cn", "e@x.cn" }));
    QVERIFY(store.replaceUrlList(SessionRun::Collection, { u"x"_qs, u"y"_qs }));
    // The second list replaces the first whole; a leftover "y" would show in the last comparison.
    QVERIFY(store.replaceUrlList(SessionRun::Collection, { u"z"_qs }));
    QVERIFY(store.clearEmails());
    // Removing a row from an empty list is no error, just as numbers out of range were ignored
    // above.
    QVERIFY(store.removeEmails({ 0 }));
    QVERIFY(store.commitPage(SessionRun::Sites, 4, hits({ "f@x.cn" })));
    store.close();
    QVERIFY(store.open(m_path).ok());
    QCOMPARE(store.load()->emails, hits({ "f@x.cn" }));
    QCOMPARE(store.load()->collectionUrls, QStringList { u"z"_qs });
}

// The rows of a clear that can be undone stay in the file, across a close as across a crash, until
// they go back in front of the rows found since or are dropped; the ids follow either way.
void TstSession::heldRowsUntilDropped()
{
    {
        SessionStore store;
        QVERIFY(store.open(m_path).ok());
        QVERIFY(store.commitPage(SessionRun::Sites, 1, hits({ "a@x.cn", "b@x.cn" })));
        QVERIFY(store.holdEmails());
        QCOMPARE(store.emailCount(), 0);
        QCOMPARE(store.heldEmailCount(), 2);
        QVERIFY(store.commitPage(SessionRun::Sites, 2, hits({ "c@x.cn" })));
        QVERIFY(store.holdEmails()); // a second clear adds its rows after the first one's
        QVERIFY(store.commitPage(SessionRun::Sites, 3, hits({ "d@x.cn" })));
    }
    SessionStore store;
    QVERIFY(store.open(m_path).ok());
    QCOMPARE(store.heldEmailCount(), 3);
    std::optional<SessionContents> c = store.load();
    QCOMPARE(c->emails, hits({ "d@x.cn" }));
    QCOMPARE(c->heldEmails, hits({ "a@x.cn", "b@x.cn", "c@x.cn" }));
    // A rewrite keeps them.
    QVERIFY(store.rewrite(*c));
    QCOMPARE(store.load()->heldEmails, c->heldEmails);

    QVERIFY(store.restoreHeldEmails());
    QCOMPARE(store.heldEmailCount(), 0);
    QCOMPARE(store.emailCount(), 4);
    QVERIFY(store.removeEmails({ 0, 3 }));
    QVERIFY(store.commitPage(SessionRun::Sites, 4, hits({ "e@x.cn" })));
    store.close();
    QVERIFY(store.open(m_path).ok());
    c = store.load();
    QCOMPARE(c->emails, hits({ "b@x.cn", "c@x.cn", "e@x.cn" }));
    QVERIFY(c->heldEmails.isEmpty());

    QVERIFY(store.holdEmails());
    QVERIFY(store.dropHeldEmails());
    store.close();
    QVERIFY(store.open(m_path).ok());
    c = store.load();
    QVERIFY(c->emails.isEmpty());
    QVERIFY(c->heldEmails.isEmpty());
    QVERIFY(store.restoreHeldEmails()); // nothing to restore
    QVERIFY(store.commitPage(SessionRun::Sites, 5, hits({ "f@x.cn" })));
    QCOMPARE(store.load()->emails, hits({ "f@x.cn" }));
}

void TstSession::duplicateRemovalFollowsTheList_data()
{
    QTest::addColumn<bool>("exact");
    QTest::newRow("exact") << true;
    QTest::newRow("ignoring case") << false;
}

// The store follows RemoveDups by removing rows; after a restart the list is the one in memory.
void TstSession::duplicateRemovalFollowsTheList()
{
    QFETCH(bool, exact);
    const QList<EmailHit> rows
        = hits({ "a@x.cn", "B@x.cn", "a@x.cn", "b@x.cn", "STRASSE@x.de", "straße@x.de", "Straße@x.de", "c@x.cn",
            "A@X.CN", "c@x.cn", "Émile@例子.cn", "émile@例子.cn", "ÉMILE@例子.CN", "Ωmega@x.gr", "ωMEGA@X.gr" });
    EmailListModel model;
    model.append(rows);
    SessionStore store;
    QVERIFY(store.open(m_path).ok());
    QVERIFY(store.commitPage(SessionRun::Collection, 1, rows));
    // The duplicate rows are worked out before the model removes them, because the numbers refer
    // to the full list that the store still holds. After removeDuplicates they would point at
    // other rows or at none.
    QVERIFY(store.removeEmails(duplicateEmailRows(model.rows(), exact)));
    model.removeDuplicates(exact);
    store.close();
    QVERIFY(store.open(m_path).ok());
    QCOMPARE(store.load()->emails, model.rows());
}

void TstSession::damagedFileKeptAside_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << u"truncate"_qs;
    QTest::newRow("header only") << u"header"_qs;
}

// Only a file that carries the session mark is ever moved: ours, and damaged.
void TstSession::damagedFileKeptAside()
{
    QFETCH(QString, damage);
    // A lambda because the test needs a session twice. A QVERIFY that fails inside it returns from
    // the lambda only, so the size check after the first call also guards against going on with a
    // file that was not filled.
    const auto writeSession = [this] {
        SessionStore store;
        QVERIFY(store.open(m_path).ok());
        QVERIFY(store.replaceUrlList(SessionRun::Collection, SessionPages::urls()));
        for (int p = 1; p <= 300; ++p)
            QVERIFY(store.commitPage(SessionRun::Collection, p, SessionPages::rows(p)));
    };
    writeSession();
    QByteArray bytes = fileBytes(m_path);
    QVERIFY(bytes.size() > 64 * 1024);
    // The first 100 bytes of an SQLite file are its header, which holds the application id and the
    // user version. Both cuts keep it, so the file can still be recognised while its data pages
    // are incomplete.
    bytes.truncate(damage == u"truncate" ? bytes.size() / 2 : 100);
    QVERIFY(writeBytes(m_path, bytes));

    SessionStore store;
    const SessionOpenResult result = store.open(m_path);
    QVERIFY2(result.status == Status::Damaged, qPrintable(result.error));
    QVERIFY(!result.error.isEmpty());
    QVERIFY(!store.isOpen());
    QVERIFY(result.keptAsidePath.startsWith(m_path + u".damaged-"_qs));
    // The file is moved and not repaired or copied in part: the kept one has the same bytes, and
    // the old path is free.
    QCOMPARE(fileBytes(result.keptAsidePath), bytes);
    QVERIFY(!QFile::exists(m_path));

    // The place is free for a new session; a second damaged file gets a name of its own.
    QCOMPARE(store.open(m_path).status, Status::Created);
    QVERIFY(store.load()->emails.isEmpty());
    store.close();
    // The new, empty session is removed first so that writeSession creates its file from nothing
    // again.
    QVERIFY(QFile::remove(m_path));
    writeSession();
    // The argument is read in full before writeBytes opens the same path and truncates it. The cut
    // has the same length as the first one.
    QVERIFY(writeBytes(m_path, fileBytes(m_path).left(bytes.size())));
    const SessionOpenResult again = store.open(m_path);
    QCOMPARE(again.status, Status::Damaged);
    // The second file must not take the first one's name, or moving it would overwrite data that
    // was kept for the user.
    QVERIFY(again.keptAsidePath != result.keptAsidePath);
    QCOMPARE(fileBytes(result.keptAsidePath), bytes);
}

void TstSession::notOursLeftAlone_data()
{
    QTest::addColumn<QByteArray>("text"); // the file's bytes; empty: made by SQL below
    QTest::addColumn<QStringList>("sql");
    QTest::addColumn<QByteArray>("log"); // a -wal file beside it; empty: none
    QTest::addColumn<QString>("says"); // how the refusal begins
    const QString notSqlite = u"not a Qelvo session file (not an SQLite database)"_qs;
    const QString another = u"not a Qelvo session file (another program's database)"_qs;
    QTest::newRow("a URL list") << QByteArray("http://127.0.0.1/a\nhttp://127.0.0.1/b\n") << QStringList()
                                << QByteArray() << notSqlite;
    QTest::newRow("empty") << QByteArray() << QStringList() << QByteArray()
                           << u"an empty file, not a Qelvo session file"_qs;
    QTest::newRow("garbage with a log beside it")
        << QByteArray(20000, 'x') << QStringList() << QByteArray("log of the garbage") << notSqlite;
    QTest::newRow("another program's database")
        << QByteArray() << QStringList { u"CREATE TABLE notes(x)"_qs, u"INSERT INTO notes VALUES('kept')"_qs }
        << QByteArray() << another;
    QTest::newRow("another program's marked database")
        << QByteArray() << QStringList { u"PRAGMA application_id=1234"_qs, u"CREATE TABLE notes(x)"_qs } << QByteArray()
        << another;
    QTest::newRow("a blank database") << QByteArray() << QStringList { u"CREATE TABLE t(x)"_qs, u"DROP TABLE t"_qs }
                                      << QByteArray() << another;
    QTest::newRow("a later version of ours") << QByteArray() << QStringList { u"later"_qs } << QByteArray()
                                             << u"a session file of a later version of Qelvo (schema 99; "_qs;
}

// A file the program did not make is refused and left byte for byte, companions and all.
void TstSession::notOursLeftAlone()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, sql);
    QFETCH(QByteArray, log);
    QFETCH(QString, says);
    if (sql == QStringList { u"later"_qs }) {
        {
            SessionStore store;
            QVERIFY(store.open(m_path).ok());
        }
        QVERIFY(runSql(m_path, { u"PRAGMA user_version=99"_qs }));
    } else if (!sql.isEmpty()) {
        QVERIFY(runSql(m_path, sql));
    } else {
        QVERIFY(writeBytes(m_path, text));
    }
    if (!log.isEmpty())
        QVERIFY(writeBytes(m_path + u"-wal"_qs, log));
    const QStringList before = entries(m_dir->path());
    const QByteArray bytes = fileBytes(m_path);
    const QDateTime modified = QFileInfo(m_path).lastModified();

    SessionStore store;
    const SessionOpenResult result = store.open(m_path);
    QVERIFY2(result.status == Status::NotOurs, qPrintable(result.error));
    QVERIFY(!result.ok());
    QVERIFY2(result.error.startsWith(says), qPrintable(result.error));
    QVERIFY(!store.isOpen());
    QVERIFY(!store.commitPage(SessionRun::Collection, 1, hits({ "a@x.cn" })));
    QCOMPARE(fileBytes(m_path), bytes);
    QCOMPARE(QFileInfo(m_path).lastModified(), modified);
    QCOMPARE(entries(m_dir->path()), before);
    if (!log.isEmpty())
        QCOMPARE(fileBytes(m_path + u"-wal"_qs), log);
}

void TstSession::cannotOpen()
{
    SessionStore store;
    const QString missingDir = m_dir->filePath(u"no/such/dir/s.db"_qs);
    const SessionOpenResult r = store.open(missingDir);
    QCOMPARE(r.status, Status::CannotOpen);
    QVERIFY(!r.error.isEmpty());
    // After a failed open each call reports failure in its own way: false with an error text, or
    // no contents from load.
    QVERIFY(!store.commitPage(SessionRun::Collection, 1, hits({ "a@x.cn" })));
    QVERIFY(!store.errorString().isEmpty());
    QVERIFY(!store.load());

    QVERIFY(QDir(m_dir->path()).mkdir(u"adir"_qs));
    // A directory at the path is reported like any other place that cannot be opened, and is not
    // moved aside.
    QCOMPARE(store.open(m_dir->filePath(u"adir"_qs)).status, Status::CannotOpen);
    QVERIFY(QFileInfo(m_dir->filePath(u"adir"_qs)).isDir());
}

// A creation killed before its rename leaves its temporary file; the next creation removes such a
// file once it is old, and never a fresh one (another process may be building it) nor a look-alike.
void TstSession::killedCreationLeftoversRemoved()
{
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    // Writes a file and then sets its age. The second open uses ReadWrite because WriteOnly would
    // truncate it, and the time comes last because an earlier setting would be undone by the
    // write.
    const auto make = [&](const QString& name, const QDateTime& when) {
        const QString p = m_dir->filePath(name);
        QVERIFY(writeBytes(p, QByteArray("half")));
        QFile f(p);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
    };
    // The names differ from one another in one respect at a time: an old leftover, its journal, a
    // fresh one, a suffix of another form, and another session's base name. Only the first two may
    // go.
    make(u"qelvo-session.db.new-Ab3dE9"_qs, old);
    make(u"qelvo-session.db.new-Ab3dE9-journal"_qs, old);
    make(u"qelvo-session.db.new-Zz9yX8"_qs, QDateTime::currentDateTime());
    make(u"qelvo-session.db.new-notes.txt"_qs, old);
    make(u"other.db.new-Ab3dE9"_qs, old);

    SessionStore store;
    // The session file does not exist yet, so this open is the creation that clears the old
    // leftovers.
    QVERIFY(store.open(m_path).ok());
    store.close();
    const QStringList left = entries(m_dir->path());
    QVERIFY(!left.contains(u"qelvo-session.db.new-Ab3dE9"_qs));
    QVERIFY(!left.contains(u"qelvo-session.db.new-Ab3dE9-journal"_qs));
    for (const char* kept : { "qelvo-session.db.new-Zz9yX8", "qelvo-session.db.new-notes.txt", "other.db.new-Ab3dE9" })
        QVERIFY2(left.contains(QString::fromLatin1(kept)), kept);
}

// Each row gives a stored session, the run and list asked for and the command's origin text, then
// the expected decision. Enums travel as int so that the table needs no type registration for
// them.
void TstSession::resumeDecision_data()
{
    QTest::addColumn<SessionContents>("stored");
    QTest::addColumn<int>("run");
    QTest::addColumn<QStringList>("requested");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<qint64>("first");

    const QStringList list { u"http://a/1"_qs, u"http://a/2"_qs, u"http://a/3"_qs };
    const QStringList other { u"http://a/1"_qs, u"http://a/9"_qs };
    const int coll = int(SessionRun::Collection);
    const int sites = int(SessionRun::Sites);
    const int start = int(ResumeDecision::Action::Start);
    const int resume = int(ResumeDecision::Action::Resume);
    const int refuse = int(ResumeDecision::Action::Refuse);
    const QString scan = u"scan"_qs;

    SessionContents empty;
    SessionContents running;
    running.collectionUrls = list;
    // Position 2 means that two pages are in, so resuming starts at 3.
    running.collectionRun = { true, false, 2, 0 };
    running.emails = hits({ "a@x.cn" });
    running.values.insert(sessionOriginKey, scan);
    SessionContents completed = running;
    // All three pages are in. The answer is still to resume, with first position 4, one past the
    // end, which leaves nothing to fetch.
    completed.collectionRun = { false, false, 3, 0 };
    SessionContents listOnly;
    // A list without any committed page and without an origin: the stored list is used, but as a
    // start from page 1 and not as a resumption.
    listOnly.collectionUrls = list;
    SessionContents sitesRun;
    sitesRun.siteUrls = list;
    sitesRun.siteRun = { true, false, 1, 0 };
    SessionContents searchHarvesting;
    // Only the origin is known, since the search was stopped before it had site URLs. The same
    // search may start again; one with another keyword is refused.
    searchHarvesting.values.insert(sessionOriginKey, u"search baidu 手机 1 5"_qs);

    QTest::newRow("new file") << empty << coll << list << scan << start << list << qint64(1);
    QTest::newRow("new file, no URLs") << empty << coll << QStringList() << scan << start << QStringList() << qint64(1);
    QTest::newRow("same list") << running << coll << list << scan << resume << list << qint64(3);
    QTest::newRow("no list given") << running << coll << QStringList() << scan << resume << list << qint64(3);
    QTest::newRow("different list") << running << coll << other << scan << refuse << QStringList() << qint64(1);
    // A list that begins with the stored one is refused too. The lists have to match as a whole,
    // not just up to the stored position.
    QTest::newRow("longer list") << running << coll << list + other << scan << refuse << QStringList() << qint64(1);
    QTest::newRow("other command") << running << coll << list << u"scan --sites"_qs << refuse << QStringList()
                                   << qint64(1);
    QTest::newRow("every page in") << completed << coll << QStringList() << scan << resume << list << qint64(4);
    QTest::newRow("list stored, no page yet")
        << listOnly << coll << QStringList() << scan << start << list << qint64(1);
    // The file holds progress of the site run only, so a collection run is refused although its
    // list is the same.
    QTest::newRow("session of the site run")
        << sitesRun << coll << list << scan << refuse << QStringList() << qint64(1);
    QTest::newRow("site run resumed") << sitesRun << sites << QStringList() << scan << resume << list << qint64(2);
    QTest::newRow("search stopped while reading results")
        << searchHarvesting << sites << QStringList() << u"search baidu 手机 1 5"_qs << start << QStringList()
        << qint64(1);
    QTest::newRow("search of another keyword") << searchHarvesting << sites << QStringList()
                                               << u"search baidu 电脑 1 5"_qs << refuse << QStringList() << qint64(1);
}

void TstSession::resumeDecision()
{
    QFETCH(SessionContents, stored);
    QFETCH(int, run);
    QFETCH(QStringList, requested);
    QFETCH(QString, origin);
    QFETCH(int, action);
    QFETCH(QStringList, urls);
    QFETCH(qint64, first);
    const ResumeDecision d = decideResume(stored, SessionRun(run), requested, origin);
    QCOMPARE(int(d.action), action);
    // A refusal carries a message in place of a plan. The urls and first columns of such rows are
    // fillers and are not compared.
    if (d.action == ResumeDecision::Action::Refuse) {
        QVERIFY(d.message.startsWith(u"the session file"_qs));
        return;
    }
    QCOMPARE(d.urls, urls);
    QCOMPARE(d.firstPosition, first);
}

// A process that commits page after page is killed at random moments: each time the file opens
// and holds exactly the pages committed before the kill (at least those it reported), whole.
void TstSession::killedWhileCommitting()
{
    // The seed is printed so that the kill points of a failing run can be drawn again from it.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    qint64 reported = 0;
    // Twenty rounds end in a kill, and the last lets the helper finish. All work on one file, so
    // each round also tests going on from what the kill before it left.
    for (int kill = 0; kill <= 20; ++kill) {
        QProcess helper;
        // Standard output carries the positions; errors go straight to the test's own output,
        // where they cannot be mistaken for a position.
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QStringLiteral(QELVO_SESSION_HELPER), { m_path });
        QVERIFY(helper.waitForStarted(10000));
        // What is left is shared among the rounds to come, to spread the kills over the run. In
        // the first round 2000 / 21 is 95, so the target lies between 1 and 95. The lower limit of
        // 1 keeps the bound valid when nothing is left.
        const qint64 remaining = SessionPages::pageCount - reported;
        // The last round runs to the end.
        const qint64 target = kill < 20 ? reported + 1 + random.bounded(qMax<qint64>(1, remaining / (21 - kill))) : -1;
        bool done = false;
        while (!done && (target < 0 || reported < target)) {
            if (!helper.canReadLine()) {
                // The helper flushes after each line, so silence for 30 seconds means that it
                // hangs or has ended.
                QVERIFY2(helper.waitForReadyRead(30000), "the helper stopped reporting");
                continue;
            }
            const QByteArray line = helper.readLine().trimmed();
            if (line == "done")
                done = true;
            else
                reported = line.toLongLong();
        }
        // SIGKILL cannot be caught, so the helper gets no chance to close its store. The call is
        // written with :: because the loop variable kill hides the function.
        if (target >= 0) {
            ::kill(pid_t(helper.processId()), SIGKILL);
            QVERIFY(helper.waitForFinished(10000));
            // Confirms that the signal ended the process and that it had not already finished by
            // itself.
            QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        } else {
            QVERIFY(helper.waitForFinished(30000));
            QCOMPARE(helper.exitCode(), 0);
        }

        // Made inside the loop so that it is closed before the next helper starts; an open store
        // here would make the helper's own open fail.
        SessionStore store;
        QCOMPARE(store.open(m_path).status, Status::Opened);
        const std::optional<SessionContents> c = store.load();
        QVERIFY(c);
        const qint64 position = c->collectionRun.position;
        // The file may be ahead of the report, because the helper prints after the commit and runs
        // on until the signal lands. It must not be behind: a printed position is a promise that
        // the page is stored.
        QVERIFY2(position >= reported, qPrintable(QStringLiteral("%1 < %2").arg(position).arg(reported)));
        QCOMPARE(c->emails, committedPrefix(position));
        QList<SessionFailedPage> failed;
        for (qint64 p = 1; p <= position; ++p) {
            if (auto f = SessionPages::failure(p))
                failed.append(*f);
        }
        // Each sixth page has no rows and leaves a record here instead, so pages without rows are
        // checked for loss as well.
        QCOMPARE(c->failedPages, failed);
        // The helper sets this value before each commit. Its matching the position shows that the
        // value is stored together with the page, neither earlier nor later.
        QCOMPARE(c->values.value(u"status1"_qs), u"page "_qs + QString::number(position));
        QCOMPARE(c->collectionUrls, SessionPages::urls());
        // The next helper goes on from the stored position, so the next target is counted from
        // there and not from the last line read.
        reported = position;
        if (done)
            QCOMPARE(position, SessionPages::pageCount);
    }
}

// The guiless form creates a QCoreApplication, enough for files, SQL and processes, so the test
// runs without a display.
QTEST_GUILESS_MAIN(TstSession)
#include "tst_session.moc"
