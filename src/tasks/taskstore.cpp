#include "taskstore.h"

#include "base/prompter.h"
#include "base/userfiles.h"
#include "models/urllistmodel.h"
#include "taskexpansion.h"
#include "taskfile.h"
#include "tasklistmodel.h"
#include "taskrules.h"
#include "urlexpansion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <algorithm>
#include <memory>

TaskStore::TaskStore(QString filePath, TaskListModel& tasks, UrlListModel& urls, Prompter& prompter, QObject* parent)
    : QObject(parent)
    , m_path(std::move(filePath))
    , m_tasks(tasks)
    , m_urls(urls)
    , m_prompter(prompter)
{
    // A list filled otherwise holds pages of no task; a rule kept by URL could fall to one of them.
    connect(&m_urls, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_filling)
            m_collectionRules = {};
    });
}

void TaskStore::createIfMissing()
{
    const QString path = filePath();
    if (QFileInfo::exists(path))
        return;
    // An installed program's data directory is made by its first task file.
    UserFiles::makeParentDir(path);
    QFile file(path);
    // NewOnly makes the open fail if the file has appeared since the test above, so existing tasks
    // cannot be truncated here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        m_prompter.message(QStringLiteral("无法创建任务文件：") + QDir::toNativeSeparators(path) + QStringLiteral("\n")
                + file.errorString(),
            Prompter::Kind::Application);
    }
}

TaskStore::Loaded TaskStore::load(const QString& path, bool literal)
{
    Loaded loaded;
    // A file that is not there holds no tasks; its creation already reported any failure.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        loaded.contents.emplace();
        return loaded;
    }
    loaded.contents = TaskFile::readFile(path, literal, &loaded.error);
    return loaded;
}

