#include "sitesearch.h"

#include "base/appconfig.h"
#include "base/prompter.h"
#include "extract/textextract.h"
#include "fetch/gethtml.h"
#include "fetch/pagefetcher.h"
#include "isdecimal.h"
#include "models/urllistmodel.h"
#include "programconfig.h"
#include "resultparser.h"

#include <QDir>
#include <QTimer>
#include <algorithm>

namespace {

// The least pause between two result pages, so that an engine is not asked faster than that.
constexpr int pausePerPageMs = 10;

QString cutResultArea(const QString& page, const QString& startMarker, const QString& endMarker)
{
    const int s = FindTextPos(page, startMarker, 1);
    const int e = FindTextPos(page, endMarker, 0);
    if (e >= s && s >= 1)
        return page.mid(s - 1, e - s);
    return page;
}

QString deleteExcluded(QString text, const QString& excluded)
{
    if (excluded.isEmpty())
        return text;
    for (const QString& prefix : excluded.split(u'|')) {
        if (!prefix.isEmpty())
            text.remove(prefix, Qt::CaseSensitive);
    }
    return text;
}

QStringList siteLinks(const QString& links)
{
    QStringList out;
    if (links.isEmpty())
        return out;
    for (const QString& piece : links.split(QStringLiteral("\r\n"))) {
        if (piece.trimmed().isEmpty())
            continue;
        if (piece.contains(QLatin1String(".png")) || piece.contains(QLatin1String(".gif"))
            || piece.contains(QLatin1String(".js")))
            continue;
        out.append(piece);
    }
    return out;
}

} // namespace

SiteSearch::SiteSearch(
    PageFetcher& fetcher, UrlListModel& sites, Prompter& prompter, QString configPath, QObject* parent)
    : QObject(parent)
    , m_fetcher(fetcher)
    , m_sites(sites)
    , m_prompter(prompter)
    , m_configPath(std::move(configPath))
{
    m_texts[static_cast<int>(Box::Keyword)] = QStringLiteral("大量邮箱号");
}

SiteSearch::~SiteSearch() = default;

QString SiteSearch::text(Box box) const
{
    return m_texts[static_cast<int>(box)];
}

void SiteSearch::setText(Box box, const QString& text)
{
    QString& slot = m_texts[static_cast<int>(box)];
    if (slot == text)
        return;
    slot = text;
    emit textChanged(box, text);
}

void SiteSearch::setBatchKeywords(const QStringList& keywords)
{
    if (keywords == m_batchKeywords)
        return;
    m_batchKeywords = keywords;
    emit batchKeywordsChanged(keywords);
}

void SiteSearch::setBatchEngine(int engine, bool ticked)
{
    if (!EngineConfig::hasCurrent(engine) || m_batchEngines.contains(engine) == ticked)
        return;
    if (ticked)
        m_batchEngines.append(engine);
    else
        m_batchEngines.removeOne(engine);
    std::sort(m_batchEngines.begin(), m_batchEngines.end());
    emit batchEnginesChanged(m_batchEngines);
}

bool SiteSearch::loadEngineConfig()
{
    return loadEngineConfig(m_configPath);
}

bool SiteSearch::loadEngineConfig(const QString& path)
{
    m_configLoaded = true;
    const ProgramConfigLoad result = ProgramConfig::load(path);
    m_config = result.settings.engines;
    refreshChosenEngine();
    if (result.error.isEmpty())
        return true;
    m_prompter.message(
        QStringLiteral("配置文件%1有误，搜索引擎使用默认设置。\n%2").arg(QDir::toNativeSeparators(path), result.error),
        Prompter::Kind::Application);
    return false;
}

void SiteSearch::setEngineConfig(const EngineConfig& config)
{
    m_configLoaded = true;
    m_config = config;
    refreshChosenEngine();
}

