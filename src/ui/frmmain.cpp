#include "frmmain.h"

#include "core/appconfig.h"
#include "workspace/workspace.h"

frmmain::frmmain(Workspace& workspace, QWidget* parent)
    : QWidget(parent)
    , m_ws(workspace)
{
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(AppConfig::windowTitle());
}

frmmain::~frmmain() = default;
