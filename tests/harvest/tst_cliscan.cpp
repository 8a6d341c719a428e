#include "cli/clicommand.h"
#include "cli/clioutput.h"
#include "cli/clirun.h"
#include "cli/clitaskchoice.h"
#include "clirunner.h"
#include "tasks/taskfile.h"
#include "testhttpserver.h"
#include "testproxy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <vector>

using Response = TestHttpServer::Response;

namespace {

// Runs qelvo-cli scan while this process's event loop serves the pages. These cases are about
// pages read as Qelvo 1.0 read them, so they ask for the literal mode.
CliRun runScan(const QStringList& args, const QByteArray& input = {})
{
    // Callers pass just what follows the command name. A case about the default reading has to
    // call runCli itself, since --literal cannot be taken back out here.
    return runCli(QStringLiteral(QELVO_CLI_PATH), QStringList { u"scan"_qs, u"--literal"_qs } + args, input);
}

// Splits output into lines and drops the one empty piece that a final newline leaves: "a\nb\n"
// gives two lines, and empty output gives an empty list. A blank line in the middle, or a second
// newline at the end, still counts, so size checks notice stray blank lines.
QStringList lines(const QByteArray& bytes)
{
    QStringList out = QString::fromUtf8(bytes).split(u'\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace

class tst_CliScan : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void tsvEscapes_data();
    void tsvEscapes();
    void runOptionsParse_data();
    void runOptionsParse();
    void commandRules_data();
    void commandRules();

    void rowsInBothFormats_data();
    void rowsInBothFormats();
    void defaultModeReadsThePipeline();
    void exportFileAndUrlsFromStdin();
    void sitesScanAndTimeout();
    void tasksOfATaskFile();
    void badArguments_data();
    void badArguments();
    void unreadableUrlFileFails();
    void outcomeLog_data();
    void outcomeLog();
    void scanSectionUnderTheCommandLine();
    void malformedConfigRefusedByEveryCommand_data();
    void malformedConfigRefusedByEveryCommand();
    void badUrlsRefusedBeforeAnyFetch_data();
    void badUrlsRefusedBeforeAnyFetch();
    void badLinesOfAUrlListLeftOut();
    void internationalHostFetchedAsPunycode();
    void schemelessUrlsReadAsHttp();
    void largePageReadToTheLimit_data();
    void largePageReadToTheLimit();
    void filtersDropRowsOfEveryRun_data();
    void filtersDropRowsOfEveryRun();
    void exportPathCheckedBeforeTheRun_data();
    void exportPathCheckedBeforeTheRun();
    void contactPagesInTheLog();
    void undeclaredCharsetsAndScriptsInTheLog();
    void sessionResumesAfterKill_data();
    void sessionResumesAfterKill();
    void sessionWithAnotherListRefused();
    void sessionReadAnotherWayRefused();
    void siteRunCountsSurviveKills();
    void endSignalKeepsTheRowsSoFar_data();
    void endSignalKeepsTheRowsSoFar();
    void failedPagesNamedAfterTheFirstTwenty();
    void sameRowsOnEveryNumberOfFetchThreads_data();
    void sameRowsOnEveryNumberOfFetchThreads();

private:
    // Listens for the whole test run and answers from this process's event loop, so a case that
    // blocks the loop while the program is fetching leaves its pages unanswered.
    TestHttpServer m_server;
    // The addresses of /a and /b, in that order. Many expected results rest on the order and on
    // the three distinct addresses the two pages hold together.
    QStringList m_urls;
};

void tst_CliScan::initTestCase()
{
    QVERIFY(m_server.listen());
    // After C++ escaping the title holds a real tab and one backslash, the characters that would
    // break a TSV row if they were written as they are.
    m_server.route("/a", Response::ok("<title>Tab\there\\x</title> a@x.cn b@x.cn"));
    m_server.route("/b", Response::ok("<title>B</title> a@x.cn c@x.cn"));
    m_urls = QStringList { m_server.url("/a"), m_server.url("/b") };
}

void tst_CliScan::tsvEscapes_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << u"标题 a"_qs << u"标题 a"_qs;
    // Backslash, tab, carriage return and line feed each become two visible characters. The
    // backslash has to be doubled as well, or an escaped tab could not be told from a backslash
    // followed by the letter t.
    QTest::newRow("controls") << u"a\\b\tc\rd\ne"_qs << u"a\\\\b\\tc\\rd\\ne"_qs;
    QTest::newRow("empty") << QString() << QString();
}

void tst_CliScan::tsvEscapes()
{
    QFETCH(QString, field);
    QFETCH(QString, escaped);
    QCOMPARE(Cli::tsvEscape(field), escaped);
}

// Rows for the run options of scan. The parallel and rest columns are compared only where ok is
// true, so the refused rows hold fillers there.
void tst_CliScan::runOptionsParse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("parallel");
    QTest::addColumn<QStringList>("rest");
    QTest::newRow("defaults") << QStringList { u"u"_qs } << true << 16 << QStringList { u"u"_qs };
    // Mixes --name=value with --name value and puts a URL between options: u and v must both come
    // out as positional arguments, in the order given, while 5 and jsonl are taken as option
    // values.
    QTest::newRow("both spellings") << QStringList { u"--parallel=16"_qs, u"u"_qs, u"--timeout"_qs, u"5"_qs,
        u"--format"_qs, u"jsonl"_qs, u"v"_qs }
                                    << true << 16 << QStringList { u"u"_qs, u"v"_qs };
    QTest::newRow("zero") << QStringList { u"--parallel"_qs, u"0"_qs } << false << 0 << QStringList();
    QTest::newRow("not a number") << QStringList { u"--timeout"_qs, u"x"_qs } << false << 0 << QStringList();
    QTest::newRow("missing value") << QStringList { u"--export"_qs } << false << 0 << QStringList();
    QTest::newRow("bad format") << QStringList { u"--format=csv"_qs } << false << 0 << QStringList();
}

// Checks the two stages in turn: the command parses the arguments, then RunOptions reads its
// values from the parser. A refused row may fail at either stage.
void tst_CliScan::runOptionsParse()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(int, parallel);
    QFETCH(QStringList, rest);
    Cli::Command command(u"scan"_qs, QString());
    Cli::RunOptions::addTo(command);
    Cli::RunOptions options;
    QString error;
    // parse returns an exit status when the command must stop and nothing when it may go on, so an
    // empty result is the success case.
    const bool parsed = !command.parse(args).has_value();
    QCOMPARE(parsed && options.readFrom(command.parser(), &error), ok);
    // If parse itself stopped the command, readFrom did not run and error is still empty, so the
    // text is checked only after a successful parse. There a refusal must come with a message and
    // a success without one.
    if (parsed)
        QCOMPARE(error.isEmpty(), ok);
    if (ok) {
        QCOMPARE(options.scan.parallel, parallel);
        QCOMPARE(command.parser().positionalArguments(), rest);
    }
}

// The rules every command shares, shown with the task options of scan and tasks expand.
void tst_CliScan::commandRules_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status"); // -1: the command goes on
    QTest::addColumn<QList<int>>("tasks");
    QTest::addColumn<QStringList>("words");
    using Ints = QList<int>;
    // One --task takes several values until the next option. The numbers keep the order given, 3
    // before 1, and are not sorted.
    QTest::newRow("several values after --task")
        << QStringList { u"--task"_qs, u"3"_qs, u"1"_qs, u"--all"_qs } << -1 << Ints { 3, 1 } << QStringList();
    // The bare 2 after --task=3 still belongs to the list, and a second --task adds to it rather
    // than replacing it, which gives 3, 2, 1.
    QTest::newRow("repeated and with =") << QStringList { u"--task=3"_qs, u"2"_qs, u"--task"_qs, u"1"_qs } << -1
                                         << Ints { 3, 2, 1 } << QStringList();
    // --file takes a single value, f, and ends the task list, so the u after it is a positional
    // word and not a task.
    QTest::newRow("another option ends the list") << QStringList { u"--task"_qs, u"3"_qs, u"--file"_qs, u"f"_qs,
        u"u"_qs } << -1 << Ints { 3 } << QStringList { u"u"_qs };
    // After -- nothing is an option: --all becomes a plain word, and it is not read as a task
    // number either.
    QTest::newRow("-- ends the list") << QStringList { u"--task"_qs, u"3"_qs, u"--"_qs, u"--all"_qs } << -1
                                      << Ints { 3 } << QStringList { u"--all"_qs };
    // Help gives status 0 even though an unknown option stands before it, so the parser may not
    // stop at the first mistake it meets.
    QTest::newRow("help wins") << QStringList { u"--bogus"_qs, u"--help"_qs } << 0 << Ints() << QStringList();
    QTest::newRow("unknown option") << QStringList { u"--bogus=1"_qs } << 2 << Ints() << QStringList();
    QTest::newRow("unknown short option") << QStringList { u"-x"_qs } << 2 << Ints() << QStringList();
    QTest::newRow("missing value") << QStringList { u"--file"_qs } << 2 << Ints() << QStringList();
    QTest::newRow("value on a flag") << QStringList { u"--all=1"_qs } << 2 << Ints() << QStringList();
}

