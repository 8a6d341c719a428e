#pragma once

#include "models/emailhit.h"
#include "tasks/taskrecord.h"

#include <QList>
#include <QString>

// Task lists that the data-safety test and its helper process both build, so that the test knows
// every file the helper can have written.
inline QList<TaskRecord> sampleTasks(int count, const QString& variant)
{
    QList<TaskRecord> tasks;
    tasks.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        tasks.append({ variant + QStringLiteral("任务") + n,
            QStringLiteral("http://www.example.cn/") + variant + QStringLiteral("/list_") + n
                + QStringLiteral("_[page].htm"),
            QStringLiteral("1"), QString::number(i % 50 + 1), QStringLiteral("1"), QStringLiteral("备注") + n });
    }
    return tasks;
}

inline QList<EmailHit> sampleHits(int count)
{
    QList<EmailHit> hits;
    hits.reserve(count);
    for (int i = 0; i < count; ++i)
        hits.append({ QStringLiteral("user%1@mail%2.example.com").arg(i).arg(i % 7), QStringLiteral("标题"),
            QStringLiteral("http://www.example.cn/%1.htm").arg(i), {}, {} });
    return hits;
}

// What an export of `hits` writes: every address followed by CR LF.
inline QByteArray exportBytes(const QList<EmailHit>& hits)
{
    QByteArray bytes;
    for (const EmailHit& hit : hits)
        bytes += hit.address.toLatin1() + "\r\n";
    return bytes;
}
