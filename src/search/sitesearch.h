#pragma once

#include <QObject>
#include <QString>

class Workspace;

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

    // glowbutton2..glowbutton5 are engines 0..3.
    void chooseEngine(int engine);
    // CmdGetURL "开始搜索": checks the boxes, then runs HarvestSites.
    void CmdGetURL_Click();
    bool isHarvesting() const;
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
    // The whole run (harvest and site scan) ended.
    void harvestFinished();

private:
    Workspace& m_ws;
    QString m_texts[4];
    QString m_siteStatus;
    int m_selectedEngine = -1;
};
