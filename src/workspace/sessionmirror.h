#pragma once

#include "search/harvestrequest.h"
#include "session/sessionstore.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

class Prompter;
class UrlListModel;
class EmailListModel;
class ScanRuns;
class HarvestBatch;

// Follows the lists, the rows, the status lines and the runs into the session file, so that a
// crash or a kill loses at most the page being read. Without an open file it does nothing; the
// lists then live in memory only.
class SessionMirror : public QObject {
    Q_OBJECT
public:
    SessionMirror(Prompter& prompter, UrlListModel& collectionUrls, UrlListModel& sites, EmailListModel& emails,
        ScanRuns& scans, QObject* parent = nullptr);
    ~SessionMirror() override;

    // The window's start: opens `path`, reports a damaged file (kept aside, a fresh session is
    // started), a file that is not ours or one that cannot be opened (the lists stay in memory
    // only), and restores the lists, the rows, the status lines and an interrupted collection scan
    // as paused. True when the store follows the lists from now on.
    bool open(const QString& path);
    // Opens `path` without restoring or reporting anything (qelvo-cli decides what to do with it).
    SessionOpenResult attach(const QString& path);
    std::optional<SessionContents> load();
    // Puts the stored lists, rows and (with `statusLines`) status lines into the models without
    // writing them back.
    void restore(const SessionContents& contents, bool statusLines = true);
    // A value kept in the session beside the status lines (the command that made it).
    void setValue(const QString& key, const QString& value);
    QString value(const QString& key) const { return m_values.value(key); }
    const QMap<QString, QString>& values() const { return m_values; }
    // Null without an open session.
    SessionStore* store() { return m_store.get(); }

    // The status lines as the window shows them; the store keeps the last ones.
    void followStatus(int line, const QString& text);
    // The site scan about to start at `firstPos` (from 1); the store records where it began.
    void siteScanStarting(qint64 firstPos) { m_siteFirstPos = firstPos; }
    // RemoveDups on the e-mail list, followed in the store by the rows it drops.
    void removeDuplicateEmails(bool exact);
    // Removes the e-mail rows at `rows` (indexes into the list as it stands), in the store too.
    void removeEmails(const QList<int>& rows);
    // A clear that can be undone: every row leaves the list, after any held before, and is kept
    // (in the store too) until restoreHeldEmails() puts them all back in front of the list's rows
    // or dropHeldEmails() forgets them.
    void holdEmails();
    void restoreHeldEmails();
    void dropHeldEmails();
    const QList<EmailHit>& heldEmails() const { return m_held; }
    // Follows the result pages and blocks of `batch` into the store.
    void followBatch(HarvestBatch& batch);
    // A new batch search begins with `request`: the pages and blocks of an earlier one are forgotten.
    void batchStarting(const HarvestRequest& request);
    // The batch search has ended (or the user will not go on with it).
    void batchEnded();
    // A batch search that open() found cut short (its request as kept, and how far it had come);
    // nullopt when there is none. Taken once.
    struct InterruptedBatch {
        QByteArray request;
        HarvestState state;
    };
    std::optional<InterruptedBatch> takeInterruptedBatch() { return std::exchange(m_interrupted, std::nullopt); }
    // The rows the batch's filter has dropped so far; kept with the next page's commit.
    void setDroppedRows(qint64 rows);
    // The program is closing, with the runs already aborted: a collection scan that was going on
    // is kept as paused, and the file is closed.
    void close(bool collectionWasActive);

signals:
    // restore() shows the stored status lines through this, while nothing is written back.
    void statusLinesRestored(const QString& status1, const QString& status2);
    // The held rows of an undoable clear came, went back or were forgotten.
    void heldEmailsChanged();

private:
    void connectModels();
    void markUrlsDirty(SessionRun run);
    void flushUrls();
    void emailsReset();
    void setRunState(SessionRun run, const SessionRunState& state);
    void pausedOrCompleted();
    void stored(bool ok);
    SessionContents contents() const;

    Prompter& m_prompter;
    UrlListModel& m_collectionUrls;
    UrlListModel& m_sites;
    EmailListModel& m_emails;
    ScanRuns& m_scans;

    std::unique_ptr<SessionStore> m_store;
    QString m_status[2];
    bool m_restoring = false; // the models are being filled from the store
    bool m_emailsMirrored = false; // a change to the e-mail list is written by its caller
    bool m_urlsDirty[2] = { false, false };
    bool m_flushPosted = false;
    bool m_failureReported = false;
    qint64 m_siteFirstPos = 1;
    QMap<QString, QString> m_values; // besides the status lines, for rewrite()
    QByteArray m_harvestRequest; // the batch search's, with what it has read, for rewrite()
    QList<SessionHarvestPage> m_harvestPages;
    QList<SessionHarvestBlock> m_harvestBlocks;
    std::optional<InterruptedBatch> m_interrupted;
    QList<EmailHit> m_held;
};
