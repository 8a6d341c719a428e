#include "inifile.h"

#include "wholefile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringDecoder>
#include <algorithm>

namespace {

struct Line {
    qsizetype start = 0;
    qsizetype end = 0; // before the line break
    qsizetype next = 0; // after the line break
};

QList<Line> splitLines(const QByteArray& bytes)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        Line line;
        line.start = start;
        line.next = lf < 0 ? bytes.size() : lf + 1;
        line.end = lf < 0 ? bytes.size() : lf;
        if (line.end > start && bytes.at(line.end - 1) == '\r')
            --line.end;
        lines.append(line);
        start = line.next;
    }
    return lines;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// One line as the readers see it.
struct Reading {
    enum class Kind { Other, Section, Key, Unclosed, NoEquals } kind = Kind::Other;
    QString name; // the section's or the key's
    qsizetype equals = -1; // of a key line, in the file
};

Reading read(const QByteArray& bytes, const Line& line, bool first)
{
    qsizetype start = line.start;
    if (first && bytes.mid(start, 3) == "\xEF\xBB\xBF")
        start += 3;
    const QByteArray content = bytes.mid(start, line.end - start);
    const QByteArray trimmed = content.trimmed();
    Reading r;
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#'))
        return r;
    if (trimmed.startsWith('[')) {
        // The readers refuse an unclosed header; the editor, which only runs on a file they read
        // well, takes it as the end of the section before it.
        r.kind = trimmed.endsWith(']') ? Reading::Kind::Section : Reading::Kind::Unclosed;
        if (r.kind == Reading::Kind::Section)
            r.name = QString::fromUtf8(trimmed.mid(1, trimmed.size() - 2)).trimmed();
        else
            r.name = QStringLiteral("[");
        return r;
    }
    const qsizetype eq = content.indexOf('=');
    if (eq < 0) {
        r.kind = Reading::Kind::NoEquals;
        return r;
    }
    r.kind = Reading::Kind::Key;
    r.name = QString::fromUtf8(content.left(eq)).trimmed();
    r.equals = start + eq;
    return r;
}

// A known name ending in "*" stands for every name that begins as it does ("task *": "task 1").
bool isKnownSection(const QStringList& known, const QString& name)
{
    for (const QString& k : known) {
        if (k.endsWith(u'*') ? name.size() >= k.size() && name.startsWith(QStringView(k).chopped(1)) : name == k)
            return true;
    }
    return false;
}

QByteArray lineBreakOf(const QByteArray& bytes)
{
    const qsizetype lf = bytes.indexOf('\n');
    return lf > 0 && bytes.at(lf - 1) == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

} // namespace

bool IniFile::load(const QString& path, QString* error)
{
    // A link to nowhere is a file still to be made.
    if (!QFileInfo::exists(path)) {
        m_bytes.clear();
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    m_bytes = file.readAll();
    return true;
}

bool IniFile::save(const QString& path, QString* error) const
{
    return writeWholeFile(path, m_bytes, error);
}

std::optional<QString> IniFile::value(const QString& section, const QString& key) const
{
    const QList<Line> lines = splitLines(m_bytes);
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Reading r = read(m_bytes, lines[i], i == 0);
        if (r.kind == Reading::Kind::Section || r.kind == Reading::Kind::Unclosed)
            inSection = r.name == section;
        else if (r.kind == Reading::Kind::Key && inSection && r.name == key)
            return QString::fromUtf8(m_bytes.mid(r.equals + 1, lines[i].end - r.equals - 1)).trimmed();
    }
    return std::nullopt;
}

bool IniFile::setValue(const QString& section, const QString& key, const QString& value)
{
    if (key.isEmpty() || value.contains(u'\n') || value.contains(u'\r'))
        return false;
    const QByteArray text = value.trimmed().toUtf8();
    const QList<Line> lines = splitLines(m_bytes);
    bool inSection = false;
    qsizetype lastInSection = -1; // the section's header or its last key line
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const Reading r = read(m_bytes, line, i == 0);
        if (r.kind == Reading::Kind::Section || r.kind == Reading::Kind::Unclosed) {
            inSection = r.name == section;
            if (inSection)
                lastInSection = i;
            continue;
        }
        if (r.kind != Reading::Kind::Key || !inSection)
            continue;
        lastInSection = i;
        if (r.name != key)
            continue;
        qsizetype from = r.equals + 1;
        while (from < line.end && isBlank(m_bytes.at(from)))
            ++from;
        qsizetype to = line.end;
        while (to > from && isBlank(m_bytes.at(to - 1)))
            --to;
        // "key=" stays "key=value"; "key =" gets the space that "key = value" has.
        const bool spaced = from > r.equals + 1 || text.isEmpty() || m_bytes.at(r.equals - 1) != ' ';
        m_bytes.replace(from, to - from, spaced ? text : ' ' + text);
        return true;
    }

    const QByteArray lineBreak = lineBreakOf(m_bytes);
    const QByteArray keyLine = key.toUtf8() + " = " + text;
    if (lastInSection >= 0) {
        const Line& after = lines[lastInSection];
        const bool broken = after.next > after.end;
        // A last line without a line break keeps having none.
        m_bytes.insert(after.next, broken ? keyLine + lineBreak : lineBreak + keyLine);
        return true;
    }
    QByteArray added;
    if (!m_bytes.isEmpty()) {
        if (!m_bytes.endsWith('\n'))
            added += lineBreak;
        if (!lines.isEmpty() && !m_bytes.mid(lines.last().start).trimmed().isEmpty())
            added += lineBreak;
    }
    added += '[' + section.toUtf8() + ']' + lineBreak + keyLine + lineBreak;
    m_bytes += added;
    return true;
}

