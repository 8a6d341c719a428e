#include "hostaddress.h"

#include <QHostAddress>

bool isHostAddress(const QString& text)
{
    return !QHostAddress(text).isNull();
}
