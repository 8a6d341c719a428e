#include "clirunner.h"
#include "search/programconfig.h"
#include "tasks/taskfile.h"
#include "tasks/taskrules.h"
#include "testfiles.h"
#include "testhttpserver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Response = TestHttpServer::Response;
using Tasks = QList<TaskRecord>;

namespace {

QStringList lines(const QByteArray& bytes)
{
    QStringList out = QString::fromUtf8(bytes).split(u'\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

TaskRecord task(const QString& name, const QString& url, QStringList follow = {}, int depth = 0)
{
    TaskRecord t { name, url, u"1"_s, u"2"_s, u"1"_s, QString() };
    t.follow = std::move(follow);
    t.depth = depth;
    return t;
}

Tasks withoutRules(Tasks tasks)
{
    for (TaskRecord& t : tasks) {
        t.follow.clear();
        t.depth = 0;
    }
    return tasks;
}

CliRun cli(const QStringList& args)
{
    return runCli(QStringLiteral(QELVO_CLI_PATH), args);
}

QByteArray link(const QByteArray& href)
{
    return "<a href=\"" + href + "\">x</a> ";
}

} // namespace

// A collection task keeps its rule in qelvo.ini beside the task file, and the task file stays as
// Qelvo 1.0 wrote it.
class TstTaskRules : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void roundTripKeepsTheRestOfTheFile();
    void rulesFollowTheirTasks_data();
    void rulesFollowTheirTasks();
    void badSections_data();
    void badSections();

    void cliTasksKeepRules();
    void cliScanFollowsEachTasksRule_data();
    void cliScanFollowsEachTasksRule();
    void cliSessionKeepsTheTasksRules();
    void cliFaultyConfig_data();
    void cliFaultyConfig();
    void cliBadRule_data();
    void cliBadRule();

private:
    TestHttpServer m_site;
};

void TstTaskRules::initTestCase()
{
    // Two listing pages of a directory link to company pages (company 2 from both); a company page
    // that cannot be read, an about page that no pattern matches, and a second task's pages.
    QVERIFY(m_site.listen(QHostAddress(u"127.0.0.9"_s)));
    m_site.route("/list-1.html",
        Response::page("List 1",
            link("/company/0.html") + link("/company/1.html") + link("/company/2.html") + link("/about.html")
                + "list1@dir.cn"));
    m_site.route("/list-2.html",
        Response::page(
            "List 2", link("/company/2.html") + link("/company/3.html") + link("/company/9.html") + "list2@dir.cn"));
    for (int c = 0; c < 4; ++c)
        m_site.route("/company/" + QByteArray::number(c) + ".html",
            Response::page("Company " + QByteArray::number(c), "c" + QByteArray::number(c) + "@firm.cn"));
    m_site.route("/company/9.html", Response::withStatus(404, "gone"));
    m_site.route("/about.html", Response::page("About", "about@dir.cn"));
    m_site.route(
        "/plain-1.html", Response::page("Plain", link("/company/0.html") + link("/about.html") + "plain@dir.cn"));
}

void TstTaskRules::roundTripKeepsTheRestOfTheFile()
{
    const QByteArray before = "; my settings\r\n[scan]\r\nper_host = 3\r\n\r\n[task 1]\r\nfile = other.ini\r\n"
                              "name = 别的\r\nurl = x\r\ndepth = 2\r\n";
    const Tasks tasks { task(u"公司名录"_s, u"http://d.cn/list-[page].html"_s, { u"*/company/*"_s, u"*/firm/*"_s }, 1),
        task(u"无规则"_s, u"http://d.cn/p[page]"_s), task(u"  名字  有  空白 "_s, u"http://d.cn/q[page]"_s, {}, 2) };
    QString error;
    const std::optional<QByteArray> after = TaskRules::rewrite(before, u"nr.ini"_s, tasks, &error);
    QVERIFY2(after, qPrintable(error));
    // Every other line stays, byte for byte; the other task file's rule too.
    QVERIFY(after->startsWith(before));
    QVERIFY2(after->contains("[task 2]\r\nname = 公司名录\r\nurl = http://d.cn/list-[page].html\r\n"
                             "follow = */company/* */firm/*\r\ndepth = 1\r\n"),
        after->constData());
    QVERIFY(after->contains("name = 名字 有 空白\r\n"));
    // The whole program reads the file as before.
    QCOMPARE(ProgramConfig::parse(*after).error, QString());
    QCOMPARE(ProgramConfig::parse(*after).settings.scan.fetch.perHost, 3);

    Tasks back = withoutRules(tasks);
    QCOMPARE(TaskRules::attach(*after, u"nr.ini"_s, back), QString());
    QCOMPARE(back, tasks);
    Tasks other { task(u"别的"_s, u"x"_s) };
    QCOMPARE(TaskRules::attach(*after, u"other.ini"_s, other), QString());
    QCOMPARE(other.first().depth, 2);

    // Rewritten without rules, the file is what it was.
    const std::optional<QByteArray> none = TaskRules::rewrite(*after, u"nr.ini"_s, withoutRules(tasks), &error);
    QCOMPARE(*none, before);
}

// How the file's tasks changed since their rules were written, and which task has which rule then.
void TstTaskRules::rulesFollowTheirTasks_data()
{
    QTest::addColumn<Tasks>("written");
    QTest::addColumn<Tasks>("now"); // the task file as it reads later, without rules
    QTest::addColumn<QList<int>>("depths"); // of `now` once the rules are attached

    const Tasks three { task(u"a"_s, u"u1"_s, {}, 1), task(u"b"_s, u"u2"_s, {}, 2), task(u"c"_s, u"u3"_s, {}, 3) };
    QTest::newRow("as written") << three << withoutRules(three) << QList<int> { 1, 2, 3 };
    QTest::newRow("moved") << three << Tasks { task(u"c"_s, u"u3"_s), task(u"a"_s, u"u1"_s), task(u"b"_s, u"u2"_s) }
                           << QList<int> { 3, 1, 2 };
    QTest::newRow("renamed elsewhere: no rule, not another's")
        << three << Tasks { task(u"a2"_s, u"u1"_s), task(u"b"_s, u"u2"_s), task(u"c"_s, u"u3"_s) }
        << QList<int> { 0, 2, 3 };
    QTest::newRow("template changed elsewhere")
        << three << Tasks { task(u"a"_s, u"u1"_s), task(u"b"_s, u"other"_s), task(u"c"_s, u"u3"_s) }
        << QList<int> { 1, 0, 3 };
    // Tasks alike in name and template are told apart by their order.
    const Tasks alike { task(u"a"_s, u"u"_s, {}, 1), task(u"a"_s, u"u"_s), task(u"a"_s, u"u"_s, {}, 3) };
    QTest::newRow("alike") << alike << withoutRules(alike) << QList<int> { 1, 0, 3 };
    QTest::newRow("one of those alike removed") << Tasks { task(u"a"_s, u"u"_s), task(u"a"_s, u"u"_s, {}, 3) }
                                                << Tasks { task(u"a"_s, u"u"_s) } << QList<int> { 0 };
}

void TstTaskRules::rulesFollowTheirTasks()
{
    QFETCH(Tasks, written);
    QFETCH(Tasks, now);
    QFETCH(QList<int>, depths);
    QString error;
    const std::optional<QByteArray> file = TaskRules::rewrite({}, u"nr.ini"_s, written, &error);
    QVERIFY(file);
    QCOMPARE(TaskRules::attach(*file, u"nr.ini"_s, now), QString());
    QList<int> got;
    for (const TaskRecord& t : now)
        got << t.depth;
    QCOMPARE(got, depths);
}

void TstTaskRules::badSections_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("message");
    QTest::newRow("negative depth") << QByteArray("[task 1]\nname = a\nurl = u\ndepth = -1\n") << u"不能为负数"_s;
    QTest::newRow("depth no number") << QByteArray("[task 1]\nname = a\nurl = u\ndepth = two\n") << u"不是整数"_s;
    QTest::newRow("pattern with a control character") << QByteArray("[task 1]\nname = a\nurl = u\nfollow = a\x01"
                                                                    "b\n")
                                                      << u"控制字符"_s;
    QTest::newRow("unknown key") << QByteArray("[task 1]\nname = a\nurl = u\nscope = domain\n") << u"scope"_s;
    QTest::newRow("no name") << QByteArray("[task 1]\nurl = u\ndepth = 1\n") << u"name"_s;
    QTest::newRow("not an INI line") << QByteArray("[task 1]\nname = a\nurl = u\ndepth\n") << u"第8行"_s;
}

