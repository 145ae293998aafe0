// The bar reader: texts into events, every refusal, and the round trip with
// the bar writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/agent/SmallSong.h"
#include "core/agent/text/BarReader.h"
#include "core/agent/text/BarWriter.h"
#include "core/agent/text/MusicWords.h"
#include "core/edit/ClipOps.h"
#include "core/model/Drums.h"
#include "tests/support/TestSupport.h"

namespace vx::test {
namespace {

// SmallSong keeps track ids, while the reader and the helpers below take a position in doc.tracks.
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
    // Bars here carry the numbers a reader sees, and only the first 8 short bars are kept;
    // shortCount goes on counting past them.
    std::vector<i32> shortBars;
    std::vector<f32> shortBeats;
    u32 shortCount = 0;
    i32 highest = -1;
};

// Runs the reader once and copies what it gave into standard containers, then releases the
// reader's own arrays, so a test can compare or drop a Read without cleaning up. The copy is made
// after a refusal too, which lets a test look at the events read before the reader stopped. first
// and last count bars from 0, unlike the numbers written in the text.
Read readText(const Document& doc, u32 trackIndex, const char* text, bool withExtras = true, u32 voice = 1,
              u32 first = 0, u32 last = kToSongEnd) {
    Read r;
    Array<TextEvent> out;
    out.init(nullptr);
    // Set up and destroyed even when it isn't handed over; the side results of such a reading
    // simply come out empty.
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
    // The count can be larger than the array it describes, so it is limited here before it is used
    // as an end pointer.
    u32 kept = extras.shortCount < 8 ? extras.shortCount : 8;
    r.shortBars.assign(extras.shortBars, extras.shortBars + kept);
    r.shortBeats.assign(extras.shortBeats, extras.shortBeats + kept);
    r.shortCount = extras.shortCount;
    r.highest = extras.highestBar;
    extras.destroy();
    out.release();
    return r;
}

[[maybe_unused]] bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Events in a short form: "1@0+480:5.6 7.6/m20 | ..." (shown bar, start,
// duration, then each note: fret.string, P<pitch> before fretting, X a bare
// dead note, a keys pitch as its number, L<lane>.<technique> on drums; "-"
// for a held note; then /m marks, /v velocity, /t tie, /l own length, /g
// grace kind and count, /r rate).
std::string summary(const Document& doc, u32 trackIndex, const std::vector<TextEvent>& events) {
    // The track's kind decides how a note's two shared fields read: lane and technique on drums,
    // string and fret on a fretted track, and on keys the pitch alone.
    u8 kind = doc.tracks[trackIndex].kind;
    std::string out;
    char b[64];
    for (const TextEvent& e : events) {
        if (!out.empty()) out += " | ";
        // The stored bar counts from 0 and is turned into the number a reader sees, so index 12
        // prints as 13, or as 12 in a song with a pickup.
        std::snprintf(b, sizeof b, "%u@%lld+%lld:", shownBar(doc, e.bar), (long long)e.start, (long long)e.duration);
        out += b;
        if (e.held) out += " -";
        for (u32 k = 0; k < e.noteCount; ++k) {
            // On a fretted track pitchState tells what is known so far: 1 is a pitch not yet given
            // a string, 2 a dead note without a place, anything else a fret on a string. Strings
            // are stored from 0 and printed from 1, so string index 5 at fret 5 reads 5.6.
            const TextNote& n = e.notes[k];
            if (kind == kKindKeys)
                std::snprintf(b, sizeof b, " %u", u32(n.pitch));
            else if (kind == kKindDrums)
                std::snprintf(b, sizeof b, " L%u.%u", u32(n.stringOrLane), u32(n.fretOrTechnique));
            else if (n.pitchState == 1)
                std::snprintf(b, sizeof b, " P%u", u32(n.pitch));
            else if (n.pitchState == 2)
                std::snprintf(b, sizeof b, " X");
            else
                std::snprintf(b, sizeof b, " %u.%u", u32(n.fretOrTechnique), u32(n.stringOrLane) + 1);
            out += b;
            // The comma expression writes the piece into b and then yields b, so formatting and
            // appending fit in one statement. A field left at 0 prints nothing, which keeps the
            // expected texts short.
            if (n.marks) out += (std::snprintf(b, sizeof b, "/m%x", n.marks), b);
            if (n.velocity) out += (std::snprintf(b, sizeof b, "/v%u", u32(n.velocity)), b);
            if (n.tie) out += (std::snprintf(b, sizeof b, "/t%u", n.tie), b);
            if (n.ownLength) out += (std::snprintf(b, sizeof b, "/l%u", n.ownLength), b);
            if (n.graceKind) out += (std::snprintf(b, sizeof b, "/g%u:%u", u32(n.graceKind), u32(n.graceCount)), b);
            if (n.rate) out += (std::snprintf(b, sizeof b, "/r%u", u32(n.rate)), b);
        }
    }
    return out;
}

enum Kind { kGuitar, kKeys, kDrums };

u32 trackOf(const SmallSong& s, Kind kind) {
    return indexOf(s.doc, kind == kGuitar ? s.guitar : kind == kKeys ? s.keys : s.drums);
}

// Texts that read, and the events they give (extras given, voice 1, bars from 1).
TEST(BarReader, TextsReadToEvents) {
    struct Case {
        Kind kind;
        // A line that opens with a number is one bar, and its bars only separate cells. Without a
        // number each | starts the next bar, so "| e D3 A3 | h E3 |" fills bars 1 and 2, while "1
        // | q 5.3 h 7.3 h | q r |" stays in bar 1.
        const char* text;
        // A quarter is 960 ticks. In the first case two eighths take 0 to 960, the rest moves on
        // to 1920 without leaving an event, and the half-note chord starts there. A hold adds its
        // own duration: "q 5.3 -" is 960 + 960 = 1920. A tie keeps the event inside its bar and
        // puts the full sound in the note's own length: a half tied over by a quarter gives t960
        // and l2880.
        const char* events;
    } cases[] = {
        // A rest takes its place but stores nothing; the chord shares its mark.
        {kGuitar, "13 | e 5.6 | e 7.6 | q r | h (5.5 4.4) pm |",
         "13@0+480: 5.6 | 13@480+480: 7.6 | 13@1920+1920: 5.5/m20 4.4/m20"},
        // The duration in force carries over cells, bars and lines.
        {kGuitar, "1 | e 5.3 | 7.3 | h. r |\n2 | q 5.3 | 5.3 | h r",
         "1@0+480: 5.3 | 1@480+480: 7.3 | 2@0+960: 5.3 | 2@960+960: 5.3"},
        {kGuitar, "| e D3 A3 | h E3 |", "1@0+480: P50 | 1@480+480: P57 | 2@0+1920: P52"},
        // "h": a half note first and between notes, a hammer-on last.
        {kGuitar, "1 | q 5.3 h 7.3 h | q r |", "1@0+960: 5.3 | 1@960+1920: 7.3/m1"},
        {kGuitar, "1 | h 5.3 | h 7.3 h sl |", "1@0+1920: 5.3 | 1@1920+1920: 7.3/m11"},
        // "x": a sixty-fourth in front of a note, else a dead note.
        {kGuitar, "1 | x 7.4 | :3780 r |", "1@0+60: 7.4"},
        {kGuitar, "1 | h 7.4 | x pm |", "1@0+1920: 7.4 | 1@1920+1920: X/ma0"},
        {kGuitar, "1 | h x(5.3 5.2) | h x7.4 |", "1@0+1920: 5.3/m80 5.2/m80 | 1@1920+1920: 7.4/m80"},
        {kGuitar, "1 | w xE4 |", "1@0+3840: P64/m80"},
        // Note numbers are dropped; a sharp stays.
        {kGuitar, "1 | w 7.4#12 |", "1@0+3840: 7.4"},
        {kKeys, "1 | w C#4#3 |", "1@0+3840: 61"},
        {kKeys, "1 | w C4^gr(C#4 D4)#7 |", "1@0+3840: 60/g3:2"},
        // Holds: in the cell, in a later cell, and a numbered "-" cell ending the bar.
        {kGuitar, "1 | q 5.3 - | h r |", "1@0+1920: 5.3"},
        {kGuitar, "1 | q 5.3 | q - | h r |", "1@0+1920: 5.3"},
        {kGuitar, "1 | q 5.3^l(h) | q - | h r |", "1@0+1920: 5.3/l2880"},
        {kGuitar, "1 | q 5.3 | - |", "1@0+960: 5.3"},
        {kDrums, "1 | q kick - | h r |", "1@0+1920: L7.0"},
        // Ties: written where the note starts, then held at the next bar's start.
        {kGuitar, "15 | h r | h 7.2^tie(q) |\n16 | q - | q r | h x(5.3 5.2) |",
         "15@1920+1920: 7.2/t960/l2880 | 16@1920+1920: 5.3/m80 5.2/m80"},
        {kGuitar, "1 | w 5.3 |\n2 | q - | h. r |", "1@0+3840: 5.3/t960/l4800"},
        {kGuitar, "1 | h r | h 7.2^tie(q) |\n2 | q (- 2.4) | h. r |", "1@1920+1920: 7.2/t960/l2880 | 2@0+960: - 2.4"},
        // A numbered cell of a lone duration is a rest; a repeat copies the bar before.
        {kGuitar, "1 | h | h 5.3 |\n2 | %", "1@1920+1920: 5.3 | 2@1920+1920: 5.3"},
        {kGuitar, "| q 5.3 q 5.3 h r | % |", "1@0+960: 5.3 | 1@960+960: 5.3 | 2@0+960: 5.3 | 2@960+960: 5.3"},
        // Marks after a hold or in a later cell mark the last event kept.
        {kGuitar, "1 | q 5.3 | q - pm v90 | h r |", "1@0+1920: 5.3/m20/v90"},
        // Drum hits at once; the flam marks only its own hit.
        {kDrums, "s kick+hh | s hh | s snare^fl+hh", "1@0+240: L7.0 L2.0 | 2@0+240: L2.0 | 3@0+240: L3.0/g1:0 L2.0"},
        {kDrums, "1 | q (kick snare) | q hh.open^roll | h snare^roll32:q. |",
         "1@0+960: L7.0 L3.0 | 1@960+960: L2.1/r32 | 1@1920+1920: L3.0/l1440/r32"},
        // Header lines of the song texts pass; blank and CR lines count for nothing.
        {kGuitar, "t1 \"Guitar\" · 4/4\n\r\n   \n1 | w 5.3 |\nT2 x", "1@0+3840: 5.3"},
        {kGuitar, "", ""},
        // Keys: pitch names in either case, octave doubling as an extra note.
        {kKeys, "1 | h (c4 E4) | h G4^8vb |", "1@0+1920: 60 64 | 1@1920+1920: 67 55"},
        {kKeys, "1 | w [C]^st |", "1@0+3840: 60/m2000 64/m2000 67/m2000"},
    };
    for (const Case& c : cases) {
        // A new song for each case, so a result can't depend on the cases before it.
        SmallSong s;
        u32 t = trackOf(s, c.kind);
        Read r = readText(s.doc, t, c.text);
        EXPECT_TRUE(r.ok) << c.text << ": " << r.error;
        EXPECT_EQ(summary(s.doc, t, r.events), c.events) << c.text;
    }
}

// Every refusal names its bar and says how to write it instead; a refused
// text leaves no events behind that a caller would keep.
TEST(BarReader, RefusalsSayWhatToWrite) {
    struct Case {
        Kind kind;
        const char* text;
        // Without extras the reader has nowhere to report graces, pedal lines or short bars, so it
        // refuses them. A bar of 2 beats in 4/4 is an error in that mode, while with extras it is
        // accepted and listed.
        bool extras;
        // Compared as a part, so a message may say more than is written here. The numbers in it
        // are worked out from the text: "h 5.5 | h 7.6 | q 5.5" is 2 + 2 + 1 = 5 beats, so the
        // last event starts on beat 5, past a 4/4 bar.
        const char* message;  // a part of it
    } cases[] = {
        {kGuitar, "13 smart | q 5.3 |", true,
         "bar 13: a Smart part's line is read-only; to make it written notes, write it as \"13 | …\""},
        {kGuitar, "13 pedalx | down@1 |", true, "bar 13: \"|\" after the bar's number"},
        {kGuitar, "100001 | w r |", true, "bar 100001 isn't a bar"},
        {kGuitar, "0 | w r |", true, "bar 0 isn't a bar"},
        {kGuitar, "1 | q 5.3 | q 5.3 |", false,
         "bar 1 doesn't add up: 2 beats written, 4/4 expects 4 (write the rests)"},
        {kGuitar, "13 | h 5.5 | h 7.6 | q 5.5 |", true,
         "bar 13 doesn't add up: more than 4/4 written (5 beats): `q 5.5` starts on beat 5 and runs past the "
         "barline. What fits, which Kivo ends with a rest: `13 | h 5.5 | h 7.6 |`; or shorten notes, or move what's "
         "past it to the next bar (A numbered line is one bar"},
        {kGuitar, "| h 5.5 h 7.6 q 5.5 |", true,
         "bar 1 doesn't add up: more than 4/4 written (5 beats): `h 5.5 h 7.6 q 5.5`: its event on beat 5 runs past "
         "the barline. Shorten the bar's notes (Each | starts the next bar"},
        {kGuitar, "1 | w 5.3 | q 7.3 | w r |", true, "`q 7.3` and what follows it starts on beat 5"},
        {kGuitar, "1 | q 5.3 | q r | q - |", true,
         "bar 1: \"-\" holds the note before on for the duration in force, and there's none to hold here"},
        {kGuitar, "1 | %", true, "bar 1: \"%\" repeats the bar before: alone, as a bar's whole text, after one"},
        {kGuitar, "1 | w 5.3 |\n2 | q 5.3 | % |", true,
         "bar 2: \"%\" repeats the bar before: alone, as a bar's whole text, after one"},
        {kGuitar, "1 | w 5.3 |\n2 | q 5.3 % |", true,
         "bar 2: \"%\" repeats the bar before: alone, as a bar's whole text"},
        {kGuitar, "1 | q (5.3 7.2 |", true, "bar 1: \"(5.3 7.2 |\" opens a chord it doesn't close"},
        {kGuitar, "1 | q () |", true, "bar 1: \"()\" is an empty chord"},
        {kGuitar, "1 | w (5.3 7.2)^pm |", true, "bar 1: \"^pm\" after a chord: its marks follow as words of their own"},
        {kGuitar, "1 | q 5.3 | q (- 7.2) | h r |", true,
         "bar 1: \"-\" holds a note tied over the barline: it starts the bar (h -)"},
        {kGuitar, "1 | h 5.3^tie(q) | h r |", true,
         "bar 1: a tie holds a note over the barline: the note's event ends the bar"},
        {kGuitar, "1 | q Am |", true, "bar 1: \"Am\" isn't a pitch: its letter, # or b, then its octave"},
        {kGuitar, "1 | pm |", true, "bar 1: \"pm\" marks the note before it, and there's none"},
        {kGuitar, "1 | w e4 |", true, "bar 1: \"e4\" isn't a duration, a note or a mark"},
        {kGuitar, "1 | foo |", true, "then a fret on a string (7.4) or a pitch (Bb2), a chord"},
        {kKeys, "1 | foo |", true, "then a pitch (C4, F#3, Bb2), a chord"},
        {kDrums, "1 | foo |", true, "\"foo\" isn't a drum piece: this kit's lanes are crash ride hihat snare"},
        {kGuitar, "1 | w 5.3^gr(3.3) |", false, "gr(…) isn't taken here"},
        {kGuitar, "1 | w (5.3 7.2) gr(3.3) |", true,
         "bar 1: gr(…) after several notes: put it on the one it leads into"},
        {kGuitar, "12 lyrics6 | la |", true, "bar 12: lyrics1 to lyrics5 (the verses)"},
        {kGuitar, "12 pedal | down@1 |", false, "bar 12: a pedal line isn't taken here"},
        {kDrums, "12 pedal | down@1 |", true, "bar 12: a drum track has no pedal line"},
        {kGuitar, "12 pedal | down@1 |\n12 pedal | up@1 |", true, "bar 12: two pedal lines for one bar"},
        {kGuitar, "12 lyrics2 | la |\n12 lyrics2 | la |", true, "bar 12: two lyrics lines for one bar"},
        {kDrums, "1 | q kick | q - | h r |", true, "bar 1: \"-\" holds a note on; a drum hit isn't held"},
        {kDrums, "1 | q (kick -) | h. r |", true, "bar 1: \"-\" holds a tied note; a drum hit isn't tied"},
        {kDrums, "1 | q kick+ |", true, "bar 1: \"kick+\": hits at once are joined by + (kick+hihat)"},
        {kDrums, "1 | q kick.open |", true, "no technique \"open\" on kick"},
        {kGuitar, "1 | w 7.7 |", true, "string 7 on a 6-string track"},
        {kGuitar, "1 | w 25.1 |", true, "fret 25 past this neck (0 to 24)"},
        {kGuitar, "1 | w 7.x |", true, "\"7.x\" isn't fret.string"},
        {kGuitar, "1 | w 7 |", true, "\"7\" isn't a note on a fretted track"},
        {kKeys, "1 | w H4 |", true, "\"H4\" isn't a duration, a note or a mark"},
        {kKeys, "1 | w (C99) |", true, "\"C99\" isn't a pitch (C4 is middle C; sharps #, flats b)"},
        {kKeys, "1 | w C99 |", true, "bar 1: \"C99\" isn't a pitch: its letter, # or b, then its octave"},
    };
    for (const Case& c : cases) {
        SmallSong s;
        Read r = readText(s.doc, trackOf(s, c.kind), c.text, c.extras);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_TRUE(has(r.error, c.message)) << c.text << "\n  said: " << r.error;
    }
    SmallSong s;
    // A null text is a refusal with its own message, whereas the empty text in the table of the
    // test above reads fine and gives no events.
    Read r = readText(s.doc, trackOf(s, kGuitar), nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "no text");
}

// The marks of a note token, each read into its field or refused.
TEST(BarReader, MarksReadIntoTheirFields) {
    // Each case sets either note or message, and that choice also says whether the reading has to
    // succeed. A mark that reads but has no place in the short form leaves the note bare:
    // 5.3^tr(-1/32) prints as 5.3, and the test after this one looks at its fields.
    struct Case {
        Kind kind;
        const char* token;  // the note and its marks, a whole note long
        // Marks print as one hex number. ^ah gives 800000 and ^ah7 gives 1c800000, the difference
        // being 7 shifted up by 26 bits, so the harmonic's number travels in the same word. In
        // ^ah7^th the later harmonic replaces the earlier one, and its 7 goes too.
        const char* note;   // its summary, or null when refused
        // Several refusals sit just past a limit: velocity 0 and 128 around 1 to 127, a trill of 0
        // or 25 semitones, a ninth grace. C9 is pitch 120, so doubling it an octave up would need
        // 132, beyond the 127 a pitch can reach.
        const char* message;
    } cases[] = {
        {kGuitar, "5.3^ah", "1@0+3840: 5.3/m800000", nullptr},
        {kGuitar, "5.3^ah7", "1@0+3840: 5.3/m1c800000", nullptr},
        {kGuitar, "5.3^ah7^th", "1@0+3840: 5.3/m1000000", nullptr},
        {kGuitar, "5.3^ah25", nullptr, "unknown mark \"ah25\" (marks: h p sl"},
        {kKeys, "C4^ah", nullptr, "unknown mark \"ah\""},
        {kGuitar, "5.3^v90^ho^↓", "1@0+3840: 5.3/m4001/v90", nullptr},
        {kGuitar, "5.3^v0", nullptr, "velocity 0: 1 to 127"},
        {kGuitar, "5.3^v128", nullptr, "velocity 128: 1 to 127"},
        {kGuitar, "5.3^tr(-1/32)", "1@0+3840: 5.3", nullptr},
        {kGuitar, "5.3^tr(2)", nullptr, "a trill names its other note in semitones with a sign"},
        {kGuitar, "5.3^tr(+0)", nullptr, "a trill names its other note"},
        {kGuitar, "5.3^tr(+25)", nullptr, "a trill names its other note"},
        {kGuitar, "5.3^tr(+2/12)", nullptr, "\"tr(+2/12)\": a trill's rate: 8, 16, 32 or 64"},
        {kGuitar, "5.3^tr(+2", nullptr, "a trill is tr(+2) or tr(-1/32)"},
        {kGuitar, "5.3^trem32", "1@0+3840: 5.3/r32", nullptr},
        {kGuitar, "5.3^trem", "1@0+3840: 5.3/r16", nullptr},
        {kGuitar, "5.3^trem12", nullptr, "\"trem12\": trem8, trem16, trem32 or trem64"},
        {kGuitar, "5.3^str↓", nullptr, "a strum's span in ticks, 1 to 3840"},
        {kGuitar, "5.3^strd4000", nullptr, "a strum's span in ticks, 1 to 3840"},
        {kGuitar, "5.3^ras(ppp anapaest)", nullptr, "a rasgueado's fingers: ii, mi"},
        {kGuitar, "5.3^ras(mii foo)", nullptr, "ras(mii) or ras(mii anapaest)"},
        {kGuitar, "5.3^l(zz)", nullptr, "\"l(zz)\": a note's own length, as durations"},
        {kGuitar, "5.3^tie(zz)", nullptr, "how long the note holds past the barline"},
        {kGuitar, "5.3^l(e)^slap", "1@0+3840: 5.3/l480", nullptr},
        {kKeys, "C4^slap", nullptr, "slap: slap and pop are a string part's"},
        {kGuitar, "5.3^8va", nullptr, "8va: an octave doubling is for keys"},
        {kGuitar, "5.3^b(nonsense)", nullptr, "b(nonsense): "},
        {kGuitar, "5.3^zz", nullptr,
         "unknown mark \"zz\" (marks: h p sl ss si sia so sou pm lr ~ ac mc gh st te fe nh "
         "ph ah12 th12 sh"},
        {kKeys, "C4^zz", nullptr,
         "unknown mark \"zz\" (marks: h p sl ss si sia so sou pm lr ~ ac mc gh st te fe nh "
         "ph sh tp"},
        {kGuitar, "5.3^gr(3.3@-120:120 4.3)", nullptr, "gr(…): give every grace its @ticks:length, or none"},
        {kGuitar, "5.3^gr(1.1 1.1 1.1 1.1 1.1 1.1 1.1 1.1 1.1)", nullptr, "gr(…): at most 8 graces before a note"},
        {kGuitar, "5.3^gr()", nullptr, "gr(): name the graces (gr(3.3^h))"},
        {kDrums, "snare^gr()", nullptr, "gr(): name the graces (gr(snare), gr(snare snare))"},
        {kGuitar, "5.3^gr(3.3@5000:1)", nullptr, "gr(…): \"@5000:1\": a grace's ticks from the note and its length"},
        {kGuitar, "5.3^gr(3.3^pm)", nullptr, "a grace takes ^h (hammered or pulled into the note), ^sl"},
        {kGuitar, "5.3^gr(E4)", nullptr, "a grace on a fretted track is a fret on a string"},
        {kGuitar, "5.3^gr(3.3", nullptr, "gr(…) closes its parenthesis"},
        {kDrums, "snare^gr(hh^pm)", nullptr, "a grace takes its velocity (snare^v40) and nothing else"},
        {kDrums, "snare^b(full)", nullptr, "b(full): a drum isn't bent"},
        {kDrums, "snare^roll12", nullptr, "\"roll12\": roll8, roll16, roll32 or roll64"},
        {kDrums, "snare^roll:zz", nullptr, "\"roll:zz\": a roll's length is a duration"},
        {kDrums, "snare^zz", nullptr,
         "unknown mark \"zz\" (marks: h sl ss si so pm lr ~ ac mc gh st te fe nh ph tp pd "
         "pu vN; on drums fl dr gr(…) roll32)"},
        {kDrums, "snare^dr^ac", "1@0+3840: L3.0/m1000/g2:0", nullptr},
        {kKeys, "C4^8va", "1@0+3840: 60 72", nullptr},
        {kKeys, "C9^8va", nullptr, "an octave doubling past the keyboard"},
    };
    for (const Case& c : cases) {
        SmallSong s;
        u32 t = trackOf(s, c.kind);
        // The token is wrapped as one whole note, so a good case always prints as 1@0+3840 and
        // fills its bar exactly; a refusal then comes from the mark and not from the bar's length.
        std::string text = std::string("1 | w ") + c.token + " |";
        Read r = readText(s.doc, t, text.c_str());
        EXPECT_EQ(r.ok, c.note != nullptr) << c.token << ": " << r.error;
        if (c.note) { EXPECT_EQ(summary(s.doc, t, r.events), c.note) << c.token; }
        if (c.message) { EXPECT_TRUE(has(r.error, c.message)) << c.token << "\n  said: " << r.error; }
    }
}

// Fields the short form leaves out.
TEST(BarReader, OrnamentsGracesAndBends) {
    SmallSong s;
    u32 g = trackOf(s, kGuitar);
    Read r =
        readText(s.doc, g, "1 | q 5.3^tr(-1/32)^strd40 | q 5.3^str↓40 | q 5.3^ras(mii anapaest) | q 5.3^b(full) |");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.events.size(), 4u);
    EXPECT_EQ(r.events[0].notes[0].trillInterval, -1);
    EXPECT_EQ(r.events[0].notes[0].trillRate, 32);
    // The first two quarters spell the same strum in two ways, strd40 and str↓40, and must give
    // the same direction and span.
    for (u32 i = 0; i < 2; ++i) {
        EXPECT_EQ(r.events[i].notes[0].strum, 1);
        EXPECT_EQ(r.events[i].notes[0].strumSpan, 40);
    }
    EXPECT_EQ(r.events[2].notes[0].rasgueado, 4);
    EXPECT_EQ(r.events[3].notes[0].hasBend, 1);
    // Only the presence of a bend curve is checked here, not its points.
    EXPECT_GT(r.events[3].notes[0].bend.count, 0);

    r = readText(s.doc, g, "1 | w 5.3^gr(3.3^h x4.2^sl^v40) |");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.graces.size(), 2u);
    // Graces without times of their own are laid back to back so that the last one ends where the
    // note begins: two of 120 ticks start at -240 and -120.
    EXPECT_EQ(r.graces[0].offset, -240);
    EXPECT_EQ(r.graces[1].offset, -120);
    EXPECT_EQ(r.graces[0].length, 120);
    EXPECT_EQ(r.graces[0].flags, 2);
    // The second grace is both dead (x) and slid (^sl), so two flags are set together, while the
    // first carries only the one for ^h.
    EXPECT_EQ(r.graces[1].flags, 1 | 4);
    // Written as string 2 and stored as index 1; the fret stays as written.
    EXPECT_EQ(r.graces[1].string, 1);
    EXPECT_EQ(r.graces[1].fretOrPitch, 4);
    EXPECT_EQ(r.graces[1].velocity, 40);
    // The note doesn't hold its graces. It names where they start in the shared list and how many
    // there are, so events and graces have to be kept together.
    EXPECT_EQ(r.events[0].notes[0].firstGrace, 0);
    EXPECT_EQ(r.events[0].notes[0].graceCount, 2);

