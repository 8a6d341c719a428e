#include "clirowverify.h"

#include "models/emaillistmodel.h"
#include "verify/addresssyntax.h"
#include "verify/domainverifier.h"
#include "verify/verdictstore.h"
#include "workspace/sessionmirror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Cli {

RowVerification::RowVerification(const VerifyOptions& options, bool verify, QStringList roles)
    : m_options(options)
    , m_verify(verify)
{
    m_rules.roles = std::move(roles);
    m_rules.known = &m_options.known;
}

RowVerification::~RowVerification()
{
    // The address verifier listens to the domain verifier: it goes first.
    m_verifier.reset();
    m_domains.reset();
}

bool RowVerification::prepare(QString* error)
{
    if (!m_verify)
        return true;
    std::unique_ptr<DnsResolver> resolver = DnsResolver::create(m_options.settings, error);
    if (!resolver)
        return false;
    m_domains = std::make_unique<DomainVerifier>(std::move(resolver));
    m_verifier = std::make_unique<AddressVerifier>(*m_domains, m_rules);
    connect(m_verifier.get(), &AddressVerifier::drained, this, &RowVerification::allDecided);
    connect(m_verifier.get(), &AddressVerifier::verified, this, [this](qint64, const AddressVerdict& v) {
        m_verdicts.insert(v.address, v);
        m_pending.remove(v.address);
        emit verdictsArrived();
    });
    connect(m_domains.get(), &DomainVerifier::verdictReady, this,
        [this](const QString& domain, const DomainVerdict& verdict) {
            if (m_session && VerdictStore::keeps(verdict))
                m_session->setValue(VerdictStore::key(domain), VerdictStore::value(verdict));
        });
    return true;
}

void RowVerification::takeVerdictsFrom(SessionMirror& session)
{
    if (!m_domains)
        return;
    m_domains->preload(VerdictStore::read(session.values()));
}

void RowVerification::follow(const EmailListModel& list)
{
    if (!m_verifier)
        return;
    for (const EmailHit& hit : list.rows())
        add(hit.address);
    connect(&list, &QAbstractItemModel::rowsInserted, this, [this, &list](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row)
            add(list.rows().at(row).address);
    });
}

void RowVerification::add(const QString& address)
{
    if (m_verdicts.contains(address))
        return;
    // Taken as pending until its verdict comes; an address that repeats is asked once.
    AddressVerdict pending;
    pending.address = address;
    pending.status = VerifyStatus::DnsError;
    m_verdicts.insert(address, pending);
    m_pending.insert(address);
    m_verifier->add(address);
}

bool RowVerification::waiting() const
{
    return m_verifier && m_verifier->handedOut() != m_verifier->added();
}

AddressVerdict RowVerification::verdict(const QString& address) const
{
    const auto it = m_verdicts.constFind(address);
    if (it != m_verdicts.constEnd())
        return it.value();
    AddressVerdict v;
    v.address = address;
    const std::optional<AddressParts> parts = splitAddress(address);
    v.flags = m_rules.flagsOf(address, parts ? &*parts : nullptr);
    return v;
}

bool RowVerification::decided(const QString& address) const
{
    if (!m_verifier)
        return true;
    return m_verdicts.contains(address) && !m_pending.contains(address);
}

bool RowVerification::leftOut(const QString& address) const
{
    return m_options.skipKnown && m_options.known.contains(address);
}

QByteArray RowVerification::formatRow(const EmailHit& hit, Format format) const
{
    QByteArray line = Cli::formatRow(hit, format);
    const AddressVerdict v = verdict(hit.address);
    const QStringList flags = verifyFlagNames(v.flags);
    if (format == Format::Jsonl) {
        QJsonObject o = QJsonDocument::fromJson(line).object();
        if (m_verify) {
            o.insert(QStringLiteral("status"), verifyStatusName(v.status));
            o.insert(QStringLiteral("mx"), v.mxHost);
        }
        o.insert(QStringLiteral("flags"), QJsonArray::fromStringList(flags));
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    if (m_verify)
        line += '\t' + verifyStatusName(v.status).toUtf8();
    line += '\t' + flags.join(u',').toUtf8();
    if (m_verify)
        line += '\t' + tsvEscape(v.mxHost).toUtf8();
    return line;
}

QString RowVerification::endText(const QList<EmailHit>& rows) const
{
    qint64 known = 0;
    qint64 deliverable = 0;
    qint64 listed = 0;
    for (const EmailHit& hit : rows) {
        if (m_options.known.contains(hit.address))
            ++known;
        if (leftOut(hit.address))
            continue;
        ++listed;
        if (m_verify && canReceiveMail(verdict(hit.address).status))
            ++deliverable;
    }
    QString text = QStringLiteral("共%1个邮箱").arg(rows.size());
    if (!m_options.knownPaths.isEmpty())
        text += QStringLiteral("，其中已有%1个").arg(known)
            + (m_options.skipKnown ? QStringLiteral("（未列出，列出%1个）").arg(listed) : QString());
    if (m_verify)
        text += QStringLiteral("，可收信%1个").arg(deliverable);
    return text;
}

} // namespace Cli
