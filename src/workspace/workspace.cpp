#include "workspace.h"

#include "core/pagefetcher.h"
#include "core/prompter.h"
#include "harvest/emailexport.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "search/sitesearch.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"

#include <QDir>
#include <QFileInfo>

Workspace::Workspace(Prompter& prompter, QString programDir, QObject* parent)
    : QObject(parent)
    , m_prompter(prompter)
    , m_programDir(std::move(programDir))
    , m_fetcher(std::make_unique<PageFetcher>())
    , m_taskList(std::make_unique<TaskListModel>())
    , m_collectionUrls(
          std::make_unique<UrlListModel>(true, QStringLiteral("采集地址   (先将上面的任务右键命令生成采集地址)")))
    , m_emails(std::make_unique<EmailListModel>())
    , m_sites(std::make_unique<UrlListModel>(false, QString()))
    , m_retryList(std::make_unique<UrlListModel>(false, QString()))
    , m_tasks(std::make_unique<TaskStore>(
          QDir(m_programDir).filePath(QStringLiteral("nr.ini")), *m_taskList, *m_collectionUrls, m_prompter))
    , m_scans(std::make_unique<ScanRuns>(*m_fetcher, *m_emails))
    , m_search(std::make_unique<SiteSearch>(*m_fetcher, *m_sites, m_prompter, m_programDir))
    , m_export(std::make_unique<EmailExport>(*m_emails, m_prompter))
{
    m_export->setDirectory(m_programDir);
    const ScanSettings defaults;
    m_scans->setContactPages(defaults.contacts, defaults.ignoreRobots);
    connect(m_tasks.get(), &TaskStore::status1Changed, this, &Workspace::setStatus1);
    connect(m_tasks.get(), &TaskStore::status2Changed, this, &Workspace::setStatus2);
    connect(m_scans.get(), &ScanRuns::status1Changed, this, &Workspace::setStatus1);
    connect(m_scans.get(), &ScanRuns::status2Changed, this, &Workspace::setStatus2);
    connect(m_scans.get(), &ScanRuns::failedPagesChanged, this, &Workspace::failedPagesChanged);
    connect(m_export.get(), &EmailExport::status1Changed, this, &Workspace::setStatus1);
    connect(m_search.get(), &SiteSearch::sitesHarvested, this, &Workspace::scanHarvestedSites);
    connectSession();
}

Workspace::~Workspace()
{
    shutdown();
}

void Workspace::setStatus1(const QString& text)
{
    if (text == m_status1)
        return;
    m_status1 = text;
    if (m_store && !m_restoring)
        m_store->setValue(QStringLiteral("status1"), text);
    emit status1Changed(text);
}

void Workspace::setStatus2(const QString& text)
{
    if (text == m_status2)
        return;
    m_status2 = text;
    if (m_store && !m_restoring)
        m_store->setValue(QStringLiteral("status2"), text);
    emit status2Changed(text);
}

void Workspace::toggleCollectionScan()
{
    if (m_collectionUrls->count() == 0) {
        m_prompter.message(QStringLiteral("未生成网址，先将网址导出。"), Prompter::Kind::Application);
        return;
    }
    if (!m_scans->collectionActive() && runActive()) {
        // Two runs interleaved at each other's yields would mix their rows and texts; the one that
        // is going on finishes first.
        m_prompter.message(
            QStringLiteral("正在搜索网站中的邮件，请等这次搜索结束后再搜邮件。"), Prompter::Kind::Application);
        return;
    }
    m_scans->toggleCollectionScan(*m_collectionUrls);
}

void Workspace::removeDuplicateEmails()
{
    // The store drops only the removed rows, which is cheaper than writing the kept ones again.
    if (m_store)
        stored(m_store->removeEmails(duplicateEmailRows(m_emails->rows(), m_scans->literal())));
    m_emailsMirrored = true;
    m_emails->removeDuplicates(m_scans->literal());
    m_emailsMirrored = false;
    setStatus2(QString::number(m_emails->count()));
}