void tst_CliScan::commandRules()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QList<int>, tasks);
    QFETCH(QStringList, words);
    Cli::Command command(u"scan"_qs, QString());
    Cli::TaskChoice::addTo(command);
    // value_or(-1) turns "the command goes on" into a number that cannot be an exit status, so
    // both outcomes fit in one column.
    QCOMPARE(command.parse(args).value_or(-1), status);
    // A stopped command has no valid choice to read. The tasks and words columns are fillers in
    // those rows.
    if (status >= 0)
        return;
    Cli::TaskChoice choice;
    QString error;
    QVERIFY2(choice.readFrom(command.parser(), &error), qPrintable(error));
    QCOMPARE(choice.tasks, tasks);
    QCOMPARE(command.parser().positionalArguments(), words);
}

// Both rows expect the same addresses in the same order, so four parallel fetches must not let a
// faster page move ahead in the output.
void tst_CliScan::rowsInBothFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("parallel");
    QTest::newRow("tsv, one at a time") << u"tsv"_qs << u"1"_qs;
    QTest::newRow("jsonl, four") << u"jsonl"_qs << u"4"_qs;
}

// Without --literal a page is read by the pipeline: an image name is no address, a written-out one
// is, case-only duplicates go, and each row says how it was found.
void tst_CliScan::defaultModeReadsThePipeline()
{
    const QString url = m_server.url("/modern");
    m_server.route("/modern",
        Response::ok(QByteArray("<html><head><meta charset=\"utf-8\"><title>现代</title></head><body>"
                                "<img src=\"logo@2x.png\"> a@b.cn A@B.CN name[at]corp.com</body></html>")));
    const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH), { u"scan"_qs, u"--format"_qs, u"jsonl"_qs, url });
    QCOMPARE(run.exitCode, 0);
    QStringList rows;
    for (const QString& line : lines(run.out)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(o.value(u"sourceTitle"_qs).toString(), u"现代"_qs);
        rows << o.value(u"address"_qs).toString() + u' ' + o.value(u"foundBy"_qs).toString();
    }
    QCOMPARE(rows, (QStringList { u"a@b.cn text"_qs, u"name@corp.com spelled"_qs }));
}

// Compares standard error and standard output with fixed texts. The same expectations serve both
// formats, and only the way a row is unpacked differs.
void tst_CliScan::rowsInBothFormats()
{
    QFETCH(QString, format);
    QFETCH(QString, parallel);
    const CliRun run = runScan(QStringList { u"--format"_qs, format, u"--parallel"_qs, parallel } + m_urls);
    QCOMPARE(run.exitCode, 0);
    const QStringList err = lines(run.err);
    QCOMPARE(err.first(), u"status2: 正在扫描"_qs + m_urls[0]);
    // The progress text after one page says two addresses found and one URL left. Either page
    // alone holds two addresses, so the numbers do not depend on which is counted first.
    QVERIFY(err.contains(u"status1: 任务进行中...已搜到2个邮件,剩余1个网址。"_qs));
    // The closing lines come in a fixed order. The total is 3 because the two pages hold two
    // addresses each and share one: 2 + 2 - 1.
    QCOMPARE(err.last(3),
        (QStringList {
            u"status2: 3"_qs, u"status1: 搜索完成,此次共搜索到3个邮件"_qs, u"status2: 任务完成：共扫描了2个网页"_qs }));

    const QList<QStringList> expected { { u"a@x.cn"_qs, u"Tab\there\\x"_qs, m_urls[0] },
        { u"b@x.cn"_qs, u"Tab\there\\x"_qs, m_urls[0] }, { u"c@x.cn"_qs, u"B"_qs, m_urls[1] } };
    const QStringList out = lines(run.out);
    QCOMPARE(out.size(), expected.size());
    for (int i = 0; i < out.size(); ++i) {
        if (format == u"tsv"_qs) {
            QStringList want;
            for (const QString& field : expected[i])
                want << Cli::tsvEscape(field);
            QCOMPARE(out[i], want.join(u'\t'));
            // Two tabs separate three fields. The title of /a has a tab of its own, so an
            // unescaped row would have three.
            QCOMPARE(out[i].count(u'\t'), 2);
        } else {
            const QJsonObject o = QJsonDocument::fromJson(out[i].toUtf8()).object();
            // The pipeline says how each row was found; the literal mode leaves that out.
            QCOMPARE(o.size() - int(o.contains(u"foundBy"_qs)), 3);
            QCOMPARE(o.value(u"address"_qs).toString(), expected[i][0]);
            QCOMPARE(o.value(u"sourceTitle"_qs).toString(), expected[i][1]);
            QCOMPARE(o.value(u"sourceUrl"_qs).toString(), expected[i][2]);
        }
    }
}

// The export file holds bare addresses, one per line, while standard output still gets the full
// rows.
void tst_CliScan::exportFileAndUrlsFromStdin()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.txt"_qs);
    // The input mixes CRLF and LF endings with empty lines and one of spaces only. Just the two
    // URLs may remain, without a trailing carriage return, or the server would not be asked for
    // the right paths.
    const QByteArray input = "\r\n" + m_urls[0].toUtf8() + "\r\n\r\n  \n" + m_urls[1].toUtf8() + "\n";
    const CliRun run = runScan({ u"--urls"_qs, u"-"_qs, u"--export"_qs, path }, input);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(lines(run.out).size(), 3);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Lines end in CRLF whatever the platform. The file is opened without text mode so that the
    // bytes are compared as they were written.
    QCOMPARE(file.readAll(), QByteArray("a@x.cn\r\nb@x.cn\r\nc@x.cn\r\n"));
}

// A page that stalls in the middle of its body is given up after the one second of --timeout. The
// run goes on and still exits with 0.
void tst_CliScan::sitesScanAndTimeout()
{
    m_server.route("/stall", Response::stallMidBody("<title>S</title> s@x.cn", 5));
    const CliRun run
        = runScan(QStringList { u"--sites"_qs, u"--timeout"_qs, u"1"_qs, m_server.url("/stall") } + m_urls);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(lines(run.out).size(), 3);
    QVERIFY(lines(run.err).contains(u"status2: 任务完成：共扫描了3个网站"_qs));
    // The default mode's text names the page that could not be read.
    const CliRun current = runCli(QStringLiteral(QELVO_CLI_PATH),
        QStringList { u"scan"_qs, u"--sites"_qs, u"--timeout"_qs, u"1"_qs, m_server.url("/stall") } + m_urls);
    QCOMPARE(current.exitCode, 0);
    QVERIFY(lines(current.err).contains(u"status2: 任务完成：共扫描了3个网站（其中1个未能读取）"_qs));
}

// Shows that --task picks records of a task file by number, counted from 1, and that [page] in a
// record's URL is replaced by the numbers of its range.
void tst_CliScan::tasksOfATaskFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"nr.ini"_qs);
    m_server.route("/t1", Response::ok("<title>T1</title> t1@x.cn"));
    m_server.route("/t2", Response::ok("<title>T2</title> t2@x.cn"));
    // The first record expands to /none1 alone, which has no route. The second runs from 1 to 2
    // and gives /t1 and /t2, so the request count of /none1 tells whether the first record was
    // run.
    const QList<TaskRecord> tasks { { u"skip"_qs, m_server.url("/none[page]"), u"1"_qs, u"1"_qs, u"1"_qs, {} },
        { u"two"_qs, m_server.url("/t[page]"), u"1"_qs, u"2"_qs, u"1"_qs, {} } };
    QString error;
    QVERIFY2(TaskFile::write(path, tasks, &error), qPrintable(error));
    const CliRun run = runScan({ u"--tasks"_qs, u"--file"_qs, path, u"--task"_qs, u"2"_qs });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(lines(run.out),
        (QStringList { u"t1@x.cn\tT1\t"_qs + m_server.url("/t1"), u"t2@x.cn\tT2\t"_qs + m_server.url("/t2") }));
    // The record that was not chosen must not be fetched at all; comparing rows would not show
    // this, since /none1 yields none.
    QCOMPARE(m_server.requestCount("/none1"), 0);

    // Now both records are chosen. The output stays the same because /none1 adds no row, and its
    // request count going from 0 to 1 is the proof that it was tried.
    const CliRun both = runScan({ u"--tasks"_qs, u"--file="_qs + path, u"--task"_qs, u"1"_qs, u"2"_qs });
    QCOMPARE(both.exitCode, 0);
    QCOMPARE(both.out, run.out);
    QCOMPARE(m_server.requestCount("/none1"), 1);

    // Task 3 is a well-formed number, and only the file, with its two records, shows that there is
    // no such task. That gives status 1, while a number like 0 is a usage error with status 2.
    QCOMPARE(runScan({ u"--tasks"_qs, u"--file"_qs, path, u"--task"_qs, u"3"_qs }).exitCode, 1);
}

