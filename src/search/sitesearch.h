#pragma once

#include "engineconfig.h"
#include "engineprofile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class Workspace;
class FetchReply;

// The search-engine panel's state (the boxes Text1..Text4, the site-search status label, the chosen
// engine, the module state of markers and excluded prefixes) and the site harvesting run.
// The window binds its text boxes to these texts both ways; the run reads them afresh where it must.
class SiteSearch : public QObject {
    Q_OBJECT
public:
    enum class Box { Keyword, SearchUrl, FirstPage, LastPage }; // Text1, Text2, Text3, Text4

    explicit SiteSearch(Workspace& workspace, QObject* parent = nullptr);
    ~SiteSearch() override;

    QString text(Box box) const;
    void setText(Box box, const QString& text); // emits textChanged when it differs

    QString siteStatus() const { return m_siteStatus; }
    int selectedEngine() const { return m_selectedEngine; } // -1 before any engine button

    QString ResultStartMarker;
    QString ResultEndMarker;
    QString ExcludedPrefixes;

    // Reads qelvo.ini in the program's directory. The window calls it once at start-up; the first engine
    // button calls it when nobody did. A malformed file is reported through the Prompter and the defaults
    // stay; returns false then.
    bool loadEngineConfig();
    bool loadEngineConfig(const QString& path);
    // Replaces the engine settings without reading a file (qelvo-cli --config, tests).
    void setEngineConfig(const EngineConfig& config);
    const EngineConfig& engineConfig() const { return m_config; }
    // Built-in engine 0..3 with the current settings.
    EngineProfile profile(int engine) const;

    // glowbutton2..glowbutton5 are engines 0..3. An engine that is not usable is refused.
    void chooseEngine(int engine);
    // CmdGetURL "开始搜索": checks the boxes, then runs HarvestSites. Refused while any run is active.
    void CmdGetURL_Click();
    bool isHarvesting() const { return m_active; }
    // Ends the harvest (and its site scan) at once.
    void abort();

signals:
    void textChanged(SiteSearch::Box box, const QString& text);
    void siteStatusChanged(const QString& text);
    void selectedEngineChanged(int engine);
    // Give the input focus to the control with this object name ("Text1", "Text3", "Text4").
    void focusRequested(const QString& objectName);
    // Select this entry of SiteList (-1: none).
    void siteSelectionRequested(int row);
    // Harvesting of result pages ended; the site scan starts next.
    void sitesHarvested();
    // The whole run (harvest and site scan) ended; also emitted when the first page lies beyond the last.
    void harvestFinished();

private:
    bool pageBoxFails(Box box, const QString& emptyMessage, const QString& focus);
    void HarvestSites();
    void later(int msec, void (SiteSearch::*step)());
    void startPage();
    void pageFetched(const QString& pageText);
    void afterPause();
    void finishHarvest();
    void endRun();
    void setSiteStatus(const QString& text);
    void ensureEngineConfig();

    Workspace& m_ws;
    QString m_texts[4];
    QString m_siteStatus;
    int m_selectedEngine = -1;
    EngineConfig m_config;
    bool m_configLoaded = false;

    bool m_active = false;
    bool m_scanning = false;
    // Bumped by every start and abort, so that a timer or reply of an ended run does nothing.
    quint64 m_generation = 0;
    int m_lastPage = 0;
    qint64 m_page = 0;
    QPointer<FetchReply> m_reply;
    QElapsedTimer m_pauseClock;
};
