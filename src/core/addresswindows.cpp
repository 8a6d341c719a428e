#include "addresswindows.h"

#include "charsetlabel.h"
#include "gb18030pairs.h"
#include "hiddenaddress.h"
#include "hiddenforms.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

using HiddenForms::Mark;
using HiddenForms::Reach;

// The most bytes that a character takes in the families read by runs.
constexpr qsizetype maxCharBytes = 4;

constexpr bool isBarrier(uchar c)
{
    return c == '"' || c == '\'' || c == '<' || c == '>' || c == '\r' || c == '\n' || c == '?';
}

const std::array<bool, 256> barrierTable = [] {
    std::array<bool, 256> t {};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = isBarrier(uchar(c));
    return t;
}();

// Where a mailto: value ends.
constexpr bool isStop(uchar c)
{
    return isBarrier(c) || c == ' ' || c == '\t' || c == 0;
}

// In GB18030 a byte 0x00-0x2F or 0x3A-0x7F ends a character wherever it stands: it is a character of its
// own, or the last byte of a pair, and where it cannot continue a sequence the converter reads it anew.
// A digit can be the second byte of a four-byte sequence.
constexpr bool endsGbCharacter(uchar c)
{
    return c < 0x30 || (c >= 0x3A && c < 0x80);
}

constexpr bool isGbPairByte(uchar c)
{
    return c >= 0x81 && c <= 0xFE;
}

// What a note about "#" near an "@" may read: its words within noteReach characters of its "#", the "#"
// within as many of the "@", each character up to maxCharBytes bytes and the farthest one whole.
constexpr qsizetype hintReach = (2 * HiddenForms::noteReach + 1) * maxCharBytes;
constexpr qsizetype hashReach = (HiddenForms::noteReach + 1) * maxCharBytes;

constexpr int hexValue(char16_t c)
{
    return c >= u'0' && c <= u'9' ? c - u'0' : (c | 0x20) >= u'a' && (c | 0x20) <= u'f' ? (c | 0x20) - u'a' + 10 : -1;
}

// Whether lenient percent-decoding (QByteArray::fromPercentEncoding) makes `value` of "%" and the two
// bytes: a byte that is no hex digit counts as itself, the first one shifted by four bits.
bool percentReadsAs(uchar first, uchar second, uchar value)
{
    // The finder reads the value as UTF-8, where a byte outside ASCII is never one of two such bytes.
    if (first >= 0x80 || second >= 0x80)
        return false;
    const int high = hexValue(first) >= 0 ? hexValue(first) : first;
    const int low = hexValue(second) >= 0 ? hexValue(second) : second;
    return uchar((high << 4) | low) == value;
}

// A mark of the table in the bytes of one family.
struct ScanMark {
    const Mark* mark = nullptr;
    std::array<uchar, 32> bytes {};
    std::array<uchar, 32> caseBits {}; // 0x20 for a letter that may stand in either case: bytes | caseBits
    qsizetype size = 0;
    qsizetype key = 0; // where the byte of its scan key stands in `bytes`
    bool pair = false; // the search looks for that byte and the next one, else for that byte alone
    bool caseless = false; // ASCII letters in either case
    uchar percentValue = 0; // a lenient mark: what its "%" and two bytes decode to
};

static_assert(HiddenForms::marks.size() <= 16, "MarkClasses::marksAt holds a bit for each mark");

struct FamilyMarks {
    std::array<ScanMark, HiddenForms::marks.size()> marks {};
    size_t count = 0;
    // The last two bytes of a "＃" of several bytes: what the look for a "#" near an "@" compares.
    uchar wideHashLead = 0;
    uchar wideHashTrail = 0;
};

// The encoding whose converter writes a mark outside ASCII in `family`; none in the single-byte ones,
// whose characters are not the forms' full-width ones.
QByteArrayView multiByteEncoding(ByteFamily family)
{
    switch (family) {
    case ByteFamily::Utf8:
        return "UTF-8";
    case ByteFamily::Gb18030:
        return "GB18030";
    case ByteFamily::Big5:
        return "Big5";
    case ByteFamily::ShiftJis:
        return "Shift_JIS";
    case ByteFamily::EucKr:
        return "EUC-KR";
    case ByteFamily::SingleByte:
    case ByteFamily::Whole:
        break;
    }
    return {};
}

