/*
 * Paints an envelope on a rounded gradient square, with its proportions derived from the size.
 * appIcon draws each listed size anew instead of scaling one picture.
 */
#include "appicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QPixmap appIconPixmap(int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's content is undefined, so the corners outside the rounded square must be
    // cleared first.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, size, 0);
    fill.setColorAt(0, QColor(131, 166, 244));
    fill.setColorAt(1, QColor(33, 120, 224));
    p.setBrush(fill);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);

    const QRectF body(size * 0.15, size * 0.28, size * 0.7, size * 0.46);
    p.setBrush(Qt::white);
    // The outline stays at least one pixel wide: size 16 gives 0.67, raised to 1, while 48 gives
    // 2.
    p.setPen(QPen(QColor(33, 80, 160), qMax(1.0, size / 24.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRect(body);
    QPainterPath flap;
    flap.moveTo(body.topLeft());
    flap.lineTo(body.center().x(), body.top() + body.height() * 0.6);
    flap.lineTo(body.topRight());
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
    return pixmap;
}

QIcon appIcon()
{
    QIcon icon;
    for (int size : appIconSizes())
        icon.addPixmap(appIconPixmap(size));
    return icon;
}
