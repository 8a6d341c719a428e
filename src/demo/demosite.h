#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

// What the demo site did with one request.
struct DemoRequest {
    int host = 0; // 1 to 4: the last byte of the loopback address asked
    QString target; // path and query, as sent
    int status = 0; // 0 while it has no answer, and for good when the client left first
    qint64 receivedMs = 0; // on the site's clock, from its start
    qint64 answeredMs = -1; // -1: not answered
};

// A small web site on the loopback interface, for trying the program without a network. Its pages
// are Qt resources. It answers on 127.0.0.1 to 127.0.0.4 at one port, as four hosts:
//   1  a listing of `listingPages` pages ("/list/N.html"; odd pages in GBK, declared in the page only,
//      even ones in UTF-8, declared in the Content-Type too); page `stalledPage` answers after
//      `stallMs`, every other page of "/list/" answers 404. The search engine's result pages in the
//      JSON form of Baidu's current interface ("/s?...&pn=OFFSET"), two pages of results, and its
//      redirect links ("/link?to=N").
//   2  a company whose address is only on the page its "联系我们" link leads to;
//   3  a company with a Cloudflare-protected address, a spelled-out one and a retina image name;
//   4  a company with a plain address.
// Every answer is made on the event loop; the stalled page waits on a timer, so the site keeps
// answering meanwhile.
class DemoSite : public QObject {
    Q_OBJECT
public:
    static constexpr int listingPages = 30;
    static constexpr int stalledPage = 20;
    static constexpr int stallMs = 3000;
    static constexpr int hostCount = 4;

    explicit DemoSite(QObject* parent = nullptr);
    ~DemoSite() override;

    // Listens at one free port of 127.0.0.1 to 127.0.0.4. False with `error` when it cannot.
    bool start(QString* error);
    quint16 port() const { return m_port; }
    // "http://127.0.0.N:PORT", N from 1 to hostCount.
    QString origin(int host) const;
    // The host part of the search engine's result-page URLs: "127.0.0.1:PORT".
    QString engineHost() const;
    // The listing's page URLs with "[page]" for the page number.
    QString listingUrlTemplate() const;

    // Every request so far, in the order they came.
    const QList<DemoRequest>& requests() const { return m_requests; }

signals:
    void requestAnswered(const DemoRequest& request);

private:
    class Server;
    friend class Server;

    struct Answer {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QByteArray location;
        int delayMs = 0;
    };
    Answer answer(int host, const QString& path, const QString& query) const;
    Answer listingPage(int page) const;
    Answer resultPage(const QString& query) const;
    Answer resource(const QString& name, const QByteArray& contentType, int status = 200) const;
    QByteArray filled(QString text) const;
    int record(int host, const QString& target);
    void answered(int index, int status);

    std::unique_ptr<Server> m_server;
    quint16 m_port = 0;
    QElapsedTimer m_clock;
    QList<DemoRequest> m_requests;
};
