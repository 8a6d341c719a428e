#include "platform.h"

#include <QFile>
#include <cstdio>

// Systems without the POSIX calls: no descriptor tricks, and end signals are left to the system
// (the demo's temporary directory is then removed only on a normal end).
namespace Platform {

bool stderrIsTerminal()
{
    return false;
}

bool syncToDisk(int)
{
    // QFile flushes its own buffer; without fsync the system's cache decides, as for QSaveFile there.
    return true;
}

bool setNewFilePermissions(int)
{
    return true;
}

std::optional<QByteArray> readSmallFile(const QString&, qint64)
{
    return std::nullopt;
}

bool secondName(const QString& existing, const QString& newName)
{
    return QFile::copy(existing, newName);
}

int catchEndSignals()
{
    return -1;
}

int takeEndSignal()
{
    return 0;
}

void releaseEndSignals() { }

void endBySignal(int) { }

} // namespace Platform
