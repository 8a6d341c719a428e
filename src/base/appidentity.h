#pragma once

#include <QString>

// The names the desktop knows the program by, set once for the window and qelvo-cli alike.
namespace AppIdentity {
// The reverse-DNS id of the desktop entry, the AppStream file and the icon.
QString desktopId();
// Sets the application and organisation names and the version on the running application.
void apply();
} // namespace AppIdentity
