/*
 * Reads a program's abilities from its `scan --help` text, both output channels merged; if it
 * fails to start or takes over ten seconds, the defaults stay.
 */
#include "clifeatures.h"

#include <QProcess>
#include <QRegularExpression>

CliFeatures CliFeatures::probe(const QString& cli)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(cli, { QStringLiteral("scan"), QStringLiteral("--help") });
    CliFeatures f;
    if (!process.waitForFinished(10000))
        return f;
    const QString help = QString::fromUtf8(process.readAll());
    f.perHost = help.contains(QLatin1String("--per-host"));
    f.log = help.contains(QLatin1String("--log"));
    // "--parallel N  pages at once, default 16" yields 16.
    static const QRegularExpression parallel(QStringLiteral(R"(--parallel\s+N\s+[^\n]*default (\d+))"));
    const QRegularExpressionMatch m = parallel.match(help);
    if (m.hasMatch())
        f.defaultParallel = m.captured(1).toInt();
    return f;
}
