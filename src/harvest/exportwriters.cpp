#include "exportwriters.h"

#include "base/platform.h"
#include "base/wholefile.h"
#include "models/emailcolumns.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>
#include <xlsxwriter.h>
#include <zlib.h>

namespace {

// Rows are turned into bytes this many at a time, so that memory stays bounded however long the list.
constexpr qsizetype chunkBytes = 256 * 1024;

bool put(QIODevice& out, QByteArray& buffer, bool force)
{
    if (buffer.size() < chunkBytes && !force)
        return true;
    const bool ok = writeAll(out, buffer);
    // Keeps the allocation: a buffer freed and grown again for every piece costs more than the rows.
    buffer.resize(0);
    return ok;
}

// The last data row of a sheet is 1,048,576; the first row holds the titles.
constexpr qsizetype rowsPerSheet = LXW_ROW_MAX - 1;
// Excel's limit for the text of one cell, in characters.
constexpr qsizetype maxCellChars = 32767;
// Wider columns only push the next ones off the screen; the text is still all there.
constexpr double maxColumnWidth = 100;
constexpr int columnCount = EmailColumns::count;

bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The width a spreadsheet needs for the text, in characters of the default font: CJK ones take two.
qsizetype displayWidth(const QString& text)
{
    qsizetype width = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        width += c >= 0x1100 && isWide(c) ? 2 : 1;
    }
    return width;
}

// ISO 8601 local time for many rows. Converting to local time reads the zone data each time
// (glibc looks at /etc/localtime again when TZ is not set): 15 us a row, most of a million-row
// export. The offset only changes at a transition, always on a whole minute, so it is asked once
// a minute and the text is built here. One object per export: a zone changed meanwhile shows at
// the next export.
class LocalTimeText {
public:
    QString operator()(const QDateTime& time)
    {
        if (!time.isValid())
            return {};
        const qint64 second = floorDiv(time.toMSecsSinceEpoch(), 1000);
        if (second == m_second)
            return m_text;
        const qint64 minute = floorDiv(second, 60);
        if (minute != m_minute) {
            m_minute = minute;
            m_offset = QDateTime::fromSecsSinceEpoch(minute * 60, Qt::LocalTime).offsetFromUtc();
        }
        const qint64 local = second + m_offset;
        const qint64 days = floorDiv(local, 86400);
        const int inDay = int(local - days * 86400);
        // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
        const qint64 z = days + 719468;
        const qint64 era = floorDiv(z, 146097);
        const qint64 doe = z - era * 146097;
        const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const qint64 mp = (5 * doy + 2) / 153;
        const int day = int(doy - (153 * mp + 2) / 5 + 1);
        const int month = int(mp < 10 ? mp + 3 : mp - 9);
        const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        const int offsetMinutes = (m_offset < 0 ? -m_offset : m_offset) / 60;

        char text[96];
        std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", static_cast<long long>(year),
            month, day, inDay / 3600, inDay / 60 % 60, inDay % 60, m_offset < 0 ? '-' : '+', offsetMinutes / 60,
            offsetMinutes % 60);
        m_second = second;
        m_text = QString::fromLatin1(text);
        return m_text;
    }

private:
    static qint64 floorDiv(qint64 a, qint64 b) { return a / b - (a % b < 0 ? 1 : 0); }

    qint64 m_minute = std::numeric_limits<qint64>::min();
    int m_offset = 0;
    qint64 m_second = std::numeric_limits<qint64>::min();
    QString m_text;
};

QString cellText(const EmailHit& hit, int column, LocalTimeText& times)
{
    switch (column) {
    case EmailColumns::FoundAt:
        return times(hit.foundAt);
    case EmailColumns::FoundBy:
        return ExportWriters::foundByText(hit.foundBy);
    default:
        return EmailColumns::text(hit, column);
    }
}

