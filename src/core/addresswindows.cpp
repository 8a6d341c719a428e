#include "addresswindows.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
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

// What a note about "#" near an "@" may read: 24 characters either side, at most 4 bytes each; such a
// note has a "#" within 12 characters of the "@".
constexpr qsizetype hintReach = 100;
constexpr qsizetype hashReach = 52;

class Scanner {
public:
    Scanner(QByteArrayView bytes, Family family, bool hashMarks)
        : m_b(reinterpret_cast<const uchar*>(bytes.data()))
        , m_n(bytes.size())
        , m_multiByte(family != Family::Utf8 && family != Family::SingleByte)
        , m_hashMarks(hashMarks)
        , m_fullwidth(fullwidthAtOf(family))
    {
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
    void cover(qsizetype from, qsizetype to);

    const uchar* m_b;
    qsizetype m_n;
    bool m_multiByte;
    bool m_hashMarks;
    bool m_hashNear = false;
    Fullwidth m_fullwidth;
    QList<ByteRange> m_out;
};

// The run from the last barrier at or before `from` to the first one at or after `to`, inclusive.
void Scanner::cover(qsizetype from, qsizetype to)
{
    from = std::clamp<qsizetype>(from, 0, m_n);
    to = std::clamp<qsizetype>(to, 0, m_n);
    if (!m_out.isEmpty()) {
        ByteRange& last = m_out.last();
        // Inside the last run already: its ends are barriers around both points.
        if (from >= last.start && to < last.end)
            return;
    }
    qsizetype start = from;
    while (start > 0 && (start == m_n || !barrierTable[m_b[start]]))
        --start;
    qsizetype end = to;
    while (end < m_n && !barrierTable[m_b[end]])
        ++end;
    end = std::min(end + 1, m_n);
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
        return;
    }
    m_out.append(ByteRange { start, end });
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
        if (next == '#' && caselessAt(i - 15, "email-protection"))
            cover(i - 15, i + 1);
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
    from = std::max<qsizetype>(0, from - hashReach);
    to = std::min(m_n, to + hashReach);
    for (qsizetype k = from; k < to; ++k) {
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
    qsizetype i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, each compared with its next for the two-byte starts of the marks.
    const __m128i caseBit = _mm_set1_epi8(0x20);
    auto splat = [](uchar c) { return _mm_set1_epi8(char(c)); };
    const __m128i atSign = splat('@'), amp = splat('&'), hash = splat('#'), lowerC = splat('c'), percent = splat('%'),
                  lowerF = splat('f'), lowerN = splat('n'), lowerA = splat('a'), lowerT = splat('t'),
                  wideLead = splat(m_fullwidth.lead), wideTrail = splat(m_fullwidth.trail),
                  wideHashLead = splat(m_fullwidth.hashLead), wideHashTrail = splat(m_fullwidth.hashTrail);
    const bool wide = m_fullwidth.lead != 0;
    for (; i + 17 <= m_n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_b + i));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_b + i + 1));
        const __m128i vl = _mm_or_si128(v, caseBit);
        const __m128i wl = _mm_or_si128(w, caseBit);
        __m128i hit = _mm_cmpeq_epi8(v, atSign);
        hit = _mm_or_si128(hit,
            _mm_and_si128(_mm_cmpeq_epi8(v, amp), _mm_or_si128(_mm_cmpeq_epi8(w, hash), _mm_cmpeq_epi8(w, lowerC))));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, percent));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(vl, lowerC), _mm_cmpeq_epi8(wl, lowerF)));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(vl, lowerN), _mm_cmpeq_epi8(w, hash)));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(vl, lowerA), _mm_cmpeq_epi8(wl, lowerT)));
        if (wide)
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v, wideLead), _mm_cmpeq_epi8(w, wideTrail)));
        if (m_hashMarks) {
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, hash));
            if (wide)
                hit = _mm_or_si128(
                    hit, _mm_and_si128(_mm_cmpeq_epi8(v, wideHashLead), _mm_cmpeq_epi8(w, wideHashTrail)));
        }
        for (auto mask = unsigned(_mm_movemask_epi8(hit)); mask; mask &= mask - 1)
            candidate(i + __builtin_ctz(mask));
        if (m_hashNear)
            return {};
    }
#endif
    for (; i < m_n; ++i) {
        const uchar c = m_b[i];
        const uchar l = c | 0x20;
        const uchar next = at(i + 1);
        if (c == '@' || c == '&' || c == '%' || l == 'c' || (l == 'n' && next == '#') || l == 'a'
            || (m_fullwidth.lead && c == m_fullwidth.lead)
            || (m_hashMarks && (c == '#' || (m_fullwidth.hashLead && c == m_fullwidth.hashLead))))
            candidate(i);
        if (m_hashNear)
            return {};
    }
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
