#include "signalcleanup.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> handledSignals { SIGINT, SIGTERM, SIGHUP };

// Written by the handler, read by the notifier; -1 when no object is installed.
int g_writeFd = -1;
int g_readFd = -1;
std::array<struct sigaction, handledSignals.size()> g_previous {};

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

SignalCleanup::SignalCleanup(std::function<void()> cleanup, QObject* parent)
    : QObject(parent)
    , m_cleanup(std::move(cleanup))
{
    int fds[2];
    if (g_writeFd >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    g_writeFd = fds[0];
    g_readFd = fds[1];
    m_notifier = new QSocketNotifier(g_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalCleanup::onSignal);
    struct sigaction action {};
    action.sa_handler = onSignalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        // A signal the program was started to ignore (nohup, a background job) stays ignored.
        ::sigaction(handledSignals[i], nullptr, &g_previous[i]);
        if (g_previous[i].sa_handler != SIG_IGN)
            ::sigaction(handledSignals[i], &action, nullptr);
    }
}

SignalCleanup::~SignalCleanup()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < handledSignals.size(); ++i)
        ::sigaction(handledSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    ::close(g_writeFd);
    ::close(g_readFd);
    g_writeFd = -1;
    g_readFd = -1;
}

void SignalCleanup::onSignal()
{
    unsigned char number = 0;
    if (::read(g_readFd, &number, 1) != 1)
        return;
    if (m_cleanup)
        m_cleanup();
    // The signal then does what it did before this object, which ends the process by that signal,
    // so that whoever sent it sees it did.
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        if (handledSignals[i] == number)
            ::sigaction(number, &g_previous[i], nullptr);
    }
    ::raise(number);
}