// What goes into an XLSX cell: a text the XML can hold and the spreadsheet shows as it is.
QByteArray xlsxCell(QString text)
{
    // The library writes control characters as _xHHHH_, which a spreadsheet turns back into the
    // character; a literal "_xHHHH_" in the text needs its underscore escaped to survive.
    static const QRegularExpression escapeLike(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    if (text.contains(QLatin1String("_x")))
        text.replace(escapeLike, QStringLiteral("_x005F_\\1"));
    // Two code points XML 1.0 does not allow, and that the library passes through.
    text.replace(QChar(0xFFFE), QChar::ReplacementCharacter).replace(QChar(0xFFFF), QChar::ReplacementCharacter);
    if (text.size() > maxCellChars) {
        qsizetype cut = 0;
        for (qsizetype chars = 0; cut < text.size() && chars < maxCellChars; ++chars)
            cut += text.at(cut).isHighSurrogate() && cut + 1 < text.size() && text.at(cut + 1).isLowSurrogate() ? 2 : 1;
        text.truncate(cut);
    }
    return text.toUtf8();
}

quint32 le32(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const uchar* p)
{
    return quint16(p[0] | p[1] << 8);
}

quint64 le64(const uchar* p)
{
    return quint64(le32(p)) | quint64(le32(p + 4)) << 32;
}

struct SheetCheck {
    qint64 rows = 0; // </row> seen
    bool closed = false; // ends with </worksheet>
};

// Inflates one member of the archive and counts its rows, checking its CRC on the way.
bool checkMember(QFile& file, quint64 localOffset, quint32 crc, int method, SheetCheck* check)
{
    // The library always compresses its members.
    if (method != Z_DEFLATED)
        return false;
    uchar header[30];
    if (!file.seek(qint64(localOffset)) || file.read(reinterpret_cast<char*>(header), 30) != 30
        || le32(header) != 0x04034b50)
        return false;
    if (!file.seek(qint64(localOffset) + 30 + le16(header + 26) + le16(header + 28)))
        return false;

    z_stream zs {};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return false;
    static const QByteArray rowEnd = QByteArrayLiteral("</row>");
    static const QByteArray sheetEnd = QByteArrayLiteral("</worksheet>");
    QByteArray in(64 * 1024, Qt::Uninitialized);
    QByteArray out(256 * 1024, Qt::Uninitialized);
    // The end of what came before, so that a tag cut in two by the pieces is still seen.
    QByteArray tail;
    uLong sum = crc32(0, nullptr, 0);
    bool ended = false;
    bool ok = true;
    const auto take = [&](const char* data, qsizetype size) {
        sum = crc32(sum, reinterpret_cast<const Bytef*>(data), uInt(size));
        const QByteArray piece = tail + QByteArray::fromRawData(data, size);
        // Tags wholly inside the tail were counted with the piece before.
        check->rows += piece.count(rowEnd) - tail.count(rowEnd);
        tail = piece.right(sheetEnd.size());
    };
    while (ok && !ended) {
        const qint64 got = file.read(in.data(), in.size());
        if (got <= 0)
            break;
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = uInt(got);
        while (zs.avail_in > 0 && !ended) {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = uInt(out.size());
            const int r = inflate(&zs, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END) {
                ok = false;
                break;
            }
            take(out.constData(), out.size() - zs.avail_out);
            ended = r == Z_STREAM_END;
        }
    }
    inflateEnd(&zs);
    check->closed = tail.endsWith(sheetEnd);
    return ok && ended && sum == crc;
}

// libxlsxwriter keeps the rows in temporary files and does not notice when writing one of them
// fails (a full disk): it then packs a shortened sheet and reports success. Reading the archive
// back is the only way to know that every row is in it.
bool verifyArchive(const QString& path, const QList<qsizetype>& rowsPerSheetWritten, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const auto bad = [&](const QString& why) {
        *error = QStringLiteral("the spreadsheet was not written completely (") + why + u')';
        return false;
    };
    // The archive has no comment, so its end record is the last 22 bytes.
    uchar end[22];
    const qint64 size = file.size();
    if (size < 22 || !file.seek(size - 22) || file.read(reinterpret_cast<char*>(end), 22) != 22
        || le32(end) != 0x06054b50)
        return bad(QStringLiteral("no end record"));
    quint64 cdOffset = le32(end + 16);
    quint64 entries = le16(end + 10);
    if (cdOffset == 0xFFFFFFFF || entries == 0xFFFF) {
        uchar locator[20], end64[56];
        if (size < 22 + 20 || !file.seek(size - 22 - 20) || file.read(reinterpret_cast<char*>(locator), 20) != 20
            || le32(locator) != 0x07064b50 || !file.seek(qint64(le64(locator + 8)))
            || file.read(reinterpret_cast<char*>(end64), 56) != 56 || le32(end64) != 0x06064b50)
            return bad(QStringLiteral("no ZIP64 end record"));
        entries = le64(end64 + 32);
        cdOffset = le64(end64 + 48);
    }
    if (!file.seek(qint64(cdOffset)))
        return bad(QStringLiteral("no directory"));

    struct Member {
        quint64 offset;
        quint32 crc;
        int method;
    };
    QMap<QString, Member> sheets;
    for (quint64 i = 0; i < entries; ++i) {
        uchar h[46];
        if (file.read(reinterpret_cast<char*>(h), 46) != 46 || le32(h) != 0x02014b50)
            return bad(QStringLiteral("damaged directory"));
        const QString name = QString::fromUtf8(file.read(le16(h + 28)));
        const QByteArray extra = file.read(le16(h + 30));
        file.skip(le16(h + 32));
        quint64 offset = le32(h + 42);
        if (offset == 0xFFFFFFFF) {
            // ZIP64: the sizes that did not fit come first in the extra field, in a fixed order.
            const auto* x = reinterpret_cast<const uchar*>(extra.constData());
            for (qsizetype at = 0; at + 4 <= extra.size(); at += 4 + le16(x + at + 2)) {
                if (le16(x + at) != 0x0001)
                    continue;
                qsizetype field = at + 4;
                if (le32(h + 24) == 0xFFFFFFFF)
                    field += 8;
                if (le32(h + 20) == 0xFFFFFFFF)
                    field += 8;
                if (field + 8 <= extra.size())
                    offset = le64(x + field);
            }
        }
        if (name.startsWith(QLatin1String("xl/worksheets/sheet")))
            sheets.insert(name, { offset, le32(h + 16), le16(h + 10) });
    }
    for (qsizetype s = 0; s < rowsPerSheetWritten.size(); ++s) {
        const QString name = QStringLiteral("xl/worksheets/sheet") + QString::number(s + 1) + QStringLiteral(".xml");
        const auto it = sheets.constFind(name);
        SheetCheck check;
        if (it == sheets.cend() || !checkMember(file, it->offset, it->crc, it->method, &check))
            return bad(name);
        if (!check.closed || check.rows != rowsPerSheetWritten.at(s) + 1)
            return bad(name + QStringLiteral(": ") + QString::number(check.rows) + QStringLiteral(" rows"));
    }
    return true;
}

} // namespace

