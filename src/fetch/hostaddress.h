#pragma once

#include <QString>

// Whether `text` is an IPv4 or IPv6 address, as the network layer reads one (rather than a host name).
bool isHostAddress(const QString& text);
