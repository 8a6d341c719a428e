#include "core/inifile.h"
#include "testdnsserver.h"
#include "verify/addresslist.h"
#include "verify/addresssyntax.h"
#include "verify/addressverifier.h"
#include "verify/domainverifier.h"
#include "verify/knownaddresses.h"
#include "verify/verifysettings.h"

#include <QSignalSpy>
#include <QTest>

class TestVerify : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void domainStatus_data();
    void domainStatus();
    void eachDomainAskedOnce();
    void internationalDomainGoesOutInALabels();
    void truncatedAnswerIsAskedOverTcp();
    void lateAnswerIsNoVerdict();
    void verdictsComeInOrder();
    void preloadedVerdictsAreNotAsked();
    void cancelStopsEveryQuestion();
    void queriesInFlightAreBounded();
    void syntax_data();
    void syntax();
    void flags();
    void serverText_data();
    void serverText();
    void settingsSection();
    void listFile();
    void knownAddresses();

private:
    VerifySettings settings() const;
    QList<AddressVerdict> verify(const QStringList& addresses, FlagRules rules = {});

    TestDnsServer m_dns;
};

VerifySettings TestVerify::settings() const
{
    VerifySettings s;
    s.servers = { DnsServer { QHostAddress(QHostAddress::LocalHost), m_dns.port() } };
    s.timeoutMs = 100;
    s.tries = 2;
    return s;
}

QList<AddressVerdict> TestVerify::verify(const QStringList& addresses, FlagRules rules)
{
    QString error;
    std::unique_ptr<DnsResolver> resolver = DnsResolver::create(settings(), &error);
    if (!resolver)
        qFatal("%s", qPrintable(error));
    DomainVerifier domains(std::move(resolver));
    AddressVerifier verifier(domains, rules);
    QList<AddressVerdict> out;
    connect(&verifier, &AddressVerifier::verified, this, [&out](qint64 index, const AddressVerdict& v) {
        QCOMPARE(index, out.size());
        out.append(v);
    });
    for (const QString& address : addresses)
        verifier.add(address);
    // Silence on the server costs 100 + 200 ms per question at most.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(out.size(), addresses.size(), 20000); }();
    return out;
}