void Workspace::startHarvest()
{
    // A start inside a running run would empty the site list under it, or interleave two scans in
    // the e-mail list.
    if (runActive()) {
        m_prompter.message(QStringLiteral("正在采集中，请等这次采集结束后再开始搜索。"), Prompter::Kind::Application);
        return;
    }
    m_search->startHarvest();
}

void Workspace::scanHarvestedSites()
{
    scanSites([this] { m_search->siteScanEnded(); });
}

void Workspace::scanSites(std::function<void()> finished, qint64 firstPos)
{
    m_siteFirstPos = firstPos;
    m_scans->scanSites(*m_sites, std::move(finished), firstPos);
}

void Workspace::setLiteral(bool literal)
{
    m_scans->setLiteral(literal);
}

bool Workspace::literal() const
{
    return m_scans->literal();
}

int Workspace::parallelFetches() const
{
    return m_scans->parallelFetches();
}

void Workspace::setParallelFetches(int n)
{
    m_scans->setParallelFetches(n);
}

void Workspace::setFetchLimits(const FetchLimits& limits)
{
    m_fetcher->setLimits(limits);
}

void Workspace::setScanSettings(const ScanSettings& settings)
{
    m_fetcher->setSettings(settings.fetch);
    m_scans->setParallelFetches(settings.parallel);
    m_scans->setLiteral(settings.literal);
    m_scans->setScripts(settings.scripts);
    m_scans->setContactPages(settings.contacts, settings.ignoreRobots);
}

ScanSettings Workspace::scanSettings() const
{
    ScanSettings settings;
    settings.fetch = m_fetcher->settings();
    settings.parallel = m_scans->parallelFetches();
    settings.literal = m_scans->literal();
    settings.contacts = m_scans->contactPagesPerSite();
    settings.ignoreRobots = m_scans->ignoresRobots();
    settings.scripts = m_scans->scripts();
    return settings;
}

const QList<FailedPage>& Workspace::failedPages() const
{
    return m_scans->failedPages();
}

bool Workspace::retryFailedPages()
{
    if (runActive() || m_scans->failedPages().isEmpty())
        return false;
    QStringList urls;
    for (const FailedPage& page : m_scans->failedPages())
        urls.append(page.url);
    m_retryList->setTexts(urls);
    m_scans->retryFailedPages(*m_retryList, {});
    return true;
}

bool Workspace::runActive() const
{
    return m_scans->isActive() || m_search->isHarvesting();
}

void Workspace::shutdown()
{
    if (m_search)
        m_search->abort();
    if (m_scans) {
        const bool collection = m_scans->collectionActive();
        m_scans->abort();
        if (collection && m_store) {
            const qint64 index = m_scans->scanResumeIndex();
            setRunState(SessionRun::Collection, { true, true, index, index });
        }
    }
    if (m_fetcher)
        m_fetcher->abortAll();
    if (m_store) {
        flushUrls();
        m_store->close();
        m_store.reset();
    }
}

