/*
 * Checks IsDecimal against a step-by-step reading of the same text, then works out the page number
 * with string cuts and 64-bit arithmetic and compares it with pageNumber. The second part goes on
 * only with texts that passed, so it can rely on at most one minus, in front, and at most one
 * point.
 */
#include "fuzzcheck.h"
#include "search/isdecimal.h"

#include <limits>
#include <optional>

namespace {

// The five steps of the page-box test, one by one.
bool reference(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from] == u' ')
        ++from;
    while (to > from && text[to - 1] == u' ')
        --to;
    int minus = 0;
    int points = 0;
    for (qsizetype i = from; i < to; ++i) {
        const QChar c = text[i];
        if (c == u'-') {
            if (i != from)
                return false;
            ++minus;
        } else if (c == u'.') {
            ++points;
        } else if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return minus <= 1 && points <= 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);
    const bool decimal = IsDecimal(text);
    FUZZ_CHECK(decimal == reference(text));

    // A page number is the whole part rounded down, for exactly the texts that pass and hold a digit.
    const std::optional<int> page = pageNumber(text);
    if (!decimal) {
        FUZZ_CHECK(!page);
        return 0;
    }
    // trimmed() strips tabs and line ends too, but a text that passed can have only spaces around
    // it.
    const QString s = text.trimmed();
    const bool negative = s.startsWith(u'-');
    const QString number = negative ? s.mid(1) : s;
    const qsizetype point = number.indexOf(u'.');
    const QString whole = point < 0 ? number : number.left(point);
    const QString fraction = point < 0 ? QString() : number.mid(point + 1);
    // Blank text, "-" and "." all pass the test without holding a digit.
    if (whole.isEmpty() && fraction.isEmpty()) {
        FUZZ_CHECK(!page);
        return 0;
    }
    qsizetype zeros = 0;
    while (zeros < whole.size() && whole[zeros] == u'0')
        ++zeros;
    const QString digits = whole.mid(zeros);
    bool fractional = false;
    for (const QChar c : fraction)
        fractional = fractional || c != u'0';
    // Without leading zeros, 19 digits are far beyond int, while 18 always fit a qlonglong.
    if (digits.size() > 18) {
        FUZZ_CHECK(!page);
        return 0;
    }
    const qlonglong w = digits.isEmpty() ? 0 : digits.toLongLong();
    // Rounding down moves a negative number away from zero: "-2.5" gives -3, "-2.0" gives -2, and
    // "2.5" gives 2.
    const qlonglong want = negative ? -w - (fractional ? 1 : 0) : w;
    if (want < std::numeric_limits<int>::min() || want > std::numeric_limits<int>::max())
        FUZZ_CHECK(!page);
    else
        FUZZ_CHECK(page && *page == want);
    return 0;
}
