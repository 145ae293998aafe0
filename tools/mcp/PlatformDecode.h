// The recording decoder kivo-mcp installs for reference recordings the core
// does not read itself: WAV, AIFF, CAF, FLAC, Ogg and MP3 through libsndfile,
// read from the bytes in memory (no file is written, no folder is read).
//
// Out come interleaved 32-bit floats at the file's own rate, one channel for
// mono and two for everything else: more channels are mixed down by their
// channel map where the file has one (LFE left out), else even channels to the
// left and odd ones to the right. Reading stops after kDecodeSeconds, more
// than hearing ever looks at. M4A and AAC are not read: the call fails. Safe
// on any bytes; one call at a time per thread, nothing kept between calls.
#pragma once

#include <cstdint>

namespace kivomcp {

constexpr double kDecodeSeconds = 420;
constexpr double kDecodeLowestRate = 4000;
constexpr double kDecodeHighestRate = 192000;

// Nonzero on success: `samples` from malloc (frames × channels floats),
// freed with platformRelease. On failure nothing is handed out.
int platformDecode(void* user, const void* bytes, uint64_t length, const char* name, float** samples,
                   uint64_t* frames, unsigned* channels, double* rate);
void platformRelease(void* user, float* samples);

}  // namespace kivomcp
