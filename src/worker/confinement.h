#pragma once

#include <QString>
#include <QtGlobal>

// What a worker process does to itself after its start and before it reads a byte of untrusted input:
// no new privileges, resource limits, and a system-call filter that leaves it reading requests on
// descriptor 0, answering on 1 (and 2 for its own diagnostics), managing its memory and threads and
// telling the time. It cannot open a file, make a socket, start a program or trace another.
namespace Confinement {

struct Limits {
    quint64 addressSpaceBytes = 512ULL << 20;
    int cpuSeconds = 30; // over the worker's whole life; the pool retires a worker before it gets there
};

enum class Level {
    Full, // limits and filter
    NoFilter, // limits without the address-space cap, no filter: a sanitizer build, whose runtime needs both
    None, // a platform without the filter
};

// Closes every descriptor but 0, 1 and 2, so that nothing the starting process leaked stays open.
void closeInheritedDescriptors();

// Applies the confinement this build has; an error names the step that failed (the worker must not
// go on then).
struct Outcome {
    Level level = Level::None;
    QString error;
};
Outcome apply(const Limits& limits);

// How a level is said in the worker's first frame and in the tests.
QString describe(Level level);

} // namespace Confinement
