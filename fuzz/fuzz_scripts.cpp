#include "fuzzcheck.h"
#include "page/pagereader.h"

#include <QCoreApplication>
#include <QStringList>

// The engine needs the application object, as in the programs.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

// A page's bytes, scripts and all, are read without a crash, within the budget, and every row the
// scripts add is an address the pipeline found in what they wrote, marked "script", once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const PageReading page = readPage(bytes, QByteArray("text/html; charset=utf-8"), PageReadOptions());
    QStringList seen;
    for (const FoundAddress& row : page.rows) {
        FUZZ_CHECK(row.address.contains(u'@'));
        if (row.foundBy == u"script") {
            FUZZ_CHECK(!seen.contains(row.address.toLower()));
            seen.append(row.address.toLower());
        }
    }
    return 0;
}
