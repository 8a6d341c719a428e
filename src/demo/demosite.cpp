/*
 * Serves a small web site from Qt resources on several loopback addresses that share one port,
 * each address acting as a separate host. A request enters at Server::handleRequest, which logs it
 * with record(), gets the content from answer() and completes the log entry with answered() once
 * the reply is sent or the client has gone. answer() chooses by host and path, and the page
 * builders only describe a reply, including its delay; sending and waiting stay in Server. start()
 * must succeed before the URLs are used, since they contain the port it finds.
 */
#include "demosite.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

// One line of the listing's data: company|city|contact address|sales address.
struct ListingRow {
    QString company;
    QString city;
    QString contact;
    QString sales;
};

// Row order is page order: the first row kept becomes page 1. Lines without exactly four fields,
// blank ones included, are dropped. If the resource cannot be opened the list is empty, and
// listingPage() then answers 404 for every page.
QList<ListingRow> listingRows()
{
    QFile file(QStringLiteral(":/demo/site/listing.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<ListingRow> rows;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'#'))
            continue;
        const QStringList fields = line.trimmed().split(u'|');
        if (fields.size() == 4)
            rows.append({ fields.at(0), fields.at(1), fields.at(2), fields.at(3) });
    }
    return rows;
}

QHostAddress loopback(int host)
{
    return QHostAddress((127u << 24) | static_cast<quint32>(host));
}

} // namespace

// The site's HTTP side: every request, whatever its path, comes to handleRequest, which asks the
// site for the answer and sends it now or, for a stalled page, from a timer.
class DemoSite::Server : public QAbstractHttpServer {
public:
    explicit Server(DemoSite& site)
        : m_site(site)
    {
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        // The reverse of loopback(): the last byte of the address the client connected to is the
        // host number.
        const int host = static_cast<int>(socket->localAddress().toIPv4Address() & 0xffu);
        const QUrl url = request.url();
        const QString query = url.query(QUrl::FullyEncoded);
        const QString target = url.path(QUrl::FullyEncoded) + (query.isEmpty() ? QString() : u'?' + query);
        // Logged before the answer is made, so the log keeps the order of arrival. The index is
        // kept rather than a reference, because requests that arrive during a delay append to the
        // list and may move its entries.
        const int index = m_site.record(host, target);
        const Answer answer = m_site.answer(host, url.path(), query);
        if (answer.delayMs <= 0) {
            QHttpServerResponder responder = makeResponder(request, socket);
            send(responder, answer);
            m_site.answered(index, answer.status);
            return true;
        }
        // The responder writes to the socket it was made for; the socket may be gone by the time the
        // answer is due (the client gave up), and then nothing is written.
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        const QPointer<QTcpSocket> guard(socket);
        // Passing `this` as the context cancels the call if the server is destroyed first, so the
        // lambda cannot reach a site that is gone. The responder is shared because it cannot be
        // copied.
        QTimer::singleShot(answer.delayMs, Qt::PreciseTimer, this, [this, responder, guard, answer, index] {
            if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
                m_site.answered(index, 0);
                return;
            }
            send(*responder, answer);
            m_site.answered(index, answer.status);
        });
        return true;
    }

    // The base class requires it, but handleRequest returns true for every request, so none is
    // left over for it.
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override { }

private:
    static void send(QHttpServerResponder& responder, const Answer& answer)
    {
        const auto status = static_cast<QHttpServerResponder::StatusCode>(answer.status);
        if (!answer.location.isEmpty())
            responder.write({ { QByteArrayLiteral("Location"), answer.location } }, status);
        else
            responder.write(answer.body, answer.contentType, status);
    }

    DemoSite& m_site;
};

DemoSite::DemoSite(QObject* parent)
    : QObject(parent)
{
}

// Defined here, where Server is a complete type, as the unique_ptr needs it to be for deletion.
DemoSite::~DemoSite() = default;

