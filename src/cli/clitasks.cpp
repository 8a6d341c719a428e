#include "clioutput.h"
#include "commands.h"
#include "tasks/taskexpansion.h"
#include "tasks/taskfile.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

namespace {
const char usage[] = "usage: qelvo-cli tasks list [--file PATH]\n"
                     "       qelvo-cli tasks expand [--file PATH] (--task N ... | --all)\n"
                     "\n"
                     "  list    one task per line: name, URL template, first page, last page, multiple\n"
                     "          and remark, separated by tabs (\\\\, \\t, \\r, \\n inside a field)\n"
                     "  expand  the collection URLs of the 1-based tasks named (or of all tasks), one per line\n"
                     "\n"
                     "  --file PATH  the task file (default: nr.ini beside the program)\n"
                     "  --task N     a task to expand; repeat it or give several numbers after it\n"
                     "  --all        expand every task\n";

const QString cmd = QStringLiteral("tasks");

int badArguments(const QString& message)
{
    return CliOutput::badArguments(cmd, message);
}

int failure(const QString& message)
{
    return CliOutput::failure(cmd, message);
}

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
}
} // namespace

int cliTasks(const QStringList& args)
{
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (args.isEmpty())
        return badArguments(QStringLiteral("missing subcommand 'list' or 'expand'"));
    const QString sub = args.first();
    const bool expand = sub == QLatin1String("expand");
    if (!expand && sub != QLatin1String("list"))
        return badArguments(QStringLiteral("unknown subcommand '%1'").arg(sub));

    QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("nr.ini"));
    QList<int> tasks;
    bool all = false;
    bool takingTasks = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--file")) {
            if (++i >= args.size())
                return badArguments(QStringLiteral("--file needs a path"));
            path = args.at(i);
            takingTasks = false;
        } else if (expand && a == QLatin1String("--all")) {
            all = true;
            takingTasks = false;
        } else if (expand && a == QLatin1String("--task")) {
            if (i + 1 >= args.size())
                return badArguments(QStringLiteral("--task needs a task number"));
            takingTasks = true;
        } else if (takingTasks) {
            bool ok = false;
            const int n = a.toInt(&ok);
            if (!ok || n < 1)
                return badArguments(QStringLiteral("'%1' is not a task number (tasks count from 1)").arg(a));
            tasks.append(n);
        } else {
            return badArguments(QStringLiteral("unexpected argument '%1'").arg(a));
        }
    }

    if (!expand) {
        QString error;
        const auto records = TaskFile::read(path, &error);
        if (!records)
            return failure(QStringLiteral("cannot read task file %1: %2").arg(path, error));
        for (const TaskRecord& t : *records)
            printLine(CliOutput::tsvEscape(t.name) + u'\t' + CliOutput::tsvEscape(t.urlTemplate) + u'\t'
                + CliOutput::tsvEscape(t.firstPage) + u'\t' + CliOutput::tsvEscape(t.lastPage) + u'\t'
                + CliOutput::tsvEscape(t.multiple) + u'\t' + CliOutput::tsvEscape(t.remark));
        return std::fflush(stdout) == 0 ? 0 : failure(QStringLiteral("cannot write the output"));
    }

    if (all == !tasks.isEmpty())
        return badArguments(all ? QStringLiteral("give either --task or --all, not both")
                                : QStringLiteral("name the tasks with --task N or use --all"));
    QString error;
    const auto urls = expandTaskFile(path, tasks, all, &error);
    if (!urls)
        return failure(error);
    for (const QString& url : *urls)
        printLine(url);
    return std::fflush(stdout) == 0 ? 0 : failure(QStringLiteral("cannot write the output"));
}
