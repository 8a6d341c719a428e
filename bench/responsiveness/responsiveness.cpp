#include "base/prompter.h"
#include "benchpageserver.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/emailviewmodel.h"
#include "models/urllistmodel.h"
#include "tasks/taskfile.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Declines every question at once, so that no measurement waits for a user: yes/no is answered no,
// and no file name is given.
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
            // A sample includes the timer's own 1 ms, so an idle loop gives about 1 ms and a
            // handler that blocks for 80 ms gives one sample of about 80 ms. The first one counts
            // from start().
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
        // The stretch since the last tick is not recorded, so a caller that wants a stall counted
        // must let the loop tick once more before stopping.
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
    // The completion must arrive while loop.exec() runs: a quit() sent to a loop that is not
    // running yet is forgotten.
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

// Takes the list by value because it sorts its own copy; after the sort the last element is the
// maximum. A long stall is a single sample, since no ticks happen during it, so the maximum can be
// high while the 99th percentile stays near 1 ms.
void printGaps(QList<qint64> gaps)
{
    std::sort(gaps.begin(), gaps.end());
    const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
    const qint64 over50 = std::count_if(gaps.cbegin(), gaps.cend(), [](qint64 g) { return g > 50'000'000; });
    // With 200 samples the index is 198, the second largest; with one sample it is 0. An empty
    // list must not reach at(), as the index would be -1.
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
        // The file is closed, and its buffer written out, at the end of this block, before
        // loadTasks() runs.
        QFile file(ws.tasks().filePath());
        if (!file.open(QIODevice::WriteOnly))
            return;
        // The same 1,000 tasks are repeated until the size is reached, so the file can exceed it
        // by less than one block. The qint64 keeps 2048 MB and more from overflowing an int.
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
    // Taken before the loop runs: this is the time the call itself held its caller, while the
    // later figure also covers what finishes in the loop.
    const double clickMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    // When the load has already ended there may be no further signal to end the loop, so it is
    // entered only while loading.
    if (ws.tasks().isLoading())
        loop.exec();
    const QList<qint64> gaps = probe.stop();
    std::printf("task file of %d MB, %d tasks: Command10 returns after %.0f ms, loaded after %.0f ms | ", megabytes,
        ws.taskList().count(), clickMs, static_cast<double>(wall.nsecsElapsed()) / 1e6);
    printGaps(gaps);
    std::printf("\n");
    std::fflush(stdout);
}

QList<EmailHit> emailRows(int n)
{
    static const char* const domains[] = { "qq.com", "163.com", "corp.cn", "example.com", "mail.test", "sina.com.cn" };
    QList<EmailHit> rows;
    rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        const quint32 k = quint32(i) * 2654435761u;
        rows.append({ QStringLiteral("user%1@").arg(k % 100000000u) + QLatin1String(domains[k % 6]),
            QStringLiteral("机械企业名录 - 第%1页").arg(k % 5000),
            QStringLiteral("http://www.site%1.cn/list_%2.html").arg(k % 997).arg(i), {}, {} });
    }
    return rows;
}

