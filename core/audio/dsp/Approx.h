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

// sin(x) for any finite x: reduced to [-pi, pi] by whole turns, then to the
// quarter wave by symmetry.
inline f64 plainSine(f64 x) {
    constexpr f64 kPi = 3.14159265358979323846;
    constexpr f64 kTwoPi = 6.28318530717958647693;
    constexpr f64 kHalfPi = 1.57079632679489661923;
    if (x > kPi || x < -kPi) {
        f64 turns = x / kTwoPi;
        f64 whole = f64(i64(turns < 0 ? turns - 0.5 : turns + 0.5));
        x -= whole * kTwoPi;
    }
    bool negative = x < 0;
    if (negative) x = -x;
    if (x > kHalfPi) x = kPi - x;
    f64 y = quarterSine(x);
    return negative ? -y : y;
}

// 2^k for a whole k within the normal range, built from its bits.
inline f64 powerOfTwo(i32 k) {
    if (k < -1022) k = -1022;
    if (k > 1023) k = 1023;
    u64 bits = u64(k + 1023) << 52;
    f64 x;
    __builtin_memcpy(&x, &bits, sizeof x);
    return x;
}

// e^x: 2^k e^r with |r| <= ln2/2 and a Taylor polynomial. Arguments are
// taken within [-700, 700].
inline f64 plainExp(f64 x) {
    constexpr f64 kLn2 = 0.69314718055994530942;
    if (!(x > -700)) x = -700;
    if (x > 700) x = 700;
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
    // Split so that neither factor leaves the normal range.
    i32 half = k / 2;
    return p * powerOfTwo(half) * powerOfTwo(k - half);
}

// 2^x and 10^x.
inline f64 plainExp2(f64 x) { return plainExp(x * 0.69314718055994530942); }
inline f64 plainPow10(f64 x) { return plainExp(x * 2.30258509299404568402); }

// ln(x) for x > 0 (x not above 0 gives -745, below any exponent the
// functions here take): x = m 2^e with m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh((m - 1) / (m + 1)) as a series.
inline f64 plainLog(f64 x) {
    constexpr f64 kLn2 = 0.69314718055994530942;
    if (!(x > 0)) return -745;
    if (x > 1.7976931348623157e308) x = 1.7976931348623157e308;
    u64 bits;
    __builtin_memcpy(&bits, &x, sizeof bits);
    i32 e = i32((bits >> 52) & 0x7FF);
    if (e == 0) {
        // Subnormal: scale into the normal range first.
        return plainLog(x * 18014398509481984.0) - 54 * kLn2;  // 2^54
    }
    e -= 1023;
    bits = (bits & ((u64(1) << 52) - 1)) | (u64(1023) << 52);
    f64 m;
    __builtin_memcpy(&m, &bits, sizeof m);
    if (m > 1.41421356237309504880) m *= 0.5, ++e;
    f64 t = (m - 1) / (m + 1);
    f64 t2 = t * t;
    f64 p = 1.0 / 23;
    p = p * t2 + 1.0 / 21;
    p = p * t2 + 1.0 / 19;
    p = p * t2 + 1.0 / 17;
    p = p * t2 + 1.0 / 15;
    p = p * t2 + 1.0 / 13;
    p = p * t2 + 1.0 / 11;
    p = p * t2 + 1.0 / 9;
    p = p * t2 + 1.0 / 7;
    p = p * t2 + 1.0 / 5;
    p = p * t2 + 1.0 / 3;
    p = p * t2 + 1;
    return 2 * t * p + f64(e) * kLn2;
}
inline f64 plainLog2(f64 x) { return plainLog(x) * 1.44269504088896340736; }
inline f64 plainLog10(f64 x) { return plainLog(x) * 0.43429448190325182765; }

// x^y for x > 0 (0 for x = 0 and y > 0; 1 for y = 0).
inline f64 plainPow(f64 x, f64 y) {
    if (y == 0) return 1;
    if (x == 0) return y > 0 ? 0 : plainExp(700);
    return plainExp(y * plainLog(x));
}

// cos(x) and tan(x) for any finite x.
inline f64 plainCosine(f64 x) { return plainSine(x + 1.57079632679489661923); }
inline f64 plainTan(f64 x) { return plainSine(x) / plainCosine(x); }

// atan(x): halved twice through atan(x) = 2 atan(x / (1 + sqrt(1 + x^2)))
// (square roots are exact in every IEEE machine), then a series.
inline f64 plainAtan(f64 x) {
    constexpr f64 kHalfPi = 1.57079632679489661923;
    if (x != x) return x;
    bool negative = x < 0;
    if (negative) x = -x;
    bool inverted = x > 1;
    if (inverted) x = 1 / x;
    x = x / (1 + __builtin_sqrt(1 + x * x));
    x = x / (1 + __builtin_sqrt(1 + x * x));
    // |x| <= tan(pi/16) < 0.2: terms to x^29 leave less than 1e-20.
    f64 x2 = x * x;
    f64 p = 1.0 / 29;
    p = p * x2 - 1.0 / 27;
    p = p * x2 + 1.0 / 25;
    p = p * x2 - 1.0 / 23;
    p = p * x2 + 1.0 / 21;
    p = p * x2 - 1.0 / 19;
    p = p * x2 + 1.0 / 17;
    p = p * x2 - 1.0 / 15;
    p = p * x2 + 1.0 / 13;
    p = p * x2 - 1.0 / 11;
    p = p * x2 + 1.0 / 9;
    p = p * x2 - 1.0 / 7;
    p = p * x2 + 1.0 / 5;
    p = p * x2 - 1.0 / 3;
    p = p * x2 + 1;
    f64 a = 4 * x * p;
    if (inverted) a = kHalfPi - a;
    return negative ? -a : a;
}

// atan2(y, x) in (-pi, pi].
inline f64 plainAtan2(f64 y, f64 x) {
    constexpr f64 kPi = 3.14159265358979323846;
    constexpr f64 kHalfPi = 1.57079632679489661923;
    if (x > 0) return plainAtan(y / x);
    if (x < 0) return y < 0 ? plainAtan(y / x) - kPi : plainAtan(y / x) + kPi;
    return y > 0 ? kHalfPi : y < 0 ? -kHalfPi : 0;
}

// tanh(x); odd, so a negative x takes the positive side's value.
inline f64 plainTanh(f64 x) {
    if (x < 0) return -plainTanh(-x);
    if (x > 20) return 1;
    if (x < 1e-4) return x - x * x * x / 3;
    f64 e = plainExp(2 * x);
    return (e - 1) / (e + 1);
}

// Single-precision forms, chosen as the maths library's overloads are: a
// float argument gives a float, computed through the double form.
inline f32 plainSine(f32 x) { return f32(plainSine(f64(x))); }
inline f32 plainCosine(f32 x) { return f32(plainCosine(f64(x))); }
inline f32 plainTan(f32 x) { return f32(plainTan(f64(x))); }
inline f32 plainExp(f32 x) { return f32(plainExp(f64(x))); }
inline f32 plainExp2(f32 x) { return f32(plainExp2(f64(x))); }
inline f32 plainPow10(f32 x) { return f32(plainPow10(f64(x))); }
inline f32 plainLog10(f32 x) { return f32(plainLog10(f64(x))); }
inline f32 plainLog2(f32 x) { return f32(plainLog2(f64(x))); }
inline f32 plainPow(f32 x, f32 y) { return f32(plainPow(f64(x), f64(y))); }
inline f32 plainTanh(f32 x) { return f32(plainTanh(f64(x))); }

}  // namespace vx