// The marks of the table as the pages of `family` write them, read once from the converters.
FamilyMarks marksIn(ByteFamily family)
{
    FamilyMarks out;
    const QByteArrayView encoding = multiByteEncoding(family);
    const QByteArray converter = encoding.isEmpty() ? QByteArray() : CharsetLabel::decoderFor(encoding);
    for (const Mark& mark : HiddenForms::marks) {
        ScanMark m;
        m.mark = &mark;
        m.caseless = mark.caseless;
        const QStringView text(mark.text.data(), qsizetype(mark.text.size()));
        QByteArray bytes;
        if (std::all_of(mark.text.begin(), mark.text.end(), [](char16_t c) { return c < 0x80; })) {
            bytes = text.toLatin1();
            m.key = mark.scanKey;
        } else {
            if (converter.isEmpty())
                continue;
            QStringEncoder encoder(converter.constData());
            bytes = QByteArray(encoder.encode(text));
            m.key = QByteArray(QStringEncoder(converter.constData()).encode(text.first(mark.scanKey))).size();
            // A mark the encoding cannot write is none of its pages' marks.
            if (encoder.hasError() || QString(QStringDecoder(converter.constData()).decode(bytes)) != text)
                continue;
            if (mark.reach == Reach::Hash && bytes.size() >= 2) {
                out.wideHashLead = uchar(bytes[bytes.size() - 2]);
                out.wideHashTrail = uchar(bytes[bytes.size() - 1]);
            }
        }
        if (bytes.isEmpty() || bytes.size() > qsizetype(m.bytes.size()))
            continue;
        m.size = bytes.size();
        for (qsizetype k = 0; k < m.size; ++k) {
            const auto b = uchar(bytes[k]);
            const bool letter = mark.caseless && (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
            m.caseBits[size_t(k)] = letter ? 0x20 : 0;
            m.bytes[size_t(k)] = uchar(b | m.caseBits[size_t(k)]);
        }
        if (mark.lenient && m.size == 3 && m.bytes[0] == '%')
            m.percentValue = uchar(hexValue(m.bytes[1]) * 16 + hexValue(m.bytes[2]));
        m.pair = !mark.lenient && m.key + 1 < m.size;
        out.marks[out.count++] = m;
    }
    return out;
}

const FamilyMarks& familyMarks(ByteFamily family)
{
    switch (family) {
    case ByteFamily::Utf8: {
        static const FamilyMarks marks = marksIn(family);
        return marks;
    }
    case ByteFamily::Gb18030: {
        static const FamilyMarks marks = marksIn(family);
        return marks;
    }
    case ByteFamily::Big5: {
        static const FamilyMarks marks = marksIn(family);
        return marks;
    }
    case ByteFamily::ShiftJis: {
        static const FamilyMarks marks = marksIn(family);
        return marks;
    }
    case ByteFamily::EucKr: {
        static const FamilyMarks marks = marksIn(family);
        return marks;
    }
    case ByteFamily::SingleByte:
    case ByteFamily::Whole:
        break;
    }
    static const FamilyMarks singleByte = marksIn(ByteFamily::SingleByte);
    return singleByte;
}

// Whether every pair of `lead` with a trail 0x81-0xFE is a character that no address form reads (outside a
// note about "#"): a Chinese character, mostly. Runs of such pairs end every form.
const std::array<bool, 256>& plainGbLeads(const Gb18030Pairs& pairs)
{
    static const std::array<bool, 256> table = [&] {
        std::array<bool, 256> plain {};
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            bool all = true;
            for (int trail = 0x81; trail <= 0xFE && all; ++trail) {
                const char16_t c = pairs.at(uchar(lead), uchar(trail));
                all = c != 0 && !readByAddressForms(c);
            }
            plain[size_t(lead)] = all;
        }
        return plain;
    }();
    return table;
}

