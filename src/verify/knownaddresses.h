#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringView>

// Addresses a user has already: a row whose address is among them is flagged `known`, or left out
// when the user asks. They are compared by the list's one duplicate key, so "Li@Example.CN" is
// "li@example.cn" and letter case is ignored in every script.
class KnownAddresses {
public:
    void add(const QString& address);
    bool contains(const QString& address) const;
    qsizetype size() const { return m_keys.size(); }
    bool isEmpty() const { return m_keys.isEmpty(); }
    // Every key, for keeping the set in a session.
    const QSet<QString>& keys() const { return m_keys; }
    void addKeys(const QSet<QString>& keys) { m_keys.unite(keys); }
    // The set as a session keeps it under sessionKey(): the keys, one a line (empty: no set).
    static QString sessionKey();
    QString sessionValue() const;
    void addSessionValue(const QString& value);

    // Adds the addresses of the file at `path`: Qelvo's .xlsx or .csv export (the column 邮箱 or
    // else the first), or text with one address per line (UTF-8, else GB18030; the first field of
    // a tab- or comma-separated line). How many were read, or -1 with `error` ("PATH: why") when
    // the file cannot be read.
    qsizetype load(const QString& path, QString* error);
    // The same for bytes already read; `name` decides the kind by its suffix.
    qsizetype loadBytes(const QByteArray& bytes, const QString& name, QString* error);

private:
    QSet<QString> m_keys;
};
