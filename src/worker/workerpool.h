#pragma once

#include "core/scriptsandbox.h"
#include "sources/documentreading.h"
#include "workerprotocol.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

// Confined worker processes (qelvo-worker) that run the scripts of the pages this process reads and
// parse the PDF and archive files it reads. At
// most `size` are alive; each is started when first needed and reused from page to page. A worker
// that does not answer within the budget, answers what it should not, or dies, is killed and
// replaced: the one request it held fails, and only the scripts of that page, or that document, go
// without rows.
// Callable from any thread; a call waits for a free worker.
class WorkerPool final : public ScriptSandbox::Runner, public DocumentReading::Runner {
public:
    struct Settings {
        QString program; // the worker's executable
        int size = 1;
        int answerMs = 3000; // beyond the scripts' own budget, for a worker that hangs or is starved
        int documentMs = 20000; // for reading one document, within the worker's processor time
        int startMs = 15000; // for a worker's start, up to its first frame
        quint64 retireCpuMs = 15000; // a worker that has used this much processor time is replaced before its limit
    };

    explicit WorkerPool(Settings settings);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::optional<ScriptSandbox::Result> run(
        const QList<QStringView>& scripts, const ScriptSandbox::Limits& limits) override;

    DocumentReading::Runner::Outcome read(
        DocumentReading::Kind kind, QByteArrayView bytes, const DocumentReading::Limits& limits) override;

    // One request and its answer, for the tests: nullopt when the worker died or did not answer.
    std::optional<WorkerProtocol::Frame> exchange(WorkerProtocol::Kind kind, QByteArrayView payload, int budgetMs);

    int workersStarted() const { return m_started.load(); }
    // Requests that cost their worker: no answer in time, a bad answer, a death.
    int failures() const { return m_failures.load(); }
    // What the last worker to start said of its confinement ("confined", or why less).
    QString confinement() const;
    // The process ids of the workers that have held a request for at least `forMs`, for the tests
    // that kill one.
    std::vector<pid_t> busyWorkers(qint64 forMs = 0) const;

    // The worker program for this program: beside it (a build tree, a copy of one's own), else in the
    // installed program's library folder. Empty when neither holds one.
    static QString defaultProgram();
    // The size for this machine: one worker per core.
    static int defaultSize();

private:
    struct Worker {
        pid_t pid = -1;
        int fd = -1;
        WorkerProtocol::FrameReader reader;
    };

    std::unique_ptr<Worker> checkout();
    void checkin(std::unique_ptr<Worker> worker);
    void discard(std::unique_ptr<Worker> worker, bool failed);
    std::unique_ptr<Worker> start();
    std::optional<WorkerProtocol::Frame> receive(Worker& worker, qint64 deadlineMs);
    void finish(std::unique_ptr<Worker> worker, quint64 cpuMs);

    Settings m_settings;
    mutable std::mutex m_lock;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<Worker>> m_idle;
    std::vector<std::pair<pid_t, qint64>> m_busy; // and since when, on the pool's clock
    int m_alive = 0;
    int m_startFailures = 0;
    QString m_confinement;
    std::atomic<int> m_started { 0 };
    std::atomic<int> m_failures { 0 };
};

// Runs the scripts of the pages and the readers of the documents this process reads in a pool of
// confined workers for as long as it lives: the programs make one at their start, before any page or
// file is read.
class PageScriptWorkers {
public:
    PageScriptWorkers();
    ~PageScriptWorkers();
    PageScriptWorkers(const PageScriptWorkers&) = delete;
    PageScriptWorkers& operator=(const PageScriptWorkers&) = delete;

private:
    WorkerPool m_pool;
};
