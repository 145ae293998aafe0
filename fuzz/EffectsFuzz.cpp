// A song's effect settings and the audio that reaches an effect come from
// anywhere (song files, automation, recordings): each built-in effect, made
// from any parameter bit patterns and fed any finite samples in blocks of any
// size, with parameter changes and triggers between blocks, must give finite
// output, allocate nothing while it runs and give back every byte.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/audio/engine/PatchGraph.h"
#include "core/base/Allocator.h"
#include "core/model/Processors.h"
#include "core/model/Rows.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr vx::u8 kTypes[] = {1, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 24, 25, 26};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    float f32() {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= uint32_t(byte()) << (8 * i);
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    bool more() const { return at < size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    vx::u8 type = kTypes[in.byte() % sizeof kTypes];
    const double rates[] = {44100, 48000, 22050, 96000, 8000};
    double rate = rates[in.byte() % 5];
    vx::u32 channels = 1 + in.byte() % 2;
    const vx::ProcessorInfo* info = vx::processorInfo(type);
    vx::PatchNode node{};
    vx::initNode(&node, type);
    vx::u8 given = in.byte() % (info->paramCount + 1);
    for (vx::u8 i = 0; i < given; ++i) node.params[in.byte() % info->paramCount] = in.f32();

    vx::AllocatorStats before = vx::defaultAllocatorStats();
    vx::ProcessorNode* effect = vx::createProcessor(nullptr, rate, node);
    check(effect != nullptr);
    vx::SongPosition position{0, 120, 1, 0};
    if (in.byte() & 1) effect->position = &position;
    static float buffers[2][1024];
    for (int block = 0; block < 64 && in.more(); ++block) {
        uint8_t command = in.byte();
        if (command & 1) effect->setParam(effect->self, in.byte() % (info->paramCount + 2), in.f32());
        if ((command & 2) && effect->trigger) effect->trigger(effect->self, in.byte(), in.byte(), in.f32());
        if (command & 4) effect->reset(effect->self);
        position.beats += 0.5;
        position.gridCounter += command >> 6;
        vx::u32 frames = 1 + in.byte() * 4;
        for (vx::u32 c = 0; c < 2; ++c)
            for (vx::u32 i = 0; i < frames; ++i) {
                int16_t s = int16_t(in.byte() | (in.byte() << 8));
                buffers[c][i] = float(s) / 16384.0f;  // up to ±2, louder than full scale
            }
        float* io[2] = {buffers[0], buffers[1]};
        vx::u64 made = vx::defaultAllocatorStats().allocationsEver;
        effect->process(effect->self, io, channels, frames);
        check(vx::defaultAllocatorStats().allocationsEver == made);
        for (vx::u32 c = 0; c < channels; ++c)
            for (vx::u32 i = 0; i < frames; ++i) check(std::isfinite(buffers[c][i]));
        if (effect->reading) check(std::isfinite(effect->reading(effect->self)));
    }
    effect->destroy(effect->self);
    vx::AllocatorStats after = vx::defaultAllocatorStats();
    check(after.liveBytes == before.liveBytes && after.liveBlocks == before.liveBlocks);
    return 0;
}
