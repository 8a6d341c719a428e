#include "sitesearch.h"

#include "core/appconfig.h"
#include "core/pagefetcher.h"
#include "core/pagetext.h"
#include "core/prompter.h"
#include "core/textextract.h"
#include "isdecimal.h"
#include "models/urllistmodel.h"

#include <QDir>
#include <QTimer>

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
    PageFetcher& fetcher, UrlListModel& sites, Prompter& prompter, QString configDir, QObject* parent)
    : QObject(parent)
    , m_fetcher(fetcher)
    , m_sites(sites)
    , m_prompter(prompter)
    , m_configDir(std::move(configDir))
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

bool SiteSearch::loadEngineConfig()
{
    return loadEngineConfig(QDir(m_configDir).filePath(QStringLiteral("qelvo.ini")));
}

bool SiteSearch::loadEngineConfig(const QString& path)
{
    m_configLoaded = true;
    const EngineConfigLoad result = EngineConfig::load(path);
    m_config = result.config;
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
    const EngineProfile p = profile(engine);
    if (!p.usable)
        return;
    const QString keyword = text(Box::Keyword);
    if (keyword.isEmpty()) {
        m_prompter.message(QStringLiteral("请输入搜索关键字"), Prompter::Kind::InputCheck);
        emit focusRequested(Box::Keyword);
        return;
    }
    setText(Box::SearchUrl, p.urlPrefix + keyword + p.urlSuffix);
    setText(Box::FirstPage, p.firstPage);
    setText(Box::LastPage, p.lastPage);
    m_startMarker = p.startMarker;
    m_endMarker = p.endMarker;
    m_excluded = p.excludedPrefixes;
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
    const std::optional<int> lastNow = pageNumber(text(Box::LastPage));
    if ((lastNow && m_page == *lastNow) || m_page >= m_lastPage) {
        finishHarvest();
        return;
    }
    ++m_page;
    later(0, &SiteSearch::startPage);
}

void SiteSearch::finishHarvest()
{
    UrlListModel& sites = m_sites;
    QStringList list = sites.texts();
    const qsizetype before = list.size();
    RemoveListDups(list, true);
    if (list.size() != before)
        sites.setTexts(list);
    setSiteStatus(QStringLiteral("完成网站搜索,共") + QString::number(sites.count()) + QStringLiteral("个..."));
    emit sitesHarvested();
}

void SiteSearch::siteScanEnded()
{
    if (!m_active)
        return;
    m_active = false;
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
}

void SiteSearch::setSiteStatus(const QString& text)
{
    if (text == m_siteStatus)
        return;
    m_siteStatus = text;
    emit siteStatusChanged(text);
}
