// Fft: the one fast Fourier transform of the core, an in-place complex
// transform of n single-precision points (n a power of two), stored
// interleaved (real, imaginary: 2n floats).
//
// Neither direction scales: forward then inverse multiplies the data by n, and
// every caller divides by n (or folds 1/n into its own factors) where it needs
// to. The convolvers, the cabinet synthesis, the beat tracker and the
// reference listener all rely on that.
//
// Memory: four tables from the `Allocator` given to `init` (cosines and
// sines of -2πj/n for j < n/2, computed in double precision and kept as f32,
// the bit-reversal permutation, and for n >= 16 the twiddles of the vector
// passes copied from the first two in the order those passes read them: under
// 8n bytes), 16-byte aligned, freed by `destroy`.
// Threads: the tables are read-only after `init`, so one `Fft` may transform
// different data on several threads at once. No allocation after `init`.
//
// The results are bit for bit those of the plain radix-2 decimation-in-time
// loop over these tables on every machine: the permutation is fused with the
// first two stages, later stages are fused in threes (a pair or two first
// where their number asks), and several butterflies run per vector
// instruction, but each element still takes the same multiplications and
// additions in the same order (no fused multiply-add).
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Allocator;

struct Fft {
    Allocator* alloc;
    u32 n;
    f32* cosines;  // n/2: cos(-2πj/n)
    f32* sines;    // n/2: sin(-2πj/n)
    u32* bitrev;   // n: j with its log2(n) low bits reversed
    f32* twiddles; // the vector passes' twiddles, interleaved (cos, sin) pairs

    // Null `alloc` means defaultAllocator(). False when a table could not be
    // allocated (those that were stay attached for `destroy`); never transform
    // with a failed Fft. n must be a power of two; n = 1 is the identity.
    bool init(Allocator* alloc, unsigned n);
    // Frees the tables with their sizes; harmless on a zeroed or destroyed Fft.
    void destroy();

    // X[k] = sum_j x[j] e^(-2πi jk/n), in place.
    void forward(float* data) const;
    // x[j] = sum_k X[k] e^(+2πi jk/n), in place, without the 1/n.
    void inverse(float* data) const;
};

// The shared routine: sign +1 forward, -1 inverse (the sine table is taken
// times the sign).
void transform(const Fft& fft, float* data, float sign);

}  // namespace vx
