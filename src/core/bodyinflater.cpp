#include "bodyinflater.h"

#include <algorithm>
#include <zlib.h>

namespace {

// A zlib stream starts with a method byte naming deflate and a check byte that makes the pair a
// multiple of 31; the bare stream that some servers send as "deflate" almost never does.
bool zlibHeader(QByteArrayView first)
{
    const auto cmf = uchar(first.at(0));
    const auto flg = uchar(first.at(1));
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
}

bool gzipMagic(QByteArrayView bytes)
{
    return uchar(bytes.at(0)) == 0x1f && uchar(bytes.at(1)) == 0x8b;
}

constexpr qsizetype kMaxPiece = qsizetype(1) << 30; // zlib counts input in 32 bits

} // namespace

struct BodyInflater::Stream {
    enum class State {
        Header, // waiting for the bytes that tell how the stream is wrapped
        Inflating,
        MemberEnd, // a stream ended; another gzip member may follow
        Trailing, // bytes after the last stream, which are no part of the body
        Failed,
    };

    explicit Stream(Coding c)
        : coding(c)
    {
    }
    ~Stream()
    {
        if (initialised)
            inflateEnd(&zs);
    }

    Result fail(Result why)
    {
        state = State::Failed;
        failure = why;
        return why;
    }

    // Inflates from the front of `data` until it is used up or the stream ends.
    Result inflatePiece(QByteArrayView& data, QByteArray& out, qint64 limit)
    {
        const qsizetype size = std::min(data.size(), kMaxPiece);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = uInt(size);
        char buffer[16 * 1024];
        for (;;) {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return fail(Result::Corrupt);
            const qsizetype produced = qsizetype(sizeof buffer - zs.avail_out);
            if (out.size() + produced > limit) {
                // What fits is kept: a reader that reads pages as far as the limit takes it.
                out.append(buffer, qsizetype(std::max<qint64>(0, limit - out.size())));
                return fail(Result::OverLimit);
            }
            out.append(buffer, produced);
            if (rc == Z_STREAM_END) {
                state = State::MemberEnd;
                break;
            }
            // Z_BUF_ERROR: no progress without more input.
            if (rc == Z_BUF_ERROR || (zs.avail_in == 0 && zs.avail_out > 0))
                break;
        }
        if (state == State::Inflating && zs.avail_in > 0)
            return fail(Result::Corrupt);
        data = data.sliced(size - qsizetype(zs.avail_in));
        return Result::Ok;
    }

    z_stream zs {};
    Coding coding;
    State state = State::Header;
    Result failure = Result::Ok;
    bool initialised = false;
    QByteArray held; // too few bytes to decide on yet
};

BodyInflater::BodyInflater(Coding coding)
    : m_stream(std::make_unique<Stream>(coding))
{
}

BodyInflater::~BodyInflater() = default;

bool BodyInflater::atEnd() const
{
    return m_stream->state == Stream::State::MemberEnd || m_stream->state == Stream::State::Trailing;
}

BodyInflater::Result BodyInflater::feed(QByteArrayView in, QByteArray& out, qint64 limit)
{
    Stream& s = *m_stream;
    if (s.state == Stream::State::Failed)
        return s.failure;
    QByteArray joined;
    QByteArrayView data = in;
    if (!s.held.isEmpty()) {
        joined = s.held;
        joined.append(in);
        s.held.clear();
        data = joined;
    }
    while (!data.isEmpty()) {
        switch (s.state) {
        case Stream::State::Header: {
            int windowBits = 15 + 32; // gzip or zlib, told apart by zlib itself
            if (s.coding == Coding::Deflate) {
                if (data.size() < 2) {
                    s.held = data.toByteArray();
                    return Result::Ok;
                }
                windowBits = zlibHeader(data) ? 15 : -15;
            }
            if (inflateInit2(&s.zs, windowBits) != Z_OK)
                return s.fail(Result::Corrupt);
            s.initialised = true;
            s.state = Stream::State::Inflating;
            break;
        }
        case Stream::State::Inflating:
            if (const Result r = s.inflatePiece(data, out, limit); r != Result::Ok)
                return r;
            break;
        case Stream::State::MemberEnd:
            // Further gzip members belong to the body. Anything else after a whole stream is
            // ignored, as browsers do: the page itself arrived whole.
            if (s.coding == Coding::Deflate) {
                s.state = Stream::State::Trailing;
                break;
            }
            if (data.size() < 2) {
                s.held = data.toByteArray();
                return Result::Ok;
            }
            if (gzipMagic(data) && inflateReset(&s.zs) == Z_OK)
                s.state = Stream::State::Inflating;
            else
                s.state = Stream::State::Trailing;
            break;
        case Stream::State::Trailing:
            return Result::Ok;
        case Stream::State::Failed:
            return s.failure;
        }
    }
    return Result::Ok;
}
