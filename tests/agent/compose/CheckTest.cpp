// The check tool: the bars it checks, a moment, clashes, doubled lines,
// flag order and count, layers one at a time, masking pairs with fixes the
// edit tool takes, the masking budget, and the loop seam's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>
#include <string>
#include <unistd.h>

#include "core/agent/compose/Check.h"
#include "core/agent/compose/Measure.h"
#include "core/agent/compose/Recipes.h"
#include "core/agent/session/MeasureBank.h"
#include "core/audio/instruments/TsfBank.h"
#include "core/edit/ClipOps.h"
#include "core/model/Document.h"
#include "tests/agent/SmallSong.h"
#include "tests/agent/compose/FormSong.h"

namespace vx::compose {
namespace {

// Positions are in ticks: a bar of four quarters is 4 x 960 = 3840, so bar n starts at (n - 1) x
// kBar.
constexpr i64 kBar = 3840;
constexpr i64 kQ = 960;

// Builds a song through the same tools a caller would use, so each test sets up its case in JSON
// and note text. With form set to false the test starts without the ready-made sections and sets
// its own form or recipe.
struct CheckSong : test::FormSong {
    explicit CheckSong(bool form = true) : FormSong(form) {}
    // Returns the id of the last track in the document, so it relies on add_part appending the new
    // track. The failure is an EXPECT because a gtest ASSERT can't be used in a function that
    // returns a value.
    u32 add(const char* args) {
        bool ok = false;
        std::string a = call("add_part", args, &ok);
        EXPECT_TRUE(ok) << a;
        return doc.tracks.items[doc.tracks.count - 1].id;
    }
    // The track name and the text are pasted into the JSON unescaped, so neither may hold a quote
    // or a backslash. Bars count from 1.
    void write(const char* track, const std::string& text, int bar = 1) {
        bool ok = false;
        std::string a = call("write_part", std::string(R"({"track": ")") + track + R"(", "bar": )" +
                                                std::to_string(bar) + R"(, "text": ")" + text + R"("})",
                             &ok);
        EXPECT_TRUE(ok) << a;
    }
    // Replaces the track's whole flags byte, so a flag left out of the argument is cleared. It
    // edits a copy of the row and writes it back through the history as one step; the name must
    // belong to a track, since the lookup is dereferenced at once.
    void setFlags(const char* name, u8 flags) {
        Track t = *named(name);
        t.flags = flags;
        editor.history.begin("flags");
        editor.history.writeRow(&doc, 1, t.id, &t);
        editor.history.commit();
    }
    void check(const std::string& args, test::ToolAnswer& a) { test::callTool(editor, "check", args, a); }
};

// Joins the answer's flags, one per line, for substring searches. An answer without flags gives an
// empty string, so a test that wants a flag absent also passes when there are none.
std::string flagsText(test::ToolAnswer& a) {
    std::string out;
    for (JsonValue* f = a.get("flags") ? a.get("flags")->child : nullptr; f; f = f->next) out += std::string(f->string) + "\n";
    return out;
}

TEST(Check, TheBarsItChecks) {
    CheckSong song(false);
    test::ToolAnswer form;
    // Two sections of 30 bars make 60, well over the 32 that one check covers, so both the cut-off
    // and the end of the song can be tested.
    test::callTool(song.editor, "set_form", R"({"key": "C", "sections": [{"name": "A", "bars": 30}, {"name": "B", "bars": 30}]})", form);
    ASSERT_TRUE(form.ok) << form.text;
    song.add(R"({"role": "bass", "smart": {"style": "Rock"}})");
    // A range over 32 bars is cut from its start: 1-40 gives 1-32 and a note naming the rest. 58-
    // runs to bar 60, three bars, and needs no note. Ranges outside the song, moments that don't
    // exist (beats count from 1, so 13.0 fails) and layers in a song without any are errors.
    struct Case {
        const char* args;
        bool ok;
        const char* checked;
        const char* text;  // a note, or the error
    } cases[] = {
        {R"({"bars": "1-40", "masking": false})", true, "bars 1-32", "checked bars 1-32 of 1-40: ask for the next bars with \"bars\""},
        {R"({"masking": false})", true, "bars 1-32", "checked bars 1-32 of 1-60: ask for the next bars with \"bars\""},
        {R"({"bars": "58-", "masking": false})", true, "bars 58-60", ""},
        {R"({"bars": "x"})", false, "", "bars: \"5-8\", \"13\" or \"13-\" (to the end)"},
        {R"({"bars": "70-80"})", false, "", "bars: the song has bars 1-60"},
        {R"({"at": "13.0"})", false, "", "at: a moment as bar.beat (\"13.3\": bar 13's third beat)"},
        {R"({"at": "99"})", false, "", "at: a moment as bar.beat (\"13.3\": bar 13's third beat)"},
        {R"({"layer": "all"})", false, "", "layer: this song has no layers (set_layers makes them)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        test::ToolAnswer a;
        song.check(c.args, a);
        EXPECT_EQ(a.ok, c.ok) << a.text;
        if (c.ok) {
            EXPECT_STREQ(a.get("checked")->string, c.checked);
            // An empty text means the notes aren't looked at for this case; it doesn't claim that
            // there are none.
            if (c.text[0]) { EXPECT_TRUE(a.hasNote(c.text)) << a.text; }
        } else {
            EXPECT_EQ(a.error(), c.text);
        }
    }
}

// Over a C chord: a bass E3 under a lead F4, both starting on a beat.
TEST(Check, AMinorNinthAgainstTheMelodyMovesTheOtherNote) {
    CheckSong song(false);
    test::ToolAnswer form;
    test::callTool(song.editor, "set_form", R"({"key": "C", "sections": [{"name": "A", "bars": 4}]})", form);
    ASSERT_TRUE(form.ok);
    test::ToolAnswer chords;
    test::callTool(song.editor, "set_chords", R"({"sections": {"all": "| C | C | C | C |"}})", chords);
    ASSERT_TRUE(chords.ok) << chords.text;
    song.add(R"({"role": "bass", "name": "Bass"})");
    song.add(R"({"role": "lead", "name": "Lead"})");
    // A rest fills beat 1, so both notes start on beat 2, the moment 1.2. E3 to F4 is 13
    // semitones, a minor ninth; with the bass on F3 the two would be an octave apart.
    song.write("Bass", "| q r E3 r r |");
    song.write("Lead", "| q r F4 r r |");
    test::ToolAnswer a;
    song.check(R"({"bars": "1", "masking": false})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_STREQ(a.get("melody")->string, "t2 \"Lead\"");
    std::string flags = flagsText(a);
    // The hex escapes are the UTF-8 bytes of the middle dot and the long dash. The search stops
    // after "or ", so the second note offered may change without breaking the test.
    EXPECT_NE(flags.find("1.2 \xC2\xB7 t2 \"Lead\" F4 is a minor 9th over t1 \"Bass\" E3 \xE2\x80\x94 move t1 \"Bass\"'s E3 to F3 or "),
              std::string::npos)
        << flags;

    test::ToolAnswer moment;
    // The same clash asked for as a moment: the answer then lists what sounds there, in track
    // order, in place of a range of bars.
    song.check(R"({"at": "1.2"})", moment);
    ASSERT_TRUE(moment.ok) << moment.text;
    EXPECT_STREQ(moment.get("checked")->string, "the moment 1.2");
    EXPECT_STREQ(moment.get("sounding")->string, "t1 \"Bass\" E3, t2 \"Lead\" F4");
    // "fine" lists the checks that found nothing, and may be missing. Two notes at a single moment
    // show no movement, so parallels must not be reported as passed.
    EXPECT_EQ(moment.get("fine") ? std::string(moment.get("fine")->string).find("parallels") : std::string::npos,
              std::string::npos);
}

TEST(Check, AMomentMarksHeldNotes) {
    CheckSong song;
    song.add(R"({"role": "keys", "instrument": "organ", "name": "Organ"})");
    // E4 fills bar 13 and G4 starts with bar 14. At 13.3 E4 is two beats old, so it is listed as
    // held from 13, and G4 is not listed at all.
    song.write("Organ", "| w E4 | w G4 |", 13);
    test::ToolAnswer a;
    song.check(R"({"at": "13.3"})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_STREQ(a.get("checked")->string, "the moment 13.3");
    EXPECT_STREQ(a.get("sounding")->string, "t1 \"Organ\" E4 (held from 13)");
}

TEST(Check, OctaveDoublingIsNeitherParallelNorCrossing) {
    CheckSong song;
    song.add(R"({"role": "rhythm", "instrument": "electric guitar", "name": "Gtr1"})");
    song.add(R"({"role": "rhythm", "instrument": "electric guitar", "name": "Gtr2"})");
    // Ten notes, eight in octaves, moving together.
    song.write("Gtr1", "| q E4 G4 A4 B4 | q D5 E5 F#5 G5 | h A4 B4 |");
    // The last bar leaves the octaves: C4 under A4 and D4 under B4 are nine semitones apart. Eight
    // notes of ten still match, and that must be enough to treat the two lines as a doubling and
    // not as parallel or crossing parts.
    song.write("Gtr2", "| q E3 G3 A3 B3 | q D4 E4 F#4 G4 | h C4 D4 |");
    test::ToolAnswer a;
    song.check(R"({"bars": "1-3", "masking": false})", a);
    ASSERT_TRUE(a.ok) << a.text;
    std::string flags = flagsText(a);
    EXPECT_EQ(flags.find("parallel"), std::string::npos) << flags;
    EXPECT_EQ(flags.find("crossing"), std::string::npos) << flags;
}

TEST(Check, AMutedTrackComesFirstAndSixteenFlagsAreWritten) {
    // Five organs that play only in the first Verse: each drops out of the
    // four sections after it (20 flags), and the last one is muted.
    CheckSong song;
    for (const char* name : {"A", "B", "C", "D", "E"}) {
        song.add((std::string(R"({"role": "keys", "instrument": "organ", "name": ")") + name + "\"}").c_str());
        song.write(name, "| w E4 |");
    }
    // The muted track is the last one added, so finding its flag first shows that flags are
    // ordered by how serious they are and not by track.
    song.setFlags("E", kTrackMuted);
    test::ToolAnswer a;
    song.check(R"({"masking": false})", a);
    ASSERT_TRUE(a.ok) << a.text;
    JsonValue* flags = a.get("flags");
    ASSERT_NE(flags->child, nullptr);
    EXPECT_STREQ(flags->child->string, "t5 \"E\" plays 1 notes here but is muted: unmute it, or leave it if meant");
    EXPECT_EQ(flags->count, 16u);
    // Right after the muted track comes the first track's first gap: it plays in bar 1 and is
    // silent from the Chorus on.
    EXPECT_NE(std::string(flags->child->next->string).find("t1 \"A\" drops out of Chorus (bars 5-8)"), std::string::npos)
        << a.text;
    // Twenty gaps and one muted track make 21 flags; 16 are written, which leaves 5 for the note.
    EXPECT_TRUE(a.hasNote("5 more flags (the least serious): check fewer bars to see them")) << a.text;
}

TEST(Check, LayersAreCheckedOneAtATime) {
    CheckSong song;
    song.add(R"({"role": "bass", "name": "Bass", "smart": {"style": "Rock"}})");
    song.add(R"({"role": "pad", "name": "Pad", "smart": {"style": "Rock"}})");
    test::ToolAnswer set;
    // Bass is in both layers, so a layer is a set of tracks that may overlap with another, not a
    // share of the song.
    test::callTool(song.editor, "set_layers", R"({"layers": [{"name": "Low", "tracks": ["Bass"]}, {"name": "Full", "tracks": ["Bass", "Pad"]}]})", set);
    ASSERT_TRUE(set.ok) << set.text;
    test::ToolAnswer a;
    // Without a "layer" argument the answer holds one entry per layer, each with its own
    // "checked". Naming a layer, as below, puts that layer's result at the top level of the
    // answer.
    song.check(R"({"bars": "1-4", "masking": false})", a);
    ASSERT_TRUE(a.ok) << a.text;
    JsonValue* layers = a.get("layers");
    ASSERT_NE(layers, nullptr);
    ASSERT_EQ(layers->count, 2u);
    EXPECT_STREQ(member(layers->child, "layer")->string, "Low");
    EXPECT_NE(member(layers->child, "checked"), nullptr);
    test::ToolAnswer one;
    song.check(R"({"bars": "1-4", "masking": false, "layer": "Full"})", one);
    ASSERT_TRUE(one.ok) << one.text;
    EXPECT_STREQ(one.get("layer")->string, "Full");
}

// --- masking ---------------------------------------------------------------------

Stem stem(u32 track, double lufs, std::initializer_list<double> bands) {
    // Bands without a value stay zero. The list must not be longer than the bands array, as the
    // loop doesn't check; the tests pass ten values, lowest band first.
    Stem s{track, lufs, {}};
    u32 i = 0;
    for (double b : bands) s.bands[i++] = b;
    return s;
}

TEST(Masking, PairsAndTheirFixes) {
    // Index 1 of the bands is 63 Hz, and 3 and 4 are 250 and 500 Hz. In the first case both tracks
    // peak at 3 and 4, the text quotes index 3 (-20 and -22), and the quieter track by loudness
    // gets the cut. A drum track against a bass at 63 Hz gets a duck instead. At 15 dB apart, -10
    // against -25, there is no pair even though the bands are the same.
    struct Case {
        const char* name;
        Stem a, b;
        const char* nameA;
        const char* nameB;
        bool drumA, drumB;
        const char* text;  // "" when no pair
    } cases[] = {
        {"pad and guitar at 250-500 Hz", stem(0, -18, {-60, -40, -30, -20, -21, -35, -45, -50, -60, -70}),
         stem(1, -20, {-60, -40, -32, -22, -23, -36, -45, -50, -60, -70}), "Pad", "Guitar", false, false,
         "1.1-4.4 \xC2\xB7 masking \xC2\xB7 t1 \"Pad\" and t2 \"Guitar\" are both strong at 250-500 Hz (-20 and -22 dB there) \xE2\x80\x94 cut "
         "Guitar there ({\"op\":\"add_device\",\"track\":\"Guitar\",\"device\":\"eq\",\"params\":{\"mid1freq\":250,"
         "\"mid1gain\":-4}}), or move a part an octave"},
        {"kick and bass at 63 Hz", stem(0, -16, {-30, -18, -30, -40, -45, -40, -35, -40, -50, -60}),
         stem(1, -17, {-30, -20, -28, -35, -40, -45, -50, -55, -60, -70}), "Drums", "Bass", true, false,
         "1.1-4.4 \xC2\xB7 masking \xC2\xB7 t1 \"Drums\" and t2 \"Bass\" are both strong at 63 Hz (-18 and -20 dB there) \xE2\x80\x94 duck the "
         "Bass under the kick ({\"op\":\"add_device\",\"track\":\"Bass\",\"device\":\"duck\",\"params\":{\"key\":\"Drums\"}}) or "
         "cut its lows"},
        {"a track 15 dB down", stem(0, -10, {-60, -40, -30, -20, -21, -35, -45, -50, -60, -70}),
         stem(1, -25, {-60, -40, -32, -22, -23, -36, -45, -50, -60, -70}), "Pad", "Guitar", false, false, ""},
        {"quoted names", stem(0, -18, {-60, -40, -30, -20, -21, -35, -45, -50, -60, -70}),
         stem(1, -20, {-60, -40, -32, -22, -23, -36, -45, -50, -60, -70}), "Pad", "Lead \"Solo\"", false, false,
         "1.1-4.4 \xC2\xB7 masking \xC2\xB7 t1 \"Pad\" and t2 \"Lead \"Solo\"\" are both strong at 250-500 Hz (-20 and -22 dB there) \xE2\x80\x94 cut "
         "Lead \"Solo\" there ({\"op\":\"add_device\",\"track\":\"Lead \\\"Solo\\\"\",\"device\":\"eq\",\"params\":{\"mid1freq\":250,"
         "\"mid1gain\":-4}}), or move a part an octave"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stem stems[2] = {c.a, c.b};
        const char* names[2] = {c.nameA, c.nameB};
        // The labels carry the name as it is, quotes included, while the op inside the text must
        // escape it. The quoted-names case tells the two apart.
        std::string la = std::string("t1 \"") + c.nameA + "\"", lb = std::string("t2 \"") + c.nameB + "\"";
        const char* labels[2] = {la.c_str(), lb.c_str()};
        bool drum[2] = {c.drumA, c.drumB};
        char out[4][kFlagBytes];
        // A null chain list means that nothing is known of the tracks' devices, so each pair gets
        // a first fix and not a deeper one.
        u32 n = maskingTexts(stems, 2, names, labels, drum, nullptr, "1.1-4.4", out, 4);
        if (!c.text[0]) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        ASSERT_EQ(n, 1u);
        EXPECT_STREQ(out[0], c.text);
        // The op inside the parentheses parses as JSON.
        const char* open = std::strstr(out[0], "({");
        // The op ends in two braces and a parenthesis, so this finds its last brace. Starting one
        // past the opening parenthesis, close - open characters take in that brace and leave the
        // parenthesis out.
        const char* close = std::strstr(out[0], "})");
        ASSERT_TRUE(open && close);
        std::string op(open + 1, size_t(close - open));
        Arena arena;
        arena.init(nullptr, 4096);
        EXPECT_NE(jsonParse(op.data(), op.size(), &arena), nullptr) << op;
        arena.destroy();
    }
}

// The ops a masking text suggests, as "track: op" lines ("" for a text
// without one).
std::string suggestedOp(const char* text) {
    // Returns the JSON of the first op alone, from its opening brace.
    const char* open = std::strstr(text, "{\"op\"");
    // The first brace closes the params and the second the op, so two characters past this point
    // are kept and the parenthesis is dropped. A text that lacks either end gives "".
    const char* close = open ? std::strstr(open, "}})") : nullptr;
    return open && close ? std::string(open, size_t(close + 2 - open)) : "";
}

// Three tracks strong at 250-500 Hz, pair by pair: each track and band gets
// one suggestion; a cut a track has already goes to the other track, and
// where both have one, the quieter's gets deeper.
TEST(Masking, OneSuggestionATrackAndBandAndNoneMadeAlready) {
    const std::initializer_list<double> shape = {-60, -40, -30, -20, -21, -35, -45, -50, -60, -70};
    // One shape for all three makes every pair clash at the same band, so loudness alone decides
    // who is cut: Organ at -18 is the quietest, then Guitar at -16, then Drums at -14.
    Stem stems[3] = {stem(0, -14, shape), stem(1, -18, shape), stem(2, -16, shape)};
    const char* names[3] = {"Drums", "Organ", "Guitar"};
    const char* labels[3] = {"t1 \"Drums\"", "t2 \"Organ\"", "t3 \"Guitar\""};
    bool drum[3] = {true, false, false};
    // Describes a cut that the track already has at band 3, 250 Hz: its gain in dB, which EQ on
    // the chain makes it, counted from 1, and which of that EQ's mid bands it uses.
    auto eqAt = [](StemChain& c, double gain, u8 eq) {
        c.cut[3] = gain;
        c.eq[3] = eq;
        c.mid[3] = 1;
    };
    auto cut = [](const char* track) {
        return std::string(R"({"op":"add_device","track":")") + track +
               R"(","device":"eq","params":{"mid1freq":250,"mid1gain":-4}})";
    };
    StemChain none[3] = {};
    StemChain organCut[3] = {};
    // The quieter Organ has its cut already, so the first pair turns to Drums. In the last pair
    // Guitar is the one left to cut, and pair 1-3 has suggested that by then.
    eqAt(organCut[1], -4, 2);
    // With a cut on every track the quieter one of the pair goes 4 dB deeper, from -4 to -8.
    // Organ's cut is made by its second EQ, which the check after the loop relies on.
    StemChain bothCut[3] = {};
    eqAt(bothCut[0], -4, 1);
    eqAt(bothCut[1], -4, 2);
    eqAt(bothCut[2], -4, 1);
    // At -12 Organ's cut goes no deeper, so the louder Drums are deepened for the first pair. The
    // second pair then points back to that suggestion, and the third deepens Guitar.
    StemChain deepest[3] = {};
    eqAt(deepest[0], -4, 1);
    eqAt(deepest[1], -12, 1);
    eqAt(deepest[2], -4, 1);
    // With every cut at -12 no EQ op is left to suggest; the pairs are still reported, and the
    // first one advises moving a part an octave.
    StemChain allDeep[3] = {};
    for (StemChain& c : allDeep) eqAt(c, -12, 1);
    // In ops, a track name stands for a new -4 dB cut on that track, "deeper" for a set_device to
    // -8, and "" for a text without an op. An empty entry in says is not checked.
    struct Case {
        const char* name;
        const StemChain* chains;
        const char* ops[3];  // pairs 1-2, 1-3, 2-3
        const char* says[3];
    } cases[] = {
        {"nothing made", none, {"Organ", "Guitar", ""}, {"", "", "cut Organ there (the cut suggested above)"}},
        {"the organ cut", organCut, {"Drums", "Guitar", ""}, {"", "", "cut Guitar there (the cut suggested above)"}},
        {"all cut", bothCut, {"deeper", "deeper", ""}, {"cut Organ deeper there (-4 dB now", "cut Guitar deeper", "cut Organ there (the cut suggested above)"}},
        {"the organ cut deepest", deepest, {"deeper", "", "deeper"},
         {"cut Drums deeper", "cut Drums there (the cut suggested above)", "cut Guitar deeper"}},
        {"all cut deepest", allDeep, {"", "", ""},
         {"Organ and Drums are both cut there already: move a part an octave", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[4][kFlagBytes];
        // All three pairs get a text in every case, since a pair whose fix is already suggested
        // still refers to it.
        ASSERT_EQ(maskingTexts(stems, 3, names, labels, drum, c.chains, "1.1-4.4", out, 4), 3u);
        for (u32 k = 0; k < 3; ++k) {
            SCOPED_TRACE(out[k]);
            EXPECT_EQ(std::strncmp(out[k], "1.1-4.4 \xC2\xB7 masking \xC2\xB7 ", 20), 0);
            std::string op = suggestedOp(out[k]);
            if (std::strcmp(c.ops[k], "deeper") == 0) {
                EXPECT_NE(op.find("\"op\":\"set_device\""), std::string::npos);
                EXPECT_NE(op.find("\"mid1gain\":-8"), std::string::npos);
            } else if (c.ops[k][0]) {
                EXPECT_EQ(op, cut(c.ops[k]));
            } else {
                EXPECT_EQ(op, "");
            }
            if (c.says[k][0]) { EXPECT_NE(std::strstr(out[k], c.says[k]), nullptr); }
        }
    }
    // The deeper cut names the EQ that makes the cut, on the track's chain.
    char out[4][kFlagBytes];
    maskingTexts(stems, 3, names, labels, drum, bothCut, "1.1", out, 4);
    EXPECT_EQ(suggestedOp(out[0]),
              R"({"op":"set_device","track":"Organ","device":"eq#2","params":{"mid1gain":-8}})");

    // A bass ducked already is cut instead; a second pair with the kick names
    // the duck suggested.
    Stem low[3] = {stem(0, -16, {-30, -18, -30, -40, -45, -40, -35, -40, -50, -60}),
                   stem(1, -17, {-30, -20, -28, -35, -40, -45, -50, -55, -60, -70}),
                   stem(2, -18, {-30, -20, -28, -35, -40, -45, -50, -55, -60, -70})};
    // The labels of the first part are reused here, so they don't match these names. The checks
    // below read the ops and the advice, which use the names.
    const char* lowNames[3] = {"Drums", "Bass", "Sub"};
    StemChain ducked[3] = {};
    // Bass has a duck, so its pair with the kick falls back to an EQ cut, while Sub, which has
    // none, is still offered a duck.
    ducked[1].ducked = true;
    ASSERT_EQ(maskingTexts(low, 3, lowNames, labels, drum, ducked, "1.1", out, 4), 3u);
    EXPECT_NE(suggestedOp(out[0]).find(R"("op":"add_device","track":"Bass","device":"eq")"), std::string::npos)
        << out[0];
    EXPECT_NE(suggestedOp(out[1]).find(R"("track":"Sub","device":"duck")"), std::string::npos) << out[1];
    // The same stems with empty chains: Bass is offered the duck again, so the cut above came from
    // the chain and not from the levels.
    StemChain fresh[3] = {};
    Stem kickTwice[3] = {low[0], low[1], low[2]};
    bool twoDrums[3] = {true, false, false};
    maskingTexts(kickTwice, 3, lowNames, labels, twoDrums, fresh, "1.1", out, 4);
    EXPECT_NE(std::strstr(out[0], "duck the Bass under the kick ({"), nullptr) << out[0];
}

TEST(Masking, EveryFixOpIsAcceptedByTheEditTool) {
    test::SmallSong song;
    OpsReport report{};
    report.init(nullptr);
    // A name with quotes in it makes the edit tool find the track through the escaped name in each
    // op, not merely parse it.
    test::runOps(song.editor, song.aliases, report, R"([{"op": "set_track", "track": "Guitar", "name": "Lead \"Solo\""}])");
    ASSERT_EQ(report.applied, 1u);
    Stem pair[2] = {stem(0, -18, {-60, -40, -30, -20, -21, -35, -45, -50, -60, -70}),
                    stem(1, -20, {-60, -40, -32, -22, -23, -36, -45, -50, -60, -70})};
    Stem low[2] = {stem(0, -16, {-30, -18, -30, -40, -45, -40, -35, -40, -50, -60}),
                   stem(1, -17, {-30, -20, -28, -35, -40, -45, -50, -55, -60, -70})};
    // One case leads to an EQ cut and the other to a duck. The names must be tracks of this song,
    // or the ops would have nothing to act on.
    struct Case {
        Stem* stems;
        const char* names[2];
        bool drum[2];
    } cases[] = {{pair, {"Piano", "Lead \"Solo\""}, {false, false}}, {low, {"Drums", "Lead \"Solo\""}, {true, false}}};
    for (const Case& c : cases) {
        const char* labels[2] = {"a", "b"};
        char out[2][kFlagBytes];
        ASSERT_EQ(maskingTexts(c.stems, 2, c.names, labels, c.drum, nullptr, "1.1", out, 2), 1u);
        const char* open = std::strstr(out[0], "({");
        const char* close = std::strstr(out[0], "})");
        ASSERT_TRUE(open && close);
        // The edit tool takes a list of ops, so the single op is wrapped in brackets.
        std::string op = "[" + std::string(open + 1, size_t(close - open)) + "]";
        std::string answer = test::runOps(song.editor, song.aliases, report, op);
        // The report is reused from run to run, and applied is expected to be 1 after each, so it
        // counts the latest run and not a total.
        EXPECT_EQ(report.applied, 1u) << op << "\n" << answer;
    }
    report.destroy();
}

// The masking flags of a check over the first bars, and the ops they suggest.
std::vector<std::string> maskingOps(CheckSong& song, std::vector<std::string>* flags) {
    test::ToolAnswer a;
    // Checks bars 5-8 with the loop seam left out. Masking isn't turned off, so the tracks are
    // rendered on every call.
    song.check(R"({"bars": "5-8", "seam": false})", a);
    EXPECT_TRUE(a.ok) << a.text;
    std::vector<std::string> ops;
    for (JsonValue* f = a.get("flags") ? a.get("flags")->child : nullptr; f; f = f->next) {
        if (!std::strstr(f->string, "masking \xC2\xB7")) continue;
        // All masking flags are kept for the failure messages, but ops takes those that carry an
        // op, so it can be the shorter of the two lists.
        flags->push_back(f->string);
        std::string op = suggestedOp(f->string);
        if (!op.empty()) ops.push_back(op);
    }
    return ops;
}

// The band (1-6) of a suggested cut's frequency.
i32 bandOfHz(double hz) {
    // Entry i belongs to band i + 1, the index used in StemChain's cut: 250 Hz is entry 2 and
    // gives band 3. A frequency not within 1 Hz of an entry gives -1, which the caller treats as a
    // failure.
    const double kFix[6] = {100, 125, 250, 500, 1000, 2000};
    for (i32 i = 0; i < 6; ++i)
        if (std::fabs(hz - kFix[i]) < 1) return i + 1;
    return -1;
}

// Every recipe's song, its masking fixes applied as suggested, twice: each
// check suggests a fix once, and none for what the track has already.
TEST(Masking, FixesAppliedTwiceSettle) {
    constexpr const char* kFluid = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    // The bank is optional: when the file can't be read the test still runs, on the tracks that
    // don't need the SoundFont.
    TsfBank* bank = access(kFluid, R_OK) == 0 ? loadTsfBank(kFluid) : nullptr;
    if (!bank) std::printf("%s missing: the SoundFont tracks are left out of the masking\n", kFluid);
    agentSetMeasureBank(bank);
    for (u32 r = 0; r < kRecipeCount; ++r) {
        const char* id = composeRecipeId(r);
        SCOPED_TRACE(id);
        // Setting this variable to a recipe's id runs that recipe alone.
        if (const char* only = std::getenv("KIVO_RECIPE"); only && std::strcmp(only, id) != 0) continue;
        CheckSong song(false);
        test::ToolAnswer composed;
        test::callTool(song.editor, "compose_song", std::string(R"({"recipe": ")") + id + "\"}", composed);
        ASSERT_TRUE(composed.ok) << composed.text;
        AliasTable aliases{};
        aliases.init(nullptr);
        OpsReport report{};
        report.init(nullptr);
        // Rounds 0 and 1 check the song and apply the fixes; round 2 checks what the second set
        // left behind and applies nothing.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            std::vector<std::string> flags;
            std::vector<std::string> ops = maskingOps(song, &flags);
            std::string all;
            for (const std::string& f : flags) all += f + "\n";
            // A set drops repeats, so a smaller size than the list means that the same op was
            // suggested twice in one check.
            std::set<std::string> once(ops.begin(), ops.end());
            EXPECT_EQ(once.size(), ops.size()) << "a fix suggested twice:\n" << all;
            for (const std::string& op : ops) {
                Arena arena;
                arena.init(nullptr, 4096);
                JsonValue* v = jsonParse(op.data(), op.size(), &arena);
                ASSERT_NE(v, nullptr) << op;
                const Track* track = song.named(v->str("track", ""));
                ASSERT_NE(track, nullptr) << op;
                // Read before this round's ops are applied, so it holds what the track had when
                // the check made its suggestions.
                StemChain chain = stemChainOf(song.doc, track->id);
                JsonValue* params = v->get("params");
                if (std::strcmp(v->str("device", ""), "duck") == 0) {
                    EXPECT_FALSE(chain.ducked) << "a duck it has:\n" << all;
                } else if (std::strcmp(v->str("op", ""), "add_device") == 0) {
                    i32 band = bandOfHz(params->num("mid1freq", 0));
                    ASSERT_GT(band, 0) << op;
                    EXPECT_EQ(chain.cut[band], 0) << "a cut it has:\n" << all;
                } else {
                    // A set_device op gives a gain but no frequency, so the band isn't known here.
                    // It passes if the gain is below at least one cut the track has: -8 against -4
                    // passes, -8 against -8 does not.
                    double gain = params->num("mid1gain", params->num("mid2gain", 0));
                    bool deeper = false;
                    for (i32 b = 1; b <= 6; ++b) deeper = deeper || (chain.cut[b] < 0 && gain < chain.cut[b]);
                    EXPECT_TRUE(deeper) << "not deeper than the cut it has:\n" << all;
                }
                arena.destroy();
            }
            // Stops early once a check has nothing left to suggest, as a further round would see
            // the same song.
            if (round == 2 || ops.empty()) break;
            std::string list = "[";
            for (const std::string& op : ops) list += (list.size() > 1 ? "," : "") + op;
            list += "]";
            std::string answer = test::runOps(song.editor, aliases, report, list);
            // All suggested ops must apply together in one run, so none may depend on a state that
            // an earlier one in the list has changed.
            EXPECT_EQ(report.applied, u32(ops.size())) << list << "\n" << answer;
        }
        report.destroy();
        aliases.destroy();
    }
    // The measuring code must let go of the bank before it is released, or it would keep a pointer
    // to freed memory.
    agentSetMeasureBank(nullptr);
    if (bank) releaseTsfBank(bank);
}

double gFake = 0;
// Moves on 30 seconds each time it is read, so two readings are always further apart than the
// 20-second budget, without any waiting.
double fakeClock() { return gFake += 30; }

TEST(Masking, WithoutABankKeysAreLeftOutAndTheBudgetStopsRendering) {
    agentSetMeasureBank(nullptr);
    CheckSong song;
    song.add(R"({"role": "keys", "instrument": "piano", "name": "Piano", "smart": {"style": "Rock"}})");
    song.add(R"({"role": "bass", "name": "Bass", "smart": {"style": "Rock"}})");
    song.add(R"({"role": "rhythm", "name": "Gtr", "smart": {"style": "Rock"}})");
    test::ToolAnswer a;
    song.check(R"({"bars": "1-2"})", a);
    ASSERT_TRUE(a.ok) << a.text;
    // The piano needs the SoundFont and is left out with a note; the bass and the guitar are still
    // rendered, which makes the two tracks named below.
    EXPECT_TRUE(a.hasNote("1 track plays the SoundFont, not loaded here: not rendered for masking (Kivo has it; "
                          "kivo-mcp takes --soundfont)"))
        << a.text;
    ASSERT_NE(a.get("fine"), nullptr);
    EXPECT_NE(std::string(a.get("fine")->string).find("masking (2 tracks rendered)"), std::string::npos) << a.text;

    // Starts the clock from zero again so that the result doesn't depend on earlier readings.
    gFake = 0;
    setComposeClockForTest(fakeClock);
    test::ToolAnswer b;
    song.check(R"({"bars": "1-2"})", b);
    // The real clock is put back before the first ASSERT, which could leave the test and pass the
    // fast clock on to later ones.
    setComposeClockForTest(nullptr);
    ASSERT_TRUE(b.ok) << b.text;
    EXPECT_EQ(b.get("fine") ? std::string(b.get("fine")->string).find("masking"): std::string::npos, std::string::npos)
        << "past 20 s nothing is rendered: " << b.text;
    // The count is 2 and not 3: the piano was out for want of a bank, not for want of time.
    EXPECT_TRUE(b.hasNote("2 tracks not rendered for masking (the time budget): check fewer bars to hear them all"))
        << b.text;
}

// --- the seam ----------------------------------------------------------------------

TEST(Seam, TheTextsOfAWrap) {
    {
        // A loop ending halfway through a held pad note; Smart drums ring
        // past nothing.
        CheckSong song;
        song.add(R"({"role": "pad", "instrument": "organ", "name": "Pad"})");
        song.add(R"({"role": "drums", "name": "Drums", "smart": {"style": "Rock"}})");
        song.write("Pad", "| w E4 |", 19);
        char texts[8][kSeamTextBytes];
        i64 tick = 0;
        song.doc.loop.start = 0;
        // Beat 3 of bar 19, at 18 x 3840 + 1920 = 71040. The pad's whole note runs from 69120 to
        // 72960, so its second half, 1920 ticks, lies past the end.
        song.doc.loop.end = 18 * kBar + 2 * kQ;
        song.doc.loop.enabled = 1;
        u32 n = seamFlags(song.doc, texts, 8, &tick, nullptr);
        // The tick handed back is the wrap point, here the loop's end and not the end of the song.
        EXPECT_EQ(tick, 18 * kBar + 2 * kQ);
        std::string all;
        for (u32 i = 0; i < n; ++i) all += std::string(texts[i]) + "\n";
        EXPECT_NE(all.find("seam \xC2\xB7 1 note ring past the end (Pad's at 19 first): the loop cuts it as it wraps to bar 1"),
                  std::string::npos)
            << all;
        song.doc.loop.enabled = 0;
    }
    {
        // Four tracks in the last bar, two at the start.
        CheckSong song;
        for (const char* name : {"A", "B", "C", "D"})
            song.add((std::string(R"({"role": "keys", "instrument": "organ", "name": ")") + name + "\"}").c_str());
        for (const char* name : {"A", "B", "C", "D"}) song.write(name, "| w E4 |", 20);
        // With A and B in bar 1 as well, C and D are the two tracks that drop out at the wrap.
        song.write("A", "| w E4 |", 1);
        song.write("B", "| w E4 |", 1);
        char texts[8][kSeamTextBytes];
        // No loop is set here, so the seam runs from the song's last bar, 20, back to bar 1. The
        // caller may pass null when it doesn't need the tick.
        u32 n = seamFlags(song.doc, texts, 8, nullptr, nullptr);
        std::string all;
        for (u32 i = 0; i < n; ++i) all += std::string(texts[i]) + "\n";
        EXPECT_NE(all.find("seam \xC2\xB7 the level jumps from bar 20 into bar 1: 4 tracks play at the end, 2 at the start; out: C, D"),
                  std::string::npos)
            << all;
    }
    {
        // A slow-down of 2 bpm into the last bar, and an end on the first chord.
        CheckSong song;
        song.add(R"({"role": "keys", "instrument": "organ", "name": "A"})");
        song.write("A", "| w E4 |", 1);
        song.write("A", "| w E4 |", 20);
        // Tick 19 x 3840 is the start of bar 20, so the last bar plays at 118 and the wrap goes
        // back to the opening 120. Even a step of 2 bpm is reported.
        song.doc.tempo.setTempo(19 * kBar, 118, false);
        song.doc.tempo.recompute();
        test::ToolAnswer chords;
        // The last of the Outro's four chords lands on bar 20. It is Em, the chord that bar 1 has
        // too, so the loop would repeat it across the wrap.
        test::callTool(song.editor, "set_chords", R"({"sections": {"Outro": "| C | G | D | Em |"}})", chords);
        ASSERT_TRUE(chords.ok) << chords.text;
        char texts[8][kSeamTextBytes];
        u32 n = seamFlags(song.doc, texts, 8, nullptr, nullptr);
        std::string all;
        for (u32 i = 0; i < n; ++i) all += std::string(texts[i]) + "\n";
        EXPECT_NE(all.find("seam \xC2\xB7 the tempo jumps from 118 to 120 bpm as it wraps"), std::string::npos) << all;
        EXPECT_NE(all.find("seam \xC2\xB7 it ends on bar 1's chord (Em)"), std::string::npos) << all;
    }
}

}  // namespace
}  // namespace vx::compose
