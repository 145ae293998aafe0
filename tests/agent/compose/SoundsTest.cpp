// Sounds for parts: set_sound through composeTool on the small song (a
// guitar, a piano and a drum kit), as a table of calls with what each must
// answer and leave in the song; then the lookups it is built from.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Sounds.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/text/Devices.h"
#include "core/base/Arena.h"
#include "core/edit/DefaultMix.h"
#include "core/edit/PatchPresets.h"
#include "core/edit/SoundOps.h"
#include "core/io/Json.h"
#include "core/model/AmpPresets.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "tests/agent/SmallSong.h"

namespace vx::compose {
namespace {

// A device with the Sound Library ids a test installs.
struct Library {
    // Ids are held bare, without the "sound:" prefix that the tool's arguments carry: "kivokit"
    // here answers for "sound:kivokit".
    std::set<std::string> ids;
    // Every id the device was asked about, in order and with repeats, so a test can tell which
    // lookups were made as well as what came of them.
    std::vector<std::string> asked;
};
// The query handed to ComposeDevice. The user pointer must be a Library, because the cast is
// unchecked. The id is logged before the lookup, so a sound that isn't installed still shows up in
// asked.
bool libraryHas(void* user, const char* id) {
    auto* l = static_cast<Library*>(user);
    l->asked.push_back(id);
    return l->ids.count(id) != 0;
}

// One answer of the tool. The parsed nodes live in the arena, so json is good only as long as its
// Call is; a test that makes two calls uses two of these.
struct Call {
    std::string text;
    bool ok = false;
    Arena arena{};
    JsonValue* json = nullptr;
    Call() { arena.init(nullptr, 4096); }
    ~Call() { arena.destroy(); }
    // Joins the strings of a list in the answer, each ended by a newline: ["a","b"] becomes
    // "a\nb\n". A list that is absent and one that is empty both give "", so callers can't tell
    // them apart.
    std::string all(const char* key) {
        std::string out;
        JsonValue* list = member(json, key);
        for (JsonValue* v = list ? list->child : nullptr; v; v = v->next) out += std::string(v->string) + "\n";
        return out;
    }
};

// The small song with its drums on the drum synth, so that the SoundFont's
// kit is a change.
struct SoundSong : test::SmallSong {
    Library library;
    // The device holds the address of this object's own library, so a SoundSong has to stay where
    // it was built; a copy would go on asking the first one's library.
    ComposeDevice device{libraryHas, &library};
    SoundSong() {
        setTrackDrumSource(editor, drums, kDrumSynth, 0);
        // Drops the history left by the set-up, so that steps() counts what the tool did and
        // nothing from this constructor.
        editor.history.clear();
    }
    // Runs set_sound and fills the Call. The text is copied out of the array before that is
    // released, and the JSON is parsed from the copy, so nothing in the Call points at freed
    // memory.
    void call(const std::string& args, Call& c) {
        Array<char> out;
        out.init(nullptr);
        c.ok = composeTool(editor, device, "set_sound", args.data(), args.size(), &out);
        c.text = out.items ? std::string(out.items) : "";
        c.json = jsonParse(c.text.data(), c.text.size(), &c.arena);
        out.release();
    }
    // Reads one setting of a track's Source by its key. Both a track without a Source and a key
    // that is unknown give -1, a value no row of the table expects, so either one fails the
    // comparison.
    f32 sourceValue(u32 track, const char* key) {
        const PatchNode* source = channelSource(doc, track);
        i32 index = processorParamIndex(kProcessorSource, key);
        return source && index >= 0 ? source->params[index] : -1.0f;
    }
};

using Expect = std::function<void(SoundSong&)>;

// One row of the table. A refused call must leave the song as it was, and so must an accepted one
// that has no expect.
struct Case {
    const char* name;
    const char* args;
    bool ok;
    std::vector<std::string> errors;  // each one's start, in order
    // Compared whole, unlike errors: the answer must hold exactly these notes in this order.
    std::vector<std::string> notes;
    // Left null on an ok row, it says that the call is accepted and changes nothing, as with a
    // lone kit that isn't installed.
    Expect expect;  // on an ok call
    // The one bare id the row's device has, or null for a device with an empty library.
    const char* installed = nullptr;
};

TEST(SetSound, Calls) {
    // Shared by two rows: a list whose only sound is missing and a list with no sounds at all end
    // the same way, accepted with this note.
    const std::string drumsNone = "Drums: none of its sounds is on this device; it plays its own";
    // Where "127" follows \xE2\x80\xA6 the literal is split in two, because a hex escape takes in
    // every hex digit after it and would swallow the number. The bytes are the UTF-8 ellipsis, so
    // the message reads 0…127.
    const Case cases[] = {
        {"a library kit then the SoundFont's: the second wins",
         R"({"track":"Drums","sound":[{"kit":"sound:kivokit"},{"kit":"soundfont"}]})", true, {},
         {"Drums: sound 2 of the list (the ones before it aren't on this device)"},
         [](SoundSong& s) {
             EXPECT_TRUE(s.doc.track(s.drums)->flags & kTrackSoundFont);
             // The prefix is stripped before the device is asked, and it is asked once:
             // "soundfont" is settled without a query.
             EXPECT_EQ(s.library.asked, std::vector<std::string>{"kivokit"});
         }},
        {"a lone library kit changes nothing", R"({"track":"t3","sound":{"kit":"sound:kivokit"}})", true, {},
         {drumsNone}, nullptr},
        {"an empty list changes nothing", R"({"track":"Drums","sound":[]})", true, {}, {drumsNone}, nullptr},
        {"an installed library kit is used and kept in the song's kits",
         R"({"track":"Drums","sound":[{"kit":"sound:kivokit"},{"kit":"soundfont"}]})", true, {}, {},
         [](SoundSong& s) {
             u32 kit = trackKit(s.doc, s.drums);
             // An id of 0 means the track has no kit reference. ASSERT here leaves just this
             // lambda, which is enough to keep the find below from being used on a missing kit;
             // the row's loop carries on.
             ASSERT_NE(kit, 0u);
             EXPECT_STREQ(s.doc.kits.find(kit)->key, "sound:kivokit");
             EXPECT_STREQ(s.doc.kits.find(kit)->name, "kivokit");
             // 0 marks the reference as a kit; the row for an installed instrument expects 1 in
             // the same field.
             EXPECT_EQ(s.doc.kits.find(kit)->instrument, 0);
         },
         "kivokit"},
        {"an installed library instrument", R"({"track":"Piano","sound":[{"instrument":"sound:salamander-grand"}]})",
         true, {}, {},
         [](SoundSong& s) {
             // A library instrument goes through the same kits table as a library kit, but the
             // track reaches it by trackInstrument instead of trackKit.
             const KitRef* ref = s.doc.kits.find(trackInstrument(s.doc, s.keys));
             ASSERT_NE(ref, nullptr);
             EXPECT_STREQ(ref->key, "sound:salamander-grand");
             EXPECT_EQ(ref->instrument, 1);
         },
         "salamander-grand"},
        {"a doubled sampled instrument is refused",
         R"({"track":"Guitar","sound":{"instrument":"sound:nylon","doubled":true}})", false,
         {"doubled: only Kivo Strings plays a double (the Source's second take, on the other side), and Guitar plays "
          "a sampled instrument"},
         {}, nullptr, "nylon"},
        {"one bad item refuses the whole list",
         R"({"track":"Drums","sound":[{"kit":"soundfont"},{"kit":"tambourine"},{"kat":1}]})", false,
         {"sound[1].kit: \"tambourine\" isn't a kit (\"sound:<id>\" from the Sound Library, \"soundfont\", \"synth\", "
          "\"808\", \"909\")",
          "sound[2]: \"kat\" isn't part of a sound (kit, instrument, program, preset, amp, doubled, params)"},
         {}, nullptr},
        {"808 and 909 are the drum machine's programs", R"({"track":"Drums","sound":{"kit":"808"}})", true, {}, {},
         [](SoundSong& s) { EXPECT_EQ(s.doc.track(s.drums)->program, 25); }},
        {"the drum synth", R"({"track":"Drums","sound":{"kit":"909","note":"then the synth"}})", true, {}, {},
         [](SoundSong& s) { EXPECT_EQ(s.doc.track(s.drums)->program, 24); }},
        {"a kit on a guitar", R"({"track":"Guitar","sound":{"kit":"808","amp":"Clean"}})", false,
         {"sound.kit: \"808\" is a drum track's (this is Guitar's)"}, {}, nullptr},
        {"an amp in lower case", R"({"track":"Guitar","sound":{"amp":"crunch"}})", true, {}, {},
         [](SoundSong& s) { EXPECT_EQ(trackAmpPreset(s.doc, s.guitar), ampPresetIndex("Crunch")); }},
        {"an amp that isn't one", R"({"track":"Guitar","sound":{"amp":"Plexi"}})", false,
         {"sound.amp: \"Plexi\" isn't an amp preset (Clean, Jazz, Chime, Crunch, Blues Lead, "}, {}, nullptr},
        {"an amp on keys", R"({"track":"Piano","sound":{"amp":"Clean"}})", false,
         {"sound.amp: amps go on fretted tracks; Piano isn't one"}, {}, nullptr},
        {"a part of a preset's name gets the nearest", R"({"track":"Piano","sound":{"preset":"warm pa"}})", false,
         {"sound.preset: \"warm pa\" isn't a preset; the nearest: \"Warm Pad\" (read_sound lists every one)"}, {},
         nullptr},
        {"a name holding a preset's gets it as the nearest", R"({"track":"Drums","sound":{"preset":"My Jazz Kit 2"}})",
         false, {"sound.preset: \"My Jazz Kit 2\" isn't a preset; the nearest: \"Jazz Kit\""}, {}, nullptr},
        {"two letters get no nearest", R"({"track":"Piano","sound":{"preset":"Wa"}})", false,
         {"sound.preset: \"Wa\" isn't a preset (read_sound lists every one this track takes)"}, {}, nullptr},
        {"a kit preset on keys", R"({"track":"Piano","sound":{"preset":"rock kit"}})", false,
         {"sound.preset: \"rock kit\" is a kit's preset"}, {}, nullptr},
        {"a melodic preset on drums", R"({"track":"Drums","sound":{"preset":"Warm Pad"}})", false,
         {"sound.preset: \"Warm Pad\" is a melodic track's preset"}, {}, nullptr},
        {"a kit preset on drums", R"({"track":"Drums","sound":{"preset":"Rock Kit"}})", true, {}, {},
         [](SoundSong& s) { EXPECT_NE(channelSource(s.doc, s.drums), nullptr); }},
        {"a doubled Synth is refused", R"({"track":"Guitar","sound":{"instrument":"synth","doubled":true}})", false,
         {"doubled: only Kivo Strings plays a double (the Source's second take, on the other side), and Guitar plays "
          "the Synth: add \"instrument\": \"strings\" to the sound"},
         {}, nullptr},
        {"a doubled SoundFont is refused", R"({"track":"Guitar","sound":{"instrument":"soundfont","doubled":true}})",
         false, {"doubled: only Kivo Strings plays a double (the Source's second take, on the other side), and Guitar "
                 "plays the SoundFont"},
         {}, nullptr},
        {"doubled Kivo Strings", R"({"track":"Guitar","sound":{"instrument":"strings","doubled":true}})", true, {}, {},
         [](SoundSong& s) { EXPECT_TRUE(isTrackDoubled(s.doc, s.guitar)); }},
        {"doubled false on any fretted track", R"({"track":"Guitar","sound":{"instrument":"synth","doubled":false}})",
         true, {}, {}, [](SoundSong& s) { EXPECT_TRUE(s.doc.track(s.guitar)->flags & kTrackSynth); }},
        {"doubled on keys", R"({"track":"Piano","sound":{"doubled":false}})", false,
         {"sound.doubled: true or false, on a fretted track playing Kivo Strings"}, {}, nullptr},
        {"a note alone is an empty sound", R"({"track":"Guitar","sound":{"note":"as it is"}})", true, {}, {}, nullptr},
        {"a built-in sound on its own kind", R"({"track":"Guitar","sound":{"instrument":"12-String"}})", true, {}, {},
         [](SoundSong& s) {
             const Track* t = s.doc.track(s.guitar);
             EXPECT_EQ(t->program, 25);
             // The mask is nonzero if either flag is set, so this asks for both to be clear: the
             // program alone wouldn't show that the track left the Synth and the SoundFont out.
             EXPECT_FALSE(t->flags & (kTrackSynth | kTrackSoundFont));
         }},
        {"bells on keys play the Synth's bells", R"({"track":"Piano","sound":{"instrument":"tubular bells"}})", true,
         {}, {},
         [](SoundSong& s) {
             EXPECT_EQ(s.doc.track(s.keys)->program, 14);
             // The program alone isn't enough for this row: the flag shows that the Synth plays
             // it.
             EXPECT_TRUE(s.doc.track(s.keys)->flags & kTrackSynth);
         }},
        {"a built-in sound of the other kind", R"({"track":"Guitar","sound":{"instrument":"church bell"}})", false,
         {"sound.instrument: the church bell is a keys track's sound; Guitar is fretted ("}, {}, nullptr},
        {"Kivo Strings on keys", R"({"track":"Piano","sound":{"instrument":"strings"}})", false,
         {"sound.instrument: Kivo Strings plays fretted tracks; Piano is keys"}, {}, nullptr},
        {"an instrument on drums", R"({"track":"Drums","sound":{"instrument":"synth"}})", false,
         {"sound.instrument: a drum track plays a kit (\"kit\")"}, {}, nullptr},
        {"an instrument that isn't one", R"({"track":"Piano","sound":{"instrument":"theremin"}})", false,
         {"sound.instrument: \"theremin\" isn't one (\"sound:<id>\""}, {}, nullptr},
        {"a program on keys", R"({"track":"Piano","sound":{"instrument":"soundfont","program":33}})", true, {}, {},
         [](SoundSong& s) {
             // Instrument and program come from one object and must both take effect: the program
             // picks the sound and the flag says who plays it.
             EXPECT_EQ(s.doc.track(s.keys)->program, 33);
             EXPECT_TRUE(s.doc.track(s.keys)->flags & kTrackSoundFont);
         }},
        {"a program out of range", R"({"track":"Piano","sound":{"program":128}})", false,
         {"sound.program: a General MIDI program, 0\xE2\x80\xA6" "127"}, {}, nullptr},
        {"Sub Bass with its settings", R"({"track":"Piano","sound":{"preset":"Sub Bass","params":{"drive":45,"glide":60}}})",
         true, {}, {},
         [](SoundSong& s) {
             // The preset and the params arrive in one object, and the values read back are those
             // of the params, so setting up the preset must not overwrite them.
             EXPECT_TRUE(s.doc.track(s.keys)->flags & kTrackSynth);
             EXPECT_EQ(s.sourceValue(s.keys, "drive"), 45.0f);
             EXPECT_EQ(s.sourceValue(s.keys, "glide"), 60.0f);
         }},
        {"a setting by an everyday word", R"({"track":"Piano","sound":{"instrument":"synth","params":{"slide":30}}})",
         true, {}, {"Piano: params.slide read as glide"},
         [](SoundSong& s) { EXPECT_EQ(s.sourceValue(s.keys, "glide"), 30.0f); }},
        {"a setting no Source has", R"({"track":"Piano","sound":{"preset":"Sub Bass","params":{"wobble":3}}})", false,
         {"sound.params: Piano's Source has no setting \"wobble\"; it has "}, {}, nullptr},
        {"a setting out of its range", R"({"track":"Piano","sound":{"preset":"Sub Bass","params":{"drive":-5}}})",
         false, {"sound.params.drive: 0\xE2\x80\x93"}, {}, nullptr},
        {"params that aren't an object", R"({"track":"Piano","sound":{"params":[1]}})", false,
         {"sound.params: {\"setting\": value} on the track's Source (read_sound lists them)"}, {}, nullptr},
        {"every problem of one object", R"({"track":"Piano","sound":{"kit":7,"amp":"Clean","program":"4"}})", false,
         {"sound.kit: \"?\" is a drum track's (this is Piano's)", "sound.amp: amps go on fretted tracks; Piano isn't one",
          "sound.program: a General MIDI program"},
         {}, nullptr},
        {"a sound that is no object", R"({"track":"Piano","sound":"Warm Pad"})", false,
         {"sound: a sound is an object ({\"amp\": \"Clean\"}"}, {}, nullptr},
        {"no sound", R"({"track":"Piano"})", false,
         {"sound: what it plays ({\"amp\": \"Blues Lead\"}, {\"preset\": \"Warm Pad\"}, {\"kit\": "
          "\"sound:kivokit\"}\xE2\x80\xA6)"},
         {}, nullptr},
        {"no track", R"({"sound":{"amp":"Clean"}})", false, {"track: say which track (its name, or t1, t2"}, {},
         nullptr},
        {"a track that isn't there", R"({"track":"Bass","sound":{"amp":"Clean"}})", false,
         {"track: no track \"Bass\" (the song has \"Guitar\", \"Piano\", \"Drums\")"}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new song for each row, so no edit, undo step or logged query carries over and rows can
        // be added or moved freely.
        SoundSong s;
        if (c.installed) s.library.ids.insert(c.installed);
        // Taken after the constructor has moved the drums to the synth, so that change is part of
        // the baseline.
        u64 hash = s.doc.hash();
        Call call;
        s.call(c.args, call);
        // Refusals must be valid JSON too. ASSERT leaves the whole test here, so the rows after a
        // failing one don't run.
        ASSERT_NE(call.json, nullptr) << call.text;
        EXPECT_EQ(call.ok, c.ok) << call.text;
        std::string errors = call.all("errors"), notes = call.all("notes");
        // Position from which the next expected error is searched. It moves past each match, so
        // the errors must turn up in the order the row lists them.
        size_t at = 0;
        for (const std::string& e : c.errors) {
            size_t found = errors.find(e, at);
            EXPECT_NE(found, std::string::npos) << "error " << e << " in\n" << errors;
            // After a miss the position stays put, so one wrong message doesn't make the ones
            // after it fail as well.
            if (found != std::string::npos) at = found + e.size();
        }
        // A row that expects no errors needs the list to be truly empty, since the loop above has
        // nothing to check for it.
        if (c.errors.empty()) { EXPECT_EQ(errors, ""); }
        std::string wantNotes;
        for (const std::string& n : c.notes) wantNotes += n + "\n";
        EXPECT_EQ(notes, wantNotes);
        // Two kinds of row must leave the hash alone: refused calls, and accepted ones with
        // nothing to apply. The undo and kit checks below are for the refused ones.
        if (!c.ok || !c.expect) {
            EXPECT_EQ(s.doc.hash(), hash) << "the song changed";
            if (!c.ok) { EXPECT_EQ(s.steps(), 0u); }
            // Matters most for the "nylon" row: its sound is installed, so a reference could be
            // added before the doubling is refused. The song starts with no references, so the
            // count must still be 0.
            if (!c.ok) { EXPECT_EQ(s.doc.kits.kits.count, 0u) << "a kit reference stayed"; }
        } else {
            // However many parts the sound has, such as a preset with two params, a single undo
            // must take all of it back.
            EXPECT_EQ(s.steps(), 1u) << "one undo step";
            JsonValue* track = member(call.json, "track");
            EXPECT_TRUE(isString(track)) << call.text;
            c.expect(s);
        }
    }
}

// The amp preset "none" takes the amp away.
TEST(SetSound, NoneRemovesTheAmp) {
    SoundSong s;
    // Separate Calls, because each holds the text and the arena of its own answer; the song is the
    // shared part, so the second call works on what the first one left.
    Call on, off;
    s.call(R"({"track":"Guitar","sound":{"amp":"Blues Lead"}})", on);
    ASSERT_TRUE(on.ok) << on.text;
    // Checked first, so that the -1 further down shows a removal and not an amp that was never
    // there.
    EXPECT_EQ(trackAmpPreset(s.doc, s.guitar), ampPresetIndex("Blues Lead"));
    s.call(R"({"track":"Guitar","sound":{"amp":"none"}})", off);
    ASSERT_TRUE(off.ok) << off.text;
    EXPECT_EQ(trackAmpPreset(s.doc, s.guitar), -1);
    EXPECT_NE(off.text.find("\"track\": \"Guitar\""), std::string::npos) << off.text;
    // "none" is a fixed word, written as it is.
    Call none;
    // Amp presets are matched without regard to case, as the "crunch" row shows, but this word is
    // not: with a capital it is looked up as a preset and refused.
    s.call(R"({"track":"Guitar","sound":{"amp":"None"}})", none);
    EXPECT_FALSE(none.ok);
}

// A list longer than any device has choices for is refused at once, however
// long; the device is not asked about a single item.
TEST(SetSound, LongListsAreRefused) {
    // The limit itself, one past it, and far past it. The braced list needs all its values to be
    // of one type, hence the u on the last.
    for (u32 n : {kMaxSoundList, kMaxSoundList + 1, 10000u}) {
        SoundSong s;
        std::string list = "[";
        // Builds {"kit":"sound:k0"},{"kit":"sound:k1"} and so on, with a comma before each item
        // but the first. None of the ids is installed, so the search can't stop early at a winner.
        for (u32 i = 0; i < n; ++i) list += std::string(i ? "," : "") + R"({"kit":"sound:k)" + std::to_string(i) + "\"}";
        list += "]";
        u64 hash = s.doc.hash();
        Call c;
        s.call(R"({"track":"Drums","sound":)" + list + "}", c);
        // Holds on both sides of the limit: the accepted list finds nothing installed, and the
        // refused ones are turned down before any edit.
        EXPECT_EQ(s.doc.hash(), hash);
        if (n <= kMaxSoundList) {
            EXPECT_TRUE(c.ok) << c.text;
            // One query for each item: 64 sounds at the limit give 64 entries.
            EXPECT_EQ(s.library.asked.size(), n);
        } else {
            EXPECT_FALSE(c.ok);
            // The 64 is spelled out in the expected text, so raising or lowering kMaxSoundList
            // means changing this line too.
            EXPECT_EQ(c.all("errors"), "sound: a list of at most 64 sounds, the first this device has winning (this "
                                       "one has " + std::to_string(n) + ")\n");
            EXPECT_TRUE(s.library.asked.empty());
        }
    }
}

// applySound as add_part calls it: no track or no sound is nothing to do, and
// a device without a query has nothing installed.
TEST(ApplySound, EdgesOfItsArguments) {
    test::SmallSong song;
    auto ctx = std::make_unique<Ctx>();
    ctx->editor = &song.editor;
    ctx->document = &song.doc;
    // No query function at all, which must count as a device with nothing installed and not be
    // called.
    ComposeDevice none{nullptr, nullptr};
    ctx->device = &none;
    Arena arena;
    arena.init(nullptr, 4096);
    const char kKit[] = R"({"kit":"sound:kivokit"})";
    // sizeof counts the terminating zero, so 1 is taken off to hand the parser just the JSON text.
    JsonValue* kit = jsonParse(kKit, sizeof kKit - 1, &arena);
    u64 hash = song.doc.hash();
    // An id that no track of the small song has. It returns true, as does the null sound on the
    // next line, and neither leaves a note.
    EXPECT_TRUE(applySound(*ctx, 999999, kit));
    EXPECT_TRUE(applySound(*ctx, song.drums, nullptr));
    EXPECT_EQ(ctx->noteCount, 0u);
    EXPECT_TRUE(applySound(*ctx, song.drums, kit));
    // A sound that isn't installed is told by a note and not an error, so the call still succeeds
    // and the song keeps what it had.
    EXPECT_EQ(ctx->noteCount, 1u);
    EXPECT_EQ(ctx->errorCount, 0u);
    EXPECT_EQ(song.doc.hash(), hash);
    // Starts as true so that the false below can only have been written by soundKnown.
    bool installed = true;
    // The return value and the flag answer different questions: the sound is well formed, which
    // gives true, yet this device doesn't have it, which sets installed to false.
    EXPECT_TRUE(soundKnown(*ctx, *song.doc.track(song.drums), kit, &installed, "sound"));
    EXPECT_FALSE(installed);
    // Last, because kit points into this arena.
    arena.destroy();
}

// An empty needle is held by nothing, and a null haystack holds nothing. Letters are compared with
// bit 5 ignored, so '@' (0x40) and '`' (0x60) match as well; "b BA" is found across the space of
// "Sub Bass".
TEST(SoundLookups, HoldsNoCase) {
    struct Case {
        const char* haystack;
        const char* needle;
        bool holds;
    } cases[] = {
        {"Warm Pad", "warm", true},   {"Warm Pad", "PAD", true},    {"Warm Pad", "Warm Pad", true},
        {"Warm Pad", "Warm Pads", false}, {"Warm Pad", "", false},   {"", "a", false},
        {nullptr, "a", false},        {"Sub Bass", "b BA", true},   {"abc", "abd", false},
        {"a@b", "a`b", true},  // bit 5 alone tells them apart
    };
    for (const Case& c : cases) EXPECT_EQ(holdsNoCase(c.haystack, c.needle), c.holds) << c.haystack << " " << c.needle;
}

TEST(SoundLookups, NamesOfPresetsAmpsAndSounds) {
    // The second argument picks the side searched: false for melodic presets, true for kit
    // presets. A part of the name in any case is enough.
    EXPECT_STREQ(nearestPreset("sub", false), "Sub Bass");
    EXPECT_STREQ(nearestPreset("ROCK", true), "Rock Kit");
    // "Rock Kit" holds "ro", but two letters are too few for a suggestion; the three of "sub"
    // above are enough.
    EXPECT_EQ(nearestPreset("ro", true), nullptr);
    EXPECT_EQ(nearestPreset("Warm Pad", true), nullptr) << "a drum track takes kit presets only";
    EXPECT_EQ(nearestPreset("zzz", false), nullptr);
    EXPECT_EQ(ampByName("blues lead"), ampPresetIndex("Blues Lead"));
    EXPECT_EQ(ampByName("CLEAN, MIKED"), ampPresetIndex("Clean, Miked"));
    // Unlike nearestPreset, this lookup wants the full name, only ignoring case: "Blues" doesn't
    // find "Blues Lead".
    EXPECT_EQ(ampByName("Blues"), -1);
    EXPECT_EQ(ampByName(nullptr), -1);
    int sub = patchPresetByName("sub bass");
    // Must hold before the cast below, where a -1 for "not found" would turn into a huge unsigned
    // index.
    ASSERT_GE(sub, 0);
    EXPECT_STREQ(patchPresetName(u32(sub)), "Sub Bass");
    EXPECT_EQ(patchPresetByName("Sub"), -1);
    for (const char* name : {"12-string", "Twelve String", "12-string electric", "chimes", "church bells"})
        EXPECT_NE(builtInSound(name), nullptr) << name;
    // "synth" and "strings" are valid instruments in the table above, yet they aren't built-in
    // sounds: this lookup has to return null for them so that they keep their own meaning.
    for (const char* name : {"guitar", "synth", "strings", "celesta"}) EXPECT_EQ(builtInSound(name), nullptr) << name;
    EXPECT_EQ(builtInSound(nullptr), nullptr);
}

TEST(SoundLookups, KitRefAddsOnce) {
    test::SmallSong song;
    // The last argument says whether the reference is an instrument or a kit, and ends up in the
    // instrument field: true gives the 1 checked below.
    u32 a = kitRef(song.doc, "sound:salamander-grand", true);
    ASSERT_NE(a, 0u);
    // The same key must give back the same id, or setting one sound on several tracks would fill
    // the song with copies of its reference.
    EXPECT_EQ(kitRef(song.doc, "sound:salamander-grand", true), a);
    const KitRef* ref = song.doc.kits.find(a);
    ASSERT_NE(ref, nullptr);
    EXPECT_STREQ(ref->name, "salamander-grand");
    EXPECT_EQ(ref->instrument, 1);
    EXPECT_NE(kitRef(song.doc, "sound:kivokit", false), a);
    // Three calls with two different keys leave two references.
    EXPECT_EQ(song.doc.kits.kits.count, 2u);
}

}  // namespace
}  // namespace vx::compose
