#include "workerprotocol.h"

#include <QSysInfo>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <limits>

namespace WorkerProtocol {

namespace {

    bool knownKind(quint8 kind)
    {
        switch (Kind(kind)) {
        case Kind::Ready:
        case Kind::RunScripts:
        case Kind::ScriptsWritten:
        case Kind::Refused:
        case Kind::ReadDocument:
        case Kind::DocumentRead:
        case Kind::Probe:
        case Kind::ProbeAnswer:
            return true;
        }
        return false;
    }

    class Writer {
    public:
        void u8(quint8 v) { m_out.append(char(v)); }
        void u32(quint32 v)
        {
            char b[4];
            qToLittleEndian(v, b);
            m_out.append(b, 4);
        }
        void u64(quint64 v)
        {
            char b[8];
            qToLittleEndian(v, b);
            m_out.append(b, 8);
        }
        void text(QStringView s)
        {
            u32(quint32(s.size()));
            m_out.append(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
        }
        void bytes(QByteArrayView b)
        {
            u32(quint32(b.size()));
            m_out.append(b);
        }
        qsizetype size() const { return m_out.size(); }
        QByteArray take() { return std::move(m_out); }

    private:
        QByteArray m_out;
    };

    class Reader {
    public:
        explicit Reader(QByteArrayView in)
            : m_in(in)
        {
        }
        bool ok() const { return m_ok; }
        bool atEnd() const { return m_ok && m_at == m_in.size(); }
        quint8 u8() { return take(1) ? quint8(m_in[m_at - 1]) : 0; }
        quint32 u32() { return take(4) ? qFromLittleEndian<quint32>(m_in.data() + m_at - 4) : 0; }
        quint64 u64() { return take(8) ? qFromLittleEndian<quint64>(m_in.data() + m_at - 8) : 0; }
        QString text()
        {
            const quint64 units = u32();
            if (!m_ok || units > quint64(m_in.size() - m_at) / 2) {
                m_ok = false;
                return {};
            }
            QString out(qsizetype(units), Qt::Uninitialized);
            std::memcpy(out.data(), m_in.data() + m_at, size_t(units) * 2);
            if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian) {
                for (QChar& c : out)
                    c = QChar(qFromLittleEndian(c.unicode()));
            }
            m_at += qsizetype(units) * 2;
            return out;
        }

        QByteArray bytes()
        {
            const quint32 n = u32();
            if (!take(n))
                return {};
            return m_in.sliced(m_at - n, n).toByteArray();
        }

    private:
        bool take(qsizetype n)
        {
            if (!m_ok || m_in.size() - m_at < n) {
                m_ok = false;
                return false;
            }
            m_at += n;
            return true;
        }
        QByteArrayView m_in;
        qsizetype m_at = 0;
        bool m_ok = true;
    };

} // namespace

QByteArray frame(Kind kind, QByteArrayView payload)
{
    QByteArray out;
    out.reserve(headerSize + payload.size());
    char length[4];
    qToLittleEndian(quint32(payload.size()), length);
    out.append(length, 4);
    out.append(char(kind));
    out.append(payload);
    return out;
}

void FrameReader::append(QByteArrayView bytes)
{
    if (m_broken)
        return;
    // What earlier frames left is dropped before the buffer grows again.
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    } else if (m_start > (1 << 16) && m_start * 2 > m_buffer.size()) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    m_buffer.append(bytes);
}

std::optional<Frame> FrameReader::next()
{
    if (m_broken || m_buffer.size() - m_start < headerSize)
        return std::nullopt;
    const char* head = m_buffer.constData() + m_start;
    const quint32 length = qFromLittleEndian<quint32>(head);
    const quint8 kind = quint8(head[4]);
    if (length > maxPayload || !knownKind(kind)) {
        m_broken = true;
        m_buffer.clear();
        m_start = 0;
        return std::nullopt;
    }
    if (quint64(m_buffer.size() - m_start) < quint64(headerSize) + length)
        return std::nullopt;
    Frame out { Kind(kind), m_buffer.mid(m_start + headerSize, qsizetype(length)) };
    m_start += headerSize + qsizetype(length);
    return out;
}