void tst_CliScan::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no URL") << QStringList();
    QTest::newRow("parallel 0") << QStringList { u"--parallel"_qs, u"0"_qs, u"http://127.0.0.1:1/"_qs };
    QTest::newRow("format xml") << QStringList { u"--format"_qs, u"xml"_qs, u"http://127.0.0.1:1/"_qs };
    QTest::newRow("unknown option") << QStringList { u"--bogus"_qs, u"http://127.0.0.1:1/"_qs };
    QTest::newRow("urls without file") << QStringList { u"--urls"_qs };
    QTest::newRow("urls and URLs") << QStringList { u"--urls"_qs, u"f"_qs, u"http://127.0.0.1:1/"_qs };
    QTest::newRow("task without tasks") << QStringList { u"--task"_qs, u"1"_qs, u"http://127.0.0.1:1/"_qs };
    QTest::newRow("tasks without choice") << QStringList { u"--tasks"_qs };
    QTest::newRow("tasks with both") << QStringList { u"--tasks"_qs, u"--all"_qs, u"--task"_qs, u"2"_qs };
    QTest::newRow("task zero") << QStringList { u"--tasks"_qs, u"--task"_qs, u"0"_qs };
    QTest::newRow("fetch threads 17") << QStringList { u"--fetch-threads"_qs, u"17"_qs, u"http://127.0.0.1:1/"_qs };
    QTest::newRow("fetch threads x") << QStringList { u"--fetch-threads"_qs, u"x"_qs, u"http://127.0.0.1:1/"_qs };
}

void tst_CliScan::badArguments()
{
    QFETCH(QStringList, args);
    const CliRun run = runScan(args);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(lines(run.err).size(), 1);
    QVERIFY(run.err.startsWith("qelvo-cli scan: "));
    // The message names the option that is wrong.
    for (const QString& arg : args) {
        if (arg == u"--fetch-threads"_qs)
            QVERIFY2(run.err.contains("--fetch-threads"), run.err.constData());
    }
    QVERIFY(run.out.isEmpty());
}

// The arguments are well formed and the file is what fails, hence status 1 and not the 2 of a
// usage error.
void tst_CliScan::unreadableUrlFileFails()
{
    const CliRun run = runScan({ u"--urls"_qs, u"/nonexistent/urls.txt"_qs });
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
}

void tst_CliScan::outcomeLog_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<int>("copies"); // the page is listed this many times; the last one is checked
    QTest::addColumn<bool>("closedPort"); // the URL names a port nobody listens on
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("rows");

    const QByteArray body = "<title>O</title> o@x.cn";
    const Response ok = Response::ok(body);
    QTest::newRow("read") << ok << 1 << false << QStringList() << QString() << 200 << false << 1;
    QTest::newRow("404") << Response::withStatus(404, "<title>N</title> n@x.cn") << 1 << false << QStringList()
                         << QString() << 404 << true << 0;
    QTest::newRow("blocked by 403") << Response::withStatus(403) << 1 << false << QStringList() << u"blocked"_qs << 403
                                    << true << 0;
    QTest::newRow("refused") << ok << 1 << true << QStringList() << u"refused"_qs << 0 << true << 0;
    // Three refusals in a row and the host's next page fails without a try.
    QTest::newRow("host not answering") << ok << 4 << true << QStringList { u"--parallel"_qs, u"1"_qs }
                                        << u"host-not-answering"_qs << 0 << true << 0;
    QTest::newRow("timed out") << Response::dropBeforeHeaders(TestHttpServer::Cut::Stall) << 1 << false << QStringList()
                               << u"timed-out"_qs << 0 << true << 0;
    QTest::newRow("reset") << Response::closeMidBody(QByteArray(4000, 'r'), 100, TestHttpServer::Cut::Reset) << 1
                           << false << QStringList() << u"reset"_qs << 200 << true << 0;
    // Read as far as the limit (largePageReadToTheLimit has the rest).
    QTest::newRow("over the size limit") << Response::generated(2LL * 1024 * 1024) << 1 << false
                                         << QStringList { u"--max-page-mb"_qs, u"1"_qs } << QString() << 200 << false
                                         << 0;
    QTest::newRow("redirect loop") << Response::redirect("/outcome") << 1 << false << QStringList()
                                   << u"redirect-loop"_qs << 302 << true << 0;
    // Every 2xx with a body is read; 204 and 205 have none and have not failed.
    for (const int status : { 201, 202, 203 }) {
        QTest::addRow("%d with a body", status)
            << Response::withStatus(status, body) << 1 << false << QStringList() << QString() << status << false << 1;
    }
    const QByteArray whole = "bytes 0-" + QByteArray::number(body.size() - 1) + '/' + QByteArray::number(body.size());
    QTest::newRow("206 of the whole body") << Response::withStatus(206, body).header("Content-Range", whole) << 1
                                           << false << QStringList() << QString() << 206 << false << 1;
    QTest::newRow("206 of a part") << Response::withStatus(206, body).header("Content-Range", "bytes 0-22/5000") << 1
                                   << false << QStringList() << u"partial-content"_qs << 206 << true << 0;
    QTest::newRow("206 without a range") << Response::withStatus(206, body) << 1 << false << QStringList()
                                         << u"partial-content"_qs << 206 << true << 0;
    QTest::newRow("204 no content") << Response::withStatus(204) << 1 << false << QStringList() << QString() << 204
                                    << false << 0;
    QTest::newRow("205 reset content") << Response::withStatus(205) << 1 << false << QStringList() << QString() << 205
                                       << false << 0;
}

// Every page gets one line in the log, in list order, with what became of it; failed pages are
// counted on standard error and the run still succeeds.
void tst_CliScan::outcomeLog()
{
    QFETCH(Response, response);
    QFETCH(int, copies);
    QFETCH(bool, closedPort);
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(int, status);
    QFETCH(bool, failed);
    QFETCH(int, rows);

    QString url = m_server.url("/outcome");
    if (closedPort) {
        TestHttpServer closed;
        QVERIFY(closed.listen());
        url = closed.url("/outcome");
    }
    m_server.route("/outcome", response);
    QTemporaryDir dir;
    const QString logPath = dir.filePath(u"log.jsonl"_qs);
    // A good page first: the log keeps list order whatever finishes first.
    const QStringList urls = QStringList { m_urls[0] } + QStringList(copies, url) + QStringList { m_urls[1] };
    const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH),
        QStringList { u"scan"_qs, u"--timeout"_qs, u"1"_qs, u"--log"_qs, logPath } + args + urls);
    m_server.removeRoute("/outcome");
    QCOMPARE(run.exitCode, 0);

    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList log = lines(file.readAll());
    QCOMPARE(log.size(), urls.size());
    QList<QJsonObject> pages;
    for (qsizetype i = 0; i < log.size(); ++i) {
        pages.append(QJsonDocument::fromJson(log[i].toUtf8()).object());
        QCOMPARE(pages[i].value(u"url"_qs).toString(), urls[i]);
        QVERIFY(!pages[i].contains(u"via"_qs));
    }
    const QJsonObject good = pages.first();
    QCOMPARE(good.value(u"status"_qs).toInt(), 200);
    QCOMPARE(good.value(u"error"_qs).toString(), QString());
    QCOMPARE(good.value(u"rows"_qs).toInt(), 2);
    QVERIFY(good.value(u"bytes"_qs).toInt() > 0);
    QVERIFY(!good.value(u"charset"_qs).toString().isEmpty());
    QCOMPARE(good.value(u"failed"_qs).toBool(), false);

    const QJsonObject page = pages[copies];
    QCOMPARE(page.value(u"error"_qs).toString(), error);
    QCOMPARE(page.value(u"status"_qs).toInt(), status);
    QCOMPARE(page.value(u"failed"_qs).toBool(), failed);
    QCOMPARE(page.value(u"rows"_qs).toInt(), rows);
    QCOMPARE(run.out.contains("o@x.cn"), rows > 0);
    QVERIFY(page.value(u"ms"_qs).isDouble());

    const QStringList err = lines(run.err);
    const QString total = QString::number(urls.size());
    if (failed) {
        // The count, then every failed page with why, in the log's words and with its status.
        QCOMPARE(err.at(err.size() - 1 - copies),
            u"failed: "_qs + QString::number(copies) + u" of "_qs + total + u" pages"_qs);
        const QString http = u"HTTP "_qs + QString::number(status);
        const QString why = status == 0 ? error : error.isEmpty() ? http : error + u" ("_qs + http + u')';
        QCOMPARE(err.last(), u"  "_qs + url + u": "_qs + why);
        QCOMPARE(err.filter(u"  "_qs + url + u": "_qs).size(), copies);
        QVERIFY(err.contains(u"status2: 任务完成：共扫描了"_qs + total + u"个网页（其中"_qs + QString::number(copies)
            + u"个未能读取）"_qs));
    } else {
        // A page read only up to the limit is counted after it.
        QCOMPARE(err.filter(QRegularExpression(
                                u"^status2: 任务完成：共扫描了"_qs + total + u"个网页(（其中1个只读了前1MB）)?$"_qs))
                     .size(),
            1);
        QVERIFY(err.filter(u"failed:"_qs).isEmpty());
    }
}

