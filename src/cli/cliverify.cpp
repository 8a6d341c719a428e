#include "clicommand.h"
#include "clistreams.h"
#include "cliverifyoptions.h"
#include "commands.h"
#include "core/userfiles.h"
#include "search/programconfig.h"
#include "verify/addresslist.h"
#include "verify/addressverifier.h"
#include "verify/domainverifier.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

namespace {

const char verifyUsage[]
    = "usage: qelvo-cli verify [OPTIONS] [FILE|-]\n"
      "\n"
      "Verifies the addresses of FILE (standard input without it, or with '-') over DNS, without\n"
      "sending any mail: one address a line, or the first column of Qelvo's TSV output or CSV export.\n"
      "Prints address, status, flags (comma-separated) and the MX host that resolved, one per line.\n"
      "Status: ok, ok-implicit (no MX, an address record), null-mx, no-domain, no-mail, dns-error\n"
      "(no answer could be had: nothing is known of the address), bad-syntax. Flags: disposable,\n"
      "free, role ([filter] role_addresses), known. Each domain is asked once.\n"
      "Exit status: 0 verified, 1 when some were dns-error, 2 for bad arguments or input.\n"
      "\n"
      "  --format tsv|jsonl      output format (default tsv)\n"
      "  --config FILE           the configuration ([verify], [filter]; default: the program's qelvo.ini)\n";

QByteArray formatVerdict(const AddressVerdict& v, bool jsonl)
{
    const QStringList flags = verifyFlagNames(v.flags);
    if (jsonl) {
        QJsonObject o;
        o.insert(QStringLiteral("address"), v.address);
        o.insert(QStringLiteral("status"), verifyStatusName(v.status));
        o.insert(QStringLiteral("flags"), QJsonArray::fromStringList(flags));
        o.insert(QStringLiteral("mx"), v.mxHost);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    return (Cli::tsvEscape(v.address) + u'\t' + verifyStatusName(v.status) + u'\t' + flags.join(u',') + u'\t'
        + Cli::tsvEscape(v.mxHost))
        .toUtf8();
}

} // namespace

int cliVerify(const QStringList& args)
{
    Cli::Command command(
        QStringLiteral("verify"), QString::fromUtf8(verifyUsage) + u'\n' + Cli::VerifyOptions::usage());
    command.addOption(QStringLiteral("format"), QStringLiteral("tsv|jsonl"));
    command.addOption(QStringLiteral("config"), QStringLiteral("FILE"));
    Cli::VerifyOptions::addTo(command);
    if (const auto status = command.parse(args))
        return *status;
    const QCommandLineParser& parser = command.parser();
    const QString format
        = parser.isSet(QStringLiteral("format")) ? parser.value(QStringLiteral("format")) : QStringLiteral("tsv");
    if (format != u"tsv" && format != u"jsonl")
        return command.badArguments(QStringLiteral("--format takes tsv or jsonl, not '") + format + u'\'');
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return command.badArguments(QStringLiteral("give one FILE at most"));

    const QString given = parser.value(QStringLiteral("config"));
    if (parser.isSet(QStringLiteral("config")) && given.isEmpty())
        return command.badArguments(QStringLiteral("--config needs a file name"));
    const QString config = given.isEmpty() ? UserFiles::forProgram().configFile() : given;
    const ProgramConfigLoad loaded = ProgramConfig::load(config);
    if (!given.isEmpty() && !loaded.fileFound)
        return command.badArguments(config + QStringLiteral(": no such file"));
    if (!loaded.error.isEmpty())
        return command.badArguments(config + QStringLiteral(": ") + loaded.error);

    Cli::VerifyOptions options;
    QString error;
    if (!options.readFrom(parser, loaded.settings.verify, &error))
        return command.badArguments(error);
    // Every input is read before the first question goes out.
    if (!options.loadKnown(&error)) {
        Cli::printLine(stderr, QStringLiteral("qelvo-cli verify: ") + error);
        return 2;
    }
    const QString path = files.value(0);
    const std::optional<QByteArray> bytes = Cli::readFileOrStdin(path, &error);
    if (!bytes) {
        Cli::printLine(stderr, QStringLiteral("qelvo-cli verify: ") + error);
        return 2;
    }
    const AddressList list = AddressList::read(*bytes);
    const QString shown = path.isEmpty() || path == u"-" ? QStringLiteral("standard input") : path;
    for (const AddressList::Problem& problem : list.problems)
        Cli::printLine(stderr,
            QStringLiteral("qelvo-cli verify: ") + shown + u':' + QString::number(problem.line) + QStringLiteral(": ")
                + problem.what + QStringLiteral("; left out"));

    std::unique_ptr<DnsResolver> resolver = DnsResolver::create(options.settings, &error);
    if (!resolver)
        return command.failure(QStringLiteral("cannot set up the resolver: ") + error);
    DomainVerifier domains(std::move(resolver));
    FlagRules rules;
    rules.roles = loaded.settings.filter.roleAddresses;
    rules.known = &options.known;
    AddressVerifier verifier(domains, rules);

    const bool jsonl = format == u"jsonl";
    QMap<VerifyStatus, qint64> counts;
    qint64 known = 0;
    qint64 printed = 0;
    bool writeFailed = false;
    QByteArray chunk;
    QEventLoop loop;
    QObject::connect(&verifier, &AddressVerifier::verified, &loop, [&](qint64, const AddressVerdict& v) {
        ++counts[v.status];
        if (v.flags.testFlag(VerifyFlag::Known)) {
            ++known;
            if (options.skipKnown)
                return;
        }
        ++printed;
        chunk += formatVerdict(v, jsonl);
        chunk += '\n';
        // Lines go out as their verdicts come, a block at a time.
        if (chunk.size() >= 1 << 14 || domains.pending() == 0) {
            writeFailed = writeFailed || !Cli::writeOut(stdout, chunk);
            chunk.clear();
        }
    });
    QObject::connect(&verifier, &AddressVerifier::drained, &loop, [&] {
        if (verifier.handedOut() == qint64(list.addresses.size()))
            loop.quit();
    });
    for (const AddressList::Line& line : list.addresses)
        verifier.add(line.address);
    if (!list.addresses.isEmpty())
        loop.exec();
    writeFailed = writeFailed || !Cli::writeOut(stdout, chunk);
    if (writeFailed)
        return command.failure(QStringLiteral("cannot write to standard output"));

    const qint64 total = qint64(list.addresses.size());
    const qint64 deliverable = counts.value(VerifyStatus::Ok) + counts.value(VerifyStatus::OkImplicit);
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(verifyStatusName(it.key()) + u' ' + QString::number(it.value()));
    Cli::printLine(stderr,
        QStringLiteral("verified: %1 addresses on %2 domains, %3 DNS queries (%4)")
            .arg(total)
            .arg(domains.verdicts().size())
            .arg(domains.resolver().queriesSent())
            .arg(parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "))));
    QString end = QStringLiteral("验证完成：共%1个邮箱，可收信%2个").arg(total).arg(deliverable);
    if (!options.knownPaths.isEmpty())
        end += QStringLiteral("（其中已有%1个%2）")
                   .arg(known)
                   .arg(options.skipKnown ? QStringLiteral("，未列出") : QString());
    Cli::printLine(stderr, end);
    return counts.value(VerifyStatus::DnsError) > 0 ? 1 : 0;
}
