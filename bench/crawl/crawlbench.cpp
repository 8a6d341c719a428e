// A crawl of many small sites on loopback: each site on its own 127.0.x.y address, its pages a tree
// (four links a page, three deep: exactly `pages` pages within the depth), every answer after the
// same latency. The same crawl goes through qelvo-cli scan --sites and through Scrapy in the same
// run; each whole process is timed and its peak memory taken from the kernel. Both must read the
// same pages, each once, and find the same addresses; the wall times are printed beside the bound
// pages ÷ min(in flight, sites × per host) × latency.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Shape {
    int sites = 200;
    int pages = 50; // per site
    int latencyMs = 50;
    int depth = 3;
    int perHost = 2;
    int parallel = 64;
    int timeoutS = 10;
};

QString siteAddress(int i)
{
    return QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250);
}

QByteArray pagePath(int page)
{
    return page == 0 ? QByteArray("/") : "/p/" + QByteArray::number(page);
}

// Page `n` of site `site`: two addresses (one its own, one the site's), a link home, one to its
// parent and four to its children that exist.
QByteArray sitePage(int site, int n, int pages)
{
    static const QByteArray filler = QByteArray("<p>这是一个用于测试的网页，内容没有意义。Lorem ipsum dolor sit amet, "
                                                "consectetur adipiscing elit, sed do eiusmod tempor.</p>\n");
    const QByteArray domain = "corp" + QByteArray::number(site) + ".cn";
    QByteArray out = "<html><head><meta charset=utf-8><title>Site " + QByteArray::number(site) + " page "
        + QByteArray::number(n) + "</title></head><body>\n<p>p" + QByteArray::number(n) + "@" + domain
        + "</p>\n<p>info@" + domain + "</p>\n<a href=\"/\">home</a>\n";
    if (n > 0)
        out += "<a href=\"" + pagePath((n - 1) / 4) + "\">up</a>\n";
    for (int c = 4 * n + 1; c <= 4 * n + 4 && c < pages; ++c)
        out += "<a href=\"" + pagePath(c) + "\">page " + QByteArray::number(c) + "</a>\n";
    for (int i = 0; i < 12; ++i)
        out += filler;
    return out + "</body></html>\n";
}

// Keep-alive HTTP/1.1 on every site's address, one port; each answer after the latency. Records
// how often each page of each host was asked.
class SiteServer : public QObject {
public:
    explicit SiteServer(const Shape& shape)
        : m_shape(shape)
    {
        m_clock.start();
    }

