// A streamer as an embedding application makes one (slots, rings, decode
// buffer), and RIFF/WAVE files written byte by byte, so the tests control
// every header field, damaged ones included.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/audio/instruments/Streamer.h"

namespace vx::test {

// Owns the memory a Streamer only points to, and builds WAVE files whose header may disagree with
// their data. A test writes the bytes from waveBytes to disk, describes them with streamFileOf,
// opens that in the rig's streamer and runs the passes itself. The destructor closes and settles
// open slots while the slots and rings still exist, so a worker thread must be joined before the
// rig goes. Copying is off because the copied pointers would lead into the other rig's storage.
struct StreamerRig {
    Streamer streamer{};
    std::unique_ptr<StreamSlot[]> slots;
    std::vector<i16> rings;
    std::vector<float> decode = std::vector<float>(kStreamDecodeFloats);

    StreamerRig(u32 slotCount, u32 ringFrames) : slots(new StreamSlot[slotCount]) {
        // Each slot gets room for two channels, even when its ring is mono. With 2 slots of 64
        // frames that is 256 samples, and slot 1 starts at sample 128.
        rings.assign(size_t(slotCount) * ringFrames * 2, 0);
        for (u32 i = 0; i < slotCount; ++i) {
            StreamSlot& s = slots[i];
            s.state.store(kStreamFree);
            s.written.store(0);
            s.released.store(0);
            s.ringChannels = 1;
            s.first = s.count = 0;
            std::memset(&s.file, 0, sizeof s.file);
            s.ring = rings.data() + size_t(i) * ringFrames * 2;
            s.handle = nullptr;
            s.position = 0;
            s.flac = nullptr;
            s.dataStart = s.dataEnd = 0;
            s.frameBytes = s.bits = s.fileChannels = 0;
            s.isFloat = s.done = 0;
        }
        streamer.slotCount = slotCount;
        streamer.ringFrames = ringFrames;
        streamer.slots = slots.get();
        streamer.decodeBuffer = decode.data();
        streamer.missed.store(0);
        streamer.busy.store(0);
    }
    ~StreamerRig() {
        // Close whatever is still open so no file or decoder outlives the rig.
        for (u32 i = 0; i < streamer.slotCount; ++i)
            if (slots[i].state.load() != kStreamFree) streamClose(&streamer, i);
        streamerWork(&streamer);
    }
    StreamerRig(const StreamerRig&) = delete;
    StreamerRig& operator=(const StreamerRig&) = delete;
    Streamer* get() { return &streamer; }
    StreamSlot& slot(u32 i) { return slots[i]; }
};

inline StreamFile streamFileOf(const std::string& path, u64 size, u64 offset = 0, u8 pick = 255, f32 gain = 1) {
    StreamFile f{};
    // The struct starts zeroed and its last byte is not written, so the path stays terminated; a
    // longer path is cut.
    std::strncpy(f.path, path.c_str(), sizeof f.path - 1);
    f.offset = offset;
    f.size = size;
    f.channelPick = pick;
    f.gain = gain;
    return f;
}

inline void putLe(std::string* out, u64 value, u32 bytes) {
    // Lowest byte first: 44100 is 0xAC44 and goes out as 44 AC. Bits above `bytes` are dropped.
    for (u32 i = 0; i < bytes; ++i) out->push_back(char((value >> (8 * i)) & 0xFF));
}

// Tests fill this by position, as in {1, 1, 16, -1, 1, true}, so the field order matters.
struct WaveShape {
    u16 tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
    u16 channels = 1;
    u16 bits = 16;
    i32 blockAlign = -1;  // -1: channels × bits / 8
    u16 subTag = 1;       // extensible only
    bool formatAfterData = false;
    i64 dataSize = -1;  // -1: the real size
};

// A RIFF/WAVE file around `data` (the sample bytes as they are stored).
inline std::string waveBytes(const WaveShape& w, const std::string& data) {
    std::string format;
    putLe(&format, w.tag, 2);
    putLe(&format, w.channels, 2);
    putLe(&format, 44100, 4);
    // A negative value derives the size, 2 channels of 24 bits giving 6 bytes; an explicit 0 is
    // written as 0.
    u32 align = w.blockAlign >= 0 ? u32(w.blockAlign) : u32(w.channels) * w.bits / 8;
    putLe(&format, u64(align) * 44100, 4);
    putLe(&format, align, 2);
    putLe(&format, w.bits, 2);
    if (w.tag == 0xFFFE) {
        // The 22 counts what follows it: 2 + 4 + 2 bytes and the 14 of the string, whose explicit
        // length keeps its zero bytes.
        putLe(&format, 22, 2);
        putLe(&format, w.bits, 2);
        putLe(&format, 0, 4);
        putLe(&format, w.subTag, 2);
        format += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string fmt = "fmt ";
    putLe(&fmt, format.size(), 4);
    fmt += format;
    std::string chunk = "data";
    putLe(&chunk, w.dataSize >= 0 ? u64(w.dataSize) : data.size(), 4);
    chunk += data;
    // RIFF chunks start on even offsets; the pad byte is not counted in the chunk's size.
    if (data.size() & 1) chunk.push_back(0);
    std::string body = "WAVE";
    body += w.formatAfterData ? chunk + fmt : fmt + chunk;
    std::string file = "RIFF";
    // Counts "WAVE" and both chunks but not the first 8 bytes. A plain file with 600 data bytes
    // gives 4 + 24 + 608 = 636.
    putLe(&file, body.size(), 4);
    return file + body;
}

inline std::string pcm16(const std::vector<i16>& samples) {
    std::string out;
    for (i16 s : samples) putLe(&out, u16(s), 2);
    return out;
}

}  // namespace vx::test
