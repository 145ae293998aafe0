#include <cstring>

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

}  // namespace
}  // namespace vx