void TestVerify::initTestCase()
{
    QVERIFY(m_dns.listen());
    auto& d = m_dns;
    d.addMx(QStringLiteral("mx-ok.test"), 10, QStringLiteral("mx1.mx-ok.test"));
    d.addA(QStringLiteral("mx1.mx-ok.test"));
    // The preferred exchange does not exist; the next one does.
    d.addMx(QStringLiteral("pref.test"), 20, QStringLiteral("b.pref.test"));
    d.addMx(QStringLiteral("pref.test"), 10, QStringLiteral("a.pref.test"));
    d.addA(QStringLiteral("b.pref.test"));
    d.addMx(QStringLiteral("v6mx.test"), 10, QStringLiteral("mx.v6mx.test"));
    d.addAaaa(QStringLiteral("mx.v6mx.test"));
    d.addA(QStringLiteral("implicit-a.test"));
    d.addAaaa(QStringLiteral("implicit-aaaa.test"));
    d.addCname(QStringLiteral("alias.test"), QStringLiteral("alias2.test"));
    d.addCname(QStringLiteral("alias2.test"), QStringLiteral("target.test"));
    d.addMx(QStringLiteral("target.test"), 5, QStringLiteral("mx.target.test"));
    d.addA(QStringLiteral("mx.target.test"));
    d.addMx(QStringLiteral("null.test"), 0, QStringLiteral("."));
    d.addA(QStringLiteral("null.test")); // the null MX wins over the domain's own address
    d.addMx(QStringLiteral("nullbeside.test"), 0, QStringLiteral("."));
    d.addMx(QStringLiteral("nullbeside.test"), 10, QStringLiteral("mx.nullbeside.test"));
    d.addA(QStringLiteral("mx.nullbeside.test"));
    d.addName(QStringLiteral("empty.test"));
    d.addMx(QStringLiteral("deadmx.test"), 10, QStringLiteral("gone.deadmx.test"));
    d.addMx(QStringLiteral("deadmx.test"), 20, QStringLiteral("nothing.deadmx.test"));
    d.addName(QStringLiteral("nothing.deadmx.test"));
    d.addMx(QStringLiteral("mxfail.test"), 10, QStringLiteral("mx.mxfail.test"));
    d.setBehaviour(QStringLiteral("mx.mxfail.test"), TestDnsServer::Behaviour::ServFail);
    d.addMx(QStringLiteral("truncated.test"), 10, QStringLiteral("mx1.mx-ok.test"));
    d.setBehaviour(QStringLiteral("truncated.test"), TestDnsServer::Behaviour::TruncateUdp);
    // Each of these would be "ok" if the answer were taken.
    const struct {
        const char* name;
        TestDnsServer::Behaviour behaviour;
    } faulty[] = {
        { "servfail.test", TestDnsServer::Behaviour::ServFail },
        { "refused.test", TestDnsServer::Behaviour::Refused },
        { "silent.test", TestDnsServer::Behaviour::Silent },
        { "wrongid.test", TestDnsServer::Behaviour::WrongId },
        { "wrongquestion.test", TestDnsServer::Behaviour::WrongQuestion },
        { "garbage.test", TestDnsServer::Behaviour::Garbage },
        { "badrecords.test", TestDnsServer::Behaviour::BadRecords },
    };
    for (const auto& f : faulty) {
        d.addMx(QLatin1String(f.name), 10, QStringLiteral("mx1.mx-ok.test"));
        d.setBehaviour(QLatin1String(f.name), f.behaviour);
    }
    d.addMx(QStringLiteral("slow.test"), 10, QStringLiteral("mx1.mx-ok.test"));
    d.setDelay(QStringLiteral("slow.test"), 1500);
    // 例子.测试
    d.addMx(QStringLiteral("xn--fsqu00a.xn--0zwm56d"), 10, QStringLiteral("mx1.mx-ok.test"));
}

void TestVerify::domainStatus_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("mxHost");
    const auto row = [](const char* address, const char* status, const char* mx = "") {
        QTest::newRow(address) << QString::fromUtf8(address) << QString::fromLatin1(status) << QString::fromLatin1(mx);
    };
    row("a@mx-ok.test", "ok", "mx1.mx-ok.test");
    row("a@pref.test", "ok", "b.pref.test");
    row("a@v6mx.test", "ok", "mx.v6mx.test");
    row("a@implicit-a.test", "ok-implicit");
    row("a@implicit-aaaa.test", "ok-implicit");
    row("a@alias.test", "ok", "mx.target.test");
    row("a@null.test", "null-mx");
    row("a@nullbeside.test", "ok", "mx.nullbeside.test");
    row("a@nx.test", "no-domain");
    row("a@empty.test", "no-mail");
    row("a@deadmx.test", "no-mail");
    row("a@mxfail.test", "dns-error");
    row("a@truncated.test", "ok", "mx1.mx-ok.test");
    row("a@servfail.test", "dns-error");
    row("a@refused.test", "dns-error");
    row("a@silent.test", "dns-error");
    row("a@wrongid.test", "dns-error");
    row("a@wrongquestion.test", "dns-error");
    row("a@garbage.test", "dns-error");
    row("a@badrecords.test", "dns-error");
    row("a@slow.test", "dns-error");
    row("用户@例子.测试", "ok", "mx1.mx-ok.test");
    row("no address", "bad-syntax");
    row("a@localhost", "bad-syntax");
}

void TestVerify::domainStatus()
{
    QFETCH(QString, address);
    QFETCH(QString, status);
    QFETCH(QString, mxHost);
    const QList<AddressVerdict> out = verify({ address });
    QCOMPARE(verifyStatusName(out.at(0).status), status);
    QCOMPARE(out.at(0).mxHost, mxHost);
    QCOMPARE(out.at(0).address, address);
}

