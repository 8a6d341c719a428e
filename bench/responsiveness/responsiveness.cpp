#include "benchpageserver.h"
#include "core/prompter.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "tasks/taskfile.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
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

void printGaps(QList<qint64> gaps);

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
    ws.toggleCollectionScan();
    loop.exec();
    const QList<qint64> gaps = probe.stop();
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    std::printf("%5d pages of %4d KB, --parallel %d: %6.1f s, %6.1f pages/s, %d rows | ", pages, pageBytes / 1024,
        parallel, seconds, pages / seconds, ws.emailList().count());
    printGaps(gaps);
    std::printf("\n");
    std::fflush(stdout);
}

void printGaps(QList<qint64> gaps)
{
    std::sort(gaps.begin(), gaps.end());
    const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
    const qint64 over50 = std::count_if(gaps.cbegin(), gaps.cend(), [](qint64 g) { return g > 50'000'000; });
    const qint64 p99 = gaps.isEmpty() ? 0 : gaps.at(std::min<qsizetype>(gaps.size() - 1, gaps.size() * 99 / 100));
    std::printf("loop gap max %7.1f ms, p99 %5.1f ms, %lld over 50 ms, %lld samples",
        gaps.isEmpty() ? 0.0 : ms(gaps.last()), ms(p99), static_cast<long long>(over50),
        static_cast<long long>(gaps.size()));
}

// Start-up load of a task file of `megabytes` MB (tasks with Chinese names and remarks).
void loadTaskFile(int megabytes)
{
    QTemporaryDir dir;
    SilentPrompter prompter;
    Workspace ws(prompter, dir.path());
    {
        QList<TaskRecord> unit;
        for (int i = 0; i < 1000; ++i) {
            const QString n = QString::number(i);
            unit.append({ QStringLiteral("任务") + n,
                QStringLiteral("http://www.example.cn/list_") + n + QStringLiteral("_[page].htm"), QStringLiteral("1"),
                QString::number(i % 50 + 1), QStringLiteral("1"), QStringLiteral("备注") + n });
        }
        const QByteArray block = TaskFile::encode(TaskFile::toText(unit));
        QFile file(ws.tasks().filePath());
        if (!file.open(QIODevice::WriteOnly))
            return;
        for (qint64 written = 0; written < qint64(megabytes) * 1024 * 1024; written += block.size())
            file.write(block);
    }
    QEventLoop loop;
    QObject::connect(&ws.tasks(), &TaskStore::tasksLoaded, &loop, &QEventLoop::quit);
    LoopProbe probe;
    QElapsedTimer wall;
    wall.start();
    probe.start();
    ws.tasks().loadTasks();
    const double clickMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    if (ws.tasks().isLoading())
        loop.exec();
    const QList<qint64> gaps = probe.stop();
    std::printf("task file of %d MB, %d tasks: Command10 returns after %.0f ms, loaded after %.0f ms | ", megabytes,
        ws.taskList().count(), clickMs, static_cast<double>(wall.nsecsElapsed()) / 1e6);
    printGaps(gaps);
    std::printf("\n");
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
    if (const int megabytes = option(QStringLiteral("--task-file-mb"), 0); megabytes > 0) {
        loadTaskFile(megabytes);
        return 0;
    }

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