void SiteSearch::refreshChosenEngine()
{
    // An engine chosen before the settings changed would go on with its old interface and waits
    // until its button was clicked again. The pages the user set stay; a harvest going on keeps
    // what it started with.
    if (m_selectedEngine < 0 || m_active || text(Box::Keyword).isEmpty())
        return;
    const QString first = text(Box::FirstPage);
    const QString last = text(Box::LastPage);
    chooseEngine(m_selectedEngine);
    setText(Box::FirstPage, first);
    setText(Box::LastPage, last);
}

void SiteSearch::ensureEngineConfig()
{
    if (!m_configLoaded)
        loadEngineConfig();
}

EngineProfile SiteSearch::profile(int engine) const
{
    return EngineProfile::builtIn(engine, m_config);
}

void SiteSearch::chooseEngine(int engine)
{
    if (engine < 0 || engine >= EngineConfig::engineCount)
        return;
    ensureEngineConfig();
    const bool current
        = EngineConfig::hasCurrent(engine) && m_config.engine(engine).searchInterface == SearchInterface::Current;
    const EngineProfile p = profile(engine);
    if (!current && !p.usable)
        return;
    const QString keyword = text(Box::Keyword);
    if (keyword.isEmpty()) {
        m_prompter.message(QStringLiteral("请输入搜索关键字"), Prompter::Kind::InputCheck);
        emit focusRequested(Box::Keyword);
        return;
    }
    if (current) {
        m_current = CurrentProfile::builtIn(engine, m_config);
        setText(Box::SearchUrl, m_current.searchUrl(keyword));
        setText(Box::FirstPage, m_current.firstPage);
        setText(Box::LastPage, m_current.lastPage);
        // Markers belong to the classic result pages; kept, they would tell of an engine not in use.
        m_startMarker.clear();
        m_endMarker.clear();
        m_excluded.clear();
    } else {
        m_current = CurrentProfile();
        setText(Box::SearchUrl, p.urlPrefix + keyword + p.urlSuffix);
        setText(Box::FirstPage, p.firstPage);
        setText(Box::LastPage, p.lastPage);
        m_startMarker = p.startMarker;
        m_endMarker = p.endMarker;
        m_excluded = p.excludedPrefixes;
    }
    if (m_selectedEngine != engine) {
        m_selectedEngine = engine;
        emit selectedEngineChanged(engine);
    }
}

bool SiteSearch::pageBoxFails(Box box, const QString& emptyMessage)
{
    const QString value = text(box);
    QString problem;
    if (value.isEmpty())
        problem = emptyMessage;
    else if (!pageNumber(value)) // also a box that passes IsDecimal but holds no number, or one too large
        problem = QStringLiteral("页数必须为数字");
    if (problem.isEmpty())
        return false;
    m_prompter.message(problem, Prompter::Kind::InputCheck);
    emit focusRequested(box);
    return true;
}

void SiteSearch::startHarvest()
{
    // A start inside a running harvest would empty the site list under it.
    if (m_active) {
        m_prompter.message(QStringLiteral("正在采集中，请等这次采集结束后再开始搜索。"), Prompter::Kind::Application);
        return;
    }
    if (text(Box::SearchUrl).isEmpty()) {
        m_prompter.message(QStringLiteral("请输入搜索关键字或网址"), Prompter::Kind::InputCheck);
        emit focusRequested(Box::Keyword);
        return;
    }
    if (pageBoxFails(Box::FirstPage, QStringLiteral("请输入提取开始的页数")))
        return;
    if (pageBoxFails(Box::LastPage, QStringLiteral("请输入提取结束的页数")))
        return;
    harvestSites();
}

void SiteSearch::harvestSites()
{
    m_sites.clear();
    m_run = m_current;
    m_seenSites.clear();
    m_redirects.clear();
    m_stopReason.clear();
    m_blockedPage = 0;
    const int last = pageNumber(text(Box::LastPage)).value_or(0);
    const int first = pageNumber(text(Box::FirstPage)).value_or(0);
    if (first > last) {
        emit harvestFinished();
        return;
    }
    ++m_generation;
    m_active = true;
    m_lastPage = last;
    m_page = first;
    later(0, &SiteSearch::startPage);
}

