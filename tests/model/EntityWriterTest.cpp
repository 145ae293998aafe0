#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/model/EntityRules.h"
#include "core/model/EntityWriter.h"
#include "tests/model/EntityFixture.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::EntitySong;
using test::fretted;
using test::keysNote;

std::vector<Handle> listOf(const Array<Handle>& list) { return std::vector<Handle>(list.begin(), list.end()); }

// --- Sorted lists ---------------------------------------------------------------------------

TEST(EntityWriter, NotesSortByTickThenStringThenSlot) {
    EntitySong s;
    Handle late = s.add(fretted(s.guitarClip, 480, 5, 0));
    Handle onString2 = s.add(fretted(s.guitarClip, 0, 2, 0));
    Handle onString0 = s.add(fretted(s.guitarClip, 0, 0, 0));
    Handle alsoOnString2 = s.add(fretted(s.guitarClip, 0, 2, 1));
    const DocContent& c = *s.doc.content(s.guitarClip);
    std::vector<Handle> expected = {onString0, onString2, alsoOnString2, late};
    EXPECT_EQ(listOf(c.notes), expected);

    // A note without a string (a keys note) sorts after every string at its tick.
    EXPECT_EQ(lowerBound(s.doc.entities, c, SortKey{0, kNoString, 0}), 3u);
    EXPECT_EQ(lowerBound(s.doc.entities, c, SortKey{0, 2, alsoOnString2.index}), 2u);
    EXPECT_EQ(lowerBound(s.doc.entities, c, SortKey{481, 0, 0}), 4u);
}

TEST(EntityWriter, ChordsAndPointsSortByTickThenSlot) {
    EntitySong s;
    Handle c1 = s.add(test::chordSymbol(s.guitarClip, 960, "C"));
    Handle c2 = s.add(test::chordSymbol(s.guitarClip, 0, "G"));
    Handle c3 = s.add(test::chordSymbol(s.guitarClip, 960, "F"));
    std::vector<Handle> chords = {c2, c1, c3};
    EXPECT_EQ(listOf(s.doc.content(s.guitarClip)->chords), chords);
    EXPECT_EQ(s.doc.content(s.guitarClip)->changes, 3u);

    u32 laneChanges = s.doc.automationLane(s.ccLane)->changes;
    Handle p1 = s.add(test::point(s.ccClip, 480, 1));
    Handle p2 = s.add(test::point(s.ccClip, 0, 2));
    std::vector<Handle> points = {p2, p1};
    EXPECT_EQ(listOf(s.doc.autoContent(s.ccClip)->points), points);
    EXPECT_EQ(s.doc.autoContent(s.ccClip)->changes, 2u);
    EXPECT_EQ(s.doc.automationLane(s.ccLane)->changes, laneChanges + 2);

    // Moving a point takes it out of one content and into another of another lane.
    EntityRecord moved = test::point(s.programClip, 0, 3);
    s.doc.writeEntity(p1, &moved, nullptr);
    EXPECT_EQ(listOf(s.doc.autoContent(s.ccClip)->points), std::vector<Handle>{p2});
    EXPECT_EQ(listOf(s.doc.autoContent(s.programClip)->points), std::vector<Handle>{p1});
    EXPECT_EQ(s.doc.automationLane(s.ccLane)->changes, laneChanges + 3);
    EXPECT_EQ(s.doc.automationLane(s.programLane)->changes, 1u);
}

TEST(EntityWriter, MovingANoteMovesItsHandleAndCountsTwoChanges) {
    EntitySong s;
    Handle a = s.add(keysNote(s.keysClip, 0, 60));
    Handle b = s.add(keysNote(s.keysClip, 480, 62));
    DocContent& c = *s.doc.content(s.keysClip);
    u32 changes = c.changes;
    u32 revision = s.doc.revision;

    EntityRecord later = keysNote(s.keysClip, 960, 60);
    EntityRecord prev = emptyRecord();
    EXPECT_TRUE(s.doc.writeEntity(a, &later, &prev));
    EXPECT_EQ(prev.noteBase.start, 0);
    EXPECT_EQ(listOf(c.notes), (std::vector<Handle>{b, a}));
    EXPECT_EQ(c.changes, changes + 2);
    EXPECT_EQ(s.doc.revision, revision + 1);

    // Moving it to another content.
    EntityRecord elsewhere = fretted(s.guitarClip, 0, 0, 0);
    EXPECT_TRUE(s.doc.writeEntity(a, &elsewhere, nullptr));
    EXPECT_EQ(listOf(c.notes), std::vector<Handle>{b});
    EXPECT_EQ(listOf(s.doc.content(s.guitarClip)->notes), std::vector<Handle>{a});
}

