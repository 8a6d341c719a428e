// A site list shaped like the web as it is, against one loopback server standing for many hosts:
// one page per site, each site on its own 127.0.x.y address, log-normal latencies, and a few
// sites that stall, refuse, reset or answer 404. The same list goes through `curl --parallel` and
// through Qelvo (a command given on the command line, or PageFetcher in this process), and the
// wall times are printed beside the ideal: the sum of latencies and time-outs over the window.
#include "../scan/benchpageserver.h"
#include "core/pagefetcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

namespace {

using Kind = BenchPageServer::Answer::Kind;

struct Site {
    QString url;
    Kind kind = Kind::Page;
    bool refused = false; // nothing listens on its address
    int latencyMs = 0;
};

struct Shape {
    int sites = 400;
    int window = 16;
    int timeoutS = 5;
    double medianMs = 150;
    double sigma = 0.6;
    double stallPct = 4;
    double refusePct = 2.5;
    double resetPct = 3;
    double notFoundPct = 3;
    unsigned seed = 1;
};

QString siteAddress(int i)
{
    return QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250);
}

QList<Site> makeSites(const Shape& s, quint16 port)
{
    std::mt19937 rng(s.seed);
    std::lognormal_distribution<double> latency(std::log(s.medianMs), s.sigma);
    std::uniform_real_distribution<double> pick(0, 100);
    QList<Site> sites;
    for (int i = 0; i < s.sites; ++i) {
        Site site;
        site.latencyMs = int(std::lround(latency(rng)));
        const double p = pick(rng);
        if (p < s.stallPct)
            site.kind = Kind::Stall;
        else if (p < s.stallPct + s.refusePct)
            site.refused = true;
        else if (p < s.stallPct + s.refusePct + s.resetPct)
            site.kind = Kind::Reset;
        else if (p < s.stallPct + s.refusePct + s.resetPct + s.notFoundPct)
            site.kind = Kind::NotFound;
        site.url = QStringLiteral("http://") + siteAddress(i) + u':' + QString::number(port) + QStringLiteral("/p/")
            + QString::number(i);
        sites.append(site);
    }
    return sites;
}

bool healthy(const Site& site)
{
    return !site.refused && site.kind == Kind::Page;
}

// What the list costs with `window` requests at once and nothing lost between them.
double idealSeconds(const QList<Site>& sites, const Shape& s)
{
    double ms = 0;
    for (const Site& site : sites) {
        if (site.refused)
            continue;
        ms += site.kind == Kind::Stall ? s.timeoutS * 1000.0 : site.latencyMs;
    }
    return ms / s.window / 1000.0;
}

struct RunResult {
    double seconds = 0;
    int answered = 0; // pages that came back whole (200 or 404)
    int found = -1; // healthy pages whose addresses are in the output; -1: not known
};

RunResult runFetcher(const QList<Site>& sites, const Shape& s)
{
    PageFetcher fetcher;
    FetchSettings settings;
    settings.total = s.window;
    settings.limits.timeoutMs = s.timeoutS * 1000;
    fetcher.setSettings(settings);
    RunResult result;
    QElapsedTimer clock;
    clock.start();
    qsizetype next = 0;
    qsizetype done = 0;
    int found = 0;
    QEventLoop loop;
    std::function<void()> startOne = [&] {
        const qsizetype i = next++;
        QObject::connect(fetcher.get(sites.at(i).url), &FetchReply::finished, &loop, [&, i](const FetchResult& r) {
            if (r.completed)
                ++result.answered;
            if (r.completed && r.status == 200
                && r.body.contains(QByteArray("sales" + QByteArray::number(i) + "@example.com")))
                ++found;
            if (++done == sites.size())
                loop.quit();
            else if (next < sites.size())
                startOne();
        });
    };
    for (int i = 0; i < s.window && next < sites.size(); ++i)
        startOne();
    loop.exec();
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.found = found;
    return result;
}

// Runs `program` with `args`, standard output to `outPath`.
double runProcess(const QString& program, const QStringList& args, const QString& outPath)
{
    QProcess process;
    process.setStandardOutputFile(outPath);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        std::printf("cannot start %s\n", qPrintable(program));
        return -1;
    }
    process.waitForFinished(-1);
    return double(clock.nsecsElapsed()) / 1e9;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int countFound(const QList<Site>& sites, const QByteArray& output)
{
    int found = 0;
    for (int i = 0; i < sites.size(); ++i) {
        if (healthy(sites.at(i)) && output.contains(QByteArray("sales" + QByteArray::number(i) + "@example.com")))
            ++found;
    }
    return found;
}

