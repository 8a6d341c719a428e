#pragma once

#include "emailhit.h"

#include <QList>
#include <QString>

// The one rule for when two addresses are the same. `exact` compares code unit for code unit (the
// literal mode); otherwise letter case is ignored in every script (Unicode case folding), so
// "Émile@例子.cn" and "émile@例子.cn" are one address to the list and to the session file alike.
QString emailDuplicateKey(const QString& address, bool exact);

// The rows a duplicate removal drops from `rows`, in order: every row whose key came earlier. With
// SessionStore::removeEmails() the store follows a removal at the cost of the rows removed.
QList<int> duplicateEmailRows(const QList<EmailHit>& rows, bool exact);
