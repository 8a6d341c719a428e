#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct CliRun {
    int exitCode = -1; // -1: did not start, crashed or timed out
    QByteArray out;
    QByteArray err;
};

// Runs the qelvo-cli program at `program` with `args` and `input` on its standard input. The
// caller's event loop keeps running meanwhile, so a test can serve the pages it fetches.
CliRun runCli(const QString& program, const QStringList& args, const QByteArray& input = {});
