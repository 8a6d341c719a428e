#include "pagetext.h"

#include "fetchresult.h"
#include "hexdigit.h"
#include "textextract.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace {

std::optional<QString> decodeWithIcu(const QByteArray& bytes, const QByteArray& name)
{
    if (name.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    finishIcuDecoding(decoder, name, text);
    // The byte-order mark is no part of the page: positions count from its first character. Qt's
    // own decoders drop it already.
    if (text.startsWith(QChar(QChar::ByteOrderMark)))
        text.remove(0, 1);
    return text;
}

} // namespace

QByteArrayView icuFlushBytes()
{
    static constexpr char lineFeeds[] = "\n\n\n\n";
    return QByteArrayView(lineFeeds, sizeof lineFeeds - 1);
}

void finishIcuDecoding(QStringDecoder& decoder, const QByteArray& name, QString& text, const QString* flushed)
{
    // ICU keeps a multi-byte sequence cut off by the end of the bytes for a next chunk even when told the
    // input is whole. A few line feeds end such a sequence (it turns into U+FFFD like any invalid one);
    // what the line feeds themselves decode to is cut off again.
    text += decoder.decode(icuFlushBytes());
    const QString fresh = flushed ? QString() : QString(QStringDecoder(name.constData()).decode(icuFlushBytes()));
    const QString& tail = flushed ? *flushed : fresh;
    if (text.endsWith(tail))
        text.chop(tail.size());
}

QString getHtmlText(const FetchResult& result)
{
    if (!result.completed || result.status != 200)
        return {};
    return BytesToText(result.body, QStringLiteral("GB2312")).value_or(QString());
}

QString getHtmlNoCacheText(const FetchResult& result, const QString& charset)
{
    if (!result.completed || result.body.isEmpty())
        return {};
    return BytesToText(result.body, charset).value_or(QString());
}

std::optional<QString> BytesToText(const QByteArray& bytes, const QString& charset)
{
    // GB18030 decodes every GB2312 and GBK page the same way and more besides.
    if (charset.compare(u"GB2312", Qt::CaseInsensitive) == 0)
        return decodeWithIcu(bytes, QByteArrayLiteral("GB18030"));
    const QByteArray name = charset.toLatin1();
    if (const auto builtin = QStringConverter::encodingForName(name.constData())) {
        QStringDecoder decoder(*builtin, QStringConverter::Flag::Stateless);
        return decoder.decode(bytes);
    }
    return decodeWithIcu(bytes, name);
}

QString RegExpTesthtml(const QString& text)
{
    static const QRegularExpression meta(
        QStringLiteral(R"(<meta[\s\S]*?charset=[\s\S]*?>)"), QRegularExpression::CaseInsensitiveOption);
    return matchList(meta, text, true).value_or(QString());
}

std::optional<QString> UnescapeUnicode(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from] == u' ')
        ++from;
    while (to > from && text[to - 1] == u' ')
        --to;
    QStringView rest = QStringView(text).sliced(from, to - from);
    const QStringView escape = u"\\u";
    qsizetype at = rest.indexOf(escape);
    if (at < 0)
        return rest.toString();

    QString out;
    out.reserve(rest.size());
    while (at >= 0) {
        out += rest.first(at);
        if (rest.size() - at - 2 < 4)
            return std::nullopt;
        char16_t unit = 0;
        for (qsizetype k = at + 2; k < at + 6; ++k) {
            const int digit = hexDigitValue(rest[k].unicode());
            if (digit < 0)
                return std::nullopt;
            unit = char16_t(unit * 16 + digit);
        }
        out += QChar(unit);
        rest = rest.sliced(at + 6);
        at = rest.indexOf(escape);
    }
    out += rest;
    return out;
}
