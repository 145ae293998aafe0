// Convolver: a mono signal through a finite impulse response with no latency,
// one block or one sample at a time, on the audio thread.
//
// The response is split three ways. Taps 0-127 are applied directly in the
// time domain; taps 128-8191 in uniform partitions of 128 taps over 256-point
// FFTs (overlap-save), one block of 128 samples behind, which the direct part
// covers; taps from 8192 on by a `FarConvolver` in partitions of 1,024 taps
// over 2,048-point FFTs, whose partition products are spread evenly over each
// block so no single audio block carries them all. The output is the exact
// convolution, sample-accurate from the first sample.
//
// Spectra of real signals are conjugate-symmetric, so the partition products
// run over the non-negative frequencies only and the rest is mirrored.
//
// Memory: everything from the `Allocator` given to `reserve`/`init`; `load`,
// `process` and `reset` never allocate, so a response can be swapped while
// audio runs (up to the reserved capacity). One thread at a time.
#pragma once

#include "core/audio/dsp/Fft.h"
#include "core/base/Types.h"

namespace vx {

struct Allocator;

// The far part: partitions of `kBlock` taps from tap `from` (a multiple of
// kBlock, at least two blocks) on. Made by `Convolver::init` only.
struct FarConvolver {
    static constexpr u32 kBlock = 1024;
    static constexpr u32 kBins = kBlock + 1;  // non-negative frequencies of 2·kBlock points

    Allocator* alloc;
    Fft fft;          // 2·kBlock points
    u32 delay;        // D = from / kBlock
    u32 partitions;   // P
    u32 ringSize;     // C = D + P
    u32 position;     // in the current block
    u32 done;         // partitions accumulated for this block
    u32 newest;       // ring slot of the newest input spectrum
    f32* spectra;     // P × kBins complex
    f32* ring;        // C × kBins complex
    f32* work;        // 2·kBlock complex
    f32* accumulator; // kBins complex
    f32* input;       // 2·kBlock: previous block, current block
    f32* output;      // kBlock: the far output of the current block

    // Stops the program unless `from` is a multiple of kBlock and at least two
    // blocks. False when `from` is not below `count` or memory ran out (what
    // was taken stays attached for `destroy`).
    bool init(Allocator* alloc, const float* response, unsigned count, unsigned from);
    // Adds the far part of the convolution of `in` to `out`.
    void process(const float* in, float* out, unsigned n);
    // Adds partition k's product to the accumulator.
    void accumulate(unsigned k);
    // At a block's end: the next output block, then the newest input spectrum.
    void turn();
    void reset();
    // Frees what init took; harmless twice.
    void destroy();
};

struct Convolver {
    static constexpr u32 kDirect = 128;     // taps applied in the time domain
    static constexpr u32 kPart = 128;       // taps per near partition
    static constexpr u32 kNearTaps = 8192;  // direct and near partitions together
    static constexpr u32 kMaxParts = (kNearTaps - 1) / kPart;  // 63
    static constexpr u32 kSize = 2 * kPart;                    // FFT points
    static constexpr u32 kBins = kPart + 1;                    // non-negative frequencies

    Allocator* alloc;
    Fft fft;              // kSize points, made only when partitions are reserved
    u32 taps;             // loaded
    u32 reserved;         // partitions P
    u32 used;             // partitions in use
    f32 direct[kDirect];  // the first taps
    // The last 127 input samples, then room for a block of up to 128 more.
    f32 line[2 * kDirect - 1];
    f32* spectra;      // P × kSize complex
    f32* delayLine;    // P × kSize complex: input spectra, newest at `newest`
    f32* accumulator;  // kSize complex
    u32 newest;
    f32 block[3 * kPart];  // previous input, current input, partitioned output
    u32 position;
    FarConvolver* far;

    // Zeroes the object; up to 128 taps takes nothing, otherwise room for
    // min(taps, 8192) taps. False when memory ran out.
    bool reserve(Allocator* alloc, unsigned taps);
    // Loads a response (cut to the reserved capacity) without touching the
    // signal state; no allocation.
    void load(const float* response, unsigned count);
    // reserve + load, and a far part beyond 8192 taps.
    bool init(Allocator* alloc, const float* response, unsigned count);
    // Convolves in place.
    void process(float* samples, unsigned n);
    // The direct and near partitioned parts only.
    void processNear(float* samples, unsigned n);
    // Clears the signal state; the response stays.
    void reset();
    // Takes `from`'s signal state (input history, partition spectra, output
    // block), so both continue alike; the response and the memory stay this
    // one's. Both reserved alike with the same response loaded, and neither
    // with a far part. No allocation.
    void copySignal(const Convolver& from);
    // Frees everything; harmless on a zeroed or destroyed convolver.
    void destroy();
};

}  // namespace vx
