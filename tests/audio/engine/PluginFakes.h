// A plugin host for the tests: plugins that scale their input, report a
// latency, fail a block, take a set time per block on a clock the test owns,
// and keep a state whose size the test sets (and may grow between the size
// question and the fill). Nothing sleeps: a slow block moves the fake clock.
#pragma once

#include <cstring>
#include <vector>

#include "core/audio/engine/PluginHost.h"
#include "core/model/PluginGuard.h"

namespace vx {
namespace test {

struct FakePlugin {
    PluginInstance table{};
    f32 gain = 2.0f;          // output = input x gain
    u32 latency = 0;
    i32 failBlock = -1;       // process returns 0 on this block
    f64 blockSeconds = 0;     // time one block takes on the fake clock
    std::vector<f64> blockTimes;  // per block, overriding blockSeconds
    u32 blocks = 0;
    u32 stateSize = 0;        // size answered to the size question
    u32 growBy = 0;           // each fill writes this much more than asked
    bool growForever = false;
    u32 fills = 0;
    u32 changeCount = 0;
    u32 stateLoads = 0;
    bool offline = false;
    bool* destroyed = nullptr;
    bool ownedByTest = true;

    static FakePlugin* of(void* p) { return static_cast<FakePlugin*>(p); }
    static u64& now() {
        static u64 ns = 1000000000ull;
        return ns;
    }
    static u64 clock() { return now(); }

    FakePlugin() {
        table.context = this;
        table.process = [](void* p, f32* const* channels, u32 count, u32 frames) -> int {
            FakePlugin* f = of(p);
            u32 block = f->blocks++;
            f64 spent = block < f->blockTimes.size() ? f->blockTimes[block] : f->blockSeconds;
            now() += u64(spent * 1e9);
            if (i32(block) == f->failBlock) return 0;
            for (u32 c = 0; c < count; ++c)
                for (u32 i = 0; i < frames; ++i) channels[c][i] *= f->gain;
            return 1;
        };
        table.latency = [](void* p) { return of(p)->latency; };
        table.getState = [](void* p, u32 part, void* buffer, u32 capacity) -> u32 {
            FakePlugin* f = of(p);
            if (part != 0) return 0;
            if (!buffer) return f->stateSize;
            ++f->fills;
            u32 want = f->stateSize + f->growBy * (f->growForever ? f->fills : 1);
            if (want > capacity) {
                if (!f->growForever) f->stateSize = want, f->growBy = 0;
                return want;
            }
            std::memset(buffer, 0x5A, want);
            return want;
        };
        table.setState = [](void* p, const void*, u32, const void*, u32) { ++of(p)->stateLoads; };
        table.changes = [](void* p) { return of(p)->changeCount; };
        table.setOffline = [](void* p, bool offline) { of(p)->offline = offline; };
        table.destroy = [](void* p) {
            FakePlugin* f = of(p);
            if (f->destroyed) *f->destroyed = true;
            if (!f->ownedByTest) delete f;
        };
    }
};

// The host: every plugin it makes copies `model`; `refuse` makes create fail
// with `status`.
struct FakeHost {
    PluginHost table{};
    FakePlugin model;
    bool refuse = false;
    u8 status = 0;
    u32 made = 0;
    std::vector<FakePlugin*> plugins;  // made and alive

    FakeHost() {
        table.context = this;
        table.create = [](void* h, const PluginIdentity*, const void*, u32, const void*, u32, double, u32, bool offline,
                          u8* status) -> PluginInstance* {
            auto* host = static_cast<FakeHost*>(h);
            if (host->refuse) {
                if (host->status) *status = host->status;
                return nullptr;
            }
            auto* f = new FakePlugin;
            f->gain = host->model.gain;
            f->latency = host->model.latency;
            f->offline = offline;
            f->ownedByTest = false;
            ++host->made;
            return &f->table;
        };
    }
};

// Installs a host and the fake clock for one test, with the watchdog polled
// only by hand; takes everything back at the end.
struct HostScope {
    FakeHost host;
    HostScope() {
        pluginWatchdogSetManual(true);
        pluginSetClock(FakePlugin::clock);
        installPluginHost(&host.table);
    }
    ~HostScope() {
        installPluginHost(nullptr);
        pluginSetClock(nullptr);
    }
};

}  // namespace test
}  // namespace vx
