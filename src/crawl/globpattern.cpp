#include "globpattern.h"

namespace GlobPattern {

QString check(const QString& pattern)
{
    if (pattern.trimmed().isEmpty())
        return QStringLiteral("模式为空");
    for (const QChar c : pattern) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return QStringLiteral("模式“%1”含空白或控制字符").arg(pattern);
    }
    return {};
}

bool matches(QStringView pattern, QStringView text)
{
    // The classic two-pointer match: on a mismatch, go back to just after the last star and let it
    // swallow one more character. Every earlier star is settled once a later one is reached.
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype star = -1;
    qsizetype resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace GlobPattern
