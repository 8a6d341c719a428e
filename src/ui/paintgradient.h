#pragma once

#include <QColor>
#include <QtGlobal>

class QWidget;

// Colours are packed as 0x00BBGGRR.
namespace GradientColours {
constexpr quint32 start = 0x00F4A683u; // (131, 166, 244)
constexpr quint32 end = 0x00E07821u; // (33, 120, 224)
} // namespace GradientColours

// Colour of column x (0..width) of a left-to-right gradient. A width of 0 gives the start colour.
QColor gradientColumnColour(quint32 startColour, quint32 endColour, int x, int width);

// Paints the surface's background once into a kept image; the surface shows that image from then
// on. Serves a whole window as well as a panel inside one. The width W of the gradient is the
// surface's width in twips; each device pixel column takes the colour of its position on 0..W.
void PaintGradient(QWidget* surface, quint32 startColour, quint32 endColour);