    r = readText(s.doc, g, "1 | w 5.3^gr(3.3@-200:100) |");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.graces.size(), 1u);
    // A written @-200:100 is taken as it stands: the grace ends at -100 and leaves a gap before
    // the note, which the automatic spacing wouldn't.
    EXPECT_EQ(r.graces[0].offset, -200);
    EXPECT_EQ(r.graces[0].length, 100);
}

// Chord symbols on a keys track: voicings and their options.
TEST(BarReader, ChordSymbolsVoiceIntoNotes) {
    struct Case {
        const char* symbol;
        // With C4 as 60, [C] is 60 64 67. Shell leaves out the fifth and puts the root an octave
        // down (48 64), 8va doubles the top note (67 + 12 = 79), and bass with 8vb adds 36 and 24
        // below. @ names the lowest pitch the voicing may start from: C3 is 48 and fits, but C#3
        // is 49, so the next C, 60, is used. From G9, pitch 127, no C is left on the keyboard.
        const char* pitches;  // the event's notes, lowest first; null when refused
        const char* message;
    } cases[] = {
        {"[Am7:inv1]", nullptr, nullptr},  // checked below: C lowest
        {"[C/E]", nullptr, nullptr},       // checked below: E below the voicing
        {"[C:shell]", "48 64", nullptr},
        {"[Cmaj7:shell]", "48 59 64", nullptr},
        {"[C:bass:8vb]", "24 36 60 64 67", nullptr},
        {"[C:8va]", "60 64 67 79", nullptr},
        {"[C:@C3]", "48 52 55", nullptr},
        {"[C:@C#3]", "60 64 67", nullptr},
        {"[C:inv3]", nullptr, "bar 1: [C] has 3 notes: inv0 to inv2"},
        {"[Am7", nullptr, "bar 1: \"[Am7\": a chord symbol closes its bracket ([Am7], [Am7:inv1])"},
        {"[Xyz]", nullptr, "bar 1: \"Xyz\" isn't a chord symbol Kivo reads (C, Am7, F#m7b5, Bb/D)"},
        {"[]", nullptr, "isn't a chord symbol Kivo reads"},
        {"[Am7]st", nullptr, "bar 1: \"st\" after a chord symbol: its marks follow ^ ([Am7]^st)"},
        {"[Am7:foo]", nullptr,
         "bar 1: \"foo\" in [Am7]: a chord symbol's options are inv0-inv3, shell, drop2, bass, @C4, 8va, 8vb"},
        {"[C:@G9:8va]", nullptr, "bar 1: [C] voiced past the keyboard"},
    };
    for (const Case& c : cases) {
        SmallSong s;
        u32 k = trackOf(s, kKeys);
        std::string text = std::string("1 | w ") + c.symbol + " |";
        Read r = readText(s.doc, k, text.c_str());
        if (c.message) {
            EXPECT_FALSE(r.ok) << c.symbol;
            EXPECT_TRUE(has(r.error, c.message)) << c.symbol << "\n  said: " << r.error;
            // A refused symbol has no event to look at, so the checks below must not run for it.
            continue;
        }
        ASSERT_TRUE(r.ok) << c.symbol << ": " << r.error;
        ASSERT_EQ(r.events.size(), 1u) << c.symbol;
        const TextEvent& e = r.events[0];
        std::string pitches;
        for (u32 i = 0; i < e.noteCount; ++i) pitches += (i ? " " : "") + std::to_string(e.notes[i].pitch);
        if (c.pitches) { EXPECT_EQ(pitches, c.pitches) << c.symbol; }
        // A pitch modulo 12 names the note whatever its octave: 0 is C, the third of Am7, which
        // the first inversion puts lowest.
        if (std::string(c.symbol) == "[Am7:inv1]") { EXPECT_EQ(e.notes[0].pitch % 12, 0) << pitches; }
        if (std::string(c.symbol) == "[C/E]") {
            // 4 is E. The slash note has to be the lowest one, so being present somewhere in the
            // chord isn't enough.
            EXPECT_EQ(e.notes[0].pitch % 12, 4) << pitches;
            EXPECT_LT(e.notes[0].pitch, e.notes[1].pitch) << pitches;
        }
    }
    // Drop 2 lowers the second-highest note an octave.
    SmallSong s;
    Read plain = readText(s.doc, trackOf(s, kKeys), "1 | w [Cmaj7] |");
    Read dropped = readText(s.doc, trackOf(s, kKeys), "1 | w [Cmaj7:drop2] |");
    // Both readings are checked before their events are indexed; a refused one would have none.
    ASSERT_TRUE(plain.ok && dropped.ok) << plain.error << dropped.error;
    ASSERT_EQ(plain.events[0].noteCount, 4);
    // Notes are ordered from the lowest, so of four notes index 2 is the second highest. An octave
    // down it becomes the lowest: 60 64 67 71 would turn into 55 60 64 71, hence index 0 on the
    // dropped side.
    EXPECT_EQ(dropped.events[0].notes[0].pitch, plain.events[0].notes[2].pitch - 12);
}

