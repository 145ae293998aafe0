// write_part through the compose frame on a song whose form is made with the
// edit tool's marker op: placing, filling, repeating, the checks that refuse
// a part before anything changes, fretting, velocities and the legato pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/agent/SmallSong.h"
#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Keys.h"
#include "core/agent/compose/WritePart.h"
#include "core/base/Text.h"
#include "core/edit/ClipOps.h"
#include "core/io/Json.h"
#include "core/model/Drums.h"

namespace vx::compose {
namespace {

bool noDevice(void*, const char*) { return false; }
const ComposeDevice kNoDevice = {noDevice, nullptr};

// The small song (a guitar clip in bars 1-4) with a percussion kit that has
// no ride and the form Verse 1-8, Chorus 9-16, Verse 17-24, Chorus 25-32,
// End 33.
struct Song : test::SmallSong {
    u32 perc = 0;
    // Bars count from 1 in the marker op, so the Chorus at bar 9 starts at 8 * kBar. The history
    // is cleared last, so steps() in the tests counts only what write_part adds and not this
    // set-up.
    Song() {
        addDrumTrack(editor, "Perc", kKitPercussion, &perc);
        std::string said = run(
            R"([{"op":"marker","bar":1,"name":"Verse"},{"op":"marker","bar":9,"name":"Chorus"},)"
            R"({"op":"marker","bar":17,"name":"Verse"},{"op":"marker","bar":25,"name":"Chorus"},)"
            R"({"op":"marker","bar":33,"name":"End"}])");
        EXPECT_EQ(doc.markers.count, 5u) << said;
        editor.history.clear();
    }
    // The instances of a track's first voice by start.
    std::vector<const ClipInstance*> clips(u32 voice) const {
        std::vector<const ClipInstance*> out;
        for (const ClipInstance& c : doc.instances)
            if (c.voiceId == voice) out.push_back(&c);
        std::sort(out.begin(), out.end(), [](auto a, auto b) { return a->start < b->start; });
        return out;
    }
    // The records are copies, sorted by start and then pitch, so tests can index notes in playing
    // order whatever order the content keeps. An unknown content id gives an empty list.
    std::vector<EntityRecord> notes(u32 contentId) const {
        std::vector<EntityRecord> out;
        const DocContent* c = doc.content(contentId);
        for (u32 i = 0; c && i < c->notes.count; ++i) {
            EntityRecord r{};
            if (readNote(doc, c->notes[i], &r)) out.push_back(r);
        }
        std::sort(out.begin(), out.end(), [](const EntityRecord& a, const EntityRecord& b) {
            return a.noteBase.start != b.noteBase.start ? a.noteBase.start < b.noteBase.start
                                                        : a.noteBase.pitch < b.noteBase.pitch;
        });
        return out;
    }
};

// One Answer can serve several writes: `json` then points at the newest reply, while the older
// nodes stay in the arena until the Answer is destroyed.
struct Answer {
    bool ok = false;
    std::string text;
    Arena arena{};
    JsonValue* json = nullptr;
    Answer() { arena.init(nullptr, 4096); }
    ~Answer() { arena.destroy(); }
    std::string error() const {
        JsonValue* e = member(json, "errors");
        return e && e->child ? e->child->string : "";
    }
    // The frame's notes: the "notes" array (the tool's own "notes" is its count).
    std::string notes() const {
        std::string all;
        // The reply has two members called "notes", a number and an array, so a lookup by key
        // could give the count. Walking the members and checking the kind finds the array.
        for (JsonValue* n = json ? json->child : nullptr; n; n = n->next)
            if (n->kind == kJsonArray && std::strcmp(n->key, "notes") == 0)
                for (JsonValue* v = n->child; v; v = v->next) all += std::string(v->string) + "\n";
        return all;
    }
    std::string placed() const {
        std::string all;
        JsonValue* n = member(json, "placed");
        for (JsonValue* v = n ? n->child : nullptr; v; v = v->next) all += (all.empty() ? "" : " ") + std::string(v->string);
        return all;
    }
    double number(const char* key) const {
        JsonValue* v = member(json, key);
        return v ? v->number : -1;
    }
};

// Sends the arguments through composeTool and keeps the reply. The text is copied before `out` is
// released, and the copy is what gets parsed. The assignment reads up to a zero, so it counts on
// the tool ending the reply with one.
void write(Song& song, const std::string& args, Answer& a) {
    Array<char> out;
    out.init(nullptr);
    a.ok = composeTool(song.editor, kNoDevice, "write_part", args.data(), args.size(), &out);
    a.text = out.items ? out.items : "";
    a.json = jsonParse(a.text.data(), a.text.size(), &a.arena);
    out.release();
}

constexpr i64 kBar = test::kBarTicks;

TEST(WritePart, AGuitarLineIsFretted) {
    Song song;
    Answer a;
    write(song, R"({"track":"Guitar","section":"Verse","text":"| q E3 G3 A3 B3 |","name":"Riff"})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.number("bars"), 1);
    EXPECT_EQ(a.number("notes"), 4);
    EXPECT_EQ(a.placed(), "Verse#1");
    EXPECT_EQ(song.steps(), 1u);
    // The old clip of bars 1-4 lay wholly in the Verse: the part replaced it.
    auto clips = song.clips(song.guitarVoice);
    ASSERT_EQ(clips.size(), 1u);
    const ClipInstance* part = clips[0];
    EXPECT_EQ(part->start, 0);
    // The content is one bar, four quarters of 960 ticks, but the instance spans the Verse's 8
    // bars, so the riff sounds 8 times from a single copy of its notes.
    EXPECT_EQ(song.doc.content(part->contentId)->length, kBar);
    EXPECT_EQ(song.doc.spanOf(*part), 8 * kBar);
    EXPECT_STREQ(song.doc.content(part->contentId)->name, "Riff");
    auto notes = song.notes(part->contentId);
    ASSERT_EQ(notes.size(), 4u);
    const u8 pitches[] = {52, 55, 57, 59};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(notes[i].noteBase.pitch, pitches[i]);
        EXPECT_TRUE(notes[i].mask & kMaskStringFret);
        EXPECT_EQ(notes[i].noteBase.start, i64(i) * 960);
    }
}

TEST(WritePart, FillStretchesTheClipToTheSectionsEnd) {
    struct Case {
        bool fill;
        i64 span;       // of the written instance
        u32 leftAfter;  // instances on the voice afterwards, the part's included
    };
    // A clip in bars 6-7 is inside the section but past the part's 4 bars.
    static const Case kCases[] = {{true, 8 * kBar, 1}, {false, 4 * kBar, 2}};
    for (const Case& c : kCases) {
        Song song;
        u32 late = 0;
        addClip(song.editor, song.guitarVoice, 5 * kBar, 2 * kBar, &late);
        song.editor.history.clear();
        Answer a;
        std::string args = std::string(R"({"track":"t1","section":"Verse","text":"| w E3 | w G3 | w A3 | w B3 |","fill":)") +
                           (c.fill ? "true" : "false") + "}";
        write(song, args, a);
        ASSERT_TRUE(a.ok) << a.text;
        auto clips = song.clips(song.guitarVoice);
        // With fill the part covers bars 1-8 and takes the place of both older clips, the one in
        // bars 1-4 and the one in 6-7. Without it the part ends after bar 4, so the later clip
        // stays and two are left.
        ASSERT_EQ(clips.size(), c.leftAfter) << a.text;
        EXPECT_EQ(clips[0]->start, 0);
        EXPECT_EQ(song.doc.spanOf(*clips[0]), c.span);
        EXPECT_EQ(song.doc.content(clips[0]->contentId)->length, 4 * kBar);
    }
}

// Refusals leave the song as it was and no undo step.
TEST(WritePart, RefusalsChangeNothing) {
    std::string bars9;
    for (int i = 0; i < 9; ++i) bars9 += "| w E3 ";
    bars9 += "|";
    std::string bars64;
    for (int i = 0; i < 64; ++i) bars64 += "| q C4 E4 G4 C5 ";
    bars64 += "|";
    std::string crowded = "| :1";
    for (int i = 0; i < 10000; ++i) crowded += " C4";
    crowded += " |";
    struct Case {
        std::string args;
        const char* error;  // the start of the first error
    };
    // `at` counts bars from 0, so 8 is one past the end of an 8-bar Verse, while `bar` counts from
    // 1, so 0 is refused. In the repeat_in row the part would start 1 bar into End, which has only
    // that one bar.
    const Case kCases[] = {
        {R"({"track":"Guitar","section":"Verse","text":")" + bars9 + R"("})", "text: 9 bars, and Verse has 8 from there"},
        {R"({"track":"Piano","section":"Verse","text":")" + bars64 + R"("})", "text: 64 bars, and Verse has 8 from there"},
        {R"({"track":"Piano","bar":1,"text":")" + crowded + R"("})", "text: bar 1"},
        {R"({"track":"Guitar","section":[],"text":"| q E3 |"})", "section: the list names no section"},
        {R"({"track":"Guitar","section":"Bridge","text":"| q E3 |"})", "section: \"Bridge\" isn't in the form (Verse, Chorus, End)"},
        {R"({"track":"Guitar","section":"Verse","at":8,"text":"| q E3 |"})", "at: Verse has 8 bars"},
        {R"({"track":"Guitar","section":"Verse","at":-1,"text":"| q E3 |"})", "at: bars into the section, 0 for its first"},
        {R"({"track":"Guitar","bar":0,"text":"| q E3 |"})", "bar: the 1-based bar the part starts on"},
        {R"({"track":"Guitar","text":"| q E3 |"})", "section: where the part goes"},
        {R"({"track":"Guitar","section":"Verse"})", "text: the part, bars between |"},
        {R"({"track":"Guitar","section":"Verse","text":""})", "text: the text is empty"},
        {R"({"track":"Bass","section":"Verse","text":"| q E3 |"})", "track: no track \"Bass\""},
        {R"({"track":"Piano","section":"Verse","pattern":"1 kick | o... |"})",
         "pattern: a drum pattern goes on a drum track; Piano plays notes (write its text)"},
        {R"({"track":"Drums","section":"Verse","text":"| q E3 |"})", "text: "},
        {R"({"track":"Drums","section":"Verse","pattern":"1 kick | .... |"})", "pattern: no hits"},
        {R"({"track":"Piano","section":"Verse","text":"| q C0 |"})",
         "text: the whole line an octave up fits Piano's range"},
        {R"({"track":"Guitar","section":"Verse","text":"| w (E2 F2 F#2 G2 G#2 A2 A#2) |"})",
         "text: a chord needs more strings than Guitar has, or a stretch no hand makes"},
        {R"({"track":"Guitar","section":"Verse","text":"| q C2 E3 |"})",
         "text: the whole line an octave up fits Guitar's reach (E2\xE2\x80\xA6"},
        {R"({"track":"Guitar","section":"Chorus","text":"| q 3.7 |"})", "text: string 7 on a 6-string track"},
        {R"({"track":"Guitar","section":"Chorus","text":"| q E3 |","repeat_in":"End","at":1})",
         "repeat_in: End#1 has 1 bars; the part (1 bars, 1 in) doesn't fit"},
        {R"({"track":"Guitar","section":"Verse","from_reference":{"reference":"r1"}})",
         "from_reference is read by the Assistant's tools from the song's references (read_reference): this call has none"},
    };
    for (const Case& c : kCases) {
        Song song;
        // The hash taken here is compared after the call. The step count is checked besides, as a
        // change that was made and then reversed could give the same hash and still leave an entry
        // in the history.
        u64 before = song.doc.hash();
        Answer a;
        write(song, c.args, a);
        EXPECT_FALSE(a.ok) << c.args;
        EXPECT_EQ(a.error().rfind(c.error, 0), 0u) << c.args << "\n" << a.text;
        EXPECT_EQ(song.doc.hash(), before) << c.args;
        EXPECT_EQ(song.steps(), 0u) << c.args;
        EXPECT_EQ(member(a.json, "bars"), nullptr) << a.text;
    }
}

TEST(WritePart, OutOfReachNotesGetTheirOctaves) {
    Song song;
    Answer a;
    // C2 is 36, below the guitar's low E2 at 40, but the line moves as a whole: one octave up
    // keeps its shape as C3 E4 and brings it within reach.
    write(song, R"({"track":"Guitar","section":"Verse","text":"| q C2 E3 |"})", a);
    // The literal is split before C3 because a hex escape takes in every hex digit that follows
    // it: without the gap, \x92C3 would be read as one escape.
    EXPECT_NE(a.error().find("send \"text\": \"| q C3 E4 |\". As written, 1 note is out of it: bar 1: C2\xE2\x86\x92" "C3"),
              std::string::npos)
        << a.error();
    // C2 needs an octave up and C9 fits in none, so no single move helps the line, and the error
    // lists each note with its bar.
    write(song, R"({"track":"Guitar","section":"Verse","text":"| q C2 E3 | q C9 |"})", a);
    EXPECT_NE(a.error().find("2 notes are out of Guitar's reach"), std::string::npos) << a.error();
    EXPECT_NE(a.error().find("bar 1: C2\xE2\x86\x92" "C3; bar 2: C9 (no octave fits). No one octave moves"),
              std::string::npos)
        << a.error();
}

TEST(WritePart, AClipAcrossTheSectionBlocksIt) {
    Song song;
    u32 across = 0;
    // The clip starts 6 bars in and lasts 4, so it covers bars 7 to 10 and crosses the line
    // between the Verse and the Chorus at bar 9. A part in the Chorus would overlap only its
    // second half, so the write is refused.
    addClip(song.editor, song.guitarVoice, 6 * kBar, 4 * kBar, &across);
    song.editor.history.clear();
    u64 before = song.doc.hash();
    Answer a;
    write(song, R"({"track":"Guitar","section":"Chorus","text":"| q E3 |"})", a);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(),
              "section: a clip on this track runs from bar 7 to bar 10, across where it goes; write over all of it, or "
              "vary that section");
    EXPECT_EQ(song.doc.hash(), before);
    // Beside it, the part goes in.
    write(song, R"({"track":"Guitar","section":"Verse","at":4,"text":"| q E3 |","fill":false})", a);
    ASSERT_TRUE(a.ok) << a.text;
    auto clips = song.clips(song.guitarVoice);
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[1]->start, 4 * kBar);
    EXPECT_EQ(clips[2]->start, 6 * kBar);
}

TEST(WritePart, RepeatsAreLinkedCopies) {
    Song song;
    Answer a;
    write(song, R"({"track":"Guitar","section":"Verse","text":"| q E3 G3 A3 B3 | w E3 |","repeat_in":"all"})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.placed(), "Verse#1 Chorus#1 Verse#2 Chorus#2");
    // End has 1 bar and the part 2. Under "all" such a section is left out with a note and the
    // rest go ahead; in the refusals above, naming End on its own makes the call fail.
    EXPECT_NE(a.notes().find("End#1 has 1 bars; the part (2 bars, 0 in) doesn't fit"), std::string::npos) << a.text;
    auto clips = song.clips(song.guitarVoice);
    ASSERT_EQ(clips.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(clips[i]->start, i64(i) * 8 * kBar);
        // Linked copies share one content, so an edit to its notes shows in all four places. The
        // whole set is one undo step.
        EXPECT_EQ(clips[i]->contentId, clips[0]->contentId);
        EXPECT_EQ(song.doc.spanOf(*clips[i]), 8 * kBar);
    }
    EXPECT_EQ(song.steps(), 1u);

    // By bar: no home, so the copies go to every section named, unlinked.
    Song other;
    write(other, R"({"track":"Piano","bar":3,"text":"| w C4 |","repeat_in":"Chorus","linked":false,"fill":false})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.placed(), "Chorus#1 Chorus#2");
    auto keys = other.clips(other.keysVoice);
    ASSERT_EQ(keys.size(), 4u) << "the old clip, the part and two copies";
    EXPECT_EQ(keys[1]->start, 2 * kBar);
    EXPECT_EQ(keys[2]->start, 8 * kBar);
    EXPECT_NE(keys[2]->contentId, keys[1]->contentId);
    EXPECT_EQ(other.doc.spanOf(*keys[2]), kBar);
}

TEST(WritePart, DrumsAddLanesTheKitLacks) {
    struct Case {
        const char* args;
    };
    static const Case kCases[] = {
        {R"({"track":"Perc","section":"Verse","text":"| q ride r h r |","fill":false})"},
        {R"({"track":"Perc","section":"Verse","pattern":"1 ride | o... .... .... .... |","fill":false})"},
    };
    for (const Case& c : kCases) {
        Song song;
        Answer a;
        write(song, c.args, a);
        ASSERT_TRUE(a.ok) << a.text;
        const Track* perc = song.doc.track(song.perc);
        // The kit has 12 lanes before the call, so the ride gets the next one, index 12, and the
        // track ends with 13. A drum note keeps its lane in stringFret.string.
        ASSERT_EQ(perc->rowCount, 13u);
        EXPECT_EQ(perc->laneElements[12], 1u);
        auto clips = song.clips(trackVoice(song.doc, song.perc, 0));
        ASSERT_EQ(clips.size(), 1u);
        auto notes = song.notes(clips[0]->contentId);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].stringFret.string, 12u);
        EXPECT_EQ(notes[0].noteBase.velocity, 104u);
        // 240 ticks is a sixteenth, 3840 / 16. The text row writes the ride as a quarter, 960, so
        // the hit is kept shorter than its written length.
        EXPECT_LE(notes[0].noteBase.length, 240);
    }
}

TEST(WritePart, LegatoMarksSlurToTheNextNoteOnTheString) {
    Song song;
    Answer a;
    write(song, R"({"track":"Guitar","section":"Chorus","text":"| q 5.3^h 7.3^h 5.3 r |","fill":false})", a);
    ASSERT_TRUE(a.ok) << a.text;
    auto clips = song.clips(song.guitarVoice);
    auto notes = song.notes(clips.back()->contentId);
    ASSERT_EQ(notes.size(), 3u);
    // The words give fret.string, so 5.3 is fret 5 on string 3. The mark stands on the note the
    // slur starts from, and the direction to the next note picks the kind: 5 to 7 sets flag 1 and
    // 7 to 5 sets flag 2, though both are written ^h.
    EXPECT_EQ(notes[0].articulations.flags & 3u, 1u) << "hammer-on toward the higher note";
    EXPECT_EQ(notes[1].articulations.flags & 3u, 2u) << "pull-off toward the lower note";
    EXPECT_EQ(notes[2].articulations.flags & 3u, 0u);
}

TEST(WritePart, VelocitiesFollowTheBeatAndTheMarks) {
    struct Case {
        const char* args;
        std::vector<u8> velocities;
    };
    // Piano notes on a beat get 92, those halfway 86 and the other sixteenths 80. A `velocity`
    // moves the base, so 100 gives 94 halfway. Marks override this: ^ac reaches 112 off the beat,
    // ^gh gives 46 and ^v77 exactly 77. In the pattern o, > and g give 104, 124 and 46.
    static const Case kCases[] = {
        {R"({"track":"Piano","bar":5,"text":"| e C4 D4 s E4 F4 G4 A4 h B4 |"})", {92, 86, 92, 80, 86, 80, 92}},
        {R"({"track":"Piano","bar":5,"text":"| e r C4^ac q D4^gh h E4^v77 |"})", {112, 46, 77}},
        {R"({"track":"Piano","bar":5,"velocity":100,"text":"| e C4 D4 h. E4 |"})", {100, 94, 100}},
        {R"({"track":"Drums","bar":5,"pattern":"1 snare | o>g. |"})", {104, 124, 46}},
    };
    for (const Case& c : kCases) {
        Song song;
        Answer a;
        write(song, c.args, a);
        ASSERT_TRUE(a.ok) << a.text;
        const ClipInstance* part = nullptr;
        for (const ClipInstance& inst : song.doc.instances)
            if (inst.start == 4 * kBar) part = &inst;
        ASSERT_NE(part, nullptr);
        auto notes = song.notes(part->contentId);
        std::vector<u8> got;
        for (const EntityRecord& r : notes) got.push_back(r.noteBase.velocity);
        EXPECT_EQ(got, c.velocities) << c.args;
    }
}

TEST(WritePart, FromTheBridgeItIsOfferedAndUndoable) {
    EXPECT_TRUE(composeToolBuilt("write_part"));
    EXPECT_TRUE(composeToolEdits("write_part"));
    Arena arena;
    arena.init(nullptr, 4096);
    // Parsing shows that the schema text is well-formed JSON. The null check has to come before
    // the lookups, as they go through the pointer.
    JsonValue* schema = jsonParse(kWritePartSchema, std::strlen(kWritePartSchema), &arena);
    ASSERT_NE(schema, nullptr);
    EXPECT_NE(schema->get("properties")->get("repeat_in"), nullptr);
    EXPECT_NE(schema->get("properties")->get("from_reference"), nullptr);
    arena.destroy();
    Song song;
    u64 before = song.doc.hash();
    Answer a;
    write(song, R"({"track":"Guitar","section":"Chorus#2","text":"| q E3 G3 A3 B3 |"})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.placed(), "Chorus#2");
    EXPECT_TRUE(song.editor.undo());
    EXPECT_EQ(song.doc.hash(), before);
}

}  // namespace
}  // namespace vx::compose

