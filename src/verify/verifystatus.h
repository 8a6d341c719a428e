#pragma once

#include <QFlags>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// What DNS says about the domain of an address, decided once per domain. Only `Ok` and `OkImplicit`
// mean that mail can be delivered; `DnsError` says nothing about the address at all.
enum class VerifyStatus {
    Ok, // MX records, and at least one exchange resolves
    OkImplicit, // no MX, but an A or AAAA record: the implicit MX
    NullMx, // the domain says it takes no mail (a single MX of ".")
    NoDomain, // NXDOMAIN
    NoMail, // the domain exists with neither MX nor address records, or no exchange resolves
    DnsError, // SERVFAIL, a refusal, a garbled answer or a time-out after the retries
    BadSyntax, // not an address, or a part over its length
};

// "ok", "ok-implicit", "null-mx", "no-domain", "no-mail", "dns-error", "bad-syntax".
QString verifyStatusName(VerifyStatus status);
std::optional<VerifyStatus> verifyStatusFromName(QStringView name);
// The statuses under which a message to the address can be delivered.
inline bool canReceiveMail(VerifyStatus status)
{
    return status == VerifyStatus::Ok || status == VerifyStatus::OkImplicit;
}

// What an address is besides its status.
enum class VerifyFlag {
    Disposable = 1, // a throw-away mailbox service
    Free = 2, // a free mail provider
    Role = 4, // a role account ([filter] role_addresses)
    Known = 8, // in the list of addresses already known
};
Q_DECLARE_FLAGS(VerifyFlags, VerifyFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(VerifyFlags)

// The names of the flags set, in the order above: "disposable", "free", "role", "known".
QStringList verifyFlagNames(VerifyFlags flags);
std::optional<VerifyFlags> verifyFlagsFromNames(const QStringList& names);

// The words people read, in the window's column and the exported sheets: 可收信, 域名不存在, …; the
// flags as 一次性、免费、职能、已有.
QString verifyStatusText(VerifyStatus status);
QString verifyFlagsText(VerifyFlags flags);

// The verdict on one domain.
struct DomainVerdict {
    VerifyStatus status = VerifyStatus::DnsError;
    QString mxHost; // the exchange that resolved (`Ok`); empty otherwise

    bool operator==(const DomainVerdict&) const = default;
};

// The verdict on one address.
struct AddressVerdict {
    QString address; // as given
    VerifyStatus status = VerifyStatus::DnsError;
    VerifyFlags flags;
    QString mxHost;
};
