#include "taskfile.h"

#include "base/wholefile.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace TaskFile {

QString fieldMark()
{
    return QStringLiteral("[#]");
}

QString recordMark()
{
    return QStringLiteral("[\\]");
}

QString toText(const QList<TaskRecord>& tasks)
{
    const QString f = fieldMark();
    QString out;
    for (const TaskRecord& t : tasks)
        out += f + t.name + f + t.urlTemplate + f + t.firstPage + f + t.lastPage + f + t.multiple + f + t.remark
            + recordMark();
    return out;
}

QList<TaskRecord> fromText(const QString& text)
{
    // Scanned in place: splitting into lists of pieces cost an allocation per record, which made
    // the parse the slowest step of loading a large file.
    const QString recordEnd = recordMark();
    const QString field = fieldMark();
    const QStringView all(text);
    QList<TaskRecord> tasks;
    tasks.reserve(all.count(recordEnd));
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = all.indexOf(recordEnd, from);
        if (end < 0)
            break;
        const QStringView record = all.mid(from, end - from);
        TaskRecord task;
        QString* const fields[]
            = { &task.name, &task.urlTemplate, &task.firstPage, &task.lastPage, &task.multiple, &task.remark };
        qsizetype mark = record.indexOf(field);
        for (QString* target : fields) {
            if (mark < 0)
                break;
            const qsizetype start = mark + field.size();
            mark = record.indexOf(field, start);
            *target = record.mid(start, (mark < 0 ? record.size() : mark) - start).toString();
        }
        tasks.append(std::move(task));
        from = end + recordEnd.size();
    }
    return tasks;
}

QByteArray encode(const QString& text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

QString decode(const QByteArray& bytes)
{
    QStringDecoder decoder("GB18030");
    return decoder.decode(bytes);
}

QString markInside(const TaskRecord& task)
{
    for (const QString* field :
        { &task.name, &task.urlTemplate, &task.firstPage, &task.lastPage, &task.multiple, &task.remark }) {
        for (const QString& mark : { fieldMark(), recordMark() })
            if (field->contains(mark))
                return mark;
    }
    return {};
}

std::optional<QList<TaskRecord>> read(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return fromText(decode(bytes));
}

bool write(const QString& path, const QList<TaskRecord>& tasks, QString* error)
{
    return writeWholeFile(path, encode(toText(tasks)), error);
}

} // namespace TaskFile
