#include "filereading.h"

#include "base/platform.h"
#include "page/pagereader.h"
#include "sourcereader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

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
    // A large file is mapped rather than copied: most of it is only looked at. A small one is read: mapping
    // and unmapping on many threads at once queue on the process's address space and shoot down every
    // core's TLB, which costs more than the copy.
    constexpr qint64 mapFrom = 8 << 20;
    // Most files of a folder are small pages: they take the fewest calls to the system there are.
    if (std::optional<QByteArray> small = Platform::readSmallFile(path, std::min(mapFrom, limits.fileBytes + 1))) {
        out = readSourceBytes(*small, info.fileName(), source, limits, quietBinary);
        out.path = path;
        return out;
    }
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

namespace {

// The entries of a walk as it finds them: the walk appends, the readers and the caller take them by
// index. A deque keeps every entry where it is while more are appended; a list walked before is read
// where it stands, without the lock.
class EntryQueue {
public:
    EntryQueue() = default;
    explicit EntryQueue(const QList<WalkEntry>& walked)
        : m_walked(&walked)
        , m_size(walked.size())
        , m_closed(true)
    {
    }

    void append(std::vector<WalkEntry>& batch)
    {
        if (batch.empty())
            return;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (WalkEntry& entry : batch)
                m_found.push_back(std::move(entry));
            m_size.store(static_cast<qsizetype>(m_found.size()), std::memory_order_release);
        }
        batch.clear();
        m_grown.notify_all();
    }

    void close()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_closed.store(true, std::memory_order_release);
        }
        m_grown.notify_all();
    }

    // The entry at `index` once the walk has found it; nullptr past the end of the whole walk.
    const WalkEntry* at(qsizetype index)
    {
        if (m_walked)
            return index < m_walked->size() ? &m_walked->at(index) : nullptr;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_grown.wait(lock, [&] { return index < m_size.load(std::memory_order_relaxed) || m_closed.load(); });
        return index < m_size.load(std::memory_order_relaxed) ? &m_found[static_cast<size_t>(index)] : nullptr;
    }

    // How many entries the whole walk found; -1 while it goes on.
    qsizetype count() const
    {
        return m_closed.load(std::memory_order_acquire) ? m_size.load(std::memory_order_acquire) : -1;
    }

private:
    const QList<WalkEntry>* m_walked = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_grown;
    std::deque<WalkEntry> m_found;
    std::atomic<qsizetype> m_size { 0 };
    std::atomic<bool> m_closed { false };
};