// The marks that one scan looks for, as classes of first bytes and of the bytes that may follow them: one
// bit a class. A position is a candidate when a class's first byte stands there and one of its next bytes
// after it; the candidates are then confirmed mark by mark.
struct MarkClasses {
    static constexpr int maxBytes = 32;
    struct Class {
        std::array<uchar, maxBytes> first {};
        int firstCount = 0;
        std::array<uchar, maxBytes> next {};
        int nextCount = 0;
        bool anyNext = false;
        void addFirst(uchar c)
        {
            if (std::find(first.begin(), first.begin() + firstCount, c) == first.begin() + firstCount
                && firstCount < maxBytes)
                first[size_t(firstCount++)] = c;
        }
        void addNext(uchar c)
        {
            if (std::find(next.begin(), next.begin() + nextCount, c) == next.begin() + nextCount
                && nextCount < maxBytes)
                next[size_t(nextCount++)] = c;
        }
    };
    std::array<Class, 8> classes {};
    int classCount = 0;

    // The same classes by the bytes' low and high four bits (a byte is in a class when both halves are),
    // for a table lookup of sixteen bytes at once; and whole, for one byte at a time.
    std::array<uchar, 16> firstLow {}, firstHigh {}, nextLow {}, nextHigh {};
    std::array<uchar, 256> firstBits {}, nextBits {};
    // The marks that a byte can be the scan key of, one bit a mark of FamilyMarks.
    std::array<quint16, 256> marksAt {};

    static void bothCases(uchar c, bool caseless, auto add)
    {
        add(c);
        if (caseless && (c | 0x20) >= 'a' && (c | 0x20) <= 'z')
            add(uchar(c ^ 0x20));
    }

    void add(const ScanMark& m, size_t index)
    {
        const uchar key = m.bytes[size_t(m.key)];
        bothCases(key, m.caseless, [&](uchar c) { marksAt[c] |= quint16(1u << index); });
        Class probe;
        bothCases(key, m.caseless, [&](uchar c) { probe.addFirst(c); });
        // Marks that anything may follow share the first class; the others share one by their first bytes.
        int k = 0;
        for (; k < classCount; ++k) {
            const Class& c = classes[size_t(k)];
            if (!m.pair ? c.anyNext
                        : !c.anyNext && c.firstCount == probe.firstCount
                        && std::equal(probe.first.begin(), probe.first.begin() + probe.firstCount, c.first.begin()))
                break;
        }
        if (k == classCount) {
            // More classes than bits: the last takes the rest, and finds more candidates than it needs.
            k = std::min(classCount, int(classes.size()) - 1);
            classCount = std::max(classCount, k + 1);
        }
        Class& c = classes[size_t(k)];
        bothCases(key, m.caseless, [&](uchar b) { c.addFirst(b); });
        if (!m.pair)
            c.anyNext = true;
        else
            bothCases(m.bytes[size_t(m.key + 1)], m.caseless, [&](uchar b) { c.addNext(b); });
    }

    void finish()
    {
        for (int k = 0; k < classCount; ++k) {
            const Class& c = classes[size_t(k)];
            const auto bit = uchar(1u << k);
            for (int f = 0; f < c.firstCount; ++f) {
                const uchar b = c.first[size_t(f)];
                firstBits[b] |= bit;
                firstLow[b & 0xF] |= bit;
                firstHigh[b >> 4] |= bit;
            }
            for (int x = 0; x < 256; ++x) {
                const bool follows = c.anyNext
                    || std::find(c.next.begin(), c.next.begin() + c.nextCount, uchar(x))
                        != c.next.begin() + c.nextCount;
                if (follows) {
                    nextBits[size_t(x)] |= bit;
                    nextLow[size_t(x & 0xF)] |= bit;
                    nextHigh[size_t(x >> 4)] |= bit;
                }
            }
        }
    }
};

bool maybeMark(const uchar* b, qsizetype i, qsizetype n, const MarkClasses& m)
{
    const uchar next = i + 1 < n ? b[i + 1] : uchar(0);
    return (m.firstBits[b[i]] & m.nextBits[next]) != 0;
}

// The search stores the positions it finds in `out` and stops when fewer than a block's worth of room is
// left, returning where to go on; the caller confirms them and calls again.
qsizetype markScanScalar(
    const uchar* b, qsizetype i, qsizetype n, const MarkClasses& m, qsizetype* out, qsizetype cap, qsizetype& count)
{
    for (; i < n && count < cap; ++i) {
        if (maybeMark(b, i, n, m))
            out[count++] = i;
    }
    return i;
}

