#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <functional>

class QTcpServer;
class QTcpSocket;

// A lean keep-alive HTTP/1.1 server for the benchmarks. GET /p/N answers a page of about
// `pageBytes` bytes holding three addresses of page N, after `latencyMs`, unless a plan says
// otherwise; GET /s/N the same page with an inline script that writes one of them again. It lives on the event loop of
// its thread, which should not be the thread being measured.
class BenchPageServer : public QObject {
    Q_OBJECT
public:
    // How one request is answered, and after how long.
    struct Answer {
        enum class Kind { Page, NotFound, Reset, Stall };
        Kind kind = Kind::Page;
        int latencyMs = 0;
    };
    using Plan = std::function<Answer(const QByteArray& target)>;

    // What reached the server since the last clearRecord(): how often each target was asked for
    // (more than once is a client's retry), when it was first asked for, and the connections.
    struct Record {
        struct Target {
            int requests = 0;
            qint64 firstMs = -1; // after clearRecord()
        };
        QHash<QByteArray, Target> targets;
        int connections = 0; // accepted
        int peakOpen = 0; // open at once
    };

    BenchPageServer(int pageBytes, int latencyMs, QObject* parent = nullptr);
    ~BenchPageServer() override;

    // Set before listening; called on the server's thread.
    void setPlan(Plan plan) { m_plan = std::move(plan); }

    // Listens on every address given, all on one port; false when one of them fails.
    bool listen(const QList<QHostAddress>& addresses);
    quint16 port() const { return m_port; }
    qint64 served() const { return m_served; }

    // Called on the server's thread, e.g. through a blocking queued invokeMethod.
    void clearRecord();
    Record record() const { return m_record; }

    static QByteArray page(qint64 n, int pageBytes);

private:
    void onConnection(QTcpServer* server);
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& target);
    void send(QTcpSocket* socket, int status, const QByteArray& body, int latencyMs);

    int m_pageBytes;
    int m_latencyMs;
    Plan m_plan;
    quint16 m_port = 0;
    qint64 m_served = 0;
    QList<QTcpServer*> m_servers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    Record m_record;
    QElapsedTimer m_clock;
    int m_open = 0;
};
