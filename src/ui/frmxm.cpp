#include "frmxm.h"

#include "workspace/workspace.h"

#include <QLineEdit>

frmxm::frmxm(Workspace& workspace, QWidget* mainWindow)
    : QWidget(nullptr)
    , m_ws(workspace)
    , m_mainWindow(mainWindow)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

frmxm::~frmxm() = default;

void frmxm::openNew() { }

void frmxm::openChange(int) { }

void frmxm::Command7_Click() { }

void frmxm::wight(QLineEdit*, const QString&, int) { }
