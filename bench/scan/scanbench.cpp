#include "benchpageserver.h"
#include "clifeatures.h"
#include "models/emaillistmodel.h"
#include "page/pagereader.h"
#include "staticserver.h"
#include "worker/workerpool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

struct Scenario {
    int pages;
    int pageBytes;
    int latencyMs;
    int parallel;
    int hosts; // loopback addresses the URLs are spread over
    // Lets one host take the whole window (--per-host N, where qelvo-cli has it), so that the
    // scan can reach the window's bound of `parallel` pages per latency.
    bool wholeWindowPerHost = false;
    const char* path = "/p/"; // "/s/": pages whose inline script runs in the sandbox
};

CliFeatures cliFeatures;

struct ChildUsage {
    int status = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long maxRssKb = 0;
};

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs the command with its standard output to `outPath` and standard error discarded; the usage
// is that of the child alone.
ChildUsage runChild(const QStringList& command, const QString& outPath)
{
    QList<QByteArray> args;
    for (const QString& a : command)
        args.append(a.toLocal8Bit());
    QList<char*> argv;
    for (QByteArray& a : args)
        argv.append(a.data());
    argv.append(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = outPath.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    ChildUsage usage;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return usage;
    }
    posix_spawn_file_actions_destroy(&actions);
    // ru_maxrss would include the spawning process's own pages (the child starts in its address
    // space), so the child's high-water mark is sampled from /proc instead.
    const QString statusPath = QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/status");
    rusage ru {};
    int status = 0;
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &ru);
        if (done == pid)
            break;
        if (done < 0)
            return usage;
        QFile proc(statusPath);
        if (proc.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : proc.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    usage.maxRssKb = std::max(usage.maxRssKb, line.mid(6).trimmed().split(' ').first().toLong());
            }
        }
        // Often enough that a short run's last growth is seen before it exits.
        QThread::usleep(1000);
    }
    usage.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usage.wallSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    usage.cpuSeconds = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    return usage;
}

qint64 countLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 n = 0;
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 20);
        n += chunk.count('\n');
    }
    return n;
}

// The same pages through `curl --parallel` piped to `rg -o` for the addresses, when both are on
// the path: the peer that the scan is measured against in the same run.
std::optional<ChildUsage> runPeer(const Scenario& s, const QString& urlPath, const QTemporaryDir& dir)
{
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("rg")).isEmpty())
        return std::nullopt;
    const QString config = dir.filePath(QStringLiteral("curl.conf"));
    QFile urls(urlPath);
    QFile conf(config);
    if (!urls.open(QIODevice::ReadOnly) || !conf.open(QIODevice::WriteOnly))
        return std::nullopt;
    while (!urls.atEnd())
        conf.write("url = \"" + urls.readLine().trimmed() + "\"\n");
    conf.close();
    const QString pipeline = QStringLiteral("curl -s --parallel --parallel-max %1 -K '%2' | rg -o -a "
                                            "'[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]+'")
                                 .arg(s.parallel)
                                 .arg(config);
    return runChild(
        { QStringLiteral("/bin/sh"), QStringLiteral("-c"), pipeline }, dir.filePath(QStringLiteral("peer.txt")));
}

// The page server on a thread of its own, so that serving does not share the event loop of the
// process that times the scan; the thread is stopped whichever way the benchmark leaves.
class ServerThread {
public:
    explicit ServerThread(const Scenario& s)
        : m_server(new BenchPageServer(s.pageBytes, s.latencyMs))
    {
        m_server->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
        m_thread.start();
    }
    ~ServerThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    // Runs `f` on the server's thread and waits for it.
    template <typename F> void call(F f) { QMetaObject::invokeMethod(m_server, f, Qt::BlockingQueuedConnection); }
    bool listen(const QList<QHostAddress>& addresses)
    {
        bool listening = false;
        call([&] { listening = m_server->listen(addresses); });
        if (!listening)
            std::printf("cannot listen on the loopback addresses\n");
        return listening;
    }
    BenchPageServer& server() { return *m_server; }

private:
    QThread m_thread;
    BenchPageServer* m_server;
};

