#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

class QStringDecoder;

// Decodes bytes in the named charset ("GB2312" is read as GB18030, its superset). Invalid bytes
// become U+FFFD. Fails (nullopt) only for a charset the converter does not know.
std::optional<QString> BytesToText(const QByteArray& bytes, const QString& charset);

// Ends the decoding of a whole text by `decoder`, an ICU converter named `name` (stateful on purpose: one
// text may come in pieces), appending to `text` what a multi-byte sequence cut off at the end decodes to.
// `flushed`, when the caller keeps it: what icuFlushBytes() decode to in a fresh converter of `name`.
void finishIcuDecoding(
    QStringDecoder& decoder, const QByteArray& name, QString& text, const QString* flushed = nullptr);

// The bytes that finishIcuDecoding gives the converter.
QByteArrayView icuFlushBytes();
