#pragma once

#include "picturepanel.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class Workspace;

// Picture2: the search-engine panel over the upper part of the main window. Its boxes, engine
// buttons and site list follow SiteSearch and the site list; a click on its bare background is
// reported by `clicked` (PicturePanel).
class SearchPanel : public PicturePanel {
    Q_OBJECT
public:
    explicit SearchPanel(Workspace& workspace, QWidget* parent = nullptr);

    // The layout of List2 in twips that a click on the background reports.
    static constexpr int List2Top = 1760;
    static constexpr int List2Height = 2730;

    static constexpr int EngineCount = 6; // the search engines' numbers, 0..5

private:
    void buildBoxes();
    void buildEngineButtons();
    void buildSiteList();
    void showEngineSelection(int engine);
    void CmdGetURL_Click();

    Workspace& m_ws;
    QLineEdit* m_texts[4] = {};
    QPushButton* m_engineButtons[EngineCount] = {};
    QListView* m_list2 = nullptr;
};
