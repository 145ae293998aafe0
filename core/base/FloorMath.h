// Integer division that rounds down, for steps that go below zero.
//
// C++ rounds a quotient toward zero, so -1 / 12 is 0 and -1 % 12 is -1; a
// pitch a semitone below C must land on B of the octave below instead. These
// round toward minus infinity and keep every remainder in [0, divisor).
#pragma once

namespace vx {

// a / b rounded down; b > 0. A negative `a` is counted from -1, so no step
// overflows even at INT_MIN.
inline int floorDiv(int a, int b) { return a >= 0 ? a / b : -(-(a + 1) / b) - 1; }

// The remainder of floorDiv: in [0, b); b > 0.
inline int floorMod(int a, int b) {
    int m = a % b;
    return m < 0 ? m + b : m;
}

// A pitch class: `v` modulo 12, in [0, 12) for negative `v` too.
inline int mod12(int v) { return floorMod(v, 12); }

}  // namespace vx
