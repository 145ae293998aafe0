// Bar texts come from the AI app. The first byte picks the track (a guitar, a
// piano or a drum kit), whether side results are taken and the voice; the
// rest is read as the text. Nothing may crash or leak; a refusal's sentence
// is set; every event read lies inside its bar with at most 16 notes, every
// grace run inside the grace list, and pitches written on the guitar fret or
// are refused with a sentence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/agent/text/AgentText.h"
#include "core/agent/text/BarReader.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Song {
    vx::Document doc{};
    vx::Editor editor{};
    vx::u32 tracks[3] = {};
};

Song* makeSong() {
    using namespace vx;
    auto* s = new Song();
    s->doc.init(nullptr);
    s->editor.init(&s->doc);
    u32 ids[3] = {};
    addTrack(s->editor, "Guitar", 0, &ids[0]);
    addKeysTrack(s->editor, "Piano", 0, 36, 96, &ids[1]);
    addDrumTrack(s->editor, "Drums", 0, &ids[2]);
    setMeter(s->editor, 4, 7, 8);
    for (u32 t = 0; t < 3; ++t) {
        for (u32 i = 0; i < s->doc.tracks.count; ++i)
            if (s->doc.tracks[i].id == ids[t]) s->tracks[t] = i;
        u32 instance = 0;
        addClip(s->editor, trackVoice(s->doc, ids[t], 0), 0, 16 * 3840, &instance);
    }
    s->editor.history.clear();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    static Song* song = makeSong();
    if (size < 1) return 0;
    const Document& doc = song->doc;
    u32 trackIndex = song->tracks[data[0] % 3];
    bool withExtras = (data[0] & 4) == 0;
    u32 voice = (data[0] >> 3) & 3;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Array<TextEvent> events;
    events.init(nullptr);
    TextExtras extras;
    extras.init(nullptr);
    char error[600];
    error[0] = 0;
    bool ok = parseBarsText(doc, trackIndex, voice, text.c_str(), 0, kToSongEnd, events, error, sizeof error,
                            withExtras ? &extras : nullptr);
    if (ok) {
        for (const TextEvent& e : events) {
            check(e.noteCount >= 1 && e.noteCount <= 16);
            check(e.start >= 0 && e.duration >= 1 && e.start + e.duration <= doc.meter.barLength(e.bar));
            for (u32 k = 0; k < e.noteCount; ++k) {
                const TextNote& n = e.notes[k];
                check(n.octave == 0);
                if (n.graceKind == 3) check(u32(n.firstGrace) + n.graceCount <= extras.graces.count);
            }
        }
        check(extras.laneCount <= 16);
        error[0] = 0;
        if (!fretTextEvents(doc, trackIndex, events, error, sizeof error)) check(error[0] != 0);
    } else {
        check(error[0] != 0);
    }
    extras.destroy();
    events.release();
    return 0;
}
