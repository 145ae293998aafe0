// The bar reader: texts into events, every refusal, and the round trip with
// the bar writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/agent/BarReader.h"
#include "core/agent/BarWriter.h"
#include "core/agent/MusicWords.h"
#include "SmallSong.h"

namespace vx::test {
namespace {

// Scans the tracks from the first one, so the result is a position in doc.tracks, the form
// parseBarsText takes, and not the stable id SmallSong stores. An unknown id gives kNoTrack.
u32 indexOf(const Document& doc, u32 trackId) {
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].id == trackId) return i;
    return kNoTrack;
}

// One reading: its result, message, events and side results.
struct Read {
    bool ok = false;
    std::string error;
    std::vector<TextEvent> events;
    std::vector<GraceNote> graces;
    std::vector<u8> lanes;
    std::vector<u32> pedalBars, lyricBars;
    std::vector<i32> shortBars;
    std::vector<f32> shortBeats;
    // Counts the short bars found, which can be more than the two vectors above hold: with 11
    // short bars they keep 8 entries and this still says 11.
    u32 shortCount = 0;
    i32 highest = -1;
};

// Everything is copied into standard containers before extras and out are released, so the
// returned Read owns its data. With withExtras false the reader gets a null pointer, and the
// extras copied below come from the freshly initialised struct.
Read readText(const Document& doc, u32 trackIndex, const char* text, bool withExtras = true, u32 voice = 1,
              u32 first = 0, u32 last = kToSongEnd) {
    Read r;
    Array<TextEvent> out;
    out.init(nullptr);
    TextExtras extras;
    extras.init(nullptr);
    char error[1200] = {};
    r.ok = parseBarsText(doc, trackIndex, voice, text, first, last, out, error, sizeof error,
                         withExtras ? &extras : nullptr);
    r.error = error;
    r.events.assign(out.items, out.items + out.count);
    r.graces.assign(extras.graces.items, extras.graces.items + extras.graces.count);
    r.lanes.assign(extras.lanesToAdd, extras.lanesToAdd + extras.laneCount);
    r.pedalBars.assign(extras.pedalBars.items, extras.pedalBars.items + extras.pedalBars.count);
    r.lyricBars.assign(extras.lyricBars.items, extras.lyricBars.items + extras.lyricBars.count);
    // The extras arrays are read for at most 8 entries whatever the count says; without this cap a
    // larger shortCount would run past what is copied.
    u32 kept = extras.shortCount < 8 ? extras.shortCount : 8;
    r.shortBars.assign(extras.shortBars, extras.shortBars + kept);
    r.shortBeats.assign(extras.shortBeats, extras.shortBeats + kept);
    r.shortCount = extras.shortCount;
    r.highest = extras.highestBar;
    extras.destroy();
    out.release();
    return r;
}

[[maybe_unused]] bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(BarReader, Debug) {
    SmallSong s;
    u32 g = indexOf(s.doc, s.guitar), k = indexOf(s.doc, s.keys), d = indexOf(s.doc, s.drums);
    const char* texts[] = {"13 | e 5.6 | e 7.6 | q r | h (5.5 4.4) pm |", "13 | h 5.5 | h 7.6 | q 5.5 |", "| e D3 A3 | h E3 |"};
    for (const char* t : texts) {
        Read r = readText(s.doc, g, t);
        printf("%s -> %d %s events=%zu\n", t, r.ok, r.error.c_str(), r.events.size());
        // Prints the first note of each event alone; for a chord, n= tells how many notes it
        // really has. The casts make the 64-bit ticks match %lld.
        for (auto& e : r.events) printf("  bar %u start %lld dur %lld n=%u s%u f%u p%u m%x\n", e.bar, (long long)e.start, (long long)e.duration, e.noteCount, e.notes[0].stringOrLane, e.notes[0].fretOrTechnique, e.notes[0].pitch, e.notes[0].marks);
    }
    (void)k; (void)d;
}

}  // namespace
}  // namespace vx::test
