#include <algorithm>
#include <cstring>
#include <vector>

#include "core/model/HashParts.h"
#include "tests/model/EntityFixture.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::EntitySong;

// A song with a note on each instrument, a chord symbol and a point.
struct HashedSong : EntitySong {
    Handle guitarNote, keysNote, chord, point;
    HashedSong() {
        guitarNote = add(test::fretted(guitarClip, 0, 1, 3));
        keysNote = add(test::keysNote(keysClip, 480, 60));
        chord = add(test::chordSymbol(guitarClip, 0, "Am"));
        point = add(test::point(ccClip, 0, 64));
        Marker* m = doc.markers.pushZeroed(1);
        m->id = doc.newId();
        std::strcpy(m->name, "Verse");
    }
};

// HashedSong's hash as the byte-by-byte FNV-1a walk gives it.
constexpr u64 kHashedSongValue = 0x16e5078d01e70787ull;

void rewrite(EntitySong& s, Handle h, void (*edit)(EntityRecord&)) {
    EntityRecord r = s.read(h);
    edit(r);
    s.doc.writeEntity(h, &r, nullptr);
}

struct Mutation {
    const char* what;
    void (*apply)(HashedSong&);
    bool changesHash;
};

const Mutation kMutations[] = {
    // What the fingerprint leaves out.
    {"a tempo event's ramp flag", [](HashedSong& s) { s.doc.tempo.events[0].ramp = 1; }, false},
    {"a tempo event's derived start", [](HashedSong& s) { s.doc.tempo.events[0].start = 3.5; }, false},
    {"the loop", [](HashedSong& s) { s.doc.setLoop(0, 960, true); }, false},
    {"the sync leader", [](HashedSong& s) { s.doc.syncLeader = kSyncLeaderTab; }, false},
    {"the active playlist", [](HashedSong& s) { s.doc.activePlaylist = 3; }, false},
    {"the song id", [](HashedSong& s) { s.doc.songId.bytes[0] = 1; }, false},
    {"the id counter", [](HashedSong& s) { s.doc.newId(); }, false},
    {"the revision", [](HashedSong& s) { s.doc.revision += 5; }, false},
    {"change counters", [](HashedSong& s) {
         ++s.doc.content(s.guitarClip)->changes;
         ++s.doc.autoContent(s.ccClip)->changes;
         ++s.doc.automationLane(s.ccLane)->changes;
     }, false},
    {"a media library record", [](HashedSong& s) { s.doc.media.addPlaceholder("Take", "take.wav"); }, false},
    {"a stored pitch the writer puts back", [](HashedSong& s) {
         rewrite(s, s.guitarNote, [](EntityRecord& r) { r.noteBase.pitch = 1; });
     }, false},
    // What it covers.
    {"a note's velocity", [](HashedSong& s) {
         rewrite(s, s.keysNote, [](EntityRecord& r) { r.noteBase.velocity = 90; });
     }, true},
    {"a note's fret", [](HashedSong& s) {
         rewrite(s, s.guitarNote, [](EntityRecord& r) { r.stringFret.fret = 4; });
     }, true},
    {"the same note under another handle", [](HashedSong& s) {
         EntityRecord r = s.read(s.keysNote);
         s.doc.writeEntity(s.keysNote, nullptr, nullptr);
         s.add(r);
         s.add(r);  // the first add reused the slot with a new generation
     }, true},
    {"a chord symbol's name", [](HashedSong& s) {
         rewrite(s, s.chord, [](EntityRecord& r) { r.chord.name[1] = 'b'; });
     }, true},
    {"a point's value", [](HashedSong& s) {
         rewrite(s, s.point, [](EntityRecord& r) { r.automationPoint.value = 65; });
     }, true},
    {"a tempo event's bpm", [](HashedSong& s) { s.doc.tempo.events[0].bpm = 121.0; }, true},
    {"a tempo event's tick", [](HashedSong& s) { s.doc.tempo.events[0].tick = 1; }, true},
    {"a track's name", [](HashedSong& s) { s.doc.track(s.keys)->name[0] = 'Q'; }, true},
    {"an automation lane's flags", [](HashedSong& s) { s.doc.automationLane(s.ccLane)->flags = 1; }, true},
    {"an automation content's length", [](HashedSong& s) { s.doc.autoContent(s.ccClip)->length = 960; }, true},
    {"a clip content's name", [](HashedSong& s) { s.doc.content(s.guitarClip)->name[0] = 'R'; }, true},
    {"a clip content's length", [](HashedSong& s) { s.doc.content(s.keysClip)->length = 1920; }, true},
    {"a meter event", [](HashedSong& s) { s.doc.meter.events[0].numerator = 3; }, true},
    {"a marker's tick", [](HashedSong& s) { s.doc.markers[0].tick = 960; }, true},
};

