#include "extract/pagetext.h"
#include "fuzzcheck.h"

#include <optional>

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The escape rule read character by character, as plainly as it can be written.
std::optional<QString> reference(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from] == u' ')
        ++from;
    while (to > from && text[to - 1] == u' ')
        --to;
    QString out;
    qsizetype i = from;
    while (i < to) {
        if (text[i] == u'\\' && i + 1 < to && text[i + 1] == u'u') {
            // The digits must end before the trimmed spaces; one cut-off escape fails the whole
            // text.
            if (to - (i + 2) < 4)
                return std::nullopt;
            int unit = 0;
            for (qsizetype k = i + 2; k < i + 6; ++k) {
                const int d = hexDigit(text[k]);
                if (d < 0)
                    return std::nullopt;
                unit = unit * 16 + d;
            }
            out += QChar(char16_t(unit));
            i += 6;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);
    const std::optional<QString> got = UnescapeUnicode(text);
    const std::optional<QString> want = reference(text);
    FUZZ_CHECK(got.has_value() == want.has_value());
    if (got) {
        FUZZ_CHECK(*got == *want);
        FUZZ_CHECK(got->size() <= text.size());
    }
    return 0;
}
