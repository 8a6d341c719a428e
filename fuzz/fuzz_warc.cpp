#include "fuzzsources.h"
#include "sources/warcrecords.h"

// A web archive from outside: records, their headers and lengths, the HTTP responses inside them. The
// bytes fed in pieces (as gzip members arrive) give what the whole bytes give.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const SourceOutcome whole = readWith(SourceReaders::warc(), bytes, QStringLiteral("a.warc"));

    SourceOutcome pieces;
    const SourceLimits limits = fuzzLimits();
    SourceContext context(limits, [&](SourcePage&& page) {
        pieces.events.append(
            page.locator + u' ' + QString::fromLatin1(page.contentType) + u' ' + QString::number(qHash(page.bytes)));
    });
    const SourceInput input { bytes, QStringLiteral("a.warc"), QStringLiteral("file:///f"), QString(), 0 };
    WarcRecords records(input, context);
    QByteArray pending;
    quint32 seed = data[0] * 2654435761u + 1;
    qsizetype at = 0;
    while (at < bytes.size() && !records.failed()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype n = std::min<qsizetype>(bytes.size() - at, 1 + (seed >> 16) % 97);
        pending += bytes.sliced(at, n);
        at += n;
        pending.remove(0, records.feed(pending, false));
    }
    if (!records.failed())
        records.feed(pending, true);
    for (const SourceProblem& problem : context.problems())
        pieces.events.append(problem.locator + QStringLiteral(": ") + problem.reason);
    // The byte offset in a "not a WARC record" message is the same; everything else too.
    FUZZ_CHECK(pieces.events == whole.events);
    return 0;
}
