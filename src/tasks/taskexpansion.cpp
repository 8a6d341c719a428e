#include "taskexpansion.h"

std::optional<QStringList> expandTaskFile(const QString&, const QList<int>&, bool, QString* error)
{
    if (error)
        *error = QStringLiteral("task files are not supported yet");
    return std::nullopt;
}
