#pragma once

#include "demosite.h"
#include "signalcleanup.h"
#include "tasks/taskrecord.h"

#include <QString>
#include <QTemporaryDir>

class Workspace;

// What `qelvo --demo` and `qelvo-cli demo` share: the demo site and a temporary program directory
// holding the demo's nr.ini (one task over the site's listing) and qelvo.ini (Baidu's current
// interface pointed at the site). The user's own files and session are never opened; the directory
// goes when the session does, and when Ctrl+C or SIGTERM ends the program.
class DemoSession {
public:
    DemoSession();
    ~DemoSession();

    // Starts the site and writes the two files. False with `error` when either fails.
    bool start(QString* error);

    DemoSite& site() { return m_site; }
    const DemoSite& site() const { return m_site; }
    // The directory to run the program in.
    QString programDir() const;
    QString taskFilePath() const;
    QString engineConfigPath() const;

    // The task over the listing: its URL template with "[page]", one page more than the listing has,
    // so that the last one is a page that is gone.
    TaskRecord listingTask() const;
    static QString keyword();
    // The search engine the demo's qelvo.ini points at the site.
    static QString engineName();
    // The last result page the site has.
    static constexpr int resultPages = 2;

    // The window's part, after its start-up has read the two files: the task's URLs generated, the
    // keyword in the search panel and the engine chosen, so that 搜邮件 and 开始搜索 work at once.
    void prepare(Workspace& ws) const;
    // The window title of a demo run.
    static QString windowTitle(const QString& title);

    // Lines that say what the site answered to the requests from `fromIndex` on: pages answered,
    // those that failed (their status) and those that were slow.
    QStringList outcomeSummary(qsizetype fromIndex = 0) const;

private:
    void keepSiteOffProxy() const;

    QTemporaryDir m_dir;
    DemoSite m_site;
    SignalCleanup m_removeOnSignal;
};
