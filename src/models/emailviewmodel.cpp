#include "emailviewmodel.h"

#include "emailcolumns.h"
#include "emaillistmodel.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <optional>

namespace {

// The worker looks at its cancel flag this often.
constexpr int CancelCheckRows = 65536;
// A batch of appended rows larger than this (or than a hundredth of the view) is placed by
// working the view out again rather than row by row.
constexpr int PlaceOneByOneRows = 2000;

struct Filter {
    QString needle;
    bool domain = false;

    explicit Filter(const QString& text)
    {
        const QString t = text.trimmed();
        domain = t.startsWith(u'@');
        // Lowered because domainOf() returns lower case and startsWith() compares
        // case-sensitively.
        needle = domain ? t.mid(1).toLower() : t;
    }
    bool accepts(const QString& address, const QString& title, const QString& url) const
    {
        if (domain)
            return EmailViewModel::domainOf(address).startsWith(needle);
        return address.contains(needle, Qt::CaseInsensitive) || title.contains(needle, Qt::CaseInsensitive)
            || url.contains(needle, Qt::CaseInsensitive);
    }
};

// Rows equal in the sorted column keep their list order, in both directions.
struct SortedBefore {
    const QList<QString>& keys; // indexed by source row
    bool descending;
    bool operator()(int l, int r) const
    {
        const int c = QString::compare(keys.at(l), keys.at(r));
        if (c != 0)
            return descending ? c > 0 : c < 0;
        return l < r;
    }
};

} // namespace

struct EmailViewModel::Job {
    std::atomic<bool> cancelled { false };
    int count = 0;
    QString filter;
    int column = -1;
    bool descending = false;
    QList<QString> addresses, titles, urls; // filled for a filter (only the addresses for "@")
    QList<QString> keys; // folded texts of the sorted column
    QList<bool> allowed; // by the row filter, when there is one
    QList<int> result;

    void run()
    {
        const Filter f(filter);
        const QString none;
        result.reserve(count);
        for (int row = 0; row < count; ++row) {
            if (row % CancelCheckRows == 0 && cancelled.load(std::memory_order_relaxed))
                return;
            if (!allowed.isEmpty() && !allowed.at(row))
                continue;
            if (filter.isEmpty()
                || f.accepts(addresses.at(row), f.domain ? none : titles.at(row), f.domain ? none : urls.at(row)))
                result.append(row);
        }
        if (column < 0)
            return;
        for (int row = 0; row < count; ++row) {
            if (row % CancelCheckRows == 0 && cancelled.load(std::memory_order_relaxed))
                return;
            keys[row] = keys.at(row).toCaseFolded();
        }
        std::sort(result.begin(), result.end(), SortedBefore { keys, descending });
    }
};

EmailViewModel::EmailViewModel(EmailListModel& source, QObject* parent)
    : QAbstractProxyModel(parent)
    , m_source(source)
{
    QAbstractProxyModel::setSourceModel(&source);
    connect(&source, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex&, int first, int last) {
        if (m_shownIdentity)
            beginInsertRows({}, first, last);
    });
    connect(&source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        if (m_shownIdentity)
            endInsertRows();
        else if (!m_job)
            placeRows(first, last);
        emit viewChanged();
    });
    connect(&source, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        cancelJob();
        beginResetModel();
    });
    connect(&source, &QAbstractItemModel::modelReset, this, [this] {
        m_rows.clear();
        m_shownIdentity = identity();
        endResetModel();
        if (!m_shownIdentity)
            rebuild();
        else
            emit viewChanged();
    });
    // The fourth column comes and goes as a whole, and only its cells change.
    connect(&source, &QAbstractItemModel::columnsAboutToBeInserted, this,
        [this](const QModelIndex&, int first, int last) { beginInsertColumns({}, first, last); });
    connect(&source, &QAbstractItemModel::columnsInserted, this, [this] { endInsertColumns(); });
    connect(&source, &QAbstractItemModel::columnsAboutToBeRemoved, this,
        [this](const QModelIndex&, int first, int last) { beginRemoveColumns({}, first, last); });
    connect(&source, &QAbstractItemModel::columnsRemoved, this, [this] { endRemoveColumns(); });
    connect(&source, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
            if (rowCount() == 0)
                return;
            if (m_shownIdentity)
                emit dataChanged(
                    index(topLeft.row(), topLeft.column()), index(bottomRight.row(), bottomRight.column()), roles);
            else
                emit dataChanged(index(0, topLeft.column()), index(rowCount() - 1, bottomRight.column()), roles);
        });
    connect(&source, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    // The list only appends and resets; anything else is worked out afresh.
    connect(&source, &QAbstractItemModel::rowsRemoved, this, [this] {
        beginResetModel();
        m_rows.clear();
        m_shownIdentity = identity();
        endResetModel();
        rebuild();
    });
}