TEST(DocumentHash, CoversContentAndNothingElse) {
    for (const Mutation& m : kMutations) {
        HashedSong a;
        HashedSong b;
        ASSERT_EQ(a.doc.hash(), b.doc.hash()) << "two songs built alike";
        m.apply(b);
        if (m.changesHash) {
            EXPECT_NE(a.doc.hash(), b.doc.hash()) << m.what << " should change the hash";
        } else {
            EXPECT_EQ(a.doc.hash(), b.doc.hash()) << m.what << " should not change the hash";
        }
    }
}

// The kept fingerprint tells apart what the hash tells apart. Each song is
// printed before the change, so the change is followed piece by piece; rows
// edited in place are named with rowsChanged, as such a caller must.
TEST(DocumentHash, FingerprintSeesWhatTheHashSees) {
    for (const Mutation& m : kMutations) {
        HashedSong a;
        HashedSong b;
        ASSERT_EQ(a.doc.fingerprint(), b.doc.fingerprint()) << "two songs built alike";
        m.apply(b);
        for (u32 table = 1; table <= kTableCount; ++table) b.doc.rowsChanged(table);
        EXPECT_EQ(b.doc.fingerprint(), b.doc.fingerprintAfresh()) << m.what;
        EXPECT_EQ(a.doc.fingerprint() != b.doc.fingerprint(), m.changesHash) << m.what;
    }
}

// Every table but the tempo and meter maps: one more row changes the hash.
TEST(DocumentHash, CoversEveryTable) {
    for (u32 table = 1; table <= kTableCount; ++table) {
        HashedSong s;
        TableSlot slot = s.doc.tableSlot(table);
        if (!slot.ops) continue;
        u64 before = s.doc.hash();
        u64 printBefore = s.doc.fingerprint();
        u8 record[1024] = {};
        ASSERT_LE(slot.stride, sizeof record);
        record[0] = 0x5A;  // the key; the rest of the row zero
        slot.ops->insert(slot.array, slot.ops->count(slot.array), record);
        EXPECT_NE(s.doc.hash(), before) << "table " << table;
        EXPECT_NE(s.doc.fingerprint(), printBefore) << "table " << table;
        EXPECT_EQ(s.doc.fingerprint(), s.doc.fingerprintAfresh()) << "table " << table;
    }
}

// The fingerprint of a new song is FNV-1a over its one tempo event (tick and
// bpm) and its one meter event: nothing else holds a row.
TEST(DocumentHash, NewSongIsTheTempoAndMeterEvents) {
    Document doc;
    doc.init(nullptr);
    u8 stream[24] = {};
    f64 bpm = 120.0;
    std::memcpy(stream + 8, &bpm, 8);  // tick 0, then the bpm's bits (little-endian)
    const u8 meter[8] = {0, 0, 0, 0, 4, 4, 0, 0};
    std::memcpy(stream + 16, meter, 8);
    u64 expected = 0xcbf29ce484222325ull;
    for (u8 byte : stream) expected = (expected ^ byte) * 0x100000001b3ull;
    EXPECT_EQ(doc.hash(), expected);
    doc.destroy();
}

// Zero words are hashed as one step instead of eight: the value is the
// byte-by-byte one saved files and ledgers already hold, for a song of every
// kind of entity, and every cut of the stream gives the same.
TEST(DocumentHash, KeepsItsValue) {
    HashedSong s;
    EXPECT_EQ(s.doc.hash(), kHashedSongValue);
}


