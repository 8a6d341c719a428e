#pragma once

#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QString>

// nginx serving the benchmark's pages as static files from a folder of its own, on one loopback
// port of every address given, with a configuration of its own: no root needed (pid, error log
// and temporary files are in that folder), `daemon off` so that it ends with this object.
class StaticServer {
public:
    StaticServer() = default;
    ~StaticServer();
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;

    // Writes `pages` pages of about `pageBytes` bytes in GBK as /p/0 … /p/(pages-1) under `folder`
    // and starts nginx with `workers` workers. False, with
    // `error()` saying why, when nginx is not installed or does not answer.
    bool start(const QString& folder, int pages, int pageBytes, const QList<QHostAddress>& addresses, int workers);
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }

    // The page for `n`: BenchPageServer's page, its text in GBK.
    static QByteArray gbkPage(qint64 n, int pageBytes);

private:
    QProcess m_nginx;
    quint16 m_port = 0;
    QString m_error;
};
