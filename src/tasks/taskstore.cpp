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
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <memory>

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

TaskStore::Loaded TaskStore::load(const QString& path)
{
    Loaded loaded;
    // A file that is not there holds no tasks; its creation already reported any failure.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        loaded.tasks.emplace();
        return loaded;
    }
    loaded.tasks = TaskFile::read(path, &loaded.error);
    return loaded;
}

void TaskStore::Command10_Click()
{
    const QString path = filePath();
    const quint64 serial = ++m_loadSerial;
    if (QFileInfo(path).size() <= backgroundLoadBytes) {
        m_loading = false;
        applyLoad(path, load(path));
        return;
    }
    m_loading = true;
    // Decoding and cutting 50 MB takes seconds; the worker hands back the finished list. It only
    // touches the promise, so a store destroyed meanwhile is never reached.
    auto promise = std::make_shared<QPromise<Loaded>>();
    auto* watcher = new QFutureWatcher<Loaded>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial, path] {
        watcher->deleteLater();
        QFuture<Loaded> future = watcher->future();
        if (serial == m_loadSerial && future.resultCount() > 0)
            applyLoad(path, future.takeResult());
    });
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, path] {
        promise->addResult(load(path));
        promise->finish();
    });
}

void TaskStore::applyLoad(const QString& path, Loaded loaded)
{
    m_loading = false;
    if (!loaded.tasks) {
        m_ws.prompter().message(QStringLiteral("无法读取任务文件：") + QDir::toNativeSeparators(path)
                + QStringLiteral("\n") + loaded.error + QStringLiteral("\n任务列表未更改。"),
            Prompter::Kind::Application);
    } else {
        m_ws.taskList().setTasks(std::move(*loaded.tasks));
        showTaskCount();
    }
    emit tasksLoaded();
}

bool TaskStore::Command11_Click()
{
    if (m_loading) {
        m_ws.prompter().message(
            QStringLiteral("任务文件正在加载，请等加载完成后再保存。"), Prompter::Kind::Application);
        return false;
    }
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