#if defined(__SSE2__)
// Each byte compared with the classes' first bytes and its next with the bytes that may follow them.
qsizetype markScanSse2(
    const uchar* b, qsizetype i, qsizetype n, const MarkClasses& m, qsizetype* out, qsizetype cap, qsizetype& count)
{
    const __m128i none = _mm_setzero_si128();
    const __m128i all = _mm_cmpeq_epi8(none, none);
    // The bytes of each class splatted once: its first bytes, then its next ones (none: any).
    __m128i splats[2 * MarkClasses::maxBytes * 8];
    std::array<int, 8> firstAt {}, nextAt {}, nextEnd {};
    size_t used = 0;
    for (int k = 0; k < m.classCount; ++k) {
        const MarkClasses::Class& c = m.classes[size_t(k)];
        firstAt[size_t(k)] = int(used);
        for (int f = 0; f < c.firstCount; ++f)
            splats[used++] = _mm_set1_epi8(char(c.first[size_t(f)]));
        nextAt[size_t(k)] = int(used);
        for (int x = 0; x < c.nextCount && !c.anyNext; ++x)
            splats[used++] = _mm_set1_epi8(char(c.next[size_t(x)]));
        nextEnd[size_t(k)] = int(used);
    }
    for (; i + 17 <= n; i += 16) {
        if (count > cap - 16)
            return i;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1));
        __m128i hit = none;
        for (int k = 0; k < m.classCount; ++k) {
            __m128i first = none;
            for (int f = firstAt[size_t(k)]; f < nextAt[size_t(k)]; ++f)
                first = _mm_or_si128(first, _mm_cmpeq_epi8(v, splats[f]));
            __m128i next = m.classes[size_t(k)].anyNext ? all : none;
            for (int x = nextAt[size_t(k)]; x < nextEnd[size_t(k)]; ++x)
                next = _mm_or_si128(next, _mm_cmpeq_epi8(w, splats[x]));
            hit = _mm_or_si128(hit, _mm_and_si128(first, next));
        }
        for (auto mask = unsigned(_mm_movemask_epi8(hit)); mask; mask &= mask - 1)
            out[count++] = i + __builtin_ctz(mask);
    }
    return markScanScalar(b, i, n, m, out, cap, count);
}

__attribute__((target("avx2"))) qsizetype markScanAvx2(
    const uchar* b, qsizetype i, qsizetype n, const MarkClasses& m, qsizetype* out, qsizetype cap, qsizetype& count)
{
    // Every byte and its next are looked up in the classes (four table lookups for 32 bytes): a position is
    // a candidate when a mark's first byte stands there and a byte it may take follows.
#define QELVO_TABLE(t) _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>((t).data())))
    const __m256i firstLow = QELVO_TABLE(m.firstLow), firstHigh = QELVO_TABLE(m.firstHigh),
                  nextLow = QELVO_TABLE(m.nextLow), nextHigh = QELVO_TABLE(m.nextHigh);
#undef QELVO_TABLE
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 33 <= n; i += 32) {
        if (count > cap - 32)
            return i;
        _mm_prefetch(reinterpret_cast<const char*>(b + i + 2048), _MM_HINT_T0);
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 1));
        const __m256i first = _mm256_and_si256(_mm256_shuffle_epi8(firstLow, _mm256_and_si256(v, nibble)),
            _mm256_shuffle_epi8(firstHigh, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        const __m256i next = _mm256_and_si256(_mm256_shuffle_epi8(nextLow, _mm256_and_si256(w, nibble)),
            _mm256_shuffle_epi8(nextHigh, _mm256_and_si256(_mm256_srli_epi16(w, 4), nibble)));
        const __m256i miss = _mm256_cmpeq_epi8(_mm256_and_si256(first, next), zero);
        for (auto mask = ~unsigned(_mm256_movemask_epi8(miss)); mask; mask &= mask - 1)
            out[count++] = i + __builtin_ctz(mask);
    }
    return markScanSse2(b, i, n, m, out, cap, count);
}
#endif

using MarkScan
    = qsizetype (*)(const uchar*, qsizetype, qsizetype, const MarkClasses&, qsizetype*, qsizetype, qsizetype&);

MarkScan markScan()
{
#if defined(__SSE2__)
    static const MarkScan best = __builtin_cpu_supports("avx2") ? markScanAvx2 : markScanSse2;
    return best;
#else
    return markScanScalar;
#endif
}

