#include "harvest/emailexport.h"
#include "harvest/exportwriters.h"
#include "models/emaillistmodel.h"
#include "models/emailviewmodel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <ctime>
#include <sys/resource.h>

namespace {

// A file that cannot be opened gives a marker instead of an empty array, so it cannot pass for an
// empty export and shows plainly in a failed comparison.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Opening with WriteOnly truncates, so earlier content is replaced.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Hidden entries are included so that a temporary file with a leading dot, left behind by a
// writer, would be noticed.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// One member of an archive, through Debian's unzip.
QString unzipped(const QString& archive, const QString& member)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), { QStringLiteral("-p"), archive, member });
    // waitForFinished also returns false when the program could not start. The failure comes back
    // as text, so the caller's check fails and can print it.
    if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0)
        return QStringLiteral("<unzip failed: ") + QString::fromLocal8Bit(unzip.readAllStandardError()) + u'>';
    return QString::fromUtf8(unzip.readAllStandardOutput());
}

// The ampersand has to be decoded last: "&amp;lt;" stands for the text "&lt;", and decoding it
// first would turn that into "<".
QString xmlDecoded(QString text)
{
    return text.replace(u"&lt;"_qs, u"<"_qs)
        .replace(u"&gt;"_qs, u">"_qs)
        .replace(u"&quot;"_qs, u"\""_qs)
        .replace(u"&amp;"_qs, u"&"_qs);
}

// RFC 4180 read back: fields of every record, quotes undone.
QList<QStringList> parseCsv(const QString& text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote. The look-ahead takes both
            // characters at once; otherwise the first would be read as the closing quote.
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            // std::exchange hands over the finished field and leaves an empty one for the next, so
            // two commas in a row yield an empty field.
            record.append(std::exchange(field, {}));
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            // Only CR LF outside quotes ends a record; a lone CR or LF stays in the field. Text
            // after the last CR LF is not returned, so a file whose last line lacks it comes back
            // one record short.
            record.append(std::exchange(field, {}));
            records.append(std::exchange(record, {}));
            ++i;
        } else {
            field += c;
        }
    }
    return records;
}

// A time in UTC+8 whatever the zone of the machine: the test sets TZ.
const QDateTime foundAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// The first row is plain, with an ampersand in the URL. The second opens its fields with =, +, -
// and @ and has no time. The third has a leading tab, a leading CR and an inner line break, which
// test quoting as well as the formula guard.
QList<EmailHit> sampleRows()
{
    return {
        { u"sales@example.com"_qs, u"机械企业名录 - 第1页"_qs, u"http://127.0.0.1/list?a=1&b=2"_qs, u"正则"_qs,
            foundAt },
        { u"=HYPERLINK(\"http://x\")@x.cn"_qs, u"+1, \"quoted\""_qs, u"-1"_qs, u"@SUM(A1)"_qs, QDateTime() },
        { u"tab@x.cn"_qs, u"\tlead tab"_qs, u"\rlead cr"_qs, u"line\nbreak"_qs, foundAt },
    };
}

// Limits the size of files this process may write for as long as the object lives. The limit holds
// for each file separately and for the whole process, libraries included.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that the writer can report. The signal stays ignored after the
        // object is gone.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Only the soft limit is lowered. Keeping the hard limit lets the destructor raise the
        // soft one again without special rights.
        const rlimit limit { bytes, m_saved.rlim_max };
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved {};
};

} // namespace

class TstExportWriters : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void formatFromName_data();
    void formatFromName();
    void textIsTodaysExport();
    void csvBytes();
    void isoLocalTime_data();
    void isoLocalTime();
    void csvTimesAcrossDaylightSaving();
    void xlsxSheet();
    void foundByInChinese();
    void extraColumns();
    void failureKeepsOldFile_data();
    void failureKeepsOldFile();
    void listAndExportShareColumns();

private:
    // Shared by the tests, which therefore use different file names; the directory is removed with
    // the test object.
    QTemporaryDir m_dir;
};

void TstExportWriters::initTestCase()
{
    // The expected times carry +08:00, so the zone must not come from the machine. tzset makes the
    // C library read the changed variable.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    QVERIFY(m_dir.isValid());
}

