#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The window's controls placed in twips, as Qelvo 1.0's window gives them.
QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption, int l, int t, int w, int h);
// A label sized to its text, as the 1.0 window's auto-sized labels are.
QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int l, int t);
// A help text of several lines in a fixed box that grows downwards when the font needs more room.
QLabel* makeHelpLabel(QWidget* parent, const QString& name, const QString& text, int l, int t, int w, int h);
