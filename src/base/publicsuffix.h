#pragma once

#include <QString>
#include <QStringView>

// The public suffix list (libpsl: the system's list when it is newer than the built-in one).
// Only suffixes listed explicitly count: libpsl's implicit "*" rule would make "png" of
// "logo@2x.png" a suffix, which is exactly what this check has to refuse.

// True when `domain` ends in a listed public suffix with at least one label before it. Case is
// ignored; internationalised names may be given in Unicode or in punycode. Empty labels fail.
bool hasRegistrableDomain(QStringView domain);

// The public suffix plus the one label before it ("mail.163.com" → "163.com"), lower case, in the
// form the host was given (Unicode stays Unicode); empty when there is none.
QString registrableDomain(QStringView host);
