#pragma once

#include <QWidget>

class QLineEdit;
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

private:
    Workspace& m_ws;
    QWidget* m_mainWindow;
};