void TstExportWriters::formatFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::newRow("txt") << u"/d/newemail.txt"_qs << int(ExportWriters::Format::Text);
    QTest::newRow("csv any case") << u"/d/a.CsV"_qs << int(ExportWriters::Format::Csv);
    QTest::newRow("xlsx") << u"a.b/c.xlsx"_qs << int(ExportWriters::Format::Xlsx);
    // The dot belongs to the directory, not the file name, so the path has no suffix and falls
    // back to text.
    QTest::newRow("no suffix") << u"/d.csv/plain"_qs << int(ExportWriters::Format::Text);
    QTest::newRow("other suffix") << u"x.xls"_qs << int(ExportWriters::Format::Text);
}

void TstExportWriters::formatFromName()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QCOMPARE(int(ExportWriters::formatForPath(name)), format);
}

// The text file must match EmailExport byte for byte, both as written to disk and as built in
// memory by textBytes.
void TstExportWriters::textIsTodaysExport()
{
    // Enough rows to be written in several pieces, with text that GB18030 encodes in 2 and 4 bytes.
    QList<EmailHit> rows = sampleRows();
    // Addresses of about 21 bytes each make well over a megabyte, so a character split or lost
    // where two pieces meet would show in the comparison.
    for (int i = 0; i < 60000; ++i)
        rows.append({ u"用户"_qs + QString::number(i) + u"@例子.cn\U0001F600"_qs, {}, {}, {}, {} });
    const QString path = m_dir.filePath(u"out.txt"_qs);
    QString error;
    QVERIFY(ExportWriters::write(path, rows, &error));
    QCOMPARE(fileBytes(path), EmailExport::fileBytes(rows));
    QCOMPARE(ExportWriters::textBytes(rows), EmailExport::fileBytes(rows));
}

void TstExportWriters::csvBytes()
{
    const QString path = m_dir.filePath(u"out.csv"_qs);
    QString error;
    QVERIFY2(ExportWriters::write(path, sampleRows(), &error), qPrintable(error));
    // The file starts with the UTF-8 byte order mark. An apostrophe goes before a field opening
    // with =, +, -, @, tab or CR. Quotes appear only around fields holding a comma, a quote or a
    // line break, so '-1 and the tab field stay bare. The unknown time leaves an empty field
    // between two commas.
    const QByteArray expected = "\xEF\xBB\xBF"
                                "邮箱,来源标题,来源网址,发现时间,发现方式\r\n"
                                "sales@example.com,机械企业名录 - 第1页,http://127.0.0.1/list?a=1&b=2,"
                                "2023-11-15T06:13:20+08:00,正则\r\n"
                                "\"'=HYPERLINK(\"\"http://x\"\")@x.cn\",\"'+1, \"\"quoted\"\"\",'-1,,'@SUM(A1)\r\n"
                                "tab@x.cn,'\tlead tab,\"'\rlead cr\",2023-11-15T06:13:20+08:00,\"line\nbreak\"\r\n";
    const QByteArray bytes = fileBytes(path);
    QCOMPARE(bytes, expected);

    // Read back, every field is what was written, with an apostrophe in front of formula openers only.
    const QList<QStringList> records = parseCsv(QString::fromUtf8(bytes.mid(3)));
    // One header and three rows: the line break inside quotes in the last row must not count as
    // the end of a record.
    QCOMPARE(records.size(), 4);
    QCOMPARE(records[0], ExportWriters::columnTitles());
    const QList<EmailHit> rows = sampleRows();
    for (int r = 0; r < rows.size(); ++r) {
        const EmailHit& h = rows[r];
        // The expected values use the writer's own helpers, so this loop checks that fields and
        // records survive the round trip; the literal bytes above pin down what the helpers
        // produce.
        QCOMPARE(records[r + 1],
            (QStringList { ExportWriters::neutralized(h.address), ExportWriters::neutralized(h.sourceTitle()),
                ExportWriters::neutralized(h.sourceUrl()), ExportWriters::isoLocalTime(h.foundAt),
                ExportWriters::neutralized(h.foundBy) }));
    }
}

