#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTreeView;
class PicturePanel;
class SearchPanel;
class RunProgressBar;
class SettingsDialog;
class FailedPagesDialog;
class Workspace;
class frmxm;
class FirstRunHint;
class EmailListView;
class DomainCountDialog;
class ColumnFit;
class QLineEdit;
class ExtraSpace;

// The main window: the four lists, the buttons, the two context menus, the status lines and the
// search-engine panel. Every click is passed on to the workspace; the window keeps no data.
class frmmain : public QWidget {
    Q_OBJECT
public:
    explicit frmmain(Workspace& workspace, QWidget* parent = nullptr);
    ~frmmain() override;

    // The start-up work: the task file is created where missing and loaded, and the engine settings
    // are read. Called once the dialogs have this window as their parent, so that a message at
    // start-up belongs to the window.
    void start();

    // How 试用演示 starts the demo; by default the program itself with --demo, in a process of its own.
    void setDemoStarter(std::function<bool()> starter);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildTargetedArea();
    void buildSearchPanel();
    void buildStatusLines();
    void buildMenus();
    void buildRunControls();
    void buildGrowth();
    void buildEmailTools();
    void restorePlace();
    void savePlace() const;
    void showEmailCount();
    void openDomainCounts();
    void showFirstRunHint();
    void startDemo();
    // Asks whether to go on with a batch search that the last run of the window cut short.
    void offerBatchResume();
    void setColumns();
    void showProgress();
    void openSettings();
    void openFailedPages();
    void showFailedPagesHint();
    void showUndoClear();

    void openEditor(int changeRow);
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void Command10_Click();
    void Command11_Click();
    void link_Click();
    void beixuan_Click();
    void del_Click();
    void glowbutton1_Click();
    void glowbutton6_Click();
    void glowbutton7_Click();
    void Picture2_Click();
    void ListView3_Click();
    void ListView2_DblClick();
    void delurl_Click();
    void delother_Click();
    void delall_Click();
    void showListMenu(QTreeView* view, QMenu* menu, const QPoint& viewportPos, const QPoint& globalPos);

    Workspace& m_ws;
    QPointer<frmxm> m_editor;
    QPointer<SettingsDialog> m_settings;
    QPointer<FailedPagesDialog> m_failedPages;
    QLabel* m_statusLines[2] = {};
    QLabel* m_undoClear = nullptr; // the link 撤销 after status line 1, while a clear can be undone

    PicturePanel* m_picture1 = nullptr;
    SearchPanel* m_picture2 = nullptr;
    QTreeView* m_listView3 = nullptr;
    QTreeView* m_listView2 = nullptr;
    EmailListView* m_listView1 = nullptr;
    QPushButton* m_command5 = nullptr;
    QPushButton* m_glowbutton1 = nullptr;
    QPushButton* m_glowbutton6 = nullptr;
    QLabel* m_label2 = nullptr;
    QMenu* m_dakai = nullptr;
    QMenu* m_dakai2 = nullptr;
    RunProgressBar* m_progress = nullptr;
    FirstRunHint* m_firstRun = nullptr;
    std::function<bool()> m_demoStarter;
    QLineEdit* m_emailFilter = nullptr;
    QLabel* m_emailCount = nullptr;
    QPointer<DomainCountDialog> m_domainCounts;
    ColumnFit* m_columnFits[3] = {}; // ListView1, ListView2, ListView3
    ExtraSpace* m_growth = nullptr; // the window's own table; Picture1 and Picture2 have theirs
    qint64 m_harvestPage = 0; // the result page the harvest is reading
    bool m_emailsAtEnd = true;
};
