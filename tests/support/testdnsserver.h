#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

// A small authoritative DNS server for tests and benchmarks, on 127.0.0.1 over UDP and TCP on one
// ephemeral port. It answers from a zone set up by the test, follows CNAME chains inside its
// zone, and can misbehave on purpose per name: fail, stay silent, answer late, truncate UDP answers
// (the full answer then only over TCP), answer with a wrong ID or question, or answer garbage.
// Every question is logged. Everything runs on the owning thread's event loop.
class TestDnsServer : public QObject {
    Q_OBJECT
public:
    enum Type : quint16 { A = 1, Cname = 5, Mx = 15, Aaaa = 28 };

    // How a name is answered besides its records.
    enum class Behaviour {
        Normal,
        ServFail,
        Refused,
        Silent, // no answer at all
        TruncateUdp, // over UDP an empty answer with the TC bit; over TCP the real one
        WrongId, // the real answer under another ID
        WrongQuestion, // the real answer to another name
        Garbage, // the query's ID, then bytes that are no DNS message
        BadRecords, // a well-formed header and question, then records cut short
    };

    struct Query {
        QString name; // lower case, no trailing dot
        quint16 type = 0;
        bool tcp = false;
    };

    explicit TestDnsServer(QObject* parent = nullptr);
    ~TestDnsServer() override;

    // Binds UDP and TCP on 127.0.0.1 on one free port; false when none could be had.
    bool listen();
    quint16 port() const { return m_port; }
    // "127.0.0.1:PORT", as --dns-server and [verify] dns_servers take it.
    QString serverText() const;

    // The zone. A name with any record, behaviour or addName() exists; every other name is NXDOMAIN.
    void addName(const QString& name);
    void addMx(const QString& name, int preference, const QString& exchange); // "" or "." for a null MX
    void addA(const QString& name, const QString& address = QStringLiteral("192.0.2.1"));
    void addAaaa(const QString& name, const QString& address = QStringLiteral("2001:db8::1"));
    void addCname(const QString& name, const QString& target);
    void setBehaviour(const QString& name, Behaviour behaviour);
    // Every answer for `name` waits this long (on top of the latency of every answer).
    void setDelay(const QString& name, int ms);
    // Every answer waits this long.
    void setLatency(int ms) { m_latencyMs = ms; }

    const QList<Query>& log() const { return m_log; }
    // How often `name` was asked for `type` (0: any type).
    int asked(const QString& name, quint16 type = 0) const;
    qsizetype answersPending() const { return m_pendingAnswers; }
    void clearLog() { m_log.clear(); }

private:
    struct Entry {
        QList<std::pair<int, QString>> mx;
        QList<QHostAddress> a;
        QList<QHostAddress> aaaa;
        QString cname;
        Behaviour behaviour = Behaviour::Normal;
        int delayMs = 0;
    };

    Entry& entry(const QString& name);
    // The answer to `query`, or empty for none.
    QByteArray answer(const QByteArray& query, bool tcp);
    void send(QByteArray reply, int delayMs, const std::function<void(const QByteArray&)>& out);
    void readUdp();
    void readTcp(QTcpSocket* socket);

    QUdpSocket* m_udp = nullptr;
    QTcpServer* m_tcp = nullptr;
    quint16 m_port = 0;
    int m_latencyMs = 0;
    qsizetype m_pendingAnswers = 0;
    QHash<QString, Entry> m_zone;
    QList<Query> m_log;
    QHash<QTcpSocket*, QByteArray> m_tcpBuffers;
};
