#pragma once

#include <QPointer>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QTreeView;
class PicturePanel;
class RunProgressBar;
class SettingsDialog;
class FailedPagesDialog;
class Workspace;
class frmxm;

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

    // Layout of List2 in twips, shown by a click on Picture2's background.
    static constexpr int List2Top = 1760;
    static constexpr int List2Height = 2730;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTargetedArea();
    void buildSearchPanel();
    void buildStatusLines();
    void buildMenus();
    void buildRunControls();
    void setColumns();
    void showProgress();
    void openSettings();
    void openFailedPages();
    void showFailedPagesHint();

    void openEditor(int changeRow);
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void Command10_Click();
    void Command11_Click();
    void CmdGetURL_Click();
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
    void showEngineSelection(int engine);
    void showListMenu(QTreeView* view, QMenu* menu, const QPoint& viewportPos, const QPoint& globalPos);

    Workspace& m_ws;
    QPointer<frmxm> m_editor;
    QPointer<SettingsDialog> m_settings;
    QPointer<FailedPagesDialog> m_failedPages;
    QLabel* m_statusLines[2] = {};

    PicturePanel* m_picture1 = nullptr;
    PicturePanel* m_picture2 = nullptr;
    QTreeView* m_listView3 = nullptr;
    QTreeView* m_listView2 = nullptr;
    QTreeView* m_listView1 = nullptr;
    QListView* m_list2 = nullptr;
    QPushButton* m_command5 = nullptr;
    QPushButton* m_glowbutton1 = nullptr;
    QPushButton* m_glowbutton6 = nullptr;
    static constexpr int EngineCount = 6; // the search engines' numbers, 0..5
    QPushButton* m_engineButtons[EngineCount] = {};
    QLineEdit* m_texts[4] = {};
    QLabel* m_label2 = nullptr;
    QMenu* m_dakai = nullptr;
    QMenu* m_dakai2 = nullptr;
    RunProgressBar* m_progress = nullptr;
    qint64 m_harvestPage = 0; // the result page the harvest is reading
    bool m_emailsAtEnd = true;
};
