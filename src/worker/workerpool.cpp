#include "workerpool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// After this many workers in a row fail to start, none is tried again: every page would pay for a start.
constexpr int startFailuresToGiveUp = 3;

qint64 nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Waits for `events` on `fd` until the deadline; false when it passed or the descriptor failed.
bool waitFor(int fd, short events, qint64 deadlineMs)
{
    for (;;) {
        const qint64 left = deadlineMs - nowMs();
        if (left <= 0)
            return false;
        pollfd p { fd, events, 0 };
        const int n = ::poll(&p, 1, int(std::min<qint64>(left, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A hang-up still lets the reader drain what came before it.
        return (p.revents & events) || (p.revents & POLLHUP);
    }
}

bool sendAll(int fd, QByteArrayView bytes, qint64 deadlineMs)
{
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // MSG_NOSIGNAL: a worker that died makes this call fail, not the program end on SIGPIPE.
        const ssize_t n = ::send(fd, at, size_t(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadlineMs))
            continue;
        return false;
    }
    return true;
}

} // namespace

WorkerPool::WorkerPool(Settings settings)
    : m_settings(std::move(settings))
{
    m_settings.size = std::max(1, m_settings.size);
}

WorkerPool::~WorkerPool()
{
    std::vector<std::unique_ptr<Worker>> idle;
    {
        const std::lock_guard lock(m_lock);
        idle.swap(m_idle);
    }
    for (std::unique_ptr<Worker>& worker : idle) {
        // Its end of the socket closed, a worker reads the end and exits; it is not waited for longer.
        ::close(worker->fd);
        worker->fd = -1;
        ::kill(worker->pid, SIGKILL);
        ::waitpid(worker->pid, nullptr, 0);
    }
}

QString WorkerPool::confinement() const
{
    const std::lock_guard lock(m_lock);
    return m_confinement;
}

std::vector<pid_t> WorkerPool::busyWorkers(qint64 forMs) const
{
    const std::lock_guard lock(m_lock);
    std::vector<pid_t> out;
    for (const auto& [pid, since] : m_busy) {
        if (nowMs() - since >= forMs)
            out.push_back(pid);
    }
    return out;
}

QString WorkerPool::defaultProgram()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QStringList paths { dir + QStringLiteral("/qelvo-worker"),
        dir + QStringLiteral("/" QELVO_WORKER_LIBRARY_DIR "/qelvo-worker") };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

int WorkerPool::defaultSize()
{
    return std::max(1, QThread::idealThreadCount());
}

std::unique_ptr<WorkerPool::Worker> WorkerPool::checkout()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        if (!m_idle.empty()) {
            std::unique_ptr<Worker> worker = std::move(m_idle.back());
            m_idle.pop_back();
            m_busy.emplace_back(worker->pid, nowMs());
            return worker;
        }
        if (m_startFailures >= startFailuresToGiveUp)
            return nullptr;
        if (m_alive < m_settings.size) {
            ++m_alive;
            lock.unlock();
            std::unique_ptr<Worker> worker = start();
            lock.lock();
            if (worker) {
                m_startFailures = 0;
                m_busy.emplace_back(worker->pid, nowMs());
                return worker;
            }
            --m_alive;
            ++m_startFailures;
            m_freed.notify_all();
            continue;
        }
        m_freed.wait(lock);
    }
}

void WorkerPool::checkin(std::unique_ptr<Worker> worker)
{
    {
        const std::lock_guard lock(m_lock);
        std::erase_if(m_busy, [&](const auto& busy) { return busy.first == worker->pid; });
        m_idle.push_back(std::move(worker));
    }
    m_freed.notify_one();
}

void WorkerPool::discard(std::unique_ptr<Worker> worker, bool failed)
{
    if (failed)
        ++m_failures;
    ::kill(worker->pid, SIGKILL);
    ::close(worker->fd);
    ::waitpid(worker->pid, nullptr, 0);
    {
        const std::lock_guard lock(m_lock);
        std::erase_if(m_busy, [&](const auto& busy) { return busy.first == worker->pid; });
        --m_alive;
    }
    m_freed.notify_one();
}

std::unique_ptr<WorkerPool::Worker> WorkerPool::start()
{
    if (m_settings.program.isEmpty())
        return nullptr;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    // What the engine might say on its own goes nowhere: the program's output is its rows.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The calling thread may block signals or have handlers; the worker starts with neither.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own: Ctrl+C at a terminal ends the program, which winds its run down and then
    // its workers; it must not kill them under the pages still being read. A worker whose program
    // has gone reads the end of its socket and exits.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    const QByteArray program = QFile::encodeName(m_settings.program);
    char* const argv[] = { const_cast<char*>("qelvo-worker"), nullptr };
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (rc != 0) {
        ::close(pair[0]);
        return nullptr;
    }
    auto worker = std::make_unique<Worker>();
    worker->pid = pid;
    worker->fd = pair[0];
    ++m_started;
    const std::optional<WorkerProtocol::Frame> ready = receive(*worker, nowMs() + m_settings.startMs);
    if (!ready || ready->kind != WorkerProtocol::Kind::Ready) {
        ::kill(pid, SIGKILL);
        ::close(worker->fd);
        ::waitpid(pid, nullptr, 0);
        return nullptr;
    }
    const QString confinement = QString::fromUtf8(ready->payload);
    // The worker's own output goes nowhere; a platform without the filter is said once, here.
    static std::once_flag unconfined;
    if (confinement.startsWith(u"unconfined"))
        std::call_once(unconfined, [&] { std::fprintf(stderr, "qelvo-worker: %s\n", qPrintable(confinement)); });
    const std::lock_guard lock(m_lock);
    m_confinement = confinement;
    return worker;
}