class Scanner {
public:
    Scanner(QByteArrayView bytes, ByteFamily family, bool hashMarks)
        : m_b(reinterpret_cast<const uchar*>(bytes.data()))
        , m_n(bytes.size())
        , m_multiByte(family != ByteFamily::Utf8 && family != ByteFamily::SingleByte)
        , m_hashMarks(hashMarks)
        , m_marks(familyMarks(family))
    {
        // Cuts at Chinese characters need the converter's own table of pairs.
        if (family == ByteFamily::Gb18030 && Gb18030Pairs::instance().usable()) {
            m_pairs = &Gb18030Pairs::instance();
            m_plainLeads = &plainGbLeads(*m_pairs);
        }
    }

    QList<ByteRange> run();
    // Without "#" marks, a "#" near an "@" stopped the scan.
    bool hashNearAt() const { return m_hashNear; }

private:
    uchar at(qsizetype i) const { return i >= 0 && i < m_n ? m_b[i] : uchar(0); }
    bool caselessAt(qsizetype i, const char* lowerWord) const
    {
        const auto length = qsizetype(std::strlen(lowerWord));
        if (i < 0 || i + length > m_n)
            return false;
        for (qsizetype k = 0; k < length; ++k) {
            const uchar c = m_b[i + k];
            const uchar w = uchar(lowerWord[k]);
            if ((w >= 'a' && w <= 'z' ? uchar(c | 0x20) : c) != w)
                return false;
        }
        return true;
    }
    void candidate(qsizetype i);
    bool markAt(qsizetype start, const ScanMark& m) const;
    void reach(qsizetype start, const ScanMark& m);
    void atMark(qsizetype from, qsizetype to);
    bool hashNear(qsizetype from, qsizetype to) const;
    bool holdsHash(qsizetype from, qsizetype to) const;
    void flagRuns(qsizetype upTo);
    void cover(qsizetype from, qsizetype to);
    qsizetype cutBefore(qsizetype from, qsizetype floor) const;
    qsizetype cutAfter(qsizetype from, qsizetype to, qsizetype floor) const;
    bool insideMailto(qsizetype at) const;
    void mailtoValue(qsizetype colon);

    struct Value {
        qsizetype colon;
        qsizetype end;
    };

    const uchar* m_b;
    qsizetype m_n;
    bool m_multiByte;
    bool m_hashMarks;
    bool m_hashNear = false;
    const FamilyMarks& m_marks;
    MarkClasses m_classes;
    const Gb18030Pairs* m_pairs = nullptr; // set: runs are also cut at characters that end every form
    const std::array<bool, 256>* m_plainLeads = nullptr;
    QList<Value> m_mailtos; // the mailto: values before the mark in hand
    qsizetype m_flagged = 0; // the runs before it have their `hash` set
    QList<ByteRange> m_out;
};

// The run around [from, to]: from a cut at or before `from` to one after `to`. A cut is a barrier, and in
// GB18030 also a character that ends every form (outside a mailto: value, which the pipeline reads whole).
void Scanner::cover(qsizetype from, qsizetype to)
{
    from = std::clamp<qsizetype>(from, 0, m_n);
    to = std::clamp<qsizetype>(to, 0, m_n);
    if (!m_out.isEmpty()) {
        ByteRange& last = m_out.last();
        // Inside the last run already: its ends are cuts around both points.
        if (from >= last.start && to < last.end)
            return;
    }
    qsizetype start = from;
    qsizetype end = to;
    if (m_pairs) {
        // The last run ends where a character starts: pairs are counted from there.
        const qsizetype floor = m_out.isEmpty() ? 0 : m_out.last().end;
        start = cutBefore(from, floor);
        end = cutAfter(from, to, floor);
    } else {
        while (start > 0 && (start == m_n || !barrierTable[m_b[start]]))
            --start;
        while (end < m_n && !barrierTable[m_b[end]])
            ++end;
        end = std::min(end + 1, m_n);
    }
    if (!m_out.isEmpty() && start <= m_out.last().end) {
        ByteRange& last = m_out.last();
        last.start = std::min(last.start, start);
        last.end = std::max(last.end, end);
        // A run reaching back over earlier ones swallows them.
        while (m_out.size() > 1 && m_out[m_out.size() - 2].end >= m_out.last().start) {
            const ByteRange merged { std::min(m_out[m_out.size() - 2].start, m_out.last().start),
                std::max(m_out[m_out.size() - 2].end, m_out.last().end) };
            m_out.removeLast();
            m_out.last() = merged;
        }
        m_flagged = std::min(m_flagged, m_out.size() - 1);
        return;
    }
    // The runs before the last one are final: their bytes are looked at while they are still in the cache.
    flagRuns(m_out.size());
    m_out.append(ByteRange { start, end });
}

