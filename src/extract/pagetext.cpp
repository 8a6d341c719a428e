#include "pagetext.h"

#include "base/hexdigit.h"
#include "textextract.h"

#include <QRegularExpression>

QString RegExpTesthtml(const QString& text)
{
    static const QRegularExpression meta(
        QStringLiteral(R"(<meta[\s\S]*?charset=[\s\S]*?>)"), QRegularExpression::CaseInsensitiveOption);
    return matchList(meta, text, true).value_or(QString());
}

std::optional<QString> UnescapeUnicode(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from] == u' ')
        ++from;
    while (to > from && text[to - 1] == u' ')
        --to;
    QStringView rest = QStringView(text).sliced(from, to - from);
    const QStringView escape = u"\\u";
    qsizetype at = rest.indexOf(escape);
    if (at < 0)
        return rest.toString();

    QString out;
    out.reserve(rest.size());
    while (at >= 0) {
        out += rest.first(at);
        if (rest.size() - at - 2 < 4)
            return std::nullopt;
        char16_t unit = 0;
        for (qsizetype k = at + 2; k < at + 6; ++k) {
            const int digit = hexDigitValue(rest[k].unicode());
            if (digit < 0)
                return std::nullopt;
            unit = char16_t(unit * 16 + digit);
        }
        out += QChar(unit);
        rest = rest.sliced(at + 6);
        at = rest.indexOf(escape);
    }
    out += rest;
    return out;
}
