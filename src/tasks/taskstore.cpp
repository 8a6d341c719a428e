#include "taskstore.h"

#include "base/prompter.h"
#include "base/userfiles.h"
#include "models/urllistmodel.h"
#include "taskexpansion.h"
#include "taskfile.h"
#include "tasklistmodel.h"
#include "urlexpansion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <memory>

TaskStore::TaskStore(QString filePath, TaskListModel& tasks, UrlListModel& urls, Prompter& prompter, QObject* parent)
    : QObject(parent)
    , m_path(std::move(filePath))
    , m_tasks(tasks)
    , m_urls(urls)
    , m_prompter(prompter)
{
}

void TaskStore::createIfMissing()
{
    const QString path = filePath();
    if (QFileInfo::exists(path))
        return;
    // An installed program's data directory is made by its first task file.
    UserFiles::makeParentDir(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        m_prompter.message(QStringLiteral("无法创建任务文件：") + QDir::toNativeSeparators(path) + QStringLiteral("\n")
                + file.errorString(),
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

void TaskStore::loadTasks()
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
        m_prompter.message(QStringLiteral("无法读取任务文件：") + QDir::toNativeSeparators(path) + QStringLiteral("\n")
                + loaded.error + QStringLiteral("\n任务列表未更改。"),
            Prompter::Kind::Application);
    } else {
        m_tasks.setTasks(std::move(*loaded.tasks));
        showTaskCount();
    }
    emit tasksLoaded();
}

bool TaskStore::refuseWhileLoading()
{
    if (!m_loading)
        return false;
    m_prompter.message(QStringLiteral("任务文件正在加载，请等加载完成后再更改任务。"), Prompter::Kind::Application);
    return true;
}

bool TaskStore::saveTasks()
{
    if (m_loading) {
        m_prompter.message(QStringLiteral("任务文件正在加载，请等加载完成后再保存。"), Prompter::Kind::Application);
        return false;
    }
    const TaskListModel& list = m_tasks;
    if (list.count() == 0) {
        m_prompter.message(QStringLiteral("确认不保存任何任务？"), Prompter::Kind::Application);
        return false;
    }
    const QString path = filePath();
    QString error;
    if (!TaskFile::write(path, list.tasks(), &error)) {
        m_prompter.message(QStringLiteral("无法保存任务文件：") + QDir::toNativeSeparators(path) + QStringLiteral("\n")
                + error + QStringLiteral("\n原有的任务文件未更改。"),
            Prompter::Kind::Application);
        return false;
    }
    showTaskCount();
    return true;
}

void TaskStore::deleteTask(int row)
{
    if (refuseWhileLoading())
        return;
    TaskListModel& list = m_tasks;
    if (row < 0 || row >= list.count())
        return;
    list.removeAt(row);
    showTaskCount();
}

void TaskStore::expandRow(int row)
{
    const TaskListModel& list = m_tasks;
    if (row < 0 || row >= list.count())
        return;
    const QList<TaskRecord> tasks { list.at(row) };
    if (!fillCollectionUrls(tasks))
        return;
    showUrlCount();
}

void TaskStore::expandTicked()
{
    const TaskListModel& list = m_tasks;
    QList<TaskRecord> ticked;
    for (int row = 0; row < list.count(); ++row)
        if (list.isChecked(row))
            ticked.append(list.at(row));
    if (!fillCollectionUrls(ticked))
        return;
    if (m_urls.count() == 0) {
        m_prompter.message(QStringLiteral("未导出网址，是否将任务名称前面的复选框选中"), Prompter::Kind::Application);
        return;
    }
    showUrlCount();
}

bool TaskStore::fillCollectionUrls(const QList<TaskRecord>& tasks)
{
    qint64 total = 0;
    std::optional<QStringList> urls = expandTasks(tasks, &total);
    if (!urls) {
        m_prompter.message(UrlExpansion::tooManyMessage(total), Prompter::Kind::Application);
        return false;
    }
    m_urls.setTexts(*urls);
    return true;
}

void TaskStore::showTaskCount()
{
    emit status2Changed(QStringLiteral("共") + QString::number(m_tasks.count()) + QStringLiteral("个任务"));
}

void TaskStore::showUrlCount()
{
    emit status1Changed(QStringLiteral("本次任务：") + QString::number(m_urls.count()) + QStringLiteral("个网址"));
}
