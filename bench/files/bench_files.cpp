// `bench_files [--pages N] [--rounds N] [--cli PATH] [--write DIR]`: qelvo-cli extract addresses over files beside
// ripgrep, whole processes, on data it writes to a temporary folder:
//   - a folder of N saved pages (default 20,000, about 450 MB), GBK and UTF-8 by turns, against
//     `rg -o PAT DIR`, which also uses every core;
//   - one .warc.gz of N records (a gzip member per record) against `zcat F | rg -o PAT`.
// Each pair runs in turn, A B A B, and the ratio of the medians is printed with the throughput; the
// address counts of both sides are printed too (the pattern finds more, the pipeline fewer but right).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <random>
#include <zlib.h>

namespace {

const QString hanzi
    = QStringLiteral("的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过"
                     "子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都"
                     "两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重"
                     "邮件地址联系我们客服电话网站首页产品公司简介招聘信息版权所有");
const char* const users[] = { "info", "sales", "service", "zhang.wei", "li-na", "wang_fang", "hr", "kefu" };
const char* const domains[] = { "163.com", "qq.com", "sina.com.cn", "126.com", "example.cn", "sohu.net" };

QString page(int number, bool gbk, std::mt19937& rng)
{
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    QString html = QStringLiteral("<html><head><meta charset=%1><title>").arg(gbk ? u"gbk"_qs : u"utf-8"_qs);
    for (int i = 0; i < 12; ++i)
        html += hanzi[pick(int(hanzi.size()))];
    html += QStringLiteral("_%1</title></head><body>\n").arg(number);
    for (int p = 0; p < 72; ++p) {
        html += QStringLiteral("<p>");
        for (int i = 0; i < 120; ++i)
            html += hanzi[pick(int(hanzi.size()))];
        if (p % 12 == 0)
            html += QStringLiteral(" %1%2@%3 ")
                        .arg(QLatin1String(users[pick(8)]))
                        .arg(pick(1000))
                        .arg(QLatin1String(domains[pick(6)]));
        html += QStringLiteral("</p>\n");
    }
    return html + QStringLiteral("</body></html>\n");
}

QByteArray gzipMember(const QByteArray& bytes)
{
    z_stream z {};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(bytes.size()))) + 64, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

struct Timing {
    double seconds = 0;
    qsizetype lines = 0;
};

Timing run(const QString& program, const QStringList& args)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    process.waitForStarted();
    process.closeWriteChannel();
    qsizetype lines = 0;
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(1000);
        lines += process.readAllStandardOutput().count('\n');
    }
    lines += process.readAllStandardOutput().count('\n');
    return Timing { double(clock.nsecsElapsed()) / 1e9, lines };
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void compare(const char* what, qint64 bytes, int rounds, const QString& a, const QStringList& aArgs, const QString& b,
    const QStringList& bArgs)
{
    std::vector<double> as, bs;
    qsizetype aLines = 0, bLines = 0;
    run(a, aArgs); // warm the page cache
    for (int i = 0; i < rounds; ++i) {
        const Timing ta = run(a, aArgs);
        const Timing tb = run(b, bArgs);
        as.push_back(ta.seconds);
        bs.push_back(tb.seconds);
        aLines = ta.lines;
        bLines = tb.lines;
    }
    const double ma = median(as), mb = median(bs);
    std::printf("%s: %.0f MB\n  qelvo-cli %.3f s (%.0f MB/s, %lld rows)\n  rg        %.3f s (%.0f MB/s, %lld matches)\n"
                "  qelvo-cli is %.2fx rg's throughput (median of %d)\n",
        what, double(bytes) / 1e6, ma, double(bytes) / 1e6 / ma, static_cast<long long>(aLines), mb,
        double(bytes) / 1e6 / mb, static_cast<long long>(bLines), mb / ma, rounds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int pages = 20000;
    int rounds = 5;
    QString keep; // --write DIR: the data is written there and kept, nothing is timed
    QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/cli/qelvo-cli");
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == u"--pages")
            pages = args.at(i + 1).toInt();
        else if (args.at(i) == u"--rounds")
            rounds = args.at(i + 1).toInt();
        else if (args.at(i) == u"--cli")
            cli = args.at(i + 1);
        else if (args.at(i) == u"--write")
            keep = args.at(i + 1);
    }
    QTemporaryDir temporary;
    const QDir dir(keep.isEmpty() ? temporary.path() : keep);
    const QString folder = dir.filePath(QStringLiteral("pages"));
    QDir().mkpath(folder);
    const QString warc = dir.filePath(QStringLiteral("crawl.warc.gz"));
    QFile archive(warc);
    archive.open(QIODevice::WriteOnly);
    std::mt19937 rng(20240501);
    qint64 folderBytes = 0, warcBytes = 0;
    for (int i = 0; i < pages; ++i) {
        const bool gbk = i % 2 == 0;
        const QString text = page(i, gbk, rng);
        const QByteArray bytes = gbk ? QByteArray(QStringEncoder("GB18030")(text)) : text.toUtf8();
        const QString sub = folder + QStringLiteral("/%1").arg(i / 1000, 2, 10, QLatin1Char('0'));
        QDir().mkpath(sub);
        QFile file(sub + QStringLiteral("/p%1.html").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        folderBytes += bytes.size();
        const QByteArray http = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
            + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
        const QByteArray record = "WARC/1.1\r\nWARC-Type: response\r\nWARC-Target-URI: http://site"
            + QByteArray::number(i)
            + ".example/\r\nWARC-Date: 2024-05-01T00:00:00Z\r\nContent-Type: application/http; msgtype=response\r\n"
              "Content-Length: "
            + QByteArray::number(http.size()) + "\r\n\r\n" + http + "\r\n\r\n";
        archive.write(gzipMember(record));
        warcBytes += record.size();
    }
    archive.close();
    if (!keep.isEmpty())
        return 0;
    const QString pattern = QStringLiteral("(?-u)\\w+([-+.]\\w+)*@\\w+([-.]\\w+)*\\.\\w+([-.]\\w+)*");
    const QStringList rg { u"--no-config"_qs, u"-o"_qs, u"-i"_qs, u"--no-filename"_qs, u"--no-line-number"_qs,
        pattern };
    compare("folder of saved pages", folderBytes, rounds, cli,
        { u"extract"_qs, u"addresses"_qs, u"--recursive"_qs, folder }, QStringLiteral("rg"),
        rg + QStringList { folder });
    compare(".warc.gz (inflated size)", warcBytes, rounds, cli, { u"extract"_qs, u"addresses"_qs, warc },
        QStringLiteral("sh"),
        { u"-c"_qs,
            QStringLiteral("zcat '%1' | rg %2")
                .arg(warc, (rg.mid(0, 5) + QStringList { u"'"_qs + pattern + u"'"_qs }).join(u' ')) });
    return 0;
}