RunResult runCurl(const QString& curl, const QList<Site>& sites, const Shape& s, const QTemporaryDir& dir)
{
    const QString config = dir.filePath(QStringLiteral("curl.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    for (const Site& site : sites)
        f.write("url = \"" + site.url.toLatin1() + "\"\noutput = \"/dev/null\"\n");
    f.close();
    const QString out = dir.filePath(QStringLiteral("curl.out"));
    RunResult r;
    r.seconds = runProcess(curl,
        { QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QString::number(s.window),
            QStringLiteral("-m"), QString::number(s.timeoutS), QStringLiteral("-s"), QStringLiteral("-w"),
            QStringLiteral("%{http_code}\\n"), QStringLiteral("-K"), config },
        out);
    for (const QByteArray& line : readAll(out).split('\n'))
        r.answered += line == "200" || line == "404";
    return r;
}

RunResult runCommand(const QString& command, const QList<Site>& sites, const Shape& s, const QTemporaryDir& dir)
{
    const QString urls = dir.filePath(QStringLiteral("urls.txt"));
    QFile f(urls);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    for (const Site& site : sites)
        f.write(site.url.toLatin1() + '\n');
    f.close();
    QString line = command;
    line.replace(QStringLiteral("{urls}"), urls).replace(QStringLiteral("{timeout}"), QString::number(s.timeoutS));
    QStringList args = QProcess::splitCommand(line);
    const QString program = args.takeFirst();
    const QString out = dir.filePath(QStringLiteral("command.out"));
    RunResult r;
    r.seconds = runProcess(program, args, out);
    r.found = countFound(sites, readAll(out));
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Real-web shaped fetch benchmark on loopback addresses"));
    parser.addHelpOption();
    const QCommandLineOption sitesOpt(
        QStringLiteral("sites"), QStringLiteral("Sites in the list."), QStringLiteral("N"), QStringLiteral("400"));
    const QCommandLineOption windowOpt(
        QStringLiteral("window"), QStringLiteral("Requests at once."), QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption timeoutOpt(
        QStringLiteral("timeout"), QStringLiteral("Time-out in seconds."), QStringLiteral("S"), QStringLiteral("5"));
    const QCommandLineOption seedOpt(
        QStringLiteral("seed"), QStringLiteral("Seed of the list."), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption rounds(
        QStringLiteral("rounds"), QStringLiteral("Runs of each tool."), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption curlOpt(
        QStringLiteral("curl"), QStringLiteral("The curl program."), QStringLiteral("PATH"), QStringLiteral("curl"));
    const QCommandLineOption commandOpt(QStringLiteral("command"),
        QStringLiteral("Qelvo as a command; {urls} is the URL file, {timeout} the time-out. Without it, PageFetcher "
                       "runs in this process. Example: \"qelvo-cli scan --sites --urls {urls} --parallel 16 --timeout "
                       "{timeout}\""),
        QStringLiteral("LINE"));
    parser.addOptions({ sitesOpt, windowOpt, timeoutOpt, seedOpt, rounds, curlOpt, commandOpt });
    parser.process(app);

    Shape shape;
    shape.sites = std::max(1, parser.value(sitesOpt).toInt());
    shape.window = std::max(1, parser.value(windowOpt).toInt());
    shape.timeoutS = std::max(1, parser.value(timeoutOpt).toInt());
    shape.seed = parser.value(seedOpt).toUInt();

    // The server answers on its own thread, so that it is never held up by the client measured.
    QThread thread;
    auto* server = new BenchPageServer(20 * 1024, 0);
    server->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, server, &QObject::deleteLater);
    thread.start();

    QList<Site> sites = makeSites(shape, 0);
    QList<QHostAddress> addresses;
    for (int i = 0; i < sites.size(); ++i) {
        if (!sites.at(i).refused)
            addresses.append(QHostAddress(siteAddress(i)));
    }
    QHash<QByteArray, BenchPageServer::Answer> plan;
    for (int i = 0; i < sites.size(); ++i)
        plan.insert("/p/" + QByteArray::number(i), { sites.at(i).kind, sites.at(i).latencyMs });
    bool listening = false;
    QMetaObject::invokeMethod(
        server,
        [&] {
            server->setPlan([plan](const QByteArray& target) { return plan.value(target); });
            listening = server->listen(addresses);
        },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        std::printf("cannot listen on the loopback addresses 127.0.x.y\n");
        thread.quit();
        thread.wait();
        return 1;
    }
    sites = makeSites(shape, server->port());

    int healthyCount = 0;
    QMap<Kind, int> kinds;
    int refused = 0;
    for (const Site& site : sites) {
        healthyCount += healthy(site);
        refused += site.refused;
        if (!site.refused)
            ++kinds[site.kind];
    }
    std::printf(
        "%d sites, one page each on its own host, window %d, time-out %d s, latency log-normal (median %.0f ms, "
        "sigma %.1f)\n%d stall, %d refuse, %d reset, %d answer 404, %d healthy\n",
        shape.sites, shape.window, shape.timeoutS, shape.medianMs, shape.sigma, kinds.value(Kind::Stall), refused,
        kinds.value(Kind::Reset), kinds.value(Kind::NotFound), healthyCount);
    const double ideal = idealSeconds(sites, shape);
    std::printf("ideal                 %7.2f s\n", ideal);
    std::fflush(stdout);

    QTemporaryDir dir;
    const QString command = parser.value(commandOpt);
    for (int round = 0; round < std::max(1, parser.value(rounds).toInt()); ++round) {
        const RunResult q = command.isEmpty() ? runFetcher(sites, shape) : runCommand(command, sites, shape, dir);
        const RunResult c = runCurl(parser.value(curlOpt), sites, shape, dir);
        std::printf("qelvo (%s) %7.2f s  %.2fx the ideal, %.2fx curl; addresses of %d of %d healthy pages\n",
            command.isEmpty() ? "PageFetcher" : "command", q.seconds, q.seconds / ideal,
            c.seconds > 0 ? q.seconds / c.seconds : 0.0, q.found, healthyCount);
        std::printf("curl --parallel       %7.2f s  %.2fx the ideal; %d pages answered (200 or 404)\n", c.seconds,
            c.seconds / ideal, c.answered);
        std::fflush(stdout);
    }
    thread.quit();
    thread.wait();
    return 0;
}