void TestVerify::eachDomainAskedOnce()
{
    m_dns.clearLog();
    const QList<AddressVerdict> out = verify({ QStringLiteral("a@mx-ok.test"), QStringLiteral("B@MX-OK.TEST"),
        QStringLiteral("c@mx-ok.test"), QStringLiteral("d@nx.test"), QStringLiteral("e@nx.test"),
        QStringLiteral("f@servfail.test"), QStringLiteral("g@servfail.test") });
    for (const AddressVerdict& v : out)
        QVERIFY(v.status != VerifyStatus::BadSyntax);
    QCOMPARE(m_dns.asked(QStringLiteral("mx-ok.test"), TestDnsServer::Mx), 1);
    QCOMPARE(m_dns.asked(QStringLiteral("mx1.mx-ok.test"), TestDnsServer::A), 1);
    QCOMPARE(m_dns.asked(QStringLiteral("nx.test")), 1);
    // SERVFAIL is asked as often as the tries say, once for the domain.
    QCOMPARE(m_dns.asked(QStringLiteral("servfail.test")), settings().tries);
    QCOMPARE(out.at(1).status, VerifyStatus::Ok);
    QCOMPARE(out.at(4).status, VerifyStatus::NoDomain);
}

void TestVerify::internationalDomainGoesOutInALabels()
{
    m_dns.clearLog();
    const QList<AddressVerdict> out = verify({ QStringLiteral("用户@例子.测试"), QStringLiteral("x@例子。测试") });
    QCOMPARE(out.at(0).status, VerifyStatus::Ok);
    QCOMPARE(out.at(1).status, VerifyStatus::Ok);
    QCOMPARE(m_dns.asked(QStringLiteral("xn--fsqu00a.xn--0zwm56d"), TestDnsServer::Mx), 1);
    for (const TestDnsServer::Query& q : m_dns.log()) {
        for (QChar c : q.name)
            QVERIFY2(c.unicode() < 128, qPrintable(q.name));
    }
}

void TestVerify::truncatedAnswerIsAskedOverTcp()
{
    m_dns.clearLog();
    QCOMPARE(verify({ QStringLiteral("a@truncated.test") }).at(0).status, VerifyStatus::Ok);
    bool udp = false;
    bool tcp = false;
    for (const TestDnsServer::Query& q : m_dns.log()) {
        if (q.name == u"truncated.test")
            (q.tcp ? tcp : udp) = true;
    }
    QVERIFY(udp);
    QVERIFY(tcp);
}

void TestVerify::lateAnswerIsNoVerdict()
{
    // The answer comes after the last try has timed out; the run goes on with the next domain and
    // the late datagrams are dropped.
    const QList<AddressVerdict> out = verify({ QStringLiteral("a@slow.test"), QStringLiteral("b@mx-ok.test") });
    QCOMPARE(out.at(0).status, VerifyStatus::DnsError);
    QCOMPARE(out.at(1).status, VerifyStatus::Ok);
    QTRY_COMPARE_WITH_TIMEOUT(m_dns.answersPending(), 0, 5000);
}

void TestVerify::verdictsComeInOrder()
{
    QStringList addresses;
    for (int i = 0; i < 30; ++i)
        addresses << QStringLiteral("u%1@silent.test").arg(i) << QStringLiteral("u%1@mx-ok.test").arg(i)
                  << QStringLiteral("bad%1").arg(i);
    const QList<AddressVerdict> out = verify(addresses);
    for (qsizetype i = 0; i < addresses.size(); ++i)
        QCOMPARE(out.at(i).address, addresses.at(i));
    QCOMPARE(out.at(0).status, VerifyStatus::DnsError);
    QCOMPARE(out.at(1).status, VerifyStatus::Ok);
    QCOMPARE(out.at(2).status, VerifyStatus::BadSyntax);
}

