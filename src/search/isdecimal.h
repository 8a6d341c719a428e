#pragma once

#include <QString>
#include <optional>

// The page-box test: after the spaces at both ends are removed, only ASCII digits, at most one "." and
// at most one "-", and that one first. The text that is empty after trimming passes.
bool IsDecimal(const QString& strValue);

// The page number a page box holds: the largest whole number not greater than the decimal number typed
// (2.9 gives 2, -1.5 gives -2). nullopt when the text fails IsDecimal, holds no digit ("-", ".", "-.",
// only spaces) or lies outside the 32-bit range.
std::optional<int> pageNumber(const QString& text);
