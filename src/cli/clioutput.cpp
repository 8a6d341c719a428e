#include "clioutput.h"

#include "base/platform.h"
#include "models/emaillistmodel.h"
#include "workspace/workspace.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Cli {

QByteArray formatRow(const EmailHit& hit, Format format)
{
    if (format == Format::Jsonl) {
        QJsonObject o;
        o.insert(QStringLiteral("address"), hit.address);
        o.insert(QStringLiteral("sourceTitle"), hit.sourceTitle());
        o.insert(QStringLiteral("sourceUrl"), hit.sourceUrl());
        if (!hit.foundBy.isEmpty())
            o.insert(QStringLiteral("foundBy"), hit.foundBy);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    return (tsvEscape(hit.address) + u'\t' + tsvEscape(hit.sourceTitle()) + u'\t' + tsvEscape(hit.sourceUrl()))
        .toUtf8();
}

bool writeRows(std::FILE* out, const QList<EmailHit>& rows, Format format)
{
    QByteArray chunk;
    for (const EmailHit& hit : rows) {
        chunk += formatRow(hit, format);
        chunk += '\n';
        if (chunk.size() >= 1 << 16) {
            if (!writeOut(out, chunk))
                return false;
            chunk.clear();
        }
    }
    return writeOut(out, chunk);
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
    return Platform::stderrIsTerminal();
}

void StatusReporter::statusChanged(int line, const QString& text)
{
    if (m_terminal) {
        drawBar(false);
        return;
    }
    printLineSoon((line == 1 ? QStringLiteral("status1: ") : QStringLiteral("status2: ")) + text);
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
    const QString line = bar + QStringLiteral("已扫描") + QString::number(m_done)
        + (m_total > 0 ? u'/' + QString::number(m_total) : QString()) + QStringLiteral("个网页  每秒")
        + QString::number(rate, 'f', 1) + QStringLiteral("个  已找到") + QString::number(m_ws.emailList().count())
        + QStringLiteral("个邮件");
    flushLines();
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

} // namespace Cli