void TestVerify::preloadedVerdictsAreNotAsked()
{
    m_dns.clearLog();
    QString error;
    DomainVerifier domains(DnsResolver::create(settings(), &error));
    domains.preload({ { QStringLiteral("mx-ok.test"), { VerifyStatus::Ok, QStringLiteral("mx1.mx-ok.test") } } });
    AddressVerifier verifier(domains, {});
    QSignalSpy spy(&verifier, &AddressVerifier::verified);
    verifier.add(QStringLiteral("z@mx-ok.test"));
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(1).value<AddressVerdict>().mxHost, QStringLiteral("mx1.mx-ok.test"));
    QCOMPARE(m_dns.log().size(), 0);
}

void TestVerify::cancelStopsEveryQuestion()
{
    QString error;
    DomainVerifier domains(DnsResolver::create(settings(), &error));
    QSignalSpy spy(&domains, &DomainVerifier::verdictReady);
    domains.request(QStringLiteral("silent.test"));
    domains.request(QStringLiteral("slow.test"));
    domains.cancel();
    QCOMPARE(domains.pending(), 0);
    QCOMPARE(domains.resolver().inFlight(), 0);
    QTest::qWait(400); // longer than every try: no verdict may come late
    QCOMPARE(spy.size(), 0);
}

void TestVerify::queriesInFlightAreBounded()
{
    VerifySettings s = settings();
    s.parallel = 3;
    s.timeoutMs = 2000;
    QString error;
    m_dns.setLatency(30);
    DomainVerifier domains(DnsResolver::create(s, &error));
    int most = 0;
    connect(
        &domains, &DomainVerifier::verdictReady, this, [&] { most = qMax(most, domains.resolver().inFlight() + 1); });
    for (int i = 0; i < 12; ++i)
        domains.request(QStringLiteral("n%1.test").arg(i));
    QCOMPARE(domains.resolver().inFlight(), 3);
    QTRY_COMPARE(domains.pending(), 0);
    m_dns.setLatency(0);
    QVERIFY(most <= 3);
    QCOMPARE(domains.resolver().queriesSent(), 12);
}

void TestVerify::syntax_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("domain"); // empty: bad syntax
    const QString local64(64, u'a');
    const QString label63(63, u'b');
    QString domain253;
    while (domain253.size() < 240)
        domain253 += label63.left(59) + u'.';
    domain253 += QString(253 - domain253.size() - 3, u'c') + QStringLiteral(".cn");
    QTest::newRow("plain") << QStringLiteral("Li.Lei@Example.COM") << QStringLiteral("example.com");
    QTest::newRow("trailing dot") << QStringLiteral("a@example.com.") << QStringLiteral("example.com");
    QTest::newRow("idn") << QStringLiteral("张三@例子.中国") << QStringLiteral("xn--fsqu00a.xn--fiqs8s");
    QTest::newRow("local 64") << local64 + QStringLiteral("@x.cn") << QStringLiteral("x.cn");
    QTest::newRow("local 65") << local64 + QStringLiteral("a@x.cn") << QStringLiteral("");
    QTest::newRow("local 65 octets in utf-8")
        << QString(21, QChar(0x5f20)) + QStringLiteral("aa@x.cn") << QStringLiteral("");
    QTest::newRow("label 63") << QStringLiteral("a@") + label63 + QStringLiteral(".cn") << label63 + u".cn";
    QTest::newRow("label 64") << QStringLiteral("a@") + label63 + QStringLiteral("b.cn") << QStringLiteral("");
    QTest::newRow("domain 253") << QStringLiteral("a@") + domain253 << domain253;
    QTest::newRow("domain 254") << QStringLiteral("a@c") + domain253 << QStringLiteral("");
    QTest::newRow("no at") << QStringLiteral("example.com") << QStringLiteral("");
    QTest::newRow("empty local") << QStringLiteral("@example.com") << QStringLiteral("");
    QTest::newRow("one label") << QStringLiteral("a@cn") << QStringLiteral("");
    QTest::newRow("numeric top") << QStringLiteral("a@192.168.1.1") << QStringLiteral("");
    QTest::newRow("literal") << QStringLiteral("a@[192.168.1.1]") << QStringLiteral("");
    QTest::newRow("space") << QStringLiteral("a b@example.com") << QStringLiteral("");
    QTest::newRow("double dot") << QStringLiteral("a..b@example.com") << QStringLiteral("");
    QTest::newRow("underscore label") << QStringLiteral("a@ex_ample.com") << QStringLiteral("");
    QTest::newRow("hyphen edge") << QStringLiteral("a@-example.com") << QStringLiteral("");
    QTest::newRow("quoted") << QStringLiteral("\"a b\"@example.com") << QStringLiteral("example.com");
}

