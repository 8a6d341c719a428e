#include "sitesearch.h"

#include "core/prompter.h"
#include "core/textextract.h"
#include "isdecimal.h"
#include "models/urllistmodel.h"
#include "programconfig.h"
#include "resultpagestep.h"

#include <QDir>
#include <QTimer>
#include <algorithm>

namespace {

// The least pause between two result pages, so that an engine is not asked faster than that.
constexpr int pausePerPageMs = 10;

} // namespace

SiteSearch::SiteSearch(
    PageFetcher& fetcher, UrlListModel& sites, Prompter& prompter, QString configPath, QObject* parent)
    : QObject(parent)
    , m_sites(sites)
    , m_prompter(prompter)
    , m_configPath(std::move(configPath))
    , m_step(new ResultPageStep(fetcher, this))
{
    m_texts[static_cast<int>(Box::Keyword)] = QStringLiteral("大量邮箱号");
    connect(m_step, &ResultPageStep::sitesFound, this, &SiteSearch::addSites);
    connect(m_step, &ResultPageStep::finished, this, &SiteSearch::pageRead);
}

SiteSearch::~SiteSearch() = default;

QString SiteSearch::text(Box box) const
{
    return m_texts[static_cast<int>(box)];
}

void SiteSearch::setText(Box box, const QString& text)
{
    QString& slot = m_texts[static_cast<int>(box)];
    // An unchanged text emits nothing, so a listener that writes the same value back does not
    // start a loop.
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
    // One comparison covers both idle cases: ticking an engine already in the list and unticking
    // one that is not. It also keeps the list free of duplicates.
    if (!EngineConfig::hasCurrent(engine) || m_batchEngines.contains(engine) == ticked)
        return;
    if (ticked)
        m_batchEngines.append(engine);
    else
        m_batchEngines.removeOne(engine);
    // Keeps the engines in number order, whatever order they were ticked in.
    std::sort(m_batchEngines.begin(), m_batchEngines.end());
    emit batchEnginesChanged(m_batchEngines);
}

bool SiteSearch::loadEngineConfig()
{
    return loadEngineConfig(m_configPath);
}