// A piece the kit lacks gets the next lane while the kit stays within 16.
TEST(BarReader, NewDrumPiecesPlanLanes) {
    SmallSong s;
    u32 d = trackOf(s, kDrums);
    std::vector<u32> missing;
    for (u32 n = 0; n <= 51; ++n) {
        const DrumElement* e = drumElementDef(n);
        // Collects element numbers that have a written key but no lane in this kit. A number
        // without a definition gives null, and a negative lane means the kit lacks the piece.
        if (e && e->key && Document::laneOf(s.doc.tracks[d], n) < 0) missing.push_back(n);
    }
    // Eight are needed: six to grow the kit from 9 lanes to 15, one to take the last lane and one
    // to be turned away.
    ASSERT_GE(missing.size(), 8u);
    // Nine lanes: a new piece is lane 9, listed to add; written again it keeps it.
    std::string text =
        std::string("1 | h ") + drumElementDef(missing[0])->key + " | h " + drumElementDef(missing[0])->key + "+kick |";
    Read r = readText(s.doc, d, text.c_str());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(summary(s.doc, d, r.events), "1@0+1920: L9.0 | 1@1920+1920: L9.0 L7.0");
    // The piece is written twice but listed once, and both hits use the same lane. Lanes count
    // from 0, so the first one past a 9-lane kit is L9.
    ASSERT_EQ(r.lanes.size(), 1u);
    EXPECT_EQ(r.lanes[0], missing[0]);
    // Without extras there is no list in which to ask for a new lane, so the same text is refused.
    EXPECT_FALSE(readText(s.doc, d, text.c_str(), false).ok);
    // Fifteen lanes: the first new piece is lane 15, a second has no room.
    for (u32 i = 0; i < 6; ++i) ASSERT_EQ(addDrumLane(s.editor, s.drums, missing[i], -1), kEditDone);
    // 9 + 6 = 15 also shows that the reading above only listed its new piece; had it added the
    // lane to the song, the count would be off.
    ASSERT_EQ(s.doc.tracks[d].rowCount, 15);
    text = std::string("1 | h ") + drumElementDef(missing[6])->key + " | h " + drumElementDef(missing[7])->key + " |";
    r = readText(s.doc, d, text.c_str());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has(r.error, std::string("no lane ") + drumElementDef(missing[7])->key +
                                 " on this kit, and no room for one (16 lanes at most): its lanes are crash ride"))
        << r.error;
    // The reader stops at the second piece, yet the first event is still in the copy, with the
    // sixteenth lane, index 15, planned for it.
    EXPECT_EQ(summary(s.doc, d, r.events), "1@0+1920: L15.0");
    // Shorthands and techniques.
    r = readText(s.doc, d, "1 | q hh.open | q ride.bell | q bd | q sn |");
    ASSERT_TRUE(r.ok) << r.error;
    // hh, bd and sn are short names that reach the same lanes as the full ones: bd lands on L7
    // like kick, and sn on L3 like snare. The number after the dot is the technique, 0 when none
    // is written.
    EXPECT_EQ(summary(s.doc, d, r.events), "1@0+960: L2.1 | 1@960+960: L1.1 | 1@1920+960: L7.0 | 1@2880+960: L3.0");
}

