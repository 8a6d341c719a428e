#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

// An ordered list of URL texts: CollectionUrlList (with a check box per row) or SiteList.
class UrlListModel : public QAbstractListModel {
    Q_OBJECT
public:
    UrlListModel(bool checkable, QString header, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    int count() const { return static_cast<int>(m_rows.size()); }
    // Rows addressed from 0 here; the 1-based addressing of the lists is the callers' affair.
    const QString& at(int row) const { return m_rows.at(row).text; }
    bool isChecked(int row) const { return m_rows.at(row).checked; }
    void setChecked(int row, bool checked);
    QStringList texts() const;

    void append(const QString& text);
    void append(const QStringList& texts); // one insertion for the whole batch
    void setTexts(const QStringList& texts); // replaces everything, rows unticked
    void removeAt(int row);
    void removeChecked();
    void clear();

private:
    struct Row {
        QString text;
        bool checked = false;
    };
    bool m_checkable;
    QString m_header;
    QList<Row> m_rows;
};
