#include "headerblock.h"

qsizetype headerBlockEnd(QByteArrayView data, qsizetype* bodyStart)
{
    // A block that starts with its blank line is empty.
    if (data.startsWith("\r\n")) {
        *bodyStart = 2;
        return 0;
    }
    if (data.startsWith("\n")) {
        *bodyStart = 1;
        return 0;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype lf = data.indexOf('\n', from);
        if (lf < 0)
            return -1;
        qsizetype next = lf + 1;
        if (next < data.size() && data[next] == '\r')
            ++next;
        if (next < data.size() && data[next] == '\n') {
            *bodyStart = next + 1;
            return lf + 1;
        }
        if (next >= data.size())
            return -1;
        from = lf + 1;
    }
}

QList<HeaderField> parseHeaderBlock(QByteArrayView block)
{
    QList<HeaderField> fields;
    qsizetype pos = 0;
    bool continuing = false;
    while (pos < block.size()) {
        qsizetype lf = block.indexOf('\n', pos);
        if (lf < 0)
            lf = block.size();
        QByteArrayView line = block.sliced(pos, lf - pos);
        pos = lf + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            if (continuing && !fields.isEmpty()) {
                QByteArray& value = fields.last().value;
                value += ' ';
                value += line.trimmed().toByteArray();
            }
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        continuing = colon > 0;
        if (!continuing)
            continue;
        fields.append(HeaderField {
            line.first(colon).trimmed().toByteArray().toLower(), line.sliced(colon + 1).trimmed().toByteArray() });
    }
    return fields;
}

QByteArray headerValue(const QList<HeaderField>& fields, QByteArrayView lowerName)
{
    for (const HeaderField& field : fields) {
        if (field.name == lowerName)
            return field.value;
    }
    return QByteArray();
}

QByteArray headerMainValue(QByteArrayView value)
{
    const qsizetype semicolon = value.indexOf(';');
    return (semicolon < 0 ? value : value.first(semicolon)).trimmed().toByteArray().toLower();
}

QByteArray headerParameter(QByteArrayView value, QByteArrayView lowerName)
{
    qsizetype pos = value.indexOf(';');
    while (pos >= 0 && pos < value.size()) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
            ++pos;
        const qsizetype eq = value.indexOf('=', pos);
        if (eq < 0)
            return QByteArray();
        QByteArray name = value.sliced(pos, eq - pos).trimmed().toByteArray().toLower();
        const bool extended = name.endsWith('*');
        if (extended)
            name.chop(1);
        qsizetype at = eq + 1;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t'))
            ++at;
        QByteArray parameter;
        if (at < value.size() && value[at] == '"') {
            ++at;
            while (at < value.size() && value[at] != '"') {
                if (value[at] == '\\' && at + 1 < value.size())
                    ++at;
                parameter += value[at++];
            }
            pos = value.indexOf(';', at);
        } else {
            const qsizetype end = value.indexOf(';', at);
            parameter = value.sliced(at, (end < 0 ? value.size() : end) - at).trimmed().toByteArray();
            pos = end;
        }
        if (name == lowerName) {
            // name*=charset'lang'value: the value is percent-encoded in the charset named first.
            if (extended) {
                const qsizetype second = parameter.indexOf('\'', parameter.indexOf('\'') + 1);
                if (second >= 0)
                    parameter = QByteArray::fromPercentEncoding(parameter.sliced(second + 1));
            }
            return parameter;
        }
    }
    return QByteArray();
}
