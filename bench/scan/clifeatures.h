#pragma once

#include <QString>

// What the qelvo-cli under measurement offers, read from its `scan --help`, so that the
// benchmarks run the same way against a build from before or after a change of options.
struct CliFeatures {
    bool perHost = false; // --per-host N
    bool log = false; // --log FILE
    int defaultParallel = 0; // of --parallel; 0 when the help does not say

    static CliFeatures probe(const QString& cli);
};
