#pragma once

#include <QStringList>

// Each command takes the arguments after its name and returns the process exit status:
// 0 success, 2 bad arguments (after a one-line message on standard error), 1 anything else.
int cliExtract(const QStringList& args);
// extract with --session, from the commands module, which holds the session store.
int cliExtractWithSession(const QStringList& args);
int cliScan(const QStringList& args);
int cliTasks(const QStringList& args);
int cliSearch(const QStringList& args);
int cliDemo(const QStringList& args);
int cliVerify(const QStringList& args);
int cliMerge(const QStringList& args);
