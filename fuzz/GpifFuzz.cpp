// GPIF text from a Guitar Pro 6-8 file. The reader answers true or false,
// gives back all its memory, and what it read keeps the score model's rules:
// between 1 and 256 tracks, at least one bar, notes in bar order on tracks
// that exist. (Building the song has a fuzz target of its own.)
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/io/import/GuitarPro.h"
#include "core/io/import/ImportMemory.h"

using namespace vx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GpSong song;
    std::memset(&song, 0, sizeof song);
    initSong(song, nullptr);
    song.version = 700;
    // Read in place, as the import reads what it takes out of a container,
    // from a copy of exactly the input's bytes.
    auto* text = static_cast<char*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(text, data, size);
    if (readGpifInPlace(text, size, song, nullptr, importTreeLimits(size, size))) {
        if (song.tracks.count == 0 || song.tracks.count > 256 || song.bars.count == 0) std::abort();
        for (u32 i = 0; i < song.notes.count; ++i) {
            const GpNote& n = song.notes[i];
            if (n.track >= song.tracks.count || n.bar >= song.bars.count || n.voice > 3) std::abort();
            if (i > 0 && n.bar < song.notes[i - 1].bar) std::abort();
        }
    }
    destroySong(song);
    std::free(text);
    return 0;
}