// Filtering and sorting an e-mail list of `n` rows as the window does (EmailViewModel), against
// QSortFilterProxyModel doing the same on the loop's thread: the longest the loop could not answer.
void emailView(int n)
{
    EmailListModel list;
    list.append(emailRows(n));
    std::printf("e-mail list of %d rows\n", n);
    {
        EmailViewModel view(list);
        LoopProbe probe;
        const auto step = [&](const char* what, const std::function<void()>& change) {
            QEventLoop loop;
            // The change runs from a timer, inside the loop, so that the probe is already ticking
            // when it begins. If the view is not busy afterwards there is nothing to wait for;
            // otherwise viewChanged ends the step. The 20 ms before quitting let the probe tick
            // again and record a stall at the end.
            QTimer::singleShot(20, &loop, [&] {
                change();
                if (!view.isBusy())
                    QTimer::singleShot(20, &loop, &QEventLoop::quit);
            });
            // The local loop is the context object, so this connection ends with the step and does
            // not pile up over the following ones.
            QObject::connect(&view, &EmailViewModel::viewChanged, &loop, [&] {
                if (!view.isBusy())
                    QTimer::singleShot(20, &loop, &QEventLoop::quit);
            });
            QElapsedTimer wall;
            wall.start();
            probe.start();
            loop.exec();
            const QList<qint64> gaps = probe.stop();
            // The 40 ms taken off are the two waits of 20 ms, before the change and before
            // quitting.
            std::printf("  EmailViewModel  %-34s %6d rows shown after %6.0f ms | ", what, view.rowCount(),
                static_cast<double>(wall.nsecsElapsed()) / 1e6 - 40);
            printGaps(gaps);
            std::printf("\n");
            std::fflush(stdout);
        };
        step("filter \"@corp\"", [&] { view.setFilterText(QStringLiteral("@corp")); });
        step("filter \"site42\"", [&] { view.setFilterText(QStringLiteral("site42")); });
        step("sort by address", [&] { view.sort(0, Qt::AscendingOrder); });
        step("clear the filter (sorted)", [&] { view.setFilterText(QString()); });
        step("sort by title, down", [&] { view.sort(1, Qt::DescendingOrder); });
        step("append 100 pages of 10 rows (sorted)", [&] {
            for (int p = 0; p < 100; ++p)
                QTimer::singleShot(p, &view, [&list, p] { list.append(emailRows(10).mid(0, 10 - p % 3)); });
        });
        step("back to list order", [&] { view.sort(-1); });
    }
    {
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&list);
        // Column -1 makes the filter look at all columns.
        proxy.setFilterKeyColumn(-1);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
        // The proxy works on the calling thread, so the duration of the step is itself the stall
        // and no probe or loop is needed.
        const auto step = [&](const char* what, const std::function<void()>& change) {
            QElapsedTimer wall;
            wall.start();
            change();
            std::printf("  QSortFilterProxyModel %-28s %6d rows shown, the loop stalls %6.0f ms\n", what,
                proxy.rowCount(), static_cast<double>(wall.nsecsElapsed()) / 1e6);
            std::fflush(stdout);
        };
        step("filter \"site42\"", [&] { proxy.setFilterFixedString(QStringLiteral("site42")); });
        step("sort by address", [&] { proxy.sort(0, Qt::AscendingOrder); });
        step("clear the filter (sorted)", [&] { proxy.setFilterFixedString(QString()); });
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&args](const QString& name, int fallback) {
        const qsizetype at = args.indexOf(name);
        // A missing value gives the fallback, but one that is not a number gives 0. Index 0 is
        // excluded because it holds the program's name.
        return at > 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int pages = option(QStringLiteral("--pages"), 2000);
    const int pageBytes = option(QStringLiteral("--page-kb"), 1024) * 1024;
    const int only = option(QStringLiteral("--parallel"), 0);
    if (const int rows = option(QStringLiteral("--email-rows"), 0); rows > 0) {
        emailView(rows);
        return 0;
    }
    if (const int megabytes = option(QStringLiteral("--task-file-mb"), 0); megabytes > 0) {
        loadTaskFile(megabytes);
        return 0;
    }

    // The page server has a thread of its own so that serving does not count as a stall of the
    // loop being measured.
    QThread thread;
    // Created without a parent, since an object with a parent cannot be moved to another thread.
    auto* server = new BenchPageServer(pageBytes, 0);
    server->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, server, &QObject::deleteLater);
    thread.start();
    bool listening = false;
    // The listening sockets must be created on the server's thread. Blocking until the call is
    // done makes it valid to read `listening` here and to capture it by reference.
    QMetaObject::invokeMethod(
        server, [&] { listening = server->listen({ QHostAddress(QHostAddress::LocalHost) }); },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        std::printf("cannot listen on 127.0.0.1\n");
        thread.quit();
        thread.wait();
        return 1;
    }
    // Without --parallel both windows are run; a value other than 0, 1 or 4 runs neither.
    for (const int parallel : { 1, 4 }) {
        if (only == 0 || only == parallel)
            run(pages, pageBytes, parallel, server->port());
    }
    // The thread must have finished before its QThread goes out of scope, as Qt aborts when a
    // running one is destroyed.
    thread.quit();
    thread.wait();
    return 0;
}
