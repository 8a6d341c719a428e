#include "fixtures.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

// The map and reduce steps through the real qelvo-cli: extract over parts of a folder, merge of what
// they wrote.
class TstCliMerge : public QObject {
    Q_OBJECT

private slots:
    void merge_data();
    void merge();
    void mapThenReduceEqualsOneRun();
    void sessionResumesAfterKill();
    void sessionRefusals();
};

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run cli(const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    process.start(QStringLiteral(QELVO_CLI), args);
    Run run;
    if (!process.waitForStarted())
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TstCliMerge::merge_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    const QByteArray rows
        = "a@x.cn\ttext\tT1\tfile:///1\t#page=1\n"
          "B@x.cn\tspelled\tT2\tfile:///2\t\n"
          "A@X.CN\ttext\tT3\tfile:///3\t#page=9\n"
          "{\"address\":\"b@x.cn\",\"foundBy\":\"text\",\"title\":\"J\",\"source\":\"s\",\"locator\":\"\"}\n"
          "c@x.cn\ttext\n";
    QTest::newRow("first provenance, sightings counted")
        << QStringList {} << rows << 0
        << QByteArray(
               "a@x.cn\ttext\tT1\tfile:///1\t#page=1\t2\nB@x.cn\tspelled\tT2\tfile:///2\t\t2\nc@x.cn\ttext\t\t\t\t1\n");
    QTest::newRow("json lines, merged again keeps the count")
        << QStringList { u"--format=jsonl"_qs }
        << QByteArray("{\"address\":\"a@x.cn\",\"sightings\":3}\n{\"address\":\"A@x.cn\",\"sightings\":2}\n") << 0
        << QByteArray("{\"address\":\"a@x.cn\",\"sightings\":5}\n");
    QTest::newRow("a line that is not a row")
        << QStringList {} << QByteArray("a@x.cn\ttext\nnot a row\n") << 1 << QByteArray("a@x.cn\ttext\t\t\t\t1\n");
    QTest::newRow("unknown format") << QStringList { u"--format"_qs, u"xml"_qs } << QByteArray() << 2 << QByteArray();
    QTest::newRow("missing file") << QStringList { u"/nonexistent/rows.tsv"_qs } << QByteArray() << 1 << QByteArray();
}

void TstCliMerge::merge()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    const Run run = cli(QStringList { u"merge"_qs } + args, input);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, output);
    QCOMPARE(run.err.isEmpty(), exitCode == 0);
}

