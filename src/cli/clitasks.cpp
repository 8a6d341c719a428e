#include "base/userfiles.h"
#include "clicommand.h"
#include "clioutput.h"
#include "clitaskchoice.h"
#include "commands.h"
#include "tasks/taskfile.h"
#include "tasks/taskrules.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const char usage[] = "usage: qelvo-cli tasks list [--file PATH]\n"
                     "       qelvo-cli tasks expand [--file PATH] (--task N ... | --all)\n"
                     "       qelvo-cli tasks add [--file PATH] [--to-gbk] [--follow GLOB]... [--depth N]\n"
                     "                           NAME URL FIRST LAST [MULTIPLE] [REMARK]\n"
                     "       qelvo-cli tasks rule [--file PATH] [--follow GLOB]... [--depth N] N\n"
                     "       qelvo-cli tasks remove [--file PATH] [--to-gbk] N ...\n"
                     "\n"
                     "  list    one task per line: name, URL template, first page, last page, multiple\n"
                     "          and remark, separated by tabs (\\\\, \\t, \\r, \\n inside a field); a task\n"
                     "          with a rule of its own has two more: its follow patterns (blank-separated)\n"
                     "          and its depth\n"
                     "  expand  the collection URLs of the 1-based tasks named (or of all tasks), one per line\n"
                     "  add     appends a task (MULTIPLE 1 and an empty REMARK unless given); no field may\n"
                     "          hold \"[#]\" or \"[\\]\", the marks of the task file. A missing file is created\n"
                     "  rule    sets the rule of the 1-based task N (without --follow and --depth: removes it)\n"
                     "  remove  removes the 1-based tasks named; at least one task must remain\n"
                     "\n"
                     "  --file PATH    the task file (default: the program's nr.ini)\n"
                     "  --task N       a task to expand; repeat it or give several numbers after it\n"
                     "  --all          expand every task\n"
                     "  --follow GLOB  the task's detail pages: links of each of its pages whose URL matches\n"
                     "                 GLOB (* for any run of characters); repeat it for several\n"
                     "  --depth N      links followed from each of its pages (1 when --follow is given alone)\n"
                     "  --to-gbk       let add and remove rewrite a task file that was saved as UTF-8 in GBK,\n"
                     "                 the task file's own format\n"
                     "\n"
                     "A task's rule is kept in the qelvo.ini beside its task file (the program's own for its\n"
                     "nr.ini), in a section [task N]; the task file itself never changes for it.\n";

const QString fieldArguments[] = { QStringLiteral("NAME"), QStringLiteral("URL"), QStringLiteral("FIRST"),
    QStringLiteral("LAST"), QStringLiteral("MULTIPLE"), QStringLiteral("REMARK") };

// A mistake found once the file is read: said like a failure, with the status of bad input.
int refuse(const Cli::Command& command, const QString& message)
{
    command.failure(message);
    return 2;
}

