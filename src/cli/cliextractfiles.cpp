#include "cliextractfiles.h"

#include "base/platform.h"
#include "clicommand.h"
#include "clistreams.h"
#include "sources/filereading.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <cstdio>

namespace Cli {

namespace {

    enum class Layout {
        Stream, // address and how it was found: what one stream has always given
        Tsv, // with the title, the source and the locator
        Jsonl,
    };

    // The rows of one file as text. A page's rows share their title, source and locator, so each of those
    // is escaped and encoded once rather than for every row.
    class RowWriter {
    public:
        RowWriter(Layout layout, const QString& file)
            : m_layout(layout)
            , m_file(file)
        {
        }

        void append(QByteArray& out, const SourceRow& row)
        {
            if (m_layout == Layout::Jsonl) {
                QJsonObject o;
                o.insert(QStringLiteral("address"), row.address);
                o.insert(QStringLiteral("foundBy"), row.foundBy);
                o.insert(QStringLiteral("title"), row.title);
                o.insert(QStringLiteral("source"), row.source);
                o.insert(QStringLiteral("locator"), row.locator);
                o.insert(QStringLiteral("file"), m_file);
                out += QJsonDocument(o).toJson(QJsonDocument::Compact);
                out += '\n';
                return;
            }
            appendTsvField(out, row.address);
            out += '\t';
            appendTsvField(out, row.foundBy);
            if (m_layout == Layout::Tsv) {
                out += '\t';
                out += m_title.of(row.title);
                out += '\t';
                out += m_source.of(row.source);
                out += '\t';
                out += m_locator.of(row.locator);
            }
            out += '\n';
        }

    private:
        struct Field {
            QString text;
            QByteArray bytes;
            bool made = false;

            const QByteArray& of(const QString& field)
            {
                if (!made || field != text) {
                    text = field;
                    bytes.clear();
                    appendTsvField(bytes, field);
                    made = true;
                }
                return bytes;
            }
        };
        Layout m_layout;
        const QString& m_file;
        Field m_title;
        Field m_source;
        Field m_locator;
    };

    // Progress on a terminal: files done of all, the rate, the problems so far.
    class Progress {
    public:
        explicit Progress(bool terminal)
            : m_terminal(terminal)
        {
            m_clock.start();
        }

        // The bar is drawn once the number of files is known, and only for more than one.
        void setTotal(qsizetype total)
        {
            m_total = total;
            m_shown = m_terminal && total > 1;
            // The walk may end after the last file was read: the bar then shows the end at once.
            if (m_shown && m_done > 0)
                draw();
        }

        void fileDone(qint64 bytes, int problems)
        {
            ++m_done;
            m_bytes += bytes;
            m_problems += problems;
            if (m_shown && (m_clock.elapsed() - m_drawnAt >= 100 || m_done == m_total))
                draw();
        }

        // A line of its own (a problem) is written over the bar, which is drawn again after it.
        void clear()
        {
            if (m_drawn)
                std::fputs("\r\x1b[K", stderr);
            m_drawn = false;
        }

        void finish()
        {
            if (m_drawn)
                std::fputc('\n', stderr);
            m_drawn = false;
        }

    private:
        void draw()
        {
            m_drawnAt = m_clock.elapsed();
            const double seconds = std::max<double>(0.001, static_cast<double>(m_drawnAt) / 1000.0);
            const QString line = QStringLiteral("\r\x1b[K%1/%2 files  %3 MB/s  %4 errors")
                                     .arg(m_done)
                                     .arg(m_total)
                                     .arg(static_cast<double>(m_bytes) / 1e6 / seconds, 0, 'f', 1)
                                     .arg(m_problems);
            std::fputs(line.toUtf8().constData(), stderr);
            std::fflush(stderr);
            m_drawn = true;
        }

