/*
 * Creates media records, fills them in and frees them. addYouTube and addPicture both start from
 * addPlaceholder and then set what their kind needs, while attach gives a record samples and
 * rebuilds its waveform levels. No field names the kind: it is read from the path prefix, the
 * picture flag, the samples and the alternate video id, so the setters test these to keep the
 * kinds apart. Setters check their input before the first write, and a refused call leaves the
 * record as it was.
 */
#include "core/model/MediaLibrary.h"

#include <cmath>
#include <cstring>

#include "core/model/Library.h"

namespace vx {
namespace {

constexpr u64 kSamplesAlign = 16;
constexpr char kVideoPrefix[] = "youtube:";
constexpr u32 kVideoPrefixLength = sizeof kVideoPrefix - 1;
constexpr u32 kMaxVideoId = 32;
// One less than the 16 bytes of MediaSource::youtube, which leaves room for the NUL.
constexpr u32 kMaxAltVideoId = 15;
constexpr u32 kLevelFanIn = 4;

// NaN fails both comparisons and so counts as out of range.
bool secondsInRange(f64 seconds) { return seconds >= 0 && seconds <= kMediaMaxSeconds; }

bool videoIdChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

// The length of a video id of 1 to `max` allowed characters; 0 otherwise.
u32 videoIdLength(const char* id, u32 max) {
    if (!id) return 0;
    u32 n = 0;
    for (; id[n]; ++n) {
        // An id that is too long is refused, not cut: with max 15, a sixteenth character gives 0.
        if (n >= max || !videoIdChar(id[n])) return 0;
    }
    return n;
}

bool isVideoPath(const char* path) {
    // The byte after the prefix is read only once all eight prefix characters have matched, so a
    // shorter path is not read past its NUL.
    return path && std::strncmp(path, kVideoPrefix, kVideoPrefixLength) == 0 && path[kVideoPrefixLength] != 0;
}

void releaseSamples(Allocator* alloc, MediaSource* source) {
    // Two 4-byte samples per frame. The size comes from `frames`, so this must run before that
    // field takes a new value.
    freeBytes(alloc, source->samples, source->frames * 8);
    source->samples = nullptr;
}

void freeSource(Allocator* alloc, MediaSource* source) {
    releaseSamples(alloc, source);
    for (Array<f32>& level : source->levels) level.release();
    freeItems(alloc, source, 1);
}

void pushPair(Array<f32>& level, f32 low, f32 high) {
    level.push(low);
    level.push(high);
}

// Level 0 is made from the samples and each further level from the one below it. 1000 frames give
// 16 pairs, the last covering frames 960 to 999; level 1 then has 4 pairs, level 2 has 1, and the
// higher levels keep 1. Pairs are appended, so the levels must be empty on entry.
void buildLevels(MediaSource* source) {
    Array<f32>& first = source->levels[0];
    u64 blocks = (source->frames + kWaveformBlockFrames - 1) / kWaveformBlockFrames;
    first.reserve(blocks * 2);
    for (u64 b = 0; b < blocks; ++b) {
        u64 end = (b + 1) * kWaveformBlockFrames;
        if (end > source->frames) end = source->frames;
        f32 low = 0;
        f32 high = 0;
        for (u64 i = b * kWaveformBlockFrames; i < end; ++i) {
            // The waveform shows the mean of both sides, so a frame of 0.5 and -0.5 draws as 0.
            f32 mid = (source->samples[2 * i] + source->samples[2 * i + 1]) / 2;
            if (mid < low) low = mid;
            if (mid > high) high = mid;
        }
        pushPair(first, low, high);
    }
    for (u32 k = 1; k < kWaveformLevels; ++k) {
        const Array<f32>& below = source->levels[k - 1];
        Array<f32>& level = source->levels[k];
        u32 pairs = below.count / 2;
        level.reserve(u64((pairs + kLevelFanIn - 1) / kLevelFanIn) * 2);
        for (u32 p = 0; p < pairs; p += kLevelFanIn) {
            f32 low = 0;
            f32 high = 0;
            for (u32 q = p; q < p + kLevelFanIn && q < pairs; ++q) {
                if (below[2 * q] < low) low = below[2 * q];
                if (below[2 * q + 1] > high) high = below[2 * q + 1];
            }
            pushPair(level, low, high);
        }
    }
}

}  // namespace

bool MediaSource::isVideo() const { return isVideoPath(path); }

bool MediaSource::hasVideoId() const { return isVideo() || youtube[0] != 0; }

f64 MediaSource::seconds() const {
    u64 length = samples ? frames : framesKnown;
    // A positive rate decides even when the length is 0; the duration is reached only without one.
    if (rate > 0) return f64(length) / rate;
    if (hasVideoId() || picture) return duration;
    return 0;
}

void copyName(char out[64], const char* name) { copyTextCut(out, 64, name); }

void MediaLibrary::init(Allocator* allocator) {
    alloc = orDefault(allocator);
    sources.init(alloc);
    nextId = 1;
}

// The id counter is not reset, so ids given out before a clear are not given out again.
void MediaLibrary::clear() {
    for (MediaSource* source : sources) freeSource(alloc, source);
    sources.clear();
}

void MediaLibrary::destroy() {
    for (MediaSource* source : sources) freeSource(alloc, source);
    sources.release();
}

MediaSource* MediaLibrary::find(u32 id) {
    for (MediaSource* source : sources) {
        if (source->id == id) return source;
    }
    return nullptr;
}

const MediaSource* MediaLibrary::find(u32 id) const { return const_cast<MediaLibrary*>(this)->find(id); }

u32 MediaLibrary::addPlaceholder(const char* name, const char* path) {
    MediaSource* source = allocItems<MediaSource>(alloc, 1);
    if (!source) return 0;
    // The setters rely on this zeroing: null samples, rate 0 and no known length mark a record
    // that may still become a picture.
    std::memset(source, 0, sizeof *source);
    source->id = takeLibraryId(&nextId, 0);
    if (source->id == 0) {
        // The record is not in the list yet, so clear and destroy would not free it.
        freeItems(alloc, source, 1);
        return 0;
    }
    for (Array<f32>& level : source->levels) level.init(alloc);
    copyName(source->name, name);
    copyTextCut(source->path, sizeof source->path, path);
    sources.push(source);
    return source->id;
}

bool MediaLibrary::attach(u32 id, const f32* samples, u64 frames, u32 channels, f64 rate) {
    if (channels != 1 && channels != 2) return false;
    if (!samples || frames == 0) return false;
    // The first test also refuses NaN, the second infinity.
    if (!(rate > 0) || !std::isfinite(rate)) return false;
    // Keeps the byte count, frames * 8, from overflowing 64 bits.
    if (frames > ~u64(0) / 8) return false;
    MediaSource* source = find(id);
    if (!source || source->isVideo() || source->picture) return false;
    // Allocated before the old samples go, so a failure here leaves the record with what it had.
    f32* pairs = static_cast<f32*>(allocBytes(alloc, frames * 8, kSamplesAlign));
    if (!pairs) return false;
    for (u64 i = 0; i < frames; ++i) {
        pairs[2 * i] = samples[i * channels];
        // With one channel this reads the same sample as the line above, so mono lands on both
        // sides; with two it reads the right one.
        pairs[2 * i + 1] = samples[i * channels + channels - 1];
    }
    // The old block is freed after the copy and while `frames` still holds its length. The levels
    // are emptied next because buildLevels appends.
    releaseSamples(alloc, source);
    for (Array<f32>& level : source->levels) level.clear();
    source->samples = pairs;
    source->frames = frames;
    source->rate = rate;
    buildLevels(source);
    return true;
}

u32 MediaLibrary::addYouTube(const char* name, const char* videoId, f64 seconds) {
    u32 length = videoIdLength(videoId, kMaxVideoId);
    if (length == 0) return 0;
    char path[kVideoPrefixLength + kMaxVideoId + 1];
    std::memcpy(path, kVideoPrefix, kVideoPrefixLength);
    // The extra byte is the id's NUL, which ends the path.
    std::memcpy(path + kVideoPrefixLength, videoId, length + 1);
    u32 id = addPlaceholder(name, path);
    // Seconds out of range leave the duration at 0, and the record still stands.
    if (id) setDuration(id, seconds);
    return id;
}

bool MediaLibrary::setDuration(u32 id, f64 seconds) {
    if (!secondsInRange(seconds)) return false;
    MediaSource* source = find(id);
    if (!source || !(source->hasVideoId() || source->picture)) return false;
    source->duration = seconds;
    return true;
}

bool MediaLibrary::setYouTubeAlt(u32 id, const char* videoId, f64 offset, f64 seconds) {
    MediaSource* source = find(id);
    if (!source || source->isVideo() || source->picture) return false;
    // Clearing comes before the range checks, so the offset and seconds do not matter then.
    if (!videoId || !*videoId) {
        std::memset(source->youtube, 0, sizeof source->youtube);
        source->youtubeShift = 0;
        source->duration = 0;
        return true;
    }
    if (!secondsInRange(seconds)) return false;
    // The offset may be negative. Written this way round, the test also refuses NaN.
    if (!(std::fabs(offset) < kMediaMaxSeconds)) return false;
    u32 length = videoIdLength(videoId, kMaxAltVideoId);
    if (length == 0) return false;
    std::memset(source->youtube, 0, sizeof source->youtube);
    std::memcpy(source->youtube, videoId, length);
    source->youtubeShift = offset;
    source->duration = seconds;
    return true;
}

u32 MediaLibrary::addPicture(const char* name, const char* path, f64 seconds) {
    if (!secondsInRange(seconds) || isVideoPath(path)) return 0;
    u32 id = addPlaceholder(name, path);
    // This cannot be refused: the length and path were checked above, and a new record has no
    // samples, alternate video or known length.
    if (id) setPicture(id, seconds);
    return id;
}

bool MediaLibrary::setPicture(u32 id, f64 seconds) {
    if (!secondsInRange(seconds)) return false;
    MediaSource* source = find(id);
    // A record that is a picture already passes and just gets the new duration.
    if (!source || source->samples || source->hasVideoId() || source->framesKnown) return false;
    source->picture = 1;
    source->duration = seconds;
    return true;
}

bool MediaLibrary::setVideo(u32 id, u32 width, u32 height) {
    MediaSource* source = find(id);
    if (!source) return false;
    source->videoWidth = width;
    source->videoHeight = height;
    return true;
}

}  // namespace vx
