#pragma once

#include <QTreeView>
#include <QUrl>

class EmailVerification;
class EmailViewModel;
class QMenu;
class Workspace;

// ListView1, the e-mail list: shows EmailList through a view that filters and sorts (the list's own
// order stays), copies addresses and deletes rows. A click on a header sorts by that column: up,
// down, then back to the list's order.
class EmailListView : public QTreeView {
    Q_OBJECT
public:
    explicit EmailListView(Workspace& workspace, QWidget* parent = nullptr);
    ~EmailListView() override;

    EmailViewModel& viewModel() { return *m_view; }
    // 验证邮箱, the filter by its outcome, 导入已有邮箱 and 只导出可收信的, on the context menu.
    EmailVerification& verification() { return *m_verification; }

    // The addresses of the selected rows (in the order shown), one per line.
    QString selectedAddresses() const;
    // Every address the view shows, one per line.
    QString visibleAddresses() const;
    void copySelected();
    void copyVisible();
    void openSource();
    void deleteSelected();
    void verifyEmails();
    void importKnown();
    // 从文件提取: asks for files (or a folder) and has the workspace read them.
    void extractFromFiles(bool folder);
    // What 打开来源网页 opens for a row's source: a web page as it stands, the file a row was read from
    // (without the place inside it), nothing for anything else.
    static QUrl sourceToOpen(const QString& sourceUrl);

signals:
    void domainCountsRequested();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QList<int> selectedSourceRows() const;
    void headerClicked(int section);

    Workspace& m_ws;
    EmailViewModel* m_view;
    QMenu* m_menu;
    EmailVerification* m_verification;
};
