#pragma once

#include <QtGlobal>

// Bounds on one page fetch. The defaults are what the program uses; tests shorten them.
struct FetchLimits {
    int timeoutMs = 30 * 1000;
    qint64 maxBodyBytes = 32LL * 1024 * 1024;
    int maxRedirects = 10;
};
