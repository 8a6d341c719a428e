#include "core/pagedecode.h"
#include "headerblock.h"
#include "sourcereader.h"

#include <QFileInfo>

namespace {

QString decodeRaw(QByteArrayView bytes)
{
    // Unencoded header text is meant to be ASCII; what mail clients put there instead is UTF-8 or GBK.
    if (isUtf8(bytes))
        return QString::fromUtf8(bytes);
    return decodeAs(bytes.toByteArray(), "gb18030").value_or(QString::fromLatin1(bytes));
}

QString decodeIn(const QByteArray& bytes, QByteArrayView charset)
{
    // "charset*language" per RFC 2231.
    const qsizetype star = charset.indexOf('*');
    const QByteArrayView name = star < 0 ? charset : charset.first(star);
    if (const std::optional<QString> text = decodeAs(bytes, name))
        return *text;
    return decodeRaw(bytes);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray decodeQuotedPrintable(QByteArrayView in, bool header)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (header && c == '_') {
            out += ' ';
        } else if (c == '=' && i + 1 < in.size() && in[i + 1] == '\n') {
            ++i;
        } else if (c == '=' && i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
            i += 2;
        } else if (c == '=' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// RFC 2047: "=?gbk?B?...?=" words; adjacent words of one charset are joined as bytes first, since a
// writer may cut a multibyte character between them.
QString decodeHeaderWords(QByteArrayView raw)
{
    QString out;
    QByteArray pending;
    QByteArray pendingCharset;
    auto flush = [&] {
        if (!pending.isEmpty())
            out += decodeIn(pending, pendingCharset);
        pending.clear();
    };
    qsizetype pos = 0;
    while (pos < raw.size()) {
        const qsizetype start = raw.indexOf("=?", pos);
        qsizetype charsetEnd = start < 0 ? -1 : raw.indexOf('?', start + 2);
        const bool shaped = charsetEnd > 0 && charsetEnd + 2 < raw.size() && raw[charsetEnd + 2] == '?';
        const qsizetype end = shaped ? raw.indexOf("?=", charsetEnd + 3) : -1;
        if (start < 0) {
            flush();
            out += decodeRaw(raw.sliced(pos));
            break;
        }
        if (end < 0) {
            flush();
            out += decodeRaw(raw.sliced(pos, start + 2 - pos));
            pos = start + 2;
            continue;
        }
        const QByteArrayView between = raw.sliced(pos, start - pos);
        if (!between.trimmed().isEmpty() || pending.isEmpty()) {
            flush();
            out += decodeRaw(between);
        }
        const QByteArray charset = raw.sliced(start + 2, charsetEnd - start - 2).toByteArray().toLower();
        const char coding = raw[charsetEnd + 1];
        const QByteArrayView text = raw.sliced(charsetEnd + 3, end - charsetEnd - 3);
        QByteArray bytes;
        if (coding == 'B' || coding == 'b')
            bytes = QByteArray::fromBase64(text.toByteArray());
        else if (coding == 'Q' || coding == 'q')
            bytes = decodeQuotedPrintable(text, true);
        else
            bytes = raw.sliced(start, end + 2 - start).toByteArray();
        if (charset != pendingCharset)
            flush();
        pendingCharset = charset;
        pending += bytes;
        pos = end + 2;
    }
    flush();
    return out;
}

QByteArray decodeTransfer(QByteArrayView body, const QByteArray& coding)
{
    if (coding == "base64")
        return QByteArray::fromBase64(body.toByteArray());
    if (coding == "quoted-printable")
        return decodeQuotedPrintable(body, false);
    return body.toByteArray();
}

// The byte ranges of a multipart's parts, between its delimiter lines.
QList<QByteArrayView> splitMultipart(QByteArrayView body, const QByteArray& boundary)
{
    QList<QByteArrayView> parts;
    const QByteArray delimiter = "--" + boundary;
    qsizetype partStart = -1;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = body.indexOf(delimiter, from);
        if (at < 0)
            break;
        from = at + delimiter.size();
        if (at > 0 && body[at - 1] != '\n')
            continue;
        if (partStart >= 0) {
            qsizetype end = at;
            if (end > partStart && body[end - 1] == '\n')
                --end;
            if (end > partStart && body[end - 1] == '\r')
                --end;
            parts.append(body.sliced(partStart, end - partStart));
        }
        const QByteArrayView after = body.sliced(from);
        if (after.startsWith("--"))
            return parts;
        const qsizetype lf = after.indexOf('\n');
        if (lf < 0)
            return parts;
        partStart = from + lf + 1;
    }
    // A multipart cut off before its closing delimiter still gives its last part.
    if (partStart >= 0 && partStart < body.size())
        parts.append(body.sliced(partStart));
    return parts;
}

class MessageWalker {
public:
    MessageWalker(const SourceInput& input, SourceContext& context)
        : m_input(input)
        , m_context(context)
    {
    }

    // A whole message: its address headers as one page, then its parts.
    void message(QByteArrayView bytes, const QString& locator, int depth)
    {
        qsizetype bodyStart = 0;
        qsizetype headerEnd = headerBlockEnd(bytes, &bodyStart);
        if (headerEnd < 0)
            headerEnd = bodyStart = bytes.size();
        const QList<HeaderField> fields = parseHeaderBlock(bytes.first(headerEnd));
        const QString subject = decodeHeaderWords(headerValue(fields, "subject"));
        const QByteArray id = headerValue(fields, "message-id");
        const QString here = id.isEmpty() ? locator : locator + u' ' + QString::fromUtf8(id);

        QString addresses;
        for (const HeaderField& field : fields) {
            static const QList<QByteArray> names { "from", "to", "cc", "reply-to", "sender" };
            if (names.contains(field.name))
                addresses
                    += QString::fromLatin1(field.name) + QStringLiteral(": ") + decodeHeaderWords(field.value) + u'\n';
        }
        if (!addresses.isEmpty())
            m_context.page(
                SourcePage { addresses.toUtf8(), "text/plain; charset=utf-8", subject, m_input.source, here });
        entity(fields, bytes.sliced(bodyStart), QString(), here, subject, 0, depth);
    }

private:
    void entity(const QList<HeaderField>& fields, QByteArrayView body, const QString& part,
        const QString& messageLocator, const QString& subject, int multipartDepth, int depth)
    {
        const QByteArray contentType = headerValue(fields, "content-type");
        QByteArray type = headerMainValue(contentType);
        if (type.isEmpty())
            type = "text/plain";
        const QString here = part.isEmpty() ? messageLocator : messageLocator + QStringLiteral(" part=") + part;
        if (type.startsWith("multipart/")) {
            const QByteArray boundary = headerParameter(contentType, "boundary");
            if (!boundary.isEmpty()) {
                if (multipartDepth >= m_context.limits().multipartDepth) {
                    m_context.problem(here, QStringLiteral("multiparts nested too deep, not read"));
                    return;
                }
                const QList<QByteArrayView> parts = splitMultipart(body, boundary);
                for (qsizetype i = 0; i < parts.size(); ++i) {
                    qsizetype bodyStart = 0;
                    qsizetype headerEnd = headerBlockEnd(parts.at(i), &bodyStart);
                    if (headerEnd < 0)
                        headerEnd = bodyStart = parts.at(i).size();
                    const QString number = (part.isEmpty() ? QString() : part + u'.') + QString::number(i + 1);
                    entity(parseHeaderBlock(parts.at(i).first(headerEnd)), parts.at(i).sliced(bodyStart), number,
                        messageLocator, subject, multipartDepth + 1, depth);
                }
                return;
            }
            type = "text/plain";
        }
        const QByteArray coding = headerValue(fields, "content-transfer-encoding").trimmed().toLower();
        const QByteArray data = decodeTransfer(body, coding);
        if (data.size() > m_context.limits().memberBytes) {
            m_context.problem(here, QStringLiteral("a part of %1 bytes is past the cap, not read").arg(data.size()));
            return;
        }
        QByteArray rawName = headerParameter(headerValue(fields, "content-disposition"), "filename");
        if (rawName.isEmpty())
            rawName = headerParameter(contentType, "name");
        const QString name = QFileInfo(decodeHeaderWords(rawName)).fileName();
        if (type == "message/rfc822" || type == "message/global") {
            if (depth + 1 > m_context.limits().depth) {
                m_context.problem(
                    here, QStringLiteral("nested deeper than %1 levels, not read").arg(m_context.limits().depth));
                return;
            }
            message(data, here, depth + 1);
            return;
        }
        const QString locator = name.isEmpty() ? here : memberLocator(here, name);
        if (type.startsWith("text/")) {
            QByteArray pageType = type;
            const QByteArray charset = headerParameter(contentType, "charset");
            if (!charset.isEmpty())
                pageType += "; charset=" + charset;
            m_context.page(SourcePage { data, pageType, subject, m_input.source, locator });
            return;
        }
        m_context.readNested(SourceInput { data, name, m_input.source, locator, depth + 1 }, true);
    }

    const SourceInput& m_input;
    SourceContext& m_context;
};

// A header line: a field name of printable characters and a colon.
bool isHeaderLine(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    for (qsizetype i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c <= ' ' || c > '~')
            return false;
    }
    return true;
}

class MailReader final : public SourceReader {
public:
    const char* kind() const override { return "mail"; }
    bool recognises(QByteArrayView head, QStringView name) const override
    {
        const qsizetype lf = head.indexOf('\n');
        if (!isHeaderLine(lf < 0 ? head : head.first(lf)))
            return false;
        const QString suffix = QFileInfo(name.toString()).suffix().toLower();
        if (suffix == u"eml" || suffix == u"mht" || suffix == u"mhtml")
            return true;
        // Without the name, a known field of a message's header.
        qsizetype bodyStart = 0;
        const qsizetype end = headerBlockEnd(head, &bodyStart);
        const QList<HeaderField> fields = parseHeaderBlock(end < 0 ? head : head.first(end));
        static const QList<QByteArray> known { "from", "to", "subject", "date", "message-id", "received", "return-path",
            "mime-version", "delivered-to" };
        int seen = 0;
        for (const HeaderField& field : fields)
            seen += known.contains(field.name) ? 1 : 0;
        return seen >= 2;
    }
    void read(const SourceInput& input, SourceContext& context) const override
    {
        MessageWalker(input, context).message(input.bytes, input.locator + QStringLiteral("#message=1"), input.depth);
    }
};

class MboxReader final : public SourceReader {
public:
    const char* kind() const override { return "mbox"; }
    bool recognises(QByteArrayView head, QStringView) const override
    {
        if (!head.startsWith("From "))
            return false;
        const qsizetype lf = head.indexOf('\n');
        if (lf < 0)
            return false;
        const QByteArrayView next = head.sliced(lf + 1);
        const qsizetype lf2 = next.indexOf('\n');
        return isHeaderLine(lf2 < 0 ? next : next.first(lf2));
    }
    void read(const SourceInput& input, SourceContext& context) const override
    {
        const QByteArrayView bytes = input.bytes;
        MessageWalker walker(input, context);
        int number = 0;
        qsizetype start = 0;
        while (start < bytes.size()) {
            qsizetype next = bytes.indexOf("\nFrom ", start);
            next = next < 0 ? bytes.size() : next + 1;
            ++number;
            const QString locator = input.locator + QStringLiteral("#message=%1").arg(number);
            const qsizetype lineEnd = bytes.indexOf('\n', start);
            const qsizetype bodyStart = lineEnd < 0 || lineEnd >= next ? next : lineEnd + 1;
            const QByteArrayView raw = bytes.sliced(bodyStart, next - bodyStart);
            if (raw.size() > context.limits().memberBytes)
                context.problem(
                    locator, QStringLiteral("a message of %1 bytes is past the cap, not read").arg(raw.size()));
            else
                walker.message(unquote(raw), locator, input.depth);
            start = next;
        }
    }

private:
    // mboxrd: a body line ">From " (with any number of '>') lost one '>' when it was stored; mboxo
    // stored ">From " for "From ", which this reads the same.
    static QByteArray unquote(QByteArrayView raw)
    {
        QByteArray out;
        out.reserve(raw.size());
        qsizetype pos = 0;
        while (pos < raw.size()) {
            qsizetype lf = raw.indexOf('\n', pos);
            lf = lf < 0 ? raw.size() : lf + 1;
            QByteArrayView line = raw.sliced(pos, lf - pos);
            qsizetype quotes = 0;
            while (quotes < line.size() && line[quotes] == '>')
                ++quotes;
            if (quotes > 0 && line.sliced(quotes).startsWith("From "))
                line = line.sliced(1);
            out += line;
            pos = lf;
        }
        return out;
    }
};

} // namespace

const SourceReader& SourceReaders::mail()
{
    static const MailReader reader;
    return reader;
}

const SourceReader& SourceReaders::mbox()
{
    static const MboxReader reader;
    return reader;
}