void SiteSearch::later(int msec, void (SiteSearch::*step)())
{
    const quint64 generation = m_generation;
    QTimer::singleShot(msec, Qt::PreciseTimer, this, [this, generation, step] {
        if (m_active && generation == m_generation)
            (this->*step)();
    });
}

void SiteSearch::startPage()
{
    emit harvestPageStarted(m_page);
    if (m_run.isValid()) {
        startCurrentPage();
        return;
    }
    QString url = text(Box::SearchUrl);
    url.replace(QStringLiteral("[page]"), QString::number(m_page), Qt::CaseSensitive);
    const quint64 generation = m_generation;
    m_reply = GetHtml(m_fetcher, url, this, [this, generation](const QString& pageText) {
        if (m_active && generation == m_generation)
            pageFetched(pageText);
    });
}

void SiteSearch::pageFetched(const QString& pageText)
{
    m_reply = nullptr;
    QString area = cutResultArea(pageText, m_startMarker, m_endMarker);
    area = deleteExcluded(area, m_excluded);
    const QStringList sites = siteLinks(ExtractLinks(area).value_or(QString()));
    if (!sites.isEmpty())
        m_sites.append(sites);
    m_pauseClock.start();
    later(pausePerPageMs, &SiteSearch::afterPause);
}

void SiteSearch::afterPause()
{
    const qint64 waited = m_pauseClock.elapsed();
    if (waited < pausePerPageMs) {
        later(static_cast<int>(pausePerPageMs - waited), &SiteSearch::afterPause);
        return;
    }
    setText(Box::FirstPage, QString::number(m_page));
    const int count = m_sites.count();
    setSiteStatus(QStringLiteral("搜到") + QString::number(count) + QStringLiteral("网站"));
    emit siteSelectionRequested(count - 1);
    // The last page box may be edited during the run: reaching its new value ends the harvest early,
    // and a value the run has already passed (or no number at all) ends it at the bound read at the start
    // instead of running out without de-duplication and scan.
    if (reachedLastPage()) {
        finishHarvest();
        return;
    }
    ++m_page;
    later(0, &SiteSearch::startPage);
}

void SiteSearch::startCurrentPage()
{
    const quint64 generation = m_generation;
    // A 429 or 503 is a verification page at once: retrying would only ask a blocking engine again.
    FetchOptions once;
    once.retryBlocked = false;
    m_reply = m_fetcher.get(CurrentProfile::pageUrl(text(Box::SearchUrl), m_page), {}, once);
    connect(m_reply, &FetchReply::finished, this, [this, generation](const FetchResult& result) {
        if (m_active && generation == m_generation)
            currentPageFetched(result);
    });
}

void SiteSearch::currentPageFetched(const FetchResult& result)
{
    m_reply = nullptr;
    ResultResponse response;
    response.url = QUrl(result.finalUrl.isEmpty() ? result.url : result.finalUrl);
    // A transfer that broke off is no answer, whatever status line came before the break.
    response.status = result.completed ? result.status : 0;
    response.location = result.location;
    response.body = result.body;
    const ResultPage page = ResultParser::parse(m_run, response);
    switch (page.verdict) {
    case ResultPage::Verdict::Ok:
        addSites(page.sites());
        m_redirects = page.redirects();
        resolveNextRedirect();
        return;
    case ResultPage::Verdict::Blocked:
        stopPaging(page.reason, true);
        break;
    case ResultPage::Verdict::Malformed:
        stopPaging(page.reason, false);
        break;
    }
    pageDone(true);
}

void SiteSearch::resolveNextRedirect()
{
    if (m_redirects.isEmpty()) {
        pageDone(false);
        return;
    }
    const QString url = m_redirects.takeFirst();
    const quint64 generation = m_generation;
    FetchOptions once;
    once.followRedirects = false;
    once.retryBlocked = false;
    m_reply = m_fetcher.get(url, {}, once);
    connect(m_reply, &FetchReply::finished, this, [this, generation, url](const FetchResult& result) {
        if (m_active && generation == m_generation)
            redirectFetched(url, result);
    });
}