namespace vx::compose {
namespace {

// While compose_song builds parts, a line map moves a recipe's pitches into
// the song's key, and the whole line an octave when that brings it onto the
// instrument: C2 E2 from C to D is D2 F#2, below the guitar, so D3 F#3.
TEST(WritePart, ALineMapMovesThePitchesAndFitsTheOctave) {
    Song song;
    // The context is filled in by hand, as the call goes straight to writePartOn and not through
    // composeTool. The writer's object is opened first so that members can be written into it; its
    // text isn't read here.
    auto ctx = std::make_unique<Ctx>();
    JsonWriter writer;
    writer.init(nullptr);
    writer.beginObject(true);
    ctx->editor = &song.editor;
    ctx->document = &song.doc;
    ctx->device = &kNoDevice;
    ctx->writer = &writer;
    LineMap map{};
    ASSERT_TRUE(keyRefOf("C", &map.from));
    ASSERT_TRUE(keyRefOf("D", &map.to));
    ctx->lineMap = &map;
    Arena arena;
    arena.init(nullptr, 4096);
    const char args[] = R"({"section":"Chorus","text":"| h C2 E2 |","fill":false})";
    JsonValue* parsed = jsonParse(args, sizeof args - 1, &arena);
    ASSERT_TRUE(writePartOn(*ctx, song.guitar, parsed)) << ctx->errors[0];
    EXPECT_FALSE(writePartOn(*ctx, 9999, parsed)) << "no such track";
    auto clips = song.clips(song.guitarVoice);
    auto notes = song.notes(clips.back()->contentId);
    ASSERT_EQ(notes.size(), 2u);
    // The map has no chords, so only the key shift applies: 36 and 40 become 38 and 42. 38 is
    // below the guitar's lowest note, 40, so both go up 12, to 50 and 54. Moving D2 alone would
    // change the interval between them.
    EXPECT_EQ(notes[0].noteBase.pitch, 50u);
    EXPECT_EQ(notes[1].noteBase.pitch, 54u);
    arena.destroy();
    writer.destroy();
}

// Techniques need fretted notes: bends, slides and vibrato leave the open
// strings, a hammer-on or slide pair shares one string, and a fast scale keeps
// one hand position without string skips.
TEST(WritePart, TechniquesAreFrettedAsAHandPlaysThem) {
    struct Case {
        const char* text;
        bool fretted;   // every note fretted (1 or more)
        bool oneString; // every note on one string
        // 1 is a hammer-on, 2 a pull-off and 0x10 a slide, so the mask 0x13 used below takes in
        // these three and leaves other articulation bits out of the comparison.
        u32 flags;      // the first note's legato and slide articulation bits
    } cases[] = {
        {"| q E4^b(full) B3^b(full) G3^b(full) D3^b(full) |", true, false, 0},
        {"| q E4^~ B3^~ G3^~ D3^~ |", true, false, 0},
        {"| h B3^sl D4 |", true, true, 0x10},
        {"| h A3^h B3 |", false, true, 0x1},
        {"| h E4^p D4 |", false, true, 0x2},
    };
    // E4, B3, G3 and D3 are the open strings of standard tuning, so fret 0 would be the easy
    // choice. A bend or vibrato needs a finger on the string, so each note must move to a lower
    // one: E4, for example, to fret 5 of the B string.
    for (const Case& c : cases) {
        Song song;
        Answer a;
        write(song, std::string(R"({"track":"Guitar","section":"Chorus","fill":false,"text":")") + c.text + "\"}", a);
        ASSERT_TRUE(a.ok) << c.text << a.text;
        auto notes = song.notes(song.clips(song.guitarVoice).back()->contentId);
        ASSERT_GE(notes.size(), 2u) << c.text;
        for (const EntityRecord& n : notes) {
            if (c.fretted) EXPECT_GE(n.stringFret.fret, 1) << c.text;
            if (c.oneString) EXPECT_EQ(n.stringFret.string, notes[0].stringFret.string) << c.text;
        }
        EXPECT_EQ(notes[0].articulations.flags & 0x13u, c.flags) << c.text;
    }

    Song song;
    Answer a;
    write(song,
          R"({"track":"Guitar","section":"Chorus","fill":false,"text":)"
          R"("| s C4 D4 E4 F4 G4 A4 B4 C5 D5 C5 B4 A4 G4 F4 E4 D4 | s C4 D4 E4 F4 G4 A4 B4 C5 D5 C5 B4 A4 G4 F4 E4 D4 |"})",
          a);
    ASSERT_TRUE(a.ok) << a.text;
    auto notes = song.notes(song.clips(song.guitarVoice).back()->contentId);
    ASSERT_EQ(notes.size(), 32u);
    // Open strings are left out of `low` and `high`, since they need no finger. `skips` counts
    // moves between neighbouring notes that pass over a string, the turn from the first bar to the
    // second included.
    int low = 99, high = 0, skips = 0;
    bool open = false;
    for (u32 i = 0; i < notes.size(); ++i) {
        int f = notes[i].stringFret.fret;
        open = open || f == 0;
        if (f > 0) low = std::min(low, f), high = std::max(high, f);
        if (i && std::abs(int(notes[i].stringFret.string) - int(notes[i - 1].stringFret.string)) > 1) ++skips;
    }
    EXPECT_EQ(skips, 0);
    // The frets may span 4 at most, or lie within the first 4 if an open string is used. In
    // standard tuning one fingering that passes has C4 at fret 10 of the D string, D4 to F4 at
    // 7-10 of the G, G4 and A4 at 8 and 10 of the B, and B4 to D5 at 7-10 of the high E: 10 - 7 =
    // 3.
    EXPECT_TRUE(open ? high <= 4 : high - low <= 4) << low << "-" << high << (open ? " with open strings" : "");
}

}  // namespace
}  // namespace vx::compose
