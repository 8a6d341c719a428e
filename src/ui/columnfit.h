#pragma once

#include <QList>
#include <QObject>

class QTreeView;
class QTimer;

// Keeps a list's columns filling its width. At the default width the columns are the start-up
// shares of the list's width; wider, or with a vertical scroll bar, they share what the viewport
// shows, and the content column (if any) takes the width of its longest visible text, up to a limit,
// the other columns sharing the rest. A horizontal scroll bar shows only when columns run past the
// viewport by more than its frame. Once the user drags a column the widths are theirs.
class ColumnFit : public QObject {
    Q_OBJECT
public:
    // `tenths`: each column's share of the width; `contentColumn`: -1 for none.
    ColumnFit(QTreeView* view, QList<double> tenths, int defaultWidth, int contentColumn = -1);

    bool userWidths() const { return m_user; }
    QList<int> widths() const;
    // Widths kept from an earlier run; they count as the user's.
    void setUserWidths(const QList<int>& widths);
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showScrollBarWhenNeeded();

    QTreeView* m_view;
    QList<double> m_tenths;
    int m_defaultWidth;
    int m_contentColumn;
    bool m_user = false;
    bool m_fitting = false;
    QTimer* m_later;
};