EmailViewModel::~EmailViewModel()
{
    // Cancelling first shortens the wait. Threads whose finished handler has run are no longer in
    // m_threads, so none is deleted twice.
    cancelJob();
    for (QThread* thread : std::as_const(m_threads)) {
        thread->wait();
        delete thread;
    }
}

QModelIndex EmailViewModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex EmailViewModel::parent(const QModelIndex&) const
{
    return {};
}

bool EmailViewModel::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && rowCount() > 0;
}

QVariant EmailViewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Asked by section number, not through a mapped row, so the titles remain when no row passes
    // the filter.
    return orientation == Qt::Horizontal ? m_source.headerData(section, orientation, role) : QVariant();
}

int EmailViewModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return m_shownIdentity ? m_source.count() : static_cast<int>(m_rows.size());
}

int EmailViewModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_source.columnCount();
}

QModelIndex EmailViewModel::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.model() != this)
        return {};
    return m_source.index(sourceRow(proxyIndex.row()), proxyIndex.column());
}

QModelIndex EmailViewModel::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid())
        return {};
    if (m_shownIdentity)
        return index(sourceIndex.row(), sourceIndex.column());
    // Linear: the views never ask; a caller that looks up a list row does it once.
    const qsizetype at = m_rows.indexOf(sourceIndex.row());
    return at < 0 ? QModelIndex() : index(static_cast<int>(at), sourceIndex.column());
}

int EmailViewModel::sourceRow(int viewRow) const
{
    // In mapToSource() the -1 leads to an invalid source index.
    if (viewRow < 0 || viewRow >= rowCount())
        return -1;
    return m_shownIdentity ? viewRow : m_rows.at(viewRow);
}

void EmailViewModel::sort(int column, Qt::SortOrder order)
{
    // Any column past the last means unsorted, kept as -1; the order is then irrelevant to the
    // comparison below.
    if (column >= columnCount())
        column = -1;
    if (column == m_sortColumn && (column < 0 || order == m_sortOrder))
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    rebuild();
}

void EmailViewModel::setFilterText(const QString& text)
{
    if (text == m_filter)
        return;
    m_filter = text;
    rebuild();
}

void EmailViewModel::setRowFilter(RowFilter filter)
{
    if (!filter && !m_rowFilter)
        return;
    m_rowFilter = std::move(filter);
    rebuild();
}

QString EmailViewModel::sortKey(int row) const
{
    return m_sortColumn == EmailColumns::extra ? m_source.extraText(row)
                                               : EmailColumns::text(m_source.at(row), m_sortColumn);
}

QString EmailViewModel::domainOf(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    return at < 0 ? QString() : address.mid(at + 1).toLower();
}

bool EmailViewModel::accepts(int row) const
{
    if (m_rowFilter && !m_rowFilter(row))
        return false;
    if (m_filter.isEmpty())
        return true;
    const EmailHit& hit = m_source.at(row);
    return Filter(m_filter).accepts(hit.address, hit.sourceTitle(), hit.sourceUrl());
}

QList<EmailHit> EmailViewModel::acceptedRows() const
{
    if (m_filter.isEmpty() && !m_rowFilter)
        return m_source.rows();
    const std::optional<Filter> filter = m_filter.isEmpty() ? std::nullopt : std::optional<Filter>(m_filter);
    const QList<EmailHit>& all = m_source.rows();
    QList<EmailHit> rows;
    for (int row = 0; row < all.size(); ++row) {
        const EmailHit& hit = all.at(row);
        if (m_rowFilter && !m_rowFilter(row))
            continue;
        if (!filter || filter->accepts(hit.address, hit.sourceTitle(), hit.sourceUrl()))
            rows.append(hit);
    }
    return rows;
}

