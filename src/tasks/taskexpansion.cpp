#include "taskexpansion.h"

#include "taskfile.h"
#include "urlexpansion.h"

std::optional<QStringList> expandTasks(const QList<TaskRecord>& tasks, qint64* total)
{
    qint64 count = 0;
    for (const TaskRecord& t : tasks)
        count += UrlExpansion::urlCount(t);
    if (total)
        *total = count;
    // The limit applies to the tasks together: two of 600,000 URLs each are refused before a
    // single string is built, while exactly 1,000,000 pass.
    if (count > UrlExpansion::maxUrls)
        return std::nullopt;
    QStringList urls;
    urls.reserve(count);
    for (const TaskRecord& t : tasks)
        UrlExpansion::expand(t, urls);
    return urls;
}

std::optional<QStringList> expandTaskFile(
    const QString& path, const QList<int>& tasks, bool all, QString* error, bool literal)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return std::nullopt;
    };
    QString readError;
    const auto records = TaskFile::read(path, &readError, literal);
    if (!records)
        return fail(QStringLiteral("cannot read task file %1: %2").arg(path, readError));

    QList<TaskRecord> chosen;
    if (all) {
        chosen = *records;
    } else {
        for (int n : tasks) {
            if (n < 1 || n > records->size())
                return fail(QStringLiteral("task %1 does not exist (the task file holds %2 tasks)")
                                .arg(n)
                                .arg(records->size()));
            chosen.append(records->at(n - 1));
        }
    }

    qint64 total = 0;
    std::optional<QStringList> urls = expandTasks(chosen, &total);
    if (!urls)
        return fail(QStringLiteral("the tasks would give %1 URLs, more than the limit of %2")
                        .arg(total)
                        .arg(UrlExpansion::maxUrls));
    return urls;
}

TaskUrlRules taskUrlRules(const QList<TaskRecord>& tasks)
{
    TaskUrlRules rules;
    for (const TaskRecord& t : tasks) {
        if (!t.hasRule() || UrlExpansion::urlCount(t) > UrlExpansion::maxUrls)
            continue;
        QStringList urls;
        UrlExpansion::expand(t, urls);
        const int index = int(rules.tasks.size());
        rules.tasks.append(t);
        for (const QString& url : std::as_const(urls)) {
            if (!rules.byUrl.contains(url))
                rules.byUrl.insert(url, index);
        }
    }
    return rules;
}
