#pragma once

#include "dnsresolver.h"
#include "verifystatus.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <memory>

// Decides each domain's status once: the MX records, then an address of an exchange (by preference,
// A then AAAA), or without MX the domain's own A or AAAA (the implicit MX). A null MX (RFC 7505) is
// final. Any failure that leaves the answer open is `dns-error`, never a verdict on the domain.
// Verdicts are kept for the run, so every domain is asked once however many addresses share it.
class DomainVerifier : public QObject {
    Q_OBJECT
public:
    // Exchanges tried per domain before it is given up as `no-mail`.
    static constexpr int maxExchanges = 5;

    explicit DomainVerifier(std::unique_ptr<DnsResolver> resolver, QObject* parent = nullptr);
    ~DomainVerifier() override;

    // Asks for the verdict on `domain` (A-labels, lower case). It comes through verdictReady(), later
    // even when it is known already, and once however often the domain is asked for.
    void request(const QString& domain);
    // The verdict when it has been decided.
    const DomainVerdict* verdict(const QString& domain) const;
    // Verdicts decided earlier (a session's): the domains are not asked again.
    void preload(const QHash<QString, DomainVerdict>& verdicts);
    const QHash<QString, DomainVerdict>& verdicts() const { return m_verdicts; }

    // Stops every question; domains not decided get no verdict.
    void cancel();
    // Domains asked for and not decided yet.
    qsizetype pending() const { return m_jobs.size() + m_announce.size(); }
    DnsResolver& resolver() { return *m_resolver; }

signals:
    void verdictReady(const QString& domain, const DomainVerdict& verdict);
    // Nothing is pending any more.
    void idle();

private:
    struct Job;
    void askMx(Job* job);
    void onMx(Job* job, const DnsAnswer& answer);
    void askImplicit(Job* job, DnsResolver::Type type);
    void onImplicit(Job* job, DnsResolver::Type type, const DnsAnswer& answer);
    void askExchange(Job* job, DnsResolver::Type type);
    void onExchange(Job* job, DnsResolver::Type type, const DnsAnswer& answer);
    void decide(Job* job, VerifyStatus status, const QString& mxHost = {});
    void flushAnnouncements();

    std::unique_ptr<DnsResolver> m_resolver;
    QHash<QString, DomainVerdict> m_verdicts;
    QHash<QString, std::shared_ptr<Job>> m_jobs;
    QStringList m_announce; // known verdicts asked for again, told from the event loop
    bool m_announcing = false;
};
