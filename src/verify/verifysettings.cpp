#include "verifysettings.h"

#include "core/inifile.h"

namespace {

bool readInt(const QString& text, int low, int high, int* out)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        return false;
    *out = value;
    return true;
}

QString rangeError(int low, int high, const QString& value)
{
    return QStringLiteral("应为%1到%2之间的整数，而不是“%3”").arg(low).arg(high).arg(value.trimmed());
}

} // namespace

QString DnsServer::text() const
{
    const QString host
        = address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']' : address.toString();
    return host + u':' + QString::number(port);
}

DnsServer VerifySettings::parseServer(const QString& given, QString* error)
{
    error->clear();
    const QString text = given.trimmed();
    QString host = text;
    QString port;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0) {
            *error = QStringLiteral("“%1”缺少“]”").arg(text);
            return {};
        }
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':')) {
                *error = QStringLiteral("“%1”应为“地址:端口”").arg(text);
                return {};
            }
            port = rest.mid(1);
        }
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        host = text.left(colon);
        port = text.mid(colon + 1);
    } else if (text.count(u':') > 1) {
        *error = QStringLiteral("“%1”：IPv6服务器应写作[地址]:端口").arg(text);
        return {};
    }
    DnsServer server;
    // QHostAddress would also take "1" or "0x7f000001"; only the dotted form is an address here.
    const bool dotted = host.count(u'.') == 3 || host.contains(u':');
    if (host.isEmpty() || !dotted || !server.address.setAddress(host) || host.contains(u'%')) {
        *error = QStringLiteral("“%1”不是IP地址（服务器须以地址给出）").arg(host.isEmpty() ? text : host);
        return {};
    }
    if (text.startsWith(u'[') != (server.address.protocol() == QAbstractSocket::IPv6Protocol)) {
        *error = QStringLiteral("“%1”应为“地址:端口”").arg(text);
        return {};
    }
    if (!port.isNull()) {
        int value = 0;
        bool digits = !port.isEmpty();
        for (QChar c : port)
            digits = digits && c.isDigit() && c.unicode() < 128;
        if (!digits || !readInt(port, 1, 65535, &value)) {
            *error = QStringLiteral("“%1”：端口应为1到65535之间的整数").arg(text);
            return {};
        }
        server.port = quint16(value);
    }
    return server;
}

QList<DnsServer> VerifySettings::parseServers(const QString& text, QString* error)
{
    error->clear();
    QList<DnsServer> out;
    for (const QString& piece : text.split(u',')) {
        if (piece.trimmed().isEmpty())
            continue;
        const DnsServer server = parseServer(piece, error);
        if (!error->isEmpty())
            return {};
        if (!out.contains(server))
            out.append(server);
    }
    return out;
}

QStringList VerifySettings::keyNames()
{
    return { QStringLiteral("dns_servers"), QStringLiteral("parallel"), QStringLiteral("timeout_ms"),
        QStringLiteral("tries") };
}

QString VerifySettings::set(const QString& key, const QString& value)
{
    if (key == u"dns_servers") {
        QString error;
        const QList<DnsServer> list = parseServers(value, &error);
        if (!error.isEmpty())
            return error;
        servers = list;
        return QString();
    }
    if (key == u"parallel")
        return readInt(value, 1, 1024, &parallel) ? QString() : rangeError(1, 1024, value);
    if (key == u"timeout_ms")
        return readInt(value, 10, 60000, &timeoutMs) ? QString() : rangeError(10, 60000, value);
    if (key == u"tries")
        return readInt(value, 1, 10, &tries) ? QString() : rangeError(1, 10, value);
    return QStringLiteral("不认识的键");
}

VerifySettingsLoad VerifySettings::read(const IniSection* section)
{
    VerifySettingsLoad load;
    if (!section)
        return load;
    VerifySettings settings;
    for (const IniEntry& entry : section->entries) {
        if (!keyNames().contains(entry.key)) {
            load.error = iniLineError(entry.line,
                QStringLiteral("[verify]中不认识的键“%1”（可用的键：%2）")
                    .arg(entry.key, keyNames().join(QStringLiteral("、"))));
            return load;
        }
        const QString wrong = settings.set(entry.key, entry.value);
        if (!wrong.isEmpty()) {
            load.error = iniLineError(entry.line, QStringLiteral("%1：%2").arg(entry.key, wrong));
            return load;
        }
    }
    load.settings = settings;
    return load;
}