// Pitches written on a fretted track are fretted as a hand plays them; bare
// dead notes take the place of the note before.
TEST(BarReader, FrettingWrittenPitches) {
    SmallSong s;
    u32 g = trackOf(s, kGuitar);
    struct Case {
        // Fretting is a second step after reading. The reader leaves a written pitch as a pitch,
        // and fretTextEvents then gives it a string and a fret.
        const char* text;
        // E2 is the open sixth string, 0.6, and E4 the open first, 0.1. In the third case the bare
        // x follows xE4, so it takes over 0.1, the place that was itself only just worked out; the
        // events are therefore fretted in order.
        const char* fretted;  // null: refused
        const char* message;
    } cases[] = {
        {"1 | h x | q 7.4 | q x |", "1@0+1920: 5.3/m80 | 1@1920+960: 7.4 | 1@2880+960: 7.4/m80", nullptr},
        {"1 | w E2 |", "1@0+3840: 0.6", nullptr},
        {"1 | h (E2 B2 E3) | q xE4 | q x |", "1@0+1920: 0.6 2.5 2.4 | 1@1920+960: 0.1/m80 | 1@2880+960: 0.1/m80",
         nullptr},
        {"1 | w E1 |", nullptr,
         "bar 1: E1 is below this neck (E2 to E6 with its tuning and capo): write it an octave up, or as fret.string"},
        {"1 | w G6 |", nullptr,
         "bar 1: G6 is above this neck (E2 to E6 with its tuning and capo): write it an octave down"},
        {"1 | w (E4 F4 F#4 G4 G#4 A4 A#4) |", nullptr,
         "a chord needs more strings than Guitar has, or a stretch no hand makes: write those notes as fret.string"},
    };
    for (const Case& c : cases) {
        Read r = readText(s.doc, g, c.text);
        // Refused cases have to read as well: their notes are well written and only can't be
        // played, which is for the second step to say.
        ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
        Array<TextEvent> events;
        events.init(nullptr);
        // fretTextEvents changes an Array in place, so the events kept in the Read are copied and
        // stay as they were for the comparison below.
        events.append(r.events.data(), u32(r.events.size()));
        char error[400] = {};
        bool ok = fretTextEvents(s.doc, g, events, error, sizeof error);
        EXPECT_EQ(ok, c.fretted != nullptr) << c.text << ": " << error;
        if (c.fretted) {
            EXPECT_EQ(summary(s.doc, g, std::vector<TextEvent>(events.items, events.items + events.count)), c.fretted)
                << c.text;
        } else {
            EXPECT_TRUE(has(error, c.message)) << c.text << "\n  said: " << error;
            // A refusal must leave the events as the reader gave them, with none of them fretted
            // half way.
            EXPECT_EQ(summary(s.doc, g, std::vector<TextEvent>(events.items, events.items + events.count)),
                      summary(s.doc, g, r.events));
        }
        events.release();
    }
    // Other tracks are left alone.
    Read keys = readText(s.doc, trackOf(s, kKeys), "1 | w C4 |");
    Array<TextEvent> events;
    events.init(nullptr);
    events.append(keys.events.data(), u32(keys.events.size()));
    // There is nothing to fret on a keys track, so the call succeeds and can do without an error
    // buffer.
    EXPECT_TRUE(fretTextEvents(s.doc, trackOf(s, kKeys), events, nullptr, 0));
    EXPECT_EQ(events[0].notes[0].pitch, 60);
    events.release();
}

