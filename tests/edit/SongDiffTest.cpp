#include "core/edit/SongDiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/edit/BarOps.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/SameRows.h"
#include "core/model/Tables.h"
#include "tests/edit/DiffFixture.h"
#include "tests/edit/RandomSong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::DiffSong;

// The fixture song as "before" and a copy of it as "after".
struct Pair {
    DiffSong song;
    Document after{};
    SongDiff diff{};

    Pair() {
        EXPECT_TRUE(test::copyDocument(song.doc, &after));
        diff.init(nullptr);
    }
    ~Pair() {
        diff.destroy();
        after.destroy();
    }
    std::string run() {
        diffDocuments(song.doc, after, nullptr, &diff);
        return test::renderDiff(diff, song.doc, after);
    }
};

TEST(SongDiffTest, CopiesDifferNowhere) {
    Pair p;
    EXPECT_EQ(p.run(), "");
    EXPECT_EQ(p.diff.beforeRecords.count, p.song.doc.entities.pool.liveCount);
    EXPECT_EQ(p.diff.afterRecords.count, p.diff.beforeRecords.count);
}

TEST(SongDiffTest, SameEntitiesUnderOtherHandlesDifferNowhere) {
    // The same notes written in another order and after a deleted one take
    // other slots; only their bytes count.
    DiffSong a;
    DiffSong b;
    Document& doc = b.doc;
    EntityRecord r3 = test::readEntity(doc, b.g3);
    EntityRecord r5 = test::readEntity(doc, b.g5);
    doc.writeEntity(b.g3, nullptr, nullptr);
    doc.writeEntity(b.g5, nullptr, nullptr);
    Handle spare = test::addEntity(doc, test::keysNote(b.keysClip, 0, 40));
    test::addEntity(doc, r5);
    test::addEntity(doc, r3);
    doc.writeEntity(spare, nullptr, nullptr);
    SongDiff diff;
    diff.init(nullptr);
    diffDocuments(a.doc, b.doc, nullptr, &diff);
    EXPECT_EQ(test::renderDiff(diff, a.doc, b.doc), "");
    diff.destroy();
}

struct DescribeCase {
    const char* name;
    void (*edit)(DiffSong& song, Document& after);
    const char* expected;
};

void setTempo(Document& doc, i64 tick, f64 bpm) {
    TempoRow row{};
    row.tick = tick;
    row.bpm = bpm;
    doc.writeRow(kTableTempo, u32(tick), &row, nullptr, nullptr, kNoRowIndex);
}

void setMeter(Document& doc, u32 bar, u8 numerator, u8 denominator) {
    MeterEvent row{};
    row.bar = bar;
    row.numerator = numerator;
    row.denominator = denominator;
    doc.writeRow(kTableMeter, bar, &row, nullptr, nullptr, kNoRowIndex);
}

const DescribeCase kDescribeCases[] = {
    {"fret 3 to 5",
     [](DiffSong& s, Document& d) { test::editEntity(d, s.g3, [](EntityRecord& r) { r.stringFret.fret = 5; }); },
     "changed s1 t0 Guitar bar 2 | Note | fret 3 → 5\n"},
    {"longer",
     [](DiffSong& s, Document& d) { test::editEntity(d, s.g3, [](EntityRecord& r) { r.noteBase.length = 480; }); },
     "changed s1 t0 Guitar bar 2 | Note | longer\n"},
    {"longer and softer: the first rule wins",
     [](DiffSong& s, Document& d) {
         test::editEntity(d, s.c4, [](EntityRecord& r) {
             r.noteBase.length = 480;
             r.noteBase.velocity = 90;
         });
     },
     "changed s1 t0 Piano bar 0 | Note | longer\n"},
    {"velocity",
     [](DiffSong& s, Document& d) { test::editEntity(d, s.c4, [](EntityRecord& r) { r.noteBase.velocity = 90; }); },
     "changed s1 t0 Piano bar 0 | Note | velocity 100 → 90\n"},
    {"moved to another string: removed and added",
     [](DiffSong& s, Document& d) {
         test::editEntity(d, s.g3, [](EntityRecord& r) {
             r.stringFret.string = 2;
             r.noteBase.pitch = 58;
         });
     },
     "added s1 t0 Guitar bar 2 | Note | added · string 3, fret 3\n"
     "removed s1 t0 Guitar bar 2 | Note | removed · string 1, fret 3\n"},
    {"keys pitch: removed and added",
     [](DiffSong& s, Document& d) { test::editEntity(d, s.c4, [](EntityRecord& r) { r.noteBase.pitch = 61; }); },
     "added s1 t0 Piano bar 0 | Note | added · C♯4\n"
     "removed s1 t0 Piano bar 0 | Note | removed · C4\n"},
    {"chord renamed",
     [](DiffSong& s, Document& d) {
         test::editEntity(d, s.chord, [](EntityRecord& r) { std::strcpy(r.chord.name, "G7"); });
     },
     "changed s2 t0 Chords bar 0 | Chord G7 | G → G7\n"},
    {"automation point added",
     [](DiffSong& s, Document& d) { test::addEntity(d, test::point(s.ccClip, 960, 10)); },
     "added s3 t0 - bar 0 | Automation point | added\n"},
    {"track renamed and louder: only the name",
     [](DiffSong& s, Document& d) {
         test::editRow<Track>(d, kTableTracks, s.guitar, [](Track& t) {
             std::strcpy(t.name, "Lead");
             t.volume = 120;
         });
     },
     "changed s4 t1 Lead bar 0 | Track “Lead” | renamed from “Guitar”\n"},
    {"track volume",
     [](DiffSong& s, Document& d) { test::editRow<Track>(d, kTableTracks, s.guitar, [](Track& t) { t.volume = 110; }); },
     "changed s4 t1 Guitar bar 0 | Track “Guitar” | volume 100 → 110\n"},
    {"track pan",
     [](DiffSong& s, Document& d) { test::editRow<Track>(d, kTableTracks, s.guitar, [](Track& t) { t.pan = -10; }); },
     "changed s4 t1 Guitar bar 0 | Track “Guitar” | pan 0 → -10\n"},
    {"track muted",
     [](DiffSong& s, Document& d) {
         test::editRow<Track>(d, kTableTracks, s.keys, [](Track& t) { t.flags |= kTrackMuted; });
     },
     "changed s4 t1 Piano bar 0 | Track “Piano” | mute or solo changed\n"},
    {"long track name shortened to 40 characters",
     [](DiffSong& s, Document& d) {
         test::editRow<Track>(d, kTableTracks, s.audio, [](Track& t) {
             std::strcpy(t.name, "012345678901234567890123456789012345678é̃xyz");
         });
     },
     "changed s4 t1 012345678901234567890123456789012345678é̃xyz bar 0 | "
     "Track “012345678901234567890123456789012345678é̃” | renamed from “Audio”\n"},
    {"tempo added at 96.4 bpm",
     [](DiffSong&, Document& d) { setTempo(d, 4 * 3840, 96.4); },
     "added s4 t5 - bar 4 | Tempo | added · 96 BPM\n"},
    {"tempo changed",
     [](DiffSong&, Document& d) { setTempo(d, 0, 90); },
     "changed s4 t5 - bar 0 | Tempo | 120 → 90 BPM\n"},
    {"meter added at bar 12",
     [](DiffSong&, Document& d) { setMeter(d, 12, 3, 4); },
     "added s4 t6 - bar 12 | Time signature | added · 3/4\n"},
    {"meter changed",
     [](DiffSong&, Document& d) { setMeter(d, 0, 6, 8); },
     "changed s4 t6 - bar 0 | Time signature | 4/4 → 6/8\n"},
    {"marker renamed",
     [](DiffSong& s, Document& d) {
         test::editRow<Marker>(d, kTableMarkers, s.marker, [](Marker& m) { std::strcpy(m.name, "Chorus"); });
     },
     "changed s4 t10 - bar 0 | Marker “Chorus” | renamed from “Verse”\n"},
    {"marker moved",
     [](DiffSong& s, Document& d) {
         test::editRow<Marker>(d, kTableMarkers, s.marker, [](Marker& m) { m.tick = 3 * 3840 + 1; });
     },
     "changed s4 t10 - bar 3 | Marker “Verse” | moved\n"},
    {"clip moved",
     [](DiffSong& s, Document& d) {
         test::editRow<ClipInstance>(d, kTableInstances, s.guitarPlace, [](ClipInstance& c) { c.start = 5 * 3840; });
     },
     "changed s4 t4 Guitar bar 5 | Clip | moved\n"},
    {"clip given a span",
     [](DiffSong& s, Document& d) {
         test::editRow<ClipInstance>(d, kTableInstances, s.keysPlace, [](ClipInstance& c) { c.span = 960; });
     },
     "changed s4 t4 Piano bar 0 | Clip | longer\n"},
    {"key signature added",
     [](DiffSong&, Document& d) {
         KeyEvent k{};
         k.bar = 7;
         k.fifths = 2;
         d.writeRow(kTableKeys, 7, &k, nullptr, nullptr, kNoRowIndex);
     },
     "added s4 t13 - bar 7 | Key signature | added\n"},
    {"voice added",
     [](DiffSong& s, Document& d) {
         Voice extra{d.newId(), s.audio};
         d.writeRow(kTableVoices, extra.id, &extra, nullptr, nullptr, kNoRowIndex);
     },
     "added s4 t2 Audio bar 0 | Voice | added\n"},
};

