#include "fetchsettings.h"

#include <QThread>
#include <algorithm>

QString FetchSettings::defaultUserAgent()
{
    // "Mozilla/5.0 (compatible; ...)" is how crawlers name themselves so that sites which turn away
    // unknown clients still answer.
    return QStringLiteral("Mozilla/5.0 (compatible; Qelvo/" QELVO_VERSION "; X11; Linux x86_64)");
}

int FetchSettings::threadCount() const
{
    if (threads > 0)
        return threads;
    return std::clamp(QThread::idealThreadCount(), 1, kMaxAutoThreads);
}
