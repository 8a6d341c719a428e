#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Drives the real qelvo-cli binary: argument handling, standard input, exit status and the exact
// bytes written are what a user of the command sees.
class TstCliExtract : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void extract_data();
    void extract();

private:
    // Exists from construction of the test object and is removed with it, so the page outlives
    // every child process.
    QTemporaryDir m_dir;
};

void TstCliExtract::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QFile page(m_dir.filePath(QStringLiteral("页面.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<meta charset=gb2312><title>\xd6\xd0\xce\xc4</title>\xd6\xd0 a@b.cn\xff c@d.com");
    // A folder of files of several kinds, one of them a PDF under a page's name.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("box/in")));
    const QList<QPair<QString, QByteArray>> files {
        { QStringLiteral("box/b.txt"), "b@x.cn" },
        { QStringLiteral("box/a.html"), "<title>A</title>a@x.cn" },
        { QStringLiteral("box/in/m.eml"), "From: m@x.cn\r\nSubject: hi\r\nMessage-ID: <1@x>\r\n\r\nbody@x.cn\r\n" },
        { QStringLiteral("box/logo.png"), QByteArray("\x89PNG\r\n\x1a\n\0\0", 10) },
    };
    for (const auto& [name, bytes] : files) {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
}

void TstCliExtract::extract_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    const QByteArray gbPage("<title>\xd6\xd0</title><meta charset=gbk> x@y.cn http://www.a.com/b-c \xd6\xd0");
    const QByteArray utf8Page("<title>\xe4\xb8\xad</title> x@y.cn");
    const QString file = QStringLiteral("@FILE@");

    QTest::newRow("emails, gb2312 from stdin")
        << QStringList { u"emails"_qs, u"--charset"_qs, u"GB2312"_qs } << gbPage << 0 << QByteArray("x@y.cn\r\n");
    QTest::newRow("emails from a file") << QStringList { u"emails"_qs, u"--charset=GB2312"_qs, file } << QByteArray()
                                        << 0 << QByteArray("a@b.cn\r\nc@d.com\r\n");
    QTest::newRow("options after the file") << QStringList { u"emails"_qs, file, u"--charset"_qs, u"GB2312"_qs }
                                            << QByteArray() << 0 << QByteArray("a@b.cn\r\nc@d.com\r\n");
    QTest::newRow("dash is stdin") << QStringList { u"emails"_qs, u"-"_qs } << utf8Page << 0
                                   << QByteArray("x@y.cn\r\n");
    QTest::newRow("links") << QStringList { u"links"_qs, u"--charset"_qs, u"GB2312"_qs } << gbPage << 0
                           << QByteArray("http://www.a.com/b\r\n");
    QTest::newRow("charset") << QStringList { u"charset"_qs, u"--charset"_qs, u"GB2312"_qs } << gbPage << 0
                             << QByteArray("<meta charset=gbk>\r\n");
    QTest::newRow("title in utf-8") << QStringList { u"title"_qs, u"--charset"_qs, u"GB2312"_qs } << gbPage << 0
                                    << QByteArray("<title>\xe4\xb8\xad</title>\r\n");
    QTest::newRow("title, utf-8 by default")
        << QStringList { u"title"_qs } << utf8Page << 0 << QByteArray("<title>\xe4\xb8\xad</title>\r\n");
    QTest::newRow("unescape") << QStringList { u"unescape"_qs } << QByteArray("  \\u4e2d\\u6587  ") << 0
                              << QByteArray("\xe4\xb8\xad\xe6\x96\x87");
    QTest::newRow("unescape fails") << QStringList { u"unescape"_qs } << QByteArray("a\\u12zz") << 1 << QByteArray();
    QTest::newRow("nothing found") << QStringList { u"emails"_qs } << QByteArray("none") << 0 << QByteArray();
    QTest::newRow("empty input") << QStringList { u"links"_qs } << QByteArray() << 0 << QByteArray();
    QTest::newRow("missing file") << QStringList { u"emails"_qs, u"/nonexistent/page.html"_qs } << QByteArray() << 1
                                  << QByteArray();
    QTest::newRow("no kind") << QStringList {} << QByteArray() << 2 << QByteArray();
    QTest::newRow("unknown kind") << QStringList { u"phones"_qs } << QByteArray() << 2 << QByteArray();
    QTest::newRow("unknown option") << QStringList { u"emails"_qs, u"--all"_qs } << QByteArray() << 2 << QByteArray();
    QTest::newRow("charset without name")
        << QStringList { u"emails"_qs, u"--charset"_qs } << QByteArray() << 2 << QByteArray();
    QTest::newRow("unknown charset") << QStringList { u"emails"_qs, u"--charset"_qs, u"no-such"_qs }
                                     << QByteArray("a@b.cn") << 2 << QByteArray();
    // The pipeline: the issue's own example, beside the raw list of the pattern on the same text.
    const QByteArray mixed("mail me at a@b.cn or x@2x.png, name[at]corp.com");
    QTest::newRow("addresses") << QStringList { u"addresses"_qs } << mixed << 0
                               << QByteArray("a@b.cn\ttext\nname@corp.com\tspelled\n");
    QTest::newRow("emails stay raw") << QStringList { u"emails"_qs } << mixed << 0
                                     << QByteArray("a@b.cn\r\nx@2x.png\r\n");
    QTest::newRow("addresses, gbk by its meta")
        << QStringList { u"addresses"_qs } << QByteArray("<meta charset=gbk>\xd3\xca\xcf\xe4\xa3\xbakefu(at)qq.com")
        << 0 << QByteArray("kefu@qq.com\tspelled\n");
    QTest::newRow("addresses from a file")
        << QStringList { u"addresses"_qs, file } << QByteArray() << 0 << QByteArray("a@b.cn\ttext\nc@d.com\ttext\n");
    QTest::newRow("addresses, cloudflare and entity")
        << QStringList { u"addresses"_qs, u"-"_qs }
        << QByteArray("<span data-cfemail=\"5a33343c351a3f223b372a363f74393537\">x</span> a&#64;b.cn") << 0
        << QByteArray("info@example.com\tcfemail\na@b.cn\tentity\n");
    QTest::newRow("addresses --charset") << QStringList { u"addresses"_qs, u"--charset"_qs, u"big5"_qs }
                                         << QByteArray("\xa4\xa4 abc#163.com (\xa7\xe2#\xb4\xab\xa6\xa8@)") << 0
                                         << QByteArray("abc@163.com\thash\n");
    QTest::newRow("addresses, unknown charset")
        << QStringList { u"addresses"_qs, u"--charset=no-such"_qs } << QByteArray("a@b.cn") << 2 << QByteArray();
    QTest::newRow("two files") << QStringList { u"emails"_qs, file, file } << QByteArray() << 2 << QByteArray();

    // Files of every kind: a page's scripts run as in a scan; several files or --format give provenance.
    QTest::newRow("addresses, a script runs")
        << QStringList { u"addresses"_qs } << QByteArray("a@b.cn <script>document.write('s'+'@'+'x.cn')</script>") << 0
        << QByteArray("a@b.cn\ttext\ns@x.cn\tscript\n");
    const QString box = QStringLiteral("@DIR@/box");
    QTest::newRow("addresses of a folder")
        << QStringList { u"addresses"_qs, box } << QByteArray() << 0
        << QByteArray("a@x.cn\ttext\tA\t@URL@/box/a.html\t\nb@x.cn\ttext\tb.txt\t@URL@/box/b.txt\t\n");
    QTest::newRow("addresses of a folder, recursive, a glob")
        << QStringList { u"addresses"_qs, box, u"--recursive"_qs, u"--exclude"_qs, u"*.txt"_qs } << QByteArray() << 0
        << QByteArray("a@x.cn\ttext\tA\t@URL@/box/a.html\t\n"
                      "m@x.cn\ttext\thi\t@URL@/box/in/m.eml\t#message=1 <1@x>\n"
                      "body@x.cn\ttext\thi\t@URL@/box/in/m.eml\t#message=1 <1@x>\n");
    QTest::newRow("addresses as json lines")
        << QStringList { u"addresses"_qs, u"--format=jsonl"_qs, u"-"_qs } << QByteArray("<title>T</title>j@x.cn") << 0
        << QByteArray("{\"address\":\"j@x.cn\",\"file\":\"-\",\"foundBy\":\"text\",\"locator\":\"\",\"source\":\"-\","
                      "\"title\":\"T\"}\n");
    QTest::newRow("addresses, one file missing") << QStringList { u"addresses"_qs, u"@DIR@/none.html"_qs,
        box + u"/b.txt"_qs } << QByteArray() << 1 << QByteArray("b@x.cn\ttext\tb.txt\t@URL@/box/b.txt\t\n");
    QTest::newRow("addresses, unknown format")
        << QStringList { u"addresses"_qs, u"--format"_qs, u"csv"_qs } << QByteArray() << 2 << QByteArray();
    QTest::newRow("recursive is for addresses")
        << QStringList { u"emails"_qs, u"--recursive"_qs, box } << QByteArray() << 2 << QByteArray();
}

void TstCliExtract::extract()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    args.replaceInStrings(QStringLiteral("@FILE@"), m_dir.filePath(QStringLiteral("页面.html")));
    args.replaceInStrings(QStringLiteral("@DIR@"), m_dir.path());
    output.replace("@URL@", QUrl::fromLocalFile(m_dir.path()).toString().toUtf8());
    QProcess cli;
    cli.start(QStringLiteral(QELVO_CLI), QStringList { u"extract"_qs } + args);
    QVERIFY(cli.waitForStarted());
    cli.write(input);
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(30000));
    const QByteArray errors = cli.readAllStandardError();
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), exitCode);
    QCOMPARE(cli.readAllStandardOutput(), output);
    if (exitCode == 0) {
        QCOMPARE(errors, QByteArray());
    } else {
        QVERIFY2(errors.startsWith("qelvo-cli extract: ") && errors.count('\n') == 1, errors.constData());
    }
}

QTEST_GUILESS_MAIN(TstCliExtract)
#include "tst_cliextract.moc"
