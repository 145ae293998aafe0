/*
 * Convolves a running signal with a response, in place and without added delay, by splitting the
 * response in time. The earliest taps are summed directly, the next go through an FFT overlap-save
 * stage, and those from kNearTaps on go to a FarConvolver, which spreads its spectrum products
 * over each block. Convolver::process keeps a copy of the input, lets processNear overwrite the
 * samples, then has the far stage add its share. A successful reserve or init has to come before
 * load and processing.
 */
#include "core/audio/dsp/Convolver.h"

#include <cstring>

#include "core/audio/dsp/Simd.h"
#include "core/base/Allocator.h"
#include "core/base/Assert.h"

namespace vx {

namespace {

// Zero-filled, so signal histories start as silence. Gives null when the allocation fails.
f32* takeFloats(Allocator* alloc, u64 count) {
    auto* p = static_cast<f32*>(allocBytes(alloc, count * sizeof(f32), 16));
    if (p) std::memset(p, 0, count * sizeof(f32));
    return p;
}

// The count must be the one given to takeFloats. Nulling the pointer lets a second destroy() pass
// over the buffer.
void giveFloats(Allocator* alloc, f32*& p, u64 count) {
    if (p) freeBytes(alloc, p, count * sizeof(f32));
    p = nullptr;
}

#if defined(__x86_64__)
// Four complex products at a time. Each lane does what the plain loop does:
// the real part ar·br − ai·bi, the imaginary part ai·br + ar·bi (the same sum
// as ar·bi + ai·br, addition being commutative to the bit), then the add.
__attribute__((target("avx"))) u32 multiplyAddAvx(f32* __restrict acc, const f32* __restrict a,
                                                  const f32* __restrict b, u32 bins) {
    u32 k = 0;
    for (; k + 4 <= bins; k += 4) {
        __m256 va = _mm256_loadu_ps(a + 2 * k);
        __m256 vb = _mm256_loadu_ps(b + 2 * k);
        __m256 straight = _mm256_mul_ps(va, _mm256_moveldup_ps(vb));                         // ar·br, ai·br
        __m256 crossed = _mm256_mul_ps(_mm256_permute_ps(va, 0xB1), _mm256_movehdup_ps(vb));  // ai·bi, ar·bi
        // addsub subtracts in the even lanes and adds in the odd ones, so the real and imaginary
        // parts land interleaved again.
        __m256 product = _mm256_addsub_ps(straight, crossed);
        _mm256_storeu_ps(acc + 2 * k, _mm256_add_ps(_mm256_loadu_ps(acc + 2 * k), product));
    }
    // A multiple of four; multiplyAdd's plain loop carries on from this bin.
    return k;
}
#endif

// acc[k] += a[k] · b[k] over `bins` complex values (interleaved).
void multiplyAdd(f32* __restrict acc, const f32* __restrict a, const f32* __restrict b, u32 bins) {
    u32 k = 0;
#if defined(__x86_64__)
    if (cpuHasAvx()) k = multiplyAddAvx(acc, a, b, bins);
#endif
    for (; k < bins; ++k) {
        f32 ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        acc[2 * k] += ar * br - ai * bi;
        acc[2 * k + 1] += ar * bi + ai * br;
    }
}

// Fills bins n/2+1 .. n-1 of an n-point spectrum of a real signal from the
// conjugates of bins 1 .. n/2-1.
void mirror(f32* spectrum, u32 n) {
    // For n = 8, k runs from 1 to 3 and fills bins 7, 6 and 5. Bins 0 and 4 have no partner and
    // stay as they are.
    for (u32 k = 1; k < n / 2; ++k) {
        spectrum[2 * (n - k)] = spectrum[2 * k];
        spectrum[2 * (n - k) + 1] = -spectrum[2 * k + 1];
    }
}

// The spectrum of `count` taps (at most n/2) zero-padded to n real points.
void tapSpectrum(const Fft& fft, const float* taps, u32 count, f32* out) {
    // The padding is what overlap-save rests on: with at most n/2 taps, outputs n/2 to n − 1 of
    // the circular product do not wrap round, and those are the ones the callers keep.
    std::memset(out, 0, u64(fft.n) * 2 * sizeof(f32));
    for (u32 i = 0; i < count; ++i) out[2 * i] = taps[i];
    fft.forward(out);
}

// The direct part of `count` outputs: y[s] = Σ h[m] · line[127 + s − m] over
// the 128 taps. Each output is one running sum in tap order, whatever the
// width the machine runs it at, so every path gives the same bits. A sum is a
// chain of dependent additions; many outputs are carried side by side (eight
// vector accumulators) so the chains overlap instead of waiting on each other.
constexpr u32 kTaps = 128;

// The line must hold 127 + count samples, oldest first: output 0 reads line[127] for tap 0 back to
// line[0] for tap 127.
void directPlain(const f32* __restrict h, const f32* __restrict line, u32 from, u32 count, f32* __restrict y) {
    u32 s = from;
    for (; s + 8 <= count; s += 8) {
        f32 acc[8] = {};
        for (u32 m = 0; m < kTaps; ++m) {
            const f32* src = line + 127 + s - m;
            for (u32 l = 0; l < 8; ++l) acc[l] += h[m] * src[l];
        }
        for (u32 l = 0; l < 8; ++l) y[s + l] = acc[l];
    }
    for (; s < count; ++s) {
        f32 acc = 0;
        for (u32 m = 0; m < kTaps; ++m) acc += h[m] * line[127 + s - m];
        y[s] = acc;
    }
}

#if defined(__x86_64__)
// 32 outputs in eight SSE accumulators (every x86-64 machine has SSE2).
u32 directSse(const f32* __restrict h, const f32* __restrict line, u32 count, f32* __restrict y) {
    u32 s = 0;
    for (; s + 32 <= count; s += 32) {
        __m128 acc[8];
        for (auto& a : acc) a = _mm_setzero_ps();
        for (u32 m = 0; m < kTaps; ++m) {
            const f32* src = line + 127 + s - m;
            __m128 tap = _mm_set1_ps(h[m]);
            for (u32 l = 0; l < 8; ++l) acc[l] = _mm_add_ps(acc[l], _mm_mul_ps(tap, _mm_loadu_ps(src + 4 * l)));
        }
        for (u32 l = 0; l < 8; ++l) _mm_storeu_ps(y + s + 4 * l, acc[l]);
    }
    return s;
}

// 64 outputs in eight AVX accumulators; multiply and add stay two steps
// (never fused), as on every other path.
__attribute__((target("avx"))) u32 directAvx(const f32* __restrict h, const f32* __restrict line, u32 count,
                                             f32* __restrict y) {
    u32 s = 0;
    for (; s + 64 <= count; s += 64) {
        __m256 acc[8];
        for (auto& a : acc) a = _mm256_setzero_ps();
        for (u32 m = 0; m < kTaps; ++m) {
            const f32* src = line + 127 + s - m;
            __m256 tap = _mm256_set1_ps(h[m]);
            for (u32 l = 0; l < 8; ++l)
                acc[l] = _mm256_add_ps(acc[l], _mm256_mul_ps(tap, _mm256_loadu_ps(src + 8 * l)));
        }
        for (u32 l = 0; l < 8; ++l) _mm256_storeu_ps(y + s + 8 * l, acc[l]);
    }
    return s;
}
#endif

void directBlock(const f32* __restrict h, const f32* __restrict line, u32 count, f32* __restrict y) {
    u32 s = 0;
#if defined(__x86_64__)
    // For 100 outputs AVX does 64, SSE the next 32 and the plain loop the last 4; without AVX, SSE
    // does 96. directSse counts from zero, so it gets shifted pointers and its answer is added to
    // s, while directPlain takes s as its starting index.
    if (cpuHasAvx()) s = directAvx(h, line, count, y);
    s += directSse(h, line + s, count - s, y + s);
#endif
    directPlain(h, line, s, count, y);
}

}  // namespace

// --- FarConvolver -------------------------------------------------------------------

bool FarConvolver::init(Allocator* allocator, const float* response, unsigned count, unsigned from) {
    // An input block has to be gathered in full, and its products are then spread over the
    // following block, so its first result is ready two blocks after it began. Taps earlier than
    // that would come too late.
    VX_ASSERT(from % kBlock == 0 && from >= 2 * kBlock);
    // Zeroing comes before any return, so after a failure destroy() finds null for each buffer
    // that was not obtained.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    alloc = orDefault(allocator);
    if (from >= count) return false;
    delay = from / kBlock;
    // Rounded up: two and a half blocks of taps make 3 partitions, the last one zero-padded.
    partitions = (count - from + kBlock - 1) / kBlock;
    // The oldest slot accumulate() asks for is ringSize − 3 behind the newest, so no block is
    // overwritten while still needed.
    ringSize = delay + partitions;
    if (!fft.init(alloc, 2 * kBlock)) return false;
    spectra = takeFloats(alloc, u64(partitions) * kBins * 2);
    ring = takeFloats(alloc, u64(ringSize) * kBins * 2);
    work = takeFloats(alloc, 4 * kBlock);
    accumulator = takeFloats(alloc, 2 * kBins);
    input = takeFloats(alloc, 2 * kBlock);
    output = takeFloats(alloc, kBlock);
    if (!spectra || !ring || !work || !accumulator || !input || !output) return false;
    for (u32 k = 0; k < partitions; ++k) {
        u32 start = from + k * kBlock;
        u32 length = count - start < kBlock ? count - start : kBlock;
        tapSpectrum(fft, response + start, length, work);
        // Taps are real, so the first kBins bins hold everything; mirror() rebuilds the others
        // before the inverse transform.
        std::memcpy(spectra + u64(k) * kBins * 2, work, kBins * 2 * sizeof(f32));
    }
    std::memset(work, 0, 4 * kBlock * sizeof(f32));
    return true;
}

// Adds partition k's share of the block that follows the one being gathered. The newest spectrum
// ends with the block before the current one, two blocks ahead of that output, hence the − 2: when
// from is 2 · kBlock, partition 0 reads age 0 and partition 3 reads age 3.
void FarConvolver::accumulate(unsigned k) {
    u32 age = (k + delay - 2) % ringSize;
    u32 slot = (ringSize + newest - age) % ringSize;
    multiplyAdd(accumulator, spectra + u64(k) * kBins * 2, ring + u64(slot) * kBins * 2, kBins);
}

// Closes a block. The finished sum must be turned into output first: the forward transform reuses
// work, and the next block's products must start from an empty accumulator and the new newest
// slot.
void FarConvolver::turn() {
    std::memcpy(work, accumulator, kBins * 2 * sizeof(f32));
    mirror(work, 2 * kBlock);
    fft.inverse(work);
    const f32 scale = 1.0f / f32(2 * kBlock);
    for (u32 i = 0; i < kBlock; ++i) output[i] = work[2 * (kBlock + i)] * scale;
    std::memset(accumulator, 0, kBins * 2 * sizeof(f32));
    done = 0;
    for (u32 i = 0; i < 2 * kBlock; ++i) {
        work[2 * i] = input[i];
        work[2 * i + 1] = 0;
    }
    fft.forward(work);
    newest = (newest + 1) % ringSize;
    std::memcpy(ring + u64(newest) * kBins * 2, work, kBins * 2 * sizeof(f32));
    // The block just gathered becomes the older half of the next transform.
    std::memcpy(input, input + kBlock, kBlock * sizeof(f32));
    position = 0;
}

// Adds to out instead of overwriting it. Chunks stop at block edges, so n may be any size.
void FarConvolver::process(const float* in, float* out, unsigned n) {
    u32 at = 0;
    while (at < n) {
        u32 chunk = kBlock - position;
        if (chunk > n - at) chunk = n - at;
        for (u32 j = 0; j < chunk; ++j) {
            out[at + j] += output[position + j];
            input[kBlock + position + j] = in[at + j];
        }
        position += chunk;
        at += chunk;
        // Spreads the products evenly instead of doing them all at the block's end: with 10
        // partitions, 5 are done by the middle of the block. At the end all must be done, as
        // turn() consumes the sum.
        u32 due = position == kBlock ? partitions : u32(u64(position) * partitions / kBlock);
        while (done < due) accumulate(done++);
        if (position == kBlock) turn();
    }
}

// The response's spectra stay loaded. work needs no clearing, because turn() rewrites it before
// reading it.
void FarConvolver::reset() {
    if (ring) std::memset(ring, 0, u64(ringSize) * kBins * 2 * sizeof(f32));
    if (accumulator) std::memset(accumulator, 0, kBins * 2 * sizeof(f32));
    if (input) std::memset(input, 0, 2 * kBlock * sizeof(f32));
    if (output) std::memset(output, 0, kBlock * sizeof(f32));
    position = done = newest = 0;
}

void FarConvolver::destroy() {
    if (!alloc) return;
    giveFloats(alloc, spectra, u64(partitions) * kBins * 2);
    giveFloats(alloc, ring, u64(ringSize) * kBins * 2);
    giveFloats(alloc, work, 4 * kBlock);
    giveFloats(alloc, accumulator, 2 * kBins);
    giveFloats(alloc, input, 2 * kBlock);
    giveFloats(alloc, output, kBlock);
    fft.destroy();
}

// --- Convolver ----------------------------------------------------------------------

bool Convolver::reserve(Allocator* allocator, unsigned count) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    alloc = orDefault(allocator);
    if (count <= kDirect) return true;
    u32 capped = count < kNearTaps ? count : kNearTaps;
    reserved = (capped - 1) / kPart;
    if (!fft.init(alloc, kSize)) return false;
    spectra = takeFloats(alloc, u64(reserved) * kSize * 2);
    delayLine = takeFloats(alloc, u64(reserved) * kSize * 2);
    accumulator = takeFloats(alloc, kSize * 2);
    return spectra && delayLine && accumulator;
}

