#include "bytestotext.h"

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