void Scanner::flagRuns(qsizetype upTo)
{
    for (; m_flagged < upTo; ++m_flagged)
        m_out[m_flagged].apart = holdsHash(m_out[m_flagged].start, m_out[m_flagged].end);
}

#if defined(__SSE2__)
// A bit for each of the sixteen bytes at `p` that is a pair byte: 0x81-0xFE are the signed bytes -127 to -2.
unsigned pairByteMask(const uchar* p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return unsigned(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(-1), v), _mm_cmpgt_epi8(v, _mm_set1_epi8(-128)))));
}
#endif

// The first byte of the run of pair bytes (0x81-0xFE) that ends right before `end`, not before `floor`.
qsizetype pairRunStart(const uchar* b, qsizetype end, qsizetype floor)
{
    qsizetype i = end;
#if defined(__SSE2__)
    // Thirty-two bytes a step: the runs are paragraphs.
    while (i - 32 >= floor) {
        const unsigned other = ~(pairByteMask(b + i - 32) | (pairByteMask(b + i - 16) << 16));
        if (other)
            return i - 32 + (31 - __builtin_clz(other)) + 1;
        i -= 32;
    }
#endif
    while (i > floor && isGbPairByte(b[i - 1]))
        --i;
    return i;
}

// The end of the run of pair bytes that starts at `from`.
qsizetype pairRunEnd(const uchar* b, qsizetype from, qsizetype n)
{
    qsizetype i = from;
#if defined(__SSE2__)
    while (i + 16 <= n) {
        const unsigned other = ~pairByteMask(b + i) & 0xFFFFu;
        if (other)
            return i + __builtin_ctz(other);
        i += 16;
    }
#endif
    while (i < n && isGbPairByte(b[i]))
        ++i;
    return i;
}

// Whether a character starts at a run of pair bytes beginning at `r0`: the byte before it ends one, or is a
// digit after an ASCII byte (a digit is then a character of its own).
bool gbRunAligned(const uchar* b, qsizetype r0)
{
    if (r0 == 0 || endsGbCharacter(b[r0 - 1]))
        return true;
    return b[r0 - 1] >= '0' && b[r0 - 1] <= '9' && r0 >= 2 && b[r0 - 2] < 0x80;
}

// The last cut at or before `from`: a barrier (the run starts on it), or the end of a pair whose lead makes
// a character that ends every form. At `floor` (the last run's end, where a character starts) the run joins
// the last one.
qsizetype Scanner::cutBefore(qsizetype from, qsizetype floor) const
{
    qsizetype f = from;
    for (;;) {
        if (f <= floor)
            return floor;
        const uchar x = m_b[f - 1];
        if (!isGbPairByte(x)) {
            if (barrierTable[x])
                return f - 1;
            --f;
            continue;
        }
        const qsizetype r0 = pairRunStart(m_b, f, floor);
        if (r0 == floor || gbRunAligned(m_b, r0)) {
            // Pairs from r0; one that reaches past `from` is not cut at.
            for (qsizetype p = f - 2 - ((f - r0) & 1); p >= r0; p -= 2) {
                if ((*m_plainLeads)[m_b[p]] && !insideMailto(p))
                    return p + 2;
            }
        }
        f = r0;
    }
}

