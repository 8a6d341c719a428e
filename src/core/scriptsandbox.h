#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// A page's inline scripts run in a box: a QJSEngine with nothing installed but a stub `document` (also
// as `location`'s owner, with `window` the global object) and `atob` (no network, no files, no
// timers), builtins that could allocate without end in one step limited,
// a budget of script time enforced from a watchdog thread, and a cap on the memory the process
// gains meanwhile. What the scripts write through document.write/writeln, innerHTML, textContent,
// href, src and setAttribute is captured as text.
namespace ScriptSandbox {

struct Limits {
    int budgetMs = 50; // script time for all the scripts of one page
    qsizetype capturedChars = 1 << 20; // text captured; more stops the scripts
    qint64 memoryBytes = 256LL << 20; // growth of the process's resident memory while they run
};

struct Result {
    QString captured; // every captured piece, each followed by a line feed
    bool stopped = false; // the budget or a cap ended the scripts early
};

// The inline scripts of a page's text (script elements without `src` whose type is JavaScript), in
// page order, when one of them holds a sign of writing an address (document.write, fromCharCode,
// unescape, decodeURIComponent, atob, reverse(), mailto); empty otherwise.
QList<QStringView> scriptsToRun(QStringView pageText);

// Whether a script element in the bytes of a page holds one of those signs: a cheap test before
// decoding (and before any search for the scripts in the text).
bool mayHaveSigns(QByteArrayView pageBytes);

// Runs `scripts` in order in one fresh engine, each on its own (an error ends only that script).
// Nothing runs in a process without a QCoreApplication (the engine needs one).
Result run(const QList<QStringView>& scripts, const Limits& limits = {});

// Where the scripts of the pages read in this process run. The programs give them to confined worker
// processes; with no runner set they run here, by run() (tools and tests over the core alone).
class Runner {
public:
    virtual ~Runner() = default;
    // nullopt: the scripts could not be run (their worker died or did not answer in time).
    virtual std::optional<Result> run(const QList<QStringView>& scripts, const Limits& limits) = 0;
};
// Not owned; nullptr goes back to running here. Set it before pages are read and keep it until the
// last reading has ended.
void setRunner(Runner* runner);
std::optional<Result> runPageScripts(const QList<QStringView>& scripts, const Limits& limits = {});

// Opens what the watchdog reads while scripts run, so that a process that may open nothing later
// (a confined worker) calls this first.
void prepare();

} // namespace ScriptSandbox
