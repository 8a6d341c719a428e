#include "scanruns.h"

#include "core/fetchresult.h"
#include "core/pagefetcher.h"
#include "core/prompter.h"
#include "emaillistmodel.h"
#include "workspace/urllistmodel.h"
#include "workspace/workspace.h"

#include <QThread>
#include <algorithm>

namespace {
const QString captionIdle = QStringLiteral("搜邮件");
const QString captionRunning = QStringLiteral("暂停");
// Below this many body bytes a page is handled faster in place than by handing it to a worker.
constexpr qsizetype workerThreshold = 64 * 1024;
}

ScanRuns::ScanRuns(Workspace& workspace, QObject* parent)
    : QObject(parent)
    , m_ws(workspace)
{
    m_workers.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

ScanRuns::~ScanRuns()
{
    abort();
    // Workers post their results to this object; none may still be running once it is gone.
    m_workers.waitForDone();
}

void ScanRuns::Command5_Click()
{
    if (m_ws.collectionUrlList().count() == 0) {
        m_ws.prompter().message(QStringLiteral("未生成网址，先将网址导出。"), Prompter::Kind::Application);
        return;
    }
    const bool collectionActive = m_run && m_run->kind == Kind::Collection;
    if (!collectionActive && m_ws.runActive()) {
        // Two runs interleaved at each other's yields would mix their rows and texts; the one that
        // is going on finishes first.
        m_ws.prompter().message(
            QStringLiteral("正在搜索网站中的邮件，请等这次搜索结束后再搜邮件。"), Prompter::Kind::Application);
        return;
    }
    setCommand5Caption(captionRunning);
    if (collectionActive) {
        m_scanRunning = !m_scanRunning;
        if (!m_scanRunning)
            setCommand5Caption(captionIdle);
        else
            topUp();
        return;
    }
    m_scanRunning = true;
    // A list shortened or regenerated shorter while paused leaves nothing after the resume
    // position; the run starts again from the first row instead of doing nothing.
    if (m_scanResumeIndex >= m_ws.collectionUrlList().count())
        m_scanResumeIndex = 0;
    startRun(Kind::Collection, m_scanResumeIndex + 1, {});
}

void ScanRuns::ScanSites(std::function<void()> finished)
{
    if (m_run || m_ws.siteList().count() == 0) {
        // Refused while the collection run is going on (see Command5_Click), or nothing to do.
        if (finished)
            finished();
        return;
    }
    startRun(Kind::Sites, 1, std::move(finished));
}

void ScanRuns::Command3_Click()
{
    EmailListModel& emails = m_ws.emailList();
    emails.removeDuplicates(true);
    m_ws.setStatus2(QString::number(emails.count()));
}

bool ScanRuns::isActive() const
{
    return m_run != nullptr;
}

void ScanRuns::abort()
{
    if (!m_run)
        return;
    if (m_run->kind == Kind::Collection) {
        m_scanResumeIndex = m_run->committed ? m_run->pos : m_run->pos - 1;
        m_scanRunning = false;
        setCommand5Caption(captionIdle);
    }
    endRun();
}

void ScanRuns::setCommand5Caption(const QString& caption)
{
    if (caption == m_command5Caption)
        return;
    m_command5Caption = caption;
    emit command5CaptionChanged(caption);
}

int ScanRuns::listCount() const
{
    return m_run->kind == Kind::Collection ? m_ws.collectionUrlList().count() : m_ws.siteList().count();
}

QString ScanRuns::listText(qint64 pos) const
{
    const int row = static_cast<int>(pos - 1);
    return m_run->kind == Kind::Collection ? m_ws.collectionUrlList().at(row) : m_ws.siteList().at(row);
}

bool ScanRuns::alive(quint64 serial) const
{
    return m_run && serial == m_runSerial;
}

void ScanRuns::startRun(Kind kind, qint64 firstPos, std::function<void()> finished)
{
    m_run = std::make_unique<Run>();
    m_run->kind = kind;
    m_run->pos = firstPos;
    m_run->finished = std::move(finished);
    const quint64 serial = ++m_runSerial;
    emit activeChanged(true);
    if (alive(serial))
        stepStart();
}

void ScanRuns::post(void (ScanRuns::*step)())
{
    const quint64 serial = m_runSerial;
    QMetaObject::invokeMethod(
        this,
        [this, serial, step] {
            if (alive(serial))
                (this->*step)();
        },
        Qt::QueuedConnection);
}

void ScanRuns::stepStart()
{
    if (m_run->kind == Kind::Collection && !m_scanRunning) {
        m_scanResumeIndex = m_run->pos - 1;
        setCommand5Caption(captionIdle);
        endRun();
        emit collectionScanPaused();
        return;
    }
    post(&ScanRuns::stepShow);
}

void ScanRuns::stepShow()
{
    // The run follows the list as it stands now: rows removed under it end the run at the new end.
    if (m_run->pos > listCount()) {
        complete();
        return;
    }
    const qint64 pos = m_run->pos;
    const QString url = listText(pos);
    const quint64 serial = m_runSerial;
    m_ws.setStatus2(QStringLiteral("正在扫描") + url);
    if (!alive(serial))
        return;
    const auto it = m_run->pages.find(pos);
    if (it != m_run->pages.end() && it->second.url != url)
        dropSlot(pos);
    if (!m_run->pages.contains(pos))
        issue(pos, url, false);
    topUp();
    if (m_run->pages.at(pos).ready)
        post(&ScanRuns::stepCommit);
    else
        m_run->waiting = true;
}

void ScanRuns::stepCommit()
{
    m_run->waiting = false;
    const qint64 pos = m_run->pos;
    const int count = listCount();
    if (pos > count) {
        complete();
        return;
    }
    const QString url = listText(pos);
    const auto it = m_run->pages.find(pos);
    if (it == m_run->pages.end() || !it->second.ready || it->second.url != url) {
        // The row was replaced while its page loaded: a page is only ever filed under the URL it
        // came from, so the new row is fetched now.
        const quint64 serial = m_runSerial;
        if (it != m_run->pages.end())
            dropSlot(pos);
        m_ws.setStatus2(QStringLiteral("正在扫描") + url);
        if (!alive(serial))
            return;
        issue(pos, url, false);
        m_run->waiting = true;
        return;
    }
    const QList<EmailHit> hits = std::move(it->second.hits);
    m_run->pages.erase(it);
    m_run->committed = true;

    const quint64 serial = m_runSerial;
    EmailListModel& emails = m_ws.emailList();
    emails.append(hits);
    emit emailRowsAppended();
    if (!alive(serial))
        return;
    m_ws.setStatus1(QStringLiteral("任务进行中...已搜到") + QString::number(emails.count())
        + QStringLiteral("个邮件,剩余") + QString::number(listCount() - pos) + QStringLiteral("个网址。"));
    if (alive(serial))
        post(&ScanRuns::stepAfter);
}

void ScanRuns::stepAfter()
{
    if (m_run->pos >= listCount()) {
        complete();
        return;
    }
    ++m_run->pos;
    m_run->committed = false;
    stepStart();
}

void ScanRuns::complete()
{
    const Kind kind = m_run->kind;
    std::function<void()> finished = std::move(m_run->finished);
    for (auto& [pos, slot] : m_run->pages) {
        if (slot.reply)
            slot.reply->abort();
    }
    m_run->pages.clear();
    if (kind == Kind::Collection) {
        m_scanResumeIndex = 0;
        m_scanRunning = false;
    }
    const quint64 serial = m_runSerial;
    Command3_Click();
    m_ws.setStatus1(
        QStringLiteral("搜索完成,此次共搜索到") + QString::number(m_ws.emailList().count()) + QStringLiteral("个邮件"));
    if (kind == Kind::Collection) {
        m_ws.setStatus2(QStringLiteral("任务完成：共扫描了") + QString::number(m_ws.collectionUrlList().count())
            + QStringLiteral("个网页"));
        setCommand5Caption(captionIdle);
    } else {
        m_ws.setStatus2(
            QStringLiteral("任务完成：共扫描了") + QString::number(m_ws.siteList().count()) + QStringLiteral("个网站"));
    }
    if (alive(serial))
        endRun();
    if (kind == Kind::Collection) {
        emit collectionScanCompleted();
    } else {
        emit siteScanCompleted();
        if (finished)
            finished();
    }
}

void ScanRuns::endRun()
{
    if (!m_run)
        return;
    for (auto& [pos, slot] : m_run->pages) {
        if (slot.reply)
            slot.reply->abort();
    }
    m_run.reset();
    ++m_runSerial;
    emit activeChanged(false);
}

void ScanRuns::topUp()
{
    if (m_run->kind == Kind::Collection && !m_scanRunning)
        return;
    const qsizetype window = m_ws.parallelFetches();
    const qint64 last = std::min<qint64>(listCount(), m_run->pos + window - 1);
    for (qint64 q = m_run->pos; q <= last && static_cast<qsizetype>(m_run->pages.size()) < window; ++q) {
        if (!m_run->pages.contains(q))
            issue(q, listText(q), false);
    }
}

void ScanRuns::issue(qint64 pos, const QString& url, bool secondFetch)
{
    Slot& slot = m_run->pages[pos];
    slot.url = url;
    slot.id = m_nextSlotId++;
    slot.ready = false;
    slot.secondFetch = secondFetch;
    slot.hits.clear();
    HeaderList headers;
    if (secondFetch)
        headers.append({ QByteArrayLiteral("If-Modified-Since"), QByteArrayLiteral("0") });
    FetchReply* reply = m_ws.fetcher().get(url, headers);
    slot.reply = reply;
    const quint64 id = slot.id;
    connect(reply, &FetchReply::finished, this, [this, id](const FetchResult& result) { fetched(id, result); });
}

void ScanRuns::dropSlot(qint64 pos)
{
    const auto it = m_run->pages.find(pos);
    if (it == m_run->pages.end())
        return;
    if (it->second.reply)
        it->second.reply->abort();
    m_run->pages.erase(it);
}

ScanRuns::Slot* ScanRuns::findSlot(quint64 id, qint64* pos)
{
    if (!m_run)
        return nullptr;
    for (auto& [p, slot] : m_run->pages) {
        if (slot.id == id) {
            *pos = p;
            return &slot;
        }
    }
    return nullptr;
}

void ScanRuns::fetched(quint64 id, const FetchResult& result)
{
    qint64 pos = 0;
    Slot* slot = findSlot(id, &pos);
    if (!slot)
        return;
    slot->reply = nullptr;
    const Kind kind = m_run->kind;
    const bool second = slot->secondFetch;
    const auto work = [kind, second, url = slot->url, result] {
        return kind == Kind::Sites ? PageScan::sitePage(result, url)
            : second               ? PageScan::collectionSecondFetch(result, url)
                                   : PageScan::collectionFirstFetch(result, url);
    };
    if (result.body.size() < workerThreshold) {
        processed(id, work());
        return;
    }
    // Decoding, the regular expressions and building the rows of a large page take long; they run
    // on a worker so that the window stays responsive, and only the rows come back.
    m_workers.start([this, id, work] {
        PageScan::Outcome outcome = work();
        QMetaObject::invokeMethod(
            this, [this, id, outcome = std::move(outcome)]() mutable { processed(id, std::move(outcome)); },
            Qt::QueuedConnection);
    });
}

void ScanRuns::processed(quint64 id, PageScan::Outcome outcome)
{
    qint64 pos = 0;
    Slot* slot = findSlot(id, &pos);
    if (!slot)
        return;
    if (outcome.wantsUtf8) {
        issue(pos, slot->url, true);
        return;
    }
    slot->ready = true;
    slot->hits = std::move(outcome.hits);
    if (pos == m_run->pos && m_run->waiting) {
        m_run->waiting = false;
        post(&ScanRuns::stepCommit);
    }
}
