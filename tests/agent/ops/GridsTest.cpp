// The strum, comp and riff grids: line layout, step timing and velocities,
// voicings over the song's chords, riff degrees, and every refusal's sentence.
#include "core/agent/ops/Grids.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/agent/SmallSong.h"
#include "core/agent/text/BarReader.h"
#include "core/base/Text.h"
#include "core/edit/TrackOps.h"
#include "core/model/Tuning.h"

namespace vx {
namespace {

using test::SmallSong;

enum Reader { kStrum, kPower, kComp, kRiff };

// A small song with chords: bars 1-4 E, 5 C, 6 Cm, 7 C/G, 8 Csus4, 9 Cmaj7,
// 10 C; bars 11 and on none past the last chord's bar (the chord goes on).
// t1 guitar, t2 piano, t3 drums, t4 bass.
struct GridSong : SmallSong {
    u32 bass = 0;
    GridSong() {
        std::string r = run(R"([{"op":"chords","bar":1,"text":"| E | E | E | E | C | Cm | C/G | Csus4 | Cmaj7 | C |"}])");
        EXPECT_EQ(r.find("refused"), std::string::npos) << r;
        addTrack(editor, "Bass", kTuningBass, &bass);
    }
    u32 indexOf(u32 trackId) const {
        for (u32 i = 0; i < doc.tracks.count; ++i)
            if (doc.tracks[i].id == trackId) return i;
        return 0;
    }
};

struct Read {
    bool ok;
    std::string error;
    Array<TextEvent> events;
};

void read(const Document& doc, Reader kind, u32 track, const char* pattern, u32 first, u32 last, Read* out) {
    char error[512];
    out->events.init(nullptr);
    switch (kind) {
        case kStrum:
        case kPower:
            out->ok = strumPatternEvents(doc, track, pattern, kind == kPower, first, last, out->events, error,
                                         sizeof error);
            break;
        case kComp:
            out->ok = compPatternEvents(doc, track, pattern, first, last, out->events, error, sizeof error);
            break;
        case kRiff:
            out->ok = riffEvents(doc, track, pattern, first, last, out->events, error, sizeof error);
            break;
    }
    out->error = out->ok ? "" : error;
}

// "bar:start+duration" for each event, with each note's pitch and velocity.
std::string layout(const Array<TextEvent>& events, bool notes) {
    std::string s;
    for (const TextEvent& e : events) {
        if (!s.empty()) s += " ";
        s += std::to_string(e.bar) + ":" + std::to_string(e.start) + "+" + std::to_string(e.duration);
        if (!notes) continue;
        s += "[";
        for (u32 k = 0; k < e.noteCount; ++k)
            s += (k ? " " : "") + std::to_string(e.notes[k].pitch) + "v" + std::to_string(e.notes[k].velocity);
        s += "]";
    }
    return s;
}

TEST(Grids, LinesCoverTheirBars) {
    GridSong song;
    struct Case {
        const char* pattern;
        const char* events;
    } cases[] = {
        // A range alternates its cells.
        {"1-4 | C... | C.C. |", "0:0+3840 1:0+1920 1:1920+1920 2:0+3840 3:0+1920 3:1920+1920"},
        // Without a range, one bar per cell.
        {"5 | C... | C.C. | CCCC |",
         "4:0+3840 5:0+1920 5:1920+1920 6:0+960 6:960+960 6:1920+960 6:2880+960"},
        // More cells than bars: the rest are left.
        {"1-2 | C... | C.C. | CCCC |", "0:0+3840 1:0+1920 1:1920+1920"},
        // Comments, track lines, blank lines and carriage returns are skipped;
        // spaces inside a cell are not steps.
        {"// intro\r\nt2 keys\n\n  3 | C . . . |\r\n", "2:0+3840"},
        // A stab lasts one step; a chord rings to the bar's end or a stop.
        {"1 | S... |", "0:0+960"},
        {"1 | C._. |", "0:0+1920"},
    };
    for (const Case& c : cases) {
        Read r;
        read(song.doc, kComp, 1, c.pattern, 0, 9, &r);
        EXPECT_TRUE(r.ok) << c.pattern << ": " << r.error;
        EXPECT_EQ(layout(r.events, false), c.events) << c.pattern;
        r.events.release();
    }
}

TEST(Grids, Refusals) {
    GridSong song;
    u32 bass = song.indexOf(song.bass);
    std::string longLine = "1 | " + std::string(1020, 'D') + " |";
    std::string manyCells = "1";
    for (int i = 0; i < 65; ++i) manyCells += " | D";
    manyCells += " |";
    std::string bigVelocity = "1 | R^v" + std::string(60, '9') + " . . . |";
    std::string bigBar = std::string(60, '9') + " | D... |";
    struct Case {
        Reader kind;
        u32 track;
        std::string pattern;
        const char* error;
    } cases[] = {
        {kStrum, 0, "", "no pattern: lines like \"13-16 | D.DU .UDU D.DU .UDU |\""},
        {kStrum, 1, "1 | D... |", "t2 isn't a fretted track: the strum grid strums a guitar"},
        {kComp, 0, "1 | C... |", "t1 isn't a keys track: the comping grid plays keys"},
        {kRiff, 2, "1 | R . . . |", "t3 plays no pitches: a riff goes on a bass, a guitar or keys"},
        {kStrum, 0, "1 | DDDDDDD |",
         "bar 1: 7 steps don't divide the bar evenly: write 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64 steps"},
        {kStrum, 0, "1 | D... |\n1 | U... |", "bar 1 is written twice (a bar on one line)"},
        {kStrum, 0, longLine, "line 1 is too long (at most 1000 characters)"},
        {kStrum, 0, "play | D... |", "line 1: \"play | D... |\": a line starts with its bars (13-16 | D.DU .UDU D.DU .UDU |)"},
        {kStrum, 0, "4-2 | D... |", "line 1: bars 4-2 run backwards"},
        {kStrum, 0, "1-300 | D... |", "line 1: at most 256 bars a line"},
        {kStrum, 0, "1 D... |", "line 1: \"|\" after the bars (13-16 | D.DU .UDU D.DU .UDU |)"},
        {kStrum, 0, "1 | D...", "bar 1: the steps end with \"|\" (13-16 | D.DU .UDU D.DU .UDU |)"},
        {kStrum, 0, manyCells, "bar 1: at most 64 bars on a line"},
        {kStrum, 0, "1 | D... | v0", "bar 1: velocity 0: 1 to 127"},
        {kStrum, 0, "1 | D... | v128", "bar 1: velocity 128: 1 to 127"},
        {kStrum, 0, "1 | D... | loud", "bar 1: \"loud\" after the bars: only a velocity goes there (v90)"},
        {kStrum, 0, "1 | D... | v90 v80", "bar 1: \"v80\" after the bars: only a velocity goes there (v90)"},
        {kStrum, 0, "12 | D... |", "bar 12 is outside the bars given (1-10)"},
        {kStrum, 0, bigBar, "bar 1000000000000 isn't a bar"},
        {kStrum, 0, "1 |    |", "bar 1: no steps between the bars (\"........\" for none)"},
        {kStrum, 0, "1 | DQ.. |",
         "bar 1, step 2: \"Q\" isn't a step (D down, U up, d u lighter, x muted, P a power chord palm-muted, . or "
         "- ring on, _ stop)"},
        {kComp, 1, "1 | CZ.. |",
         "bar 1, step 2: \"Z\" isn't a step (C the chord, c lighter, S a stab, s lighter, L the left hand's root, B "
         "both, 1-4 one note of the voicing, . or - ring on, _ stop)"},
        {kRiff, 1, "1 |   |", "bar 1: no steps between the bars (\". . . .\" for none)"},
        {kRiff, 1, "1 | R . R . R . R |", "bar 1: 7 steps don't divide"},
        {kRiff, 1, "1 | - R . . |", "bar 1, step 1: \"-\" holds the note before it, and there's none"},
        {kRiff, 1, "1 | R . - . |", "bar 1, step 3: \"-\" holds the note before it, and there's none"},
        // A hold never reaches into the line before.
        {kRiff, 1, "1 | R R R R |\n2 | - . . . |", "bar 2, step 1: \"-\" holds the note before it, and there's none"},
        {kRiff, 1, "1 | R^zz . . . |", "bar 1, step 1: unknown mark \"zz\" (gh ac st pm h p sl ~ lr vN\xE2\x80\xA6)"},
        {kRiff, 1, "1 | R^v0 . . . |", "bar 1, step 1: velocity 0: 1 to 127"},
        {kRiff, 1, bigVelocity, "bar 1, step 1: velocity 99999: 1 to 127"},
        {kRiff, 1, "1 | .^st . . . |", "bar 1, step 1: \".\" takes no marks"},
        {kRiff, 1, "1 | #R . . . |", "bar 1, step 1: \"#R\": the root takes no sharp or flat"},
        {kRiff, 1, "1 | 14 . . . |", "bar 1, step 1: \"14\": a degree from 1 to 13 (R 3 5 7 8 9\xE2\x80\xA6)"},
        {kRiff, 1, "1 | 5x . . . |", "bar 1, step 1: \"5x\": after a degree, ' for an octave up or , down"},
        {kRiff, 1, "1 | x5 . . . |", "bar 1, step 1: \"x5\" isn't a step"},
        {kRiff, 1, "1 | Q . . . |", "bar 1, step 1: \"Q\" isn't a step"},
        {kRiff, 1, "1 | R''''''' . . . |", "bar 1, step 1: E8 is out of this instrument's reach"},
        {kRiff, bass, "1 | R,, . . . |", "bar 1, step 1: E-1 is out of this instrument's reach"},
    };
    for (const Case& c : cases) {
        Read r;
        read(song.doc, c.kind, c.track, c.pattern.c_str(), 0, 9, &r);
        EXPECT_FALSE(r.ok) << c.pattern;
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.pattern << "\n got: " << r.error;
        r.events.release();
    }
    // Outside the chords: nothing to strum, play or lead into.
    SmallSong bare;
    bare.run(R"([{"op":"delete","notes":["#1","#2","#3","#4"]}])");
    struct Bare {
        Reader kind;
        u32 track;
        const char* pattern;
        const char* error;
    } none[] = {
        {kStrum, 0, "1 | D... |",
         "bar 1, step 1: no chord there to strum: the strum grid follows the song's chords (the chords op first)"},
        {kComp, 1, "1 | C... |",
         "bar 1, step 1: no chord there to play: the comping grid follows the song's chords (the chords op first)"},
        {kRiff, 1, "1 | R . . . |",
         "bar 1, step 1: no chord there: the riff form follows the song's chords (the chords op first)"},
        {kRiff, 1, "1 | . . . > |", "bar 1, step 4: \">\" leads into the next note, and there's none"},
    };
    for (const Bare& c : none) {
        Read r;
        read(bare.doc, c.kind, c.track, c.pattern, 0, 3, &r);
        EXPECT_FALSE(r.ok) << c.pattern;
        EXPECT_EQ(r.error, c.error) << c.pattern;
        r.events.release();
    }
    Read r;
    read(song.doc, kStrum, 0, "1 | D |", 0, 300, &r);
    EXPECT_EQ(r.error, "at most 256 bars a strum");
    r.events.release();
}

TEST(Grids, StrumTimingAndVelocity) {
    GridSong song;
    // Eight down strums: on the quarter t, between t - 12; each rings one step.
    Read r;
    read(song.doc, kStrum, 0, "1 | DDDDDDDD |", 0, 0, &r);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.events.count, 8u);
    for (u32 i = 0; i < 8; ++i) {
        const TextEvent& e = r.events[i];
        EXPECT_EQ(e.start, i64(i) * 480);
        EXPECT_EQ(e.duration, 480);
        EXPECT_EQ(e.notes[0].velocity, i % 2 ? 84 : 96) << i;
        EXPECT_EQ(e.notes[0].strum, 1);
        EXPECT_EQ(e.notes[0].strumSpan, 24);
    }
    r.events.release();

    // D, ring, stop, D: two steps, silence, then to the bar's end.
    read(song.doc, kStrum, 0, "1 | D._D |", 0, 0, &r);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(layout(r.events, false), "0:0+1920 0:2880+960");
    r.events.release();

    // The velocity table at the line's velocity: D d x P U u.
    read(song.doc, kStrum, 0, "1 | DdxPUu.. | v100", 0, 0, &r);
    ASSERT_TRUE(r.ok) << r.error;
    int want[] = {100, 70, 66, 96, 80, 56};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(r.events[i].notes[0].velocity, want[i]) << i;
    EXPECT_EQ(r.events[2].notes[0].marks & 0x80, 0x80u);  // x: dead notes
    EXPECT_EQ(r.events[4].notes[0].strum, 2);               // U: an up strum
    r.events.release();

    // An open E has six notes: down strums play them all, up strums the top three.
    read(song.doc, kStrum, 0, "1 | D.U. |", 0, 0, &r);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.events.count, 2u);
    EXPECT_EQ(r.events[0].noteCount, 6);
    EXPECT_EQ(r.events[1].noteCount, 3);
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(r.events[1].notes[k].pitch, r.events[0].notes[3 + k].pitch);
    r.events.release();
    // A power chord has three: both ways whole.
    read(song.doc, kPower, 0, "1 | D.U. |", 0, 0, &r);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.events[0].noteCount, r.events[1].noteCount);
    r.events.release();