// The [scan] section of --config gives the defaults; the command line's values win; a bad section
// stops the command before any request.
void tst_CliScan::scanSectionUnderTheCommandLine()
{
    QTemporaryDir dir;
    const QString config = dir.filePath(u"qelvo.ini"_qs);
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[baidu]\n[scan]\nuser_agent = FromFile/1\nparallel = 2\n");
    file.close();
    // Starts from an empty request list, so the last request looked at below stems from this case
    // and not from an earlier one.
    m_server.clearRequests();
    QCOMPARE(runScan({ u"--config"_qs, config, m_urls[0] }).exitCode, 0);
    QCOMPARE(m_server.requests().last().header("User-Agent"), QByteArray("FromFile/1"));
    QCOMPARE(runScan({ u"--config"_qs, config, u"--user-agent"_qs, u"FromLine/2"_qs, m_urls[0] }).exitCode, 0);
    QCOMPARE(m_server.requests().last().header("User-Agent"), QByteArray("FromLine/2"));

    // The same path is reused, and Truncate drops the earlier, valid section so that only the bad
    // value remains.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[scan]\nper_host = lots\n");
    file.close();
    const int before = m_server.requestCount();
    // Three refusals with status 2: a value in the file that is no number, a config file that does
    // not exist, and a negative value on the command line.
    for (const QStringList& args : { QStringList { u"--config"_qs, config, m_urls[0] },
             QStringList { u"--config"_qs, dir.filePath(u"none.ini"_qs), m_urls[0] },
             QStringList { u"--delay"_qs, u"-1"_qs, m_urls[0] } }) {
        const CliRun run = runScan(args);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(lines(run.err).size(), 1);
        QVERIFY(run.out.isEmpty());
    }
    QVERIFY(runScan({ u"--config"_qs, config, m_urls[0] }).err.contains("per_host"));
    QCOMPARE(m_server.requestCount(), before);
}

// Each row has a faulty file and a piece of the message expected for it, mostly the number of the
// line at fault. Lines are counted from 1, with comments and blank lines included, so that the
// number matches what an editor shows.
void tst_CliScan::malformedConfigRefusedByEveryCommand_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("said");
    QTest::newRow("header without its bracket") << QByteArray("; mine\n[scan\nparallel = 2\n") << u"第2行"_qs;
    QTest::newRow("unknown section") << QByteArray("[scan]\nparallel = 2\n[scna]\nparallel = 3\n") << u"第3行"_qs;
    QTest::newRow("key outside a section") << QByteArray("parallel = 0\n[scan]\n") << u"第1行"_qs;
    QTest::newRow("line without =") << QByteArray("[scan]\nparallel\n") << u"第2行"_qs;
    QTest::newRow("bad [scan] value") << QByteArray("[scan]\n\nparallel = 0\n") << u"第3行"_qs;
    // The second setting is the one named. Neither value silently wins.
    QTest::newRow("key given twice") << QByteArray("[scan]\nparallel = 2\nparallel = 3\n") << u"第3行"_qs;
    // The fault is in an engine's section, which a scan has no use for, and scan must refuse the
    // file all the same.
    QTest::newRow("bad engine value") << QByteArray("[scan]\nparallel = 2\n[baidu]\nhost = http://x/\n") << u"第4行"_qs;
    // The bytes ff and fe cannot occur in UTF-8. The message names the encoding here instead of a
    // line.
    QTest::newRow("not UTF-8") << QByteArray("[scan]\nuser_agent = \xff\xfe\n") << u"UTF-8"_qs;
}

// qelvo.ini is read by one reader: scan and search refuse the same file the same way, before any
// request, naming the line.
void tst_CliScan::malformedConfigRefusedByEveryCommand()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString config = dir.filePath(u"bad.ini"_qs);
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
    file.close();
    const int before = m_server.requestCount();
    // Apart from the config file both command lines are complete, so the file is the one reason
    // for the refusal.
    for (const QStringList& args : { QStringList { u"scan"_qs, u"--config"_qs, config, m_urls[0] },
             QStringList { u"search"_qs, u"--engine=baidu"_qs, u"--keyword=k"_qs, u"--config"_qs, config } }) {
        const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH), args);
        QCOMPARE(run.exitCode, 2);
        const QStringList err = lines(run.err);
        QCOMPARE(err.size(), 1);
        QVERIFY2(err.first().contains(config) && err.first().contains(said), qPrintable(err.first()));
        QVERIFY(run.out.isEmpty());
    }
    QCOMPARE(m_server.requestCount(), before);
}

void tst_CliScan::badUrlsRefusedBeforeAnyFetch_data()
{
    QTest::addColumn<QStringList>("bad");
    QTest::addColumn<QString>("reason"); // of a single one
    QTest::newRow("ftp") << QStringList { u"ftp://127.0.0.1/x"_qs }
                         << u"只能读取http://或https://开头的网址，而这是“ftp:”"_qs;
    QTest::newRow("javascript") << QStringList { u"javascript:alert(1)"_qs }
                                << u"只能读取http://或https://开头的网址，而这是“javascript:”"_qs;
    QTest::newRow("port out of range") << QStringList { u"http://127.0.0.1:70000/"_qs }
                                       << u"端口“70000”不对（应为1到65535之间的数）"_qs;
    QTest::newRow("port 0") << QStringList { u"http://127.0.0.1:0/"_qs } << u"端口“0”不对（应为1到65535之间的数）"_qs;
    QTest::newRow("unclosed IPv6 host") << QStringList { u"http://[::1"_qs } << u"网址中有不能用在网址里的字符"_qs;
    QTest::newRow("no host") << QStringList { u"http:///x"_qs } << u"没有主机名"_qs;
    QTest::newRow("no scheme, no host") << QStringList { u"list-1.html"_qs } << u"缺少http://或https://"_qs;
    QTest::newRow("four at once") << QStringList { u"ftp://127.0.0.1/x"_qs, u"javascript:alert(1)"_qs,
        u"http://127.0.0.1:70000/"_qs, u"http://[::1"_qs }
                                  << QString();
}

// A mistake on the command line is said, one line per URL naming it, and nothing is fetched.
void tst_CliScan::badUrlsRefusedBeforeAnyFetch()
{
    QFETCH(QStringList, bad);
    QFETCH(QString, reason);
    const int before = m_server.requestCount();
    for (const bool literal : { false, true }) {
        const QStringList args = QStringList { u"scan"_qs }
            + (literal ? QStringList { u"--literal"_qs } : QStringList()) + QStringList { m_urls[0] } + bad;
        const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH), args);
        QCOMPARE(run.exitCode, 2);
        const QStringList err = lines(run.err);
        QCOMPARE(err.size(), bad.size());
        for (qsizetype i = 0; i < bad.size(); ++i)
            QVERIFY2(err[i].startsWith(u"qelvo-cli scan: bad URL '"_qs + bad[i] + u'\''), qPrintable(err[i]));
        if (!reason.isEmpty())
            QVERIFY2(
                err.first().startsWith(u"qelvo-cli scan: bad URL '"_qs + bad.first() + u"': "_qs + reason + u" ("_qs),
                qPrintable(err.first()));
        QVERIFY(run.out.isEmpty());
    }
    QCOMPARE(m_server.requestCount(), before);
}

// The lines of a URL list that are no URL are named with their line numbers; the others are scanned.
void tst_CliScan::badLinesOfAUrlListLeftOut()
{
    const QByteArray list = m_urls[0].toUtf8() + "\n\nftp://127.0.0.1/x\n" + m_urls[1].toUtf8() + "\nhttp://[::1\n";
    const CliRun run = runScan({ u"--urls"_qs, u"-"_qs }, list);
    QCOMPARE(run.exitCode, 0);
    const QStringList err = lines(run.err);
    QVERIFY2(
        err.contains(
            u"qelvo-cli scan: standard input:3: 'ftp://127.0.0.1/x': 只能读取http://或https://开头的网址，而这是“ftp:”; left out"_qs),
        qPrintable(err.join(u'\n')));
    QCOMPARE(err.filter(u"standard input:5: 'http://[::1'"_qs).size(), 1);
    QVERIFY(err.contains(u"status2: 任务完成：共扫描了2个网页"_qs));
    QCOMPARE(lines(run.out).size(), 3);

    // Without a session there is no session to mention.
    const CliRun empty = runScan({ u"--urls"_qs, u"-"_qs }, "\nftp://127.0.0.1/x\n");
    QCOMPARE(empty.exitCode, 2);
    QVERIFY2(
        lines(empty.err).last().startsWith(u"qelvo-cli scan: the URL list holds no URL"_qs), empty.err.constData());
    QVERIFY(!empty.err.contains("session"));
}

