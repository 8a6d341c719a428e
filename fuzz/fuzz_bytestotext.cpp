#include "charset/bytestotext.h"
#include "fuzzcheck.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

qsizetype countLineFeeds(QByteArrayView bytes)
{
    return bytes.count('\n');
}

// Every page body decodes in both charsets the scans use, to whole UTF-16 and nothing that the bytes
// did not hold: a line feed byte is never part of a multi-byte character, so the text has at most
// as many line feeds as the bytes.
void checkGb(const QByteArray& bytes)
{
    const std::optional<QString> text = BytesToText(bytes, QStringLiteral("GB2312"));
    FUZZ_CHECK(text.has_value());
    FUZZ_CHECK(QStringView(*text).isValidUtf16());
    FUZZ_CHECK(text->count(u'\n') <= countLineFeeds(bytes));
    FUZZ_CHECK(text->size() <= bytes.size());

    bool ascii = true;
    for (char c : bytes)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        FUZZ_CHECK(*text == QString::fromLatin1(bytes));

    // The text says the same after a round through GB18030 (how the task file and the export write).
    QStringEncoder encoder("GB18030");
    const QByteArray again = encoder.encode(*text);
    FUZZ_CHECK(!encoder.hasError());
    // Only a leading byte-order mark is dropped, once, so a text that starts with a second one loses it.
    const std::optional<QString> decodedAgain = BytesToText(again, QStringLiteral("GB2312"));
    const bool secondMark = text->startsWith(QChar(QChar::ByteOrderMark));
    FUZZ_CHECK(decodedAgain == (secondMark ? text->mid(1) : *text));
}

void checkUtf8(const QByteArray& bytes)
{
    const std::optional<QString> text = BytesToText(bytes, QStringLiteral("UTF-8"));
    FUZZ_CHECK(text.has_value());
    FUZZ_CHECK(QStringView(*text).isValidUtf16());
    FUZZ_CHECK(text->count(u'\n') <= countLineFeeds(bytes));

    if (bytes.isValidUtf8()) {
        // One leading byte-order mark is no part of the page.
        QStringDecoder keepingMark(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        QString want = keepingMark.decode(bytes);
        if (want.startsWith(QChar(QChar::ByteOrderMark)))
            want.remove(0, 1);
        FUZZ_CHECK(*text == want);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkGb(bytes);
    checkUtf8(bytes);
    return 0;
}
