#include "testhttpserver.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

// The window killed at random moments of a scan and started again, each time pressing 搜邮件 once:
// the last start ends with exactly the rows of a scan that was never interrupted.
class TstWindowSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedWindowResumes();

private:
    // One start of the window process, read as it goes.
    struct Start {
        QProcess process;
        QByteArray out;
        qint64 committed = 0; // the last position it reported
        bool done = false;

        explicit Start(const QString& programDir, const QString& urlFile)
        {
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            process.setProcessEnvironment(env);
            QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { read(); });
            process.start(QStringLiteral(QELVO_WINDOW_HELPER), { programDir, urlFile });
        }
        void read()
        {
            out += process.readAllStandardOutput();
            if (done)
                return;
            qsizetype start = 0;
            for (qsizetype nl = out.indexOf('\n'); nl >= 0; nl = out.indexOf('\n', start)) {
                const QByteArray line = out.mid(start, nl - start);
                start = nl + 1;
                if (line == "done") {
                    done = true;
                    break;
                }
                committed = line.toLongLong();
            }
            out.remove(0, start);
        }
        // The rows printed after "done", once the process has ended.
        QByteArray rows()
        {
            process.waitForFinished(10000);
            read();
            return out;
        }
    };

    TestHttpServer m_server;
    QTemporaryDir m_dir;
    QString m_urlFile;
    static constexpr int pageCount = 300;
};

void TstWindowSession::initTestCase()
{
    QVERIFY(m_server.listen());
    QStringList urls;
    for (int i = 0; i < pageCount; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Duplicates within and across pages, in two cases, so that the removal at the end is part
        // of what must come out the same.
        TestHttpServer::Response page = TestHttpServer::Response::ok(
            "<title>W" + n + "</title> p" + n + "@x.cn shared" + QByteArray::number(i % 7) + "@x.cn P" + n + "@X.cn");
        page.delayMs = 4;
        m_server.route("/w/" + n, page);
        urls << m_server.url("/w/" + n);
    }
    m_urlFile = m_dir.filePath(QStringLiteral("urls.txt"));
    QFile file(m_urlFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(urls.join(u'\n').toUtf8());
}

void TstWindowSession::killedWindowResumes()
{
    const QString wholeDir = m_dir.filePath(QStringLiteral("whole"));
    const QString killedDir = m_dir.filePath(QStringLiteral("killed"));
    QVERIFY(QDir().mkpath(wholeDir) && QDir().mkpath(killedDir));

    Start whole(wholeDir, m_urlFile);
    QTRY_VERIFY_WITH_TIMEOUT(whole.done, 60000);
    const QByteArray expected = whole.rows();
    QCOMPARE(whole.process.exitCode(), 0);
    QVERIFY(expected.count('\n') > pageCount);

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    constexpr int kills = 20;
    qint64 reached = 0;
    QStringList killedAt;
    for (int k = 0; k < kills; ++k) {
        Start start(killedDir, m_urlFile);
        // Mostly a few pages further on; now and then at once, while the window is still starting.
        const qint64 target = reached + random.bounded(0, 2 * pageCount / kills);
        if (target == reached)
            QTest::qWait(static_cast<int>(random.bounded(0, 300)));
        else
            QTRY_VERIFY_WITH_TIMEOUT(start.committed >= target || start.done, 60000);
        start.process.kill();
        start.process.waitForFinished(10000);
        reached = std::max(reached, start.committed);
        killedAt << QString::number(start.committed);
        if (start.done)
            break;
    }
    qInfo("killed after positions %s", qPrintable(killedAt.join(u' ')));
    Start last(killedDir, m_urlFile);
    QTRY_VERIFY_WITH_TIMEOUT(last.done, 60000);
    QCOMPARE(last.rows(), expected);
    QCOMPARE(last.process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TstWindowSession)
#include "tst_windowsession.moc"
