#include "fuzzsources.h"

// A mailbox from outside: its From_ separators, >From quoting and the messages between them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const SourceOutcome outcome = readWith(SourceReaders::mbox(), bytes, QStringLiteral("box.mbox"));
    // A message never gives more pages than it has parts and headers: at most one a line, past the
    // separators (a forwarded message is one level of pages more).
    FUZZ_CHECK(outcome.pages <= bytes.count('\n') + 2);
    return 0;
}
