/*
 * Renders a horizontal colour gradient into a pixmap and keeps it behind a widget. PaintGradient
 * asks gradientColumnColour for the colour of one device pixel column after another, then hands
 * the finished pixmap to a GradientBackground. That object is a child and event filter of the
 * widget and draws the pixmap ahead of the widget's own painting. The pixmap has the widget's size
 * at the time of the call, so a resized widget needs another call.
 */
#include "paintgradient.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

int red(quint32 c)
{
    return static_cast<int>(c & 255u);
}
int green(quint32 c)
{
    return static_cast<int>((c / 256u) & 255u);
}
int blue(quint32 c)
{
    return static_cast<int>((c / 65536u) & 255u);
}

// The step's magnitude is divided first and the sign applied afterwards; for blue the sign is
// applied to the single-precision value, which is what the drawn colours were made with.
double step(int from, int to, int width)
{
    // width must not be 0 here; gradientColumnColour returns before this for widths of 0 or less.
    // From 131 to 33 over 196 the step is -0.5.
    const double magnitude = std::abs(to - from) / static_cast<double>(width);
    return to < from ? -magnitude : magnitude;
}

float singleStep(int from, int to, int width)
{
    float magnitude = static_cast<float>(std::abs(to - from) / static_cast<double>(width));
    if (to < from)
        magnitude = -magnitude;
    return magnitude;
}

// Round half to even (the current rounding mode is round-to-nearest-even).
int channel(double value)
{
    return std::clamp(static_cast<int>(std::nearbyint(value)), 0, 255);
}

// Keeps the painted image of one surface and draws it under whatever the surface paints itself.
class GradientBackground : public QObject {
    Q_OBJECT
public:
    GradientBackground(QWidget* surface, QPixmap image)
        : QObject(surface)
        , m_image(std::move(image))
    {
        setObjectName(QStringLiteral("gradientBackground"));
        surface->installEventFilter(this);
    }

    void setImage(QPixmap image) { m_image = std::move(image); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            QPainter painter(static_cast<QWidget*>(watched));
            painter.drawPixmap(0, 0, m_image);
        }
        // Returning false lets the widget handle the same paint event, so its own drawing lands on
        // top of the image.
        return false;
    }

private:
    QPixmap m_image;
};

} // namespace

QColor gradientColumnColour(quint32 startColour, quint32 endColour, int x, int width)
{
    const int r1 = red(startColour), g1 = green(startColour), b1 = blue(startColour);
    if (width <= 0)
        return QColor(r1, g1, b1);
    const int r2 = red(endColour), g2 = green(endColour), b2 = blue(endColour);
    const double dR = step(r1, r2, width);
    const double dG = step(g1, g2, width);
    const float dB = singleStep(b1, b2, width);
    return QColor(channel(r1 + x * dR), channel(g1 + x * dG), channel(b1 + x * static_cast<double>(dB)));
}

void PaintGradient(QWidget* surface, quint32 startColour, quint32 endColour)
{
    if (!surface)
        return;
    const int widthTwips = qRound(surface->width() * 1440.0 / surface->logicalDpiX());
    if (widthTwips <= 0 || surface->height() <= 0)
        return;

    const qreal ratio = surface->devicePixelRatioF();
    const int columns = qMax(1, qRound(surface->width() * ratio));
    const int rows = qMax(1, qRound(surface->height() * ratio));
    QPixmap image(columns, rows);
    {
        QPainter painter(&image);
        for (int c = 0; c < columns; ++c) {
            // Stretches the columns over 0..widthTwips with both ends exact: 100 pixels at 96 dpi
            // are 1500 twips, so column 0 gets 0 and column 99 gets 1500. A single column would
            // divide by zero.
            const int x = columns == 1 ? 0 : qRound(static_cast<double>(c) * widthTwips / (columns - 1));
            painter.setPen(gradientColumnColour(startColour, endColour, x, widthTwips));
            painter.drawLine(c, 0, c, rows - 1);
        }
    }
    // Set after drawing, because the loop above addresses device pixels.
    image.setDevicePixelRatio(ratio);

    auto* kept = surface->findChild<GradientBackground*>(QString(), Qt::FindDirectChildrenOnly);
    if (kept)
        kept->setImage(std::move(image));
    else
        new GradientBackground(surface, std::move(image));
    surface->update();
}

#include "paintgradient.moc"
