#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

struct FilterSettingsLoad;
struct IniSection;

// What a batch search leaves out, as kept in the [filter] section of qelvo.ini: sites under listed
// registrable domains are never requested, and rows are kept or dropped by their address. Every list
// is written joined with "|", as the engines' lists are.
struct FilterSettings {
    QStringList skipSites; // registrable domains ("baidu.com"), or a host that has none (an IP address)
    QStringList keepDomains; // empty: every domain; else only addresses under one of these
    QStringList dropDomains;
    QStringList roleAddresses; // local parts, compared without regard to case

    FilterSettings(); // the defaults: a list of portals and platforms, and the usual role addresses

    static QString sectionName() { return QStringLiteral("filter"); }
    // Reads the [filter] section as IniFile::sections() gave it (null: the file has none). An unknown
    // key or a malformed entry is an error, and then nothing of the section is applied.
    static FilterSettingsLoad read(const IniSection* section);
    // The keys and their values as the section writes them, in the order of the keys.
    static QStringList keyNames();
    QString value(const QString& key) const;
    // Checks and sets one key from its text; empty when good, else what is wrong (in Chinese).
    QString set(const QString& key, const QString& value);

    // The listed domain that `host` falls under; empty when it is not skipped.
    QString skippedBy(QStringView host) const;
    // Why the row of `address` is dropped ("只保留…", "去掉…", "职能地址"); empty when it is kept.
    QString dropReason(QStringView address) const;

    bool operator==(const FilterSettings&) const = default;
};

struct FilterSettingsLoad {
    FilterSettings settings; // the defaults unless the section was read without error
    QString error; // "第N行：…"
};
