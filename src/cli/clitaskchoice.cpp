#include "clitaskchoice.h"

#include "base/userfiles.h"
#include "clicommand.h"
#include "tasks/taskexpansion.h"
#include "tasks/taskfile.h"
#include "tasks/taskrules.h"

namespace Cli {

void TaskChoice::addTo(Command& command)
{
    command.addOption(QStringLiteral("file"), QStringLiteral("PATH"));
    command.addOption(QStringLiteral("task"), QStringLiteral("N"));
    command.addOption(QStringLiteral("all"));
    command.allowValueList(QStringLiteral("task"));
}

bool TaskChoice::readFrom(const QCommandLineParser& parser, QString* error)
{
    fileGiven = parser.isSet(QStringLiteral("file"));
    file = fileGiven ? parser.value(QStringLiteral("file")) : UserFiles::forProgram().taskFile();
    if (fileGiven && file.isEmpty()) {
        *error = QStringLiteral("--file needs a path");
        return false;
    }
    all = parser.isSet(QStringLiteral("all"));
    tasks.clear();
    for (const QString& value : parser.values(QStringLiteral("task"))) {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < 1) {
            *error = QStringLiteral("'") + value + QStringLiteral("' is not a task number (tasks count from 1)");
            return false;
        }
        tasks.append(n);
    }
    return true;
}

QString TaskChoice::selectionError() const
{
    if (all && !tasks.isEmpty())
        return QStringLiteral("give either --task or --all, not both");
    if (!choosesTasks())
        return QStringLiteral("name the tasks with --task N or use --all");
    return {};
}

std::optional<QStringList> TaskChoice::expand(QString* error) const
{
    return expandTaskFile(file, tasks, all, error, literal);
}

QString TaskChoice::rulesFile() const
{
    const UserFiles program = UserFiles::forProgram();
    return TaskRules::configFor(file, program.taskFile(), program.configFile());
}

std::optional<QList<TaskRecord>> TaskChoice::chosen(QString* error) const
{
    QString readError;
    std::optional<QList<TaskRecord>> records = TaskFile::read(file, &readError, literal);
    if (!records) {
        *error = QStringLiteral("cannot read task file %1: %2").arg(file, readError);
        return std::nullopt;
    }
    const QString wrong = TaskRules::attachFromFile(rulesFile(), file, *records);
    if (!wrong.isEmpty()) {
        *error = QStringLiteral("cannot read the tasks' rules: ") + wrong;
        return std::nullopt;
    }
    if (all)
        return records;
    QList<TaskRecord> out;
    for (int n : tasks) {
        if (n < 1 || n > records->size()) {
            *error
                = QStringLiteral("task %1 does not exist (the task file holds %2 tasks)").arg(n).arg(records->size());
            return std::nullopt;
        }
        out.append(records->at(n - 1));
    }
    return out;
}

} // namespace Cli
