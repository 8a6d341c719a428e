#include "clitaskchoice.h"

#include "clicommand.h"
#include "core/userfiles.h"
#include "tasks/taskexpansion.h"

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

} // namespace Cli
