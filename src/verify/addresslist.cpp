#include "addresslist.h"

#include <QStringDecoder>

namespace {

QString decodeText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder gb("GB18030");
    if (gb.isValid()) {
        text = gb(bytes);
        if (!gb.hasError())
            return text;
    }
    return QString::fromUtf8(bytes);
}

// The first field of a CSV record that starts at `pos`, by RFC 4180 (a quoted field may hold line
// breaks); `pos` moves past the record. False for a quote that is never closed.
bool firstCsvField(const QString& text, qsizetype& pos, int& line, QString* field)
{
    field->clear();
    qsizetype i = pos;
    bool ok = true;
    if (i < text.size() && text.at(i) == u'"') {
        ++i;
        for (;;) {
            if (i >= text.size()) {
                ok = false;
                break;
            }
            const QChar c = text.at(i++);
            if (c == u'"') {
                if (i < text.size() && text.at(i) == u'"') {
                    field->append(u'"');
                    ++i;
                    continue;
                }
                break;
            }
            if (c == u'\n')
                ++line;
            field->append(c);
        }
    } else {
        while (i < text.size() && text.at(i) != u',' && text.at(i) != u'\t' && text.at(i) != u'\n')
            field->append(text.at(i++));
    }
    // The rest of the record: other fields may be quoted too, with line breaks inside.
    bool quoted = false;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'"')
            quoted = !quoted;
        else if (c == u'\n' && !quoted)
            break;
        else if (c == u'\n')
            ++line;
        ++i;
    }
    if (quoted)
        ok = false;
    pos = i < text.size() ? i + 1 : i;
    return ok;
}

bool isHeader(const QString& field)
{
    return field == u"邮箱" || field.compare(u"address", Qt::CaseInsensitive) == 0
        || field.compare(u"email", Qt::CaseInsensitive) == 0 || field.compare(u"e-mail", Qt::CaseInsensitive) == 0;
}

} // namespace

AddressList AddressList::read(const QByteArray& bytes)
{
    AddressList list;
    QString text = decodeText(bytes);
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    qsizetype pos = 0;
    int line = 1;
    bool first = true;
    while (pos < text.size()) {
        const int start = line;
        QString field;
        const bool closed = firstCsvField(text, pos, line, &field);
        ++line;
        field = field.trimmed();
        if (first && isHeader(field)) {
            first = false;
            continue;
        }
        first = false;
        if (!closed) {
            list.problems.append({ start, QStringLiteral("a quote is not closed") });
            continue;
        }
        // The CSV export puts an apostrophe before a cell a spreadsheet would take for a formula.
        if (field.size() > 1 && field.startsWith(u'\'') && QStringView(u"=+-@").contains(field.at(1)))
            field.remove(0, 1);
        if (field.isEmpty())
            continue;
        if (!field.contains(u'@')) {
            list.problems.append({ start, QStringLiteral("'%1' is no address").arg(field.left(80)) });
            continue;
        }
        list.addresses.append({ start, field });
    }
    return list;
}
