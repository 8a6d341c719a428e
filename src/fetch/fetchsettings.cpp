#include "fetchsettings.h"

QString FetchSettings::defaultUserAgent()
{
    // "Mozilla/5.0 (compatible; ...)" is how crawlers name themselves so that sites which turn away
    // unknown clients still answer.
    return QStringLiteral("Mozilla/5.0 (compatible; Qelvo/" QELVO_VERSION "; X11; Linux x86_64)");
}
