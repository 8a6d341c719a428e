#pragma once

#include "tasks/taskrecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QCommandLineParser;

namespace Cli {

class Command;

// Which tasks of which task file: `--file PATH`, `--task N ...` and `--all`, read alike by
// `tasks expand` and `scan --tasks`.
struct TaskChoice {
    QString file; // nr.ini beside the program unless --file names another
    bool fileGiven = false;
    QList<int> tasks; // 1-based, in the order named
    bool all = false;
    bool literal = false; // the file read exactly as Qelvo 1.0 read it (scan --literal)

    // Lets `command` accept the three options; `--task 3 1` names two tasks.
    static void addTo(Command& command);
    // False with a one-line `error` when a task number is not one.
    bool readFrom(const QCommandLineParser& parser, QString* error);

    // Whether --task or --all is there.
    bool choosesTasks() const { return all || !tasks.isEmpty(); }
    // Empty when exactly one of --task and --all is given, else what is wrong.
    QString selectionError() const;
    // The collection URLs of the chosen tasks; nullopt with `error` when the file cannot be read
    // or a task is not in it.
    std::optional<QStringList> expand(QString* error) const;
    // The chosen tasks, in the order named, each with the rule qelvo.ini keeps for it (rulesFile()).
    std::optional<QList<TaskRecord>> chosen(QString* error) const;
    // The qelvo.ini that keeps the task file's rules (TaskRules::configFor).
    QString rulesFile() const;
};

} // namespace Cli
