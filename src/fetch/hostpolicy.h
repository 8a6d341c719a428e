#pragma once

#include <QHash>
#include <QString>

// What the fetcher keeps per host (host and port): how many requests run, when the next may start,
// how long the host asked to be left alone, and whether it has stopped answering. Times are
// milliseconds on one monotonic clock, given by the caller.
class HostPolicy {
public:
    struct Rules {
        int perHost = 8;
        int delayMs = 0;
        int deadAfter = 3;
        int deadRetryMs = 30 * 1000;
    };

    enum class Gate {
        Open, // a request may start now
        Wait, // not yet: at its limit, or until `openAt` (when not negative)
        Dead, // the host is given up for now: fail its requests at once
    };

    // How a request ended, as far as the host's health goes.
    enum class Outcome {
        Answered, // a response arrived: the host is alive
        NoAnswer, // refused, not resolved, or timed out
        Neutral, // anything else (for example a connection dropped after it was made)
    };

    void setRules(const Rules& rules) { m_rules = rules; }
    const Rules& rules() const { return m_rules; }

    Gate gate(const QString& host, qint64 now, qint64* openAt) const;
    void started(const QString& host, qint64 now);
    // True when this outcome made the host dead.
    bool finished(const QString& host, Outcome outcome, qint64 now);
    // The host asked for a pause (429, 503): nothing new starts there before `until`.
    void pauseUntil(const QString& host, qint64 until);

    int running(const QString& host) const;

private:
    struct Host {
        int running = 0;
        qint64 nextStart = 0;
        qint64 pausedUntil = 0;
        int failuresInRow = 0;
        qint64 deadUntil = -1; // not negative while the host is given up
        bool probing = false; // one request tries a dead host again
    };
    void forgetIdle(qint64 now);

    // Past this many hosts, those with nothing to remember are dropped, so that a list of a million
    // sites does not keep a million entries.
    static constexpr qsizetype kForgetAbove = 4096;

    Rules m_rules;
    QHash<QString, Host> m_hosts;
    qsizetype m_forgetAbove = kForgetAbove;
};
