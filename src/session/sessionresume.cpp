#include "sessionresume.h"

#include <algorithm>

namespace {

ResumeDecision refuse(const QString& message)
{
    ResumeDecision d;
    d.action = ResumeDecision::Action::Refuse;
    d.message = message;
    return d;
}

// Counts the common beginning, so i stops at the first difference or at the end of the shorter
// list. Stored a, b, c against a, x stops at i = 1 and names URL 2; against a, b it stops at 2 and
// names URL 3.
QString firstDifference(const QStringList& stored, const QStringList& requested)
{
    qsizetype i = 0;
    while (i < stored.size() && i < requested.size() && stored.at(i) == requested.at(i))
        ++i;
    return QStringLiteral("the session file holds a different URL list (") + QString::number(stored.size())
        + QStringLiteral(" URLs; the lists differ from URL ") + QString::number(i + 1) + u')';
}

bool begun(const SessionRunState& s)
{
    return s.active || s.position > 0;
}

} // namespace

QString describeReading(const ScanSettings& scan, bool sites, const QString& more)
{
    QString text
        = scan.literal ? QStringLiteral("the literal mode (--literal)") : QStringLiteral("the default reading");
    if (!scan.literal && !scan.scripts)
        text += QStringLiteral(", --no-scripts");
    if (!scan.literal && sites) {
        text += QStringLiteral(", --contacts ") + QString::number(scan.contacts);
        if (scan.ignoreRobots && scan.contacts > 0)
            text += QStringLiteral(", --ignore-robots");
    }
    if (!more.isEmpty())
        text += QStringLiteral(", ") + more;
    return text;
}

QString readingForWindow(const QString& described)
{
    if (described.startsWith(QLatin1String("the literal mode")))
        return QStringLiteral("经典读取方式");
    QString text = QStringLiteral("默认读取方式");
    if (described.contains(QLatin1String("--no-scripts")))
        text += QStringLiteral("，不运行网页脚本");
    // The rule as the session words it (CrawlRule::describe).
    const qsizetype crawl = described.indexOf(QLatin1String(", crawl: "));
    if (crawl >= 0)
        text += QStringLiteral("，网站深度：") + described.mid(crawl + 9);
    return text;
}

ResumeDecision decideResume(const SessionContents& stored, SessionRun run, const QStringList& requested,
    const QString& origin, const QString& reading)
{
    const QString storedOrigin = stored.values.value(sessionOriginKey);
    if (!storedOrigin.isEmpty() && storedOrigin != origin)
        return refuse(QStringLiteral("the session file was made by another command (") + storedOrigin + u')');
    const QString storedReading = stored.values.value(sessionReadingKey);
    if (!storedReading.isEmpty() && storedReading != reading)
        return refuse(QStringLiteral("the session file's run reads pages with ") + storedReading
            + QStringLiteral(", this one with ") + reading + QStringLiteral("; give the same options to go on"));

    const QStringList& list = stored.urls(run);
    if (!requested.isEmpty() && !list.isEmpty() && requested != list)
        return refuse(firstDifference(list, requested));

    const SessionRunState& state = stored.runState(run);
    // A batch search has begun once it has read a result page, before any site is listed or scanned.
    const bool batchBegun
        = run == SessionRun::Sites && (!stored.harvestPages.isEmpty() || !stored.harvestBlocks.isEmpty());
    if ((begun(state) && !list.isEmpty()) || batchBegun) {
        ResumeDecision d;
        d.action = ResumeDecision::Action::Resume;
        d.urls = list;
        // The position is the last finished page: 5 of 10 goes on at 6, and 10 of 10 gives 11,
        // past the end. The clamp keeps a position beyond a shorter list in range; a batch search
        // with no list yet gets 1.
        d.firstPosition = std::clamp<qint64>(state.position, 0, list.size()) + 1;
        d.harvestPages = stored.harvestPages;
        d.harvestBlocks = stored.harvestBlocks;
        d.droppedRows = stored.values.value(sessionDroppedKey).toLongLong();
        return d;
    }

    // Starting over clears the rows, so rows or lists that this run did not make are refused rather
    // than lost.
    const SessionRun other = run == SessionRun::Collection ? SessionRun::Sites : SessionRun::Collection;
    if (!stored.emails.isEmpty() || !stored.urls(other).isEmpty() || begun(stored.runState(other)))
        return refuse(QStringLiteral("the session file holds another run"));

    ResumeDecision d;
    d.action = ResumeDecision::Action::Start;
    d.urls = requested.isEmpty() ? list : requested;
    return d;
}
