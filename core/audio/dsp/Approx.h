// Functions the render path needs whose libm versions may differ in the last
// bit between machines (a library picks its code by processor features):
// written here from plain multiplies and adds, so a render gives the same bits
// everywhere. Accurate to a few units in the last place of a float over the
// ranges the callers use.
#pragma once

#include "core/base/Types.h"

namespace vx {

// sin(x) for x in [0, pi/2] (a quarter wave: fades and pan laws).
inline f64 quarterSine(f64 x) {
    // Taylor to x^15 around 0: below 1e-12 off over the quarter wave.
    f64 x2 = x * x;
    f64 p = 1.0 / 1307674368000.0;
    p = p * -x2 + 1.0 / 6227020800.0;
    p = p * -x2 + 1.0 / 39916800.0;
    p = p * -x2 + 1.0 / 362880.0;
    p = p * -x2 + 1.0 / 5040.0;
    p = p * -x2 + 1.0 / 120.0;
    p = p * -x2 + 1.0 / 6.0;
    p = p * -x2 + 1.0;
    return x * p;
}

// cos(x) for x in [0, pi/2].
inline f64 quarterCosine(f64 x) {
    constexpr f64 kHalfPi = 1.57079632679489661923;
    return quarterSine(kHalfPi - x);
}

// e^x for x in [-60, 60]: 2^k e^r with |r| <= ln2/2 and a Taylor polynomial.
inline f64 plainExp(f64 x) {
    constexpr f64 kLn2 = 0.69314718055994530942;
    if (x < -60) x = -60;
    if (x > 60) x = 60;
    f64 kf = x / kLn2;
    i32 k = i32(kf < 0 ? kf - 0.5 : kf + 0.5);
    f64 r = x - f64(k) * kLn2;
    f64 p = 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    f64 scale = 1;
    f64 two = k < 0 ? 0.5 : 2.0;
    for (i32 i = k < 0 ? -k : k; i > 0; --i) scale *= two;
    return p * scale;
}

// tanh(x) for x >= 0.
inline f64 plainTanh(f64 x) {
    if (x > 20) return 1;
    if (x < 1e-4) return x - x * x * x / 3;
    f64 e = plainExp(2 * x);
    return (e - 1) / (e + 1);
}

}  // namespace vx
