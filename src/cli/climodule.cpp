#include "commands.h"
#include "worker/workerpool.h"

#include <QtGlobal>

// The module's one entry: qelvo-cli has made the application and checked that `command` is one of these.
extern "C" Q_DECL_EXPORT int qelvoCliCommand(const QString& command, const QStringList& args)
{
    // The scripts of the pages read run in confined workers, never in this process.
    const PageScriptWorkers workers;
    if (command == QLatin1String("scan"))
        return cliScan(args);
    if (command == QLatin1String("tasks"))
        return cliTasks(args);
    if (command == QLatin1String("search"))
        return cliSearch(args);
    if (command == QLatin1String("demo"))
        return cliDemo(args);
    if (command == QLatin1String("verify"))
        return cliVerify(args);
    if (command == QLatin1String("extract"))
        return cliExtractWithSession(args);
    if (command == QLatin1String("merge"))
        return cliMerge(args);
    return 2;
}