// Voices, pedal and lyric lines, short bars and the bars given.
TEST(BarReader, VoicesSideLinesAndBars) {
    SmallSong s;
    u32 g = trackOf(s, kGuitar), k = trackOf(s, kKeys);
    // Voice 2: numbered lines of voice 1 pass; unnumbered lines belong to it.
    Read r = readText(s.doc, g, "1 | w 5.3 |\n1 v2 | w 7.3 |\n| w 9.3 |", true, 2);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(summary(s.doc, g, r.events), "1@0+3840: 7.3 | 2@0+3840: 9.3");
    r = readText(s.doc, g, "1 | w 5.3 |\n1 v2 | w 7.3 |\n| w 9.3 |", true, 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(summary(s.doc, g, r.events), "1@0+3840: 5.3 | 2@0+3840: 9.3");
    // Pedal lines belong to the track whatever the voice; lyrics to their voice.
    r = readText(s.doc, k,
                 "12 pedal | down@1 up@4 |\n12 v2 lyrics3 | la la |\n12 lyrics3 | Walk- ing |\n13 v2 pedal | down@1 |",
                 true, 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.pedalBars, (std::vector<u32>{11, 12}));
    // One number holds both parts: the bar's index in the low bits and the verse, counted from 0,
    // from bit 24 up. lyrics3 on bar 12 is 11 with verse 2; the v2 line for the same bar is passed
    // over.
    EXPECT_EQ(r.lyricBars, (std::vector<u32>{11u | 2u << 24}));
    EXPECT_TRUE(r.events.empty());
    // The limits 12 and 13 are indexes, shown as bars 13 and 14 in the message. Lyrics lines have
    // to keep to them just as notes do.
    r = readText(s.doc, k, "12 lyrics | la |", true, 1, 12, 13);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has(r.error, "bar 12 is outside the bars given (13-14)")) << r.error;
    // Short bars are listed with the beats they miss; the count goes past 8.
    r = readText(s.doc, g,
                 "| q 5.3 q 5.3 | h. 5.3 | w 5.3 | | q 5.3 | q 5.3 | q 5.3 | q 5.3 | q 5.3 | q 5.3 | q 5.3 |");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.shortCount, 9u);
    ASSERT_EQ(r.shortBars.size(), 8u);
    // Short bars are listed by their shown number, with the beats still to fill: 4 - 2 = 2 for the
    // first and 4 - 3 = 1 for the second. Bar 3 is full, so the third entry is bar 4.
    EXPECT_EQ(r.shortBars[0], 1);
    EXPECT_FLOAT_EQ(r.shortBeats[0], 2.f);
    EXPECT_EQ(r.shortBars[1], 2);
    EXPECT_FLOAT_EQ(r.shortBeats[1], 1.f);
    EXPECT_EQ(r.shortBars[2], 4);
    // Unlike the list of short bars this is an index, so 9 stands for the tenth bar.
    EXPECT_EQ(r.highest, 9);
    // The bars given: an unnumbered text starts at the first and stops at the last.
    r = readText(s.doc, g, "| w 5.3 | w 5.3 | w 5.3 |", true, 1, 4, 5);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has(r.error,
                    "bar 7 is past the bars given (5-6): the text has more bars (each | starts the next) "
                    "than the op's bars"))
        << r.error;
    // A numbered line isn't moved into the range; a number outside it is refused, with a message
    // different from the one for too many bars.
    r = readText(s.doc, g, "3 | w 5.3 |", true, 1, 0, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has(r.error, "bar 3 is outside the bars given (1-2)")) << r.error;
    // A numbered line sets where the next unnumbered bar goes.
    r = readText(s.doc, g, "5 | w 5.3 |\n| w 7.3 |");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(summary(s.doc, g, r.events), "5@0+3840: 5.3 | 6@0+3840: 7.3");
}

