// Time from the link command to a filled collection-URL list, for one task of N pages.
#include "base/prompter.h"
#include "models/urllistmodel.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {
// Stands in for a user who isn't there: it drops messages, answers no and gives no file name, so
// the Workspace needs no window to run.
class SilentPrompter : public Prompter {
public:
    void message(const QString&, Kind) override { }
    bool askYesNo(const QString&) override { return false; }
    std::optional<QString> saveFileName(const SaveRequest&) override { return std::nullopt; }
};

// Reads the kernel's high-water mark of resident memory, which doesn't fall when memory is freed,
// so the figure printed for the second size also covers the first. Gives -1 where /proc or the
// line is absent.
long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // "VmHWM:   51234 kB" loses its 6-character label and the padding, and the first word left,
    // 51234, is the figure.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SilentPrompter prompter;
    Workspace ws(prompter, dir.path());
    for (int pages : { 100000, 1000000 }) {
        // Emptying the list makes the new record row 0, the row expandRow(0) takes.
        ws.taskList().clear();
        ws.taskList().append(TaskRecord { QStringLiteral("bench"),
            QStringLiteral("http://www.example.com/list/catalog_[page].htm?sort=new&page=[page]"), QStringLiteral("1"),
            QString::number(pages), QStringLiteral("1"), QString() });
        QElapsedTimer timer;
        timer.start();
        ws.tasks().expandRow(0);
        const qint64 ms = timer.elapsed();
        std::printf("link, %d URLs: %lld ms (%d rows), peak RSS %ld kB\n", pages, static_cast<long long>(ms),
            ws.collectionUrlList().count(), peakRssKb());
    }
    return 0;
}
