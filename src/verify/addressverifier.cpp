#include "addressverifier.h"

#include "addresssyntax.h"
#include "domainverifier.h"

#include <QTimer>

VerifyFlags FlagRules::flagsOf(const QString& address, const AddressParts* parts) const
{
    VerifyFlags flags;
    if (parts) {
        if (providers && providers->disposable.covers(parts->domain))
            flags |= VerifyFlag::Disposable;
        if (providers && providers->free.covers(parts->domain))
            flags |= VerifyFlag::Free;
        for (const QString& role : roles) {
            if (parts->local.compare(role, Qt::CaseInsensitive) == 0) {
                flags |= VerifyFlag::Role;
                break;
            }
        }
    }
    if (known && known->contains(address))
        flags |= VerifyFlag::Known;
    return flags;
}

AddressVerifier::AddressVerifier(DomainVerifier& domains, FlagRules rules, QObject* parent)
    : QObject(parent)
    , m_domains(domains)
    , m_rules(std::move(rules))
{
    connect(&m_domains, &DomainVerifier::verdictReady, this, &AddressVerifier::onDomain);
}

qint64 AddressVerifier::add(const QString& address)
{
    const qint64 index = added();
    Entry entry;
    entry.verdict.address = address;
    const std::optional<AddressParts> parts = splitAddress(address);
    entry.verdict.flags = m_rules.flagsOf(address, parts ? &*parts : nullptr);
    if (!parts) {
        entry.verdict.status = VerifyStatus::BadSyntax;
        m_entries.push_back(std::move(entry));
        scheduleFlush();
        return index;
    }
    if (const DomainVerdict* known = m_domains.verdict(parts->domain)) {
        entry.verdict.status = known->status;
        entry.verdict.mxHost = known->mxHost;
        m_entries.push_back(std::move(entry));
        scheduleFlush();
        return index;
    }
    entry.domain = parts->domain;
    m_entries.push_back(std::move(entry));
    QList<qint64>& waiting = m_waiting[parts->domain];
    waiting.append(index);
    if (waiting.size() == 1)
        m_domains.request(parts->domain);
    return index;
}

void AddressVerifier::onDomain(const QString& domain, const DomainVerdict& verdict)
{
    const QList<qint64> indexes = m_waiting.take(domain);
    if (indexes.isEmpty())
        return;
    for (qint64 index : indexes) {
        Entry& entry = m_entries[index - m_first];
        entry.verdict.status = verdict.status;
        entry.verdict.mxHost = verdict.mxHost;
        entry.domain.clear();
    }
    if (indexes.first() == m_first)
        flush();
}

void AddressVerifier::scheduleFlush()
{
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_flushQueued = false;
        flush();
    });
}

void AddressVerifier::flush()
{
    bool any = false;
    while (!m_entries.empty() && m_entries.front().domain.isEmpty()) {
        const Entry entry = std::move(m_entries.front());
        m_entries.pop_front();
        const qint64 index = m_first++;
        any = true;
        emit verified(index, entry.verdict);
    }
    if (any && m_entries.empty())
        emit drained();
}
