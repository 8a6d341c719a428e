/*
 * Converts task lists to and from marked GB18030 text and moves that text to and from disk.
 * Writing goes through toText and encode into a QSaveFile; reading goes through decode and
 * fromText. The marks are not escaped, so markInside is the test for a field that would not
 * survive the round trip.
 */
#include "taskfile.h"

#include <QFile>
#include <QSaveFile>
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
    QList<TaskRecord> tasks;
    QList<QStringView> records = QStringView(text).split(recordMark());
    // split gives at least one piece, so this is valid even for empty text, which yields no tasks.
    records.removeLast();
    tasks.reserve(records.size());
    for (QStringView record : records) {
        const QList<QStringView> pieces = record.split(fieldMark());
        // Piece 0 is what stands before the first mark, so fields start at 1: "[#]a[#]b" splits
        // into "", "a" and "b", and pieces 3 to 6 come out empty.
        auto piece = [&pieces](int i) { return i < pieces.size() ? pieces.at(i).toString() : QString(); };
        tasks.append(TaskRecord { piece(1), piece(2), piece(3), piece(4), piece(5), piece(6) });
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
        // Within one field "[#]" is tested first, so "a[\]b[#]" reports "[#]".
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
    // readAll returns the bytes it got before an error, so without this test a partly read file
    // would pass as a complete task list.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return fromText(decode(bytes));
}

bool write(const QString& path, const QList<TaskRecord>& tasks, QString* error)
{
    // The bytes go to a temporary file that takes the real name only at commit; returning early
    // discards it.
    QSaveFile file(path);
    const QByteArray bytes = encode(toText(tasks));
    // commit() in Qt 6.4 misses a failure of the final flush (a full disk): a file smaller than the
    // write buffer would be committed cut short and reported as saved.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace TaskFile