void TestVerify::syntax()
{
    QFETCH(QString, address);
    QFETCH(QString, domain);
    const std::optional<AddressParts> parts = splitAddress(address);
    QCOMPARE(parts ? parts->domain : QString(), domain);
}

void TestVerify::flags()
{
    FlagRules rules;
    rules.roles = { QStringLiteral("webmaster"), QStringLiteral("noreply") };
    KnownAddresses known;
    known.add(QStringLiteral("Émile@例子.CN"));
    rules.known = &known;
    const auto flagsOf = [&](const QString& address) {
        const std::optional<AddressParts> parts = splitAddress(address);
        return verifyFlagNames(rules.flagsOf(address, parts ? &*parts : nullptr)).join(u',');
    };
    QCOMPARE(flagsOf(QStringLiteral("zhang@qq.com")), QStringLiteral("free"));
    QCOMPARE(flagsOf(QStringLiteral("zhang@vip.163.com")), QStringLiteral("free"));
    QCOMPARE(flagsOf(QStringLiteral("zhang@aliyun.com")), QStringLiteral("free"));
    QCOMPARE(flagsOf(QStringLiteral("WebMaster@sina.com")), QStringLiteral("free,role"));
    QCOMPARE(flagsOf(QStringLiteral("x@mailinator.com")), QStringLiteral("disposable"));
    QCOMPARE(flagsOf(QStringLiteral("x@notqq.com")), QString());
    QCOMPARE(flagsOf(QStringLiteral("émile@例子.cn")), QStringLiteral("known"));
    QCOMPARE(flagsOf(QStringLiteral("ÉMILE@例子.cn")), QStringLiteral("known"));
}

void TestVerify::serverText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("server"); // empty: refused
    QTest::newRow("v4 port") << QStringLiteral("127.0.0.1:5353") << QStringLiteral("127.0.0.1:5353");
    QTest::newRow("v4") << QStringLiteral(" 127.0.0.1 ") << QStringLiteral("127.0.0.1:53");
    QTest::newRow("v6 port") << QStringLiteral("[::1]:5300") << QStringLiteral("[::1]:5300");
    QTest::newRow("v6") << QStringLiteral("[::1]") << QStringLiteral("[::1]:53");
    QTest::newRow("bare v6") << QStringLiteral("::1") << QStringLiteral("");
    QTest::newRow("host name") << QStringLiteral("localhost:53") << QStringLiteral("");
    QTest::newRow("short v4") << QStringLiteral("127.1:53") << QStringLiteral("");
    QTest::newRow("port 0") << QStringLiteral("127.0.0.1:0") << QStringLiteral("");
    QTest::newRow("port big") << QStringLiteral("127.0.0.1:65536") << QStringLiteral("");
    QTest::newRow("port sign") << QStringLiteral("127.0.0.1:+53") << QStringLiteral("");
    QTest::newRow("empty port") << QStringLiteral("127.0.0.1:") << QStringLiteral("");
    QTest::newRow("v4 in brackets") << QStringLiteral("[127.0.0.1]:53") << QStringLiteral("");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("");
}

