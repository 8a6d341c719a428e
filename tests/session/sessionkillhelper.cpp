// A separate process for the kill test: commits the pages of SessionPages into the session file,
// going on after the last committed one, and prints each position once its commit has returned.
// Ends with "done" after the last page, or is killed before.
#include "session/sessionstore.h"
#include "sessionpages.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2)
        return 2;
    SessionStore store;
    const SessionOpenResult opened = store.open(app.arguments().at(1));
    if (!opened.ok()) {
        std::fprintf(stderr, "open: %s\n", qPrintable(opened.error));
        return 1;
    }
    if (opened.status == SessionOpenResult::Status::Created
        && (!store.replaceUrlList(SessionRun::Collection, SessionPages::urls())
            || !store.setRunState(SessionRun::Collection, { true, false, 0, 0 }))) {
        std::fprintf(stderr, "start: %s\n", qPrintable(store.errorString()));
        return 1;
    }
    for (qint64 p = store.runState(SessionRun::Collection).position + 1; p <= SessionPages::pageCount; ++p) {
        store.setValue(QStringLiteral("status1"), QStringLiteral("page ") + QString::number(p));
        if (!store.commitPage(SessionRun::Collection, p, SessionPages::rows(p), SessionPages::failure(p))) {
            std::fprintf(stderr, "commit %lld: %s\n", p, qPrintable(store.errorString()));
            return 1;
        }
        std::printf("%lld\n", p);
        std::fflush(stdout);
    }
    std::printf("done\n");
    return 0;
}
