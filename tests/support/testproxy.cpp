#include "testproxy.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QtEndian>

// Greeting is for SOCKS alone; an HTTP link starts at Request. The link is the context object of
// its sockets' handlers, so they stop being called once it is deleted.
struct TestProxy::Link : QObject {
    enum class Phase { Greeting, Request, Connecting, Relaying, Closed };

    Link(QTcpSocket* c, QObject* parent)
        : QObject(parent)
        , client(c)
    {
        // An accepted socket belongs to the server; under the link it is destroyed along with it.
        client->setParent(this);
    }

    QTcpSocket* client;
    QTcpSocket* upstream = nullptr;
    Phase phase = Phase::Greeting;
    QByteArray input; // from the client, not yet relayed
    QByteArray firstOut; // sent upstream once connected (a rewritten request)
    QByteArray answer; // sent to the client once connected (a tunnel's or SOCKS reply)
};

namespace {

QByteArray socksReply(char code)
{
    return QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
}

} // namespace

TestProxy::TestProxy(Kind kind, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TestProxy::onConnection);
}

TestProxy::~TestProxy()
{
    m_server->close();
    const auto links = std::exchange(m_links, {});
    for (Link* link : links) {
        link->phase = Link::Phase::Closed;
        // Signals are cut before the delete: a socket destroyed while open can emit disconnected,
        // which would run close on a link being torn down.
        link->client->disconnect();
        if (link->upstream)
            link->upstream->disconnect();
        delete link;
    }
}

bool TestProxy::listen(const QHostAddress& address)
{
    // Port 0 lets the system choose; url() reads the chosen port back, so it is useful only after
    // this succeeded.
    return m_server->listen(address, 0);
}

QString TestProxy::url(const QString& scheme) const
{
    const QString s = !scheme.isEmpty() ? scheme
        : m_kind == Kind::Http          ? QStringLiteral("http")
                                        : QStringLiteral("socks5");
    return s + QStringLiteral("://") + m_server->serverAddress().toString() + u':'
        + QString::number(m_server->serverPort());
}

void TestProxy::onConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto* link = new Link(socket, this);
        link->phase = m_kind == Kind::Http ? Link::Phase::Request : Link::Phase::Greeting;
        m_links.append(link);
        connect(socket, &QTcpSocket::readyRead, link, [this, link] { onClientData(link); });
        connect(socket, &QTcpSocket::disconnected, link, [this, link] { close(link); });
        // Bytes that came before the handlers were connected may bring no further readyRead.
        if (socket->bytesAvailable() > 0)
            onClientData(link);
    }
}

void TestProxy::onClientData(Link* link)
{
    if (link->phase == Link::Phase::Closed)
        return;
    link->input += link->client->readAll();
    if (link->phase == Link::Phase::Relaying) {
        link->upstream->write(std::exchange(link->input, {}));
        return;
    }
    // Data sent early just gathers in `input` until the connected handler passes it on.
    if (link->phase == Link::Phase::Connecting)
        return;
    const bool ok = m_kind == Kind::Http ? readHttpHead(link) : readSocks(link);
    if (!ok)
        close(link);
}

bool TestProxy::readHttpHead(Link* link)
{
    const qsizetype end = link->input.indexOf("\r\n\r\n");
    // The head is not complete yet; `input` keeps it for the next call.
    if (end < 0)
        return true;
    const QList<QByteArray> lines = link->input.left(end).split('\n');
    const QByteArray rest = link->input.mid(end + 4);
    link->input.clear();
    const QList<QByteArray> parts = lines.first().trimmed().split(' ');
    if (parts.size() != 3)
        return false;
    if (parts[0] == "CONNECT") {
        // "example.com:443" splits at the last colon into the host "example.com" and port 443.
        const qsizetype colon = parts[1].lastIndexOf(':');
        link->answer = "HTTP/1.1 200 Connection established\r\n\r\n";
        // Bytes after the head already belong to the tunnel and follow once it is open.
        link->input = rest;
        openUpstream(link, QString::fromLatin1(parts[1].left(colon)), parts[1].mid(colon + 1).toUShort());
        return true;
    }
    const QUrl target(QString::fromLatin1(parts[1]));
    if (!target.isValid() || target.host().isEmpty())
        return false;
    QByteArray head
        = parts[0] + ' ' + target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + ' ' + parts[2] + "\r\n";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const QByteArray name = line.left(line.indexOf(':')).toLower();
        if (name != "proxy-connection" && name != "connection")
            head += line + "\r\n";
    }
    // One request per connection keeps the relay from having to find where an answer ends.
    link->firstOut = head + "Connection: close\r\n\r\n" + rest;
    openUpstream(link, target.host(), quint16(target.port(80)));
    return true;
}

