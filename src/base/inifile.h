#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One `key = value` line as every reader of qelvo.ini takes it.
struct IniEntry {
    int line = 0; // from 1
    QString key;
    QString value;
};

// The lines under one section name, in file order (a section written twice reads as one).
struct IniSection {
    QString name;
    int line = 0; // of its first header
    QList<IniEntry> entries;
};

// A whole file, read strictly: either every line is understood, or `error` names the first one
// that is not and `sections` is empty.
struct IniSections {
    QList<IniSection> sections;
    QString error; // "第N行：…", or why the bytes are no text

    const IniSection* section(const QString& name) const;
};

// An INI file of the kind a user keeps by hand (qelvo.ini), changed in place. Only the keys that are
// set change: every other line, comment, blank, quote, ordering and line ending stays byte for byte.
// The syntax is the one of the program's own readers: `[section]`, `key = value` with the value taken
// literally after the first `=` and trimmed, `;` and `#` lines are comments, no quoting, no escapes.
// (QSettings' INI format re-quotes every value, drops comments and reorders keys, and its reader
// takes quotes as syntax, so a marker such as <div id="x"> would not survive it.)
class IniFile {
public:
    IniFile() = default;
    explicit IniFile(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }

    // A missing file reads as an empty one. False when the file exists but cannot be read.
    bool load(const QString& path, QString* error = nullptr);
    // Replaces the file whole: either all of the new text lands or the old file stays as it was.
    bool save(const QString& path, QString* error = nullptr) const;

    const QByteArray& bytes() const { return m_bytes; }

    // The one reading of the file's syntax for every part of the program. Refused: bytes that are
    // not UTF-8, a header without its "]", a section not among `known`, a line without "=", a key
    // before the first section, an empty key, a key given twice in one section. A known name that
    // ends in "*" takes every name that begins as it does.
    IniSections sections(const QStringList& known) const;

    // The value as the program's readers take it; nullopt when the section has no such key.
    std::optional<QString> value(const QString& section, const QString& key) const;
    // Changes the value where the key stands (the text up to it and the line's end are kept), or adds
    // "key = value" after the section's last key, or adds the section at the end of the file. The
    // value is trimmed, as the readers trim it. A value holding a line break, which would become a
    // line of its own, is refused: false.
    bool setValue(const QString& section, const QString& key, const QString& value);
    // Removes the section's header and every line up to the next header (its comments too); false
    // when the file has no such section.
    bool removeSection(const QString& section);
    // The sections' names in file order, each once.
    QStringList sectionNames() const;

private:
    QByteArray m_bytes;
};

// The text of an INI file as its readers take it: UTF-8 after an optional byte-order mark. nullopt
// (and the reason in `error`) when the bytes are not valid UTF-8.
std::optional<QString> iniText(const QByteArray& bytes, QString* error);
// How the readers name a fault: "第N行：what".
QString iniLineError(int line, const QString& what);
// "[section]中不认识的键“key”（可用的键：a、b）"; without a section, "不认识的键…".
QString iniUnknownKey(const QString& key, const QStringList& known, const QString& section = {});

// The one walk over a section's keys for every reader: each entry in file order goes to `take`, which
// returns why it refuses the entry (empty: taken). The first refusal ends the reading, named with its
// line; empty when every entry was taken.
template <typename Take> QString readIniEntries(const IniSection& section, Take take)
{
    for (const IniEntry& entry : section.entries) {
        const QString wrong = take(entry);
        if (!wrong.isEmpty())
            return iniLineError(entry.line, wrong);
    }
    return {};
}

// A section of plain keys: a key not among `known` is refused with iniUnknownKey(), and `set(key,
// value)` returns why it refuses a value, told as "key：why".
template <typename Set> QString readIniKeys(const IniSection& section, const QStringList& known, Set set)
{
    return readIniEntries(section, [&](const IniEntry& entry) {
        if (!known.contains(entry.key))
            return iniUnknownKey(entry.key, known, section.name);
        const QString wrong = set(entry.key, entry.value);
        return wrong.isEmpty() ? QString() : QString(entry.key + QStringLiteral("：") + wrong);
    });
}
