#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Runs `cleanup` when SIGINT, SIGTERM or SIGHUP arrives (Ctrl+C, a terminal closed, a service
// stopped), then lets the signal end the process as it would have without this object. The handler
// itself only writes the signal's number to a socket pair; the cleanup runs on the event loop of the
// thread that made this object, where anything may be called. At most one exists at a time.
class SignalCleanup : public QObject {
    Q_OBJECT
public:
    explicit SignalCleanup(std::function<void()> cleanup, QObject* parent = nullptr);
    ~SignalCleanup() override; // puts back the handlers that were there before

    bool isActive() const { return m_notifier != nullptr; }

private:
    void onSignal();

    std::function<void()> m_cleanup;
    QSocketNotifier* m_notifier = nullptr;
};
