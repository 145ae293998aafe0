// Bars written by the bar writer read back to the same notes: the fixtures of
// the bar writer's tests and a thousand generated bars in four meters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/agent/SmallSong.h"
#include "core/agent/text/BarReader.h"
#include "core/agent/text/BarWriter.h"
#include "core/agent/text/DrumWords.h"
#include "core/agent/text/MusicWords.h"
#include "core/agent/text/PedalLyrics.h"
#include "core/agent/text/SongTexts.h"
#include "core/edit/AutomationOps.h"
#include "core/edit/ClipOps.h"
#include "core/model/Automation.h"
#include "core/model/Drums.h"

namespace vx::test {
namespace {

// Finds a track's place in doc.tracks from its id, or kNoTrack if no track has it. Tracks are made
// and remembered by id here, while the writer, the reader and the two note listers take an index,
// so calls go through this first.
u32 indexOf(const Document& doc, u32 trackId) {
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].id == trackId) return i;
    return kNoTrack;
}

// Renders graces as one chunk each, so a grace 120 ticks before the beat on string 2, fret 3
// becomes " g(-120:120 2.3 v100 f0)". Offsets are signed and negative ones lie before the main
// note. With a count of zero the result is empty, which makes a note without graces and one with
// an empty list compare equal.
std::string graceText(const GraceNote* g, u32 count) {
    std::string s;
    char buffer[64];
    for (u32 i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, " g(%d:%u %u.%u v%u f%u)", int(g[i].offset), u32(g[i].length),
                      u32(g[i].string), u32(g[i].fretOrPitch), u32(g[i].velocity), u32(g[i].flags));
        s += buffer;
    }
    return s;
}

// One note as a line of text, the same for a song's note and a read one.
std::string describe(i64 start, i64 length, u32 place, u32 value, u32 velocity, u32 marks, const Bend* bend,
                     const std::string& graces, u32 tremolo, u32 trill, int step, u32 strum, u32 span, u32 ras,
                     u32 technique) {
    // The line holds every property under comparison, so a property missing here is not checked by
    // the round trip. A plain note reads "0+960 4/5 v100 m0 tr0 tl0/0 st0/0 ras0 te0", with marks
    // in hex, then one chunk per bend point, then the graces. The buffer is copied into the string
    // before the bend loop reuses it.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%lld+%lld %u/%u v%u m%x tr%u tl%u/%d st%u/%u ras%u te%u", (long long)start,
                  (long long)length, place, value, velocity, marks, tremolo, trill, step, strum, span, ras, technique);
    std::string s = buffer;
    if (bend) {
        for (u32 i = 0; i < bend->count; ++i) {
            std::snprintf(buffer, sizeof buffer, " b%u:%d", u32(bend->points[i].time), int(bend->points[i].value));
            s += buffer;
        }
    }
    return s + graces;
}

// Lists the notes the document holds, as the expected side of the comparison. It looks at voice 0
// alone, the voice the generated songs put their notes in.
std::vector<std::string> songNotes(const Document& doc, u32 trackIndex) {
    const Track& track = doc.tracks[trackIndex];
    u32 voice = trackVoice(doc, track.id, 0);
    Array<BarNote> notes;
    notes.init(nullptr);
    // The end tick of 2^40 lies far past the songs built here, so notes ringing beyond the last
    // bar are included.
    barNotesOf(doc, voice, 0, i64(1) << 40, notes);
    std::vector<std::string> out;
    for (const BarNote& n : notes) {
        const EntityRecord& r = n.record;
        // Keys are identified by pitch with place 0; strings and drums by string or lane plus
        // fret. readNotes makes the same choice, and the two must stay in step or every note of
        // that kind would differ.
        bool keys = track.kind == kKindKeys;
        u32 place = keys ? 0 : r.stringFret.string;
        // The fret is signed in the record. Going through u8 prints a negative one as its byte
        // value, so -1 comes out as 255 instead of a huge 32-bit number.
        u32 value = keys ? r.noteBase.pitch : u32(u8(r.stringFret.fret));
        // An optional part of the record counts only when its mask bit is set. Without the bit the
        // neutral value is used, so an absent part and one left at its defaults give the same
        // text.
        u32 marks = (r.mask & kMaskArticulations) ? r.articulations.flags : 0;
        const Bend* bend = (r.mask & kMaskBend) && r.bend.count ? &r.bend : nullptr;
        std::string graces = (r.mask & kMaskGrace) ? graceText(r.grace.notes, r.grace.count) : "";
        Ornament o = (r.mask & kMaskOrnament) ? r.ornament : Ornament{};
        u32 technique = (r.mask & kMaskTechnique) ? r.technique.technique : 0;
        out.push_back(describe(n.tick, r.noteBase.length, place, value, r.noteBase.velocity, marks, bend, graces,
                               o.tremolo, o.trill, o.trillStep, o.strum, o.strumSpan, o.rasgueado, technique));
    }
    notes.release();
    // Sorting is by text, not by time: a line starting with 1000 comes before one starting with
    // 960. That is enough, because readNotes sorts the same way and the order of notes within a
    // chord then doesn't matter.
    std::sort(out.begin(), out.end());
    return out;
}

