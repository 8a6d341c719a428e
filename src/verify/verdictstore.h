#pragma once

#include "verifystatus.h"

#include <QHash>
#include <QMap>
#include <QString>

// Domain verdicts as a session keeps them: one value per domain, "verify:DOMAIN" = "STATUS MXHOST".
// `dns-error` is not kept (it says nothing lasting, so a resumed run asks again), nor is a value
// that does not read back.
namespace VerdictStore {

bool keeps(const DomainVerdict& verdict);
QString key(const QString& domain);
QString value(const DomainVerdict& verdict);
// The verdicts among a session's values.
QHash<QString, DomainVerdict> read(const QMap<QString, QString>& values);

} // namespace VerdictStore
