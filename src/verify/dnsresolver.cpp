#include "dnsresolver.h"

#include <QSocketNotifier>
#include <ares.h>
#include <mutex>

struct DnsResolver::Pending {
    DnsResolver* self;
    quint64 generation;
    Type type;
    Callback done;
};

namespace {

DnsAnswer failed(int status)
{
    DnsAnswer answer;
    answer.outcome = DnsAnswer::Outcome::Failed;
    answer.error = QString::fromUtf8(ares_strerror(status));
    return answer;
}

DnsAnswer decode(DnsResolver::Type type, int status, const unsigned char* abuf, int alen)
{
    DnsAnswer answer;
    if (status == ARES_ENODATA) {
        answer.outcome = DnsAnswer::Outcome::NoData;
        return answer;
    }
    if (status == ARES_ENOTFOUND) {
        answer.outcome = DnsAnswer::Outcome::NxDomain;
        return answer;
    }
    if (status != ARES_SUCCESS)
        return failed(status);
    int parsed = ARES_EBADRESP;
    if (type == DnsResolver::Type::Mx) {
        ares_mx_reply* list = nullptr;
        parsed = ares_parse_mx_reply(abuf, alen, &list);
        if (parsed == ARES_SUCCESS) {
            for (const ares_mx_reply* mx = list; mx; mx = mx->next) {
                QString exchange = QString::fromLatin1(mx->host ? mx->host : "");
                if (exchange.endsWith(u'.'))
                    exchange.chop(1);
                answer.mx.append({ mx->priority, exchange.toLower() });
            }
            ares_free_data(list);
        }
    } else if (type == DnsResolver::Type::A) {
        ares_addrttl addresses[8];
        int count = 8;
        parsed = ares_parse_a_reply(abuf, alen, nullptr, addresses, &count);
        answer.addresses = count;
    } else {
        ares_addr6ttl addresses[8];
        int count = 8;
        parsed = ares_parse_aaaa_reply(abuf, alen, nullptr, addresses, &count);
        answer.addresses = count;
    }
    if (parsed == ARES_ENODATA || (parsed == ARES_SUCCESS && answer.mx.isEmpty() && answer.addresses == 0)) {
        answer = DnsAnswer();
        answer.outcome = DnsAnswer::Outcome::NoData;
        return answer;
    }
    if (parsed != ARES_SUCCESS)
        return failed(parsed);
    answer.outcome = DnsAnswer::Outcome::Records;
    return answer;
}

} // namespace

std::unique_ptr<DnsResolver> DnsResolver::create(const VerifySettings& settings, QString* error)
{
    static std::once_flag libraryReady;
    static int libraryStatus = ARES_SUCCESS;
    std::call_once(libraryReady, [] { libraryStatus = ares_library_init(ARES_LIB_INIT_ALL); });
    if (libraryStatus != ARES_SUCCESS) {
        *error = QString::fromUtf8(ares_strerror(libraryStatus));
        return nullptr;
    }

    std::unique_ptr<DnsResolver> resolver(new DnsResolver);
    resolver->m_parallel = settings.parallel;
    ares_options options {};
    // ares_query() never walks the search list; the flags also keep HOSTALIASES out.
    options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
    options.timeout = settings.timeoutMs;
    options.tries = settings.tries;
    options.sock_state_cb = [](void* data, ares_socket_t fd, int readable, int writable) {
        sockStateCallback(data, int(fd), readable, writable);
    };
    options.sock_state_cb_data = resolver.get();
    const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB;
    ares_channel channel = nullptr;
    const int status = ares_init_options(&channel, &options, mask);
    if (status != ARES_SUCCESS) {
        *error = QString::fromUtf8(ares_strerror(status));
        return nullptr;
    }
    resolver->m_channel = channel;
    if (!settings.servers.isEmpty()) {
        QStringList list;
        for (const DnsServer& server : settings.servers)
            list.append(server.text());
        const int set = ares_set_servers_ports_csv(channel, list.join(u',').toLatin1().constData());
        if (set != ARES_SUCCESS) {
            *error = QString::fromUtf8(ares_strerror(set));
            return nullptr;
        }
    }
    resolver->m_timer.setSingleShot(true);
    QObject::connect(&resolver->m_timer, &QTimer::timeout, resolver.get(),
        [r = resolver.get()] { r->process(ARES_SOCKET_BAD, ARES_SOCKET_BAD); });
    return resolver;
}