std::optional<WorkerProtocol::Frame> WorkerPool::receive(Worker& worker, qint64 deadlineMs)
{
    char chunk[1 << 16];
    for (;;) {
        if (std::optional<WorkerProtocol::Frame> frame = worker.reader.next())
            return frame;
        if (worker.reader.broken() || !waitFor(worker.fd, POLLIN, deadlineMs))
            return std::nullopt;
        const ssize_t n
            = ::recv(worker.fd, chunk, size_t(std::min<qsizetype>(sizeof chunk, worker.reader.wanted())), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return std::nullopt;
        worker.reader.append(QByteArrayView(chunk, n));
    }
}

std::optional<WorkerProtocol::Frame> WorkerPool::exchange(
    WorkerProtocol::Kind kind, QByteArrayView payload, int budgetMs)
{
    std::unique_ptr<Worker> worker = checkout();
    if (!worker) {
        ++m_failures;
        return std::nullopt;
    }
    const qint64 deadline = nowMs() + budgetMs;
    std::optional<WorkerProtocol::Frame> answer;
    if (sendAll(worker->fd, WorkerProtocol::frame(kind, payload), deadline))
        answer = receive(*worker, deadline);
    if (!answer) {
        discard(std::move(worker), true);
        return std::nullopt;
    }
    checkin(std::move(worker));
    return answer;
}

std::optional<ScriptSandbox::Result> WorkerPool::run(
    const QList<QStringView>& scripts, const ScriptSandbox::Limits& limits)
{
    if (scripts.isEmpty())
        return ScriptSandbox::Result();
    std::unique_ptr<Worker> worker = checkout();
    if (!worker) {
        ++m_failures;
        return std::nullopt;
    }
    WorkerProtocol::ScriptLimits sent;
    sent.budgetMs = quint32(std::max(0, limits.budgetMs));
    sent.capturedChars = quint64(std::max<qsizetype>(0, limits.capturedChars));
    sent.memoryBytes = quint64(std::max<qint64>(0, limits.memoryBytes));
    const qint64 deadline = nowMs() + limits.budgetMs + m_settings.answerMs;
    std::optional<WorkerProtocol::Frame> answer;
    if (sendAll(worker->fd,
            WorkerProtocol::frame(WorkerProtocol::Kind::RunScripts, WorkerProtocol::encodeScripts(scripts, sent)),
            deadline))
        answer = receive(*worker, deadline);
    std::optional<WorkerProtocol::ScriptsAnswer> written;
    if (answer && answer->kind == WorkerProtocol::Kind::ScriptsWritten)
        written = WorkerProtocol::decodeAnswer(answer->payload);
    if (!written) {
        discard(std::move(worker), true);
        return std::nullopt;
    }
    finish(std::move(worker), written->cpuMs);
    return ScriptSandbox::Result { std::move(written->captured), written->stopped };
}

void WorkerPool::finish(std::unique_ptr<Worker> worker, quint64 cpuMs)
{
    if (cpuMs >= m_settings.retireCpuMs)
        discard(std::move(worker), false);
    else
        checkin(std::move(worker));
}

DocumentReading::Runner::Outcome WorkerPool::read(
    DocumentReading::Kind kind, QByteArrayView bytes, const DocumentReading::Limits& limits)
{
    using Status = DocumentReading::Runner::Status;
    const QByteArray request = WorkerProtocol::encodeDocument(kind, bytes, limits);
    if (request.size() > qsizetype(WorkerProtocol::maxPayload))
        return { Status::Refused, {}, QStringLiteral("too large for the confined reader") };
    std::unique_ptr<Worker> worker = checkout();
    if (!worker)
        return { Status::Unavailable, {}, QString() };
    const qint64 deadline = nowMs() + m_settings.documentMs;
    std::optional<WorkerProtocol::Frame> answer;
    if (sendAll(worker->fd, WorkerProtocol::frame(WorkerProtocol::Kind::ReadDocument, request), deadline))
        answer = receive(*worker, deadline);
    // A refusal is the worker's considered answer (its reply would not fit a frame): it stays.
    if (answer && answer->kind == WorkerProtocol::Kind::Refused) {
        checkin(std::move(worker));
        return { Status::Refused, {}, QString::fromUtf8(answer->payload) };
    }
    std::optional<WorkerProtocol::DocumentAnswer> parts;
    if (answer && answer->kind == WorkerProtocol::Kind::DocumentRead)
        parts = WorkerProtocol::decodeParts(answer->payload);
    if (!parts) {
        discard(std::move(worker), true);
        return { Status::Crashed, {}, QString() };
    }
    finish(std::move(worker), parts->cpuMs);
    return { Status::Read, std::move(parts->parts), QString() };
}

PageScriptWorkers::PageScriptWorkers()
    : m_pool({ WorkerPool::defaultProgram(), WorkerPool::defaultSize() })
{
    ScriptSandbox::setRunner(&m_pool);
    DocumentReading::setRunner(&m_pool);
}

PageScriptWorkers::~PageScriptWorkers()
{
    DocumentReading::setRunner(nullptr);
    ScriptSandbox::setRunner(nullptr);
}
