// Ops that change picked notes where they are stored, run over a clip that
// sounds in more than one place: each stored note changes once, and a change
// that would leave MIDI's range is refused with the song as it was.
#include <gtest/gtest.h>

#include <string>

#include "core/agent/ops/OpEngine.h"
#include "core/agent/text/AgentText.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"
#include "tests/agent/SmallSong.h"

namespace vx {
namespace {

using test::kBarTicks;

// A keys track with one whole-note C4 in a one-bar clip and a "Verse" marker
// at bar 1: `1 | w C4 |`.
struct VerseSong {
    Document doc{};
    Editor editor{};
    AliasTable aliases{};
    OpsReport report{};
    u32 keys = 0;

    VerseSong() {
        doc.init(nullptr);
        editor.init(&doc);
        aliases.init(nullptr);
        report.init(nullptr);
        addKeysTrack(editor, "Keys", 0, 21, 108, &keys);
        u32 inst = 0;
        addClip(editor, trackVoice(doc, keys, 0), 0, kBarTicks, &inst);
        addKeyNote(editor, doc.instance(inst)->contentId, 0, 4 * 960, 60, 100, nullptr);
        addMarker(editor, 0, "Verse", 0, nullptr);
        editor.history.clear();
    }
    ~VerseSong() {
        report.destroy();
        aliases.destroy();
        editor.destroy();
        doc.destroy();
    }
    std::string run(const std::string& json) { return test::runOps(editor, aliases, report, json); }

