#pragma once

#include "harvest/exportwriters.h"
#include "models/emailhit.h"
#include "verify/knownaddresses.h"
#include "verify/verifystatus.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class AddressVerifier;
class DomainVerifier;
class EmailListView;
class Workspace;

// The window's verification of the e-mail list: 验证邮箱 asks DNS about the rows (the selection, or
// every row) with a progress dialog that can cancel, fills the column 验证 as answers come, and
// filters the view by the outcome; 导入已有邮箱 loads the addresses a user has already, which are
// marked 已有 and can be hidden. Domain verdicts and the known addresses are kept in the window's
// session, so a domain is asked once however often its rows are verified, across restarts too.
class EmailVerification : public QObject {
    Q_OBJECT
public:
    // What the view shows by verdict.
    enum class Show { All, Deliverable, Undeliverable, DnsError, Known, New };

    EmailVerification(Workspace& ws, EmailListView& view);
    ~EmailVerification() override;

    // Verifies the list's rows `rows` (every row when empty). False, after saying why, when the
    // resolver cannot be set up.
    bool verifyRows(const QList<int>& rows);
    bool isRunning() const;
    void cancel();
    // Adds the addresses of `path` to the known ones (kept in the session); false with `error` when
    // it cannot be read.
    bool importKnown(const QString& path, QString* error);
    const KnownAddresses& known() const { return m_known; }

    void setShow(Show show);
    Show show() const { return m_show; }
    // The rows of the list that can receive mail (and are not known, while known ones are hidden).
    QList<int> deliverableRows() const;
    // While only new rows are shown (and addresses are known), the list's rows without the known
    // ones: what the window's export writes then; otherwise nullopt.
    std::optional<QList<EmailHit>> newRows() const;
    // "，其中已有K个" for the list's rows while known addresses are loaded; else empty.
    QString knownNote() const;
    // The columns 验证 and 标记 of the CSV and XLSX exports once rows have been verified or known
    // addresses loaded; none before.
    ExportWriters::ExtraColumns exportColumns() const;
    // Asks for a file and writes the deliverable rows to it (text, CSV or XLSX by its suffix).
    bool exportDeliverable();

    // The cell of the column 验证 for `address`.
    QString cellText(const QString& address) const;
    // The status of a domain (as 域名统计 lists it), with the exchange that resolved.
    QString domainText(const QString& domain) const;
    const AddressVerdict* verdict(const QString& address) const;
    QProgressDialog* progress() const { return m_progress; }

signals:
    void finished();

private:
    void showColumn();
    void makeVerifier();
    bool accepts(int row) const;
    void verdictCame(const AddressVerdict& verdict);
    void refresh();

    Workspace& m_ws;
    EmailListView& m_view;
    KnownAddresses m_known;
    std::unique_ptr<DomainVerifier> m_domains;
    std::unique_ptr<AddressVerifier> m_verifier;
    QHash<QString, AddressVerdict> m_verdicts; // by address as written
    QHash<QString, bool> m_pending; // asked, not answered yet
    qint64 m_asked = 0;
    qint64 m_answered = 0;
    Show m_show = Show::All;
    QPointer<QProgressDialog> m_progress;
    QTimer m_refresh; // the column and the filter follow the answers a few times a second
};
