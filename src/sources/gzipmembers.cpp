#include "gzipmembers.h"

#include <zlib.h>

struct GzipMembers::Stream {
    z_stream z {};
    bool ready = false;
};

GzipMembers::GzipMembers(QByteArrayView compressed, qint64 ratioCap)
    : m_in(compressed)
    , m_ratioCap(ratioCap)
    , m_stream(new Stream)
{
    m_stream->ready = inflateInit2(&m_stream->z, 16 + MAX_WBITS) == Z_OK;
}

GzipMembers::~GzipMembers()
{
    if (m_stream->ready)
        inflateEnd(&m_stream->z);
    delete m_stream;
}

GzipMembers::Status GzipMembers::next(QByteArray& out, qint64 cap)
{
    out.clear();
    if (!m_stream->ready)
        return Status::Damaged;
    if (m_pos >= m_in.size())
        return Status::End;
    z_stream& z = m_stream->z;
    inflateReset(&z);
    char buffer[64 * 1024];
    bool overCap = false;
    constexpr qint64 ratioFloor = 1 << 20;
    for (;;) {
        // zlib counts in unsigned int: the input is handed over in pieces it can count.
        const qsizetype left = m_in.size() - m_pos;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_in.data() + m_pos));
        z.avail_in = static_cast<uInt>(std::min<qsizetype>(left, 1 << 30));
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const uInt before = z.avail_in;
        const int rc = inflate(&z, Z_NO_FLUSH);
        m_pos += before - z.avail_in;
        const qint64 produced = static_cast<qint64>(sizeof buffer - z.avail_out);
        m_inflated += produced;
        if (!overCap) {
            const qint64 room = cap - out.size();
            out.append(buffer, static_cast<qsizetype>(std::min(room, produced)));
            overCap = produced > room;
        }
        if (m_inflated > ratioFloor && m_inflated / std::max<qint64>(1, m_pos) > m_ratioCap)
            return Status::Ratio;
        if (rc == Z_STREAM_END) {
            // Padding of zero bytes after the last member is not another member.
            while (m_pos < m_in.size() && m_in[m_pos] == '\0')
                ++m_pos;
            return overCap ? Status::OverCap : Status::Member;
        }
        if (rc == Z_BUF_ERROR && m_pos >= m_in.size())
            return Status::Truncated;
        if (rc != Z_OK) {
            m_pos = m_in.size();
            return Status::Damaged;
        }
        if (m_pos >= m_in.size() && z.avail_out != 0)
            return Status::Truncated;
    }
}

QString GzipMembers::reason(Status status, qint64 cap)
{
    switch (status) {
    case Status::OverCap:
        return QStringLiteral("a gzip member inflates past %1 bytes: the rest of it is not read").arg(cap);
    case Status::Ratio:
        return QStringLiteral("the gzip data inflates past the ratio cap: the rest is not read");
    case Status::Damaged:
        return QStringLiteral("damaged gzip data: the rest is not read");
    case Status::Truncated:
        return QStringLiteral("the gzip data is cut short");
    case Status::Member:
    case Status::End:
        break;
    }
    return QString();
}
