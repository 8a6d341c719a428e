#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The "Name: value" header blocks of mail, MIME parts, HTTP and WARC, read leniently: CRLF or LF line
// ends, folded lines joined, lines without a colon passed over.
struct HeaderField {
    QByteArray name; // lower case
    QByteArray value; // unfolded, trimmed
};

// Where the blank line after the header block starts, and in `bodyStart` where the body starts; -1 when
// the data holds no blank line.
qsizetype headerBlockEnd(QByteArrayView data, qsizetype* bodyStart);

QList<HeaderField> parseHeaderBlock(QByteArrayView block);

// The first value of the field `lowerName`; empty when absent.
QByteArray headerValue(const QList<HeaderField>& fields, QByteArrayView lowerName);

// A parameter of a structured value ("text/html; charset=\"gbk\"" → charset → gbk), lower-case name,
// quotes and an RFC 2231 charset prefix removed; empty when absent.
QByteArray headerParameter(QByteArrayView value, QByteArrayView lowerName);
// The value before its parameters, lower case ("Text/HTML; charset=x" → "text/html").
QByteArray headerMainValue(QByteArrayView value);