bool SiteSearch::loadEngineConfig(const QString& path)
{
    // Set before anything is read: refreshChosenEngine() can lead back to ensureEngineConfig(),
    // which would load again. It also means that a faulty file is not read and reported anew with
    // each engine chosen.
    m_configLoaded = true;
    const ProgramConfigLoad result = ProgramConfig::load(path);
    // Taken over even after an error, when it holds the defaults, so the old configuration does
    // not linger.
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
    // Marks the settings as loaded, so that ensureEngineConfig() does not replace them with the
    // file's.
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
    // chooseEngine() overwrites both page boxes, so their texts are saved here and put back after
    // it. The keyword test above keeps it from raising its message during a refresh nobody asked
    // for.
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

std::optional<EngineChoice> SiteSearch::engineChoice(int engine, const EngineConfig& config, const QString& keyword)
{
    if (engine < 0 || engine >= EngineConfig::engineCount)
        return std::nullopt;
    EngineChoice choice;
    if (EngineConfig::hasCurrent(engine) && config.engine(engine).searchInterface == SearchInterface::Current) {
        choice.current = CurrentProfile::builtIn(engine, config);
        choice.searchUrl = choice.current.searchUrl(keyword);
        choice.firstPage = choice.current.firstPage;
        choice.lastPage = choice.current.lastPage;
        // Markers belong to the classic result pages; kept, they would tell of an engine not in use.
        return choice;
    }
    const EngineProfile p = EngineProfile::builtIn(engine, config);
    if (!p.usable)
        return std::nullopt;
    choice.searchUrl = p.urlPrefix + keyword + p.urlSuffix;
    choice.firstPage = p.firstPage;
    choice.lastPage = p.lastPage;
    choice.area = { p.startMarker, p.endMarker, p.excludedPrefixes };
    return choice;
}

std::optional<SiteSearch::Refusal> SiteSearch::checkKeyword(const QString& keyword)
{
    if (keyword.isEmpty())
        return Refusal { Box::Keyword, QStringLiteral("请输入搜索关键字") };
    return std::nullopt;
}

void SiteSearch::chooseEngine(int engine)
{
    if (engine < 0 || engine >= EngineConfig::engineCount)
        return;
    ensureEngineConfig();
    const QString keyword = text(Box::Keyword);
    const std::optional<EngineChoice> choice = engineChoice(engine, m_config, keyword);
    if (!choice)
        return;
    if (const std::optional<Refusal> refusal = checkKeyword(keyword)) {
        refuse(*refusal);
        return;
    }
    m_current = choice->current;
    setText(Box::SearchUrl, choice->searchUrl);
    setText(Box::FirstPage, choice->firstPage);
    setText(Box::LastPage, choice->lastPage);
    m_startMarker = choice->area.startMarker;
    m_endMarker = choice->area.endMarker;
    m_excluded = choice->area.excludedPrefixes;
    if (m_selectedEngine != engine) {
        m_selectedEngine = engine;
        emit selectedEngineChanged(engine);
    }
}

void SiteSearch::refuse(const Refusal& refusal)
{
    m_prompter.message(refusal.message, Prompter::Kind::InputCheck);
    emit focusRequested(refusal.box);
}

std::optional<SiteSearch::Refusal> SiteSearch::checkBoxes(
    const QString& searchUrl, const QString& firstPage, const QString& lastPage)
{
    if (searchUrl.isEmpty())
        return Refusal { Box::Keyword, QStringLiteral("请输入搜索关键字或网址") };
    const std::pair<Box, QString> pages[] = {
        { Box::FirstPage, QStringLiteral("请输入提取开始的页数") },
        { Box::LastPage, QStringLiteral("请输入提取结束的页数") },
    };
    for (const auto& [box, emptyMessage] : pages) {
        const QString& value = box == Box::FirstPage ? firstPage : lastPage;
        if (value.isEmpty())
            return Refusal { box, emptyMessage };
        if (!pageNumber(value)) // also a box that passes IsDecimal but holds no number, or one too large
            return Refusal { box, QStringLiteral("页数必须为数字") };
    }
    return std::nullopt;
}

SearchRequest SiteSearch::request(const EngineChoice& checked)
{
    SearchRequest r;
    r.searchUrl = checked.searchUrl;
    r.firstPage = pageNumber(checked.firstPage).value_or(0);
    r.lastPage = pageNumber(checked.lastPage).value_or(0);
    r.current = checked.current;
    r.area = checked.area;
    return r;
}

std::optional<SearchRequest> SiteSearch::boxesRequest()
{
    const QString searchUrl = text(Box::SearchUrl);
    if (const std::optional<Refusal> refusal = checkBoxes(searchUrl, text(Box::FirstPage), text(Box::LastPage))) {
        refuse(*refusal);
        return std::nullopt;
    }
    SearchRequest r = request({ searchUrl, text(Box::FirstPage), text(Box::LastPage), m_current,
        { m_startMarker, m_endMarker, m_excluded } });
    // The window stays usable during the run: an engine button or an edited box changes the URL and
    // the markers from the next page on, and the last page box is looked at after every page.
    r.edits = [this] {
        return SearchEdits { text(Box::SearchUrl), { m_startMarker, m_endMarker, m_excluded },
            pageNumber(text(Box::LastPage)) };
    };
    return r;
}

bool SiteSearch::refusedWhileActive()
{
    // A start inside a running harvest would empty the site list under it.
    if (!m_active)
        return false;
    m_prompter.message(QStringLiteral("正在采集中，请等这次采集结束后再开始搜索。"), Prompter::Kind::Application);
    return true;
}

void SiteSearch::startHarvest()
{
    if (refusedWhileActive())
        return;
    if (const std::optional<SearchRequest> r = boxesRequest())
        start(*r);
}

void SiteSearch::start(const SearchRequest& request)
{
    if (refusedWhileActive())
        return;
    m_sites.clear();
    m_request = request;
    m_seenSites.clear();
    m_stopReason.clear();
    m_blockedPage = 0;
    if (request.firstPage > request.lastPage) {
        emit harvestFinished();
        return;
    }
    ++m_generation;
    m_active = true;
    m_page = request.firstPage;
    later(0, &SiteSearch::startPage);
}

// Runs a step from the event loop after a delay. `this` is the timer's context, so a pending step
// dies with the object. The generation is needed besides m_active: after an abort and a quick new
// start the run is active again, but the old step must not join it.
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
    const QString searchUrl = m_request.now().searchUrl;
    if (m_request.classic()) {
        QString url = searchUrl;
        url.replace(QStringLiteral("[page]"), QString::number(m_page), Qt::CaseSensitive);
        m_step->read(url, m_request.current, [this] { return m_request.now().area; });
    } else {
        m_step->read(CurrentProfile::pageUrl(searchUrl, m_page), m_request.current);
    }
}