void TstExportWriters::isoLocalTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("text");
    QTest::newRow("east") << QByteArray("Asia/Shanghai") << u"2023-11-15T06:13:20+08:00"_qs;
    QTest::newRow("half hour") << QByteArray("Asia/Kolkata") << u"2023-11-15T03:43:20+05:30"_qs;
    // 22:13:20 UTC less three and a half hours is 18:43:20 on the same day. The minus sign covers
    // the minutes of the offset as well.
    QTest::newRow("west, half hour") << QByteArray("America/St_Johns") << u"2023-11-14T18:43:20-03:30"_qs;
    // UTC is written as +00:00, not as Z.
    QTest::newRow("utc") << QByteArray("UTC") << u"2023-11-14T22:13:20+00:00"_qs;
}

void TstExportWriters::isoLocalTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    qputenv("TZ", zone);
    tzset();
    const QString got = ExportWriters::isoLocalTime(foundAt);
    // The zone is restored before the comparison, because a failing QCOMPARE returns at once and
    // would leave later tests in the wrong zone.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    QCOMPARE(got, text);
}

void TstExportWriters::csvTimesAcrossDaylightSaving()
{
    qputenv("TZ", "America/New_York");
    tzset();
    QList<EmailHit> rows;
    // Seconds on both sides of the two clock changes of 2023 in New York. In March 01:59:59 is
    // followed by 03:00:00; in November 01:59:59-04:00 is followed by 01:00:00-05:00. An offset
    // worked out once for the whole file would get some of these rows wrong.
    for (const qint64 utc : { 1678604399, 1678604400, 1678604401, 1699163999, 1699164000 })
        rows.append({ u"a@x.cn"_qs, {}, {}, {}, QDateTime::fromSecsSinceEpoch(utc, Qt::UTC) });
    const QString path = m_dir.filePath(u"dst.csv"_qs);
    QString error;
    const bool written = ExportWriters::writeCsv(path, rows, &error);
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    QVERIFY2(written, qPrintable(error));
    QStringList times;
    // mid(3) skips the byte order mark, mid(1) the header record, and field 3 is the time. value()
    // gives an empty string for a short record, which then fails the comparison instead of
    // aborting.
    for (const QStringList& record : parseCsv(QString::fromUtf8(fileBytes(path).mid(3))).mid(1))
        times.append(record.value(3));
    QCOMPARE(times,
        (QStringList { u"2023-03-12T01:59:59-05:00"_qs, u"2023-03-12T03:00:00-04:00"_qs,
            u"2023-03-12T03:00:01-04:00"_qs, u"2023-11-05T01:59:59-04:00"_qs, u"2023-11-05T01:00:00-05:00"_qs }));
}

