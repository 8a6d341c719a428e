#include "testhttpserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <sys/socket.h>
#include <zlib.h>

namespace {

// Socket writes are topped up to this much pending data, in pieces of kChunk, so a huge body
// costs no more memory than this.
constexpr qint64 kHighWater = 256 * 1024;
constexpr qint64 kChunk = 64 * 1024;
// Limits input that still lacks the blank line ending a head; a request body is not held to it.
constexpr qint64 kMaxHead = 64 * 1024;

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Feeds `in` to the compressor and appends all it gives back to `out`.
void deflateInto(z_stream& zs, const QByteArray& in, int flush, QByteArray& out)
{
    QByteArray buffer(int(kChunk), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    // A completely filled buffer may mean more output is waiting, so deflate runs again; space
    // left over means this input is done.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
        zs.avail_out = uInt(buffer.size());
        deflate(&zs, flush);
        out.append(buffer.constData(), buffer.size() - qsizetype(zs.avail_out));
    } while (zs.avail_out == 0);
}

// Deflates `size` bytes taken from `next(n)` into one gzip stream.
template <typename Source> QByteArray gzipStream(qint64 size, Source next)
{
    z_stream zs {};
    // Adding 16 to the 15 window bits makes zlib write the gzip header and trailer itself.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    qint64 remaining = size;
    int flush = Z_NO_FLUSH;
    // The body runs once even for size 0, which gives a valid empty gzip stream. `next` must
    // return at least one byte while any remain, or the loop would not end.
    do {
        const QByteArray in = next(std::min(remaining, kChunk));
        remaining -= in.size();
        flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        deflateInto(zs, in, flush, out);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

void resetSocket(QTcpSocket* socket)
{
    // A zero linger time turns the close into a RST instead of a FIN.
    const linger hard { 1, 0 };
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket->abort();
}

} // namespace

// The first match wins. An absent header and an empty one both give an empty value; hasHeader
// tells them apart.
QByteArray TestHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& [n, v] : headers) {
        if (sameName(n, name))
            return v;
    }
    return {};
}

bool TestHttpServer::Request::hasHeader(const QByteArray& name) const
{
    return std::any_of(headers.cbegin(), headers.cend(), [&](const auto& h) { return sameName(h.first, name); });
}

// Appends without replacing, so a name added twice is sent twice. Returning the response lets
// calls be chained.
TestHttpServer::Response& TestHttpServer::Response::header(const QByteArray& name, const QByteArray& value)
{
    headers.append({ name, value });
    return *this;
}

TestHttpServer::Response TestHttpServer::Response::ok(const QByteArray& body, const QByteArray& contentType)
{
    Response r;
    r.body = body;
    if (!contentType.isEmpty())
        r.header("Content-Type", contentType);
    return r;
}

TestHttpServer::Response TestHttpServer::Response::page(const QByteArray& title, const QByteArray& body)
{
    return ok("<html><head><meta charset=utf-8><title>" + title + "</title></head><body>" + body + "</body></html>");
}

TestHttpServer::Response TestHttpServer::Response::withStatus(int code, const QByteArray& body)
{
    Response r = ok(body);
    r.status = code;
    return r;
}

TestHttpServer::Response TestHttpServer::Response::redirect(const QByteArray& location, int code)
{
    Response r;
    r.status = code;
    r.header("Location", location);
    return r;
}

TestHttpServer::Response TestHttpServer::Response::gzipped(const QByteArray& plain, const QByteArray& contentType)
{
    // The body is the compressed bytes, so the computed Content-Length counts those and not the
    // plain text.
    Response r = ok(gzip(plain), contentType);
    r.header("Content-Encoding", "gzip");
    return r;
}

