#include "staticserver.h"

#include "benchpageserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <iconv.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

QByteArray toGbk(const QByteArray& utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return utf8;
    QByteArray out(utf8.size() * 2 + 16, Qt::Uninitialized);
    QByteArray in = utf8;
    char* src = in.data();
    size_t left = size_t(in.size());
    char* dst = out.data();
    size_t room = size_t(out.size());
    const size_t done = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (done == size_t(-1))
        return utf8;
    out.truncate(out.size() - qsizetype(room));
    return out;
}

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return 0;
    return probe.serverPort();
}

} // namespace

QByteArray StaticServer::gbkPage(qint64 n, int pageBytes)
{
    return toGbk(BenchPageServer::page(n, pageBytes).replace("charset=gb2312", "charset=gbk"));
}

StaticServer::~StaticServer()
{
    if (m_nginx.state() != QProcess::NotRunning) {
        m_nginx.terminate();
        if (!m_nginx.waitForFinished(5000)) {
            m_nginx.kill();
            m_nginx.waitForFinished(5000);
        }
    }
}

bool StaticServer::start(
    const QString& folder, int pages, int pageBytes, const QList<QHostAddress>& addresses, int workers)
{
    QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (nginx.isEmpty())
        nginx = QStandardPaths::findExecutable(
            QStringLiteral("nginx"), { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin") });
    if (nginx.isEmpty()) {
        m_error = QStringLiteral("nginx is not installed (Debian: nginx-light)");
        return false;
    }
    QDir dir(folder);
    dir.mkpath(QStringLiteral("site/p"));
    for (int i = 0; i < pages; ++i) {
        QFile page(dir.filePath(QStringLiteral("site/p/") + QString::number(i)));
        if (page.exists())
            continue;
        if (!page.open(QIODevice::WriteOnly) || page.write(gbkPage(i, pageBytes)) < 0) {
            m_error = QStringLiteral("cannot write the pages under ") + folder;
            return false;
        }
    }
    m_port = freePort();
    QByteArray listen;
    for (const QHostAddress& a : addresses)
        listen += "    listen " + a.toString().toLatin1() + ':' + QByteArray::number(m_port) + " backlog=4096;\n";
    const QByteArray root = folder.toLocal8Bit();
    // Started as root, nginx would serve from workers that run as nobody, who cannot read a
    // temporary folder; they stay the user that started it.
    QByteArray conf = QByteArray(::geteuid() == 0 ? "user root;\n" : "") + "worker_processes "
        + QByteArray::number(workers) + ";\ndaemon off;\npid " + root + "/nginx.pid;\nerror_log " + root
        + "/error.log;\nevents { worker_connections 4096; }\nhttp {\n"
        + "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 1000000;\n"
        + "  client_body_temp_path " + root + "/body;\n  proxy_temp_path " + root + "/proxy;\n" + "  fastcgi_temp_path "
        + root + "/fastcgi;\n  uwsgi_temp_path " + root + "/uwsgi;\n" + "  scgi_temp_path " + root
        + "/scgi;\n  types { }\n  default_type text/html;\n  server {\n" + listen + "    root " + root
        + "/site;\n  }\n}\n";
    QFile config(dir.filePath(QStringLiteral("nginx.conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write(conf) < 0) {
        m_error = QStringLiteral("cannot write the configuration");
        return false;
    }
    config.close();
    m_nginx.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // nginx ends with the bench, however the bench ends.
    m_nginx.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_nginx.start(nginx,
        { QStringLiteral("-p"), folder, QStringLiteral("-c"), config.fileName(), QStringLiteral("-e"),
            dir.filePath(QStringLiteral("error.log")) });
    if (!m_nginx.waitForStarted(5000)) {
        m_error = QStringLiteral("nginx did not start");
        return false;
    }
    // Ready once every address answers; bounded.
    const QDeadlineTimer deadline(10000);
    for (const QHostAddress& a : addresses) {
        for (;;) {
            QTcpSocket probe;
            probe.connectToHost(a, m_port);
            if (probe.waitForConnected(200))
                break;
            if (deadline.hasExpired() || m_nginx.state() == QProcess::NotRunning) {
                m_error = QStringLiteral("nginx does not answer on ") + a.toString();
                return false;
            }
            QThread::msleep(20);
        }
    }
    return true;
}
