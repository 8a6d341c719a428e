#include "signalcleanup.h"

#include "base/platform.h"

#include <QSocketNotifier>

SignalCleanup::SignalCleanup(std::function<void()> cleanup, QObject* parent)
    : QObject(parent)
    , m_cleanup(std::move(cleanup))
{
    const int fd = Platform::catchEndSignals();
    if (fd < 0)
        return;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalCleanup::onSignal);
}

SignalCleanup::~SignalCleanup()
{
    if (!m_notifier)
        return;
    delete m_notifier;
    Platform::releaseEndSignals();
}

void SignalCleanup::onSignal()
{
    const int signal = Platform::takeEndSignal();
    if (signal == 0)
        return;
    if (m_cleanup)
        m_cleanup();
    // The signal then does what it did before this object, which ends the process by that signal,
    // so that whoever sent it sees it did.
    Platform::endBySignal(signal);
}