// Allocates nothing, so a response can be replaced within the reserved room. A longer one is cut
// to fit, a null one gives silence, and the signal history is left as it is.
void Convolver::load(const float* response, unsigned count) {
    u32 capacity = kPart * reserved + kDirect;
    if (count > capacity) count = capacity;
    if (!response) count = 0;
    taps = count;
    for (u32 i = 0; i < kDirect; ++i) direct[i] = i < count ? response[i] : 0.0f;
    // With parts of 128, 300 taps give 2 partitions: taps 128 to 255, then the 44 from 256.
    // Subtracting 1 keeps an exact 256 from adding an empty one.
    used = count > kDirect ? (count - 1) / kPart : 0;
    for (u32 k = 0; k < used; ++k) {
        u32 start = kPart * (k + 1);
        u32 length = count - start < kPart ? count - start : kPart;
        tapSpectrum(fft, response + start, length, spectra + u64(k) * kSize * 2);
    }
}

bool Convolver::init(Allocator* allocator, const float* response, unsigned count) {
    if (!reserve(allocator, count)) return false;
    load(response, count);
    // load() has kept only what the near stage holds; the rest of the response goes to the far
    // stage.
    if (count <= kNearTaps) return true;
    far = allocItems<FarConvolver>(alloc, 1);
    if (!far) return false;
    if (!far->init(alloc, response, count, kNearTaps)) {
        far->destroy();
        freeBytes(alloc, far, sizeof(FarConvolver));
        far = nullptr;
        return false;
    }
    return true;
}

