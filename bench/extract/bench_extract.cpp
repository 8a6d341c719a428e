// Throughput of decoding and extraction over a generated HTML corpus with Chinese text, beside
// ripgrep running the same address pattern over the same corpus, measured in the same run.
// `bench_extract [ROUNDS]`: the address figures are the best of ROUNDS (default 7) runs, ours and
// ripgrep's taking turns, so that a burst of load on the machine falls on both alike.
// `bench_extract --write-gbk FILE [MB]`: writes MB (default 320) megabytes of the corpus's pages in GB18030
// to FILE, for timing `qelvo-cli extract addresses --charset GB18030 FILE` beside `rg -o` (see README): at
// that size the reading, not the program's start, is what the time measures. It also checks that the rows
// found on the bytes equal those of the whole decoded text.

#include "charset/bytestotext.h"
#include "charset/pagedecode.h"
#include "extract/addressextract.h"
#include "extract/byteaddresses.h"
#include "extract/pagetext.h"
#include "extract/textextract.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <random>
#include <sys/resource.h>

namespace {

// makeCorpus adds whole pages until this is reached, so the corpus ends up slightly larger, by
// less than one page.
constexpr qsizetype corpusTarget = 40 * 1000 * 1000; // UTF-8 bytes
// Runs per figure in best(); the race against ripgrep has its own count, which the command line
// can change.
constexpr int rounds = 3;
constexpr int defaultRaceRounds = 7;

// Common characters, so that the GB18030 form is mostly two-byte GB2312 text.
const QString hanzi = QStringLiteral(
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方"
    "后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它"
    "合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条"
    "只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资"
    "邮件地址联系我们客服电话网站首页产品公司简介招聘信息版权所有");

// makeCorpus picks from this table with pick(16), and from domains and paths with pick(8). Those
// counts are literals: an entry added here is not used until they change, and an entry removed
// makes them read past the end.
const char* const words[] = { "info", "sales", "service", "zhang.wei", "li-na", "wang_fang", "hr", "support", "admin",
    "webmaster", "liu+news", "chen.jie-2008", "contact", "job", "kefu", "bd" };
const char* const domains[]
    = { "163.com", "qq.com", "sina.com.cn", "126.com", "example.cn", "mail.example.org", "yahoo.com.cn", "sohu.net" };
// Hidden addresses and asset names as real pages write them, in the share they have there: rare.
const char* const hidden[] = {
    "<a href=\"/cdn-cgi/l/email-protection#5a33343c351a3f223b372a363f74393537\"><span class=\"__cf_email__\" "
    "data-cfemail=\"5a33343c351a3f223b372a363f74393537\">[email&#160;protected]</span></a>",
    "&#115;&#97;&#108;&#101;&#115;&#64;corp.cn",
    "<a href=\"mailto:hr%40corp.com.cn?subject=%E5%BA%94%E8%81%98\">",
    "kefu(at)qq(dot)com",
    "abc#163.com\xef\xbc\x88\xe8\xaf\xb7\xe6\x8a\x8a#\xe6\x8d\xa2\xe6\x88\x90@\xef\xbc\x89",
    "service\xef\xbc\xa0sina.com",
    "<img src=\"/img/logo@2x.png\"><img src=\"/img/banner@3x.jpg\">",
    "<script src=\"/js/jquery@3.6.0.min.js\"></script>",
};
const char* const paths[] = { "index.html", "news/2008/08/page.shtml", "about.asp", "list.php?id=12&page=3",
    "cgi-bin/view.cgi", "show.aspx?cid=7", "~user/home.htm", "" };

QString latin(const char* s)
{
    return QString::fromLatin1(s);
}

// Builds the pages from a fixed seed, so repeated calls in one program give the same text;
// writeGbk and the comparisons between decoders rely on that. The calls of pick share one
// generator, so adding or removing a call changes everything generated after it.
QString makeCorpus()
{
    std::mt19937 rng(20080808);
    // A plain modulo of the generator's output gives 0 to n - 1. The standard fixes mt19937's
    // sequence but not how uniform_int_distribution maps it, so the latter could give another
    // corpus with another library.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    QString out;
    // Counted in UTF-16 units, not bytes: a Chinese character here is one unit but three bytes of
    // UTF-8, so half the byte target is a fair guess at the length.
    out.reserve(corpusTarget / 2);
    qsizetype utf8Size = 0;
    int page = 0;
    while (utf8Size < corpusTarget) {
        QString html = QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                      "charset=gb2312\">\r\n<title>");
        // The limit is drawn anew at each test, so a title has 8 to 19 characters, and the long
        // ones are rare. Storing the limit first, as is done for the paragraphs, would shift the
        // generator and change the corpus.
        for (int i = 0; i < 8 + pick(12); ++i)
            html += hanzi[pick(int(hanzi.size()))];
        html += QStringLiteral("_第%1页</title></head>\r\n<body>\r\n").arg(page++);
        const int paragraphs = 10 + pick(20);
        for (int p = 0; p < paragraphs; ++p) {
            html += QStringLiteral("<div class=\"c%1\"><p>").arg(pick(9));
            const int length = 40 + pick(200);
            for (int i = 0; i < length; ++i) {
                html += hanzi[pick(int(hanzi.size()))];
                if (pick(25) == 0)
                    html += pick(2) ? u'，' : u'。';
            }
            // Six equal chances: four kinds of content, and case 5 falls to the default and adds
            // nothing. Case 4 draws again and adds a hidden address or asset name one time in
            // four, so about 1 paragraph in 24 has one.
            switch (pick(6)) {
            case 0:
                html += QStringLiteral("联系邮箱：") + latin(words[pick(16)]) + u'@' + latin(domains[pick(8)]);
                break;
            case 1:
                // The number after the word, 0 to 999, makes many distinct addresses out of few
                // words, so that the corpus isn't a handful of addresses repeated.
                html += QStringLiteral("<a href=\"mailto:") + latin(words[pick(16)]) + QString::number(pick(1000))
                    + u'@' + latin(domains[pick(8)]) + QStringLiteral("\">写信</a>");
                break;
            case 2:
                html += QStringLiteral("<a href=\"http://www.site") + QString::number(pick(5000)) + u'.'
                    + latin(domains[pick(8)]) + u'/' + latin(paths[pick(8)]) + QStringLiteral("\">详情</a>");
                break;
            case 3:
                html += QStringLiteral("网址 https://bbs") + QString::number(pick(99)) + QStringLiteral(".example.cn/t")
                    + QString::number(pick(100000)) + QStringLiteral(" 电话 010-")
                    + QString::number(60000000 + pick(9999999));
                break;
            case 4:
                // Decoded as UTF-8, unlike the other tables, because some entries hold full-width
                // characters as escaped bytes.
                if (pick(4) == 0)
                    html += QString::fromUtf8(hidden[pick(int(std::size(hidden)))]);
                break;
            default:
                break;
            }
            html += QStringLiteral("</p></div>\r\n");
        }
        html += QStringLiteral("</body></html>\r\n");
        // The page is converted just to measure it, since html.size() would count UTF-16 units and
        // the target is in bytes.
        utf8Size += html.toUtf8().size();
        out += html;
    }
    return out;
}

