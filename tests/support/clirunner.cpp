/*
 * Starts a process, feeds it input and collects its output, killing it when it takes over a
 * minute.
 */
#include "clirunner.h"

#include <QProcess>
#include <QSignalSpy>

CliRun runCli(const QString& program, const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted())
        return {};
    p.write(input);
    // Without this close, a program reading to end of input would not finish.
    p.closeWriteChannel();
    QSignalSpy done(&p, &QProcess::finished);
    if (!done.wait(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
        p.readAllStandardError() };
}
