#include "fuzzsources.h"

// A zip archive from outside (an office file or any zip), read through libarchive: its members, the
// text of office XML parts, members that are archives themselves, within the caps and the depth.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const SourceOutcome once = readWith(SourceReaders::zip(), bytes, QStringLiteral("d.docx"));
    FUZZ_CHECK(readWith(SourceReaders::zip(), bytes, QStringLiteral("d.docx")).events == once.events);
    return 0;
}
