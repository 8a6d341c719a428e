#pragma once

#include "models/emailhit.h"

#include <QList>

// The rows without the time each was committed, for comparing with rows a test writes down.
inline QList<EmailHit> unstamped(QList<EmailHit> rows)
{
    for (EmailHit& hit : rows)
        hit.foundAt = {};
    return rows;
}