// A host written in another script goes out in its ASCII (punycode) form.
void tst_CliScan::internationalHostFetchedAsPunycode()
{
    // The proxy stands in for the network: it receives the host name as the program sends it, so
    // the name need not exist or be looked up.
    TestProxy proxy(TestProxy::Kind::Http);
    QVERIFY(proxy.listen());
    const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH),
        { u"scan"_qs, u"--timeout"_qs, u"2"_qs, u"--proxy"_qs, proxy.url(), u"http://例子.测试:8/"_qs });
    QCOMPARE(run.exitCode, 0);
    // The labels 例子 and 测试 are converted one by one, each getting its own xn-- prefix. Port 8
    // stays in the target.
    QCOMPARE(proxy.targets(), QStringList { u"xn--fsqu00a.xn--0zwm56d:8"_qs });
}

// A URL that starts with its host is read as http://, and stderr says so; the literal mode refuses it.
void tst_CliScan::schemelessUrlsReadAsHttp()
{
    const QString bare = m_urls[0].mid(int(qstrlen("http://")));
    const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH), { u"scan"_qs, bare });
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(lines(run.err).contains(u"qelvo-cli scan: 已按http://读取："_qs + bare), run.err.constData());
    QVERIFY2(run.out.contains((u"\t"_qs + m_urls[0] + u"\n"_qs).toUtf8()), run.out.constData());

    const QByteArray list = m_urls[1].mid(int(qstrlen("http://"))).toUtf8() + "\n";
    const CliRun fromFile = runCli(QStringLiteral(QELVO_CLI_PATH), { u"scan"_qs, u"--urls"_qs, u"-"_qs }, list);
    QCOMPARE(fromFile.exitCode, 0);
    QVERIFY2(
        lines(fromFile.err)
            .contains(u"qelvo-cli scan: standard input:1: 已按http://读取："_qs + QString::fromUtf8(list.trimmed())),
        fromFile.err.constData());
    QVERIFY(fromFile.out.contains("c@x.cn"));

    // A task's template without its scheme: said once for the list, the rows under the http:// URL.
    QTemporaryDir dir;
    const QString taskFile = dir.filePath(u"nr.ini"_qs);
    const QString bareTemplate = m_server.url("/[page]").mid(int(qstrlen("http://")));
    QString error;
    QVERIFY2(TaskFile::write(taskFile, { { u"bare"_qs, bareTemplate, u"1"_qs, u"1"_qs, u"1"_qs, {} } }, &error),
        qPrintable(error));
    m_server.route("/1", Response::ok("<title>One</title> one@x.cn"));
    const CliRun tasks
        = runCli(QStringLiteral(QELVO_CLI_PATH), { u"scan"_qs, u"--tasks"_qs, u"--file"_qs, taskFile, u"--all"_qs });
    m_server.removeRoute("/1");
    QCOMPARE(tasks.exitCode, 0);
    QVERIFY2(lines(tasks.err).contains(u"qelvo-cli scan: 已按http://读取："_qs
                 + QString(bareTemplate).replace(u"[page]"_qs, u"1"_qs) + u"（共1个）"_qs),
        tasks.err.constData());
    QCOMPARE(lines(tasks.out), QStringList { u"one@x.cn\tOne\t"_qs + m_server.url("/1") });

    const CliRun literal = runScan({ bare });
    QCOMPARE(literal.exitCode, 2);
    QVERIFY2(lines(literal.err)
                 .first()
                 .startsWith(u"qelvo-cli scan: bad URL '"_qs + bare + u"': 缺少http://或https:// ("_qs),
        literal.err.constData());
}

void tst_CliScan::largePageReadToTheLimit_data()
{
    QTest::addColumn<bool>("literal");
    QTest::newRow("default reading") << false;
    QTest::newRow("literal mode") << true;
}

// A page over the size limit keeps the rows of what was read of it, flagged in the log and counted
// in the end text; the literal mode fails it as too large.
void tst_CliScan::largePageReadToTheLimit()
{
    QFETCH(bool, literal);
    // 33 MiB, the address on the first line of every 64 KiB.
    m_server.route(
        "/large", Response::generated(33LL * 1024 * 1024, "<p>big@x.cn</p>\n" + QByteArray(64 * 1024 - 16, ' ')));
    QTemporaryDir dir;
    const QString logPath = dir.filePath(u"log.jsonl"_qs);
    const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH),
        QStringList { u"scan"_qs, u"--log"_qs, logPath } + (literal ? QStringList { u"--literal"_qs } : QStringList())
            + QStringList { m_server.url("/large") });
    m_server.removeRoute("/large");
    QCOMPARE(run.exitCode, 0);
    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList log = lines(file.readAll());
    QCOMPARE(log.size(), 1);
    const QJsonObject page = QJsonDocument::fromJson(log[0].toUtf8()).object();
    const QStringList err = lines(run.err);
    if (literal) {
        QCOMPARE(page.value(u"error"_qs).toString(), u"too-large"_qs);
        QCOMPARE(page.value(u"failed"_qs).toBool(), true);
        QVERIFY(!page.contains(u"truncated"_qs));
        QVERIFY(run.out.isEmpty());
        QVERIFY(err.contains(u"status2: 任务完成：共扫描了1个网页"_qs));
    } else {
        QCOMPARE(page.value(u"error"_qs).toString(), QString());
        QCOMPARE(page.value(u"failed"_qs).toBool(), false);
        QCOMPARE(page.value(u"truncated"_qs).toBool(), true);
        // Found once in each 64 KiB read, the duplicates removed at the end.
        QCOMPARE(page.value(u"rows"_qs).toInt(), 512);
        QCOMPARE(page.value(u"bytes"_qs).toInteger(), 32LL * 1024 * 1024);
        QCOMPARE(lines(run.out), QStringList { u"big@x.cn\t\t"_qs + m_server.url("/large") });
        QVERIFY2(err.contains(u"status2: 任务完成：共扫描了1个网页（其中1个只读了前32MB）"_qs), run.err.constData());
    }
}

void tst_CliScan::filtersDropRowsOfEveryRun_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("endText"); // empty: the row is kept
    QTest::newRow("collection run") << QStringList() << u"任务完成：共扫描了1个网页，已过滤2个"_qs;
    QTest::newRow("site run") << QStringList { u"--sites"_qs, u"--contacts"_qs, u"0"_qs }
                              << u"任务完成：共扫描了1个网站，已过滤2个"_qs;
    QTest::newRow("literal mode") << QStringList { u"--literal"_qs } << QString();
}

// The [filter] section's address filters drop rows of a plain scan as they do in a batch: said on
// standard error and in the log, and counted in the end text. The literal mode keeps every row.
void tst_CliScan::filtersDropRowsOfEveryRun()
{
    QFETCH(QStringList, args);
    QFETCH(QString, endText);
    m_server.route("/filtered", Response::ok("<title>F</title> a@x.cn zhang47@qq.com noreply@x.cn"));
    QTemporaryDir dir;
    const QString config = dir.filePath(u"qelvo.ini"_qs);
    QFile ini(config);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[filter]\ndrop_domains = qq.com\n");
    ini.close();
    const QString logPath = dir.filePath(u"log.jsonl"_qs);
    const QString url = m_server.url("/filtered");
    const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH),
        QStringList { u"scan"_qs, u"--config"_qs, config, u"--log"_qs, logPath } + args + QStringList { url });
    m_server.removeRoute("/filtered");
    QCOMPARE(run.exitCode, 0);
    const QStringList err = lines(run.err);
    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList log = lines(file.readAll());
    if (endText.isEmpty()) {
        QCOMPARE(lines(run.out).size(), 3);
        QVERIFY(err.filter(u"dropped:"_qs).isEmpty());
        QCOMPARE(log.size(), 1);
        return;
    }
    QCOMPARE(lines(run.out), QStringList { u"a@x.cn\tF\t"_qs + url });
    QVERIFY2(err.contains(u"dropped: zhang47@qq.com (去掉qq.com)"_qs), run.err.constData());
    QVERIFY(err.contains(u"dropped: noreply@x.cn (职能地址)"_qs));
    QVERIFY2(err.contains(u"status2: "_qs + endText), run.err.constData());
    QCOMPARE(log.size(), 3);
    const QJsonObject dropped = QJsonDocument::fromJson(log[0].toUtf8()).object();
    QCOMPARE(dropped.value(u"dropped"_qs).toString(), u"zhang47@qq.com"_qs);
    QCOMPARE(dropped.value(u"reason"_qs).toString(), u"去掉qq.com"_qs);
    QCOMPARE(dropped.value(u"url"_qs).toString(), url);
    // The drops go before the page's own line, as in a batch.
    QCOMPARE(QJsonDocument::fromJson(log[2].toUtf8()).object().value(u"url"_qs).toString(), url);
    QVERIFY(!QJsonDocument::fromJson(log[2].toUtf8()).object().contains(u"dropped"_qs));
}

// Three paths that cannot become a file: the parent directory does not exist, the path is itself a
// directory, or a plain file stands where a directory is needed.
void tst_CliScan::exportPathCheckedBeforeTheRun_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("no such directory") << u"missing/out.txt"_qs;
    QTest::newRow("a directory") << u"adir"_qs;
    QTest::newRow("a file as directory") << u"afile/out.txt"_qs;
}

