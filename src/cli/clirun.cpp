#include "clirun.h"

#include "base/platform.h"
#include "base/userfiles.h"
#include "clicommand.h"
#include "clirowverify.h"
#include "harvest/exportwriters.h"
#include "harvest/pageoutcome.h"
#include "harvest/scanruns.h"
#include "models/emailkey.h"
#include "models/emaillistmodel.h"
#include "search/programconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

namespace Cli {

namespace {

    // One run option besides the [scan] keys: its name, its value's name in the usage (empty for a
    // flag), its help ('\n' starts a continuation line) and how a given value goes into RunOptions:
    // empty when it is good, else what is wrong with it, said after the option's name.
    struct OptionRow {
        const char* name;
        const char* valueName;
        const char* help;
        QString (*read)(RunOptions& options, const QString& value);
    };

    QString needsFile(const QString& v)
    {
        return v.isEmpty() ? QStringLiteral("needs a file name") : QString();
    }

    constexpr OptionRow runOptionRows[] = {
        { "format", "tsv|jsonl", "output format (default tsv)",
            [](RunOptions& o, const QString& v) -> QString {
                if (v != QLatin1String("tsv") && v != QLatin1String("jsonl"))
                    return QStringLiteral("takes tsv or jsonl, not '") + v + u'\'';
                o.format = v == QLatin1String("tsv") ? Format::Tsv : Format::Jsonl;
                return QString();
            } },
        { "session", "FILE",
            "keep the run in FILE as it goes; run again with the same URLs, or none,\nto go on after an interruption",
            [](RunOptions& o, const QString& v) -> QString {
                o.sessionPath = v;
                return needsFile(v);
            } },
        { "export", "FILE",
            "also write the rows to FILE, by its suffix: .csv (UTF-8, with titles,\nURLs and times), .xlsx, else one "
            "address per line, CR LF, GB18030",
            [](RunOptions& o, const QString& v) -> QString {
                o.exportPath = v;
                return needsFile(v);
            } },
        { "log", "FILE",
            "write one JSON object per page to FILE, in list order: url, status, error,\nbytes, ms, charset, rows, "
            "failed, and via for a contact page",
            [](RunOptions& o, const QString& v) -> QString {
                o.logPath = v;
                return needsFile(v);
            } },
        { "config", "FILE",
            "read the configuration from FILE instead of the program's qelvo.ini:\nits [scan] section gives the "
            "defaults of the options above, and\nsearch takes the engine hosts and result-page settings from it",
            [](RunOptions& o, const QString& v) -> QString {
                o.configPath = v;
                return needsFile(v);
            } },
    };

    // Where the help of every option starts in the usage text.
    constexpr qsizetype helpColumn = 24;

    // The failed pages listed by name at the end of a run; the rest are counted.
    constexpr qsizetype failuresNamed = 20;

    // A failure in the words of the log: its error name, its HTTP status where one came.
    QString outcomeWords(const PageOutcome& outcome)
    {
        const QString name = outcome.errorName();
        if (outcome.status <= 0)
            return name.isEmpty() ? QStringLiteral("no response") : name;
        const QString http = QStringLiteral("HTTP ") + QString::number(outcome.status);
        return name.isEmpty() ? http : name + QStringLiteral(" (") + http + u')';
    }

    // The same from the window's text of a failure, all that a session keeps of a page that failed
    // before a resume.
    QString reasonWords(const QString& reason)
    {
        for (auto k = quint8(FetchError::NotHttp); k <= quint8(FetchError::Partial); ++k) {
            PageOutcome outcome;
            outcome.kind = FetchError(k);
            outcome.status = 200;
            if (outcome.failed() && outcome.failureText() == reason)
                return outcome.errorName();
        }
        if (reason == PageOutcome().failureText())
            return outcomeWords(PageOutcome());
        return reason; // "HTTP 404" as it stands
    }

