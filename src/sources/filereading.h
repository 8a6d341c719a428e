#pragma once

#include "sourcepage.h"

#include <QStringList>
#include <atomic>
#include <functional>

// What one file gave: its rows in the order of its pages, and what in it could not be read.
struct FileReading {
    QString path;
    QList<SourceRow> rows;
    QList<SourceProblem> problems;
    int skippedRecords = 0; // WARC records passed over on purpose
    qint64 bytes = 0;
    QByteArray output; // what the caller made of the rows on the reading thread (see ReadingHandlers)
};

// The page reader's rows of every page in `bytes`, read as a scan reads a page (scripts included). `name`
// is the hint for the reader and the title when the page has none; `source` the file:// URL of the file.
// `quietBinary` passes over a binary that no reader takes unless its name promises text.
FileReading readSourceBytes(
    const QByteArray& bytes, const QString& name, const QString& source, const SourceLimits& limits, bool quietBinary);

// The same for the file at `path`, mapped rather than copied; a file that cannot be opened or is past the
// size cap is one problem.
FileReading readSourceFile(const QString& path, const SourceLimits& limits, bool quietBinary);

// Reads `paths` on `threads` threads and hands each reading to `deliver` on the calling thread in the order of
// `paths`, so that what comes out is the same on every run. `quietBinary(i)` as above for the i-th path.
// Only a few files beyond the one awaited are read ahead, so memory stays bounded. Once `cancel` is set no
// further file is read or handed over, and the call returns as soon as the files being read are done.
void readFilesInOrder(const QStringList& paths, const SourceLimits& limits, int threads,
    const std::function<bool(int)>& quietBinary, const std::function<void(int, FileReading&&)>& deliver,
    const std::atomic<bool>* cancel = nullptr);

// The files that `paths` name, in the order they are read: each path as given; a folder's entries sorted
// by name (by code point, the same on every system), its subfolders walked in place when `recursive`.
struct WalkOptions {
    bool recursive = false;
    QStringList include; // globs a walked file's name (or, with a '/', its path below the folder) must match
    QStringList exclude; // globs that leave a walked file or folder out
};
struct WalkEntry {
    QString path;
    QString problem; // not empty: the path could not be walked (a loop, an unreadable folder)
    bool walked = false; // found in a folder rather than named
    bool standardInput = false; // "-" as a path: standard input, which the caller reads
};
QList<WalkEntry> walkSources(const QStringList& paths, const WalkOptions& options);

// What the readers below do with each entry.
struct ReadingHandlers {
    // On the reading thread, once a file is read: whatever need not wait for its turn (its rows made
    // into text, say), so that the calling thread only passes it on.
    std::function<void(const WalkEntry&, FileReading&)> prepare;
    // On the calling thread, in walk order: each entry with its reading. An entry that is not read here
    // (a problem of the walk, standard input) comes with an empty reading.
    std::function<void(qsizetype index, const WalkEntry&, FileReading&&)> deliver;
    // On the calling thread, before the first delivery after the walk ended: how many entries it found.
    std::function<void(qsizetype count)> counted;
};

// Reads `entries` from `first` on, on `threads` threads, as readFilesInOrder does.
void readEntriesInOrder(const QList<WalkEntry>& entries, qsizetype first, const SourceLimits& limits, int threads,
    const ReadingHandlers& handlers, const std::atomic<bool>* cancel = nullptr);

// Walks `paths` as walkSources does, on a thread of its own, while `threads` threads read the files it
// has found so far: the reading starts with the first folder's files rather than after the last folder.
// Entries are delivered in walk order, the same on every run.
void walkAndReadInOrder(const QStringList& paths, const WalkOptions& options, const SourceLimits& limits, int threads,
    const ReadingHandlers& handlers, const std::atomic<bool>* cancel = nullptr);
