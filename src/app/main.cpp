#include "ui/appicon.h"
#include "ui/frmmain.h"
#include "ui/widgetprompter.h"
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
    window.start();
    return app.exec();
}