// An export that cannot be written stops the command before the first page, as --log and
// --session do, rather than after the whole scan.
void tst_CliScan::exportPathCheckedBeforeTheRun()
{
    QFETCH(QString, where);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"adir"_qs));
    QFile file(dir.filePath(u"afile"_qs));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString path = dir.filePath(where);
    const int before = m_server.requestCount();
    const QStringList commands { u"scan"_qs, u"search"_qs };
    for (const QString& command : commands) {
        // Both commands get arguments that are otherwise complete, so the export path is what
        // stops them. Status 1 marks it as a file problem and not a usage error.
        QStringList args { command, u"--export"_qs, path };
        if (command == u"scan")
            args << m_urls[0];
        else
            args << u"--engine=baidu"_qs << u"--keyword=k"_qs;
        const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH), args);
        QCOMPARE(run.exitCode, 1);
        const QByteArray said = "qelvo-cli " + command.toUtf8() + ": " + path.toUtf8() + ": ";
        QVERIFY2(run.err.startsWith(said), run.err.constData());
        QCOMPARE(lines(run.err).size(), 1);
    }
    QCOMPARE(m_server.requestCount(), before);
    // The check itself must leave no trace: no directory "missing" is created and no empty or
    // temporary file stays behind.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList { u"adir"_qs, u"afile"_qs }));
}

// scan --sites follows contact pages (--contacts, default 3); the log marks them with the page that
// linked to them, and the completion text counts them.
void tst_CliScan::contactPagesInTheLog()
{
    TestHttpServer site;
    QVERIFY(site.listen(QHostAddress(u"127.0.0.2"_qs)));
    // The start page has no address of its own, only a link whose text means "contact us". A row
    // can therefore come only from following that link.
    site.route("/", Response::ok("<meta charset=utf-8><title>S</title><a href=\"/lx\">联系我们</a>"));
    site.route("/lx", Response::ok("<meta charset=utf-8><title>L</title> boss@corp.cn"));
    QTemporaryDir dir;
    const QString logPath = dir.filePath(u"log.jsonl"_qs);
    const CliRun run
        = runCli(QStringLiteral(QELVO_CLI_PATH), { u"scan"_qs, u"--sites"_qs, u"--log"_qs, logPath, site.url("/") });
    QCOMPARE(run.exitCode, 0);
    // The row carries the title and URL of the contact page where the address stood, not those of
    // the site that was listed.
    QCOMPARE(lines(run.out), QStringList { u"boss@corp.cn\tL\t"_qs + site.url("/lx") });
    QVERIFY(lines(run.err).contains(u"status2: 任务完成：共扫描了1个网站（另有1个联系页）"_qs));
    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList log = lines(file.readAll());
    // The listed site comes first and its contact page after it, so index 1 below is the contact
    // page.
    QCOMPARE(log.size(), 2);
    const QJsonObject contact = QJsonDocument::fromJson(log[1].toUtf8()).object();
    QCOMPARE(contact.value(u"url"_qs).toString(), site.url("/lx"));
    QCOMPARE(contact.value(u"via"_qs).toString(), site.url("/"));
    QCOMPARE(contact.value(u"rows"_qs).toInt(), 1);

    const CliRun none = runCli(QStringLiteral(QELVO_CLI_PATH),
        { u"scan"_qs, u"--sites"_qs, u"--contacts"_qs, u"0"_qs, u"--log"_qs, logPath, site.url("/") });
    QCOMPARE(none.exitCode, 0);
    QVERIFY(none.out.isEmpty());
    // The count still stands at 1 from the first run, which shows that --contacts 0 keeps the link
    // from being fetched and does not merely hide its rows.
    QCOMPARE(site.requestCount("/lx"), 1);
}

// Pages that declare no charset and are not UTF-8 are read in the charset their bytes show; an address
// that a script writes is found, unless scripts are turned off.
void tst_CliScan::undeclaredCharsetsAndScriptsInTheLog()
{
    struct Page {
        const char* path;
        const char* encoding;
        QString title;
        QString text;
    };
    const QList<Page> pages {
        { "/big5", "Big5", u"台灣科技股份有限公司"_qs,
            u"我們是一家專業的電子零件製造商，歡迎與我們聯絡。公司地址：台北市信義區信義路五段七號。聯絡電話：（02）234"
            u"5-6789。"
            "電子郵件：service@example.com.tw 營業時間：週一至週五，上午九點至下午六點。"_qs },
        { "/sjis", "Shift_JIS", u"株式会社サンプル"_qs,
            u"当社は東京都に本社を置く電子部品メーカーです。お問い合わせは下記までご連絡ください。住所：東京都千代田区"
            u"丸の内"
            "一丁目。電話番号：03-1234-5678。メール：service@example.co.jp 営業時間は平日の午前九時から午後六時までです。"_qs },
        { "/euckr", "EUC-KR", u"샘플 주식회사"_qs,
            u"저희 회사는 서울에 본사를 둔 전자 부품 제조업체입니다. 문의 사항은 아래로 연락해 주십시오. 주소: "
            u"서울특별시 중구 "
            "세종대로. 전화: 02-1234-5678. 이메일: service@example.co.kr 영업 시간은 평일 오전 9시부터 오후 6시까지입니다."_qs },
    };
    TestHttpServer server;
    QVERIFY(server.listen(QHostAddress(u"127.0.0.3"_qs)));
    QStringList urls;
    for (const Page& p : pages) {
        QStringEncoder encoder(p.encoding);
        const QString html = u"<html><head><title>"_qs + p.title + u"</title></head><body><p>"_qs + p.text
            + u"</p><script>document.write('boss' + '@' + 'corp.cn');</script></body></html>"_qs;
        server.route(p.path, Response::ok(encoder.encode(html)));
        urls << server.url(p.path);
    }
    QTemporaryDir dir;
    const QString logPath = dir.filePath(u"log.jsonl"_qs);
    const CliRun run = runCli(
        QStringLiteral(QELVO_CLI_PATH), QStringList { u"scan"_qs, u"--no-scripts"_qs, u"--log"_qs, logPath } + urls);
    QCOMPARE(run.exitCode, 0);
    QStringList rows = lines(run.out);
    QCOMPARE(rows.size(), 3);
    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList log = lines(file.readAll());
    QCOMPARE(log.size(), 3);
    const QString tld[] = { u"tw"_qs, u"jp"_qs, u"kr"_qs };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(QJsonDocument::fromJson(log[i].toUtf8()).object().value(u"charset"_qs).toString(),
            QString::fromLatin1(pages[i].encoding));
        QCOMPARE(rows[i],
            u"service@example.co"_qs + (i == 0 ? u"m."_qs : u"."_qs) + tld[i] + u'\t' + pages[i].title + u'\t'
                + urls[i]);
    }

    const CliRun withScripts
        = runCli(QStringLiteral(QELVO_CLI_PATH), { u"scan"_qs, u"--format"_qs, u"jsonl"_qs, urls[0] });
    QCOMPARE(withScripts.exitCode, 0);
    rows = lines(withScripts.out);
    QCOMPARE(rows.size(), 2);
    const QJsonObject written = QJsonDocument::fromJson(rows[1].toUtf8()).object();
    QCOMPARE(written.value(u"address"_qs).toString(), u"boss@corp.cn"_qs);
    QCOMPARE(written.value(u"foundBy"_qs).toString(), u"script"_qs);
    const CliRun literal = runCli(QStringLiteral(QELVO_CLI_PATH), { u"scan"_qs, u"--literal"_qs, urls[0] });
    QVERIFY(!literal.out.contains("boss@corp.cn"));

    // A copy of the program without its worker runs no script at all, in its own process least of
    // all: the page keeps its other rows, and the log and the end text say what is missing.
    const QString cli = QFileInfo(QStringLiteral(QELVO_CLI_PATH)).absolutePath();
    QVERIFY(QFile::copy(cli + u"/qelvo-cli"_qs, dir.filePath(u"qelvo-cli"_qs)));
    const CliRun alone = runCli(dir.filePath(u"qelvo-cli"_qs), { u"scan"_qs, u"--log"_qs, logPath, urls[0] });
    QCOMPARE(alone.exitCode, 0);
    QCOMPARE(lines(alone.out).size(), 1);
    QVERIFY2(alone.err.contains("任务完成：共扫描了1个网页（1个网页的脚本未能运行）"), alone.err.constData());
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly)); // written anew by the run
    const QJsonObject line = QJsonDocument::fromJson(file.readAll().trimmed()).object();
    QCOMPARE(line.value(u"fault"_qs).toString(), u"script-crashed"_qs);
    QCOMPARE(line.value(u"rows"_qs).toInt(), 1);
}

// The class is declared in this source file, so moc's output has to be included here, after the
// class. The test bodies below may follow it because their slots are already declared. The guiless
// main sets up an event loop without needing a display.
QTEST_GUILESS_MAIN(tst_CliScan)
#include "tst_cliscan.moc"

void tst_CliScan::sessionResumesAfterKill_data()
{
    QTest::addColumn<bool>("sites");
    QTest::newRow("collection run") << false;
    QTest::newRow("site run") << true;
}

