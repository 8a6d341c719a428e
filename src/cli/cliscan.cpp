#include "commands.h"

#include <cstdio>

int cliScan(const QStringList&)
{
    std::fputs("qelvo-cli: scan is not available yet\n", stderr);
    return 1;
}