TEST(EntityWriter, StoredPitchFollowsStringAndFret) {
    EntitySong s;
    EntityRecord r = fretted(s.guitarClip, 0, 1, 2);
    r.noteBase.pitch = 7;  // anything: the writer works it out
    Handle h = s.add(r);
    EXPECT_EQ(s.read(h).noteBase.pitch, 61);

    EntityRecord refretted = s.read(h);
    refretted.stringFret.fret = 5;  // the old pitch stays in the record
    s.doc.writeEntity(h, &refretted, nullptr);
    EXPECT_EQ(s.read(h).noteBase.pitch, 64);

    // Drum notes take the technique's note.
    Handle d = s.add(fretted(s.drumClip, 0, 2, 1));
    EXPECT_EQ(s.read(d).noteBase.pitch, 46);
}

// --- Create, delete and revive -----------------------------------------------------------------

TEST(EntityWriter, DeletingTwiceAndCreatingUnderAReservedHandle) {
    EntitySong s;
    Handle reserved = s.doc.reserveEntityId();
    EXPECT_FALSE(s.doc.entities.isAlive(reserved));
    EntityRecord note = keysNote(s.keysClip, 0, 60);
    EntityRecord prev = keysNote(s.keysClip, 5, 5);
    EXPECT_FALSE(s.doc.writeEntity(reserved, &note, &prev));
    EXPECT_TRUE(s.doc.entities.isAlive(reserved));
    EXPECT_EQ(prev.mask, 0u) << "prev of a new entity is all zero";
    EXPECT_EQ(s.read(reserved).noteBase.pitch, 60);

    u32 revision = s.doc.revision;
    EXPECT_TRUE(s.doc.writeEntity(reserved, nullptr, &prev));
    EXPECT_EQ(prev.noteBase.pitch, 60);
    EXPECT_EQ(s.doc.content(s.keysClip)->notes.count, 0u);
    EXPECT_FALSE(s.doc.entities.isAlive(reserved));
    u32 changes = s.doc.content(s.keysClip)->changes;

    EXPECT_FALSE(s.doc.writeEntity(reserved, nullptr, &prev));
    EXPECT_EQ(prev.mask, 0u);
    EXPECT_EQ(s.doc.content(s.keysClip)->changes, changes);
    EXPECT_EQ(s.doc.revision, revision + 2) << "every call raises the revision";
}

TEST(EntityWriter, UndoOfADeleteRevivesTheSameHandleInItsPlace) {
    EntitySong s;
    Handle a = s.add(keysNote(s.keysClip, 0, 60));
    Handle b = s.add(keysNote(s.keysClip, 480, 60));
    Handle c = s.add(keysNote(s.keysClip, 960, 60));
    Handle d = s.add(keysNote(s.keysClip, 480, 61));  // beside b, a later slot
    Handle p = s.add(test::point(s.ccClip, 10, 1));
    const std::vector<Handle> notes = {a, b, d, c};
    ASSERT_EQ(listOf(s.doc.content(s.keysClip)->notes), notes);

    EntityRecord oldB = emptyRecord();
    EntityRecord oldP = emptyRecord();
    s.doc.writeEntity(b, nullptr, &oldB);
    s.doc.writeEntity(p, nullptr, &oldP);
    EXPECT_EQ(listOf(s.doc.content(s.keysClip)->notes), (std::vector<Handle>{a, d, c}));
    EXPECT_EQ(s.doc.autoContent(s.ccClip)->points.count, 0u);

    EXPECT_FALSE(s.doc.writeEntity(b, &oldB, nullptr));
    EXPECT_FALSE(s.doc.writeEntity(p, &oldP, nullptr));
    EXPECT_TRUE(s.doc.entities.isAlive(b));
    EXPECT_EQ(listOf(s.doc.content(s.keysClip)->notes), notes);
    EXPECT_EQ(listOf(s.doc.autoContent(s.ccClip)->points), std::vector<Handle>{p});
    EXPECT_EQ(s.read(b).noteBase.start, 480);
}