    QString usageLine(const QString& name, const char* valueName, const QString& help)
    {
        const QString indent(helpColumn, u' ');
        QString left = QStringLiteral("  --") + name;
        if (*valueName)
            left += u' ' + QLatin1String(valueName);
        if (left.size() >= helpColumn)
            return left + u'\n' + indent + QString(help).replace(u'\n', u'\n' + indent) + u'\n';
        return left.leftJustified(helpColumn - 1) + u' ' + QString(help).replace(u'\n', u'\n' + indent) + u'\n';
    }

} // namespace

QString RunOptions::optionName(const ScanSettings::Key& key)
{
    // The spelling: the unit is said by the value's name (MS), not by the option.
    if (qstrcmp(key.name, "delay_ms") == 0)
        return QStringLiteral("delay");
    // A switch that is on unless turned off is given as --no-NAME.
    if (isOffSwitch(key))
        return QStringLiteral("no-") + QString::fromLatin1(key.name).replace(u'_', u'-');
    return QString::fromLatin1(key.name).replace(u'_', u'-');
}

QString RunOptions::reading(bool sites, const QString& more) const
{
    // The literal mode follows no link, whatever the rule says.
    if (scan.literal || crawl.isDefault())
        return describeReading(scan, sites, more);
    return describeReading(scan, sites, more) + QStringLiteral(", crawl: ") + crawl.describe();
}

QString RunOptions::optionName(const CrawlRule::Key& key)
{
    return QString::fromLatin1(key.name).replace(u'_', u'-');
}

bool RunOptions::isOffSwitch(const ScanSettings::Key& key)
{
    return !*key.valueName && key.get(ScanSettings()) == QLatin1String("true");
}

QString RunOptions::defaultConfigPath()
{
    return UserFiles::forProgram().configFile();
}

void RunOptions::addTo(Command& command)
{
    for (const ScanSettings::Key& key : ScanSettings::keys())
        command.addOption(optionName(key), QLatin1String(key.valueName));
    for (const OptionRow& row : runOptionRows)
        command.addOption(QLatin1String(row.name), QLatin1String(row.valueName));
    for (const CrawlRule::Key& key : CrawlRule::keys())
        command.addOption(optionName(key), QLatin1String(key.valueName));
    command.addOption(QStringLiteral("verify"));
    VerifyOptions::addTo(command);
}

QString RunOptions::usage()
{
    QString text = QStringLiteral("run options (defaults from the [scan] section of the configuration):\n");
    for (const ScanSettings::Key& key : ScanSettings::keys())
        text += usageLine(optionName(key), key.valueName, QString::fromUtf8(key.help));
    for (const OptionRow& row : runOptionRows)
        text += usageLine(QLatin1String(row.name), row.valueName, QString::fromUtf8(row.help));
    text += QStringLiteral("\nlinks followed from each page (defaults from the [crawl] section):\n");
    for (const CrawlRule::Key& key : CrawlRule::keys())
        text += usageLine(optionName(key), key.valueName, QString::fromUtf8(key.help));
    text += usageLine(QStringLiteral("verify"), "",
        QStringLiteral("verify each row's address over DNS as it comes; the rows then carry\nstatus, flags and MX host "
                       "(as qelvo-cli verify prints them)"));
    return text + u'\n' + VerifyOptions::usage();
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

    // The file gives the defaults and the command line has the last word.
    const QString config = configPath.isEmpty() ? defaultConfigPath() : configPath;
    const ProgramConfigLoad loaded = ProgramConfig::load(config);
    if (!configPath.isEmpty() && !loaded.fileFound) {
        *error = config + QStringLiteral(": no such file");
        return false;
    }
    if (!loaded.error.isEmpty()) {
        *error = config + QStringLiteral(": ") + loaded.error;
        return false;
    }
    scan = loaded.settings.scan;
    crawl = loaded.settings.crawl;
    for (const CrawlRule::Key& key : CrawlRule::keys()) {
        const QString name = optionName(key);
        if (!parser.isSet(name))
            continue;
        // Patterns on the command line take the place of the file's.
        QStringList values = key.list ? parser.values(name) : QStringList { parser.value(name) };
        if (!*key.valueName)
            values = { QStringLiteral("true") };
        if (key.list)
            (qstrcmp(key.name, "follow") == 0 ? crawl.follow : crawl.skip).clear();
        for (const QString& value : std::as_const(values)) {
            const QString wrong = key.set(crawl, value);
            if (!wrong.isEmpty()) {
                *error = QStringLiteral("--") + name + QStringLiteral(": ") + wrong;
                return false;
            }
        }
    }
    followGiven = parser.isSet(QStringLiteral("follow"));
    depthGiven = parser.isSet(QStringLiteral("depth"));
    // A pattern says which links to follow: without a depth, that is one link deep.
    if (!crawl.follow.isEmpty() && crawl.depth == 0 && !parser.isSet(QStringLiteral("depth")))
        crawl.depth = 1;
    engines = loaded.settings.engines;
    filter = loaded.settings.filter;
    verifyRows = parser.isSet(QStringLiteral("verify"));
    if (!verify.readFrom(parser, loaded.settings.verify, error))
        return false;
    for (const ScanSettings::Key& key : ScanSettings::keys()) {
        const QString name = optionName(key);
        if (!parser.isSet(name))
            continue;
        const QString flagValue = isOffSwitch(key) ? QStringLiteral("false") : QStringLiteral("true");
        const QString wrong = key.set(scan, *key.valueName ? parser.value(name) : flagValue);
        if (!wrong.isEmpty()) {
            *error = QStringLiteral("--") + name + QStringLiteral(": ") + wrong;
            return false;
        }
    }
    return true;
}

void RunOptions::applyTo(Workspace& ws) const
{
    ws.setScanSettings(scan);
    ws.setCrawlRule(crawl);
    ws.setCrawlOverrides(followGiven, depthGiven);
    ws.setFilterSettings(filter);
}

std::optional<int> checkOutputPath(const Command& command, const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo file(path);
    const QFileInfo dir(file.absolutePath());
    if (file.isDir())
        return command.failure(path + QStringLiteral(": is a directory"));
    if (!dir.isDir())
        return command.failure(path + QStringLiteral(": the directory ") + QDir::toNativeSeparators(dir.filePath())
            + QStringLiteral(" does not exist"));
    if (!dir.isWritable() || (file.exists() && !file.isWritable()))
        return command.failure(path + QStringLiteral(": cannot be written (permission denied)"));
    return std::nullopt;
}

RunSession::RunSession(const Command& command, const RunOptions& options)
    : m_command(command)
    , m_options(options)
    , m_ws(m_prompter, UserFiles::forProgram())
    , m_reporter(m_ws, StatusReporter::stderrIsTerminal())
{
    m_options.applyTo(m_ws);
    if (m_options.verifyRows || !m_options.verify.knownPaths.isEmpty()) {
        m_verification
            = std::make_unique<RowVerification>(m_options.verify, m_options.verifyRows, m_options.filter.roleAddresses);
        // A row waits for its verdict before it is written; the rows behind it wait their turn.
        QObject::connect(
            m_verification.get(), &RowVerification::verdictsArrived, &m_reporter, [this] { writeVerified(); });
    }
    QObject::connect(&m_ws.scans(), &ScanRuns::pageCommitted, &m_reporter, [this](qint64 pos, qint64 total) {
        m_position = pos;
        m_listSize = total;
        m_reporter.pageDone();
    });
    QObject::connect(&m_ws.scans(), &ScanRuns::pageOutcome, &m_reporter, [this](qint64, const PageOutcome& outcome) {
        if (outcome.failed())
            m_failures.insert(outcome.url, outcome);
        logPage(outcome);
    });
    // Rows come in only by a page's commit (a resumed session's stored rows first); the duplicate
    // removals at the end of a run only drop rows that came after an earlier one of their address.
    QObject::connect(&m_ws.emailList(), &QAbstractItemModel::rowsInserted, &m_reporter,
        [this](const QModelIndex&, int first, int last) { writeRows(first, last); });
    QObject::connect(
        &m_ws, &Workspace::rowsDropped, &m_reporter, [this](const QList<EmailHit>& rows, const QStringList& reasons) {
            for (qsizetype i = 0; i < rows.size(); ++i) {
                printLineSoon(
                    QStringLiteral("dropped: ") + rows.at(i).address + QStringLiteral(" (") + reasons.at(i) + u')');
                if (m_log)
                    logLine({ { QStringLiteral("dropped"), rows.at(i).address },
                        { QStringLiteral("reason"), reasons.at(i) },
                        { QStringLiteral("url"), rows.at(i).sourceUrl() } });
            }
        });
    const int fd = Platform::catchEndSignals();
    if (fd >= 0) {
        m_endSignals = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_endSignals.get(), &QSocketNotifier::activated, &m_reporter, [this] { endSignalArrived(); });
    }
}

