#pragma once

#include <QWidget>

class Workspace;

// The main window.
class frmmain : public QWidget {
    Q_OBJECT
public:
    explicit frmmain(Workspace& workspace, QWidget* parent = nullptr);
    ~frmmain() override;

private:
    Workspace& m_ws;
};
