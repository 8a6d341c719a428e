#include "emailkey.h"

#include "core/repeatedkeys.h"

namespace {

struct FoldedKey {
    size_t operator()(QStringView s) const { return addressKeyHash(s); }
    bool operator()(QStringView a, QStringView b) const { return sameAddress(a, b); }
};

} // namespace

QList<bool> repeatedEmailRows(const QList<EmailHit>& rows, bool exact)
{
    const auto address = [&rows](qsizetype i) { return QStringView(rows.at(i).address); };
    return exact ? repeatedKeys(rows.size(), address, ExactKey(), ExactKey())
                 : repeatedKeys(rows.size(), address, FoldedKey(), FoldedKey());
}

QList<int> duplicateEmailRows(const QList<EmailHit>& rows, bool exact)
{
    const QList<bool> repeated = repeatedEmailRows(rows, exact);
    QList<int> duplicates;
    for (qsizetype i = 0; i < repeated.size(); ++i) {
        if (repeated.at(i))
            duplicates.append(int(i));
    }
    return duplicates;
}
