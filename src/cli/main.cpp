#include "commands.h"
#include "core/appidentity.h"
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

// Every command but extract runs from the module beside the program (a build tree, a copy of one's
// own) or in the installed program's library folder.
int moduleCommand(const QString& command, const QStringList& args)
{
    const QString dir = QCoreApplication::applicationDirPath();
    QString why;
    const QStringList paths { dir + QStringLiteral("/qelvo-cli-commands"),
        dir + QStringLiteral("/" QELVO_CLI_MODULE_DIR "/qelvo-cli-commands") };
    for (const QString& path : paths) {
        QLibrary module(path);
        using Entry = int (*)(const QString&, const QStringList&);
        if (const auto entry = reinterpret_cast<Entry>(module.resolve("qelvoCliCommand")))
            return entry(command, args);
        if (why.isEmpty())
            why = module.errorString();
    }
    std::fprintf(stderr, "qelvo-cli: cannot load the commands of the program: %s\n", qPrintable(why));
    return 1;
}
}

int main(int argc, char** argv)
{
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
    if (command == QLatin1String("extract")) {
        // A session needs the store, which only the module carries.
        const bool session = std::any_of(args.cbegin(), args.cend(), [](const QString& a) {
            return a == QLatin1String("--session") || a.startsWith(QLatin1String("--session="));
        });
        return session ? moduleCommand(command, args) : cliExtract(args);
    }
    for (const char* name : { "scan", "tasks", "search", "demo", "verify", "merge" }) {
        if (command == QLatin1String(name))
            return moduleCommand(command, args);
    }
    std::fprintf(stderr, "qelvo-cli: unknown command '%s' (try --help)\n", qPrintable(command));
    return 2;
}
