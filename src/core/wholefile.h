#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at `path` with `bytes` in one go: either the whole new content lands or the
// previous file stays as it was. On failure `error` (if given) gets the reason.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error);