    bool listen()
    {
        for (int i = 0; i < m_shape.sites; ++i) {
            auto* server = new QTcpServer(this);
            if (!server->listen(QHostAddress(siteAddress(i)), m_port))
                return false;
            m_port = server->serverPort();
            connect(server, &QTcpServer::newConnection, this, [this, server, i] {
                while (QTcpSocket* socket = server->nextPendingConnection()) {
                    m_connections.fetch_add(1);
                    connect(socket, &QTcpSocket::readyRead, this, [this, socket, i] { readable(socket, i); });
                    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
        }
        return true;
    }
    quint16 port() const { return m_port; }

    QHash<QByteArray, int> takeRecord()
    {
        const QMutexLocker lock(&m_lock);
        m_clock.restart();
        return std::exchange(m_asked, {});
    }
    // When each request came, in ms since the last takeRecord().
    QList<qint64> takeTimes()
    {
        const QMutexLocker lock(&m_lock);
        return std::exchange(m_times, {});
    }

private:
    void readable(QTcpSocket* socket, int site)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> words = buffer.left(buffer.indexOf("\r\n")).split(' ');
            buffer.remove(0, end + 4);
            answer(socket, site, words.size() >= 2 ? words.at(1) : QByteArray());
        }
    }

    void answer(QTcpSocket* socket, int site, const QByteArray& target)
    {
        {
            const QMutexLocker lock(&m_lock);
            ++m_asked[QByteArray::number(site) + ' ' + target];
            m_times.append(m_clock.elapsed());
        }
        int n = -1;
        if (target == "/")
            n = 0;
        else if (target.startsWith("/p/"))
            n = target.mid(3).toInt();
        QByteArray response;
        if (n >= 0 && n < m_shape.pages) {
            const QByteArray body = sitePage(site, n, m_shape.pages);
            response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        } else {
            response = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nnot found";
        }
        // Exactly the latency, for both crawlers.
        QTimer::singleShot(
            m_shape.latencyMs, Qt::PreciseTimer, socket, [socket, response] { socket->write(response); });
    }

    Shape m_shape;
    quint16 m_port = 0;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QMutex m_lock;
    QHash<QByteArray, int> m_asked;
    QList<qint64> m_times;

public:
    std::atomic<int> m_connections { 0 };

private:
    QElapsedTimer m_clock;
};

struct ProcessRun {
    int status = -1;
    double seconds = 0;
    long peakKb = 0;
    double cpuSeconds = 0; // user and system
};

// Runs `argv` with its standard output to `outPath` (empty: /dev/null) and its standard error to
// /dev/null; the wall time and the peak resident memory of that one process.
ProcessRun runProcess(const QStringList& argv, const QString& outPath)
{
    std::vector<QByteArray> bytes;
    for (const QString& a : argv)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& b : bytes)
        args.push_back(b.data());
    args.push_back(nullptr);
    const QByteArray out = outPath.isEmpty() ? QByteArray("/dev/null") : outPath.toLocal8Bit();
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.constData(), "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    ProcessRun run;
    int status = 0;
    rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKb = usage.ru_maxrss;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

struct Found {
    QSet<QByteArray> pages; // "site target", asked by the crawler
    int repeated = 0; // pages asked more than once
    QSet<QString> addresses;
};

Found pagesOf(const QHash<QByteArray, int>& record)
{
    Found found;
    for (auto it = record.cbegin(); it != record.cend(); ++it) {
        found.pages.insert(it.key());
        if (it.value() > 1)
            ++found.repeated;
    }
    return found;
}

// Requests per latency over each tenth of the crawl, and from the process's start to the first
// request and from the last one on: where the wall time beyond the bound goes.
void profile(QList<qint64> times, int latencyMs)
{
    if (times.isEmpty())
        return;
    std::sort(times.begin(), times.end());
    const qint64 first = times.first();
    const qint64 span = std::max<qint64>(1, times.last() - first);
    std::printf("         first request at %lld ms, last at %lld ms; requests per %d ms, by tenth:", qlonglong(first),
        qlonglong(times.last()), latencyMs);
    for (int t = 0; t < 10; ++t) {
        const qint64 from = first + span * t / 10;
        const qint64 to = first + span * (t + 1) / 10;
        const auto n = std::count_if(times.cbegin(), times.cend(), [&](qint64 x) { return x >= from && x < to; });
        std::printf(" %.1f", double(n) * latencyMs / double(std::max<qint64>(1, to - from)));
    }
    std::printf("\n");
}

void report(const char* name, const ProcessRun& run, const Found& found, double bound)
{
    std::printf("%-8s %8.2f s  %5.2f× bound  %7.1f MB peak  %6.2f s CPU  %6lld pages (%d asked twice)  %6lld "
                "addresses  exit %d\n",
        name, run.seconds, run.seconds / bound, double(run.peakKb) / 1024.0, run.cpuSeconds,
        qlonglong(found.pages.size()), found.repeated, qlonglong(found.addresses.size()), run.status);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("qelvo-cli scan --sites --depth beside Scrapy on loopback sites"));
    parser.addHelpOption();
    const QCommandLineOption sitesOption(QStringLiteral("sites"), QStringLiteral("sites (200)"), QStringLiteral("N"));
    const QCommandLineOption pagesOption(
        QStringLiteral("pages"), QStringLiteral("pages per site, at most 85 (50)"), QStringLiteral("N"));
    const QCommandLineOption latencyOption(
        QStringLiteral("latency"), QStringLiteral("ms before each answer (50)"), QStringLiteral("MS"));
    const QCommandLineOption roundsOption(
        QStringLiteral("rounds"), QStringLiteral("runs of each, in turn (1)"), QStringLiteral("N"));
    const QCommandLineOption noScrapy(QStringLiteral("no-scrapy"), QStringLiteral("qelvo-cli only"));
    const QCommandLineOption sessionOption(
        QStringLiteral("session"), QStringLiteral("qelvo-cli keeps the run (and its crawls' pages) in a session file"));
    const QCommandLineOption profileOption(
        QStringLiteral("profile"), QStringLiteral("requests that came in each tenth of the run"));
    parser.addOptions(
        { sitesOption, pagesOption, latencyOption, roundsOption, noScrapy, sessionOption, profileOption });
    parser.process(app);
    Shape shape;
    if (parser.isSet(sitesOption))
        shape.sites = std::clamp(parser.value(sitesOption).toInt(), 1, 60000);
    if (parser.isSet(pagesOption))
        shape.pages = std::clamp(parser.value(pagesOption).toInt(), 1, 85);
    if (parser.isSet(latencyOption))
        shape.latencyMs = std::max(0, parser.value(latencyOption).toInt());
    const int rounds = parser.isSet(roundsOption) ? std::max(1, parser.value(roundsOption).toInt()) : 1;

