#pragma once

#include "harvest/emailexport.h"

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
class Workspace;
class frmxm;

// The main window: the four lists, the buttons, the two context menus, the status lines and the
// search-engine panel. Every click is passed on to the workspace; the window keeps no data.
class frmmain : public QWidget {
    Q_OBJECT
public:
    explicit frmmain(Workspace& workspace, QWidget* parent = nullptr);
    ~frmmain() override;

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
    void setColumns();

    void openEditor(int changeRow);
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
    EmailExport m_export;
    QPointer<frmxm> m_editor;

    PicturePanel* m_picture1 = nullptr;
    PicturePanel* m_picture2 = nullptr;
    QTreeView* m_listView3 = nullptr;
    QTreeView* m_listView2 = nullptr;
    QTreeView* m_listView1 = nullptr;
    QListView* m_list2 = nullptr;
    QPushButton* m_command5 = nullptr;
    QPushButton* m_glowbutton1 = nullptr;
    QPushButton* m_glowbutton6 = nullptr;
    QPushButton* m_engineButtons[4] = {};
    QLineEdit* m_texts[4] = {};
    QLabel* m_label2 = nullptr;
    QMenu* m_dakai = nullptr;
    QMenu* m_dakai2 = nullptr;
    bool m_emailsAtEnd = true;
};
