#include "pagedecode.h"

#include "pagetext.h"

#include <QStringDecoder>
#include <array>

namespace {

// A meta tag this far into a page is no declaration of it any more (a page quoting HTML, a comment
// thread); real pages declare within their head, which can be long with inline scripts.
constexpr qsizetype metaSearchLimit = 64 * 1024;

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == ':';
}

// Case-insensitive search for a lower-case ASCII needle.
qsizetype findCaseless(QByteArrayView hay, QByteArrayView needle, qsizetype from)
{
    const qsizetype last = hay.size() - needle.size();
    for (qsizetype i = from; i <= last; ++i) {
        if (lowerAscii(hay[i]) != needle[0])
            continue;
        qsizetype k = 1;
        while (k < needle.size() && lowerAscii(hay[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return -1;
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

// The decoder name for a declared label. Every label of the GBK family is read as GB18030, which
// decodes all of them the same way and more besides; ISO-8859-1 and ASCII are read as windows-1252,
// as browsers do, because pages that declare them use its printable characters in 0x80–0x9F.
QByteArray decoderName(QByteArrayView label)
{
    const QByteArray name = lowered(label);
    static const std::array<const char*, 10> gbk { "gb2312", "gbk", "x-gbk", "gb_2312-80", "gb_2312", "csgb2312",
        "chinese", "iso-ir-58", "csiso58gb231280", "gb18030" };
    for (const char* g : gbk) {
        if (name == g)
            return QByteArrayLiteral("GB18030");
    }
    static const std::array<const char*, 6> latin { "iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii" };
    for (const char* l : latin) {
        if (name == l)
            return QByteArrayLiteral("windows-1252");
    }
    if (name == "utf-8" || name == "utf8")
        return QByteArrayLiteral("UTF-8");
    return label.toByteArray();
}

bool knownCharset(const QByteArray& name)
{
    if (QStringConverter::encodingForName(name.constData()))
        return true;
    return QStringDecoder(name.constData()).isValid();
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

DecodedPage decodeIn(const QByteArray& body, const QByteArray& name, CharsetSource source)
{
    DecodedPage page;
    page.text = BytesToText(body, QString::fromLatin1(name)).value_or(QString());
    if (lowered(name).startsWith("utf-16"))
        replaceUnpairedSurrogates(page.text);
    page.charset = QString::fromLatin1(name);
    page.source = source;
    return page;
}

// A declared name made usable, or empty. A meta tag can be read as ASCII only when the page is not
// UTF-16 or UTF-32, so a meta that names one of them means UTF-8 (as browsers read it).
QByteArray usableName(QByteArrayView label, bool fromMeta)
{
    if (label.isEmpty())
        return {};
    const QByteArray name = decoderName(label);
    if (fromMeta && (lowered(name).startsWith("utf-16") || lowered(name).startsWith("utf-32")))
        return QByteArrayLiteral("UTF-8");
    return knownCharset(name) ? name : QByteArray();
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

QByteArray charsetFromMeta(QByteArrayView html)
{
    const QByteArrayView head = html.first(std::min(html.size(), metaSearchLimit));
    qsizetype at = 0;
    while ((at = findCaseless(head, "<meta", at)) >= 0) {
        const qsizetype end = head.indexOf('>', at);
        const QByteArrayView tag = head.sliced(at, (end < 0 ? head.size() : end) - at);
        qsizetype c = 0;
        while ((c = findCaseless(tag, "charset", c)) >= 0) {
            const QByteArray value = charsetValueAt(tag, c);
            if (!value.isEmpty())
                return value;
            c += 7;
        }
        if (end < 0)
            break;
        at = end;
    }
    return {};
}

std::optional<QString> decodeAs(const QByteArray& bytes, QByteArrayView charsetName)
{
    const QByteArray name = decoderName(charsetName);
    if (name.isEmpty() || !knownCharset(name))
        return std::nullopt;
    return BytesToText(bytes, QString::fromLatin1(name));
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

    if (const QByteArray name = usableName(charsetFromContentType(contentType), false); !name.isEmpty())
        return decodeIn(body, name, CharsetSource::Header);
    if (const QByteArray name = usableName(charsetFromMeta(body), true); !name.isEmpty())
        return decodeIn(body, name, CharsetSource::Meta);

    DecodedPage page;
    page.source = CharsetSource::Undeclared;
    if (std::optional<QString> text = validUtf8(body)) {
        page.text = std::move(*text);
        page.charset = QStringLiteral("UTF-8");
    } else {
        page.text = BytesToText(body, QStringLiteral("GB18030")).value_or(QString());
        page.charset = QStringLiteral("GB18030");
    }
    return page;
}
