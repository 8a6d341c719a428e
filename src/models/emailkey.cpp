/*
 * Reduces addresses to comparison keys and finds the rows that repeat an earlier key.
 */
#include "emailkey.h"

#include <QSet>

QString emailDuplicateKey(const QString& address, bool exact)
{
    return exact ? address : address.toCaseFolded();
}

QList<int> duplicateEmailRows(const QList<EmailHit>& rows, bool exact)
{
    QList<int> duplicates;
    QSet<QString> seen;
    seen.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QString key = emailDuplicateKey(rows.at(i).address, exact);
        if (seen.contains(key))
            duplicates.append(int(i));
        else
            seen.insert(std::move(key));
    }
    return duplicates;
}
