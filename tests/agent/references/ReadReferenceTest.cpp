// read_reference's outline: opening and its refusals, the bar count and the
// bar ranges, the header's meters and tempos, what was heard of a recording,
// the parts and sections, and the closing line; every answer is text, and a
// refused call leaves the song's references as they were.
#include "core/agent/references/ReadReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/agent/references/HearJobs.h"
#include "core/agent/references/Readers.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "tests/agent/references/ReferenceSong.h"
#include "tests/support/SmfWriter.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Ticks per quarter note. tuneOf hands it to smfFormat0, and the many-tracks file writes it as its
// division, so event ticks and the file's own clock agree.
constexpr unsigned kQuarter = 480;
// One 4/4 bar is 1920 ticks. The meter test can't use it to place its events, since its 3/4 bars
// last 1440, so it keeps a running tick instead.
constexpr unsigned kBar = 4 * kQuarter;

std::string meta(u8 type, const std::string& data) {
    std::string s{char(0xFF), char(type)};
    // A meta event is FF, its type, then the length of its data as a variable-length number; a
    // wrong length would make a reader take the following events for data.
    test::smfVarLen(&s, unsigned(data.size()));
    return s + data;
}

// The denominator is stored as a power of two, so 2 means quarters: meterEvent(3, 2) is 3/4. The
// last two bytes are the usual 24 clocks a click and 8 thirty-seconds a quarter.
std::string meterEvent(unsigned numerator, unsigned denominatorPower) {
    return meta(0x58, std::string{char(numerator), char(denominatorPower), char(24), char(8)});
}

// Quarter notes walking up and down from C4 in bars [0, noteBars), a text event at the
// end of `bars` bars so the file lasts that long, and the extra events given.
std::string tuneOf(unsigned noteBars, unsigned bars, std::vector<test::SmfEvent> extra = {}) {
    // The extra events come first in the list whatever their ticks, so the list passed on is not
    // in time order.
    std::vector<test::SmfEvent> events = std::move(extra);
    for (unsigned i = 0; i < noteBars * 4; ++i) {
        // Eight quarters make a two-bar pattern between 60 and 67, which is why the parts line is
        // expected to read C4-G4 for any tune of two bars or more.
        static const char kScale[] = {60, 62, 64, 65, 67, 65, 64, 62};  // C major up and down
        char pitch = kScale[i % 8];
        events.push_back({i * kQuarter, 1, std::string{char(0x90), pitch, char(100)}});
        // Each note ends 40 ticks before the next begins, the small gap of a played part; the
        // pitch is released before another starts.
        events.push_back({i * kQuarter + kQuarter - 40, 0, std::string{char(0x80), pitch, char(0)}});
    }
    // The text event makes the file longer than its music without adding a note: tuneOf(12, 16)
    // has notes in 12 bars and lasts 16, which is what the bar-count cases need.
    events.push_back({bars * kBar, 2, meta(0x01, "end")});
    return test::smfFormat0(events, kQuarter);
}

// The song, read by read_reference.
struct Song : test::ReferenceSong {
    // The tool's answer and whether it is an error.
    std::string read(const char* args, bool* error = nullptr) {
        // The arena holds the parsed arguments for the length of the call. The answer is read from
        // agent.answer afterwards, so it must not point into the arena.
        Arena arena;
        arena.init(nullptr, 4096);
        JsonValue* parsed = jsonParse(args, std::strlen(args), &arena);
        bool failed = referenceTool(agent, parsed);
        arena.destroy();
        if (error) *error = failed;
        EXPECT_EQ(gSpell, nullptr);
        // The terminator sits just past count and is not counted, so the answer can be read both
        // by length and as a C string.
        EXPECT_EQ(agent.answer.items[agent.answer.count], 0) << "terminated";
        return std::string(agent.answer.items, agent.answer.count);
    }
};