// Cuts the input before each marker, so a page runs from its own marker up to the next one, and
// the last page runs to the end. Input without a further marker comes back as one page. The pages
// are views into the input, which must outlive them.
template <typename View, typename Needle> QList<View> splitPages(View all, Needle marker)
{
    QList<View> pages;
    qsizetype from = 0;
    // The search starts at 1 because the corpus begins with a marker; starting at 0 would yield an
    // empty first page.
    for (qsizetype next = all.indexOf(marker, 1); next >= 0; next = all.indexOf(marker, next + 1)) {
        pages.append(all.sliced(from, next - from));
        from = next;
    }
    pages.append(all.sliced(from));
    return pages;
}

// User plus system time. For children the kernel counts just those that have ended and been waited
// for, so a child still running adds nothing.
double processSeconds(bool children)
{
    rusage usage {};
    getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The best wall time and the best processor time of the runs given to it.
struct Best {
    double wall = 1e300;
    double cpu = 1e300;

    // Runs the work once and lowers each minimum on its own, so the wall and processor figures may
    // come from different rounds. With child set, run must wait for its process before it returns,
    // or the difference misses that process's time.
    void time(const std::function<void()>& run, bool child = false)
    {
        const double cpuStart = processSeconds(child);
        QElapsedTimer timer;
        timer.start();
        run();
        wall = std::min(wall, double(timer.nsecsElapsed()) / 1e9);
        cpu = std::min(cpu, processSeconds(child) - cpuStart);
    }
};

// Counts line ends, so a last row without one would not be counted.
qsizetype countLines(const QString& list)
{
    return list.count(QStringLiteral("\r\n"));
}

// Wall time alone, for the figures that have no rival in the race. What run stores in captured
// variables is left from the last round, which is what the callers then check or count.
double best(const std::function<void()>& run)
{
    double fastest = 1e300;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        fastest = std::min(fastest, double(timer.nsecsElapsed()) / 1e9);
    }
    return fastest;
}

