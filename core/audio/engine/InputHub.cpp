// The process-wide input hub: live audio from the embedding application's
// input thread to the audio thread, without locks.
#include "core/audio/engine/LiveInput.h"

namespace vx {
namespace {

// The ring length is a power of two, so masking with 65535 equals taking the remainder: sample
// 65536 lands in slot 0.
constexpr u32 kInputMask = kInputRingSamples - 1;
constexpr u32 kStampTries = 8;

InputHub gInputHub;

}  // namespace

InputHub& inputHub() {
    // The static's initialiser runs the reset exactly once, even when two threads make the first
    // call together.
    static const bool made = (gInputHub.reset(), true);
    (void)made;
    return gInputHub;
}

void InputHub::reset() {
    for (std::atomic<f32>& s : ring) s.store(0, std::memory_order_relaxed);
    written.store(0, std::memory_order_release);
    stamp.publish(InputStamp{0, 0});
    rate = 48000;
    latencyMs = 0;
}

void InputHub::write(const f32* samples, u32 count) {
    u64 w = written.load(std::memory_order_relaxed);
    for (u32 i = 0; i < count; ++i) ring[(w + i) & kInputMask].store(samples[i], std::memory_order_relaxed);
    written.store(w + count, std::memory_order_release);
}

void InputHub::setStamp(f64 hostTime, u64 index) { stamp.publish(InputStamp{hostTime, index}); }

u32 InputHub::read(u64 from, f32* out, u32 n, f64* time) const {
    const u64 c = written.load(std::memory_order_acquire);
    u64 start = from;
    // Staying within the newest half leaves the writer room to move on: with 100000 written, a
    // read from 0 starts at 67232.
    if (c > kInputReadable && start < c - kInputReadable) start = c - kInputReadable;
    u32 count = start >= c ? 0 : (c - start < n ? u32(c - start) : n);
    for (u32 i = 0; i < count; ++i) out[i] = ring[(start + i) & kInputMask].load(std::memory_order_relaxed);
    if (time) {
        InputStamp s{0, 0};
        if (!stamp.tryRead(&s, kStampTries)) s = InputStamp{0, 0};
        // The stamp may belong to another sample, so the distance becomes seconds: 480 samples
        // past it at 48,000 adds 0.01 s.
        const f64 r = rate > 0 ? rate : 48000.0;
        *time = s.hostTime + (f64(start) - f64(s.index)) / r - latencyMs / 1000.0;
    }
    return count;
}

}  // namespace vx
