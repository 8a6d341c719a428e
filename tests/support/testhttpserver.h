#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QUrl>
#include <functional>
#include <utility>

class QTcpServer;
class QTcpSocket;

// A loopback HTTP/1.1 server for tests and benchmarks. Everything runs on the event loop of the
// thread that owns it, so the code under test may live in the same thread: nothing here blocks.
// Persistent connections are kept (one request at a time per connection, as clients send them).
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray requestLine; // without CR LF
        QByteArray method;
        QByteArray target; // as sent: path with query
        QByteArray version;
        Headers headers; // in order, names and values as sent (values without surrounding blanks)

        // The first value of the header, names compared without regard to case; null if absent.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    // How a response breaks off, when it does.
    enum class Cut {
        None,
        Stall, // send nothing more and keep the connection open
        Close, // close the connection normally (FIN)
        Reset, // abort the connection (RST)
    };

    // How the end of the body is marked.
    enum class Framing {
        ContentLength,
        Chunked,
        CloseDelimited, // no length; the connection is closed after the body
    };

    struct Response {
        int status = 200;
        QByteArray reason; // empty: the usual phrase for the status
        Headers headers; // sent after the status line, before Content-Length
        QByteArray body;
        Framing framing = Framing::ContentLength;

        // A body made on the fly while the socket drains: `generatedSize` bytes repeating `fill`.
        // Replaces `body` when not negative; nothing of that size is ever held in memory.
        qint64 generatedSize = -1;
        QByteArray fill = QByteArrayLiteral("0123456789abcdef");

        int delayMs = 0; // before the first byte of the response
        Cut cut = Cut::None;
        qint64 cutAfter = -1; // body bytes sent before the cut; negative: cut before the headers
        bool closeConnection = false; // answer "Connection: close" and close after the body

        Response& header(const QByteArray& name, const QByteArray& value);

        static Response ok(const QByteArray& body, const QByteArray& contentType = "text/html");
        // A UTF-8 HTML page with `title` and `body`.
        static Response page(const QByteArray& title, const QByteArray& body);
        static Response withStatus(int code, const QByteArray& body = {});
        static Response redirect(const QByteArray& location, int code = 302);
        // A real gzip stream of `plain`, sent with "Content-Encoding: gzip".
        static Response gzipped(const QByteArray& plain, const QByteArray& contentType = "text/html");
        // A small gzip stream that inflates to `inflatedSize` zero bytes.
        static Response gzipBomb(qint64 inflatedSize);
        static Response generated(qint64 size, const QByteArray& fill = QByteArrayLiteral("0123456789abcdef"));
        // The status line, the headers and `sent` bytes of `body`, then the connection is left open.
        static Response stallMidBody(const QByteArray& body, qint64 sent);
        // Content-Length announces all of `body`, `sent` bytes go out, then the connection closes.
        static Response closeMidBody(const QByteArray& body, qint64 sent, Cut how = Cut::Close);
        // The connection is dropped before anything is sent.
        static Response dropBeforeHeaders(Cut how = Cut::Reset);
    };

    using Handler = std::function<Response(const Request&)>;

    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    // Port 0 picks a free port. Any loopback address works (127.0.0.2 port 80 when run as root).
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void close();
    // New connections are refused; those already open go on.
    void stopListening();
    quint16 port() const;
    QHostAddress address() const;
    QUrl baseUrl() const; // http://address:port
    QString url(const QByteArray& target) const; // baseUrl followed by `target` ("/a?b=1")

    // Answers requests whose target equals `target` (path and query, as sent).
    void route(const QByteArray& target, const Response& response);
    // `from` redirects to `to` and `to` back to `from`: a loop of two.
    void routeRedirectLoop(const QByteArray& from, const QByteArray& to);
    void removeRoute(const QByteArray& target);
    // Called for targets that have no route; without it they get a 404.
    void setHandler(Handler handler);
    // Added to every response's delay, to imitate a distant server.
    void setLatency(int ms);

    const QList<Request>& requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    int requestCount(const QByteArray& target) const;
    QList<Request> requestsFor(const QByteArray& target) const;
    void clearRequests();
    int connectionCount() const { return m_connectionCount; } // accepted since the start
    int openConnections() const;
    // The most connections open at once since the start or the last reset.
    int peakOpenConnections() const { return m_peakConnections; }
    void resetPeakOpenConnections();

    static QByteArray gzip(const QByteArray& plain);

signals:
    void requestReceived(const TestHttpServer::Request& request);

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(Connection* c);
    void startResponse(Connection* c, const Request& request);
    void sendHead(Connection* c);
    void pump(Connection* c);
    void finishResponse(Connection* c);
    void cutConnection(Connection* c, Cut how);
    Response responseFor(const Request& request) const;

    QTcpServer* m_server;
    QHash<QByteArray, Response> m_routes;
    Handler m_handler;
    int m_latencyMs = 0;
    QList<Request> m_requests;
    int m_connectionCount = 0;
    int m_peakConnections = 0;
    QList<Connection*> m_connections;
};

Q_DECLARE_METATYPE(TestHttpServer::Request)
Q_DECLARE_METATYPE(TestHttpServer::Response)
