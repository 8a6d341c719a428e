#include "base/appidentity.h"
#include "commands.h"
#include "worker/workerpool.h"

#include <QCoreApplication>
#include <QLibrary>
#include <algorithm>
#include <cstdio>

namespace {
const char usage[] = "usage: qelvo-cli COMMAND [ARGS]\n"
                     "\n"
                     "commands:\n"
                     "  demo                                  try both roads on a small site of the program's own,\n"
                     "                                        on this machine only (no network needed)\n"
                     "  extract KIND [--charset NAME] [FILE]  pick e-mails, links, charset tags, the title out of\n"
                     "                                        a saved page, or unescape \\uXXXX (KIND: addresses,\n"
                     "                                        emails, links, charset, unescape, title)\n"
                     "  extract addresses PATH ... [OPTIONS]  the addresses in files and folders: pages, mail,\n"
                     "                                        PDF, office files, web archives\n"
                     "  scan [OPTIONS] [URL ... | --urls FILE] scan pages for e-mail addresses\n"
                     "  tasks list|expand|add|remove [...]    show the tasks of a task file or their URLs, add\n"
                     "                                        a task or remove some\n"
                     "  search --engine NAME --keyword TEXT   collect sites from a search engine and scan them\n"
                     "  verify [OPTIONS] [FILE|-]             check over DNS which addresses can receive mail\n"
                     "  merge [FILE ...]                      one row per address out of the rows of extract\n"
                     "                                        addresses runs, with the number of sightings\n"
                     "\n"
                     "Run 'qelvo-cli COMMAND --help' for the options of a command.\n";

// With --session, extract keeps its rows in a session file.
int extract(const QStringList& args)
{
    const bool session = std::any_of(args.cbegin(), args.cend(),
        [](const QString& a) { return a == QLatin1String("--session") || a.startsWith(QLatin1String("--session=")); });
    return session ? cliExtractWithSession(args) : cliExtract(args);
}

struct CommandEntry {
    const char* name;
    int (*run)(const QStringList& args);
};

const CommandEntry commands[] = {
    { "demo", cliDemo },
    { "extract", extract },
    { "scan", cliScan },
    { "tasks", cliTasks },
    { "search", cliSearch },
    { "verify", cliVerify },
    { "merge", cliMerge },
};
}

int main(int argc, char** argv)
{
    // No window here: Qt's own event dispatcher costs less for each turn than GLib's, at tens of
    // thousands of socket events a second on every fetch thread.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        std::fputs(usage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    const QString command = args.takeFirst();
    // Page scripts and document parsers run in confined workers, never in this process.
    const PageScriptWorkers workers;
    for (const CommandEntry& entry : commands) {
        if (command == QLatin1String(entry.name))
            return entry.run(args);
    }
    std::fprintf(stderr, "qelvo-cli: unknown command '%s' (try --help)\n", qPrintable(command));
    return 2;
}
