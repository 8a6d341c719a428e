#pragma once

#include "taskrecord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The task file nr.ini: records written as "[#]" + six fields joined by "[#]" + "[\]", nothing
// before, between or after them, in GB18030 (every GBK character as its GBK bytes) without a BOM.
namespace TaskFile {

QString fieldMark(); // "[#]"
QString recordMark(); // "[\]"

QString toText(const QList<TaskRecord>& tasks);
// Pieces before a record's first "[#]" and after the last "[\]" are ignored, so line breaks a
// hand-edited file puts between records do no harm; missing fields of a short record stay empty.
QList<TaskRecord> fromText(const QString& text);

QByteArray encode(const QString& text);
QString decode(const QByteArray& bytes);

// The first mark ("[#]" or "[\]") that a field of `task` holds, or an empty string. Such a field
// cannot be stored: the next load would cut it apart.
QString markInside(const TaskRecord& task);

// nullopt with a reason when the file cannot be read.
std::optional<QList<TaskRecord>> read(const QString& path, QString* error);
// Replaces the file whole; on failure the previous file stays as it was.
bool write(const QString& path, const QList<TaskRecord>& tasks, QString* error);

} // namespace TaskFile