bool DemoSite::start(QString* error)
{
    // A port free on the first address may be taken on another; a few tries find one free on all.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A new server for each attempt: the listeners are its children, so a failed attempt
        // closes its sockets when the server goes out of scope.
        auto server = std::make_unique<Server>(*this);
        QList<QTcpServer*> listeners;
        // Port 0 lets the system choose for host 1; the other hosts must then get that same
        // number, or the attempt fails.
        quint16 port = 0;
        bool ok = true;
        for (int host = 1; host <= hostCount && ok; ++host) {
            auto* listener = new QTcpServer(server.get());
            ok = listener->listen(loopback(host), port);
            if (ok && host == 1)
                port = listener->serverPort();
            // Written on each failed attempt, even if a later one succeeds, so only the return
            // value tells whether the site started.
            if (!ok && error)
                *error = loopback(host).toString() + QStringLiteral(": ") + listener->errorString();
            listeners.append(listener);
        }
        if (!ok)
            continue;
        for (QTcpServer* listener : listeners)
            server->bind(listener);
        m_server = std::move(server);
        m_port = port;
        m_clock.start();
        return true;
    }
    return false;
}

QString DemoSite::origin(int host) const
{
    return QStringLiteral("http://") + loopback(host).toString() + u':' + QString::number(m_port);
}

QString DemoSite::engineHost() const
{
    return loopback(1).toString() + u':' + QString::number(m_port);
}

QString DemoSite::listingUrlTemplate() const
{
    return origin(1) + QStringLiteral("/list/[page].html");
}

int DemoSite::record(int host, const QString& target)
{
    DemoRequest request;
    request.host = host;
    request.target = target;
    request.receivedMs = m_clock.elapsed();
    m_requests.append(request);
    return static_cast<int>(m_requests.size() - 1);
}

// Takes the index record() gave. A status of 0 keeps answeredMs at -1. The signal carries a
// reference into m_requests, so a slot that needs the entry later has to copy it.
void DemoSite::answered(int index, int status)
{
    DemoRequest& request = m_requests[index];
    request.status = status;
    request.answeredMs = status == 0 ? -1 : m_clock.elapsed();
    emit requestAnswered(request);
}

// The port is chosen at run time, so the stored pages hold marks such as {origin2} that are
// replaced on every read. Marks not known here stay for the caller, as listingPage() needs.
QByteArray DemoSite::filled(QString text) const
{
    for (int host = 1; host <= hostCount; ++host)
        text.replace(QStringLiteral("{origin%1}").arg(host), origin(host));
    text.replace(QLatin1String("{pages}"), QString::number(listingPages));
    text.replace(QLatin1String("{stalled}"), QString::number(stalledPage));
    return text.toUtf8();
}

// The content passes through QString, so the resource must be UTF-8 text. A file that cannot be
// opened gives an empty body under the status asked for.
DemoSite::Answer DemoSite::resource(const QString& name, const QByteArray& contentType, int status) const
{
    QFile file(QStringLiteral(":/demo/site/") + name);
    Answer a;
    a.status = status;
    a.contentType = contentType;
    if (file.open(QIODevice::ReadOnly))
        a.body = filled(QString::fromUtf8(file.readAll()));
    return a;
}