void Workspace::connectSession()
{
    const auto watch = [this](UrlListModel& list, SessionRun run) {
        const auto dirty = [this, run] { markUrlsDirty(run); };
        connect(&list, &QAbstractItemModel::rowsInserted, this, dirty);
        connect(&list, &QAbstractItemModel::rowsRemoved, this, dirty);
        connect(&list, &QAbstractItemModel::rowsMoved, this, dirty);
        connect(&list, &QAbstractItemModel::modelReset, this, dirty);
        connect(&list, &QAbstractItemModel::dataChanged, this, dirty);
    };
    watch(*m_collectionUrls, SessionRun::Collection);
    watch(*m_sites, SessionRun::Sites);
    connect(m_emails.get(), &QAbstractItemModel::modelReset, this, &Workspace::emailsReset);

    connect(m_scans.get(), &ScanRuns::rowsCommitted, this,
        [this](qint64 pos, const QList<EmailHit>& rows, const std::optional<FailedPage>& failed) {
            // A retry has no position of its own in the file: its rows and its failures go in
            // with everything else when it ends.
            if (!m_store || m_scans->retryActive())
                return;
            flushUrls();
            const SessionRun run = m_scans->collectionActive() ? SessionRun::Collection : SessionRun::Sites;
            std::optional<SessionFailedPage> failure;
            if (failed)
                failure = SessionFailedPage { run, pos, failed->url, failed->reason };
            stored(m_store->commitPage(run, pos, rows, failure));
        });
    connect(m_scans.get(), &ScanRuns::failedPagesChanged, this, [this] {
        // A new run starts its own list of failures.
        if (m_store && !m_restoring && m_scans->failedPages().isEmpty())
            stored(m_store->clearFailedPages());
    });
    connect(m_scans.get(), &ScanRuns::retryCompleted, this, [this] {
        if (m_store)
            stored(m_store->rewrite(contents()));
    });
    connect(m_scans.get(), &ScanRuns::activeChanged, this, [this](bool active) {
        if (!m_store || !active || m_scans->retryActive())
            return;
        flushUrls();
        if (m_scans->collectionActive()) {
            const qint64 index = m_scans->scanResumeIndex();
            setRunState(SessionRun::Collection, { true, false, index, index });
        } else {
            setRunState(SessionRun::Sites, { true, false, m_siteFirstPos - 1, 0 });
        }
    });
    connect(m_scans.get(), &ScanRuns::collectionScanPaused, this, [this] {
        const qint64 index = m_scans->scanResumeIndex();
        setRunState(SessionRun::Collection, { true, true, index, index });
        pausedOrCompleted();
    });
    connect(m_scans.get(), &ScanRuns::collectionScanCompleted, this, [this] {
        setRunState(SessionRun::Collection, { false, false, m_collectionUrls->count(), 0 });
        pausedOrCompleted();
    });
    connect(m_scans.get(), &ScanRuns::siteScanCompleted, this, [this] {
        setRunState(SessionRun::Sites, { false, false, m_sites->count(), 0 });
        pausedOrCompleted();
    });
}

SessionOpenResult Workspace::attachSession(const QString& path)
{
    auto store = std::make_unique<SessionStore>();
    SessionOpenResult result = store->open(path);
    if (result.ok())
        m_store = std::move(store);
    return result;
}

std::optional<SessionContents> Workspace::loadSession()
{
    if (!m_store)
        return std::nullopt;
    return m_store->load();
}

bool Workspace::openSession(const QString& path)
{
    if (path.isEmpty()) {
        m_prompter.message(
            QStringLiteral("找不到可以保存会话的目录，这次采集的结果只保存在内存中。"), Prompter::Kind::Application);
        return false;
    }
    SessionOpenResult result = attachSession(path);
    if (result.status == SessionOpenResult::Status::Damaged) {
        m_prompter.message(QStringLiteral("会话文件") + path + QStringLiteral("已损坏，已改名保存为")
                + result.keptAsidePath + QStringLiteral("，现在开始新的会话。"),
            Prompter::Kind::Application);
        result = attachSession(path);
    }
    if (!result.ok()) {
        m_prompter.message(QStringLiteral("会话文件") + path + QStringLiteral("打不开：") + result.error
                + QStringLiteral("。这次采集的结果只保存在内存中。"),
            Prompter::Kind::Application);
        return false;
    }
    const std::optional<SessionContents> contents = m_store->load();
    if (!contents) {
        m_prompter.message(QStringLiteral("会话文件") + path + QStringLiteral("读不出来：") + m_store->errorString()
                + QStringLiteral("。这次采集的结果只保存在内存中。"),
            Prompter::Kind::Application);
        m_store.reset();
        return false;
    }
    restoreSession(*contents);
    // A run the program did not finish: the collection scan waits, paused, for 搜邮件; the site
    // scan cannot pause, so it is simply over.
    if (contents->collectionRun.active) {
        const qint64 index = std::min<qint64>(contents->collectionRun.position, m_collectionUrls->count());
        m_scans->setScanResumeIndex(index);
        setRunState(SessionRun::Collection, { true, true, index, index });
    }
    if (contents->siteRun.active)
        setRunState(SessionRun::Sites, { false, false, contents->siteRun.position, 0 });
    return true;
}

