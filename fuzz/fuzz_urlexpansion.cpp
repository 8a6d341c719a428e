/*
 * Builds a task from the fuzz bytes and checks UrlExpansion on it twice: first the count against
 * arithmetic on the three number fields, then, if the count is small enough, each expanded URL
 * against a plain replacement in the template.
 */
#include "fuzzcheck.h"
#include "tasks/urlexpansion.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Beyond this many URLs an input is only counted, not expanded, so that no run allocates millions.
constexpr qint64 expandLimit = 2000;

// Mixes small numbers, which give ordinary ranges, with full 32-bit and 64-bit values and with
// text that may be no number.
QString numberField(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return QString::number(in.ConsumeIntegralInRange<int>(-50, 3000));
    case 1:
        return QString::number(in.ConsumeIntegral<qint32>());
    case 2:
        return QString::number(in.ConsumeIntegral<qint64>());
    default:
        return QString::fromStdString(in.ConsumeRandomLengthString(24));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    TaskRecord task;
    task.firstPage = numberField(in);
    task.lastPage = numberField(in);
    task.multiple = numberField(in);
    task.urlTemplate = QString::fromStdString(in.ConsumeRemainingBytesAsString());

    const qint64 count = UrlExpansion::urlCount(task);
    FUZZ_CHECK(count >= 0);
    const auto f = UrlExpansion::readWholeNumber(task.firstPage);
    const auto l = UrlExpansion::readWholeNumber(task.lastPage);
    const auto m = UrlExpansion::readWholeNumber(task.multiple);
    if (!f || !l || !m || *m == 0) {
        FUZZ_CHECK(count == 0);
        return 0;
    }
    // Integer division truncates toward zero; 64 bits, so INT_MIN / -1 is no overflow.
    const qint64 last = qint64(*l) / qint64(*m);
    // The first page counts in steps before the multiplication, the last page after it: first 2,
    // last 10, multiple 3 give last = 3, so two URLs, with pages 6 and 9.
    FUZZ_CHECK(count == (*f > last ? 0 : last - *f + 1));
    if (count > expandLimit)
        return 0;

    // An entry already in the list shows that expand appends and leaves earlier URLs in place.
    QStringList urls { QStringLiteral("kept") };
    UrlExpansion::expand(task, urls);
    FUZZ_CHECK(urls.size() == count + 1 && urls.front() == QStringLiteral("kept"));
    const QString placeholder = QStringLiteral("[page]");
    const bool hasPlaceholder = task.urlTemplate.contains(placeholder);
    for (qint64 k = 0; k < count; ++k) {
        const QString& url = urls.at(k + 1);
        if (hasPlaceholder)
            FUZZ_CHECK(!url.contains(placeholder));
        const QString page = QString::number((*f + k) * qint64(*m));
        FUZZ_CHECK(url == QString(task.urlTemplate).replace(placeholder, page));
    }
    return 0;
}
