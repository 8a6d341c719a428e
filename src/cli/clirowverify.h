#pragma once

#include "clioutput.h"
#include "cliverifyoptions.h"
#include "verify/addressverifier.h"
#include "verify/verifystatus.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <memory>
#include <optional>

class AddressVerifier;
class DomainVerifier;
class EmailListModel;
class SessionMirror;

namespace Cli {

// The rows of a scan or search checked against the known addresses (--known) and, with --verify,
// verified over DNS as they are committed. Domain verdicts are kept in the run's session, so that
// a resumed run asks no domain again.
class RowVerification : public QObject {
    Q_OBJECT
public:
    RowVerification(const VerifyOptions& options, bool verify, QStringList roles);
    ~RowVerification() override;

    bool verifies() const { return m_verify; }
    bool active() const { return m_verify || !m_options.knownPaths.isEmpty(); }

    // Sets up the resolver. False with `error` when it cannot be.
    bool prepare(QString* error);
    // Reads the --known lists. False with `error` ("PATH: why") when a list cannot be read.
    bool loadKnown(QString* error) { return m_options.loadKnown(error); }
    // The known addresses as a session keeps them (KnownAddresses::sessionValue), or taken from it.
    QString knownValue() const { return m_options.known.sessionValue(); }
    void takeKnown(const QString& value) { m_options.known.addSessionValue(value); }
    qsizetype knownCount() const { return m_options.known.size(); }
    // Verdicts that `session` holds from the run before (a resume).
    void takeVerdictsFrom(SessionMirror& session);
    // Keeps every new verdict in `session` too.
    void keepVerdictsIn(SessionMirror* session) { m_session = session; }
    // Verifies the rows of `list` as they come in.
    void follow(const EmailListModel& list);
    // Whether rows that have come still wait for their verdicts; allDecided() says when none does.
    bool waiting() const;

    // The verdict on `address` (status DnsError for none); flags known, disposable, free, role.
    AddressVerdict verdict(const QString& address) const;
    bool leftOut(const QString& address) const;
    bool leavesOutKnown() const { return m_options.skipKnown; }
    // Whether the verdict on `address` is in (always, when only --known is asked).
    bool decided(const QString& address) const;

signals:
    void verdictsArrived();
    void allDecided();

public:
    // One output line for a row with its verdict (tsv: status, flags, MX host after the row's
    // columns; jsonl: the keys status, flags, mx).
    QByteArray formatRow(const EmailHit& hit, Format format) const;
    // "共N个邮箱，可收信M个，其中已有K个" for the rows of a run.
    QString endText(const QList<EmailHit>& rows) const;

private:
    void add(const QString& address);

    VerifyOptions m_options;
    bool m_verify;
    FlagRules m_rules;
    std::unique_ptr<DomainVerifier> m_domains;
    std::unique_ptr<AddressVerifier> m_verifier;
    QHash<QString, AddressVerdict> m_verdicts; // by address as written
    QSet<QString> m_pending; // asked, no verdict yet
    SessionMirror* m_session = nullptr;
};

} // namespace Cli
