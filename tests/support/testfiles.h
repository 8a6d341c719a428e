#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A file's bytes as a test compares them; a file that cannot be read gives a text no file holds
// here, so that a comparison with it fails and says why.
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
