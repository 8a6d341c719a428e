#include "formcontrols.h"

#include "twips.h"

#include <QLabel>
#include <QPushButton>

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption, int l, int t, int w, int h)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(twipsRect(l, t, w, h));
    return button;
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int l, int t)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->move(twips(l), twips(t));
    label->adjustSize();
    return label;
}

QLabel* makeHelpLabel(QWidget* parent, const QString& name, const QString& text, int l, int t, int w, int h)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The help texts were laid out for a compact bitmap font; a point less keeps them inside their
    // fixed boxes with today's fonts.
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() - 1);
    label->setFont(font);
    label->setText(text);
    label->setGeometry(twipsRect(l, t, w, h));
    // Never cut the last lines off: with a wider font the box grows downwards into free space.
    const int needed = label->heightForWidth(label->width());
    if (needed > label->height())
        label->resize(label->width(), needed);
    return label;
}