// Random creates, moves and deletes across contents; afterwards every list
// holds exactly the living entities that name it, in order.
TEST(EntityWriter, ListsStayExactAndSortedThroughRandomEdits) {
    EntitySong s;
    std::mt19937 rng(7);
    std::vector<Handle> alive;
    const u32 clips[2] = {s.guitarClip, s.keysClip};
    auto randomNote = [&]() {
        i64 tick = i64(rng() % 8) * 120;
        if (rng() % 2) return fretted(s.guitarClip, tick, u8(rng() % 6), i8(rng() % 5));
        return keysNote(s.keysClip, tick, u8(40 + rng() % 40));
    };
    for (int step = 0; step < 4000; ++step) {
        u32 what = rng() % 10;
        if (alive.empty() || what < 4) {
            alive.push_back(s.add(randomNote()));
        } else if (what < 7) {
            EntityRecord r = randomNote();
            s.doc.writeEntity(alive[rng() % alive.size()], &r, nullptr);
        } else if (what < 8) {
            EntityRecord r = test::chordSymbol(clips[rng() % 2], i64(rng() % 8) * 120, "E");
            alive.push_back(s.add(r));
        } else {
            size_t i = rng() % alive.size();
            EXPECT_TRUE(s.doc.writeEntity(alive[i], nullptr, nullptr));
            alive.erase(alive.begin() + long(i));
        }
    }

    u32 listed = 0;
    for (u32 clip : clips) {
        const DocContent& c = *s.doc.content(clip);
        for (u32 i = 0; i < c.notes.count; ++i) {
            EntityRecord r = s.read(c.notes[i]);
            ASSERT_EQ(r.noteClip.contentId, clip);
            if (i == 0) continue;
            EntityRecord q = s.read(c.notes[i - 1]);
            SortKey a = noteSortKey(q, c.notes[i - 1]);
            SortKey b = noteSortKey(r, c.notes[i]);
            bool ordered = a.tick < b.tick || (a.tick == b.tick && (a.string < b.string ||
                                                                    (a.string == b.string && a.slot < b.slot)));
            ASSERT_TRUE(ordered) << "notes " << i - 1 << " and " << i << " of content " << clip;
        }
        for (u32 i = 1; i < c.chords.count; ++i) {
            EntityRecord q = s.read(c.chords[i - 1]);
            EntityRecord r = s.read(c.chords[i]);
            bool ordered = q.chord.tick < r.chord.tick ||
                           (q.chord.tick == r.chord.tick && c.chords[i - 1].index < c.chords[i].index);
            ASSERT_TRUE(ordered) << "chords " << i - 1 << " and " << i << " of content " << clip;
        }
        listed += c.notes.count + c.chords.count;
    }
    EXPECT_EQ(listed, alive.size());
    EXPECT_EQ(s.doc.entities.pool.liveCount, alive.size());
}

// The handles of `list` as taking each out and putting it back in order
// would leave them: sorted by `key`, then slot.
template <typename Key>
std::vector<Handle> sortedBy(const Array<Handle>& list, Key key) {
    std::vector<Handle> out = listOf(list);
    std::stable_sort(out.begin(), out.end(), [&](Handle a, Handle b) {
        auto ka = key(a);
        auto kb = key(b);
        return ka != kb ? ka < kb : a.index < b.index;
    });
    return out;
}

// A note, chord symbol or point rewritten where it is listed moves only as far
// as its new key asks: after each rewrite (a new tick, string or value, often
// the same tick) each list is what taking the entity out and putting it back
// would make, and the content's change count rises by two as it always has.
TEST(EntityWriter, RewritesInTheSameListLandWhereAReinsertWould) {
    EntitySong s;
    std::mt19937 rng(11);
    std::vector<Handle> notes, chords, points;
    for (int i = 0; i < 40; ++i) {
        notes.push_back(s.add(fretted(s.guitarClip, i64(rng() % 6) * 120, u8(rng() % 6), i8(rng() % 5))));
        chords.push_back(s.add(test::chordSymbol(s.guitarClip, i64(rng() % 6) * 120, "Am")));
        points.push_back(s.add(test::point(s.ccClip, i64(rng() % 6) * 120, i32(rng() % 128))));
    }
    const DocContent& clip = *s.doc.content(s.guitarClip);
    const DocAutoContent& cc = *s.doc.autoContent(s.ccClip);
    auto noteKey = [&](Handle h) {
        EntityRecord r = s.read(h);
        return std::pair<i64, u32>(r.noteBase.start, r.stringFret.string);
    };
    auto chordKey = [&](Handle h) { return s.read(h).chord.tick; };
    auto pointKey = [&](Handle h) { return s.read(h).automationPoint.tick; };
    for (int step = 0; step < 1500; ++step) {
        u32 kind = rng() % 3;
        i64 tick = i64(rng() % 6) * 120;
        u32 changesBefore = clip.changes;
        if (kind == 0) {
            Handle h = notes[rng() % notes.size()];
            EntityRecord r = s.read(h);
            if (rng() % 2) r.noteBase.start = tick;
            if (rng() % 2) r.stringFret.string = u8(rng() % 6);
            r.noteBase.velocity = u8(1 + rng() % 127);
            s.doc.writeEntity(h, &r, nullptr);
            ASSERT_EQ(clip.changes, changesBefore + 2) << "step " << step;
        } else if (kind == 1) {
            Handle h = chords[rng() % chords.size()];
            EntityRecord r = s.read(h);
            r.chord.tick = tick;
            s.doc.writeEntity(h, &r, nullptr);
            ASSERT_EQ(clip.changes, changesBefore + 2) << "step " << step;
        } else {
            Handle h = points[rng() % points.size()];
            EntityRecord r = s.read(h);
            r.automationPoint.tick = tick;
            r.automationPoint.value = i32(rng() % 128);
            s.doc.writeEntity(h, &r, nullptr);
        }
        ASSERT_EQ(listOf(clip.notes), sortedBy(clip.notes, noteKey)) << "step " << step;
        ASSERT_EQ(listOf(clip.chords), sortedBy(clip.chords, chordKey)) << "step " << step;
        ASSERT_EQ(listOf(cc.points), sortedBy(cc.points, pointKey)) << "step " << step;
    }
    EXPECT_EQ(clip.notes.count, 40u);
    EXPECT_EQ(clip.chords.count, 40u);
    EXPECT_EQ(cc.points.count, 40u);
}

