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

// A field that holds a mark cannot be stored: the next load would cut it apart. The editor and
// `qelvo-cli tasks add` refuse such a task through this one check.
struct MarkInField {
    int field = 0; // 0 name, 1 urlTemplate, 2 firstPage, 3 lastPage, 4 multiple, 5 remark
    QString mark; // "[#]" or "[\]"
};
std::optional<MarkInField> findMark(const TaskRecord& task);
// The first mark that a field of `task` holds, or an empty string.
QString markInside(const TaskRecord& task);

// What the default reading makes of a file's bytes. Qelvo 1.0 wrote GBK only; a file that a
// text editor saved as UTF-8 is read as such, so that its names do not come out garbled.
struct Contents {
    QList<TaskRecord> tasks;
    bool utf8 = false; // read as UTF-8: saving it in GBK changes the file, so the user is asked first
    // A file that is not blank and holds no task record is not a task file: its first line that is
    // not blank (from 1) and that line's text, shortened for a message. 0 when the file is fine.
    int badLine = 0;
    QString badLineText;
    bool refused() const { return badLine > 0; }
};
// `literal`: exactly as 1.0 read it, GBK whatever the bytes, nothing refused.
Contents readBytes(const QByteArray& bytes, bool literal);
// nullopt with a reason when the file cannot be read.
std::optional<Contents> readFile(const QString& path, bool literal, QString* error);
// The refusal in one English line for qelvo-cli: "it holds no task record (line 3: "...")".
QString refusalText(const Contents& contents);
// As readFile, but a refused file is nullopt too, with refusalText() as the reason.
std::optional<QList<TaskRecord>> read(const QString& path, QString* error, bool literal = false);

// The distinct characters of `tasks` that GBK has no code for, in order of first appearance.
// The GB18030 encoder keeps them (in four bytes), but Qelvo 1.0 reads them as garbage.
QList<char32_t> charactersGbkLacks(const QList<TaskRecord>& tasks);
// "😀 (U+1F600), 𠀀 (U+20000)": the first `limit` of them, then ", … (+N)" for the rest.
QString describeCharacters(const QList<char32_t>& chars, int limit = 10);
// Replaces the file whole; on failure the previous file stays as it was.
bool write(const QString& path, const QList<TaskRecord>& tasks, QString* error);

} // namespace TaskFile
