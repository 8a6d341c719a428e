#pragma once

#include <QColor>
#include <QtGlobal>

class QWidget;

// Colours are packed as 0x00BBGGRR.
namespace GradientColours {
constexpr quint32 start = 0x00F4A683u; // (131, 166, 244)
constexpr quint32 end = 0x00E07821u; // (33, 120, 224)
} // namespace GradientColours

// Colour of column x (0..width) of a left-to-right gradient.
QColor gradientColumnColour(quint32 startColour, quint32 endColour, int x, int width);

// Paints the surface's background once into a kept image.
void PaintGradient(QWidget* surface, quint32 startColour, quint32 endColour);
