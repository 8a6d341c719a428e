#include "fuzzsources.h"

// A message's structure from outside: header blocks, encoded words, multipart boundaries, transfer
// codings and nested messages and attachments, within the caps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const SourceOutcome once = readWith(SourceReaders::mail(), bytes, QStringLiteral("m.eml"));
    // Reading is a function of the bytes alone.
    FUZZ_CHECK(readWith(SourceReaders::mail(), bytes, QStringLiteral("m.eml")).events == once.events);
    return 0;
}
