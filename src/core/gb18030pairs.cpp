#include "gb18030pairs.h"

#include <QStringDecoder>

namespace {

bool validTrail(int trail)
{
    return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE);
}

} // namespace

const Gb18030Pairs& Gb18030Pairs::instance()
{
    static const Gb18030Pairs table;
    return table;
}

Gb18030Pairs::Gb18030Pairs()
{
    // One converter for every call: each input ends on a whole character, so none leaves state behind.
    QStringDecoder decoder("GB18030");
    if (!decoder.isValid())
        return;
    QByteArray ascii(0x80, Qt::Uninitialized);
    for (int c = 0; c < 0x80; ++c)
        ascii[c] = char(c);
    const QString asciiText = decoder.decode(ascii);
    if (asciiText.size() != 0x80)
        return;
    for (int c = 0; c < 0x80; ++c) {
        if (asciiText[c].unicode() != c)
            return;
    }

    // Lead by lead: a lead whose pairs do not come out one character each is left out of the table.
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        QByteArray pairs;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (validTrail(trail)) {
                pairs += char(lead);
                pairs += char(trail);
            }
        }
        const QString text = decoder.decode(pairs);
        if (text.size() != pairs.size() / 2)
            continue;
        qsizetype k = 0;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (!validTrail(trail))
                continue;
            const char16_t c = text[k++].unicode();
            if (c < 0x80)
                return; // a pair read as ASCII: the runs of bytes would not be what they seem
            if (QChar::isSurrogate(c) || c == QChar::ReplacementCharacter || c == QChar::ByteOrderMark)
                continue;
            m_pairs[size_t(lead - 0x81) * 192 + size_t(trail - 0x40)] = c;
        }
    }
    m_usable = true;
}

qsizetype Gb18030Pairs::decodeTo(QByteArrayView piece, char16_t* out) const
{
    if (!m_usable)
        return -1;
    char16_t* d = out;
    const auto* b = reinterpret_cast<const uchar*>(piece.data());
    const qsizetype n = piece.size();
    for (qsizetype i = 0; i < n;) {
        const uchar c = b[i];
        if (c < 0x80) {
            *d++ = c;
            ++i;
            continue;
        }
        const char16_t pair = i + 1 < n ? at(c, b[i + 1]) : char16_t(0);
        if (!pair)
            return -1;
        *d++ = pair;
        i += 2;
    }
    return d - out;
}
