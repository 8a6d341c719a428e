#include "fileextraction.h"

#include "models/emaillistmodel.h"
#include "sources/filereading.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

// What the reading thread hands to the window's thread at once: the rows and problems of a run of files.
struct FileExtraction::Block {
    QList<EmailHit> rows;
    QStringList problems;
    qint64 filesDone = 0; // files finished with this block, counted from the start
    qint64 filesTotal = -1;
};

FileExtraction::FileExtraction(EmailListModel& emails, QObject* parent)
    : QObject(parent)
    , m_emails(emails)
{
}

FileExtraction::~FileExtraction()
{
    if (m_cancel)
        m_cancel->store(true);
    if (m_thread.joinable())
        m_thread.join();
}

bool FileExtraction::start(const QStringList& paths)
{
    if (m_running || paths.isEmpty())
        return false;
    if (m_thread.joinable())
        m_thread.join();
    ++m_run;
    m_running = true;
    m_cancelled = false;
    m_filesDone = 0;
    m_filesTotal = -1;
    m_rows = 0;
    m_problems.clear();
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    emit progressChanged();

    const quint64 run = m_run;
    const std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
    // The thread posts to this object only; the destructor joins it before the object goes, and Qt drops
    // the posts still queued for an object that is deleted.
    m_thread = std::thread([this, run, cancel, paths] {
        auto post = [this, run](Block&& block) {
            QMetaObject::invokeMethod(
                this, [this, run, block = std::move(block)] { take(run, block); }, Qt::QueuedConnection);
        };
        WalkOptions walk;
        walk.recursive = true;
        // A big folder takes a while to walk: that too happens here, not on the window's thread.
        const QList<WalkEntry> entries = walkSources(paths, walk);
        QStringList files;
        QList<bool> walked;
        Block block;
        for (const WalkEntry& entry : entries) {
            if (!entry.problem.isEmpty()) {
                block.problems.append(entry.path + QStringLiteral(": ") + entry.problem);
                ++block.filesDone;
            } else {
                files.append(entry.path);
                walked.append(entry.walked);
            }
        }
        qint64 done = block.filesDone;
        block.filesTotal = entries.size();
        post(std::move(block));
        block = Block();

        const SourceLimits limits;
        QElapsedTimer sinceBlock;
        sinceBlock.start();
        EmailSourcePtr lastSource;
        readFilesInOrder(
            files, limits, QThread::idealThreadCount(), [&](int i) { return walked.at(i); },
            [&](int i, FileReading&& reading) {
                for (const SourceProblem& problem : std::as_const(reading.problems)) {
                    const QString where = problem.locator.isEmpty()
                        ? files.at(i)
                        : files.at(i) + QStringLiteral(": ") + problem.locator;
                    block.problems.append(where + QStringLiteral(": ") + problem.reason);
                }
                const QDateTime now = QDateTime::currentDateTimeUtc();
                for (SourceRow& row : reading.rows) {
                    QString url = row.source + row.locator;
                    const QString title = row.title.isEmpty() ? QFileInfo(files.at(i)).fileName() : row.title;
                    // The rows of one page share their source.
                    if (!lastSource || lastSource->url != url || lastSource->title != title)
                        lastSource = EmailHit::makeSource(title, url);
                    block.rows.append(
                        EmailHit::onPage(std::move(row.address), lastSource, std::move(row.foundBy), now));
                }
                block.filesDone = ++done;
                if (sinceBlock.elapsed() >= 100 || block.rows.size() >= 20000) {
                    post(std::move(block));
                    block = Block();
                    sinceBlock.restart();
                }
            },
            cancel.get());
        block.filesDone = done;
        post(std::move(block));
        QMetaObject::invokeMethod(
            this, [this, run] { end(run); }, Qt::QueuedConnection);
    });
    return true;
}

void FileExtraction::cancel()
{
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    m_cancel->store(true);
    emit progressChanged();
}

void FileExtraction::take(quint64 run, const Block& block)
{
    // What was read after a cancel is not added: the list stops where the user stopped it.
    if (run != m_run || m_cancelled)
        return;
    if (block.filesTotal >= 0)
        m_filesTotal = block.filesTotal;
    m_filesDone = std::max(m_filesDone, block.filesDone);
    m_problems.append(block.problems);
    if (!block.rows.isEmpty()) {
        m_emails.append(block.rows);
        m_rows += block.rows.size();
    }
    emit progressChanged();
}

void FileExtraction::end(quint64 run)
{
    if (run != m_run)
        return;
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    emit progressChanged();
    emit finished(m_cancelled);
}

QString FileExtraction::statusText() const
{
    if (m_running && !m_cancelled) {
        if (m_filesTotal < 0)
            return QStringLiteral("从文件提取：正在列出文件…");
        return QStringLiteral("从文件提取 %1/%2 个文件 · %3个邮箱").arg(m_filesDone).arg(m_filesTotal).arg(m_rows);
    }
    if (m_running)
        return QStringLiteral("正在停止从文件提取…");
    QString text = m_cancelled ? QStringLiteral("从文件提取已停止：%1/%2 个文件，%3个邮箱")
                                     .arg(m_filesDone)
                                     .arg(std::max<qint64>(m_filesTotal, 0))
                                     .arg(m_rows)
                               : QStringLiteral("从文件提取完成：%1 个文件，%2个邮箱").arg(m_filesDone).arg(m_rows);
    if (!m_problems.isEmpty())
        text += QStringLiteral("，%1处无法读取").arg(m_problems.size());
    return text;
}