bool TestProxy::readSocks(Link* link)
{
    QByteArray& in = link->input;
    if (link->phase == Link::Phase::Greeting) {
        if (in.size() < 2)
            return true;
        if (in.at(0) != 5)
            return false;
        // The second byte counts the method bytes after it: with 2 methods the greeting takes 4
        // bytes. The cast keeps counts above 127 from turning negative.
        const qsizetype need = 2 + uchar(in.at(1));
        if (in.size() < need)
            return true;
        in.remove(0, need);
        link->client->write(QByteArray("\x05\x00", 2)); // no authentication
        // No return here: the request may already be in the buffer behind the greeting.
        link->phase = Link::Phase::Request;
    }
    // Five bytes reach as far as the length byte of a name, read below.
    if (in.size() < 5)
        return true;
    if (in.at(0) != 5 || in.at(1) != 1)
        return false;
    const auto type = uchar(in.at(3));
    // For a name the size includes its length byte: "example.com" gives 12, so the request is 4 +
    // 12 + 2 = 18 bytes, with the port at offset 16.
    qsizetype addressSize = 0;
    if (type == 1)
        addressSize = 4;
    else if (type == 4)
        addressSize = 16;
    else if (type == 3)
        addressSize = 1 + uchar(in.at(4));
    else
        return false;
    if (in.size() < 4 + addressSize + 2)
        return true;
    QString host;
    if (type == 1)
        host = QHostAddress(qFromBigEndian<quint32>(in.constData() + 4)).toString();
    else if (type == 4)
        host = QHostAddress(reinterpret_cast<const quint8*>(in.constData() + 4)).toString();
    else
        host = QString::fromLatin1(in.mid(5, addressSize - 1));
    const quint16 port = qFromBigEndian<quint16>(in.constData() + 4 + addressSize);
    in.remove(0, 4 + addressSize + 2);
    link->answer = socksReply(0);
    openUpstream(link, host, port);
    return true;
}

void TestProxy::mapHost(const QString& name, quint16 to)
{
    m_mapped.insert(QString::fromLatin1(QUrl::toAce(name)), to);
}

void TestProxy::openUpstream(Link* link, const QString& asked, quint16 askedPort)
{
    m_targets.append(asked + u':' + QString::number(askedPort));
    const auto mapped = m_mapped.constFind(QString::fromLatin1(QUrl::toAce(asked)));
    const QString host = mapped == m_mapped.cend() ? asked : QStringLiteral("127.0.0.1");
    const quint16 port = mapped == m_mapped.cend() ? askedPort : *mapped;
    link->phase = Link::Phase::Connecting;
    link->upstream = new QTcpSocket(link);
    QTcpSocket* up = link->upstream;
    connect(up, &QTcpSocket::connected, link, [link] {
        link->phase = Link::Phase::Relaying;
        if (!link->answer.isEmpty())
            link->client->write(std::exchange(link->answer, {}));
        link->upstream->write(std::exchange(link->firstOut, {}) + std::exchange(link->input, {}));
    });
    connect(up, &QTcpSocket::readyRead, link, [link] { link->client->write(link->upstream->readAll()); });
    connect(up, &QTcpSocket::errorOccurred, link, [this, link](QAbstractSocket::SocketError error) {
        if (link->phase == Link::Phase::Connecting) {
            link->client->write(m_kind == Kind::Http
                    ? QByteArray("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                    : socksReply(5));
            close(link);
        } else if (error == QAbstractSocket::RemoteHostClosedError) {
            close(link);
        }
    });
    connect(up, &QTcpSocket::disconnected, link, [this, link] { close(link); });
    up->connectToHost(host, port);
}

void TestProxy::close(Link* link)
{
    // One ending can arrive by several signals, such as an error followed by disconnected; only
    // the first counts.
    if (link->phase == Link::Phase::Closed)
        return;
    link->phase = Link::Phase::Closed;
    m_links.removeOne(link);
    if (link->upstream) {
        // abort() may emit disconnected, so the handlers go first; what upstream had already
        // delivered is still passed to the client.
        link->upstream->disconnect(link);
        link->client->write(link->upstream->readAll());
        link->upstream->abort();
    }
    // The client socket outlives the link until what it still has to send is sent.
    QTcpSocket* client = link->client;
    client->disconnect(link);
    client->setParent(this);
    // Connected before disconnectFromHost, which may emit disconnected at once when nothing is
    // left to write.
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    client->disconnectFromHost();
    // Deferred, because close can run inside a signal of the upstream socket, a child of the link.
    link->deleteLater();
}
