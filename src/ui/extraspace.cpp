/*
 * Lays out a container's controls for its current size from geometries recorded at the default
 * size. Positions are worked out from those records at every call, so rounding never builds up
 * over many resizes.
 */
#include "extraspace.h"

#include <QWidget>

namespace {

// Edges that share a percentage move by the same number of pixels, so controls that touch at the
// default size still touch at every other size.
int part(int percent, int extra)
{
    // Adding 50 rounds to the nearest pixel: 20% of 33 is (660 + 50) / 100 = 7.
    return (percent * extra + 50) / 100;
}

} // namespace

ExtraSpace::ExtraSpace(QWidget* container)
    : QObject(container)
    , m_container(container)
    , m_defaultSize(container->size())
{
    setObjectName(QStringLiteral("extraSpace"));
}

void ExtraSpace::add(QWidget* control, Growth growth)
{
    Q_ASSERT(control);
    // The geometry is taken now, so a control must be in its default place before it is added.
    m_rows.append({ control, control->geometry(), growth });
}

void ExtraSpace::add(const QString& objectName, Growth growth)
{
    auto* control = m_container->findChild<QWidget*>(objectName, Qt::FindDirectChildrenOnly);
    if (!control)
        qFatal("ExtraSpace: %s has no control %s", qPrintable(m_container->objectName()), qPrintable(objectName));
    add(control, growth);
}

void ExtraSpace::apply()
{
    const int dw = qMax(0, m_container->width() - m_defaultSize.width());
    const int dh = qMax(0, m_container->height() - m_defaultSize.height());
    for (const Row& row : std::as_const(m_rows)) {
        if (!row.control)
            continue;
        const Growth& g = row.growth;
        const int left = row.base.left() + part(g.x, dw);
        // Uses left + width because QRect::right() is one pixel less.
        const int right = row.base.left() + row.base.width() + part(g.x + g.w, dw);
        const int top = row.base.top() + part(g.y, dh);
        const int bottom = row.base.top() + row.base.height() + part(g.y + g.h, dh);
        row.control->setGeometry(left, top, right - left, bottom - top);
        // Runs after setGeometry, since the inner table measures its container's new size.
        if (auto* inner = row.control->findChild<ExtraSpace*>(QString(), Qt::FindDirectChildrenOnly))
            inner->apply();
    }
}
