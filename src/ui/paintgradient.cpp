#include "paintgradient.h"

#include <QWidget>

QColor gradientColumnColour(quint32, quint32, int, int) { return {}; }

void PaintGradient(QWidget*, quint32, quint32) { }
