#include "testdnsserver.h"

#include <QNetworkDatagram>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

namespace {

QString normalName(QString name)
{
    name = name.toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    return name;
}

void appendU16(QByteArray& out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xff));
}

void appendU32(QByteArray& out, quint32 v)
{
    appendU16(out, quint16(v >> 16));
    appendU16(out, quint16(v & 0xffff));
}

void appendName(QByteArray& out, const QString& name)
{
    if (!name.isEmpty()) {
        for (const QString& label : name.split(u'.')) {
            const QByteArray bytes = label.toLatin1();
            out.append(char(bytes.size()));
            out.append(bytes);
        }
    }
    out.append('\0');
}

void appendRecord(QByteArray& out, const QString& name, quint16 type, const QByteArray& data)
{
    appendName(out, name);
    appendU16(out, type);
    appendU16(out, 1);
    appendU32(out, 300);
    appendU16(out, quint16(data.size()));
    out.append(data);
}

// The question of a query: its name, type and where the question ends; false for a malformed one.
bool readQuestion(const QByteArray& q, QString* name, quint16* type, qsizetype* end)
{
    if (q.size() < 12 || qFromBigEndian<quint16>(q.constData() + 4) != 1)
        return false;
    qsizetype i = 12;
    QStringList labels;
    while (i < q.size()) {
        const int length = quint8(q.at(i++));
        if (length == 0)
            break;
        if (length > 63 || i + length > q.size())
            return false;
        labels.append(QString::fromLatin1(q.mid(i, length)));
        i += length;
    }
    if (i + 4 > q.size())
        return false;
    *type = qFromBigEndian<quint16>(q.constData() + i);
    *name = normalName(labels.join(u'.'));
    *end = i + 4;
    return true;
}

} // namespace

TestDnsServer::TestDnsServer(QObject* parent)
    : QObject(parent)
{
}

TestDnsServer::~TestDnsServer() = default;

bool TestDnsServer::listen()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto* udp = new QUdpSocket(this);
        if (!udp->bind(QHostAddress::LocalHost, 0)) {
            delete udp;
            continue;
        }
        auto* tcp = new QTcpServer(this);
        if (!tcp->listen(QHostAddress::LocalHost, udp->localPort())) {
            delete tcp;
            delete udp;
            continue;
        }
        m_udp = udp;
        m_tcp = tcp;
        m_port = udp->localPort();
        connect(m_udp, &QUdpSocket::readyRead, this, &TestDnsServer::readUdp);
        connect(m_tcp, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readTcp(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_tcpBuffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
        return true;
    }
    return false;
}

QString TestDnsServer::serverText() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(m_port);
}

TestDnsServer::Entry& TestDnsServer::entry(const QString& name)
{
    return m_zone[normalName(name)];
}

void TestDnsServer::addName(const QString& name)
{
    entry(name);
}

void TestDnsServer::addMx(const QString& name, int preference, const QString& exchange)
{
    entry(name).mx.append({ preference, normalName(exchange) });
}

void TestDnsServer::addA(const QString& name, const QString& address)
{
    entry(name).a.append(QHostAddress(address));
}

void TestDnsServer::addAaaa(const QString& name, const QString& address)
{
    entry(name).aaaa.append(QHostAddress(address));
}

void TestDnsServer::addCname(const QString& name, const QString& target)
{
    entry(name).cname = normalName(target);
}

void TestDnsServer::setBehaviour(const QString& name, Behaviour behaviour)
{
    entry(name).behaviour = behaviour;
}

void TestDnsServer::setDelay(const QString& name, int ms)
{
    entry(name).delayMs = ms;
}

int TestDnsServer::asked(const QString& name, quint16 type) const
{
    const QString wanted = normalName(name);
    int count = 0;
    for (const Query& q : m_log) {
        if (q.name == wanted && (type == 0 || q.type == type))
            ++count;
    }
    return count;
}