// The hash kept in parts is the hash, before and after every change of the
// table above (a write in place names itself by raising the revision, as a
// write does, and names its rows with rowsChanged).
TEST(DocumentHash, KeptInPartsIsTheHashAfterEachKindOfChange) {
    for (const Mutation& m : kMutations) {
        HashedSong s;
        HashParts parts{};
        parts.init(nullptr);
        EXPECT_EQ(keptHashInParts(s.doc, &parts), s.doc.hash()) << m.what;
        m.apply(s);
        ++s.doc.revision;
        for (u32 table = 1; table <= kTableCount; ++table) s.doc.rowsChanged(table);
        EXPECT_EQ(keptHashInParts(s.doc, &parts), s.doc.hash()) << m.what;
        EXPECT_EQ(s.doc.keptHash(), s.doc.hash()) << m.what << ": the document keeps the value";
        parts.destroy();
    }
}

// On a song of many parts (entity runs, clip lists, rows), a series of edits
// anywhere in it: after each, the value is the hash, whichever parts moved.
TEST(DocumentHash, KeptInPartsFollowsEditsAcrossManyParts) {
    EntitySong s;
    std::vector<u32> clips;
    std::vector<Handle> notes;
    for (u32 c = 0; c < 40; ++c) {
        clips.push_back(s.doc.addClipContent(s.keys, 3840));
        for (u32 n = 0; n < 8; ++n) notes.push_back(s.add(test::keysNote(clips.back(), n * 480, u8(40 + (c + n) % 40))));
    }
    for (u32 i = 0; i < 150; ++i) {
        Marker* m = s.doc.markers.pushZeroed(1);
        m->id = s.doc.newId();
        m->tick = i64(i) * 960;
    }
    ++s.doc.revision;
    HashParts parts{};
    parts.init(nullptr);
    ASSERT_EQ(keptHashInParts(s.doc, &parts), s.doc.hash());
    struct Edit {
        const char* what;
        void (*apply)(EntitySong&, std::vector<u32>&, std::vector<Handle>&);
    };
    const Edit kEdits[] = {
        {"one velocity in the middle", [](EntitySong& t, std::vector<u32>&, std::vector<Handle>& n) {
             rewrite(t, n[150], [](EntityRecord& r) { r.noteBase.velocity = 11; });
         }},
        {"another velocity of the same note", [](EntitySong& t, std::vector<u32>&, std::vector<Handle>& n) {
             rewrite(t, n[150], [](EntityRecord& r) { r.noteBase.velocity = 12; });
         }},
        {"a note removed", [](EntitySong& t, std::vector<u32>&, std::vector<Handle>& n) {
             t.doc.writeEntity(n[3], nullptr, nullptr);
         }},
        {"a note added in the freed slot", [](EntitySong& t, std::vector<u32>& c, std::vector<Handle>& n) {
             n[3] = t.add(test::keysNote(c[0], 100, 70));
         }},
        {"notes added at the end", [](EntitySong& t, std::vector<u32>& c, std::vector<Handle>& n) {
             for (u32 k = 0; k < 70; ++k) n.push_back(t.add(test::keysNote(c[39], k * 10, 50)));
         }},
        {"a note moved to another clip", [](EntitySong& t, std::vector<u32>& c, std::vector<Handle>& n) {
             EntityRecord r = t.read(n[200]);
             r.noteClip.contentId = c[2];
             t.doc.writeEntity(n[200], &r, nullptr);
         }},
        {"a marker's tick in the middle", [](EntitySong& t, std::vector<u32>&, std::vector<Handle>&) {
             t.doc.markers[75].tick += 1;
         }},
        {"a marker inserted at the front", [](EntitySong& t, std::vector<u32>&, std::vector<Handle>&) {
             Marker m{};
             m.id = t.doc.newId();
             t.doc.markers.insert(0, m);
         }},
        {"a tempo change", [](EntitySong& t, std::vector<u32>&, std::vector<Handle>&) {
             t.doc.tempo.events[0].bpm = 97.5;
         }},
        {"a clip content's length", [](EntitySong& t, std::vector<u32>& c, std::vector<Handle>&) {
             t.doc.content(c[20])->length = 7680;
         }},
        {"nothing", [](EntitySong&, std::vector<u32>&, std::vector<Handle>&) {}},
    };
    for (const Edit& e : kEdits) {
        e.apply(s, clips, notes);
        ++s.doc.revision;
        for (u32 table = 1; table <= kTableCount; ++table) s.doc.rowsChanged(table);
        EXPECT_EQ(keptHashInParts(s.doc, &parts), s.doc.hash()) << e.what;
        // Another asker brings the prints up to date between two changes (an
        // acceptance compares the song with its copy by them): the parts then
        // find the runs written by the runs' kept sums.
        rewrite(s, notes[u32(notes.size()) - 1], [](EntityRecord& r) { r.noteBase.velocity ^= 1; });
        ++s.doc.revision;
        s.doc.fingerprint();
        EXPECT_EQ(keptHashInParts(s.doc, &parts), s.doc.hash()) << e.what << ", prints taken before";
    }
    parts.destroy();
}

