#include "emailkey.h"

#include "base/repeatedkeys.h"

#include <string>

QString emailDuplicateKey(const QString& address, bool exact)
{
    return exact ? address : address.toCaseFolded();
}

namespace {

// Equal exactly when emailDuplicateKey() gives equal keys: one code point at a time, folded as
// QString::toCaseFolded() folds it.
struct FoldedKey {
    template <typename F> static void eachFolded(QStringView s, F f)
    {
        for (qsizetype i = 0; i < s.size(); ++i) {
            char32_t c = s[i].unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate())
                c = QChar::surrogateToUcs4(char16_t(c), s[++i].unicode());
            f(QChar::toCaseFolded(c));
        }
    }
    size_t operator()(QStringView s) const
    {
        size_t h = 1469598103934665603ULL;
        eachFolded(s, [&h](char32_t c) { h = (h ^ c) * 1099511628211ULL; });
        return h ^ (h >> 29);
    }
    bool operator()(QStringView a, QStringView b) const
    {
        std::u32string left;
        std::u32string right;
        left.reserve(size_t(a.size()));
        right.reserve(size_t(b.size()));
        eachFolded(a, [&left](char32_t c) { left.push_back(c); });
        eachFolded(b, [&right](char32_t c) { right.push_back(c); });
        return left == right;
    }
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
