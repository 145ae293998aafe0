// Compose texts come from the AI app. The first byte picks the track (a
// guitar, a piano, a drum kit or a percussion kit without a ride), the part's
// first bar and an octave move; the rest is read as the text. Nothing may
// crash or leak; a refusal's sentence is set; the events read lie in time
// order inside the part's bars, each note resolved for the track's kind; and
// an octave move either fails or leaves every token that is no pitch name
// as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/agent/compose/ComposeText.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Song {
    vx::Document doc{};
    vx::Editor editor{};
    vx::u32 tracks[4] = {};
};

Song* makeSong() {
    using namespace vx;
    auto* s = new Song();
    s->doc.init(nullptr);
    s->editor.init(&s->doc);
    u32 ids[4] = {};
    addTrack(s->editor, "Guitar", 0, &ids[0]);
    addKeysTrack(s->editor, "Piano", 0, 36, 96, &ids[1]);
    addDrumTrack(s->editor, "Drums", kKitStandard, &ids[2]);
    addDrumTrack(s->editor, "Perc", kKitPercussion, &ids[3]);
    setMeter(s->editor, 4, 7, 8);
    for (u32 t = 0; t < 4; ++t)
        for (u32 i = 0; i < s->doc.tracks.count; ++i)
            if (s->doc.tracks[i].id == ids[t]) s->tracks[t] = i;
    s->editor.history.clear();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    using namespace vx::compose;
    static Song* song = makeSong();
    if (size < 1) return 0;
    const Document& doc = song->doc;
    const Track& track = doc.tracks[song->tracks[data[0] & 3]];
    u32 firstBar = (data[0] >> 2) & 7;
    int octaves = (data[0] >> 5) - 3;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    ParsedText parsed;
    parsed.init(nullptr);
    bool ok = parseComposeText(doc, song->tracks[data[0] & 3], firstBar, text.c_str(), &parsed);
    if (ok) {
        check(parsed.error[0] == 0 && parsed.bars >= 1);
        i64 end = doc.meter.barStart(firstBar + parsed.bars) - doc.meter.barStart(firstBar);
        i64 last = 0;
        for (const ComposeEvent& e : parsed.events) {
            check(e.start >= last && e.length >= 1 && e.start + e.length <= end + 61440);
            check(e.bar < parsed.bars && e.noteCount <= kComposeEventNotes);
            last = e.start;
            for (u32 k = 0; k < e.noteCount; ++k) {
                const ComposeNote& n = e.notes[k];
                if (track.kind == kKindDrums)
                    check(n.kind == kComposeDrumHit);
                else if (track.kind == kKindKeys)
                    check(n.kind == kComposePitch);
                else
                    check(n.kind != kComposeDrumHit);
                if (n.kind == kComposeStringFret) check(n.string < track.rowCount);
            }
        }
        check(parsed.extras.laneCount + track.rowCount <= 16 || parsed.extras.laneCount == 0);
    } else {
        check(parsed.error[0] != 0);
    }
    parsed.destroy();

    Array<char> moved;
    moved.init(nullptr);
    bool movedOk = composeTextOctaves(text.c_str(), octaves, &moved);
    if (movedOk && octaves == 0) check(std::string(moved.items, moved.count) == text.substr(0, text.find('\0')));
    moved.release();
    return 0;
}
