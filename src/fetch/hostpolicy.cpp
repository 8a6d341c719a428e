#include "hostpolicy.h"

#include <algorithm>

HostPolicy::Gate HostPolicy::gate(const QString& host, qint64 now, qint64* openAt) const
{
    *openAt = -1;
    const auto it = m_hosts.constFind(host);
    if (it == m_hosts.cend())
        return Gate::Open;
    const Host& h = *it;
    if (h.deadUntil >= 0) {
        // A dead host gets one request at a time to see whether it is back; the others do not wait
        // for that request.
        if (h.probing || now < h.deadUntil)
            return Gate::Dead;
        return Gate::Open;
    }
    if (h.running >= m_rules.perHost)
        return Gate::Wait;
    const qint64 at = std::max(h.nextStart, h.pausedUntil);
    if (now < at) {
        *openAt = at;
        return Gate::Wait;
    }
    return Gate::Open;
}

void HostPolicy::started(const QString& host, qint64 now)
{
    Host& h = m_hosts[host];
    ++h.running;
    h.nextStart = now + m_rules.delayMs;
    if (h.deadUntil >= 0)
        h.probing = true;
}

bool HostPolicy::finished(const QString& host, Outcome outcome, qint64 now)
{
    const auto it = m_hosts.find(host);
    if (it == m_hosts.end())
        return false;
    Host& h = *it;
    h.running = std::max(0, h.running - 1);
    bool died = false;
    switch (outcome) {
    case Outcome::Answered:
        h.failuresInRow = 0;
        h.deadUntil = -1;
        h.probing = false;
        break;
    case Outcome::NoAnswer:
        ++h.failuresInRow;
        if (h.deadUntil >= 0) {
            if (h.probing) {
                h.probing = false;
                h.deadUntil = now + m_rules.deadRetryMs;
            }
        } else if (h.failuresInRow >= m_rules.deadAfter) {
            h.deadUntil = now + m_rules.deadRetryMs;
            died = true;
        }
        break;
    case Outcome::Neutral:
        if (h.probing) {
            h.probing = false;
            h.deadUntil = now + m_rules.deadRetryMs;
        }
        break;
    }
    if (m_hosts.size() > m_forgetAbove)
        forgetIdle(now);
    return died;
}

void HostPolicy::pauseUntil(const QString& host, qint64 until)
{
    Host& h = m_hosts[host];
    h.pausedUntil = std::max(h.pausedUntil, until);
}

int HostPolicy::running(const QString& host) const
{
    return m_hosts.value(host).running;
}

void HostPolicy::forgetIdle(qint64 now)
{
    m_hosts.removeIf([now](const QHash<QString, Host>::iterator& it) {
        const Host& h = it.value();
        return h.running == 0 && h.failuresInRow == 0 && h.deadUntil < 0 && h.nextStart <= now && h.pausedUntil <= now;
    });
    // Hosts that must be remembered are not swept again on every request.
    m_forgetAbove = std::max(kForgetAbove, 2 * m_hosts.size());
}