namespace ExportWriters {

Format formatForPath(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0)
        return Format::Csv;
    if (suffix.compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0)
        return Format::Xlsx;
    return Format::Text;
}

QString dialogFilter()
{
    return QStringLiteral("文本文件 (*.txt);;CSV 文件 (*.csv);;Excel 工作簿 (*.xlsx)");
}

const QStringList& columnTitles()
{
    static const QStringList titles { QStringLiteral("邮箱"), QStringLiteral("来源标题"), QStringLiteral("来源网址"),
        QStringLiteral("发现时间"), QStringLiteral("发现方式") };
    return titles;
}

const QString& foundByText(const QString& code)
{
    static const std::pair<QString, QString> names[] = {
        { QStringLiteral("text"), QStringLiteral("正文") },
        { QStringLiteral("entity"), QStringLiteral("实体") },
        { QStringLiteral("mailto"), QStringLiteral("mailto链接") },
        { QStringLiteral("cfemail"), QStringLiteral("Cloudflare") },
        { QStringLiteral("spelled"), QStringLiteral("拼写") },
        { QStringLiteral("fullwidth"), QStringLiteral("全角") },
        { QStringLiteral("hash"), QStringLiteral("#换成@") },
        { QStringLiteral("script"), QStringLiteral("脚本") },
    };
    for (const auto& [from, to] : names) {
        if (code == from)
            return to;
    }
    return code;
}

QString neutralized(const QString& text)
{
    if (text.isEmpty())
        return text;
    switch (text.front().unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
        return u'\'' + text;
    default:
        return text;
    }
}

QString csvField(const QString& text)
{
    QString field = neutralized(text);
    for (const QChar c : field) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n') {
            field.replace(u'"', QLatin1String("\"\""));
            return u'"' + field + u'"';
        }
    }
    return field;
}