void SiteSearch::pageRead(const ResultPageOutcome& outcome)
{
    if (m_request.classic()) {
        m_pauseClock.start();
        later(pausePerPageMs, &SiteSearch::afterPause);
        return;
    }
    if (outcome.verdict != ResultPage::Verdict::Ok) {
        m_stopReason = QStringLiteral("第%1页：%2").arg(m_page).arg(outcome.reason);
        if (outcome.verdict == ResultPage::Verdict::Blocked)
            m_blockedPage = m_page;
    }
    pageDone(outcome.verdict != ResultPage::Verdict::Ok);
}

void SiteSearch::afterPause()
{
    const qint64 waited = m_pauseClock.elapsed();
    // The timer may fire a little early. If 8 of the 10 ms have passed, the step is scheduled
    // again for the other 2.
    if (waited < pausePerPageMs) {
        later(static_cast<int>(pausePerPageMs - waited), &SiteSearch::afterPause);
        return;
    }
    // The first page box follows the run, so a harvest started again after an abort goes on from
    // the last page finished.
    setText(Box::FirstPage, QString::number(m_page));
    const int count = m_sites.count();
    setSiteStatus(QStringLiteral("搜到") + QString::number(count) + QStringLiteral("网站"));
    // Selects the last row; an empty list gives -1.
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

void SiteSearch::addSites(const QStringList& sites)
{
    // The classic search keeps every link found, repeats included, until it removes them at the end.
    if (m_request.classic()) {
        m_sites.append(sites);
        return;
    }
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
    later(m_request.current.randomDelayMs(), &SiteSearch::nextPage);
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
    const std::optional<int> lastNow = m_request.now().lastPage;
    return (lastNow && m_page == *lastNow) || m_page >= m_request.lastPage;
}

// Removes duplicates, writes the closing status and hands over to the scan. m_active stays true,
// so startHarvest() goes on refusing until siteScanEnded() is called.
void SiteSearch::finishHarvest()
{
    UrlListModel& sites = m_sites;
    QStringList list = sites.texts();
    const qsizetype before = list.size();
    RemoveListDups(list, true);
    // The model is rewritten only if something was removed.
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
        m_prompter.message(m_request.current.blockedNotice(m_blockedPage), Prompter::Kind::Application);
    emit harvestFinished();
}

void SiteSearch::abort()
{
    if (!m_active)
        return;
    ++m_generation;
    m_active = false;
    m_step->abort();
}

void SiteSearch::setSiteStatus(const QString& text)
{
    if (text == m_siteStatus)
        return;
    m_siteStatus = text;
    emit siteStatusChanged(text);
}
