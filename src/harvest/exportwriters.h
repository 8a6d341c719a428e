#pragma once

#include "models/emailhit.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QDateTime;

// The e-mail list written to a file, in the type its name asks for. Every writer streams the rows
// (memory stays at the rows plus a bounded buffer) and replaces the file whole: on failure the
// previous file is left as it was and `error` says why.
namespace ExportWriters {

enum class Format {
    Text, // every address and CR LF, GB18030: the one export there was before the others
    Csv, // UTF-8 with a byte-order mark, RFC 4180, the columns below
    Xlsx, // one sheet 邮箱 (more when the rows do not fit in one), the columns below
};

// By the name's suffix, ignoring case; a name without a known one gets the text export.
Format formatForPath(const QString& path);
// For a save dialog: one entry per type, the text export first (the default).
QString dialogFilter();

// 邮箱, 来源标题, 来源网址, 发现时间, 发现方式.
const QStringList& columnTitles();
// What the 发现方式 column says for a row's foundBy code ("text" 正文, "cfemail" Cloudflare, …):
// the sheets are read by people, in Chinese. A code without a name is written as it is.
const QString& foundByText(const QString& code);

// Columns that the CSV and XLSX exports write after theirs (the verdict's 验证 and 标记, once
// addresses have been verified or known ones loaded): their titles and each row's texts, `column`
// counting from 0 among them. None: the exports have their own columns only.
struct ExtraColumns {
    QStringList titles;
    std::function<QString(const EmailHit& hit, int column)> text;
};

// The text export writes addresses only: `extra` is for the CSV and the XLSX.
bool write(const QString& path, const QList<EmailHit>& rows, QString* error, const ExtraColumns& extra = {});
bool writeText(const QString& path, const QList<EmailHit>& rows, QString* error);
bool writeCsv(const QString& path, const QList<EmailHit>& rows, QString* error, const ExtraColumns& extra = {});
bool writeXlsx(const QString& path, const QList<EmailHit>& rows, QString* error, const ExtraColumns& extra = {});

// The text export's bytes, for small lists and for the tests.
QByteArray textBytes(const QList<EmailHit>& rows);

// A cell that a spreadsheet would take for a formula (= + - @ tab CR first) with an apostrophe
// in front; any other text as it is.
QString neutralized(const QString& text);
// One CSV field: neutralized, then quoted when it holds a comma, a quote, CR or LF.
QString csvField(const QString& text);
// ISO 8601 in local time with its offset (2024-05-01T09:30:00+08:00); empty for an invalid time.
QString isoLocalTime(const QDateTime& time);

} // namespace ExportWriters