TestHttpServer::Response TestHttpServer::Response::gzipBomb(qint64 inflatedSize)
{
    // A full flush makes every later unit of zeros compress to the same self-contained bytes, so the
    // stream is built by repetition in milliseconds instead of deflating a gigabyte.
    constexpr qint64 kUnit = 1 << 20;
    const QByteArray zeros(kUnit, '\0');
    z_stream zs {};
    // Negative window bits give raw deflate with no wrapper, because the gzip header and trailer
    // are written by hand around the repeated units.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const auto run = [&zs](const QByteArray& in, int flush) {
        QByteArray out;
        deflateInto(zs, in, flush, out);
        return out;
    };

    QByteArray stream("\x1f\x8b\x08\0\0\0\0\0\x02\x03", 10);
    const qint64 units = inflatedSize / kUnit;
    const qint64 rest = inflatedSize % kUnit;
    const uLong unitCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(kUnit));
    uLong crc = crc32(0, nullptr, 0);
    QByteArray repeated;
    for (qint64 i = 0; i < units; ++i) {
        // Units 0 and 1 are really compressed; from unit 2 on, the bytes of unit 1 are appended
        // again.
        if (i < 2)
            repeated = run(zeros, Z_FULL_FLUSH);
        stream += repeated;
        // Derives the checksum of the joined data from the two checksums and the added length,
        // without reading the zeros again.
        crc = crc32_combine(crc, unitCrc, z_off_t(kUnit));
    }
    if (rest > 0) {
        // The compressor has not seen the repeated copies, but after a full flush its output
        // refers to nothing earlier, so the tail still fits behind them.
        stream += run(zeros.left(rest), Z_FULL_FLUSH);
        crc = crc32_combine(
            crc, crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(rest)), z_off_t(rest));
    }
    // Finishing without input writes the final block that ends the deflate data.
    stream += run({}, Z_FINISH);
    deflateEnd(&zs);
    const auto appendLe32 = [&stream](quint32 v) {
        for (int i = 0; i < 4; ++i)
            stream.append(char((v >> (8 * i)) & 0xff));
    };
    appendLe32(quint32(crc));
    // The gzip length field holds the size modulo 2^32: 5368709120 bytes (5 GiB) are stored as
    // 1073741824.
    appendLe32(quint32(inflatedSize & 0xffffffff));

    Response r = ok(stream);
    r.header("Content-Encoding", "gzip");
    return r;
}

// The body is not stored: pump makes it piece by piece from repeated `fill`, or from 'x' when
// `fill` is empty.
TestHttpServer::Response TestHttpServer::Response::generated(qint64 size, const QByteArray& fill)
{
    Response r = ok({});
    r.generatedSize = size;
    r.fill = fill;
    return r;
}

// After `sent` body bytes nothing more goes out and the connection stays open. If `sent` is not
// below the body size, no cut takes place and the response ends normally.
TestHttpServer::Response TestHttpServer::Response::stallMidBody(const QByteArray& body, qint64 sent)
{
    Response r = ok(body);
    r.cut = Cut::Stall;
    r.cutAfter = sent;
    return r;
}

TestHttpServer::Response TestHttpServer::Response::closeMidBody(const QByteArray& body, qint64 sent, Cut how)
{
    Response r = ok(body);
    r.cut = how;
    r.cutAfter = sent;
    return r;
}

TestHttpServer::Response TestHttpServer::Response::dropBeforeHeaders(Cut how)
{
    Response r;
    r.cut = how;
    // A negative value makes sendHead cut before it writes anything; 0 would still send the head.
    r.cutAfter = -1;
    return r;
}

QByteArray TestHttpServer::gzip(const QByteArray& plain)
{
    qint64 offset = 0;
    return gzipStream(plain.size(), [&](qint64 n) {
        const QByteArray piece = plain.mid(offset, n);
        offset += n;
        return piece;
    });
}

// The state of one socket and of the response under way. In Stalled and Closing, no further
// request is parsed and pump writes nothing. Timers and signal handlers use this object as their
// context, so deleting it cancels them.
struct TestHttpServer::Connection : QObject {
    enum class Phase { Idle, Waiting, Body, Stalled, Closing };

