/*
 * Fits a tree view's columns to its width until the user chooses widths. Construction, view
 * resizes, the vertical scroll bar's coming and going, and new rows lead to fit, which applies
 * plain shares or divides the viewport around a column sized by its content. m_fitting marks the
 * object's own resizes, and once m_user is set fit returns at once. Each change of widths is
 * followed by a new decision on the horizontal scroll bar.
 */
#include "columnfit.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <numeric>

namespace {
// The content column never takes more than this share of the viewport.
constexpr double ContentLimit = 0.45;
}

ColumnFit::ColumnFit(QTreeView* view, QList<double> tenths, int defaultWidth, int contentColumn)
    : QObject(view)
    , m_view(view)
    , m_tenths(std::move(tenths))
    , m_defaultWidth(defaultWidth)
    , m_contentColumn(contentColumn)
    , m_later(new QTimer(this))
{
    m_later->setSingleShot(true);
    m_later->setInterval(200);
    connect(m_later, &QTimer::timeout, this, &ColumnFit::fit);
    view->installEventFilter(this);
    view->verticalScrollBar()->installEventFilter(this);
    connect(view->header(), &QHeaderView::sectionResized, this, [this] {
        // sectionResized also fires for widths set by this object; without this test the first fit
        // would count as the user's choice and stop later ones.
        if (m_fitting)
            return;
        m_user = true;
        showScrollBarWhenNeeded();
    });
    // New rows may hold a longer address; a burst of them is measured once.
    if (m_contentColumn >= 0 && view->model()) {
        // Each signal restarts the 200 ms timer, so measuring waits until rows have stopped
        // arriving for that long. Only the model the view has at construction is connected.
        connect(view->model(), &QAbstractItemModel::rowsInserted, m_later, qOverload<>(&QTimer::start));
        connect(view->model(), &QAbstractItemModel::modelReset, m_later, qOverload<>(&QTimer::start));
    }
    fit();
}

QList<int> ColumnFit::widths() const
{
    QList<int> w;
    for (int c = 0; c < m_tenths.size(); ++c)
        w.append(m_view->columnWidth(c));
    return w;
}

void ColumnFit::setUserWidths(const QList<int>& widths)
{
    if (widths.size() != m_tenths.size())
        return;
    m_fitting = true;
    for (int c = 0; c < widths.size(); ++c)
        m_view->setColumnWidth(c, widths.at(c));
    m_fitting = false;
    // From here on the given widths survive view resizes and new rows, because fit no longer acts.
    m_user = true;
    showScrollBarWhenNeeded();
}

void ColumnFit::fit()
{
    if (m_user)
        return;
    const bool scrolling = m_view->verticalScrollBar()->isVisible();
    QList<int> widths;
    if (m_view->width() <= m_defaultWidth && !scrolling) {
        // The start-up widths: shares of the list's own width.
        const double w = m_view->width();
        for (double t : std::as_const(m_tenths))
            widths.append(qRound(w * t / 10.0));
    } else {
        const int available = m_view->viewport()->width();
        double shares = std::accumulate(m_tenths.cbegin(), m_tenths.cend(), 0.0);
        int rest = available;
        int content = -1;
        if (m_contentColumn >= 0) {
            // With 800 pixels and a share of 3 in 10, least is 240 and most is 360: a hint of 300
            // is kept, 500 is cut to 360. For a share above 45 percent, std::max keeps most from
            // falling below least, which std::clamp requires.
            const double share = m_tenths.at(m_contentColumn) / shares;
            const int least = qRound(available * share);
            const int most = std::max(least, qRound(available * ContentLimit));
            const QAbstractItemView* view = m_view; // QTreeView hides it
            content = std::clamp(view->sizeHintForColumn(m_contentColumn), least, most);
            rest -= content;
            // With the content column out of the divisor, the others split the rest in their own
            // proportions.
            shares -= m_tenths.at(m_contentColumn);
        }
        int used = 0;
        int last = -1;
        for (int c = 0; c < m_tenths.size(); ++c) {
            if (c == m_contentColumn) {
                widths.append(content);
                continue;
            }
            // Three equal shares of 100 pixels round to 33 each; the 1 left over goes to the third
            // after the loop.
            const int w = qRound(rest * m_tenths.at(c) / shares);
            widths.append(w);
            used += w;
            last = c;
        }
        // The rounding goes to the last shared column, so the columns end at the viewport's edge.
        if (last >= 0)
            widths[last] += rest - used;
    }
    m_fitting = true;
    for (int c = 0; c < widths.size(); ++c)
        m_view->setColumnWidth(c, widths.at(c));
    m_fitting = false;
    showScrollBarWhenNeeded();
}

void ColumnFit::showScrollBarWhenNeeded()
{
    // The start-up widths are shares of the outer width, while the viewport lies inside the frame.
    // With shares adding up to 10, a 400-pixel view and a 1-pixel frame, the columns overflow by
    // 2, which must not bring up a scroll bar.
    const int frames = 2 * m_view->frameWidth();
    const int overflow = m_view->header()->length() - m_view->viewport()->width();
    m_view->setHorizontalScrollBarPolicy(
        !m_user && overflow <= frames ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

bool ColumnFit::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only observes and passes events on. The fit waits for the next turn of the event
    // loop, so that it measures the view after the resize or the scroll bar change has been
    // handled.
    const QEvent::Type type = event->type();
    if ((watched == m_view && type == QEvent::Resize)
        || (watched != m_view && (type == QEvent::Show || type == QEvent::Hide)))
        QTimer::singleShot(0, this, &ColumnFit::fit);
    return QObject::eventFilter(watched, event);
}
