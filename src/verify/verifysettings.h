#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

struct IniSection;
struct VerifySettingsLoad;

// One name server: an IP address and a port. A host name is refused: naming the server by a name
// would need the very resolver the list replaces.
struct DnsServer {
    QHostAddress address;
    quint16 port = 53;

    // "127.0.0.1:5353", "[::1]:53"; the form c-ares takes.
    QString text() const;
    bool operator==(const DnsServer&) const = default;
};

// How addresses are verified, as kept in the [verify] section of qelvo.ini:
//   dns_servers = 127.0.0.1:5353, [::1]:53   (empty: the servers of /etc/resolv.conf)
//   parallel = 32                            queries in flight at once
//   timeout_ms = 2000                        the first wait for an answer; each round doubles it
//   tries = 3                                how often a query is sent before it counts as failed
struct VerifySettings {
    QList<DnsServer> servers; // empty: the system's resolver configuration
    int parallel = 32;
    int timeoutMs = 2000;
    int tries = 3;

    static QString sectionName() { return QStringLiteral("verify"); }
    // Missing keys keep their defaults; an unknown key or a bad value is an error naming its line,
    // and then nothing of the section is used.
    static VerifySettingsLoad read(const IniSection* section);

    // "HOST:PORT" or "HOST" (port 53), HOST an IPv4 address or a bracketed IPv6 one. Empty `error`
    // when good, else what is wrong (in Chinese, as the other settings say it).
    static DnsServer parseServer(const QString& text, QString* error);
    // A list joined with "," (white space around each entry ignored).
    static QList<DnsServer> parseServers(const QString& text, QString* error);

    // Sets one key from its text: empty when good, else what is wrong.
    QString set(const QString& key, const QString& value);
    static QStringList keyNames();

    bool operator==(const VerifySettings&) const = default;
};

struct VerifySettingsLoad {
    VerifySettings settings;
    QString error; // "第N行：…"
};