// Other meters and a pickup bar.
TEST(BarReader, MetersAndPickup) {
    SmallSong s;
    u32 g = trackOf(s, kGuitar);
    ASSERT_EQ(setMeter(s.editor, 0, 6, 8), kEditDone);
    // In 6/8 the message counts eighths as beats: 3 + 1 + 2 fill the six, so the last e starts on
    // beat 7.
    Read r = readText(s.doc, g, "1 | q. 5.3 | e 5.3 | q 5.3 | e 5.3 |");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has(r.error, "bar 1 doesn't add up: more than 6/8 written (7 beats): `e 5.3` starts on beat 7"))
        << r.error;
    // Read without extras, where a short bar would be refused, so passing shows that two dotted
    // quarters count as exactly 6/8.
    r = readText(s.doc, g, "1 | q. 5.3 | q. 5.3 |", false);
    EXPECT_TRUE(r.ok) << r.error;
    // A song that opens with a pickup counts its bars from 0.
    ASSERT_TRUE(s.doc.meter.set(0, 6, 8, true));
    // A dotted half is 2880 ticks, a full 6/8 bar. With the pickup, the number 0 is accepted and
    // the shown numbers equal the stored indexes.
    r = readText(s.doc, g, "0 | h. 5.3 |\n1 | h. 7.3 |");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].bar, 0u);
    EXPECT_EQ(r.events[1].bar, 1u);
    EXPECT_EQ(summary(s.doc, g, r.events), "0@0+2880: 5.3 | 1@0+2880: 7.3");
}