DemoSite::Answer DemoSite::listingPage(int page) const
{
    static const QList<ListingRow> rows = listingRows();
    // Page 0, which answer() passes for an unreadable number, ends here, as does page 31. The last
    // test keeps rows.at() in range when the data has fewer rows than pages.
    if (page < 1 || page > listingPages || page > rows.size())
        return resource(QStringLiteral("notfound.html"), "text/html; charset=utf-8", 404);
    Answer a = resource(QStringLiteral("listing.html"), {});
    const ListingRow& row = rows.at(page - 1);
    const bool gbk = page % 2 == 1;
    QString text = QString::fromUtf8(a.body);
    QString nav;
    if (page > 1)
        nav += QStringLiteral("<a href=\"/list/%1.html\">上一页</a> ").arg(page - 1);
    if (page < listingPages)
        nav += QStringLiteral("<a href=\"/list/%1.html\">下一页</a>").arg(page + 1);
    text.replace(QLatin1String("{charset}"), gbk ? QStringLiteral("gbk") : QStringLiteral("utf-8"));
    text.replace(QLatin1String("{page}"), QString::number(page));
    text.replace(QLatin1String("{company}"), row.company);
    text.replace(QLatin1String("{city}"), row.city);
    text.replace(QLatin1String("{contact}"), row.contact);
    text.replace(QLatin1String("{sales}"), row.sales);
    text.replace(QLatin1String("{nav}"), nav);
    if (gbk) {
        // Declared in the page only, as many older Chinese sites do: the reader has to find it there.
        QStringEncoder encoder("GBK");
        a.body = encoder.encode(text);
        a.contentType = "text/html";
    } else {
        a.body = text.toUtf8();
        a.contentType = "text/html; charset=utf-8";
    }
    // Only notes the delay; handleRequest does the waiting. Page 20 is even, so the stalled page
    // is a UTF-8 one.
    if (page == stalledPage)
        a.delayMs = stallMs;
    return a;
}

DemoSite::Answer DemoSite::resultPage(const QString& query) const
{
    // A missing or non-numeric pn converts to 0 and so gives the first page; 10 gives the second,
    // and other offsets, such as 20, the page for no results.
    const int offset = QUrlQuery(query).queryItemValue(QStringLiteral("pn")).toInt();
    const QString name = offset == 0 ? QStringLiteral("results-1.json")
        : offset == 10               ? QStringLiteral("results-2.json")
                                     : QStringLiteral("results-none.json");
    return resource(name, "application/json; charset=utf-8");
}

DemoSite::Answer DemoSite::answer(int host, const QString& path, const QString& query) const
{
    const QByteArray html = "text/html; charset=utf-8";
    if (path == QLatin1String("/robots.txt"))
        return resource(QStringLiteral("robots.txt"), "text/plain");
    switch (host) {
    case 1:
        if (path == QLatin1String("/"))
            return resource(QStringLiteral("index.html"), html);
        if (path.startsWith(QLatin1String("/list/")) && path.endsWith(QLatin1String(".html"))) {
            bool ok = false;
            // Cuts off "/list/" (6 characters) and ".html" (5): "/list/20.html" has 13, so mid(6,
            // 2) is "20". "/list/.html" leaves an empty text, which fails to convert and becomes
            // page 0.
            const int page = QStringView(path).mid(6, path.size() - 11).toInt(&ok);
            return listingPage(ok ? page : 0);
        }
        if (path == QLatin1String("/s"))
            return resultPage(query);
        if (path == QLatin1String("/link")) {
            const int to = QUrlQuery(query).queryItemValue(QStringLiteral("to")).toInt();
            // Host 1 is no target, and a missing or non-numeric `to` gives 0; both leave the
            // switch for the 404 below.
            if (to >= 2 && to <= hostCount) {
                Answer a;
                a.status = 302;
                a.location = (origin(to) + u'/').toUtf8();
                return a;
            }
        }
        break;
    case 2:
        if (path == QLatin1String("/"))
            return resource(QStringLiteral("hongyun/index.html"), html);
        if (path == QLatin1String("/contact.html"))
            return resource(QStringLiteral("hongyun/contact.html"), html);
        break;
    case 3:
        if (path == QLatin1String("/"))
            return resource(QStringLiteral("xinghe/index.html"), html);
        break;
    case 4:
        if (path == QLatin1String("/"))
            return resource(QStringLiteral("lanshan/index.html"), html);
        break;
    default:
        break;
    }
    return resource(QStringLiteral("notfound.html"), html, 404);
}
