#pragma once

#include <QStringView>

// The domain rule of the address rows: hasRegistrableDomain, remembered per thread. Pages repeat a
// few domains many times over, and the suffix lookup is most of what a match costs.
bool passesDomainRule(QStringView domain);