TEST(SongDiffTest, DescribesEachKindOfChange) {
    for (const DescribeCase& c : kDescribeCases) {
        Pair p;
        c.edit(p.song, p.after);
        std::string got = p.run();
        EXPECT_EQ(got, c.expected) << "case: " << c.name;
    }
}

TEST(SongDiffTest, RowsFirstThenEntitiesByBarAndTrack) {
    Pair p;
    Document& d = p.after;
    // Entities: a guitar note removed (bar 2), a keys note added at bar 1, a
    // keys note changed (bar 0), a guitar note added at the removed one's bar.
    d.writeEntity(p.song.g5, nullptr, nullptr);
    test::addEntity(d, test::keysNote(p.song.keysClip, 3840, 64));
    test::editEntity(d, p.song.c4, [](EntityRecord& r) { r.noteBase.velocity = 50; });
    test::addEntity(d, test::fretted(p.song.guitarClip, 960, 3, 2));
    // Rows: a marker moved, a tempo added and a meter added; tables 5 and 6
    // come before 10 whatever order they were written in.
    test::editRow<Marker>(d, kTableMarkers, p.song.marker, [](Marker& m) { m.tick = 960; });
    setMeter(d, 3, 3, 4);
    setTempo(d, 3840, 100);
    EXPECT_EQ(p.run(),
              "added s4 t5 - bar 1 | Tempo | added · 100 BPM\n"
              "added s4 t6 - bar 3 | Time signature | added · 3/4\n"
              "changed s4 t10 - bar 0 | Marker “Verse” | moved\n"
              "changed s1 t0 Piano bar 0 | Note | velocity 100 → 50\n"
              "added s1 t0 Piano bar 1 | Note | added · E4\n"
              "added s1 t0 Guitar bar 2 | Note | added · string 4, fret 2\n"
              "removed s1 t0 Guitar bar 2 | Note | removed · string 2, fret 5\n");
}

TEST(SongDiffTest, SlurOnRecreatedNotesIsNoChange) {
    DiffSong song;
    Slur slur{};
    slur.id = song.doc.newId();
    slur.contentId = song.guitarClip;
    slur.from = song.g3;
    slur.to = song.g5;
    song.doc.writeRow(kTableSlurs, slur.id, &slur, nullptr, nullptr, kNoRowIndex);
    Document after;
    ASSERT_TRUE(test::copyDocument(song.doc, &after));
    // Delete both notes and write them again: they come back under new handles
    // and the slur follows them.
    EntityRecord a = test::readEntity(after, song.g3);
    EntityRecord b = test::readEntity(after, song.g5);
    after.writeRow(kTableSlurs, slur.id, nullptr, nullptr, nullptr, kNoRowIndex);
    after.writeEntity(song.g3, nullptr, nullptr);
    after.writeEntity(song.g5, nullptr, nullptr);
    Slur moved = slur;
    moved.from = test::addEntity(after, a);
    moved.to = test::addEntity(after, b);
    after.writeRow(kTableSlurs, slur.id, &moved, nullptr, nullptr, kNoRowIndex);

    SongDiff diff;
    diff.init(nullptr);
    diffDocuments(song.doc, after, nullptr, &diff);
    EXPECT_EQ(test::renderDiff(diff, song.doc, after), "");

    // Moved to another note, the slur is a change.
    moved.to = test::addEntity(after, test::fretted(song.guitarClip, 960, 0, 7));
    after.writeRow(kTableSlurs, slur.id, &moved, nullptr, nullptr, kNoRowIndex);
    diffDocuments(song.doc, after, nullptr, &diff);
    EXPECT_EQ(test::renderDiff(diff, song.doc, after),
              "changed s4 t26 - bar 0 | Slur | changed\n"
              "added s1 t0 Guitar bar 2 | Note | added · string 1, fret 7\n");
    diff.destroy();
    after.destroy();
}

