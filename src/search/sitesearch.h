#pragma once

#include "currentprofile.h"
#include "engineconfig.h"
#include "engineprofile.h"
#include "searchrequest.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class PageFetcher;
class Prompter;
class ResultPageStep;
struct ResultPageOutcome;
class UrlListModel;

// What an engine button fills in for a keyword: the boxes' texts and how the engine's pages are read.
struct EngineChoice {
    QString searchUrl;
    QString firstPage;
    QString lastPage;
    CurrentProfile current; // valid: the current interface; else the classic pages, read in `area`
    ClassicArea area;
};

// The search-engine panel's state (the keyword, the search URL, the page boxes, the status label, the
// chosen engine and its markers and excluded prefixes, or its current interface) and the single
// search's run over a SearchRequest. A classic engine's pages are asked for 10 ms apart; a current
// interface's pages one at a time with the profile's random wait between them, and the run stops
// turning pages at a verification page or an unreadable one. Each page is read by ResultPageStep.
// The window binds its text boxes to these texts both ways; the run reads only its request, whose
// edits the boxes give while the run goes on. When the harvest has its sites it emits
// `sitesHarvested`; whoever owns the site scan runs it and calls `siteScanEnded` after it.
class SiteSearch : public QObject {
    Q_OBJECT
public:
    enum class Box { Keyword, SearchUrl, FirstPage, LastPage };
    Q_ENUM(Box)

    // A start-search check that failed: what the user is told, and the box that gets the focus.
    struct Refusal {
        Box box;
        QString message;
    };
    // An engine button without a keyword.
    static std::optional<Refusal> checkKeyword(const QString& keyword);
    // The start-search checks of the boxes as typed, in their order; nullopt when all pass.
    static std::optional<Refusal> checkBoxes(
        const QString& searchUrl, const QString& firstPage, const QString& lastPage);
    // What engine 0..5's button fills in for `keyword` with the interface that `config` names;
    // nullopt for an engine that cannot be chosen.
    static std::optional<EngineChoice> engineChoice(int engine, const EngineConfig& config, const QString& keyword);
    // The search of checked boxes: their page numbers, and the engine's reading.
    static SearchRequest request(const EngineChoice& checked);

    // `configPath` is the qelvo.ini that loadEngineConfig() reads.
    SiteSearch(
        PageFetcher& fetcher, UrlListModel& sites, Prompter& prompter, QString configPath, QObject* parent = nullptr);
    ~SiteSearch() override;

    QString text(Box box) const;
    void setText(Box box, const QString& text); // emits textChanged when it differs

    QString siteStatus() const { return m_siteStatus; }

    // The batch the panel holds: the keywords of the 批量关键字 editor (empty: the keyword box's) and
    // the engines ticked, in engine order (empty: the engine buttons' single search).
    QStringList batchKeywords() const { return m_batchKeywords; }
    void setBatchKeywords(const QStringList& keywords);
    QList<int> batchEngines() const { return m_batchEngines; }
    void setBatchEngine(int engine, bool ticked);
    int selectedEngine() const { return m_selectedEngine; } // -1 before any engine button

    // The chosen engine's result area markers and the prefixes deleted from it.
    QString resultStartMarker() const { return m_startMarker; }
    QString resultEndMarker() const { return m_endMarker; }
    QString excludedPrefixes() const { return m_excluded; }
    // The chosen engine's current interface; not valid when the classic one is used (or none was chosen).
    const CurrentProfile& currentProfile() const { return m_current; }
    // The result page at which the last harvest met a verification page; 0 when it did not.
    qint64 blockedPage() const { return m_blockedPage; }

    // Reads qelvo.ini in the program's directory. The window calls it once at start-up; the first engine
    // button calls it when nobody did. A malformed file is reported through the Prompter and the defaults
    // stay; returns false then.
    bool loadEngineConfig();
    bool loadEngineConfig(const QString& path);
    // Replaces the engine settings without reading a file (qelvo-cli --config, tests).
    void setEngineConfig(const EngineConfig& config);
    const EngineConfig& engineConfig() const { return m_config; }
    // Reads qelvo.ini unless the settings were loaded or set already.
    void ensureEngineConfig();
    // Built-in engine 0..3 with the current settings.
    EngineProfile profile(int engine) const;

    // Engines 0..5 (Baidu, Google, Yahoo, Sogou, 360, Bing), with the interface that the settings name.
    // An engine that is not usable is refused.
    void chooseEngine(int engine);
    // The search that the boxes hold, whose edits during the run the run follows; nullopt, after
    // saying why and giving the focus to the box, when a check fails.
    std::optional<SearchRequest> boxesRequest();
    // Checks the boxes, then harvests the result pages. The caller refuses a start while a run is active.
    void startHarvest();
    // Harvests the result pages of `request` into the site list.
    void start(const SearchRequest& request);
    // True from the start of a harvest until its site scan has ended.
    bool isHarvesting() const { return m_active; }

    // The site scan that followed `sitesHarvested` has ended: the whole run is over.
    void siteScanEnded();
    // Ends the harvest at once (the owner ends its site scan).
    void abort();

signals:
    void textChanged(SiteSearch::Box box, const QString& text);
    void siteStatusChanged(const QString& text);
    void batchKeywordsChanged(const QStringList& keywords);
    void batchEnginesChanged(const QList<int>& engines);
    void selectedEngineChanged(int engine);
    // Give the input focus to the box that the last message was about.
    void focusRequested(SiteSearch::Box box);
    // Select this entry of SiteList (-1: none).
    void siteSelectionRequested(int row);
    // The harvest asks for result page `page` (the window's progress shows it).
    void harvestPageStarted(qint64 page);
    // Harvesting of result pages ended; the site scan starts next.
    void sitesHarvested();
    // The whole run (harvest and site scan) ended; also emitted when the first page lies beyond the last.
    void harvestFinished();

private:
    void refreshChosenEngine();
    void refuse(const Refusal& refusal);
    bool refusedWhileActive();
    void later(int msec, void (SiteSearch::*step)());
    void startPage();
    void addSites(const QStringList& sites);
    void pageRead(const ResultPageOutcome& outcome);
    void afterPause();
    void pageDone(bool stop);
    void nextPage();
    bool reachedLastPage() const;
    void stopPaging(const QString& reason, bool blocked);
    void finishHarvest();
    void setSiteStatus(const QString& text);

    UrlListModel& m_sites;
    Prompter& m_prompter;
    QString m_configPath;
    QString m_texts[4];
    QString m_startMarker;
    QString m_endMarker;
    QString m_excluded;
    CurrentProfile m_current;
    QString m_siteStatus;
    QStringList m_batchKeywords;
    QList<int> m_batchEngines;
    int m_selectedEngine = -1;
    EngineConfig m_config;
    bool m_configLoaded = false;

    bool m_active = false;
    // Bumped by every start and abort, so that a timer or reply of an ended run does nothing.
    quint64 m_generation = 0;
    SearchRequest m_request;
    qint64 m_page = 0;
    ResultPageStep* m_step = nullptr;
    QElapsedTimer m_pauseClock;
    QSet<QString> m_seenSites;
    QString m_stopReason; // why the run stopped turning pages early: "第N页：…"
    qint64 m_blockedPage = 0;
};