// What one scan came to, for the figures that compare several sizes.
struct RunFigures {
    ChildUsage qelvo;
    std::optional<ChildUsage> peer;
    qint64 rows = 0;
};

// Returns the rate in pages per second (0 when the run could not be made). `extra` goes to the
// scan command line; `withPeer` also runs the peer over the same pages.
double runScenario(const QString& cli, const Scenario& s, const QTemporaryDir& dir, const QStringList& extra = {},
    bool withPeer = true, RunFigures* figures = nullptr)
{
    ServerThread served(s);
    QList<QHostAddress> addresses;
    for (int h = 1; h <= s.hosts; ++h)
        addresses.append(QHostAddress(QStringLiteral("127.0.0.") + QString::number(h)));
    if (!served.listen(addresses))
        return 0;

    const QString urlPath = dir.filePath(QStringLiteral("urls.txt"));
    {
        QFile urls(urlPath);
        if (!urls.open(QIODevice::WriteOnly))
            return 0;
        const QByteArray port = QByteArray::number(served.server().port());
        for (int i = 0; i < s.pages; ++i)
            urls.write("http://127.0.0." + QByteArray::number(1 + i % s.hosts) + ":" + port + s.path
                + QByteArray::number(i) + "\n");
    }
    const QString outPath = dir.filePath(QStringLiteral("rows.tsv"));
    QStringList command { cli, QStringLiteral("scan"), QStringLiteral("--parallel"), QString::number(s.parallel),
        QStringLiteral("--urls"), urlPath };
    const bool perHost = s.wholeWindowPerHost && cliFeatures.perHost;
    if (perHost)
        command += { QStringLiteral("--per-host"), QString::number(s.parallel) };
    const ChildUsage u = runChild(command + extra, outPath);
    BenchPageServer::Record record;
    served.call([&] { record = served.server().record(); });
    const std::optional<ChildUsage> peerRun = withPeer ? runPeer(s, urlPath, dir) : std::nullopt;
    const ChildUsage peer = peerRun.value_or(ChildUsage {});

    const qint64 rows = countLines(outPath);
    if (figures)
        *figures = RunFigures { u, peerRun, rows };
    const double pagesPerSecond = u.wallSeconds > 0 ? s.pages / u.wallSeconds : 0;
    std::printf("%6d pages %4d KB  latency %3d ms  --parallel %2d%s  hosts %d%s | %7.1f pages/s  %6.3f CPU ms/page  "
                "peak RSS %6.1f MB | exit %d, %lld rows%s\n",
        s.pages, s.pageBytes / 1024, s.latencyMs, s.parallel, perHost ? "  --per-host" : "", s.hosts,
        extra.isEmpty() ? "" : (extra.first() == QLatin1String("--session") ? "  session" : "  --no-scripts"),
        pagesPerSecond, u.cpuSeconds * 1000.0 / s.pages, static_cast<double>(u.maxRssKb) / 1024.0, u.status,
        static_cast<long long>(rows), rows == 2LL * s.pages + 1 ? "" : "  (expected 2 per page + 1)");
    if (s.latencyMs > 0) {
        // Nothing lost between requests: `parallel` pages every latency.
        const double bound = 1000.0 * s.parallel / s.latencyMs;
        std::printf("%*s %.1f%% of the bound %.0f pages/s (%d at once / %d ms); at most %d connections open at the "
                    "server%s\n",
            57, "", 100.0 * pagesPerSecond / bound, bound, s.parallel, s.latencyMs, record.peakOpen,
            s.wholeWindowPerHost && !perHost ? ", without --per-host (qelvo-cli has none)" : "");
    }
    if (peerRun) {
        const double peerPagesPerSecond = peer.wallSeconds > 0 ? s.pages / peer.wallSeconds : 0;
        std::printf("%*s curl --parallel | rg -o | %7.1f pages/s  %6.3f CPU ms/page  (Qelvo: %.2fx its pages/s)\n", 57,
            "", peerPagesPerSecond, peer.cpuSeconds * 1000.0 / s.pages,
            peerPagesPerSecond > 0 ? pagesPerSecond / peerPagesPerSecond : 0.0);
    }
    std::fflush(stdout);
    return u.status == 0 ? pagesPerSecond : 0;
}