QString isoLocalTime(const QDateTime& time)
{
    return LocalTimeText()(time);
}

QByteArray textBytes(const QList<EmailHit>& rows)
{
    QString text;
    for (const EmailHit& hit : rows)
        text += hit.address + u"\r\n";
    // GB18030 is a superset of GBK: every address the scans find is ASCII and stays byte for byte,
    // and nothing a user could have typed is lost.
    QStringEncoder encoder("GB18030");
    return encoder(text);
}

bool writeText(const QString& path, const QList<EmailHit>& rows, QString* error)
{
    return writeWholeFile(
        path,
        [&](QIODevice& out, QString*) {
            // One encoder for the whole file: its bytes are those of textBytes() however the rows
            // are cut into pieces.
            QStringEncoder encoder("GB18030");
            QString text;
            QByteArray buffer;
            buffer.reserve(2 * chunkBytes);
            for (const EmailHit& hit : rows) {
                text += hit.address + u"\r\n";
                if (text.size() >= chunkBytes / 2) {
                    buffer += encoder(text);
                    text.resize(0);
                    if (!put(out, buffer, false))
                        return false;
                }
            }
            buffer += encoder(text);
            return put(out, buffer, true);
        },
        error);
}

bool writeCsv(const QString& path, const QList<EmailHit>& rows, QString* error, const ExtraColumns& extra)
{
    return writeWholeFile(
        path,
        [&](QIODevice& out, QString*) {
            // The byte-order mark is what makes Excel read the file as UTF-8 and not as the ANSI code page.
            QByteArray buffer;
            buffer.reserve(2 * chunkBytes);
            buffer += "\xEF\xBB\xBF";
            buffer += (columnTitles() + extra.titles).join(u',').toUtf8() + "\r\n";
            const int extraCount = int(extra.titles.size());
            QString line;
            LocalTimeText times;
            for (const EmailHit& hit : rows) {
                line.resize(0);
                for (int c = 0; c < columnCount; ++c) {
                    if (c > 0)
                        line += u',';
                    line += csvField(cellText(hit, c, times));
                }
                for (int c = 0; c < extraCount; ++c)
                    line += u',' + csvField(extra.text(hit, c));
                line += u"\r\n";
                buffer += line.toUtf8();
                if (!put(out, buffer, false))
                    return false;
            }
            return put(out, buffer, true);
        },
        error);
}

