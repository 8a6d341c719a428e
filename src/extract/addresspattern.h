#pragma once

#include <QList>
#include <QStringView>

// One match of the address pattern \w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)* (ASCII \w).
struct AddressSpan {
    qsizetype start = 0;
    qsizetype at = 0; // the "@"
    qsizetype end = 0;
};

// Every match of the address pattern, in order: the very matches ExtractEmails lists, found by
// looking around each "@" instead of running the pattern engine over the whole text (the fuzz target
// holds the two together).
QList<AddressSpan> scanAddressPattern(QStringView text);

inline bool isAddressWordChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}
