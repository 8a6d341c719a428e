#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>

// The program's icon, drawn rather than shipped as a file: an envelope on the window's blue.
QIcon appIcon();

// The icon drawn at one size (square, in pixels); the desktop's icon files are these pictures.
QPixmap appIconPixmap(int size);
// The sizes the program and its desktop icon theme carry (hicolor's usual ones).
inline QList<int> appIconSizes()
{
    return { 16, 22, 24, 32, 48, 64, 128, 256 };
}
