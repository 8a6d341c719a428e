#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// Where the charset a page was decoded in came from.
enum class CharsetSource {
    ByteOrderMark,
    Header, // the Content-Type header's charset parameter
    Meta, // <meta charset> or an http-equiv content attribute
    Undeclared, // nothing usable was declared: UTF-8 when valid, else GB18030
};

struct DecodedPage {
    QString text;
    QString charset; // the name the bytes were decoded with, e.g. "UTF-8", "GB18030", "Big5"
    CharsetSource source = CharsetSource::Undeclared;
};

// Decodes a fetched page by the charset chain: a byte-order mark, then the charset of the
// Content-Type header (`contentType` may be empty), then the first <meta> that names a charset, then
// the undeclared rule. A name no decoder knows counts as no declaration at its step.
DecodedPage decodePage(const QByteArray& body, const QByteArray& contentType);

// Decodes in the named charset after the chain's own name mapping (every GB2312/GBK label is read as
// GB18030). nullopt for a name no decoder knows.
std::optional<QString> decodeAs(const QByteArray& bytes, QByteArrayView charsetName);

// The charset parameter of a Content-Type value ("text/html; Charset=\"gbk\"" → "gbk"); empty when none.
QByteArray charsetFromContentType(QByteArrayView contentType);
// The charset named by the first <meta> tag that names one, in any case; empty when none.
QByteArray charsetFromMeta(QByteArrayView html);