// A song of many clip contents with notes, an automation content with points,
// for the tests that follow the lists' changes.
struct ListedSong : EntitySong {
    std::vector<u32> clips;
    std::vector<Handle> notes;
    std::vector<Handle> many;  // notes that make one clip's list long
    ListedSong() {
        for (u32 c = 0; c < 48; ++c) {
            clips.push_back(doc.addClipContent(keys, 3840));
            for (u32 n = 0; n < 4; ++n) notes.push_back(add(test::keysNote(clips.back(), n * 960, u8(40 + (c + n) % 40))));
        }
        add(test::point(ccClip, 0, 10));
        ++doc.revision;
    }
    void velocity(u32 note, u8 v) {
        EntityRecord r = read(notes[note]);
        r.noteBase.velocity = v;
        doc.writeEntity(notes[note], &r, nullptr);
    }
};

// The lists' changes as the parts follow them: the writer's notes of changed
// lists, with the contents table, another asker, a burst of writes past what
// is noted, points, held lists and rows named changed in place each coming
// between two asks. After each, both kept values are the hash.
TEST(DocumentHash, KeptInPartsFollowsTheListsChanges) {
    struct Step {
        const char* what;
        void (*apply)(ListedSong&, HashParts& other);
    };
    const Step kSteps[] = {
        {"a velocity in one clip", [](ListedSong& s, HashParts&) { s.velocity(70, 99); }},
        {"notes of clips far apart", [](ListedSong& s, HashParts&) {
             s.velocity(0, 5);
             s.velocity(150, 6);
             s.velocity(191, 7);
         }},
        {"notes moved past the others in their own clips", [](ListedSong& s, HashParts&) {
             // Rewritten in place, each changes its list's order only.
             EntityRecord r = s.read(s.notes[40]);
             r.noteBase.start = 3000;
             s.doc.writeEntity(s.notes[40], &r, nullptr);
             r = s.read(s.notes[47]);
             r.noteBase.start = 0;
             s.doc.writeEntity(s.notes[47], &r, nullptr);
         }},
        {"a note moved within its place, then a velocity", [](ListedSong& s, HashParts&) {
             EntityRecord r = s.read(s.notes[61]);
             r.noteBase.start += 10;
             s.doc.writeEntity(s.notes[61], &r, nullptr);
             s.velocity(61, 12);
         }},
        {"a note moved to a clip in another group", [](ListedSong& s, HashParts&) {
             EntityRecord r = s.read(s.notes[3]);
             r.noteClip.contentId = s.clips[40];
             s.doc.writeEntity(s.notes[3], &r, nullptr);
         }},
        {"a note removed and one added", [](ListedSong& s, HashParts&) {
             s.doc.writeEntity(s.notes[100], nullptr, nullptr);
             s.notes[100] = s.add(test::keysNote(s.clips[30], 480, 64));
         }},
        {"another asker took the lists' changes", [](ListedSong& s, HashParts& other) {
             s.velocity(20, 30);
             EXPECT_EQ(keptHashInParts(s.doc, &other), s.doc.hash());
             s.velocity(120, 31);
         }},
        {"more writes than are noted", [](ListedSong& s, HashParts&) {
             for (u32 i = 0; i < 1500; ++i) s.velocity(i % 2 ? 10 : 180, u8(1 + i % 100));
         }},
        {"a clip content inserted at the front", [](ListedSong& s, HashParts&) {
             DocContent c{};
             c.id = s.doc.newId();
             c.trackId = s.keys;
             c.length = 960;
             c.notes.init(s.doc.alloc);
             c.chords.init(s.doc.alloc);
             s.doc.contents.insert(0, c);
             s.doc.rowsChanged(kTableContents);
             ++s.doc.revision;
             s.clips.insert(s.clips.begin(), c.id);
             s.notes.push_back(s.add(test::keysNote(c.id, 0, 50)));
         }},
        {"a clip content renamed through the writer", [](ListedSong& s, HashParts&) {
             ClipContent row{};
             ASSERT_TRUE(s.doc.readRow(kTableContents, s.clips[9], &row));
             row.name[0] = 'Z';
             s.doc.writeRow(kTableContents, row.id, &row, nullptr, nullptr, 0);
         }},
        {"the first clip content emptied and removed", [](ListedSong& s, HashParts&) {
             s.doc.writeEntity(s.notes.back(), nullptr, nullptr);
             s.notes.pop_back();
             s.doc.writeRow(kTableContents, s.clips[0], nullptr, nullptr, nullptr, 0);
             s.clips.erase(s.clips.begin());
         }},
        {"clip contents removed until the lists make one part fewer", [](ListedSong& s, HashParts&) {
             // 53 contents, four parts of lists, down to 48: three.
             for (u32 k = 0; k < 5; ++k) {
                 u32 id = s.clips.back();
                 for (Handle h : std::vector<Handle>(s.doc.content(id)->notes.begin(), s.doc.content(id)->notes.end()))
                     s.doc.writeEntity(h, nullptr, nullptr);
                 s.doc.writeRow(kTableContents, id, nullptr, nullptr, nullptr, 0);
                 s.clips.pop_back();
             }
             ASSERT_EQ(s.doc.contents.count, 48u);
         }},
        // A list long enough to be a group of its own moves the cuts of the
        // groups between the long lists around it.
        {"a clip's list grown long", [](ListedSong& s, HashParts&) {
             for (u32 n = 0; n < 140; ++n) s.many.push_back(s.add(test::keysNote(s.clips[20], n * 20, u8(30 + n % 50))));
         }},
        {"a velocity in the long list", [](ListedSong& s, HashParts&) {
             EntityRecord r = s.read(s.many[70]);
             r.noteBase.velocity = 33;
             s.doc.writeEntity(s.many[70], &r, nullptr);
         }},
        {"a velocity beside the long list", [](ListedSong& s, HashParts&) { s.velocity(19 * 4, 44); }},
        {"a clip content renamed, the cuts taken again", [](ListedSong& s, HashParts&) {
             ClipContent row{};
             ASSERT_TRUE(s.doc.readRow(kTableContents, s.clips[3], &row));
             row.name[0] = 'Y';
             s.doc.writeRow(kTableContents, row.id, &row, nullptr, nullptr, 0);
         }},
        {"a second long list and a note in the first", [](ListedSong& s, HashParts&) {
             for (u32 n = 0; n < 130; ++n) s.many.push_back(s.add(test::keysNote(s.clips[33], n * 20, u8(35 + n % 40))));
             s.doc.writeEntity(s.many[5], nullptr, nullptr);
             s.many.erase(s.many.begin() + 5);
         }},
        {"a clip content renamed, with two long lists", [](ListedSong& s, HashParts&) {
             ClipContent row{};
             ASSERT_TRUE(s.doc.readRow(kTableContents, s.clips[40], &row));
             row.name[0] = 'X';
             s.doc.writeRow(kTableContents, row.id, &row, nullptr, nullptr, 0);
         }},
        {"the first long list short again, the cuts taken again", [](ListedSong& s, HashParts&) {
             std::vector<Handle> first(s.doc.content(s.clips[20])->notes.begin(),
                                       s.doc.content(s.clips[20])->notes.end());
             for (Handle h : first) {
                 auto at = std::find(s.many.begin(), s.many.end(), h);
                 if (at == s.many.end()) continue;
                 s.doc.writeEntity(h, nullptr, nullptr);
                 s.many.erase(at);
             }
             ClipContent row{};
             ASSERT_TRUE(s.doc.readRow(kTableContents, s.clips[3], &row));
             row.name[0] = 'W';
             s.doc.writeRow(kTableContents, row.id, &row, nullptr, nullptr, 0);
         }},
        {"a point's value", [](ListedSong& s, HashParts&) {
             Handle p = s.doc.autoContent(s.ccClip)->points[0];
             rewrite(s, p, [](EntityRecord& r) { r.automationPoint.value = 90; });
         }},
        {"a point added", [](ListedSong& s, HashParts&) { s.add(test::point(s.ccClip, 480, 20)); }},
        {"notes written while the lists are held", [](ListedSong& s, HashParts&) {
             s.doc.holdLists();
             EntityRecord r = s.read(s.notes[60]);
             r.noteBase.start = 2880;
             s.doc.writeEntity(s.notes[60], &r, nullptr);
             r = s.read(s.notes[170]);
             r.noteClip.contentId = s.clips[2];
             s.doc.writeEntity(s.notes[170], &r, nullptr);
             s.doc.settleLists();
         }},
        {"a tempo changed in place, named but without a write", [](ListedSong& s, HashParts&) {
             s.doc.tempo.events[0].bpm = 87.0;
             s.doc.rowsChanged(kTableTempo);
         }},
        {"nothing", [](ListedSong&, HashParts&) {}},
    };
    ListedSong s;
    HashParts parts{}, other{};
    parts.init(nullptr);
    other.init(nullptr);
    ASSERT_EQ(keptHashInParts(s.doc, &parts), s.doc.hash());
    for (const Step& step : kSteps) {
        step.apply(s, other);
        EXPECT_EQ(keptHashInParts(s.doc, &parts), s.doc.hash()) << step.what;
        EXPECT_EQ(keptHashInParts(s.doc, &parts), s.doc.hash()) << step.what << ", asked again";
        EXPECT_EQ(s.doc.keptHash(), s.doc.hash()) << step.what;
    }
    EXPECT_LE(s.doc.listsWritten.count, s.doc.contents.count + 1024u) << "the noted changes stay bounded";
    parts.destroy();
    other.destroy();
}

