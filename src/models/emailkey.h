#pragma once

#include "core/addresskey.h"
#include "emailhit.h"

#include <QList>

// The rows that repeat an address, by the one rule for the same address (core/addresskey.h):
// `exact` (the literal mode) compares code unit for code unit, otherwise letter case is ignored in
// every script, so "Émile@例子.cn" and "émile@例子.cn" are one address to the list and to the
// session file alike.

// The key of an address for the rows of a list (a set of keys written so far, say).
inline QString emailDuplicateKey(const QString& address, bool exact)
{
    return addressKey(address, exact);
}

// Which rows repeat the address of an earlier row. The addresses are compared where they stand, folded
// a character at a time: no key is built, so the check costs a table of row positions (a few bytes a
// row), not a second copy of every address.
QList<bool> repeatedEmailRows(const QList<EmailHit>& rows, bool exact);

// The rows a duplicate removal drops from `rows`, in order: every row whose key came earlier. With
// SessionStore::removeEmails() the store follows a removal at the cost of the rows removed.
QList<int> duplicateEmailRows(const QList<EmailHit>& rows, bool exact);