void SiteSearch::redirectFetched(const QString& url, const FetchResult& result)
{
    m_reply = nullptr;
    const QUrl requestUrl(url);
    const int status = result.completed ? result.status : 0;
    // The engine may ask for verification on its redirect links as well as on its result pages.
    const std::optional<QUrl> target = ResultParser::redirectTarget(requestUrl, status, result.location, result.body);
    if (status == 403 || status == 429 || status == 503 || (target && m_run.isBlockedTarget(*target))) {
        m_redirects.clear();
        stopPaging(target ? QStringLiteral("结果链接转到了验证页面（%1）").arg(target->toString())
                          : QStringLiteral("搜索引擎拒绝了结果链接（HTTP %1）").arg(status),
            true);
        pageDone(true);
        return;
    }
    // A link that cannot be resolved is one result less, not a reason to stop.
    const QString site = ResultParser::resolvedSite(m_run, requestUrl, status, result.location, result.body);
    if (!site.isEmpty())
        addSites({ site });
    resolveNextRedirect();
}

void SiteSearch::addSites(const QStringList& sites)
{
    QStringList fresh;
    for (const QString& site : sites) {
        if (m_seenSites.contains(site))
            continue;
        m_seenSites.insert(site);
        fresh.append(site);
    }
    if (!fresh.isEmpty())
        m_sites.append(fresh);
}

void SiteSearch::stopPaging(const QString& reason, bool blocked)
{
    m_stopReason = QStringLiteral("第%1页：%2").arg(m_page).arg(reason);
    if (blocked)
        m_blockedPage = m_page;
}

void SiteSearch::pageDone(bool stop)
{
    setText(Box::FirstPage, QString::number(m_page));
    const int count = m_sites.count();
    setSiteStatus(QStringLiteral("搜到") + QString::number(count) + QStringLiteral("网站"));
    emit siteSelectionRequested(count - 1);
    if (stop || reachedLastPage()) {
        finishHarvest();
        return;
    }
    later(m_run.randomDelayMs(), &SiteSearch::nextPage);
}

void SiteSearch::nextPage()
{
    // The last page box may have been edited during the wait.
    if (reachedLastPage()) {
        finishHarvest();
        return;
    }
    ++m_page;
    startPage();
}

bool SiteSearch::reachedLastPage() const
{
    const std::optional<int> lastNow = pageNumber(text(Box::LastPage));
    return (lastNow && m_page == *lastNow) || m_page >= m_lastPage;
}

void SiteSearch::finishHarvest()
{
    UrlListModel& sites = m_sites;
    QStringList list = sites.texts();
    const qsizetype before = list.size();
    RemoveListDups(list, true);
    if (list.size() != before)
        sites.setTexts(list);
    QString status = QStringLiteral("完成网站搜索,共") + QString::number(sites.count()) + QStringLiteral("个...");
    // A harvest cut short must not read like a keyword without results.
    if (!m_stopReason.isEmpty())
        status += QStringLiteral("（") + m_stopReason + QStringLiteral("）");
    setSiteStatus(status);
    emit sitesHarvested();
}

void SiteSearch::siteScanEnded()
{
    if (!m_active)
        return;
    m_active = false;
    // Told once the sites found before the block have been scanned, so the message does not hold the scan up.
    if (m_blockedPage > 0)
        m_prompter.message(m_run.blockedNotice(m_blockedPage), Prompter::Kind::Application);
    emit harvestFinished();
}

void SiteSearch::abort()
{
    if (!m_active)
        return;
    ++m_generation;
    m_active = false;
    if (m_reply)
        m_reply->abort();
    m_reply = nullptr;
    m_redirects.clear();
}

void SiteSearch::setSiteStatus(const QString& text)
{
    if (text == m_siteStatus)
        return;
    m_siteStatus = text;
    emit siteStatusChanged(text);
}
