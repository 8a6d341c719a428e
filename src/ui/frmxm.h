#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class Workspace;

// The task editor. A parentless top-level window (a child of the main window would be disabled
// with it); deleted when closed, so every opening starts from the design-time values.
class frmxm : public QWidget {
    Q_OBJECT
public:
    frmxm(Workspace& workspace, QWidget* mainWindow);
    ~frmxm() override;

    // Command14 / menu new: caption "新建任务", show, disable the main window.
    void openNew();
    // Menu xian: the 0-based row's fields, caption "修改任务", show, disable the main window.
    void openChange(int row);

    void Command7_Click();
    void wight(QLineEdit* a, const QString& c, int d);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showOverMainWindow(const QString& caption);
    void releaseMainWindow();

    Workspace& m_ws;
    QPointer<QWidget> m_mainWindow;
    bool m_mainWindowDisabled = false;

    QLabel* Label6;
    QLineEdit* Text4;
    QLabel* Label1;
    QLineEdit* Text5;
    QLabel* Label4;
    QLineEdit* Text6;
    QLineEdit* Text7;
    QLabel* Label16;
    QLineEdit* Text2;
    QLabel* Label3;
    QLabel* Label5;
    QLineEdit* Text3;
    QPushButton* Command7;
    // The task's rule (not in the literal mode, which follows no links): 详情页链接 and 深度.
    QLabel* LabelFollow;
    QLineEdit* TextFollow;
    QLabel* LabelDepth;
    QLineEdit* TextDepth;
    bool m_ruleShown = false;
    // The mode marker: "panduan" for a new task, else the 1-based row the next save overwrites.
    QLabel* Label2;
};
