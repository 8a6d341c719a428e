#include "platform.h"

#include <QFile>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> endSignals { SIGINT, SIGTERM, SIGHUP };

// Written by the handler, read on the event loop; -1 when nothing is caught.
int g_writeFd = -1;
int g_readFd = -1;
std::array<struct sigaction, endSignals.size()> g_previous {};

void onSignalArrived(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (g_writeFd >= 0) {
        // Nothing can be done from here when the pipe is full: a signal is already waiting in it.
        [[maybe_unused]] const ssize_t written = ::write(g_writeFd, &number, 1);
    }
    errno = savedErrno;
}

} // namespace

namespace Platform {

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool syncToDisk(int handle)
{
    return ::fsync(handle) == 0;
}

bool setNewFilePermissions(int handle)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return ::fchmod(handle, 0666 & ~mask) == 0;
}

std::optional<QByteArray> readSmallFile(const QString& path, qint64 below)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> out;
    struct stat info { };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size < below) {
        QByteArray bytes(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        // A file that shrinks meanwhile gives what it still has.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        if (got > 0) {
            bytes.truncate(got);
            out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

bool secondName(const QString& existing, const QString& newName)
{
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(newName).constData()) == 0
        || QFile::copy(existing, newName);
}

int catchEndSignals()
{
    int fds[2];
    if (g_writeFd >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return -1;
    g_writeFd = fds[0];
    g_readFd = fds[1];
    struct sigaction action { };
    action.sa_handler = onSignalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < endSignals.size(); ++i) {
        ::sigaction(endSignals[i], nullptr, &g_previous[i]);
        if (g_previous[i].sa_handler != SIG_IGN)
            ::sigaction(endSignals[i], &action, nullptr);
    }
    return g_readFd;
}

int takeEndSignal()
{
    unsigned char number = 0;
    if (g_readFd < 0 || ::read(g_readFd, &number, 1) != 1)
        return 0;
    return number;
}

void releaseEndSignals()
{
    if (g_readFd < 0)
        return;
    for (std::size_t i = 0; i < endSignals.size(); ++i)
        ::sigaction(endSignals[i], &g_previous[i], nullptr);
    ::close(g_writeFd);
    ::close(g_readFd);
    g_writeFd = -1;
    g_readFd = -1;
}

void endBySignal(int signal)
{
    for (std::size_t i = 0; i < endSignals.size(); ++i) {
        if (endSignals[i] == signal)
            ::sigaction(signal, &g_previous[i], nullptr);
    }
    ::raise(signal);
}

} // namespace Platform
