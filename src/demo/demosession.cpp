#include "demosession.h"

#include "base/userfiles.h"
#include "search/engineconfig.h"
#include "search/sitesearch.h"
#include "tasks/taskfile.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QSaveFile>
#include <QUrl>

namespace {

// An answer this late is reported as slow: well above what a loopback page takes.
constexpr qint64 slowMs = 1000;

} // namespace

// The cleanup keeps a pointer to this object, so the object must stay at its address. m_dir is
// declared before m_removeOnSignal, and is therefore built before it and destroyed after it.
DemoSession::DemoSession()
    : m_dir(QDir::tempPath() + QStringLiteral("/qelvo-demo-XXXXXX"))
    , m_removeOnSignal([this] { m_dir.remove(); })
{
}

DemoSession::~DemoSession() = default;

// `error` must point to a string: it is written without a test. A failure returns at once and
// undoes nothing, so the site may still be listening.
bool DemoSession::start(QString* error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("cannot make a temporary directory: ") + m_dir.errorString();
        return false;
    }
    if (!m_site.start(error))
        return false;
    keepSiteOffProxy();
    if (!TaskFile::write(taskFilePath(), { listingTask() }, error))
        return false;
    // The engine's pauses between result pages guard a public engine; the demo's own has no need.
    const QString config = QStringLiteral("; Written by the demo: the search engine is the demo site.\n[")
        + engineName() + QStringLiteral("]\nhost = ") + m_site.engineHost()
        + QStringLiteral("\nscheme = http\ninterface = current\ndelay_ms_min = 0\ndelay_ms_max = 300\n");
    QSaveFile file(engineConfigPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0 || !file.commit()) {
        *error = engineConfigPath() + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

// Extends the list rather than replacing it: "localhost" stays first and the site's addresses
// follow after commas, skipping those already there. Entries found in NO_PROXY are carried over,
// since the lower-case variable set here takes precedence in curl's reading.
void DemoSession::keepSiteOffProxy() const
{
    // A proxy named in the environment (http_proxy, all_proxy) would be asked for the site's pages,
    // and it cannot reach this machine's loopback; the fetcher reads no_proxy as curl does.
    QByteArray noProxy = qgetenv("no_proxy");
    if (noProxy.isEmpty())
        noProxy = qgetenv("NO_PROXY");
    for (int host = 1; host <= DemoSite::hostCount; ++host) {
        const QByteArray address = QUrl(m_site.origin(host)).host().toLatin1();
        if (!noProxy.split(',').contains(address))
            noProxy += (noProxy.isEmpty() ? "" : ",") + address;
    }
    qputenv("no_proxy", noProxy);
}

QString DemoSession::programDir() const
{
    return m_dir.path();
}

QString DemoSession::taskFilePath() const
{
    return UserFiles::inDirectory(m_dir.path()).taskFile();
}

QString DemoSession::engineConfigPath() const
{
    return UserFiles::inDirectory(m_dir.path()).configFile();
}

TaskRecord DemoSession::listingTask() const
{
    TaskRecord task;
    task.name = QStringLiteral("演示企业名录");
    task.urlTemplate = m_site.listingUrlTemplate();
    task.firstPage = QStringLiteral("1");
    // With 30 listing pages this is "31"; the remark below is filled with 20, 3 (3000 ms / 1000)
    // and 31.
    task.lastPage = QString::number(DemoSite::listingPages + 1);
    task.multiple = QStringLiteral("1");
    task.remark = QStringLiteral("演示网站：第%1页要等%2秒，第%3页已删除（404）")
                      .arg(DemoSite::stalledPage)
                      .arg(DemoSite::stallMs / 1000)
                      .arg(DemoSite::listingPages + 1);
    return task;
}

QString DemoSession::keyword()
{
    return QStringLiteral("演示");
}

QString DemoSession::engineName()
{
    return EngineConfig::sectionName(EngineConfig::baidu);
}

void DemoSession::prepare(Workspace& ws) const
{
    if (ws.taskList().count() > 0)
        ws.tasks().expandRow(0);
    SiteSearch& search = ws.search();
    search.setText(SiteSearch::Box::Keyword, keyword());
    search.chooseEngine(EngineConfig::baidu);
    search.setText(SiteSearch::Box::LastPage, QString::number(resultPages));
}

QString DemoSession::windowTitle(const QString& title)
{
    return title + QStringLiteral("  [演示]");
}

// `fromIndex` must lie between 0 and the number of requests. A request counts as exactly one of
// unanswered, failed, redirected or read; slowness is judged separately, so a slow page is counted
// there as well.
QStringList DemoSession::outcomeSummary(qsizetype fromIndex) const
{
    const QList<DemoRequest>& all = m_site.requests();
    int read = 0;
    int redirected = 0;
    QStringList failed;
    QStringList slow;
    QStringList unanswered;
    for (qsizetype i = fromIndex; i < all.size(); ++i) {
        const DemoRequest& r = all.at(i);
        const QString url = m_site.origin(r.host) + r.target;
        // Left out before the timing below, where an answeredMs of -1 would give a negative
        // duration.
        if (r.status == 0) {
            unanswered.append(url);
            continue;
        }
        if (r.status >= 400)
            failed.append(url + QStringLiteral(" (") + QString::number(r.status) + u')');
        else if (r.status >= 300)
            ++redirected;
        else
            ++read;
        const qint64 took = r.answeredMs - r.receivedMs;
        if (took >= slowMs) {
            qsizetype meanwhile = 0;
            // Counts answers from this request's arrival up to, but not including, its own answer:
            // for 500 ms to 3500 ms, one at 500 counts and one at 3500 does not. Unanswered
            // requests hold -1 and drop out.
            for (qsizetype j = fromIndex; j < all.size(); ++j) {
                if (j != i && all.at(j).answeredMs >= r.receivedMs && all.at(j).answeredMs < r.answeredMs)
                    ++meanwhile;
            }
            // arg() works on the literal alone and the URL is joined afterwards, so an escape such
            // as %20 in it is not taken for a place marker.
            slow.append(url
                + QStringLiteral(" answered after %1 s, %2 other requests answered meanwhile")
                      .arg(static_cast<double>(took) / 1000.0, 0, 'f', 1)
                      .arg(meanwhile));
        }
    }
    QStringList lines;
    lines.append(QStringLiteral("requests: %1, pages read: %2, redirects: %3, failed: %4, slow: %5")
                     .arg(all.size() - fromIndex)
                     .arg(read)
                     .arg(redirected)
                     .arg(failed.size())
                     .arg(slow.size()));
    for (const QString& line : std::as_const(failed))
        lines.append(QStringLiteral("failed: ") + line);
    for (const QString& line : std::as_const(slow))
        lines.append(QStringLiteral("slow: ") + line);
    for (const QString& line : std::as_const(unanswered))
        lines.append(QStringLiteral("not answered: ") + line + QStringLiteral(" (the client left first)"));
    return lines;
}
