#include "sessionmirror.h"

#include "base/prompter.h"
#include "base/userfiles.h"
#include "harvest/scanruns.h"
#include "models/emailkey.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "search/harvestbatch.h"
#include "session/sessionresume.h"

#include <algorithm>

namespace {

const QString statusKeys[2] = { QStringLiteral("status1"), QStringLiteral("status2") };
// The list a paused collection run belongs to (ScanRuns::listIdentity): a restored pause is offered
// only for it.
const QString pausedListKey = QStringLiteral("paused_list");
// The rows of the run that count against the crawl rule's limit per run, as far as it is committed.
const QString crawlRunRowsKey = QStringLiteral("crawl_run_rows");

} // namespace

SessionMirror::SessionMirror(Prompter& prompter, UrlListModel& collectionUrls, UrlListModel& sites,
    EmailListModel& emails, ScanRuns& scans, QObject* parent)
    : QObject(parent)
    , m_prompter(prompter)
    , m_collectionUrls(collectionUrls)
    , m_sites(sites)
    , m_emails(emails)
    , m_scans(scans)
{
    connectModels();
}

SessionMirror::~SessionMirror() = default;

void SessionMirror::connectModels()
{
    const auto watch = [this](UrlListModel& list, SessionRun run) {
        const auto dirty = [this, run] { markUrlsDirty(run); };
        connect(&list, &QAbstractItemModel::rowsInserted, this, dirty);
        connect(&list, &QAbstractItemModel::rowsRemoved, this, dirty);
        connect(&list, &QAbstractItemModel::rowsMoved, this, dirty);
        connect(&list, &QAbstractItemModel::modelReset, this, dirty);
        connect(&list, &QAbstractItemModel::dataChanged, this, dirty);
    };
    watch(m_collectionUrls, SessionRun::Collection);
    watch(m_sites, SessionRun::Sites);
    connect(&m_emails, &QAbstractItemModel::modelReset, this, &SessionMirror::emailsReset);

    connect(&m_scans, &ScanRuns::rowsCommitted, this,
        [this](qint64 pos, const QList<EmailHit>& rows, const std::optional<FailedPage>& failed,
            const QList<CountedContactPage>& contacts) {
            // A retry has no position of its own in the file: its rows and its failures go in
            // with everything else when it ends.
            if (!m_store || m_scans.retryActive())
                return;
            flushUrls();
            const SessionRun run = m_scans.collectionActive() ? SessionRun::Collection : SessionRun::Sites;
            std::optional<SessionFailedPage> failure;
            if (failed)
                failure = SessionFailedPage { run, pos, failed->url, failed->reason };
            QList<SessionContactPage> counted;
            for (const CountedContactPage& c : contacts)
                counted.append({ c.position, c.url, c.finalUrl });
            // Goes in with the page's own transaction.
            if (m_scans.crawlRule().maxAddressesPerRun)
                setValue(crawlRunRowsKey, QString::number(m_scans.crawlRunRows()));
            stored(m_store->commitPage(run, pos, rows, failure, counted));
        });
    connect(&m_scans, &ScanRuns::crawlPageRead, this, [this](const CrawlRecord& record) {
        if (!m_store || m_scans.retryActive())
            return;
        const SessionRun run = record.collection ? SessionRun::Collection : SessionRun::Sites;
        stored(m_store->storeCrawlPage({ run, record.listPage, record.key, record.pos, record.data }));
    });
    connect(&m_scans, &ScanRuns::failedPagesChanged, this, [this] {
        // A new run starts its own list of failures.
        if (m_store && !m_restoring && m_scans.failedPages().isEmpty())
            stored(m_store->clearFailedPages());
    });
    connect(&m_scans, &ScanRuns::retryCompleted, this, [this] {
        if (m_store)
            stored(m_store->rewrite(contents()));
    });
    connect(&m_scans, &ScanRuns::activeChanged, this, [this](bool active) {
        if (!m_store || !active || m_scans.retryActive())
            return;
        flushUrls();
        const SessionRun run = m_scans.collectionActive() ? SessionRun::Collection : SessionRun::Sites;
        if (!m_scans.runTookCrawlRecords())
            stored(m_store->clearCrawlPages(run));
        if (m_scans.collectionActive()) {
            const qint64 index = m_scans.scanResumeIndex();
            setRunState(SessionRun::Collection, { true, false, index, index });
            setValue(pausedListKey, QString::fromLatin1(ScanRuns::listIdentity(m_collectionUrls.texts())));
        } else {
            setRunState(SessionRun::Sites, { true, false, m_siteFirstPos - 1, 0 });
        }
    });
    connect(&m_scans, &ScanRuns::collectionScanPaused, this, [this] {
        const qint64 index = m_scans.scanResumeIndex();
        setRunState(SessionRun::Collection, { true, true, index, index });
        setValue(pausedListKey, QString::fromLatin1(m_scans.pausedList().value_or(QByteArray())));
        pausedOrCompleted();
    });
    connect(&m_scans, &ScanRuns::collectionPauseEnded, this, [this] {
        setRunState(SessionRun::Collection, { false, false, 0, 0 });
        setValue(pausedListKey, QString());
    });
    connect(&m_scans, &ScanRuns::collectionScanCompleted, this, [this] {
        setRunState(SessionRun::Collection, { false, false, m_collectionUrls.count(), 0 });
        pausedOrCompleted();
    });
    connect(&m_scans, &ScanRuns::siteScanCompleted, this, [this] {
        setRunState(SessionRun::Sites, { false, false, m_sites.count(), 0 });
        pausedOrCompleted();
    });
}

