#include "core/charsetlabel.h"
#include "core/charsetprescan.h"
#include "core/pagedecode.h"
#include "fuzzcheck.h"

// The prescan reads only the first 1024 bytes, it and the head's late declaration names only encodings of the label
// table that a page can be decoded in, and the whole chain decodes any page to valid UTF-16.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray encoding = prescanCharset(bytes);
    if (!encoding.isEmpty()) {
        FUZZ_CHECK(CharsetLabel::encodingFor(encoding) == encoding || encoding == "GB18030");
        FUZZ_CHECK(encoding != "UTF-16LE" && encoding != "UTF-16BE" && encoding != "x-user-defined");
    }
    // The head's late declaration names the same kind of encodings.
    if (const QByteArray late = headMetaCharset(bytes); !late.isEmpty()) {
        FUZZ_CHECK(CharsetLabel::encodingFor(late) == late || late == "GB18030");
        FUZZ_CHECK(late != "UTF-16LE" && late != "UTF-16BE" && late != "x-user-defined");
    }
    if (bytes.size() > 1024)
        FUZZ_CHECK(prescanCharset(bytes.first(1024)) == encoding);
    const DecodedPage page = decodePage(bytes, QByteArray());
    FUZZ_CHECK(QStringView(page.text).isValidUtf16());
    FUZZ_CHECK(!page.charset.isEmpty());
    return 0;
}
