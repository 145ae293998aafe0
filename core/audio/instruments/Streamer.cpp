// Contents: the audio-side calls (open, end, ring, release, close, missed),
// the file source the FLAC decoder reads through, the RIFF/WAVE chunk walk,
// opening a slot, decoding ahead into its ring, and the work pass.
#include "core/audio/instruments/Streamer.h"

#include <cmath>
#include <cstring>

#include "core/base/Files.h"
#include "core/io/FlacDecode.h"

namespace vx {

// The audio side may neither lock nor wait: every counter it touches must be
// a plain atomic instruction.
static_assert(std::atomic<u64>::is_always_lock_free);
static_assert(std::atomic<i32>::is_always_lock_free);

// --- section: audio side ----------------------------------------------------------------

u32 streamOpen(Streamer* streamer, const StreamFile* file, u64 first, u64 count, u32 channels) {
    if (!streamer || !file || count == 0) return kStreamNone;
    for (u32 i = 0; i < streamer->slotCount; ++i) {
        StreamSlot& slot = streamer->slots[i];
        i32 expected = kStreamFree;
        if (!slot.state.compare_exchange_strong(expected, kStreamClaiming, std::memory_order_acquire)) continue;
        std::memcpy(&slot.file, file, sizeof(StreamFile));
        slot.file.path[sizeof slot.file.path - 1] = 0;
        slot.first = first;
        slot.count = count;
        slot.ringChannels = channels == 2 ? 2 : 1;
        slot.written.store(first, std::memory_order_relaxed);
        slot.released.store(first, std::memory_order_relaxed);
        // Published last: the work function never sees a half-copied slot.
        slot.state.store(kStreamOpenWanted, std::memory_order_release);
        return i;
    }
    return kStreamNone;
}

u64 streamEnd(Streamer* streamer, u32 slot) { return streamer->slots[slot].written.load(std::memory_order_acquire); }

const i16* streamRing(Streamer* streamer, u32 slot, u32* frames) {
    *frames = streamer->ringFrames;
    return streamer->slots[slot].ring;
}

void streamRelease(Streamer* streamer, u32 slot, u64 frame) {
    StreamSlot& s = streamer->slots[slot];
    u64 written = s.written.load(std::memory_order_acquire);
    if (frame > written) frame = written;
    // Only the reader raises `released`, so a plain load and a release store suffice.
    if (frame > s.released.load(std::memory_order_relaxed)) s.released.store(frame, std::memory_order_release);
}

void streamClose(Streamer* streamer, u32 slot) {
    if (!streamer || slot >= streamer->slotCount) return;
    streamer->slots[slot].state.store(kStreamCloseWanted, std::memory_order_release);
}

void streamMissed(Streamer* streamer, u32 frames) {
    if (streamer && frames) streamer->missed.fetch_add(frames, std::memory_order_relaxed);
}

namespace {

// --- section: the file as a byte source bounded by the stream file's range ------------------

bool seekTo(StreamSlot* slot, u64 target) {
    // The sum must fit the platform's signed file offset.
    const u64 limit = ~u64(0) >> 1;
    if (target > slot->file.size || target > limit || slot->file.offset > limit - target) return false;
    if (fseeko(slot->handle, off_t(slot->file.offset + target), SEEK_SET) != 0) return false;
    slot->position = target;
    return true;
}

u64 readBytes(StreamSlot* slot, u8* buffer, u64 bytes) {
    u64 left = slot->position < slot->file.size ? slot->file.size - slot->position : 0;
    if (bytes > left) bytes = left;
    u64 got = bytes ? std::fread(buffer, 1, bytes, slot->handle) : 0;
    slot->position += got;
    return got;
}

u64 sourceRead(void* user, u8* buffer, u64 bytes) { return readBytes(static_cast<StreamSlot*>(user), buffer, bytes); }
bool sourceSeek(void* user, u64 offset) { return seekTo(static_cast<StreamSlot*>(user), offset); }
u64 sourceTell(void* user) { return static_cast<StreamSlot*>(user)->position; }

u32 le16(const u8* p) { return u32(p[0]) | u32(p[1]) << 8; }
u32 le32(const u8* p) { return le16(p) | le16(p + 2) << 16; }

// --- section: RIFF/WAVE ---------------------------------------------------------------------

enum : u32 { kWavePcm = 1, kWaveFloat = 3, kWaveExtensible = 0xFFFE };

// Walks the chunks up to "data" ("fmt " must come before it) and leaves the
// file at the first frame wanted. False for anything this reader cannot play.
// The end of the samples (the data chunk's end, or the file's when the chunk
// claims more) bounds every later read, so a chunk after the samples never
// plays as sound.
bool openWave(StreamSlot* slot, u64* dataEnd) {
    u8 head[12];
    if (readBytes(slot, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    u32 tag = 0, channels = 0, blockAlign = 0, bits = 0;
    bool haveFormat = false;
    for (;;) {
        u8 chunk[8];
        if (readBytes(slot, chunk, 8) != 8) return false;
        u64 size = le32(chunk + 4);
        u64 body = slot->position;
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return false;
            u64 end = body + size;
            *dataEnd = end < slot->file.size ? end : slot->file.size;
            break;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            u8 format[40] = {};
            u64 want = size < 40 ? size : 40;
            if (want < 16 || readBytes(slot, format, want) != want) return false;
            tag = le16(format);
            channels = le16(format + 2);
            blockAlign = le16(format + 12);
            bits = le16(format + 14);
            if (want >= 26 && tag == kWaveExtensible) tag = le16(format + 24);
            haveFormat = true;
        }
        if (!seekTo(slot, body + size + (size & 1))) return false;
    }
    if (channels == 0 || channels > kStreamMaxChannels) return false;
    if (tag != kWavePcm && tag != kWaveFloat) return false;
    if (bits != 16 && bits != 24 && bits != 32) return false;
    if (tag == kWaveFloat && bits != 32) return false;
    slot->dataStart = slot->position;
    slot->bits = bits;
    slot->fileChannels = channels;
    slot->isFloat = tag == kWaveFloat;
    u32 packed = bits * channels / 8;
    slot->frameBytes = packed > blockAlign ? packed : blockAlign;
    // A first frame past the samples reads nothing (and cannot overflow the seek).
    if (slot->first > (*dataEnd - slot->dataStart) / slot->frameBytes) return false;
    return seekTo(slot, slot->dataStart + u64(slot->frameBytes) * slot->first);
}

// The raw bytes of one pass, one buffer per thread that runs the work.
thread_local u8 tRawWave[kStreamRawBytes];

u32 decodeWave(StreamSlot* slot, u64 dataEnd, float* out, u32 frames) {
    u64 left = slot->position < dataEnd ? (dataEnd - slot->position) / slot->frameBytes : 0;
    u64 fit = kStreamRawBytes / slot->frameBytes;
    u64 n = frames;
    if (n > fit) n = fit;
    if (n > left) n = left;
    u64 got = readBytes(slot, tRawWave, n * slot->frameBytes) / slot->frameBytes;
    const u32 channels = slot->fileChannels, bytes = slot->bits / 8;
    for (u64 j = 0; j < got; ++j) {
        const u8* frame = tRawWave + j * slot->frameBytes;
        for (u32 c = 0; c < channels; ++c) {
            const u8* p = frame + c * bytes;
            float v;
            if (slot->bits == 16) {
                v = float(i16(u16(le16(p)))) / 32768.0f;
            } else if (slot->bits == 24) {
                i32 x = i32((u32(p[0]) << 8) | (u32(p[1]) << 16) | (u32(p[2]) << 24)) >> 8;
                v = float(x) / 8388608.0f;
            } else if (slot->isFloat) {
                u32 raw = le32(p);
                std::memcpy(&v, &raw, 4);
            } else {
                v = float(i32(le32(p))) / 2147483648.0f;
            }
            out[j * channels + c] = v;
        }
    }
    return u32(got);
}

// --- section: opening, decoding ahead, closing ------------------------------------------------

void openSlot(StreamSlot* slot, u64* dataEnd) {
    slot->position = 0;
    slot->done = 0;
    slot->handle = openFile(slot->file.path, "rb");
    if (!slot->handle || !seekTo(slot, 0)) {
        slot->done = 1;
        return;
    }
    u8 magic[4];
    bool isFlac = readBytes(slot, magic, 4) == 4 && std::memcmp(magic, "fLaC", 4) == 0;
    if (!seekTo(slot, 0)) {
        slot->done = 1;
        return;
    }
    if (isFlac) {
        FlacSource source{slot, sourceRead, sourceSeek, sourceTell, slot->file.size};
        slot->flac = flacStreamOpen(source, nullptr);
        if (!slot->flac || flacStreamChannels(slot->flac) > kStreamMaxChannels || !flacStreamSeek(slot->flac, slot->first))
            slot->done = 1;
        return;
    }
    if (!openWave(slot, dataEnd)) slot->done = 1;
}

void closeSlot(StreamSlot* slot) {
    flacStreamClose(slot->flac);
    slot->flac = nullptr;
    if (slot->handle) std::fclose(slot->handle);
    slot->handle = nullptr;
    slot->done = 0;
}

i16 toSample(float v) {
    float scaled = std::floor(v * 32768.0f + 0.5f);
    if (!(scaled > -32768.0f)) return -32768;  // NaN too
    if (scaled > 32767.0f) return 32767;
    return i16(scaled);
}

// Decodes what fits ahead of the reader; true when frames were stored.
bool decodeAhead(Streamer* streamer, StreamSlot* slot, u64 dataEnd) {
    u64 written = slot->written.load(std::memory_order_relaxed);
    u64 end = slot->first + slot->count;
    if (slot->done || written >= end) return false;
    u64 released = slot->released.load(std::memory_order_acquire);
    u64 space = released + streamer->ringFrames - written;
    if (space == 0) return false;
    u64 n = end - written;
    if (n > space) n = space;
    if (n > kStreamChunkFrames) n = kStreamChunkFrames;
    float* decoded = streamer->decodeBuffer;
    u32 got, fileChannels;
    if (slot->flac) {
        got = flacStreamRead(slot->flac, decoded, u32(n));
        fileChannels = flacStreamChannels(slot->flac);
    } else {
        got = decodeWave(slot, dataEnd, decoded, u32(n));
        fileChannels = slot->fileChannels;
    }
    if (got == 0) {
        slot->done = 1;
        return false;
    }
    const u32 ringChannels = slot->ringChannels, ringFrames = streamer->ringFrames;
    const u8 pick = slot->file.channelPick;
    const float gain = slot->file.gain;
    u64 at = (written - slot->first) % ringFrames;
    for (u32 j = 0; j < got; ++j) {
        i16* frame = slot->ring + at * ringChannels;
        for (u32 k = 0; k < ringChannels; ++k) {
            u32 source = pick == 255 ? (k < fileChannels ? k : 0) : pick;
            float v = source < fileChannels ? decoded[u64(j) * fileChannels + source] : 0.0f;
            frame[k] = toSample(v * gain);
        }
        if (++at == ringFrames) at = 0;
    }
    slot->written.store(written + got, std::memory_order_release);
    return true;
}

}  // namespace

// --- section: the work pass -------------------------------------------------------------------

bool streamerWork(Streamer* streamer) {
    if (!streamer) return false;
    u8 idle = 0;
    if (!streamer->busy.compare_exchange_strong(idle, 1, std::memory_order_acquire)) return true;
    bool worked = false;
    for (u32 i = 0; i < streamer->slotCount; ++i) {
        StreamSlot* slot = &streamer->slots[i];
        i32 state = slot->state.load(std::memory_order_acquire);
        if (state == kStreamCloseWanted) {
            closeSlot(slot);
            slot->state.store(kStreamFree, std::memory_order_release);
            worked = true;
            continue;
        }
        if (state == kStreamOpenWanted) {
            u64 dataEnd = 0;
            openSlot(slot, &dataEnd);
            slot->dataEnd = dataEnd;
            worked = true;
            // A reader may have asked for the close meanwhile: the next pass does it.
            i32 wanted = kStreamOpenWanted;
            if (!slot->state.compare_exchange_strong(wanted, kStreamOpen, std::memory_order_acq_rel)) continue;
            state = kStreamOpen;
        }
        if (state == kStreamOpen && decodeAhead(streamer, slot, slot->dataEnd)) worked = true;
    }
    streamer->busy.store(0, std::memory_order_release);
    return worked;
}

void streamerFill(Streamer* streamer) {
    while (streamerWork(streamer)) {
    }
}

}  // namespace vx