// block holds three parts in a row: the previous input, the input being gathered and the tail to
// add to it. The first two form one kSize transform, so they must stay adjacent.
void Convolver::processNear(float* samples, unsigned n) {
    f32* previous = block;
    f32* current = block + kPart;
    f32* out = block + 2 * kPart;
    f32 y[kDirect];
    for (u32 at = 0; at < n; at += kDirect) {
        u32 chunk = n - at < kDirect ? n - at : kDirect;
        f32* x = samples + at;
        // New samples go behind the kDirect − 1 past ones, which is where directBlock looks for
        // them; its fixed 127 requires kDirect to be 128.
        std::memcpy(line + kDirect - 1, x, chunk * sizeof(f32));
        directBlock(direct, line, chunk, y);
        // Keeps the last 127 samples for the next chunk. The ranges overlap when the chunk is
        // short, hence memmove.
        std::memmove(line, line + chunk, (kDirect - 1) * sizeof(f32));
        // Tests reserved, not used: where room exists, input is transformed even under a short
        // response, so a longer one loaded later finds its past signal.
        if (reserved == 0) {
            std::memcpy(x, y, chunk * sizeof(f32));
            continue;
        }
        for (u32 s = 0; s < chunk; ++s) {
            // The input must be saved before the next line overwrites it in place.
            current[position] = x[s];
            x[s] = y[s] + out[position];
            if (++position < kPart) continue;
            position = 0;
            newest = (newest + 1) % reserved;
            f32* spectrum = delayLine + u64(newest) * kSize * 2;
            for (u32 i = 0; i < kSize; ++i) {
                spectrum[2 * i] = block[i];
                spectrum[2 * i + 1] = 0;
            }
            fft.forward(spectrum);
            std::memset(accumulator, 0, kSize * 2 * sizeof(f32));
            for (u32 k = 0; k < used; ++k) {
                // Partition k starts at tap kPart · (k + 1), so for the coming part it needs the
                // input k parts before the newest. The direct sum covers the taps before kPart,
                // which is why nothing arrives late.
                u32 slot = (newest + reserved - k) % reserved;
                multiplyAdd(accumulator, spectra + u64(k) * kSize * 2, delayLine + u64(slot) * kSize * 2, kBins);
            }
            mirror(accumulator, kSize);
            fft.inverse(accumulator);
            const f32 scale = 1.0f / f32(kSize);
            for (u32 i = 0; i < kPart; ++i) out[i] = accumulator[2 * (kPart + i)] * scale;
            std::memcpy(previous, current, kPart * sizeof(f32));
        }
    }
}

