#include "workspace.h"

#include "core/pagefetcher.h"
#include "harvest/emaillistmodel.h"
#include "harvest/scanruns.h"
#include "search/sitesearch.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "urllistmodel.h"

#include <algorithm>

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
    , m_tasks(std::make_unique<TaskStore>(*this))
    , m_scans(std::make_unique<ScanRuns>(*this))
    , m_search(std::make_unique<SiteSearch>(*this))
{
}

Workspace::~Workspace() { shutdown(); }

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

void Workspace::setParallelFetches(int n) { m_parallelFetches = std::max(1, n); }

void Workspace::setFetchLimits(const FetchLimits& limits) { m_fetcher->setLimits(limits); }

bool Workspace::runActive() const { return m_scans->isActive() || m_search->isHarvesting(); }

void Workspace::shutdown()
{
    if (m_search)
        m_search->abort();
    if (m_scans)
        m_scans->abort();
    if (m_fetcher)
        m_fetcher->abortAll();
}
