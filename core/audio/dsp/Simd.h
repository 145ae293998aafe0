#pragma once

// The one way the x86 vector intrinsics come into the code, and which vector
// units this machine offers, asked once. A wider path must give the same bits
// as the plain one (same operations in the same order, no fused
// multiply-add), so choosing one only changes the speed.

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vx {

// Tests set this to run the plain paths on a machine that has the wide ones,
// and compare the bits.
inline bool gPlainVectorsOnly = false;

inline bool cpuHasAvx() {
#if defined(__x86_64__)
    static const bool have = __builtin_cpu_supports("avx");
    return have && !gPlainVectorsOnly;
#else
    return false;
#endif
}

// AVX2: whole-register integer steps and gathers.
inline bool cpuHasAvx2() {
#if defined(__x86_64__)
    static const bool have = __builtin_cpu_supports("avx2");
    return have && !gPlainVectorsOnly;
#else
    return false;
#endif
}

}  // namespace vx
