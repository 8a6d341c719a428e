#pragma once

#include <QString>
#include <optional>

// The page's meta tags that name a charset, each followed by CR LF; empty when none.
QString RegExpTesthtml(const QString& text);

// Trims spaces at both ends and replaces every \uXXXX by its code unit; nullopt on a malformed escape.
std::optional<QString> UnescapeUnicode(const QString& text);
