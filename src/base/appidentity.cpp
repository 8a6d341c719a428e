#include "appidentity.h"

#include <QCoreApplication>

QString AppIdentity::desktopId()
{
    return QStringLiteral(QELVO_APP_ID);
}

void AppIdentity::apply()
{
    QCoreApplication::setApplicationName(QStringLiteral("qelvo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Qelvo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("qelvo.github.io"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QELVO_VERSION));
}