void TaskStore::loadTasks()
{
    const QString path = filePath();
    const quint64 serial = ++m_loadSerial;
    if (QFileInfo(path).size() <= backgroundLoadBytes) {
        m_loading = false;
        applyLoad(path, load(path, m_literal));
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
    QThreadPool::globalInstance()->start([promise, path, literal = m_literal] {
        promise->addResult(load(path, literal));
        promise->finish();
    });
}

void TaskStore::applyLoad(const QString& path, Loaded loaded)
{
    m_loading = false;
    const QString shown = QDir::toNativeSeparators(path);
    if (!loaded.contents) {
        m_prompter.message(QStringLiteral("无法读取任务文件：") + shown + QStringLiteral("\n") + loaded.error
                + QStringLiteral("\n任务列表未更改。"),
            Prompter::Kind::Application);
    } else if (loaded.contents->refused()) {
        // Not a task file, or not one this program can read: saving over it would destroy it.
        m_fileRefused = true;
        m_fileIsUtf8 = false;
        m_prompter.message(QStringLiteral("任务文件%1中没有任务记录，没有读取。\n第%2行不是任务：%3\n任务列表未更改。")
                               .arg(shown, QString::number(loaded.contents->badLine), loaded.contents->badLineText),
            Prompter::Kind::Application);
    } else {
        m_fileRefused = false;
        m_fileIsUtf8 = loaded.contents->utf8;
        m_rulesRefused = false;
        if (!m_rulePath.isEmpty()) {
            bool wholeFile = false;
            const QString wrong = TaskRules::attachFromFile(m_rulePath, path, loaded.contents->tasks, &wholeFile);
            m_rulesRefused = !wrong.isEmpty();
            // A file that does not read at all is reported once, by the settings' reading.
            if (!wrong.isEmpty() && !wholeFile) {
                m_prompter.message(QStringLiteral("任务的详情页规则没有读取：") + wrong
                        + QStringLiteral("\n请先在文件中改正这一处；在此之前规则不会保存。"),
                    Prompter::Kind::Application);
            }
        }
        m_tasks.setTasks(std::move(loaded.contents->tasks));
        showTaskCount();
        if (m_fileIsUtf8)
            m_prompter.message(
                QStringLiteral("任务文件%1是UTF-8编码的，已按UTF-8读取。保存任务时会先询问是否改存为GBK编码"
                               "（Qelvo 1.0的格式）。")
                    .arg(shown),
                Prompter::Kind::Application);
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
    const QList<TaskRecord> tasks = list.tasks();
    if (!agreeToOverwrite(tasks))
        return false;
    QString error;
    // The rules are made ready first: a task file saved without them could give a deleted task's
    // rule to the task after it.
    std::optional<QByteArray> rules;
    QString rulesError;
    if (!m_rulePath.isEmpty() && !m_rulesRefused)
        rules = TaskRules::prepareFile(m_rulePath, path, tasks, &rulesError);
    if (!TaskFile::write(path, tasks, &error)) {
        m_prompter.message(QStringLiteral("无法保存任务文件：") + QDir::toNativeSeparators(path) + QStringLiteral("\n")
                + error + QStringLiteral("\n原有的任务文件未更改。"),
            Prompter::Kind::Application);
        return false;
    }
    m_fileRefused = false;
    m_fileIsUtf8 = false;
    showTaskCount();
    if (rules && !TaskRules::writeFile(m_rulePath, *rules, &rulesError))
        rulesError = QDir::toNativeSeparators(m_rulePath) + QStringLiteral("：") + rulesError;
    const bool anyRule = std::any_of(tasks.cbegin(), tasks.cend(), [](const TaskRecord& t) { return t.hasRule(); });
    if (!rulesError.isEmpty() || (m_rulesRefused && anyRule)) {
        m_prompter.message(QStringLiteral("任务已保存，但详情页规则没有保存：")
                + (rulesError.isEmpty() ? QDir::toNativeSeparators(m_rulePath) + QStringLiteral("中的规则有误")
                                        : rulesError),
            Prompter::Kind::Application);
    }
    return true;
}

bool TaskStore::agreeToOverwrite(const QList<TaskRecord>& tasks)
{
    const QString shown = QDir::toNativeSeparators(filePath());
    if (m_fileRefused) {
        return m_prompter.askYesNo(
            QStringLiteral("任务文件%1没有读取（其中没有任务记录）。保存会用这%2个任务替换它原有的全部内容。是否保存？")
                .arg(shown, QString::number(tasks.size())));
    }
    if (m_fileIsUtf8) {
        QString question
            = QStringLiteral("任务文件%1是按UTF-8读取的。保存会把它改存为GBK编码（Qelvo 1.0的格式）。").arg(shown);
        const QList<char32_t> lacking = TaskFile::charactersGbkLacks(tasks);
        if (!lacking.isEmpty())
            question
                += QStringLiteral("\n这些字符GBK中没有：%1。它们会按GB18030写入，本程序能读回，Qelvo 1.0不能正确显示。")
                       .arg(TaskFile::describeCharacters(lacking));
        return m_prompter.askYesNo(question + QStringLiteral("\n是否保存？"));
    }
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
    // A list of one record goes through the same limit and message as the ticked tasks. If it
    // gives no URLs, the URL list ends up empty and the status shows 0.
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
    // Reached both when nothing is ticked and when the ticked tasks give no URLs. The URL list has
    // already been replaced by then, and the status text is not updated.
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
    m_filling = true;
    m_urls.setTexts(*urls);
    m_filling = false;
    m_collectionRules = taskUrlRules(tasks);
    return true;
}

TaskUrlRules TaskStore::collectionRules() const
{
    TaskUrlRules rules = m_collectionRules;
    const TaskUrlRules all = taskUrlRules(m_tasks.tasks());
    const int offset = int(rules.tasks.size());
    rules.tasks.append(all.tasks);
    for (auto it = all.byUrl.cbegin(); it != all.byUrl.cend(); ++it) {
        if (!rules.byUrl.contains(it.key()))
            rules.byUrl.insert(it.key(), offset + it.value());
    }
    return rules;
}

void TaskStore::showTaskCount()
{
    emit status2Changed(QStringLiteral("共") + QString::number(m_tasks.count()) + QStringLiteral("个任务"));
}

void TaskStore::showUrlCount()
{
    emit status1Changed(QStringLiteral("本次任务：") + QString::number(m_urls.count()) + QStringLiteral("个网址"));
}
