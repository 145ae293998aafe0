// Stream files are whatever a kit names on disk: the streamer's RIFF/WAVE
// chunk walk and its FLAC decoding (open, seek to a frame, read) must stop
// at damage without reading outside the stream file's byte range, and never
// run more than a ring's length ahead of the reader.
//
// Input: four bytes of settings (ring channels and pick, the first frame,
// bytes of padding before the audio file), then the file itself. The file is
// written once per run to a private temporary path, packed between padding,
// and streamed through a small streamer; the same bytes also go straight to
// the FLAC adapter from memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/audio/instruments/Streamer.h"
#include "core/io/FlacDecode.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Memory {
    const uint8_t* bytes;
    vx::u64 size, position;
};

vx::u64 memoryRead(void* user, vx::u8* buffer, vx::u64 n) {
    auto* m = static_cast<Memory*>(user);
    vx::u64 left = m->size - m->position;
    if (n > left) n = left;
    std::memcpy(buffer, m->bytes + m->position, n);
    m->position += n;
    return n;
}
bool memorySeek(void* user, vx::u64 offset) {
    auto* m = static_cast<Memory*>(user);
    if (offset > m->size) return false;
    m->position = offset;
    return true;
}
vx::u64 memoryTell(void* user) { return static_cast<Memory*>(user)->position; }

const std::string& scratchPath() {
    static const std::string path = "/tmp/kivo-streamfuzz-" + std::to_string(getpid());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t settings = data[0];
    const vx::u64 first = vx::u64(data[1]) * 97;
    const vx::u32 padding = data[2] % 16;
    const vx::u8 pick = data[3] & 0x80 ? 255 : data[3] % 20;
    const uint8_t* file = data + 4;
    const vx::u64 fileSize = size - 4;

    // From memory: open, seek, read in pieces.
    Memory memory{file, fileSize, 0};
    vx::FlacSource source{&memory, memoryRead, memorySeek, memoryTell, fileSize};
    if (vx::FlacStream* flac = vx::flacStreamOpen(source, nullptr)) {
        const vx::u32 channels = vx::flacStreamChannels(flac);
        check(channels >= 1 && channels <= 8);
        static std::vector<float> out(4096 * 8);
        if (vx::flacStreamSeek(flac, first)) {
            for (int pass = 0; pass < 8; ++pass) {
                vx::u32 got = vx::flacStreamRead(flac, out.data(), 1 + (pass * 1231) % 4096);
                check(got <= 4096);
                if (got == 0) break;
            }
        }
        vx::flacStreamClose(flac);
    }

    // From a file: packed between padding, streamed through a ring of 512 frames.
    {
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(scratchPath().c_str(), "wb"), std::fclose);
        if (!out) return 0;
        std::string pad(padding, '\xA5');
        std::fwrite(pad.data(), 1, pad.size(), out.get());
        std::fwrite(file, 1, fileSize, out.get());
        std::fwrite("RIFFfLaCdata", 1, 12, out.get());  // bytes past the range must never be read
    }
    constexpr vx::u32 kRing = 512;
    static std::vector<vx::i16> ring(kRing * 2);
    static std::vector<float> decode(vx::kStreamDecodeFloats);
    std::unique_ptr<vx::StreamSlot[]> slots(new vx::StreamSlot[1]);
    vx::StreamSlot& slot = slots[0];
    std::memset(static_cast<void*>(&slot), 0, sizeof slot);
    slot.state.store(vx::kStreamFree);
    slot.ring = ring.data();
    vx::Streamer streamer{};
    streamer.slotCount = 1;
    streamer.ringFrames = kRing;
    streamer.slots = slots.get();
    streamer.decodeBuffer = decode.data();

    vx::StreamFile stream{};
    std::strncpy(stream.path, scratchPath().c_str(), sizeof stream.path - 1);
    stream.offset = padding;
    stream.size = fileSize;
    stream.channelPick = pick;
    stream.gain = (settings & 4) ? 0.5f : 1.0f;
    const vx::u64 count = 3000;
    vx::u32 s = vx::streamOpen(&streamer, &stream, first, count, (settings & 1) ? 2 : 1);
    check(s == 0);
    for (int round = 0; round < 12; ++round) {
        vx::streamerFill(&streamer);
        vx::u64 end = vx::streamEnd(&streamer, s);
        check(end >= first && end <= first + count);
        check(end <= slot.released.load() + kRing);
        check(slot.position <= fileSize);
        vx::streamRelease(&streamer, s, end);
        if (slot.done || end == first + count) break;
    }
    vx::streamClose(&streamer, s);
    vx::streamerWork(&streamer);
    check(slot.state.load() == vx::kStreamFree);
    check(slot.handle == nullptr && slot.flac == nullptr);
    return 0;
}
