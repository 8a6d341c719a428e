#include "search/programconfig.h"
#include "settings/scansettings.h"

#include <QTest>

namespace {

// The [scan] section as the program reads it: through the reader of the whole file.
ScanSettingsLoad parseScan(const QByteArray& ini)
{
    const ProgramConfigLoad load = ProgramConfig::parse(ini);
    return { load.settings.scan, load.error };
}

} // namespace

// The [scan] section of qelvo.ini: every key read, checked and written back the same way, and a bad
// section never half applied.
class TstScanSettings : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void section_data();
    void section();
    void everyKeyRoundTrips();
    void faultTextsOfEverySection_data();
    void faultTextsOfEverySection();
};

void TstScanSettings::defaults()
{
    // The input has no [scan] section, so the defaults must come through the parser untouched. The
    // numbers are spelled out because the last comparison, against ScanSettings(), would still
    // pass if a default were changed in the type itself.
    const ScanSettingsLoad load = parseScan("[baidu]\nhost = www.baidu.com\n");
    QVERIFY(load.error.isEmpty());
    QCOMPARE(load.settings.parallel, 16);
    QCOMPARE(load.settings.fetch.perHost, 8);
    QCOMPARE(load.settings.fetch.delayMs, 0);
    QCOMPARE(load.settings.fetch.retries, 2);
    QCOMPARE(load.settings.fetch.limits.timeoutMs, 30000);
    QCOMPARE(load.settings.contacts, 3);
    QVERIFY(!load.settings.literal);
    QVERIFY(!load.settings.ignoreRobots);
    QVERIFY(load.settings == ScanSettings());
}

void TstScanSettings::section_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("error"); // a part of the error; empty: read without error
    QTest::addColumn<QString>("key"); // then this key reads back as
    QTest::addColumn<QString>("value");

    QTest::newRow("numbers") << QByteArray("[scan]\nparallel = 4\nper_host=2\n") << QString() << "per_host"
                             << "2";
    QTest::newRow("timeout in seconds") << QByteArray("[scan]\ntimeout = 5\n") << QString() << "timeout"
                                        << "5";
    QTest::newRow("other sections left alone")
        << QByteArray("[bing]\nhost = 127.0.0.1\n[scan]\nliteral = yes\n[360]\ndelay_ms_min = 0\n") << QString()
        << "literal"
        << "true";
    QTest::newRow("socks5h proxy") << QByteArray("[scan]\nproxy = socks5h://127.0.0.1:1080\n") << QString() << "proxy"
                                   << "socks5h://127.0.0.1:1080";
    QTest::newRow("empty proxy: the variables") << QByteArray("[scan]\nproxy =\n") << QString() << "proxy"
                                                << "";
    QTest::newRow("BOM and CR LF") << QByteArray("\xEF\xBB\xBF[scan]\r\ncontacts = 0\r\n") << QString() << "contacts"
                                   << "0";
    QTest::newRow("out of range") << QByteArray("[scan]\nparallel = 0\n") << u"第2行：parallel"_qs << ""
                                  << "";
    QTest::newRow("not a number") << QByteArray("[scan]\nretries = two\n") << u"retries"_qs << ""
                                  << "";
    QTest::newRow("proxy scheme") << QByteArray("[scan]\nproxy = ftp://127.0.0.1/\n") << u"socks5h://"_qs << ""
                                  << "";
    QTest::newRow("unknown key") << QByteArray("[scan]\nthreads = 4\n") << u"不认识的键“threads”"_qs << ""
                                 << "";
    QTest::newRow("key twice") << QByteArray("[scan]\nretries = 1\nretries = 2\n") << u"重复"_qs << ""
                               << "";
    QTest::newRow("no equals") << QByteArray("[scan]\nliteral\n") << u"缺少“=”"_qs << ""
                               << "";
    QTest::newRow("bad yes/no") << QByteArray("[scan]\nignore_robots = maybe\n") << u"true或false"_qs << ""
                                << "";
}

void TstScanSettings::section()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, error);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const ScanSettingsLoad load = parseScan(ini);
    // Rows that expect an error leave key empty, so the return is needed: the lookup at the end is
    // dereferenced without a check.
    if (!error.isEmpty()) {
        QVERIFY2(load.error.contains(error), qPrintable(load.error));
        QVERIFY(load.settings == ScanSettings()); // nothing half applied
        return;
    }
    QVERIFY2(load.error.isEmpty(), qPrintable(load.error));
    QCOMPARE(ScanSettings::key(key)->get(load.settings), value);
}

void TstScanSettings::everyKeyRoundTrips()
{
    ScanSettings changed;
    changed.parallel = 3;
    changed.fetch.perHost = 5;
    changed.fetch.delayMs = 250;
    changed.fetch.threads = 2;
    changed.fetch.limits.timeoutMs = 7000;
    changed.fetch.limits.maxBodyBytes = 8LL * 1024 * 1024;
    changed.fetch.retries = 0;
    changed.fetch.proxy = u"http://127.0.0.1:3128"_qs;
    changed.fetch.userAgent = u"Agent/1.0 (测试)"_qs;
    changed.literal = true;
    changed.contacts = 0;
    changed.ignoreRobots = true;
    changed.scripts = false;
    QByteArray ini = "[scan]\n";
    for (const ScanSettings::Key& k : ScanSettings::keys()) {
        QVERIFY2(k.get(changed) != k.get(ScanSettings()), k.name); // the test changes every key
        ini += QByteArray(k.name) + " = " + k.get(changed).toUtf8() + '\n';
    }
    const ScanSettingsLoad load = parseScan(ini);
    QVERIFY2(load.error.isEmpty(), qPrintable(load.error));
    QVERIFY(load.settings == changed);
}

QTEST_GUILESS_MAIN(TstScanSettings)
// The [scan], [filter] and engine sections go through one reader of keys: a fault is named with
// its line and in its section's own words.
void TstScanSettings::faultTextsOfEverySection_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("error"); // the start of the error text

    QTest::newRow("scan key") << QByteArray("[scan]\nparallel = 4\n\nthreads = 4\n")
                              << u"第4行：[scan]中不认识的键“threads”（可用的键：parallel、"_qs;
    QTest::newRow("scan value") << QByteArray("; a comment\n[scan]\nparallel = 0\n") << u"第3行：parallel："_qs;
    QTest::newRow("filter key") << QByteArray("[filter]\nskip = x.cn\n")
                                << u"第2行：[filter]中不认识的键“skip”（可用的键：skip_sites、keep_domains、"
                                   u"drop_domains、role_addresses）"_qs;
    QTest::newRow("filter value") << QByteArray("[scan]\nparallel = 4\n[filter]\ndrop_domains = x.cn | http://y/\n")
                                  << u"第4行：drop_domains：“http://y/”不是域名（不带“http://”、端口和路径）"_qs;
    QTest::newRow("engine key") << QByteArray("[bing]\nhost = 127.0.0.1\nhostname = x\n")
                                << u"第3行：不认识的键“hostname”（可用的键：host、"_qs;
    QTest::newRow("engine host") << QByteArray("[bing]\nhost = http://x/\n")
                                 << u"第2行：host“http://x/”不是有效的主机名（可带“:端口”，不带“http://”和路径）"_qs;
}

void TstScanSettings::faultTextsOfEverySection()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, error);
    const ProgramConfigLoad load = ProgramConfig::parse(ini);
    QVERIFY2(load.error.startsWith(error), qPrintable(load.error));
}

#include "tst_scansettings.moc"
