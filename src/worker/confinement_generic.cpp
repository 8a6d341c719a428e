#include "confinement.h"

#include <cstdio>

// A platform without seccomp: the worker still keeps the page's scripts out of the program's own
// process, but runs without a filter or limits, and says so once, when it starts.
namespace Confinement {

void closeInheritedDescriptors() { }

Outcome apply(const Limits&)
{
    std::fputs("qelvo-worker: this platform has no system-call filter; the worker runs unconfined\n", stderr);
    return {};
}

QString describe(Level level)
{
    switch (level) {
    case Level::Full:
        return QStringLiteral("confined");
    case Level::NoFilter:
        return QStringLiteral("limits only");
    case Level::None:
        break;
    }
    return QStringLiteral("unconfined (no system-call filter on this platform)");
}

} // namespace Confinement
