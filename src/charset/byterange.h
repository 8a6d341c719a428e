#pragma once

#include <QtGlobal>

// A run of a page's bytes, [start, end).
struct ByteRange {
    qsizetype start = 0;
    qsizetype end = 0;
    bool hash = false; // the run holds a "#" or the bytes of a "＃"

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
