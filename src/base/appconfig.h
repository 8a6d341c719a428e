#pragma once

#include <QString>

// Values that identify the maker and that a later release may change; kept in one place.
namespace AppConfig {
inline QString appTitle() { return QStringLiteral("Qelvo邮件地址采集器"); }
inline QString inputCheckTitle() { return QStringLiteral("提示"); }
inline QString makerContactLabel() { return QStringLiteral("QQ:"); }
inline QString makerContactNumber() { return QStringLiteral("800012345"); }
inline QString windowTitle()
{
    return QStringLiteral("Qelvo邮件地址采集器 V1.0") + QStringLiteral("  ") + makerContactLabel() + makerContactNumber();
}
inline QString makerPageUrl() { return QStringLiteral("https://qelvo.example.com/"); }
} // namespace AppConfig
