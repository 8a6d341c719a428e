#pragma once

#include "pagescan.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <map>
#include <memory>

class Workspace;
class FetchReply;
struct FetchResult;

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
    enum class Kind { Collection, Sites };

    // One page of the run, fetched ahead of the position being committed.
    struct Slot {
        QString url; // the row text the page was fetched for
        quint64 id = 0;
        bool ready = false;
        bool secondFetch = false;
        QPointer<FetchReply> reply;
        QList<EmailHit> hits;
    };

    struct Run {
        Kind kind = Kind::Collection;
        qint64 pos = 1; // the position being worked on, from 1
        bool waiting = false; // "正在扫描" is shown and the run waits for this position's page
        bool committed = false; // the rows of `pos` are in EmailList
        std::map<qint64, Slot> pages; // by position
        std::function<void()> finished;
    };

    void setCommand5Caption(const QString& caption);
    int listCount() const;
    QString listText(qint64 pos) const;

    bool alive(quint64 serial) const;
    void startRun(Kind kind, qint64 firstPos, std::function<void()> finished);
    void post(void (ScanRuns::*step)());
    void stepStart();
    void stepShow();
    void stepCommit();
    void stepAfter();
    void complete();
    void endRun();

    void topUp();
    void issue(qint64 pos, const QString& url, bool secondFetch);
    void dropSlot(qint64 pos);
    void fetched(quint64 id, const FetchResult& result);
    void processed(quint64 id, PageScan::Outcome outcome);
    Slot* findSlot(quint64 id, qint64* pos);

    Workspace& m_ws;
    QString m_command5Caption = QStringLiteral("搜邮件");
    bool m_scanRunning = false;
    qint64 m_scanResumeIndex = 0;

    std::unique_ptr<Run> m_run;
    quint64 m_runSerial = 0; // steps posted for an earlier run do nothing
    quint64 m_nextSlotId = 1;
    QThreadPool m_workers;
};
