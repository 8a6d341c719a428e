/*
 * Answers HTTP requests with generated pages, a 404, a connection reset or silence. Bytes go from
 * onReadyRead() into a buffer per socket, are cut there into requests, and pass through answer()
 * to send(), while m_record and m_served keep the tally. The state has no locks, so everything
 * that touches it while connections are served must run on the object's thread.
 */
#include "benchpageserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <sys/socket.h>

BenchPageServer::BenchPageServer(int pageBytes, int latencyMs, QObject* parent)
    : QObject(parent)
    , m_pageBytes(pageBytes)
    , m_latencyMs(latencyMs)
{
    m_clock.start();
}

BenchPageServer::~BenchPageServer() = default;

bool BenchPageServer::listen(const QList<QHostAddress>& addresses)
{
    for (const QHostAddress& a : addresses) {
        auto* server = new QTcpServer(this);
        // Port 0 lets the system choose for the first address, and the others then ask for that
        // same port. On a failure the servers already listening stay open.
        if (!server->listen(a, m_port))
            return false;
        m_port = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this, server] { onConnection(server); });
        m_servers.append(server);
    }
    return true;
}

void BenchPageServer::clearRecord()
{
    m_record = Record {};
    // Connections outlive the reset, so with three still open the new peak starts at 3. The count
    // of m_served goes on.
    m_record.peakOpen = m_open;
    m_clock.restart();
}

QByteArray BenchPageServer::page(qint64 n, int pageBytes)
{
    static const QByteArray filler = QByteArray("<p>这是一个用于测试的网页，内容没有意义。Lorem ipsum dolor sit amet, "
                                                "consectetur adipiscing elit, sed do eiusmod tempor.</p>\n");
    const QByteArray num = QByteArray::number(n);
    QByteArray out;
    out.reserve(pageBytes + 512);
    out += "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=gb2312\"><title>Page " + num
        + "</title></head><body>\n";
    out += "<p>contact: sales" + num + "@example.com</p>\n";
    // Filling to half the size first puts the second address mid-page, between one at the top and
    // one at the end. For 20480 bytes the fills stop at the first length of at least 10240 and
    // 20380; a tiny size still gets all three addresses.
    while (out.size() < pageBytes / 2)
        out += filler;
    out += "<p>mailto:info" + num + "@mail.example.cn</p>\n";
    while (out.size() < pageBytes - 100)
        out += filler;
    out += "<p>webmaster@example.org</p></body></html>\n";
    return out;
}

void BenchPageServer::onConnection(QTcpServer* server)
{
    // One newConnection signal can stand for several waiting sockets, so the queue is drained.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        ++m_record.connections;
        m_record.peakOpen = std::max(m_record.peakOpen, ++m_open);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --m_open;
            // The buffer is keyed by the pointer, so it goes before the socket does.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void BenchPageServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // TCP may split a request or deliver several together: an incomplete head stays in the buffer
    // for the next readyRead, and complete ones are answered in turn.
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        // "GET /p/12 HTTP/1.1": the target is the second word of the first line.
        const QByteArray line = buffer.left(buffer.indexOf("\r\n"));
        const QList<QByteArray> words = line.split(' ');
        buffer.remove(0, end + 4);
        answer(socket, words.size() >= 2 ? words.at(1) : QByteArray());
    }
}

void BenchPageServer::answer(QTcpSocket* socket, const QByteArray& target)
{
    const Answer a = m_plan ? m_plan(target) : Answer { Answer::Kind::Page, m_latencyMs };
    ++m_served;
    Record::Target& seen = m_record.targets[target];
    // The post-increment makes this true for the first request only, so repeats leave firstMs
    // alone.
    if (seen.requests++ == 0)
        seen.firstMs = m_clock.elapsed();
    switch (a.kind) {
    case Answer::Kind::Page:
        if (target.startsWith("/p/")) {
            send(socket, 200, page(target.mid(3).toLongLong(), m_pageBytes), a.latencyMs);
            return;
        }
        if (target.startsWith("/s/")) {
            // The same page with an inline script that writes one of its addresses again: the
            // script sandbox runs, the rows stay those of the page.
            QByteArray body = page(target.mid(3).toLongLong(), m_pageBytes);
            body.insert(
                body.lastIndexOf("</body>"), "<script>document.write('webmaster' + '@' + 'example.org');</script>");
            send(socket, 200, body, a.latencyMs);
            return;
        }
        [[fallthrough]];
    case Answer::Kind::NotFound:
        send(socket, 404, "not found", a.latencyMs);
        return;
    case Answer::Kind::Reset:
        // With the socket as context, the timer is dropped if the socket is deleted first.
        QTimer::singleShot(a.latencyMs, socket, [socket] {
            // A zero linger time turns the close into a RST.
            const linger hard { 1, 0 };
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            socket->abort();
        });
        return;
    case Answer::Kind::Stall:
        // Nothing is sent and the connection stays open, counted in m_open until the client
        // leaves.
        return;
    }
}

void BenchPageServer::send(QTcpSocket* socket, int status, const QByteArray& body, int latencyMs)
{
    // The connection is kept open, so Content-Length is what tells the client where the body ends.
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found")
        + "\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    if (latencyMs <= 0) {
        socket->write(response);
        return;
    }
    QTimer::singleShot(latencyMs, socket, [socket, response] { socket->write(response); });
}
