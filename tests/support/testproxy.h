#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>

class QTcpServer;

// A loopback proxy for tests, relaying to wherever the client asks, on the event loop of the
// thread that owns it. HTTP: requests in absolute form (sent on with "Connection: close") and
// CONNECT tunnels. SOCKS5: CONNECT without authentication, to an address or a name.
class TestProxy : public QObject {
    Q_OBJECT
public:
    enum class Kind { Http, Socks5 };
    Q_ENUM(Kind)

    explicit TestProxy(Kind kind, QObject* parent = nullptr);
    ~TestProxy() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost);
    // "http://127.0.0.1:port" or "socks5://…"; `scheme` overrides the scheme (for example "socks5h").
    QString url(const QString& scheme = {}) const;
    // "host:port" of each request or tunnel carried, in order.
    const QStringList& targets() const { return m_targets; }
    // Connections asked for `name` (either spelling of an internationalised name) go to `to` on
    // loopback instead, whatever port was asked: a name that no resolver here knows, served by a test.
    void mapHost(const QString& name, quint16 to);

private:
    struct Link;
    void onConnection();
    void onClientData(Link* link);
    bool readHttpHead(Link* link);
    bool readSocks(Link* link);
    void openUpstream(Link* link, const QString& host, quint16 port);
    void close(Link* link);

    Kind m_kind;
    QTcpServer* m_server;
    QStringList m_targets;
    QHash<QString, quint16> m_mapped; // ASCII form of the name → loopback port
    QList<Link*> m_links;
};
