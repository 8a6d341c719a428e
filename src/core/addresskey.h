#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>

// The one rule for when two addresses are the same: for extraction (a hidden form of an address the
// page also shows), the page reader (an address a script writes that the page shows already), the
// list's duplicate removal and the session file that follows it. Letter case is ignored in every
// script, a code point at a time as QString::toCaseFolded() folds it, so "Info@Example.com" and
// "info@example.com" are one address, and so are "Émile@例子.cn" and "émile@例子.cn". `exact` (the
// literal mode's duplicate removal) compares code unit for code unit.
QString addressKey(QStringView address, bool exact = false);

// The same rule without building a key, for sets that hold the addresses where they stand: equal
// exactly when addressKey() gives equal keys, and equal addresses hash alike.
bool sameAddress(QStringView a, QStringView b, bool exact = false);
size_t addressKeyHash(QStringView address, bool exact = false);