// The file's tasks; nullopt with the exit status in `status` when they cannot be had. A file that
// is not there holds no tasks when `missingIsEmpty`.
std::optional<TaskFile::Contents> readTasks(
    const Cli::Command& command, const QString& path, bool missingIsEmpty, int* status)
{
    if (missingIsEmpty && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return TaskFile::Contents {};
    QString error;
    std::optional<TaskFile::Contents> contents = TaskFile::readFile(path, false, &error);
    if (!contents) {
        *status = command.failure(QStringLiteral("cannot read task file %1: %2").arg(path, error));
        return std::nullopt;
    }
    if (contents->refused()) {
        *status = refuse(
            command, QStringLiteral("cannot read task file %1: %2").arg(path, TaskFile::refusalText(*contents)));
        return std::nullopt;
    }
    return contents;
}

// The same with each task's rule. A task section that does not read makes an edit refused, as the
// edit would lose its rules; `list` shows the tasks without rules then. A qelvo.ini that does not
// read at all holds no rule this program uses: the tasks go on without, the file as it is.
std::optional<TaskFile::Contents> readTasksWithRules(
    const Cli::Command& command, const Cli::TaskChoice& choice, bool missingIsEmpty, int* status, bool edits)
{
    std::optional<TaskFile::Contents> contents = readTasks(command, choice.file, missingIsEmpty, status);
    if (!contents)
        return std::nullopt;
    bool wholeFile = false;
    const QString wrong = TaskRules::attachFromFile(choice.rulesFile(), choice.file, contents->tasks, &wholeFile);
    if (!wrong.isEmpty() && edits && !wholeFile) {
        *status = refuse(command, QStringLiteral("cannot read the tasks' rules: ") + wrong);
        return std::nullopt;
    }
    if (!wrong.isEmpty())
        Cli::printLine(stderr,
            QStringLiteral("qelvo-cli tasks: note: the tasks' rules are not read (") + wrong
                + QStringLiteral("); they stay as they are"));
    return contents;
}

// The rule that --follow and --depth give; nullopt, after saying why, when one is no good.
std::optional<TaskRecord> withRule(const Cli::Command& command, TaskRecord task, int* status)
{
    const QCommandLineParser& parser = command.parser();
    const QStringList patterns = parser.values(QStringLiteral("follow"));
    for (const QString& p : patterns) {
        // One pattern per option: blanks would read as several.
        const QString wrong = TaskRules::setRule(task, p, QString());
        if (!wrong.isEmpty() || p.trimmed().isEmpty()) {
            *status = command.badArguments(
                QStringLiteral("--follow: ") + (wrong.isEmpty() ? QStringLiteral("the pattern is empty") : wrong));
            return std::nullopt;
        }
    }
    const QString depth = parser.isSet(QStringLiteral("depth")) ? parser.value(QStringLiteral("depth")) : QString();
    if (parser.isSet(QStringLiteral("depth")) && depth.trimmed().isEmpty()) {
        *status = command.badArguments(QStringLiteral("--depth needs a number"));
        return std::nullopt;
    }
    const QString wrong = TaskRules::setRule(task, patterns.join(u' '), depth);
    if (!wrong.isEmpty()) {
        *status = command.badArguments(QStringLiteral("--depth: ") + wrong);
        return std::nullopt;
    }
    return task;
}

// Writes `tasks` over the file whole. A file read as UTF-8 is rewritten in GBK only with --to-gbk.
int save(const Cli::Command& command, const Cli::TaskChoice& choice, const TaskFile::Contents& before,
    const QList<TaskRecord>& tasks, bool toGbk)
{
    const QString& path = choice.file;
    if (before.utf8) {
        const QString lacking = TaskFile::describeCharacters(TaskFile::charactersGbkLacks(tasks));
        if (!toGbk) {
            return refuse(command,
                QStringLiteral("task file %1 is UTF-8 text and saving rewrites it in GBK, the task file's format; "
                               "add --to-gbk to agree")
                        .arg(path)
                    + (lacking.isEmpty() ? QString()
                                         : QStringLiteral("; it holds characters GBK lacks, which would be written "
                                                          "as GB18030 (Qelvo 1.0 cannot show them): ")
                                + lacking));
        }
        if (!lacking.isEmpty())
            Cli::printLine(stderr,
                QStringLiteral("qelvo-cli tasks: note: written as GB18030, which Qelvo 1.0 cannot show, as GBK lacks ")
                    + lacking);
    }
    QString error;
    // The rules are made ready before the task file changes: a task file saved without them could
    // give a removed task's rule to the task after it.
    const std::optional<QByteArray> rules = TaskRules::prepareFile(choice.rulesFile(), path, tasks, &error);
    if (!error.isEmpty())
        return refuse(command, QStringLiteral("cannot keep the tasks' rules: ") + error);
    if (!UserFiles::makeParentDir(path, &error) || !TaskFile::write(path, tasks, &error))
        return command.failure(QStringLiteral("cannot write task file %1: %2").arg(path, error));
    if (rules && !TaskRules::writeFile(choice.rulesFile(), *rules, &error))
        return command.failure(QStringLiteral("cannot write %1: %2").arg(choice.rulesFile(), error));
    return 0;
}

int add(const Cli::Command& command, const Cli::TaskChoice& choice, const QStringList& fields, bool toGbk)
{
    if (fields.size() < 4)
        return command.badArguments(QStringLiteral("missing ") + fieldArguments[fields.size()]);
    if (fields.size() > 6)
        return command.badArguments(QStringLiteral("unexpected argument '%1'").arg(fields.at(6)));
    const TaskRecord plain { fields.at(0), fields.at(1), fields.at(2), fields.at(3),
        fields.size() > 4 ? fields.at(4) : QStringLiteral("1"), fields.size() > 5 ? fields.at(5) : QString() };
    if (const std::optional<TaskFile::MarkInField> found = TaskFile::findMark(plain))
        return command.badArguments(QStringLiteral("%1 holds \"%2\", a mark of the task file, which no field may hold")
                                        .arg(fieldArguments[found->field], found->mark));
    int status = 0;
    const std::optional<TaskRecord> task = withRule(command, plain, &status);
    if (!task)
        return status;
    const std::optional<TaskFile::Contents> contents = readTasksWithRules(command, choice, true, &status, true);
    if (!contents)
        return status;
    return save(command, choice, *contents, contents->tasks + QList<TaskRecord> { *task }, toGbk);
}

int setRule(const Cli::Command& command, const Cli::TaskChoice& choice, const QStringList& words)
{
    if (words.size() != 1)
        return command.badArguments(words.isEmpty() ? QStringLiteral("name the task (a number from 1)")
                                                    : QStringLiteral("unexpected argument '%1'").arg(words.at(1)));
    bool ok = false;
    const int n = words.first().toInt(&ok);
    if (!ok || n < 1)
        return command.badArguments(
            QStringLiteral("'") + words.first() + QStringLiteral("' is not a task number (tasks count from 1)"));
    int status = 0;
    std::optional<TaskFile::Contents> contents = readTasksWithRules(command, choice, false, &status, true);
    if (!contents)
        return status;
    if (n > contents->tasks.size())
        return refuse(command,
            QStringLiteral("task %1 does not exist (the task file holds %2 tasks)").arg(n).arg(contents->tasks.size()));
    TaskRecord cleared = contents->tasks.at(n - 1);
    cleared.follow.clear();
    cleared.depth = 0;
    const std::optional<TaskRecord> task = withRule(command, cleared, &status);
    if (!task)
        return status;
    QList<TaskRecord> tasks = contents->tasks;
    tasks[n - 1] = *task;
    // Only qelvo.ini changes: the task file is left exactly as it is.
    QString error;
    const std::optional<QByteArray> rules = TaskRules::prepareFile(choice.rulesFile(), choice.file, tasks, &error);
    if (!error.isEmpty())
        return refuse(command, QStringLiteral("cannot keep the tasks' rules: ") + error);
    if (rules && !TaskRules::writeFile(choice.rulesFile(), *rules, &error))
        return command.failure(QStringLiteral("cannot write %1: %2").arg(choice.rulesFile(), error));
    return 0;
}

int remove(const Cli::Command& command, const Cli::TaskChoice& choice, const QStringList& numbers, bool toGbk)
{
    if (numbers.isEmpty())
        return command.badArguments(QStringLiteral("name the tasks to remove (numbers from 1)"));
    QList<int> rows;
    for (const QString& word : numbers) {
        bool ok = false;
        const int n = word.toInt(&ok);
        if (!ok || n < 1)
            return command.badArguments(
                QStringLiteral("'") + word + QStringLiteral("' is not a task number (tasks count from 1)"));
        rows.append(n);
    }
    int status = 0;
    const std::optional<TaskFile::Contents> contents = readTasksWithRules(command, choice, false, &status, true);
    if (!contents)
        return status;
    QList<TaskRecord> tasks = contents->tasks;
    for (int n : std::as_const(rows)) {
        if (n > tasks.size())
            return refuse(command,
                QStringLiteral("task %1 does not exist (the task file holds %2 tasks)").arg(n).arg(tasks.size()));
    }
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // The window never saves a list without tasks either; deleting the file is the way to start afresh.
    if (rows.size() == tasks.size())
        return refuse(command,
            QStringLiteral("removing every task would leave the task file empty, and it is never "
                           "saved without tasks"));
    for (int n : std::as_const(rows))
        tasks.removeAt(n - 1);
    return save(command, choice, *contents, tasks, toGbk);
}

int list(const Cli::Command& command, const Cli::TaskChoice& choice)
{
    int status = 0;
    const std::optional<TaskFile::Contents> contents = readTasksWithRules(command, choice, false, &status, false);
    if (!contents)
        return status;
    for (const TaskRecord& t : contents->tasks) {
        // A task without a rule is listed as it always was.
        const QString rule
            = t.hasRule() ? u'\t' + Cli::tsvEscape(t.follow.join(u' ')) + u'\t' + QString::number(t.depth) : QString();
        Cli::printLine(stdout,
            Cli::tsvEscape(t.name) + u'\t' + Cli::tsvEscape(t.urlTemplate) + u'\t' + Cli::tsvEscape(t.firstPage) + u'\t'
                + Cli::tsvEscape(t.lastPage) + u'\t' + Cli::tsvEscape(t.multiple) + u'\t' + Cli::tsvEscape(t.remark)
                + rule);
    }
    return std::fflush(stdout) == 0 ? 0 : command.failure(QStringLiteral("cannot write to standard output"));
}

int expand(const Cli::Command& command, const Cli::TaskChoice& choice)
{
    const QString wrong = choice.selectionError();
    if (!wrong.isEmpty())
        return command.badArguments(wrong);
    // A refused file is bad input here as for the other subcommands.
    int status = 0;
    if (!readTasks(command, choice.file, false, &status))
        return status;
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
    command.addOption(QStringLiteral("to-gbk"));
    command.addOption(QStringLiteral("follow"), QStringLiteral("GLOB"));
    command.addOption(QStringLiteral("depth"), QStringLiteral("N"));
    if (const auto status = command.parse(args))
        return *status;

    const QStringList words = command.parser().positionalArguments();
    if (words.isEmpty())
        return command.badArguments(QStringLiteral("missing subcommand 'list', 'expand', 'add', 'rule' or 'remove'"));
    const QString& sub = words.first();
    const bool rules = sub == QLatin1String("add") || sub == QLatin1String("rule");
    const bool edits = rules || sub == QLatin1String("remove");
    if (sub != QLatin1String("list") && sub != QLatin1String("expand") && !edits)
        return command.badArguments(QStringLiteral("unknown subcommand '%1'").arg(sub));
    if (!edits && words.size() > 1)
        return command.badArguments(QStringLiteral("unexpected argument '%1'").arg(words.at(1)));
    Cli::TaskChoice choice;
    QString error;
    if (!choice.readFrom(command.parser(), &error))
        return command.badArguments(error);
    const bool toGbk = command.parser().isSet(QStringLiteral("to-gbk"));
    if (toGbk && (!edits || sub == QLatin1String("rule")))
        return command.badArguments(QStringLiteral("--to-gbk goes with 'add' and 'remove'"));
    if (!rules && (command.parser().isSet(QStringLiteral("follow")) || command.parser().isSet(QStringLiteral("depth"))))
        return command.badArguments(QStringLiteral("--follow and --depth go with 'add' and 'rule'"));
    if (sub == QLatin1String("expand"))
        return expand(command, choice);
    if (choice.choosesTasks())
        return command.badArguments(QStringLiteral("--task and --all go with 'expand'"));
    if (sub == QLatin1String("list"))
        return list(command, choice);
    if (sub == QLatin1String("add"))
        return add(command, choice, words.mid(1), toGbk);
    if (sub == QLatin1String("rule"))
        return setRule(command, choice, words.mid(1));
    return remove(command, choice, words.mid(1), toGbk);
}
