// Media sources: what a song's recording lanes play or show. A record is a
// recording (stereo samples attached by the embedding application), a
// placeholder for a recording not loaded yet, an online video ("youtube:" and
// its id in `path`) or a still picture.
//
// A recording keeps a waveform pyramid built once when its samples are
// attached: level k holds one (minimum, maximum) pair per 64 x 4^k frames, so
// drawing at any zoom reads at most a few thousand pairs.
//
// The library owns every record, its samples and levels on the allocator given
// to init; records are heap records, so their addresses stay put. One
// document's, one thread at a time. Records are never removed one by one.
#pragma once

#include "core/base/Array.h"

namespace vx {

inline constexpr u32 kWaveformLevels = 8;
inline constexpr u32 kWaveformBlockFrames = 64;
// The longest a video, a picture or a recording's offset may say, in seconds.
inline constexpr f64 kMediaMaxSeconds = 1000000.0;

struct MediaSource {
    u32 id;
    u8 picture;  // 1: a still picture
    u8 reserved[3];
    char name[64];
    f32* samples;  // stereo pairs (left, right), `frames` of them; alignment 16
    u64 frames;
    f64 rate;      // Hz
    // Per level, (minimum, maximum) pairs one after another; minima never
    // above 0 and maxima never below 0.
    Array<f32> levels[kWaveformLevels];
    u32 videoWidth;
    u32 videoHeight;
    char path[1024];   // a recording's file, or "youtube:" and a video id
    u64 framesKnown;   // a recording's length before its samples are loaded
    f64 duration;      // seconds, videos and pictures only
    char youtube[16];  // an online video shown in place of the recording
    f64 youtubeShift;  // seconds between the recording and that video
    // A take recorded into the song: its id as UUID text, empty when the record
    // is no take, and whether the take's audio travels inside the song file.
    char take[37];
    u8 takeInSong;
    u8 reservedTake[2];
    // Where the file lay when the song was saved, kept beside a path that was
    // made relative to the song's folder; at most 1023 bytes.
    char at[1024];

    // "youtube:" followed by at least one character.
    bool isVideo() const;
    // A video record, or one with an alternate video.
    bool hasVideoId() const;
    // The length: frames (or, without samples, frames known) over the rate;
    // else the duration of a video or picture; else 0.
    f64 seconds() const;
};

struct MediaLibrary {
    Allocator* alloc;
    Array<MediaSource*> sources;
    u32 nextId;

    // An empty library on `allocator` (null: defaultAllocator()).
    void init(Allocator* allocator);
    // Frees every record with its samples and levels.
    void clear();
    // Frees everything; safe on a zeroed library.
    void destroy();

    MediaSource* find(u32 id);
    const MediaSource* find(u32 id) const;

    // A record without samples; `path` (null: empty) keeps at most 1023 bytes.
    // 0 when memory fails.
    u32 addPlaceholder(const char* name, const char* path);
    // Gives a recording its samples from `frames` interleaved frames of 1 or 2
    // channels and builds its waveform. False (nothing changed) for other
    // channel counts, no samples, a rate that is not a positive number, a
    // missing record, a video record or a picture, or no memory.
    bool attach(u32 id, const f32* samples, u64 frames, u32 channels, f64 rate);
    // An online video: 0 unless the id has 1 to 32 characters of 0-9, A-Z,
    // a-z, "_" and "-".
    u32 addYouTube(const char* name, const char* videoId, f64 seconds);
    // Seconds 0 to 1,000,000, taken only by a record with a video id or a
    // picture.
    bool setDuration(u32 id, f64 seconds);
    // The video shown in place of a recording (at most 15 characters); an
    // empty or null id clears it with its offset and duration.
    bool setYouTubeAlt(u32 id, const char* videoId, f64 offset, f64 seconds);
    // A still picture shown for `seconds` (0 to 1,000,000); 0 for a bad length
    // or a video path.
    u32 addPicture(const char* name, const char* path, f64 seconds);
    // Makes a record with no samples, no video id and no known length a
    // picture of that duration.
    bool setPicture(u32 id, f64 seconds);
    // The video's size in pixels; false when the record is absent.
    bool setVideo(u32 id, u32 width, u32 height);
};

// Zeroes the field, then copies at most 63 bytes of `name` (null: empty)
// without splitting a UTF-8 character.
void copyName(char out[64], const char* name);

}  // namespace vx
