#include "fetch/hostpolicy.h"

#include <QTest>

using Gate = HostPolicy::Gate;
using Outcome = HostPolicy::Outcome;

Q_DECLARE_METATYPE(HostPolicy::Gate)

namespace {

const QString host = QStringLiteral("example.cn:80");
constexpr int kRetryMs = 1000;

} // namespace

class TestHostPolicy : public QObject {
    Q_OBJECT
private slots:
    void breaker_data();
    void breaker();
    void limitsAndPauses();
};

void TestHostPolicy::breaker_data()
{
    // One letter per request, started and finished in turn, 1 ms apart: A answered, N no answer
    // (refused, not resolved, timed out), U neither (a connection dropped), W the retry time
    // passing, s a request started and still running.
    QTest::addColumn<QString>("events");
    QTest::addColumn<Gate>("gate");
    QTest::addColumn<bool>("diedOnLast");
    QTest::newRow("three failures") << u"NNN"_qs << Gate::Dead << true;
    QTest::newRow("two failures") << u"NN"_qs << Gate::Open << false;
    QTest::newRow("an answer between") << u"NNANN"_qs << Gate::Open << false;
    QTest::newRow("a dropped connection is no answer") << u"NNUN"_qs << Gate::Dead << true;
    QTest::newRow("the retry time passes") << u"NNNW"_qs << Gate::Open << false;
    QTest::newRow("one request tries it") << u"NNNWs"_qs << Gate::Dead << false;
    QTest::newRow("the try fails") << u"NNNWN"_qs << Gate::Dead << false;
    QTest::newRow("the try answers") << u"NNNWA"_qs << Gate::Open << false;
    QTest::newRow("the answer cleared the count") << u"NNNWANN"_qs << Gate::Open << false;
    QTest::newRow("and the count starts again") << u"NNNWANNN"_qs << Gate::Dead << true;
}

void TestHostPolicy::breaker()
{
    QFETCH(QString, events);
    QFETCH(Gate, gate);
    QFETCH(bool, diedOnLast);
    HostPolicy policy;
    policy.setRules({ 8, 0, 3, kRetryMs });
    qint64 now = 0;
    bool died = false;
    for (const QChar e : events) {
        now += 1;
        died = false;
        if (e == u'W') {
            now += kRetryMs;
            continue;
        }
        policy.started(host, now);
        if (e == u's')
            continue;
        died = policy.finished(host,
            e == u'A'       ? Outcome::Answered
                : e == u'N' ? Outcome::NoAnswer
                            : Outcome::Neutral,
            now);
    }
    qint64 openAt = 0;
    QCOMPARE(policy.gate(host, now, &openAt), gate);
    QCOMPARE(died, diedOnLast);
    QCOMPARE(policy.gate(u"other.cn:80"_qs, now, &openAt), Gate::Open);
}

void TestHostPolicy::limitsAndPauses()
{
    HostPolicy policy;
    policy.setRules({ 2, 100, 3, kRetryMs });
    qint64 openAt = 0;
    policy.started(host, 0);
    QCOMPARE(policy.gate(host, 50, &openAt), Gate::Wait);
    QCOMPARE(openAt, 100);
    policy.started(host, 100);
    // At the limit there is no time to wait for: a request must end first.
    QCOMPARE(policy.gate(host, 500, &openAt), Gate::Wait);
    QCOMPARE(openAt, -1);
    policy.finished(host, Outcome::Answered, 500);
    QCOMPARE(policy.gate(host, 500, &openAt), Gate::Open);

    policy.pauseUntil(host, 5000);
    policy.pauseUntil(host, 3000); // a shorter pause does not cut a longer one
    QCOMPARE(policy.gate(host, 4999, &openAt), Gate::Wait);
    QCOMPARE(openAt, 5000);
    QCOMPARE(policy.gate(host, 5000, &openAt), Gate::Open);
}

QTEST_GUILESS_MAIN(TestHostPolicy)
#include "tst_hostpolicy.moc"
