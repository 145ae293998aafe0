/*
 * Checks how a tool call's from_reference request is replaced by plain arguments taken from a
 * stored reference tune. Generated MIDI and WAV files are added to a song, the call's JSON goes
 * through referenceExpand, and the rewritten arguments, the note about what was taken, or the
 * refusal are compared. One test runs calls through the registered tools to see which of them
 * reach the expansion. The last two take real scores the whole way: expand, pass the result to
 * write_part, then compare the notes that sound with what the reference itself holds. Those two
 * skip when the scores are absent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/agent/compose/ComposeBridge.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/edit/ChordNames.h"
#include "core/agent/references/Borrow.h"
#include "core/agent/references/Expand.h"
#include "core/agent/references/Readers.h"
#include "tests/agent/compose/ComposeSong.h"
#include "tests/support/TestSupport.h"
#include "core/edit/Editor.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/model/Rows.h"
#include "tests/agent/references/ReferenceSong.h"
#include "tests/analysis/Signals.h"
#include "tests/support/SmfWriter.h"

namespace vx {
namespace {

// Ticks in a quarter note. The event times below and the division given to smfFormat0 must both
// use it, or the bars would not fall where the meter puts them.
constexpr unsigned kQuarter = 480;

// `bars` bars of I IV V I in C: a whole-note triad low on channel 2 under a
// tune of quarter notes on channel 1. `numerator`/8 when `eighths`.
std::string songOfChords(unsigned bars, unsigned numerator = 4, bool eighths = false) {
    static const int kRoots[4] = {48, 53, 55, 48};
    static const int kTune[4][4] = {{72, 76, 79, 76}, {77, 81, 77, 72}, {74, 79, 83, 79}, {72, 76, 72, 84}};
    // In eighths a beat is 240 ticks, so a 6/8 bar is 1440 ticks against 1920 for 4/4.
    unsigned beat = eighths ? kQuarter / 2 : kQuarter;
    unsigned bar = numerator * beat;
    std::vector<test::SmfEvent> events;
    // A MIDI time signature stores the denominator as a power of two: 3 for eighths, 2 for
    // quarters.
    std::string meter{char(0xFF), char(0x58), char(4), char(numerator), char(eighths ? 3 : 2), char(24), char(8)};
    events.push_back({0, -1, meter});
    for (unsigned b = 0; b < bars; ++b) {
        int root = kRoots[b % 4];
        for (int step : {0, 4, 7}) {
            events.push_back({b * bar, 1, std::string{char(0x91), char(root + step), char(80)}});
            // The triad ends 10 ticks before the bar line, so a pitch shared with the next chord,
            // such as the G of V and I, is released before it is struck again. The braces build
            // the string byte by byte, which keeps the zero velocity that a C string would end at.
            events.push_back({b * bar + bar - 10, 0, std::string{char(0x81), char(root + step), char(0)}});
        }
        for (unsigned i = 0; i < numerator; ++i) {
            // The tune has four pitches a bar, so a longer bar starts them over: six eighths play
            // 72 76 79 76 72 76.
            char pitch = char(kTune[b % 4][i % 4]);
            events.push_back({b * bar + i * beat, 1, std::string{char(0x90), pitch, char(100)}});
            events.push_back({b * bar + i * beat + beat - 20, 0, std::string{char(0x80), pitch, char(0)}});
        }
    }
    return test::smfFormat0(events, kQuarter);
}

// A song with references that also keeps the note and the error of the latest expansion. Each call
// to expand overwrites both, so a test must read them before expanding again.
struct Borrowing : test::ReferenceSong {
    std::string note, error;
    // The rewritten arguments; "REFUSED" with `error` set on a refusal.
    std::string expand(const char* tool, const char* args) {
        Array<char> out, said;
        out.init(nullptr);
        said.init(nullptr);
        char reason[1600] = "";
        bool ok = referenceExpand(agent, tool, args, &out, &said, reason, sizeof reason);
        // The array's items can be null when nothing was written, and a string can't be built from
        // a null pointer, so an empty literal stands in.
        std::string result = ok ? std::string(out.items ? out.items : "", out.count) : "REFUSED";
        note = std::string(said.items ? said.items : "", said.count);
        error = reason;
        out.release();
        said.release();
        return result;
    }
    // Puts the key straight into the document at tick 0, where it holds from the first bar on. It
    // adds an event rather than replacing one, so call it once for a song.
    void setKey(i8 fifths, bool minor) { doc.keys.push(KeyEvent{0, fifths, u8(minor ? 1 : 0), {0, 0}}); }
};

// A member of a JSON object text, as compact JSON ("" when missing).
std::string member(const std::string& object, const char* name) {
    Arena arena{};
    arena.init(nullptr, 4096);
    JsonValue* root = jsonParse(object.data(), object.size(), &arena);
    std::string out;
    // Text that doesn't parse and an object without the name both end as an empty string, so a
    // caller can't tell them apart from a member that is empty.
    if (JsonValue* v = root ? root->get(name) : nullptr) {
        Array<char> text;
        text.init(nullptr);
        // A string comes back without quotes or escapes, so tests can search its notes directly;
        // other kinds come back as JSON, such as true or [1,2].
        if (v->kind == kJsonString)
            out = v->string;
        else {
            jsonValueText(text, v);
            out.assign(text.items, text.count);
        }
        text.release();
    }
    // The parsed values live in the arena, so the result has to be copied into out before this.
    arena.destroy();
    return out;
}

unsigned countOf(const std::string& text, const std::string& what) {
    unsigned n = 0;
    // The search moves on by one character, so overlapping matches count too. For bar lines, a
    // text of 8 bars that opens and closes with one gives 9.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Borrowing, CallsWithoutAReferencePassUnchanged) {
    // Anything without a usable from_reference goes on to the tool byte for byte, even text that
    // isn't JSON or isn't an object; only empty arguments change, to "{}".
    Borrowing song;
    EXPECT_EQ(song.expand("write_part", ""), "{}");
    EXPECT_EQ(song.expand("write_part", "{\"track\":\"Bass\",\"text\":\"q C4\"}"), "{\"track\":\"Bass\",\"text\":\"q C4\"}");
    EXPECT_EQ(song.expand("write_part", "not json \"from_reference\""), "not json \"from_reference\"");
    EXPECT_EQ(song.expand("write_part", "[1,2]"), "[1,2]");
}

TEST(Borrowing, Refusals) {
    Borrowing song;
    // This has to run before the reference is added, as it expects the refusal of a song that has
    // none.
    EXPECT_EQ(song.expand("write_part", "{\"from_reference\":{\"what\":\"melody\"}}"), "REFUSED");
    EXPECT_EQ(song.error, "from_reference: this song keeps no references");
    song.add("tune.mid", songOfChords(16));
    const std::string whatHelp =
        "from_reference.what: \"melody\" (its tune), \"rhythm\" (its tune's rhythm, your pitches in text) or "
        "\"harmony\" (its chords as block chords)";
    // Each error is the start of the expected message, which lets the r9 case leave the rest of
    // its text open. The rhythm cases count notes: bars 1-2 hold 4 + 4 = 8, while "| D4 E4 | F4 |"
    // gives 2 + 1 = 3. Text without bar lines, as in the last case, gets a total but no count for
    // each bar.
    struct Case {
        const char* tool;
        const char* args;
        std::string error;
    } cases[] = {
        {"write_part", "{\"from_reference\":7}",
         "from_reference: {\"reference\": \"r1\", \"bars\": \"1-8\", \"what\": \"melody\" | \"rhythm\" | "
         "\"harmony\", \"transpose\": true}"},
        {"write_part", "{\"from_reference\":{}}", whatHelp},
        {"write_part", "{\"from_reference\":{\"what\":[\"melody\"]}}", whatHelp},
        {"write_part", "{\"from_reference\":{\"what\":\"bass\"}}", whatHelp},
        {"compose_song", "{\"from_reference\":{\"what\":[\"melody\",7]}}",
         whatHelp + "; compose_song: \"harmony\", \"melody\" or both ([\"harmony\", \"melody\"], the default)"},
        {"compose_song", "{\"from_reference\":{\"what\":\"rhythm\"}}",
         "from_reference.what: \"rhythm\" needs your pitches: build the song, then write_part with from_reference "
         "{\"what\": \"rhythm\"} and the pitches in text"},
        {"write_part", "{\"from_reference\":{\"what\":\"melody\",\"reference\":\"r9\"}}", "from_reference: "},
        {"write_part", "{\"from_reference\":{\"what\":\"melody\",\"transpose\":true}}",
         "from_reference.transpose: the song says no key: give to_key (\"Dm\"), or set the song's key first (the "
         "edit tool's key op)"},
        {"write_part", "{\"from_reference\":{\"what\":\"melody\",\"to_key\":\"H moll\"}}",
         "from_reference.to_key: \"H moll\" isn't a key (\"Dm\", \"Eb\", \"F# minor\")"},
        {"compose_song", "{\"from_reference\":{\"transpose\":true}}",
         "from_reference.transpose: say the song's key (compose_song's key, or to_key)"},
        {"write_part", "{\"from_reference\":{\"what\":\"melody\",\"bars\":\"x\"}}",
         "from_reference.bars: \"x\" isn't a bar range of the reference (it has bars 1-16)"},
        {"write_part", "{\"from_reference\":{\"what\":\"melody\",\"bars\":\"20-24\"}}",
         "from_reference.bars: the reference has bars 1-16, \"20-24\" is past its end"},
        {"write_part", "{\"from_reference\":{\"what\":\"rhythm\",\"bars\":\"1-2\"}}",
         "text: with what \"rhythm\", text is the pitches in order, one a note: bars 1-2 have 8 notes (a bar: 4 "
         "4), \"| D4 F4 A4 G4 | \u2026\""},
        {"write_part", "{\"text\":\"| D4 E4 | F4 |\",\"from_reference\":{\"what\":\"rhythm\",\"bars\":\"1-2\"}}",
         "text: bars 1-2 of the reference have 8 notes (a bar: 4 4); the text gave 3 (a bar: 2 1): one pitch (or a "
         "chord in parentheses, or r) a note"},
        {"write_part", "{\"text\":\"D4 E4\",\"from_reference\":{\"what\":\"rhythm\",\"bars\":\"1\"}}",
         "text: bars 1-1 of the reference have 4 notes (a bar: 4); the text gave 2: one pitch (or a chord in "
         "parentheses, or r) a note"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(song.expand(c.tool, c.args), "REFUSED") << c.args;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(song.error.rfind(c.error, 0), 0u) << c.args << "\n" << song.error;
    }
}

TEST(Borrowing, WritePartTakesTheMelodyRhythmOrHarmony) {
    Borrowing song;
    // 70 bars are more than both default limits, so each limit shows in the result: 9 bar lines
    // for 8 bars of melody, 65 for 64 bars of harmony.
    song.add("tune.mid", songOfChords(70));
    // No bars: at most the first 8 for a line, 64 for harmony.
    std::string melody = song.expand("write_part", "{\"track\":\"Lead\",\"fill\":true,\"from_reference\":{\"what\":\"melody\"}}");
    ASSERT_NE(melody, "REFUSED") << song.error;
    EXPECT_EQ(member(melody, "track"), "Lead");
    EXPECT_EQ(member(melody, "fill"), "true");
    EXPECT_EQ(countOf(member(melody, "text"), "|"), 9u) << member(melody, "text");
    EXPECT_NE(song.note.find("the melody of reference r1 \"tune.mid\" t"), std::string::npos) << song.note;
    EXPECT_NE(song.note.find(", bars 1-8 in the reference's key, C"), std::string::npos) << song.note;
    // "chords" is taken as another word for "harmony". The call gives no fill, and the expansion
    // then writes false itself.
    std::string harmony = song.expand("write_part", "{\"from_reference\":{\"what\":\"chords\"}}");
    EXPECT_EQ(countOf(member(harmony, "text"), "|"), 65u);
    EXPECT_NE(song.note.find("the harmony of reference r1 \"tune.mid\", bars 1-64"), std::string::npos) << song.note;
    EXPECT_EQ(member(harmony, "fill"), "false");
    // Rhythm: the given pitches on the reference's onsets, extra ones reported.
    std::string rhythm = song.expand(
        "write_part", "{\"text\":\"D4 E4 F4 G4 A4 B4\",\"from_reference\":{\"what\":\"rhythm\",\"bars\":\"1\"}}");
    ASSERT_NE(rhythm, "REFUSED") << song.error;
    std::string text = member(rhythm, "text");
    EXPECT_NE(text.find("D4"), std::string::npos) << text;
    // Bar 1 has four notes, so D4 E4 F4 G4 are used; A4 and B4 are left over and the note reports
    // them.
    EXPECT_EQ(text.find("A4"), std::string::npos) << text;
    EXPECT_EQ(song.note.rfind("the text's last 2 pitches weren't needed; the rhythm of reference r1", 0), 0u)
        << song.note;
    // Moved by to_key, even in a song without a key.
    std::string movedTune = song.expand("write_part", "{\"from_reference\":{\"what\":\"melody\",\"bars\":\"1\",\"to_key\":\"D\"}}");
    ASSERT_NE(movedTune, "REFUSED") << song.error;
    EXPECT_NE(song.note.find("moved from C to D"), std::string::npos) << song.note;
    // Bar 1 of the tune is C5 E5 G5 E5. Two semitones up, E5 (76) becomes F#5 (78), a pitch the
    // unmoved melody doesn't have.
    EXPECT_NE(member(movedTune, "text").find("F#5"), std::string::npos) << member(movedTune, "text");
}

// A recording nobody has read yet is heard by the call that takes from it, and
// what was heard is kept for the next.
TEST(Borrowing, AnUnheardRecordingIsHeardFirst) {
    Borrowing song;
    std::vector<signals::Note> notes;
    const int kPitches[] = {60, 62, 64, 65, 67, 65, 64, 62, 60, 64, 67, 72};
    // The second values run from 0.5 to 6.0 in steps of 0.5; with 0.42 added, the last reaches
    // 6.42, inside the 7 passed to the signal below.
    for (int i = 0; i < 12; ++i) notes.push_back({double(kPitches[i]), 0.5 + 0.5 * i, 0.42});
    std::vector<u8> wav = signals::wavBytes(signals::melody(22050, 7, notes, signals::Shape::Sawtooth), 22050);
    ReferenceEntry ref = song.add("memo.wav", std::string(wav.begin(), wav.end()), 4, 4);
    // Adding the recording leaves its heard record empty, so whatever is found there later came
    // from the expansion.
    EXPECT_EQ(ref.heard[0], 0);
    std::string melody = song.expand("write_part", "{\"from_reference\":{\"what\":\"melody\",\"bars\":\"1-3\"}}");
    ASSERT_NE(melody, "REFUSED") << song.error;
    std::string text = member(melody, "text");
    // The pitches only have to appear somewhere in the text. Their order and rhythm are not
    // checked here.
    for (const char* name : {"C4", "D4", "E4", "F4", "G4"}) EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_NE(stashed(song.extras, "references/r1.heard.mid"), nullptr);
    // 26 is the exact length of the expected prefix, so whatever follows "voice" in the record is
    // left open.
    EXPECT_EQ(std::strncmp(song.listed("r1").heard, "{\"version\":1,\"how\":\"voice\"", 26), 0);
}

TEST(Borrowing, AnotherMeterRefusesALineButTakesChords) {
    Borrowing song;
    song.add("waltz.mid", songOfChords(8, 6, true));
    // A line keeps its rhythm, and six eighths can't fill a 4/4 bar, so it is refused. Chords are
    // laid out by the share of the bar they take, which works in either meter.
    EXPECT_EQ(song.expand("write_part", "{\"from_reference\":{\"what\":\"melody\"}}"), "REFUSED");
    EXPECT_EQ(song.error.rfind("from_reference: the reference's bars 1-8 are in 6/8 and the song's there in 4/4", 0), 0u)
        << song.error;
    EXPECT_NE(song.expand("write_part", "{\"from_reference\":{\"what\":\"harmony\"}}"), "REFUSED") << song.error;
    // Here the call itself names 6/8, the same meter as the reference, so the melody fits and is
    // taken.
    EXPECT_NE(song.expand("compose_song", "{\"meter\":\"6/8\",\"from_reference\":{\"what\":\"melody\"}}"), "REFUSED")
        << song.error;
}

TEST(Borrowing, ComposeSongGetsAChartOfDegreesAndAMelodyPart) {
    Borrowing song;
    song.add("tune.mid", songOfChords(16));
    std::string call = song.expand(
        "compose_song", "{\"recipe\":\"funk\",\"key\":\"Em\",\"from_reference\":{\"bars\":\"1-4\",\"transpose\":true}}");
    ASSERT_NE(call, "REFUSED") << song.error;
    EXPECT_EQ(member(call, "recipe"), "funk");
    EXPECT_EQ(member(call, "song_chart"), "| I | IV | V | I |");
    // Taking from bar 1 needs no chart_bar, so none is written.
    EXPECT_EQ(member(call, "chart_bar"), "");
    std::string parts = member(call, "more_parts");
    EXPECT_EQ(parts.rfind("[{\"role\":\"melody\",\"name\":\"Melody\",\"written\":[{\"bar\":1,\"fill\":false,\"text\":", 0), 0u)
        << parts;
    EXPECT_NE(song.note.find("from reference r1 \"tune.mid\", bars 1-4: its chords from bar 1 as degrees of the song's key;"),
              std::string::npos)
        << song.note;
    EXPECT_NE(song.note.find("moved from C to Em"), std::string::npos) << song.note;
    // A later bar, given once even when the call had its own chart_bar.
    call = song.expand("compose_song",
                       "{\"key\":\"Em\",\"chart_bar\":3,\"song_chart\":\"| i |\",\"more_parts\":[],"
                       "\"from_reference\":{\"bars\":\"1-4\",\"transpose\":true,\"bar\":5}}");
    ASSERT_NE(call, "REFUSED") << song.error;
    // The call's own chart_bar, song_chart and more_parts must give way to the new ones. If both
    // stayed, the object would hold the same name twice and the result would depend on which one a
    // parser picks.
    EXPECT_EQ(countOf(call, "\"chart_bar\""), 1u) << call;
    EXPECT_EQ(countOf(call, "\"song_chart\""), 1u) << call;
    EXPECT_EQ(countOf(call, "\"more_parts\""), 1u) << call;
    // The bar inside from_reference, 5, wins over the call's chart_bar of 3, and the melody part
    // starts at the same bar.
    EXPECT_EQ(member(call, "chart_bar"), "5");
    EXPECT_NE(member(call, "more_parts").find("\"bar\":5"), std::string::npos);
    // An empty list takes nothing and the call goes on.
    call = song.expand("compose_song", "{\"key\":\"Em\",\"from_reference\":{\"what\":[]}}");
    // Only the from_reference member is removed; the rest of the call stays as it was.
    EXPECT_EQ(call, "{\"key\":\"Em\"}");
}

TEST(Borrowing, HugeOctavesAreClampedAndTheKeyComesFromTheSongAtTheBar) {
    Borrowing song;
    song.add("tune.mid", songOfChords(4));
    // Twelve times this number is 2.4 billion, more than a 32-bit int can hold, so the octave has
    // to be limited before it is multiplied. G9 is pitch 127, the top of the MIDI range.
    std::string call = song.expand("write_part", "{\"from_reference\":{\"what\":\"melody\",\"octave\":200000000}}");
    ASSERT_NE(call, "REFUSED") << song.error;
    EXPECT_NE(member(call, "text").find("G9"), std::string::npos) << member(call, "text");
    song.setKey(-1, true);  // D minor
    // There is no to_key, so the key in force at the bar being written is used. The event at tick
    // 0 still holds at bar 2.
    call = song.expand("write_part", "{\"bar\":2,\"from_reference\":{\"what\":\"melody\",\"bars\":\"1\",\"transpose\":true}}");
    ASSERT_NE(call, "REFUSED") << song.error;
    EXPECT_NE(song.note.find("moved from C to Dm"), std::string::npos) << song.note;
}

TEST(Borrowing, TheNoteGoesInFrontOfTheAnswer) {
    // A JSON answer gets the note as its first member, with quotes escaped and a comma only if
    // other members follow. Plain text gets it as a line in front, unescaped.
    struct Case {
        const char* answer;
        const char* want;
    } cases[] = {
        {"{}", "{\"from_reference\":\"took \\\"it\\\"\"}"},
        {"{\"ok\":true}", "{\"from_reference\":\"took \\\"it\\\"\",\"ok\":true}"},
        {"Done.", "from_reference: took \"it\"\nDone."},
    };
    for (const Case& c : cases) {
        Array<char> answer;
        answer.init(nullptr);
        textAdd(answer, c.answer);
        composePrefixNote(answer, "took \"it\"");
        EXPECT_EQ(std::string(answer.items, answer.count), c.want);
        answer.release();
    }
}

// Kept at file scope because countingExpand is a plain function with no object to count in.
int gExpansions = 0;
// Stands in for referenceExpand: it counts the call and passes everything through, so results are
// the same as without it.
bool countingExpand(AgentSong& song, const char* tool, const char* args, Array<char>* newArgs, Array<char>* note,
                    char* error, unsigned errorSize) {
    ++gExpansions;
    return referenceExpand(song, tool, args, newArgs, note, error, errorSize);
}

// Calls whose arguments hold "from_reference" (quotes included) go through the
// expansion; a refusal is the answer, with nothing applied.
TEST(Borrowing, TheBridgeSendsReferenceCallsThroughTheExpansion) {
    Borrowing song;
    Editor editor{};
    editor.init(&song.doc);
    song.agent.editor = &editor;
    song.agent.turn = agentNewTurn(song.agent);
    u32 count = composeRegisterAgentTools(runAgentTool);
    // The replacement lasts until it is set back at the end of this test. Without that, later tool
    // calls in the same run would still go through the counter.
    composeSetReferenceExpand(countingExpand);
    // Looks the tool up by name among those just registered, so a tool that isn't offered fails
    // the test instead of being passed over.
    auto run = [&](const char* tool, const char* args) {
        for (u32 i = 0; i < count; ++i)
            if (std::strcmp(composeAgentTools()[i].name, tool) == 0) return composeAgentTools()[i].run(song.agent, args);
        ADD_FAILURE() << tool << " is not offered";
        return AgentToolOutcome{};
    };
    gExpansions = 0;
    // Taken before the refused call, so that the comparison afterwards shows the document was not
    // touched.
    u32 revision = song.doc.revision;
    AgentToolOutcome out = run("write_part", "{\"track\":\"Lead\",\"from_reference\":{\"what\":\"melody\"}}");
    EXPECT_EQ(gExpansions, 1);
    EXPECT_EQ(out.error, 1);
    EXPECT_EQ(out.applied, 0);
    EXPECT_EQ(std::string(song.agent.answer.items, song.agent.answer.count),
              "{\"ok\":false,\"errors\":[\"from_reference: this song keeps no references\"]}");
    EXPECT_EQ(song.doc.revision, revision);
    // The bridge looks for the quoted word in the raw argument text, not for a member of that
    // name. A plain text value is therefore enough to send the call through the expansion, while
    // the call after it, without the word, leaves the count at 2.
    run("write_part", "{\"track\":\"Lead\",\"text\":\"from_reference\"}");
    EXPECT_EQ(gExpansions, 2);
    run("write_part", "{\"track\":\"Lead\",\"text\":\"q C4\"}");
    EXPECT_EQ(gExpansions, 2);
    composeSetReferenceExpand(referenceExpand);
    editor.destroy();
}

// Real scores: the melody of their first 8 bars written into a piano part
// gives the reference line's pitches (less the octave fit) at its onsets, note
// for note, and with to_key a minor third away every pitch is moved there.
TEST(Borrowing, RealScoresWrittenBackNoteForNote) {
    std::vector<std::string> paths = test::referenceCorpus(false);
    if (paths.empty()) GTEST_SKIP() << "the shared scores are not here";
    u32 written = 0, otherMeter = 0, noMelody = 0, files = 0;
    for (const std::string& path : paths) {
        if (path.find(".mxl") != std::string::npos) continue;  // the same scores as their .xml
        // Every other file is moved a minor third, so both roads see about half the corpus.
        {
            // The counter goes up before the test, so the first file stays in its key, the second
            // is moved, and so on. Skipped .mxl files don't count, which keeps the two ways
            // alternating.
            const char* toKey = ++files % 2 ? "" : "to_key";
            test::EmptySong target;
            ProjectExtras extras;
            extras.init(nullptr);
            AgentSong agent{};
            agent.init(&target.doc, &target.editor, nullptr, &extras);
            std::string bytes = test::readText(path);
            ReferenceEntry entry{};
            char error[600];
            u32 lead = 0;
            // The track is made only once the reference has been added. A file that can't be added
            // or opened is passed over and appears in none of the printed totals.
            bool kept = referenceAdd(&extras, path.c_str(), bytes.data(), bytes.size(), kHearAuto, 0, 0, 0, 1, &entry,
                                     error, sizeof error, nullptr) &&
                        compose::makeInstrumentTrack(target.editor, "Lead", *compose::instrumentByName("piano"), 0,
                                                     &lead) == 0;
            ReferenceSong opened{};
            if (kept && referenceOpen(extras, entry, &opened, error, sizeof error)) {
                const Document& ref = *opened.song;
                RefKey key{};
                referenceKey(ref, &key);
                Target to{};
                std::string args = "{\"track\":\"Lead\",\"bar\":1,\"from_reference\":{\"what\":\"melody\",\"bars\":\"1-8\"";
                if (toKey[0]) {
                    to.kind = 1;
                    to.key = compose::keyRefFrom(0, false);
                    // The remainder keeps the tonic in 0-11: from A (9), a minor third up is 12,
                    // which becomes C (0). The mode stays the reference's own.
                    to.key.tonic = (key.tonic + 3) % 12;
                    to.key.minor = key.minor;
                    static const char* const kNames[12] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
                    args += std::string(",\"to_key\":\"") + kNames[to.key.tonic] + (key.minor ? "m" : "") + "\"";
                    // Reading back the very name sent as to_key gives the test the key the
                    // expansion is asked for, including its fifths, instead of the values filled
                    // in by hand above.
                    compose::keyRefOf((std::string(kNames[to.key.tonic]) + (key.minor ? "m" : "")).c_str(), &to.key);
                }
                args += "}}";
                Array<char> call, note;
                call.init(nullptr);
                note.init(nullptr);
                char reason[1600];
                bool expanded = referenceExpand(agent, "write_part", args.c_str(), &call, &note, reason, sizeof reason);
                // Two refusals are expected for some scores and are told apart by their wording,
                // so a change to either message has to be made here as well. Any other refusal
                // fails the test.
                if (!expanded && std::string(reason).find("a line's rhythm doesn't fit another meter") != std::string::npos) {
                    ++otherMeter;
                } else if (!expanded && std::string(reason).find("has no part with notes") != std::string::npos) {
                    ++noMelody;  // read_reference gives the same reason
                } else if (expanded) {
                    bool fromBass = false;
                    // From here the expected notes are worked out from the reference directly,
                    // without looking at the expanded text.
                    int track = referenceMelodyTrack(ref, nullptr, &fromBass, reason, sizeof reason);
                    ASSERT_GE(track, 0) << path;
                    Array<RefNote> line;
                    line.init(nullptr);
                    referenceLine(ref, unsigned(track), fromBass, &line);
                    // "1-8" are shown bars: after a pickup bar (shown as 0) they start at the second.
                    u32 first = 0, last = 0;
                    ASSERT_TRUE(modelBarOf(ref, 1, &first)) << path;
                    // A score with fewer than eight bars left ends at its last bar: with first 0
                    // and 5 bars in all, last is 4.
                    last = std::min(first + 7, songBarCount(ref) - 1);
                    bool sameMeter = true;
                    for (u32 b = first; b <= last; ++b)
                        sameMeter = sameMeter && ref.meter.meterAtBar(b).numerator == 4 &&
                                    ref.meter.meterAtBar(b).denominator == 4;
                    if (!sameMeter) {
                        // The meter is checked at the first bar; a change inside the bars makes write_part refuse a
                        // bar that doesn't add up.
                        ++otherMeter;
                        // The continue skips the releases at the end of the loop body, so
                        // everything opened for this file has to be released here first.
                        line.release();
                        call.release();
                        note.release();
                        referenceClose(&opened);
                        agent.destroy();
                        extras.destroy();
                        continue;
                    }
                    // The end is the start of the bar after the last one and is excluded. A note
                    // counts by where it starts, so one held over from an earlier bar is left out.
                    i64 fromTick = ref.meter.barStart(first), endTick = ref.meter.barStart(last + 1);
                    std::vector<std::pair<i64, int>> want;
                    std::vector<RefNote> chosen;
                    for (const RefNote& n : line)
                        if (n.start >= fromTick && n.start < endTick) chosen.push_back(n);
                    Array<RefNote> movedLine;
                    movedLine.init(nullptr);
                    for (RefNote n : chosen) {
                        // The limit comes before the cast: a moved pitch below 0 or above 127
                        // would otherwise wrap around or leave the MIDI range.
                        n.pitch = u8(std::clamp(moved(n.pitch, key, to), 0, 127));
                        movedLine.push(n);
                    }
                    const compose::Instrument& piano = *compose::instrumentByName("piano");
                    // The fit is found on the moved pitches, since the move can push a line over
                    // the edge of the piano's range. It is one shift for the whole line, so the
                    // intervals between its notes stay.
                    int fit = octavesToFit(movedLine, piano.lowest, piano.highest);
                    // A note's place in its bar stays; the bars are the song's (a pickup bar is a whole one here).
                    for (const RefNote& n : movedLine) {
                        u32 bar = ref.meter.barAt(n.start);
                        // The bar is counted from the first one taken and the distance into it is
                        // added as it is. After a pickup, first is 1, so reference bar 1 lands on
                        // the song's bar 0.
                        i64 tick = target.doc.meter.barStart(bar - first) + (n.start - ref.meter.barStart(bar));
                        want.push_back({tick, std::clamp(n.pitch + 12 * fit, 0, 127)});
                    }
                    test::ToolAnswer answer;
                    test::callTool(target.editor, "write_part", std::string(call.items, call.count), answer);
                    EXPECT_TRUE(answer.ok) << path << "\n" << answer.text;
                    Array<Played> played;
                    played.init(nullptr);
                    playedNotes(target.doc, target.doc.tracks.count - 1, &played);
                    // The comparison goes one way: each wanted onset must be in this list, but
                    // extra entries in it don't fail.
                    std::vector<std::pair<i64, int>> got;
                    for (const Played& p : played) got.push_back({p.start, p.pitch});
                    // Tied pieces of one note may come back as several; every onset must be there.
                    for (const auto& w : want)
                        EXPECT_NE(std::find(got.begin(), got.end(), w), got.end())
                            << path << " " << toKey << ": no pitch " << w.second << " at " << w.first;
                    ++written;
                    played.release();
                    line.release();
                    movedLine.release();
                } else {
                    ADD_FAILURE() << path << ": " << reason;
                }
                call.release();
                note.release();
            }
            referenceClose(&opened);
            agent.destroy();
            extras.destroy();
        }
    }
    std::printf("%u written back, %u with bars in another meter than 4/4, %u without a melody part\n", written,
                otherMeter, noMelody);
    // Without this, a run in which every score was refused or passed over would count as a
    // success.
    EXPECT_GT(written, 0u);
}

// Lead sheets' chords written as block chords into a piano part: at the start
// of every chord of a box, the notes sound exactly that chord's pitch classes.
TEST(Borrowing, LeadSheetChordsSoundTheirTones) {
    std::string root = test::testdataDir();
    if (root.empty()) GTEST_SKIP() << "the shared scores are not here";
    for (const char* file : {"musicxml-testsuite/71a-Chordnames.xml", "musicxml-samples/BrookeWestSample.xml"}) {
        std::string path = root + "/scores/" + file;
        std::string bytes = test::readText(path);
        ASSERT_FALSE(bytes.empty()) << path;
        test::EmptySong target;
        ProjectExtras extras;
        extras.init(nullptr);
        AgentSong agent{};
        agent.init(&target.doc, &target.editor, nullptr, &extras);
        ReferenceEntry entry{};
        char error[1600];
        u32 keys = 0;
        ASSERT_TRUE(referenceAdd(&extras, path.c_str(), bytes.data(), bytes.size(), kHearAuto, 0, 0, 0, 1, &entry, error,
                                 sizeof error, nullptr))
            << error;
        // This returns 0 on success, so the assertion compares with zero rather than testing for
        // true.
        ASSERT_EQ(compose::makeInstrumentTrack(target.editor, "Keys", *compose::instrumentByName("piano"), 0, &keys), 0u);
        Array<char> call, note;
        call.init(nullptr);
        note.init(nullptr);
        ASSERT_TRUE(referenceExpand(agent, "write_part",
                                    "{\"track\":\"Keys\",\"bar\":1,\"from_reference\":{\"what\":\"harmony\",\"bars\":\"1-8\"}}",
                                    &call, &note, error, sizeof error))
            << error;
        test::ToolAnswer answer;
        test::callTool(target.editor, "write_part", std::string(call.items, call.count), answer);
        ASSERT_TRUE(answer.ok) << answer.text;
        // The boxes as the expansion read them.
        ReferenceSong opened{};
        ASSERT_TRUE(referenceOpen(extras, entry, &opened, error, sizeof error));
        const Document& ref = *opened.song;
        RefKey key{};
        referenceKey(ref, &key);
        u32 first = 0;
        ASSERT_TRUE(modelBarOf(ref, 1, &first));
        u32 last = std::min(first + 7, songBarCount(ref) - 1);
        Array<char> boxes;
        boxes.init(nullptr);
        // Gives one zero-terminated string for each bar, packed one after another, with the bar's
        // chord words separated by spaces.
        referenceHarmony(ref, key, first, last, &boxes);
        Array<Played> played;
        played.init(nullptr);
        playedNotes(target.doc, target.doc.tracks.count - 1, &played);
        u32 chords = 0;
        u64 at = 0;
        for (u32 bar = first; bar <= last && at < boxes.count; ++bar) {
            std::vector<std::string> words;
            const char* box = boxes.items + at;
            // The step covers the text and its zero. An empty box is a single zero, so it moves on
            // by one, gives no words, and the bar number stays in line with the boxes.
            at += std::strlen(box) + 1;
            for (const char* s = box; *s;) {
                while (*s == ' ') ++s;
                // Measures up to the next space or the end of the box. After trailing spaces the
                // length is 0, so no empty word is added and the loop ends.
                size_t n = std::strcspn(s, " ");
                if (n) words.emplace_back(s, n);
                s += n;
            }
            for (size_t i = 0; i < words.size(); ++i) {
                // Each bit stands for one of the twelve pitch classes. A word that names no chord
                // gives 0 and is skipped, but it still takes its share of the bar in the sum
                // below.
                u16 want = chordClassesOfName(words[i].c_str());
                if (!want) continue;
                // Word i of n starts i/n of the way through the bar: in a bar of 1920 ticks, the
                // third of four words starts at 960. Multiplying before dividing keeps the integer
                // division from losing the fraction.
                i64 start = target.doc.meter.barStart(bar - first) +
                            (target.doc.meter.barStart(bar - first + 1) - target.doc.meter.barStart(bar - first)) *
                                i64(i) / i64(words.size());
                u16 got = 0;
                // Only notes that start exactly at this tick count, not ones still sounding. Their
                // octaves are folded away: C4 E4 G4 are 60, 64 and 67, which set bits 0, 4 and 7,
                // so the voicing is free but a missing or extra tone fails.
                for (const Played& p : played)
                    if (p.start == start) got |= u16(1u << (p.pitch % 12));
                EXPECT_EQ(got, want) << file << " bar " << bar << " " << words[i];
                ++chords;
            }
        }
        // Makes sure chords were really compared, as empty boxes would pass the loop without a
        // single check.
        EXPECT_GT(chords, 3u) << file;
        played.release();
        boxes.release();
        referenceClose(&opened);
        call.release();
        note.release();
        agent.destroy();
        extras.destroy();
    }
}

}  // namespace
}  // namespace vx