void TstExportWriters::xlsxSheet()
{
    QList<EmailHit> rows = sampleRows();
    // Adds text that looks like an XLSX escape, a control character that XML cannot hold directly,
    // and a 1000-character URL to reach the width cap.
    rows.append({ u"literal_x0041_@x.cn"_qs, u"控制\u0001字符"_qs, QString(1000, u'u'), {}, {} });
    const QString path = m_dir.filePath(u"out.xlsx"_qs);
    // The export has to replace an existing file, whose permissions are compared at the end.
    QVERIFY(writeBytes(path, "old"));
    // Owner and user flags are both set because Qt reports both on Unix for a file the current
    // user owns; with one left out, the final comparison would fail.
    const QFile::Permissions permissions
        = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, permissions));
    QString error;
    QVERIFY2(ExportWriters::write(path, rows, &error), qPrintable(error));

    const QString book = unzipped(path, u"xl/workbook.xml"_qs);
    QVERIFY2(book.contains(u"<sheet name=\"邮箱\""_qs), qPrintable(book));
    const QString sheet = unzipped(path, u"xl/worksheets/sheet1.xml"_qs);
    QVERIFY2(sheet.contains(u"<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"_qs),
        qPrintable(sheet.left(2000)));
    // Every cell a string cell: nothing taken for a number or a formula.
    QVERIFY(!sheet.contains(u"<f>"_qs));
    QVERIFY(!sheet.contains(u"<v>"_qs));
    // Matches only cells with inline text, capturing column, row, attributes and content. A cell
    // without text is therefore absent from the map, which the check on D3 relies on.
    QRegularExpression cell(
        u"<c r=\"([A-Z]+)(\\d+)\"([^>]*)><is><t(?: xml:space=\"preserve\")?>([^<]*)</t></is></c>"_qs);
    QMap<QString, QString> cells;
    for (const QRegularExpressionMatch& m : cell.globalMatch(sheet)) {
        QVERIFY2(m.captured(3).contains(u"t=\"inlineStr\""_qs), qPrintable(m.captured(0)));
        cells.insert(m.captured(1) + m.captured(2), xmlDecoded(m.captured(4)));
    }
    QCOMPARE(cells.value(u"A1"_qs), u"邮箱"_qs);
    QCOMPARE(cells.value(u"E1"_qs), u"发现方式"_qs);
    QCOMPARE(cells.value(u"B2"_qs), u"机械企业名录 - 第1页"_qs);
    QCOMPARE(cells.value(u"C2"_qs), u"http://127.0.0.1/list?a=1&b=2"_qs);
    QCOMPARE(cells.value(u"D2"_qs), u"2023-11-15T06:13:20+08:00"_qs);
    // Formula openers stay as they are, in string cells.
    QCOMPARE(cells.value(u"A3"_qs), u"=HYPERLINK(\"http://x\")@x.cn"_qs);
    QCOMPARE(cells.value(u"B3"_qs), u"+1, \"quoted\""_qs);
    QCOMPARE(cells.value(u"C3"_qs), u"-1"_qs);
    QVERIFY(!cells.contains(u"D3"_qs)); // no time known: an empty cell
    QCOMPARE(cells.value(u"E3"_qs), u"@SUM(A1)"_qs);
    QCOMPARE(cells.value(u"B4"_qs), u"\tlead tab"_qs);
    // Text that looks like the format's own escapes comes back as written.
    QCOMPARE(cells.value(u"A5"_qs), u"literal_x005F_x0041_@x.cn"_qs);
    // U+0001 is stored as _x0001_, while an underscore that already begins such a pattern is
    // itself escaped as _x005F_, so the two cannot be confused on reading.
    QCOMPARE(cells.value(u"B5"_qs), u"控制_x0001_字符"_qs);

    // Widths fitted to the longest text of each column (a CJK character counts two), capped.
    QRegularExpression col(u"<col min=\"(\\d)\" max=\"\\d\" width=\"([0-9.]+)\""_qs);
    QMap<int, double> widths;
    for (const QRegularExpressionMatch& m : col.globalMatch(sheet))
        widths.insert(m.captured(1).toInt(), m.captured(2).toDouble());
    QCOMPARE(widths.size(), 5);
    // The address has 27 characters, so a width from 29 leaves a little padding. The title in
    // column 2 counts 20: eight CJK characters at two each and four others... plus spacing, hence
    // 22 to 24.
    QVERIFY2(widths[1] >= 29 && widths[1] < 33, qPrintable(QString::number(widths[1]))); // the =HYPERLINK address
    QVERIFY2(widths[2] >= 22 && widths[2] < 24, qPrintable(QString::number(widths[2]))); // the Chinese title
    QVERIFY2(widths[3] >= 100 && widths[3] < 102, qPrintable(QString::number(widths[3]))); // 1000 characters
    QVERIFY2(widths[4] >= 25 && widths[4] < 29, qPrintable(QString::number(widths[4]))); // the time

    // A temporary file named after the target would also pass this filter and make the list
    // longer.
    QCOMPARE(entries(m_dir.path()).filter(u"out.xlsx"_qs), QStringList { u"out.xlsx"_qs });
    QCOMPARE(QFile::permissions(path), permissions); // as the replaced file had them
}