void RunSession::writeRows(int first, int last)
{
    if (m_outFailed)
        return;
    const bool exact = m_ws.literal();
    const QList<EmailHit>& rows = m_ws.emailList().rows();
    QByteArray chunk;
    for (int i = first; i <= last; ++i) {
        const EmailHit& hit = rows.at(i);
        const QString key = emailDuplicateKey(hit.address, exact);
        if (m_written.contains(key))
            continue;
        m_written.insert(key);
        if (m_verification) {
            m_waiting.append(hit);
            continue;
        }
        chunk += formatRow(hit, m_options.format);
        chunk += '\n';
    }
    if (m_verification) {
        writeVerified();
        return;
    }
    // Flushed at the next turn of the event loop, so that a reader of the pipe, or a run cut short,
    // has them at once, in one write for the pages of the turn.
    if (!chunk.isEmpty() && !writeOutSoon(stdout, chunk))
        m_outFailed = true;
}

void RunSession::endSignalArrived()
{
    const int signal = Platform::takeEndSignal();
    if (signal == 0 || m_signal != 0)
        return;
    m_signal = signal;
    m_endSignals->setEnabled(false);
    // The runs end here, before another page comes in; a session keeps the position for a resume.
    m_ws.shutdown();
    m_ended = true;
    QCoreApplication::exit(0);
}

