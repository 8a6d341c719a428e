#pragma once

#include <QIcon>

// The program's icon, drawn rather than shipped as a file: an envelope on the window's blue.
QIcon appIcon();
