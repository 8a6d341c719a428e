#include "workspace.h"

#include "base/prompter.h"
#include "fetch/pagefetcher.h"
#include "fetch/urltext.h"
#include "fileextraction.h"
#include "harvest/emailexport.h"
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "search/harvestbatch.h"
#include "search/sitesearch.h"
#include "session/sessionresume.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"

#include <QDir>
#include <QFileInfo>

Workspace::Workspace(Prompter& prompter, const QString& dir, QObject* parent)
    : Workspace(prompter, UserFiles::inDirectory(dir), parent)
{
}

Workspace::Workspace(Prompter& prompter, UserFiles files, QObject* parent)
    : QObject(parent)
    , m_prompter(prompter)
    , m_files(std::move(files))
    , m_fetcher(std::make_unique<PageFetcher>())
    , m_taskList(std::make_unique<TaskListModel>())
    , m_collectionUrls(
          std::make_unique<UrlListModel>(true, QStringLiteral("采集地址   (先将上面的任务右键命令生成采集地址)")))
    , m_emails(std::make_unique<EmailListModel>())
    , m_sites(std::make_unique<UrlListModel>(false, QString()))
    , m_retryList(std::make_unique<UrlListModel>(false, QString()))
    , m_tasks(std::make_unique<TaskStore>(m_files.taskFile(), *m_taskList, *m_collectionUrls, m_prompter))
    , m_scans(std::make_unique<ScanRuns>(*m_fetcher, *m_emails))
    , m_search(std::make_unique<SiteSearch>(*m_fetcher, *m_sites, m_prompter, m_files.configFile()))
    , m_export(std::make_unique<EmailExport>(*m_emails, m_prompter))
    , m_batch(std::make_unique<HarvestBatch>(*m_fetcher, *m_sites))
    , m_session(std::make_unique<SessionMirror>(m_prompter, *m_collectionUrls, *m_sites, *m_emails, *m_scans))
    , m_fileExtraction(std::make_unique<FileExtraction>(*m_emails))
{
    m_export->setDirectory(m_files.exportDirectory());
    m_tasks->setRuleFile(m_files.configFile());
    const ScanSettings defaults;
    m_scans->setContactPages(defaults.contacts, defaults.ignoreRobots);
    m_scans->setAddressFilter(m_filter);
    connect(m_tasks.get(), &TaskStore::status1Changed, this, &Workspace::setStatus1);
    connect(m_tasks.get(), &TaskStore::status2Changed, this, &Workspace::setStatus2);
    connect(m_scans.get(), &ScanRuns::status1Changed, this, &Workspace::setStatus1);
    connect(m_scans.get(), &ScanRuns::status2Changed, this, &Workspace::setStatus2);
    connect(m_scans.get(), &ScanRuns::failedPagesChanged, this, &Workspace::failedPagesChanged);
    // A check mark is no change of the list; rows that come, go or move are.
    const auto listChanged = [this] { m_scans->collectionListChanged(); };
    connect(m_collectionUrls.get(), &QAbstractItemModel::rowsInserted, m_scans.get(), listChanged);
    connect(m_collectionUrls.get(), &QAbstractItemModel::rowsRemoved, m_scans.get(), listChanged);
    connect(m_collectionUrls.get(), &QAbstractItemModel::rowsMoved, m_scans.get(), listChanged);
    connect(m_collectionUrls.get(), &QAbstractItemModel::modelReset, m_scans.get(), listChanged);
    connect(m_export.get(), &EmailExport::status1Changed, this, &Workspace::setStatus1);
    // Generated URLs are looked at once, as they come, so that a typo in a task's address is said
    // before the run rather than as pages that failed.
    connect(m_collectionUrls.get(), &QAbstractItemModel::modelReset, this, [this] {
        if (literal())
            return;
        const UrlListModel& list = *m_collectionUrls;
        const QString note
            = UrlText::listNote(list.count(), [&list](qsizetype i) { return list.at(static_cast<int>(i)); });
        if (!note.isEmpty())
            setStatus2(note);
    });
    connect(m_search.get(), &SiteSearch::sitesHarvested, this, &Workspace::scanHarvestedSites);
    m_session->followBatch(*m_batch);
    connect(m_batch.get(), &HarvestBatch::keywordHarvested, this, &Workspace::scanBatchSites);
    connect(m_batch.get(), &HarvestBatch::progressChanged, this, &Workspace::setBatchStatus);
    connect(m_scans.get(), &ScanRuns::pageCommitted, this, [this](qint64 pos, qint64) {
        if (m_batch->isActive())
            m_batch->setSitesScanned(pos);
    });
    connect(m_scans.get(), &ScanRuns::rowsDropped, this,
        [this](qint64, const QList<EmailHit>& rows, const QStringList& reasons) {
            m_droppedRows += rows.size();
            m_session->setDroppedRows(m_batch->isActive() ? m_droppedRows : m_scans->droppedRows());
            emit rowsDropped(rows, reasons);
        });
    // A run from its first row counts anew; the session must not keep the count of the run before.
    connect(m_scans.get(), &ScanRuns::activeChanged, this, [this](bool active) {
        if (active && !m_batch->isActive())
            m_session->setDroppedRows(m_scans->droppedRows());
    });
    connect(m_batch.get(), &HarvestBatch::finished, this, [this] {
        m_scans->setAddressFilter(m_filter);
        setBatchStatus(m_batch->endText() + QStringLiteral("，已过滤%1个").arg(m_droppedRows));
        m_session->batchEnded();
        emit batchFinished();
    });
    connect(
        this, &Workspace::status1Changed, m_session.get(), [this](const QString& t) { m_session->followStatus(1, t); });
    connect(
        this, &Workspace::status2Changed, m_session.get(), [this](const QString& t) { m_session->followStatus(2, t); });
    connect(
        m_session.get(), &SessionMirror::heldEmailsChanged, this, [this] { emit clearUndoChanged(canUndoClear()); });
    // The undo of a clear lasts until the list is to take new rows: a scan that starts (搜邮件, a
    // resume, a site scan, a retry). Until then nothing can mix with the rows it brings back.
    connect(m_scans.get(), &ScanRuns::activeChanged, this, [this](bool active) {
        if (active)
            m_session->dropHeldEmails();
    });
    connect(m_fileExtraction.get(), &FileExtraction::progressChanged, this, [this] {
        setStatus1(m_fileExtraction->statusText());
        setStatus2(QString::number(m_emails->count()));
    });
    connect(m_session.get(), &SessionMirror::statusLinesRestored, this, [this](const QString& s1, const QString& s2) {
        setStatus1(s1);
        setStatus2(s2);
    });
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
    emit status1Changed(text);
}