// A table long enough for its runs to make several groups: edits in either
// group, the table shortened to one group and grown back.
TEST(DocumentHash, KeptInPartsFollowsLongTables) {
    EntitySong s;
    auto addMarkers = [&s](u32 count) {
        for (u32 i = 0; i < count; ++i) {
            Marker* m = s.doc.markers.pushZeroed(1);
            m->id = s.doc.newId();
            m->tick = i64(s.doc.markers.count) * 960;
        }
    };
    addMarkers(2200);
    ++s.doc.revision;
    HashParts parts{};
    parts.init(nullptr);
    ASSERT_EQ(keptHashInParts(s.doc, &parts), s.doc.hash());
    struct Edit {
        const char* what;
        void (*apply)(EntitySong&);
    };
    const Edit kEdits[] = {
        {"a marker in the first group", [](EntitySong& t) { t.doc.markers[100].tick += 1; }},
        {"a marker in the last group", [](EntitySong& t) { t.doc.markers[2150].tick += 1; }},
        {"markers removed down to one group", [](EntitySong& t) { t.doc.markers.count = 2000; }},
        {"markers added back", [](EntitySong& t) {
             for (u32 i = 0; i < 300; ++i) {
                 Marker* m = t.doc.markers.pushZeroed(1);
                 m->id = t.doc.newId();
                 m->tick = i64(i) * 7;
             }
         }},
    };
    for (const Edit& e : kEdits) {
        e.apply(s);
        ++s.doc.revision;
        s.doc.rowsChanged(kTableMarkers);
        EXPECT_EQ(keptHashInParts(s.doc, &parts), s.doc.hash()) << e.what;
    }
    parts.destroy();
}

}  // namespace
}  // namespace vx