// A run killed at any moment and run again ends with exactly the rows of an uninterrupted run:
// nothing lost, nothing twice, the same duplicate removal over the whole run.
void tst_CliScan::sessionResumesAfterKill()
{
    QFETCH(bool, sites);
    QTemporaryDir dir;
    QStringList urls;
    for (int i = 0; i < 150; ++i) {
        const QByteArray path = "/kill/" + QByteArray::number(i);
        Response page = Response::ok("<title>K" + QByteArray::number(i) + "</title> p" + QByteArray::number(i)
            + "@x.cn shared" + QByteArray::number(i % 7) + "@x.cn P" + QByteArray::number(i) + "@X.cn");
        // The small delay stretches the run so that kills can land while pages are being read.
        page.delayMs = 8;
        m_server.route(path, page);
        urls << m_server.url(path);
    }
    const QString urlFile = dir.filePath(u"urls.txt"_qs);
    QFile file(urlFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(urls.join(u'\n').toUtf8());
    file.close();
    const QStringList mode = sites ? QStringList { u"--sites"_qs } : QStringList();
    const QStringList listArgs { u"--urls"_qs, urlFile };

    // The reference run: it uses no session and is not interrupted. The resumed runs below are
    // compared with its output.
    const CliRun whole = runScan(mode + listArgs);
    QCOMPARE(whole.exitCode, 0);
    QVERIFY(lines(whole.out).size() > 150);

    const quint32 seed = QRandomGenerator::global()->generate();
    // Logged so that a failing run can be repeated with the same waits by putting this number in
    // place of the random one. The timing of the machine itself still varies.
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    for (int round = 0; round < 4; ++round) {
        const QString session = dir.filePath(u"s%1.db"_qs.arg(round));
        const QStringList args = mode + QStringList { u"--session"_qs, session };
        // One or two kills, each at a random moment, then a run to the end.
        const int kills = 1 + round % 2;
        // Rounds 0 to 3 have 1, 2, 1 and 2 kills. Each round has its own session file, and the
        // kills within a round build on the same one.
        for (int k = 0; k < kills; ++k) {
            QProcess process;
            // Progress goes to standard error, so waitForReadyRead has to watch that channel; by
            // default it would wait for rows.
            process.setReadChannel(QProcess::StandardError);
            process.start(
                QStringLiteral(QELVO_CLI_PATH), QStringList { u"scan"_qs, u"--literal"_qs } + args + listArgs);
            QVERIFY(process.waitForStarted());
            // A run killed before it stored its list leaves a session that holds none, and a run
            // without the list rightly refuses it: so the rounds that drop the list first wait
            // for the run to report (its list is stored by then), however slow the machine.
            if (k == 0 && round % 2)
                QVERIFY(process.waitForReadyRead(20000));
            // qWait keeps the event loop running, which the server needs to answer the program; a
            // plain sleep would stop the pages. The bounds give 50 to 899 ms. A kill may thus come
            // after the run has ended, and the next run must then still print everything.
            QTest::qWait(static_cast<int>(random.bounded(50, 900)));
            process.kill();
            // The killed process has to be gone before the next one opens the same session file.
            process.waitForFinished();
        }
        // Every other time without the list: the stored one is used.
        const CliRun rest = runScan(args + (round % 2 ? QStringList() : listArgs));
        QVERIFY2(rest.exitCode == 0, rest.err.constData());
        // The last run must print the full result, including rows found before the kills, in the
        // order of the uninterrupted run.
        QCOMPARE(lines(rest.out), lines(whole.out));
    }
}

// A session is bound to the list and the kind of run it was made with. Even a shorter list of URLs
// it already knows is refused with status 2, and no stored rows are printed.
void tst_CliScan::sessionWithAnotherListRefused()
{
    QTemporaryDir dir;
    const QString session = dir.filePath(u"s.db"_qs);
    QCOMPARE(runScan(QStringList { u"--session"_qs, session } + m_urls).exitCode, 0);
    const CliRun other = runScan({ u"--session"_qs, session, m_urls[1] });
    QCOMPARE(other.exitCode, 2);
    QVERIFY(other.out.isEmpty());
    QVERIFY2(other.err.contains("different URL list"), other.err.constData());
    // The site run of the same list is another command's session too.
    QCOMPARE(runScan(QStringList { u"--sites"_qs, u"--session"_qs, session } + m_urls).exitCode, 2);
}

// One run never holds rows read two ways: a session made in the literal mode does not go on in the
// default reading, nor the other way round, and the message names both.
void tst_CliScan::sessionReadAnotherWayRefused()
{
    QTemporaryDir dir;
    const QString session = dir.filePath(u"s.db"_qs);
    QCOMPARE(runScan(QStringList { u"--session"_qs, session } + m_urls).exitCode, 0);
    const QByteArray stored = [&] {
        QFile f(session);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const CliRun other
        = runCli(QStringLiteral(QELVO_CLI_PATH), QStringList { u"scan"_qs, u"--session"_qs, session } + m_urls);
    QCOMPARE(other.exitCode, 2);
    QVERIFY(other.out.isEmpty());
    QVERIFY2(
        other.err.contains("the literal mode") && other.err.contains("the default reading"), other.err.constData());
    // One message line. The next run shows that the refusal left the session usable for the
    // options it was made with.
    QCOMPARE(lines(other.err).size(), 1);
    // The same options go on.
    QCOMPARE(runScan(QStringList { u"--session"_qs, session } + m_urls).exitCode, 0);
    Q_UNUSED(stored);

    const QString sites = dir.filePath(u"sites.db"_qs);
    const QStringList siteArgs = QStringList { u"scan"_qs, u"--sites"_qs, u"--session"_qs, sites } + m_urls;
    QCOMPARE(runCli(QStringLiteral(QELVO_CLI_PATH), siteArgs).exitCode, 0);
    // The first run did not mention --contacts, so the session stored the default of 3. Asking for
    // 1 would change which pages belong to the run, and the message names both values.
    const CliRun fewer = runCli(QStringLiteral(QELVO_CLI_PATH), siteArgs + QStringList { u"--contacts"_qs, u"1"_qs });
    QCOMPARE(fewer.exitCode, 2);
    QVERIFY2(fewer.err.contains("--contacts 3") && fewer.err.contains("--contacts 1"), fewer.err.constData());
}

// The final texts of a site run killed any number of times equal those of a run never
// interrupted: contact pages and failed pages are counted from the session, not from the last start.
void tst_CliScan::siteRunCountsSurviveKills()
{
    TestHttpServer site;
    QVERIFY(site.listen(QHostAddress(u"127.0.0.3"_qs)));
    QStringList urls;
    for (int i = 0; i < 40; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray path = "/s" + n + "/";
        // The remainder is 4 for i = 4, 13, 22 and 31, so 4 of the 40 sites fail and 36 are read.
        // Each of those links to a contact page of its own and to the common /shared.
        Response page = i % 9 == 4
            ? Response::withStatus(404)
            : Response::ok("<meta charset=utf-8><title>S" + n + "</title> s" + n + "@x.cn <a href=\"" + path
                + "lx\">联系我们</a><a href=\"/shared\">联系方式</a>");
        page.delayMs = 15;
        site.route(path, page);
        site.route(path + "lx", Response::ok("<meta charset=utf-8><title>L" + n + "</title> l" + n + "@x.cn"));
        urls << site.url(path);
    }
    site.route("/shared", Response::ok("<meta charset=utf-8><title>Shared</title> all@x.cn"));
    QTemporaryDir dir;
    const QString urlFile = dir.filePath(u"sites.txt"_qs);
    QFile file(urlFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(urls.join(u'\n').toUtf8());
    file.close();
    // Two fetches at a time, together with the delay per page, make the run long enough to be
    // interrupted part-way.
    const QStringList args { u"scan"_qs, u"--sites"_qs, u"--parallel"_qs, u"2"_qs, u"--urls"_qs, urlFile };
    // Keeps the completion text and the failure count. Progress lines are left out because they
    // depend on where a run was resumed.
    const auto finalTexts = [](const QByteArray& err) {
        QStringList texts = lines(err).filter(u"任务完成"_qs) + lines(err).filter(u"failed: "_qs);
        return texts;
    };

    const CliRun whole = runCli(QStringLiteral(QELVO_CLI_PATH), args);
    QCOMPARE(whole.exitCode, 0);
    // The 37 contact pages are the 36 own ones plus /shared, which counts once although 36 sites
    // link to it. The failure count is taken out of the 40 listed sites, without contact pages.
    QCOMPARE(finalTexts(whole.err),
        (QStringList { u"status2: 任务完成：共扫描了40个网站（另有37个联系页）（其中4个未能读取）"_qs,
            u"failed: 4 of 40 pages"_qs }));

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    for (int round = 0; round < 3; ++round) {
        const QStringList withSession = args + QStringList { u"--session"_qs, dir.filePath(u"s%1.db"_qs.arg(round)) };
        // Round 0 has one kill, round 1 two and round 2 three, all on the round's own session.
        for (int k = 0; k <= round; ++k) {
            QProcess process;
            process.setReadChannel(QProcess::StandardError);
            process.start(QStringLiteral(QELVO_CLI_PATH), withSession);
            QVERIFY(process.waitForStarted());
            // This wait does not run the event loop, so no page is served meanwhile. It works
            // because the program reports its start before it has read a page.
            QVERIFY(process.waitForReadyRead(20000));
            QTest::qWait(static_cast<int>(random.bounded(30, 600)));
            process.kill();
            process.waitForFinished();
        }
        const CliRun rest = runCli(QStringLiteral(QELVO_CLI_PATH), withSession);
        QVERIFY2(rest.exitCode == 0, rest.err.constData());
        // Counts kept only since the last start would come out too low here, as pages finished
        // before a kill are not fetched again.
        QVERIFY2(finalTexts(rest.err) == finalTexts(whole.err), qPrintable(finalTexts(rest.err).join(u'|')));
        QCOMPARE(lines(rest.out), lines(whole.out));
    }
}

void tst_CliScan::endSignalKeepsTheRowsSoFar_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("session");
    QTest::addColumn<bool>("sites");
    QTest::newRow("SIGINT") << int(SIGINT) << false << false;
    QTest::newRow("SIGINT, session") << int(SIGINT) << true << false;
    QTest::newRow("SIGTERM, session, site run") << int(SIGTERM) << true << true;
}

// A run ended by a signal has written every row of the pages committed so far, each as it came, and
// the export holds them; with a session, running again goes on at the first page not committed and
// ends as an uninterrupted run does, the failures of the part before the signal named as they were.
void tst_CliScan::endSignalKeepsTheRowsSoFar()
{
    QFETCH(int, signal);
    QFETCH(bool, session);
    QFETCH(bool, sites);
    TestHttpServer server;
    QVERIFY(server.listen(QHostAddress(u"127.0.0.4"_qs)));
    TestHttpServer closed;
    QVERIFY(closed.listen());
    const QString refused = closed.url("/gone");
    closed.close();
    QStringList urls;
    for (int i = 0; i < 10; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray path = "/sig/" + n;
        // Every page repeats the first page's address in another letter case.
        server.route(path,
            i == 3 ? Response::withStatus(404) : Response::ok("<title>G" + n + "</title> g" + n + "@x.cn G0@X.CN"));
        urls << (i == 2 ? refused : server.url(path));
    }
    Response slow = Response::ok("<title>G6</title> g6@x.cn");
    slow.delayMs = 60000;
    server.route("/sig/6", slow);
    QTemporaryDir dir;
    const QString urlFile = dir.filePath(u"urls.txt"_qs);
    QFile file(urlFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(urls.join(u'\n').toUtf8());
    file.close();
    const QString exportPath = dir.filePath(u"out.txt"_qs);
    const QString sessionPath = dir.filePath(u"s.db"_qs);
    QStringList args { u"scan"_qs, u"--parallel"_qs, u"1"_qs, u"--urls"_qs, urlFile, u"--export"_qs, exportPath };
    if (sites)
        args << u"--sites"_qs << u"--contacts"_qs << u"0"_qs;
    if (session)
        args << u"--session"_qs << sessionPath;

    QProcess process;
    process.start(QStringLiteral(QELVO_CLI_PATH), args);
    QVERIFY(process.waitForStarted());
    // The rows of the pages before the slow one are out while the run waits for it.
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("g5@x.cn"), 20000);
    QVERIFY(!out.contains("g6@x.cn"));
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(20000));
    out += process.readAllStandardOutput();
    const QStringList err = lines(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + signal);

    QStringList want;
    for (const int i : { 0, 1, 4, 5 })
        want << u"g%1@x.cn\tG%1\t"_qs.arg(i) + server.url("/sig/" + QByteArray::number(i));
    QCOMPARE(lines(out), want);
    QFile exported(exportPath);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), QByteArray("g0@x.cn\r\ng1@x.cn\r\ng4@x.cn\r\ng5@x.cn\r\n"));
    exported.close();
    QString end = u"任务中断：已扫描6个网址（共10个），找到4个邮件地址，已导出到"_qs + exportPath;
    if (session)
        end += u"；以同一个 --session 再次运行即可接着扫描"_qs;
    QCOMPARE(err.last(), end);
    const QStringList failures { u"failed: 2 of 10 pages"_qs, u"  "_qs + refused + u": refused"_qs,
        u"  "_qs + server.url("/sig/3") + u": HTTP 404"_qs };
    QCOMPARE(err.mid(err.size() - 4, 3), failures);
    if (!session)
        return;

    server.route("/sig/6", Response::ok("<title>G6</title> g6@x.cn"));
    const CliRun rest = runCli(QStringLiteral(QELVO_CLI_PATH), args);
    QVERIFY2(rest.exitCode == 0, rest.err.constData());
    for (const int i : { 6, 7, 8, 9 })
        want << u"g%1@x.cn\tG%1\t"_qs.arg(i) + server.url("/sig/" + QByteArray::number(i));
    QCOMPARE(lines(rest.out), want);
    QCOMPARE(lines(rest.err).mid(lines(rest.err).size() - 3), failures);
    QCOMPARE(server.requestCount("/sig/5"), 1);
    QCOMPARE(server.requestCount("/sig/7"), 1);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll().count('\n'), 8);
}

