#include "filereading.h"

#include "core/pagereader.h"
#include "sourcereader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

FileReading readSourceBytes(
    const QByteArray& bytes, const QString& name, const QString& source, const SourceLimits& limits, bool quietBinary)
{
    FileReading out;
    out.bytes = bytes.size();
    const QString fileTitle = QFileInfo(name).fileName();
    // As a scan reads a page: scripts run, no \u unescaping, no links.
    PageReadOptions options;
    options.scripts = true;
    SourceContext context(limits, [&](SourcePage&& page) {
        const PageReading reading = readPage(page.bytes, page.contentType, options);
        const QString title = !page.title.isEmpty() ? page.title : !reading.title.isEmpty() ? reading.title : fileTitle;
        for (const FoundAddress& row : reading.rows)
            out.rows.append(SourceRow { row.address, row.foundBy, title, page.source, page.locator });
    });
    readSource(SourceInput { bytes, name, source, QString(), 0 }, context, quietBinary);
    out.problems = context.problems();
    out.skippedRecords = context.skippedCount();
    return out;
}

FileReading readSourceFile(const QString& path, const SourceLimits& limits, bool quietBinary)
{
    const QFileInfo info(path);
    // The working directory is asked once, not for each of a folder's files.
    static const QString workingDirectory = QDir::currentPath();
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::cleanPath(workingDirectory + u'/' + path);
    const QString source = QUrl::fromLocalFile(absolute).toString();
    FileReading out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        out.path = path;
        out.problems.append(SourceProblem { QString(), QStringLiteral("cannot open: %1").arg(file.errorString()) });
        return out;
    }
    const qint64 size = file.size();
    if (size > limits.fileBytes) {
        out.path = path;
        out.problems.append(SourceProblem {
            QString(), QStringLiteral("%1 bytes, past the size cap of %2: not read").arg(size).arg(limits.fileBytes) });
        return out;
    }
    QByteArray bytes;
    // A large file is mapped rather than copied: most of it is only looked at. A small one is read: mapping
    // and unmapping on many threads at once queue on the process's address space and shoot down every
    // core's TLB, which costs more than the copy.
    constexpr qint64 mapFrom = 8 << 20;
    if (size > 0 && size < mapFrom) {
        // In one read of the size the file has (a file still growing gives what it had).
        bytes.resize(size);
        const qint64 got = file.read(bytes.data(), size);
        bytes.truncate(std::max<qint64>(0, got));
    } else if (size > 0) {
        if (const uchar* mapped = file.map(0, size))
            bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), size);
        else
            bytes = file.readAll();
    } else {
        // A pipe or a device says nothing of its size: it is read to its end, within the cap.
        char buffer[64 * 1024];
        for (qint64 n; (n = file.read(buffer, sizeof buffer)) > 0;) {
            if (bytes.size() + n > limits.fileBytes) {
                out.path = path;
                out.problems.append(SourceProblem { QString(),
                    QStringLiteral("more than %1 bytes, past the size cap: not read").arg(limits.fileBytes) });
                return out;
            }
            bytes.append(buffer, static_cast<qsizetype>(n));
        }
    }
    if (file.error() != QFileDevice::NoError && bytes.isEmpty()) {
        out.path = path;
        out.problems.append(SourceProblem { QString(), QStringLiteral("cannot read: %1").arg(file.errorString()) });
        return out;
    }
    out = readSourceBytes(bytes, info.fileName(), source, limits, quietBinary);
    out.path = path;
    return out;
}

