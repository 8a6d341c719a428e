#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What the program needs of the operating system beyond Qt, in one place, so that the rest of it
// builds wherever Qt, libcurl and SQLite do. platform_posix.cpp serves Linux and the other
// Unix-like systems; platform_generic.cpp gives every other system a working, plainer form.
namespace Platform {

// Whether standard error is a terminal (a progress bar is drawn there, not logged).
bool stderrIsTerminal();

// Makes sure the bytes written to an open file have reached the disk.
bool syncToDisk(int handle);

// Gives a file made through a temporary name the permissions a newly created file would have
// (0666 less the process's umask), since temporary files are made private.
bool setNewFilePermissions(int handle);

// The whole of the regular file at `path` when it holds at least one byte and fewer than `below`, read
// with one open, one size query and one read. nullopt otherwise, or when it cannot be read so: the
// caller then reads it through QFile, which also words any error.
std::optional<QByteArray> readSmallFile(const QString& path, qint64 below);

// A second name for a file, sharing its bytes where the system can; otherwise a copy.
bool secondName(const QString& existing, const QString& newName);

// Signals that end the program from outside (Ctrl+C, a closed terminal, a stopped service).
// `catchEndSignals` starts catching them and returns a descriptor that becomes readable when one
// arrives, or -1 when they cannot be caught here; only one catcher exists at a time. A signal the
// program was started to ignore stays ignored.
int catchEndSignals();
// The number of the signal that arrived, or 0.
int takeEndSignal();
// Puts back what was there before `catchEndSignals`.
void releaseEndSignals();
// Ends the process by `signal` as it would have ended without the catcher.
void endBySignal(int signal);

} // namespace Platform