        QElapsedTimer m_clock;
        bool m_terminal;
        qsizetype m_total = -1;
        bool m_shown = false;
        qsizetype m_done = 0;
        qint64 m_bytes = 0;
        int m_problems = 0;
        qint64 m_drawnAt = -1000;
        bool m_drawn = false;
    };

} // namespace

int extractAddressesFromSources(
    const Command& command, const SourceExtraction& extraction, ExtractionJournalOpener openJournal)
{
    const QStringList paths = extraction.paths.isEmpty() ? QStringList { QStringLiteral("-") } : extraction.paths;
    WalkOptions walk;
    walk.recursive = extraction.recursive;
    walk.include = extraction.include;
    walk.exclude = extraction.exclude;
    // One file or standard input, not a folder, is the one stream of before.
    const bool oneStream = paths.size() == 1 && (paths.first() == u"-" || !QFileInfo(paths.first()).isDir());
    const Layout layout = extraction.format == u"jsonl" ? Layout::Jsonl
        : extraction.format || !oneStream               ? Layout::Tsv
                                                        : Layout::Stream;
    const SourceLimits limits;

    // With a session, the files are all walked first, since the session holds their list; the files of
    // a run before are not read again: their rows and problems come from it. Without one, the files are
    // read while the walk goes on.
    std::unique_ptr<ExtractionJournal> journal;
    QList<WalkEntry> entries;
    QList<ExtractionJournal::DoneFile> done;
    if (!extraction.sessionPath.isEmpty()) {
        if (!openJournal)
            return command.failure(QStringLiteral("--session cannot be used here"));
        entries = walkSources(paths, walk);
        QStringList list;
        for (const WalkEntry& entry : std::as_const(entries)) {
            if (entry.standardInput)
                return command.badArguments(QStringLiteral("--session cannot go on over standard input"));
            list.append(entry.path);
        }
        journal = openJournal(extraction.sessionPath);
        QString message;
        if (const std::optional<int> status = journal->begin(list, &done, &message)) {
            printLine(stderr, QStringLiteral("qelvo-cli %1: %2").arg(command.name(), message));
            return *status;
        }
    }
    const qsizetype firstEntry = done.isEmpty() ? 0 : done.constLast().entry + 1;

    Progress progress(Platform::stderrIsTerminal());
    if (journal)
        progress.setTotal(entries.size());
    bool failed = false;
    bool writeFailed = false;
    bool journalFailed = false;
    QString journalError;
    QStringList fileProblems; // the lines of the file being delivered, for the session

    auto reportLine = [&](const QString& line) {
        progress.clear();
        printLine(stderr, line);
        fileProblems.append(line);
        failed = true;
    };
    auto report = [&](const QString& path, const SourceProblem& problem) {
        const QString where = problem.locator.isEmpty() ? path : path + QStringLiteral(": ") + problem.locator;
        reportLine(QStringLiteral("qelvo-cli %1: %2: %3").arg(command.name(), where, problem.reason));
    };
    // Rows are written in blocks, not a write for each small file; a problem line first writes what
    // came before it, so that both streams keep the order of the files.
    QByteArray out;
    auto flush = [&] {
        if (!writeFailed && !out.isEmpty() && !writeOut(stdout, out))
            writeFailed = true;
        // The block keeps its room: freeing it each time gave the heap back to the system and took it
        // again, which stops every core the readers run on.
        out.resize(0);
    };
    // A file is done once the session holds it; its rows are written after that, so that a run killed
    // in between writes them again when it goes on rather than never.
    auto commit = [&](qsizetype entry, const QList<SourceRow>& rows) {
        if (journal && !journalFailed && !journal->commit(entry, rows, fileProblems, &journalError))
            journalFailed = true;
        fileProblems.clear();
    };
    for (const ExtractionJournal::DoneFile& file : std::as_const(done)) {
        if (!file.problems.isEmpty())
            flush();
        for (const QString& line : file.problems) {
            progress.clear();
            printLine(stderr, line);
            failed = true;
        }
        RowWriter writer(layout, entries.at(file.entry).path);
        for (const SourceRow& row : file.rows)
            writer.append(out, row);
        if (out.size() >= (1 << 16))
            flush();
        progress.fileDone(0, static_cast<int>(file.problems.size()));
    }

    // A file's rows are made into text on the thread that read it; the session still needs them as rows.
    ReadingHandlers handlers;
    handlers.prepare = [&](const WalkEntry& entry, FileReading& reading) {
        RowWriter writer(layout, entry.path);
        for (const SourceRow& row : std::as_const(reading.rows))
            writer.append(reading.output, row);
        if (!journal)
            reading.rows = {};
    };
    handlers.counted = [&](qsizetype count) { progress.setTotal(count); };
    // A session that can no longer keep the files stops the reading: what it was asked to keep is not lost.
    std::atomic<bool> stop { false };
    handlers.deliver = [&](qsizetype index, const WalkEntry& entry, FileReading&& reading) {
        if (!entry.problem.isEmpty()) {
            flush();
            report(entry.path, SourceProblem { QString(), entry.problem });
            commit(index, {});
            progress.fileDone(0, 1);
        } else {
            if (entry.standardInput) {
                QString error;
                const std::optional<QByteArray> bytes = readFileOrStdin(QStringLiteral("-"), &error);
                if (!bytes) {
                    flush();
                    report(entry.path, SourceProblem { QString(), error });
                    return;
                }
                reading = readSourceBytes(*bytes, QString(), QStringLiteral("-"), limits, false);
                handlers.prepare(entry, reading);
            }
            if (!reading.problems.isEmpty())
                flush();
            for (const SourceProblem& problem : std::as_const(reading.problems))
                report(entry.path, problem);
            commit(index, reading.rows);
            // A large file's text (a web archive's, say) is written as it is rather than copied first.
            if (reading.output.size() >= (1 << 16)) {
                flush();
                std::swap(out, reading.output);
                flush();
                std::swap(out, reading.output);
            } else {
                out += reading.output;
                if (out.size() >= (1 << 16))
                    flush();
            }
            progress.fileDone(reading.bytes, static_cast<int>(reading.problems.size()));
        }
        if (journalFailed)
            stop.store(true);
    };
    if (journal)
        readEntriesInOrder(entries, firstEntry, limits, QThread::idealThreadCount(), handlers, &stop);
    else
        walkAndReadInOrder(paths, walk, limits, QThread::idealThreadCount(), handlers, &stop);
    flush();
    progress.finish();
    if (journal && !journalFailed && !journal->finish(&journalError))
        journalFailed = true;
    if (journalFailed)
        return command.failure(extraction.sessionPath + QStringLiteral(": ") + journalError);
    if (writeFailed)
        return command.failure(QStringLiteral("cannot write to standard output"));
    return failed ? 1 : 0;
}

} // namespace Cli
