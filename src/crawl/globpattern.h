#pragma once

#include <QString>
#include <QStringView>

// A follow or skip pattern: `*` stands for any run of characters (none included), every other
// character for itself, and the pattern must cover the whole URL. Matching is linear in practice and
// never backtracks more than once per star, so that no pattern and URL pair can take long.
namespace GlobPattern {

// Empty when `pattern` can be used; else why not, in Chinese. Refused: an empty pattern and one
// with blanks or control characters (no absolute URL holds them, so it could never match).
QString check(const QString& pattern);

bool matches(QStringView pattern, QStringView text);

} // namespace GlobPattern