// The same random writes (creates, rewrites within and across contents,
// deletes, chord symbols and points) made one by one on one song and in held
// runs on another: after each run is settled both songs hold the same lists,
// change counts, revision and content.
TEST(EntityWriter, HeldListsSettleAsWritesOneByOne) {
    EntitySong one, held;
    std::mt19937 rng(5);
    std::vector<Handle> alive;
    auto lists = [](const EntitySong& s) {
        std::vector<std::vector<Handle>> out;
        std::vector<u32> changes;
        for (const DocContent& c : s.doc.contents) {
            out.push_back(listOf(c.notes));
            out.push_back(listOf(c.chords));
            changes.push_back(c.changes);
        }
        for (const DocAutoContent& c : s.doc.autoContents) {
            out.push_back(listOf(c.points));
            changes.push_back(c.changes);
        }
        for (const AutomationLane& l : s.doc.automationLanes) changes.push_back(l.changes);
        return std::make_pair(out, changes);
    };
    for (int run = 0; run < 60; ++run) {
        held.doc.holdLists();
        u32 writes = rng() % 40;
        for (u32 w = 0; w < writes; ++w) {
            u32 what = rng() % 10;
            i64 tick = i64(rng() % 16) * 120;
            EntityRecord r;
            if (what < 3 || alive.empty()) {
                r = rng() % 2 ? fretted(one.guitarClip, tick, u8(rng() % 6), i8(rng() % 5))
                              : keysNote(one.keysClip, tick, u8(40 + rng() % 40));
            } else if (what < 4) {
                r = test::chordSymbol(rng() % 2 ? one.guitarClip : one.keysClip, tick, "E");
            } else if (what < 5) {
                r = test::point(one.ccClip, tick, i32(rng() % 128));
            } else if (what < 8) {
                Handle h = alive[rng() % alive.size()];
                r = one.read(h);
                if (r.mask & kMaskNoteBase) r.noteBase.start = tick;
                if (r.mask & kMaskChord) r.chord.tick = tick;
                if (r.mask & kMaskAutomationPoint) r.automationPoint.tick = tick;
                if (what == 7 && (r.mask & kMaskNoteBase)) r = keysNote(one.keysClip, tick, u8(40 + rng() % 40));
                ASSERT_TRUE(one.doc.writeEntity(h, &r, nullptr));
                ASSERT_TRUE(held.doc.writeEntity(h, &r, nullptr));
                continue;
            } else {
                size_t i = rng() % alive.size();
                ASSERT_TRUE(one.doc.writeEntity(alive[i], nullptr, nullptr));
                ASSERT_TRUE(held.doc.writeEntity(alive[i], nullptr, nullptr));
                alive.erase(alive.begin() + long(i));
                continue;
            }
            Handle h = one.add(r);
            ASSERT_EQ(held.add(r), h);
            alive.push_back(h);
        }
        held.doc.settleLists();
        ASSERT_EQ(lists(held), lists(one)) << "run " << run;
        ASSERT_EQ(held.doc.revision, one.doc.revision) << "run " << run;
        ASSERT_EQ(held.doc.hash(), one.doc.hash()) << "run " << run;
    }
    EXPECT_GT(alive.size(), 20u);
}

