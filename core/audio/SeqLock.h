// SeqLock: one writer publishes a small record that readers on other threads
// copy without locking. The writer makes the sequence odd, stores the record,
// and makes it even again; a reader retries while the sequence is odd or
// changed under it. The record travels as relaxed atomic words, so a reader
// racing the writer reads a torn copy it then throws away, never undefined
// behaviour. The writer never waits.
#pragma once

#include <atomic>
#include <cstring>
#include <type_traits>

#include "core/base/Types.h"

namespace vx {

template <class T>
struct SeqLock {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr u32 kWords = (sizeof(T) + 7) / 8;
    std::atomic<u32> sequence{0};
    std::atomic<u64> words[kWords] = {};

    // Writer thread only.
    void publish(const T& value) {
        u64 w[kWords] = {};
        std::memcpy(w, &value, sizeof value);
        u32 s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (u32 i = 0; i < kWords; ++i) words[i].store(w[i], std::memory_order_relaxed);
        sequence.store(s + 2, std::memory_order_release);
    }
    // Any thread; `sequenceOut` (may be null) receives the even sequence read.
    T read(u32* sequenceOut = nullptr) const {
        for (;;) {
            u32 before = sequence.load(std::memory_order_acquire);
            if (before & 1) continue;
            u64 w[kWords];
            for (u32 i = 0; i < kWords; ++i) w[i] = words[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) != before) continue;
            T value;
            std::memcpy(&value, w, sizeof value);
            if (sequenceOut) *sequenceOut = before;
            return value;
        }
    }
    // Any thread: like `read`, but gives up after `attempts` tries that met
    // the writer; false then, and `out` holds nothing usable.
    bool tryRead(T* out, u32 attempts) const {
        for (u32 k = 0; k < attempts; ++k) {
            u32 before = sequence.load(std::memory_order_acquire);
            if (before & 1) continue;
            u64 w[kWords];
            for (u32 i = 0; i < kWords; ++i) w[i] = words[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) != before) continue;
            std::memcpy(out, w, sizeof *out);
            return true;
        }
        return false;
    }
};

}  // namespace vx
