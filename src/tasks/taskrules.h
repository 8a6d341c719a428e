#pragma once

#include "taskrecord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Where a task's rule (its follow patterns and depth) is kept: in qelvo.ini, one section per task
// that has one, never in the task file, which stays byte for byte as Qelvo 1.0 wrote it:
//
//     [task 1]
//     name = 公司名录
//     url = http://example.com/list-[page].html
//     follow = */company/*
//     depth = 1
//
// A section names its task by the task's name and URL template (blanks simplified, as the file
// cannot hold line breaks), and, when several tasks have both alike, by `occurrence` (from 1, in
// the task file's order); `file` names the task file when it is not nr.ini. A task that no section
// names exactly has no rule: a task renamed or changed elsewhere (Qelvo 1.0, a text editor) loses
// its rule rather than take another's. Every save rewrites the sections of the file's tasks from
// the list, so that a deleted task's rule never falls to the task after it.
namespace TaskRules {

// The qelvo.ini that keeps the rules of the tasks of `taskFile`: the program's own for its own
// task file (`programTaskFile`, `programConfig`), else the qelvo.ini in the task file's directory.
QString configFor(const QString& taskFile, const QString& programTaskFile, const QString& programConfig);

// Gives `tasks` (of the task file named `taskFileName`) the rules that the qelvo.ini text
// `config` keeps for them; tasks without a section get none. Empty when the text reads well, else
// what is wrong ("第N行：…"), and then no task gets a rule.
QString attach(const QByteArray& config, const QString& taskFileName, QList<TaskRecord>& tasks);
// The text with the sections of the file's tasks replaced by those of `tasks`, every other line
// as it was; nullopt, with why in `error`, when the text does not read well (a line the user must
// correct: writing around it would hide the fault).
std::optional<QByteArray> rewrite(
    const QByteArray& config, const QString& taskFileName, const QList<TaskRecord>& tasks, QString* error);

// The same on the files: a missing qelvo.ini holds no rules, and is not created while no task
// has one. `error` in Chinese, for the window and the command line alike.
// `wholeFile` is set when the file as a whole does not read (not UTF-8, a line that is no INI), a
// fault that whoever reads the settings reports.
QString attachFromFile(
    const QString& configPath, const QString& taskFile, QList<TaskRecord>& tasks, bool* wholeFile = nullptr);
// The bytes that writeFile() would write (nullopt: nothing to write, or refused with `error`).
std::optional<QByteArray> prepareFile(
    const QString& configPath, const QString& taskFile, const QList<TaskRecord>& tasks, QString* error);
bool writeFile(const QString& configPath, const QByteArray& bytes, QString* error);

// Empty when `text` (blank-separated patterns) and `depth` (digits, or blank) can be a task's rule,
// then set in `task`; else why not, in Chinese, as 设置 says it. Patterns without a depth are one
// link deep.
QString setRule(TaskRecord& task, const QString& patterns, const QString& depth);
// The rule in one line ("follow */c/* */d/*, depth 1"); empty for a task without one.
QString describe(const TaskRecord& task);

} // namespace TaskRules
