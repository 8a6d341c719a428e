#include "warcrecords.h"

#include "core/bodyinflater.h"
#include "headerblock.h"

#include <QUrl>

namespace {

// A header block longer than this is not a WARC or HTTP header.
constexpr qsizetype headerCap = 256 * 1024;

// The body of a chunked transfer; nullopt when the chunks are damaged.
std::optional<QByteArray> dechunk(QByteArrayView body, qint64 cap)
{
    QByteArray out;
    qsizetype pos = 0;
    while (pos < body.size()) {
        const qsizetype lf = body.indexOf('\n', pos);
        if (lf < 0)
            return std::nullopt;
        QByteArrayView sizeLine = body.sliced(pos, lf - pos);
        const qsizetype semicolon = sizeLine.indexOf(';');
        if (semicolon >= 0)
            sizeLine = sizeLine.first(semicolon);
        bool ok = false;
        const qint64 size = sizeLine.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return std::nullopt;
        pos = lf + 1;
        if (size == 0)
            return out;
        if (size > body.size() - pos || out.size() + size > cap)
            return std::nullopt;
        out += body.sliced(pos, size);
        pos += size;
        while (pos < body.size() && (body[pos] == '\r' || body[pos] == '\n'))
            ++pos;
    }
    return out;
}

// A content type that the page reader reads as a page; anything else is a document for the readers.
bool isPageType(const QByteArray& mainType)
{
    return mainType.isEmpty() || mainType.startsWith("text/") || mainType.contains("html") || mainType.contains("xml")
        || mainType.contains("json") || mainType.contains("javascript");
}

// The name at the end of a URI's path, as a hint for a reader.
QString uriName(const QString& uri)
{
    const QString path = QUrl(uri).path();
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

WarcRecords::WarcRecords(const SourceInput& input, SourceContext& context)
    : m_input(input)
    , m_context(context)
{
}

QString WarcRecords::nextLocator() const
{
    return m_input.locator + QStringLiteral("#record=%1").arg(m_number + 1);
}

qsizetype WarcRecords::feed(QByteArrayView data, bool end)
{
    qsizetype pos = 0;
    while (!m_failed) {
        if (m_skip > 0) {
            const qint64 passed = std::min<qint64>(m_skip, data.size() - pos);
            m_skip -= passed;
            pos += passed;
            if (m_skip > 0) {
                if (end)
                    m_context.problem(nextLocator(), QStringLiteral("the archive ends inside a record"));
                break;
            }
            ++m_number;
        }
        // Records are separated by a blank line; stray line ends are taken with it.
        while (pos < data.size() && (data[pos] == '\r' || data[pos] == '\n'))
            ++pos;
        const QByteArrayView rest = data.sliced(pos);
        if (rest.isEmpty())
            break;
        const QByteArrayView magic("WARC/");
        if (rest.first(std::min<qsizetype>(rest.size(), magic.size())) != magic.first(std::min<qsizetype>(rest.size(), magic.size()))) {
            m_context.problem(nextLocator(),
                QStringLiteral("not a WARC record at byte %1: the rest is not read").arg(m_offset + pos));
            m_failed = true;
            break;
        }
        qsizetype bodyStart = 0;
        const qsizetype headerEnd = rest.size() < magic.size() ? -1 : headerBlockEnd(rest, &bodyStart);
        if (headerEnd < 0) {
            if (rest.size() > headerCap) {
                m_context.problem(nextLocator(), QStringLiteral("a WARC header without its end: the rest is not read"));
                m_failed = true;
            } else if (end) {
                m_context.problem(nextLocator(), QStringLiteral("the archive ends inside a record's header"));
            }
            break;
        }
        const QList<HeaderField> fields = parseHeaderBlock(rest.first(headerEnd));
        bool ok = false;
        const qint64 length = headerValue(fields, "content-length").toLongLong(&ok);
        if (!ok || length < 0) {
            m_context.problem(
                nextLocator(), QStringLiteral("a WARC record without its Content-Length: the rest is not read"));
            m_failed = true;
            break;
        }
        if (length > m_context.limits().memberBytes) {
            m_context.problem(nextLocator(),
                QStringLiteral("a record of %1 bytes is past the cap of %2: not read")
                    .arg(length)
                    .arg(m_context.limits().memberBytes));
            pos += bodyStart;
            m_skip = length;
            if (m_skip == 0)
                ++m_number;
            continue;
        }
        if (rest.size() - bodyStart < length) {
            if (end)
                m_context.problem(nextLocator(), QStringLiteral("the archive ends inside a record"));
            break;
        }
        ++m_number;
        readRecord(rest.first(headerEnd), rest.sliced(bodyStart, length));
        pos += bodyStart + length;
    }
    if (end)
        pos = data.size();
    m_offset += pos;
    return pos;
}

void WarcRecords::readRecord(QByteArrayView header, QByteArrayView block)
{
    const QList<HeaderField> fields = parseHeaderBlock(header);
    const QByteArray type = headerValue(fields, "warc-type").toLower();
    if (type != "response" && type != "resource") {
        m_context.skipped();
        return;
    }
    QByteArray uri = headerValue(fields, "warc-target-uri");
    // WARC 1.0 as written by some tools puts the URI in angle brackets.
    if (uri.startsWith('<') && uri.endsWith('>'))
        uri = uri.mid(1, uri.size() - 2);
    const QString target = QString::fromUtf8(uri);
    QString locator = m_input.locator + QStringLiteral("#record=%1").arg(m_number);
    const QByteArray date = headerValue(fields, "warc-date");
    if (!date.isEmpty())
        locator += u' ' + QString::fromLatin1(date);
    const QByteArray blockType = headerMainValue(headerValue(fields, "content-type"));
    if (type == "response" && (blockType.startsWith("application/http") || block.startsWith("HTTP/"))) {
        readHttp(block, locator, target);
        return;
    }
    readContent(block.toByteArray(), headerValue(fields, "content-type"), locator, target);
}

void WarcRecords::readHttp(QByteArrayView block, const QString& locator, const QString& uri)
{
    qsizetype bodyStart = 0;
    const qsizetype headerEnd = headerBlockEnd(block, &bodyStart);
    if (!block.startsWith("HTTP/") || headerEnd < 0) {
        m_context.problem(locator, QStringLiteral("a response record without its HTTP header"));
        return;
    }
    const QByteArrayView head = block.first(headerEnd);
    const qsizetype lineEnd = head.indexOf('\n');
    const QByteArray first = head.first(lineEnd).trimmed().toByteArray();
    const QList<QByteArray> words = first.split(' ');
    const int status = words.size() > 1 ? words.at(1).toInt() : 0;
    // As a scan reads a page: only a whole successful answer with content.
    if (status < 200 || status >= 300 || status == 204 || status == 205) {
        m_context.skipped();
        return;
    }
    const QList<HeaderField> fields = parseHeaderBlock(head.sliced(lineEnd + 1));
    const qint64 cap = m_context.limits().memberBytes;
    QByteArray body = block.sliced(bodyStart).toByteArray();
    if (headerValue(fields, "transfer-encoding").toLower().contains("chunked")) {
        const std::optional<QByteArray> joined = dechunk(body, cap);
        if (!joined) {
            m_context.problem(locator, QStringLiteral("damaged chunked body"));
            return;
        }
        body = *joined;
    }
    const QByteArray coding = headerValue(fields, "content-encoding").toLower().trimmed();
    if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
        BodyInflater inflater(coding == "deflate" ? BodyInflater::Coding::Deflate : BodyInflater::Coding::Gzip);
        QByteArray inflated;
        const qint64 limit
            = std::min<qint64>(cap, std::max<qint64>(1 << 20, body.size() * m_context.limits().inflationRatio));
        if (inflater.feed(body, inflated, limit) != BodyInflater::Result::Ok) {
            m_context.problem(locator,
                QStringLiteral("the body's %1 coding does not inflate within the caps")
                    .arg(QString::fromLatin1(coding)));
            return;
        }
        body = inflated;
    } else if (!coding.isEmpty() && coding != "identity") {
        m_context.problem(
            locator, QStringLiteral("a body in the %1 coding, which is not read").arg(QString::fromLatin1(coding)));
        return;
    }
    readContent(std::move(body), headerValue(fields, "content-type"), locator, uri);
}

void WarcRecords::readContent(QByteArray body, QByteArray contentType, const QString& locator, const QString& uri)
{
    if (!isPageType(headerMainValue(contentType))) {
        SourceInput nested { body, uriName(uri), uri, locator, m_input.depth + 1 };
        m_context.readNested(nested, true);
        return;
    }
    m_context.page(SourcePage { std::move(body), std::move(contentType), QString(), uri, locator });
}

namespace {

class WarcReader final : public SourceReader {
public:
    const char* kind() const override { return "WARC"; }
    bool recognises(QByteArrayView head, QStringView) const override { return head.startsWith("WARC/"); }
    void read(const SourceInput& input, SourceContext& context) const override
    {
        WarcRecords records(input, context);
        records.feed(input.bytes, true);
    }
};

} // namespace

const SourceReader& SourceReaders::warc()
{
    static const WarcReader reader;
    return reader;
}
