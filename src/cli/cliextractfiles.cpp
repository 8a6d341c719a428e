#include "cliextractfiles.h"

#include "clicommand.h"
#include "clistreams.h"
#include "core/platform.h"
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

    void appendRow(QByteArray& out, const SourceRow& row, Layout layout, const QString& file)
    {
        if (layout == Layout::Jsonl) {
            QJsonObject o;
            o.insert(QStringLiteral("address"), row.address);
            o.insert(QStringLiteral("foundBy"), row.foundBy);
            o.insert(QStringLiteral("title"), row.title);
            o.insert(QStringLiteral("source"), row.source);
            o.insert(QStringLiteral("locator"), row.locator);
            o.insert(QStringLiteral("file"), file);
            out += QJsonDocument(o).toJson(QJsonDocument::Compact);
            out += '\n';
            return;
        }
        appendTsvField(out, row.address);
        out += '\t';
        appendTsvField(out, row.foundBy);
        if (layout == Layout::Tsv) {
            for (const QString* field : { &row.title, &row.source, &row.locator }) {
                out += '\t';
                appendTsvField(out, *field);
            }
        }
        out += '\n';
    }

    // Progress on a terminal: files done of all, the rate, the problems so far.
    class Progress {
    public:
        Progress(qsizetype total, bool shown)
            : m_total(total)
            , m_shown(shown)
        {
            m_clock.start();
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
        qsizetype m_total;
        bool m_shown;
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
    const QList<WalkEntry> entries = walkSources(paths, walk);
    const bool oneStream = paths.size() == 1 && entries.size() == 1 && !entries.first().walked;
    const Layout layout = extraction.format == u"jsonl" ? Layout::Jsonl
        : extraction.format || !oneStream               ? Layout::Tsv
                                                        : Layout::Stream;
    const SourceLimits limits;

    // With a session, the files of a run before are not read again: their rows and problems come from it.
    std::unique_ptr<ExtractionJournal> journal;
    QList<ExtractionJournal::DoneFile> done;
    if (!extraction.sessionPath.isEmpty()) {
        if (!openJournal)
            return command.failure(QStringLiteral("--session cannot be used here"));
        QStringList list;
        for (const WalkEntry& entry : entries) {
            if (entry.path == u"-")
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

    Progress progress(entries.size(), entries.size() > 1 && Platform::stderrIsTerminal());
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
        out.clear();
    };
    // A file is done once the session holds it; its rows are written after that, so that a run killed
    // in between writes them again when it goes on rather than never.
    auto commit = [&](qsizetype entry, const QList<SourceRow>& rows) {
        if (journal && !journalFailed && !journal->commit(entry, rows, fileProblems, &journalError))
            journalFailed = true;
        fileProblems.clear();
    };
    auto deliver = [&](qsizetype index, FileReading&& reading) {
        const WalkEntry& entry = entries.at(index);
        if (!reading.problems.isEmpty())
            flush();
        for (const SourceProblem& problem : std::as_const(reading.problems))
            report(entry.path, problem);
        commit(index, reading.rows);
        for (const SourceRow& row : std::as_const(reading.rows))
            appendRow(out, row, layout, entry.path);
        if (out.size() >= (1 << 16))
            flush();
        progress.fileDone(reading.bytes, static_cast<int>(reading.problems.size()));
    };
    for (const ExtractionJournal::DoneFile& file : std::as_const(done)) {
        if (!file.problems.isEmpty())
            flush();
        for (const QString& line : file.problems) {
            progress.clear();
            printLine(stderr, line);
            failed = true;
        }
        for (const SourceRow& row : file.rows)
            appendRow(out, row, layout, entries.at(file.entry).path);
        if (out.size() >= (1 << 16))
            flush();
        progress.fileDone(0, static_cast<int>(file.problems.size()));
    }

    // The files to read, with the walk's own problems standing where they were met.
    QStringList files;
    QList<qsizetype> fileEntry;
    for (qsizetype i = firstEntry; i < entries.size(); ++i) {
        if (entries.at(i).problem.isEmpty() && entries.at(i).path != u"-") {
            files.append(entries.at(i).path);
            fileEntry.append(i);
        }
    }
    qsizetype shown = firstEntry; // entries dealt with so far
    auto showUpTo = [&](qsizetype end) {
        for (; shown < end; ++shown) {
            const WalkEntry& entry = entries.at(shown);
            if (!entry.problem.isEmpty()) {
                flush();
                report(entry.path, SourceProblem { QString(), entry.problem });
                commit(shown, {});
                progress.fileDone(0, 1);
            } else if (entry.path == u"-") {
                QString error;
                const std::optional<QByteArray> bytes = readFileOrStdin(QStringLiteral("-"), &error);
                if (!bytes) {
                    flush();
                    report(entry.path, SourceProblem { QString(), error });
                    continue;
                }
                deliver(shown, readSourceBytes(*bytes, QString(), QStringLiteral("-"), limits, false));
            }
        }
    };
    // A session that can no longer keep the files stops the reading: what it was asked to keep is not lost.
    std::atomic<bool> stop { false };
    readFilesInOrder(
        files, limits, QThread::idealThreadCount(), [&](int i) { return entries.at(fileEntry.at(i)).walked; },
        [&](int i, FileReading&& reading) {
            showUpTo(fileEntry.at(i));
            deliver(fileEntry.at(i), std::move(reading));
            ++shown;
            if (journalFailed)
                stop.store(true);
        },
        &stop);
    if (!journalFailed)
        showUpTo(entries.size());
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