// A section that does not read gives no task a rule, and is never written around.
void TstTaskRules::badSections()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, message);
    const QByteArray good = "[task 2]\nname = b\nurl = v\ndepth = 2\n";
    Tasks tasks { task(u"a"_s, u"u"_s), task(u"b"_s, u"v"_s) };
    const QString error = TaskRules::attach(good + ini, u"nr.ini"_s, tasks);
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(tasks, withoutRules(tasks));
    QString why;
    QVERIFY(!TaskRules::rewrite(good + ini, u"nr.ini"_s, tasks, &why));
    QVERIFY(!why.isEmpty());
}

// qelvo-cli tasks add and rule set a task's rule, list shows it, remove takes it along; the task
// file stays byte for byte what the six fields make.
void TstTaskRules::cliTasksKeepRules()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"nr.ini"_s);
    const QString config = dir.filePath(u"qelvo.ini"_s);
    const QStringList at { u"tasks"_s, u"--file"_s, file };
    CliRun r = cli(at
        + QStringList { u"add"_s, u"--follow"_s, u"*/company/*"_s, u"--follow"_s, u"*/firm/*"_s, u"公司名录"_s,
            m_site.url("/list-[page].html"), u"1"_s, u"2"_s });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    r = cli(at + QStringList { u"add"_s, u"普通"_s, m_site.url("/plain-[page].html"), u"1"_s, u"1"_s });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const Tasks plain { { u"公司名录"_s, m_site.url("/list-[page].html"), u"1"_s, u"2"_s, u"1"_s, QString() },
        { u"普通"_s, m_site.url("/plain-[page].html"), u"1"_s, u"1"_s, u"1"_s, QString() } };
    const QByteArray taskBytes = TaskFile::encode(TaskFile::toText(plain));
    QCOMPARE(fileBytes(file), taskBytes);
    QVERIFY(fileBytes(config).contains(QByteArray("[task 1]\nname = 公司名录\nurl = "
        + m_site.url("/list-[page].html").toUtf8() + "\nfollow = */company/* */firm/*\ndepth = 1\n")));

    r = cli(at + QStringList { u"list"_s });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(lines(r.out),
        QStringList({ u"公司名录\t"_s + m_site.url("/list-[page].html") + u"\t1\t2\t1\t\t*/company/* */firm/*\t1"_s,
            u"普通\t"_s + m_site.url("/plain-[page].html") + u"\t1\t1\t1\t"_s }));

    // A rule of its own for the second task changes qelvo.ini only.
    r = cli(at + QStringList { u"rule"_s, u"--depth"_s, u"2"_s, u"2"_s });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(fileBytes(file), taskBytes);
    r = cli(at + QStringList { u"list"_s });
    QVERIFY(lines(r.out).value(1).endsWith(u"\t\t2"_s));

    // The first task removed: the second keeps its own rule, and no rule is left for the first.
    r = cli(at + QStringList { u"remove"_s, u"1"_s });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(fileBytes(file), TaskFile::encode(TaskFile::toText(plain.mid(1))));
    QVERIFY(!fileBytes(config).contains("公司名录"));
    r = cli(at + QStringList { u"list"_s });
    QCOMPARE(lines(r.out), QStringList({ u"普通\t"_s + m_site.url("/plain-[page].html") + u"\t1\t1\t1\t\t\t2"_s }));
    // Without options, rule takes the rule away; the list is the one of Qelvo 1.0's fields.
    r = cli(at + QStringList { u"rule"_s, u"1"_s });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(!fileBytes(config).contains("[task"));
    r = cli(at + QStringList { u"list"_s });
    QCOMPARE(lines(r.out), QStringList({ u"普通\t"_s + m_site.url("/plain-[page].html") + u"\t1\t1\t1\t"_s }));
}

