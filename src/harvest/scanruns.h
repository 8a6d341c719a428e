#pragma once

#include <QObject>
#include <QString>
#include <functional>

class Workspace;

// The two e-mail scan runs (over CollectionUrlList, over SiteList) and the duplicate removal.
// Runs are state machines on the event loop: every yield point is a return to the loop.
class ScanRuns : public QObject {
    Q_OBJECT
public:
    explicit ScanRuns(Workspace& workspace, QObject* parent = nullptr);
    ~ScanRuns() override;

    // Command5: starts ScanCollectionUrls, asks it to pause, or resumes it.
    void Command5_Click();
    // Walks SiteList; `finished` runs once when the site scan has ended (also when it had nothing to do).
    void ScanSites(std::function<void()> finished);
    // Command3: removes duplicate addresses from EmailList and shows the remaining count.
    void Command3_Click();

    QString command5Caption() const { return m_command5Caption; }
    bool scanRunning() const { return m_scanRunning; }
    qint64 scanResumeIndex() const { return m_scanResumeIndex; }
    // True while either run is working.
    bool isActive() const;
    // Ends every run at once and aborts its requests; nothing more is appended or shown.
    void abort();

signals:
    void command5CaptionChanged(const QString& caption);
    void collectionScanCompleted();
    void collectionScanPaused();
    void siteScanCompleted();
    // A page's rows were appended (the list view may show its end).
    void emailRowsAppended();
    void activeChanged(bool active);

private:
    void setCommand5Caption(const QString& caption);

    Workspace& m_ws;
    QString m_command5Caption = QStringLiteral("搜邮件");
    bool m_scanRunning = false;
    qint64 m_scanResumeIndex = 0;
};
