#include "pagedecode.h"

#include "charsetdetect.h"
#include "charsetlabel.h"
#include "charsetprescan.h"
#include "gb18030pairs.h"
#include "pagetext.h"
#include "threadcache.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == ':';
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// The charset value after "charset" at `at`: spaces, "=", spaces, an optional quote, a name.
QByteArray charsetValueAt(QByteArrayView text, qsizetype at)
{
    // Skips the seven letters of "charset". For `charset = "gbk"` with `at` 0, the "=" is found at
    // 8, the space and quote after it are skipped, and the name runs from 11 up to 14: gbk.
    qsizetype i = at + 7;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    if (i >= text.size() || text[i] != '=')
        return {};
    ++i;
    // The closing quote needs no matching: it is not a name character, so the loop below stops at
    // it, as it does at ";" or a space.
    while (i < text.size() && (isSpace(text[i]) || text[i] == '"' || text[i] == '\''))
        ++i;
    const qsizetype start = i;
    while (i < text.size() && isNameChar(text[i]))
        ++i;
    return text.sliced(start, i - start).toByteArray();
}

QByteArray lowered(QByteArrayView name)
{
    QByteArray out = name.toByteArray();
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

// Bytes at the end that begin a UTF-8 sequence the body was cut off in (a size-limited fetch).
qsizetype cutUtf8Tail(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    // An incomplete sequence has at most three bytes, so its lead is among the last three. For a
    // body ending in E4 B8, B8 is a continuation, E4 needs 3 bytes and only 2 are there: 2 is
    // returned. With E4 B8 AD the lead is found at 3, nothing is missing, and the result is 0.
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const auto c = uchar(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: the lead is further back
        if (c < 0x80)
            return 0;
        const qsizetype need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    // Only continuation bytes were seen: they end a four-byte sequence or have no lead at all.
    // Nothing counts as cut off, and the validity check judges them.
    return 0;
}

// UTF-8 when the bytes are valid UTF-8, else nullopt. An incomplete sequence at the very end does
// not make a page invalid: a fetch stopped at its size limit cuts one off; it becomes U+FFFD.
std::optional<QString> validUtf8(const QByteArray& body)
{
    // The tail comes off before decoding because a stateless decoder reports an incomplete
    // sequence at the end as an error, which would make the whole page count as not UTF-8.
    const qsizetype tail = cutUtf8Tail(body);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(body).first(body.size() - tail));
    if (decoder.hasError())
        return std::nullopt;
    // One U+FFFD stands for the whole cut sequence, whether one, two or three bytes of it arrived.
    if (tail > 0)
        text += QChar(QChar::ReplacementCharacter);
    return text;
}

// Qt's UTF-16 decoder passes unpaired surrogates through; every other decoder makes U+FFFD of
// what is not a character, and so does this.
void replaceUnpairedSurrogates(QString& text)
{
    if (QStringView(text).isValidUtf16())
        return;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A proper pair is stepped over as a unit, so its low half is not taken for a lone one.
        // D83D 0041 becomes FFFD 0041, while D83D DE00 stays.
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
}

// An encoding a decoder here reads; empty for a label that names none, or only the replacement
// encoding: that one exists to keep a browser from rendering markup it cannot trust, while a
// collector reads the bytes as best it can.
QByteArray usableEncoding(QByteArrayView label)
{
    const QByteArray encoding = CharsetLabel::encodingFor(label);
    return CharsetLabel::decoderFor(encoding).isEmpty() ? QByteArray() : encoding;
}

// Standard UTF-8, as Qt's decoder takes it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool wellFormedUtf8(const uchar* p, qsizetype n)
{
    qsizetype i = 0;
    while (i < n) {
        // ASCII eight bytes at a time.
        while (i + 8 <= n) {
            // Copied rather than read through a cast pointer, since p + i need not be aligned for
            // a 64-bit word.
            quint64 word;
            std::memcpy(&word, p + i, 8);
            // The mask picks the top bit of each of the eight bytes; all clear means all ASCII, in
            // either byte order. Otherwise the code below takes one character and the outer loop
            // tries a word again.
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const uchar c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        qsizetype need = 0;
        // Bounds of the second byte, which four leads narrow: E0 and F0 to shut out overlong
        // forms, ED surrogates, F4 what lies past U+10FFFF. ED A0 80, which would be U+D800, fails
        // because A0 is above 9F.
        uchar lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        // i + need is the index of the sequence's last byte, so it has to be below n. isUtf8 takes
        // a cut tail off beforehand; a sequence still too short here is refused.
        if (i + need >= n)
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (qsizetype k = 2; k <= need; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += need + 1;
    }
    return true;
}

// Opening an ICU converter, and closing it, takes ICU's one global lock, where pages read on many
// threads at once queue. A thread keeps its converter of each stateless multibyte charset: its state
// is clean again after every piece that ends after a whole character or is flushed, as all pieces are.
class ConverterCache {
public:
    static bool keeps(const QByteArray& name)
    {
        for (const char* kept : { "GB18030", "Big5", "Shift_JIS", "EUC-KR" }) {
            if (name.compare(kept, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }

    QStringDecoder take(const QByteArray& name)
    {
        for (Entry& entry : m_entries) {
            if (entry.name == name && entry.decoder.isValid())
                return std::move(entry.decoder);
        }
        return QStringDecoder(name.constData());
    }

    void give(const QByteArray& name, QStringDecoder decoder)
    {
        for (Entry& entry : m_entries) {
            if (entry.name == name) {
                entry.decoder = std::move(decoder);
                return;
            }
        }
        m_entries.push_back(Entry { name, std::move(decoder), std::nullopt });
    }

    // What the bytes that end a decoding decode to in a fresh converter of `name` (finishIcuDecoding).
    const QString& flushed(const QByteArray& name)
    {
        for (Entry& entry : m_entries) {
            if (entry.name == name && entry.flushed)
                return *entry.flushed;
        }
        QString text = QStringDecoder(name.constData()).decode(icuFlushBytes());
        for (Entry& entry : m_entries) {
            if (entry.name == name) {
                entry.flushed = std::move(text);
                return *entry.flushed;
            }
        }
        m_entries.push_back(Entry { name, QStringDecoder(), std::move(text) });
        return *m_entries.back().flushed;
    }

private:
    struct Entry {
        QByteArray name;
        QStringDecoder decoder;
        std::optional<QString> flushed;
    };
    std::vector<Entry> m_entries;
};

ConverterCache& converterCache()
{
    QELVO_THREAD_CACHE ConverterCache cache;
    return cache;
}

// One converter over pieces of one body, as BytesToText converts the whole body.
class PieceDecoder {
public:
    PieceDecoder(const PieceDecoder&) = delete;
    PieceDecoder& operator=(const PieceDecoder&) = delete;
    ~PieceDecoder()
    {
        if (m_kept && m_icu.isValid())
            converterCache().give(m_name, std::move(m_icu));
    }

    explicit PieceDecoder(const QString& converter)
    {
        const bool gb2312 = converter.compare(u"GB2312", Qt::CaseInsensitive) == 0;
        m_name = gb2312 ? QByteArrayLiteral("GB18030") : converter.toLatin1();
        if (!gb2312) {
            if (const auto builtin = QStringConverter::encodingForName(m_name.constData())) {
                m_builtin = QStringDecoder(*builtin, QStringConverter::Flag::Stateless);
                m_isBuiltin = true;
                return;
            }
        }
        m_kept = ConverterCache::keeps(m_name);
        m_icu = m_kept ? converterCache().take(m_name) : QStringDecoder(m_name.constData());
        m_pairs = m_name.compare("GB18030", Qt::CaseInsensitive) == 0 ? &Gb18030Pairs::instance() : nullptr;
    }

    // A piece of ASCII and two-byte characters of GB18030 reads the same from the table, at a fraction
    // of the cost: its text is written at `out` (room for piece.size() code units) and its length
    // returned; -1 for any other piece.
    qsizetype decodeFast(QByteArrayView piece, char16_t* out) const
    {
        return m_pairs && m_icu.isValid() ? m_pairs->decodeTo(piece, out) : -1;
    }

    // `atStart`: the piece starts the body; `atEnd`: it ends the body.
    void decode(QByteArrayView piece, bool atStart, bool atEnd, QString& out)
    {
        if (m_isBuiltin) {
            out += m_builtin.decode(piece);
            return;
        }
        if (!m_icu.isValid())
            return;
        QString text = m_icu.decode(piece);
        if (atEnd)
            finishIcuDecoding(m_icu, m_name, text, m_kept ? &converterCache().flushed(m_name) : nullptr);
        if (atStart && text.startsWith(QChar(QChar::ByteOrderMark)))
            text.remove(0, 1);
        out += text;
    }

private:
    QByteArray m_name;
    bool m_kept = false; // the converter comes from the thread's cache and goes back to it
    bool m_isBuiltin = false;
    QStringDecoder m_builtin;
    QStringDecoder m_icu;
    const Gb18030Pairs* m_pairs = nullptr;
};

} // namespace

bool isUtf8(QByteArrayView bytes)
{
    // Answers the question of validUtf8 without building a string, so that choosePageDecoding
    // takes the branch decodePage takes. An empty input passes.
    return wellFormedUtf8(reinterpret_cast<const uchar*>(bytes.data()), bytes.size() - cutUtf8Tail(bytes));
}

ByteFamily byteFamilyOf(QByteArrayView encoding)
{
    static constexpr std::array<const char*, 27> singleByte { "IBM866", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",
        "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-8-I", "ISO-8859-10", "ISO-8859-13",
        "ISO-8859-14", "ISO-8859-15", "KOI8-R", "KOI8-U", "macintosh", "windows-874", "windows-1250", "windows-1251",
        "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
        "x-mac-cyrillic" };
    if (encoding == "UTF-8")
        return ByteFamily::Utf8;
    if (encoding == "GB18030")
        return ByteFamily::Gb18030;
    if (encoding == "Big5")
        return ByteFamily::Big5;
    if (encoding == "Shift_JIS")
        return ByteFamily::ShiftJis;
    if (encoding == "EUC-KR")
        return ByteFamily::EucKr;
    for (const char* name : singleByte) {
        if (encoding == name)
            return ByteFamily::SingleByte;
    }
    return ByteFamily::Whole;
}

PageDecoding choosePageDecoding(const QByteArray& body, const QByteArray& contentType)
{
    auto declared = [](const QByteArray& encoding, CharsetSource source) {
        return PageDecoding { encoding, QString::fromLatin1(CharsetLabel::decoderFor(encoding)), source, false,
            byteFamilyOf(encoding) };
    };
    if (body.startsWith("\xEF\xBB\xBF"))
        return declared(QByteArrayLiteral("UTF-8"), CharsetSource::ByteOrderMark);
    if (body.startsWith("\xFF\xFE"))
        return declared(QByteArrayLiteral("UTF-16LE"), CharsetSource::ByteOrderMark);
    if (body.startsWith("\xFE\xFF"))
        return declared(QByteArrayLiteral("UTF-16BE"), CharsetSource::ByteOrderMark);
    if (const QByteArray encoding = usableEncoding(charsetFromContentType(contentType)); !encoding.isEmpty())
        return declared(encoding, CharsetSource::Header);
    if (const QByteArray encoding = usableEncoding(prescanCharset(body)); !encoding.isEmpty())
        return declared(encoding, CharsetSource::Meta);
    // A <meta> past the first 1024 bytes still counts while the head goes on.
    if (const QByteArray encoding = usableEncoding(headMetaCharset(body)); !encoding.isEmpty())
        return declared(encoding, CharsetSource::Meta);
    if (isUtf8(body))
        return PageDecoding { QByteArrayLiteral("UTF-8"), QStringLiteral("UTF-8"), CharsetSource::Undeclared, true,
            ByteFamily::Utf8 };
    if (const QByteArray encoding = detectCharset(body); !encoding.isEmpty())
        return declared(encoding, CharsetSource::Detected);
    return PageDecoding { QByteArrayLiteral("GB18030"), QStringLiteral("GB18030"), CharsetSource::Undeclared, false,
        ByteFamily::Gb18030 };
}

std::optional<PageDecoding> decodingForLabel(QByteArrayView charsetName)
{
    const QByteArray encoding = CharsetLabel::encodingFor(charsetName);
    const QByteArray decoder = CharsetLabel::decoderFor(encoding);
    if (encoding.isEmpty() || decoder.isEmpty())
        return std::nullopt;
    return PageDecoding { encoding, QString::fromLatin1(decoder), CharsetSource::Header, false,
        byteFamilyOf(encoding) };
}

QString decodeWhole(const PageDecoding& decoding, const QByteArray& body)
{
    if (decoding.undeclaredUtf8)
        return validUtf8(body).value_or(QString());
    QString text = BytesToText(body, decoding.converter).value_or(QString());
    if (decoding.encoding.startsWith("UTF-16"))
        replaceUnpairedSurrogates(text);
    return text;
}

QString decodeRanges(const PageDecoding& decoding, const QByteArray& body, const QList<ByteRange>& ranges,
    QStringView separator, QStringView apartSeparator)
{
    auto between = [&](qsizetype k) {
        return !apartSeparator.isNull() && (ranges[k - 1].apart || ranges[k].apart) ? apartSeparator : separator;
    };
    QString out;
    const QByteArrayView bytes(body);
    if (decoding.undeclaredUtf8) {
        const qsizetype tail = cutUtf8Tail(bytes);
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        for (qsizetype k = 0; k < ranges.size(); ++k) {
            const ByteRange& r = ranges[k];
            if (k > 0)
                out += between(k);
            const bool atEnd = r.end == bytes.size();
            out += utf8.decode(bytes.sliced(r.start, (atEnd ? r.end - tail : r.end) - r.start));
            if (atEnd && tail > 0)
                out += QChar(QChar::ReplacementCharacter);
        }
        return out;
    }
    const qsizetype widest = std::max(separator.size(), apartSeparator.size());
    qsizetype toCome = 0; // at least the room that the rest needs, read from the table
    for (const ByteRange& r : ranges)
        toCome += r.end - r.start + widest;
    out.resize(toCome);
    qsizetype used = 0;
    PieceDecoder decoder(decoding.converter);
    // The ranges lie apart over a page that can be far larger than the caches: each is asked for from
    // memory a few ranges ahead, so that its bytes have arrived when it is decoded.
    constexpr qsizetype ahead = 8;
    for (qsizetype k = 0; k < ranges.size(); ++k) {
        if (k + ahead < ranges.size())
            __builtin_prefetch(bytes.data() + ranges[k + ahead].start);
        const ByteRange& r = ranges[k];
        char16_t* at = reinterpret_cast<char16_t*>(out.data()) + used;
        if (k > 0) {
            const QStringView sep = between(k);
            std::copy(sep.utf16(), sep.utf16() + sep.size(), at);
            at += sep.size();
            used += sep.size();
        }
        toCome -= r.end - r.start + widest;
        const QByteArrayView piece = bytes.sliced(r.start, r.end - r.start);
        if (const qsizetype n = decoder.decodeFast(piece, at); n >= 0) {
            used += n;
            continue;
        }
        out.truncate(used);
        decoder.decode(piece, r.start == 0, r.end == bytes.size(), out);
        used = out.size();
        out.resize(used + toCome);
    }
    out.truncate(used);
    return out;
}

QByteArray charsetFromContentType(QByteArrayView contentType)
{
    // The lowered copy serves the search only. Lowering maps byte to byte, so positions found in
    // it hold in contentType, and the value comes back in its own case.
    const QByteArray lower = lowered(contentType);
    qsizetype at = 0;
    // "charset" only as a parameter name: after ";" and spaces.
    while ((at = lower.indexOf("charset", at)) >= 0) {
        qsizetype b = at - 1;
        while (b >= 0 && isSpace(lower[b]))
            --b;
        // In `text/html; charset=gbk` the word stands at 11, the space at 10 is skipped and ";" is
        // found at 9. In `x-charset=gbk` a "-" stands before it, and the search goes on. The first
        // parameter that matches decides, even when its value is empty.
        if (b >= 0 && lower[b] == ';')
            return charsetValueAt(contentType, at);
        at += 7;
    }
    return {};
}

std::optional<QString> decodeAs(const QByteArray& bytes, QByteArrayView charsetName)
{
    const QByteArray encoding = CharsetLabel::encodingFor(charsetName);
    if (encoding.isEmpty()) // a name outside the table that ICU may still know
        return BytesToText(bytes, QString::fromLatin1(charsetName));
    const QByteArray decoder = CharsetLabel::decoderFor(encoding);
    // A label the table knows but has no decoder for ends here; unlike an unknown name, it is not
    // tried with BytesToText.
    if (decoder.isEmpty())
        return std::nullopt;
    return BytesToText(bytes, QString::fromLatin1(decoder));
}

DecodedPage decodePage(const QByteArray& body, const QByteArray& contentType)
{
    const PageDecoding decoding = choosePageDecoding(body, contentType);
    return DecodedPage { decodeWhole(decoding, body), QString::fromLatin1(decoding.encoding), decoding.source };
}