void TstTaskRules::cliScanFollowsEachTasksRule_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("rows"); // address and the page it came from
    QTest::addColumn<QList<QByteArray>>("notAsked");

    // The listing's rows, then its detail pages' in link order; company 2 comes once, under the
    // first listing; the second task has no rule and follows nothing.
    QTest::newRow("each task's rule") << QStringList()
                                      << QStringList({ u"list1@dir.cn list-1.html"_s, u"c0@firm.cn company/0.html"_s,
                                             u"c1@firm.cn company/1.html"_s, u"c2@firm.cn company/2.html"_s,
                                             u"list2@dir.cn list-2.html"_s, u"c3@firm.cn company/3.html"_s,
                                             u"plain@dir.cn plain-1.html"_s })
                                      << QList<QByteArray> { "/about.html" };
    QTest::newRow("--depth given wins") << QStringList({ u"--depth"_s, u"0"_s })
                                        << QStringList({ u"list1@dir.cn list-1.html"_s, u"list2@dir.cn list-2.html"_s,
                                               u"plain@dir.cn plain-1.html"_s })
                                        << QList<QByteArray> { "/company/0.html", "/about.html" };
    QTest::newRow("--follow given wins") << QStringList({ u"--follow"_s, u"*/about.html"_s })
                                         << QStringList({ u"list1@dir.cn list-1.html"_s, u"about@dir.cn about.html"_s,
                                                u"list2@dir.cn list-2.html"_s, u"plain@dir.cn plain-1.html"_s })
                                         << QList<QByteArray> { "/company/0.html" };
    QTest::newRow("the literal mode follows nothing")
        << QStringList({ u"--literal"_s })
        << QStringList({ u"list1@dir.cn list-1.html"_s, u"list2@dir.cn list-2.html"_s, u"plain@dir.cn plain-1.html"_s })
        << QList<QByteArray> { "/company/0.html", "/about.html" };
}

