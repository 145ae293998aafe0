// Reading decimal numbers out of text.
//
// Bar numbers, counts and frets are typed as plain digits. A reader takes
// every digit there is, so "007" is 7 and a run of a hundred digits is one
// (very large) number, and the value saturates at a ceiling instead of
// overflowing: a number past the ceiling reads as the ceiling, which every
// caller then refuses as out of range with the number the user typed.
#pragma once

#include "core/base/TextScan.h"

namespace vx {

// Far past any bar, count or position a text names, and far below overflow.
constexpr i64 kDecimalCeiling = 1000000000000LL;

// The digits at `p` (none reads as 0) up to `end`, with `p` moved past them,
// saturating at `ceiling` (at most kDecimalCeiling).
inline i64 readNumber(const char*& p, const char* end, i64 ceiling = kDecimalCeiling) {
    i64 value = 0;
    while (p < end && isDigit(*p)) {
        if (value < ceiling) value = value * 10 + (*p - '0');
        if (value > ceiling) value = ceiling;
        ++p;
    }
    return value;
}

// readNumber over a NUL-terminated text.
inline i64 readNumber(const char*& p, i64 ceiling) {
    i64 value = 0;
    while (isDigit(*p)) {
        if (value < ceiling) value = value * 10 + (*p - '0');
        if (value > ceiling) value = ceiling;
        ++p;
    }
    return value;
}

}  // namespace vx
