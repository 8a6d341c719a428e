#include "commands.h"

#include <cstdio>

int cliExtract(const QStringList&)
{
    std::fputs("qelvo-cli: extract is not available yet\n", stderr);
    return 1;
}
