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

// Keys compared code unit for code unit.
struct ExactKey {
    size_t operator()(QStringView s) const { return qHash(s); }
    bool operator()(QStringView a, QStringView b) const { return a == b; }
};