DnsResolver::~DnsResolver()
{
    m_destroying = true;
    m_queue.clear();
    if (m_channel)
        ares_destroy(m_channel);
    for (const Watch& watch : std::as_const(m_watches)) {
        delete watch.read;
        delete watch.write;
    }
}

void DnsResolver::query(const QByteArray& name, Type type, Callback done, bool urgent)
{
    Job job { name, type, std::move(done) };
    if (urgent)
        m_queue.push_front(std::move(job));
    else
        m_queue.push_back(std::move(job));
    pump();
}

void DnsResolver::cancelAll()
{
    m_queue.clear();
    ++m_generation;
    // The callbacks of the queries in flight come now, with ARES_ECANCELLED, and call no one.
    ares_cancel(m_channel);
    rearm();
}

void DnsResolver::pump()
{
    // A query's callback may come inside ares_query() (a name c-ares refuses) and ask for more:
    // the outer loop takes those.
    if (m_pumping)
        return;
    m_pumping = true;
    while (m_inFlight < m_parallel && !m_queue.empty()) {
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        auto* pending = new Pending { this, m_generation, job.type, std::move(job.done) };
        ++m_inFlight;
        ++m_sent;
        ares_query(m_channel, job.name.constData(), 1 /* IN */, int(job.type), &DnsResolver::answered, pending);
    }
    m_pumping = false;
    rearm();
}

void DnsResolver::answered(void* arg, int status, int, unsigned char* abuf, int alen)
{
    std::unique_ptr<Pending> pending(static_cast<Pending*>(arg));
    DnsResolver* self = pending->self;
    --self->m_inFlight;
    if (self->m_destroying || status == ARES_EDESTRUCTION)
        return;
    if (status == ARES_ECANCELLED || pending->generation != self->m_generation) {
        self->pump();
        return;
    }
    pending->done(decode(pending->type, status, abuf, alen));
    self->pump();
}

void DnsResolver::rearm()
{
    if (m_destroying)
        return;
    timeval wait {};
    if (ares_timeout(m_channel, nullptr, &wait)) {
        const qint64 ms = qint64(wait.tv_sec) * 1000 + (wait.tv_usec + 999) / 1000;
        m_timer.start(int(qMin<qint64>(ms, 60000)));
    } else {
        m_timer.stop();
    }
}

void DnsResolver::process(int readFd, int writeFd)
{
    ares_process_fd(m_channel, ares_socket_t(readFd), ares_socket_t(writeFd));
    pump();
}

void DnsResolver::sockStateCallback(void* data, int fd, int readable, int writable)
{
    static_cast<DnsResolver*>(data)->socketState(fd, readable != 0, writable != 0);
}

void DnsResolver::socketState(int fd, bool readable, bool writable)
{
    if (m_destroying)
        return;
    // A notifier is kept for its descriptor once made, and only switched off: c-ares opens and
    // closes its sockets inside ares_process_fd(), often from a notifier's own signal, and the
    // same number comes back for the next socket.
    Watch& watch = m_watches[fd];
    const auto ensure = [this, fd](QSocketNotifier*& notifier, QSocketNotifier::Type type, bool on) {
        if (!notifier) {
            if (!on)
                return;
            notifier = new QSocketNotifier(qintptr(fd), type);
            const bool reading = type == QSocketNotifier::Read;
            QObject::connect(notifier, &QSocketNotifier::activated, this, [this, fd, reading] {
                if (reading)
                    process(fd, ARES_SOCKET_BAD);
                else
                    process(ARES_SOCKET_BAD, fd);
            });
        }
        notifier->setEnabled(on);
    };
    ensure(watch.read, QSocketNotifier::Read, readable);
    ensure(watch.write, QSocketNotifier::Write, writable);
}
