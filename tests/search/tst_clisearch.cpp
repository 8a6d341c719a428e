#include "clirunner.h"
#include "testhttpserver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Response = TestHttpServer::Response;

namespace {

struct SearchRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs qelvo-cli search while this process's event loop serves the pages.
SearchRun runSearch(const QStringList& args)
{
    const CliRun r = runCli(QStringLiteral(QELVO_CLI_PATH), QStringList { u"search"_qs } + args);
    return { r.exitCode, QString::fromUtf8(r.out), QString::fromUtf8(r.err) };
}

} // namespace

class TestCliSearch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keywordToRows();
    void firstPageBeyondLast();
    void badArguments_data();
    void badArguments();

private:
    QString writeConfig(const QByteArray& text);

    QTemporaryDir m_dir;
    TestHttpServer m_engine;
    QString m_config;
};

QString TestCliSearch::writeConfig(const QByteArray& text)
{
    static int n = 0;
    const QString path = m_dir.filePath(u"engines%1.ini"_qs.arg(++n));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestCliSearch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_engine.listen());
    m_config
        = writeConfig("[sogou]\ninterface = classic\nhost = 127.0.0.1:" + QByteArray::number(m_engine.port()) + "\n");
}

void TestCliSearch::keywordToRows()
{
    // Result links carry no port: the sites answer on port 80 of their own loopback address.
    TestHttpServer sites;
    if (!sites.listen(QHostAddress(u"127.0.0.53"_qs), 80))
        QSKIP("port 80 of 127.0.0.53 is not available (tests need root for it)");
    sites.route("/one", Response::ok("<title>One</title> a@one.com b@one.com"));
    sites.route("/two", Response::ok("<title>Two</title> a@one.com c@two.com"));
    m_engine.route("/web?query=%E6%89%8B%E6%9C%BA&page=2", Response::ok("<!--a-->http://127.0.0.53/one<!--z-->"));
    m_engine.route("/web?query=%E6%89%8B%E6%9C%BA&page=3",
        Response::ok("<!--a-->http://127.0.0.53/two http://127.0.0.53/one<!--z-->"));

    const SearchRun run = runSearch({ u"--engine"_qs, u"sogou"_qs, u"--keyword"_qs, u"手机"_qs, u"--first"_qs, u"2"_qs,
        u"--last=3"_qs, u"--config"_qs, m_config, u"--parallel"_qs, u"1"_qs });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out,
        u"a@one.com\tOne\thttp://127.0.0.53/one\nb@one.com\tOne\thttp://127.0.0.53/one\n"
        "c@two.com\tTwo\thttp://127.0.0.53/two\n"_qs);
    QVERIFY2(run.err.contains(u"search: 搜到1网站\nsearch: 搜到3网站\n"_qs), qPrintable(run.err));
    QVERIFY2(run.err.contains(
                 u"search: 完成网站搜索,共2个...\nsite: http://127.0.0.53/one\nsite: http://127.0.0.53/two\n"_qs),
        qPrintable(run.err));
    QCOMPARE(m_engine.requestCount("/web?query=%E6%89%8B%E6%9C%BA&page=1"), 0);
}

void TestCliSearch::firstPageBeyondLast()
{
    m_engine.clearRequests();
    const SearchRun run = runSearch({ u"--engine=sogou"_qs, u"--keyword"_qs, u"k"_qs, u"--first"_qs, u"3"_qs,
        u"--last"_qs, u"2"_qs, u"--config"_qs, m_config });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QString());
    QCOMPARE(m_engine.requestCount(), 0);
}

void TestCliSearch::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said"); // a piece of standard error

    const QString kw = u"--keyword=k"_qs;
    QTest::newRow("no engine") << QStringList { kw } << u"--engine"_qs;
    QTest::newRow("unknown engine") << QStringList { u"--engine=altavista"_qs, kw } << u"altavista"_qs;
    QTest::newRow("disabled engine") << QStringList { u"--engine=google"_qs, kw } << u"google"_qs;
    QTest::newRow("empty keyword") << QStringList { u"--engine=baidu"_qs, u"--keyword="_qs } << u"请输入搜索关键字"_qs;
    QTest::newRow("first not a number") << QStringList { u"--engine=baidu"_qs, kw, u"--first=-"_qs }
                                        << u"页数必须为数字"_qs;
    QTest::newRow("empty last") << QStringList { u"--engine=baidu"_qs, kw, u"--last="_qs }
                                << u"请输入提取结束的页数"_qs;
    QTest::newRow("stray argument") << QStringList { u"--engine=baidu"_qs, kw, u"extra"_qs } << u"extra"_qs;
    QTest::newRow("missing config") << QStringList { u"--engine=baidu"_qs, kw, u"--config=/nonexistent/q.ini"_qs }
                                    << u"/nonexistent/q.ini"_qs;
    QTest::newRow("malformed config") << QStringList { u"--engine=baidu"_qs, kw, u"--config"_qs,
        writeConfig("[baidu]\nhost www.baidu.com\n") }
                                      << u"第2行"_qs;
}

void TestCliSearch::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    const SearchRun run = runSearch(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QCOMPARE(run.out, QString());
}

QTEST_GUILESS_MAIN(TestCliSearch)
#include "tst_clisearch.moc"