    explicit Connection(QTcpSocket* s, QObject* parent)
        : QObject(parent)
        , socket(s)
    {
        // Takes the socket over from the server, so that deleting the connection deletes its
        // socket too.
        socket->setParent(this);
    }

    QTcpSocket* socket;
    QByteArray input;
    Phase phase = Phase::Idle;
    // Set when the connection is given up; callbacks that still arrive before the deletion test it
    // and return.
    bool dead = false;
    bool closeAfter = false;
    bool headOnly = false;
    Response response;
    qint64 bodyTotal = 0;
    qint64 bodyLimit = 0; // where the body stops: its end, or the cut
    qint64 bodySent = 0;
};

TestHttpServer::TestHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
}

TestHttpServer::~TestHttpServer()
{
    close();
}

bool TestHttpServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

// Connections already accepted stay open and are still served; close() ends those as well.
void TestHttpServer::stopListening()
{
    m_server->close();
}

void TestHttpServer::close()
{
    m_server->close();
    const auto connections = std::exchange(m_connections, {});
    for (Connection* c : connections) {
        c->dead = true;
        // Removes the signal handlers, not the network connection. Otherwise abort() would run the
        // disconnected handler, which schedules a deletion of its own besides the delete below.
        c->socket->disconnect();
        c->socket->abort();
        delete c;
    }
}

quint16 TestHttpServer::port() const
{
    return m_server->serverPort();
}

QHostAddress TestHttpServer::address() const
{
    return m_server->serverAddress();
}

QUrl TestHttpServer::baseUrl() const
{
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(address().toString());
    u.setPort(port());
    return u;
}

// The base has no path, so `target` must bring its leading slash.
QString TestHttpServer::url(const QByteArray& target) const
{
    return baseUrl().toString() + QString::fromLatin1(target);
}

void TestHttpServer::route(const QByteArray& target, const Response& response)
{
    m_routes.insert(target, response);
}

void TestHttpServer::routeRedirectLoop(const QByteArray& from, const QByteArray& to)
{
    route(from, Response::redirect(to));
    route(to, Response::redirect(from));
}

void TestHttpServer::removeRoute(const QByteArray& target)
{
    m_routes.remove(target);
}

void TestHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

// Added to each response's own delay when its request is answered, so responses already started
// keep their timing.
void TestHttpServer::setLatency(int ms)
{
    m_latencyMs = ms;
}

// Compares the whole target as the client sent it, query string included.
int TestHttpServer::requestCount(const QByteArray& target) const
{
    return int(
        std::count_if(m_requests.cbegin(), m_requests.cend(), [&](const Request& r) { return r.target == target; }));
}

QList<TestHttpServer::Request> TestHttpServer::requestsFor(const QByteArray& target) const
{
    QList<Request> found;
    for (const Request& r : m_requests) {
        if (r.target == target)
            found.append(r);
    }
    return found;
}

void TestHttpServer::clearRequests()
{
    m_requests.clear();
}

int TestHttpServer::openConnections() const
{
    return int(m_connections.size());
}

void TestHttpServer::resetPeakOpenConnections()
{
    // Connections still open count towards the new peak, so it restarts from their number and not
    // from 0.
    m_peakConnections = openConnections();
}

void TestHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Heads and bodies go out in separate writes; Nagle would hold each second one for the
        // client's delayed ACK.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* c = new Connection(socket, this);
        m_connections.append(c);
        ++m_connectionCount;
        m_peakConnections = std::max(m_peakConnections, openConnections());
        connect(socket, &QTcpSocket::readyRead, c, [this, c] { onReadyRead(c); });
        connect(socket, &QTcpSocket::bytesWritten, c, [this, c] { pump(c); });
        connect(socket, &QTcpSocket::disconnected, c, [this, c] {
            if (c->dead)
                return;
            c->dead = true;
            m_connections.removeOne(c);
            // This runs inside a signal of the socket, which is a child of `c`, so deleting at
            // once would destroy the sender during its own signal.
            c->deleteLater();
        });
        // Data that arrived before readyRead was connected may bring no further signal, so it is
        // read here.
        if (socket->bytesAvailable() > 0)
            onReadyRead(c);
    }
}