std::optional<int> RunSession::openLog()
{
    if (m_options.logPath.isEmpty())
        return std::nullopt;
    auto file = std::make_unique<QFile>(m_options.logPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return m_command.failure(m_options.logPath + QStringLiteral(": ") + file->errorString());
    m_log = std::move(file);
    return std::nullopt;
}

void RunSession::logPage(const PageOutcome& outcome)
{
    if (!m_log || m_logFailed)
        return;
    QJsonObject o;
    o.insert(QStringLiteral("url"), outcome.url);
    if (!outcome.via.isEmpty()) {
        o.insert(QStringLiteral("via"), outcome.via);
        o.insert(QStringLiteral("depth"), outcome.depth);
    }
    o.insert(QStringLiteral("status"), outcome.status);
    o.insert(QStringLiteral("error"), outcome.errorName());
    o.insert(QStringLiteral("bytes"), outcome.bytes);
    o.insert(QStringLiteral("ms"), outcome.elapsedMs);
    o.insert(QStringLiteral("charset"), outcome.charset);
    o.insert(QStringLiteral("rows"), outcome.rows);
    o.insert(QStringLiteral("failed"), outcome.failed());
    // Only where it is so, so that the lines of every other page stay as they were.
    if (outcome.truncated)
        o.insert(QStringLiteral("truncated"), true);
    if (outcome.scriptsFailed)
        o.insert(QStringLiteral("fault"), QStringLiteral("script-crashed"));
    logLine(o);
}

void RunSession::logLine(const QJsonObject& o)
{
    if (!m_log || m_logFailed)
        return;
    // Written through at once, so that the log of a killed run holds every page it finished.
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    if (m_log->write(line) != line.size() || !m_log->flush()) {
        m_logFailed = true;
        printLine(stderr,
            QStringLiteral("qelvo-cli ") + m_command.name() + QStringLiteral(": ") + m_options.logPath
                + QStringLiteral(": ") + m_log->errorString());
    }
}

RunSession::~RunSession()
{
    if (m_endSignals) {
        m_endSignals.reset();
        Platform::releaseEndSignals();
    }
}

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
    // The last verdicts are awaited in the same loop, so that a Ctrl+C while DNS answers are slow
    // still ends the run with its rows written and exported.
    if (m_completed && m_signal == 0 && m_verification && m_verification->waiting()) {
        const QMetaObject::Connection decided = QObject::connect(
            m_verification.get(), &RowVerification::allDecided, &m_reporter, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        QObject::disconnect(decided);
    }
    // A second Ctrl+C while the export is written ends the program at once.
    if (m_endSignals) {
        m_endSignals.reset();
        Platform::releaseEndSignals();
    }
    m_reporter.finish();
    reportFailedPages();
    if (m_signal != 0)
        return interrupted();
    if (!m_completed)
        return 1;
    if (m_verification) {
        writeVerified(true);
        printLine(stderr, QStringLiteral("verify: ") + m_verification->endText(m_ws.emailList().rows()));
    }
    if (std::fflush(stdout) != 0)
        m_outFailed = true;
    if (m_outFailed) {
        return m_command.failure(QStringLiteral("cannot write to standard output"));
    }
    QString error;
    if (!m_options.exportPath.isEmpty()
        && !ExportWriters::write(m_options.exportPath, uniqueRows(), &error, exportColumns()))
        return m_command.failure(m_options.exportPath + QStringLiteral(": ") + error);
    return m_logFailed ? 1 : 0;
}

QList<EmailHit> RunSession::uniqueRows()
{
    const QList<EmailHit>& rows = m_ws.emailList().rows();
    const QList<bool> repeated = repeatedEmailRows(rows, m_ws.literal());
    const bool leavesOut = m_verification && m_verification->leavesOutKnown();
    if (!repeated.contains(true) && !leavesOut)
        return rows;
    QList<EmailHit> unique;
    unique.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!repeated.at(i) && !(leavesOut && m_verification->leftOut(rows.at(i).address)))
            unique.append(rows.at(i));
    }
    return unique;
}

