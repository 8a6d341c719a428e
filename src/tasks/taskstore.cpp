#include "taskstore.h"

#include "core/prompter.h"
#include "taskfile.h"
#include "tasklistmodel.h"
#include "urlexpansion.h"
#include "workspace/urllistmodel.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TaskStore::TaskStore(Workspace& workspace, QObject* parent)
    : QObject(parent)
    , m_ws(workspace)
{
}

QString TaskStore::filePath() const
{
    return QDir(m_ws.programDir()).filePath(QStringLiteral("nr.ini"));
}

void TaskStore::createIfMissing()
{
    const QString path = filePath();
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        m_ws.prompter().message(QStringLiteral("无法创建任务文件：") + QDir::toNativeSeparators(path)
                + QStringLiteral("\n") + file.errorString(),
            Prompter::Kind::Application);
    }
}

void TaskStore::Command10_Click()
{
    const QString path = filePath();
    QList<TaskRecord> tasks;
    // A file that is not there holds no tasks; its creation already reported any failure.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        QString error;
        const auto read = TaskFile::read(path, &error);
        if (!read) {
            m_ws.prompter().message(QStringLiteral("无法读取任务文件：") + QDir::toNativeSeparators(path)
                    + QStringLiteral("\n") + error + QStringLiteral("\n任务列表未更改。"),
                Prompter::Kind::Application);
            return;
        }
        tasks = *read;
    }
    m_ws.taskList().setTasks(tasks);
    showTaskCount();
}

bool TaskStore::Command11_Click()
{
    const TaskListModel& list = m_ws.taskList();
    if (list.count() == 0) {
        m_ws.prompter().message(QStringLiteral("确认不保存任何任务？"), Prompter::Kind::Application);
        return false;
    }
    const QString path = filePath();
    QString error;
    if (!TaskFile::write(path, list.tasks(), &error)) {
        m_ws.prompter().message(QStringLiteral("无法保存任务文件：") + QDir::toNativeSeparators(path)
                + QStringLiteral("\n") + error + QStringLiteral("\n原有的任务文件未更改。"),
            Prompter::Kind::Application);
        return false;
    }
    showTaskCount();
    return true;
}

void TaskStore::del(int row)
{
    TaskListModel& list = m_ws.taskList();
    if (row < 0 || row >= list.count())
        return;
    list.removeAt(row);
    showTaskCount();
}

void TaskStore::link(int row)
{
    const TaskListModel& list = m_ws.taskList();
    if (row < 0 || row >= list.count())
        return;
    const QList<TaskRecord> tasks { list.at(row) };
    if (!fillCollectionUrls(tasks))
        return;
    showUrlCount();
}

void TaskStore::beixuan()
{
    const TaskListModel& list = m_ws.taskList();
    QList<TaskRecord> ticked;
    for (int row = 0; row < list.count(); ++row)
        if (list.isChecked(row))
            ticked.append(list.at(row));
    if (!fillCollectionUrls(ticked))
        return;
    if (m_ws.collectionUrlList().count() == 0) {
        m_ws.prompter().message(
            QStringLiteral("未导出网址，是否将任务名称前面的复选框选中"), Prompter::Kind::Application);
        return;
    }
    showUrlCount();
}

bool TaskStore::fillCollectionUrls(const QList<TaskRecord>& tasks)
{
    qint64 total = 0;
    for (const TaskRecord& t : tasks)
        total += UrlExpansion::urlCount(t);
    if (total > UrlExpansion::maxUrls) {
        m_ws.prompter().message(UrlExpansion::tooManyMessage(total), Prompter::Kind::Application);
        return false;
    }
    QStringList urls;
    urls.reserve(total);
    for (const TaskRecord& t : tasks)
        UrlExpansion::expand(t, urls);
    m_ws.collectionUrlList().setTexts(urls);
    return true;
}

void TaskStore::showTaskCount()
{
    m_ws.setStatus2(QStringLiteral("共") + QString::number(m_ws.taskList().count()) + QStringLiteral("个任务"));
}

void TaskStore::showUrlCount()
{
    m_ws.setStatus1(
        QStringLiteral("本次任务：") + QString::number(m_ws.collectionUrlList().count()) + QStringLiteral("个网址"));
}