bool IniFile::removeSection(const QString& section)
{
    const QList<Line> lines = splitLines(m_bytes);
    bool removed = false;
    QByteArray out;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const Reading r = read(m_bytes, line, i == 0);
        if (r.kind == Reading::Kind::Section || r.kind == Reading::Kind::Unclosed) {
            inSection = r.name == section;
            // The blank lines that set the section apart go with it, as setValue() added them.
            while (inSection && out.endsWith('\n')) {
                const qsizetype end = out.endsWith("\r\n") ? out.size() - 2 : out.size() - 1;
                const qsizetype start = end > 0 ? out.lastIndexOf('\n', end - 1) + 1 : 0;
                if (!out.mid(start, end - start).trimmed().isEmpty())
                    break;
                out.truncate(start);
            }
        }
        if (inSection) {
            removed = true;
            continue;
        }
        out += m_bytes.mid(line.start, line.next - line.start);
    }
    if (removed)
        m_bytes = out;
    return removed;
}

QStringList IniFile::sectionNames() const
{
    QStringList names;
    const QList<Line> lines = splitLines(m_bytes);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Reading r = read(m_bytes, lines[i], i == 0);
        if (r.kind == Reading::Kind::Section && !names.contains(r.name))
            names.append(r.name);
    }
    return names;
}

IniSections IniFile::sections(const QStringList& known) const
{
    IniSections result;
    if (!iniText(m_bytes, &result.error))
        return result;
    const auto fail = [&result](qsizetype index, const QString& what) {
        result.sections.clear();
        result.error = iniLineError(int(index + 1), what);
        return result;
    };
    const QString knownList = QLatin1Char('[') + known.join(QStringLiteral("]、[")) + QLatin1Char(']');
    const QList<Line> lines = splitLines(m_bytes);
    qsizetype current = -1; // into result.sections
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const Reading r = read(m_bytes, line, i == 0);
        switch (r.kind) {
        case Reading::Kind::Other:
            continue;
        case Reading::Kind::Unclosed:
            return fail(i, QStringLiteral("节名缺少“]”"));
        case Reading::Kind::NoEquals:
            return fail(i, QStringLiteral("缺少“=”，应写成“键 = 值”"));
        case Reading::Kind::Section: {
            if (!isKnownSection(known, r.name))
                return fail(i, QStringLiteral("不认识的节“[%1]”（可用的节：%2）").arg(r.name, knownList));
            const auto same = [&r](const IniSection& s) { return s.name == r.name; };
            current = std::find_if(result.sections.cbegin(), result.sections.cend(), same) - result.sections.cbegin();
            if (current == result.sections.size())
                result.sections.append(IniSection { r.name, int(i + 1), {} });
            continue;
        }
        case Reading::Kind::Key:
            break;
        }
        if (current < 0)
            return fail(i, QStringLiteral("键必须写在节之下（可用的节：%1）").arg(knownList));
        if (r.name.isEmpty())
            return fail(i, QStringLiteral("“=”前缺少键名"));
        IniSection& section = result.sections[current];
        for (const IniEntry& e : std::as_const(section.entries)) {
            if (e.key == r.name)
                return fail(i, QStringLiteral("键“%1”在[%2]节中重复").arg(r.name, section.name));
        }
        const QString value = QString::fromUtf8(m_bytes.mid(r.equals + 1, line.end - r.equals - 1)).trimmed();
        section.entries.append(IniEntry { int(i + 1), r.name, value });
    }
    return result;
}

const IniSection* IniSections::section(const QString& name) const
{
    for (const IniSection& s : sections) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

std::optional<QString> iniText(const QByteArray& bytes, QString* error)
{
    const QByteArrayView data
        = QByteArrayView(bytes).startsWith("\xEF\xBB\xBF") ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError()) {
        *error = QStringLiteral("文件不是有效的UTF-8文本");
        return std::nullopt;
    }
    return text;
}

QString iniLineError(int line, const QString& what)
{
    return QStringLiteral("第%1行：%2").arg(line).arg(what);
}

QString iniUnknownKey(const QString& key, const QStringList& known, const QString& section)
{
    const QString where = section.isEmpty() ? QString() : u'[' + section + QStringLiteral("]中");
    return where + QStringLiteral("不认识的键“%1”（可用的键：%2）").arg(key, known.join(QStringLiteral("、")));
}
