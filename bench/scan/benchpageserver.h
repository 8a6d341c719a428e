#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

// A lean keep-alive HTTP/1.1 server for the scan benchmark. GET /p/N answers a page of about
// `pageBytes` bytes holding three addresses of page N, after `latencyMs`. It lives on the event
// loop of its thread, which should not be the thread being measured.
class BenchPageServer : public QObject {
    Q_OBJECT
public:
    BenchPageServer(int pageBytes, int latencyMs, QObject* parent = nullptr);
    ~BenchPageServer() override;

    // Listens on every address given, all on one port; false when one of them fails.
    bool listen(const QList<QHostAddress>& addresses);
    quint16 port() const { return m_port; }
    qint64 served() const { return m_served; }

    static QByteArray page(qint64 n, int pageBytes);

private:
    void onConnection(QTcpServer* server);
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& target);

    int m_pageBytes;
    int m_latencyMs;
    quint16 m_port = 0;
    qint64 m_served = 0;
    QList<QTcpServer*> m_servers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
