#pragma once

#include "fetch/fetchsettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct ScanSettingsLoad;
struct IniSection;

// How the runs fetch and read pages, as kept in the [scan] section of qelvo.ini and as given by
// qelvo-cli's run options. One table of keys (`keys()`) says how each value is written, read and
// checked, so that the file, the command line and the settings window cannot disagree.
struct ScanSettings {
    int parallel = 16; // requests in flight in one run; 1 fetches strictly one page at a time
    FetchSettings fetch; // per host, delay, retries, proxy, user agent, time-out (fetch.limits)
    bool literal = false; // pages read as Qelvo 1.0 read them (GB2312 first, the bare pattern)
    int contacts = 3; // contact pages followed per site in the site run
    bool ignoreRobots = false; // contact pages are fetched whatever robots.txt says
    bool scripts = true; // inline scripts that write addresses run in the sandbox (not in the literal mode)

    // One key of the [scan] section.
    struct Key {
        const char* name; // in qelvo.ini: "per_host"; on the command line: "--per-host"
        const char* valueName; // in usage texts: "N", "MS", "URL"; empty for a yes/no value
        const char* help; // one line for usage texts
        // Empty when `value` is good (then it is in `settings`), else what is wrong with it in
        // Chinese, shown beside the field or after the key's name.
        QString (*set)(ScanSettings& settings, const QString& value);
        QString (*get)(const ScanSettings& settings);
    };
    static const QList<Key>& keys();
    static const Key* key(const QString& name);

    // The section's name in qelvo.ini.
    static QString sectionName() { return QStringLiteral("scan"); }

    // Reads the [scan] section as IniFile::sections() gave it (null: the file has none). Keys that
    // are missing keep their defaults; an unknown key or a bad value is an error, and then nothing
    // of the section is applied.
    static ScanSettingsLoad read(const IniSection* section);

    bool operator==(const ScanSettings&) const;
};

struct ScanSettingsLoad {
    ScanSettings settings; // the defaults unless the section was read without error
    QString error; // empty when well-formed; else why the section was not used ("第N行：…")
};
