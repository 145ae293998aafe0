// GPIF text from a Guitar Pro 6-8 file. The reader answers true or false and
// what it read builds into a song, or gives one of the build's codes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/io/import/GuitarPro.h"
#include "core/model/Document.h"

using namespace vx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GpSong song;
    std::memset(&song, 0, sizeof song);
    initSong(song, nullptr);
    song.version = 700;
    if (readGpif(reinterpret_cast<const char*>(data), size, song, nullptr)) {
        if (song.tracks.count == 0 || song.tracks.count > 256 || song.bars.count == 0) std::abort();
        if (song.notes.count) {
            Document doc;
            doc.init(nullptr);
            GuitarProReport report = {};
            int result = buildGuitarProDocument(song, doc, &report);
            if (result != kScoreBuilt && result != kScoreNoNotes && result != kScoreDamaged) std::abort();
            doc.destroy();
        }
    }
    destroySong(song);
    return 0;
}