// Stores note g5 of `after` (a copy of `song`) again in a new guitar clip
// placed at `placeAt`: `copies` times, louder when `velocity` is not 0, the
// original taken out with `removeOriginal`.
void storeAgain(DiffSong& song, Document& after, i64 placeAt, bool removeOriginal, u32 copies, u8 velocity) {
    EntityRecord g5 = test::readEntity(after, song.g5);
    if (removeOriginal) after.writeEntity(song.g5, nullptr, nullptr);
    u32 content = after.addClipContent(song.guitar, 3840);
    after.addClipInstance(song.guitarVoice, content, placeAt);
    g5.noteClip.contentId = content;
    g5.noteBase.start = 0;
    if (velocity) g5.noteBase.velocity = velocity;
    for (u32 i = 0; i < copies; ++i) test::addEntity(after, g5);
}

// The note changes from `before` to `after`, and how many of them are flagged
// restored.
void countNoteChanges(const Document& before, const Document& after, u32* notes, u32* restored) {
    SongDiff diff;
    diff.init(nullptr);
    diffDocuments(before, after, nullptr, &diff);
    for (const DiffChange& d : diff.changes) {
        if (d.subject != kSubjectNote) continue;
        ++*notes;
        *restored += d.restored;
    }
    diff.destroy();
}

