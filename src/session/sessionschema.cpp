#include "sessionschema.h"

#include <iterator>

namespace {

// What makes a file of version `version` - 1 one of `version`, in order; a new file takes every step.
// A table added to the session is one more step, under the next version.
struct Step {
    qint64 version;
    const char* sql;
};

constexpr Step steps[] = {
    { 1,
        "CREATE TABLE url_lists(list INTEGER NOT NULL, idx INTEGER NOT NULL, url TEXT,"
        " PRIMARY KEY(list, idx)) WITHOUT ROWID" },
    // The id orders the rows as the list does; ids only grow, so appended rows stay at the end.
    { 1,
        "CREATE TABLE emails(id INTEGER PRIMARY KEY, address TEXT, title TEXT, url TEXT, found_at INTEGER,"
        " found_by TEXT)" },
    { 1,
        "CREATE TABLE runs(run INTEGER PRIMARY KEY, active INTEGER NOT NULL, paused INTEGER NOT NULL,"
        " position INTEGER NOT NULL, resume_index INTEGER NOT NULL)" },
    { 1,
        "CREATE TABLE failed_pages(id INTEGER PRIMARY KEY, run INTEGER NOT NULL, position INTEGER NOT NULL,"
        " url TEXT, reason TEXT)" },
    { 1, "CREATE TABLE session_values(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID" },
    { 1, "INSERT INTO runs VALUES(0, 0, 0, 0, 0)" },
    { 1, "INSERT INTO runs VALUES(1, 0, 0, 0, 0)" },
    // The contact pages the site run counted.
    { 2,
        "CREATE TABLE contact_pages(id INTEGER PRIMARY KEY, run INTEGER NOT NULL, position INTEGER NOT NULL,"
        " url TEXT, final_url TEXT)" },
    // A batch search: its request (one row), the result pages it read (sites joined with LF) and the
    // engines it set aside.
    { 3, "CREATE TABLE harvest_request(id INTEGER PRIMARY KEY CHECK(id = 0), request BLOB NOT NULL)" },
    { 3,
        "CREATE TABLE harvest_pages(keyword INTEGER NOT NULL, engine INTEGER NOT NULL, page INTEGER NOT NULL,"
        " sites TEXT NOT NULL, last INTEGER NOT NULL, PRIMARY KEY(keyword, engine, page)) WITHOUT ROWID" },
    { 3,
        "CREATE TABLE harvest_blocks(engine INTEGER PRIMARY KEY, keyword INTEGER NOT NULL, page INTEGER NOT NULL,"
        " reason TEXT)" },
    // The rows of a clear that can still be undone, in list order: out of the list, and kept until
    // the undo is gone, so that a crash meanwhile loses none of them.
    { 4,
        "CREATE TABLE held_emails(seq INTEGER PRIMARY KEY, address TEXT, title TEXT, url TEXT, found_at INTEGER,"
        " found_by TEXT)" },
    // What a crawl under way has read: each page (a page of the list by its position, a linked page
    // by its URL) with its rows and its links, written as the page is read, so that a run that goes
    // on after a kill asks none of them again and follows the same links in the same order.
    { 5,
        "CREATE TABLE crawl_pages(run INTEGER NOT NULL, kind INTEGER NOT NULL, key TEXT NOT NULL,"
        " position INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(run, kind, key)) WITHOUT ROWID" },
};

constexpr bool stepsInOrder()
{
    qint64 previous = 1;
    for (const Step& step : steps) {
        if (step.version != previous && step.version != previous + 1)
            return false;
        previous = step.version;
    }
    return true;
}
static_assert(steps[0].version == 1 && stepsInOrder(), "versions start at 1 and grow by one");

} // namespace

qint64 SessionSchema::version()
{
    return steps[std::size(steps) - 1].version;
}

bool SessionSchema::build(qint64 from, const std::function<bool(const QString&)>& run)
{
    for (const Step& step : steps) {
        if (step.version > from && !run(QString::fromLatin1(step.sql)))
            return false;
    }
    return run(QStringLiteral("PRAGMA user_version=") + QString::number(version()));
}
