#include "pagedecode.h"

#include "charsetdetect.h"
#include "charsetlabel.h"
#include "charsetprescan.h"
#include "pagetext.h"

#include <QStringDecoder>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == ':';
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// The charset value after "charset" at `at`: spaces, "=", spaces, an optional quote, a name.
QByteArray charsetValueAt(QByteArrayView text, qsizetype at)
{
    qsizetype i = at + 7;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    if (i >= text.size() || text[i] != '=')
        return {};
    ++i;
    while (i < text.size() && (isSpace(text[i]) || text[i] == '"' || text[i] == '\''))
        ++i;
    const qsizetype start = i;
    while (i < text.size() && isNameChar(text[i]))
        ++i;
    return text.sliced(start, i - start).toByteArray();
}

QByteArray lowered(QByteArrayView name)
{
    QByteArray out = name.toByteArray();
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

// Bytes at the end that begin a UTF-8 sequence the body was cut off in (a size-limited fetch).
qsizetype cutUtf8Tail(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const auto c = uchar(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: the lead is further back
        if (c < 0x80)
            return 0;
        const qsizetype need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

// UTF-8 when the bytes are valid UTF-8, else nullopt. An incomplete sequence at the very end does
// not make a page invalid: a fetch stopped at its size limit cuts one off; it becomes U+FFFD.
std::optional<QString> validUtf8(const QByteArray& body)
{
    const qsizetype tail = cutUtf8Tail(body);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(body).first(body.size() - tail));
    if (decoder.hasError())
        return std::nullopt;
    if (tail > 0)
        text += QChar(QChar::ReplacementCharacter);
    return text;
}

// Qt's UTF-16 decoder passes unpaired surrogates through; every other decoder makes U+FFFD of
// what is not a character, and so does this.
void replaceUnpairedSurrogates(QString& text)
{
    if (QStringView(text).isValidUtf16())
        return;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
}

DecodedPage decodeIn(const QByteArray& body, const QByteArray& encoding, CharsetSource source)
{
    DecodedPage page;
    page.text = BytesToText(body, QString::fromLatin1(CharsetLabel::decoderFor(encoding))).value_or(QString());
    if (encoding.startsWith("UTF-16"))
        replaceUnpairedSurrogates(page.text);
    page.charset = QString::fromLatin1(encoding);
    page.source = source;
    return page;
}

// An encoding a decoder here reads; empty for a label that names none, or only the replacement
// encoding: that one exists to keep a browser from rendering markup it cannot trust, while a
// collector reads the bytes as best it can.
QByteArray usableEncoding(QByteArrayView label)
{
    const QByteArray encoding = CharsetLabel::encodingFor(label);
    return CharsetLabel::decoderFor(encoding).isEmpty() ? QByteArray() : encoding;
}

} // namespace

QByteArray charsetFromContentType(QByteArrayView contentType)
{
    const QByteArray lower = lowered(contentType);
    qsizetype at = 0;
    // "charset" only as a parameter name: after ";" and spaces.
    while ((at = lower.indexOf("charset", at)) >= 0) {
        qsizetype b = at - 1;
        while (b >= 0 && isSpace(lower[b]))
            --b;
        if (b >= 0 && lower[b] == ';')
            return charsetValueAt(contentType, at);
        at += 7;
    }
    return {};
}

std::optional<QString> decodeAs(const QByteArray& bytes, QByteArrayView charsetName)
{
    const QByteArray encoding = CharsetLabel::encodingFor(charsetName);
    if (encoding.isEmpty()) // a name outside the table that ICU may still know
        return BytesToText(bytes, QString::fromLatin1(charsetName));
    const QByteArray decoder = CharsetLabel::decoderFor(encoding);
    if (decoder.isEmpty())
        return std::nullopt;
    return BytesToText(bytes, QString::fromLatin1(decoder));
}

DecodedPage decodePage(const QByteArray& body, const QByteArray& contentType)
{
    // A byte-order mark is what the bytes are, whatever a header says about them (as browsers decide).
    if (body.startsWith("\xEF\xBB\xBF"))
        return decodeIn(body, QByteArrayLiteral("UTF-8"), CharsetSource::ByteOrderMark);
    if (body.startsWith("\xFF\xFE"))
        return decodeIn(body, QByteArrayLiteral("UTF-16LE"), CharsetSource::ByteOrderMark);
    if (body.startsWith("\xFE\xFF"))
        return decodeIn(body, QByteArrayLiteral("UTF-16BE"), CharsetSource::ByteOrderMark);

    if (const QByteArray encoding = usableEncoding(charsetFromContentType(contentType)); !encoding.isEmpty())
        return decodeIn(body, encoding, CharsetSource::Header);
    if (const QByteArray encoding = usableEncoding(prescanCharset(body)); !encoding.isEmpty())
        return decodeIn(body, encoding, CharsetSource::Meta);

    DecodedPage page;
    page.source = CharsetSource::Undeclared;
    if (std::optional<QString> text = validUtf8(body)) {
        page.text = std::move(*text);
        page.charset = QStringLiteral("UTF-8");
        return page;
    }
    if (const QByteArray encoding = detectCharset(body); !encoding.isEmpty())
        return decodeIn(body, encoding, CharsetSource::Detected);
    page.text = BytesToText(body, QStringLiteral("GB18030")).value_or(QString());
    page.charset = QStringLiteral("GB18030");
    return page;
}
