#pragma once

#include "sessionstore.h"
#include "settings/scansettings.h"

#include <QString>
#include <QStringList>

// What a command-line run does with the session file it was given.
struct ResumeDecision {
    enum class Action {
        // A new run over `urls`. The caller stores the list and `origin`, and starts at position 1.
        Start,
        // Go on over the stored `urls` from `firstPosition` with the stored rows in the list. A
        // position past the end means every page is in: the run only completes (duplicate removal,
        // output) without fetching anything.
        Resume,
        // The session holds another run; `message` says which, for standard error (exit status 2).
        Refuse,
    };
    Action action = Action::Refuse;
    QStringList urls;
    qint64 firstPosition = 1;
    QString message;
    // A batch search that goes on: the result pages it read, the engines it set aside and the rows
    // its filter dropped so far (the sites scanned are those before `firstPosition`).
    QList<SessionHarvestPage> harvestPages;
    QList<SessionHarvestBlock> harvestBlocks;
    qint64 droppedRows = 0;
};

// The value under which a session remembers the command that made it (SessionStore::setValue).
inline const QString sessionOriginKey = QStringLiteral("origin");
// And the one under which it remembers how that command read pages (every option that changes
// rows), so that one run never holds rows read two ways.
inline const QString sessionReadingKey = QStringLiteral("reading");
// And the number of rows a batch search's filter dropped, committed with the page that dropped them.
inline const QString sessionDroppedKey = QStringLiteral("dropped");
// "0" from a batch search's start until it has ended, so that the window knows one was cut short.
inline const QString sessionBatchDoneKey = QStringLiteral("batch_done");

// Every option of `scan` that changes the rows of a run, as a session remembers them: "the literal
// mode (--literal)" or "the default reading" with ", --no-scripts" and, for a site run,
// ", --contacts N" (and ", --ignore-robots"), then `more` (the search's interface).
QString describeReading(const ScanSettings& scan, bool sites, const QString& more = {});
// The same for a person at the window, from a stored description.
QString readingForWindow(const QString& described);

// Decides from the stored session alone, without touching the file.
// `requested` is the URL list given on the command line: empty takes the stored list. `origin` names
// the command and whatever else made the list (for `search`, the engine, keyword and pages, since
// its list only exists once the result pages are read); a session made with another origin is
// refused, as is one whose list differs from a non-empty `requested`, and one that was read another
// way than `reading` says (both are named in the message).
ResumeDecision decideResume(const SessionContents& stored, SessionRun run, const QStringList& requested,
    const QString& origin, const QString& reading = {});
