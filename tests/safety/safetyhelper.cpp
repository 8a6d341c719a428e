// A separate process for the data-safety test: saves under a file-size limit, or saves again and
// again until it is killed.
#include "harvest/emailexport.h"
#include "models/emaillistmodel.h"
#include "safetyfixture.h"
#include "scriptedprompter.h"
#include "tasks/tasklistmodel.h"
#include "tasks/taskstore.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Past the limit a write fails with EFBIG, as on a full disk, instead of the process being killed.
void limitFileSize(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit { bytes, bytes };
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::perror("setrlimit");
        std::exit(2);
    }
}

void report(QTextStream& out, bool ok, const ScriptedPrompter& prompter)
{
    out << (ok ? "saved" : "failed") << '\n';
    for (const QString& message : prompter.messages())
        out << "message " << QString(message).replace(u'\n', u' ') << '\n';
}

} // namespace

// save-tasks <program dir> <task count> <file size limit>
// export <file> <row count> <file size limit>: exports onto the file, answering Yes to overwriting it.
// save-loop <program dir> <task count>: alternates between the variants "a" and "b" until killed,
//   and prints "ready" once the first save is complete.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString mode = args.at(1);
    ScriptedPrompter prompter;
    Workspace ws(prompter, args.at(2));
    const int count = args.at(3).toInt();
    QTextStream out(stdout);

    if (mode == u"save-tasks" && args.size() == 5) {
        ws.taskList().setTasks(sampleTasks(count, QStringLiteral("new")));
        limitFileSize(args.at(4).toULongLong());
        report(out, ws.tasks().saveTasks(), prompter);
        return 0;
    }
    if (mode == u"export" && args.size() == 5) {
        ws.emailList().append(sampleHits(count));
        prompter.saveAnswers.enqueue(args.at(2));
        prompter.yesNoAnswers.enqueue(true);
        EmailExport exporter(ws.emailList(), ws.prompter());
        limitFileSize(args.at(4).toULongLong());
        report(out, exporter.exportEmails(), prompter);
        return 0;
    }
    if (mode == u"save-loop") {
        const QList<TaskRecord> variants[]
            = { sampleTasks(count, QStringLiteral("a")), sampleTasks(count + count / 2, QStringLiteral("b")) };
        for (quint64 round = 0;; ++round) {
            ws.taskList().setTasks(variants[round % 2]);
            if (!ws.tasks().saveTasks())
                return 1;
            if (round == 0) {
                out << "ready" << Qt::endl;
            }
        }
    }
    return 2;
}