// The first cut after `to`: the end of a barrier, or the start of a pair that ends every form. `from` is
// where the mark's reach starts: mailto: values that begin after it are not recorded yet. `floor` as for
// cutBefore.
qsizetype Scanner::cutAfter(qsizetype from, qsizetype to, qsizetype floor) const
{
    if (to >= m_n)
        return m_n;
    if (barrierTable[m_b[to]])
        return to + 1;
    // Whether the bytes read so far stand in a mailto: value, which is never cut.
    bool inValue = insideMailto(to);
    for (qsizetype k = to; k >= from && k >= 0 && !inValue; --k) {
        if (isStop(m_b[k]))
            break;
        inValue = m_b[k] == ':' && caselessAt(k - 6, "mailto");
    }
    qsizetype pos = to + 1;
    bool aligned = endsGbCharacter(m_b[to]);
    if (isGbPairByte(m_b[to])) {
        // Inside a run of pairs (a mark's reach can end there): its pairs count from where it starts.
        const qsizetype r0 = pairRunStart(m_b, to + 1, floor);
        if (r0 == floor || gbRunAligned(m_b, r0)) {
            if ((to + 1 - r0) % 2 == 0)
                aligned = true;
            else if (to + 1 < m_n && isGbPairByte(m_b[to + 1])) {
                pos = to + 2;
                aligned = true;
            }
        }
    }
    while (pos < m_n) {
        const uchar x = m_b[pos];
        if (x < 0x80) {
            if (barrierTable[x])
                return pos + 1;
            if (isStop(x))
                inValue = false;
            else if (x == ':' && caselessAt(pos - 6, "mailto"))
                inValue = true;
            aligned = aligned || endsGbCharacter(x);
            ++pos;
            continue;
        }
        const qsizetype r1 = pairRunEnd(m_b, pos, m_n);
        if (r1 == pos) { // 0x80 or 0xFF: what the converter makes of it is not followed here
            aligned = false;
            ++pos;
            continue;
        }
        if (aligned && !inValue) {
            for (qsizetype p = pos; p + 2 <= r1; p += 2) {
                if ((*m_plainLeads)[m_b[p]])
                    return p;
            }
        }
        aligned = aligned && (r1 - pos) % 2 == 0;
        pos = r1;
    }
    return m_n;
}

// Whether the byte at `at` stands in a mailto: value recorded so far (after its colon, before its end).
bool Scanner::insideMailto(qsizetype at) const
{
    if (m_mailtos.isEmpty())
        return false;
    if (m_mailtos.last().colon < at) // the common case: past every value so far
        return at < m_mailtos.last().end;
    auto it = std::lower_bound(
        m_mailtos.cbegin(), m_mailtos.cend(), at, [](const Value& v, qsizetype p) { return v.colon < p; });
    if (it == m_mailtos.cbegin())
        return false;
    --it;
    return at < it->end;
}

// "mailto:" with its colon at `colon`: the value runs to the first stop.
void Scanner::mailtoValue(qsizetype colon)
{
    if (!m_mailtos.isEmpty() && colon < m_mailtos.last().end) {
        m_mailtos.append(Value { colon, m_mailtos.last().end });
        return;
    }
    qsizetype end = colon + 1;
    while (end < m_n && !isStop(m_b[end]))
        ++end;
    m_mailtos.append(Value { colon, end });
}

// A byte that the search flagged: confirm the marks whose key it can be, and cover what their forms reach.
void Scanner::candidate(qsizetype i)
{
    for (unsigned marks = m_classes.marksAt[m_b[i]]; marks; marks &= marks - 1) {
        const ScanMark& m = m_marks.marks[size_t(__builtin_ctz(marks))];
        if (markAt(i - m.key, m))
            reach(i - m.key, m);
    }
}

bool Scanner::markAt(qsizetype start, const ScanMark& m) const
{
    if (start < 0 || start + m.size > m_n)
        return false;
    if (m.percentValue) // a mailto: value is percent-decoded leniently: "%40", "%t0", "%T0", "%$0"… make an "@"
        return m_b[start] == '%' && percentReadsAs(m_b[start + 1], m_b[start + 2], m.percentValue);
    for (qsizetype k = 0; k < m.size; ++k) {
        if ((m_b[start + k] | m.caseBits[size_t(k)]) != m.bytes[size_t(k)])
            return false;
    }
    return true;
}

