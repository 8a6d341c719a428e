#pragma once

#include "emailhit.h"

#include <QAbstractTableModel>
#include <QList>
#include <functional>

// EmailList: rows of EmailHit shown as the columns 已提邮箱, 来源标题, 来源网址.
class EmailListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit EmailListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int count() const { return static_cast<int>(m_rows.size()); }
    const EmailHit& at(int row) const { return m_rows.at(row); }
    const QList<EmailHit>& rows() const { return m_rows; }

    void append(const QList<EmailHit>& hits); // one insertion for the whole batch
    // Puts `hits` in front of the rows (an undone clear); a reset unless the list is empty.
    void prepend(const QList<EmailHit>& hits);
    void clear();
    // RemoveDups: keeps the first row of every address (addressKey), order kept; the first
    // spelling stays. Linear in the number of rows.
    void removeDuplicates(bool exact);
    // Removes the rows at `rows` (indexes as the list stands; repeated and out-of-range ones are
    // ignored); the others keep their order.
    void removeRowsAt(QList<int> rows);

    // A fourth column that another part of the program fills (the window's verification). The list
    // has three columns until it is set; `text` gives a row's cell from its address.
    // `domainText` gives the same column for a domain as a whole (域名统计 shows it).
    using ExtraColumnText = std::function<QString(const EmailHit&)>;
    using ExtraDomainText = std::function<QString(const QString& domain)>;
    void setExtraColumn(const QString& title, ExtraColumnText text, ExtraDomainText domainText = {});
    bool hasExtraColumn() const { return bool(m_extraText); }
    QString extraText(int row) const { return m_extraText ? m_extraText(m_rows.at(row)) : QString(); }
    QString extraDomainText(const QString& domain) const { return m_extraDomain ? m_extraDomain(domain) : QString(); }
    // The cells of the fourth column have changed.
    void extraColumnChanged();

private:
    QList<EmailHit> m_rows;
    QString m_extraTitle;
    ExtraColumnText m_extraText;
    ExtraDomainText m_extraDomain;
};
