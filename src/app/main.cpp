#include "core/appidentity.h"
#include "core/userfiles.h"
#include "demo/demosession.h"
#include "ui/appicon.h"
#include "ui/frmmain.h"
#include "ui/qttranslations.h"
#include "ui/widgetprompter.h"
#include "worker/workerpool.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QMessageBox>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppIdentity::apply();
    // The desktop matches the window to its menu entry, and so to the entry's name and icon.
    QGuiApplication::setDesktopFileName(AppIdentity::desktopId());
    QApplication::setWindowIcon(appIcon());
    installQtTranslations(app);
    // The scripts of the pages read run in confined workers, never in the window's process.
    const PageScriptWorkers workers;
    // `--demo`: a site of the program's own on the loopback interface, and a temporary program
    // directory, so that the user's task file and session are never touched.
    std::unique_ptr<DemoSession> demo;
    if (QApplication::arguments().contains(QStringLiteral("--demo"))) {
        demo = std::make_unique<DemoSession>();
        QString error;
        if (!demo->start(&error)) {
            QMessageBox::critical(nullptr, QStringLiteral("qelvo"), QStringLiteral("演示无法启动：") + error);
            return 1;
        }
    }
    WidgetPrompter prompter;
    Workspace workspace(prompter, demo ? UserFiles::inDirectory(demo->programDir()) : UserFiles::forProgram());
    frmmain window(workspace);
    prompter.setParent(&window);
    if (demo)
        window.setWindowTitle(DemoSession::windowTitle(window.windowTitle()));
    window.show();
    window.start();
    if (demo)
        demo->prepare(workspace);
    return app.exec();
}
