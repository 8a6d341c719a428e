#include "benchpageserver.h"
#include "core/prompter.h"
#include "harvest/emaillistmodel.h"
#include "harvest/scanruns.h"
#include "workspace/urllistmodel.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

class SilentPrompter : public Prompter {
public:
    void message(const QString&, Kind) override { }
    bool askYesNo(const QString&) override { return false; }
    std::optional<QString> saveFileName(const SaveRequest&) override { return std::nullopt; }
};

// Samples the event loop of this thread with a 1 ms timer: every interval between two ticks is
// how long the loop could not answer (a click, a repaint) at that moment.
class LoopProbe : public QObject {
public:
    LoopProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_gaps.append(now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_gaps.clear();
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    QList<qint64> stop()
    {
        m_timer.stop();
        return m_gaps;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    QList<qint64> m_gaps;
};

void run(int pages, int pageBytes, int parallel, quint16 port)
{
    QTemporaryDir dir;
    SilentPrompter prompter;
    Workspace ws(prompter, dir.path());
    ws.setParallelFetches(parallel);
    QStringList urls;
    for (int i = 0; i < pages; ++i)
        urls << QStringLiteral("http://127.0.0.1:%1/p/%2").arg(port).arg(i);
    ws.collectionUrlList().setTexts(urls);

    QEventLoop loop;
    QObject::connect(&ws.scans(), &ScanRuns::collectionScanCompleted, &loop, &QEventLoop::quit);
    LoopProbe probe;
    QElapsedTimer wall;
    wall.start();
    probe.start();
    ws.scans().Command5_Click();
    loop.exec();
    QList<qint64> gaps = probe.stop();
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;

    std::sort(gaps.begin(), gaps.end());
    const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
    const qint64 over50 = std::count_if(gaps.cbegin(), gaps.cend(), [](qint64 g) { return g > 50'000'000; });
    const qint64 p99 = gaps.isEmpty() ? 0 : gaps.at(std::min<qsizetype>(gaps.size() - 1, gaps.size() * 99 / 100));
    std::printf("%5d pages of %4d KB, --parallel %d: %6.1f s, %6.1f pages/s | loop gap max %7.1f ms, p99 %5.1f ms, "
                "%lld over 50 ms, %lld samples | %d rows\n",
        pages, pageBytes / 1024, parallel, seconds, pages / seconds, gaps.isEmpty() ? 0.0 : ms(gaps.last()), ms(p99),
        static_cast<long long>(over50), static_cast<long long>(gaps.size()), ws.emailList().count());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&args](const QString& name, int fallback) {
        const qsizetype at = args.indexOf(name);
        return at > 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int pages = option(QStringLiteral("--pages"), 2000);
    const int pageBytes = option(QStringLiteral("--page-kb"), 1024) * 1024;
    const int only = option(QStringLiteral("--parallel"), 0);

    // The page server has a thread of its own so that serving does not count as a stall of the
    // loop being measured.
    QThread thread;
    auto* server = new BenchPageServer(pageBytes, 0);
    server->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, server, &QObject::deleteLater);
    thread.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        server, [&] { listening = server->listen({ QHostAddress(QHostAddress::LocalHost) }); },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        std::printf("cannot listen on 127.0.0.1\n");
        thread.quit();
        thread.wait();
        return 1;
    }
    for (const int parallel : { 1, 4 }) {
        if (only == 0 || only == parallel)
            run(pages, pageBytes, parallel, server->port());
    }
    thread.quit();
    thread.wait();
    return 0;
}
