#pragma once

#include "knownaddresses.h"
#include "providerlists.h"
#include "verifystatus.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>

class DomainVerifier;
struct AddressParts;

// How the flags beside a status are found.
struct FlagRules {
    const ProviderLists* providers = &ProviderLists::builtIn();
    QStringList roles; // local parts, compared without regard to case ([filter] role_addresses)
    const KnownAddresses* known = nullptr;

    VerifyFlags flagsOf(const QString& address, const AddressParts* parts) const;
};

// Verifies addresses through one DomainVerifier and hands the verdicts back in the order the
// addresses came, each as soon as it and every earlier one is decided.
class AddressVerifier : public QObject {
    Q_OBJECT
public:
    AddressVerifier(DomainVerifier& domains, FlagRules rules, QObject* parent = nullptr);

    // Queues `address`; its verdict comes through verified() with the index returned (from 0).
    qint64 add(const QString& address);
    qint64 added() const { return m_first + m_entries.size(); }
    qint64 handedOut() const { return m_first; }
    const FlagRules& rules() const { return m_rules; }

signals:
    void verified(qint64 index, const AddressVerdict& verdict);
    // Every address added so far has been handed out.
    void drained();

private:
    struct Entry {
        AddressVerdict verdict;
        QString domain; // empty once decided
    };
    void onDomain(const QString& domain, const DomainVerdict& verdict);
    void scheduleFlush();
    void flush();

    DomainVerifier& m_domains;
    FlagRules m_rules;
    std::deque<Entry> m_entries;
    qint64 m_first = 0; // the index of m_entries.front()
    QHash<QString, QList<qint64>> m_waiting; // domain → indexes of the entries waiting for it
    bool m_flushQueued = false;
};
