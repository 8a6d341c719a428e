#include "verdictstore.h"

namespace VerdictStore {

namespace {
    const QString prefix = QStringLiteral("verify:");
}

bool keeps(const DomainVerdict& verdict)
{
    return verdict.status != VerifyStatus::DnsError && verdict.status != VerifyStatus::BadSyntax;
}

QString key(const QString& domain)
{
    return prefix + domain;
}

QString value(const DomainVerdict& verdict)
{
    return verifyStatusName(verdict.status) + u' ' + verdict.mxHost;
}

QHash<QString, DomainVerdict> read(const QMap<QString, QString>& values)
{
    QHash<QString, DomainVerdict> verdicts;
    for (auto it = values.lowerBound(prefix); it != values.cend() && it.key().startsWith(prefix); ++it) {
        const QString& text = it.value();
        const qsizetype space = text.indexOf(u' ');
        const std::optional<VerifyStatus> status = verifyStatusFromName(QStringView(text).left(space));
        if (!status)
            continue;
        const DomainVerdict verdict { *status, space < 0 ? QString() : text.mid(space + 1) };
        if (keeps(verdict))
            verdicts.insert(it.key().mid(prefix.size()), verdict);
    }
    return verdicts;
}

} // namespace VerdictStore