void TestHttpServer::onReadyRead(Connection* c)
{
    if (c->dead)
        return;
    c->input += c->socket->readAll();
    // A short response without delay is back to Idle before startResponse returns, so the loop
    // goes straight on to the next buffered request.
    while (c->phase == Connection::Phase::Idle && !c->dead) {
        const qsizetype headEnd = c->input.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (c->input.size() > kMaxHead)
                cutConnection(c, Cut::Close);
            return;
        }
        const QList<QByteArray> lines = c->input.left(headEnd).split('\n');
        Request request;
        request.requestLine = lines.first().trimmed();
        const QList<QByteArray> parts = request.requestLine.split(' ');
        // The request line must be exactly method, target and version, separated by single spaces.
        if (parts.size() != 3) {
            cutConnection(c, Cut::Close);
            return;
        }
        request.method = parts[0];
        request.target = parts[1];
        request.version = parts[2];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
        }
        // A missing Content-Length reads as 0, meaning no body.
        const qint64 bodyLength = request.header("Content-Length").toLongLong();
        // The input stays untouched until the body is complete, and the head is parsed again on
        // the next read. With headEnd 96 and a length of 20, 120 bytes are needed.
        if (c->input.size() < headEnd + 4 + bodyLength)
            return;
        c->input.remove(0, headEnd + 4 + bodyLength);

        // Recorded before the response is chosen, so a handler already finds this request in the
        // counts.
        m_requests.append(request);
        emit requestReceived(request);
        if (c->dead)
            return;
        startResponse(c, request);
    }
}

// An exact route comes before the handler, and the handler before the 404.
TestHttpServer::Response TestHttpServer::responseFor(const Request& request) const
{
    const auto it = m_routes.constFind(request.target);
    if (it != m_routes.cend())
        return *it;
    if (m_handler)
        return m_handler(request);
    return Response::withStatus(404, "<html><body>Not Found</body></html>");
}

void TestHttpServer::startResponse(Connection* c, const Request& request)
{
    c->response = responseFor(request);
    const Response& r = c->response;
    const QByteArray connection = request.header("Connection").toLower();
    // HTTP/1.1 stays open unless the client says "close"; other versions close unless it asks for
    // keep-alive.
    const bool keepAlive = request.version == "HTTP/1.1" ? connection != "close" : connection.contains("keep-alive");
    // Without a length or chunks, the close is what marks the end of the body.
    c->closeAfter = !keepAlive || r.closeConnection || r.framing == Framing::CloseDelimited;
    c->headOnly = request.method == "HEAD";
    c->bodyTotal = r.generatedSize >= 0 ? r.generatedSize : r.body.size();
    // HEAD sends no body, but bodyTotal keeps the full size so that the head can announce it.
    c->bodyLimit = c->headOnly ? 0 : c->bodyTotal;
    // With a body of 1000 and cutAfter 300 the limit becomes 300; pump sees it below the total and
    // cuts there.
    if (r.cut != Cut::None && r.cutAfter >= 0)
        c->bodyLimit = std::min(c->bodyLimit, r.cutAfter);
    c->bodySent = 0;
    c->phase = Connection::Phase::Waiting;

    const int delay = r.delayMs + m_latencyMs;
    if (delay > 0)
        QTimer::singleShot(delay, c, [this, c] { sendHead(c); });
    else
        sendHead(c);
}