void readQueueInOrder(EntryQueue& queue, qsizetype first, const SourceLimits& limits, int threads,
    const ReadingHandlers& handlers, const std::atomic<bool>* cancel)
{
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    threads = std::max(1, threads);
    // Only this many files beyond the one awaited are read ahead, so that memory stays bounded; their
    // readings wait in a ring of as many slots.
    const qsizetype ahead = std::max(threads * 64, 1024);
    // A slot per file, handed over by its flag: with a file read every few tens of microseconds, a lock
    // shared by all the threads costs more in waking and waiting than the reading of a small page.
    struct Slot {
        FileReading reading;
        std::atomic<int> ready { 0 }; // an int, which the system waits on directly
    };
    const std::unique_ptr<Slot[]> ring(new Slot[static_cast<size_t>(ahead)]);
    std::atomic<qsizetype> next { first };
    std::atomic<qsizetype> awaited { first }; // the entry the caller waits for; the workers stay within `ahead` of it
    // Raised whenever the workers that wait for room should look again. A word of the size the system
    // waits on directly: waiting on the wider count would go through the library's shared table.
    std::atomic<int> roomMade { 0 };

    auto work = [&] {
        for (;;) {
            const qsizetype index = next.fetch_add(1);
            const WalkEntry* entry = queue.at(index);
            if (!entry)
                return;
            for (int made = roomMade.load(); index >= awaited.load() + ahead; made = roomMade.load())
                roomMade.wait(made);
            Slot& slot = ring[static_cast<size_t>(index % ahead)];
            if (!cancelled() && entry->problem.isEmpty() && !entry->standardInput) {
                slot.reading = readSourceFile(entry->path, limits, entry->walked);
                if (handlers.prepare)
                    handlers.prepare(*entry, slot.reading);
            }
            slot.ready.store(1, std::memory_order_release);
            slot.ready.notify_one();
        }
    };
    // Plain threads: a QThread would set up an event dispatcher that nothing here uses.
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(work);
    bool counted = false;
    for (qsizetype i = first;; ++i) {
        const WalkEntry* entry = queue.at(i);
        if (!counted && queue.count() >= 0) {
            counted = true;
            if (handlers.counted)
                handlers.counted(queue.count());
        }
        if (!entry)
            break;
        Slot& slot = ring[static_cast<size_t>(i % ahead)];
        while (slot.ready.load(std::memory_order_acquire) == 0)
            slot.ready.wait(0, std::memory_order_acquire);
        if (cancelled()) {
            // Lets every worker that waits for room go on, to find the rest cancelled.
            awaited.store(std::numeric_limits<qsizetype>::max() / 2);
            roomMade.fetch_add(1);
            roomMade.notify_all();
            break;
        }
        FileReading reading = std::exchange(slot.reading, FileReading());
        slot.ready.store(0, std::memory_order_relaxed);
        awaited.store(i + 1);
        // The workers that wait for room are woken a stretch at a time: waking every one of them for each
        // file took more of the run than the reading of the files. A worker waits for a slot at least a
        // stretch before the caller reaches it, so it is always woken in time.
        if ((i + 1) % 64 == 0) {
            roomMade.fetch_add(1);
            roomMade.notify_all();
        }
        handlers.deliver(i, *entry, std::move(reading));
    }
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace

void readEntriesInOrder(const QList<WalkEntry>& entries, qsizetype first, const SourceLimits& limits, int threads,
    const ReadingHandlers& handlers, const std::atomic<bool>* cancel)
{
    EntryQueue queue(entries);
    const qsizetype left = std::max<qsizetype>(0, entries.size() - first);
    readQueueInOrder(queue, first, limits, static_cast<int>(std::min<qsizetype>(threads, left)), handlers, cancel);
}

void readFilesInOrder(const QStringList& paths, const SourceLimits& limits, int threads,
    const std::function<bool(int)>& quietBinary, const std::function<void(int, FileReading&&)>& deliver,
    const std::atomic<bool>* cancel)
{
    QList<WalkEntry> entries;
    entries.reserve(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i)
        entries.append(WalkEntry { paths.at(i), QString(), quietBinary(static_cast<int>(i)), false });
    ReadingHandlers handlers;
    handlers.deliver = [&](qsizetype index, const WalkEntry&, FileReading&& reading) {
        deliver(static_cast<int>(index), std::move(reading));
    };
    readEntriesInOrder(entries, 0, limits, threads, handlers, cancel);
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
    // Takes the entries found so far, a stretch at a time, and empties the batch.
    std::function<void(std::vector<WalkEntry>&)> handOver;
    const std::atomic<bool>* cancel = nullptr;
    std::vector<WalkEntry> batch;
    QStringList ancestors; // canonical paths of the folders being walked

    void add(WalkEntry&& entry)
    {
        batch.push_back(std::move(entry));
        if (batch.size() >= 64)
            handOver(batch);
    }

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    void folder(const QString& path, const QString& relative)
    {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (ancestors.contains(canonical)) {
            add(WalkEntry { path, QStringLiteral("a symbolic link loop back to %1: not walked").arg(canonical), true });
            return;
        }
        QDir dir(path);
        if (!dir.isReadable()) {
            add(WalkEntry { path, QStringLiteral("cannot open the folder"), !relative.isEmpty() });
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
            if (cancelled())
                break;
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
                add(WalkEntry { full, QStringLiteral("a symbolic link to nothing"), true });
                continue;
            }
            add(WalkEntry { full, QString(), true });
        }
        ancestors.removeLast();
    }

    void walk(const QStringList& paths)
    {
        for (const QString& path : paths) {
            if (cancelled())
                break;
            if (path == u"-")
                add(WalkEntry { path, QString(), false, true });
            else if (QFileInfo(path).isDir())
                folder(path, QString());
            else
                add(WalkEntry { path, QString(), false });
        }
        handOver(batch);
    }
};

} // namespace

QList<WalkEntry> walkSources(const QStringList& paths, const WalkOptions& options)
{
    QList<WalkEntry> entries;
    const auto collect = [&](std::vector<WalkEntry>& batch) {
        for (WalkEntry& entry : batch)
            entries.append(std::move(entry));
        batch.clear();
    };
    Walker { options, compileGlobs(options.include), compileGlobs(options.exclude), collect, nullptr, {}, {} }.walk(
        paths);
    return entries;
}

void walkAndReadInOrder(const QStringList& paths, const WalkOptions& options, const SourceLimits& limits, int threads,
    const ReadingHandlers& handlers, const std::atomic<bool>* cancel)
{
    // Files named one by one are known at once: no thread walks them, and no more threads read them
    // than there are files.
    const bool folders
        = std::any_of(paths.cbegin(), paths.cend(), [](const QString& p) { return p != u"-" && QFileInfo(p).isDir(); });
    if (!folders) {
        readEntriesInOrder(walkSources(paths, options), 0, limits, threads, handlers, cancel);
        return;
    }
    EntryQueue queue;
    std::thread walking([&] {
        Walker walker { options, compileGlobs(options.include), compileGlobs(options.exclude),
            [&](std::vector<WalkEntry>& batch) { queue.append(batch); }, cancel, {}, {} };
        walker.walk(paths);
        queue.close();
    });
    readQueueInOrder(queue, 0, limits, threads, handlers, cancel);
    walking.join();
}
