#include "taskfile.h"

#include "core/wholefile.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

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

std::optional<MarkInField> findMark(const TaskRecord& task)
{
    const QString* const fields[]
        = { &task.name, &task.urlTemplate, &task.firstPage, &task.lastPage, &task.multiple, &task.remark };
    for (int i = 0; i < 6; ++i) {
        for (const QString& mark : { fieldMark(), recordMark() })
            if (fields[i]->contains(mark))
                return MarkInField { i, mark };
    }
    return std::nullopt;
}

QString markInside(const TaskRecord& task)
{
    const std::optional<MarkInField> found = findMark(task);
    return found ? found->mark : QString();
}

namespace {

    // Strict UTF-8 with at least one non-ASCII character. A GBK file fails within its first few
    // characters, so a large one is not decoded twice.
    bool isUtf8WithNonAscii(const QByteArray& bytes)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        const auto* const end = p + bytes.size();
        bool nonAscii = false;
        while (p < end) {
            const unsigned char c = *p;
            if (c < 0x80) {
                ++p;
                continue;
            }
            nonAscii = true;
            int more = 0;
            unsigned char low = 0x80, high = 0xBF; // the range of the second byte
            if (c >= 0xC2 && c <= 0xDF) {
                more = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                more = 2;
                if (c == 0xE0)
                    low = 0xA0; // no overlong forms
                else if (c == 0xED)
                    high = 0x9F; // no surrogates
            } else if (c >= 0xF0 && c <= 0xF4) {
                more = 3;
                if (c == 0xF0)
                    low = 0x90;
                else if (c == 0xF4)
                    high = 0x8F; // nothing past U+10FFFF
            } else {
                return false;
            }
            if (end - p <= more || p[1] < low || p[1] > high)
                return false;
            for (int i = 2; i <= more; ++i)
                if (p[i] < 0x80 || p[i] > 0xBF)
                    return false;
            p += more + 1;
        }
        return nonAscii;
    }

    // A record is a piece that ends in "[\]" and holds a "[#]"; the marks cannot overlap.
    bool holdsRecord(const QString& text)
    {
        const qsizetype field = text.indexOf(fieldMark());
        return field >= 0 && text.indexOf(recordMark(), field + fieldMark().size()) >= 0;
    }

    void findBadLine(const QString& text, Contents& contents)
    {
        constexpr qsizetype shown = 40;
        qsizetype from = 0;
        for (int line = 1; from <= text.size(); ++line) {
            qsizetype end = text.indexOf(u'\n', from);
            if (end < 0)
                end = text.size();
            const QString trimmed = QStringView(text).mid(from, end - from).trimmed().toString();
            if (!trimmed.isEmpty()) {
                contents.badLine = line;
                QString cut = trimmed.left(shown);
                // Binary junk must not reach a dialog or a terminal as control characters.
                for (QChar& c : cut)
                    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                        c = QChar::ReplacementCharacter;
                if (trimmed.size() > shown)
                    cut += QStringLiteral("…");
                contents.badLineText = cut;
                return;
            }
            from = end + 1;
        }
    }

} // namespace

Contents readBytes(const QByteArray& bytes, bool literal)
{
    Contents contents;
    QString text;
    contents.utf8 = !literal && isUtf8WithNonAscii(bytes);
    if (contents.utf8) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        text = utf8.decode(bytes);
    } else {
        text = decode(bytes);
    }
    contents.tasks = fromText(text);
    if (!literal && !holdsRecord(text)) {
        findBadLine(text, contents);
        if (contents.refused())
            contents.tasks.clear();
    }
    return contents;
}

std::optional<Contents> readFile(const QString& path, bool literal, QString* error)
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
    return readBytes(bytes, literal);
}

QString refusalText(const Contents& contents)
{
    return QStringLiteral("it holds no task record (line %1: \"%2\")")
        .arg(QString::number(contents.badLine), contents.badLineText);
}

std::optional<QList<TaskRecord>> read(const QString& path, QString* error, bool literal)
{
    std::optional<Contents> contents = readFile(path, literal, error);
    if (!contents)
        return std::nullopt;
    if (contents->refused()) {
        if (error)
            *error = refusalText(*contents);
        return std::nullopt;
    }
    return std::move(contents->tasks);
}

QList<char32_t> charactersGbkLacks(const QList<TaskRecord>& tasks)
{
    QList<char32_t> lacking;
    QSet<char32_t> seen;
    QStringEncoder encoder("GB18030");
    for (const TaskRecord& t : tasks) {
        for (const QString* field : { &t.name, &t.urlTemplate, &t.firstPage, &t.lastPage, &t.multiple, &t.remark }) {
            for (const char32_t c : QStringView(*field).toUcs4()) {
                if (c < 0x80 || seen.contains(c))
                    continue;
                seen.insert(c);
                // GBK is GB18030's one- and two-byte part; the rest takes four bytes.
                const QByteArray coded = encoder.encode(QString::fromUcs4(&c, 1));
                if (coded.size() > 2)
                    lacking.append(c);
            }
        }
    }
    return lacking;
}

QString describeCharacters(const QList<char32_t>& chars, int limit)
{
    QStringList named;
    for (qsizetype i = 0; i < chars.size() && i < limit; ++i) {
        const char32_t c = chars.at(i);
        const QString shown = QChar::isPrint(c) ? QString::fromUcs4(&c, 1) : QStringLiteral("?");
        named.append(shown + QStringLiteral(" (U+") + QString::number(c, 16).toUpper().rightJustified(4, u'0') + u')');
    }
    QString out = named.join(QStringLiteral(", "));
    if (chars.size() > limit)
        out += QStringLiteral(", … (+%1)").arg(chars.size() - limit);
    return out;
}

bool write(const QString& path, const QList<TaskRecord>& tasks, QString* error)
{
    return writeWholeFile(path, encode(toText(tasks)), error);
}

} // namespace TaskFile
