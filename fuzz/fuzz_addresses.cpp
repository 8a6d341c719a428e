#include "base/publicsuffix.h"
#include "charset/pagedecode.h"
#include "extract/addressextract.h"
#include "extract/textextract.h"
#include "fuzzcheck.h"

#include <QSet>
#include <QStringDecoder>
#include <QStringList>
#include <array>
#include <optional>

namespace {

// Folds A to Z only and leaves other letters alone, where toLower would also merge some non-ASCII
// characters with ASCII ones, such as the Kelvin sign with k.
QString asciiLower(const QString& s)
{
    QString out = s;
    for (QChar& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 0x20);
    }
    return out;
}

// Exactly one @ is required, so the caller can cut the domain off after it. A bare "a@" passes
// here and is left to the domain check.
bool wellFormed(const QString& address)
{
    if (address.count(u'@') != 1 || address.startsWith(u'@'))
        return false;
    for (const QChar c : address) {
        if (c.isSpace() || c.unicode() < 0x20 || c.isSurrogate())
            return false;
    }
    return true;
}

// The rows of a page: well formed, every domain registrable, the pattern's matches first and exactly
// as ExtractEmails lists them less the unregistrable ones, then hidden ones, each once and none that
// the pattern found.
void checkRows(const QString& text)
{
    // "text" is not among these, so a pattern row that comes after a hidden one fails the check
    // below.
    static const QStringList forms { u"entity"_qs, u"mailto"_qs, u"cfemail"_qs, u"spelled"_qs, u"fullwidth"_qs,
        u"hash"_qs };
    const QList<FoundAddress> rows = extractAddresses(text);
    QStringList expected;
    // Without a result there is nothing to compare the text rows with, but the other checks still
    // run.
    const std::optional<QString> emails = ExtractEmails(text);
    if (emails) {
        for (const QString& match : emails->split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            if (hasRegistrableDomain(QStringView(match).sliced(match.indexOf(u'@') + 1)))
                expected.append(match);
        }
    }
    // Shared by both loops: it stops at the first row not found as text, and the hidden rows are
    // checked from there.
    qsizetype i = 0;
    QSet<QString> seen;
    for (; i < rows.size() && rows[i].foundBy == u"text"; ++i)
        seen.insert(asciiLower(rows[i].address));
    if (emails) {
        QStringList textRows;
        for (qsizetype k = 0; k < i; ++k)
            textRows.append(rows[k].address);
        FUZZ_CHECK(textRows == expected);
    }
    for (; i < rows.size(); ++i) {
        FUZZ_CHECK(forms.contains(rows[i].foundBy));
        const QString key = asciiLower(rows[i].address);
        FUZZ_CHECK(!seen.contains(key));
        seen.insert(key);
    }
    for (const FoundAddress& row : rows) {
        FUZZ_CHECK(wellFormed(row.address));
        FUZZ_CHECK(hasRegistrableDomain(QStringView(row.address).sliced(row.address.indexOf(u'@') + 1)));
    }
}

// The text of `bytes` in strict UTF-8, or nullopt when they are not UTF-8.
std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Any body under any header decodes to whole UTF-16 in a charset that it names. An undeclared body
// that is UTF-8 reads as UTF-8; one read as UTF-8 is UTF-8 but for a sequence cut off at its very
// end (a size-limited fetch), which reads as one U+FFFD.
void checkDecode(const uint8_t* data, size_t size)
{
    static const std::array<QByteArray, 6> headers { QByteArray(), QByteArray("text/html; charset=gbk"),
        QByteArray("text/html;charset=\"Big5\""), QByteArray("text/html; charset=no-such-thing"),
        QByteArray("text/html; charset=utf-8"), QByteArray("text/html; charset=Shift_JIS") };
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray& header = headers[size % headers.size()];
    const DecodedPage page = decodePage(body, header);
    FUZZ_CHECK(QStringView(page.text).isValidUtf16());
    FUZZ_CHECK(!page.charset.isEmpty());
    const bool undeclared = page.source == CharsetSource::Undeclared || page.source == CharsetSource::Detected;
    if (undeclared && strictUtf8(body))
        FUZZ_CHECK(page.charset == u"UTF-8");
    if (page.source == CharsetSource::Undeclared && page.charset == u"UTF-8") {
        bool matched = false;
        for (qsizetype cut = 0; cut <= 3 && cut <= body.size() && !matched; ++cut) {
            if (std::optional<QString> text = strictUtf8(QByteArrayView(body).first(body.size() - cut))) {
                if (cut > 0)
                    *text += QChar(QChar::ReplacementCharacter);
                matched = page.text == *text;
            }
        }
        FUZZ_CHECK(matched);
    }
    checkRows(page.text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkRows(fuzzText(data, size));
    // One in eight values of the first byte leads here. That byte is then dropped, so an input of
    // 9 bytes gives a body of 8.
    if (size > 0 && data[0] % 8 == 1)
        checkDecode(data + 1, size - 1);
    return 0;
}
