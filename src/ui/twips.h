#pragma once

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QtMath>

// Layout is given in twips (1/1440 inch): 15 twips to a pixel at 96 logical DPI. Qt's high-DPI
// scaling maps logical pixels to device pixels.
inline int twips(int value)
{
    static const qreal dpi = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->logicalDotsPerInchX() : 96.0;
    }();
    return qRound(value * dpi / 1440.0);
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}
