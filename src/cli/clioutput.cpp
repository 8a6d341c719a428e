#include "clioutput.h"

#include "core/fetchlimits.h"
#include "core/pagefetcher.h"
#include "core/wholefile.h"
#include "harvest/emailexport.h"
#include "models/emaillistmodel.h"
#include "workspace/workspace.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <unistd.h>

namespace CliOutput {

namespace {

    bool parsePositive(const QString& text, int max, int* out)
    {
        bool ok = false;
        const int v = text.toInt(&ok);
        if (!ok || v < 1 || v > max)
            return false;
        *out = v;
        return true;
    }

    void printLine(std::FILE* f, const QString& line)
    {
        const QByteArray bytes = line.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f);
        std::fputc('\n', f);
    }

} // namespace

bool takeValueOption(QStringList& args, const QString& name, QString* value, bool* found, QString* error)
{
    const QString prefix = name + u'=';
    *found = false;
    for (qsizetype i = 0; i < args.size();) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--"))
            break;
        if (a == name) {
            if (i + 1 >= args.size()) {
                *error = name + QStringLiteral(" needs a value");
                return false;
            }
            *value = args.at(i + 1);
            *found = true;
            args.remove(i, 2);
        } else if (a.startsWith(prefix)) {
            *value = a.mid(prefix.size());
            *found = true;
            args.removeAt(i);
        } else {
            ++i;
        }
    }
    return true;
}

bool takeFlag(QStringList& args, const QString& name)
{
    const qsizetype end = args.indexOf(QStringLiteral("--"));
    bool any = false;
    for (qsizetype i = (end < 0 ? args.size() : end) - 1; i >= 0; --i) {
        if (args.at(i) == name) {
            args.removeAt(i);
            any = true;
        }
    }
    return any;
}

bool takeRunOptions(QStringList& args, RunOptions& options, QString* error)
{
    QString value;
    bool found = false;
    if (!takeValueOption(args, QStringLiteral("--parallel"), &value, &found, error))
        return false;
    if (found && !parsePositive(value, 256, &options.parallel)) {
        *error = QStringLiteral("--parallel takes a number from 1 to 256, not '") + value + u'\'';
        return false;
    }
    if (!takeValueOption(args, QStringLiteral("--timeout"), &value, &found, error))
        return false;
    if (found && !parsePositive(value, 24 * 3600, &options.timeoutSeconds)) {
        *error = QStringLiteral("--timeout takes a number of seconds from 1 to 86400, not '") + value + u'\'';
        return false;
    }
    if (!takeValueOption(args, QStringLiteral("--format"), &value, &found, error))
        return false;
    if (found) {
        if (value == QLatin1String("tsv")) {
            options.format = Format::Tsv;
        } else if (value == QLatin1String("jsonl")) {
            options.format = Format::Jsonl;
        } else {
            *error = QStringLiteral("--format takes tsv or jsonl, not '") + value + u'\'';
            return false;
        }
    }
    if (!takeValueOption(args, QStringLiteral("--export"), &value, &found, error))
        return false;
    if (found) {
        if (value.isEmpty()) {
            *error = QStringLiteral("--export needs a file name");
            return false;
        }
        options.exportPath = value;
    }
    return true;
}

int badArguments(const QString& command, const QString& message)
{
    printLine(stderr,
        QStringLiteral("qelvo-cli ") + command + QStringLiteral(": ") + message + QStringLiteral(" (try 'qelvo-cli ")
            + command + QStringLiteral(" --help')"));
    return 2;
}

int failure(const QString& command, const QString& message)
{
    printLine(stderr, QStringLiteral("qelvo-cli ") + command + QStringLiteral(": ") + message);
    return 1;
}

void applyRunOptions(Workspace& ws, const RunOptions& options)
{
    ws.setParallelFetches(options.parallel);
    FetchLimits limits = ws.fetcher().limits();
    limits.timeoutMs = options.timeoutSeconds * 1000;
    ws.setFetchLimits(limits);
}