// With 40,000,000 bytes in 0.5 s this prints 80.0 MB/s: a megabyte is 10^6 bytes here.
void report(const char* what, qsizetype bytes, double seconds, qsizetype matches)
{
    std::printf("%-34s %9.1f MB/s  %8.3f s  %9lld matches\n", what, double(bytes) / 1e6 / seconds, seconds,
        static_cast<long long>(matches));
}

} // namespace

int writeGbk(const QString& path, qsizetype megabytes)
{
    const qsizetype target = megabytes * 1000 * 1000;
    QByteArray gb;
    // The corpus is the same at every call: its pages repeat until the size is reached.
    const QByteArray pages = QStringEncoder("GB18030")(makeCorpus());
    gb.reserve(target + pages.size());
    while (gb.size() < target)
        gb += pages;
    gb.truncate(gb.lastIndexOf("<html>", target));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(gb) != gb.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    const std::optional<PageDecoding> decoding = decodingForLabel("GB18030");
    QElapsedTimer timer;
    timer.start();
    const QList<FoundAddress> onBytes = extractAddressesFromBytes(gb, *decoding, false);
    const double bytesSeconds = double(timer.nsecsElapsed()) / 1e9;
    timer.restart();
    const QList<FoundAddress> whole = extractAddressesFromWholeText(gb, *decoding, false);
    const double wholeSeconds = double(timer.nsecsElapsed()) / 1e9;
    QSet<QString> distinct;
    for (const FoundAddress& row : whole)
        distinct.insert(row.address.toLower());
    std::printf("%s: %.1f MB of GB18030, %lld rows, %lld distinct addresses; on the bytes %.3f s, whole text "
                "%.3f s: rows %s\n",
        qPrintable(path), double(gb.size()) / 1e6, static_cast<long long>(whole.size()),
        static_cast<long long>(distinct.size()), bytesSeconds, wholeSeconds, onBytes == whole ? "equal" : "DIFFER");
    return onBytes == whole ? 0 : 1;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--write-gbk")
        return writeGbk(QString::fromLocal8Bit(argv[2]), argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 320);
    const QString text = makeCorpus();
    const QByteArray utf8 = text.toUtf8();
    const QByteArray gb = QStringEncoder("GB18030")(text);
    std::printf("corpus: %.1f MB as UTF-8, %.1f MB as GB18030, %lld UTF-16 code units (best of %d runs)\n",
        double(utf8.size()) / 1e6, double(gb.size()) / 1e6, static_cast<long long>(text.size()), rounds);

    QString decoded;
    double s = best([&] { decoded = BytesToText(gb, QStringLiteral("GB2312")).value_or(QString()); });
    report("BytesToText GB2312 (GB18030)", gb.size(), s, decoded == text ? 1 : 0);
    s = best([&] { decoded = BytesToText(utf8, QStringLiteral("UTF-8")).value_or(QString()); });
    report("BytesToText UTF-8", utf8.size(), s, decoded == text ? 1 : 0);
    std::printf("  (for decoding, \"matches\" is 1 when the text came back intact)\n");

    QString links;
    s = best([&] { links = ExtractLinks(text).value_or(QString()); });
    report("ExtractLinks", utf8.size(), s, countLines(links));
    QString meta;
    s = best([&] { meta = RegExpTesthtml(text); });
    report("RegExpTesthtml", utf8.size(), s, countLines(meta));

    // The per-page path of a scan: decode a page, probe its charset, cut its title, take its addresses.
    const qsizetype pageSize = 20 * 1024;
    const qsizetype pages = std::min<qsizetype>(2000, gb.size() / pageSize);
    qsizetype found = 0;
    s = best([&] {
        found = 0;
        for (qsizetype p = 0; p < pages; ++p) {
            const QString page = BytesToText(gb.mid(p * pageSize, pageSize), QStringLiteral("GB2312")).value();
            found += RegExpTesthtml(page).size();
            found += body(page, QStringLiteral(R"(<title>[\s\S]*?/title>)"), true).size();
            found += countLines(ExtractEmails(page).value_or(QString()));
        }
    });
    std::printf("%-34s %9.1f us per 20 KB page (%lld pages)\n", "page: decode+probe+title+emails",
        s * 1e6 / double(pages), static_cast<long long>(pages));

    QTemporaryDir dir;
    const QString corpusPath = dir.filePath(QStringLiteral("corpus.html"));
    QFile file(corpusPath);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(utf8) != utf8.size()) {
        std::fprintf(stderr, "cannot write the corpus to a temporary directory\n");
        return 1;
    }
    file.close();
    // ripgrep's \w is Unicode unless (?-u) turns that off; the pattern is otherwise the same.
    const QStringList rgArgs { QStringLiteral("--no-config"), QStringLiteral("-o"), QStringLiteral("-i"),
        QStringLiteral("--no-filename"), QStringLiteral("--no-line-number"),
        QStringLiteral(R"((?-u)\w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)*)"), corpusPath };

    // The pipeline runs page by page, as the scans run it (a page's hint for "#" holds for that page
    // only); the pages are the corpus's <html> documents, its UTF-16 text and its GB18030 bytes alike.
    const QList<QStringView> pageViews = splitPages(QStringView(text), u"<html>");
    const QList<QByteArrayView> gbPages = splitPages(QByteArrayView(gb), QByteArrayView("<html>"));

    // The race: ours and ripgrep's in turns, each figure the best of its rounds, in wall time and in
    // processor time (ripgrep's from the rusage of the reaped child).
    const int raceRounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : defaultRaceRounds;
    Best literal, pipeline, decodedPipeline, bytesPipeline, rg;
    qsizetype emailCount = 0, rowCount = 0, hiddenCount = 0, decodedRows = 0, bytesRows = 0, rgCount = -1;
    for (int r = 0; r < raceRounds; ++r) {
        literal.time([&] { emailCount = countLines(ExtractEmails(text).value_or(QString())); });
        pipeline.time([&] {
            rowCount = hiddenCount = 0;
            for (const QStringView page : pageViews) {
                const QList<FoundAddress> rows = extractAddresses(page);
                rowCount += rows.size();
                hiddenCount += std::count_if(
                    rows.cbegin(), rows.cend(), [](const FoundAddress& a) { return a.foundBy != u"text"; });
            }
        });
        decodedPipeline.time([&] {
            decodedRows = 0;
            for (const QByteArrayView page : gbPages)
                decodedRows += extractAddresses(decodePage(page.toByteArray(), QByteArray()).text).size();
        });
        bytesPipeline.time([&] {
            bytesRows = 0;
            for (const QByteArrayView page : gbPages) {
                const QByteArray body = page.toByteArray();
                bytesRows += extractAddressesFromBytes(body, choosePageDecoding(body, QByteArray()), false).size();
            }
        });
        rg.time(
            [&] {
                QProcess process;
                process.start(QStringLiteral("rg"), rgArgs);
                if (!process.waitForStarted() || !process.waitForFinished(-1)
                    || process.exitStatus() != QProcess::NormalExit) {
                    rgCount = -1;
                    return;
                }
                rgCount = process.readAllStandardOutput().count('\n');
            },
            true);
    }
    std::printf(
        "address race, best of %d rounds taken in turns (wall time; processor time in brackets):\n", raceRounds);
    auto race = [&](const char* what, const Best& b, qsizetype matches) {
        std::printf("%-34s %9.1f MB/s  %8.3f s  (%7.1f MB/s  %8.3f s)  %9lld matches\n", what,
            double(utf8.size()) / 1e6 / b.wall, b.wall, double(utf8.size()) / 1e6 / b.cpu, b.cpu,
            static_cast<long long>(matches));
    };
    race("ExtractEmails (literal)", literal, emailCount);
    race("extractAddresses (pipeline)", pipeline, rowCount);
    std::printf("  %lld pages; %lld rows hidden ones, %lld pattern matches dropped by the domain rule\n",
        static_cast<long long>(pageViews.size()), static_cast<long long>(hiddenCount),
        static_cast<long long>(emailCount - (rowCount - hiddenCount)));
    race("decodePage (GB18030) + pipeline", decodedPipeline, decodedRows);
    race("pipeline on the bytes (GB18030)", bytesPipeline, bytesRows);
    if (rgCount < 0) {
        std::printf("rg -o (same e-mail pattern): not run (is ripgrep installed?)\n");
        return 0;
    }
    race("rg -o, same e-mail pattern", rg, rgCount);
    std::printf("  rg and ExtractEmails %s\n", rgCount == emailCount ? "agree" : "DISAGREE");
    std::printf("throughput over rg's, wall (processor): literal %.2fx (%.2fx), pipeline %.2fx (%.2fx), "
                "decode + pipeline %.2fx (%.2fx), on the bytes %.2fx (%.2fx)\n",
        rg.wall / literal.wall, rg.cpu / literal.cpu, rg.wall / pipeline.wall, rg.cpu / pipeline.cpu,
        rg.wall / decodedPipeline.wall, rg.cpu / decodedPipeline.cpu, rg.wall / bytesPipeline.wall,
        rg.cpu / bytesPipeline.cpu);
    return 0;
}