qsizetype FrameReader::wanted() const
{
    const qsizetype have = m_buffer.size() - m_start;
    if (m_broken)
        return 0;
    if (have < headerSize)
        return headerSize - have;
    const quint32 length = qFromLittleEndian<quint32>(m_buffer.constData() + m_start);
    return std::max<qsizetype>(0, headerSize + qsizetype(length) - have);
}

QByteArray encodeScripts(const QList<QStringView>& scripts, const ScriptLimits& limits)
{
    Writer w;
    w.u32(limits.budgetMs);
    w.u64(limits.capturedChars);
    w.u64(limits.memoryBytes);
    w.u32(quint32(scripts.size()));
    for (const QStringView script : scripts)
        w.text(script);
    return w.take();
}

std::optional<ScriptsRequest> decodeScripts(QByteArrayView payload)
{
    Reader r(payload);
    ScriptsRequest out;
    out.limits.budgetMs = r.u32();
    out.limits.capturedChars = r.u64();
    out.limits.memoryBytes = r.u64();
    const quint32 count = r.u32();
    // Each script takes at least its length's four bytes, which bounds the count before any allocation.
    if (!r.ok() || count > payload.size() / 4)
        return std::nullopt;
    out.scripts.reserve(count);
    for (quint32 i = 0; i < count && r.ok(); ++i)
        out.scripts.append(r.text());
    if (!r.atEnd())
        return std::nullopt;
    return out;
}

QByteArray encodeAnswer(const ScriptsAnswer& answer)
{
    Writer w;
    w.u8(answer.stopped ? 1 : 0);
    w.u64(answer.cpuMs);
    w.text(answer.captured);
    return w.take();
}

std::optional<ScriptsAnswer> decodeAnswer(QByteArrayView payload)
{
    Reader r(payload);
    ScriptsAnswer out;
    const quint8 stopped = r.u8();
    out.cpuMs = r.u64();
    out.captured = r.text();
    if (!r.atEnd() || stopped > 1)
        return std::nullopt;
    out.stopped = stopped == 1;
    return out;
}

QByteArray encodeDocument(DocumentReading::Kind kind, QByteArrayView bytes, const DocumentReading::Limits& limits)
{
    Writer w;
    w.u8(quint8(kind));
    w.u64(quint64(std::max<qint64>(0, limits.memberBytes)));
    w.u64(quint64(std::max<qint64>(0, limits.inflationRatio)));
    w.bytes(bytes);
    return w.take();
}

std::optional<DocumentRequest> decodeDocument(QByteArrayView payload)
{
    Reader r(payload);
    DocumentRequest out;
    const quint8 kind = r.u8();
    const quint64 memberBytes = r.u64();
    const quint64 ratio = r.u64();
    out.bytes = r.bytes();
    if (!r.atEnd() || (kind != quint8(DocumentReading::Kind::Pdf) && kind != quint8(DocumentReading::Kind::Archive))
        || memberBytes > quint64(std::numeric_limits<qint64>::max())
        || ratio > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    out.kind = DocumentReading::Kind(kind);
    out.limits = { qint64(memberBytes), qint64(ratio) };
    return out;
}

QByteArray encodeParts(const DocumentAnswer& answer)
{
    Writer w;
    w.u64(answer.cpuMs);
    w.u32(quint32(answer.parts.size()));
    for (const DocumentReading::Part& part : answer.parts) {
        w.u8(quint8(part.type));
        w.text(part.locator);
        w.bytes(part.bytes);
        w.text(part.text);
    }
    return w.take();
}

std::optional<DocumentAnswer> decodeParts(QByteArrayView payload)
{
    using Type = DocumentReading::Part::Type;
    Reader r(payload);
    DocumentAnswer out;
    out.cpuMs = r.u64();
    const quint32 count = r.u32();
    // A part takes at least thirteen bytes, which bounds the count before any allocation.
    if (!r.ok() || count > payload.size() / 13)
        return std::nullopt;
    out.parts.reserve(count);
    for (quint32 i = 0; i < count && r.ok(); ++i) {
        DocumentReading::Part part;
        const quint8 type = r.u8();
        if (type != quint8(Type::Page) && type != quint8(Type::Member) && type != quint8(Type::Problem))
            return std::nullopt;
        part.type = Type(type);
        part.locator = r.text();
        part.bytes = r.bytes();
        part.text = r.text();
        out.parts.append(std::move(part));
    }
    if (!r.atEnd())
        return std::nullopt;
    return out;
}

} // namespace WorkerProtocol