void Workspace::setStatus2(const QString& text)
{
    if (text == m_status2)
        return;
    m_status2 = text;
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
    if (!m_scans->collectionActive()) {
        // A restored pause over a list that is no longer its own is over before anything is asked.
        m_scans->endPauseOfAnotherList(*m_collectionUrls);
        // A paused run that goes on after a restart reads its pages with today's settings; the
        // pages before were read with those it started with, and one run never holds both.
        // The crawl rule is part of it, as qelvo-cli words it; qelvo-cli's own note says the tasks'
        // rules too.
        QString note = m_readingNote;
        if (note.isEmpty() && !literal() && !crawlRule().isDefault())
            note = QStringLiteral(", crawl: ") + crawlRule().describe();
        const QString reading = describeReading(scanSettings(), false) + note;
        const QString before = m_session->value(sessionReadingKey);
        const qint64 resumeAt = m_scans->scanResumeIndex();
        if (resumeAt > 0 && resumeAt < m_collectionUrls->count() && !before.isEmpty() && before != reading) {
            m_prompter.message(QStringLiteral("暂停的采集是以“") + readingForWindow(before)
                    + QStringLiteral("”读取网页的，现在的设置是“") + readingForWindow(reading)
                    + QStringLiteral("”。请在设置中改回原来的读取方式再继续，或重新生成网址后从头采集。"),
                Prompter::Kind::Application);
            return;
        }
        m_session->setValue(sessionReadingKey, reading);
        // Each task's pages follow its own patterns and depth within the run's rule.
        const TaskUrlRules own = m_tasks->collectionRules();
        ScanRuns::ListRules rules;
        rules.byUrl = own.byUrl;
        for (const TaskRecord& task : own.tasks) {
            CrawlRule rule = m_scans->crawlRule();
            if (!m_overrideFollow)
                rule.follow = task.follow;
            if (!m_overrideDepth)
                rule.depth = task.depth;
            rules.rules.append(rule);
        }
        m_scans->setListRules(std::move(rules));
    }
    m_scans->toggleCollectionScan(*m_collectionUrls);
}

void Workspace::removeDuplicateEmails()
{
    m_session->removeDuplicateEmails(m_scans->literal());
    setStatus2(QString::number(m_emails->count()));
}

void Workspace::clearEmails()
{
    if (literal()) {
        // No undo: a clear held before is forgotten with the list, as the store forgets both.
        m_session->dropHeldEmails();
        m_export->clearEmails();
        return;
    }
    const int rows = m_emails->count();
    if (rows == 0)
        return;
    m_session->holdEmails();
    setStatus1(QStringLiteral("已清空%1个邮件地址").arg(rows));
}

bool Workspace::canUndoClear() const
{
    return !m_session->heldEmails().isEmpty();
}

bool Workspace::undoClearEmails()
{
    const qsizetype rows = m_session->heldEmails().size();
    if (rows == 0)
        return false;
    m_session->restoreHeldEmails();
    setStatus1(QStringLiteral("已恢复%1个邮件地址").arg(rows));
    return true;
}

