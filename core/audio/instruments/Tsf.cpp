// The SoundFont reader. A bank is a RIFF "sfbk" form of three lists: INFO
// (ignored: nothing here needs the bank's texts), sdta (the sample data:
// "smpl" 16-bit PCM or, in SF3, Ogg Vorbis streams, and an optional "sm24"
// with the low bytes of 24-bit samples) and pdta, the "hydra" of nine
// record arrays: presets (phdr) with their zones (pbag) holding modulators
// (pmod) and generators (pgen), the same for instruments (inst, ibag, imod,
// igen), and the sample headers (shdr). Each array ends with a terminal
// record that only closes the ranges of the one before it.
//
// Loading goes in one direction: find the chunks, check every size and index
// of the hydra against the records held, decode the samples, then fold each
// preset's and instrument's global zone into its zones. Modulators are
// checked for size and index but not kept: a player applies the standard
// default set.
#include "core/audio/instruments/Tsf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/audio/instruments/StbVorbis.h"
#include "core/audio/instruments/TsfPlayer.h"
#include "core/base/Assert.h"

namespace vx {

// name, default, min, max, kind. Amount ranges are the generator's valid
// range; sample addressing offsets take any 16-bit value and are applied to the
// sample's points, which keep them inside the sample.
const TsfGenInfo kTsfGens[kTsfGenCount] = {
    {"startAddrsOffset", 0, -32768, 32767, kTsfGenInstrumentOnly},
    {"endAddrsOffset", 0, -32768, 32767, kTsfGenInstrumentOnly},
    {"startloopAddrsOffset", 0, -32768, 32767, kTsfGenInstrumentOnly},
    {"endloopAddrsOffset", 0, -32768, 32767, kTsfGenInstrumentOnly},
    {"startAddrsCoarseOffset", 0, -32768, 32767, kTsfGenInstrumentOnly},
    {"modLfoToPitch", 0, -12000, 12000, kTsfGenValue},
    {"vibLfoToPitch", 0, -12000, 12000, kTsfGenValue},
    {"modEnvToPitch", 0, -12000, 12000, kTsfGenValue},
    {"initialFilterFc", 13500, 1500, 13500, kTsfGenValue},
    {"initialFilterQ", 0, 0, 960, kTsfGenValue},
    {"modLfoToFilterFc", 0, -12000, 12000, kTsfGenValue},
    {"modEnvToFilterFc", 0, -12000, 12000, kTsfGenValue},
    {"endAddrsCoarseOffset", 0, -32768, 32767, kTsfGenInstrumentOnly},
    {"modLfoToVolume", 0, -960, 960, kTsfGenValue},
    {"unused1", 0, 0, 0, kTsfGenUnused},
    {"chorusEffectsSend", 0, 0, 1000, kTsfGenValue},
    {"reverbEffectsSend", 0, 0, 1000, kTsfGenValue},
    {"pan", 0, -500, 500, kTsfGenValue},
    {"unused2", 0, 0, 0, kTsfGenUnused},
    {"unused3", 0, 0, 0, kTsfGenUnused},
    {"unused4", 0, 0, 0, kTsfGenUnused},
    {"delayModLFO", -12000, -12000, 5000, kTsfGenValue},
    {"freqModLFO", 0, -16000, 4500, kTsfGenValue},
    {"delayVibLFO", -12000, -12000, 5000, kTsfGenValue},
    {"freqVibLFO", 0, -16000, 4500, kTsfGenValue},
    {"delayModEnv", -12000, -12000, 5000, kTsfGenValue},
    {"attackModEnv", -12000, -12000, 8000, kTsfGenValue},
    {"holdModEnv", -12000, -12000, 5000, kTsfGenValue},
    {"decayModEnv", -12000, -12000, 8000, kTsfGenValue},
    {"sustainModEnv", 0, 0, 1000, kTsfGenValue},
    {"releaseModEnv", -12000, -12000, 8000, kTsfGenValue},
    {"keynumToModEnvHold", 0, -1200, 1200, kTsfGenValue},
    {"keynumToModEnvDecay", 0, -1200, 1200, kTsfGenValue},
    {"delayVolEnv", -12000, -12000, 5000, kTsfGenValue},
    {"attackVolEnv", -12000, -12000, 8000, kTsfGenValue},
    {"holdVolEnv", -12000, -12000, 5000, kTsfGenValue},
    {"decayVolEnv", -12000, -12000, 8000, kTsfGenValue},
    {"sustainVolEnv", 0, 0, 1440, kTsfGenValue},
    {"releaseVolEnv", -12000, -12000, 8000, kTsfGenValue},
    {"keynumToVolEnvHold", 0, -1200, 1200, kTsfGenValue},
    {"keynumToVolEnvDecay", 0, -1200, 1200, kTsfGenValue},
    {"instrument", 0, 0, 0, kTsfGenIndex},
    {"reserved1", 0, 0, 0, kTsfGenUnused},
    {"keyRange", 0, 0, 0, kTsfGenRange},
    {"velRange", 0, 0, 0, kTsfGenRange},
    {"startloopAddrsCoarseOffset", 0, -32768, 32767, kTsfGenInstrumentOnly},
    {"keynum", -1, -1, 127, kTsfGenInstrumentOnly},
    {"velocity", -1, -1, 127, kTsfGenInstrumentOnly},
    {"initialAttenuation", 0, 0, 1440, kTsfGenValue},
    {"reserved2", 0, 0, 0, kTsfGenUnused},
    {"endloopAddrsCoarseOffset", 0, -32768, 32767, kTsfGenInstrumentOnly},
    {"coarseTune", 0, -120, 120, kTsfGenValue},
    {"fineTune", 0, -99, 99, kTsfGenValue},
    {"sampleID", 0, 0, 0, kTsfGenIndex},
    {"sampleModes", 0, 0, 3, kTsfGenInstrumentOnly},
    {"reserved3", 0, 0, 0, kTsfGenUnused},
    {"scaleTuning", 100, 0, 1200, kTsfGenValue},
    {"exclusiveClass", 0, 0, 127, kTsfGenInstrumentOnly},
    {"overridingRootKey", -1, -1, 127, kTsfGenInstrumentOnly},
    {"unused5", 0, 0, 0, kTsfGenUnused},
    {"endOper", 0, 0, 0, kTsfGenUnused},
};

namespace {

// Record sizes of the hydra arrays, in the order of kHydraIds.
enum : u32 { kPhdr, kPbag, kPmod, kPgen, kInst, kIbag, kImod, kIgen, kShdr, kHydraCount };
const char kHydraIds[kHydraCount][5] = {"phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"};
const u32 kHydraRecordBytes[kHydraCount] = {38, 4, 10, 4, 22, 4, 10, 4, 46};

constexpr u16 kSampleVorbis = 0x10;
constexpr u16 kSampleRom = 0x8000;
// Sample rates a bank can mean: the format's own floor of 400 Hz up to the
// highest rate recordings are made at.
constexpr u32 kLowestSampleRateHz = 400;
constexpr u32 kHighestSampleRateHz = 384000;

// A Vorbis packet of a byte or two can decode to 4096 frames, so a damaged
// stream could claim far more than any real one: the Debian FluidR3Mono bank
// comes to at most 88 frames per stored byte (under 3 on average). Capping
// frames per stored byte keeps a bank from making us decode or hold more than
// a fixed multiple of its size.
constexpr u64 kMaxFramesPerVorbisByte = 1024;
// The same over the whole sample chunk; that bank averages under 3.
constexpr u64 kMaxBankFramesPerVorbisByte = 64;
// Decoding reads a sample's bytes a few times over, so sample headers naming
// the same bytes again and again would make loading time grow with their
// product. Real banks store each stream once; the streams read may come to
// four times the sample chunk.
constexpr u64 kMaxVorbisReadsPerByte = 4;

u16 read16(const u8* p) { return u16(p[0] | (p[1] << 8)); }
u32 read32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

// Chunk ids are letters, digits and spaces.
bool isChunkId(const u8* p) {
    for (int i = 0; i < 4; ++i) {
        u8 c = p[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != ' ') return false;
    }
    return true;
}

struct Span {
    const u8* data;
    u64 size;
};

// Where the bank's bytes are read from: held in memory (the caller's bytes,
// or a chunk read into a buffer), or an open file read at offsets, so a large
// sample chunk can go straight into its block.
struct Source {
    const u8* bytes;  // null: read from `fd`
    int fd;
    u64 size;