TEST(SongDiffTest, NotesStoredAgainWhereTheySoundAreFlaggedRestored) {
    // A clip split stores the notes after the cut again in a new clip that
    // starts where they sounded: a listener hears no note change, so such
    // changes are flagged; a note that really changed on the way is not.
    struct Case {
        const char* name;
        i64 placeAt;      // where the new clip starts, in ticks of the song
        u8 velocity;      // the note written again; 0 keeps its velocity
        bool restored;
    };
    const Case cases[] = {
        {"same place, same note", 2 * 3840 + 480, 0, true},
        {"same place, louder", 2 * 3840 + 480, 127, false},
        {"a beat later", 2 * 3840 + 960, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiffSong song;
        Document after;
        ASSERT_TRUE(test::copyDocument(song.doc, &after));
        storeAgain(song, after, c.placeAt, true, 1, c.velocity);

        u32 notes = 0, restored = 0;
        countNoteChanges(song.doc, after, &notes, &restored);
        EXPECT_EQ(notes, 2u);  // removed from the old clip, added to the new
        EXPECT_EQ(restored, c.restored ? 2u : 0u);
        after.destroy();
    }
}

// A note stored again in a long clip that begins well before it still
// restores the one taken out, with short clips around it on the same track
// that end before the note or begin after it.
TEST(SongDiffTest, NoteStoredAgainInALongClipAmongShortOnesIsRestored) {
    DiffSong song;
    Document after;
    ASSERT_TRUE(test::copyDocument(song.doc, &after));
    EntityRecord g5 = test::readEntity(after, song.g5);
    const i64 sounds = 2 * 3840 + 480;
    after.writeEntity(song.g5, nullptr, nullptr);
    // Short clips: one ends before the note, one begins after it.
    for (i64 placeAt : {i64(3840), i64(2 * 3840 + 960)}) {
        u32 shortClip = after.addClipContent(song.guitar, 3840);
        after.addClipInstance(song.guitarVoice, shortClip, placeAt);
        for (i64 start : {i64(0), i64(240)}) test::addEntity(after, test::fretted(shortClip, start, 2, 3));
    }
    u32 longClip = after.addClipContent(song.guitar, 6 * 3840);
    after.addClipInstance(song.guitarVoice, longClip, 0);
    test::addEntity(after, test::fretted(longClip, 0, 0, 1));
    EntityRecord again = g5;
    again.noteClip.contentId = longClip;
    again.noteBase.start = sounds;
    test::addEntity(after, again);
    test::addEntity(after, test::fretted(longClip, 5 * 3840, 0, 1));

    u32 notes = 0, restored = 0;
    countNoteChanges(song.doc, after, &notes, &restored);
    EXPECT_EQ(notes, 8u);
    EXPECT_EQ(restored, 2u);
    after.destroy();
}

// Each note of the other song stands for one stored again: a sound the other
// song has once restores one of three copies, and a note that stays where it
// was restores a copy laid over it in another clip.
TEST(SongDiffTest, EachNoteOfTheOtherSongRestoresOne) {
    struct Case {
        const char* name;
        bool removeOriginal;  // g5 leaves its clip
        u32 copies;           // copies of g5 written into a new clip where it sounds
        u32 notes, restored;
    };
    const Case cases[] = {
        {"moved, three copies", true, 3, 4, 2},
        {"moved, one copy", true, 1, 2, 2},
        {"kept, one copy over it", false, 1, 1, 1},
        {"kept, two copies over it", false, 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiffSong song;
        Document after;
        ASSERT_TRUE(test::copyDocument(song.doc, &after));
        storeAgain(song, after, 2 * 3840 + 480, c.removeOriginal, c.copies, 0);

        u32 notes = 0, restored = 0;
        countNoteChanges(song.doc, after, &notes, &restored);
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(restored, c.restored);
        after.destroy();
    }
}

// What a change says, without the records it names.
std::vector<std::string> sayings(const SongDiff& diff) {
    std::vector<std::string> out;
    for (const DiffChange& c : diff.changes)
        out.push_back(std::to_string(c.what) + " " + std::to_string(c.subject) + " " + std::to_string(c.table) + " " +
                      std::to_string(c.key) + " " + std::to_string(c.track) + " " + std::to_string(c.bar) + " " +
                      std::to_string(c.restored));
    std::sort(out.begin(), out.end());
    return out;
}

// Forty random edits, then one note stacked three times alike (twins, which
// the quick comparisons must not leave out).
void editWithTwins(test::RandomSong& song, std::mt19937& rng) {
    for (u32 step = 0; step < 40; ++step) song.edit(rng);
    std::vector<Handle> notes = song.notes();
    if (notes.empty()) return;
    EntityRecord twin = test::readEntity(song.doc, notes[rng() % notes.size()]);
    test::addEntity(song.doc, twin);
    test::addEntity(song.doc, twin);
}

// The comparison that leaves out what both songs hold alike says what the
// whole one says, after random edits and undos, with notes stacked three
// times alike (twins, which the quick path must not leave out).
TEST(SongDiffTest, ChangedEntitiesSayWhatTheWholeDiffSays) {
    for (u32 seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        test::RandomSong song;
        editWithTwins(song, rng);
        Document before;
        ASSERT_TRUE(test::copyDocument(song.doc, &before));
        SongDiff whole, lean;
        whole.init(nullptr);
        lean.init(nullptr);
        for (u32 step = 0; step < 30; ++step) {
            if (rng() % 6 == 0) {
                song.editor.undo();
            } else {
                song.edit(rng);
            }
            diffDocuments(before, song.doc, nullptr, &whole);
            diffChangedEntities(before, song.doc, nullptr, &lean);
            ASSERT_EQ(sayings(lean), sayings(whole)) << "step " << step;
            ASSERT_LE(lean.afterRecords.count, whole.afterRecords.count);
        }
        whole.destroy();
        lean.destroy();
        before.destroy();
    }
}

// Every change in order, with the bytes of the records it names.
std::vector<std::string> changesWithRecords(const SongDiff& diff) {
    std::vector<std::string> out;
    for (const DiffChange& c : diff.changes) {
        std::string line = std::to_string(c.what) + " " + std::to_string(c.subject) + " " + std::to_string(c.table) +
                           " " + std::to_string(c.key) + " " + std::to_string(c.track) + " " +
                           std::to_string(c.bar) + " " + std::to_string(c.restored);
        for (const EntityRecord* r : {c.beforeRecord >= 0 ? &diff.beforeRecords[u32(c.beforeRecord)] : nullptr,
                                      c.afterRecord >= 0 ? &diff.afterRecords[u32(c.afterRecord)] : nullptr})
            line += r ? " " + std::string(reinterpret_cast<const char*>(r), sizeof *r) : std::string(" -");
        out.push_back(line);
    }
    return out;
}

// A song that journals its writes from the moment a copy was taken differs
// from the copy only in the journalled slots: comparing those (and their
// twins) gives the whole comparison's changes in its order, naming the same
// records, and tells equal content as the fingerprints do. Random edits and
// undos, capo changes that re-pitch notes in place, notes stacked alike.
TEST(SongDiffTest, JournalledSlotsGiveTheWholeDiff) {
    for (u32 seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 7919);
        test::RandomSong song;
        editWithTwins(song, rng);
        Document before;
        ASSERT_TRUE(test::copyDocument(song.doc, &before));
        song.doc.entities.startJournal();
        SongDiff whole, lean;
        whole.init(nullptr);
        lean.init(nullptr);
        bool sawSame = false, sawOther = false;
        for (u32 step = 0; step < 30; ++step) {
            if (rng() % 4 == 0) {
                song.editor.undo();
            } else {
                song.edit(rng);
            }
            const Array<u32>& written = song.doc.entities.written;
            diffDocuments(before, song.doc, nullptr, &whole);
            ASSERT_TRUE(diffDocumentsAt(before, song.doc, written.items, written.count, nullptr, &lean));
            ASSERT_EQ(changesWithRecords(lean), changesWithRecords(whole)) << "step " << step;
            ASSERT_LE(lean.afterRecords.count, whole.afterRecords.count);
            bool same = before.contentFingerprint() == song.doc.contentFingerprint();
            (same ? sawSame : sawOther) = true;
            ASSERT_EQ(before.sameContentAt(song.doc, written.items, written.count), same) << "step " << step;
        }
        EXPECT_TRUE(sawOther);
        song.doc.entities.stopJournal();
        EXPECT_EQ(song.doc.entities.written.count, 0u);
        whole.destroy();
        lean.destroy();
        before.destroy();
    }
}

// The changes of `diff` placed in `bars` (all when empty), each as its kind,
// track, bar and restored flag, sorted.
std::vector<std::string> changesIn(const SongDiff& diff, const std::vector<u32>& bars) {
    std::vector<std::string> out;
    for (const DiffChange& c : diff.changes) {
        if (c.subject == kSubjectRow || !std::binary_search(bars.begin(), bars.end(), c.bar)) continue;
        out.push_back(std::to_string(c.what) + " " + std::to_string(c.subject) + " " + std::to_string(c.track) + " " +
                      std::to_string(c.bar) + " " + std::to_string(c.restored));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// While the clips stay where they are, comparing the written slots of some
// bars gives the whole comparison's changes in those bars, whatever the
// notes did: changed, moved within and across bars, deleted, stored in
// another clip, stacked alike; entityBars places each entity where the
// whole comparison places its change.
TEST(SongDiffTest, BarsComparedAloneGiveTheWholeDiffsChangesInThem) {
    for (u32 seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 104729);
        test::RandomSong song;
        editWithTwins(song, rng);
        Document before;
        ASSERT_TRUE(test::copyDocument(song.doc, &before));
        song.doc.entities.startJournal();
        BarPlaces* places = createBarPlaces(nullptr);
        ASSERT_NE(places, nullptr);
        SongDiff whole, part;
        whole.init(nullptr);
        part.init(nullptr);
        u32 compared = 0;
        for (u32 step = 0; step < 40; ++step) {
            std::vector<Handle> notes = song.notes();
            Handle h = notes.empty() ? kNullHandle : notes[rng() % notes.size()];
            u32 kind = rng() % 6;
            if (kind == 0 || isNull(h)) {
                const ClipInstance* clip = song.doc.instance(song.clips[rng() % song.clips.size()]);
                if (clip) addNote(song.editor, clip->contentId, i64(rng() % 16) * 480, 480, u8(rng() % 6),
                                  int(rng() % 13), u8(40 + rng() % 80), nullptr);
            } else if (kind == 1) {
                setVelocity(song.editor, h, int(1 + rng() % 127));
            } else if (kind == 2) {
                deleteNote(song.editor, h);
            } else if (kind == 3) {
                moveNote(song.editor, h, i64(rng() % 16) * 480);
            } else if (kind == 4) {
                const ClipInstance* clip = song.doc.instance(song.clips[rng() % song.clips.size()]);
                if (clip) test::editEntity(song.doc, h, [&](EntityRecord& r) { r.noteClip.contentId = clip->contentId; });
            } else {
                test::addEntity(song.doc, test::readEntity(song.doc, h));
            }
            std::vector<u32> written(song.doc.entities.written.items,
                                     song.doc.entities.written.items + song.doc.entities.written.count);
            std::sort(written.begin(), written.end());
            written.erase(std::unique(written.begin(), written.end()), written.end());
            std::vector<u32> beforeBars(written.size()), afterBars(written.size());
            entityBars(before, places, written.data(), u32(written.size()), beforeBars.data());
            entityBars(song.doc, places, written.data(), u32(written.size()), afterBars.data());
            diffDocuments(before, song.doc, nullptr, &whole);
            // Every bar of a written entity, and a random half of them.
            std::vector<u32> all, some;
            for (const std::vector<u32>* bars : {&beforeBars, &afterBars})
                for (u32 bar : *bars) {
                    ASSERT_NE(bar, kAnyBar);
                    if (bar != kNoBar) all.push_back(bar);
                }
            std::sort(all.begin(), all.end());
            all.erase(std::unique(all.begin(), all.end()), all.end());
            for (u32 bar : all)
                if (rng() % 2) some.push_back(bar);
            std::vector<std::string> everyChange = changesIn(whole, all);
            ASSERT_EQ(everyChange.size(), whole.changes.count) << "step " << step;
            std::vector<u32> slots;
            for (u32 i = 0; i < written.size(); ++i)
                if (std::binary_search(some.begin(), some.end(), beforeBars[i]) ||
                    std::binary_search(some.begin(), some.end(), afterBars[i]))
                    slots.push_back(written[i]);
            ASSERT_TRUE(diffBarsAt(before, song.doc, places, slots.data(), u32(slots.size()), some.data(),
                                   u32(some.size()), nullptr, &part, 0));
            ASSERT_EQ(changesIn(part, some), changesIn(whole, some)) << "step " << step;
            ASSERT_EQ(changesIn(part, all).size(), part.changes.count) << "step " << step;
            compared += !some.empty();
        }
        EXPECT_GT(compared, 20u);
        song.doc.entities.stopJournal();
        whole.destroy();
        part.destroy();
        destroyBarPlaces(places);
        before.destroy();
    }
}

// A slot without an entity has no bar; an entity that is not a note or a
// chord symbol of a clip (an automation point) may be weighed against one
// anywhere.
TEST(SongDiffTest, EntityBarsOfEmptySlotsAndOtherEntities) {
    DiffSong song;
    BarPlaces* places = createBarPlaces(nullptr);
    const u32 slots[] = {song.g3.index, song.chord.index, song.pointH.index, song.doc.entities.pool.slotCount() + 5};
    u32 bars[4] = {};
    entityBars(song.doc, places, slots, 4, bars);
    EXPECT_LT(bars[0], kAnyBar);
    EXPECT_LT(bars[1], kAnyBar);
    EXPECT_EQ(bars[2], kAnyBar);
    EXPECT_EQ(bars[3], kNoBar);
    destroyBarPlaces(places);
    destroyBarPlaces(nullptr);
}

// The journal lists each slot made, written, re-pitched in place or deleted,
// and nothing while it is off.
TEST(SongDiffTest, JournalListsEveryWrittenSlot) {
    DiffSong song;
    EntityStore& store = song.doc.entities;
    test::editEntity(song.doc, song.g3, [](EntityRecord& r) { r.noteBase.velocity = 90; });
    EXPECT_EQ(store.written.count, 0u);
    store.startJournal();
    test::editEntity(song.doc, song.g5, [](EntityRecord& r) { r.noteBase.velocity = 91; });
    Handle added = test::addEntity(song.doc, test::keysNote(song.keysClip, 0, 30));
    song.doc.writeEntity(song.c4, nullptr, nullptr);
    std::vector<u32> slots(store.written.items, store.written.items + store.written.count);
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    std::vector<u32> expected = {song.g5.index, added.index, song.c4.index};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(slots, expected);
    store.stopJournal();
    EXPECT_FALSE(store.journaling);
}

TEST(SongDiffTest, CutsTextsToTheirBuffers) {
    Pair p;
    test::editRow<Track>(p.after, kTableTracks, p.song.guitar, [](Track& t) { std::strcpy(t.name, "Lead"); });
    diffDocuments(p.song.doc, p.after, nullptr, &p.diff);
    ASSERT_EQ(p.diff.changes.count, 1u);
    char title[9];
    char detail[4];
    describeChange(p.diff, p.diff.changes[0], p.song.doc, p.after, title, sizeof title, detail, sizeof detail);
    EXPECT_STREQ(title, "Track ");  // the opening quote does not fit whole
    EXPECT_STREQ(detail, "ren");
}

// --- Placing entities: what a naive walk over the whole song says -----------------------

// Three guitar tracks edited at random: clips added, placed again as linked
// copies (one content sounding in several places), moved; notes added,
// moved, deleted, made louder, and stored again in another clip of their
// track where they sound; some steps taken back.
struct TrackedSong {
    Document doc;
    Editor editor;
    std::vector<u32> voices;
    std::vector<u32> clips;  // instance ids

    TrackedSong() {
        doc.init(nullptr);
        editor.init(&doc);
        for (u32 t = 0; t < 3; ++t) {
            u32 track = 0;
            addTrack(editor, "Guitar", kTuningStandard, &track);
            for (const Voice& v : doc.voices)
                if (v.trackId == track) {
                    voices.push_back(v.id);
                    break;
                }
        }
    }
    ~TrackedSong() {
        editor.destroy();
        doc.destroy();
    }
    std::vector<Handle> notes() const {
        std::vector<Handle> out;
        for (const DocContent& c : doc.contents)
            for (const Handle& h : c.notes) out.push_back(h);
        return out;
    }
    void edit(std::mt19937& rng) {
        std::vector<Handle> living = notes();
        u32 kind = rng() % 12;
        if (clips.empty() || kind == 0) {
            u32 inst = 0;
            if (addClip(editor, voices[rng() % voices.size()], i64(rng() % 12) * 3840, 2 * 3840, &inst) == kEditDone)
                clips.push_back(inst);
            return;
        }
        u32 pick = clips[rng() % clips.size()];
        const ClipInstance* clip = doc.instance(pick);
        if (!clip) return;
        if (kind == 1) {
            u32 inst = 0;
            if (duplicateClip(editor, pick, i64(rng() % 12) * 3840, true, &inst) == kEditDone) clips.push_back(inst);
            return;
        }
        if (kind == 2) {
            moveClip(editor, pick, i64(rng() % 12) * 3840, 0);
            return;
        }
        if (kind <= 5 || living.empty()) {
            addNote(editor, clip->contentId, i64(rng() % 16) * 480, 480, u8(rng() % 6), int(rng() % 13),
                    u8(40 + rng() % 80), nullptr);
            return;
        }
        Handle h = living[rng() % living.size()];
        switch (kind) {
            case 6: setVelocity(editor, h, int(1 + rng() % 127)); break;
            case 7: deleteNote(editor, h); break;
            case 8: moveNote(editor, h, i64(rng() % 16) * 240); break;
            case 9: editor.undo(); break;
            default: storeAgain(h); break;
        }
    }
    // The note deleted and written again, alike, into another clip of its
    // track that sounds where it did (when there is one).
    void storeAgain(Handle h) {
        EntityRecord r = test::readEntity(doc, h);
        i64 at = 0;
        if (!firstStart(r.noteClip.contentId, &at)) return;
        at += r.noteBase.start;
        const DocContent* mine = doc.content(r.noteClip.contentId);
        for (const DocContent& c : doc.contents) {
            i64 start = 0;
            if (c.id == mine->id || c.trackId != mine->trackId || !firstStart(c.id, &start)) continue;
            if (at < start || at >= start + c.length) continue;
            EntityRecord again = r;
            again.noteClip.contentId = c.id;
            again.noteBase.start = at - start;
            editor.history.begin("Store again");
            editor.history.write(&doc, h, nullptr);
            editor.history.write(&doc, doc.reserveEntityId(), &again);
            editor.history.commit();
            return;
        }
    }
    bool firstStart(u32 contentId, i64* out) const { return naiveFirstStart(doc, contentId, out); }

    // Where a content first sounds, from every placement.
    static bool naiveFirstStart(const Document& doc, u32 contentId, i64* out) {
        bool placed = false;
        for (const ClipInstance& inst : doc.instances)
            if (inst.contentId == contentId && (!placed || inst.start < *out)) {
                *out = inst.start;
                placed = true;
            }
        return placed;
    }
};

const DocContent* naiveContent(const Document& doc, u32 id) {
    for (const DocContent& c : doc.contents)
        if (c.id == id) return &c;
    return nullptr;
}

// The track and bar of an entity, found by walking the tables.
void naivePlace(const Document& doc, const EntityRecord& r, u32* track, u32* bar) {
    *track = *bar = 0;
    u32 contentId = (r.mask & kMaskNoteClip) ? r.noteClip.contentId : (r.mask & kMaskChordClip) ? r.chordClip.contentId : 0;
    if (!(r.mask & (kMaskNoteClip | kMaskChordClip))) return;
    const DocContent* c = naiveContent(doc, contentId);
    if (!c) return;
    i64 tick = (r.mask & kMaskNoteBase) ? r.noteBase.start : (r.mask & kMaskChord) ? r.chord.tick : 0;
    i64 first = 0;
    i64 at = TrackedSong::naiveFirstStart(doc, contentId, &first) ? first + tick : tick;
    *track = c->trackId;
    *bar = doc.meter.barAt(at > 0 ? at : 0);
}

// A note as it sounds on `track` (its clip left out, its start a tick of the
// song), as bytes; empty for anything that does not sound as a note.
std::string naiveSound(const Document& doc, const EntityRecord& r, u32 track) {
    if (!(r.mask & kMaskNoteBase) || !(r.mask & kMaskNoteClip) || (r.mask & (kMaskChord | kMaskChordClip))) return "";
    i64 first = 0;
    if (!naiveContent(doc, r.noteClip.contentId) || !TrackedSong::naiveFirstStart(doc, r.noteClip.contentId, &first))
        return "";
    EntityRecord sound = r;
    sound.noteClip.contentId = 0;
    sound.noteBase.start += first;
    return std::string(reinterpret_cast<const char*>(&sound), sizeof sound) + std::to_string(track);
}

// How many notes of `doc` on `track` sound as `sound`.
u32 naiveSoundingCount(const Document& doc, const std::string& sound, u32 track) {
    u32 n = 0;
    EntityRecord r;
    for (const DocContent& c : doc.contents) {
        if (c.trackId != track) continue;
        for (const Handle& h : c.notes) {
            doc.entities.read(h, &r);
            if (naiveSound(doc, r, track) == sound) ++n;
        }
    }
    return n;
}

// Every change of `diff` (from `before` to `after`) sits at the track and bar
// a walk over the tables gives, and the restored flags are as many as the
// other song has notes sounding alike (a changed note: when it sounds as it
// did).
void expectNaivePlaces(const Document& before, const Document& after, const SongDiff& diff, const char* what) {
    std::map<std::string, std::pair<u32, u32>> groups;  // kind + sound -> changes, restored
    for (const DiffChange& c : diff.changes) {
        if (c.subject == kSubjectRow) continue;
        const bool added = c.afterRecord >= 0;
        const EntityRecord& r = added ? diff.afterRecords[u32(c.afterRecord)] : diff.beforeRecords[u32(c.beforeRecord)];
        u32 track = 0, bar = 0;
        naivePlace(added ? after : before, r, &track, &bar);
        ASSERT_EQ(c.track, track) << what;
        ASSERT_EQ(c.bar, bar) << what;
        if (c.subject != kSubjectNote) {
            ASSERT_EQ(c.restored, 0) << what;
            continue;
        }
        if (c.what == kChangeChanged) {
            std::string a = naiveSound(after, diff.afterRecords[u32(c.afterRecord)], c.track);
            std::string b = naiveSound(before, diff.beforeRecords[u32(c.beforeRecord)], c.track);
            ASSERT_EQ(c.restored, !a.empty() && a == b) << what;
            continue;
        }
        std::string sound = naiveSound(added ? after : before, r, c.track);
        if (sound.empty()) {
            ASSERT_EQ(c.restored, 0) << what;
            continue;
        }
        auto& g = groups[std::to_string(c.what) + sound];
        ++g.first;
        g.second += c.restored;
    }
    for (const auto& [key, g] : groups) {
        const bool added = key[0] == '0' + kChangeAdded;
        std::string sound = key.substr(1);
        u32 track = u32(std::stoul(sound.substr(sizeof(EntityRecord))));
        u32 available = naiveSoundingCount(added ? before : after, sound, track);
        ASSERT_EQ(g.second, std::min(g.first, available)) << what;
    }
}

// Placing and the restored flags follow the placements of every track: linked
// copies of one content, clips moved under their notes, notes stored again in
// another clip of their track, steps taken back; the whole comparison and the
// one over journalled slots alike.
TEST(SongDiffTest, PlacesEntitiesAsAWalkOverTheTablesDoes) {
    u32 restored = 0, linked = 0, tracks = 0;
    for (u32 seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 104729);
        TrackedSong song;
        for (u32 step = 0; step < 60; ++step) song.edit(rng);
        Document before;
        ASSERT_TRUE(test::copyDocument(song.doc, &before));
        song.doc.entities.startJournal();
        SongDiff whole, lean;
        whole.init(nullptr);
        lean.init(nullptr);
        for (u32 step = 0; step < 25; ++step) {
            song.edit(rng);
            const Array<u32>& written = song.doc.entities.written;
            diffDocuments(before, song.doc, nullptr, &whole);
            expectNaivePlaces(before, song.doc, whole, "whole");
            diffDocuments(song.doc, before, nullptr, &whole);
            expectNaivePlaces(song.doc, before, whole, "whole, the other way");
            ASSERT_TRUE(diffDocumentsAt(before, song.doc, written.items, written.count, nullptr, &lean));
            expectNaivePlaces(before, song.doc, lean, "journalled");
            if (HasFatalFailure()) break;
            u32 mask = 0;
            for (const DiffChange& c : lean.changes) {
                restored += c.restored;
                if (c.subject != kSubjectRow) mask |= 1u << (c.track % 32);
            }
            tracks = std::max(tracks, u32(__builtin_popcount(mask)));
        }
        for (const ClipInstance& a : song.doc.instances)
            for (const ClipInstance& b : song.doc.instances) linked += a.id < b.id && a.contentId == b.contentId;
        song.doc.entities.stopJournal();
        whole.destroy();
        lean.destroy();
        before.destroy();
    }
    // What the songs were made to hold: notes restored, linked copies,
    // changes on several tracks in one comparison.
    EXPECT_GT(restored, 0u);
    EXPECT_GT(linked, 0u);
    EXPECT_GT(tracks, 1u);
}

bool sameRowsOf(const Document& a, const Document& b, u32 table) {
    return sameRows(a.rowSpan(table), b.rowSpan(table), rowSize(table));
}

// The line of the one note change of a rendered diff.
std::string noteLine(const std::string& rendered) {
    size_t at = rendered.find("| Note |");
    if (at == std::string::npos) return "";
    size_t begin = rendered.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return rendered.substr(begin, rendered.find('\n', at) - begin);
}

// Every diff of `a` and `b` the edit path asks for, in order and with the
// records each change names: whole either way, over the changed entities,
// and over the journalled slots when `written` is given.
std::vector<std::string> everyDiff(const Document& a, const Document& b, const Array<u32>* written) {
    SongDiff d;
    d.init(nullptr);
    std::vector<std::string> out;
    auto take = [&](const char* what) {
        out.push_back(what);
        for (const std::string& line : changesWithRecords(d)) out.push_back(line);
    };
    diffDocuments(a, b, nullptr, &d);
    take("whole");
    diffDocuments(b, a, nullptr, &d);
    take("whole, the other way");
    diffChangedEntities(a, b, nullptr, &d);
    take("changed entities");
    if (written && diffDocumentsAt(a, b, written->items, written->count, nullptr, &d)) take("journalled");
    d.destroy();
    return out;
}

// The diffs with both songs' prints up to date, which find their placements
// kept from earlier diffs, and with neither kept, which take their own.
void expectKeptAsFresh(const Document& a, const Document& b, const Array<u32>* written, const char* what) {
    a.fingerprint();
    b.fingerprint();
    std::vector<std::string> kept = everyDiff(a, b, written);
    a.printedTables = 0;
    b.printedTables = 0;
    std::vector<std::string> fresh = everyDiff(a, b, written);
    ASSERT_EQ(kept, fresh) << what;
}

// Placements kept by the tables' prints give the diffs placements taken
// afresh give, through edits that move them: clips added, linked, moved,
// split, deleted, bars inserted and deleted, notes stored again in other
// clips, steps taken back; against a copy from the start, a copy made and
// destroyed at each step and a second song diffed in between (other prints,
// other rows at the places freed).
TEST(SongDiffTest, PlacementsKeptByPrintsGiveTheDiffsTakenAfresh) {
    u32 placementsMoved = 0;
    for (u32 seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 7919);
        TrackedSong song, other;
        for (u32 step = 0; step < 30; ++step) {
            song.edit(rng);
            other.edit(rng);
        }
        Document before;
        ASSERT_TRUE(test::copyDocument(song.doc, &before));
        song.doc.entities.startJournal();
        for (u32 step = 0; step < 30; ++step) {
            SCOPED_TRACE(step);
            Document last;
            ASSERT_TRUE(test::copyDocument(song.doc, &last));
            u32 kind = rng() % 8;
            const u32 pick = song.clips.empty() ? 0 : song.clips[rng() % song.clips.size()];
            const ClipInstance* clip = song.doc.instance(pick);
            if (kind == 0 && clip) {
                u32 right = 0;
                if (splitClip(song.editor, pick, clip->start + i64(1 + rng() % 7) * 960, &right) == kEditDone)
                    song.clips.push_back(right);
            } else if (kind == 1 && clip) {
                deleteClip(song.editor, pick);
            } else if (kind == 2) {
                insertBars(song.editor, rng() % 8, 1 + rng() % 2);
            } else if (kind == 3) {
                deleteBars(song.editor, rng() % 8, 1);
            } else {
                song.edit(rng);
            }
            other.edit(rng);
            placementsMoved += !sameRowsOf(last, song.doc, kTableInstances) || !sameRowsOf(last, song.doc, kTableContents);
            const Array<u32>& written = song.doc.entities.written;
            expectKeptAsFresh(before, song.doc, &written, "from the start");
            expectKeptAsFresh(last, song.doc, nullptr, "from the last step");
            Document copy;
            ASSERT_TRUE(test::copyDocument(other.doc, &copy));
            other.editor.undo();
            expectKeptAsFresh(copy, other.doc, nullptr, "the second song");
            copy.destroy();
            last.destroy();
            if (HasFatalFailure()) break;
        }
        song.doc.entities.stopJournal();
        before.destroy();
    }
    EXPECT_GT(placementsMoved, 20u);
}