void Convolver::process(float* samples, unsigned n) {
    if (!far) {
        processNear(samples, n);
        return;
    }
    // processNear overwrites its samples, and the far stage needs the input as it was.
    f32 dry[kPart];
    for (u32 at = 0; at < n; at += kPart) {
        u32 chunk = n - at < kPart ? n - at : kPart;
        std::memcpy(dry, samples + at, chunk * sizeof(f32));
        processNear(samples + at, chunk);
        far->process(dry, samples + at, chunk);
    }
}

void Convolver::reset() {
    std::memset(line, 0, sizeof(line));
    std::memset(block, 0, sizeof(block));
    position = newest = 0;
    if (delayLine) std::memset(delayLine, 0, u64(reserved) * kSize * 2 * sizeof(f32));
    if (far) far->reset();
}

// Gives this convolver the other's past input while keeping its own response. The reserved counts
// must match, as they set the delay line's size and the range of newest. The tail already computed
// in block comes along too, so the rest of the current part still carries the other response's
// tail.
void Convolver::copySignal(const Convolver& from) {
    VX_ASSERT(reserved == from.reserved && !far && !from.far);
    std::memcpy(line, from.line, sizeof(line));
    std::memcpy(block, from.block, sizeof(block));
    position = from.position;
    newest = from.newest;
    if (delayLine) std::memcpy(delayLine, from.delayLine, u64(reserved) * kSize * 2 * sizeof(f32));
}

// The sizes handed back are worked out from reserved, which must not have changed since reserve().
void Convolver::destroy() {
    if (!alloc) return;
    giveFloats(alloc, spectra, u64(reserved) * kSize * 2);
    giveFloats(alloc, delayLine, u64(reserved) * kSize * 2);
    giveFloats(alloc, accumulator, kSize * 2);
    fft.destroy();
    if (far) {
        far->destroy();
        freeBytes(alloc, far, sizeof(FarConvolver));
        far = nullptr;
    }
}

}  // namespace vx
