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

// A contact page the site run counted at `position`: it went in once, under the first site page
// that linked to it, and is neither fetched nor counted again when the run goes on after a restart.
struct SessionContactPage {
    qint64 position = 0;
    QString url;
    QString finalUrl; // where its redirects ended; empty when none

    friend bool operator==(const SessionContactPage&, const SessionContactPage&) = default;
};

// A page that a crawl under way has read, before the page of the list it belongs to is committed:
// a page of the list (`listPage`, `key` its position) or a page its links led to (`key` its URL).
// `data` is the run's own record of it, rows and links included; the store only keeps it.
struct SessionCrawlPage {
    SessionRun run = SessionRun::Sites;
    bool listPage = false;
    QString key;
    qint64 position = 0; // the page of the list whose crawl read it
    QByteArray data;

    friend bool operator==(const SessionCrawlPage&, const SessionCrawlPage&) = default;
};

// A result page a batch search read: the sites it gave, and whether its engine's pages for the
// keyword ended there. A batch that goes on after a restart takes these instead of asking again.
struct SessionHarvestPage {
    int keyword = 0;
    int engine = 0;
    int page = 0;
    QStringList sites;
    bool last = false;

    friend bool operator==(const SessionHarvestPage&, const SessionHarvestPage&) = default;
};

// An engine a batch search set aside, and where it blocked.
struct SessionHarvestBlock {
    int engine = 0;
    int keyword = 0;
    int page = 0;
    QString reason;

    friend bool operator==(const SessionHarvestBlock&, const SessionHarvestBlock&) = default;
};

// Everything a session file holds.
struct SessionContents {
    QStringList collectionUrls;
    QStringList siteUrls;
    QList<EmailHit> emails; // in list order
    QList<EmailHit> heldEmails; // a clear that can still be undone: its rows, in list order
    SessionRunState collectionRun;
    SessionRunState siteRun;
    QList<SessionFailedPage> failedPages;
    QList<SessionContactPage> contactPages; // of the site run, up to its position, in commit order
    QMap<QString, QString> values; // small texts such as the status lines
    QList<SessionCrawlPage> crawlPages; // of both runs, by run, kind and key
    // The batch search whose site list this is (its request as the search keeps it; empty when none),
    // the result pages it has read and the engines it set aside.
    QByteArray harvestRequest;
    QList<SessionHarvestPage> harvestPages;
    QList<SessionHarvestBlock> harvestBlocks;

    const QStringList& urls(SessionRun run) const { return run == SessionRun::Collection ? collectionUrls : siteUrls; }
    const SessionRunState& runState(SessionRun run) const
    {
        return run == SessionRun::Collection ? collectionRun : siteRun;
    }
};

struct SessionOpenResult {
    enum class Status {
        Opened, // an existing session
        Created, // a new, empty session
        CannotOpen, // nothing was changed on disk; `error` says why
        Damaged, // a session file that fails SQLite's check: it was moved to `keptAsidePath`; open()
                 // again starts a new session
        NotOurs, // not a session file of this program (or of a later version): left exactly as it
                 // was; `error` says what it is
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

    // Opens or creates the session at `path`. Only a file that carries the session mark is opened:
    // anything else (text, an empty file, another program's database) is NotOurs and never written,
    // moved or locked. A marked file that fails SQLite's check is renamed aside (with its -wal and
    // -shm companions) and reported as Damaged; one of an earlier version is brought up to this one.
    SessionOpenResult open(const QString& path);
    void close();
    bool isOpen() const;
    QString path() const;
    QString errorString() const;

    std::optional<SessionContents> load();

    bool replaceUrlList(SessionRun which, const QStringList& urls);

    // The rows of one page and the run's new position, in one transaction; the run becomes active and
    // not paused. A position at or before the stored one is already in the file and is ignored, so a
    // page replayed after a restart is never stored twice. `failed` records why the page gave no rows;
    // `contacts` are the contact pages counted with it (site run).
    bool commitPage(SessionRun run, qint64 position, const QList<EmailHit>& rows,
        const std::optional<SessionFailedPage>& failed = std::nullopt, const QList<SessionContactPage>& contacts = {});

    bool replaceEmails(const QList<EmailHit>& rows);
    // `rows` are indexes into the list as it stands; out-of-range and repeated indexes are ignored.
    bool removeEmails(QList<int> rows);
    bool clearEmails();
    qsizetype emailCount() const;
    // A clear that can be undone: every row leaves the list but stays in the file, after any rows
    // held before, until restoreHeldEmails() puts them all back in front of the list's rows (those
    // committed since follow them) or dropHeldEmails() forgets them.
    bool holdEmails();
    bool restoreHeldEmails();
    bool dropHeldEmails();
    qsizetype heldEmailCount() const;

    // A page a crawl has read, in a transaction of its own: a page stored again under the same key
    // takes the place of the earlier one.
    bool storeCrawlPage(const SessionCrawlPage& page);
    // A run that starts without them (not one that goes on) forgets what earlier crawls read.
    bool clearCrawlPages(SessionRun run);

    // Starting a run is setRunState(run, { .active = true, .position = first - 1, ... }): commits
    // then go on from `first`. A run that ends forgets the pages its crawls read.
    bool setRunState(SessionRun run, const SessionRunState& state);
    SessionRunState runState(SessionRun run) const;

    bool clearFailedPages();

    // A batch search begins: its request replaces any earlier one, with no pages read and no blocks.
    bool startHarvest(const QByteArray& request);
    bool addHarvestPage(const SessionHarvestPage& page);
    bool addHarvestBlock(const SessionHarvestBlock& block);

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
