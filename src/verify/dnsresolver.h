#pragma once

#include "verifysettings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

class QSocketNotifier;
struct ares_channeldata;

// What one query found.
struct DnsAnswer {
    enum class Outcome {
        Records, // the answer holds records of the type asked for
        NoData, // the name exists, without records of that type
        NxDomain, // the name does not exist
        Failed, // SERVFAIL, a refusal, an answer that does not parse, a time-out after the tries
    };
    struct Mx {
        int preference = 0;
        QString exchange; // ASCII, without the trailing dot; empty for "." (a null MX)
    };
    Outcome outcome = Outcome::Failed;
    QList<Mx> mx; // MX queries
    int addresses = 0; // A and AAAA queries: how many addresses came
    QString error; // why it failed, in c-ares's words
};

// An asynchronous DNS stub resolver on the Qt event loop: c-ares's sockets are watched with
// QSocketNotifier and its time-outs with one QTimer, so nothing blocks and no thread is used. At most
// `parallel` queries are in flight; the others wait their turn in order. Answers whose ID or question
// do not match are dropped by c-ares (the query then times out), and a truncated UDP answer is asked
// again over TCP.
class DnsResolver : public QObject {
    Q_OBJECT
public:
    enum class Type { A = 1, Mx = 15, Aaaa = 28 };
    using Callback = std::function<void(const DnsAnswer&)>;

    // nullptr with `error` when c-ares cannot be set up (the servers of `settings` are taken, or
    // without them those of /etc/resolv.conf).
    static std::unique_ptr<DnsResolver> create(const VerifySettings& settings, QString* error);
    ~DnsResolver() override;

    // Asks for the records of `type` of `name` (A-labels). `done` is called once, later, from the
    // event loop; it may ask further queries but must not destroy the resolver.
    // `urgent` queries go before the waiting ones (a domain's follow-up questions, so that domains
    // that have begun are finished first).
    void query(const QByteArray& name, Type type, Callback done, bool urgent = false);
    // Drops every query: waiting ones and those in flight; no callback is called for them.
    void cancelAll();

    qint64 queriesSent() const { return m_sent; }
    int inFlight() const { return m_inFlight; }
    qsizetype waiting() const { return m_queue.size(); }

private:
    struct Job {
        QByteArray name;
        Type type;
        Callback done;
    };
    struct Pending;
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    DnsResolver() = default;
    void pump();
    void rearm();
    void process(int readFd, int writeFd);
    void socketState(int fd, bool readable, bool writable);
    static void sockStateCallback(void* data, int fd, int readable, int writable);
    static void answered(void* arg, int status, int timeouts, unsigned char* abuf, int alen);

    ares_channeldata* m_channel = nullptr;
    int m_parallel = 32;
    int m_inFlight = 0;
    qint64 m_sent = 0;
    quint64 m_generation = 0; // bumped by cancelAll(): answers of older queries are dropped
    bool m_pumping = false;
    bool m_destroying = false;
    std::deque<Job> m_queue;
    QHash<int, Watch> m_watches;
    QTimer m_timer;
};