// Past the first twenty the failed pages are counted, not named.
void tst_CliScan::failedPagesNamedAfterTheFirstTwenty()
{
    QStringList urls;
    for (int i = 0; i < 23; ++i)
        urls << m_server.url("/missing/" + QByteArray::number(i));
    const CliRun run = runCli(QStringLiteral(QELVO_CLI_PATH), QStringList { u"scan"_qs } + urls);
    QCOMPARE(run.exitCode, 0);
    const QStringList err = lines(run.err);
    const qsizetype at = err.indexOf(u"failed: 23 of 23 pages"_qs);
    QVERIFY2(at >= 0, run.err.constData());
    QStringList want;
    for (int i = 0; i < 20; ++i)
        want << u"  "_qs + urls[i] + u": HTTP 404"_qs;
    want << u"  ... and 3 more (--log FILE lists every page)"_qs;
    QCOMPARE(err.mid(at + 1), want);
}

void tst_CliScan::sameRowsOnEveryNumberOfFetchThreads_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::newRow("collection") << QStringList();
    QTest::newRow("collection, literal") << QStringList { u"--literal"_qs };
    QTest::newRow("sites") << QStringList { u"--sites"_qs, u"--contacts"_qs, u"0"_qs };
    QTest::newRow("sites, literal") << QStringList { u"--sites"_qs, u"--literal"_qs };
}

// Pages of several hosts, each dealt to a fetch thread, finish in another order than the list's;
// the rows come out in list order all the same, whatever the number of threads.
void tst_CliScan::sameRowsOnEveryNumberOfFetchThreads()
{
    QFETCH(QStringList, mode);
    constexpr int hosts = 6;
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    for (int h = 0; h < hosts; ++h) {
        servers.push_back(std::make_unique<TestHttpServer>());
        TestHttpServer& server = *servers.back();
        QVERIFY(server.listen(QHostAddress(u"127.0.0.%1"_qs.arg(h + 1))));
        server.setHandler([h](const TestHttpServer::Request& r) {
            const QByteArray n = r.target.mid(3);
            // GB2312 and UTF-8 pages alike (the literal mode fetches a UTF-8 page twice), late and
            // early ones.
            const QByteArray charset = n.toInt() % 3 == 0 ? "utf-8" : "gb2312";
            Response page = Response::ok("<html><head><meta charset=" + charset + "><title>P" + n
                + "</title></head><body>a" + n + "@h" + QByteArray::number(h) + ".cn b" + n + "@x.cn</body></html>");
            page.delayMs = (n.toInt() * 7) % 40;
            return page;
        });
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString list = dir.filePath(u"urls.txt"_qs);
    QFile urls(list);
    QVERIFY(urls.open(QIODevice::WriteOnly));
    QStringList expected;
    for (int i = 0; i < 60; ++i) {
        const QString url = servers[size_t(i % hosts)]->url("/p/" + QByteArray::number(i));
        urls.write(url.toUtf8() + '\n');
        expected << u"a%1@h%2.cn"_qs.arg(i).arg(i % hosts) << u"b%1@x.cn"_qs.arg(i);
    }
    urls.close();
    QList<QByteArray> outs;
    for (const char* threads : { "1", "4" }) {
        const CliRun run = runScan(mode
            + QStringList {
                u"--fetch-threads"_qs, QString::fromLatin1(threads), u"--parallel"_qs, u"16"_qs, u"--urls"_qs, list });
        QCOMPARE(run.exitCode, 0);
        outs << run.out;
    }
    QCOMPARE(outs[1], outs[0]);
    QStringList addresses;
    for (const QString& line : lines(outs[0]))
        addresses << line.section(u'\t', 0, 0);
    QCOMPARE(addresses, expected);
}
