#pragma once

#include "harvest/scanruns.h"

#include <QString>

// The caption that the window's scan button shows for the collection run's state.
inline QString command5Caption(bool running)
{
    return running ? QStringLiteral("暂停") : QStringLiteral("搜邮件");
}
inline QString command5Caption(const ScanRuns& scans)
{
    return command5Caption(scans.collectionRunning());
}
