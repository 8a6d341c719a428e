#include "charsetdetect.h"

#include "charsetlabel.h"

#include <QHash>
#include <QStringDecoder>
#include <memory>
#include <uchardet.h>

namespace {

// Enough text for the statistics to settle; a longer page only costs time.
constexpr qsizetype detectBytes = 64 * 1024;

bool isMultiByte(QByteArrayView encoding)
{
    return encoding == "GB18030" || encoding == "Big5" || encoding == "Shift_JIS" || encoding == "EUC-KR"
        || encoding == "EUC-JP" || encoding == "ISO-2022-JP";
}

// Whether the bytes decode as GB18030 without a character that is none, up to their last ASCII
// byte, so that a character cut off by the detection limit does not count. ICU's decoders through
// QStringDecoder replace what they cannot read rather than report it; GB18030 writes U+FFFD itself
// as four bytes, which a Western page does not hold.
bool validGb18030(QByteArrayView bytes)
{
    qsizetype end = bytes.size();
    while (end > 0 && uchar(bytes[end - 1]) >= 0x80)
        --end;
    QStringDecoder d("GB18030", QStringConverter::Flag::Stateless);
    const QString text = d.decode(bytes.first(end));
    return d.isValid() && !d.hasError() && !text.contains(QChar(QChar::ReplacementCharacter));
}

// uchardet's names that are no labels of the table.
const QHash<QByteArray, QByteArray> aliases { { "UHC", "windows-949" }, { "MAC-CYRILLIC", "x-mac-cyrillic" },
    { "MAC-CENTRALEUROPE", "" } };

} // namespace

QByteArray detectCharset(QByteArrayView input)
{
    const QByteArrayView bytes = input.first(std::min(input.size(), detectBytes));
    const std::unique_ptr<uchardet, decltype(&uchardet_delete)> detector(uchardet_new(), uchardet_delete);
    if (!detector || uchardet_handle_data(detector.get(), bytes.data(), size_t(bytes.size())) != 0)
        return {};
    uchardet_data_end(detector.get());
    // uchardet names nothing when no guess passes its own confidence threshold.
    const QByteArrayView guess(uchardet_get_charset(detector.get()));
    const QByteArray encoding = CharsetLabel::encodingFor(aliases.value(guess.toByteArray(), guess.toByteArray()));
    if (encoding.isEmpty() || encoding == "UTF-8" || CharsetLabel::decoderFor(encoding).isEmpty())
        return {};
    // A Chinese page with only a few Chinese characters among its markup is sometimes taken for a
    // single-byte Western one. Such text is almost never valid GB18030, while a Chinese page is.
    if (!isMultiByte(encoding) && validGb18030(bytes))
        return {};
    return encoding;
}
