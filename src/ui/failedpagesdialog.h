#pragma once

#include "harvest/pageoutcome.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QTreeWidget;

// The pages of the last scan that could not be read, with why, and a way to try just those again.
// Opened from the status texts; it follows the list while it is open.
class FailedPagesDialog : public QDialog {
    Q_OBJECT
public:
    explicit FailedPagesDialog(QWidget* parent = nullptr);

    void setPages(const QList<FailedPage>& pages);
    // Retrying is refused while a run is going on.
    void setRetryEnabled(bool enabled);

signals:
    // "重试失败网址": scan the listed pages again.
    void retryRequested();

private:
    QLabel* m_summary;
    QTreeWidget* m_list;
    QPushButton* m_retry;
    bool m_retryAllowed = true;
    bool m_hasPages = false;
};