// Notes written out of time order at 30,000, 100,000 and 300,000 with the
// lists held land in list order, as the song file's load would place them;
// then every third note is deleted and every other one moved, in shuffled
// order, and the list is still exact. No time is taken here (bench_entity
// prints how the writes grow).
TEST(EntityWriter, HeldListsTakeShuffledNotesAtScale) {
    for (u32 n : {30000u, 100000u, 300000u}) {
        SCOPED_TRACE(n);
        Document held, loaded;
        held.init(nullptr);
        loaded.init(nullptr);
        u32 clip = 0;
        for (Document* doc : {&held, &loaded}) {
            u32 track = doc->addTrack("Guitar", kTuningStandard);
            clip = doc->addClipContent(track, i64(1) << 40);
        }
        std::vector<EntityRecord> notes;
        for (u32 i = 0; i < n; ++i) notes.push_back(fretted(clip, i64(i / 4) * 480, u8(i % 4), i8(i % 5)));
        std::mt19937 rng(n);
        std::shuffle(notes.begin(), notes.end(), rng);
        std::vector<Handle> handles;
        held.holdLists();
        EntityLoad load;
        load.init(&loaded);
        for (EntityRecord& r : notes) {
            Handle h = held.reserveEntityId();
            held.writeEntity(h, &r, nullptr);
            ASSERT_TRUE(load.add(loaded.reserveEntityId(), &r, nullptr));
            handles.push_back(h);
        }
        held.settleLists();
        load.finish();
        load.destroy();
        ASSERT_EQ(listOf(held.content(clip)->notes), listOf(loaded.content(clip)->notes));

        std::shuffle(handles.begin(), handles.end(), rng);
        held.holdLists();
        u32 living = n;
        for (u32 i = 0; i < n; ++i) {
            if (i % 3 == 0) {
                held.writeEntity(handles[i], nullptr, nullptr);
                --living;
            } else if (i % 2 == 0) {
                EntityRecord r;
                held.entities.read(handles[i], &r);
                r.noteBase.start = i64(rng() % n) * 120;
                held.writeEntity(handles[i], &r, nullptr);
            }
        }
        held.settleLists();
        const Array<Handle>& list = held.content(clip)->notes;
        ASSERT_EQ(list.count, living);
        u32 outOfOrder = 0;
        EntityRecord r;
        SortKey x = {};
        for (u32 i = 0; i < list.count; ++i) {
            held.entities.read(list[i], &r);
            SortKey y = noteSortKey(r, list[i]);
            bool ordered = i == 0 || x.tick < y.tick ||
                           (x.tick == y.tick && (x.string < y.string || (x.string == y.string && x.slot < y.slot)));
            outOfOrder += ordered ? 0 : 1;
            x = y;
        }
        EXPECT_EQ(outOfOrder, 0u);
        held.destroy();
        loaded.destroy();
    }
}

TEST(EntityWriter, FreesEverything) {
    test::LiveCheck live;
    {
        EntitySong s;
        // Past one column page, with deletes and a point and a chord.
        for (u32 i = 0; i < 5000; ++i) s.add(keysNote(s.keysClip, i, 60));
        for (u32 i = 0; i < 5000; i += 3) s.doc.writeEntity(s.doc.content(s.keysClip)->notes[0], nullptr, nullptr);
        s.add(test::point(s.ccClip, 0, 1));
        s.add(test::chordSymbol(s.guitarClip, 0, "C"));
    }
    live.expectNoLeak();
}

// --- Loading many entities -------------------------------------------------------------------

// `n` records over every kind of list and one in none: notes on the guitar,
// keys and drum clips, chord symbols on two clips, points on two automation
// contents. Rising ticks from `from` put each list's records in list order;
// otherwise ticks repeat, so that strings and slots settle the order.
std::vector<EntityRecord> loadRecords(const EntitySong& s, u32 n, u32 seed, bool rising, i64 from) {
    std::mt19937 rng(seed);
    std::vector<EntityRecord> records;
    for (u32 i = 0; i < n; ++i) {
        i64 tick = rising ? from + i64(i) * 10 : from + i64(rng() % 8) * 120;
        switch (i % 8) {
            case 0: records.push_back(fretted(s.guitarClip, tick, u8(rng() % 6), i8(rng() % 5))); break;
            case 1: records.push_back(keysNote(s.keysClip, tick, u8(40 + rng() % 40))); break;
            case 2: records.push_back(fretted(s.drumClip, tick, 2, 0)); break;
            case 3: records.push_back(test::chordSymbol(s.guitarClip, tick, "Am")); break;
            case 4: records.push_back(test::chordSymbol(s.chordsClip, tick, "G7")); break;
            case 5: records.push_back(test::point(s.ccClip, tick, i32(rng() % 100))); break;
            case 6: records.push_back(test::point(s.programClip, tick, 1)); break;
            default: {
                EntityRecord loose = keysNote(s.keysClip, tick, 64);
                loose.mask = kMaskNoteBase;  // no clip: in no list
                loose.noteClip.contentId = 0;
                records.push_back(loose);
            }
        }
    }
    return records;
}

