#include "commands.h"

#include <cstdio>

int cliSearch(const QStringList&)
{
    std::fputs("qelvo-cli: search is not available yet\n", stderr);
    return 1;
}
