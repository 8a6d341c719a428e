#pragma once

#include "sources/sourcepage.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace Cli {

class Command;

// What --session keeps of a run over files: a file is done once its rows and problems are committed,
// and a run cut short goes on at the first file that is not. It lives with the session store, in the
// commands module, so that an extraction without a session loads none of it.
class ExtractionJournal {
public:
    struct DoneFile {
        qsizetype entry = 0; // index into the run's list of files
        QList<SourceRow> rows;
        QStringList problems; // the lines standard error had for it
    };
    virtual ~ExtractionJournal() = default;
    // Opens the session for a run over `entries` (the files as walked). nullopt: the run goes on, with
    // `done` the files of a run before, in order; otherwise the exit status after `message` was said.
    virtual std::optional<int> begin(const QStringList& entries, QList<DoneFile>* done, QString* message) = 0;
    // One more file done. False (with `message`) when the session could not keep it.
    virtual bool commit(qsizetype entry, const QList<SourceRow>& rows, const QStringList& problems, QString* message)
        = 0;
    // Every file is done.
    virtual bool finish(QString* message) = 0;
};
using ExtractionJournalOpener = std::unique_ptr<ExtractionJournal> (*)(const QString& path);

// `extract addresses PATH…`: every file through the reader its content asks for, then the page reader.
struct SourceExtraction {
    QStringList paths; // "-" is standard input; none is standard input too
    bool recursive = false;
    QStringList include;
    QStringList exclude;
    std::optional<QString> format; // "tsv" or "jsonl"; nullopt: today's two columns for one stream
    QString sessionPath; // empty: no session
};

// The session's journal (the commands module only).
std::unique_ptr<ExtractionJournal> openExtractionJournal(const QString& path);

// The extract command; with `openJournal`, --session is possible.
int extractCommand(const QStringList& args, ExtractionJournalOpener openJournal);

int extractAddressesFromSources(
    const Command& command, const SourceExtraction& extraction, ExtractionJournalOpener openJournal = nullptr);

} // namespace Cli