// Two songs hold the same entities the same way: records, lists, counts of
// changes and revision.
void expectSameEntities(const Document& a, const Document& b) {
    EXPECT_EQ(a.revision, b.revision);
    EXPECT_EQ(a.hash(), b.hash());
    ASSERT_EQ(a.entities.pool.slotCount(), b.entities.pool.slotCount());
    for (u32 slot = 0; slot < a.entities.pool.slotCount(); ++slot) {
        Handle h = makeHandle(slot, a.entities.pool.gen[slot]);
        ASSERT_EQ(a.entities.isAlive(h), b.entities.isAlive(h)) << "slot " << slot;
        if (!a.entities.isAlive(h)) continue;
        EntityRecord ra;
        EntityRecord rb;
        a.entities.read(h, &ra);
        b.entities.read(h, &rb);
        EXPECT_EQ(std::memcmp(&ra, &rb, sizeof ra), 0) << "slot " << slot;
    }
    for (u32 i = 0; i < a.contents.count; ++i) {
        EXPECT_EQ(listOf(a.contents[i].notes), listOf(b.contents[i].notes)) << "content " << i;
        EXPECT_EQ(listOf(a.contents[i].chords), listOf(b.contents[i].chords)) << "content " << i;
        EXPECT_EQ(a.contents[i].changes, b.contents[i].changes) << "content " << i;
    }
    for (u32 i = 0; i < a.autoContents.count; ++i) {
        EXPECT_EQ(listOf(a.autoContents[i].points), listOf(b.autoContents[i].points)) << "automation content " << i;
        EXPECT_EQ(a.autoContents[i].changes, b.autoContents[i].changes) << "automation content " << i;
    }
    for (u32 i = 0; i < a.automationLanes.count; ++i)
        EXPECT_EQ(a.automationLanes[i].changes, b.automationLanes[i].changes) << "lane " << i;
}

