// qelvo-worker: runs the untrusted part of reading a page (its inline scripts) and of reading a file
// (the PDF and archive parsers) for the program that started it, confined, and nothing else.
// Requests come on descriptor 0, answers go on 1.
#include "confinement.h"
#include "core/scriptsandbox.h"
#include "sources/documentreading.h"
#include "workerprotocol.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#ifdef QELVO_WORKER_PROBES
#include <sys/socket.h>
#endif

namespace {

// poppler opens the character maps of its data folder (CJK encodings, CID to Unicode) with fopen
// when a document first needs one, which the filter refuses. They are mapped before the filter
// (shared with every other worker through the page cache) and fopen hands them out from memory.
struct Mapped {
    const char* data = nullptr;
    size_t size = 0;
};
const std::unordered_map<std::string, Mapped>* dataFiles = nullptr; // set before the filter, then only read

void mapPdfData()
{
    auto* files = new std::unordered_map<std::string, Mapped>;
    QDirIterator it(QStringLiteral("/usr/share/poppler"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info { };
        if (::fstat(fd, &info) == 0 && info.st_size > 0) {
            void* at = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (at != MAP_FAILED)
                files->emplace(path.toStdString(), Mapped { static_cast<const char*>(at), size_t(info.st_size) });
        }
        ::close(fd);
    }
    dataFiles = files;
}

} // namespace

extern "C" FILE* fopen(const char* path, const char* mode)
{
    if (dataFiles && path && mode && mode[0] == 'r' && !std::strchr(mode, '+')) {
        const auto found = dataFiles->find(path);
        if (found != dataFiles->end())
            return ::fmemopen(const_cast<char*>(found->second.data), found->second.size, "r");
    }
    using Open = FILE* (*)(const char*, const char*);
    static const Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "fopen"));
    if (!next) {
        errno = ENOSYS;
        return nullptr;
    }
    return next(path, mode);
}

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

// A one-page PDF with a line of text in a standard font.
QByteArray warmUpPdf()
{
    const QByteArrayList objects { "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 50] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length 43 >>\nstream\nBT /F1 12 Tf 10 20 Td (a@example.com) Tj ET\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>" };
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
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
    mapPdfData();
    // The document readers load their tables and conversions on first use: poppler its global
    // parameters, libarchive the conversion of a member name that is not flagged UTF-8.
    const QByteArray pdf = warmUpPdf();
    DocumentReading::holdPdfTables(pdf);
    DocumentReading::read(DocumentReading::Kind::Pdf, pdf, {});
    static const char zip[]
        = "\x50\x4b\x03\x04\x14\x00\x00\x00\x08\x00\x92\x52\x23\x5e\xc7\x1c\x17\x3c\x0a\x00\x00\x00\x08\x00"
          "\x00\x00\x13\x00\x00\x00\x5b\x43\x6f\x6e\x74\x65\x6e\x74\x5f\x54\x79\x70\x65\x73\x5d\x2e\x78\x6d"
          "\x6c\xb3\x09\xa9\x2c\x48\x2d\xd6\xb7\x03\x00\x50\x4b\x03\x04\x14\x00\x00\x00\x08\x00\x00\x00\x21"
          "\x00\x46\xb0\x45\xd4\x18\x00\x00\x00\x18\x00\x00\x00\x11\x00\x00\x00\x63\x61\x66\x82\x2f\x64\x6f"
          "\x63\x75\x6d\x65\x6e\x74\x2e\x78\x6d\x6c\xb3\x29\xb7\x2a\xb0\xab\x70\x48\xad\x48\xcc\x2d\xc8\x49"
          "\xd5\x4b\xce\xcf\xb5\xd1\x07\x09\x01\x00\x50\x4b\x03\x04\x14\x00\x00\x00\x08\x00\x92\x52\x23\x5e"
          "\x8a\x8f\x28\xf6\x0a\x00\x00\x00\x08\x00\x00\x00\x09\x00\x00\x00\x70\x61\x67\x65\x2e\x68\x74\x6d"
          "\x6c\xb3\x29\xb0\xab\xb4\xd1\x2f\xb0\x03\x00\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00\x92"
          "\x52\x23\x5e\xc7\x1c\x17\x3c\x0a\x00\x00\x00\x08\x00\x00\x00\x13\x00\x00\x00\x00\x00\x00\x00\x00"
          "\x00\x00\x00\x80\x01\x00\x00\x00\x00\x5b\x43\x6f\x6e\x74\x65\x6e\x74\x5f\x54\x79\x70\x65\x73\x5d"
          "\x2e\x78\x6d\x6c\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00\x00\x00\x21\x00\x46\xb0\x45\xd4"
          "\x18\x00\x00\x00\x18\x00\x00\x00\x11\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x3b\x00"
          "\x00\x00\x63\x61\x66\x82\x2f\x64\x6f\x63\x75\x6d\x65\x6e\x74\x2e\x78\x6d\x6c\x50\x4b\x01\x02\x14"
          "\x03\x14\x00\x00\x00\x08\x00\x92\x52\x23\x5e\x8a\x8f\x28\xf6\x0a\x00\x00\x00\x08\x00\x00\x00\x09"
          "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x82\x00\x00\x00\x70\x61\x67\x65\x2e\x68\x74"
          "\x6d\x6c\x50\x4b\x05\x06\x00\x00\x00\x00\x03\x00\x03\x00\xb7\x00\x00\x00\xb3\x00\x00\x00\x00\x00";
    DocumentReading::read(DocumentReading::Kind::Archive, QByteArrayView(zip, sizeof zip - 1), { 1 << 20, 200 });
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
        } else if (request->kind == Kind::ReadDocument) {
            const std::optional<DocumentRequest> document = decodeDocument(request->payload);
            if (!document) {
                sent = send(Kind::Refused, "malformed request");
            } else {
#ifdef QELVO_WORKER_PROBES
                // A document the tests mark makes its worker hang or crash in the middle of it.
                if (document->bytes.contains("qelvo-probe:hang"))
                    probe("hang");
                if (document->bytes.contains("qelvo-probe:crash"))
                    probe("crash");
#endif
                DocumentAnswer answer { DocumentReading::read(document->kind, document->bytes, document->limits), 0 };
                answer.cpuMs = cpuMs();
                const QByteArray parts = encodeParts(answer);
                if (parts.size() > qsizetype(maxPayload))
                    sent = send(Kind::Refused, "what it holds is too large to pass on");
                else
                    sent = send(Kind::DocumentRead, parts);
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