double cpuSecondsNow()
{
    double total = 0;
    for (const int who : { RUSAGE_SELF, RUSAGE_CHILDREN }) {
        rusage u {};
        ::getrusage(who, &u);
        total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// The processor time of reading one page whose inline script runs, with the script run in this
// process and in a confined worker (the workers' own time included: they are reaped before the
// figure is taken, so their start is in it too).
void benchScriptRunners(int pages)
{
    QList<QByteArray> bodies;
    for (int i = 0; i < pages; ++i) {
        QByteArray body = BenchPageServer::page(i, 20 * 1024);
        body.insert(body.lastIndexOf("</body>"), "<script>document.write('webmaster' + '@' + 'example.org');</script>");
        bodies.append(body);
    }
    const auto measure = [&](const char* name, ScriptSandbox::Runner* runner) {
        ScriptSandbox::setRunner(runner);
        const double cpu = cpuSecondsNow();
        QElapsedTimer wall;
        wall.start();
        qsizetype rows = 0;
        for (const QByteArray& body : std::as_const(bodies))
            rows += readPage(body, QByteArray(), PageReadOptions()).rows.size();
        ScriptSandbox::setRunner(nullptr);
        return std::tuple { name, cpu, wall.nsecsElapsed(), rows };
    };
    const auto report = [&](const auto& run, double cpuEnd) {
        const auto& [name, cpu, ns, rows] = run;
        const double cpuMs = (cpuEnd - cpu) * 1000.0 / pages;
        std::printf("  %-22s %7.3f CPU ms/page  %7.3f ms/page  %lld rows\n", name, cpuMs, double(ns) / 1e6 / pages,
            static_cast<long long>(rows));
        return cpuMs;
    };
    std::printf("%d pages of 20 KB whose script writes an address, read one after the other:\n", pages);
    const auto here = measure("scripts in process", nullptr);
    const double hereMs = report(here, cpuSecondsNow());
    WorkerPool::Settings settings;
    settings.program = QStringLiteral(QELVO_WORKER_PATH);
    std::optional<WorkerPool> pool(std::in_place, settings);
    const auto there = measure("scripts in a worker", &*pool);
    std::printf("  (workers %s; %d started, %d failed)\n", qPrintable(pool->confinement()), pool->workersStarted(),
        pool->failures());
    // The pool ends first, its worker reaped, so that the worker's processor time is counted.
    pool.reset();
    const double thereMs = report(there, cpuSecondsNow());
    if (hereMs > 0)
        std::printf("  worker / in process: %.2fx\n", thereMs / hereMs);
    std::fflush(stdout);
}

// The session store's cost: the same scan with and without --session, alternated so that the
// machine's changing load falls on both alike.
void benchSession(const QString& cli, const Scenario& s, const QTemporaryDir& dir, int rounds)
{
    double plain = 0;
    double stored = 0;
    for (int r = 0; r < rounds; ++r) {
        plain += runScenario(cli, s, dir, {}, false);
        const QString session = dir.filePath(QStringLiteral("session-") + QString::number(r) + QStringLiteral(".db"));
        stored += runScenario(cli, s, dir, { QStringLiteral("--session"), session }, false);
    }
    if (plain > 0)
        std::printf("session store: %.1f pages/s against %.1f without it, ratio %.3f (mean of %d runs each)\n",
            stored / rounds, plain / rounds, stored / plain, rounds);
    std::fflush(stdout);
}

// A scan killed (SIGKILL) at `kills` random moments and run again with --session each time, then
// run to its end: its rows must be exactly those of the uninterrupted scan, in the same order.
// Prints where each kill fell (the position the next start went on at) and the verdict.
bool benchKills(const QString& cli, const Scenario& s, const QTemporaryDir& dir, int kills, bool sites, quint32 seed)
{
    ServerThread served(s);
    if (!served.listen({ QHostAddress(QStringLiteral("127.0.0.1")) }))
        return false;
    const QString urlPath = dir.filePath(QStringLiteral("kill-urls.txt"));
    {
        QFile urls(urlPath);
        if (!urls.open(QIODevice::WriteOnly))
            return false;
        const QByteArray port = QByteArray::number(served.server().port());
        for (int i = 0; i < s.pages; ++i)
            urls.write("http://127.0.0.1:" + port + "/p/" + QByteArray::number(i) + "\n");
    }
    QStringList scan { QStringLiteral("scan"), QStringLiteral("--parallel"), QString::number(s.parallel),
        QStringLiteral("--urls"), urlPath };
    if (sites)
        scan << QStringLiteral("--sites");
    const auto runToEnd = [&cli](const QStringList& args, QByteArray* err) {
        QProcess p;
        p.start(cli, args);
        p.waitForFinished(-1);
        if (err)
            *err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
    };
    QElapsedTimer clock;
    clock.start();
    const QByteArray whole = runToEnd(scan, nullptr);
    const qint64 wholeMs = clock.elapsed();

    // Each start is killed after a random wait of up to 1.4 / kills of the uninterrupted run (a
    // fourteenth for 20), so that the kills spread over the whole scan, start-ups included, with
    // the scan seldom ending before the last of them.
    QRandomGenerator random(seed);
    const QString session = dir.filePath(QStringLiteral("kills.db"));
    QFile::remove(session);
    const QStringList withSession = scan + QStringList { QStringLiteral("--session"), session };
    QStringList landed;
    int endedFirst = 0;
    for (int k = 0; k < kills; ++k) {
        QProcess p;
        p.start(cli, withSession);
        p.waitForStarted();
        const int wait
            = static_cast<int>(random.bounded(static_cast<quint32>(std::max<qint64>(2, wholeMs * 7 / (5 * kills)))));
        if (p.waitForFinished(wait)) {
            ++endedFirst;
        } else {
            p.kill();
            p.waitForFinished(-1);
        }
        const QByteArray err = p.readAllStandardError();
        const qsizetype at = err.indexOf("session: going on at ");
        // "-": a fresh start, or one killed before it could say where it went on.
        landed << (at < 0 ? QStringLiteral("-") : QString::fromLatin1(err.mid(at + 21).split(' ').first()));
        if (endedFirst)
            break; // the scan is complete: nothing is left to interrupt
    }
    QByteArray err;
    const QByteArray rest = runToEnd(withSession, &err);
    const bool same = !whole.isEmpty() && rest == whole;
    std::printf(
        "%s, %d pages, %d ms each, --parallel %d: uninterrupted %lld ms, %lld rows; killed %lld times (seed %u), "
        "the starts went on at %s; %s\n",
        sites ? "site run" : "collection run", s.pages, s.latencyMs, s.parallel, static_cast<long long>(wholeMs),
        static_cast<long long>(whole.count('\n')), static_cast<long long>(landed.size() - endedFirst), seed,
        qPrintable(landed.join(u' ')),
        same ? "the rerun's rows are exactly the uninterrupted ones" : "THE RERUN'S ROWS DIFFER");
    std::fflush(stdout);
    return same;
}

// The collection run at latency 0 over growing lists: the time per page should stay flat, and the
// peak memory should grow with the rows only (each page gives two). Bytes per row are the growth
// of the peak between two sizes over the growth of the rows.
void benchScale(const QString& cli, const QList<int>& sizes, const QTemporaryDir& dir)
{
    QList<std::pair<int, RunFigures>> runs;
    for (const int pages : sizes) {
        RunFigures f;
        runScenario(cli, Scenario { pages, 20 * 1024, 0, 16, 1 }, dir, {}, true, &f);
        runs.append({ pages, f });
    }
    std::printf(
        "\n%8s %10s %12s %12s %14s %12s\n", "pages", "rows", "wall ms/page", "CPU ms/page", "peak RSS MB", "bytes/row");
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const auto& [pages, f] = runs.at(i);
        QByteArray perRow = "-";
        if (i > 0 && f.rows > runs.at(i - 1).second.rows) {
            const auto& before = runs.at(i - 1).second;
            perRow = QByteArray::number(
                double(f.qelvo.maxRssKb - before.qelvo.maxRssKb) * 1024 / double(f.rows - before.rows), 'f', 0);
        }
        std::printf("%8d %10lld %12.4f %12.4f %14.1f %12s", pages, static_cast<long long>(f.rows),
            f.qelvo.wallSeconds * 1000 / pages, f.qelvo.cpuSeconds * 1000 / pages, double(f.qelvo.maxRssKb) / 1024,
            perRow.constData());
        if (f.peer && f.peer->wallSeconds > 0)
            std::printf("   curl | rg %.4f wall ms/page, Qelvo %.2fx its pages/s", f.peer->wallSeconds * 1000 / pages,
                f.peer->wallSeconds / f.qelvo.wallSeconds);
        std::printf("\n");
    }
    std::fflush(stdout);
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// The bytes the list keeps as text for the rows of a scan's output: address, title and URL of each
// row, in UTF-16.
qint64 rowTextBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    qint64 bytes = 0;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const QStringList fields = line.split(u'\t');
        for (qsizetype i = 0; i < std::min<qsizetype>(3, fields.size()); ++i)
            bytes += 2 * fields.at(i).size();
    }
    return bytes;
}