// m_store changes only on success; after a failure the new store is dropped and the result tells
// why.
SessionOpenResult SessionMirror::attach(const QString& path)
{
    auto store = std::make_unique<SessionStore>();
    SessionOpenResult result = store->open(path);
    if (result.ok())
        m_store = std::move(store);
    return result;
}

std::optional<SessionContents> SessionMirror::load()
{
    if (!m_store)
        return std::nullopt;
    return m_store->load();
}

bool SessionMirror::open(const QString& path)
{
    if (path.isEmpty()) {
        m_prompter.message(
            QStringLiteral("找不到可以保存会话的目录，这次采集的结果只保存在内存中。"), Prompter::Kind::Application);
        return false;
    }
    // An installed program's data directory may not be there yet.
    UserFiles::makeParentDir(path);
    SessionOpenResult result = attach(path);
    if (result.status == SessionOpenResult::Status::Damaged) {
        m_prompter.message(QStringLiteral("会话文件") + path + QStringLiteral("已损坏，已改名保存为")
                + result.keptAsidePath + QStringLiteral("，现在开始新的会话。"),
            Prompter::Kind::Application);
        result = attach(path);
    }
    if (result.status == SessionOpenResult::Status::NotOurs) {
        m_prompter.message(QStringLiteral("文件") + path + QStringLiteral("不是本程序的会话文件（") + result.error
                + QStringLiteral("），程序没有改动它。这次采集的结果只保存在内存中。"),
            Prompter::Kind::Application);
        return false;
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
    restore(*contents);
    // A run the program did not finish: the collection scan waits, paused, for 搜邮件; the site
    // scan cannot pause, so it is simply over.
    if (contents->collectionRun.active) {
        const qint64 index = std::min<qint64>(contents->collectionRun.position, m_collectionUrls.count());
        // A session that does not name the list its pause belongs to offers the pause to no list
        // but in the literal mode, which keeps a position whatever the list.
        m_scans.setScanResumeIndex(index, contents->values.value(pausedListKey).toLatin1());
        setRunState(SessionRun::Collection, { true, true, index, index });
    }
    if (contents->siteRun.active) {
        setRunState(SessionRun::Sites, { false, false, contents->siteRun.position, 0 });
        QList<CrawlRecord> collection;
        for (const SessionCrawlPage& page : contents->crawlPages) {
            if (page.run == SessionRun::Collection)
                collection.append({ true, page.listPage, page.position, page.key, page.data });
        }
        m_scans.restoreCrawlRecords(collection);
    }
    if (!contents->harvestRequest.isEmpty() && contents->values.value(sessionBatchDoneKey) == u"0") {
        InterruptedBatch batch;
        batch.request = contents->harvestRequest;
        batch.state.resume = true;
        for (const SessionHarvestPage& p : contents->harvestPages)
            batch.state.pages.append({ p.keyword, p.engine, p.page, p.sites, p.last });
        for (const SessionHarvestBlock& b : contents->harvestBlocks)
            batch.state.blocks.append({ b.engine, b.keyword, b.page, b.reason });
        batch.state.scanned = std::min<qint64>(contents->siteRun.position, m_sites.count());
        batch.state.dropped = contents->values.value(sessionDroppedKey).toLongLong();
        m_interrupted = batch;
    }
    return true;
}

void SessionMirror::restore(const SessionContents& contents, bool statusLines)
{
    m_restoring = true;
    m_values = contents.values;
    for (const QString& key : statusKeys)
        m_values.remove(key);
    m_harvestRequest = contents.harvestRequest;
    m_harvestPages = contents.harvestPages;
    m_harvestBlocks = contents.harvestBlocks;
    m_collectionUrls.setTexts(contents.collectionUrls);
    m_sites.setTexts(contents.siteUrls);
    m_emails.clear();
    m_emails.append(contents.emails);
    const bool held = !m_held.isEmpty() || !contents.heldEmails.isEmpty();
    m_held = contents.heldEmails;
    QList<FailedPage> failed;
    for (const SessionFailedPage& page : contents.failedPages)
        failed.append({ page.url, page.reason });
    m_scans.restoreFailedPages(
        failed, !contents.failedPages.isEmpty() && contents.failedPages.first().run == SessionRun::Collection);
    QList<CountedContactPage> counted;
    for (const SessionContactPage& c : contents.contactPages)
        counted.append({ c.position, c.url, c.finalUrl });
    m_scans.restoreCountedContactPages(counted);
    QList<CrawlRecord> read;
    for (const SessionCrawlPage& page : contents.crawlPages)
        read.append({ page.run == SessionRun::Collection, page.listPage, page.position, page.key, page.data });
    m_scans.restoreCrawlRecords(read);
    m_scans.restoreCrawlRunRows(contents.values.value(crawlRunRowsKey).toLongLong());
    m_scans.restoreDroppedRows(contents.values.value(sessionDroppedKey).toLongLong());
    if (statusLines)
        emit statusLinesRestored(contents.values.value(statusKeys[0]), contents.values.value(statusKeys[1]));
    m_restoring = false;
    if (held)
        emit heldEmailsChanged();
}

// Kept in m_values as well, because contents() needs all values when the file is rewritten.
void SessionMirror::setValue(const QString& key, const QString& value)
{
    m_values.insert(key, value);
    if (m_store)
        m_store->setValue(key, value);
}

void SessionMirror::followStatus(int line, const QString& text)
{
    m_status[line - 1] = text;
    if (m_store && !m_restoring)
        m_store->setValue(statusKeys[line - 1], text);
}

void SessionMirror::removeDuplicateEmails(bool exact)
{
    // The store drops only the removed rows, which is cheaper than writing the kept ones again.
    if (m_store)
        stored(m_store->removeEmails(duplicateEmailRows(m_emails.rows(), exact)));
    // The store already has this removal; the flag stops emailsReset() from writing the remaining
    // emails again.
    m_emailsMirrored = true;
    m_emails.removeDuplicates(exact);
    m_emailsMirrored = false;
}

// The row numbers hold for both the store and the model, so the two must have the same order on
// entry. The store goes first, as in removeDuplicateEmails().
void SessionMirror::removeEmails(const QList<int>& rows)
{
    if (rows.isEmpty())
        return;
    if (m_store)
        stored(m_store->removeEmails(rows));
    m_emailsMirrored = true;
    m_emails.removeRowsAt(rows);
    m_emailsMirrored = false;
}

void SessionMirror::holdEmails()
{
    if (m_emails.count() == 0)
        return;
    if (m_store)
        stored(m_store->holdEmails());
    m_held.append(m_emails.rows());
    m_emailsMirrored = true;
    m_emails.clear();
    m_emailsMirrored = false;
    emit heldEmailsChanged();
}

void SessionMirror::restoreHeldEmails()
{
    if (m_held.isEmpty())
        return;
    if (m_store)
        stored(m_store->restoreHeldEmails());
    const QList<EmailHit> rows = std::exchange(m_held, {});
    m_emailsMirrored = true;
    m_emails.prepend(rows);
    m_emailsMirrored = false;
    emit heldEmailsChanged();
}

void SessionMirror::dropHeldEmails()
{
    // The file may hold rows this object never loaded (qelvo-cli does not restore a run it starts
    // over): they go too.
    const bool inStore = m_store && m_store->heldEmailCount() > 0;
    if (m_held.isEmpty() && !inStore)
        return;
    if (m_store)
        stored(m_store->dropHeldEmails());
    if (m_held.isEmpty())
        return;
    m_held.clear();
    emit heldEmailsChanged();
}

void SessionMirror::followBatch(HarvestBatch& batch)
{
    connect(&batch, &HarvestBatch::pageRead, this, [this](const HarvestPage& page) {
        const SessionHarvestPage row { page.keyword, page.engine, page.page, page.sites, page.last };
        // Recorded even without a store, so that a later contents() has the batch's full progress.
        m_harvestPages.append(row);
        if (!m_store)
            return;
        // The sites the page added go in first, so that a page marked read never lacks them.
        flushUrls();
        stored(m_store->addHarvestPage(row));
    });
    connect(&batch, &HarvestBatch::engineBlocked, this, [this](const HarvestBlock& block) {
        const SessionHarvestBlock row { block.engine, block.keyword, block.page, block.reason };
        m_harvestBlocks.append(row);
        if (m_store)
            stored(m_store->addHarvestBlock(row));
    });
}

// Call before the batch reads its first page: the pages and blocks of the previous batch are
// dropped here. Until batchEnded() the stored done mark is "0", by which open() recognises an
// interrupted batch.
void SessionMirror::batchStarting(const HarvestRequest& request)
{
    m_harvestRequest = request.toJson();
    m_harvestPages.clear();
    m_harvestBlocks.clear();
    setValue(sessionDroppedKey, QStringLiteral("0"));
    setValue(sessionBatchDoneKey, QStringLiteral("0"));
    if (m_store)
        stored(m_store->startHarvest(m_harvestRequest));
}

// Also forgets the batch that open() found interrupted, so it is not offered once a batch has
// ended.
void SessionMirror::batchEnded()
{
    m_interrupted.reset();
    setValue(sessionBatchDoneKey, QStringLiteral("1"));
    if (m_store)
        stored(m_store->flush());
}

void SessionMirror::setDroppedRows(qint64 rows)
{
    setValue(sessionDroppedKey, QString::number(rows));
}

void SessionMirror::close(bool collectionWasActive)
{
    if (!m_store)
        return;
    if (collectionWasActive) {
        const qint64 index = m_scans.scanResumeIndex();
        setRunState(SessionRun::Collection, { true, true, index, index });
        setValue(pausedListKey, QString::fromLatin1(m_scans.pausedList().value_or(QByteArray())));
    }
    flushUrls();
    m_store->close();
    m_store.reset();
}

void SessionMirror::markUrlsDirty(SessionRun run)
{
    if (!m_store || m_restoring)
        return;
    // Set even when a flush is already queued, so that flush covers this list too.
    m_urlsDirty[static_cast<int>(run)] = true;
    if (m_flushPosted)
        return;
    // A regeneration or a harvest changes a list row by row; one transaction follows them all.
    m_flushPosted = true;
    // Runs when control returns to the event loop: 500 rows inserted in one go mark the list 500
    // times but replace it in the file once.
    QMetaObject::invokeMethod(
        this, [this] { flushUrls(); }, Qt::QueuedConnection);
}

void SessionMirror::flushUrls()
{
    m_flushPosted = false;
    if (!m_store)
        return;
    for (const SessionRun run : { SessionRun::Collection, SessionRun::Sites }) {
        bool& dirty = m_urlsDirty[static_cast<int>(run)];
        if (!dirty)
            continue;
        dirty = false;
        const UrlListModel& list = run == SessionRun::Collection ? m_collectionUrls : m_sites;
        stored(m_store->replaceUrlList(run, list.texts()));
        // A running scan follows its list as it changes, so a crash leaves its position on this one.
        if (run == SessionRun::Collection && m_scans.collectionActive() && m_scans.collectionRunning())
            setValue(pausedListKey, QString::fromLatin1(ScanRuns::listIdentity(list.texts())));
    }
}

void SessionMirror::emailsReset()
{
    // Skipped while restoring, when the rows came from the file, and during removals that the
    // store has already made.
    if (!m_store || m_restoring || m_emailsMirrored)
        return;
    // Cleared by the user, or the duplicate removal at the end of a run.
    stored(m_emails.count() == 0 ? m_store->clearEmails() : m_store->replaceEmails(m_emails.rows()));
}

void SessionMirror::setRunState(SessionRun run, const SessionRunState& state)
{
    if (m_store)
        stored(m_store->setRunState(run, state));
}

void SessionMirror::pausedOrCompleted()
{
    // After a failed write the file keeps its last whole state; a quiet moment is the time to
    // bring it up to date again.
    if (m_store && !m_store->isFollowing() && m_store->rewrite(contents()))
        m_failureReported = false;
}

// Takes the result of a store write and shows one message for a series of failures: ten failed
// pages in a row give one box, not ten.
void SessionMirror::stored(bool ok)
{
    if (ok || m_failureReported || !m_store)
        return;
    m_failureReported = true;
    m_prompter.message(QStringLiteral("会话文件") + m_store->path() + QStringLiteral("写入失败：")
            + m_store->errorString() + QStringLiteral("。采集继续，暂停或完成时会再试着保存。"),
        Prompter::Kind::Application);
}

SessionContents SessionMirror::contents() const
{
    SessionContents c;
    c.collectionUrls = m_collectionUrls.texts();
    c.siteUrls = m_sites.texts();
    c.emails = m_emails.rows();
    c.heldEmails = m_held;
    const qint64 index = m_scans.scanResumeIndex();
    c.collectionRun = m_store->runState(SessionRun::Collection);
    if (!m_scans.isActive() && c.collectionRun.active)
        c.collectionRun = { true, true, index, index };
    c.siteRun = m_store->runState(SessionRun::Sites);
    const SessionRun failedRun = m_scans.failedPagesFromCollection() ? SessionRun::Collection : SessionRun::Sites;
    for (const FailedPage& page : m_scans.failedPages())
        c.failedPages.append({ failedRun, 0, page.url, page.reason });
    for (const CountedContactPage& counted : m_scans.countedContactPages())
        c.contactPages.append({ counted.position, counted.url, counted.finalUrl });
    // Those a collection run keeps in memory for its pause (a site run's are only in the file).
    for (const CrawlRecord& r : m_scans.crawlRecords()) {
        if (r.collection)
            c.crawlPages.append({ SessionRun::Collection, r.listPage, r.key, r.pos, r.data });
    }
    c.harvestRequest = m_harvestRequest;
    c.harvestPages = m_harvestPages;
    c.harvestBlocks = m_harvestBlocks;
    c.values = m_values;
    c.values.insert(statusKeys[0], m_status[0]);
    c.values.insert(statusKeys[1], m_status[1]);
    return c;
}
