#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QIODevice;

// Replaces the file at `path` with `bytes` in one go: either the whole new content lands or the
// previous file stays as it was. On failure `error` (if given) gets the reason.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error);

// The same for content too large to hold at once: `produce` writes it to the device piece by piece
// and returns false to give up (setting `error` itself, or leaving the device's error to be reported).
bool writeWholeFile(const QString& path, const std::function<bool(QIODevice&, QString*)>& produce, QString* error);

// Writes all of `bytes`. A short write is retried, so that after a failure the device's error says
// why (a full disk shows first as a short write with no error at all).
bool writeAll(QIODevice& out, const QByteArray& bytes);