    bool read(u64 at, void* out, u64 n) const {
        if (at > size || n > size - at) return false;
        if (bytes) {
            if (n) std::memcpy(out, bytes + at, n);
            return true;
        }
        auto* to = static_cast<u8*>(out);
        while (n) {
            ssize_t got = pread(fd, to, n, off_t(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            to += got;
            at += u64(got);
            n -= u64(got);
        }
        return true;
    }
};

// Calls visit(id, bodyAt, size) for each chunk in [begin, end); false when a
// chunk claims more bytes than its container holds, when a header cannot be
// read, or when visit says so. Fewer than eight bytes left at the end are
// ignored.
template <typename Visit>
bool walkChunks(const Source& src, u64 begin, u64 end, Visit&& visit) {
    u64 at = begin;
    while (end - at >= 8) {
        u8 header[8];
        if (!src.read(at, header, 8)) return false;
        u32 size = read32(header + 4);
        if (u64(size) > end - at - 8) return false;
        u64 body = at + 8;
        if (!visit(header, body, u64(size))) return false;
        u64 next = body + size;
        // An odd chunk is followed by a zero pad byte, which some SF3
        // writers leave out: where a chunk id starts right away instead (ids
        // never start with a zero byte), there is no pad.
        if ((size & 1) && next < end) {
            u8 id[4];
            bool unpadded = end - next >= 4 && src.read(next, id, 4) && id[0] != 0 && isChunkId(id);
            if (!unpadded) ++next;
        }
        at = next;
    }
    return true;
}

bool idIs(const u8* at, const char* id) { return std::memcmp(at, id, 4) == 0; }

i64 clampI64(i64 v, i64 lo, i64 hi) { return v < lo ? lo : v > hi ? hi : v; }

// The generators of one zone as the file lists them, with the ordering rules
// applied: a key range counts only first, a velocity range only first or after
// the key range, the target (instrument or sample) ends the zone, and a later
// generator of the same number wins.
struct ZoneScan {
    i16 value[kTsfGenCount];
    bool set[kTsfGenCount];
    bool hasKey, hasVel, hasTarget;
    u8 loKey, hiKey, loVel, hiVel;
    u16 target;
};

void scanZone(const u8* gens, u32 first, u32 last, u8 targetGen, bool presetLevel, ZoneScan* zone) {
    std::memset(zone, 0, sizeof *zone);
    for (u32 k = first; k < last; ++k) {
        const u8* record = gens + u64(k) * 4;
        u16 oper = read16(record);
        if (oper >= kTsfGenCount) continue;
        const TsfGenInfo& info = kTsfGens[oper];
        if (info.kind == kTsfGenRange) {
            bool inPlace = oper == kGenKeyRange ? k == first : (k == first || (k == first + 1 && zone->hasKey));
            if (!inPlace) continue;
            if (oper == kGenKeyRange) {
                zone->hasKey = true;
                zone->loKey = record[2];
                zone->hiKey = record[3];
            } else {
                zone->hasVel = true;
                zone->loVel = record[2];
                zone->hiVel = record[3];
            }
            continue;
        }
        if (info.kind == kTsfGenIndex) {
            if (oper != targetGen) continue;
            zone->hasTarget = true;
            zone->target = read16(record + 2);
            return;
        }
        if (info.kind == kTsfGenUnused) continue;
        if (presetLevel && info.kind == kTsfGenInstrumentOnly) continue;
        zone->value[oper] = i16(read16(record + 2));
        zone->set[oper] = true;
    }
}

// One list of bags ([firstBag, endBag) of pbag or ibag) made into zones: a
// first bag without a target is the global zone, folded into every other;
// any other bag without a target is ignored. Returns the zones made, writing
// them to `out` when it is not null; -1 when a target is out of range.
i64 makeZones(const u8* bags, const u8* gens, u32 firstBag, u32 endBag, bool presetLevel, u32 targetCount,
              TsfZone* out) {
    u8 targetGen = presetLevel ? kGenInstrument : kGenSampleId;
    ZoneScan global;
    std::memset(&global, 0, sizeof global);
    ZoneScan zone;
    i64 made = 0;
    for (u32 b = firstBag; b < endBag; ++b) {
        u32 firstGen = read16(bags + u64(b) * 4);
        u32 endGen = read16(bags + u64(b + 1) * 4);
        scanZone(gens, firstGen, endGen, targetGen, presetLevel, &zone);
        if (!zone.hasTarget) {
            if (b == firstBag) global = zone;
            continue;
        }
        if (zone.target >= targetCount) return -1;
        if (out) {
            TsfZone* z = out + made;
            std::memset(z, 0, sizeof *z);
            z->target = zone.target;
            const ZoneScan& keys = zone.hasKey ? zone : global;
            const ZoneScan& vels = zone.hasVel ? zone : global;
            z->loKey = keys.hasKey ? keys.loKey : 0;
            z->hiKey = keys.hasKey ? keys.hiKey : 127;
            z->loVel = vels.hasVel ? vels.loVel : 0;
            z->hiVel = vels.hasVel ? vels.hiVel : 127;
            for (u32 g = 0; g < kTsfGenCount; ++g) {
                u8 kind = kTsfGens[g].kind;
                if (kind != kTsfGenValue && kind != kTsfGenInstrumentOnly) continue;
                i16 v = presetLevel ? 0 : kTsfGens[g].defaultValue;
                if (global.set[g]) v = global.value[g];
                if (zone.set[g]) v = zone.value[g];
                z->gen[g] = v;
            }
        }
        ++made;
    }
    return made;
}

// Places an instrument zone on its sample: the addressing generators moved
// the sample's points, kept inside the sample. False for a sample that cannot
// play (kept in ROM, or without a rate); the zone is then left out.
bool placeZone(TsfZone* zone, const TsfSample& sample) {
    if (!sample.data || sample.sampleRateHz == 0) return false;
    const i16* g = zone->gen;
    // Each point moves by its fine offset plus 32768 times its coarse one.
    auto moved = [g](u32 point, u8 fine, u8 coarse) { return i64(point) + g[fine] + 32768 * i64(g[coarse]); };
    i64 start = moved(sample.start, kGenStartAddrsOffset, kGenStartAddrsCoarseOffset);
    i64 end = moved(sample.end, kGenEndAddrsOffset, kGenEndAddrsCoarseOffset);
    i64 loopStart = moved(sample.loopStart, kGenStartloopAddrsOffset, kGenStartloopAddrsCoarseOffset);
    i64 loopEnd = moved(sample.loopEnd, kGenEndloopAddrsOffset, kGenEndloopAddrsCoarseOffset);
    start = clampI64(start, sample.start, sample.end);
    end = clampI64(end, start, sample.end);
    loopStart = clampI64(loopStart, start, end);
    loopEnd = clampI64(loopEnd, loopStart, end);
    zone->samples = sample.data;
    zone->low = sample.low;
    zone->start = u32(start);
    zone->end = u32(end);
    zone->loopStart = u32(loopStart);
    zone->loopEnd = u32(loopEnd);
    zone->sampleRateHz = sample.sampleRateHz;
    i16 root = g[kGenOverridingRootKey];
    zone->rootKey = root >= 0 && root <= 127 ? u8(root) : sample.originalKey;
    zone->pitchCorrectionCents = sample.pitchCorrectionCents;
    return true;
}

void freeData(TsfData* data) {
    Allocator* alloc = data->alloc;
    freeItems(alloc, data->presets, data->presetCount);
    freeItems(alloc, data->presetZones, data->presetZoneSlots);
    freeItems(alloc, data->instruments, data->instrumentCount);
    freeItems(alloc, data->instrumentZones, data->instrumentZoneSlots);
    freeItems(alloc, data->samples, data->sampleCount);
    if (data->blocks) {
        for (u32 b = 0; b < data->blockCount; ++b) freeItems(alloc, data->blocks[b], data->blockPoints[b]);
    }
    freeItems(alloc, data->lowBytes, data->lowCount);
    // Block lists are allocated for one block per sample and one more.
    freeItems(alloc, data->blocks, u64(data->sampleCount) + 1);
    freeItems(alloc, data->blockPoints, u64(data->sampleCount) + 1);
    freeItems(alloc, data, 1);
}

struct Hydra {
    Span chunk[kHydraCount];
    u32 count[kHydraCount];
};

// Checks the bag list of a header array (phdr or inst): bag indexes never go
// down and the terminal header's bag exists; then the bags' generator and
// modulator indexes never go down and stay within their arrays.
bool checkBags(const Hydra& h, u32 headers, u32 headerBytes, u32 bagAt, u32 bags, u32 gens, u32 mods) {
    const u8* records = h.chunk[headers].data;
    u32 previous = 0;
    for (u32 i = 0; i < h.count[headers]; ++i) {
        u32 bag = read16(records + u64(i) * headerBytes + bagAt);
        if (bag < previous) return false;
        previous = bag;
    }
    u32 lastBag = previous;
    if (lastBag >= h.count[bags]) return false;
    const u8* bagRecords = h.chunk[bags].data;
    u32 previousGen = 0;
    u32 previousMod = 0;
    for (u32 b = 0; b <= lastBag; ++b) {
        u32 gen = read16(bagRecords + u64(b) * 4);
        u32 mod = read16(bagRecords + u64(b) * 4 + 2);
        if (gen < previousGen || mod < previousMod) return false;
        previousGen = gen;
        previousMod = mod;
    }
    return previousGen <= h.count[gens] && previousMod <= h.count[mods];
}

void copyName(char* dst, const u8* src) {
    std::memcpy(dst, src, 20);
    dst[20] = '\0';
}

// Where the sample data lies in the source: the "smpl" chunk and the
// optional "sm24".
struct SampleChunks {
    u64 smplAt, smplSize;
    u64 sm24At, sm24Size;
    bool hasSm24;
};

// A Vorbis sample's decoded floats as 16-bit points, rounded and clamped.
i16* vorbisPoints(Allocator* alloc, const f32* floats, u64 frames) {
    i16* points = allocItems<i16>(alloc, frames);
    if (!points) return nullptr;
    for (u64 i = 0; i < frames; ++i) {
        f32 v = floats[i] * 32768.0f;
        v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
        points[i] = i16(std::lrint(v));
    }
    return points;
}

// Reads `n` 16-bit little-endian points at `at` into `out`.
bool readPoints(const Source& src, u64 at, i16* out, u64 n) {
    if (!src.read(at, out, n * 2)) return false;
    if constexpr (std::endian::native == std::endian::big) {
        auto* bytes = reinterpret_cast<u8*>(out);
        for (u64 i = 0; i < n; ++i) out[i] = i16(read16(bytes + i * 2));
    }
    return true;
}

// Hands a block of points to the bank, which frees it with the rest.
void keepBlock(TsfData* data, i16* points, u64 count) {
    data->blocks[data->blockCount] = points;
    data->blockPoints[data->blockCount] = count;
    ++data->blockCount;
}

// Whether any sample that is not in ROM holds 16-bit points, and whether any
// holds a Vorbis stream.
void sampleKinds(const u8* headers, u32 count, bool* anyPcm, bool* anyVorbis) {
    for (u32 s = 0; s < count; ++s) {
        u16 type = read16(headers + u64(s) * 46 + 44);
        if (type & kSampleRom) continue;
        if (type & kSampleVorbis) {
            *anyVorbis = true;
        } else {
            *anyPcm = true;
        }
    }
}

// The 16-bit chunk read straight into its block, and the 24-bit low bytes
// beside it when "sm24" covers every point (`low` stays null otherwise).
bool loadPcmChunk(TsfData* data, const Source& src, const SampleChunks& chunks, i16** pcm, const u8** low) {
    Allocator* alloc = data->alloc;
    u64 pcmFrames = chunks.smplSize / 2;
    bool wide = chunks.hasSm24 && chunks.sm24Size >= pcmFrames;
    *pcm = allocItems<i16>(alloc, pcmFrames);
    if (!*pcm) return false;
    keepBlock(data, *pcm, pcmFrames);
    if (!readPoints(src, chunks.smplAt, *pcm, pcmFrames)) return false;
    if (wide) {
        data->lowBytes = allocItems<u8>(alloc, pcmFrames);
        if (!data->lowBytes) return false;
        data->lowCount = pcmFrames;
        if (!src.read(chunks.sm24At, data->lowBytes, pcmFrames)) return false;
        *low = data->lowBytes;
    }
    return true;
}

// Vorbis streams are decoded from the chunk's bytes: in place when the
// source is in memory, else from the chunk read for the load only (`copy`,
// for the caller to free). Null when that read fails.
const u8* vorbisStreams(Allocator* alloc, const Source& src, const SampleChunks& chunks, u8** copy) {
    if (src.bytes) return src.bytes + chunks.smplAt;
    *copy = allocItems<u8>(alloc, chunks.smplSize ? chunks.smplSize : 1);
    if (!*copy) return nullptr;
    if (!src.read(chunks.smplAt, *copy, chunks.smplSize)) {
        freeItems(alloc, *copy, chunks.smplSize ? chunks.smplSize : 1);
        *copy = nullptr;
        return nullptr;
    }
    return *copy;
}

// A sample header's bounds: of its points in the 16-bit chunk, or of its
// stream's bytes in the chunk and its loop in decoded frames for Vorbis.
struct SampleBounds {
    u32 start, end;
    u32 loopStart, loopEnd;
};

// The sample's rate, key, pitch correction and type from its header, every
// other field cleared; the bounds are the caller's to check.
SampleBounds readSampleHeader(const u8* r, TsfSample* sample) {
    std::memset(sample, 0, sizeof *sample);
    SampleBounds b = {read32(r + 20), read32(r + 24), read32(r + 28), read32(r + 32)};
    sample->sampleRateHz = read32(r + 36);
    // A rate no recording was made at (a damaged header) leaves the
    // sample out, as one without a rate: its zones are not placed.
    if (sample->sampleRateHz < kLowestSampleRateHz || sample->sampleRateHz > kHighestSampleRateHz)
        sample->sampleRateHz = 0;
    sample->originalKey = r[40] <= 127 ? r[40] : 60;
    sample->pitchCorrectionCents = i8(r[41]);
    sample->type = read16(r + 44);
    return b;
}

// A 16-bit sample points into the chunk's block; false when its bounds leave it.
bool placePcmSample(const SampleBounds& b, u64 pcmFrames, const i16* pcm, const u8* low, TsfSample* sample) {
    if (b.start > b.end || b.end > pcmFrames || b.loopStart > pcmFrames || b.loopEnd > pcmFrames) return false;
    sample->data = pcm;
    sample->low = low;
    sample->start = b.start;
    sample->end = b.end;
    sample->loopStart = b.loopStart;
    sample->loopEnd = b.loopEnd;
    return true;
}

// The decoding of a bank's Vorbis samples: what a stream may still read and
// decode to, so that a small file cannot ask for unbounded work or memory.
struct VorbisLoad {
    VorbisDecoder decoder;
    const u8* streams;
    u64 streamBytes;  // of the sample data chunk
    u64 framesLeft;   // the bank's decoded frames still allowed
    u64 bytesLeft;    // stream bytes still allowed to be read
};

// A Vorbis sample decoded into a block of its own. False for a stream outside
// the chunk or beyond the budgets, one that does not decode, a loop outside
// what it decodes to, and when memory runs out.
bool decodeVorbisSample(TsfData* data, VorbisLoad* load, const SampleBounds& b, TsfSample* sample) {
    Allocator* alloc = data->alloc;
    if (b.start >= b.end || b.end > load->streamBytes) return false;
    u64 bytes = u64(b.end) - b.start;
    if (bytes > load->bytesLeft) return false;
    load->bytesLeft -= bytes;
    u64 maxFrames = kMaxFramesPerVorbisByte * bytes;
    if (maxFrames > load->framesLeft) maxFrames = load->framesLeft;
    if (maxFrames > UINT32_MAX) maxFrames = UINT32_MAX;
    f32* floats = nullptr;
    u64 frames = 0, floatCount = 0;
    if (!load->decoder.decode(load->streams + b.start, bytes, maxFrames, &floats, &frames, &floatCount) ||
        b.loopStart > frames || b.loopEnd > frames) {
        if (floats) freeItems(alloc, floats, floatCount);
        return false;
    }
    i16* block = vorbisPoints(alloc, floats, frames);
    freeItems(alloc, floats, floatCount);
    if (!block) return false;
    load->framesLeft -= frames;
    keepBlock(data, block, frames);
    sample->data = block;
    sample->start = 0;
    sample->end = u32(frames);
    sample->loopStart = b.loopStart;
    sample->loopEnd = b.loopEnd;
    return true;
}

// Takes every sample's points: the 16-bit chunk as it stands (read straight
// into its block) with the 24-bit low bytes beside it, and each Vorbis stream
// decoded. False for a sample whose points lie outside the sample data, for a
// Vorbis stream that does not decode or whose loop lies outside what it
// decodes to, for bytes that cannot be read, and when memory runs out.
bool loadSamples(TsfData* data, const Hydra& h, const Source& src, const SampleChunks& chunks) {
    Allocator* alloc = data->alloc;
    u32 count = data->sampleCount;
    u64 pcmFrames = chunks.smplSize / 2;
    const u8* headers = h.chunk[kShdr].data;
    bool anyPcm = false, anyVorbis = false;
    sampleKinds(headers, count, &anyPcm, &anyVorbis);
    i16* pcm = nullptr;
    const u8* low = nullptr;
    if (anyPcm && pcmFrames && !loadPcmChunk(data, src, chunks, &pcm, &low)) return false;

    VorbisLoad vorbis;
    vorbis.streams = nullptr;
    u8* streamCopy = nullptr;
    if (anyVorbis) {
        vorbis.streams = vorbisStreams(alloc, src, chunks, &streamCopy);
        if (!vorbis.streams) return false;
    }
    vorbis.decoder.init(alloc);
    vorbis.streamBytes = chunks.smplSize;
    vorbis.framesLeft = kMaxBankFramesPerVorbisByte * chunks.smplSize;
    vorbis.bytesLeft = kMaxVorbisReadsPerByte * chunks.smplSize;
    bool ok = true;
    for (u32 s = 0; s < count && ok; ++s) {
        TsfSample& sample = data->samples[s];
        SampleBounds b = readSampleHeader(headers + u64(s) * 46, &sample);
        if (sample.type & kSampleRom) continue;
        if (sample.type & kSampleVorbis) {
            ok = decodeVorbisSample(data, &vorbis, b, &sample);
        } else {
            ok = placePcmSample(b, pcmFrames, pcm, low, &sample);
        }
    }
    vorbis.decoder.destroy();
    if (streamCopy) freeItems(alloc, streamCopy, chunks.smplSize ? chunks.smplSize : 1);
    return ok;
}

bool buildData(TsfData* data, const Hydra& h, const Source& src, const SampleChunks& chunks) {
    Allocator* alloc = data->alloc;
    const u8* phdr = h.chunk[kPhdr].data;
    const u8* inst = h.chunk[kInst].data;
    u32 presetCount = h.count[kPhdr] - 1;
    u32 instrumentCount = h.count[kInst] - 1;
    u32 sampleCount = h.count[kShdr] - 1;

    // Count the zones first so every array is allocated at its exact size.
    u64 presetZones = 0;
    for (u32 p = 0; p < presetCount; ++p) {
        u32 firstBag = read16(phdr + u64(p) * 38 + 24), endBag = read16(phdr + u64(p + 1) * 38 + 24);
        i64 n = makeZones(h.chunk[kPbag].data, h.chunk[kPgen].data, firstBag, endBag, true, instrumentCount, nullptr);
        if (n < 0) return false;
        presetZones += u64(n);
    }
    u64 instrumentZones = 0;
    for (u32 i = 0; i < instrumentCount; ++i) {
        u32 firstBag = read16(inst + u64(i) * 22 + 20), endBag = read16(inst + u64(i + 1) * 22 + 20);
        i64 n = makeZones(h.chunk[kIbag].data, h.chunk[kIgen].data, firstBag, endBag, false, sampleCount, nullptr);
        if (n < 0) return false;
        instrumentZones += u64(n);
    }

    data->presets = allocItems<TsfPreset>(alloc, presetCount);
    if (!data->presets) return false;
    data->presetCount = presetCount;
    if (presetZones) {
        data->presetZones = allocItems<TsfZone>(alloc, presetZones);
        if (!data->presetZones) return false;
        data->presetZoneSlots = u32(presetZones);
    }
    if (instrumentCount) {
        data->instruments = allocItems<TsfInstrument>(alloc, instrumentCount);
        if (!data->instruments) return false;
        data->instrumentCount = instrumentCount;
    }
    if (instrumentZones) {
        data->instrumentZones = allocItems<TsfZone>(alloc, instrumentZones);
        if (!data->instrumentZones) return false;
        data->instrumentZoneSlots = u32(instrumentZones);
    }
    data->blocks = allocItems<i16*>(alloc, u64(sampleCount) + 1);
    data->blockPoints = allocItems<u64>(alloc, u64(sampleCount) + 1);
    if (sampleCount) data->samples = allocItems<TsfSample>(alloc, sampleCount);
    // sampleCount is set before anything can fail so freeData sizes the
    // block lists right.
    data->sampleCount = sampleCount;
    if (!data->blocks || !data->blockPoints || (sampleCount && !data->samples)) return false;
    if (!loadSamples(data, h, src, chunks)) return false;

    u32 made = 0;
    for (u32 i = 0; i < instrumentCount; ++i) {
        const u8* r = inst + u64(i) * 22;
        TsfInstrument& instrument = data->instruments[i];
        copyName(instrument.name, r);
        instrument.firstZone = made;
        u32 firstBag = read16(r + 20), endBag = read16(r + 22 + 20);
        i64 n = makeZones(h.chunk[kIbag].data, h.chunk[kIgen].data, firstBag, endBag, false, sampleCount,
                          data->instrumentZones + made);
        VX_ASSERT(n >= 0);
        // Zones whose sample cannot play, or whose range is empty, are left out.
        u32 kept = 0;
        for (i64 z = 0; z < n; ++z) {
            TsfZone zone = data->instrumentZones[made + z];
            if (zone.loKey > zone.hiKey || zone.loVel > zone.hiVel) continue;
            if (!placeZone(&zone, data->samples[zone.target])) continue;
            data->instrumentZones[made + kept] = zone;
            ++kept;
        }
        instrument.zoneCount = kept;
        made += kept;
    }
    data->instrumentZoneCount = made;
    made = 0;
    for (u32 p = 0; p < presetCount; ++p) {
        const u8* r = phdr + u64(p) * 38;
        TsfPreset& preset = data->presets[p];
        copyName(preset.name, r);
        preset.number = read16(r + 20);
        preset.bank = read16(r + 22);
        preset.firstZone = made;
        u32 firstBag = read16(r + 24), endBag = read16(r + 38 + 24);
        i64 n = makeZones(h.chunk[kPbag].data, h.chunk[kPgen].data, firstBag, endBag, true, instrumentCount,
                          data->presetZones + made);
        VX_ASSERT(n >= 0);
        u32 kept = 0;
        for (i64 z = 0; z < n; ++z) {
            TsfZone zone = data->presetZones[made + z];
            if (zone.loKey > zone.hiKey || zone.loVel > zone.hiVel) continue;
            data->presetZones[made + kept] = zone;
            ++kept;
        }
        preset.zoneCount = kept;
        made += kept;
    }
    data->presetZoneCount = made;
    return true;
}

bool findHydra(Span pdta, Hydra* h) {
    std::memset(h, 0, sizeof *h);
    Source held = {pdta.data, -1, pdta.size};
    bool walked = walkChunks(held, 4, pdta.size, [&](const u8* id, u64 at, u64 size) {
        for (u32 k = 0; k < kHydraCount; ++k) {
            if (idIs(id, kHydraIds[k]) && !h->chunk[k].data) h->chunk[k] = Span{pdta.data + at, size};
        }
        return true;
    });
    if (!walked) return false;
    for (u32 k = 0; k < kHydraCount; ++k) {
        if (!h->chunk[k].data || h->chunk[k].size % kHydraRecordBytes[k] != 0) return false;
        u64 n = h->chunk[k].size / kHydraRecordBytes[k];
        // Every array holds at least its terminal record.
        if (n < 1) return false;
        h->count[k] = u32(n);
    }
    if (h->count[kPhdr] < 2) return false;
    return checkBags(*h, kPhdr, 38, 24, kPbag, kPgen, kPmod) && checkBags(*h, kInst, 22, 20, kIbag, kIgen, kImod);
}

}  // namespace

namespace {

// The loader behind both entry points: the chunks found by their headers,
// the hydra held (in place in memory, else read into a buffer for the load),
// then the bank built from it and the sample chunk.
tsf* loadFrom(const Source& src, Allocator* alloc) {
    u8 head[12];
    if (src.size < 12 || !src.read(0, head, 12) || !idIs(head, "RIFF") || !idIs(head + 8, "sfbk")) return nullptr;
    u32 riffSize = read32(head + 4);
    if (riffSize < 4 || u64(riffSize) > src.size - 8) return nullptr;

    bool haveSdta = false, havePdta = false;
    u64 sdtaAt = 0, sdtaSize = 0, pdtaAt = 0, pdtaSize = 0;
    bool walked = walkChunks(src, 12, 8 + u64(riffSize), [&](const u8* id, u64 at, u64 size) {
        u8 kind[4];
        if (!idIs(id, "LIST") || size < 4) return true;
        if (!src.read(at, kind, 4)) return false;
        if (idIs(kind, "sdta") && !haveSdta) {
            haveSdta = true;
            sdtaAt = at;
            sdtaSize = size;
        }
        if (idIs(kind, "pdta") && !havePdta) {
            havePdta = true;
            pdtaAt = at;
            pdtaSize = size;
        }
        return true;
    });
    if (!walked || !haveSdta || !havePdta) return nullptr;
    SampleChunks chunks = {};
    bool haveSmpl = false;
    walked = walkChunks(src, sdtaAt + 4, sdtaAt + sdtaSize, [&](const u8* id, u64 at, u64 size) {
        if (idIs(id, "smpl") && !haveSmpl) {
            haveSmpl = true;
            chunks.smplAt = at;
            chunks.smplSize = size;
        }
        if (idIs(id, "sm24") && !chunks.hasSm24) {
            chunks.hasSm24 = true;
            chunks.sm24At = at;
            chunks.sm24Size = size;
        }
        return true;
    });
    if (!walked) return nullptr;

    u8* pdtaCopy = nullptr;
    Span pdta = {};
    if (src.bytes) {
        pdta = Span{src.bytes + pdtaAt, pdtaSize};
    } else {
        pdtaCopy = allocItems<u8>(alloc, pdtaSize);
        if (!pdtaCopy) return nullptr;
        if (!src.read(pdtaAt, pdtaCopy, pdtaSize)) {
            freeItems(alloc, pdtaCopy, pdtaSize);
            return nullptr;
        }
        pdta = Span{pdtaCopy, pdtaSize};
    }
    tsf* handle = nullptr;
    Hydra hydra;
    if (findHydra(pdta, &hydra)) {
        TsfData* data = allocItems<TsfData>(alloc, 1);
        if (data) {
            std::memset(data, 0, sizeof *data);
            data->alloc = alloc;
            data->refs = 1;
            if (buildData(data, hydra, src, chunks)) handle = allocItems<tsf>(alloc, 1);
            if (handle) {
                std::memset(handle, 0, sizeof *handle);
                handle->alloc = alloc;
                handle->outSampleRate = 44100.0f;
                handle->globalGain = 1.0f;
                handle->data = data;
            } else {
                freeData(data);
            }
        }
    }
    freeItems(alloc, pdtaCopy, pdtaSize);
    return handle;
}

}  // namespace

tsf* tsfLoad(const void* bytes, u64 length, Allocator* alloc) {
    if (!bytes) return nullptr;
    return loadFrom(Source{static_cast<const u8*>(bytes), -1, length}, orDefault(alloc));
}

tsf* tsf_load_memory(const void* buffer, int size) {
    if (size <= 0) return nullptr;
    return tsfLoad(buffer, u64(size), nullptr);
}

tsf* tsfLoadFile(const char* path, Allocator* alloc) {
    if (!path) return nullptr;
    // Without waiting: a FIFO or device named as a bank must not hold the
    // caller in open(); only a regular file is read.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    tsf* f = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        f = loadFrom(Source{nullptr, fd, u64(st.st_size)}, orDefault(alloc));
    close(fd);
    return f;
}

tsf* tsf_load_filename(const char* path) { return tsfLoadFile(path, nullptr); }

tsf* tsf_copy(tsf* f) {
    if (!f) return nullptr;
    tsf* copy = allocItems<tsf>(f->alloc, 1);
    if (!copy) return nullptr;
    std::memset(copy, 0, sizeof *copy);
    copy->alloc = f->alloc;
    copy->outSampleRate = 44100.0f;
    copy->globalGain = 1.0f;
    copy->data = f->data;
    std::atomic_ref<u32>(f->data->refs).fetch_add(1, std::memory_order_relaxed);
    return copy;
}

void tsf_close(tsf* f) {
    if (!f) return;
    tsfPlayerFree(f);
    TsfData* data = f->data;
    Allocator* alloc = f->alloc;
    freeItems(alloc, f, 1);
    // The last handle out frees the bank; the acquire pairs with the other
    // handles' release so their reads of the bank are done.
    if (std::atomic_ref<u32>(data->refs).fetch_sub(1, std::memory_order_acq_rel) == 1) freeData(data);
}

int tsf_get_presetcount(const tsf* f) { return f ? int(f->data->presetCount) : 0; }

int tsf_get_presetindex(const tsf* f, int bank, int presetNumber) {
    if (!f) return -1;
    const TsfData* data = f->data;
    for (u32 p = 0; p < data->presetCount; ++p) {
        if (data->presets[p].bank == bank && data->presets[p].number == presetNumber) return int(p);
    }
    return -1;
}

const char* tsf_get_presetname(const tsf* f, int presetIndex) {
    if (!f || presetIndex < 0 || u32(presetIndex) >= f->data->presetCount) return nullptr;
    return f->data->presets[presetIndex].name;
}

const char* tsf_bank_get_presetname(const tsf* f, int bank, int presetNumber) {
    return tsf_get_presetname(f, tsf_get_presetindex(f, bank, presetNumber));
}

void tsfCombine(const TsfZone* presetZone, const TsfZone* instrumentZone, i16 out[kTsfGenCount]) {
    for (u32 g = 0; g < kTsfGenCount; ++g) {
        const TsfGenInfo& info = kTsfGens[g];
        if (info.kind != kTsfGenValue) {
            out[g] = instrumentZone->gen[g];
            continue;
        }
        i32 sum = i32(instrumentZone->gen[g]) + i32(presetZone->gen[g]);
        out[g] = i16(clampI64(sum, info.minValue, info.maxValue));
    }
}

}  // namespace vx
