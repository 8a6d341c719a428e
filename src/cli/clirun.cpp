#include "clirun.h"

#include "clicommand.h"
#include "core/fetchlimits.h"
#include "core/pagefetcher.h"
#include "harvest/exportwriters.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"

#include <QCoreApplication>

namespace Cli {

namespace {

    // Empty when `value` is a whole number from 1 to `max` (then in `out`), else what is wrong.
    QString readCount(const QString& value, int max, int* out)
    {
        bool ok = false;
        const int v = value.toInt(&ok);
        if (!ok || v < 1 || v > max)
            return QStringLiteral("takes a number from 1 to ") + QString::number(max) + QStringLiteral(", not '")
                + value + u'\'';
        *out = v;
        return {};
    }

    // One run option: its name, its value's name in the usage (empty for a flag), its help ('\n'
    // starts a continuation line) and how a given value goes into RunOptions: empty when it is
    // good, else what is wrong with it, said after the option's name.
    struct OptionRow {
        const char* name;
        const char* valueName;
        const char* help;
        QString (*read)(RunOptions& options, const QString& value);
    };

    constexpr OptionRow runOptionRows[] = {
        { "parallel", "N", "pages fetched ahead at once (default 4; 1 fetches one at a time)",
            [](RunOptions& o, const QString& v) -> QString { return readCount(v, 256, &o.parallel); } },
        { "timeout", "SECONDS", "time-out of one page fetch (default 30)",
            [](RunOptions& o, const QString& v) -> QString { return readCount(v, 24 * 3600, &o.timeoutSeconds); } },
        { "format", "tsv|jsonl", "output format (default tsv)",
            [](RunOptions& o, const QString& v) -> QString {
                if (v != QLatin1String("tsv") && v != QLatin1String("jsonl"))
                    return QStringLiteral("takes tsv or jsonl, not '") + v + u'\'';
                o.format = v == QLatin1String("tsv") ? Format::Tsv : Format::Jsonl;
                return QString();
            } },
        { "literal", "",
            "read every page exactly as the classic collector did: GB2312 first, a second\nfetch for UTF-8 pages, the "
            "bare address pattern, exact duplicate removal",
            [](RunOptions& o, const QString&) -> QString {
                o.literal = true;
                return QString();
            } },
        { "session", "FILE",
            "keep the run in FILE as it goes; run again with the same URLs, or none,\nto go on after an interruption",
            [](RunOptions& o, const QString& v) -> QString {
                o.sessionPath = v;
                return v.isEmpty() ? QStringLiteral("needs a file name") : QString();
            } },
        { "export", "FILE",
            "also write the rows to FILE, by its suffix: .csv (UTF-8, with titles,\nURLs and times), .xlsx, else one "
            "address per line, CR LF, GB18030",
            [](RunOptions& o, const QString& v) -> QString {
                o.exportPath = v;
                return v.isEmpty() ? QStringLiteral("needs a file name") : QString();
            } },
    };

} // namespace

void RunOptions::addTo(Command& command)
{
    for (const OptionRow& row : runOptionRows)
        command.addOption(QLatin1String(row.name), QLatin1String(row.valueName));
}

QString RunOptions::usage()
{
    constexpr qsizetype helpColumn = 21;
    const QString indent(helpColumn, u' ');
    QString text = QStringLiteral("run options:\n");
    for (const OptionRow& row : runOptionRows) {
        QString left = QStringLiteral("  --") + QLatin1String(row.name);
        if (*row.valueName)
            left += u' ' + QLatin1String(row.valueName);
        text += left.leftJustified(helpColumn - 1) + u' ' + QString::fromUtf8(row.help).replace(u'\n', u'\n' + indent)
            + u'\n';
    }
    return text;
}

bool RunOptions::readFrom(const QCommandLineParser& parser, QString* error)
{
    for (const OptionRow& row : runOptionRows) {
        const QString name = QLatin1String(row.name);
        if (!parser.isSet(name))
            continue;
        const QString wrong = row.read(*this, *row.valueName ? parser.value(name) : QString());
        if (!wrong.isEmpty()) {
            *error = QStringLiteral("--") + name + u' ' + wrong;
            return false;
        }
    }
    return true;
}

void RunOptions::applyTo(Workspace& ws) const
{
    ws.setParallelFetches(parallel);
    ws.setLiteral(literal);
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
    if (!m_options.exportPath.isEmpty() && !ExportWriters::write(m_options.exportPath, rows, &error))
        return m_command.failure(m_options.exportPath + QStringLiteral(": ") + error);
    return 0;
}

RunSession::SessionStart RunSession::openSession(SessionRun run, const QStringList& urls, const QString& origin)
{
    SessionStart start;
    start.decision.action = ResumeDecision::Action::Start;
    start.decision.urls = urls;
    const QString& path = m_options.sessionPath;
    if (path.isEmpty())
        return start;
    const SessionOpenResult opened = m_ws.attachSession(path);
    if (!opened.ok()) {
        // A run that cannot keep its rows is not started: the user asked for them to be kept.
        if (opened.status == SessionOpenResult::Status::Damaged)
            printLine(stderr,
                QStringLiteral("qelvo-cli: ") + path + QStringLiteral(": damaged; moved aside to ")
                    + opened.keptAsidePath);
        else
            printLine(stderr, QStringLiteral("qelvo-cli: ") + path + QStringLiteral(": ") + opened.error);
        start.exitStatus = 1;
        return start;
    }
    const std::optional<SessionContents> contents = m_ws.loadSession();
    if (!contents) {
        printLine(
            stderr, QStringLiteral("qelvo-cli: ") + path + QStringLiteral(": ") + m_ws.sessionStore()->errorString());
        start.exitStatus = 1;
        return start;
    }
    start.decision = decideResume(*contents, run, urls, origin);
    switch (start.decision.action) {
    case ResumeDecision::Action::Refuse:
        printLine(stderr, QStringLiteral("qelvo-cli: ") + path + QStringLiteral(": ") + start.decision.message);
        start.exitStatus = 2;
        break;
    case ResumeDecision::Action::Start:
        if (!m_ws.sessionStore()->clearEmails()) {
            printLine(stderr,
                QStringLiteral("qelvo-cli: ") + path + QStringLiteral(": ") + m_ws.sessionStore()->errorString());
            start.exitStatus = 1;
            break;
        }
        m_ws.setSessionValue(sessionOriginKey, origin);
        break;
    case ResumeDecision::Action::Resume:
        m_ws.restoreSession(*contents);
        printLine(stderr,
            QStringLiteral("session: going on at ") + QString::number(start.decision.firstPosition)
                + QStringLiteral(" of ") + QString::number(start.decision.urls.size()));
        break;
    }
    return start;
}

} // namespace Cli
