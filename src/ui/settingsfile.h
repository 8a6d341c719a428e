#pragma once

#include "core/scansettings.h"
#include "search/engineconfig.h"

#include <QString>

// What the settings window shows and keeps in qelvo.ini (UserFiles::configFile()): the [scan] section, and
// per engine its interface and the wait between its result pages. The file is also the user's to edit
// by hand, so it is changed in place (IniFile): the keys whose value the window changed are written,
// everything else in the file stays as it is.
struct ProgramSettings {
    ScanSettings scan;
    EngineConfig engines;
};

namespace SettingsFile {

struct Read {
    ProgramSettings settings; // the file's values; the defaults where it has none
    QString error; // empty when the file is missing or reads well; else where it is wrong
};
Read read(const QString& path);

// Writes the values of `wanted` that differ from what the file gives now. Refused, with the file left
// as it was, when the file does not read well (a line the user must correct by hand: writing around
// it would keep a file the program ignores) or cannot be written. Empty on success, else why, in
// Chinese, for the user.
QString write(const QString& path, const ProgramSettings& wanted);

// The engine settings the window offers: the interface where an engine has both, and the wait
// between result pages where it has a current interface.
bool offersInterface(int engine);
bool offersDelay(int engine);

// Empty when the wait between result pages of `engine` reads well from these texts (then in `out`),
// else why not, as the engine section's own reader says it.
QString setDelay(EngineConfig& out, int engine, const QString& minMs, const QString& maxMs);

} // namespace SettingsFile