    // Every stored note of the keys track as "pitch/velocity/start+length",
    // one per stored note, however often its clip is placed.
    std::string stored() const {
        std::string out;
        for (const DocContent& c : doc.contents) {
            if (c.trackId != keys) continue;
            for (Handle h : c.notes) {
                EntityRecord rec{};
                doc.entities.read(h, &rec);
                if (!out.empty()) out += " ";
                out += std::to_string(rec.noteBase.pitch) + "/" + std::to_string(rec.noteBase.velocity) + "/" +
                       std::to_string(rec.noteBase.start) + "+" + std::to_string(rec.noteBase.length);
            }
        }
        return out;
    }
    u32 placements() const {
        u32 n = 0;
        for (const ClipInstance& inst : doc.instances)
            if (const DocContent* c = doc.content(inst.contentId); c && c->trackId == keys) ++n;
        return n;
    }
};

// The two ways a clip comes to sound twice through one stored content.
const char* const kLinkers[] = {
    R"({"op":"repeat_section","section":"Verse"})",
    R"({"op":"copy_bars","select":{"track":"Keys","bars":"1"},"to_bar":2,"linked":true})",
};

TEST(LinkedClips, EachStoredNoteChangesOnce) {
    struct Case {
        const char* op;
        const char* stored;  // the one stored note after the op
    };
    static const Case kCases[] = {
        // Pitch: a whole-song shift by scale steps, by semitones on one track,
        // and the steps that went past G9 when counted twice.
        {R"({"op":"transpose","steps":7})", "72/100/0+3840"},
        {R"({"op":"transpose","steps":21})", "96/100/0+3840"},
        {R"({"op":"transpose","steps":24})", "101/100/0+3840"},
        {R"({"op":"transpose","steps":-24})", "19/100/0+3840"},
        {R"({"op":"transpose","select":{"track":"Keys"},"semitones":12})", "72/100/0+3840"},
        {R"({"op":"transpose","select":{"track":"Keys"},"steps":2})", "64/100/0+3840"},
        // Shaping.
        {R"({"op":"velocity","select":{"track":"Keys"},"add":-10})", "60/90/0+3840"},
        {R"({"op":"velocity","select":{"track":"Keys"},"scale":50})", "60/50/0+3840"},
        {R"({"op":"length","select":{"track":"Keys"},"scale":50})", "60/100/0+1920"},
        // Transforms in place: inverting twice would give the note back.
        {R"({"op":"transform","select":{"track":"Keys"},"how":"invert","around":"E4"})", "68/100/0+3840"},
    };
    // Doubling onto its own track pastes into each placement, which makes
    // each its own: two clips, each with the note and one double.
    static const Case kCopies[] = {
        {R"({"op":"double","select":{"track":"Keys"},"interval":12})",
         "60/100/0+3840 72/100/0+3840 60/100/0+3840 72/100/0+3840"},
        {R"({"op":"double","select":{"track":"Keys"},"interval":"fifth"})",
         "60/100/0+3840 67/100/0+3840 60/100/0+3840 67/100/0+3840"},
    };
    for (const char* linker : kLinkers) {
        for (const Case& c : kCases) {
            VerseSong song;
            std::string ops = std::string("[") + linker + "," + c.op + "]";
            std::string text = song.run(ops);
            EXPECT_EQ(song.report.applied, 2u) << ops << "\n" << text;
            EXPECT_EQ(song.placements(), 2u) << ops;
            EXPECT_EQ(song.stored(), c.stored) << ops << "\n" << text;
        }
        for (const Case& c : kCopies) {
            VerseSong song;
            std::string ops = std::string("[") + linker + "," + c.op + "]";
            std::string text = song.run(ops);
            EXPECT_EQ(song.report.applied, 2u) << ops << "\n" << text;
            EXPECT_EQ(song.stored(), c.stored) << ops << "\n" << text;
        }
    }
}

TEST(LinkedClips, ShiftsPastMidiRangeAreRefusedAndChangeNothing) {
    struct Case {
        const char* first;  // applied
        const char* then;   // would leave MIDI's range: refused
        const char* stored;
    };
    static const Case kCases[] = {
        {R"({"op":"transpose","steps":24})", R"({"op":"transpose","steps":24})", "101/100/0+3840"},
        {R"({"op":"transpose","steps":-24})", R"({"op":"transpose","steps":-24})", "19/100/0+3840"},
        {R"({"op":"transpose","steps":24})", R"({"op":"transpose","select":{"track":"Keys"},"steps":24})",
         "101/100/0+3840"},
        {R"({"op":"transpose","steps":-24})", R"({"op":"transpose","select":{"track":"Keys"},"semitones":-24})",
         "19/100/0+3840"},
    };
    for (const char* linker : kLinkers) {
        for (const Case& c : kCases) {
            VerseSong song;
            song.run(std::string("[") + linker + "," + c.first + "]");
            ASSERT_EQ(song.report.applied, 2u) << linker << " " << c.first;
            const u64 before = song.doc.hash();
            std::string text = song.run(std::string("[") + c.then + "]");
            EXPECT_NE(text.find("refused · a note would leave MIDI's range"), std::string::npos) << c.then << "\n"
                                                                                             << text;
            EXPECT_EQ(song.doc.hash(), before) << c.then;
            EXPECT_EQ(song.stored(), c.stored) << c.then;
        }
    }
}

// Every op that walks picked notes, compared with itself on the song before
// the clip was linked: placed twice, its one stored note must come out as it
// does placed once.
TEST(LinkedClips, EveryNoteWalkingOpEndsAsOnAClipPlacedOnce) {
    static const char* const kOps[] = {
        R"({"op":"transpose","select":{"track":"Keys"},"to_key":"E"})",
        R"({"op":"velocity","select":{"track":"Keys"},"set":"pp"})",
        R"({"op":"velocity","select":{"track":"Keys"},"from":"pp","to":"ff"})",
        R"({"op":"humanize","select":{"track":"Keys"},"velocity":8,"timing":20,"seed":3})",
        R"({"op":"quantize","select":{"track":"Keys"},"grid":"h"})",
        R"({"op":"length","select":{"track":"Keys"},"set":"h"})",
        R"({"op":"articulate","select":{"track":"Keys"},"add":["ac","st"]})",
        R"({"op":"slur","select":{"track":"Keys"}})",
        R"({"op":"transform","select":{"track":"Keys"},"how":"diminish"})",
        R"({"op":"transform","select":{"track":"Keys"},"how":"retrograde_inversion","around":"D4"})",
        R"({"op":"revoice","select":{"track":"Keys"},"from_chords":"| F . . . |"})",
    };
    for (const char* linker : kLinkers) {
        for (const char* op : kOps) {
            VerseSong once;
            std::string alone = once.run(std::string("[") + op + "]");
            VerseSong twice;
            twice.run(std::string("[") + linker + "]");
            std::string linked = twice.run(std::string("[") + op + "]");
            EXPECT_EQ(twice.placements(), 2u) << op;
            EXPECT_EQ(twice.stored(), once.stored()) << linker << " then " << op << "\nalone: " << alone
                                                     << "linked: " << linked;
        }
    }
}

}  // namespace
}  // namespace vx