    // After a 7/8 bar, the next bar's first strum is still on the beat.
    song.doc.meter.set(0, 7, 8, false);
    song.doc.meter.set(1, 4, 4, false);
    read(song.doc, kStrum, 0, "2 | DDDDDDDD |", 0, 3, &r);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.events[0].notes[0].velocity, 96);
    EXPECT_EQ(r.events[1].notes[0].velocity, 84);
    r.events.release();
}

TEST(Grids, CompVoicings) {
    GridSong song;
    Read r;
    // B: the root below the chord, 4 louder; L: the root alone; 1-4: one note.
    read(song.doc, kComp, 1, "5 | B.L.1.3. |", 0, 9, &r);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.events.count, 4u);
    const TextEvent& both = r.events[0];
    EXPECT_EQ(both.notes[0].pitch, 36);  // C from 36 to 47
    EXPECT_EQ(both.notes[0].velocity, 94);
    EXPECT_EQ(both.notes[1].velocity, 90);
    ASSERT_EQ(both.noteCount, 4);
    EXPECT_EQ(r.events[1].noteCount, 1);
    EXPECT_EQ(r.events[1].notes[0].pitch, 36);
    EXPECT_EQ(r.events[2].notes[0].pitch, both.notes[1].pitch);  // the voicing's lowest
    EXPECT_EQ(r.events[2].notes[0].velocity, 78);
    EXPECT_EQ(r.events[3].notes[0].pitch, both.notes[both.noteCount - 1].pitch);
    r.events.release();
    // A slash chord's root is its bass.
    read(song.doc, kComp, 1, "7 | L... |", 0, 9, &r);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.events[0].notes[0].pitch, 43);
    r.events.release();
}