// scan --tasks reads each task's pages by its rule: a listing page, then its detail pages.
void TstTaskRules::cliScanFollowsEachTasksRule()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, rows);
    QFETCH(QList<QByteArray>, notAsked);
    QTemporaryDir dir;
    const QString file = dir.filePath(u"nr.ini"_s);
    Tasks tasks { task(u"公司名录"_s, m_site.url("/list-[page].html"), { u"*/company/*"_s }, 1),
        task(u"普通"_s, m_site.url("/plain-[page].html")) };
    tasks[1].lastPage = u"1"_s;
    QVERIFY(writeBytes(file, TaskFile::encode(TaskFile::toText(tasks))));
    QString error;
    QVERIFY(TaskRules::writeFile(
        dir.filePath(u"qelvo.ini"_s), *TaskRules::rewrite({}, u"nr.ini"_s, tasks, &error), &error));
    QByteArray plainBytes = fileBytes(file);

    for (const char* parallel : { "1", "4" }) {
        m_site.clearRequests();
        const CliRun run = cli(QStringList { u"scan"_s, u"--tasks"_s, u"--file"_s, file, u"--all"_s, u"--parallel"_s,
                                   QString::fromLatin1(parallel) }
            + args);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QStringList got;
        for (const QString& row : lines(run.out))
            got << row.section(u'\t', 0, 0) + u' ' + row.section(u'\t', 2, 2).section(u'/', 3);
        QCOMPARE(got, rows);
        for (const QByteArray& path : notAsked)
            QCOMPARE(m_site.requestCount(path), 0);
        for (int c = 0; c < 4; ++c)
            QVERIFY(m_site.requestCount("/company/" + QByteArray::number(c) + ".html") <= 1);
        // A detail page that cannot be read is named with the page that linked to it.
        const bool crawled = rows.contains(u"c3@firm.cn company/3.html"_s);
        QVERIFY2(run.err.contains("failed: 0 of 3 pages, and 1 linked pages") == crawled, run.err.constData());
        QCOMPARE(run.err.contains(
                     QByteArray("company/9.html: HTTP 404 (linked from " + m_site.url("/list-2.html").toUtf8())),
            crawled);
    }
    QCOMPARE(fileBytes(file), plainBytes);
}

