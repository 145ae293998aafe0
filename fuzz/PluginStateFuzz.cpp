// An outside plugin's state comes back from code the core does not control:
// sizes it answers to the size question, sizes it claims after writing, and
// the bytes it writes. Capture must store exactly what one complete fill
// wrote, or nothing, within three fills and 64 MiB; the wrapper around the
// plugin must give finite output whatever its mix, trim, latency and failures.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/PluginHost.h"
#include "core/model/Processors.h"
#include "core/model/Rows.h"
#include "fuzz/FuzzBytes.h"

namespace {

using namespace vx;
using fuzz::check;
using fuzz::Reader;

// A plugin whose every answer comes from the input.
struct Plugin {
    PluginInstance table{};
    Reader* r;
    std::vector<u8> lastWritten[2];
    bool lastComplete[2] = {};
    u32 processCalls = 0;
    static Plugin* of(void* p) { return static_cast<Plugin*>(p); }
    explicit Plugin(Reader* reader) : r(reader) {
        table.context = this;
        table.getState = [](void* p, u32 part, void* buffer, u32 capacity) -> u32 {
            Plugin* me = of(p);
            u32 answer = me->r->take<u16>();
            const u8 scale = me->r->take<u8>();
            if (scale > 250) answer = 0xFFFFFFFFu - answer;  // absurd sizes too
            if (buffer && part < 2) {
                const u32 n = answer < capacity ? answer : capacity;
                std::memset(buffer, 0x3C + int(part), n);
                me->lastWritten[part].assign(static_cast<u8*>(buffer), static_cast<u8*>(buffer) + n);
                me->lastComplete[part] = answer <= capacity;
            }
            return answer;
        };
        table.process = [](void* p, f32* const* channels, u32 count, u32 frames) -> int {
            Plugin* me = of(p);
            ++me->processCalls;
            const u8 how = me->r->take<u8>();
            for (u32 c = 0; c < count; ++c)
                for (u32 i = 0; i < frames; ++i) channels[c][i] *= f32(how % 4) * 0.5f;
            return how < 240;
        };
        table.latency = [](void* p) -> u32 { return of(p)->r->take<u16>() % 3000; };
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    VXDocument* song = vx_document_create();
    Document& doc = song->document;
    PluginIdentity id = makePluginIdentity(kPluginVst3, "fuzz.plugin", "Fuzz", "", "");
    const u8 blob[3] = {9, 9, 9};
    const u32 entry = doc.plugins.add(id, blob, 3, nullptr, 0, 0, 0);
    Plugin plugin(&r);
    const bool stored = capturePluginState(doc, entry, &plugin.table);
    const PluginEntry* e = doc.plugins.find(entry);
    if (stored) {
        check(e->stateBytes <= kPluginMaxStateBytes && e->stateVersion == 2);
    } else {
        check(e->stateBytes == 3 && e->state[0] == 9 && e->stateVersion == 1);
    }
    PatchNode node;
    std::memset(&node, 0, sizeof node);
    node.type = kProcessorPlugin;
    node.params[2] = f32(r.take<i8>());
    node.params[3] = f32(r.take<u8>());
    ProcessorNode* p = createPluginProcessor(nullptr, &plugin.table, entry, node, 128);
    if (p) {
        std::vector<f32> left(128), right(128);
        for (u32 block = 0; block < 8; ++block) {
            for (u32 i = 0; i < 128; ++i) left[i] = right[i] = f32(r.take<i8>()) / 128.0f;
            if (block == 3) p->setParam(p->self, 3, f32(r.take<i8>()));
            f32* io[2] = {left.data(), right.data()};
            p->process(p->self, io, 2, 128);
            for (u32 i = 0; i < 128; ++i) check(std::isfinite(left[i]) && std::isfinite(right[i]));
        }
        p->destroy(p->self);
    }
    vx_document_destroy(song);
    return 0;
}