// A repeat copies events without text of its own: a text of repeats may make
// only so many events, so what it costs stays in proportion to its length.
TEST(BarReader, RepeatsStayInProportionToTheText) {
    SmallSong s;
    u32 g = trackOf(s, kGuitar);
    std::string text = "1 |";
    // In front of a note x is a sixty-fourth, 60 ticks, so 64 of them fill 3840 ticks exactly.
    // This makes the bar costly to repeat for a text of a few characters.
    for (u32 i = 0; i < 64; ++i) text += " x 5.3 |";
    text += "\n";
    std::string fits = text, tooMany = text;
    // 40 bars of 64 events are 2560 and still fit, while the 200 bars of the other text would be
    // 12800. The limit lies somewhere between, and its exact value isn't fixed by this test.
    for (u32 bar = 2; bar <= 40; ++bar) fits += std::to_string(bar) + " | %\n";
    for (u32 bar = 2; bar <= 200; ++bar) tooMany += std::to_string(bar) + " | %\n";
    Read r = readText(s.doc, g, fits.c_str());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.events.size(), 40u * 64u);
    r = readText(s.doc, g, tooMany.c_str());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has(r.error, "\"%\" repeats more than one text can hold; write some of those bars out")) << r.error;
    // A repeat into a shorter bar would spill into the next one.
    ASSERT_EQ(setMeter(s.editor, 1, 3, 4), kEditDone);
    r = readText(s.doc, g, "1 | w 5.3 |\n2 | %");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has(r.error, "bar 2: \"%\" repeats a bar longer than this one (3/4): write its notes")) << r.error;
}

