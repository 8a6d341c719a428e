#pragma once

#include <QAbstractListModel>
#include <QByteArray>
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

    int count() const { return static_cast<int>(m_checked.size()); }
    // Rows addressed from 0 here; the 1-based addressing of the lists is the callers' affair.
    QString at(int row) const;
    bool isChecked(int row) const { return m_checked.at(row); }
    void setChecked(int row, bool checked);
    QStringList texts() const;

    void append(const QString& text);
    void append(const QStringList& texts); // one insertion for the whole batch
    void setTexts(const QStringList& texts); // replaces everything, rows unticked
    void removeAt(int row);
    void removeChecked();
    void clear();

private:
    qsizetype startOf(int row) const { return row == 0 ? 0 : m_ends.at(row - 1); }
    void appendText(const QString& text);

    bool m_checkable;
    QString m_header;
    // The texts as UTF-8, one after the other: a URL of a long list costs its bytes and 9 more, not
    // a string object and twice its length. Row i is m_text[startOf(i), m_ends[i]).
    QByteArray m_text;
    QList<qsizetype> m_ends;
    QList<bool> m_checked;
};