QString tsvEscape(const QString& field)
{
    QString out;
    out.reserve(field.size());
    for (const QChar c : field) {
        switch (c.unicode()) {
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray formatRow(const EmailHit& hit, Format format)
{
    if (format == Format::Jsonl) {
        QJsonObject o;
        o.insert(QStringLiteral("address"), hit.address);
        o.insert(QStringLiteral("sourceTitle"), hit.sourceTitle);
        o.insert(QStringLiteral("sourceUrl"), hit.sourceUrl);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    return (tsvEscape(hit.address) + u'\t' + tsvEscape(hit.sourceTitle) + u'\t' + tsvEscape(hit.sourceUrl)).toUtf8();
}

bool writeRows(std::FILE* out, const QList<EmailHit>& rows, Format format)
{
    QByteArray chunk;
    for (const EmailHit& hit : rows) {
        chunk += formatRow(hit, format);
        chunk += '\n';
        if (chunk.size() >= 1 << 16) {
            if (std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), out)
                != static_cast<size_t>(chunk.size()))
                return false;
            chunk.clear();
        }
    }
    if (!chunk.isEmpty()
        && std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), out)
            != static_cast<size_t>(chunk.size()))
        return false;
    return std::fflush(out) == 0;
}

bool writeExport(const QString& path, const QList<EmailHit>& rows, QString* error)
{
    QString reason;
    if (writeWholeFile(path, EmailExport::fileBytes(rows), &reason))
        return true;
    *error = path + QStringLiteral(": ") + reason;
    return false;
}

void StderrPrompter::message(const QString& text, Kind)
{
    printLine(stderr, QStringLiteral("message: ") + text);
}

bool StderrPrompter::askYesNo(const QString& text)
{
    printLine(stderr, QStringLiteral("question (answered no): ") + text);
    return false;
}

std::optional<QString> StderrPrompter::saveFileName(const SaveRequest&)
{
    return std::nullopt;
}

StatusReporter::StatusReporter(Workspace& ws, bool terminal, QObject* parent)
    : QObject(parent)
    , m_ws(ws)
    , m_terminal(terminal)
{
    m_clock.start();
    connect(&ws, &Workspace::status1Changed, this, [this](const QString& t) { statusChanged(1, t); });
    connect(&ws, &Workspace::status2Changed, this, [this](const QString& t) { statusChanged(2, t); });
}

StatusReporter::~StatusReporter() = default;

bool StatusReporter::stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

void StatusReporter::statusChanged(int line, const QString& text)
{
    if (m_terminal) {
        drawBar(false);
        return;
    }
    printLine(stderr, (line == 1 ? QStringLiteral("status1: ") : QStringLiteral("status2: ")) + text);
}

void StatusReporter::pageDone()
{
    ++m_done;
    if (m_terminal)
        drawBar(m_total > 0 && m_done >= m_total);
}

void StatusReporter::drawBar(bool force)
{
    const qint64 now = m_clock.elapsed();
    if (!force && now - m_lastDrawMs < 100)
        return;
    m_lastDrawMs = now;
    m_drawnDone = m_done;
    const double rate = now > 0 ? static_cast<double>(m_done) * 1000.0 / static_cast<double>(now) : 0.0;
    constexpr int width = 30;
    QString bar;
    if (m_total > 0) {
        const qint64 filled = std::min<qint64>(width, m_done * width / m_total);
        bar = u'[' + QString(filled, u'#') + QString(width - filled, u'-') + QStringLiteral("] ");
    }
    const QString line = bar + QString::number(m_done) + (m_total > 0 ? u'/' + QString::number(m_total) : QString())
        + QStringLiteral(" pages  ") + QString::number(rate, 'f', 1) + QStringLiteral(" pages/s  ")
        + QString::number(m_ws.emailList().count()) + QStringLiteral(" addresses");
    std::fputs("\r\x1b[K", stderr);
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    m_barShown = true;
}

void StatusReporter::finish()
{
    if (!m_terminal)
        return;
    if (m_drawnDone != m_done)
        drawBar(true);
    if (m_barShown)
        std::fputc('\n', stderr);
    m_barShown = false;
}

} // namespace CliOutput
