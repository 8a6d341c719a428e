#pragma once

#include "models/emailhit.h"
#include "session/sessionstore.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

// The pages the kill test commits, the same in the helper that commits them and in the test that
// checks the file: page p has p % 6 rows, and a page without rows is recorded as failed.
namespace SessionPages {

constexpr int pageCount = 2000;

inline QString url(qint64 p)
{
    return QStringLiteral("http://127.0.0.1/p") + QString::number(p);
}

inline QStringList urls()
{
    QStringList list;
    for (int p = 1; p <= pageCount; ++p)
        list.append(url(p));
    return list;
}

inline QList<EmailHit> rows(qint64 p)
{
    QList<EmailHit> hits;
    const QString title = QStringLiteral("第") + QString::number(p) + QStringLiteral("页");
    for (int i = 0; i < p % 6; ++i)
        hits.append({ QStringLiteral("u%1-%2@example.cn").arg(p).arg(i), title, url(p), QStringLiteral("正则"),
            QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + p * 1000 + i) });
    return hits;
}

inline std::optional<SessionFailedPage> failure(qint64 p)
{
    if (p % 6 != 0)
        return std::nullopt;
    return SessionFailedPage { SessionRun::Collection, p, url(p), QStringLiteral("HTTP 404") };
}

} // namespace SessionPages
