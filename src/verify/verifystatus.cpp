#include "verifystatus.h"

namespace {

struct StatusName {
    VerifyStatus status;
    const char* name;
};

constexpr StatusName statusNames[] = {
    { VerifyStatus::Ok, "ok" },
    { VerifyStatus::OkImplicit, "ok-implicit" },
    { VerifyStatus::NullMx, "null-mx" },
    { VerifyStatus::NoDomain, "no-domain" },
    { VerifyStatus::NoMail, "no-mail" },
    { VerifyStatus::DnsError, "dns-error" },
    { VerifyStatus::BadSyntax, "bad-syntax" },
};

struct FlagName {
    VerifyFlag flag;
    const char* name;
};

constexpr FlagName flagNames[] = {
    { VerifyFlag::Disposable, "disposable" },
    { VerifyFlag::Free, "free" },
    { VerifyFlag::Role, "role" },
    { VerifyFlag::Known, "known" },
};

} // namespace

QString verifyStatusName(VerifyStatus status)
{
    for (const StatusName& row : statusNames) {
        if (row.status == status)
            return QLatin1String(row.name);
    }
    return QString();
}

std::optional<VerifyStatus> verifyStatusFromName(QStringView name)
{
    for (const StatusName& row : statusNames) {
        if (name == QLatin1String(row.name))
            return row.status;
    }
    return std::nullopt;
}

QStringList verifyFlagNames(VerifyFlags flags)
{
    QStringList out;
    for (const FlagName& row : flagNames) {
        if (flags.testFlag(row.flag))
            out.append(QLatin1String(row.name));
    }
    return out;
}

std::optional<VerifyFlags> verifyFlagsFromNames(const QStringList& names)
{
    VerifyFlags flags;
    for (const QString& name : names) {
        bool found = false;
        for (const FlagName& row : flagNames) {
            if (name == QLatin1String(row.name)) {
                flags |= row.flag;
                found = true;
            }
        }
        if (!found)
            return std::nullopt;
    }
    return flags;
}

QString verifyStatusText(VerifyStatus status)
{
    switch (status) {
    case VerifyStatus::Ok:
        return QStringLiteral("可收信");
    case VerifyStatus::OkImplicit:
        return QStringLiteral("可收信（无MX）");
    case VerifyStatus::NullMx:
        return QStringLiteral("不收信（空MX）");
    case VerifyStatus::NoDomain:
        return QStringLiteral("域名不存在");
    case VerifyStatus::NoMail:
        return QStringLiteral("无收信服务器");
    case VerifyStatus::DnsError:
        return QStringLiteral("DNS错误");
    case VerifyStatus::BadSyntax:
        return QStringLiteral("格式错误");
    }
    return QString();
}

QString verifyFlagsText(VerifyFlags flags)
{
    QStringList out;
    if (flags.testFlag(VerifyFlag::Disposable))
        out.append(QStringLiteral("一次性"));
    if (flags.testFlag(VerifyFlag::Free))
        out.append(QStringLiteral("免费"));
    if (flags.testFlag(VerifyFlag::Role))
        out.append(QStringLiteral("职能"));
    if (flags.testFlag(VerifyFlag::Known))
        out.append(QStringLiteral("已有"));
    return out.join(QStringLiteral("、"));
}
