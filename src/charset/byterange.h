#pragma once

#include <QtGlobal>

// A run of a page's bytes, [start, end).
struct ByteRange {
    qsizetype start = 0;
    qsizetype end = 0;
    bool apart = false; // decodeRanges: its text is set apart from its neighbours by the wider separator

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
