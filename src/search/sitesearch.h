#pragma once

#include "currentprofile.h"
#include "engineconfig.h"
#include "engineprofile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class FetchReply;
struct FetchResult;
class PageFetcher;
class Prompter;
class UrlListModel;

// The search-engine panel's state (the keyword, the search URL, the page boxes, the status label, the
// chosen engine and its markers and excluded prefixes, or its current interface) and the harvest of
// sites from result pages. A classic engine's pages are asked for 10 ms apart and read between their
// markers; a current interface's pages one at a time with the profile's random wait between them, read
// by ResultParser, and the harvest stops turning pages at a verification page or an unreadable one.
// The window binds its text boxes to these texts both ways; the run reads them afresh where it must.
// When the harvest has its sites it emits `sitesHarvested`; whoever owns the site scan runs it and
// calls `siteScanEnded` after it.
class SiteSearch : public QObject {
    Q_OBJECT
public:
    enum class Box { Keyword, SearchUrl, FirstPage, LastPage };
    Q_ENUM(Box)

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
    // Checks the boxes, then harvests the result pages. The caller refuses a start while a run is active.
    void startHarvest();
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
    bool pageBoxFails(Box box, const QString& emptyMessage);
    void harvestSites();
    void later(int msec, void (SiteSearch::*step)());
    void startPage();
    void pageFetched(const QString& pageText);
    void afterPause();
    void pageDone(bool stop);
    void nextPage();
    bool reachedLastPage() const;
    void startCurrentPage();
    void currentPageFetched(const FetchResult& result);
    void resolveNextRedirect();
    void redirectFetched(const QString& url, const FetchResult& result);
    void addSites(const QStringList& sites);
    void stopPaging(const QString& reason, bool blocked);
    void finishHarvest();
    void setSiteStatus(const QString& text);

    PageFetcher& m_fetcher;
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
    int m_lastPage = 0;
    qint64 m_page = 0;
    QPointer<FetchReply> m_reply;
    QElapsedTimer m_pauseClock;
    // The current interface of the run, taken at its start; not valid for a classic run.
    CurrentProfile m_run;
    QSet<QString> m_seenSites;
    QStringList m_redirects; // of the current page, still to be followed
    QString m_stopReason; // why the run stopped turning pages early: "第N页：…"
    qint64 m_blockedPage = 0;
};
