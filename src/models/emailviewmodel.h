#pragma once

#include "emailhit.h"

#include <QAbstractProxyModel>
#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

class EmailListModel;
class QThread;

// What the e-mail list's view shows of EmailList: the rows that a filter text accepts, in list
// order or sorted by a column. The list itself (its order, the duplicate removal, the export)
// never changes through it.
//
// The filter text matches the address, the title or the URL, ignoring case; a text that starts
// with "@" matches the addresses whose domain starts with the rest ("@example.com").
//
// Unlike QSortFilterProxyModel, which filters and sorts a whole list on the event loop's thread in
// one go (about a second for a million rows), a list longer than asyncThreshold() is filtered and
// sorted on a worker thread over a copy of the strings it needs, and the result replaces the view
// in one reset. Rows appended meanwhile are placed when it arrives; rows appended to a filtered or
// sorted view afterwards are placed one by one.
class EmailViewModel : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit EmailViewModel(EmailListModel& source, QObject* parent = nullptr);
    ~EmailViewModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    QString filterText() const { return m_filter; }
    void setFilterText(const QString& text);
    // A second filter beside the text: only the list rows it accepts are shown (the window's filter
    // by verification status). Asked on this thread; empty: every row.
    using RowFilter = std::function<bool(int sourceRow)>;
    void setRowFilter(RowFilter filter);
    bool hasRowFilter() const { return bool(m_rowFilter); }
    // -1: list order.
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // The list's rows that the filter text and the row filter accept, in the list's order, worked out at once (also
    // while the view is still busy with it): what an export of the rows shown writes.
    QList<EmailHit> acceptedRows() const;
    // The list's row behind a row of the view.
    int sourceRow(int viewRow) const;
    // True while the view is being worked out on the worker thread.
    bool isBusy() const { return m_job != nullptr; }
    // The whole view at once, or -1 rows: the number of rows the view would show.
    int asyncThreshold() const { return m_asyncThreshold; }
    void setAsyncThreshold(int rows) { m_asyncThreshold = rows; }

    // The domain of an address: what follows its last "@", in lower case.
    static QString domainOf(const QString& address);

signals:
    // After every change of the rows shown (count, filter, order).
    void viewChanged();

private:
    struct Job;
    bool identity() const { return m_filter.isEmpty() && m_sortColumn < 0 && !m_rowFilter; }
    QString sortKey(int sourceRow) const;
    void rebuild();
    void finishJob(const std::shared_ptr<Job>& job);
    void placeRows(int first, int last);
    bool accepts(int sourceRow) const;
    bool lessThan(int leftSource, int rightSource) const;
    void cancelJob();

    EmailListModel& m_source;
    QString m_filter;
    RowFilter m_rowFilter;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_shownIdentity = true; // the rows shown are the list's, in its order
    QList<int> m_rows; // source rows, when not the identity
    std::shared_ptr<Job> m_job;
    QList<QThread*> m_threads;
    int m_asyncThreshold = 50'000;
};