bool writeXlsx(const QString& path, const QList<EmailHit>& rows, QString* error, const ExtraColumns& extra)
{
    QString reason;
    const auto failed = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };

    // As QSaveFile does: through a link to the file it names, and with the old file's permissions.
    QFileInfo target(path);
    if (target.isSymLink())
        target = QFileInfo(target.symLinkTarget());
    if (target.isDir())
        return failed(target.filePath() + QStringLiteral(" is a directory"));
    const QString finalPath = target.absoluteFilePath();
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        return failed(temp.errorString());
    const bool replacing = target.exists();
    const bool permitted
        = replacing ? temp.setPermissions(target.permissions()) : Platform::setNewFilePermissions(temp.handle());
    if (!permitted)
        return failed(temp.errorString());
    const QString tempPath = temp.fileName();
    temp.close();

    // Column widths come from a first pass: the sheet is streamed, and its columns are written first.
    const QStringList allTitles = columnTitles() + extra.titles;
    const int allColumns = int(allTitles.size());
    std::vector<double> widths(allColumns);
    for (int c = 0; c < allColumns; ++c)
        widths[c] = double(displayWidth(allTitles.at(c)));
    widths[EmailColumns::FoundAt] = double(isoLocalTime(QDateTime::currentDateTime()).size());
    qint64 textSize = 0;
    const QString* previous[columnCount] = {};
    for (const EmailHit& hit : rows) {
        const QString* texts[columnCount] = {};
        for (int c = 0; c < EmailColumns::listed; ++c)
            texts[c] = &EmailColumns::text(hit, c);
        texts[EmailColumns::FoundBy] = &foundByText(hit.foundBy);
        for (int c = 0; c < columnCount; ++c) {
            if (!texts[c])
                continue;
            // Rows of one page share their title and URL: measured once.
            if (!previous[c] || previous[c]->constData() != texts[c]->constData())
                widths[c] = std::max(widths[c], double(displayWidth(*texts[c])));
            previous[c] = texts[c];
            textSize += texts[c]->size() * 3;
        }
        for (int c = columnCount; c < allColumns; ++c) {
            const QString text = extra.text(hit, c - columnCount);
            widths[c] = std::max(widths[c], double(displayWidth(text)));
            textSize += text.size() * 3;
        }
    }
    // Without ZIP64 no member may pass 4 GB; with it, some older readers refuse the file, so it is
    // used only when the sheets could come near that size.
    const bool zip64 = textSize + qint64(rows.size()) * 400 > (qint64(3) << 30);

    const QByteArray tmpDir = QFile::encodeName(target.absolutePath());
    lxw_workbook_options options {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpDir.constData());
    options.use_zip64 = zip64 ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(QFile::encodeName(tempPath).constData(), &options);
    if (!book)
        return failed(QStringLiteral("cannot start the spreadsheet"));
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);

    const QList<QByteArray> titles = [&] {
        QList<QByteArray> t;
        for (const QString& s : allTitles)
            t.append(s.toUtf8());
        return t;
    }();
    QList<qsizetype> sheetRows;
    LocalTimeText times;
    lxw_error status = LXW_NO_ERROR;
    qsizetype next = 0;
    do {
        const QByteArray name = (sheetRows.isEmpty() ? columnTitles().at(0)
                                                     : columnTitles().at(0) + QString::number(sheetRows.size() + 1))
                                    .toUtf8();
        lxw_worksheet* sheet = workbook_add_worksheet(book, name.constData());
        if (!sheet) {
            status = LXW_ERROR_MEMORY_MALLOC_FAILED;
            break;
        }
        for (int c = 0; c < allColumns && status == LXW_NO_ERROR; ++c)
            status = worksheet_set_column(
                sheet, lxw_col_t(c), lxw_col_t(c), std::min(widths[c] + 2, maxColumnWidth), nullptr);
        if (status == LXW_NO_ERROR)
            worksheet_freeze_panes(sheet, 1, 0);
        for (int c = 0; c < allColumns && status == LXW_NO_ERROR; ++c)
            status = worksheet_write_string(sheet, 0, lxw_col_t(c), titles.at(c).constData(), bold);
        const qsizetype last = std::min(rows.size(), next + rowsPerSheet);
        for (qsizetype r = next; r < last && status == LXW_NO_ERROR; ++r) {
            const EmailHit& hit = rows.at(r);
            const auto row = lxw_row_t(r - next + 1);
            for (int c = 0; c < allColumns && status == LXW_NO_ERROR; ++c) {
                // Always a string cell: nothing is ever taken for a number or a formula.
                const QByteArray text
                    = xlsxCell(c < columnCount ? cellText(hit, c, times) : extra.text(hit, c - columnCount));
                if (!text.isEmpty())
                    status = worksheet_write_string(sheet, row, lxw_col_t(c), text.constData(), nullptr);
            }
        }
        sheetRows.append(last - next);
        next = last;
    } while (next < rows.size() && status == LXW_NO_ERROR);

    const lxw_error closed = workbook_close(book);
    if (status == LXW_NO_ERROR)
        status = closed;
    if (status != LXW_NO_ERROR)
        return failed(QString::fromUtf8(lxw_strerror(status)));
    if (!verifyArchive(tempPath, sheetRows, &reason))
        return failed(reason);

    QFile written(tempPath);
    if (!written.open(QIODevice::ReadWrite) || !Platform::syncToDisk(written.handle()))
        return failed(QStringLiteral("cannot save the spreadsheet: ") + written.errorString());
    written.close();
    if (std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(finalPath).constData()) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    temp.setAutoRemove(false);
    return true;
}

bool write(const QString& path, const QList<EmailHit>& rows, QString* error, const ExtraColumns& extra)
{
    switch (formatForPath(path)) {
    case Format::Csv:
        return writeCsv(path, rows, error, extra);
    case Format::Xlsx:
        return writeXlsx(path, rows, error, extra);
    default:
        return writeText(path, rows, error);
    }
}

} // namespace ExportWriters
