#include "addresswindows.h"

#include "charset/gb18030pairs.h"
#include "hiddenaddress.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

enum class Family { None, Utf8, Gb18030, Big5, ShiftJis, EucKr, SingleByte };

Family familyOf(QByteArrayView encoding)
{
    static constexpr std::array<const char*, 24> singleByte { "IBM866", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",
        "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-8-I", "ISO-8859-10", "ISO-8859-13",
        "ISO-8859-14", "ISO-8859-15", "KOI8-R", "KOI8-U", "macintosh", "windows-874", "windows-1250", "windows-1251",
        "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256" };
    if (encoding == "UTF-8")
        return Family::Utf8;
    if (encoding == "GB18030")
        return Family::Gb18030;
    if (encoding == "Big5")
        return Family::Big5;
    if (encoding == "Shift_JIS")
        return Family::ShiftJis;
    if (encoding == "EUC-KR")
        return Family::EucKr;
    if (encoding == "windows-1257" || encoding == "windows-1258" || encoding == "x-mac-cyrillic")
        return Family::SingleByte;
    for (const char* name : singleByte) {
        if (encoding == name)
            return Family::SingleByte;
    }
    return Family::None;
}

// The full-width "＠" in each multi-byte encoding (the tests check that no other bytes decode to it).
struct Fullwidth {
    uchar lead = 0;
    uchar trail = 0;
    uchar third = 0; // UTF-8 only
    uchar hashLead = 0; // "＃", whose last byte stands in `third` for UTF-8 as well
    uchar hashTrail = 0;
};

Fullwidth fullwidthAtOf(Family family)
{
    switch (family) {
    case Family::Utf8:
        return { 0xEF, 0xBC, 0xA0, 0xBC, 0x83 };
    case Family::Gb18030:
    case Family::EucKr:
        return { 0xA3, 0xC0, 0, 0xA3, 0xA3 };
    case Family::Big5:
        return { 0xA2, 0x49, 0, 0xA1, 0xAD };
    case Family::ShiftJis:
        return { 0x81, 0x97, 0, 0x81, 0x94 };
    case Family::SingleByte:
    case Family::None:
        break;
    }
    return {};
}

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

// What a note about "#" near an "@" may read: 24 characters either side, at most 4 bytes each; such a
// note has a "#" within 12 characters of the "@".
constexpr qsizetype hintReach = 100;
constexpr qsizetype hashReach = 52;

// The bytes whose marks the search looks for, besides the fixed ones.
struct MarkBytes {
    uchar wideLead = 0; // 0: the encoding has no "＠" of two bytes
    uchar wideTrail = 0;
    uchar wideHashLead = 0;
    uchar wideHashTrail = 0;
    bool hashMarks = false; // every "#" and "＃"
    bool mailto = false; // "o:", for the mailto: values

    // Each mark as a class of first bytes and a class of the bytes that may follow them, one bit a mark,
    // split by the bytes' low and high four bits (a byte is in a class when both halves are).
    std::array<uchar, 16> firstLow {}, firstHigh {}, nextLow {}, nextHigh {};

    void addClass(int bit, std::initializer_list<uchar> first, std::initializer_list<uchar> next)
    {
        for (const uchar c : first) {
            firstLow[c & 0xF] |= uchar(1 << bit);
            firstHigh[c >> 4] |= uchar(1 << bit);
        }
        for (const uchar c : next) {
            nextLow[c & 0xF] |= uchar(1 << bit);
            nextHigh[c >> 4] |= uchar(1 << bit);
        }
    }
    void buildClasses()
    {
        if (hashMarks)
            addClass(0, { '@', '%', '#' }, {});
        else
            addClass(0, { '@', '%' }, {});
        for (int k = 0; k < 16; ++k) { // anything may follow these
            nextLow[size_t(k)] |= 1;
            nextHigh[size_t(k)] |= 1;
        }
        addClass(1, { '&' }, { '#', 'c' });
        addClass(2, { 'c', 'C' }, { 'f', 'F' });
        addClass(3, { 'n', 'N' }, { '#' });
        addClass(4, { 'a', 'A' }, { 't', 'T' });
        if (mailto)
            addClass(5, { 'o', 'O' }, { ':' });
        if (wideLead)
            addClass(6, { wideLead }, { wideTrail });
        if (hashMarks && wideHashLead)
            addClass(7, { wideHashLead }, { wideHashTrail });
    }
};

bool maybeMark(const uchar* b, qsizetype i, qsizetype n, const MarkBytes& m)
{
    const uchar c = b[i];
    const uchar l = c | 0x20;
    const uchar next = i + 1 < n ? b[i + 1] : uchar(0);
    return c == '@' || c == '&' || c == '%' || l == 'c' || (l == 'n' && next == '#') || l == 'a'
        || (m.wideLead && c == m.wideLead) || (m.mailto && l == 'o' && next == ':')
        || (m.hashMarks && (c == '#' || (m.wideHashLead && c == m.wideHashLead)));
}

