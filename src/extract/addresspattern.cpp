#include "addresspattern.h"

// Why looking around each "@" finds exactly what the pattern finds, scanning on from each match's end:
// - A match's local part is a chain of words joined by - + . that ends right before its "@"; a chain
//   holds no "@", so every start that can reach an "@" lies in the chain just before it, and the
//   leftmost of those starts is where the chain begins (never before the previous match's end, where
//   the scan went on from).
// - The domain part is the whole chain of words joined by - and . after the "@" when that chain has
//   a "." in it, else there is no match at this "@" and the scan goes on to the next.
// - Chains of one "@" lie between it and its neighbours, so the whole scan stays linear.
QList<AddressSpan> scanAddressPattern(QStringView text)
{
    QList<AddressSpan> out;
    const qsizetype n = text.size();
    const char16_t* s = text.utf16();
    qsizetype floor = 0; // the previous match's end
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(u'@', from);
        if (at < 0)
            break;
        from = at + 1;
        if (at - 1 < floor || !isAddressWordChar(s[at - 1]) || at + 1 >= n || !isAddressWordChar(s[at + 1]))
            continue;

        qsizetype start = at - 1;
        for (;;) {
            while (start > floor && isAddressWordChar(s[start - 1]))
                --start;
            const qsizetype sep = start - 1;
            if (sep - 1 >= floor && (s[sep] == u'.' || s[sep] == u'-' || s[sep] == u'+')
                && isAddressWordChar(s[sep - 1])) {
                start = sep - 1;
                continue;
            }
            break;
        }

        qsizetype end = at + 1;
        bool dotted = false;
        for (;;) {
            while (end < n && isAddressWordChar(s[end]))
                ++end;
            if (end + 1 < n && (s[end] == u'.' || s[end] == u'-') && isAddressWordChar(s[end + 1])) {
                dotted = dotted || s[end] == u'.';
                end += 2;
                continue;
            }
            break;
        }
        if (!dotted)
            continue;
        out.append(AddressSpan { start, at, end });
        floor = end;
        from = end;
    }
    return out;
}
