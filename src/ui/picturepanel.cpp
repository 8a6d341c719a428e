#include "picturepanel.h"

#include <QMouseEvent>

PicturePanel::PicturePanel(QWidget* parent)
    : QWidget(parent)
{
}

void PicturePanel::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void PicturePanel::mouseReleaseEvent(QMouseEvent* event)
{
    // Labels pass their clicks on to the panel; only the bare background counts.
    const QPoint pos = event->position().toPoint();
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(pos) && !childAt(pos);
    m_pressed = false;
    QWidget::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}
