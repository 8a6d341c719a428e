#pragma once

#include "picturepanel.h"
#include "search/harvestrequest.h"

#include <optional>

class QCheckBox;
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
    // That height ran 190 twips past the panel's bottom, under the e-mail list's header; the list is
    // made as high as the panel leaves it, so that its bottom edge and last row show.
    static constexpr int List2ShownHeight = 2520;

    static constexpr int EngineCount = 6; // the search engines' numbers, 0..5

    // The batch the panel holds as a request: the editor's keywords (else the keyword box's), the
    // ticked engines, the page boxes (empty: 1 and 50) and the workspace's filter. nullopt, after
    // saying why through the Prompter, when a keyword or a page box is missing or wrong.
    std::optional<HarvestRequest> batchRequest();
    // Opens the 批量关键字 editor (not modal: the window stays usable).
    void openBatchEditor();

private:
    void buildBoxes();
    void buildEngineButtons();
    void buildSiteList();
    void buildBatchControls();
    void showEngineSelection(int engine);
    void CmdGetURL_Click();

    Workspace& m_ws;
    QLineEdit* m_texts[4] = {};
    QPushButton* m_engineButtons[EngineCount] = {};
    QListView* m_list2 = nullptr;
    QPushButton* m_batchButton = nullptr;
    QCheckBox* m_engineBoxes[EngineCount] = {};
};
