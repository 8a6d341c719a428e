#include "addresskey.h"

#include <QChar>
#include <QHashFunctions>

namespace {

// The folded code point at `i`, and `i` moved past it. Addresses found on pages are ASCII, so that
// case is taken without the table.
char32_t foldedAt(QStringView s, qsizetype& i)
{
    char32_t c = s[i++].unicode();
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? c + 0x20 : c;
    if (QChar::isHighSurrogate(c) && i < s.size() && s[i].isLowSurrogate())
        c = QChar::surrogateToUcs4(char16_t(c), s[i++].unicode());
    return QChar::toCaseFolded(c);
}

} // namespace

QString addressKey(QStringView address, bool exact)
{
    return exact ? address.toString() : address.toString().toCaseFolded();
}

bool sameAddress(QStringView a, QStringView b, bool exact)
{
    if (exact)
        return a == b;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (foldedAt(a, i) != foldedAt(b, j))
            return false;
    }
    return i == a.size() && j == b.size();
}

size_t addressKeyHash(QStringView address, bool exact)
{
    if (exact)
        return qHash(address);
    size_t h = 1469598103934665603ULL;
    for (qsizetype i = 0; i < address.size();)
        h = (h ^ foldedAt(address, i)) * 1099511628211ULL;
    return h ^ (h >> 29);
}
