// FlushToZero: while one lives, the calling thread's floating point treats
// subnormal numbers as zero, both as results (flush to zero) and as inputs
// (denormals are zero); the mode it found comes back when it goes.
//
// Why: a decaying tail (a feedback line, a diffuser, an envelope follower, a
// filter's state) passes through the subnormal range on its way to silence,
// where x86 arithmetic runs tens of times slower; without the mode a reverb
// or flanger left ringing out costs several times its normal processor time.
// Rendering under the mode is deterministic: on x86_64 the SSE control
// register decides it the same on every machine, and numbers this small are
// far below anything audible, so only the bits of inaudible tails change.
//
// The engine sets it around its own render calls (`Engine::render`); code
// that runs processors or instruments outside the engine (benchmarks, tests)
// sets it itself. Other targets keep their mode: there it does nothing.
#pragma once

#include "core/base/Types.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#include <xmmintrin.h>
#define VX_HAVE_FLUSH_TO_ZERO 1
#else
#define VX_HAVE_FLUSH_TO_ZERO 0
#endif

namespace vx {

class FlushToZero {
public:
    explicit FlushToZero(bool on = true) {
#if VX_HAVE_FLUSH_TO_ZERO
        saved = _mm_getcsr();
        u32 mode = on ? (saved | kFlushBits) : (saved & ~kFlushBits);
        if (mode != saved) _mm_setcsr(mode);
#else
        (void)on;
#endif
    }
    ~FlushToZero() {
#if VX_HAVE_FLUSH_TO_ZERO
        if (_mm_getcsr() != saved) _mm_setcsr(saved);
#endif
    }
    FlushToZero(const FlushToZero&) = delete;
    FlushToZero& operator=(const FlushToZero&) = delete;

private:
#if VX_HAVE_FLUSH_TO_ZERO
    // MXCSR bit 15: flush to zero; bit 6: denormals are zero.
    static constexpr u32 kFlushBits = (1u << 15) | (1u << 6);
    u32 saved;
#endif
};

}  // namespace vx
