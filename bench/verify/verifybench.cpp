// qelvo-cli verify over a list of addresses on many domains, against a loopback DNS server that
// answers every question after a fixed latency. With N queries in flight the run cannot be faster
// than domains × queries per domain × latency ÷ N; the figure to watch is how close it comes.
//
//   verifybench [ADDRESSES [DOMAINS [LATENCY_MS [PARALLEL]]]]   (defaults 20000 5000 20 32)

#include "testdnsserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int addresses = args.value(1, QStringLiteral("20000")).toInt();
    const int domains = args.value(2, QStringLiteral("5000")).toInt();
    const int latency = args.value(3, QStringLiteral("20")).toInt();
    const int parallel = args.value(4, QStringLiteral("32")).toInt();
    if (addresses <= 0 || domains <= 0 || latency < 0 || parallel <= 0) {
        std::fputs("usage: verifybench [ADDRESSES [DOMAINS [LATENCY_MS [PARALLEL]]]]\n", stderr);
        return 2;
    }

    // A mix like a collected list's: most domains with an MX whose exchange resolves, some with
    // only an address record, some gone.
    TestDnsServer dns;
    if (!dns.listen()) {
        std::fputs("verifybench: no port for the DNS server\n", stderr);
        return 1;
    }
    dns.setLatency(latency);
    int withMx = 0;
    for (int d = 0; d < domains; ++d) {
        const QString domain = QStringLiteral("d%1.bench.cn").arg(d);
        if (d % 10 < 8) {
            dns.addMx(domain, 10, QStringLiteral("mx.") + domain);
            dns.addA(QStringLiteral("mx.") + domain);
            ++withMx;
        } else if (d % 10 == 8) {
            dns.addA(domain);
        }
    }
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    {
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray text;
        for (int i = 0; i < addresses; ++i)
            text += QStringLiteral("user%1@d%2.bench.cn\n").arg(i).arg(i % domains).toLatin1();
        file.write(text);
    }
    const QString config = dir.filePath(QStringLiteral("empty.ini"));
    QFile(config).open(QIODevice::WriteOnly);

    QProcess cli;
    cli.setStandardOutputFile(dir.filePath(QStringLiteral("out.tsv")));
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(QELVO_CLI_PATH),
        { QStringLiteral("verify"), QStringLiteral("--config"), config, QStringLiteral("--dns-server"),
            dns.serverText(), QStringLiteral("--dns-parallel"), QString::number(parallel), list });
    QSignalSpy done(&cli, &QProcess::finished);
    if (!done.wait(600000)) {
        cli.kill();
        std::fputs("verifybench: qelvo-cli verify did not finish in 10 minutes\n", stderr);
        return 1;
    }
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);

    const double queries = double(dns.log().size());
    const double perDomain = queries / domains;
    const double bound = domains * perDomain * latency / 1000.0 / parallel;
    std::printf("addresses %d, domains %d (%d with MX), latency %d ms, %d in flight\n", addresses, domains, withMx,
        latency, parallel);
    std::printf("exit status %d\n", cli.exitCode());
    std::printf("queries %.0f, per domain %.2f\n", queries, perDomain);
    std::printf("wall %.2f s, bound %.2f s (domains x queries per domain x latency / in flight), %+.1f %%\n", wall,
        bound, (wall / bound - 1) * 100);
    std::printf("peak RSS of qelvo-cli verify %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    std::fputs(cli.readAllStandardError().right(400).constData(), stdout);
    return 0;
}
