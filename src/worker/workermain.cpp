// qelvo-worker: runs the untrusted part of reading a page (its inline scripts) for the program that
// started it, confined, and nothing else. Requests come on descriptor 0, answers go on 1.
#include "confinement.h"
#include "core/scriptsandbox.h"
#include "workerprotocol.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

#ifdef QELVO_WORKER_PROBES
#include <fcntl.h>
#include <sys/socket.h>
#endif

namespace {

bool writeAll(QByteArrayView bytes)
{
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(1, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        left -= n;
    }
    return true;
}

bool send(WorkerProtocol::Kind kind, QByteArrayView payload)
{
    return writeAll(WorkerProtocol::frame(kind, payload));
}

quint64 cpuMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return quint64(t.tv_sec) * 1000 + quint64(t.tv_nsec) / 1000000;
}

// Everything Qt's engine sets up on its first use (its tables, the time zone, the locale, the random
// seed of its hashes) is set up here, while the worker may still open files.
void warmUp()
{
    ScriptSandbox::prepare();
    const QString script = QStringLiteral(
        "document.write(String.fromCharCode(105, 64) + unescape('%41') + decodeURIComponent('%42') + atob('QQ==')"
        " + 'ab'.split('').reverse().join('') + new Date(0).getTimezoneOffset() + new Date().toString()"
        " + (1.5).toFixed(1) + (1234.5).toLocaleString() + 'a'.localeCompare('b') + '\u00e9'.toUpperCase()"
        " + JSON.stringify({ a: [1, 'x'] }) + /(a+)+b/.test('aab') + 'x'.replace(/x/g, 'y') + Math.random());"
        "eval('1 + 1'); var o = {}; for (var i = 0; i < 2000; ++i) o['k' + i] = [i, String(i)];");
    ScriptSandbox::run({ QStringView(script) });
}

#ifdef QELVO_WORKER_PROBES
// Tries one call the filter forbids; the answer says what happened, if the worker is still alive.
QByteArray probe(QByteArrayView what)
{
    int rc = -1;
    if (what == "open") {
        rc = ::open("/etc/passwd", O_RDONLY);
    } else if (what == "create") {
        rc = ::open("/tmp/qelvo-worker-probe", O_WRONLY | O_CREAT, 0600);
    } else if (what == "socket") {
        rc = ::socket(AF_INET, SOCK_STREAM, 0);
    } else if (what == "exec") {
        char* const argv[] = { const_cast<char*>("/bin/true"), nullptr };
        rc = ::execve("/bin/true", argv, nullptr);
    } else if (what == "fork") {
        rc = int(::fork());
        if (rc == 0)
            ::_exit(0);
    } else if (what == "hang") {
        for (;;)
            ::sleep(1);
    } else if (what == "crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else {
        return "unknown probe";
    }
    if (rc >= 0)
        return "allowed";
    return QByteArray("refused: ") + std::strerror(errno);
}
#endif

} // namespace

int main(int argc, char** argv)
{
    using namespace WorkerProtocol;
    Confinement::closeInheritedDescriptors();
    // Machine-code generation needs memory that is writable and then executable, which the filter
    // refuses: the engine interprets. It reads the variable when it starts.
    qputenv("QV4_FORCE_INTERPRETER", "1");
    // Without TZ the C library reads /etc/localtime again at every local time a script asks for,
    // which the filter refuses (the zone would fall back to UTC); with it, the zone is read once,
    // during the warm-up.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    warmUp();
    const Confinement::Outcome confined = Confinement::apply(Confinement::Limits());
    if (!confined.error.isEmpty()) {
        send(Kind::Refused, confined.error.toUtf8());
        return 3;
    }
    if (!send(Kind::Ready, Confinement::describe(confined.level).toUtf8()))
        return 1;

    FrameReader reader;
    char chunk[1 << 16];
    for (;;) {
        std::optional<Frame> request = reader.next();
        if (!request) {
            if (reader.broken())
                return 2;
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0; // the program has gone
            reader.append(QByteArrayView(chunk, n));
            continue;
        }
        bool sent = false;
        if (request->kind == Kind::RunScripts) {
            const std::optional<ScriptsRequest> scripts = decodeScripts(request->payload);
            if (!scripts) {
                sent = send(Kind::Refused, "malformed request");
            } else {
                QList<QStringView> views;
                views.reserve(scripts->scripts.size());
                for (const QString& script : scripts->scripts)
                    views.append(script);
                ScriptSandbox::Limits limits;
                limits.budgetMs = int(std::min<quint32>(scripts->limits.budgetMs, 60000));
                limits.capturedChars = qsizetype(std::min<quint64>(scripts->limits.capturedChars, 64ULL << 20));
                limits.memoryBytes = qint64(std::min<quint64>(scripts->limits.memoryBytes, 1ULL << 40));
#ifdef QELVO_WORKER_PROBES
                // A page the tests mark makes its worker hang, for them to kill it in the middle of a page.
                for (const QString& script : scripts->scripts) {
                    if (script.contains(QLatin1StringView("qelvo-probe:hang")))
                        probe("hang");
                }
#endif
                const ScriptSandbox::Result result = ScriptSandbox::run(views, limits);
                sent = send(Kind::ScriptsWritten, encodeAnswer({ result.captured, result.stopped, cpuMs() }));
            }
#ifdef QELVO_WORKER_PROBES
        } else if (request->kind == Kind::Probe) {
            sent = send(Kind::ProbeAnswer, probe(request->payload));
#endif
        } else {
            sent = send(Kind::Refused, "unknown request");
        }
        if (!sent)
            return 1;
    }
}
