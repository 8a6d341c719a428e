#include "charset/charsetlabel.h"
#include "extract/byteaddresses.h"
#include "fuzzcheck.h"
#include "page/pagereader.h"

#include <QStringEncoder>
#include <array>

namespace {

// The encodings read run by run, and two read whole.
constexpr std::array<const char*, 12> encodings { "UTF-8", "GB18030", "Big5", "Shift_JIS", "EUC-KR", "windows-1252",
    "windows-1251", "KOI8-R", "ISO-8859-7", "macintosh", "UTF-16LE", "EUC-JP" };

void checkSame(const QByteArray& body, const QByteArray& header, const PageReadOptions& options)
{
    const PageReading fast = readPage(body, header, options);
    const PageReading whole = readPageDecodingAll(body, header, options);
    FUZZ_CHECK(fast.charset == whole.charset);
    FUZZ_CHECK(fast.source == whole.source);
    FUZZ_CHECK(fast.title == whole.title);
    FUZZ_CHECK(fast.rows == whole.rows);
}

// Pieces that pages are made of, and bytes that lie on the edges of characters: each byte of the input
// after the first picks one, so that runs of Chinese text, digits and multi-byte leads meet marks often.
const std::array<const char*, 24> textPieces { "的一是在", "中", "。", "，", "（", "）", "＠", "＃", "．", "　",
    "ａｂ", "@", "#", "a", "b.cn", "1", "mailto:", "%40", "&#64;", " at ", "<p>", "\"", "换成", "😀" };
const std::array<const char*, 8> bytePieces { "\x81\x30", "\x84\x31\xa5\x30", "\xa3", "\xc0", "\x80", "\xff", "\x81",
    "\xa1\xa3\xc0" };

QByteArray fromPieces(const uint8_t* data, size_t size, QStringEncoder& encoder)
{
    QByteArray body;
    for (size_t i = 0; i < size; ++i) {
        const size_t k = data[i] % (textPieces.size() + bytePieces.size());
        if (k < textPieces.size())
            body += encoder(QString::fromUtf8(textPieces[k]));
        else
            body += bytePieces[k - textPieces.size()];
    }
    return body;
}

} // namespace

// The first byte picks the encoding, whether the rest is text to encode in it, bytes as they are or a
// choice of pieces, and whether escapes are undone; the page is read on its bytes and whole, with a header
// naming the encoding and without one, and the two readings must be the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray encoding(encodings[data[0] % encodings.size()]);
    const int mode = (data[0] / encodings.size()) % 3;
    PageReadOptions options;
    options.scripts = false;
    options.unescapeJs = (data[0] / encodings.size() / 3) % 2 == 1;
    QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QStringEncoder encoder(CharsetLabel::decoderFor(encoding).constData());
    if (mode == 1)
        body = encoder(QString::fromUtf8(body));
    else if (mode == 2)
        body = fromPieces(data + 1, size - 1, encoder);
    checkSame(body, QByteArray("text/html; charset=" + encoding), options);
    checkSame(body, QByteArray(), options);
    if (const std::optional<PageDecoding> decoding = decodingForLabel(encoding)) {
        FUZZ_CHECK(
            extractAddressesFromBytes(body, *decoding, false) == extractAddressesFromWholeText(body, *decoding, false));
    }
    return 0;
}
