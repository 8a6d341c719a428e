#include "cliverifyoptions.h"

#include "clicommand.h"

namespace Cli {

void VerifyOptions::addTo(Command& command)
{
    command.addOption(QStringLiteral("dns-server"), QStringLiteral("HOST:PORT"));
    command.addOption(QStringLiteral("dns-parallel"), QStringLiteral("N"));
    command.addOption(QStringLiteral("dns-timeout"), QStringLiteral("MS"));
    command.addOption(QStringLiteral("dns-tries"), QStringLiteral("N"));
    command.addOption(QStringLiteral("known"), QStringLiteral("FILE"));
    command.addOption(QStringLiteral("skip-known"));
}

QString VerifyOptions::usage()
{
    return QStringLiteral(
        "verification options (defaults from the [verify] section of the configuration):\n"
        "  --dns-server HOST:PORT  a name server by its IP address ([::1]:53 for IPv6); repeat it\n"
        "                          for more (default: the servers of /etc/resolv.conf)\n"
        "  --dns-parallel N        DNS queries in flight at once, 1 to 1024 (default 32)\n"
        "  --dns-timeout MS        the first wait for an answer, doubled at each round (default 2000)\n"
        "  --dns-tries N           how often a query is sent before it fails, 1 to 10 (default 3)\n"
        "  --known FILE            addresses already known: text, one per line, or Qelvo's .csv or\n"
        "                          .xlsx export; repeat it for more\n"
        "  --skip-known            leave known addresses out (else they are flagged known)\n");
}

bool VerifyOptions::readFrom(const QCommandLineParser& parser, const VerifySettings& configured, QString* error)
{
    settings = configured;
    const QStringList servers = parser.values(QStringLiteral("dns-server"));
    if (!servers.isEmpty()) {
        settings.servers.clear();
        for (const QString& text : servers) {
            const DnsServer server = VerifySettings::parseServer(text, error);
            if (!error->isEmpty()) {
                *error = QStringLiteral("--dns-server: ") + *error;
                return false;
            }
            if (!settings.servers.contains(server))
                settings.servers.append(server);
        }
    }
    const struct {
        const char* option;
        const char* key;
    } counts[] = { { "dns-parallel", "parallel" }, { "dns-timeout", "timeout_ms" }, { "dns-tries", "tries" } };
    for (const auto& count : counts) {
        const QString name = QLatin1String(count.option);
        if (!parser.isSet(name))
            continue;
        const QString wrong = settings.set(QLatin1String(count.key), parser.value(name));
        if (!wrong.isEmpty()) {
            *error = QStringLiteral("--") + name + QStringLiteral(": ") + wrong;
            return false;
        }
    }
    knownPaths = parser.values(QStringLiteral("known"));
    for (const QString& path : std::as_const(knownPaths)) {
        if (path.isEmpty()) {
            *error = QStringLiteral("--known needs a file name");
            return false;
        }
    }
    skipKnown = parser.isSet(QStringLiteral("skip-known"));
    if (skipKnown && knownPaths.isEmpty()) {
        *error = QStringLiteral("--skip-known needs --known FILE");
        return false;
    }
    return true;
}

bool VerifyOptions::loadKnown(QString* error)
{
    for (const QString& path : std::as_const(knownPaths)) {
        if (known.load(path, error) < 0)
            return false;
    }
    return true;
}

} // namespace Cli