// The sheets name how each row was found in Chinese; a code without a name stays as it is.
void TstExportWriters::foundByInChinese()
{
    const QStringList codes { u"text"_qs, u"entity"_qs, u"mailto"_qs, u"cfemail"_qs, u"spelled"_qs, u"fullwidth"_qs,
        u"hash"_qs, u"script"_qs, u"later"_qs, QString() };
    const QStringList names { u"正文"_qs, u"实体"_qs, u"mailto链接"_qs, u"Cloudflare"_qs, u"拼写"_qs, u"全角"_qs,
        u"#换成@"_qs, u"脚本"_qs, u"later"_qs, QString() };
    QList<EmailHit> rows;
    for (const QString& code : codes)
        rows.append({ code + u"@x.cn"_qs, u"t"_qs, u"http://x.cn/"_qs, code, {} });
    QString error;
    const QString csv = m_dir.filePath(u"found.csv"_qs);
    QVERIFY2(ExportWriters::write(csv, rows, &error), qPrintable(error));
    QStringList fromCsv;
    for (const QStringList& record : parseCsv(QString::fromUtf8(fileBytes(csv).mid(3))).mid(1))
        fromCsv.append(record.value(4));
    QCOMPARE(fromCsv, names);

    const QString xlsx = m_dir.filePath(u"found.xlsx"_qs);
    QVERIFY2(ExportWriters::write(xlsx, rows, &error), qPrintable(error));
    const QString sheet = unzipped(xlsx, u"xl/worksheets/sheet1.xml"_qs);
    QRegularExpression cell(u"<c r=\"E(\\d+)\"[^>]*><is><t(?: xml:space=\"preserve\")?>([^<]*)</t></is></c>"_qs);
    QStringList fromXlsx;
    for (const QRegularExpressionMatch& m : cell.globalMatch(sheet))
        fromXlsx.append(xmlDecoded(m.captured(2)));
    QCOMPARE(fromXlsx.value(0), u"发现方式"_qs);
    QCOMPARE(fromXlsx.mid(1), names.mid(0, names.size() - 1)); // no cell for an empty text
}

// Columns after the export's own (the verdicts): in the CSV and the XLSX, neutralized and fitted
// like the others; the text export stays addresses only.
void TstExportWriters::extraColumns()
{
    ExportWriters::ExtraColumns extra;
    extra.titles = { u"验证"_qs, u"标记"_qs };
    const QStringList status { u"可收信"_qs, u"=1+1"_qs, QString() };
    const QStringList flags { u"免费、已有"_qs, QString(), u"一次性"_qs };
    const QList<EmailHit> rows = sampleRows();
    extra.text = [&](const EmailHit& hit, int column) {
        const qsizetype row = std::find_if(rows.cbegin(), rows.cend(), [&](const EmailHit& h) {
            return h.address == hit.address;
        }) - rows.cbegin();
        return (column == 0 ? status : flags).at(row);
    };
    QString error;
    const QString csv = m_dir.filePath(u"extra.csv"_qs);
    QVERIFY2(ExportWriters::write(csv, rows, &error, extra), qPrintable(error));
    const QList<QStringList> records = parseCsv(QString::fromUtf8(fileBytes(csv).mid(3)));
    QCOMPARE(records.size(), 4);
    QCOMPARE(records[0], ExportWriters::columnTitles() + extra.titles);
    for (int r = 0; r < rows.size(); ++r) {
        QCOMPARE(records[r + 1].size(), 7);
        QCOMPARE(records[r + 1].mid(5), (QStringList { ExportWriters::neutralized(status[r]), flags[r] }));
    }

    const QString xlsx = m_dir.filePath(u"extra.xlsx"_qs);
    QVERIFY2(ExportWriters::write(xlsx, rows, &error, extra), qPrintable(error));
    const QString sheet = unzipped(xlsx, u"xl/worksheets/sheet1.xml"_qs);
    QRegularExpression cell(u"<c r=\"([FG]\\d+)\"[^>]*><is><t(?: xml:space=\"preserve\")?>([^<]*)</t></is></c>"_qs);
    QMap<QString, QString> cells;
    for (const QRegularExpressionMatch& m : cell.globalMatch(sheet))
        cells.insert(m.captured(1), xmlDecoded(m.captured(2)));
    QCOMPARE(cells,
        (QMap<QString, QString> { { u"F1"_qs, u"验证"_qs }, { u"G1"_qs, u"标记"_qs }, { u"F2"_qs, u"可收信"_qs },
            { u"G2"_qs, u"免费、已有"_qs }, { u"F3"_qs, u"=1+1"_qs }, { u"G4"_qs, u"一次性"_qs } }));
    QRegularExpression col(u"<col min=\"(\\d)\" max=\"\\d\" width=\"([0-9.]+)\""_qs);
    QMap<int, double> widths;
    for (const QRegularExpressionMatch& m : col.globalMatch(sheet))
        widths.insert(m.captured(1).toInt(), m.captured(2).toDouble());
    QCOMPARE(widths.size(), 7);
    QVERIFY2(widths[7] >= 10 && widths[7] < 13, qPrintable(QString::number(widths[7]))); // 免费、已有

    const QString text = m_dir.filePath(u"extra.txt"_qs);
    QVERIFY2(ExportWriters::write(text, rows, &error, extra), qPrintable(error));
    QCOMPARE(fileBytes(text), ExportWriters::textBytes(rows));
}