// A reading gives back all it took, whether it reads or stops half way.
TEST(BarReader, FreesWhatItTakes) {
    SmallSong s;
    u32 k = trackOf(s, kKeys);
    // Set up after the song, so the check is about what the readings take and not about the song's
    // own storage.
    LiveCheck live;
    // The first text fills graces, pedal and lyric bars and a chord. The second stops at its
    // repeated pedal line, when graces and a pedal bar have already been stored and must still be
    // released.
    for (const char* text : {"1 | w C4^gr(D4 E4) |\n1 pedal | down@1 |\n1 lyrics | la |\n| w [Am7] |",
                             "1 | w C4^gr(D4 E4) |\n1 pedal | down@1 |\n1 pedal | up@1 |"}) {
        Read r = readText(s.doc, k, text);
        // A message comes with a refusal and only then; a reading that succeeds leaves the error
        // text empty.
        EXPECT_EQ(r.ok, r.error.empty()) << text;
    }
    live.expectNoLeak();
    // No memory for the text's copy: a refusal, and nothing else changes.
    FailingAllocator failing;
    Document doc{};
    doc.init(failing.get());
    // Makes the very next request to this allocator fail. The arrays in readText use the default
    // allocator, so only what is taken through the document's allocator is affected.
    failing.failAt = failing.calls + 1;
    Read r = readText(doc, 0, "| w 5.3 |");
    EXPECT_FALSE(r.ok);
    // The song has no track yet, and that is the answer even with memory about to fail, so the
    // track is checked before the text is copied.
    EXPECT_EQ(r.error, "no track 0 in this song");
    // Failing is switched off while the track is added, since the editor's changes to the document
    // need memory too.
    failing.failAt = 0;
    Editor editor{};
    editor.init(&doc);
    u32 id = 0;
    ASSERT_EQ(addTrack(editor, "Guitar", 0, &id), kEditDone);
    failing.failAt = failing.calls + 1;
    r = readText(doc, 0, "| w 5.3 |");
    EXPECT_FALSE(r.ok);
    // "| w 5.3 |" is 9 characters long, and the message gives that size.
    EXPECT_EQ(r.error, "not enough memory to read a text of 9 bytes");
    failing.failAt = 0;
    editor.destroy();
    doc.destroy();
    // Checked after both destroys: the failed reading must not have left a block behind in the
    // document's allocator.
    EXPECT_EQ(failing.liveBlocks, 0);
}

// Cutting at a separator outside parentheses, with and without trimming.
TEST(BarReader, CuttingOutsideParentheses) {
    struct Case {
        const char* text;
        char separator;
        bool trim;
        u32 max;
        // Two separators in a row give an empty piece, and an empty text gives one empty piece,
        // not none. With max 2 the pieces after the second are dropped. In "x)(y z" the stray )
        // doesn't count below zero, so the ( after it opens a parenthesis that never closes, and
        // the space inside it isn't cut.
        const char* pieces;  // joined by "/"
        u32 count;
    } cases[] = {
        {"q (5.3 7.2)  pm", ' ', true, 8, "q/(5.3 7.2)//pm", 4},
        {" 1 | e 5.6 |(a|b)| \t\r", '|', true, 8, "1/e 5.6/(a|b)/", 4},
        {"5.3^gr(3.3^h)^v90", '^', false, 8, "5.3/gr(3.3^h)/v90", 3},
        {"a b c d", ' ', true, 2, "a/b", 2},
        {"x)(y z", ' ', true, 4, "x)(y z", 1},
        {"", ' ', true, 4, "", 1},
    };
    for (const Case& c : cases) {
        // The cutters take a writable buffer, so the literal is copied first. The pieces point
        // into this copy, which has to live until they are joined.
        std::string text = c.text;
        // Eight places are enough because no case asks for a max above 8.
        char* pieces[8] = {};
        u32 n = c.trim ? splitTop(text.data(), c.separator, pieces, c.max)
                       : splitMarks(text.data(), c.separator, pieces, c.max);
        std::string joined;
        for (u32 i = 0; i < n; ++i) joined += (i ? "/" : "") + std::string(pieces[i]);
        EXPECT_EQ(n, c.count) << c.text;
        EXPECT_EQ(joined, c.pieces) << c.text;
    }
}

}  // namespace
}  // namespace vx::test
