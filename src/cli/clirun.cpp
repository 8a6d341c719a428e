#include "clirun.h"

#include "clicommand.h"
#include "core/fetchlimits.h"
#include "core/pagefetcher.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"

#include <QCoreApplication>

namespace Cli {

namespace {

    struct OptionRow {
        const char* name;
        const char* valueName; // empty for a flag
        const char* help; // '\n' starts a continuation line
    };

    constexpr OptionRow runOptionRows[] = {
        { "parallel", "N", "pages fetched ahead at once (default 4; 1 fetches one at a time)" },
        { "timeout", "SECONDS", "time-out of one page fetch (default 30)" },
        { "format", "tsv|jsonl", "output format (default tsv)" },
        { "export", "FILE", "also write the addresses, one per line, CR LF, GB18030" },
    };

    bool readNumber(const QCommandLineParser& parser, const QString& name, int max, int* out, QString* error)
    {
        if (!parser.isSet(name))
            return true;
        const QString value = parser.value(name);
        bool ok = false;
        const int v = value.toInt(&ok);
        if (!ok || v < 1 || v > max) {
            *error = QStringLiteral("--") + name + QStringLiteral(" takes a number from 1 to ") + QString::number(max)
                + QStringLiteral(", not '") + value + u'\'';
            return false;
        }
        *out = v;
        return true;
    }

} // namespace

void RunOptions::addTo(Command& command)
{
    for (const OptionRow& row : runOptionRows)
        command.addOption(QLatin1String(row.name), QLatin1String(row.valueName));
}

QString RunOptions::usage()
{
    constexpr qsizetype helpColumn = 21;
    QString text = QStringLiteral("run options:\n");
    for (const OptionRow& row : runOptionRows) {
        QString left = QStringLiteral("  --") + QLatin1String(row.name);
        if (*row.valueName)
            left += u' ' + QLatin1String(row.valueName);
        left = left.leftJustified(helpColumn - 1) + u' ';
        const QString indent(helpColumn, u' ');
        text += left + QString::fromUtf8(row.help).replace(u'\n', u'\n' + indent) + u'\n';
    }
    return text;
}

bool RunOptions::readFrom(const QCommandLineParser& parser, QString* error)
{
    if (!readNumber(parser, QStringLiteral("parallel"), 256, &parallel, error)
        || !readNumber(parser, QStringLiteral("timeout"), 24 * 3600, &timeoutSeconds, error))
        return false;
    if (parser.isSet(QStringLiteral("format"))) {
        const QString value = parser.value(QStringLiteral("format"));
        if (value == QLatin1String("tsv")) {
            format = Format::Tsv;
        } else if (value == QLatin1String("jsonl")) {
            format = Format::Jsonl;
        } else {
            *error = QStringLiteral("--format takes tsv or jsonl, not '") + value + u'\'';
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("export"))) {
        exportPath = parser.value(QStringLiteral("export"));
        if (exportPath.isEmpty()) {
            *error = QStringLiteral("--export needs a file name");
            return false;
        }
    }
    return true;
}

void RunOptions::applyTo(Workspace& ws) const
{
    ws.setParallelFetches(parallel);
    FetchLimits limits = ws.fetcher().limits();
    limits.timeoutMs = timeoutSeconds * 1000;
    ws.setFetchLimits(limits);
}

RunSession::RunSession(const Command& command, const RunOptions& options)
    : m_command(command)
    , m_options(options)
    , m_ws(m_prompter, QCoreApplication::applicationDirPath())
    , m_reporter(m_ws, StatusReporter::stderrIsTerminal())
{
    m_options.applyTo(m_ws);
    QObject::connect(&m_ws.scans(), &ScanRuns::pageCommitted, &m_reporter, &StatusReporter::pageDone);
}

RunSession::~RunSession() = default;

void RunSession::end(bool completed)
{
    m_completed = completed;
    m_ended = true;
    QCoreApplication::exit(0);
}

int RunSession::finish()
{
    // The end may come before the loop runs (nothing to do, or a refusal), and exit() before
    // exec() would be lost.
    if (!m_ended)
        QCoreApplication::exec();
    m_reporter.finish();
    if (!m_completed)
        return 1;
    const QList<EmailHit>& rows = m_ws.emailList().rows();
    if (!writeRows(stdout, rows, m_options.format))
        return m_command.failure(QStringLiteral("cannot write to standard output"));
    QString error;
    if (!m_options.exportPath.isEmpty() && !writeExport(m_options.exportPath, rows, &error))
        return m_command.failure(error);
    return 0;
}

} // namespace Cli