// With no newline in the text, find gives npos and substr returns all of it, so a one-line refusal
// comes back whole.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Finds a line by its first words and returns it without its newline, or "" when there is none. A
// match at the very start of the text wins; otherwise the last matching line is taken, so give a
// start that occurs on one line.
std::string lineStarting(const std::string& text, const std::string& start) {
    size_t at = text.rfind("\n" + start);
    // Searching backwards from position 0 can match there alone, so this asks whether the text
    // begins with the words.
    if (text.rfind(start, 0) == 0) at = 0;
    else if (at == std::string::npos) return "";
    else ++at;
    return text.substr(at, text.find('\n', at) - at);
}

TEST(ReadReference, RefusalsAndBarRanges) {
    // Everything that allocates lives in the inner block, so the songs are destroyed before
    // expectNoLeak looks at what is left.
    test::LiveCheck live;
    {
        Song empty;
        bool error = false;
        EXPECT_EQ(empty.read("{}", &error),
                  "the song has no reference: the person attaches one (File \u203a Add Reference\u2026), or an AI app with "
                  "add_reference {\"path\": a MIDI, MusicXML, Guitar Pro file or a recording}");
        EXPECT_TRUE(error);
        // An agent with a document but nothing to keep references in. The refusal must come before
        // the arguments are looked at, as they are null here.
        AgentSong bare{};
        bare.init(&empty.doc, nullptr, nullptr, nullptr);
        EXPECT_TRUE(referenceTool(bare, nullptr));
        EXPECT_STREQ(bare.answer.items, "this song keeps no references");
        bare.destroy();

        Song s;
        // The notes end in bar 12 though the file lasts 16, so the refusals below speak of bars
        // 1-12 and "13" is already past the end.
        s.add("demo.mid", tuneOf(12, 16));
        s.add("other.mid", tuneOf(4, 4));
        struct Case {
            const char* args;
            bool error;
            const char* answer;  // the first line, or its start when it ends with "…"
        };
        // A reference can be named by its label or by part of its name in either case ("demo",
        // "DEMO"). Bars may be a number or text, and empty text asks for the whole. A range that
        // starts inside and ends beyond is cut ("5-99" is accepted), while one that starts beyond
        // the end or runs backwards is refused.
        const Case cases[] = {
            {"{}", true, "the song has 2 references: say which (r1 \"demo.mid\", r2 \"other.mid\")"},
            {"{\"reference\":\"r9\"}", true, "no reference \"r9\": the song has r1 \"demo.mid\", r2 \"other.mid\""},
            {"{\"reference\":\"demo\",\"bars\":\"x\"}", true,
             "\"x\" isn't a bar range of the reference (it has bars 1-12)"},
            {"{\"reference\":\"demo\",\"bars\":\"13\"}", true, "the reference has bars 1-12: \"13\" is past its end"},
            {"{\"reference\":\"demo\",\"bars\":\"8-4\"}", true,
             "\"8-4\" isn't a bar range of the reference (it has bars 1-12)"},
            {"{\"reference\":\"demo\",\"bars\":\"5-99\"}", false,
             "reference r1 \"demo.mid\" \u00b7 MIDI \u00b7 12 bars \u00b7 4/4 \u00b7 \u2669=120 \u00b7 key\u2026"},
            {"{\"reference\":\"DEMO\",\"bars\":5}", false, "reference r1 \"demo.mid\" \u00b7 MIDI \u00b7 12 bars\u2026"},
            {"{\"reference\":\"r2\",\"bars\":\"\"}", false, "reference r2 \"other.mid\" \u00b7 MIDI \u00b7 4 bars\u2026"},
        };
        for (const Case& c : cases) {
            // Taken before each call, so that refused and accepted reads alike are held to leaving
            // the stash at the same size.
            u32 stash = s.extras.stash.count;
            std::string answer = s.read(c.args, &error);
            EXPECT_EQ(error, c.error) << c.args << "\n" << answer;
            std::string want = c.answer;
            std::string line = firstLine(answer);
            // The ellipsis is three bytes in UTF-8, hence the 3 here and in the two substr calls
            // below, which compare what comes before it.
            if (want.size() > 3 && want.compare(want.size() - 3, 3, "\u2026") == 0)
                EXPECT_EQ(line.substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << c.args;
            else
                EXPECT_EQ(line, want) << c.args;
            EXPECT_EQ(s.extras.stash.count, stash) << "reading keeps nothing";
        }
        // The harmony covers the range asked for, at most 64 bars.
        std::string ranged = s.read("{\"reference\":\"demo\",\"bars\":\"5-\"}");
        // "harmony bars 5-12 " is 18 characters. Its closing space is part of the check, since
        // without it a range such as 5-120 would pass too.
        EXPECT_EQ(lineStarting(ranged, "harmony bars ").substr(0, 18), "harmony bars 5-12 ") << ranged;
        std::string whole = s.read("{\"reference\":\"demo\"}");
        EXPECT_EQ(lineStarting(whole, "harmony bars ").substr(0, 18), "harmony bars 1-12 ") << whole;
        EXPECT_EQ(whole.substr(whole.size() - 1), "\n");
        EXPECT_NE(lineStarting(whole, "Use it: write_part"), "") << whole;
    }
    live.expectNoLeak();
}

// The bar count is cut to the last note's bar unless section markers say the
// piece goes on; the header lists meter and tempo changes, at most 6 and 5.
TEST(ReadReference, HeaderBarsMetersTemposAndSections) {
    std::vector<test::SmfEvent> meters;
    unsigned tick = 0;
    // Nine events make eight changes, two more than the header lists, so the ellipsis appears. The
    // first eight bars take 4 x (4 + 3) = 28 quarters; the tune's remaining 20 of 48 fill five 4/4
    // bars, which gives the 13 bars expected.
    for (unsigned i = 0; i < 9; ++i) {  // 4/4 and 3/4 a bar each
        bool three = i % 2;
        meters.push_back({tick, 0, meterEvent(three ? 3 : 4, 2)});
        tick += three ? 3 * kQuarter : 4 * kQuarter;
    }
    std::vector<test::SmfEvent> tempos;
    for (unsigned i = 0; i < 3; ++i) {
        // Tempo is stored as microseconds a quarter in three bytes, high byte first: 500000,
        // 450000 and 400000 are 120, 133 and 150 beats a minute. The first is the starting tempo,
        // so the header counts two changes.
        unsigned micros = 500000 - i * 50000;
        tempos.push_back({i * kBar, 0, meta(0x51, std::string{char(micros >> 16), char(micros >> 8), char(micros)})});
    }
    // Ticks count bars from 0 and the answer from 1, so the marker at 8 * kBar is listed as bar 9.
    // "End" in bar 16 lies after the last note and keeps the count at 16, where plain.mid, with
    // the same notes, is cut to 12.
    std::vector<test::SmfEvent> marked = {
        {0, 0, meta(0x06, "Verse")}, {8 * kBar, 0, meta(0x06, "Chorus")}, {15 * kBar, 0, meta(0x06, "End")}};
    struct Case {
        const char* name;
        std::string file;
        std::string header;  // the first line's start
        std::string sections;
    };
    const Case cases[] = {
        {"plain.mid", tuneOf(12, 16), "reference r1 \"plain.mid\" \u00b7 MIDI \u00b7 12 bars \u00b7 4/4 \u00b7 \u2669=120 \u00b7 key ",
         ""},
        {"marked.mid", tuneOf(12, 16, marked),
         "reference r1 \"marked.mid\" \u00b7 MIDI \u00b7 16 bars \u00b7 4/4 \u00b7 \u2669=120 \u00b7 key ",
         "sections in the file: 1 Verse 9 Chorus 16 End"},
        {"meters.mid", tuneOf(12, 12, meters),
         "reference r1 \"meters.mid\" \u00b7 MIDI \u00b7 13 bars \u00b7 4/4 (meter changes: 2:3/4 3:4/4 4:3/4 5:4/4 "
         "6:3/4 7:4/4 \u2026) \u00b7 \u2669=120 \u00b7 key ",
         ""},
        {"tempos.mid", tuneOf(4, 4, tempos),
         "reference r1 \"tempos.mid\" \u00b7 MIDI \u00b7 4 bars \u00b7 4/4 \u00b7 \u2669=120 (2 tempo changes: 2:133 "
         "3:150) \u00b7 key ",
         ""},
    };
    test::LiveCheck live;
    for (const Case& c : cases) {
        Song s;
        s.add(c.name, c.file);
        // Starts as true, so the check passes only if the call itself reports success.
        bool error = true;
        std::string answer = s.read("{}", &error);
        EXPECT_FALSE(error) << answer;
        EXPECT_EQ(firstLine(answer).substr(0, c.header.size()), c.header) << answer;
        EXPECT_EQ(lineStarting(answer, "sections in the file:"), c.sections) << answer;
        // The first letter picks out tempos.mid, whose four bars hold 16 quarters; the other files
        // have twelve bars and 48 notes.
        EXPECT_EQ(lineStarting(answer, "parts:"), "parts: t1 \"Channel 1\" strings, " +
                                                     std::to_string(c.name[0] == 't' ? 16 : 48) + " notes C4-G4")
            << answer;
    }
    live.expectNoLeak();
}

// A type-1 file of 65,535 one-note tracks answers with the tracks an import
// makes and says how many were left out; reading again answers the same.
TEST(ReadReference, AFileOfVeryManyTracksAnswersWithTheFirstOnes) {
    test::LiveCheck live;
    {
        // The largest number the header's two-byte track count can hold.
        constexpr unsigned kTracks = 65535;
        std::string file = "MThd";
        test::smfNumber(&file, 6, 4);
        test::smfNumber(&file, 1, 2);
        test::smfNumber(&file, kTracks, 2);
        test::smfNumber(&file, kQuarter, 2);
        // The length is given because the bytes include zeros, at which a plain C string would
        // end. One track is a C4 at velocity 100, its release 96 ticks later, and the end-of-track
        // event.
        const std::string track = std::string("\0\x90\x3C\x64\x60\x80\x3C\0\0\xFF\x2F\0", 12);
        for (unsigned i = 0; i < kTracks; ++i) {
            file += "MTrk";
            test::smfNumber(&file, unsigned(track.size()), 4);
            file += track;
        }
        Song s;
        s.add("many.mid", file);
        for (int round = 0; round < 2; ++round) {
            bool error = true;
            std::string answer = s.read("{\"bars\":\"1-2\"}", &error);
            EXPECT_FALSE(error) << answer;
            std::string parts = lineStarting(answer, "parts:");
            // 65535 tracks less the 256 that are read leaves 65279. Just the end of the line is
            // compared, as the parts themselves are listed before it.
            const std::string tail = " (65279 more tracks of the file left out: a reference reads its first 256)";
            // Stops the test here if the line is too short, since the subtraction below would wrap
            // around.
            ASSERT_GE(parts.size(), tail.size()) << answer;
            EXPECT_EQ(parts.substr(parts.size() - tail.size()), tail);
        }
    }
    live.expectNoLeak();
}

// A recording's heard line from its kept summary: a voice sung flat by 23
// cents says so, by 9 cents does not; the beat and chord words follow the
// summary; unsure bars are listed up to 16.
TEST(ReadReference, TheHeardLine) {
    // The fields shared by the summaries that have notes. With clarity the same in all of them,
    // the confidence words follow the unsure notes: 0 or 2 of 31 read as good, 4 as fair and 20 as
    // low.
    const std::string base =
        "\"seconds\":12.4,\"tempo\":96,\"meter\":\"3/4\",\"notes\":31,\"clarity\":0.93,\"chord_confidence\":0.71";
    struct Case {
        std::string summary;
        // The meter's upper number as given when the recording was added. 0 means nobody said, so
        // the answer calls the summary's meter assumed; 3 goes in with a denominator of 4 and the
        // answer says "(said)".
        u8 numerator;
        std::string line;
    };
    // The third case lists 17 unsure bars to show the cut after 16, and its tuning of 30 goes
    // unmentioned because the part was played, not sung. The chord fit is told only where the
    // summary has "chords". The last case has no notes and no meter: the line explains the missing
    // tune, falls back to 4/4 and gives no confidence.
    const Case cases[] = {
        {"{\"how\":\"voice\",\"by\":\"pitch\",\"tuning\":-23,\"beat\":\"tracked\",\"unsure_notes\":0," + base + "}", 0,
         "heard: 12 s of a voice (hummed or sung) \u00b7 its tune followed by its pitch, a note at a time (YIN) \u00b7 "
         "31 notes \u00b7 sung 23 cents flat (taken out) \u00b7 the beat tracked (\u2669=96) \u00b7 meter 3/4 "
         "(assumed: a recording doesn't say it) \u00b7 confidence good"},
        {"{\"how\":\"voice\",\"by\":\"pitch\",\"tuning\":-9,\"beat\":\"said\",\"unsure_notes\":2,\"unsure\":[3,7]," +
             base + "}",
         3,
         "heard: 12 s of a voice (hummed or sung) \u00b7 its tune followed by its pitch, a note at a time (YIN) \u00b7 "
         "31 notes, 2 unsure (soft, short, gliding or wavering: velocity 64 in the reads), in bars 3, 7 \u00b7 the "
         "tempo said (\u2669=96) \u00b7 meter 3/4 (said) \u00b7 confidence good"},
        {"{\"how\":\"played\",\"by\":\"basic-pitch\",\"cut\":true,\"tuning\":30,\"beat\":\"onsets\",\"chords\":"
         "\"spectrum\",\"unsure_notes\":20,\"unsure\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]," +
             base + "}",
         0,
         "heard: 12 s of a played part (its first six minutes) \u00b7 its tune transcribed by Basic Pitch (its top "
         "line) \u00b7 31 notes, 20 unsure (soft, short, gliding or wavering: velocity 64 in the reads), in bars 1, "
         "2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16\u2026 \u00b7 no steady beat to track: \u2669=96 from the "
         "notes' onsets, so durations are approximate \u00b7 meter 3/4 (assumed: a recording doesn't say it) \u00b7 "
         "chords heard from its spectrum (no model here: triads only, their fit 0.71; check them by ear) \u00b7 "
         "confidence low: check the notes by ear"},
        {"{\"how\":\"voice\",\"by\":\"pitch\",\"tuning\":0,\"beat\":\"tracked\",\"unsure_notes\":4,\"unsure\":[2]," +
             base + "}",
         0,
         "heard: 12 s of a voice (hummed or sung) \u00b7 its tune followed by its pitch, a note at a time (YIN) \u00b7 "
         "31 notes, 4 unsure (soft, short, gliding or wavering: velocity 64 in the reads), in bars 2 \u00b7 the beat "
         "tracked (\u2669=96) \u00b7 meter 3/4 (assumed: a recording doesn't say it) \u00b7 confidence fair"},
        {"{\"how\":\"played\",\"seconds\":3,\"notes\":0,\"tempo\":120,\"beat\":\"tracked\",\"chords\":\"basic-pitch\","
         "\"chord_confidence\":0.5}",
         0,
         "heard: 3 s of a played part \u00b7 no single tune could be followed by its pitch (several sound at once, "
         "and no model here to transcribe them: Basic Pitch runs in the app) \u00b7 the beat tracked (\u2669=120) "
         "\u00b7 meter 4/4 (assumed: a recording doesn't say it) \u00b7 chords heard (Basic Pitch's notes against "
         "chord templates, their fit 0.50)"},
    };
    test::LiveCheck live;
    for (const Case& c : cases) {
        Song s;
        // The explicit 12 keeps the zero bytes of the RIFF header. Filler follows it in place of
        // sound, so what the answer says must come from the result kept below.
        ReferenceEntry ref = s.add("memo.wav", std::string("RIFF\x10\0\0\0WAVE", 12) + std::string(64, 'x'),
                                   c.numerator, c.numerator ? 4 : 0);
        ReferenceHeard heard;
        heard.init(nullptr);
        std::string midi = tuneOf(2, 2);
        // The two-bar tune stands for what was heard, and is where the "2 bars" of the first line
        // comes from.
        heard.midi.append(reinterpret_cast<const u8*>(midi.data()), u32(midi.size()));
        textAdd(heard.summary, c.summary.c_str());
        ASSERT_TRUE(keepHeard(s.agent, ref, heard));
        // Destroyed before the read, so the answer has to come from what keepHeard stored with the
        // song.
        heard.destroy();
        bool error = true;
        std::string answer = s.read("{}", &error);
        EXPECT_FALSE(error) << answer;
        EXPECT_EQ(lineStarting(answer, "heard: "), c.line) << answer;
        // 48 counts bytes, not characters: each of the two middle dots takes two.
        EXPECT_EQ(firstLine(answer).substr(0, 48), "reference r1 \"memo.wav\" \u00b7 a recording \u00b7 2 bars")
            << answer;
    }
    live.expectNoLeak();
}

// A tune that enters late in a high single line, over block chords from the
// start: the single line is picked as the melody, so the first bars read as
// rests; the answer says so and names the chords' part to read instead.
TEST(ReadReference, APickThatPlaysNothingInTheBarsReadSaysSo) {
    std::vector<test::SmfEvent> events;
    // Roots C, F, G, C, each played as a major triad with its octave. The highest chord note is
    // 67, well below the tune, which starts at 76.
    static const int kRoots[4] = {48, 53, 55, 48};
    for (unsigned b = 0; b < 24; ++b)
        for (unsigned q = 0; q < 4; ++q)
            for (int step : {0, 4, 7, 12}) {
                // Status 0x91 is the second channel and the tune's 0x90 the first, which lets a
                // single-track file give two parts.
                char pitch = char(kRoots[b % 4] + step);
                events.push_back({b * kBar + q * kQuarter, 1, std::string{char(0x91), pitch, char(80)}});
                events.push_back({b * kBar + q * kQuarter + kQuarter - 20, 0, std::string{char(0x81), pitch, char(0)}});
            }
    for (unsigned i = 0; i < 12; ++i) {
        char pitch = char(76 + (i % 3) * 2);
        // Twenty-one whole bars come before the tune, so its first note is in bar 22, and its
        // twelve quarters fill bars 22 to 24.
        unsigned at = 21 * kBar + i * kQuarter;
        events.push_back({at, 1, std::string{char(0x90), pitch, char(100)}});
        events.push_back({at + kQuarter - 20, 0, std::string{char(0x80), pitch, char(0)}});
    }
    test::LiveCheck live;
    {
        Song s;
        s.add("late.mid", test::smfFormat0(events, kQuarter));
        std::string answer = s.read("{\"bars\": \"1-16\"}");
        std::string melody = lineStarting(answer, "melody: ");
        size_t label = melody.find(" t");
        ASSERT_NE(label, std::string::npos) << answer;
        // Cuts the label, such as t1, out of the melody line: from the "t" up to the next space.
        // The test doesn't depend on which number the tune's part gets.
        std::string picked = melody.substr(label + 1, melody.find(' ', label + 1) - label - 1);
        EXPECT_NE(answer.find("  (" + picked + " plays nothing in bars 1-16: its first note is in bar 22; t"),
                  std::string::npos)
            << answer;
        size_t named = answer.find("read_reference with part \"");
        ASSERT_NE(named, std::string::npos) << answer;
        // 26 is the length of the words searched for, with their opening quote, so the part's
        // label starts there and runs to the closing quote.
        std::string other = answer.substr(named + 26, answer.find('"', named + 26) - named - 26);
        EXPECT_NE(other, picked);
        // Four-note chords on four beats in sixteen bars: 4 x 4 x 16 = 256.
        EXPECT_NE(answer.find("plays 256 notes there"), std::string::npos) << answer;
        // Read from the part it names, the bars hold its top line.
        std::string again = s.read(("{\"bars\": \"1-16\", \"part\": \"" + other + "\"}").c_str());
        EXPECT_EQ(again.find("plays nothing"), std::string::npos) << again;
        EXPECT_NE(lineStarting(again, "melody: ").find(" " + other + " "), std::string::npos) << again;
    }
    live.expectNoLeak();
}

// While a worker hears the recording, the call says how far it is and is no
// error; with no worker it is heard in the call.
TEST(ReadReference, StillBeingListenedTo) {
    test::LiveCheck live;
    {
        // This setting belongs to no song, so it is put back to false at the end for the tests
        // that expect hearing to happen in the call.
        jobsSetWorker(true);
        Song s;
        ReferenceEntry ref = s.add("memo.wav", std::string("RIFF\x10\0\0\0WAVE", 12) + std::string(64, 'x'));
        referenceStartHearing(s.agent, ref);
        HearJob* job = jobFor(s.agent, "r1");
        ASSERT_NE(job, nullptr);
        // Progress counts in thousandths, so 425 is told as 42%. Storing it by hand gives the
        // answer a fixed number to show.
        job->job.progress.store(425);
        bool error = true;
        EXPECT_EQ(s.read("{}", &error),
                  "reference r1 \"memo.wav\" is still being listened to (42%): call read_reference again in a few "
                  "seconds");
        // Still listening is a normal answer: the caller is told to ask again, which an error
        // would not suggest.
        EXPECT_FALSE(error);
        jobsSetWorker(false);
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Every score of the shared corpora that imports and the installed MIDI files
// are kept and read without an error, with a melody or the reason for none.
TEST(ReadReference, RealFilesAreRead) {
    std::vector<std::string> paths = test::referenceCorpus(true);
    if (paths.empty()) GTEST_SKIP() << "neither the shared scores nor installed MIDI files are here";
    u32 read = 0, withMelody = 0;
    for (const std::string& path : paths) {
        std::string bytes = test::readText(path);
        Song s;
        ReferenceEntry entry{};
        char error[600];
        // The result of adding is used just to pass over what can't be imported; a file that was
        // accepted must then be read without an error.
        if (!referenceAdd(&s.extras, path.c_str(), bytes.data(), bytes.size(), kHearAuto, 0, 0, 0, 1, &entry, error,
                          sizeof error, nullptr))
            continue;  // refused when it doesn't import: the adding tests' matter
        bool failed = true;
        std::string answer = s.read("{}", &failed);
        EXPECT_FALSE(failed) << path << "\n" << answer;
        EXPECT_EQ(answer.rfind("reference r1 \"", 0), 0u) << path;
        std::string melody = lineStarting(answer, "melody: ");
        // The line must be there either way, with the tune or with the reason there is none; the
        // count below tells the two apart.
        EXPECT_NE(melody, "") << path << "\n" << answer;
        EXPECT_NE(lineStarting(answer, "Use it: "), "") << path;
        ++read;
        withMelody += melody.find("the reference has no part") == std::string::npos;
    }
    std::printf("%u files read, %u with a melody\n", read, withMelody);
    // Guards against a run in which every file was refused and nothing was checked.
    EXPECT_GT(read, 0u);
}

}  // namespace
}  // namespace vx
