// A site list shaped like the web as it is, against one loopback server standing for many hosts:
// one page per site, each site on its own 127.0.x.y address, log-normal latencies, and a few
// sites that stall, refuse, reset or answer 404. The same list goes through Qelvo (qelvo-cli scan
// --sites by default, any command given, or PageFetcher in this process) and through
// `curl --parallel` in the same run, and the wall times are printed beside the ideal.
#include "../scan/benchpageserver.h"
#include "../scan/clifeatures.h"
#include "fetch/pagefetcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <queue>
#include <random>

namespace {

using Kind = BenchPageServer::Answer::Kind;

// One entry of the list; its index ties it to its address, its path and the server's plan. A
// refused site keeps the kind Page, because the server has no part in a refusal, so code that
// looks at kind must test refused first.
struct Site {
    QString url;
    Kind kind = Kind::Page;
    bool refused = false; // nothing listens on its address
    int latencyMs = 0;
};

// The four percentages share one draw from 0 to 100, so their sum must stay below 100 for healthy
// sites to remain. The defaults add up to 12.5, which leaves about 350 healthy sites of 400.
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

// The path names the site by its index. It is the key of the server's plan and of its record, so
// it must not depend on the port.
QByteArray target(int i)
{
    return "/p/" + QByteArray::number(i);
}

// The same shape gives the same sites on each call, and the port goes into the URLs alone. main
// relies on this when it calls once before the port is known and again after.
QList<Site> makeSites(const Shape& s, quint16 port)
{
    std::mt19937 rng(s.seed);
    // The first parameter is the mean of the logarithm, and its exponential is the median, hence
    // log(150) for 150 ms. With sigma 0.6 about one site in six is slower than 150 * e^0.6, some
    // 273 ms.
    std::lognormal_distribution<double> latency(std::log(s.medianMs), s.sigma);
    std::uniform_real_distribution<double> pick(0, 100);
    QList<Site> sites;
    for (int i = 0; i < s.sites; ++i) {
        Site site;
        // Both draws are made for each site whatever its kind, so changing the percentages leaves
        // the latencies of the list as they were.
        site.latencyMs = int(std::lround(latency(rng)));
        // The limits add up from kind to kind: with the defaults a draw below 4 stalls, below 6.5
        // refuses, below 9.5 resets, below 12.5 answers 404, and the rest are pages.
        const double p = pick(rng);
        if (p < s.stallPct)
            site.kind = Kind::Stall;
        else if (p < s.stallPct + s.refusePct)
            site.refused = true;
        else if (p < s.stallPct + s.refusePct + s.resetPct)
            site.kind = Kind::Reset;
        else if (p < s.stallPct + s.refusePct + s.resetPct + s.notFoundPct)
            site.kind = Kind::NotFound;
        site.url = QStringLiteral("http://") + siteAddress(i) + u':' + QString::number(port)
            + QString::fromLatin1(target(i));
        sites.append(site);
    }
    return sites;
}

bool healthy(const Site& site)
{
    return !site.refused && site.kind == Kind::Page;
}

const char* kindName(const Site& site)
{
    // Tested before the switch, which would otherwise report a refused site as a page.
    if (site.refused)
        return "refused";
    switch (site.kind) {
    case Kind::Page:
        return "page";
    case Kind::NotFound:
        return "404";
    case Kind::Reset:
        return "reset";
    case Kind::Stall:
        return "stall";
    }
    return "?";
}

// What a site costs a slot of the window when nothing is lost: its latency, or the time-out for
// a stall; a refusal on loopback is answered at once.
double costMs(const Site& site, const Shape& s)
{
    if (site.refused)
        return 0;
    // A reset and a 404 cost their latency like a page; a stall with the default time-out costs
    // 5000 ms.
    return site.kind == Kind::Stall ? s.timeoutS * 1000.0 : site.latencyMs;
}

struct Ideal {
    double seconds = 0; // the list scheduled in its order on `window` slots
    double lowerBound = 0; // the sum of the costs over the window
    double lastStart = 0; // when the last site starts in that schedule
};

// Plays the list through: the heap holds the time at which each slot falls free, and the next site
// takes the earliest. With 2 slots and costs of 100, 300 and 400 ms the starts are 0, 0 and 100,
// so seconds is 0.5, lastStart 0.1 and lowerBound 0.4. The window must be at least 1, or the heap
// is empty at the first site.
Ideal ideal(const QList<Site>& sites, const Shape& s)
{
    std::priority_queue<double, std::vector<double>, std::greater<>> freeAt;
    for (int i = 0; i < s.window; ++i)
        freeAt.push(0);
    Ideal r;
    double end = 0;
    double sum = 0;
    for (const Site& site : sites) {
        const double start = freeAt.top();
        freeAt.pop();
        const double finish = start + costMs(site, s);
        freeAt.push(finish);
        end = std::max(end, finish);
        sum += costMs(site, s);
        // Overwritten by each site; starts don't go down along the list, so the last one written
        // is also the latest.
        r.lastStart = start / 1000.0;
    }
    r.seconds = end / 1000.0;
    r.lowerBound = sum / s.window / 1000.0;
    return r;
}

// The values of -1 mean "not known" and differ from a count of 0. A tool that could not be started
// leaves seconds at -1.
struct RunResult {
    double seconds = -1;
    int found = -1; // healthy pages whose addresses came out; -1: not known
    int answered = -1; // pages answered whole (200 or 404), where the tool says
    QByteArray failedLine; // the tool's own count of failed pages, where it gives one
    QHash<int, qint64> elapsedMs; // site -> time the tool took over it, where it says
    BenchPageServer::Record record;
};

int countFound(const QList<Site>& sites, const QByteArray& output)
{
    int found = 0;
    for (int i = 0; i < sites.size(); ++i) {
        if (healthy(sites.at(i)) && output.contains(QByteArray("sales" + QByteArray::number(i) + "@example.com")))
            ++found;
    }
    return found;
}

// A file that can't be opened reads as empty, so a page that curl didn't save simply counts as not
// found.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps up to `window` fetches under way: the first batch is started here, and each finished one
// starts the next. The handlers run from this function's event loop, so the counters need no lock.
// It needs at least one site, since the loop is left from a handler.
RunResult runFetcher(const QList<Site>& sites, const Shape& s)
{
    PageFetcher fetcher;
    FetchSettings settings;
    settings.total = s.window;
    settings.limits.timeoutMs = s.timeoutS * 1000;
    fetcher.setSettings(settings);
    RunResult result;
    result.answered = 0;
    QElapsedTimer clock;
    clock.start();
    qsizetype next = 0;
    qsizetype done = 0;
    int found = 0;
    QEventLoop loop;
    // Captures the locals by reference, which holds because the loop ends after the last reply.
    // The index is copied into the handler instead, as `next` has moved on by the time the reply
    // arrives. The signal is connected after get() returns, so the code counts on the result
    // coming later, through the event loop.
    std::function<void()> startOne = [&] {
        const int i = int(next++);
        QObject::connect(fetcher.get(sites.at(i).url), &FetchReply::finished, &loop, [&, i](const FetchResult& r) {
            result.elapsedMs.insert(i, r.elapsedMs);
            if (r.completed)
                ++result.answered;
            if (r.completed && r.status == 200
                && r.body.contains(QByteArray("sales" + QByteArray::number(i) + "@example.com")))
                ++found;
            // The loop ends on finished sites and not on started ones, so the clock covers the
            // slowest reply as well. Failed fetches count here too; otherwise one stalled site
            // would keep the loop going.
            if (++done == sites.size())
                loop.quit();
            else if (next < sites.size())
                startOne();
        });
    };
    // With fewer sites than the window, the second condition stops the first batch at the end of
    // the list.
    for (int i = 0; i < s.window && next < sites.size(); ++i)
        startOne();
    loop.exec();
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.found = found;
    return result;
}

// Runs `program` with `args`, standard output to `outPath` and standard error to `errPath`.
double runProcess(const QString& program, const QStringList& args, const QString& outPath, const QString& errPath)
{
    // Output goes to files, so the tool can't be held up by a full pipe, and the null input keeps
    // it from waiting for a terminal. The time includes starting the process. Gives -1 if it can't
    // be started; the exit code isn't looked at, and the callers judge by the output.
    QProcess process;
    process.setStandardOutputFile(outPath);
    process.setStandardErrorFile(errPath);
    process.setStandardInputFile(QProcess::nullDevice());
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

RunResult runCurl(const QString& curl, const QList<Site>& sites, const Shape& s, const QTemporaryDir& dir)
{
    const QString pages = dir.filePath(QStringLiteral("curl-pages"));
    // Pages saved in an earlier round would otherwise be counted as found in this one.
    QDir(pages).removeRecursively();
    QDir().mkpath(pages);
    const QString config = dir.filePath(QStringLiteral("curl.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    // Pairs each URL with its own output file, named by the site's index, so the bodies can be
    // told from the status lines on standard output.
    for (int i = 0; i < sites.size(); ++i)
        f.write("url = \"" + sites.at(i).url.toLatin1() + "\"\noutput = \"" + pages.toLocal8Bit() + '/'
            + QByteArray::number(i) + "\"\n");
    f.close();
    const QString out = dir.filePath(QStringLiteral("curl.out"));
    RunResult r;
    // The time-out given with -m holds for a single transfer, not for the whole list. The \\n
    // reaches curl as a backslash and an n, which curl itself turns into a line end, giving one
    // status line per transfer.
    r.seconds = runProcess(curl,
        { QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QString::number(s.window),
            QStringLiteral("-m"), QString::number(s.timeoutS), QStringLiteral("-s"), QStringLiteral("-w"),
            QStringLiteral("%{http_code}\\n"), QStringLiteral("-K"), config },
        out, QProcess::nullDevice());
    r.answered = 0;
    // The comparison adds 1 or 0. A transfer without an answer reports 000 and so isn't counted.
    for (const QByteArray& line : readAll(out).split('\n'))
        r.answered += line == "200" || line == "404";
    QByteArray bodies;
    for (int i = 0; i < sites.size(); ++i) {
        if (healthy(sites.at(i)))
            bodies += readAll(pages + u'/' + QString::number(i));
    }
    r.found = countFound(sites, bodies);
    return r;
}

// The time each page took by the tool's outcome log (one JSON object per page), as far as the
// log says it: the page by its URL, the time by a field in milliseconds.
QHash<int, qint64> readOutcomeLog(const QString& path, const QList<Site>& sites)
{
    QHash<QString, int> byUrl;
    for (int i = 0; i < sites.size(); ++i)
        byUrl.insert(sites.at(i).url, i);
    // Tried in this order; the first field that holds a number wins, and a time written as a
    // string is passed over.
    static const char* const timeKeys[] = { "ms", "milliseconds", "elapsed_ms", "elapsedMs", "time_ms" };
    QHash<int, qint64> elapsed;
    for (const QByteArray& line : readAll(path).split('\n')) {
        // An empty line or one that isn't JSON gives an empty object, whose URL matches no site,
        // so it is skipped.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const auto site = byUrl.constFind(o.value(QLatin1String("url")).toString());
        if (site == byUrl.cend())
            continue;
        for (const char* key : timeKeys) {
            const QJsonValue v = o.value(QLatin1String(key));
            if (v.isDouble()) {
                // A later line for the same URL replaces the earlier one.
                elapsed.insert(*site, qint64(v.toDouble()));
                break;
            }
        }
    }
    return elapsed;
}

// The placeholders stay in args, because the same command is run again in each round; runCommand
// fills in a copy.
struct Command {
    QString program;
    QStringList args; // with {urls}, {timeout} and {log} still to fill in
    bool log = false;
};

RunResult runCommand(const Command& command, const QList<Site>& sites, const Shape& s, const QTemporaryDir& dir)
{
    const QString urls = dir.filePath(QStringLiteral("urls.txt"));
    QFile f(urls);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    for (const Site& site : sites)
        f.write(site.url.toLatin1() + '\n');
    // The list must be on disk before the tool starts, and close() writes out the buffered end.
    f.close();
    const QString log = dir.filePath(QStringLiteral("outcomes.jsonl"));
    // Without this a tool that writes no log, or appends to one, would be given the times of an
    // earlier round.
    QFile::remove(log);
    QStringList args = command.args;
    for (QString& a : args)
        a.replace(QStringLiteral("{urls}"), urls)
            .replace(QStringLiteral("{timeout}"), QString::number(s.timeoutS))
            .replace(QStringLiteral("{log}"), log);
    const QString out = dir.filePath(QStringLiteral("command.out"));
    const QString err = dir.filePath(QStringLiteral("command.err"));
    RunResult r;
    r.seconds = runProcess(command.program, args, out, err);
    // Found addresses are looked for on standard output, while the count of failures is taken from
    // standard error, where the last line starting with "failed:" is kept.
    r.found = countFound(sites, readAll(out));
    for (const QByteArray& line : readAll(err).split('\n')) {
        if (line.startsWith("failed:"))
            r.failedLine = line;
    }
    if (command.log)
        r.elapsedMs = readOutcomeLog(log, sites);
    return r;
}

// Requests past the first for each page (a client's retries), by kind of site.
QString retries(const BenchPageServer::Record& record, const QList<Site>& sites)
{
    // Gives the total and then the share of each kind in alphabetical order: 3 extra requests to
    // reset sites and 2 to stalled ones read "5 3 reset 2 stall". Retries to a refused site don't
    // show, as nothing listens there to record them.
    QMap<QByteArray, int> byKind;
    int total = 0;
    for (int i = 0; i < sites.size(); ++i) {
        const int extra = record.targets.value(target(i)).requests - 1;
        if (extra > 0) {
            byKind[kindName(sites.at(i))] += extra;
            total += extra;
        }
    }
    QString text = QString::number(total);
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        text += u' ' + QString::number(it.value()) + u' ' + QString::fromLatin1(it.key());
    return text;
}

// The latest first request of any page, in seconds, to set beside the ideal's lastStart. Taking
// first requests keeps retries at the end of a run from counting as new pages.
double lastArrival(const BenchPageServer::Record& record)
{
    qint64 last = 0;
    for (const BenchPageServer::Record::Target& t : record.targets)
        last = std::max(last, t.firstMs);
    return double(last) / 1000.0;
}

// The time a page of each kind took, as median and maximum, where the tool says.
void printCosts(const QHash<int, qint64>& elapsedMs, const QList<Site>& sites)
{
    // Stays silent for tools that give no times, which curl's runs here do not.
    if (elapsedMs.isEmpty())
        return;
    QMap<QByteArray, QList<qint64>> byKind;
    for (auto it = elapsedMs.cbegin(); it != elapsedMs.cend(); ++it)
        byKind[kindName(sites.at(it.key()))].append(it.value());
    QString text;
    for (auto it = byKind.begin(); it != byKind.end(); ++it) {
        // The list is sorted in place, so the middle and last entries are the median and the
        // maximum. An even count takes the upper of the two middle ones: 10, 20, 30, 40 prints
        // 30/40.
        std::sort(it->begin(), it->end());
        text += QStringLiteral("  %1 %2/%3 ms")
                    .arg(QString::fromLatin1(it.key()))
                    .arg(it->at(it->size() / 2))
                    .arg(it->last());
    }
    std::printf("    time per page by kind (median/max):%s\n", qPrintable(text));
}

struct Summary {
    QList<double> qelvo;
    QList<double> curl;
};

// Works on its own copy, so the caller's order is kept. An even count gives the upper middle
// value, and an empty list gives 0.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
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
    const QCommandLineOption windowOpt(QStringLiteral("window"), QStringLiteral("Requests at once (curl and ideal)."),
        QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption timeoutOpt(
        QStringLiteral("timeout"), QStringLiteral("Time-out in seconds."), QStringLiteral("S"), QStringLiteral("5"));
    const QCommandLineOption seedOpt(
        QStringLiteral("seed"), QStringLiteral("Seed of the list."), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption rounds(
        QStringLiteral("rounds"), QStringLiteral("Runs of each tool."), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption curlOpt(
        QStringLiteral("curl"), QStringLiteral("The curl program."), QStringLiteral("PATH"), QStringLiteral("curl"));
    const QCommandLineOption cliOpt(QStringLiteral("cli"), QStringLiteral("The qelvo-cli program."),
        QStringLiteral("PATH"), QStringLiteral(QELVO_CLI_PATH));
    const QCommandLineOption fetcherOpt(
        QStringLiteral("fetcher"), QStringLiteral("Run PageFetcher in this process in place of qelvo-cli."));
    const QCommandLineOption commandOpt(QStringLiteral("command"),
        QStringLiteral("Qelvo as another command; {urls} is the URL file, {timeout} the time-out, {log} a file for "
                       "the outcome log. Example: \"qelvo-cli scan --sites --urls {urls} --timeout {timeout}\""),
        QStringLiteral("LINE"));
    parser.addOptions({ sitesOpt, windowOpt, timeoutOpt, seedOpt, rounds, curlOpt, cliOpt, fetcherOpt, commandOpt });
    parser.process(app);

    Shape shape;
    // Text that isn't a number converts to 0 and becomes 1 here. The code further on needs that
    // minimum: ideal() a slot to take, and runFetcher a site to wait for.
    shape.sites = std::max(1, parser.value(sitesOpt).toInt());
    shape.window = std::max(1, parser.value(windowOpt).toInt());
    shape.timeoutS = std::max(1, parser.value(timeoutOpt).toInt());
    shape.seed = parser.value(seedOpt).toUInt();

    // qelvo-cli with its defaults, but for the time-out; the window only where its default is
    // another, so that the figures stay comparable across builds.
    Command command;
    const bool inProcess = parser.isSet(fetcherOpt);
    if (parser.isSet(commandOpt)) {
        command.args = QProcess::splitCommand(parser.value(commandOpt));
        command.program = command.args.value(0);
        command.args.removeFirst();
        // The log is read back only when {log} is an argument by itself, although the replacement
        // works inside longer arguments too.
        command.log = command.args.contains(QStringLiteral("{log}"));
    } else if (!inProcess) {
        // Asks the program what it can do, so that options it doesn't have are left out of the
        // command.
        const CliFeatures features = CliFeatures::probe(parser.value(cliOpt));
        command.program = parser.value(cliOpt);
        command.args = QStringList { QStringLiteral("scan"), QStringLiteral("--sites"), QStringLiteral("--urls"),
            QStringLiteral("{urls}"), QStringLiteral("--timeout"), QStringLiteral("{timeout}") };
        if (features.defaultParallel != shape.window)
            command.args += { QStringLiteral("--parallel"), QString::number(shape.window) };
        if (features.log)
            command.args += { QStringLiteral("--log"), QStringLiteral("{log}") };
        command.log = features.log;
    }

    // The server answers on its own thread, so that it is never held up by the client measured.
    QThread thread;
    // Created without a parent, because an object with a parent can't be moved to another thread.
    auto* server = new BenchPageServer(20 * 1024, 0);
    server->moveToThread(&thread);
    // The server lives on that thread and is deleted there as the thread ends, so it must not be
    // deleted here.
    QObject::connect(&thread, &QThread::finished, server, &QObject::deleteLater);
    thread.start();

    // The port is known only once the server listens, but listening already needs the addresses.
    // This first list, with port 0, supplies the addresses and the plan; its URLs aren't used.
    QList<Site> sites = makeSites(shape, 0);
    QList<QHostAddress> addresses;
    for (int i = 0; i < sites.size(); ++i) {
        // The refused sites' addresses are left out, so nothing listens on them and the system
        // itself turns the connection down.
        if (!sites.at(i).refused)
            addresses.append(QHostAddress(siteAddress(i)));
    }
    QHash<QByteArray, BenchPageServer::Answer> plan;
    for (int i = 0; i < sites.size(); ++i)
        plan.insert(target(i), { sites.at(i).kind, sites.at(i).latencyMs });
    bool listening = false;
    // The server is touched on its own thread. The blocking call returns once the work is done, so
    // `listening` is set by then and the references to locals hold. The plan goes in before
    // listen(), so the first request already finds it.
    QMetaObject::invokeMethod(
        server,
        [&] {
            // The plan is captured by value, because the server keeps the function after the outer
            // lambda has ended.
            server->setPlan([plan](const QByteArray& t) { return plan.value(t); });
            listening = server->listen(addresses);
        },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        std::printf("cannot listen on the loopback addresses 127.0.x.y\n");
        // The thread must have ended before its QThread object is destroyed; Qt aborts the program
        // otherwise.
        thread.quit();
        thread.wait();
        return 1;
    }
    // The same seed gives the same kinds and latencies as before, so the plan still fits; now the
    // URLs carry the real port.
    sites = makeSites(shape, server->port());
    // Called before each tool's run, so that the record taken afterwards holds that tool's
    // connections and requests alone.
    const auto clearRecord = [&] {
        QMetaObject::invokeMethod(
            server, [&] { server->clearRecord(); }, Qt::BlockingQueuedConnection);
    };
    // Copies the record on the server's thread, so it isn't read while a request is being entered.
    // The copy stays as it was when the next tool runs.
    const auto takeRecord = [&] {
        BenchPageServer::Record r;
        QMetaObject::invokeMethod(
            server, [&] { r = server->record(); }, Qt::BlockingQueuedConnection);
        return r;
    };

    int healthyCount = 0;
    QMap<QByteArray, int> kinds;
    for (const Site& site : sites) {
        healthyCount += healthy(site);
        ++kinds[kindName(site)];
    }
    std::printf("%d sites, one page each on its own host, time-out %d s, latency log-normal (median %.0f ms, sigma "
                "%.1f)\n%d stall, %d refuse, %d reset, %d answer 404, %d healthy\n",
        shape.sites, shape.timeoutS, shape.medianMs, shape.sigma, kinds.value("stall"), kinds.value("refused"),
        kinds.value("reset"), kinds.value("404"), healthyCount);
    const QString qelvoName = inProcess ? QStringLiteral("PageFetcher, %1 at once").arg(shape.window)
                                        : (QFileInfo(command.program).fileName() + u' ' + command.args.join(u' '));
    std::printf("qelvo: %s\ncurl:  curl --parallel --parallel-max %d -m %d\n", qPrintable(qelvoName), shape.window,
        shape.timeoutS);
    // Computed once, as it depends on the list alone and the list is the same in all rounds.
    const Ideal best = ideal(sites, shape);
    std::printf("ideal %7.2f s  (the list in order on %d slots; the last site starts at %.2f s; sum of costs / %d = "
                "%.2f s)\n",
        best.seconds, shape.window, best.lastStart, shape.window, best.lowerBound);
    // A piped standard output is buffered, and the first round can take long; this shows the
    // header before it starts.
    std::fflush(stdout);

    QTemporaryDir dir;
    Summary summary;
    const int roundCount = std::max(1, parser.value(rounds).toInt());
    // The tools run one after the other, so they don't compete for the server or the processor,
    // and a slow spell that spans a round falls on both.
    for (int round = 0; round < roundCount; ++round) {
        clearRecord();
        RunResult q = inProcess ? runFetcher(sites, shape) : runCommand(command, sites, shape, dir);
        q.record = takeRecord();
        clearRecord();
        RunResult c = runCurl(parser.value(curlOpt), sites, shape, dir);
        c.record = takeRecord();
        summary.qelvo.append(q.seconds);
        summary.curl.append(c.seconds);

        std::printf("round %d\n", round + 1);
        // If curl could not be started its time is -1, and the ratio prints as 0.00 instead of a
        // negative number.
        std::printf("  qelvo %7.2f s  %.2fx the ideal  %.2fx curl  addresses of %d of %d healthy pages%s\n", q.seconds,
            q.seconds / best.seconds, c.seconds > 0 ? q.seconds / c.seconds : 0.0, q.found, healthyCount,
            q.found == healthyCount ? " (all)" : " (MISSING SOME)");
        std::printf("    server: %d connections, at most %d open, %s retried requests, last page first asked for "
                    "at %.2f s%s%s\n",
            q.record.connections, q.record.peakOpen, qPrintable(retries(q.record, sites)), lastArrival(q.record),
            q.failedLine.isEmpty() ? "" : "; says ", q.failedLine.constData());
        printCosts(q.elapsedMs, sites);
        std::printf("  curl  %7.2f s  %.2fx the ideal               addresses of %d of %d healthy pages; %d "
                    "answered 200 or 404\n",
            c.seconds, c.seconds / best.seconds, c.found, healthyCount, c.answered);
        std::printf("    server: %d connections, at most %d open, %s retried requests, last page first asked for "
                    "at %.2f s\n",
            c.record.connections, c.record.peakOpen, qPrintable(retries(c.record, sites)), lastArrival(c.record));
        std::fflush(stdout);
    }
    // With one round the median would only repeat the figures just printed.
    if (roundCount > 1) {
        const double mq = median(summary.qelvo);
        const double mc = median(summary.curl);
        std::printf("median of %d rounds: qelvo %.2f s (%.2fx the ideal), curl %.2f s (%.2fx the ideal), qelvo/curl "
                    "%.2f\n",
            roundCount, mq, mq / best.seconds, mc, mc / best.seconds, mc > 0 ? mq / mc : 0.0);
    }
    // Ends the event loop and waits, so the server is gone before `thread` is destroyed on return.
    thread.quit();
    thread.wait();
    return 0;
}
