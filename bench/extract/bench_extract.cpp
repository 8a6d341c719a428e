// Throughput of decoding and extraction over a generated HTML corpus with Chinese text, beside
// ripgrep running the same address pattern over the same corpus, measured in the same run.

#include "core/pagetext.h"
#include "core/textextract.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <random>

namespace {

constexpr qsizetype corpusTarget = 40 * 1000 * 1000; // UTF-8 bytes
constexpr int rounds = 3;

// Common characters, so that the GB18030 form is mostly two-byte GB2312 text.
const QString hanzi = QStringLiteral(
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方"
    "后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它"
    "合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条"
    "只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资"
    "邮件地址联系我们客服电话网站首页产品公司简介招聘信息版权所有");

const char* const words[] = { "info", "sales", "service", "zhang.wei", "li-na", "wang_fang", "hr", "support", "admin",
    "webmaster", "liu+news", "chen.jie-2008", "contact", "job", "kefu", "bd" };
const char* const domains[]
    = { "163.com", "qq.com", "sina.com.cn", "126.com", "example.cn", "mail.example.org", "yahoo.com.cn", "sohu.net" };
const char* const paths[] = { "index.html", "news/2008/08/page.shtml", "about.asp", "list.php?id=12&page=3",
    "cgi-bin/view.cgi", "show.aspx?cid=7", "~user/home.htm", "" };

QString latin(const char* s)
{
    return QString::fromLatin1(s);
}

QString makeCorpus()
{
    std::mt19937 rng(20080808);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    QString out;
    out.reserve(corpusTarget / 2);
    qsizetype utf8Size = 0;
    int page = 0;
    while (utf8Size < corpusTarget) {
        QString html = QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                      "charset=gb2312\">\r\n<title>");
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
            switch (pick(6)) {
            case 0:
                html += QStringLiteral("联系邮箱：") + latin(words[pick(16)]) + u'@' + latin(domains[pick(8)]);
                break;
            case 1:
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
            default:
                break;
            }
            html += QStringLiteral("</p></div>\r\n");
        }
        html += QStringLiteral("</body></html>\r\n");
        utf8Size += html.toUtf8().size();
        out += html;
    }
    return out;
}

qsizetype countLines(const QString& list)
{
    return list.count(QStringLiteral("\r\n"));
}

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

void report(const char* what, qsizetype bytes, double seconds, qsizetype matches)
{
    std::printf("%-34s %9.1f MB/s  %8.3f s  %9lld matches\n", what, double(bytes) / 1e6 / seconds, seconds,
        static_cast<long long>(matches));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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

    QString emails;
    s = best([&] { emails = ExtractEmails(text).value_or(QString()); });
    const qsizetype emailCount = countLines(emails);
    report("ExtractEmails", utf8.size(), s, emailCount);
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
    qsizetype rgCount = -1;
    s = best([&] {
        QProcess rg;
        rg.start(QStringLiteral("rg"), rgArgs);
        if (!rg.waitForStarted() || !rg.waitForFinished(-1) || rg.exitStatus() != QProcess::NormalExit) {
            rgCount = -1;
            return;
        }
        rgCount = rg.readAllStandardOutput().count('\n');
    });
    if (rgCount < 0) {
        std::printf("rg -o (same e-mail pattern): not run (is ripgrep installed?)\n");
    } else {
        report("rg -o, same e-mail pattern", utf8.size(), s, rgCount);
        std::printf("  rg and ExtractEmails %s\n", rgCount == emailCount ? "agree" : "DISAGREE");
    }
    return 0;
}
