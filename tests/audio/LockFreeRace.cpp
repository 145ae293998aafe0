// The lock-free pieces between the engine's two threads, run under
// ThreadSanitizer in a small program of their own (scripts/test builds it
// apart from the other tests, so that build stays short): the command ring
// from a control thread to an audio thread, the retire path back (objects
// handed over, each replaced one coming back through a ring of 64 and a
// deferred list of 8, and only handed over while all that is out fits), and
// the clock's sequence lock read while it is written. Exits non-zero on the
// first wrong value; ThreadSanitizer reports any race.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/audio/SeqLock.h"
#include "core/audio/SpscRing.h"
#include "core/audio/engine/LiveInput.h"

namespace {

using namespace vx;

int gFailures = 0;

void check(bool ok, const char* what) {
    if (!ok && gFailures++ < 10) std::fprintf(stderr, "lockfree_race: %s\n", what);
}

struct Item {
    u32 kind;
    u32 sequence;
    f64 value;
    void* pointer;
};

void commandRing() {
    SpscRing ring;
    ring.init(nullptr, sizeof(Item), 256);
    constexpr u32 kCount = 100000;
    std::thread audio([&] {
        Item got;
        for (u32 expect = 1; expect <= kCount;) {
            if (!ring.pop(&got)) continue;
            check(got.sequence == expect && got.value == expect * 0.5, "command out of order");
            ++expect;
        }
    });
    for (u32 i = 1; i <= kCount;) {
        Item c{1, i, i * 0.5, nullptr};
        if (ring.push(&c)) ++i;
    }
    audio.join();
    ring.destroy();
}

// Objects go over one at a time (as instruments, patches and snapshots do);
// the audio side retires the one each replaces, through the ring when it has
// room and the deferred list when not, flushing that list at each block.
void retirePath() {
    SpscRing handOver, retired;
    handOver.init(nullptr, sizeof(Item), 256);
    retired.init(nullptr, sizeof(Item), 64);
    constexpr u32 kObjects = 30000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        Item deferred[8];
        u32 deferredCount = 0;
        u64* installed = nullptr;
        for (;;) {
            u32 flushed = 0;
            while (flushed < deferredCount && retired.push(&deferred[flushed])) ++flushed;
            for (u32 i = flushed; i < deferredCount; ++i) deferred[i - flushed] = deferred[i];
            deferredCount -= flushed;
            Item c;
            bool any = false;
            while (handOver.pop(&c)) {
                any = true;
                Item back{3, 0, 0, installed};
                installed = static_cast<u64*>(c.pointer);
                check(installed && *installed == c.sequence, "object arrived whole");
                if (!retired.push(&back)) {
                    check(deferredCount < 8, "the deferred list overflowed");
                    if (deferredCount < 8) deferred[deferredCount++] = back;
                }
            }
            if (!any && done.load(std::memory_order_acquire) && deferredCount == 0) break;
        }
        Item last{3, 0, 0, installed};
        while (!retired.push(&last)) {
        }
    });
    u64 handed = 0, back = 0;
    u32 sent = 0;
    Item r;
    while (sent < kObjects) {
        while (retired.pop(&r)) {
            delete static_cast<u64*>(r.pointer);
            ++back;
        }
        if (handed - back >= 64 + 8) continue;
        Item c{7, sent + 1, 0, new u64(sent + 1)};
        if (!handOver.push(&c)) {
            delete static_cast<u64*>(c.pointer);
            continue;
        }
        ++handed;
        ++sent;
    }
    done.store(true, std::memory_order_release);
    // One more comes back than was handed: the last installed one.
    while (back < handed + 1) {
        if (retired.pop(&r)) {
            delete static_cast<u64*>(r.pointer);
            ++back;
        }
    }
    audio.join();
    check(back == handed + 1, "every object came back");
    handOver.destroy();
    retired.destroy();
}

struct Clock {
    u32 sequence;
    f64 a, b;
    u64 c, d;
};

void clockSeqLock() {
    SeqLock<Clock> lock;
    constexpr u32 kWrites = 60000;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        u32 reads = 0;
        while (!stop.load(std::memory_order_acquire) || reads == 0) {
            Clock c = lock.read();
            check(c.a == f64(c.c) && c.b == f64(c.d) && c.c == c.d, "a torn clock was read");
            ++reads;
        }
    });
    for (u32 i = 0; i < kWrites; ++i) lock.publish(Clock{0, f64(i), f64(i), i, i});
    stop.store(true, std::memory_order_release);
    reader.join();
}

// Live audio input: an input thread writes numbered samples and stamps them
// while the audio side reads behind it (never more than half the readable
// span behind, as a real-time reader keeps up); every sample read is the one
// written at its index, and every stamp read is whole.
void inputHubRing() {
    InputHub& hub = inputHub();
    hub.reset();
    constexpr u64 kSamples = 1000000;
    std::atomic<u64> readUpTo{0};
    std::thread reader([&] {
        f32 got[512];
        u64 cursor = 0;
        while (cursor < kSamples) {
            f64 time = 0;
            u32 n = hub.read(cursor, got, 512, &time);
            for (u32 i = 0; i < n; ++i) check(got[i] == f32((cursor + i) % 65521), "a sample read is not the one written");
            const f64 off = time - f64(cursor) / 48000;
            check(n == 0 || (off < 1e-9 && off > -1e-9), "a torn stamp was read");
            cursor += n;
            readUpTo.store(cursor, std::memory_order_release);
        }
    });
    f32 chunk[256];
    for (u64 at = 0; at < kSamples; at += 256) {
        while (at - readUpTo.load(std::memory_order_acquire) > kInputReadable / 2) std::this_thread::yield();
        for (u32 i = 0; i < 256; ++i) chunk[i] = f32((at + i) % 65521);
        hub.setStamp(f64(at) / 48000, at);
        hub.write(chunk, 256);
    }
    reader.join();
}

}  // namespace

int main() {
    commandRing();
    retirePath();
    clockSeqLock();
    inputHubRing();
    if (gFailures) return 1;
    std::printf("lockfree_race: command ring, retire path, clock and input hub passed\n");
    return 0;
}
