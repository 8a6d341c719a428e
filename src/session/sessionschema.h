#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// The tables of a session file and how a file of an earlier version becomes one of this version.
namespace SessionSchema {

// "Qelv": tells a session file from any other SQLite database.
inline constexpr qint64 applicationId = 0x51656C76;

// The version this program writes: that of the last upgrade step.
qint64 version();

// Brings a file of version `from` (0: a new, empty file) up to version(), handing each statement to
// `run` and stopping at the first that fails. The caller runs it inside one transaction, so that a
// file is never left between two versions.
bool build(qint64 from, const std::function<bool(const QString&)>& run);

} // namespace SessionSchema