bool EmailViewModel::lessThan(int left, int right) const
{
    const int c = QString::compare(sortKey(left).toCaseFolded(), sortKey(right).toCaseFolded());
    if (c != 0)
        return m_sortOrder == Qt::DescendingOrder ? c > 0 : c < 0;
    return left < right;
}

void EmailViewModel::cancelJob()
{
    // The worker's lambda holds its own reference, so the job outlives the reset here until the
    // thread is done with it.
    if (m_job)
        m_job->cancelled = true;
    m_job.reset();
}

void EmailViewModel::rebuild()
{
    cancelJob();
    if (identity()) {
        if (!m_shownIdentity) {
            beginResetModel();
            m_rows.clear();
            m_shownIdentity = true;
            endResetModel();
        }
        emit viewChanged();
        return;
    }
    auto job = std::make_shared<Job>();
    job->count = m_source.count();
    job->filter = m_filter;
    job->column = m_sortColumn;
    job->descending = m_sortOrder == Qt::DescendingOrder;
    const QList<EmailHit>& rows = m_source.rows();
    if (!m_filter.isEmpty()) {
        const bool domain = Filter(m_filter).domain;
        job->addresses.reserve(job->count);
        if (!domain) {
            job->titles.reserve(job->count);
            job->urls.reserve(job->count);
        }
        for (const EmailHit& hit : rows) {
            job->addresses.append(hit.address);
            if (!domain) {
                job->titles.append(hit.sourceTitle());
                job->urls.append(hit.sourceUrl());
            }
        }
    }
    if (m_sortColumn >= 0) {
        job->keys.reserve(job->count);
        for (int row = 0; row < job->count; ++row)
            job->keys.append(sortKey(row));
    }
    if (m_rowFilter) {
        job->allowed.reserve(job->count);
        for (int row = 0; row < job->count; ++row)
            job->allowed.append(m_rowFilter(row));
    }

    if (m_asyncThreshold < 0 || job->count <= m_asyncThreshold) {
        job->run();
        m_job = job;
        finishJob(job);
        return;
    }
    m_job = job;
    QThread* thread = QThread::create([job] { job->run(); });
    m_threads.append(thread);
    connect(thread, &QThread::finished, this, [this, thread, job] {
        m_threads.removeOne(thread);
        thread->deleteLater();
        finishJob(job);
    });
    thread->start(QThread::LowPriority);
    emit viewChanged();
}

void EmailViewModel::finishJob(const std::shared_ptr<Job>& job)
{
    // A cancelled or replaced job still reports its end, but its result may be partial or
    // outdated.
    if (job != m_job)
        return;
    m_job.reset();
    beginResetModel();
    m_rows = std::move(job->result);
    m_shownIdentity = false;
    endResetModel();
    // Rows appended during the run: a job made for 1000 rows, with 1040 now in the list, leaves
    // 1000 to 1039 to place.
    if (m_source.count() > job->count)
        placeRows(job->count, m_source.count() - 1);
    emit viewChanged();
}

void EmailViewModel::placeRows(int first, int last)
{
    const int batch = last - first + 1;
    // Both limits must be exceeded. A batch of 3000 is placed directly in a view of 500000 rows
    // (limit 5000), but rebuilds one of 100000 (limit 1000).
    if (batch > PlaceOneByOneRows && batch > m_rows.size() / 100) {
        rebuild();
        return;
    }
    // Unsorted, the view follows list order, so accepted rows go at the end in one insertion.
    if (m_sortColumn < 0) {
        QList<int> accepted;
        for (int row = first; row <= last; ++row) {
            if (accepts(row))
                accepted.append(row);
        }
        if (accepted.isEmpty())
            return;
        const int at = static_cast<int>(m_rows.size());
        beginInsertRows({}, at, at + static_cast<int>(accepted.size()) - 1);
        m_rows.append(accepted);
        endInsertRows();
        return;
    }
    for (int row = first; row <= last; ++row) {
        if (!accepts(row))
            continue;
        // Equal keys fall back to the row number, so a new row lands behind its equals in either
        // direction. Each row is inserted before the next is searched for, which keeps m_rows
        // sorted for the binary search.
        const auto pos
            = std::upper_bound(m_rows.begin(), m_rows.end(), row, [this](int l, int r) { return lessThan(l, r); });
        const int at = static_cast<int>(pos - m_rows.begin());
        beginInsertRows({}, at, at);
        m_rows.insert(at, row);
        endInsertRows();
    }
}