TEST(Grids, RiffDegrees) {
    GridSong song;
    u32 bass = song.indexOf(song.bass);
    struct Case {
        u32 track;
        const char* pattern;
        const char* pitches;
    } cases[] = {
        // Keys reach from 28: C's base is 36.
        {1, "5 | R 3 5 7 |", "36 40 43 46"},
        {1, "6 | 1 3 5 b7 |", "36 39 43 46"},  // Cm: an E flat
        {1, "7 | R 3 5 8 |", "31 40 31 36"},   // C/G: the lowest G, the root placed under it
        {1, "8 | 3 b3 #4 9 |", "41 39 42 50"},  // Csus4: 3 is the fourth
        {1, "9 | 7 b7 6 13 |", "47 46 45 57"},  // Cmaj7
        {1, "5 | R' 3, 5' 5, |", "48 28 55 31"},
        // Approaches: into the next note, else into the next bar's chord.
        {1, "5 | > R < 5 |", "35 36 44 43"},
        {1, "5 | R . . > |", "36 35"},
        {1, "5 | > < R > |", "35 37 36 35"},
        {1, "10 | R . . > |", "36 35"},  // bar 11 has no chord of its own: C goes on
        // A hold lengthens; a dead note takes the pitch before it.
        {1, "5 | R - x . |", "36 36"},
    };
    for (const Case& c : cases) {
        Read r;
        read(song.doc, kRiff, c.track, c.pattern, 0, 9, &r);
        ASSERT_TRUE(r.ok) << c.pattern << ": " << r.error;
        std::string got;
        for (const TextEvent& e : r.events) got += (got.empty() ? "" : " ") + std::to_string(e.notes[0].pitch);
        EXPECT_EQ(got, c.pitches) << c.pattern;
        r.events.release();
    }
    // On the bass every note is fretted where its pitch sounds.
    Read r;
    read(song.doc, kRiff, bass, "5 | R - 5 x^pm | R^v70 3 > R |", 0, 9, &r);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(layout(r.events, true), "4:0+1920[36v100] 4:1920+960[43v92] 4:2880+960[43v92] 5:0+960[36v70] "
                                      "5:960+960[39v92] 5:1920+960[35v92] 5:2880+960[36v92]");
    const Track& track = song.doc.tracks[bass];
    for (const TextEvent& e : r.events) {
        const TextNote& n = e.notes[0];
        EXPECT_EQ(n.pitch, track.tuning[n.stringOrLane] + track.capo + n.fretOrTechnique);
    }
    EXPECT_EQ(r.events[3].notes[0].marks, 0u);
    EXPECT_NE(r.events[2].notes[0].marks & 0x80, 0u);
    r.events.release();
}

