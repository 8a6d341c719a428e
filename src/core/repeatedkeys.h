#pragma once

#include <QList>
#include <QStringView>
#include <QtGlobal>
#include <bit>
#include <vector>

// Which of `count` items have a key seen at an earlier position. The set behind it is a table of
// positions, not of keys: it holds no copy of any key (4 bytes per slot, at most 4 slots per item),
// so removing the repeats of a million rows costs a few megabytes, not a second copy of the rows.
// `keyAt(i)` gives the key of item i as a view; `hash` and `equal` decide which keys are the same.
template <typename KeyAt, typename Hash, typename Equal>
QList<bool> repeatedKeys(qsizetype count, KeyAt keyAt, Hash hash, Equal equal)
{
    QList<bool> repeated(count, false);
    if (count < 2)
        return repeated;
    const size_t tableSize = std::bit_ceil(size_t(count) * 2);
    const size_t mask = tableSize - 1;
    std::vector<quint32> table(tableSize, 0); // position + 1; 0 is free
    for (qsizetype i = 0; i < count; ++i) {
        const QStringView key = keyAt(i);
        for (size_t s = hash(key) & mask;; s = (s + 1) & mask) {
            if (table[s] == 0) {
                table[s] = quint32(i + 1);
                break;
            }
            if (equal(keyAt(qsizetype(table[s]) - 1), key)) {
                repeated[i] = true;
                break;
            }
        }
    }
    return repeated;
}

// Keys compared ignoring the case of ASCII letters only, as the duplicate removal of rows does.
struct AsciiCaselessKey {
    static char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 0x20) : c; }
    size_t operator()(QStringView s) const
    {
        size_t h = 1469598103934665603ULL;
        for (const QChar c : s)
            h = (h ^ lower(c.unicode())) * 1099511628211ULL;
        return h ^ (h >> 29);
    }
    bool operator()(QStringView a, QStringView b) const
    {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (lower(a[i].unicode()) != lower(b[i].unicode()))
                return false;
        }
        return true;
    }
};

// Keys compared code unit for code unit.
struct ExactKey {
    size_t operator()(QStringView s) const { return qHash(s); }
    bool operator()(QStringView a, QStringView b) const { return a == b; }
};
