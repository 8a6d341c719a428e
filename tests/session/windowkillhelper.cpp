// The window as a user runs it, in a process of its own so that a test can kill it: the program's
// directory is the first argument (the session file lives there). A fresh directory gets the URLs
// of the file named by the second argument as its collection list; a restored one keeps what the
// session holds. Either way 搜邮件 is pressed once, which starts a new scan or resumes the stored
// paused one. Prints each committed position, then "done" and the e-mail rows, one per line with
// tab-separated address, title and URL, when the scan has completed.
#include "harvest/scanruns.h"
#include "models/emaillistmodel.h"
#include "models/urllistmodel.h"
#include "scriptedprompter.h"
#include "ui/frmmain.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    ScriptedPrompter prompter;
    Workspace ws(prompter, args.at(1));
    frmmain window(ws);
    window.show();
    window.start();
    if (!prompter.messages().isEmpty()) {
        std::fprintf(stderr, "start: %s\n", qPrintable(prompter.messages().join(u'\n')));
        return 1;
    }
    if (ws.collectionUrlList().count() == 0) {
        QFile urls(args.at(2));
        if (!urls.open(QIODevice::ReadOnly))
            return 1;
        ws.collectionUrlList().append(QString::fromUtf8(urls.readAll()).split(u'\n', Qt::SkipEmptyParts));
    }
    QObject::connect(&ws.scans(), &ScanRuns::pageCommitted, [](qint64 pos, qint64) {
        std::printf("%lld\n", static_cast<long long>(pos));
        std::fflush(stdout);
    });
    QObject::connect(&ws.scans(), &ScanRuns::collectionScanCompleted, [&] {
        std::printf("done\n");
        const EmailListModel& emails = ws.emailList();
        for (int i = 0; i < emails.count(); ++i) {
            const EmailHit& h = emails.at(i);
            std::printf("%s\t%s\t%s\n", qPrintable(h.address), qPrintable(h.sourceTitle()), qPrintable(h.sourceUrl()));
        }
        std::fflush(stdout);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    auto* command5 = window.findChild<QPushButton*>(QStringLiteral("Command5"));
    if (!command5)
        return 1;
    QTimer::singleShot(0, command5, &QPushButton::click);
    return app.exec();
}