// The search stores the positions it finds in `out` and stops when fewer than a block's worth of room is
// left, returning where to go on; the caller confirms them and calls again.
qsizetype markScanScalar(
    const uchar* b, qsizetype i, qsizetype n, const MarkBytes& m, qsizetype* out, qsizetype cap, qsizetype& count)
{
    for (; i < n && count < cap; ++i) {
        if (maybeMark(b, i, n, m))
            out[count++] = i;
    }
    return i;
}

#if defined(__SSE2__)
// Each byte compared with its next for the two-byte starts of the marks.
qsizetype markScanSse2(
    const uchar* b, qsizetype i, qsizetype n, const MarkBytes& m, qsizetype* out, qsizetype cap, qsizetype& count)
{
    const __m128i caseBit = _mm_set1_epi8(0x20);
    auto splat = [](uchar c) { return _mm_set1_epi8(char(c)); };
    const __m128i atSign = splat('@'), amp = splat('&'), hash = splat('#'), lowerC = splat('c'), percent = splat('%'),
                  lowerF = splat('f'), lowerN = splat('n'), lowerA = splat('a'), lowerT = splat('t'),
                  lowerO = splat('o'), colon = splat(':'), wideLead = splat(m.wideLead), wideTrail = splat(m.wideTrail),
                  wideHashLead = splat(m.wideHashLead), wideHashTrail = splat(m.wideHashTrail);
    for (; i + 17 <= n; i += 16) {
        if (count > cap - 16)
            return i;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1));
        const __m128i vl = _mm_or_si128(v, caseBit);
        const __m128i wl = _mm_or_si128(w, caseBit);
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, atSign), _mm_cmpeq_epi8(v, percent));
        hit = _mm_or_si128(hit,
            _mm_and_si128(_mm_cmpeq_epi8(v, amp), _mm_or_si128(_mm_cmpeq_epi8(w, hash), _mm_cmpeq_epi8(w, lowerC))));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(vl, lowerC), _mm_cmpeq_epi8(wl, lowerF)));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(vl, lowerN), _mm_cmpeq_epi8(w, hash)));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(vl, lowerA), _mm_cmpeq_epi8(wl, lowerT)));
        if (m.wideLead)
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v, wideLead), _mm_cmpeq_epi8(w, wideTrail)));
        if (m.mailto)
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(vl, lowerO), _mm_cmpeq_epi8(w, colon)));
        if (m.hashMarks) {
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, hash));
            if (m.wideHashLead)
                hit = _mm_or_si128(
                    hit, _mm_and_si128(_mm_cmpeq_epi8(v, wideHashLead), _mm_cmpeq_epi8(w, wideHashTrail)));
        }
        for (auto mask = unsigned(_mm_movemask_epi8(hit)); mask; mask &= mask - 1)
            out[count++] = i + __builtin_ctz(mask);
    }
    return markScanScalar(b, i, n, m, out, cap, count);
}

__attribute__((target("avx2"))) qsizetype markScanAvx2(
    const uchar* b, qsizetype i, qsizetype n, const MarkBytes& m, qsizetype* out, qsizetype cap, qsizetype& count)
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

using MarkScan = qsizetype (*)(const uchar*, qsizetype, qsizetype, const MarkBytes&, qsizetype*, qsizetype, qsizetype&);

MarkScan markScan()
{
#if defined(__SSE2__)
    static const MarkScan best = __builtin_cpu_supports("avx2") ? markScanAvx2 : markScanSse2;
    return best;
#else
    return markScanScalar;
#endif
}

using PlainLeads = std::array<bool, 256>;