void RunSession::writeVerified(bool all)
{
    QByteArray chunk;
    while (!m_waiting.isEmpty() && (all || m_verification->decided(m_waiting.head().address))) {
        const EmailHit hit = m_waiting.dequeue();
        if (m_verification->leftOut(hit.address))
            continue;
        chunk += m_verification->formatRow(hit, m_options.format);
        chunk += '\n';
    }
    if (!m_outFailed && !chunk.isEmpty() && !writeOut(stdout, chunk))
        m_outFailed = true;
}

int RunSession::interrupted()
{
    // Rows still waiting for a verdict are written with what is known of them.
    if (m_verification)
        writeVerified(true);
    std::fflush(stdout);
    const QList<EmailHit> rows = uniqueRows();
    QString text = QStringLiteral("任务中断：已扫描") + QString::number(m_position) + QStringLiteral("个网址");
    if (m_listSize > 0)
        text += QStringLiteral("（共") + QString::number(m_listSize) + QStringLiteral("个）");
    text += QStringLiteral("，找到") + QString::number(rows.size()) + QStringLiteral("个邮件地址");
    QString error;
    if (!m_options.exportPath.isEmpty()) {
        if (ExportWriters::write(m_options.exportPath, rows, &error, exportColumns()))
            text += QStringLiteral("，已导出到") + m_options.exportPath;
        else
            text += QStringLiteral("，导出失败：") + m_options.exportPath + QStringLiteral(": ") + error;
    }
    if (!m_options.sessionPath.isEmpty())
        text += QStringLiteral("；以同一个 --session 再次运行即可接着扫描");
    printLine(stderr, text);
    return 128 + m_signal;
}

void RunSession::reportFailedPages()
{
    const QList<FailedPage>& pages = m_ws.failedPages();
    if (pages.isEmpty())
        return;
    // The list's pages are counted against the list; the pages a crawl reached come on top of it.
    const qsizetype linked
        = std::count_if(pages.cbegin(), pages.cend(), [](const FailedPage& page) { return !page.via.isEmpty(); });
    printLine(stderr,
        QStringLiteral("failed: ") + QString::number(pages.size() - linked) + QStringLiteral(" of ")
            + QString::number(m_reporter.total()) + QStringLiteral(" pages")
            + (linked ? QStringLiteral(", and %1 linked pages").arg(linked) : QString()));
    for (qsizetype i = 0; i < std::min(pages.size(), failuresNamed); ++i)
        printLine(stderr,
            QStringLiteral("  ") + pages.at(i).url + QStringLiteral(": ") + failureWords(pages.at(i))
                + (pages.at(i).via.isEmpty() ? QString() : QStringLiteral(" (linked from ") + pages.at(i).via + u')'));
    if (pages.size() > failuresNamed)
        printLine(stderr,
            QStringLiteral("  ... and ") + QString::number(pages.size() - failuresNamed)
                + QStringLiteral(" more (--log FILE lists every page)"));
}

QString RunSession::failureWords(const FailedPage& page) const
{
    const auto known = m_failures.constFind(page.url);
    return known != m_failures.cend() ? outcomeWords(*known) : reasonWords(page.reason);
}

RunSession::SessionStart RunSession::openSession(
    SessionRun run, const QStringList& urls, const QString& origin, const QString& reading)
{
    QString error;
    if (m_verification && !m_verification->prepare(&error)) {
        printLine(stderr, QStringLiteral("qelvo-cli ") + m_command.name() + QStringLiteral(": ") + error);
        SessionStart refused;
        refused.exitStatus = 2;
        return refused;
    }
    SessionStart start = openSessionFile(run, urls, origin, reading);
    if (!start.exitStatus && m_options.sessionPath.isEmpty() && !settleKnown(QString()))
        start.exitStatus = 2;
    if (m_verification && !start.exitStatus) {
        if (!m_options.sessionPath.isEmpty()) {
            if (start.decision.action == ResumeDecision::Action::Resume)
                m_verification->takeVerdictsFrom(m_ws.session());
            m_verification->keepVerdictsIn(&m_ws.session());
        }
        m_verification->follow(m_ws.emailList());
    }
    return start;
}

