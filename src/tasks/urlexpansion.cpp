/*
 * Works out page numbers from a task's text fields and builds one URL for each. range is the one
 * place where the three number fields become loop bounds; the count and the expansion both use it,
 * so they agree. Fields that do not parse give no URLs rather than an error.
 */
#include "urlexpansion.h"

namespace {
struct Range {
    qint64 first = 0;
    qint64 last = -1;
    qint64 multiple = 0;
};

// Only the last page is divided by the multiple. First 1, last 10 and multiple 3 let the counter
// run from 1 to 10 / 3 = 3, which gives pages 3, 6 and 9.
std::optional<Range> range(const TaskRecord& task)
{
    const auto f = UrlExpansion::readWholeNumber(task.firstPage);
    const auto l = UrlExpansion::readWholeNumber(task.lastPage);
    const auto m = UrlExpansion::readWholeNumber(task.multiple);
    if (!f || !l || !m || *m == 0)
        return std::nullopt;
    // 64-bit, so that INT_MIN / -1 and i × multiple cannot overflow.
    return Range { *f, qint64(*l) / qint64(*m), *m };
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}
} // namespace

namespace UrlExpansion {

std::optional<qint32> readWholeNumber(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    QStringView digits = QStringView(text).sliced(begin, end - begin);
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.sliced(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // One past the maximum is let through because the sign is applied later: 2147483648 is
        // valid only as -2147483648. Testing after each digit also keeps long input from
        // overflowing the 64-bit value.
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

qint64 urlCount(const TaskRecord& task)
{
    const auto r = range(task);
    if (!r || r->first > r->last)
        return 0;
    return r->last - r->first + 1;
}

void expand(const TaskRecord& task, QStringList& out)
{
    const auto r = range(task);
    if (!r || r->first > r->last)
        return;
    const QString placeholder = QStringLiteral("[page]");
    // The views point into task.urlTemplate. A template without the placeholder gives one piece,
    // so each round appends the same URL.
    const QList<QStringView> pieces = QStringView(task.urlTemplate).split(placeholder);
    out.reserve(out.size() + (r->last - r->first + 1));
    for (qint64 i = r->first; i <= r->last; ++i) {
        const QString page = QString::number(i * r->multiple);
        QString url;
        // This is the exact final length: for "a[page]b" and page 12 it is 8 + 1 × (2 - 6) = 4, as
        // in "a12b".
        url.reserve(task.urlTemplate.size() + (pieces.size() - 1) * (page.size() - placeholder.size()));
        url += pieces.front();
        for (qsizetype p = 1; p < pieces.size(); ++p) {
            url += page;
            url += pieces.at(p);
        }
        out.append(url);
    }
}

QString tooManyMessage(qint64 count)
{
    return QStringLiteral("本次任务将生成") + QString::number(count) + QStringLiteral("个网址，超过上限")
        + QString::number(maxUrls) + QStringLiteral("个，未导出网址。请检查开始页、结束页和递增倍数。");
}

} // namespace UrlExpansion
