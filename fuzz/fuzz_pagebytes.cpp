#include "core/byteaddresses.h"
#include "core/charsetlabel.h"
#include "core/pagereader.h"
#include "fuzzcheck.h"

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

} // namespace

// The first byte picks the encoding, whether the rest is text to encode in it or bytes as they are, and
// whether escapes are undone; the page is read on its bytes and whole, with a header naming the encoding
// and without one, and the two readings must be the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray encoding(encodings[data[0] % encodings.size()]);
    const bool encode = (data[0] / encodings.size()) % 2 == 1;
    PageReadOptions options;
    options.scripts = false;
    options.unescapeJs = (data[0] / encodings.size() / 2) % 2 == 1;
    QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (encode) {
        QStringEncoder encoder(CharsetLabel::decoderFor(encoding).constData());
        body = encoder(QString::fromUtf8(body));
    }
    checkSame(body, QByteArray("text/html; charset=" + encoding), options);
    checkSame(body, QByteArray(), options);
    if (const std::optional<PageDecoding> decoding = decodingForLabel(encoding)) {
        FUZZ_CHECK(
            extractAddressesFromBytes(body, *decoding, false) == extractAddressesFromWholeText(body, *decoding, false));
    }
    return 0;
}
