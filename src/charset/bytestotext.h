#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Decodes bytes in the named charset ("GB2312" is read as GB18030, its superset). Invalid bytes
// become U+FFFD. Fails (nullopt) only for a charset the converter does not know.
std::optional<QString> BytesToText(const QByteArray& bytes, const QString& charset);
