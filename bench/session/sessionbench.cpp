// The session store's cost per committed page against no store and against SQLite's C interface
// doing the same transactions; the bulk edits; and the exports of a large list: time and peak memory.
//   sessionbench                 everything below, each export in a child process of its own
//   sessionbench commit [pages]  the commit figures only
//   sessionbench export FORMAT ROWS DIR   one export (run as a child for its peak memory)
//   sessionbench rows [N]        the memory of N rows in the e-mail list (1,000,000)
#include "harvest/exportwriters.h"
#include "models/emaillistmodel.h"
#include "session/sessionstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sqlite3.h>
#include <sys/resource.h>

namespace {

// Both the address numbering in pageRows and the status number in storePerPage are computed from
// this.
constexpr int rowsPerPage = 5;

// A typical page: its rows share the title and the URL.
QList<EmailHit> pageRows(qint64 page)
{
    // Addresses are numbered page * rowsPerPage + i, so page 3 holds user15 to user19 and no two
    // pages produce the same address. The title and URL go once into one source object that all
    // rows of the page are built with, and the rows also share one timestamp.
    QList<EmailHit> rows;
    const QString title
        = QStringLiteral("某某机械有限公司 - 联系我们 - 第") + QString::number(page) + QStringLiteral("页");
    const QString url = QStringLiteral("http://127.0.0.1/company/list.asp?type=3&pn=") + QString::number(page);
    const QString by = QStringLiteral("正则");
    const QDateTime at = QDateTime::currentDateTimeUtc();
    const EmailSourcePtr source = EmailHit::makeSource(title, url);
    for (int i = 0; i < rowsPerPage; ++i)
        rows.append(EmailHit::onPage(
            QStringLiteral("user") + QString::number(page * rowsPerPage + i) + QStringLiteral("@example.com"), source,
            by, at));
    return rows;
}

// Declared ahead of its definition because benchRows calls it first.
long peakRssKb();

// The e-mail list holding `count` rows as a scan leaves them (appended a page at a time, then the
// duplicate removal at the end): the growth of the peak memory per row beyond the text of the rows.
int benchRows(qsizetype count)
{
    // The peak never falls during a process's life, so only its growth from here on can be charged
    // to the list.
    const long before = peakRssKb();
    qint64 textBytes = 0;
    {
        EmailListModel model;
        for (qint64 page = 0; model.count() < count; ++page) {
            QList<EmailHit> rows = pageRows(page);
            // Trims the last page to what is still wanted: for a count of 7 the second page is cut
            // from 5 rows to 2. The loop condition leaves at least one row, which the first()
            // calls below rely on.
            rows.resize(std::min<qsizetype>(rows.size(), count - model.count()));
            for (const EmailHit& h : rows)
                textBytes += h.address.size() * 2;
            // QString holds two bytes per UTF-16 unit. The title and URL count once per page, not
            // once per row, because the rows share them.
            textBytes += (rows.first().sourceTitle().size() + rows.first().sourceUrl().size()) * 2;
            model.append(rows);
        }
        // Runs before the second reading, so working memory it needs beyond the earlier peak is
        // part of the figure.
        model.removeDuplicates(false);
        const long after = peakRssKb();
        // The overhead is the growth in bytes less the text, divided by the rows. With 1,000,000
        // rows, a growth of 200,000 KB and 100,000,000 bytes of text, it is (204,800,000 -
        // 100,000,000) / 1,000,000, printed as 105.
        std::printf(
            "e-mail list of %lld rows (%d per page): peak RSS +%.1f MB, text %.1f MB, %.0f bytes per row beyond "
            "the text\n",
            qint64(count), rowsPerPage, double(after - before) / 1024, double(textBytes) / (1024 * 1024),
            (double(after - before) * 1024 - double(textBytes)) / double(count));
    }
    return 0;
}

QList<EmailHit> manyRows(qsizetype count)
{
    QList<EmailHit> rows;
    // Reserving the full size avoids regrowth, which would hold the old and new arrays at once and
    // lift the peak that benchExport takes as its baseline.
    rows.reserve(count);
    for (qint64 page = 0; rows.size() < count; ++page) {
        for (const EmailHit& h : pageRows(page)) {
            if (rows.size() < count)
                rows.append(h);
        }
    }
    return rows;
}

// Reads the kernel's high-water mark of resident memory, in KB, from the line "VmHWM: <number>
// kB": the six characters of the label are cut off and the first word of the rest is the number.
// Gives -1 if the file or the line is not there. Since the mark only rises, callers work with
// differences.
long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double ms(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// CPU time of this thread, in ms: on a shared machine the wall clock also counts the neighbours.
double cpuMs()
{
    // Only the calling thread is counted, so work that a callee hands to another thread shows up
    // in the wall time but not here.
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Averages in microseconds per page: a clock's milliseconds times 1000, divided by the pages.
struct Cost {
    double wallUs = 0;
    double cpuUs = 0;
};

// The peer: the same schema, one transaction per page, prepared statements, WAL and
// synchronous=NORMAL, straight through SQLite's C interface.
Cost rawSqlitePerPage(const QString& path, const QList<QList<EmailHit>>& all)
{
    const int pages = int(all.size());
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return {};
    // Exclusive locking is set before WAL is entered, which lets SQLite keep the WAL index in its
    // own memory instead of a shared file. The single row put into runs is the one that the UPDATE
    // of every page needs to find.
    sqlite3_exec(db,
        "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE emails(id INTEGER PRIMARY KEY, address TEXT, title TEXT, url TEXT, found_at INTEGER,"
        " found_by TEXT);"
        "CREATE TABLE runs(run INTEGER PRIMARY KEY, active INTEGER, paused INTEGER, position INTEGER,"
        " resume_index INTEGER); INSERT INTO runs VALUES(0,0,0,0,0);",
        nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_prepare_v2(
        db, "INSERT INTO emails(address, title, url, found_at, found_by) VALUES(?,?,?,?,?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "UPDATE runs SET active=1, paused=0, position=? WHERE run=0", -1, &update, nullptr);
    sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    // Opening, creating the tables and preparing the statements are done by now and stay out of
    // the figure.
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuMs();
    for (int p = 1; p <= pages; ++p) {
        sqlite3_step(begin);
        sqlite3_reset(begin);
        for (const EmailHit& h : all.at(p - 1)) {
            // SQLITE_STATIC makes SQLite keep the pointers without copying, so these arrays must
            // live until the step is over. They last to the end of the iteration, and the next one
            // binds all five parameters anew before stepping. The UTF-8 conversion is inside the
            // timed part.
            const QByteArray a = h.address.toUtf8(), t = h.sourceTitle().toUtf8(), u = h.sourceUrl().toUtf8(),
                             b = h.foundBy.toUtf8();
            sqlite3_bind_text(insert, 1, a.constData(), int(a.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, t.constData(), int(t.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, u.constData(), int(u.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4, h.foundAt.toMSecsSinceEpoch());
            sqlite3_bind_text(insert, 5, b.constData(), int(b.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_bind_int64(update, 1, p);
        sqlite3_step(update);
        sqlite3_reset(update);
        sqlite3_step(commit);
        sqlite3_reset(commit);
    }
    // Taken before the clean-up, so the work SQLite does on closing a WAL database is not counted.
    const Cost cost { ms(clock) * 1000 / pages, (cpuMs() - cpu0) * 1000 / pages };
    // sqlite3_close refuses a connection that still has unfinalized statements, so these go first.
    for (sqlite3_stmt* s : { insert, update, begin, commit })
        sqlite3_finalize(s);
    sqlite3_close(db);
    return cost;
}

Cost storePerPage(SessionStore& store, const QList<QList<EmailHit>>& all, bool withValue)
{
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuMs();
    // Page numbers carry on from the position the store reports, while the rows are picked from 0
    // again. If it reports 20000, a call with 20000 pages commits 20001 to 40000 using all.at(0)
    // to all.at(19999).
    const qint64 first = store.runState(SessionRun::Collection).position + 1;
    for (qint64 p = first; p < first + all.size(); ++p) {
        if (withValue)
            store.setValue(QStringLiteral("status1"), QStringLiteral("已搜到") + QString::number(p * rowsPerPage));
        // A failed commit ends the whole process, so a cost that is returned covers every page of
        // `all`.
        if (!store.commitPage(SessionRun::Collection, p, all.at(p - first))) {
            std::fprintf(stderr, "commit: %s\n", qPrintable(store.errorString()));
            std::exit(1);
        }
    }
    return { ms(clock) * 1000 / all.size(), (cpuMs() - cpu0) * 1000 / all.size() };
}

int benchCommit(int pages)
{
    QTemporaryDir dir;
    // The rows are made before any clock starts, so that the figures hold only the committing.
    QList<QList<EmailHit>> all;
    for (int p = 1; p <= pages; ++p)
        all.append(pageRows(p));
    // Without a store a committed page only lands in the list in memory.
    QList<EmailHit> list;
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuMs();
    for (const QList<EmailHit>& rows : all)
        list.append(rows);
    const Cost none { ms(clock) * 1000 / pages, (cpuMs() - cpu0) * 1000 / pages };

    SessionStore store;
    if (!store.open(dir.filePath(QStringLiteral("s.db"))).ok())
        return 1;
    // Alternating rounds, so that a busy moment of the machine falls on both alike.
    Cost stored, valued, raw;
    constexpr int rounds = 3;
    // One store serves all rounds and both variants and keeps its file, whereas the peer gets a
    // new file each round, as its CREATE TABLE statements need an empty database. Each round adds
    // a third of its cost, so the sums end up as averages.
    for (int r = 0; r < rounds; ++r) {
        const Cost s = storePerPage(store, all, false);
        const Cost v = storePerPage(store, all, true);
        const Cost p = rawSqlitePerPage(dir.filePath(QStringLiteral("raw%1.db").arg(r)), all);
        stored = { stored.wallUs + s.wallUs / rounds, stored.cpuUs + s.cpuUs / rounds };
        valued = { valued.wallUs + v.wallUs / rounds, valued.cpuUs + v.cpuUs / rounds };
        raw = { raw.wallUs + p.wallUs / rounds, raw.cpuUs + p.cpuUs / rounds };
    }
    // The time one page may take at 320 pages/s: 3125 us. A commit using 31.25 us of CPU is
    // therefore reported as 1.0%.
    constexpr double budgetUs = 1e6 / 320;
    std::printf(
        "commit of a %d-row page, %d pages x %d rounds (wall / CPU of the thread):\n", rowsPerPage, pages, rounds);
    std::printf("  no store (append to the list)   %7.1f / %7.1f us/page\n", none.wallUs, none.cpuUs);
    std::printf(
        "  SessionStore::commitPage        %7.1f / %7.1f us/page  (CPU: %.1f%% of a page's time at 320 pages/s)\n",
        stored.wallUs, stored.cpuUs, stored.cpuUs / budgetUs * 100);
    std::printf("    with a status value           %7.1f / %7.1f us/page\n", valued.wallUs, valued.cpuUs);
    std::printf("  peer: SQLite C interface        %7.1f / %7.1f us/page  (store/peer CPU %.2f)\n", raw.wallUs,
        raw.cpuUs, stored.cpuUs / raw.cpuUs);

    const qsizetype n = store.emailCount();
    QElapsedTimer clock2;
    // The row count is an argument, evaluated before f runs, so it is the size going into the
    // operation even where f changes the list.
    const auto timed = [&](const char* what, qsizetype count, const std::function<void()>& f) {
        clock2.restart();
        const double c0 = cpuMs();
        f();
        std::printf("%s of %lld rows: %.0f ms wall, %.0f ms CPU\n", what, qint64(count), ms(clock2), cpuMs() - c0);
    };
    QList<EmailHit> kept;
    timed("load()", n, [&] { kept = store.load()->emails; });
    // Indexes 0, 10, 20 and so on, ascending: the removal is spread over the whole list instead of
    // hitting one block. 600,000 rows give 60,000 indexes.
    QList<int> every10th;
    for (int i = 0; i < n; i += 10)
        every10th.append(i);
    timed("removeEmails", every10th.size(), [&] { store.removeEmails(every10th); });
    // Loaded again outside the timer, so that replaceEmails is given the list as the removal left
    // it.
    kept = store.load()->emails;
    timed("replaceEmails", kept.size(), [&] { store.replaceEmails(kept); });
    return 0;
}

int benchExport(const QString& format, qsizetype count, const QString& dir)
{
    const QList<EmailHit> rows = manyRows(count);
    // Read once the rows exist, so the later difference is what the export adds. An export that
    // stays below the earlier peak shows +0.
    const long rowsKb = peakRssKb();
    // The format reaches the writer only as the file's extension. main relies on the name out.csv
    // for the gzip comparison.
    const QString path = dir + QStringLiteral("/out.") + format;
    QString error;
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuMs();
    if (!ExportWriters::write(path, rows, &error)) {
        std::fprintf(stderr, "export: %s\n", qPrintable(error));
        return 1;
    }
    const double took = ms(clock);
    const double cpu = cpuMs() - cpu0;
    std::printf("  %-4s %lld rows: %6.0f ms wall, %6.0f ms CPU, %6.1f MB file, peak RSS %ld MB (rows in memory %ld MB, "
                "export +%ld MB)\n",
        qPrintable(format), qint64(count), took, cpu, double(QFileInfo(path).size()) / 1e6, peakRssKb() / 1024,
        rowsKb / 1024, (peakRssKb() - rowsKb) / 1024);
    return 0;
}

// gzip over the CSV: the deflate work an XLSX of the same text cannot avoid.
void peerGzip(const QString& csv)
{
    QElapsedTimer clock;
    clock.start();
    // RUSAGE_CHILDREN sums all children that have ended and been waited for, including the earlier
    // exports, hence the difference of two readings. The second must follow waitForFinished, or
    // gzip's time would be missing from it.
    rusage before {}, after {};
    getrusage(RUSAGE_CHILDREN, &before);
    QProcess gzip;
    gzip.setStandardOutputFile(QProcess::nullDevice());
    gzip.start(QStringLiteral("gzip"), { QStringLiteral("-6"), QStringLiteral("-c"), csv });
    // -1 waits without limit; the default would give up after 30 seconds.
    gzip.waitForFinished(-1);
    getrusage(RUSAGE_CHILDREN, &after);
    // User plus system time in ms: 2 s and 500,000 us make 2500.
    const auto cpu = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3
            + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    std::printf("  peer: gzip -6 of the CSV: %.0f ms wall, %.0f ms CPU\n", ms(clock), cpu(after) - cpu(before));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args.at(1) == u"rows")
        return benchRows(args.size() >= 3 ? args.at(2).toLongLong() : 1'000'000);
    if (args.size() >= 2 && args.at(1) == u"export" && args.size() == 5)
        return benchExport(args.at(2), args.at(3).toLongLong(), args.at(4));
    // A page count is read only after the word commit; otherwise 20000 pages are used.
    const int pages = args.size() >= 3 && args.at(1) == u"commit" ? args.at(2).toInt() : 20000;
    if (benchCommit(pages) != 0)
        return 1;
    if (args.size() >= 2 && args.at(1) == u"commit")
        return 0;

    // Holds the files of all three exports until gzip has read the CSV, and is deleted when main
    // returns.
    QTemporaryDir dir;
    const qsizetype rows = 1'000'000;
    std::printf("export (each in its own process):\n");
    // The children write to the same stdout. Without the flush, a heading still in the buffer of a
    // redirected stdout would come out after their lines.
    std::fflush(stdout);
    for (const char* format : { "txt", "csv", "xlsx" }) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Starts this same program with the arguments that the export branch above expects. A
        // process's peak never falls, so in a shared process a large export would hide the memory
        // of the ones after it.
        child.start(app.applicationFilePath(),
            { QStringLiteral("export"), QString::fromLatin1(format), QString::number(rows), dir.path() });
        child.waitForFinished(-1);
    }
    peerGzip(dir.filePath(QStringLiteral("out.csv")));
    return 0;
}
