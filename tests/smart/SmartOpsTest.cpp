/*
 * Exercises the edits that put generated parts on tracks, from choosing a style to writing the
 * notes out and saving the song. Table rows go through checkOp, which builds a fresh SmartSong,
 * runs one edit and judges it by result code, undo step count and document hash. The longer tests
 * read back the stored part, track, clip or note records. Undo followed by a hash comparison is
 * the usual proof that an edit recorded everything it touched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartTables.h"
#include "tests/smart/SmartSong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::SmartSong;

// Length of a bar in ticks. It holds four steps of 960, the spacing used between onsets in the
// note tests below.
constexpr i64 kBar = 3840;

// One table row for checkOp. The op is a function of the song rather than a finished call, because
// ids such as s.bass exist only once checkOp has built the song.
struct OpCase {
    const char* name;
    std::function<u32(SmartSong&)> op;
    // Independent of the label: kEditDone with a null label means that the edit was accepted but
    // had nothing to change, while kEditBadArgument means that it was refused.
    u32 expected;
    // The one new step's label; null when song and history must stay untouched.
    const char* label;
    // Run on the fresh song before it is measured; may leave an id in `made`.
    std::function<void(SmartSong&)> prepare = nullptr;
};

// Runs the op on a fresh song: its result, then either nothing changed, or one
// step with the label whose undo gives back the song's hash.
void checkOp(const OpCase& c) {
    // Rows share the same check lines, so the row's name has to be added to a failure message to
    // tell them apart.
    SCOPED_TRACE(c.name);
    SmartSong s;
    // Runs before the hash and the step count are taken, so whatever it edits becomes part of the
    // baseline and is not charged to the op. An empty std::function tests false and is skipped.
    if (c.prepare) c.prepare(s);
    u64 before = s.doc.hash();
    u32 steps = s.steps();
    u32 got = c.op(s);
    EXPECT_EQ(got, c.expected) << editResultName(got);
    // Stands before the early return so that refused and idle edits are held to it too: the
    // history depth must be back at zero on those paths as well.
    EXPECT_EQ(s.editor.history.depth, 0u);
    if (!c.label) {
        EXPECT_EQ(s.steps(), steps) << "a step was recorded";
        EXPECT_EQ(s.doc.hash(), before) << "the song changed";
        return;
    }
    // Asserts because the label and undo checks below need the new step. A failure returns from
    // checkOp only, so the table loop still runs the remaining rows.
    ASSERT_EQ(s.steps(), steps + 1);
    EXPECT_STREQ(s.lastLabel(), c.label);
    // Must be compared before the undo. A step that recorded no change would otherwise pass the
    // last check without proving anything.
    EXPECT_NE(s.doc.hash(), before) << "the step changed nothing";
    EXPECT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), before) << "undo did not restore the song";
}

// Adds a track with the percussion kit and clears the history, so the caller starts with no
// recorded steps. The result is checked with EXPECT because gtest's ASSERT macros cannot be used
// in a function that returns a value.
u32 percussionTrack(SmartSong& s) {
    u32 id = 0;
    EXPECT_EQ(addDrumTrack(s.editor, "Perc", kKitPercussion, &id), kEditDone);
    s.editor.history.clear();
    return id;
}

TEST(SmartOps, RefusalsAndSteps) {
    // The rows probe both sides of the limits. Style 31 is taken for keys and 32 is refused; roles
    // 0 to 3 are taken and 4 is refused; drums take style 25 but refuse 26, 27 and 28.
    // applySmartBassTone is more lenient than the other edits: style 32, a style without a tone or
    // a track that is no bass gives kEditDone without a step, and only the missing track is a bad
    // argument.
    static const OpCase kCases[] = {
        {"no such track", [](SmartSong& s) { return setSmartTrack(s.editor, 9999, 1); }, kEditBadArgument, nullptr},
        {"player on drums", [](SmartSong& s) { return setSmartTrack(s.editor, s.drums, 28); }, kEditBadArgument,
         nullptr},
        {"style 32", [](SmartSong& s) { return setSmartTrack(s.editor, s.guitar, 32); }, kEditBadArgument, nullptr},
        {"player on keys", [](SmartSong& s) { return setSmartTrack(s.editor, s.keys, 28); }, kEditDone,
         "Smart Track"},
        {"band style on drums", [](SmartSong& s) { return setSmartTrack(s.editor, s.drums, 25); }, kEditDone,
         "Smart Track"},
        {"style 0 without a part", [](SmartSong& s) { return setSmartTrack(s.editor, s.bass, 0); }, kEditDone,
         nullptr},
        {"the style it has", [](SmartSong& s) { return setSmartTrack(s.editor, s.bass, kStyleFunk); }, kEditDone,
         nullptr, [](SmartSong& s) { s.part(s.bass, kStyleFunk, 0, 0); }},
        {"style 0 removes", [](SmartSong& s) { return setSmartTrack(s.editor, s.bass, 0); }, kEditDone,
         "No Smart Track", [](SmartSong& s) { s.part(s.bass, kStyleFunk, 0, 0); }},
        {"another style", [](SmartSong& s) { return setSmartTrack(s.editor, s.drums, kStyleFunkCarioca); },
         kEditDone, "Smart Track", [](SmartSong& s) { s.part(s.drums, kStyleFunk, 0, 0); }},
        {"lanes for a percussion kit", [](SmartSong& s) { return setSmartTrack(s.editor, s.made, kStyleRock); },
         kEditDone, "Smart Track", [](SmartSong& s) { s.made = percussionTrack(s); }},

        {"track: style 0", [](SmartSong& s) { return addSmartTrack(s.editor, 0, 0, nullptr); }, kEditBadArgument,
         nullptr},
        {"track: role 4", [](SmartSong& s) { return addSmartTrack(s.editor, 4, 1, nullptr); }, kEditBadArgument,
         nullptr},
        {"track: player drums", [](SmartSong& s) { return addSmartTrack(s.editor, 0, 26, nullptr); },
         kEditBadArgument, nullptr},
        {"track: rock drums", [](SmartSong& s) { return addSmartTrack(s.editor, 0, 1, nullptr); }, kEditDone,
         "Add Smart Track"},
        {"track: phonk bass", [](SmartSong& s) { return addSmartTrack(s.editor, 1, 24, nullptr); }, kEditDone,
         "Add Smart Track"},
        {"track: metal bass", [](SmartSong& s) { return addSmartTrack(s.editor, 1, 10, nullptr); }, kEditDone,
         "Add Smart Track"},
        {"track: chant guitar", [](SmartSong& s) { return addSmartTrack(s.editor, 2, 29, nullptr); }, kEditDone,
         "Add Smart Track"},
        {"track: drone keys", [](SmartSong& s) { return addSmartTrack(s.editor, 3, 31, nullptr); }, kEditDone,
         "Add Smart Track"},
        {"track: carioca drums", [](SmartSong& s) { return addSmartTrack(s.editor, 0, 25, nullptr); }, kEditDone,
         "Add Smart Track"},

        {"tone: missing track", [](SmartSong& s) { return applySmartBassTone(s.editor, 9999, 1); },
         kEditBadArgument, nullptr},
        {"tone: a guitar is no bass", [](SmartSong& s) { return applySmartBassTone(s.editor, s.guitar, 1); },
         kEditDone, nullptr},
        {"tone: pop has none", [](SmartSong& s) { return applySmartBassTone(s.editor, s.bass, kStylePop); },
         kEditDone, nullptr},
        {"tone: style 32", [](SmartSong& s) { return applySmartBassTone(s.editor, s.bass, 32); }, kEditDone,
         nullptr},
        {"tone: reggae", [](SmartSong& s) { return applySmartBassTone(s.editor, s.bass, kStyleReggae); }, kEditDone,
         "Bass, Dub"},
        {"tone: rock", [](SmartSong& s) { return applySmartBassTone(s.editor, s.bass, kStyleRock); }, kEditDone,
         "Bass Drive"},

        {"clip", [](SmartSong& s) { return addSmartClip(s.editor, s.bass, 0, kBar, 1, nullptr); }, kEditDone,
         "Smart Clip"},
        {"clip: empty span", [](SmartSong& s) { return addSmartClip(s.editor, s.bass, kBar, kBar, 1, nullptr); },
         kEditBadArgument, nullptr},
        {"clip: negative start", [](SmartSong& s) { return addSmartClip(s.editor, s.bass, -1, kBar, 1, nullptr); },
         kEditBadArgument, nullptr},
        {"clip: past 2^40",
         [](SmartSong& s) { return addSmartClip(s.editor, s.bass, 0, (i64(1) << 40) + 1, 1, nullptr); },
         kEditBadArgument, nullptr},
        {"clip: style 0", [](SmartSong& s) { return addSmartClip(s.editor, s.bass, 0, kBar, 0, nullptr); },
         kEditBadArgument, nullptr},
        {"clip: player on drums", [](SmartSong& s) { return addSmartClip(s.editor, s.drums, 0, kBar, 27, nullptr); },
         kEditBadArgument, nullptr},
        {"clip: missing track", [](SmartSong& s) { return addSmartClip(s.editor, 9999, 0, kBar, 1, nullptr); },
         kEditBadArgument, nullptr},

        {"remove: missing", [](SmartSong& s) { return removeSmartPart(s.editor, 9999); }, kEditBadArgument, nullptr},
        {"remove", [](SmartSong& s) { return removeSmartPart(s.editor, s.made); }, kEditDone, "Remove Smart Part",
         [](SmartSong& s) { s.made = s.part(s.guitar, kStyleRock, kBar, 2 * kBar); }},
    };
    for (const OpCase& c : kCases) checkOp(c);
}

TEST(SmartOps, SetSmartPartRefusals) {
    struct Case {
        const char* name;
        // Edits a copy of the part, which the row then hands to setSmartPart. The song is passed
        // too, for rows that need another track's id.
        std::function<void(SmartSong&, SmartPart&)> change;
        u32 expected;
        const char* label;
    };
    // The rows start from a rock part on the drum track covering the first bar, so the style row
    // stays within what drums accept, while kStyleAmbient does not.
    const Case kCases[] = {
        {"unchanged", [](SmartSong&, SmartPart&) {}, kEditDone, nullptr},
        {"seed", [](SmartSong&, SmartPart& p) { p.seed ^= 1; }, kEditDone, "Change Smart Part"},
        {"style", [](SmartSong&, SmartPart& p) { p.style = kStyleMetal; }, kEditDone, "Change Smart Part"},
        {"missing", [](SmartSong&, SmartPart& p) { p.id = 9999; }, kEditBadArgument, nullptr},
        {"other track", [](SmartSong& s, SmartPart& p) { p.track = s.bass; }, kEditBadArgument, nullptr},
        {"whole song", [](SmartSong&, SmartPart& p) {
             // Start and end are zeroed along with the flag, as a whole-song part has them. What
             // is refused is therefore the change of a clip part into a whole-song part, not a
             // leftover span.
             p.flags = kSmartWholeSong;
             p.start = p.end = 0;
         }, kEditBadArgument, nullptr},
        {"complexity 0", [](SmartSong&, SmartPart& p) { p.complexity = 0; }, kEditBadArgument, nullptr},
        {"reserved byte", [](SmartSong&, SmartPart& p) { p.reserved[1] = 1; }, kEditBadArgument, nullptr},
        {"player on drums", [](SmartSong&, SmartPart& p) { p.style = kStyleAmbient; }, kEditBadArgument, nullptr},
        {"narrow range", [](SmartSong&, SmartPart& p) {
             // The bounds lie only 11 semitones apart. The save test below stores 50 to 70 with
             // the same register, and that is accepted.
             p.pitchRegister = 4;
             p.lowest = 40;
             p.highest = 51;
         }, kEditBadArgument, nullptr},
    };
    for (const Case& c : kCases) {
        // The lambda refers to c, which outlives it: the OpCase is a temporary that ends with this
        // statement, before the loop moves on.
        checkOp(OpCase{c.name,
                       [&c](SmartSong& s) {
                           // Taken by value on purpose. Writing through the document's pointer
                           // would change the song outside the history, and the unchanged and undo
                           // checks would then mean nothing.
                           SmartPart p = *s.doc.smartPart(s.made);
                           c.change(s, p);
                           return setSmartPart(s.editor, p);
                       },
                       c.expected, c.label, [](SmartSong& s) { s.made = s.part(s.drums, kStyleRock, 0, kBar); }});
    }
}

// Setting a style on a track that already has a part edits that part in place. Its id, seed,
// intensity and the intro and ending flags survive, whereas the drone flag is dropped with the old
// style.
TEST(SmartOps, ChangingTheStyleKeepsThePart) {
    SmartSong s;
    u32 id = s.part(s.bass, kStyleRock, 0, 0);
    SmartPart p = *s.doc.smartPart(id);
    p.intensity = 4;
    p.flags = kSmartWholeSong | kSmartIntro | kSmartEnding | kSmartDrone;
    ASSERT_EQ(setSmartPart(s.editor, p), kEditDone);
    ASSERT_EQ(setSmartTrack(s.editor, s.bass, kStyleSoul), kEditDone);
    // Found through the track, then compared by id, so a part that was deleted and made anew would
    // be noticed.
    const SmartPart* now = s.doc.smartTrack(s.bass);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->id, id);
    EXPECT_EQ(now->seed, p.seed);
    EXPECT_EQ(now->intensity, 4);
    EXPECT_EQ(now->style, kStyleSoul);
    EXPECT_EQ(now->flags, kSmartWholeSong | kSmartIntro | kSmartEnding) << "the drone flag goes";

    // A new part gets the defaults and a seed from its id.
    ASSERT_EQ(setSmartTrack(s.editor, s.guitar, kStyleFolk), kEditDone);
    const SmartPart* fresh = s.doc.smartTrack(s.guitar);
    ASSERT_NE(fresh, nullptr);
    // The product wraps at 32 bits: id 1 gives 0x9e3779b1 and id 2 gives 0x3c6ef362. As the factor
    // is odd, two different ids cannot end up with the same seed.
    EXPECT_EQ(fresh->seed, fresh->id * 0x9e3779b1u);
    EXPECT_EQ(fresh->complexity, 3);
    EXPECT_EQ(fresh->fills, 1);
    EXPECT_EQ(fresh->intensity, 0);
    EXPECT_EQ(fresh->flags, kSmartWholeSong);

    u32 clipId = 0;
    ASSERT_EQ(addSmartClip(s.editor, s.keys, kBar, 3 * kBar, kStyleChant, &clipId), kEditDone);
    const SmartPart* clip = s.doc.smartPart(clipId);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->start, kBar);
    EXPECT_EQ(clip->end, 3 * kBar);
    // No whole-song flag here: a clip part is bounded by its own start and end instead.
    EXPECT_EQ(clip->flags, 0);
    // Starts at a nonzero value so that the check below can tell an id written as 0 by the refused
    // call from one left alone.
    u32 refused = 7;
    EXPECT_EQ(addSmartClip(s.editor, s.keys, 0, 0, kStyleChant, &refused), kEditBadArgument);
    EXPECT_EQ(refused, 0u);
}

TEST(SmartOps, StyleLanes) {
    SmartSong s;
    u32 perc = percussionTrack(s);
    ASSERT_EQ(setSmartTrack(s.editor, perc, kStyleRock), kEditDone);
    const Track& t = s.track(perc);
    // The kit's own rows use up part of the 16, and the style's missing elements get what is left.
    // Rock lists its crash last, so that is the one to go without.
    EXPECT_EQ(t.rowCount, 16) << "lanes are added while there is room";
    // laneOf gives a row index, so 0 is a valid lane and only a negative result means that the
    // element has none.
    for (u8 e : {kElementHiHat, kElementSnare, kElementKick, kElementTomHigh})
        EXPECT_GE(Document::laneOf(t, e), 0) << int(e);
    EXPECT_LT(Document::laneOf(t, kElementCrash), 0) << "no room left for the crash";
}

// The role and the style together decide the new track's name, program, volume and range. The id
// variable is overwritten by each successful call, so the checks after a call concern the track it
// just added.
TEST(SmartOps, NewSmartTracks) {
    SmartSong s;
    u32 id = 0;
    ASSERT_EQ(addSmartTrack(s.editor, kSmartRoleDrums, kStyleRock, &id), kEditDone);
    const Track* drums = s.doc.track(id);
    ASSERT_NE(drums, nullptr);
    EXPECT_STREQ(drums->name, "Drums");
    // In contrast to the percussion kit above, a new drum track has room for the whole rock set
    // checked here, ride and crash included.
    for (u8 e : {kElementHiHat, kElementSnare, kElementKick, kElementRide, kElementCrash})
        EXPECT_GE(Document::laneOf(*drums, e), 0) << int(e);
    ASSERT_NE(s.doc.smartTrack(id), nullptr);
    EXPECT_EQ(s.doc.smartTrack(id)->style, kStyleRock);

    ASSERT_EQ(addSmartTrack(s.editor, kSmartRoleBass, kStylePhonk, &id), kEditDone);
    const Track* eight = s.doc.track(id);
    ASSERT_NE(eight, nullptr);
    EXPECT_STREQ(eight->name, "808");
    // Although the role is bass, this style gets a keys track, so the kind cannot be worked out
    // from the role alone.
    EXPECT_EQ(eight->kind, kKindKeys);
    EXPECT_EQ(eight->program, 38);
    EXPECT_EQ(eight->volume, 92);
    EXPECT_EQ(firstNode(s.doc, id, kProcessorAmp), nullptr) << "no bass tone on the 808";

    ASSERT_EQ(addSmartTrack(s.editor, kSmartRoleBass, kStyleMetal, &id), kEditDone);
    EXPECT_STREQ(s.doc.track(id)->name, "Bass");
    EXPECT_EQ(s.doc.track(id)->volume, 86);
    // The tone arrives as processors on the track, so finding an amp node is enough to show that
    // it was applied along with the track.
    EXPECT_NE(firstNode(s.doc, id, kProcessorAmp), nullptr) << "the Bass Drive amp";

    ASSERT_EQ(addSmartTrack(s.editor, kSmartRoleGuitar, kStyleTravisPicking, &id), kEditDone);
    EXPECT_STREQ(s.doc.track(id)->name, "Guitar");
    EXPECT_EQ(s.doc.track(id)->program, 25);
    EXPECT_EQ(s.doc.track(id)->volume, 84);

    // Same role as before but another style: the program moves from 25 to 30.
    ASSERT_EQ(addSmartTrack(s.editor, kSmartRoleGuitar, kStyleMetal, &id), kEditDone);
    EXPECT_EQ(s.doc.track(id)->program, 30);

    ASSERT_EQ(addSmartTrack(s.editor, kSmartRoleKeys, kStyleStringSection, &id), kEditDone);
    const Track* strings = s.doc.track(id);
    EXPECT_STREQ(strings->name, "Strings");
    EXPECT_EQ(strings->program, 48);
    // The range is stored on the track as its lowest and highest pitch, here 28 and 96.
    EXPECT_EQ(strings->range[0], 28);
    EXPECT_EQ(strings->range[1], 96);

    ASSERT_EQ(addSmartTrack(s.editor, kSmartRoleKeys, kStyleFunkCarioca, &id), kEditDone);
    EXPECT_STREQ(s.doc.track(id)->name, "Cowbell");
    EXPECT_EQ(s.doc.track(id)->program, 81);

    ASSERT_EQ(addSmartTrack(s.editor, kSmartRoleKeys, kStyleReggae, &id), kEditDone);
    EXPECT_STREQ(s.doc.track(id)->name, "Keys");
    EXPECT_EQ(s.doc.track(id)->program, 16);
    EXPECT_EQ(s.doc.track(id)->volume, 90);
    EXPECT_EQ(s.doc.smartTrack(id)->style, kStyleReggae);
}

// A whole-song part written out by the writing half of the conversion, from
// notes made here (the band's realisation fills them in real use).
SmartNote note(i64 start, i64 length, u8 string, u8 fret, u8 pitch, u8 velocity) {
    // Zeroed first, so articulation and swell start out unset; a test that wants them sets them
    // afterwards.
    SmartNote n{};
    n.start = start;
    n.length = length;
    n.string = string;
    n.fret = fret;
    n.pitch = pitch;
    n.velocity = velocity;
    return n;
}

struct Written {
    i64 start;
    i64 length;
    u8 pitch;
};

// Follows the content's note handles in stored order and copies the base fields of each record, so
// index i here matches notes.items[i]. The id must name content in the document, since the lookup
// result is used directly. Starts are relative to the clip.
std::vector<Written> notesOf(const Document& doc, u32 contentId) {
    std::vector<Written> out;
    for (Handle h : doc.content(contentId)->notes) {
        EntityRecord r;
        doc.entities.read(h, &r);
        out.push_back(Written{r.noteBase.start, r.noteBase.length, r.noteBase.pitch});
    }
    return out;
}

// Writes the same part three times and undoes each write, so every run begins from the same hash
// and a step count of 1 means that the run was a single step.
TEST(SmartOps, WritingNotesOut) {
    SmartSong s;
    u32 id = s.part(s.keys, kStyleBallad, kBar, 3 * kBar);
    SmartNote notes[] = {
        note(kBar, 800, 0, 0, 60, 90),          // 800 of a 960 gap: held to the next onset
        note(kBar + 960, 400, 0, 0, 64, 90),    // 400 of 960: kept
        note(kBar + 1920, 960, 0, 0, 67, 90),   // reaches the next onset already
        note(2 * kBar + 3000, 2000, 0, 0, 72, 0x50),  // cut at the range's end
    };
    notes[1].articulation = 0x20;
    notes[2].swell = 1;
    // The span says where the part sounds, while the two ticks passed to writeSmartNotes limit
    // what is converted. A note is cut at whichever end comes first.
    SmartRange span = {kBar, 3 * kBar};
    // A copy, because the second run removes the part from the document while the later calls
    // still have to pass it.
    const SmartPart part = *s.doc.smartPart(id);
    u64 before = s.doc.hash();

    // Over part of its span: the notes there are written, the part stays.
    ASSERT_EQ(smartimpl::writeSmartNotes(s.editor, part, notes, 4, &span, 1, 0, 2 * kBar + 3500, s.keysVoice, true),
              kEditDone);
    ASSERT_EQ(s.steps(), 1u);
    EXPECT_STREQ(s.lastLabel(), "Convert to Notes");
    // The conversion stops at 11180, before the part's end at 11520, so something is left for the
    // part to play.
    ASSERT_NE(s.doc.smartPart(id), nullptr);
    ASSERT_EQ(s.doc.instances.count, 1u);
    const ClipInstance& inst = s.doc.instances.items[0];
    // The clip begins where the span does, at 3840, and not at the requested tick 0.
    EXPECT_EQ(inst.start, kBar);
    // From 3840 up to the requested end at 11180 makes 7340 ticks, which is kBar + 3500.
    EXPECT_EQ(s.doc.content(inst.contentId)->length, kBar + 3500);
    std::vector<Written> got = notesOf(s.doc, inst.contentId);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].length, 960);
    EXPECT_EQ(got[1].length, 400);
    // The next onset is 4920 ticks later, so 960 is far from filling the gap and the legato leaves
    // it alone.
    EXPECT_EQ(got[2].length, 960);
    // Relative to the clip: the note sounds at 10680 and the clip starts at 3840, which leaves
    // 6840.
    EXPECT_EQ(got[3].start, kBar + 3000);
    // It would ring until 12680, but the conversion ends at 11180, 500 ticks after its onset.
    EXPECT_EQ(got[3].length, 500);
    EntityRecord r;
    s.doc.entities.read(s.doc.content(inst.contentId)->notes.items[1], &r);
    EXPECT_EQ(r.articulations.flags, 0x20u);
    s.doc.entities.read(s.doc.content(inst.contentId)->notes.items[2], &r);
    EXPECT_TRUE(r.mask & (1u << kBitNoteMods)) << "the swell became a modifier";
    EXPECT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), before);

    // Over its whole span, without legato: the part goes in the same step.
    ASSERT_EQ(smartimpl::writeSmartNotes(s.editor, part, notes, 4, &span, 1, 0, 10 * kBar, 0, false), kEditDone);
    EXPECT_EQ(s.doc.smartPart(id), nullptr);
    ASSERT_EQ(s.steps(), 1u);
    EXPECT_EQ(s.doc.voices.count, 5u) << "a new voice for the clip";
    got = notesOf(s.doc, s.doc.instances.items[0].contentId);
    ASSERT_EQ(got.size(), 4u);
    // With legato off, the 800 is kept although the same note was stretched to 960 in the first
    // run.
    EXPECT_EQ(got[0].length, 800);
    // Now the span's end at 11520 is the limit, and 11520 - 10680 = 840.
    EXPECT_EQ(got[3].length, 840) << "cut at the end of the span";
    EXPECT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), before);

    // A note the track cannot take stops the writing; what was written stays
    // in the one step.
    SmartNote bad[] = {note(kBar, 100, 0, 0, 60, 90), note(kBar + 200, 100, 0, 0, 200, 90)};
    // Pitch 60 is written and pitch 200 is refused. Unlike the refusals in the tables above, this
    // error can leave a changed song and a recorded step behind, so a caller has to undo to get
    // the old song back.
    EXPECT_EQ(smartimpl::writeSmartNotes(s.editor, part, bad, 2, &span, 1, 0, 10 * kBar, s.keysVoice, false),
              kEditBadArgument);
    ASSERT_NE(s.doc.smartPart(id), nullptr) << "the part stays when writing failed";
    EXPECT_EQ(notesOf(s.doc, s.doc.instances.items[0].contentId).size(), 1u);
    EXPECT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), before);
}

// On drums the string field carries the lane, and both it and the fret must come through
// unchanged.
TEST(SmartOps, DrumAndFrettedNotesKeepStringsAndLanes) {
    SmartSong s;
    u32 id = s.part(s.drums, kStyleRock, 0, kBar);
    SmartNote notes[] = {note(0, 100, 7, 0, 36, 110), note(480, 400, 3, 0, 38, 90), note(960, 10, 2, 1, 46, 80)};
    SmartRange span = {0, kBar};
    ASSERT_EQ(smartimpl::writeSmartNotes(s.editor, *s.doc.smartPart(id), notes, 3, &span, 1, 0, kBar, 0, true),
              kEditDone);
    // The conversion reaches the end of the part's one bar, so the part is removed.
    EXPECT_EQ(s.doc.smartPart(id), nullptr);
    const DocContent* c = s.doc.content(s.doc.instances.items[0].contentId);
    ASSERT_EQ(c->notes.count, 3u);
    EntityRecord r;
    s.doc.entities.read(c->notes.items[1], &r);
    EXPECT_EQ(r.stringFret.string, 3);
    // Legato was requested, and 400 of a 480 gap is the same proportion as the 800 of 960 that was
    // stretched on keys. The track being drums is what keeps the length.
    EXPECT_EQ(r.noteBase.length, 400) << "no legato on drums";
    s.doc.entities.read(c->notes.items[2], &r);
    EXPECT_EQ(r.stringFret.fret, 1);
}

// Covers two track parts and a clip part, going through the archive bytes and into a second
// document.
TEST(SmartOps, SavedAndReopenedWithEveryPart) {
    SmartSong s;
    ASSERT_EQ(setSmartTrack(s.editor, s.drums, kStyleFunkCarioca), kEditDone);
    ASSERT_EQ(setSmartTrack(s.editor, s.keys, kStyleAmbient), kEditDone);
    u32 clip = 0;
    ASSERT_EQ(addSmartClip(s.editor, s.guitar, kBar, 5 * kBar, kStyleTravisPicking, &clip), kEditDone);
    // The fields are moved away from zero or from their defaults (fills 1, intensity 0), so a
    // field missing from the file would come back different.
    SmartPart p = *s.doc.smartPart(clip);
    p.intensity = 5;
    p.density = 2;
    p.feel = 2;
    p.fills = 3;
    p.pitchRegister = 4;
    p.lowest = 50;
    p.highest = 70;
    p.flags = kSmartIntro | kSmartEnding | kSmartDrone;
    ASSERT_EQ(setSmartPart(s.editor, p), kEditDone);

    void* bytes = nullptr;
    u64 size = 0;
    ASSERT_TRUE(saveProject(s.doc, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &size));
    Document back{};
    back.init(nullptr);
    ProjectExtras extras{};
    extras.init(nullptr);
    EXPECT_EQ(openProject(bytes, size, &back, &extras), kOpenLoaded);
    // Released before the comparisons, so the reopened document has to hold its own data rather
    // than point into the archive.
    archiveFree(nullptr, bytes);
    // With equal counts, finding every source part by id below also rules out extra parts in the
    // reopened song.
    ASSERT_EQ(back.smartParts.count, s.doc.smartParts.count);
    for (const SmartPart& part : s.doc.smartParts) {
        const SmartPart* got = back.smartPart(part.id);
        ASSERT_NE(got, nullptr) << part.id;
        // Compares raw bytes, so the reserved bytes have to survive as well as the named fields.
        EXPECT_EQ(std::memcmp(got, &part, sizeof part), 0) << "part " << part.id;
    }
    // Extends the comparison from the parts to the rest of what the document hash covers.
    EXPECT_EQ(back.hash(), s.doc.hash());
    extras.destroy();
    back.destroy();
}

}  // namespace
}  // namespace vx