ExportWriters::ExtraColumns RunSession::exportColumns() const
{
    if (!m_verification)
        return {};
    ExportWriters::ExtraColumns columns;
    columns.titles = { QStringLiteral("验证"), QStringLiteral("标记") };
    columns.text = [this](const EmailHit& hit, int column) {
        const AddressVerdict v = m_verification->verdict(hit.address);
        if (column == 1)
            return verifyFlagsText(v.flags);
        return m_verification->verifies() ? verifyStatusText(v.status) : QString();
    };
    return columns;
}

bool RunSession::knowsAddresses() const
{
    return m_verification && !m_options.verify.knownPaths.isEmpty();
}

bool RunSession::settleKnown(const QString& kept)
{
    if (!knowsAddresses())
        return true;
    if (!kept.isEmpty()) {
        m_verification->takeKnown(kept);
        printLine(stderr,
            QStringLiteral(
                "session: the %1 known addresses kept at the run's start are used; --known is not read again")
                .arg(m_verification->knownCount()));
        return true;
    }
    QString error;
    if (m_verification->loadKnown(&error))
        return true;
    printLine(stderr, QStringLiteral("qelvo-cli ") + m_command.name() + QStringLiteral(": ") + error);
    return false;
}

RunSession::SessionStart RunSession::openSessionFile(
    SessionRun run, const QStringList& urls, const QString& origin, const QString& reading)
{
    SessionStart start;
    start.decision.action = ResumeDecision::Action::Start;
    start.decision.urls = urls;
    const QString& path = m_options.sessionPath;
    if (path.isEmpty())
        return start;
    const SessionOpenResult opened = m_ws.session().attach(path);
    if (opened.status == SessionOpenResult::Status::NotOurs) {
        printLine(stderr,
            QStringLiteral("qelvo-cli: ") + path + QStringLiteral(": ") + opened.error
                + QStringLiteral("; refused, the file is left as it is"));
        start.exitStatus = 2;
        return start;
    }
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
    const std::optional<SessionContents> contents = m_ws.session().load();
    if (!contents) {
        printLine(stderr,
            QStringLiteral("qelvo-cli: ") + path + QStringLiteral(": ") + m_ws.session().store()->errorString());
        start.exitStatus = 1;
        return start;
    }
    start.decision = decideResume(*contents, run, urls, origin, reading);
    // Before a start clears the stored rows: a list that cannot be read leaves the file as it is.
    const bool resume = start.decision.action == ResumeDecision::Action::Resume;
    const QString keptKnown = resume ? contents->values.value(KnownAddresses::sessionKey()) : QString();
    if (start.decision.action != ResumeDecision::Action::Refuse && !settleKnown(keptKnown)) {
        start.exitStatus = 2;
        return start;
    }
    switch (start.decision.action) {
    case ResumeDecision::Action::Refuse:
        printLine(stderr, QStringLiteral("qelvo-cli: ") + path + QStringLiteral(": ") + start.decision.message);
        start.exitStatus = 2;
        break;
    case ResumeDecision::Action::Start:
        if (!m_ws.session().store()->clearEmails()) {
            printLine(stderr,
                QStringLiteral("qelvo-cli: ") + path + QStringLiteral(": ") + m_ws.session().store()->errorString());
            start.exitStatus = 1;
            break;
        }
        m_ws.session().setValue(sessionOriginKey, origin);
        m_ws.session().setValue(sessionReadingKey, reading);
        // A set of the run before this one's start is not this run's.
        if (knowsAddresses())
            m_ws.session().setValue(KnownAddresses::sessionKey(), m_verification->knownValue());
        else if (contents->values.contains(KnownAddresses::sessionKey()))
            m_ws.session().setValue(KnownAddresses::sessionKey(), QString());
        break;
    case ResumeDecision::Action::Resume:
        // The texts of the run before are not this run's: it says its own as it goes on.
        m_position = start.decision.firstPosition - 1;
        m_listSize = start.decision.urls.size();
        m_ws.session().restore(*contents, false);
        printLine(stderr,
            QStringLiteral("session: going on at ") + QString::number(start.decision.firstPosition)
                + QStringLiteral(" of ") + QString::number(start.decision.urls.size()));
        if (keptKnown.isEmpty() && knowsAddresses())
            m_ws.session().setValue(KnownAddresses::sessionKey(), m_verification->knownValue());
        break;
    }
    return start;
}

} // namespace Cli
