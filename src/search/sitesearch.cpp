#include "sitesearch.h"

#include "core/appconfig.h"
#include "core/pagefetcher.h"
#include "core/pagetext.h"
#include "core/prompter.h"
#include "core/textextract.h"
#include "harvest/scanruns.h"
#include "isdecimal.h"
#include "workspace/urllistmodel.h"
#include "workspace/workspace.h"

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

SiteSearch::SiteSearch(Workspace& workspace, QObject* parent)
    : QObject(parent)
    , m_ws(workspace)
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
    return loadEngineConfig(QDir(m_ws.programDir()).filePath(QStringLiteral("qelvo.ini")));
}

bool SiteSearch::loadEngineConfig(const QString& path)
{
    m_configLoaded = true;
    const EngineConfigLoad result = EngineConfig::load(path);
    m_config = result.config;
    if (result.error.isEmpty())
        return true;
    m_ws.prompter().message(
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
        m_ws.prompter().message(QStringLiteral("请输入搜索关键字"), Prompter::Kind::InputCheck);
        emit focusRequested(QStringLiteral("Text1"));
        return;
    }
    setText(Box::SearchUrl, p.urlPrefix + keyword + p.urlSuffix);
    setText(Box::FirstPage, p.firstPage);
    setText(Box::LastPage, p.lastPage);
    ResultStartMarker = p.startMarker;
    ResultEndMarker = p.endMarker;
    ExcludedPrefixes = p.excludedPrefixes;
    if (m_selectedEngine != engine) {
        m_selectedEngine = engine;
        emit selectedEngineChanged(engine);
    }
}

bool SiteSearch::pageBoxFails(Box box, const QString& emptyMessage, const QString& focus)
{
    const QString value = text(box);
    QString problem;
    if (value.isEmpty())
        problem = emptyMessage;
    else if (!pageNumber(value)) // also a box that passes IsDecimal but holds no number, or one too large
        problem = QStringLiteral("页数必须为数字");
    if (problem.isEmpty())
        return false;
    m_ws.prompter().message(problem, Prompter::Kind::InputCheck);
    emit focusRequested(focus);
    return true;
}

void SiteSearch::CmdGetURL_Click()
{
    // A start inside a running run would empty SiteList under it, or interleave two scans in EmailList.
    if (m_active || m_ws.runActive()) {
        m_ws.prompter().message(
            QStringLiteral("正在采集中，请等这次采集结束后再开始搜索。"), Prompter::Kind::Application);
        return;
    }
    if (text(Box::SearchUrl).isEmpty()) {
        m_ws.prompter().message(QStringLiteral("请输入搜索关键字或网址"), Prompter::Kind::InputCheck);
        emit focusRequested(QStringLiteral("Text1"));
        return;
    }
    if (pageBoxFails(Box::FirstPage, QStringLiteral("请输入提取开始的页数"), QStringLiteral("Text3")))
        return;
    if (pageBoxFails(Box::LastPage, QStringLiteral("请输入提取结束的页数"), QStringLiteral("Text4")))
        return;
    HarvestSites();
}

void SiteSearch::HarvestSites()
{
    m_ws.siteList().clear();
    const int last = pageNumber(text(Box::LastPage)).value_or(0);
    const int first = pageNumber(text(Box::FirstPage)).value_or(0);
    if (first > last) {
        emit harvestFinished();
        return;
    }
    ++m_generation;
    m_active = true;
    m_scanning = false;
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
    m_reply = GetHtml(m_ws.fetcher(), url, this, [this, generation](const QString& pageText) {
        if (m_active && generation == m_generation)
            pageFetched(pageText);
    });
}

void SiteSearch::pageFetched(const QString& pageText)
{
    m_reply = nullptr;
    QString area = cutResultArea(pageText, ResultStartMarker, ResultEndMarker);
    area = deleteExcluded(area, ExcludedPrefixes);
    const QStringList sites = siteLinks(ExtractLinks(area).value_or(QString()));
    if (!sites.isEmpty())
        m_ws.siteList().append(sites);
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
    const int count = m_ws.siteList().count();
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
    UrlListModel& sites = m_ws.siteList();
    QStringList list = sites.texts();
    const qsizetype before = list.size();
    RemoveListDups(list, true);
    if (list.size() != before)
        sites.setTexts(list);
    setSiteStatus(QStringLiteral("完成网站搜索,共") + QString::number(sites.count()) + QStringLiteral("个..."));
    emit sitesHarvested();
    m_scanning = true;
    const quint64 generation = m_generation;
    m_ws.scans().ScanSites([this, generation] {
        if (m_active && generation == m_generation)
            endRun();
    });
}

void SiteSearch::endRun()
{
    m_active = false;
    m_scanning = false;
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
    if (m_scanning)
        m_ws.scans().abort();
    m_scanning = false;
}

void SiteSearch::setSiteStatus(const QString& text)
{
    if (text == m_siteStatus)
        return;
    m_siteStatus = text;
    emit siteStatusChanged(text);
}