// For each lead byte, whether every pair of it with a trail 0x81-0xFE is a character that no address
// form reads (outside a note about "#"): a Chinese character, mostly. Runs of such pairs end every form.
// Read from the converter's table once; null when that table cannot be used.
const PlainLeads* gb18030PlainLeads()
{
    static const std::optional<PlainLeads> table = []() -> std::optional<PlainLeads> {
        const Gb18030Pairs& pairs = Gb18030Pairs::instance();
        if (!pairs.usable())
            return std::nullopt;
        PlainLeads plain {};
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
    return table ? &*table : nullptr;
}

class Scanner {
public:
    Scanner(QByteArrayView bytes, Family family, bool hashMarks)
        : m_b(reinterpret_cast<const uchar*>(bytes.data()))
        , m_n(bytes.size())
        , m_multiByte(family != Family::Utf8 && family != Family::SingleByte)
        , m_hashMarks(hashMarks)
        , m_fullwidth(fullwidthAtOf(family))
    {
        // Cuts at Chinese characters need the converter's own table of pairs.
        if (family == Family::Gb18030)
            m_plainLeads = gb18030PlainLeads();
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
    Fullwidth m_fullwidth;
    const PlainLeads* m_plainLeads = nullptr; // set: runs are also cut at characters that end every form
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
    if (m_plainLeads) {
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
        m_out[m_flagged].hash = holdsHash(m_out[m_flagged].start, m_out[m_flagged].end);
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

// A byte that the SIMD step flagged: confirm the mark and cover what its forms can reach.
void Scanner::candidate(qsizetype i)
{
    const uchar c = m_b[i];
    const uchar next = at(i + 1);
    if (c == '@') {
        atMark(i, i + 1);
    } else if (m_hashMarks
        && (c == '#' || (m_fullwidth.hashLead && c == m_fullwidth.hashLead && next == m_fullwidth.hashTrail))) {
        // The hash form: a local part before it and a domain after it, neither across a barrier.
        cover(i - 1, i + 1);
    } else if (c == '&') {
        if (next == '#' || caselessAt(i, "&commat;")) // the entity names are case-sensitive: "commat" only
            cover(i, i + 1);
    } else if (c == '%') {
        // A mailto: value is percent-decoded leniently: a first character that is no hex digit keeps its
        // low four bits, so "%40", "%t0", "%T0", "%$0" (and a NUL for the "0") all make an "@".
        const bool four = next == '4' || next == 't' || next == 'T' || next == '$' || next == 0x04 || next == 0x14;
        if (four && (at(i + 2) == '0' || (i + 2 < m_n && m_b[i + 2] == 0)))
            cover(i, i + 2);
    } else if ((c | 0x20) == 'c') {
        // cfemail="…": the value's quote is a barrier, so the run goes on past it (up to three spaces of
        // four bytes each and the quote).
        if (caselessAt(i, "cfemail="))
            cover(i, i + 8 + 12 + 1);
    } else if ((c | 0x20) == 'n') {
        // The value may start with a quote, which is a barrier: the run goes on past it.
        if (next == '#' && caselessAt(i - 15, "email-protection"))
            cover(i - 15, i + 3);
    } else if ((c | 0x20) == 'o') {
        if (m_plainLeads && next == ':' && caselessAt(i - 5, "mailt"))
            mailtoValue(i + 1);
    } else if ((c | 0x20) == 'a') {
        // "at" spelled: a space or an opener before it, a space or a closer after it. In a multi-byte
        // encoding the byte before may end a wider character (an ideographic space, a full-width bracket).
        const uchar before = at(i - 1);
        const uchar after = at(i + 2);
        const bool openerOrSpace = before == ' ' || before == '\t' || before == '[' || before == '(' || before == '{'
            || before >= 0x80 || (m_multiByte && i >= 2 && m_b[i - 2] >= 0x80);
        const bool closerOrSpace
            = after == ' ' || after == '\t' || after == ']' || after == ')' || after == '}' || after >= 0x80;
        if ((next | 0x20) == 't' && i >= 1 && i + 2 < m_n && openerOrSpace && closerOrSpace)
            cover(i, i + 1);
    } else if (m_fullwidth.lead && c == m_fullwidth.lead && next == m_fullwidth.trail
        && (!m_fullwidth.third || at(i + 2) == m_fullwidth.third)) {
        atMark(i, i + 2);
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
    const __m128i lead = _mm_set1_epi8(char(m_fullwidth.hashLead));
    const __m128i trail = _mm_set1_epi8(char(m_fullwidth.hashTrail));
    for (; k + 17 <= m_n && k < to; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_b + k));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_b + k + 1));
        __m128i hit = _mm_cmpeq_epi8(v, hash);
        if (m_fullwidth.hashLead)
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
            || (m_fullwidth.hashLead && m_b[k] == m_fullwidth.hashLead && k + 1 < m_n
                && m_b[k + 1] == m_fullwidth.hashTrail))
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
    MarkBytes marks;
    marks.wideLead = m_fullwidth.lead;
    marks.wideTrail = m_fullwidth.trail;
    marks.wideHashLead = m_fullwidth.hashLead;
    marks.wideHashTrail = m_fullwidth.hashTrail;
    marks.hashMarks = m_hashMarks;
    marks.mailto = m_plainLeads != nullptr;
    marks.buildClasses();
    const MarkScan scan = markScan();
    std::array<qsizetype, 256> found;
    for (qsizetype i = 0; i < m_n;) {
        qsizetype count = 0;
        i = scan(m_b, i, m_n, marks, found.data(), qsizetype(found.size()), count);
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

bool readsByWindows(QByteArrayView encoding)
{
    return familyOf(encoding) != Family::None;
}

QList<ByteRange> addressWindows(QByteArrayView bytes, QByteArrayView encoding, bool hashMarks)
{
    if (!hashMarks) {
        Scanner scanner(bytes, familyOf(encoding), false);
        QList<ByteRange> windows = scanner.run();
        if (!scanner.hashNearAt())
            return windows;
    }
    return Scanner(bytes, familyOf(encoding), true).run();
}