void TestHttpServer::sendHead(Connection* c)
{
    if (c->dead)
        return;
    const Response& r = c->response;
    if (r.cut != Cut::None && r.cutAfter < 0) {
        cutConnection(c, r.cut);
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' '
        + (r.reason.isEmpty() ? reasonFor(r.status) : r.reason) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : r.headers) {
        head += name + ": " + value + "\r\n";
        // A Content-Length set by the test is sent as given, even a wrong one, and suppresses the
        // computed one.
        hasLength = hasLength || sameName(name, "Content-Length");
    }
    if (r.framing == Framing::ContentLength && !hasLength)
        head += "Content-Length: " + QByteArray::number(c->bodyTotal) + "\r\n";
    else if (r.framing == Framing::Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    if (c->closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    c->socket->write(head);
    // Must come before pump, which does nothing in another phase. For an empty body that call
    // already finishes the response.
    c->phase = Connection::Phase::Body;
    pump(c);
}

// Called once after the head and again whenever the socket has written something, each time
// continuing from bodySent.
void TestHttpServer::pump(Connection* c)
{
    if (c->dead || c->phase != Connection::Phase::Body)
        return;
    const Response& r = c->response;
    while (c->socket->bytesToWrite() < kHighWater && c->bodySent < c->bodyLimit) {
        const qint64 n = std::min(kChunk, c->bodyLimit - c->bodySent);
        QByteArray piece;
        if (r.generatedSize >= 0) {
            piece.reserve(n);
            const qint64 fillSize = std::max<qint64>(r.fill.size(), 1);
            // Continues the pattern across pieces: with fill "abc" the second piece starts at
            // 65536 % 3 = 1, the 'b'.
            qint64 at = c->bodySent % fillSize;
            while (piece.size() < n) {
                const qint64 take = std::min(n - piece.size(), fillSize - at);
                piece.append(r.fill.isEmpty() ? QByteArray(take, 'x') : r.fill.mid(at, take));
                at = 0;
            }
        } else {
            piece = r.body.mid(c->bodySent, n);
        }
        if (r.framing == Framing::Chunked)
            piece = QByteArray::number(n, 16) + "\r\n" + piece + "\r\n";
        c->socket->write(piece);
        // Counts body bytes without the chunk framing, so it stays comparable with bodyLimit.
        c->bodySent += n;
    }
    if (c->bodySent < c->bodyLimit)
        return;
    // This comes before the closing chunk is written, so a cut chunked body stays visibly
    // incomplete.
    if (r.cut != Cut::None && c->bodyLimit < c->bodyTotal) {
        cutConnection(c, r.cut);
        return;
    }
    if (r.framing == Framing::Chunked && !c->headOnly)
        c->socket->write("0\r\n\r\n");
    finishResponse(c);
}

void TestHttpServer::finishResponse(Connection* c)
{
    if (c->closeAfter) {
        cutConnection(c, Cut::Close);
        return;
    }
    c->phase = Connection::Phase::Idle;
    // These bytes have already left the socket, so no readyRead will announce them. The timer
    // starts the next request from the event loop instead of nesting it inside pump.
    if (!c->input.isEmpty())
        QTimer::singleShot(0, c, [this, c] { onReadyRead(c); });
}

void TestHttpServer::cutConnection(Connection* c, Cut how)
{
    switch (how) {
    case Cut::None:
        return;
    case Cut::Stall:
        c->phase = Connection::Phase::Stalled;
        return;
    case Cut::Close:
        c->phase = Connection::Phase::Closing;
        // Closes after the pending data has been written; the Closing phase set before it keeps
        // pump from adding more.
        c->socket->disconnectFromHost();
        return;
    case Cut::Reset:
        c->phase = Connection::Phase::Closing;
        if (c->socket->bytesToWrite() == 0) {
            resetSocket(c->socket);
            return;
        }
        // Let what was written reach the client first, so the reset lands after it.
        c->socket->flush();
        // The client may leave during these 20 ms, hence the test of dead.
        QTimer::singleShot(20, c, [c] {
            if (!c->dead)
                resetSocket(c->socket);
        });
        return;
    }
}