void Workspace::removeEmails(const QList<int>& rows)
{
    m_session->removeEmails(rows);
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

void Workspace::startSearch(const SearchRequest& request)
{
    if (runActive()) {
        m_prompter.message(QStringLiteral("正在采集中，请等这次采集结束后再开始搜索。"), Prompter::Kind::Application);
        return;
    }
    m_search->start(request);
}

void Workspace::startBatch(const HarvestRequest& request, const HarvestState& stored)
{
    if (runActive()) {
        m_prompter.message(QStringLiteral("正在采集中，请等这次采集结束后再开始搜索。"), Prompter::Kind::Application);
        return;
    }
    if (!stored.resume) {
        m_sites->clear();
        m_session->batchStarting(request);
    }
    m_search->ensureEngineConfig();
    m_batchScanned = stored.scanned;
    m_droppedRows = stored.dropped;
    m_scans->setAddressFilter(request.filters, true);
    m_batch->start(request, m_search->engineConfig(), stored.pages, stored.blocks, stored.scanned);
}

bool Workspace::batchActive() const
{
    return m_batch->isActive();
}

void Workspace::setBatchStatus(const QString& text)
{
    if (text == m_batchStatus)
        return;
    m_batchStatus = text;
    emit batchStatusChanged(text);
}

void Workspace::scanBatchSites()
{
    // Each keyword's new sites are scanned before the next keyword's pages, so that a long batch
    // gives rows from its first keyword on.
    if (m_sites->count() <= m_batchScanned) {
        m_batch->keywordScanned(m_batchScanned);
        return;
    }
    scanSites(
        [this] {
            m_batchScanned = m_sites->count();
            m_batch->keywordScanned(m_batchScanned);
        },
        m_batchScanned + 1);
}

void Workspace::scanHarvestedSites()
{
    scanSites([this] { m_search->siteScanEnded(); });
}

void Workspace::scanSites(std::function<void()> finished, qint64 firstPos)
{
    m_session->siteScanStarting(firstPos);
    m_scans->scanSites(*m_sites, std::move(finished), firstPos);
}

void Workspace::setFilterSettings(const FilterSettings& filter)
{
    m_filter = filter;
    // A batch keeps the filter it was started with.
    if (!m_batch->isActive())
        m_scans->setAddressFilter(filter);
}

void Workspace::setLiteral(bool literal)
{
    m_scans->setLiteral(literal);
    m_export->setLiteral(literal);
    m_tasks->setLiteral(literal);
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
    // The fetcher's own limit is the same number, or a wider window would wait inside it.
    FetchSettings fetch = m_fetcher->settings();
    fetch.total = n;
    m_fetcher->setSettings(fetch);
}

void Workspace::setFetchLimits(const FetchLimits& limits)
{
    m_fetcher->setLimits(limits);
}

void Workspace::setScanSettings(const ScanSettings& settings)
{
    FetchSettings fetch = settings.fetch;
    fetch.total = settings.parallel;
    m_fetcher->setSettings(fetch);
    m_scans->setParallelFetches(settings.parallel);
    m_scans->setLiteral(settings.literal);
    m_export->setLiteral(settings.literal);
    m_tasks->setLiteral(settings.literal);
    m_scans->setScripts(settings.scripts);
    m_scans->setContactPages(settings.contacts, settings.ignoreRobots);
}

void Workspace::setCrawlRule(const CrawlRule& rule)
{
    m_scans->setCrawlRule(rule);
}

const CrawlRule& Workspace::crawlRule() const
{
    return m_scans->crawlRule();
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

void Workspace::extractFromFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    if (m_fileExtraction->isRunning()) {
        m_prompter.message(QStringLiteral("正在从文件提取，请等这次提取结束后再开始。"), Prompter::Kind::Application);
        return;
    }
    // The list takes new rows: a clear held for undo could no longer be put back in its place.
    m_session->dropHeldEmails();
    m_fileExtraction->start(paths);
}

bool Workspace::runActive() const
{
    return m_scans->isActive() || m_search->isHarvesting() || m_batch->isActive();
}

void Workspace::shutdown()
{
    if (m_fileExtraction)
        m_fileExtraction->cancel();
    if (m_search)
        m_search->abort();
    if (m_batch)
        m_batch->abort();
    bool collection = false;
    if (m_scans) {
        collection = m_scans->collectionActive();
        m_scans->abort();
    }
    if (m_fetcher)
        m_fetcher->abortAll();
    if (m_session) {
        // Closing the program ends the undo of a clear; only a crash leaves its rows in the session.
        m_session->dropHeldEmails();
        m_session->close(collection);
    }
}

void Workspace::completeStoredRun(SessionRun run, std::function<void()> finished)
{
    const bool collection = run == SessionRun::Collection;
    UrlListModel& list = collection ? *m_collectionUrls : *m_sites;
    if (!collection)
        m_session->siteScanStarting(list.count() + 1);
    m_scans->finishStoredRun(list, collection, std::move(finished));
}