void Scanner::reach(qsizetype start, const ScanMark& m)
{
    const qsizetype end = start + m.size;
    switch (m.mark->reach) {
    case Reach::At:
        atMark(start, end);
        break;
    case Reach::Run:
        cover(start, end - 1);
        break;
    case Reach::Value:
        // The value's quote is a barrier: the run goes on past it and the spaces before it.
        cover(start, end + m.mark->spacesAfter * maxCharBytes + 1);
        break;
    case Reach::Spelled: {
        // Between spaces or brackets. In a multi-byte encoding the byte before may end a wider character
        // (an ideographic space, a full-width bracket), and any byte outside ASCII may be one.
        auto space = [](uchar c) { return HiddenForms::holds<HiddenForms::spaces>(c); };
        auto opener = [](uchar c) { return HiddenForms::holds<HiddenForms::openers>(c); };
        auto closer = [](uchar c) { return HiddenForms::holds<HiddenForms::closers>(c); };
        const bool before = start >= 1
            && (m_b[start - 1] >= 0x80 || space(m_b[start - 1]) || opener(m_b[start - 1])
                || (m_multiByte && start >= 2 && m_b[start - 2] >= 0x80));
        const bool after = end < m_n && (m_b[end] >= 0x80 || space(m_b[end]) || closer(m_b[end]));
        if (before && after)
            cover(start, end - 1);
        break;
    }
    case Reach::MailtoValue:
        if (m_pairs)
            mailtoValue(end - 1);
        break;
    case Reach::Hash:
        // A local part before it and a domain after it, neither across a barrier.
        if (m_hashMarks)
            cover(start - 1, start + 1);
        break;
    }
}

// A "#" or the bytes of "＃" between the two points, widened by what a character can take.
bool Scanner::hashNear(qsizetype from, qsizetype to) const
{
    return holdsHash(from - hashReach, to + hashReach);
}

// A "#" or the bytes of a "＃" that start in [from, to).
bool Scanner::holdsHash(qsizetype from, qsizetype to) const
{
    from = std::max<qsizetype>(0, from);
    to = std::min(m_n, to);
    qsizetype k = from;
#if defined(__SSE2__)
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i lead = _mm_set1_epi8(char(m_marks.wideHashLead));
    const __m128i trail = _mm_set1_epi8(char(m_marks.wideHashTrail));
    for (; k + 17 <= m_n && k < to; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_b + k));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_b + k + 1));
        __m128i hit = _mm_cmpeq_epi8(v, hash);
        if (m_marks.wideHashLead)
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v, lead), _mm_cmpeq_epi8(w, trail)));
        auto mask = unsigned(_mm_movemask_epi8(hit));
        if (to - k < 16)
            mask &= (1u << (to - k)) - 1;
        if (mask)
            return true;
    }
#endif
    for (; k < to; ++k) {
        if (m_b[k] == '#'
            || (m_marks.wideHashLead && m_b[k] == m_marks.wideHashLead && k + 1 < m_n
                && m_b[k + 1] == m_marks.wideHashTrail))
            return true;
    }
    return false;
}

// An "@" or "＠": the note about "#" is looked for around it only where a "#" stands near.
void Scanner::atMark(qsizetype from, qsizetype to)
{
    if (!hashNear(from, to)) {
        cover(from, to - 1);
        return;
    }
    // A page that may say "#" stands for "@" is read with every "#" as a mark, from its start again.
    if (!m_hashMarks)
        m_hashNear = true;
    cover(from - hintReach, to + hintReach);
}

QList<ByteRange> Scanner::run()
{
    for (size_t k = 0; k < m_marks.count; ++k) {
        const ScanMark& m = m_marks.marks[k];
        // A mailto: value matters only where runs are cut inside the text, which it is never cut in.
        if ((m.mark->reach == Reach::Hash && !m_hashMarks) || (m.mark->reach == Reach::MailtoValue && !m_pairs))
            continue;
        m_classes.add(m, k);
    }
    m_classes.finish();
    const MarkScan scan = markScan();
    std::array<qsizetype, 256> found;
    for (qsizetype i = 0; i < m_n;) {
        qsizetype count = 0;
        i = scan(m_b, i, m_n, m_classes, found.data(), qsizetype(found.size()), count);
        for (qsizetype k = 0; k < count; ++k) {
            candidate(found[size_t(k)]);
            if (m_hashNear)
                return {};
        }
    }
    flagRuns(m_out.size());
    return m_out;
}

} // namespace

QList<ByteRange> addressWindows(QByteArrayView bytes, ByteFamily family, bool hashMarks)
{
    if (!hashMarks) {
        Scanner scanner(bytes, family, false);
        QList<ByteRange> windows = scanner.run();
        if (!scanner.hashNearAt())
            return windows;
    }
    return Scanner(bytes, family, true).run();
}
