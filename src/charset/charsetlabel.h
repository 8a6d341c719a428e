#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The encoding labels of the WHATWG Encoding Standard, the table browsers read declarations with.
namespace CharsetLabel {

// The encoding that `label` names ("latin1" → "windows-1252", "utf-16" → "UTF-16LE"), compared
// ignoring ASCII case and white space at both ends; empty for a label that names none. The names
// are the table's, except that the GBK labels name GB18030, which decodes them all alike.
// "replacement" and "x-user-defined" are returned as such.
QByteArray encodingFor(QByteArrayView label);

// The name a QStringDecoder reads `encoding` (a name of encodingFor) with: the browsers' supersets
// where ICU has them (Big5-HKSCS for Big5, windows-949 for EUC-KR). Empty when no decoder here reads
// it (replacement, x-user-defined, ISO-8859-16).
QByteArray decoderFor(QByteArrayView encoding);

} // namespace CharsetLabel
