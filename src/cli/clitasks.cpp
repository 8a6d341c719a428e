#include "commands.h"

#include <cstdio>

int cliTasks(const QStringList&)
{
    std::fputs("qelvo-cli: tasks is not available yet\n", stderr);
    return 1;
}
