#include "clicommand.h"
#include "clioutput.h"
#include "clitaskchoice.h"
#include "commands.h"
#include "tasks/taskfile.h"

#include <cstdio>

namespace {

const char usage[] = "usage: qelvo-cli tasks list [--file PATH]\n"
                     "       qelvo-cli tasks expand [--file PATH] (--task N ... | --all)\n"
                     "\n"
                     "  list    one task per line: name, URL template, first page, last page, multiple\n"
                     "          and remark, separated by tabs (\\\\, \\t, \\r, \\n inside a field)\n"
                     "  expand  the collection URLs of the 1-based tasks named (or of all tasks), one per line\n"
                     "\n"
                     "  --file PATH  the task file (default: the program's nr.ini)\n"
                     "  --task N     a task to expand; repeat it or give several numbers after it\n"
                     "  --all        expand every task\n";

int list(const Cli::Command& command, const Cli::TaskChoice& choice)
{
    QString error;
    const auto records = TaskFile::read(choice.file, &error);
    if (!records)
        return command.failure(QStringLiteral("cannot read task file %1: %2").arg(choice.file, error));
    for (const TaskRecord& t : *records)
        Cli::printLine(stdout,
            Cli::tsvEscape(t.name) + u'\t' + Cli::tsvEscape(t.urlTemplate) + u'\t' + Cli::tsvEscape(t.firstPage) + u'\t'
                + Cli::tsvEscape(t.lastPage) + u'\t' + Cli::tsvEscape(t.multiple) + u'\t' + Cli::tsvEscape(t.remark));
    return std::fflush(stdout) == 0 ? 0 : command.failure(QStringLiteral("cannot write to standard output"));
}

int expand(const Cli::Command& command, const Cli::TaskChoice& choice)
{
    const QString wrong = choice.selectionError();
    if (!wrong.isEmpty())
        return command.badArguments(wrong);
    QString error;
    const auto urls = choice.expand(&error);
    if (!urls)
        return command.failure(error);
    for (const QString& url : *urls)
        Cli::printLine(stdout, url);
    return std::fflush(stdout) == 0 ? 0 : command.failure(QStringLiteral("cannot write to standard output"));
}

} // namespace

int cliTasks(const QStringList& args)
{
    Cli::Command command(QStringLiteral("tasks"), QString::fromUtf8(usage));
    Cli::TaskChoice::addTo(command);
    if (const auto status = command.parse(args))
        return *status;

    const QStringList words = command.parser().positionalArguments();
    if (words.isEmpty())
        return command.badArguments(QStringLiteral("missing subcommand 'list' or 'expand'"));
    const QString& sub = words.first();
    if (sub != QLatin1String("list") && sub != QLatin1String("expand"))
        return command.badArguments(QStringLiteral("unknown subcommand '%1'").arg(sub));
    if (words.size() > 1)
        return command.badArguments(QStringLiteral("unexpected argument '%1'").arg(words.at(1)));
    Cli::TaskChoice choice;
    QString error;
    if (!choice.readFrom(command.parser(), &error))
        return command.badArguments(error);
    if (sub == QLatin1String("list")) {
        if (choice.choosesTasks())
            return command.badArguments(QStringLiteral("--task and --all go with 'expand'"));
        return list(command, choice);
    }
    return expand(command, choice);
}