void TstExportWriters::failureKeepsOldFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("txt") << u"full.txt"_qs;
    QTest::newRow("csv") << u"full.csv"_qs;
    QTest::newRow("xlsx") << u"full.xlsx"_qs;
}

// A disk that fills up part-way: the old file stays as it was, nothing is left behind, and the
// writer says so. For XLSX the rows pass through the library's temporary files, which fail first.
void TstExportWriters::failureKeepsOldFile()
{
    QFETCH(QString, name);
    // A directory of its own lets the test demand that the target is the only entry left after the
    // failure.
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeBytes(path, "the old export"));
    QList<EmailHit> rows;
    const QString title = u"标题"_qs;
    // The addresses alone come to more than 1.7 MB, far above the limit of 400 KiB, so the text
    // and CSV writers run into it part-way.
    for (int i = 0; i < 100000; ++i)
        rows.append({ u"user"_qs + QString::number(i) + u"@example.com"_qs, title,
            u"http://127.0.0.1/page/"_qs + QString::number(i), {}, foundAt });
    QString error;
    bool written = false;
    {
        // The inner block ends the limit before the checks, so the final write of ten rows runs
        // without it.
        FileSizeLimit limit(400 * 1024);
        written = ExportWriters::write(path, rows, &error);
    }
    QVERIFY(!written);
    // A full disk first shows as a short write that sets no error; the reason must still be told.
    QVERIFY2(!error.isEmpty() && !error.contains(u"Unknown"_qs), qPrintable(error));
    QCOMPARE(fileBytes(path), QByteArray("the old export"));
    QCOMPARE(entries(dir.path()), QStringList { name });
    // The same path must be writable again afterwards, so a failed export may leave nothing that
    // blocks the next one.
    QVERIFY2(ExportWriters::write(path, rows.mid(0, 10), &error), qPrintable(error));
}

QTEST_GUILESS_MAIN(TstExportWriters)
// The list, its view and the export read a row's columns from one table: the columns the window
// shows are the export's first columns, in the same order.
void TstExportWriters::listAndExportShareColumns()
{
    const QList<EmailHit> rows { { u"a@x.cn"_qs, u"标题"_qs, u"http://127.0.0.1/a"_qs, u"text"_qs, {} } };
    EmailListModel list;
    list.append(rows);
    EmailViewModel view(list);
    const QString path = m_dir.filePath(u"columns.csv"_qs);
    QString error;
    QVERIFY2(ExportWriters::write(path, rows, &error), qPrintable(error));
    const QList<QStringList> records = parseCsv(QString::fromUtf8(fileBytes(path).mid(3)));
    QCOMPARE(records.size(), 2);
    QCOMPARE(list.columnCount(), 3);
    QCOMPARE(view.columnCount(), list.columnCount());
    for (int c = 0; c < list.columnCount(); ++c) {
        QCOMPARE(list.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().right(2), records[0][c].right(2));
        QCOMPARE(list.index(0, c).data().toString(), records[1][c]);
        QCOMPARE(view.index(0, c).data().toString(), records[1][c]);
    }
    QCOMPARE(records[1].mid(3), (QStringList { QString(), ExportWriters::foundByText(u"text"_qs) }));
}

#include "tst_exportwriters.moc"
