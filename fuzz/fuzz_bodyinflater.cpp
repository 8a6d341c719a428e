#include "fetch/bodyinflater.h"
#include "fuzzcheck.h"

#include <algorithm>
#include <zlib.h>

using Coding = BodyInflater::Coding;
using Result = BodyInflater::Result;

namespace {

struct Outcome {
    Result result = Result::Ok;
    bool atEnd = false;
    QByteArray out;
};

// Feeds `bytes` in pieces whose sizes come from `seed` (0: all at once).
Outcome inflateInPieces(Coding coding, QByteArrayView bytes, quint32 seed, qint64 limit)
{
    BodyInflater inflater(coding);
    Outcome o;
    qsizetype at = 0;
    while (at < bytes.size() && o.result == Result::Ok) {
        qsizetype n = bytes.size() - at;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            n = std::min(n, qsizetype(1 + (seed >> 16) % 64));
        }
        o.result = inflater.feed(bytes.sliced(at, n), o.out, limit);
        FUZZ_CHECK(o.out.size() <= limit);
        at += n;
    }
    o.atEnd = inflater.atEnd();
    return o;
}

// One compressor per wrapping, kept across inputs: setting one up for every input costs more than
// the rest of the run.
QByteArray compressed(QByteArrayView plain, int windowBits, int level)
{
    static z_stream streams[3];
    static bool ready[3] = {};
    const int slot = windowBits > 15 ? 0 : windowBits > 0 ? 1 : 2;
    z_stream& zs = streams[slot];
    if (!ready[slot]) {
        deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
        ready[slot] = true;
    } else {
        deflateReset(&zs);
        deflateParams(&zs, level, Z_DEFAULT_STRATEGY);
    }
    QByteArray out(qsizetype(deflateBound(&zs, uLong(plain.size()))) + 64, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = uInt(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.truncate(out.size() - qsizetype(zs.avail_out));
    return out;
}

} // namespace

// The first two bytes steer: the coding, how the bytes are cut into pieces, and the output limit.
// Whatever the server sends, the output never passes the limit and the cut into pieces changes
// nothing; a body that the inflater takes whole inflates back to what was compressed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const Coding coding = data[0] & 1 ? Coding::Deflate : Coding::Gzip;
    const quint32 seed = data[1] | 1u;
    // Small limits, or one that a few kilobytes of fuzz input can still pass.
    const qint64 limit = (data[0] & 2) ? qint64(16) << (data[0] >> 4) : qint64(1) << 18;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    const Outcome whole = inflateInPieces(coding, bytes, 0, limit);
    const Outcome pieces = inflateInPieces(coding, bytes, seed, limit);
    if (whole.result == Result::Ok) {
        FUZZ_CHECK(pieces.result == Result::Ok);
        FUZZ_CHECK(pieces.out == whole.out);
        FUZZ_CHECK(pieces.atEnd == whole.atEnd);
    } else {
        FUZZ_CHECK(pieces.result != Result::Ok);
        FUZZ_CHECK(!whole.atEnd && !pieces.atEnd);
    }

    // The same bytes as a page: compressed every way a server may send it, they come back whole.
    const int level = data[1] % 10;
    const QByteArray gzip = compressed(bytes, 15 + 16, level);
    const QByteArray forms[] = { gzip, gzip + compressed(bytes, 15 + 16, 9 - level), compressed(bytes, 15, level),
        compressed(bytes, -15, level) };
    for (int i = 0; i < 4; ++i) {
        const Coding c = i < 2 ? Coding::Gzip : Coding::Deflate;
        const Outcome o = inflateInPieces(c, forms[i], seed, qint64(1) << 30);
        FUZZ_CHECK(o.result == Result::Ok);
        FUZZ_CHECK(o.atEnd);
        FUZZ_CHECK(o.out == (i == 1 ? bytes.toByteArray() + bytes.toByteArray() : bytes.toByteArray()));
        // Cut anywhere short of its end, a single stream is never taken for a whole body.
        if (i != 1) {
            const qsizetype cut = qsizetype(seed % quint32(forms[i].size()));
            const Outcome shortened = inflateInPieces(c, QByteArrayView(forms[i]).first(cut), seed, qint64(1) << 30);
            FUZZ_CHECK(!shortened.atEnd);
        }
    }
    return 0;
}
