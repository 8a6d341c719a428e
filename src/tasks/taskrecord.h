#pragma once

#include <QString>

// One collection task: six free texts, in the order of the task file and of the list's columns.
struct TaskRecord {
    QString name;
    QString urlTemplate;
    QString firstPage;
    QString lastPage;
    QString multiple;
    QString remark;

    friend bool operator==(const TaskRecord&, const TaskRecord&) = default;
};
