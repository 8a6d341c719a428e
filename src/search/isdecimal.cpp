#include "isdecimal.h"

#include <limits>

namespace {

QString trimSpaces(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from) == u' ')
        ++from;
    while (to > from && text.at(to - 1) == u' ')
        --to;
    return text.mid(from, to - from);
}

} // namespace

bool IsDecimal(const QString& strValue)
{
    const QString s = trimSpaces(strValue);
    for (const QChar c : s)
        if (!(c >= u'0' && c <= u'9') && c != u'.' && c != u'-')
            return false;
    if (s.indexOf(u'-') > 0)
        return false;
    return s.count(u'-') <= 1 && s.count(u'.') <= 1;
}

std::optional<int> pageNumber(const QString& text)
{
    if (!IsDecimal(text))
        return std::nullopt;
    QString s = trimSpaces(text);
    const bool negative = s.startsWith(u'-');
    if (negative)
        s.remove(0, 1);
    const qsizetype point = s.indexOf(u'.');
    const QString whole = point < 0 ? s : s.left(point);
    const QString fraction = point < 0 ? QString() : s.mid(point + 1);
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;

    // Exact digit arithmetic: a double would round 2.9999999999999999 up to 3.
    qint64 value = 0;
    for (const QChar c : whole) {
        value = value * 10 + (c.unicode() - u'0');
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    bool hasFraction = false;
    for (const QChar c : fraction)
        hasFraction = hasFraction || c != u'0';
    if (negative) {
        value = -value;
        if (hasFraction)
            --value;
    }
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}
