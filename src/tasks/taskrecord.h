#pragma once

#include <QString>
#include <QStringList>

// One collection task: six free texts, in the order of the task file and of the list's columns,
// and what a collection run follows from each of its pages. The task file holds the six texts
// only; the rule is kept beside it (TaskRules), so that the file stays as Qelvo 1.0 wrote it.
struct TaskRecord {
    QString name;
    QString urlTemplate;
    QString firstPage;
    QString lastPage;
    QString multiple;
    QString remark;
    // 详情页链接: `*` patterns of the detail pages that each collection page links to.
    QStringList follow = {};
    // 深度: links followed from each collection page (0 with patterns: none).
    int depth = 0;

    // Without one, a run reads the task's pages as the run's own rule says, as it always did.
    bool hasRule() const { return !follow.isEmpty() || depth > 0; }

    friend bool operator==(const TaskRecord&, const TaskRecord&) = default;
};
