#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

// Where the charset a page was decoded in came from.
enum class CharsetSource {
    ByteOrderMark,
    Header, // the Content-Type header's charset parameter
    Meta, // a <meta> declaration: the prescan's in the first 1024 bytes, or a later one still in the head
    Detected, // nothing was declared and the bytes are not UTF-8: uchardet's confident guess
    Undeclared, // nothing usable was declared: UTF-8 when valid, else GB18030
};

struct DecodedPage {
    QString text;
    QString charset; // the encoding the bytes were decoded in, e.g. "UTF-8", "GB18030", "Big5"
    CharsetSource source = CharsetSource::Undeclared;
};

// Decodes a fetched page whole in what the charset chain chooses (choosePageDecoding).
DecodedPage decodePage(const QByteArray& body, const QByteArray& contentType);

// Decodes in the encoding a label names, by the chain's label table (every GB2312/GBK label is read
// as GB18030). nullopt for a label that names nothing decodable.
std::optional<QString> decodeAs(const QByteArray& bytes, QByteArrayView charsetName);

// The charset parameter of a Content-Type value ("text/html; Charset=\"gbk\"" → "gbk"); empty when none.
QByteArray charsetFromContentType(QByteArrayView contentType);

// How an encoding's bytes make characters, as far as cutting a page into runs needs. In every family but
// Whole (UTF-8, GB18030, Big5, Shift_JIS, EUC-KR and the single-byte encodings) the bytes " ' < > CR LF
// and ? are always whole characters of their own and every other character's bytes avoid them, so that a
// run that starts and ends at them decodes to the very text that the whole page gives there. Pages in
// the other encodings are decoded whole.
enum class ByteFamily { Whole, Utf8, Gb18030, Big5, ShiftJis, EucKr, SingleByte };

// The family of `encoding`, a name of CharsetLabel::encodingFor.
ByteFamily byteFamilyOf(QByteArrayView encoding);

// How the charset chain decodes a page, decided without decoding it.
struct PageDecoding {
    QByteArray encoding; // a name of CharsetLabel::encodingFor, e.g. "UTF-8", "GB18030", "Big5"
    QString converter; // the name BytesToText decodes with
    CharsetSource source = CharsetSource::Undeclared;
    bool undeclaredUtf8 = false; // valid UTF-8: a sequence cut off at the very end reads as U+FFFD
    ByteFamily family = ByteFamily::Whole; // byteFamilyOf(encoding)
};

// A run of a page's bytes, [start, end).
struct ByteRange {
    qsizetype start = 0;
    qsizetype end = 0;
    bool apart = false; // decodeRanges: its text is set apart from its neighbours by the wider separator

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The charset chain: a byte-order mark, then the charset of the Content-Type header (`contentType` may be
// empty), then the prescan's <meta> declaration, then UTF-8 when the bytes are valid UTF-8, then uchardet's
// guess, then GB18030. Labels are read by the browsers' label table; a label that names nothing decodable
// counts as no declaration at its step.
PageDecoding choosePageDecoding(const QByteArray& body, const QByteArray& contentType);

// What decodeAs decodes in for a label of the table; nullopt for other names.
std::optional<PageDecoding> decodingForLabel(QByteArrayView charsetName);

// The page's whole text, as decodePage (or decodeAs) gives it.
QString decodeWhole(const PageDecoding& decoding, const QByteArray& body);

// The texts of `ranges` of the body, joined with `separator` between them (or with `apartSeparator`, when
// one is given, beside a range that is set apart): each range starts at the body's start or where a
// character starts, and each but one ending at the body's end ends after a whole character, so that every
// piece is the very text that the whole decoding gives for those bytes.
QString decodeRanges(const PageDecoding& decoding, const QByteArray& body, const QList<ByteRange>& ranges,
    QStringView separator = {}, QStringView apartSeparator = {});

// Whether the bytes, less a sequence cut off at their end, are UTF-8.
bool isUtf8(QByteArrayView bytes);
