#include "domainverifier.h"

#include <QTimer>
#include <algorithm>

struct DomainVerifier::Job {
    QString domain;
    QByteArray name;
    QList<DnsAnswer::Mx> exchanges;
    qsizetype next = 0; // the exchange being resolved
    bool sawFailure = false; // an exchange's lookup failed: "no exchange resolves" is not known
};

DomainVerifier::DomainVerifier(std::unique_ptr<DnsResolver> resolver, QObject* parent)
    : QObject(parent)
    , m_resolver(std::move(resolver))
{
}

DomainVerifier::~DomainVerifier()
{
    // The resolver goes first: its pending callbacks hold pointers to the jobs.
    m_resolver.reset();
}

void DomainVerifier::request(const QString& domain)
{
    if (m_jobs.contains(domain))
        return;
    if (m_verdicts.contains(domain)) {
        if (!m_announce.contains(domain))
            m_announce.append(domain);
        if (!m_announcing) {
            m_announcing = true;
            QTimer::singleShot(0, this, &DomainVerifier::flushAnnouncements);
        }
        return;
    }
    auto job = std::make_shared<Job>();
    job->domain = domain;
    job->name = domain.toLatin1();
    m_jobs.insert(domain, job);
    askMx(job.get());
}

const DomainVerdict* DomainVerifier::verdict(const QString& domain) const
{
    const auto it = m_verdicts.constFind(domain);
    return it == m_verdicts.constEnd() ? nullptr : &it.value();
}

void DomainVerifier::preload(const QHash<QString, DomainVerdict>& verdicts)
{
    for (auto it = verdicts.begin(); it != verdicts.end(); ++it) {
        if (!m_jobs.contains(it.key()))
            m_verdicts.insert(it.key(), it.value());
    }
}

void DomainVerifier::cancel()
{
    m_resolver->cancelAll();
    m_jobs.clear();
    m_announce.clear();
}

void DomainVerifier::flushAnnouncements()
{
    m_announcing = false;
    const QStringList domains = std::exchange(m_announce, {});
    for (const QString& domain : domains) {
        if (const DomainVerdict* known = verdict(domain))
            emit verdictReady(domain, *known);
    }
    if (m_jobs.isEmpty() && m_announce.isEmpty() && !domains.isEmpty())
        emit idle();
}

void DomainVerifier::askMx(Job* job)
{
    m_resolver->query(job->name, DnsResolver::Type::Mx, [this, job](const DnsAnswer& a) { onMx(job, a); });
}

void DomainVerifier::onMx(Job* job, const DnsAnswer& answer)
{
    switch (answer.outcome) {
    case DnsAnswer::Outcome::NxDomain:
        return decide(job, VerifyStatus::NoDomain);
    case DnsAnswer::Outcome::Failed:
        return decide(job, VerifyStatus::DnsError);
    case DnsAnswer::Outcome::NoData:
        return askImplicit(job, DnsResolver::Type::A);
    case DnsAnswer::Outcome::Records:
        break;
    }
    QList<DnsAnswer::Mx> exchanges;
    for (const DnsAnswer::Mx& mx : answer.mx) {
        if (!mx.exchange.isEmpty() && !std::any_of(exchanges.cbegin(), exchanges.cend(), [&](const DnsAnswer::Mx& e) {
                return e.exchange == mx.exchange;
            }))
            exchanges.append(mx);
    }
    // "." as the only exchange says the domain takes no mail. A null MX beside real ones is a
    // misconfiguration that senders pass over: the real ones are tried.
    if (exchanges.isEmpty())
        return decide(job, VerifyStatus::NullMx);
    std::stable_sort(exchanges.begin(), exchanges.end(),
        [](const DnsAnswer::Mx& a, const DnsAnswer::Mx& b) { return a.preference < b.preference; });
    if (exchanges.size() > maxExchanges)
        exchanges.resize(maxExchanges);
    job->exchanges = exchanges;
    askExchange(job, DnsResolver::Type::A);
}

void DomainVerifier::askImplicit(Job* job, DnsResolver::Type type)
{
    m_resolver->query(
        job->name, type, [this, job, type](const DnsAnswer& a) { onImplicit(job, type, a); }, true);
}

void DomainVerifier::onImplicit(Job* job, DnsResolver::Type type, const DnsAnswer& answer)
{
    switch (answer.outcome) {
    case DnsAnswer::Outcome::Records:
        return decide(job, VerifyStatus::OkImplicit);
    case DnsAnswer::Outcome::NxDomain:
        // The MX question found the name, this one not: the answers disagree.
        return decide(job, VerifyStatus::DnsError);
    case DnsAnswer::Outcome::Failed:
        return decide(job, VerifyStatus::DnsError);
    case DnsAnswer::Outcome::NoData:
        if (type == DnsResolver::Type::A)
            return askImplicit(job, DnsResolver::Type::Aaaa);
        return decide(job, VerifyStatus::NoMail);
    }
}

void DomainVerifier::askExchange(Job* job, DnsResolver::Type type)
{
    const QByteArray name = job->exchanges.at(job->next).exchange.toLatin1();
    m_resolver->query(
        name, type, [this, job, type](const DnsAnswer& a) { onExchange(job, type, a); }, true);
}

void DomainVerifier::onExchange(Job* job, DnsResolver::Type type, const DnsAnswer& answer)
{
    if (answer.outcome == DnsAnswer::Outcome::Records)
        return decide(job, VerifyStatus::Ok, job->exchanges.at(job->next).exchange);
    if (answer.outcome == DnsAnswer::Outcome::NoData && type == DnsResolver::Type::A)
        return askExchange(job, DnsResolver::Type::Aaaa);
    if (answer.outcome == DnsAnswer::Outcome::Failed)
        job->sawFailure = true;
    if (++job->next < job->exchanges.size())
        return askExchange(job, DnsResolver::Type::A);
    decide(job, job->sawFailure ? VerifyStatus::DnsError : VerifyStatus::NoMail);
}

void DomainVerifier::decide(Job* job, VerifyStatus status, const QString& mxHost)
{
    const QString domain = job->domain;
    const DomainVerdict verdict { status, mxHost };
    m_verdicts.insert(domain, verdict);
    // The job dies here; nothing of it is used after.
    m_jobs.remove(domain);
    emit verdictReady(domain, verdict);
    if (m_jobs.isEmpty() && m_announce.isEmpty())
        emit idle();
}