QByteArray TestDnsServer::answer(const QByteArray& query, bool tcp)
{
    QString name;
    quint16 type = 0;
    qsizetype questionEnd = 0;
    if (!readQuestion(query, &name, &type, &questionEnd))
        return {};
    m_log.append({ name, type, tcp });
    const auto found = m_zone.constFind(name);
    const Behaviour behaviour = found == m_zone.constEnd() ? Behaviour::Normal : found->behaviour;
    const quint16 id = qFromBigEndian<quint16>(query.constData());

    QByteArray reply;
    appendU16(reply, id);
    quint16 flags = 0x8000 | 0x0400 | 0x0100 | 0x0080; // a response, authoritative, RD copied, RA
    QByteArray answers;
    quint16 count = 0;
    // The chain of aliases, then the records of the name it ends at.
    QString current = name;
    bool exists = found != m_zone.constEnd();
    for (int hops = 0; hops < 8 && exists; ++hops) {
        const Entry& e = m_zone.value(current);
        if (e.cname.isEmpty() || type == Cname)
            break;
        QByteArray target;
        appendName(target, e.cname);
        appendRecord(answers, current, Cname, target);
        ++count;
        current = e.cname;
        exists = m_zone.contains(current);
    }
    if (exists) {
        const Entry& e = m_zone.value(current);
        if (type == Mx) {
            for (const auto& [preference, exchange] : e.mx) {
                QByteArray data;
                appendU16(data, quint16(preference));
                appendName(data, exchange);
                appendRecord(answers, current, Mx, data);
                ++count;
            }
        } else if (type == A) {
            for (const QHostAddress& address : e.a) {
                QByteArray data;
                appendU32(data, address.toIPv4Address());
                appendRecord(answers, current, A, data);
                ++count;
            }
        } else if (type == Aaaa) {
            for (const QHostAddress& address : e.aaaa) {
                const Q_IPV6ADDR bytes = address.toIPv6Address();
                appendRecord(answers, current, Aaaa, QByteArray(reinterpret_cast<const char*>(bytes.c), 16));
                ++count;
            }
        }
    } else {
        flags |= 3; // NXDOMAIN
    }

    switch (behaviour) {
    case Behaviour::Normal:
        break;
    case Behaviour::Silent:
        return {};
    case Behaviour::ServFail:
    case Behaviour::Refused:
        flags = (flags & 0xfff0) | (behaviour == Behaviour::ServFail ? 2 : 5);
        answers.clear();
        count = 0;
        break;
    case Behaviour::TruncateUdp:
        if (!tcp) {
            flags |= 0x0200;
            answers.clear();
            count = 0;
        }
        break;
    case Behaviour::WrongId:
        reply[0] = char(reply.at(0) ^ 0x5a);
        break;
    case Behaviour::WrongQuestion: {
        QByteArray other = query.left(12);
        appendName(other, QStringLiteral("other.") + name);
        other.append(query.mid(questionEnd - 4, 4));
        // The log keeps the question that was asked, not this one.
        const QByteArray wrong = answer(other, tcp);
        m_log.removeLast();
        return wrong;
    }
    case Behaviour::Garbage: {
        QByteArray junk = reply;
        static const char noise[] = "\x81\x80\x00\x01\xff\xff\xff\xff garbage garbage";
        junk.append(noise, qsizetype(sizeof noise - 1));
        return junk;
    }
    case Behaviour::BadRecords:
        break;
    }
    appendU16(reply, flags);
    appendU16(reply, 1);
    appendU16(reply, count);
    appendU16(reply, 0);
    appendU16(reply, 0);
    reply.append(query.mid(12, questionEnd - 12));
    if (behaviour == Behaviour::BadRecords) {
        // Claims a record and sends half of one.
        reply[7] = 1;
        QByteArray half;
        appendName(half, name);
        appendU16(half, type);
        reply.append(half);
        return reply;
    }
    reply.append(answers);
    return reply;
}

void TestDnsServer::send(QByteArray reply, int delayMs, const std::function<void(const QByteArray&)>& out)
{
    if (reply.isEmpty())
        return;
    if (delayMs <= 0) {
        out(reply);
        return;
    }
    ++m_pendingAnswers;
    QTimer::singleShot(delayMs, this, [this, reply, out] {
        --m_pendingAnswers;
        out(reply);
    });
}

void TestDnsServer::readUdp()
{
    while (m_udp->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udp->receiveDatagram();
        const QByteArray query = datagram.data();
        QString name;
        quint16 type = 0;
        qsizetype end = 0;
        const int delay = readQuestion(query, &name, &type, &end) ? m_latencyMs + m_zone.value(name).delayMs : 0;
        const QHostAddress peer = datagram.senderAddress();
        const quint16 peerPort = quint16(datagram.senderPort());
        send(answer(query, false), delay,
            [this, peer, peerPort](const QByteArray& reply) { m_udp->writeDatagram(reply, peer, peerPort); });
    }
}

void TestDnsServer::readTcp(QTcpSocket* socket)
{
    QByteArray& buffer = m_tcpBuffers[socket];
    buffer.append(socket->readAll());
    while (buffer.size() >= 2) {
        const quint16 length = qFromBigEndian<quint16>(buffer.constData());
        if (buffer.size() < 2 + length)
            break;
        const QByteArray query = buffer.mid(2, length);
        buffer.remove(0, 2 + length);
        QString name;
        quint16 type = 0;
        qsizetype end = 0;
        const int delay = readQuestion(query, &name, &type, &end) ? m_latencyMs + m_zone.value(name).delayMs : 0;
        QPointer<QTcpSocket> guard(socket);
        send(answer(query, true), delay, [guard](const QByteArray& reply) {
            if (!guard)
                return;
            QByteArray framed;
            appendU16(framed, quint16(reply.size()));
            guard->write(framed + reply);
        });
    }
}