// A session goes on only with the task rules it was started with.
void TstTaskRules::cliSessionKeepsTheTasksRules()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"nr.ini"_s);
    const QStringList at { u"tasks"_s, u"--file"_s, file };
    QCOMPARE(cli(at
                 + QStringList { u"add"_s, u"--follow"_s, u"*/company/*"_s, u"公司名录"_s,
                     m_site.url("/list-[page].html"), u"1"_s, u"1"_s })
                 .exitCode,
        0);
    const QStringList scan { u"scan"_s, u"--tasks"_s, u"--file"_s, file, u"--all"_s, u"--session"_s,
        dir.filePath(u"s.db"_s) };
    CliRun r = cli(scan);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(cli(at + QStringList { u"rule"_s, u"--depth"_s, u"2"_s, u"1"_s }).exitCode, 0);
    r = cli(scan);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("task rules: 公司名录: follow */company/*, depth 1")
            && r.err.contains("task rules: 公司名录: depth 2"),
        r.err.constData());
}

void TstTaskRules::cliFaultyConfig_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("removeStatus"); // of `tasks remove 1`
    // A typo elsewhere in the file: the tasks are edited as ever, the file left alone.
    QTest::newRow("the file does not read") << QByteArray("[scan]\nper_host\n") << 0;
    // A task section that does not read: an edit would lose it.
    QTest::newRow("a task section does not read") << QByteArray("[task 1]\nname = a\nurl = u\ndepth = -1\n") << 2;
}

void TstTaskRules::cliFaultyConfig()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, removeStatus);
    QTemporaryDir dir;
    const QString file = dir.filePath(u"nr.ini"_s);
    const QStringList at { u"tasks"_s, u"--file"_s, file };
    QCOMPARE(cli(at + QStringList { u"add"_s, u"a"_s, u"u"_s, u"1"_s, u"2"_s }).exitCode, 0);
    QCOMPARE(cli(at + QStringList { u"add"_s, u"b"_s, u"v"_s, u"1"_s, u"2"_s }).exitCode, 0);
    QVERIFY(writeBytes(dir.filePath(u"qelvo.ini"_s), ini));
    CliRun r = cli(at + QStringList { u"list"_s });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(lines(r.out).size(), 2);
    QVERIFY2(r.err.contains("note: the tasks' rules are not read"), r.err.constData());
    const QByteArray tasks = fileBytes(file);
    r = cli(at + QStringList { u"remove"_s, u"1"_s });
    QCOMPARE(r.exitCode, removeStatus);
    QCOMPARE(fileBytes(file) == tasks, removeStatus != 0);
    // A rule cannot be kept in a file that does not read.
    r = cli(at + QStringList { u"add"_s, u"--depth"_s, u"1"_s, u"c"_s, u"w"_s, u"1"_s, u"2"_s });
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(fileBytes(dir.filePath(u"qelvo.ini"_s)), ini);
}

void TstTaskRules::cliBadRule_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("negative depth") << QStringList({ u"--depth"_s, u"-1"_s }) << u"--depth"_s;
    QTest::newRow("depth too deep") << QStringList({ u"--depth"_s, u"101"_s }) << u"--depth"_s;
    QTest::newRow("empty pattern") << QStringList({ u"--follow="_s }) << u"--follow"_s;
    QTest::newRow("blank pattern") << QStringList({ u"--follow"_s, u" "_s }) << u"--follow"_s;
}

// A bad rule is refused with exit status 2, naming the option, and nothing is written.
void TstTaskRules::cliBadRule()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString file = dir.filePath(u"nr.ini"_s);
    const QStringList at { u"tasks"_s, u"--file"_s, file };
    QCOMPARE(cli(at + QStringList { u"add"_s, u"a"_s, u"u[page]"_s, u"1"_s, u"2"_s }).exitCode, 0);
    const QByteArray before = fileBytes(file);
    for (const QStringList& command :
        { QStringList { u"add"_s, u"b"_s, u"v[page]"_s, u"1"_s, u"2"_s }, QStringList { u"rule"_s, u"1"_s } }) {
        const CliRun r = cli(at + args + command);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    }
    QCOMPARE(fileBytes(file), before);
    QVERIFY(!QFile::exists(dir.filePath(u"qelvo.ini"_s)));
}

QTEST_GUILESS_MAIN(TstTaskRules)
#include "tst_taskrules.moc"
