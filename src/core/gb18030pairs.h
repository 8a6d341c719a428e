#pragma once

#include <QByteArrayView>
#include <QString>
#include <array>

// The two-byte characters of GB18030 as the converter itself decodes them, read from it once: pages in
// GB18030 are mostly such pairs, and a table turns the bytes of a short piece into text far faster than a
// call into the converter does.
class Gb18030Pairs {
public:
    // The table, read from the converter on first use; every reader of it shares it.
    static const Gb18030Pairs& instance();

    // The converter decodes bytes 0x00-0x7F as themselves and every pair of a lead 0x81-0xFE and a trail
    // 0x40-0x7E or 0x80-0xFE as one character of the table, no pair as ASCII.
    bool usable() const { return m_usable; }

    // The character of a pair; 0 for a pair the converter does not read as one ordinary character.
    char16_t at(uchar lead, uchar trail) const
    {
        return trail >= 0x40 && trail != 0x7F && trail != 0xFF && lead >= 0x81 && lead != 0xFF
            ? m_pairs[size_t(lead - 0x81) * 192 + size_t(trail - 0x40)]
            : char16_t(0);
    }

    // Writes the text of `piece` at `out` (room for piece.size() code units) when it holds only ASCII
    // and pairs of the table, and returns its length; otherwise -1.
    qsizetype decodeTo(QByteArrayView piece, char16_t* out) const;

private:
    Gb18030Pairs();

    bool m_usable = false;
    std::array<char16_t, 126 * 192> m_pairs {};
};
