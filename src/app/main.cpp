#include "appicon.h"
#include "frmmain.h"
#include "widgetprompter.h"
#include "workspace/workspace.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qelvo"));
    QApplication::setWindowIcon(appIcon());
    WidgetPrompter prompter;
    Workspace workspace(prompter, QCoreApplication::applicationDirPath());
    frmmain window(workspace);
    prompter.setParent(&window);
    window.show();
    return app.exec();
}