// `pages` URLs dealt over `hosts` loopback addresses; past the `distinct` files on the server, a
// page is one of them again under a query of its own, so that every URL is new.
void writeStaticList(const QString& path, int pages, int distinct, int hosts, quint16 port)
{
    QFile urls(path);
    if (!urls.open(QIODevice::WriteOnly))
        return;
    for (int i = 0; i < pages; ++i) {
        QByteArray url = "http://127.0.0." + QByteArray::number(1 + i % hosts) + ':' + QByteArray::number(port) + "/p/"
            + QByteArray::number(i % distinct);
        if (i >= distinct)
            url += "?n=" + QByteArray::number(i);
        urls.write(url + '\n');
    }
}

// curl alone, the list cut in four, four processes at once: the loopback's own pace, the ceiling.
ChildUsage runCeiling(const QString& conf, const QTemporaryDir& dir, int parallel)
{
    QFile whole(conf);
    if (!whole.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = whole.readAll().split('\n');
    QString script;
    for (int part = 0; part < 4; ++part) {
        const QString partPath = dir.filePath(QStringLiteral("ceiling-%1.conf").arg(part));
        QFile out(partPath);
        if (!out.open(QIODevice::WriteOnly))
            return {};
        for (qsizetype i = part; i < lines.size(); i += 4) {
            if (!lines.at(i).isEmpty())
                out.write(lines.at(i) + '\n');
        }
        script
            += QStringLiteral("curl -s --parallel --parallel-max %1 -K '%2' >/dev/null & ").arg(parallel).arg(partPath);
    }
    script += QStringLiteral("wait");
    return runChild({ QStringLiteral("/bin/sh"), QStringLiteral("-c"), script }, QStringLiteral("/dev/null"));
}

// The static-file figures: nginx (4 workers) serving GBK pages of 20 KB over `hosts` loopback
// addresses (four, or one as a single site is) at latency 0. The whole qelvo-cli process beside the whole peer pipeline
// and the four-curl ceiling, round after round; then the peak memory per row from 2,000 to 20,000 pages and the peak at
// 200,000. `serveSeconds` > 0 only serves the pages that long (for timing by hand).
void benchStatic(
    const QString& cli, const QTemporaryDir& dir, bool quick, int rounds, int serveSeconds, int hosts, bool memory)
{
    const int pages = quick ? 2000 : 20000;
    const int pageBytes = 20 * 1024;
    QList<QHostAddress> addresses;
    for (int h = 1; h <= hosts; ++h)
        addresses.append(QHostAddress(QStringLiteral("127.0.0.") + QString::number(h)));
    StaticServer nginx;
    if (!nginx.start(dir.filePath(QStringLiteral("nginx")), pages, pageBytes, addresses, 4)) {
        std::printf("static pages: %s\n", qPrintable(nginx.error()));
        return;
    }
    const QString list = dir.filePath(QStringLiteral("static-urls.txt"));
    writeStaticList(list, pages, pages, hosts, nginx.port());
    const Scenario s { pages, pageBytes, 0, 16, hosts };
    if (serveSeconds > 0) {
        runPeer(s, list, dir); // writes the curl configuration beside the list
        std::printf("serving %d pages on port %u for %d s\n  list: %s\n  curl: %s\n", pages, nginx.port(), serveSeconds,
            qPrintable(list), qPrintable(dir.filePath(QStringLiteral("curl.conf"))));
        std::fflush(stdout);
        QThread::sleep(static_cast<unsigned long>(serveSeconds));
        return;
    }
    const QString rowsPath = dir.filePath(QStringLiteral("static-rows.tsv"));
    QList<double> ratios, ceilingRatios, qelvoRates, peerRates, ceilingRates, oneThreadRates;
    std::printf("%d GBK pages of 20 KB from nginx (4 workers) over %d loopback address%s, latency 0\n", pages, hosts,
        hosts == 1 ? "" : "es");
    for (int r = 0; r < rounds; ++r) {
        const ChildUsage q = runChild({ cli, QStringLiteral("scan"), QStringLiteral("--urls"), list }, rowsPath);
        const qint64 rows = countLines(rowsPath);
        const ChildUsage one = runChild({ cli, QStringLiteral("scan"), QStringLiteral("--fetch-threads"),
                                            QStringLiteral("1"), QStringLiteral("--urls"), list },
            rowsPath);
        const std::optional<ChildUsage> peer = runPeer(s, list, dir);
        const ChildUsage ceiling = runCeiling(dir.filePath(QStringLiteral("curl.conf")), dir, 16);
        const double qRate = q.wallSeconds > 0 ? pages / q.wallSeconds : 0;
        const double pRate = peer && peer->wallSeconds > 0 ? pages / peer->wallSeconds : 0;
        const double cRate = ceiling.wallSeconds > 0 ? pages / ceiling.wallSeconds : 0;
        const double oneRate = one.wallSeconds > 0 ? pages / one.wallSeconds : 0;
        qelvoRates.append(qRate);
        peerRates.append(pRate);
        ceilingRates.append(cRate);
        oneThreadRates.append(oneRate);
        if (pRate > 0)
            ratios.append(qRate / pRate);
        if (cRate > 0)
            ceilingRatios.append(qRate / cRate);
        std::printf("  round %d: qelvo-cli %8.0f pages/s (%.3f s, %.3f CPU s, %lld rows, exit %d) | --fetch-threads 1 "
                    "%8.0f | curl | rg %8.0f (%.3f s, %.3f CPU s) | 4 × curl %8.0f\n",
            r + 1, qRate, q.wallSeconds, q.cpuSeconds, static_cast<long long>(rows), q.status, oneRate, pRate,
            peer ? peer->wallSeconds : 0.0, peer ? peer->cpuSeconds : 0.0, cRate);
        std::fflush(stdout);
    }
    std::printf("  medians: qelvo-cli %.0f pages/s, --fetch-threads 1 %.0f, curl --parallel-max 16 | rg -o %.0f, "
                "4 × curl %.0f; qelvo-cli / curl | rg %.2fx (pair by pair), / 4 × curl %.2fx\n",
        median(qelvoRates), median(oneThreadRates), median(peerRates), median(ceilingRates), median(ratios),
        median(ceilingRatios));
    if (!memory)
        return;

    // Memory: the same scan over 2,000 and 20,000 pages, three runs each, and once over 200,000.
    struct Size {
        int pages;
        double rssKb = 0;
        qint64 rows = 0;
        qint64 textBytes = 0;
    };
    QList<Size> sizes { { quick ? 200 : 2000 }, { pages } };
    for (Size& size : sizes) {
        writeStaticList(list, size.pages, pages, hosts, nginx.port());
        QList<double> peaks;
        for (int r = 0; r < 3; ++r) {
            const ChildUsage u = runChild({ cli, QStringLiteral("scan"), QStringLiteral("--urls"), list }, rowsPath);
            peaks.append(double(u.maxRssKb));
        }
        size.rssKb = median(peaks);
        size.rows = countLines(rowsPath);
        size.textBytes = rowTextBytes(rowsPath);
        std::printf("  %7d pages: %8lld rows, peak RSS %7.1f MB (median of 3), row text %.1f MB\n", size.pages,
            static_cast<long long>(size.rows), size.rssKb / 1024, double(size.textBytes) / (1024 * 1024));
    }
    const Size& a = sizes.at(0);
    const Size& b = sizes.at(1);
    if (b.rows > a.rows) {
        const double perRow = (b.rssKb - a.rssKb) * 1024 / double(b.rows - a.rows);
        const double textPerRow = double(b.textBytes - a.textBytes) / double(b.rows - a.rows);
        std::printf("  peak RSS per row from %d to %d pages: %.0f bytes, of which row text %.0f: %.0f beyond it\n",
            a.pages, b.pages, perRow, textPerRow, perRow - textPerRow);
    }
    const int large = quick ? 20000 : 200000;
    writeStaticList(list, large, pages, hosts, nginx.port());
    const ChildUsage big = runChild({ cli, QStringLiteral("scan"), QStringLiteral("--urls"), list }, rowsPath);
    const qint64 bigRows = countLines(rowsPath);
    std::printf("  %7d pages: %8lld rows, peak RSS %7.1f MB, %.0f pages/s, exit %d\n", large,
        static_cast<long long>(bigRows), double(big.maxRssKb) / 1024, big.wallSeconds > 0 ? large / big.wallSeconds : 0,
        big.status);
    std::fflush(stdout);
}

void benchRemoveDups(int rows)
{
    EmailListModel model;
    QList<EmailHit> hits;
    hits.reserve(rows);
    const QString title = QStringLiteral("标题");
    for (int i = 0; i < rows; ++i)
        hits.append(EmailHit {
            QStringLiteral("user") + QString::number((i * 7919LL) % (rows / 5)) + QStringLiteral("@example.com"), title,
            QStringLiteral("http://127.0.0.1/p/") + QString::number(i / 10), {}, {} });
    model.append(hits);
    hits.clear();
    QElapsedTimer clock;
    clock.start();
    model.removeDuplicates(true);
    std::printf("RemoveDups over %d rows (%d distinct): %.0f ms, %d rows left\n", rows, rows / 5,
        static_cast<double>(clock.nsecsElapsed()) / 1e6, model.count());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    QString cli = QStringLiteral(QELVO_CLI_PATH);
    const qsizetype cliAt = args.indexOf(QStringLiteral("--cli"));
    if (cliAt > 0 && cliAt + 1 < args.size())
        cli = args.at(cliAt + 1);
    const int scale = quick ? 10 : 1;
    QTemporaryDir dir;
    cliFeatures = CliFeatures::probe(cli);

    const QList<Scenario> scenarios {
        { 2000 / scale, 20 * 1024, 0, 1, 1 },
        { 2000 / scale, 20 * 1024, 0, 16, 1 },
        { 2000 / scale, 20 * 1024, 50, 1, 1 },
        { 2000 / scale, 20 * 1024, 50, 16, 1, true },
        { 2000 / scale, 20 * 1024, 50, 16, 4 },
        { 10000 / scale, 200 * 1024, 0, 16, 4 },
    };
    // --kills N: the 2,000-page scan (50 ms, window 16), the collection run and the site run, each
    // killed at N random moments (default 20).
    const qsizetype killsAt = args.indexOf(QStringLiteral("--kills"));
    if (killsAt > 0) {
        const int kills = killsAt + 1 < args.size() ? std::max(1, args.at(killsAt + 1).toInt()) : 20;
        bool same = true;
        for (const bool sites : { false, true })
            same = benchKills(cli, scenarios.at(3), dir, kills, sites, QRandomGenerator::global()->generate()) && same;
        return same ? 0 : 1;
    }
    // --scale [N,N,...]: the collection run at latency 0 over 2,000, 20,000 and 100,000 pages (or
    // the sizes given), time per page and memory per row.
    const qsizetype scaleAt = args.indexOf(QStringLiteral("--scale"));
    if (scaleAt > 0) {
        QList<int> sizes { 2000 / scale, 20000 / scale, 100000 / scale };
        if (scaleAt + 1 < args.size() && !args.at(scaleAt + 1).startsWith(u'-')) {
            sizes.clear();
            for (const QString& n : args.at(scaleAt + 1).split(u','))
                sizes.append(std::max(1, n.toInt()));
        }
        benchScale(cli, sizes, dir);
        return 0;
    }
    // --static [--rounds N] [--hosts N]: nginx serving static files on four loopback addresses (or
    // N, 1 to 16), against curl | rg and the four-curl ceiling, and the memory per row.
    // --static-serve SECONDS only serves the pages that long; --no-memory leaves the memory out.
    if (args.contains(QStringLiteral("--static")) || args.contains(QStringLiteral("--static-serve"))) {
        const qsizetype roundsAt = args.indexOf(QStringLiteral("--rounds"));
        const int rounds = roundsAt > 0 && roundsAt + 1 < args.size() ? std::max(1, args.at(roundsAt + 1).toInt()) : 5;
        const qsizetype serveAt = args.indexOf(QStringLiteral("--static-serve"));
        const int serve = serveAt > 0 && serveAt + 1 < args.size() ? std::max(1, args.at(serveAt + 1).toInt()) : 0;
        const qsizetype hostsAt = args.indexOf(QStringLiteral("--hosts"));
        const int hosts
            = hostsAt > 0 && hostsAt + 1 < args.size() ? std::clamp(args.at(hostsAt + 1).toInt(), 1, 16) : 4;
        benchStatic(cli, dir, quick, rounds, serve, hosts, !args.contains(QStringLiteral("--no-memory")));
        return 0;
    }
    // --scripts: the cost of the script sandbox. The 2,000 pages of 20 KB at once, window 16, read
    // with scripts on (their default) and with --no-scripts, then pages whose inline script runs.
    if (args.contains(QStringLiteral("--scripts"))) {
        const qsizetype roundsAt = args.indexOf(QStringLiteral("--rounds"));
        const int rounds = roundsAt > 0 && roundsAt + 1 < args.size() ? std::max(1, args.at(roundsAt + 1).toInt()) : 3;
        Scenario withScripts = scenarios.at(1);
        withScripts.path = "/s/";
        for (int r = 0; r < rounds; ++r) {
            std::printf("pages without scripts, scripts on:\n");
            runScenario(cli, scenarios.at(1), dir, {}, false);
            std::printf("pages without scripts, --no-scripts:\n");
            runScenario(cli, scenarios.at(1), dir, { QStringLiteral("--no-scripts") }, false);
            std::printf("pages with a script that writes an address, scripts on:\n");
            runScenario(cli, withScripts, dir, {}, r == 0);
            benchScriptRunners(quick ? 200 : 2000);
        }
        return 0;
    }
    // --session compares the 50 ms, window 16 scan with and without the session store.
    if (args.contains(QStringLiteral("--session"))) {
        benchSession(cli, scenarios.at(3), dir, quick ? 2 : 3);
        return 0;
    }
    // --scenario N runs only the Nth line (from 1), --rounds times; 0 only the RemoveDups figure.
    // --bound is the 4th: one host, 50 ms, 16 at once, against its bound of 320 pages/s.
    qsizetype only = args.indexOf(QStringLiteral("--scenario"));
    int n = only > 0 && only + 1 < args.size() ? args.at(only + 1).toInt() : -1;
    if (args.contains(QStringLiteral("--bound")))
        n = 4;
    if (n >= 0) {
        const qsizetype roundsAt = args.indexOf(QStringLiteral("--rounds"));
        const int rounds = roundsAt > 0 && roundsAt + 1 < args.size() ? std::max(1, args.at(roundsAt + 1).toInt()) : 1;
        for (int r = 0; r < rounds; ++r) {
            if (n == 0)
                benchRemoveDups(1'000'000 / scale);
            else if (n >= 1 && n <= scenarios.size())
                runScenario(cli, scenarios.at(n - 1), dir);
        }
        return 0;
    }
    for (const Scenario& s : scenarios)
        runScenario(cli, s, dir);
    benchRemoveDups(1'000'000 / scale);
    return 0;
}