void TstCliMerge::mapThenReduceEqualsOneRun()
{
    // A folder of web archives and pages, mapped in two parts and reduced, gives what one run gives.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        QByteArray records;
        for (int r = 0; r < 3; ++r) {
            const QByteArray page = "<title>P" + QByteArray::number(i) + "</title>u"
                + QByteArray::number((i * 3 + r) % 10) + "@example.cn";
            records += Fixtures::gzip(
                Fixtures::warcRecord("response", "http://h/" + QByteArray::number(r), "2024-01-01T00:00:00Z",
                    "application/http; msgtype=response", Fixtures::httpResponse(200, "text/html", page)));
        }
        const QString path = dir.filePath(QStringLiteral("c%1.warc.gz").arg(i, 2, 10, QLatin1Char('0')));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(records);
        paths.append(path);
    }
    const Run whole = cli(QStringList { u"extract"_qs, u"addresses"_qs, u"--format=jsonl"_qs, dir.path() });
    QCOMPARE(whole.exitCode, 0);
    const Run first = cli(QStringList { u"extract"_qs, u"addresses"_qs, u"--format=jsonl"_qs } + paths.mid(0, 6));
    const Run second = cli(QStringList { u"extract"_qs, u"addresses"_qs, u"--format=jsonl"_qs } + paths.mid(6));
    QCOMPARE(first.out + second.out, whole.out);
    const QString parts = dir.filePath(u"parts"_qs);
    QVERIFY(QDir().mkpath(parts));
    for (const auto& [name, bytes] :
        { std::pair { u"1.jsonl"_qs, first.out }, std::pair { u"2.jsonl"_qs, second.out } }) {
        QFile file(parts + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const Run reduced = cli({ u"merge"_qs, parts + u"/1.jsonl"_qs, parts + u"/2.jsonl"_qs });
    const Run oneRun = cli({ u"merge"_qs }, whole.out);
    QCOMPARE(reduced.exitCode, 0);
    QCOMPARE(reduced.out, oneRun.out);
    QCOMPARE(reduced.out.count('\n'), 10);
    QVERIFY(reduced.out.startsWith("u0@example.cn\ttext\tP0\thttp://h/0\t#record=1 2024-01-01T00:00:00Z\t"));
}

namespace {

// A folder of `count` pages with a few addresses each, a PDF and an e-mail with locators, and a file that
// cannot be read, so that rows, locators and problems all have to come back from the session.
void makeFolder(const QString& dir, int count)
{
    const QByteArray filler = QByteArray("<p>nothing to see here</p>\n").repeated(200);
    for (int i = 0; i < count; ++i) {
        QByteArray page = "<title>T" + QByteArray::number(i) + "</title>" + filler;
        for (int a = 0; a < 8; ++a)
            page += "<p>u" + QByteArray::number(i) + '.' + QByteArray::number(a) + "@example.cn</p>";
        QFile file(dir + QStringLiteral("/p%1.html").arg(i, 5, 10, QLatin1Char('0')));
        if (file.open(QIODevice::WriteOnly))
            file.write(page);
    }
    QFile pdf(dir + u"/p00100.pdf"_qs);
    if (pdf.open(QIODevice::WriteOnly))
        pdf.write(Fixtures::pdf({ u"one@example.cn"_qs, u"two@example.cn"_qs }, u"PDF"_qs));
    QFile mail(dir + u"/p00200.eml"_qs);
    if (mail.open(QIODevice::WriteOnly))
        mail.write("From: m@example.cn\r\nMessage-ID: <id\t1@x>\r\nSubject: S\r\n\r\nbody b@example.cn\r\n");
    QFile bad(dir + u"/p00300.txt"_qs);
    if (bad.open(QIODevice::WriteOnly))
        bad.write(QByteArray(4096, '\0'));
}

} // namespace

void TstCliMerge::sessionResumesAfterKill()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(u"pages"_qs);
    QVERIFY(QDir().mkpath(folder));
    makeFolder(folder, 4000);
    const QStringList args { u"extract"_qs, u"addresses"_qs, u"--format=jsonl"_qs, folder };
    const Run whole = cli(args);
    QCOMPARE(whole.exitCode, 1); // the file that cannot be read
    QVERIFY(whole.out.contains("\"locator\":\"#page=1\""));
    QCOMPARE(whole.err.count('\n'), 1);

    // Killed once some files are done, then run again with the same command: the whole run's rows and
    // problems, as if nothing had happened.
    const QString session = dir.filePath(u"run.db"_qs);
    const QStringList withSession = args + QStringList { u"--session"_qs, session };
    QProcess killed;
    killed.start(QStringLiteral(QELVO_CLI), withSession);
    QVERIFY(killed.waitForStarted());
    QVERIFY(killed.waitForReadyRead(60000));
    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished(60000));
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);

    const Run resumed = cli(withSession);
    QVERIFY2(resumed.err.startsWith("session: going on at "), resumed.err.constData());
    QCOMPARE(resumed.exitCode, 1);
    QCOMPARE(resumed.out, whole.out);
    QCOMPARE(resumed.err.mid(resumed.err.indexOf('\n') + 1), whole.err);

    // A run that is complete only writes its rows again.
    const Run again = cli(withSession);
    QCOMPARE(again.exitCode, 1);
    QCOMPARE(again.out, whole.out);
    QCOMPARE(again.err, whole.err);
}

void TstCliMerge::sessionRefusals()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(u"pages"_qs);
    QVERIFY(QDir().mkpath(folder));
    makeFolder(folder, 3);
    const QString session = dir.filePath(u"run.db"_qs);
    QCOMPARE(cli({ u"extract"_qs, u"addresses"_qs, folder, u"--session"_qs, session }).exitCode, 1);
    // Another list of files, standard input, a file that is no session: refused and left alone.
    QFile extra(folder + u"/p00001a.html"_qs);
    QVERIFY(extra.open(QIODevice::WriteOnly));
    extra.write("x@example.cn");
    extra.close();
    const Run other = cli({ u"extract"_qs, u"addresses"_qs, folder, u"--session"_qs, session });
    QCOMPARE(other.exitCode, 2);
    QVERIFY(other.out.isEmpty());
    QCOMPARE(cli({ u"extract"_qs, u"addresses"_qs, u"-"_qs, u"--session"_qs, dir.filePath(u"s2.db"_qs) }).exitCode, 2);
    const QString text = dir.filePath(u"notes.txt"_qs);
    QFile notes(text);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("my notes\n");
    notes.close();
    QCOMPARE(cli({ u"extract"_qs, u"addresses"_qs, folder, u"--session"_qs, text }).exitCode, 2);
    QCOMPARE(readAll(text), QByteArray("my notes\n"));
    // A session of a scan is not one of extract.
    QCOMPARE(cli({ u"scan"_qs, u"--session"_qs, session }).exitCode, 2);
    // --session is only for reading files.
    QCOMPARE(cli({ u"extract"_qs, u"emails"_qs, u"--session"_qs, session }).exitCode, 2);
}

QTEST_GUILESS_MAIN(TstCliMerge)
#include "tst_climerge.moc"
