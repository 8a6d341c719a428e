#pragma once

#include "taskrecord.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <limits>
#include <optional>

// Collection URLs of a task: for i = firstPage … lastPage / multiple (truncated toward zero),
// urlTemplate with every "[page]" replaced by i × multiple.
namespace UrlExpansion {

// More URLs than this from one command are refused instead of exhausting memory.
constexpr qint64 maxUrls = 1'000'000;

// A whole number within the 32-bit signed range; blanks around it and a leading sign are
// accepted, leading zeros are ("01" is 1). Anything else (empty, fractional, too large) is nullopt.
std::optional<qint32> readWholeNumber(const QString& text);

// How many URLs the task gives: 0 when a number field is not a whole number or multiple is 0.
qint64 urlCount(const TaskRecord& task);

// Appends the task's URLs to `out`. The caller checks urlCount() against maxUrls first.
void expand(const TaskRecord& task, QStringList& out);

// The message that refuses an expansion of `count` URLs.
QString tooManyMessage(qint64 count);

} // namespace UrlExpansion