    QThread serverThread;
    SiteServer server(shape);
    server.moveToThread(&serverThread);
    serverThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        &server, [&] { listening = server.listen(); }, Qt::BlockingQueuedConnection);
    if (!listening) {
        std::fprintf(stderr, "crawlbench: cannot listen on the loopback addresses\n");
        serverThread.quit();
        serverThread.wait();
        return 1;
    }

    QTemporaryDir dir;
    const QString sitesFile = dir.filePath(QStringLiteral("sites.txt"));
    {
        QFile f(sitesFile);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < shape.sites; ++i)
            f.write(QStringLiteral("http://%1:%2/\n").arg(siteAddress(i)).arg(server.port()).toUtf8());
    }
    // Every page of every site lies within the depth: the budget is the site's size.
    const qint64 pages = qint64(shape.sites) * shape.pages;
    const double bound
        = double(pages) / std::min(shape.parallel, shape.sites * shape.perHost) * shape.latencyMs / 1000.0;
    std::printf("%d sites × %d pages, %d ms, depth %d, per host %d, %d in flight; bound %.2f s\n", shape.sites,
        shape.pages, shape.latencyMs, shape.depth, shape.perHost, shape.parallel, bound);

    const QString qelvoOut = dir.filePath(QStringLiteral("qelvo.tsv"));
    const QStringList qelvo { QStringLiteral(QELVO_CLI_PATH), QStringLiteral("scan"), QStringLiteral("--sites"),
        QStringLiteral("--depth"), QString::number(shape.depth), QStringLiteral("--max-pages"),
        QString::number(shape.pages), QStringLiteral("--per-host"), QString::number(shape.perHost),
        QStringLiteral("--parallel"), QString::number(shape.parallel), QStringLiteral("--timeout"),
        QString::number(shape.timeoutS), QStringLiteral("--contacts"), QStringLiteral("0"),
        QStringLiteral("--ignore-robots"), QStringLiteral("--urls"), sitesFile };
    const QString sessionFile = dir.filePath(QStringLiteral("session.db"));
    QStringList qelvoRun = qelvo;
    if (parser.isSet(sessionOption))
        qelvoRun << QStringLiteral("--session") << sessionFile;
    const QString scrapyOut = dir.filePath(QStringLiteral("scrapy.json"));
    // Debian's python3-scrapy: its own command, on the system's Python.
    const QStringList scrapy { QStringLiteral("scrapy"), QStringLiteral("runspider"),
        QStringLiteral(QELVO_CRAWL_SPIDER), QStringLiteral("-a"), QStringLiteral("sites=") + sitesFile,
        QStringLiteral("-a"), QStringLiteral("out=") + scrapyOut, QStringLiteral("-s"),
        QStringLiteral("DEPTH_LIMIT=%1").arg(shape.depth), QStringLiteral("-s"),
        QStringLiteral("CONCURRENT_REQUESTS=%1").arg(shape.parallel), QStringLiteral("-s"),
        QStringLiteral("CONCURRENT_REQUESTS_PER_DOMAIN=%1").arg(shape.perHost), QStringLiteral("-s"),
        QStringLiteral("DOWNLOAD_TIMEOUT=%1").arg(shape.timeoutS) };

    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        server.takeRecord();
        QFile::remove(sessionFile);
        const ProcessRun q = runProcess(qelvoRun, qelvoOut);
        Found qf = pagesOf(server.takeRecord());
        QFile qfile(qelvoOut);
        if (qfile.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : qfile.readAll().split('\n')) {
                if (!line.isEmpty())
                    qf.addresses.insert(QString::fromUtf8(line.left(line.indexOf('\t'))));
            }
        }
        report("qelvo", q, qf, bound);
        if (parser.isSet(profileOption)) {
            profile(server.takeTimes(), shape.latencyMs);
            std::printf("         %d connections\n", server.m_connections.exchange(0));
        }
        if (q.status != 0 || qf.pages.size() != pages || qf.repeated)
            ++failures;
        if (parser.isSet(noScrapy))
            continue;

        const ProcessRun s = runProcess(scrapy, {});
        Found sf = pagesOf(server.takeRecord());
        QFile sfile(scrapyOut);
        if (sfile.open(QIODevice::ReadOnly)) {
            const QJsonArray found = QJsonDocument::fromJson(sfile.readAll()).object().value(u"addresses").toArray();
            for (const QJsonValue& a : found)
                sf.addresses.insert(a.toString());
        }
        report("scrapy", s, sf, bound);
        if (parser.isSet(profileOption)) {
            profile(server.takeTimes(), shape.latencyMs);
            std::printf("         %d connections\n", server.m_connections.exchange(0));
        }
        const bool same = qf.pages == sf.pages && qf.addresses == sf.addresses;
        std::printf("qelvo ÷ scrapy: %.2f×  (target ≤ 0.80×); qelvo ÷ bound %.2f× (target ≤ 1.10×); same pages and "
                    "addresses: %s\n",
            q.seconds / s.seconds, q.seconds / bound, same ? "yes" : "NO");
        if (!same || s.status != 0)
            ++failures;
    }
    serverThread.quit();
    serverThread.wait();
    return failures ? 1 : 0;
}