// Expands the parsed events into the lines songNotes would give. What the text may leave out
// (velocity, grace velocity, a note's own length) is filled in here, so these fallbacks must agree
// with what the writer omits.
std::vector<std::string> readNotes(const Document& doc, u32 trackIndex, const Array<TextEvent>& events,
                                   const TextExtras& extras) {
    const Track& track = doc.tracks[trackIndex];
    bool drums = track.kind == kKindDrums, keys = track.kind == kKindKeys;
    std::vector<std::string> out;
    for (const TextEvent& e : events) {
        for (u32 k = 0; k < e.noteCount; ++k) {
            const TextNote& n = e.notes[k];
            // A parsed velocity of 0 means none was written, and 100 stands in for it.
            u32 velocity = n.velocity ? n.velocity : 100;
            GraceNote graces[8] = {};
            u32 count = 0;
            // Kinds 1 and 2 are drum rudiments, whose graces aren't stored but computed again from
            // the hit's lane, technique and velocity. The velocity must therefore be resolved
            // before this point.
            if (n.graceKind == 1 || n.graceKind == 2) {
                Grace g = drumRudiment(n.graceKind, n.stringOrLane, n.fretOrTechnique, velocity);
                count = g.count;
                // This copies eight entries whatever g.count is, so Grace::notes must hold at
                // least eight.
                std::memcpy(graces, g.notes, sizeof graces);
            } else if (n.graceKind == 3) {
                // Written graces live in the shared extras.graces array, and the note keeps only
                // where its run starts and how long it is. The extras must come from the same
                // parse as the events.
                count = n.graceCount;
                for (u32 i = 0; i < count; ++i) {
                    graces[i] = extras.graces[n.firstGrace + i];
                    if (!graces[i].velocity) graces[i].velocity = u8(drums ? drumGraceVelocity(velocity) : velocity);
                }
            }
            // A note's own length wins over the event's duration, which lets notes of one chord
            // end at different times.
            i64 length = n.ownLength ? i64(n.ownLength) : e.duration;
            // Event starts count from their barline. A note at 1920 in a bar that begins at tick
            // 3840 is listed at 5760, the absolute tick songNotes uses.
            out.push_back(describe(doc.meter.barStart(e.bar) + e.start, length, keys ? 0 : n.stringOrLane,
                                   keys ? n.pitch : n.fretOrTechnique, velocity, n.marks, n.hasBend ? &n.bend : nullptr,
                                   graceText(graces, count), n.rate, n.trillRate, n.trillInterval, n.strum, n.strumSpan,
                                   n.rasgueado, n.technique));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Writes the track's bars with read_bars' writer and reads them back; a
// failure prints the text. Gives the number of bars written as "%".
u32 expectRoundTrip(const Document& doc, u32 trackIndex, const std::string& what) {
    Array<char> text;
    text.init(nullptr);
    // The last bar is inclusive, hence the minus one.
    writeBars(doc, nullptr, &trackIndex, 1, 0, songBarCount(doc) - 1, false, 0, text);
    // The writer's output is handled as a C string from here on, by the parser, strstr and the
    // failure messages, so it needs its terminating zero.
    text.push(0);
    Array<TextEvent> events;
    events.init(nullptr);
    TextExtras extras;
    extras.init(nullptr);
    char error[1200] = {};
    bool ok = parseBarsText(doc, trackIndex, 1, text.items, 0, kToSongEnd, events, error, sizeof error, &extras);
    // EXPECT is used instead of ASSERT because the function returns a value, which ASSERT's early
    // return doesn't allow, and because the arrays below must be released after a failure too.
    EXPECT_TRUE(ok) << what << ": " << error << "\n" << text.items;
    if (ok) {
        std::vector<std::string> want = songNotes(doc, trackIndex), got = readNotes(doc, trackIndex, events, extras);
        EXPECT_EQ(got.size(), want.size()) << what << "\n" << text.items;
        // Stops at the first difference: one lost note shifts all the sorted lines after it, and
        // reporting each would bury the cause. A difference in length was already reported above.
        for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
            if (got[i] == want[i]) continue;
            ADD_FAILURE() << what << ": read " << got[i] << "\n wrote " << want[i] << "\n" << text.items;
            break;
        }
    }
    u32 repeats = 0;
    // Counts lines whose last cell is a lone "%". Stepping p one character past each match keeps
    // strstr from finding the same one again.
    for (const char* p = text.items; (p = std::strstr(p, " | %\n")) != nullptr; ++p) ++repeats;
    extras.destroy();
    events.release();
    text.release();
    return repeats;
}

// Reads, changes and writes back a whole record, going around the editor's operations to set
// states directly. The change is a plain function pointer, so only lambdas without captures fit.
void edit(Document& doc, Handle h, void (*change)(EntityRecord&)) {
    EntityRecord rec;
    doc.entities.read(h, &rec);
    change(rec);
    doc.entities.write(h, rec);
}

// The songs of the bar writer's tests.
TEST(BarRoundTrip, WriterFixturesReadBack) {
    {
        SmallSong s;
        expectRoundTrip(s.doc, indexOf(s.doc, s.guitar), "small guitar");
        expectRoundTrip(s.doc, indexOf(s.doc, s.keys), "small keys");
        expectRoundTrip(s.doc, indexOf(s.doc, s.drums), "small drums");
    }
    {
        SmallSong s;
        Handle a{}, b{};
        // Two notes start together and both carry "pm", while only the first has "ac". The text
        // has to keep the common mark on both and the accent on one.
        ASSERT_EQ(addNote(s.editor, s.guitarContent, kBarTicks + 1920, 1920, 4, 5, 100, &a), kEditDone);
        ASSERT_EQ(addNote(s.editor, s.guitarContent, kBarTicks + 1920, 1920, 3, 4, 100, &b), kEditDone);
        ASSERT_EQ(setArticulation(s.editor, a, markFlag("pm") | markFlag("ac")), kEditDone);
        ASSERT_EQ(setArticulation(s.editor, b, markFlag("pm")), kEditDone);
        expectRoundTrip(s.doc, indexOf(s.doc, s.guitar), "shared marks");
    }
    {
        SmallSong s;
        Handle h{}, n{};
        ASSERT_EQ(addNote(s.editor, s.guitarContent, kBarTicks + 1920, 2880, 1, 7, 100, &h), kEditDone);
        // The same long note is checked twice, first alone and then with a short note on another
        // string at the following barline.
        expectRoundTrip(s.doc, indexOf(s.doc, s.guitar), "tie");
        ASSERT_EQ(addNote(s.editor, s.guitarContent, 2 * kBarTicks, 480, 3, 2, 100, &n), kEditDone);
        expectRoundTrip(s.doc, indexOf(s.doc, s.guitar), "tie into a chord");
    }
    {
        SmallSong s;
        Handle e{};
        ASSERT_EQ(addKeyNote(s.editor, s.keysContent, 0, 960, 64, 100, &e), kEditDone);
        ASSERT_EQ(setArticulation(s.editor, s.k0, kMarkDead), kEditDone);
        ASSERT_EQ(setArticulation(s.editor, e, kMarkDead | markFlag("st")), kEditDone);
        expectRoundTrip(s.doc, indexOf(s.doc, s.keys), "dead keys chord");
    }
    {
        SmallSong s;
        ASSERT_EQ(setArticulation(s.editor, s.g0, kMarkDead), kEditDone);
        edit(s.doc, s.d0, [](EntityRecord& r) {
            r.mask |= kMaskGrace;
            r.grace.count = 1;
            // A 120-tick grace at -120 ends exactly on the hit (-120 + 120 = 0) and copies its
            // string and fret, the shape of a flam.
            r.grace.notes[0] = GraceNote{-120, 120, r.stringFret.string, u8(r.stringFret.fret), 60, 0};
        });
        expectRoundTrip(s.doc, indexOf(s.doc, s.guitar), "dead note");
        expectRoundTrip(s.doc, indexOf(s.doc, s.drums), "flam");
        // Only the offset changes; the mask and count from the edit above still hold. The grace
        // now ends 80 ticks before the hit (-200 + 120), so its time has to be written out.
        edit(s.doc, s.d0, [](EntityRecord& r) { r.grace.notes[0].offset = -200; });
        expectRoundTrip(s.doc, indexOf(s.doc, s.drums), "timed drum grace");
    }
    {
        SmallSong s;
        edit(s.doc, s.g0, [](EntityRecord& r) {
            r.mask |= kMaskGrace;
            r.grace.count = 2;
            // The two graces run back to back up to the beat: -240 to -120, then -120 to 0. The
            // second also carries a flag, which must survive.
            r.grace.notes[0] = GraceNote{-240, 120, 2, 3, 100, 0};
            r.grace.notes[1] = GraceNote{-120, 120, 2, 4, 100, 2};
        });
        expectRoundTrip(s.doc, indexOf(s.doc, s.guitar), "automatic graces");
        edit(s.doc, s.g0, [](EntityRecord& r) {
            r.grace.count = 1;
            // From -200 to -100 the grace stops short of the beat, unlike the pair above, so its
            // offset and length have to come through the text.
            r.grace.notes[0] = GraceNote{-200, 100, 2, 3, 100, 0};
            r.grace.notes[1] = GraceNote{};
        });
        expectRoundTrip(s.doc, indexOf(s.doc, s.guitar), "timed grace");
    }
}

// Pedal and lyric lines under a keys track's bars read back to the same steps
// and syllables.
TEST(BarRoundTrip, PedalAndLyricLinesReadBack) {
    SmallSong s;
    u32 lane = 0;
    // Controller 64 is the sustain pedal in MIDI.
    ASSERT_EQ(addAutomationLane(s.editor, s.keys, kAutomationCc, 64, 0, &lane), kEditDone);
    Handle p{};
    // The presses go in first and the releases after them, so the points are not added in time
    // order. In the first bar the pedal lifts at 1920 and is down again 30 ticks later; in the
    // second the gap is 61 ticks.
    for (i64 tick : {i64(0), i64(1950), kBarTicks + 1981})
        ASSERT_EQ(addAutomationPoint(s.editor, lane, tick, 127, 0, 0, &p), kEditDone);
    for (i64 tick : {i64(1920), kBarTicks + 1920})
        ASSERT_EQ(addAutomationPoint(s.editor, lane, tick, 0, 0, 0, &p), kEditDone);
    // Both syllables hang on the same note, in verses 0 and 2, with verse 1 left empty. The reader
    // must keep the verse numbers and not close the gap. The last argument is the hyphen checked
    // below.
    ASSERT_EQ(setVerse(s.editor, s.k0, 0, "Walk", true), kEditDone);
    ASSERT_EQ(setVerse(s.editor, s.k0, 2, "Run", false), kEditDone);
    u32 k = indexOf(s.doc, s.keys);
    Array<char> text;
    text.init(nullptr);
    writeBars(s.doc, nullptr, &k, 1, 0, 1, false, 0, text);
    text.push(0);
    Array<TextEvent> events;
    events.init(nullptr);
    TextExtras extras;
    extras.init(nullptr);
    char error[600] = {};
    ASSERT_TRUE(parseBarsText(s.doc, k, 1, text.items, 0, kToSongEnd, events, error, sizeof error, &extras))
        << error << "\n"
        << text.items;
    ASSERT_EQ(extras.pedalBars.count, 2u);
    Array<PedalStep> want;
    want.init(nullptr);
    for (u32 bar = 0; bar < 2; ++bar) {
        EXPECT_EQ(extras.pedalBars[bar], bar);
        pedalStepsIn(s.doc, s.doc.tracks[k], bar, want);
        // Skips to the bar's first step, relying on the steps of one bar being stored together. If
        // the bar has none, from ends at the count and the bound check in the loop below fails
        // before anything is read past the end.
        u32 from = 0;
        while (from < extras.pedalSteps.count && extras.pedalSteps[from].bar != bar) ++from;
        for (u32 i = 0; i < want.count; ++i) {
            ASSERT_LT(from + i, extras.pedalSteps.count) << text.items;
            const PedalStep& got = extras.pedalSteps[from + i];
            EXPECT_EQ(got.tick, want[i].tick) << text.items;
            EXPECT_EQ(got.value, want[i].value) << text.items;
            EXPECT_EQ(got.change, want[i].change) << text.items;
        }
    }
    ASSERT_EQ(extras.lyricBars.count, 2u);
    EXPECT_EQ(extras.lyricBars[0], 0u);
    // The verse sits from bit 24 up, so verse 2 of the first bar is 2 << 24, while verse 0 of that
    // bar is plain 0.
    EXPECT_EQ(extras.lyricBars[1], 2u << 24);
    ASSERT_EQ(extras.syllables.count, 2u);
    EXPECT_STREQ(extras.syllables[0].text, "Walk");
    EXPECT_EQ(extras.syllables[0].hyphen, 1);
    EXPECT_STREQ(extras.syllables[1].text, "Run");
    EXPECT_EQ(extras.syllables[1].verse, 2);
    want.release();
    extras.destroy();
    events.release();
    text.release();
}

// A small deterministic generator.
struct Random {
    // The whole generator is this one number, so copying it out and back replays the same draws.
    u64 state;
    u32 next() {
        // A linear congruential step that wraps at 64 bits. The low bits of such a generator
        // repeat after short periods, so the top 31 are returned, giving 0 to 2^31 - 1.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return u32(state >> 33);
    }
    // n must not be zero. Each call moves the state on, so adding, removing or reordering a draw
    // changes everything generated after it.
    u32 below(u32 n) { return next() % n; }
    bool chance(u32 percent) { return below(100) < percent; }
};

// Note values in ticks: plain ones such as 480, dotted ones (480 * 3 / 2 = 720) and triplets (480
// * 2 / 3 = 320).
const i64 kValues[] = {120, 160, 240, 320, 360, 480, 640, 720, 960, 1280, 1440, 1920, 2880, 3840};

// Picks a length that never passes the room left. With 480 left, a draw of 960 becomes 480 or 240.
// For a positive limit the result is positive too, which is what lets the bar-filling loop end.
i64 valueAtMost(Random& rnd, i64 most) {
    i64 pick = kValues[rnd.below(sizeof kValues / sizeof kValues[0])];
    if (pick <= most) return pick;
    return rnd.chance(50) ? most : (most > 60 ? most / 2 : most);
}

// Marks, ornaments, bends and graces on a note of the track's kind.
void decorate(Random& rnd, u8 kind, EntityRecord& r, u32 laneCount, const Track& track) {
    bool drums = kind == kKindDrums, fretted = kind == kKindStrings;
    if (rnd.chance(40)) {
        u32 flags = 0;
        // Takes one to three marks; drawing the same one twice just sets its bit again.
        for (u32 n = rnd.below(3) + 1; n > 0; --n) flags |= kMarks[rnd.below(kMarkCount)].bit;
        if (fretted && rnd.chance(15)) flags |= kMarkDead;
        if (fretted && rnd.chance(15)) {
            flags |= rnd.chance(50) ? kMarkArtificialHarmonic : kMarkTappedHarmonic;
            u32 number = rnd.below(24) + 1;  // 12 is stored as 0
            if (number != 12) flags |= number << kMarkHarmonicShift;
        }
        r.mask |= kMaskArticulations;
        r.articulations.flags = flags;
    }
    // Velocity starts at 1, because readNotes takes 0 for "not written". This comes before the
    // graces, whose velocities are derived from it.
    if (rnd.chance(25)) r.noteBase.velocity = u8(rnd.below(127) + 1);
    if (!drums && rnd.chance(15)) {
        // Bends are made by the reader's own parser, so they are shapes the text can express.
        const char* bends[] = {"b(full)", "br(half)", "pb(-50)", "b(0:0 300:200 1000:200)"};
        char message[160];
        Bend b{};
        if (parseBendText(bends[rnd.below(4)], &b, message, sizeof message)) {
            r.mask |= kMaskBend;
            r.bend = b;
        }
    }
    if (!drums && rnd.chance(20)) {
        // All the draws below may miss, leaving an ornament set but empty. songNotes then lists
        // the same zeros as for a note without one.
        Ornament o{};
        const u8 rates[] = {8, 16, 32, 64};
        if (rnd.chance(40)) o.tremolo = rates[rnd.below(4)];
        if (rnd.chance(40)) {
            o.trill = rates[rnd.below(4)];
            o.trillStep = i8(int(rnd.below(24) + 1) * (rnd.chance(50) ? 1 : -1));
        }
        // Strum and rasgueado exclude each other: the second is drawn only when the first wasn't,
        // and only on strings.
        if (rnd.chance(40)) {
            o.strum = u8(rnd.below(4) + 1);
            o.strumSpan = u16(rnd.below(3840) + 1);
        } else if (fretted && rnd.chance(30)) {
            o.rasgueado = u8(rnd.below(18) + 1);
        }
        r.mask |= kMaskOrnament;
        r.ornament = o;
    }
    if (kind == kKindKeys && rnd.chance(10)) {
        r.mask |= kMaskNotation;
        r.notation = Notation{};
        // The spelling isn't part of the compared line. It changes how the pitch is written, and
        // the check is that the same pitch comes back.
        r.notation.spell = rnd.chance(50) ? 1 : 255;
    }
    if (fretted && rnd.chance(8)) {
        r.mask |= kMaskTechnique;
        r.technique.technique = u8(rnd.below(2) + 1);
    }
    if (rnd.chance(12)) {
        Grace g{};
        if (drums && rnd.chance(50)) {
            // Uses the same function and kinds as readNotes, so a rudiment recognized in the text
            // is rebuilt with identical graces.
            g = drumRudiment(rnd.below(2) + 1, r.stringFret.string, u32(u8(r.stringFret.fret)), r.noteBase.velocity);
        } else {
            g.count = u8(rnd.below(3) + 1);
            bool automatic = rnd.chance(50);
            // Timed graces start 150 ticks apart and last at most 140, so they can't overlap.
            // Three of them start at -550, -400 and -250, and the last ends by -110, clear of the
            // beat.
            i16 offset = i16(-100 - 150 * i32(g.count));
            for (u32 i = 0; i < g.count; ++i) {
                GraceNote& n = g.notes[i];
                if (automatic) {
                    // Automatic graces fill the time up to the beat in steps of 120: three of them
                    // start at -360, -240 and -120.
                    n.offset = i16(-120 * i32(g.count - i));
                    n.length = 120;
                } else {
                    n.offset = offset;
                    n.length = u16(rnd.below(140) + 1);
                    offset = i16(offset + 150);
                }
                if (kind == kKindKeys) {
                    n.fretOrPitch = u8(48 + rnd.below(30));
                    n.flags = u8(rnd.below(2) * 2 + rnd.below(2) * 4);
                } else if (drums) {
                    n.string = u8(rnd.below(laneCount));
                    n.fretOrPitch = 0;
                } else {
                    n.string = u8(rnd.below(track.rowCount));
                    n.fretOrPitch = u8(rnd.below(15));
                    n.flags = u8(rnd.below(8));
                }
                // Often the grace gets the very velocity readNotes assumes when none is written;
                // otherwise a free one that the text must state.
                n.velocity = rnd.chance(60) ? (drums ? u8(drumGraceVelocity(r.noteBase.velocity)) : r.noteBase.velocity)
                                            : u8(rnd.below(127) + 1);
            }
        }
        if (g.count) {
            r.mask |= kMaskGrace;
            r.grace = g;
        }
    }
    // Drums skipped the ornament block above, so this roll is the only ornament a hit can have.
    if (drums && rnd.chance(10)) {
        const u8 rates[] = {8, 16, 32, 64};
        r.mask |= kMaskOrnament;
        r.ornament = Ornament{};
        r.ornament.tremolo = rates[rnd.below(4)];
    }
}

// One song per meter with a guitar, a piano and a drum kit, `bars` bars each.
void generatedSong(u32 numerator, u32 denominator, u32 bars, u64 seed, u32* barsWritten, u32* repeats) {
    // Builds the song, then checks its three tracks. The two counters are added to and not reset,
    // so the caller sums them over several songs. A failed ASSERT leaves this function only.
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    ASSERT_EQ(setMeter(editor, 0, numerator, denominator), kEditDone);
    // Keys spell their pitches for the key in force, forced spellings aside.
    Random keys{seed};
    // Draws a key from -7 to 7. These draws come from their own generator, so they don't shift
    // those for the notes.
    ASSERT_EQ(setKeySignature(editor, 0, int(keys.below(15)) - 7, keys.chance(50)), kEditDone);
    ASSERT_EQ(setKeySignature(editor, bars / 2, int(keys.below(15)) - 7, keys.chance(50)), kEditDone);
    u32 ids[3] = {};
    addTrack(editor, "Guitar", 0, &ids[0]);
    addKeysTrack(editor, "Piano", 0, 21, 108, &ids[1]);
    addDrumTrack(editor, "Drums", 0, &ids[2]);
    Random rnd{seed};
    i64 barLength = doc.meter.barLength(0);
    for (u32 t = 0; t < 3; ++t) {
        u32 trackIndex = indexOf(doc, ids[t]);
        Track track = doc.tracks[trackIndex];
        u8 kind = track.kind;
        u32 voice = trackVoice(doc, ids[t], 0);
        u32 instance = 0;
        // The clip runs two bars past the last generated one, to leave room for notes that ring
        // on.
        ASSERT_EQ(addClip(editor, voice, 0, (bars + 2) * barLength, &instance), kEditDone);
        u32 content = doc.instance(instance)->contentId;
        u64 previous = rnd.state;
        for (u32 bar = 0; bar < bars; ++bar) {
            i64 start = bar * barLength;
            i64 pos = 0;
            // Some bars play the bar before again, which the writer repeats with "%".
            if (bar > 0 && rnd.chance(15)) rnd.state = previous;
            previous = rnd.state;
            while (pos < barLength) {
                // The gap never exceeds what is left of the bar, so pos lands exactly on
                // barLength, whether the gap is a rest or notes.
                i64 gap = valueAtMost(rnd, barLength - pos);
                if (rnd.chance(25)) {
                    pos += gap;
                    continue;
                }
                u32 count = kind == kKindDrums ? rnd.below(3) + 1 : (rnd.chance(60) ? 1 : rnd.below(3) + 2);
                bool last = pos + gap == barLength;
                u32 used = 0;  // strings, lanes or pitch steps taken
                for (u32 k = 0; k < count; ++k) {
                    i64 length = gap;
                    if (kind != kKindDrums) {
                        // Most notes fill their gap. Some are cut by multiples of 60 (a gap of 480
                        // gives 60 to 420), some run 60 to 2400 over, and at the bar's end some
                        // ring on by up to 7200 more. Gaps of 120 or less aren't cut, which also
                        // keeps below() from being called with zero.
                        u32 roll = rnd.below(100);
                        if (roll < 15)
                            length = gap > 120 ? gap - 60 * (1 + rnd.below(u32(gap / 60 - 1))) : gap;
                        else if (roll < 25)
                            length = gap + 60 * (1 + rnd.below(40));
                        else if (last && roll < 45)
                            length = gap + 120 * (1 + rnd.below(60));
                    }
                    Handle h{};
                    u32 rows = kind == kKindKeys ? 24 : track.rowCount;
                    // A taken slot moves on to the next free one, wrapping round. This ends
                    // because at most four notes are asked for, and it needs at least that many
                    // rows and no more than 32, the bits in used.
                    u32 slot = rnd.below(rows);
                    while (used >> slot & 1) slot = (slot + 1) % rows;
                    used |= 1u << slot;
                    u32 code = 0;
                    if (kind == kKindKeys) {
                        // Each slot owns two neighbouring pitches (slot 3 gives 54 or 55), so the
                        // notes of a chord never share one. The range is 48 to 95.
                        code =
                            addKeyNote(editor, content, start + pos, length, u8(48 + slot * 2 + rnd.below(2)), 100, &h);
                    } else if (kind == kKindDrums) {
                        code = addNote(editor, content, start + pos, length, u8(slot), 0, 100, &h);
                    } else {
                        code = addNote(editor, content, start + pos, length, u8(slot), int(rnd.below(20)), 100, &h);
                    }
                    ASSERT_EQ(code, kEditDone);
                    EntityRecord r;
                    doc.entities.read(h, &r);
                    if (kind == kKindDrums) {
                        const DrumElement* e = Document::drumElement(track, slot);
                        // On drums the fret field holds the technique's index, so it must stay
                        // below the element's count.
                        if (e && e->techniqueCount > 1) r.stringFret.fret = i8(rnd.below(e->techniqueCount));
                    }
                    decorate(rnd, kind, r, track.rowCount, track);
                    if (kind == kKindDrums && count == 1 && (r.mask & kMaskOrnament) && r.ornament.tremolo) {
                        // A roll's own length is one duration; hits at once share
                        // their event's.
                        const i64 rollLengths[] = {240, 480, 960, 1440, 1920};
                        i64 own = rollLengths[rnd.below(5)];
                        // A roll length that doesn't fit the rest of the bar is dropped and the
                        // gap's length stays: with 960 ticks left, 1440 and 1920 are refused.
                        if (own <= barLength - pos) r.noteBase.length = own;
                    }
                    doc.entities.write(h, r);
                }
                pos += gap;
            }
            ++*barsWritten;
        }
    }
    editor.history.clear();
    char what[64];
    for (u32 t = 0; t < 3; ++t) {
        std::snprintf(what, sizeof what, "%u/%u track %u", numerator, denominator, t);
        *repeats += expectRoundTrip(doc, indexOf(doc, ids[t]), what);
    }
    editor.destroy();
    doc.destroy();
}

TEST(BarRoundTrip, ThousandGeneratedBarsReadBack) {
    u32 bars = 0, repeats = 0;
    const u32 meters[4][2] = {{4, 4}, {3, 4}, {6, 8}, {7, 8}};
    // Each meter gets its own seed, fixed so that a failure comes back the same on the next run.
    for (u32 m = 0; m < 4; ++m) generatedSong(meters[m][0], meters[m][1], 84, 0x5EED + m, &bars, &repeats);
    // Four songs of three tracks and 84 bars make 1008; with 83 bars it would be 996 and fail.
    EXPECT_GE(bars, 1000u);
    // Guards the test itself: without enough "%" lines the reading of repeated bars would hardly
    // be exercised.
    EXPECT_GT(repeats, 20u);
}

}  // namespace
}  // namespace vx::test