void Workspace::restoreSession(const SessionContents& contents)
{
    m_restoring = true;
    m_sessionValues = contents.values;
    m_sessionValues.remove(QStringLiteral("status1"));
    m_sessionValues.remove(QStringLiteral("status2"));
    m_collectionUrls->setTexts(contents.collectionUrls);
    m_sites->setTexts(contents.siteUrls);
    m_emails->clear();
    m_emails->append(contents.emails);
    QList<FailedPage> failed;
    for (const SessionFailedPage& page : contents.failedPages)
        failed.append({ page.url, page.reason });
    m_scans->restoreFailedPages(
        failed, !contents.failedPages.isEmpty() && contents.failedPages.first().run == SessionRun::Collection);
    setStatus1(contents.values.value(QStringLiteral("status1")));
    setStatus2(contents.values.value(QStringLiteral("status2")));
    m_restoring = false;
}

void Workspace::setSessionValue(const QString& key, const QString& value)
{
    m_sessionValues.insert(key, value);
    if (m_store)
        m_store->setValue(key, value);
}

void Workspace::completeStoredRun(SessionRun run)
{
    removeDuplicateEmails();
    const UrlListModel& list = run == SessionRun::Collection ? *m_collectionUrls : *m_sites;
    setRunState(run, { false, false, list.count(), 0 });
}

void Workspace::markUrlsDirty(SessionRun run)
{
    if (!m_store || m_restoring)
        return;
    m_urlsDirty[static_cast<int>(run)] = true;
    if (m_flushPosted)
        return;
    // A regeneration or a harvest changes a list row by row; one transaction follows them all.
    m_flushPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { flushUrls(); }, Qt::QueuedConnection);
}

void Workspace::flushUrls()
{
    m_flushPosted = false;
    if (!m_store)
        return;
    for (const SessionRun run : { SessionRun::Collection, SessionRun::Sites }) {
        bool& dirty = m_urlsDirty[static_cast<int>(run)];
        if (!dirty)
            continue;
        dirty = false;
        const UrlListModel& list = run == SessionRun::Collection ? *m_collectionUrls : *m_sites;
        stored(m_store->replaceUrlList(run, list.texts()));
    }
}

void Workspace::emailsReset()
{
    if (!m_store || m_restoring || m_emailsMirrored)
        return;
    // Cleared by the user, or the duplicate removal at the end of a run.
    stored(m_emails->count() == 0 ? m_store->clearEmails() : m_store->replaceEmails(m_emails->rows()));
}

void Workspace::setRunState(SessionRun run, const SessionRunState& state)
{
    if (m_store)
        stored(m_store->setRunState(run, state));
}

void Workspace::pausedOrCompleted()
{
    // After a failed write the file keeps its last whole state; a quiet moment is the time to
    // bring it up to date again.
    if (m_store && !m_store->isFollowing() && m_store->rewrite(contents()))
        m_failureReported = false;
}

void Workspace::stored(bool ok)
{
    if (ok || m_failureReported || !m_store)
        return;
    m_failureReported = true;
    m_prompter.message(QStringLiteral("会话文件") + m_store->path() + QStringLiteral("写入失败：")
            + m_store->errorString() + QStringLiteral("。采集继续，暂停或完成时会再试着保存。"),
        Prompter::Kind::Application);
}

SessionContents Workspace::contents() const
{
    SessionContents c;
    c.collectionUrls = m_collectionUrls->texts();
    c.siteUrls = m_sites->texts();
    c.emails = m_emails->rows();
    const qint64 index = m_scans->scanResumeIndex();
    c.collectionRun = m_store->runState(SessionRun::Collection);
    if (!m_scans->isActive() && c.collectionRun.active)
        c.collectionRun = { true, true, index, index };
    c.siteRun = m_store->runState(SessionRun::Sites);
    const SessionRun failedRun = m_scans->failedPagesFromCollection() ? SessionRun::Collection : SessionRun::Sites;
    for (const FailedPage& page : m_scans->failedPages())
        c.failedPages.append({ failedRun, 0, page.url, page.reason });
    c.values = m_sessionValues;
    c.values.insert(QStringLiteral("status1"), m_status1);
    c.values.insert(QStringLiteral("status2"), m_status2);
    return c;
}