TEST(Grids, WrittenThroughTheWriteOps) {
    GridSong song;
    u64 before = song.doc.hash();
    std::string text = song.run(
        R"([{"op":"riff","track":"t2","bars":"5-6","pattern":"5-6 | R . 5 . |"},)"
        R"({"op":"comp","track":"t2","bars":"7","pattern":"7 | Q... |"}])");
    EXPECT_EQ(text,
              "op 1 (riff): ok · 4 notes · new #5-#8\n"
              "op 2 (comp): refused · bar 7, step 1: \"Q\" isn't a step (C the chord, c lighter, S a stab, s lighter, "
              "L the left hand's root, B both, 1-4 one note of the voicing, . or - ring on, _ stop)\n");
    EXPECT_TRUE(song.editor.undo());
    EXPECT_EQ(song.doc.hash(), before);
    // A cell of a count that does not divide the bar comes back spread over one that does.
    text = song.run(R"([{"op":"strum","track":"t1","bars":"1","pattern":"1 | DDDDDDD |"}])");
    EXPECT_NE(text.find("Send instead: `{\"op\":\"strum\",\"track\":\"t1\",\"bars\":\"1\",\"pattern\":"),
              std::string::npos)
        << text;
    EXPECT_EQ(song.doc.hash(), before);
}

TEST(Grids, StepCounts) {
    char out[64];
    stepCounts(3840, out, sizeof out);
    EXPECT_STREQ(out, "2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64");
    stepCounts(2880, out, sizeof out);  // 6/8
    EXPECT_STREQ(out, "2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64");
    stepCounts(3360, out, sizeof out);  // 7/8
    EXPECT_STREQ(out, "2, 3, 4, 6, 8, 12, 16, 24, 32, 48");
    stepCounts(2400, out, sizeof out);  // 5/8
    EXPECT_STREQ(out, "2, 3, 4, 6, 8, 12, 16, 24, 32, 48");
    stepCounts(1440, out, sizeof out);  // 3/8
    EXPECT_STREQ(out, "2, 3, 4, 6, 8, 12, 16, 24, 32, 48");
}

}  // namespace
}  // namespace vx