void TestVerify::serverText()
{
    QFETCH(QString, text);
    QFETCH(QString, server);
    QString error;
    const DnsServer parsed = VerifySettings::parseServer(text, &error);
    QCOMPARE(error.isEmpty() ? parsed.text() : QString(), server);
    QCOMPARE(error.isEmpty(), !server.isEmpty());
}

void TestVerify::settingsSection()
{
    IniSection section;
    section.name = QStringLiteral("verify");
    section.entries = { { 2, QStringLiteral("dns_servers"), QStringLiteral("127.0.0.1:5353, [::1]:53") },
        { 3, QStringLiteral("parallel"), QStringLiteral("8") } };
    VerifySettingsLoad load = VerifySettings::read(&section);
    QCOMPARE(load.error, QString());
    QCOMPARE(load.settings.servers.size(), 2);
    QCOMPARE(load.settings.servers.at(1).text(), QStringLiteral("[::1]:53"));
    QCOMPARE(load.settings.parallel, 8);
    section.entries.append({ 4, QStringLiteral("dns_servers"), QStringLiteral("dns.example:53") });
    section.entries.removeAt(0);
    load = VerifySettings::read(&section);
    QVERIFY(load.error.startsWith(QStringLiteral("第4行")));
    QCOMPARE(load.settings, VerifySettings());
    section.entries = { { 5, QStringLiteral("speed"), QStringLiteral("1") } };
    QVERIFY(VerifySettings::read(&section).error.startsWith(QStringLiteral("第5行")));
}

void TestVerify::listFile()
{
    const QByteArray text = "\xEF\xBB\xBF邮箱,来源标题,来源网址\r\n"
                            "a@x.cn,\"标题, 带逗号\",http://x.cn/\r\n"
                            "\"b@y.cn\",\"两行\n标题\",http://y.cn/\r\n"
                            "\r\n"
                            "not an address\r\n"
                            "'-c@z.cn,t,u\r\n"
                            "d@w.cn\tTitle\thttp://w.cn/\r\n"
                            "\"e@v.cn,never closed\r\n";
    const AddressList list = AddressList::read(text);
    QStringList addresses;
    QList<int> lines;
    for (const AddressList::Line& l : list.addresses) {
        addresses << l.address;
        lines << l.line;
    }
    QCOMPARE(addresses,
        QStringList({ QStringLiteral("a@x.cn"), QStringLiteral("b@y.cn"), QStringLiteral("-c@z.cn"),
            QStringLiteral("d@w.cn") }));
    QCOMPARE(lines, QList<int>({ 2, 3, 7, 8 }));
    QCOMPARE(list.problems.size(), 2);
    QCOMPARE(list.problems.at(0).line, 6);
    QCOMPARE(list.problems.at(1).line, 9);

    // GB18030 text, no header.
    const QByteArray gb = "\xd5\xc5\xc8\xfd@\xc0\xfd\xd7\xd3.cn\n";
    QCOMPARE(AddressList::read(gb).addresses.value(0).address, QStringLiteral("张三@例子.cn"));
}

void TestVerify::knownAddresses()
{
    KnownAddresses known;
    QString error;
    QCOMPARE(known.loadBytes("Li@Example.CN\nÉMILE@例子.cn\n\nnothing\n", QStringLiteral("known.txt"), &error), 2);
    QVERIFY(known.contains(QStringLiteral("li@example.cn")));
    QVERIFY(known.contains(QStringLiteral("émile@例子.cn")));
    QVERIFY(!known.contains(QStringLiteral("emile@例子.cn")));
    QCOMPARE(known.load(QStringLiteral("/nonexistent/known.txt"), &error), -1);
    QVERIFY(error.startsWith(QStringLiteral("/nonexistent/known.txt: ")));
    QCOMPARE(known.loadBytes("not a zip", QStringLiteral("k.xlsx"), &error), -1);
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestVerify)
#include "tst_verify.moc"