void readFilesInOrder(const QStringList& paths, const SourceLimits& limits, int threads,
    const std::function<bool(int)>& quietBinary, const std::function<void(int, FileReading&&)>& deliver,
    const std::atomic<bool>* cancel)
{
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    const int count = static_cast<int>(paths.size());
    threads = std::max(1, std::min(threads, count));
    const int ahead = std::max(threads * 64, 1024);
    // A slot per file, handed over by its flag: with a file read every few tens of microseconds, a lock
    // shared by all the threads costs more in waking and waiting than the reading of a small page.
    struct Slot {
        FileReading reading;
        std::atomic<bool> ready { false };
    };
    const std::unique_ptr<Slot[]> handover(new Slot[static_cast<size_t>(count)]);
    std::vector<bool> quiet(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        quiet[static_cast<size_t>(i)] = quietBinary(i);
    std::atomic<int> next { 0 };
    std::atomic<int> awaited { 0 }; // the file the caller waits for; the workers stay within `ahead` of it

    auto work = [&] {
        for (;;) {
            const int index = next.fetch_add(1);
            if (index >= count)
                return;
            for (int seen = awaited.load(); index >= seen + ahead; seen = awaited.load())
                awaited.wait(seen);
            Slot& slot = handover[static_cast<size_t>(index)];
            if (!cancelled())
                slot.reading = readSourceFile(paths.at(index), limits, quiet[static_cast<size_t>(index)]);
            slot.ready.store(true, std::memory_order_release);
            slot.ready.notify_one();
        }
    };
    // Plain threads: a QThread would set up an event dispatcher that nothing here uses.
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(work);
    for (int i = 0; i < count; ++i) {
        Slot& slot = handover[static_cast<size_t>(i)];
        while (!slot.ready.load(std::memory_order_acquire))
            slot.ready.wait(false, std::memory_order_acquire);
        if (cancelled()) {
            // Lets every worker that waits for room go on, to find the rest cancelled.
            awaited.store(count);
            awaited.notify_all();
            break;
        }
        FileReading reading = std::move(slot.reading);
        awaited.store(i + 1);
        // The workers that wait for room are woken a stretch at a time: waking every one of them for each
        // file took more of the run than the reading of the files.
        if ((i + 1) % 64 == 0 || i + 1 == count)
            awaited.notify_all();
        deliver(i, std::move(reading));
    }
    for (std::thread& worker : workers)
        worker.join();
}

namespace {

struct Glob {
    QRegularExpression pattern;
    bool onPath = false; // a glob with a '/' matches the path below the folder, others the name
};

bool matchesAny(const QList<Glob>& globs, const QString& name, const QString& relative)
{
    for (const Glob& glob : globs) {
        if (glob.pattern.match(glob.onPath ? relative : name).hasMatch())
            return true;
    }
    return false;
}

QList<Glob> compileGlobs(const QStringList& globs)
{
    QList<Glob> out;
    for (const QString& glob : globs) {
        const bool onPath = glob.contains(u'/');
        out.append(Glob { QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob)), onPath });
    }
    return out;
}

struct Walker {
    const WalkOptions& options;
    QList<Glob> include;
    QList<Glob> exclude;
    QList<WalkEntry> entries;
    QStringList ancestors; // canonical paths of the folders being walked

    void folder(const QString& path, const QString& relative)
    {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (ancestors.contains(canonical)) {
            entries.append(
                WalkEntry { path, QStringLiteral("a symbolic link loop back to %1: not walked").arg(canonical), true });
            return;
        }
        QDir dir(path);
        if (!dir.isReadable()) {
            entries.append(WalkEntry { path, QStringLiteral("cannot open the folder"), !relative.isEmpty() });
            return;
        }
        ancestors.append(canonical);
        // Each name is taken once: a sort that asked each entry for its name at every comparison spent more
        // on making those strings than on reading the folder.
        struct Named {
            QString name;
            QFileInfo info;
        };
        std::vector<Named> list;
        QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            it.next();
            list.push_back(Named { it.fileName(), it.fileInfo() });
        }
        std::sort(list.begin(), list.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
        for (const auto& [name, info] : list) {
            const QString below = relative.isEmpty() ? name : relative + u'/' + name;
            const QString full = dir.filePath(name);
            if (matchesAny(exclude, name, below))
                continue;
            if (info.isDir()) {
                if (options.recursive)
                    folder(full, below);
                continue;
            }
            if (!include.isEmpty() && !matchesAny(include, name, below))
                continue;
            if (info.isSymLink() && !info.exists()) {
                entries.append(WalkEntry { full, QStringLiteral("a symbolic link to nothing"), true });
                continue;
            }
            entries.append(WalkEntry { full, QString(), true });
        }
        ancestors.removeLast();
    }
};

} // namespace

QList<WalkEntry> walkSources(const QStringList& paths, const WalkOptions& options)
{
    Walker walker { options, compileGlobs(options.include), compileGlobs(options.exclude), {}, {} };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (path != u"-" && info.isDir())
            walker.folder(path, QString());
        else
            walker.entries.append(WalkEntry { path, QString(), false });
    }
    return walker.entries;
}
