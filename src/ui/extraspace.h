#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

// How a control takes its container's space beyond the default size: the percentages of the added
// width by which its left edge (`x`) and its right edge (`x + w`) move, and likewise of the added
// height for its top and bottom. {0, 0, 0, 0} keeps it where the default face puts it; {0, 100, 0, 0}
// anchors it to the bottom; {0, 0, 100, 100} grows it with the container.
struct Growth {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// One container's table of growths. The container's size and every control's geometry when they
// are added are the defaults; `apply` lays the controls out for the container's current size, so
// that the default size gives the 1.0 window's geometry exactly. A control that is itself the container
// of a table has that table applied after it.
class ExtraSpace : public QObject {
    Q_OBJECT
public:
    explicit ExtraSpace(QWidget* container);

    void add(QWidget* control, Growth growth);
    // Adds the container's direct child of that name; a name that is not there is a programming
    // error caught at start-up.
    void add(const QString& objectName, Growth growth);
    void apply();

    QSize defaultSize() const { return m_defaultSize; }

private:
    struct Row {
        QPointer<QWidget> control;
        QRect base;
        Growth growth;
    };
    QWidget* m_container;
    QSize m_defaultSize;
    QList<Row> m_rows;
};