TEST(EntityLoad, LeavesTheSongAsWritingEachEntityWould) {
    struct Case {
        const char* name;
        u32 held;     // entities the lists hold before the load
        bool rising;  // loaded in list order, after what the lists hold
        // Empty clip contents the song has besides: a song of many lists
        // places a few entities without a slot for each of its lists.
        u32 emptyClips;
    };
    const Case cases[] = {
        {"in list order", 0, true, 0},
        {"out of order with ties", 0, false, 0},
        {"after what the lists hold", 40, true, 0},
        {"among what the lists hold", 40, false, 0},
        {"in list order, in a song of many lists", 0, true, 3000},
        {"among what the lists hold, in a song of many lists", 40, false, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntitySong written;
        EntitySong loaded;
        for (EntitySong* song : {&written, &loaded})
            for (u32 i = 0; i < c.emptyClips; ++i) song->doc.addClipContent(song->keys, 3840);
        std::vector<EntityRecord> held = loadRecords(written, c.held, 3, false, 0);
        std::vector<EntityRecord> added = loadRecords(written, 400, 5, c.rising, c.rising ? 5000 : 0);
        for (u32 i = 0; i < held.size(); ++i) {
            written.doc.writeEntity(makeHandle(i, 1), &held[i], nullptr);
            loaded.doc.writeEntity(makeHandle(i, 1), &held[i], nullptr);
        }
        // Slots taken in another order than the records', as in a song edited for a while.
        std::vector<u32> order(added.size());
        for (u32 i = 0; i < order.size(); ++i) order[i] = i;
        if (!c.rising) std::shuffle(order.begin(), order.end(), std::mt19937(9));

        EntityLoad load;
        load.init(&loaded.doc);
        for (u32 i : order) {
            Handle h = makeHandle(u32(held.size()) + i, 2);
            EntityRecord r = added[i];
            written.doc.writeEntity(h, &added[i], nullptr);
            const char* why = nullptr;
            ASSERT_TRUE(load.add(h, &r, &why)) << why;
        }
        load.finish();
        load.destroy();
        expectSameEntities(written.doc, loaded.doc);
    }
}

TEST(EntityLoad, RefusesAnInvalidRecordAndWritesNothing) {
    EntitySong s;
    EntityRecord onAudio = fretted(s.audioClip, 0, 0, 0);
    EntityRecord chordNowhere = test::chordSymbol(777, 0, "C");
    const EntityRecord bad[] = {
        keysNote(s.keysClip, -1, 60),           // before its clip
        fretted(s.guitarClip, 0, 0, 64),        // a fret that sounds nothing
        onAudio,                                // an audio track holds no notes
        chordNowhere,                           // a content that does not exist
        test::point(s.ccClip, 0, 1000),         // out of the lane's range
    };
    EntityLoad load;
    load.init(&s.doc);
    Handle h = makeHandle(0, 1);
    for (const EntityRecord& record : bad) {
        EntityRecord r = record;
        u32 revision = s.doc.revision;
        const char* why = nullptr;
        EXPECT_FALSE(load.add(h, &r, &why));
        EXPECT_NE(why, nullptr);
        EXPECT_FALSE(s.doc.entities.isAlive(h));
        EXPECT_EQ(s.doc.revision, revision);
    }
    EntityRecord good = keysNote(s.keysClip, 0, 60);
    EXPECT_TRUE(load.add(h, &good, nullptr));
    load.finish();
    load.destroy();
    EXPECT_EQ(listOf(s.doc.content(s.keysClip)->notes), std::vector<Handle>{h});
    EXPECT_TRUE(s.doc.autoContent(s.ccClip)->points.count == 0 && s.doc.content(s.guitarClip)->notes.count == 0);
}

// --- Grace notes that follow ----------------------------------------------------------------------

void addGrace(EntityRecord& r, i16 offset, u8 string, u8 fretOrPitch) {
    r.mask |= kMaskGrace;
    GraceNote& g = r.grace.notes[r.grace.count++];
    g.offset = offset;
    g.length = 60;
    g.string = string;
    g.fretOrPitch = fretOrPitch;
    g.velocity = u8(70 + r.grace.count);
    g.flags = 2;
}

// The next record as a caller builds it: the new place with the old graces.
EntityRecord movedTo(EntityRecord place, const EntityRecord& prev) {
    place.mask |= kMaskGrace;
    place.grace = prev.grace;
    return place;
}

TEST(EntityWriter, GracesFollowAMovedNote) {
    EntitySong s;
    // Standard tuning, string 2 is G (55): fret 5 sounds 60, the grace at fret 0
    // a fourth below.
    EntityRecord prev = fretted(s.guitarClip, 0, 2, 5);
    addGrace(prev, -60, 2, 0);

    EntityRecord next = movedTo(fretted(s.guitarClip, 0, 3, 10), prev);  // same pitch, string 3
    s.doc.followGraces(prev, &next);
    ASSERT_EQ(next.grace.count, 1);
    EXPECT_EQ(next.grace.notes[0].string, 3);
    EXPECT_EQ(next.grace.notes[0].fretOrPitch, 5);
    EXPECT_EQ(next.grace.notes[0].offset, -60);
    EXPECT_EQ(next.grace.notes[0].flags, 2);
    EXPECT_TRUE(s.doc.isRecordValid(next));

    // To a keys track an octave up: the grace keeps its interval as a pitch.
    next = movedTo(keysNote(s.keysClip, 0, 72), prev);
    s.doc.followGraces(prev, &next);
    ASSERT_EQ(next.grace.count, 1);
    EXPECT_EQ(next.grace.notes[0].string, 0);
    EXPECT_EQ(next.grace.notes[0].fretOrPitch, 67);
}

TEST(EntityWriter, GracesThatDoNotFitAreDropped) {
    EntitySong s;
    // The low string (40): note at fret 3, graces at frets 0 and 2.
    EntityRecord prev = fretted(s.guitarClip, 0, 5, 3);
    addGrace(prev, -120, 5, 0);
    addGrace(prev, -60, 5, 2);

    // Two semitones down: the first grace would fall below the open string.
    EntityRecord next = movedTo(fretted(s.guitarClip, 0, 5, 1), prev);
    s.doc.followGraces(prev, &next);
    ASSERT_EQ(next.grace.count, 1);
    EXPECT_EQ(next.grace.notes[0].fretOrPitch, 0);
    EXPECT_EQ(next.grace.notes[0].offset, -60);
    EXPECT_EQ(next.grace.notes[0].velocity, 72) << "the kept grace keeps its own fields";
    EXPECT_EQ(next.grace.notes[1].length, 0) << "the rest of the list is zero";

    // Down to the open string: none is left, and the note loses Grace.
    next = movedTo(fretted(s.guitarClip, 0, 5, 0), prev);
    s.doc.followGraces(prev, &next);
    EXPECT_FALSE(next.mask & kMaskGrace);
    EXPECT_EQ(next.grace.count, 0);
    EXPECT_TRUE(s.doc.isRecordValid(next));
}

TEST(EntityWriter, DrumGracesMoveByLaneAndKeepTechniquesThatExist) {
    EntitySong s;
    // Hi-hat lane 2: graces on its open (1) and half (2) strokes.
    EntityRecord prev = fretted(s.drumClip, 0, 2, 0);
    addGrace(prev, -60, 2, 1);
    addGrace(prev, -30, 2, 2);
    // To the snare on lane 3, which has a technique 1 and 2 as well, and to the
    // high tom on lane 4, which has only technique 0.
    EntityRecord next = movedTo(fretted(s.drumClip, 0, 3, 0), prev);
    s.doc.followGraces(prev, &next);
    ASSERT_EQ(next.grace.count, 2);
    EXPECT_EQ(next.grace.notes[0].string, 3);
    EXPECT_EQ(next.grace.notes[0].fretOrPitch, 1);
    EXPECT_EQ(next.grace.notes[1].fretOrPitch, 2);

    next = movedTo(fretted(s.drumClip, 0, 4, 0), prev);
    s.doc.followGraces(prev, &next);
    ASSERT_EQ(next.grace.count, 2);
    EXPECT_EQ(next.grace.notes[0].string, 4);
    EXPECT_EQ(next.grace.notes[0].fretOrPitch, 0);
    EXPECT_EQ(next.grace.notes[1].fretOrPitch, 0);
}

TEST(EntityWriter, GracesFollowFromAnotherSong) {
    EntitySong source;
    EntitySong target;
    ASSERT_EQ(source.guitarClip, target.guitarClip);
    // In the source song string 2 is tuned a semitone up: the note (fret 5)
    // sounds 61 there, the grace on string 1 (59) two semitones below it.
    source.doc.track(source.guitar)->tuning[2] = 56;
    EntityRecord prev = fretted(source.guitarClip, 0, 2, 5);
    addGrace(prev, -60, 1, 0);

    EntityRecord next = movedTo(keysNote(target.keysClip, 0, 61), prev);
    target.doc.followGraces(source.doc, prev, &next);
    ASSERT_EQ(next.grace.count, 1);
    EXPECT_EQ(next.grace.notes[0].fretOrPitch, 59);
}

TEST(EntityWriter, FollowGracesLeavesOtherRecordsAlone) {
    EntitySong s;
    EntityRecord prev = fretted(s.guitarClip, 0, 2, 5);
    EntityRecord next = fretted(s.guitarClip, 0, 3, 10);
    EntityRecord before = next;
    s.doc.followGraces(prev, &next);  // prev has no graces
    EXPECT_EQ(std::memcmp(&next, &before, sizeof next), 0);

    addGrace(prev, -60, 2, 0);
    next = movedTo(fretted(9999, 0, 3, 10), prev);  // no target track
    before = next;
    s.doc.followGraces(prev, &next);
    EXPECT_EQ(std::memcmp(&next, &before, sizeof next), 0);

    // A target position that sounds nothing gives no interval to move by: the
    // graces are not shifted by a made-up one (the record stays invalid).
    next = movedTo(fretted(s.guitarClip, 0, 0, 64), prev);
    before = next;
    s.doc.followGraces(prev, &next);
    EXPECT_EQ(std::memcmp(&next, &before, sizeof next), 0);
}

// --- Broken invariants ----------------------------------------------------------------------------

TEST(EntityWriterDeathTest, InvalidRecordsAndBrokenListsAreFatal) {
    EntitySong s;
    Handle h = s.doc.reserveEntityId();
    EntityRecord bad = keysNote(s.keysClip, -1, 60);
    EXPECT_DEATH(s.doc.writeEntity(h, &bad, nullptr), test::assertionFailed("isRecordValid(*next)"));

    Handle note = s.add(keysNote(s.keysClip, 0, 60));
    Handle chord = s.add(test::chordSymbol(s.keysClip, 0, "C"));
    Handle pt = s.add(test::point(s.ccClip, 0, 1));
    s.doc.content(s.keysClip)->notes.clear();
    s.doc.content(s.keysClip)->chords.clear();
    s.doc.autoContent(s.ccClip)->points.clear();
    EXPECT_DEATH(s.doc.writeEntity(note, nullptr, nullptr),
                 test::assertionFailed("at < c->notes.count && c->notes[at] == id"));
    EXPECT_DEATH(s.doc.writeEntity(chord, nullptr, nullptr),
                 test::assertionFailed("at < c->chords.count && c->chords[at] == id"));
    EXPECT_DEATH(s.doc.writeEntity(pt, nullptr, nullptr),
                 test::assertionFailed("at < c->points.count && c->points[at] == id"));

    // Lists held twice.
    s.doc.holdLists();
    EXPECT_DEATH(s.doc.holdLists(), test::assertionFailed("!held"));
    s.doc.settleLists();

    // The content a living note names has gone.
    s.doc.content(s.keysClip)->id = 777;
    EXPECT_DEATH(s.doc.writeEntity(note, nullptr, nullptr), test::assertionFailed("c") + "\n");
}

}  // namespace
}  // namespace vx