// A placement moved in place and said so (Document::rowsChanged) is not
// placed by the placements kept for the rows it had.
TEST(SongDiffTest, PlacementMovedInPlaceIsNotPlacedByKeptPlacements) {
    Pair p;
    test::editEntity(p.after, p.song.g3, [](EntityRecord& r) { r.noteBase.velocity = 30; });
    p.song.doc.fingerprint();
    p.after.fingerprint();
    EXPECT_NE(noteLine(p.run()).find("bar 2 "), std::string::npos) << p.run();
    for (ClipInstance& inst : p.after.instances)
        if (inst.id == p.song.guitarPlace) inst.start = 5 * 3840;
    p.after.rowsChanged(kTableInstances);
    p.after.fingerprint();
    std::string moved = p.run();
    EXPECT_NE(noteLine(moved).find("bar 5 "), std::string::npos) << moved;
    p.song.doc.printedTables = 0;
    p.after.printedTables = 0;
    EXPECT_EQ(p.run(), moved);
}

// A table is passed over when both songs' kept prints of it are up to date
// and equal; a print not kept, made stale by a write, or of another row count
// sends the table to the row by row comparison.
TEST(SongDiffTest, TablePrintsTellAlikeOnlyWhileUpToDate) {
    struct Case {
        const char* name;
        void (*change)(DiffSong& song, Document& after);
        bool printBefore, printAfter;  // fingerprint taken after the change
        bool alike;
    };
    auto renameMarker = [](DiffSong& song, Document& after) {
        Marker m = *after.marker(song.marker);
        std::strcpy(m.name, "Chorus");
        after.writeRow(kTableMarkers, m.id, &m, nullptr, nullptr, kNoRowIndex);
    };
    const Case cases[] = {
        {"both kept, same rows", [](DiffSong&, Document&) {}, false, false, true},
        {"one never printed", [](DiffSong&, Document&) {}, false, false, false},
        {"a row written since", renameMarker, false, false, false},
        {"a row written, printed again", renameMarker, false, true, false},
        {"written back alike, printed again",
         [](DiffSong& song, Document& after) {
             Marker m = *after.marker(song.marker);
             after.writeRow(kTableMarkers, m.id, &m, nullptr, nullptr, kNoRowIndex);
         },
         false, true, true},
        {"a row added straight",
         [](DiffSong&, Document& after) {
             Marker m = after.markers[0];
             m.id = after.newId();
             m.tick = 3840;
             after.markers.push(m);
         },
         false, false, false},
        {"changed in place, said so",
         [](DiffSong& song, Document& after) {
             after.marker(song.marker)->name[0] = 'X';
             after.rowsChanged(kTableMarkers);
         },
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        p.song.doc.fingerprint();
        if (std::strcmp(c.name, "one never printed") != 0) p.after.fingerprint();
        c.change(p.song, p.after);
        if (c.printBefore) p.song.doc.fingerprint();
        if (c.printAfter) p.after.fingerprint();
        EXPECT_EQ(tablePrintsAlike(p.song.doc, p.after, kTableMarkers), c.alike);
        // Tables no write touched read alike once both are printed.
        EXPECT_EQ(tablePrintsAlike(p.song.doc, p.after, kTableTracks),
                  std::strcmp(c.name, "one never printed") != 0);
        // The comparison finds the changed marker whichever way it goes.
        p.run();
        bool markerChanged = false;
        for (const DiffChange& d : p.diff.changes) markerChanged |= d.table == kTableMarkers;
        EXPECT_EQ(markerChanged, !c.alike && std::strcmp(c.name, "one never printed") != 0);
        EXPECT_FALSE(tablePrintsAlike(p.song.doc, p.after, 0));
        EXPECT_FALSE(tablePrintsAlike(p.song.doc, p.after, kTableCount + 1));
    }
}

// The tables a history says it wrote are the only ones compared: a row
// change of another table is taken as none.
TEST(SongDiffTest, OnlyTheTablesNamedAreCompared) {
    struct Case {
        const char* name;
        u64 tables;
        u32 rowChanges;
    };
    const Case cases[] = {
        {"every table", kEveryTable, 2},
        {"markers only", u64(1) << kTableMarkers, 1},
        {"tempo only", u64(1) << kTableTempo, 1},
        {"neither", u64(1) << kTableTracks, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        Marker m = *p.after.marker(p.song.marker);
        std::strcpy(m.name, "Chorus");
        p.after.writeRow(kTableMarkers, m.id, &m, nullptr, nullptr, kNoRowIndex);
        TempoRow t{3840, 90.0, 0, {}};
        p.after.writeRow(kTableTempo, u32(t.tick), &t, nullptr, nullptr, kNoRowIndex);
        test::editEntity(p.after, p.song.g3, [](EntityRecord& r) { r.stringFret.fret = 7; });
        u32 slot = p.song.g3.index;
        ASSERT_TRUE(diffDocumentsAt(p.song.doc, p.after, &slot, 1, nullptr, &p.diff, c.tables));
        u32 rows = 0, notes = 0;
        for (const DiffChange& d : p.diff.changes) (d.subject == kSubjectRow ? rows : notes) += 1;
        EXPECT_EQ(rows, c.rowChanges);
        EXPECT_EQ(notes, 1u);
    }
}

TEST(SongDiffTest, GivesBackEveryByte) {
    test::LiveCheck live;
    {
        Pair p;
        test::editEntity(p.after, p.song.g3, [](EntityRecord& r) { r.stringFret.fret = 7; });
        test::addEntity(p.after, test::keysNote(p.song.keysClip, 0, 30));
        p.run();
        EXPECT_EQ(p.diff.changes.count, 2u);
        p.diff.clear();
        EXPECT_EQ(p.diff.changes.count, 0u);
    }
    live.expectNoLeak();
}

TEST(SongDiffDeathTest, ChangeOfAnotherDiff) {
    Pair p;
    p.run();
    DiffChange foreign{};
    foreign.what = kChangeAdded;
    foreign.subject = kSubjectNote;
    foreign.afterRecord = 1000;
    foreign.beforeRecord = -1;
    char title[32], detail[32];
    EXPECT_DEATH(describeChange(p.diff, foreign, p.song.doc, p.after, title, sizeof title, detail, sizeof detail),
                 test::assertionFailed("i < count"));
}

}  // namespace
}  // namespace vx
