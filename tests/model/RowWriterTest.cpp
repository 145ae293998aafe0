/*
 * Exercises the document's row writes end to end: a row struct and its key go in through writeRow,
 * and the tests then look at the answer, the stored order and whatever the document derives from
 * the row, such as note pitches, sync timing and change counts. Most writes pass through put,
 * which takes the key from the row, and write, which also checks the revision. Tests build their
 * state with a fresh Doc and the small note, chord and marker helpers. The death tests at the end
 * call writeRow directly, because the process is meant to stop inside it.
 */
#include <cstring>
#include <string>
#include <vector>

#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Markers.h"
#include "core/model/Processors.h"
#include "core/model/RowRules.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// As a position, all ones lies past the end of a table, so the row is appended. kNone has the same
// bits but is the answer in the index output when no row had the key.
constexpr u32 kAppend = 0xFFFFFFFFu;
constexpr u32 kNone = 0xFFFFFFFFu;

// EXPECT_DEATH matches the death message as a regular expression, so the characters with a special
// meaning get a backslash. The expression "t.id == key" becomes "t\.id == key"; without this,
// brackets and "||" would change what is matched.
std::string assertionFailed(const std::string& expression) {
    std::string pattern = "assertion failed: ";
    for (char c : expression) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Every write goes through here: whatever it does, the revision grows by one.
bool write(Document& doc, u32 table, u32 key, const void* row, u32 at = kAppend, void* before = nullptr,
           u32* index = nullptr) {
    // Taken before the call, so that the check also covers writes that change no row, such as
    // deleting a missing key or naming an unknown table.
    u32 revision = doc.revision;
    bool existed = doc.writeRow(table, key, row, before, index, at);
    EXPECT_EQ(doc.revision, revision + 1) << "table " << table << ", key " << key;
    // True when the key already had a row, that is for a replace or a successful delete; an insert
    // gives false.
    return existed;
}

// Takes the key from the first four bytes of the row, so T must be trivially copyable and begin
// with its id, bar or tick. For a TempoRow these are half of a 64-bit tick: on a little-endian
// machine the low half, so tick 3840 gives key 3840.
template <typename T>
bool put(Document& doc, u32 table, const T& row, u32 at = kAppend) {
    u32 key;
    std::memcpy(&key, &row, sizeof key);
    return write(doc, table, key, &row, at);
}

// Leaves the pitch unset on purpose. The document works it out from the track's tuning, the
// string, the fret and the capo, which is what pitchOf later reads back.
Handle addNote(Document& doc, u32 contentId, i64 tick, u8 string, i8 fret) {
    EntityRecord r = emptyRecord();
    r.mask = kMaskNoteBase | kMaskNoteClip | kMaskStringFret;
    r.noteBase.start = tick;
    r.noteBase.length = 240;
    r.noteBase.velocity = 100;
    r.noteClip.contentId = contentId;
    r.stringFret.string = string;
    r.stringFret.fret = fret;
    Handle h = doc.reserveEntityId();
    doc.writeEntity(h, &r, nullptr);
    return h;
}

// A content that holds chords but no notes follows other rules than one with notes, so tests need
// a way to make the one without the other.
Handle addChord(Document& doc, u32 contentId, i64 tick) {
    EntityRecord r = emptyRecord();
    r.mask = kMaskChord | kMaskChordClip;
    r.chord.tick = tick;
    std::strcpy(r.chord.name, "Am");
    r.chordClip.contentId = contentId;
    Handle h = doc.reserveEntityId();
    doc.writeEntity(h, &r, nullptr);
    return h;
}

// The result of read is not looked at and the record starts uninitialised, so the handle must name
// a live note.
u8 pitchOf(const Document& doc, Handle h) {
    EntityRecord r;
    doc.entities.read(h, &r);
    return r.noteBase.pitch;
}

// Ties init and destroy to a scope. The leak tests depend on this: closing the inner block
// destroys the document before the live count is compared.
struct Doc {
    Document doc;
    Doc() { doc.init(nullptr); }
    ~Doc() { doc.destroy(); }
};

Marker marker(u32 id, i64 tick, const char* name) {
    Marker m = {};
    m.id = id;
    m.tick = tick;
    setMarkerName(&m, name);
    return m;
}

// --- Keys, reads and results -----------------------------------------------------------

TEST(RowWriter, InsertReplaceDeleteAnswers) {
    Doc d;
    u32 track = d.doc.addTrack("Guitar", kTuningStandard);
    Voice v = {10, track};
    // Starts at 0, a valid index, so that finding kNone afterwards proves the insert wrote the
    // output.
    u32 index = 0;
    EXPECT_FALSE(write(d.doc, kTableVoices, 10, &v, kAppend, nullptr, &index));
    EXPECT_EQ(index, kNone);

    // Filler that no row here contains, so the checks below can tell that the old row was copied
    // out over it.
    Voice before = {0xDEAD, 0xBEEF};
    v.trackId = 0;  // no rule is checked here: callers validate first
    EXPECT_TRUE(write(d.doc, kTableVoices, 10, &v, kAppend, &before, &index));
    // For a replace the index output names the row's place in the table, and before receives the
    // row as it stood: the old trackId, not the 0 just written.
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(before.id, 10u);
    EXPECT_EQ(before.trackId, track);

    Voice got = {};
    ASSERT_TRUE(d.doc.readRow(kTableVoices, 10, &got));
    EXPECT_EQ(got.trackId, 0u);

    // A null row means delete. It still hands back the last stored values, here the trackId of 0
    // from the replace.
    EXPECT_TRUE(write(d.doc, kTableVoices, 10, nullptr, kAppend, &before, &index));
    EXPECT_EQ(before.trackId, 0u);
    EXPECT_EQ(d.doc.voices.count, 0u);

    // Deleting what is not there changes no row; the revision still grows.
    before = {0xDEAD, 0xBEEF};
    // Reset to a valid index, since a delete that finds nothing must write kNone here even though
    // it leaves before untouched.
    index = 0;
    u32 tracks = d.doc.tracks.count;
    EXPECT_FALSE(write(d.doc, kTableVoices, 10, nullptr, kAppend, &before, &index));
    EXPECT_EQ(before.id, 0xDEADu);  // left alone
    EXPECT_EQ(index, kNone);
    EXPECT_EQ(d.doc.tracks.count, tracks);
    EXPECT_EQ(d.doc.rowCount(kTableVoices), 0u);

    // No such table.
    EXPECT_FALSE(write(d.doc, 0, 1, &v));
    // Numbers on either side of the table range are refused with false, not with an assertion, and
    // write still expects the revision to grow.
    EXPECT_FALSE(write(d.doc, 32, 1, &v));
    EXPECT_FALSE(d.doc.readRow(0, 1, &got));
    EXPECT_FALSE(d.doc.readRow(32, 1, &got));
    // Preset to a nonzero value to show that rowIndex clears the count even when the table does
    // not exist.
    u32 count = 7;
    EXPECT_EQ(d.doc.rowIndex(32, 1, &count), -1);
    EXPECT_EQ(count, 0u);
}

TEST(RowWriter, ReadRowLeavesOutWhatIsNotTheRow) {
    Doc d;
    u32 track = d.doc.addTrack("Guitar", kTuningStandard);
    u32 content = d.doc.addClipContent(track, 1920);
    // Set straight in memory, past writeRow, so the stored struct holds a value that a read must
    // not pass on. The chord below likewise gives the content a list that is not part of its row.
    d.doc.contents[0].reserved = 77;
    addChord(d.doc, content, 0);

    // Exactly one ClipContent in size, so readRow has no room for the lists kept beside the row.
    // The 0xFF fill exposes any field it would leave unwritten.
    alignas(8) u8 row[sizeof(ClipContent)];
    std::memset(row, 0xFF, sizeof row);
    ASSERT_TRUE(d.doc.readRow(kTableContents, content, row));
    ClipContent c;
    std::memcpy(&c, row, sizeof c);
    EXPECT_EQ(c.id, content);
    EXPECT_EQ(c.length, 1920);
    EXPECT_EQ(c.reserved, 0u);

    // Missing rows leave the buffer as it was.
    std::memset(row, 0xAB, sizeof row);
    EXPECT_FALSE(d.doc.readRow(kTableContents, 999, row));
    EXPECT_EQ(row[0], 0xAB);

    TempoRow t;
    std::memset(&t, 0xFF, sizeof t);
    // A fresh document already has a tempo row at tick 0 and a meter row at bar 0, so both reads
    // succeed with nothing written first.
    ASSERT_TRUE(d.doc.readRow(kTableTempo, 0, &t));
    EXPECT_EQ(t.tick, 0);
    EXPECT_EQ(t.bpm, 120.0);
    EXPECT_EQ(t.ramp, 0);
    for (u8 b : t.reserved) EXPECT_EQ(b, 0);

    MeterEvent m = {};
    ASSERT_TRUE(d.doc.readRow(kTableMeter, 0, &m));
    EXPECT_EQ(m.numerator, 4);
    EXPECT_EQ(m.denominator, 4);
}

// --- Storage order --------------------------------------------------------------------

TEST(RowWriter, InsertionOrderFollowsAt) {
    Doc d;
    u32 track = d.doc.addTrack("Guitar", kTuningStandard);
    Voice a = {1, track};
    Voice b = {2, track};
    Voice c = {3, track};
    Voice e = {4, track};
    put(d.doc, kTableVoices, a);
    put(d.doc, kTableVoices, b, 0);   // to the front
    put(d.doc, kTableVoices, c, 1);   // between
    put(d.doc, kTableVoices, e, 99);  // past the end: appended
    // The table grows as 1, then 2 1, then 2 3 1, then 2 3 1 4: each position counts in the table
    // as it is at that moment.
    const u32 expected[] = {2, 3, 1, 4};
    ASSERT_EQ(d.doc.voices.count, 4u);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(d.doc.voices[i].id, expected[i]) << "index " << i;
    // A replace stays where it is.
    put(d.doc, kTableVoices, a, 0);
    // The replace asked for position 0, but marker order aside, at matters for inserts alone, so
    // voice 1 is still third.
    EXPECT_EQ(d.doc.voices[2].id, 1u);
}

TEST(RowWriter, SortedTables) {
    Doc d;
    // Markers by (tick, id), whatever order they are written in.
    put(d.doc, kTableMarkers, marker(9, 1920, "Bridge"));
    put(d.doc, kTableMarkers, marker(5, 960, "Verse b"));
    // Shares tick 960 with marker 5 and is written after it, yet must come first because the lower
    // id breaks the tie.
    put(d.doc, kTableMarkers, marker(3, 960, "Verse a"));
    put(d.doc, kTableMarkers, marker(7, 0, "Intro"));
    std::vector<u32> ids;
    for (const Marker& m : d.doc.markers) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<u32>{7, 3, 5, 9}));
    // Replacing a marker with a new tick moves it.
    put(d.doc, kTableMarkers, marker(7, 3000, "Outro"));
    ids.clear();
    for (const Marker& m : d.doc.markers) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<u32>{3, 5, 9, 7}));

    // Key events by bar.
    for (u32 bar : {8u, 2u, 5u}) put(d.doc, kTableKeys, KeyEvent{bar, 1, 0, {}});
    std::vector<u32> bars;
    for (const KeyEvent& k : d.doc.keys) bars.push_back(k.bar);
    EXPECT_EQ(bars, (std::vector<u32>{2, 5, 8}));

    // Patch nodes and wires by (owner, id).
    const u32 owners[] = {3, 0, 3};
    const u32 nodeIds[] = {9, 7, 4};
    for (u32 i = 0; i < 3; ++i) {
        PatchNode n;
        initNode(&n, kProcessorDrive);
        n.id = nodeIds[i];
        n.owner = owners[i];
        put(d.doc, kTablePatchNodes, n);
        // The wire reuses the node's id and owner, which lets one expected list serve both tables.
        put(d.doc, kTablePatchWires, PatchWire{nodeIds[i], owners[i], 1, 2, 0, 0, {}});
    }
    std::vector<std::pair<u32, u32>> nodes;
    for (const PatchNode& n : d.doc.patchNodes) nodes.push_back({n.owner, n.id});
    std::vector<std::pair<u32, u32>> sorted = {{0, 7}, {3, 4}, {3, 9}};
    EXPECT_EQ(nodes, sorted);
    std::vector<std::pair<u32, u32>> wires;
    for (const PatchWire& w : d.doc.patchWires) wires.push_back({w.owner, w.id});
    EXPECT_EQ(wires, sorted);
}

// --- Tracks ---------------------------------------------------------------------------------

TEST(RowWriter, RetuneRederivesEveryNoteOfTheTrack) {
    Doc d;
    u32 guitar = d.doc.addTrack("Guitar", kTuningStandard);
    u32 bass = d.doc.addTrack("Bass", kTuningBass);
    u32 a = d.doc.addClipContent(guitar, 1920);
    u32 b = d.doc.addClipContent(guitar, 1920);
    u32 other = d.doc.addClipContent(bass, 1920);
    Handle low = addNote(d.doc, a, 0, 5, 3);    // 43 in standard tuning
    Handle high = addNote(d.doc, b, 0, 0, 12);  // 76
    Handle bassNote = addNote(d.doc, other, 0, 0, 0);
    u8 bassPitch = pitchOf(d.doc, bassNote);
    // Counts are read after the notes are in, so the differences below come from the retune alone.
    u32 changesA = d.doc.content(a)->changes;
    u32 changesB = d.doc.content(b)->changes;
    u32 changesOther = d.doc.content(other)->changes;

    Track t = *d.doc.track(guitar);
    t.tuning[5] = 38;  // drop D
    t.capo = 2;
    ASSERT_TRUE(d.doc.isTrackRowValid(t));
    EXPECT_TRUE(put(d.doc, kTableTracks, t));
    // The sum is 43, the same as before, because the string drops by two and the capo adds two.
    // The high note sits on an unchanged string and goes from 76 to 78, so it is the one that
    // shows the new derivation.
    EXPECT_EQ(pitchOf(d.doc, low), 38 + 3 + 2);
    EXPECT_EQ(pitchOf(d.doc, high), 64 + 12 + 2);
    EXPECT_EQ(pitchOf(d.doc, bassNote), bassPitch);
    // Both contents of the guitar track count the change once, while the bass content, on another
    // track, counts nothing.
    EXPECT_EQ(d.doc.content(a)->changes, changesA + 1);
    EXPECT_EQ(d.doc.content(b)->changes, changesB + 1);
    EXPECT_EQ(d.doc.content(other)->changes, changesOther);
}

// An insert stores the row as given, whereas a replace asserts isTrackRowValid, as the death test
// shows. makeTrack does not store the track itself, so this put is an insert and answers false.
TEST(RowWriter, NewTrackIsNotExamined) {
    Doc d;
    Track t = d.doc.makeTrack("Odd", kTuningStandard);
    t.kind = 9;
    t.written = 100;
    EXPECT_FALSE(put(d.doc, kTableTracks, t));
    EXPECT_EQ(d.doc.track(t.id)->kind, 9);
}

// --- Contents --------------------------------------------------------------------------------

TEST(RowWriter, ContentKeepsItsListsAndCountsChanges) {
    // Must be created before the document and outlive it, hence the inner block: expectNoLeak
    // compares only once the document is destroyed.
    test::LiveCheck live;
    {
        Doc d;
        u32 guitar = d.doc.addTrack("Guitar", kTuningStandard);
        u32 keysTrack = d.doc.addTrack("Other", kTuningStandard);
        ClipContent row = {};
        row.id = d.doc.newId();
        row.trackId = guitar;
        row.length = 960;
        row.reserved = 5;
        EXPECT_FALSE(put(d.doc, kTableContents, row));
        const DocContent* c = d.doc.content(row.id);
        ASSERT_NE(c, nullptr);
        // The change count belongs to the document, not to the row, so a new content starts at 0
        // with empty lists.
        EXPECT_EQ(c->changes, 0u);
        EXPECT_EQ(c->notes.count, 0u);

        // Chord symbols do not tie a content to its track; notes do.
        Handle chord = addChord(d.doc, row.id, 0);
        // Read after the chord is added, so that the step of one checked below measures the
        // replace alone.
        u32 changes = d.doc.content(row.id)->changes;
        row.trackId = keysTrack;
        row.length = 1920;
        EXPECT_TRUE(put(d.doc, kTableContents, row));
        // Looked up afresh after the write instead of relying on the earlier pointer. The replace
        // swaps the row's fields but keeps the chord list.
        c = d.doc.content(row.id);
        EXPECT_EQ(c->trackId, keysTrack);
        EXPECT_EQ(c->length, 1920);
        EXPECT_EQ(c->chords.count, 1u);
        EXPECT_EQ(c->changes, changes + 1);

        // The chord has to go first: deleting a content that still holds notes or chords is fatal.
        d.doc.writeEntity(chord, nullptr, nullptr);
        EXPECT_TRUE(write(d.doc, kTableContents, row.id, nullptr));
        EXPECT_EQ(d.doc.content(row.id), nullptr);
    }
    live.expectNoLeak();
}

// --- Tempo, meter, recording lanes and sync -----------------------------------------------

TEST(RowWriter, TempoAndMeterLiveInTheirMaps) {
    Doc d;
    // Tick 0 already has a row, so this is a replace and the event count stays at one.
    TempoRow first = {0, 90.0, 0, {}};
    EXPECT_TRUE(put(d.doc, kTableTempo, first));
    ASSERT_EQ(d.doc.tempo.events.count, 1u);
    EXPECT_EQ(d.doc.tempo.events[0].bpm, 90.0);

    EXPECT_FALSE(put(d.doc, kTableTempo, TempoRow{3840, 180.0, 1, {}}));
    // Written after tick 3840 but stored before it, which moves 3840 from index 1 to index 2.
    EXPECT_FALSE(put(d.doc, kTableTempo, TempoRow{1920, 60.0, 0, {}}));
    ASSERT_EQ(d.doc.tempo.events.count, 3u);
    EXPECT_EQ(d.doc.tempo.events[1].tick, 1920);
    EXPECT_EQ(d.doc.tempo.events[2].ramp, 1);
    EXPECT_EQ(d.doc.rowIndex(kTableTempo, 3840, nullptr), 2);
    EXPECT_TRUE(write(d.doc, kTableTempo, 1920, nullptr));
    EXPECT_EQ(d.doc.tempo.events.count, 2u);

    // A tempo row past 2^32 ticks is keyed by the low bits of its tick; a delete
    // by that key removes the very row the key finds.
    const i64 far = (i64(1) << 32) + 960;
    EXPECT_FALSE(put(d.doc, kTableTempo, TempoRow{far, 100.0, 0, {}}));
    TempoRow got = {};
    ASSERT_TRUE(d.doc.readRow(kTableTempo, 960, &got));
    EXPECT_EQ(got.tick, far);
    EXPECT_TRUE(write(d.doc, kTableTempo, 960, nullptr));
    EXPECT_EQ(d.doc.tempo.events.count, 2u);
    EXPECT_FALSE(d.doc.readRow(kTableTempo, 960, &got));

    EXPECT_FALSE(put(d.doc, kTableMeter, MeterEvent{4, 3, 4, 0, 0}));
    // Bar 0 exists from the start, so this replaces it; the fourth value, 1, is what makes pickup
    // answer true.
    EXPECT_TRUE(put(d.doc, kTableMeter, MeterEvent{0, 6, 8, 1, 0}));
    ASSERT_EQ(d.doc.meter.events.count, 2u);
    EXPECT_EQ(d.doc.meter.events[0].numerator, 6);
    EXPECT_TRUE(d.doc.meter.pickup());
    EXPECT_TRUE(write(d.doc, kTableMeter, 4, nullptr));
    EXPECT_EQ(d.doc.meter.events.count, 1u);
}

TEST(RowWriter, SyncTimingFollowsEveryWrite) {
    Doc d;
    // A lane whose media the song does not know never leads, so its one pin
    // ties the pin's tick, timed by the song's tempo, to the pin's seconds.
    MediaTrack lane = {d.doc.newId(), 999, 0.0, 100, 0, {}};
    put(d.doc, kTableMediaTracks, lane);
    const MediaWarp* warp = d.doc.warpOf(lane.id);
    ASSERT_NE(warp, nullptr);
    SyncPin pin = {d.doc.newId(), lane.id, 1920, 5.0, 0, {}};
    put(d.doc, kTableSyncPins, pin);
    warp = d.doc.warpOf(lane.id);
    ASSERT_EQ(warp->points.count, 1u);
    EXPECT_DOUBLE_EQ(warp->points[0].timelineSeconds, 1.0);  // two beats at 120 bpm
    EXPECT_DOUBLE_EQ(warp->points[0].mediaSeconds, 5.0);

    put(d.doc, kTableTempo, TempoRow{0, 60.0, 0, {}});
    warp = d.doc.warpOf(lane.id);
    // No pin was touched: the tempo write alone recomputes the timing. Two beats at 60 bpm last
    // two seconds where they lasted one at 120.
    EXPECT_DOUBLE_EQ(warp->points[0].timelineSeconds, 2.0);

    write(d.doc, kTableSyncPins, pin.id, nullptr);
    warp = d.doc.warpOf(lane.id);
    // A lane without pins still has one point in its warp, now at media second 0; the warp itself
    // goes away with the lane.
    ASSERT_EQ(warp->points.count, 1u);
    EXPECT_DOUBLE_EQ(warp->points[0].mediaSeconds, 0.0);

    write(d.doc, kTableMediaTracks, lane.id, nullptr);
    EXPECT_EQ(d.doc.warps.count, 0u);
}

TEST(RowWriter, PictureLaneStaysLast) {
    Doc d;
    u32 recording = d.doc.media.addPlaceholder("rec", "rec.wav");
    u32 still = d.doc.media.addPlaceholder("still", "still.png");
    u32 still2 = d.doc.media.addPlaceholder("still 2", "still2.png");
    u32 video = d.doc.media.addYouTube("video", "abcdEFGH123", 30);
    // The flag value 2 marks a picture lane; 0 is an ordinary one.
    MediaTrack picture = {d.doc.newId(), still, 0.0, 100, 2, {}};
    put(d.doc, kTableMediaTracks, picture);
    EXPECT_EQ(d.doc.media.find(still)->picture, 1);  // a plain source shows as a picture

    MediaTrack normal = {d.doc.newId(), recording, 0.0, 100, 0, {}};
    put(d.doc, kTableMediaTracks, normal, 0);
    MediaTrack later = {d.doc.newId(), recording, 0.0, 100, 0, {}};
    // The lanes are normal and picture at this point, so position 7 is pulled back to 1 and the
    // result is normal, later, picture.
    put(d.doc, kTableMediaTracks, later, 7);  // past the lanes: still before the picture
    MediaTrack second = {d.doc.newId(), still2, 0.0, 100, 2, {}};
    put(d.doc, kTableMediaTracks, second, 0);  // a picture lane is appended whatever `at` says
    std::vector<u32> ids;
    for (const MediaTrack& m : d.doc.mediaTracks) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<u32>{normal.id, later.id, picture.id, second.id}));

    // Whether a lane is a picture lane never changes on a replace.
    normal.flags = 2 | 1;
    put(d.doc, kTableMediaTracks, normal);
    EXPECT_EQ(d.doc.mediaTrack(normal.id)->flags, 1);
    picture.flags = 0;
    picture.mediaId = video;
    put(d.doc, kTableMediaTracks, picture);
    EXPECT_EQ(d.doc.mediaTrack(picture.id)->flags, 2);
    EXPECT_EQ(d.doc.media.find(video)->picture, 0);  // a video is never made a picture
    // Asking for the picture bit on an ordinary lane had no effect, so its source was not marked
    // either.
    EXPECT_EQ(d.doc.media.find(recording)->picture, 0);
}

// --- Change counts of automation lanes and contents ------------------------------------------

TEST(RowWriter, AutomationChangeCounts) {
    Doc d;
    u32 track = d.doc.addTrack("Guitar", kTuningStandard);
    AutomationRow laneA = {d.doc.newId(), track, kAutomationVolume, 0, 0, 0, 0};
    AutomationRow laneB = {d.doc.newId(), track, kAutomationPan, 0, 0, 0, 0};
    put(d.doc, kTableAutomation, laneA);
    put(d.doc, kTableAutomation, laneB);
    // Finds the lane by id on each call, so no pointer has to stay good across a write.
    auto changes = [&](u32 lane) { return d.doc.automationLane(lane)->changes; };
    EXPECT_EQ(changes(laneA.id), 0u);

    AutoContent inA = {d.doc.newId(), laneA.id, 960};
    AutoContent inB = {d.doc.newId(), laneB.id, 960};
    put(d.doc, kTableAutoContents, inA);
    put(d.doc, kTableAutoContents, inB);
    EXPECT_EQ(changes(laneA.id), 1u);
    EXPECT_EQ(changes(laneB.id), 1u);

    inA.length = 1920;
    put(d.doc, kTableAutoContents, inA);
    EXPECT_EQ(changes(laneA.id), 2u);

    AutoInstance inst = {d.doc.newId(), inA.id, 0, 0};
    put(d.doc, kTableAutoInstances, inst);
    EXPECT_EQ(changes(laneA.id), 3u);
    inst.contentId = inB.id;  // moved from lane A to lane B
    put(d.doc, kTableAutoInstances, inst);
    // A move counts on both sides: lane A, which the instance leaves, goes from 3 to 4, and lane
    // B, which it enters, from 1 to 2.
    EXPECT_EQ(changes(laneA.id), 4u);
    EXPECT_EQ(changes(laneB.id), 2u);
    inst.start = 960;  // the same lane twice
    put(d.doc, kTableAutoInstances, inst);
    // A replace counts once for the lane of the old row and once for that of the new. Both are
    // lane B here, so 2 becomes 4, while the delete that follows has just an old row and adds one.
    EXPECT_EQ(changes(laneB.id), 4u);
    write(d.doc, kTableAutoInstances, inst.id, nullptr);
    EXPECT_EQ(changes(laneB.id), 5u);

    // A lane row's own change; its target stays.
    laneA.flags = kAutomationCollapsed;
    put(d.doc, kTableAutomation, laneA);
    EXPECT_EQ(changes(laneA.id), 5u);
    EXPECT_EQ(d.doc.automationLane(laneA.id)->flags, kAutomationCollapsed);

    // An instance of a content the song lacks counts nowhere.
    put(d.doc, kTableAutoInstances, AutoInstance{d.doc.newId(), 999, 0, 0});

    write(d.doc, kTableAutoContents, inB.id, nullptr);
    // One more than the 5 seen above, so the instance of the unknown content in between added
    // nothing to this lane.
    EXPECT_EQ(changes(laneB.id), 6u);
    // Possible now because the lane's one content is gone; with a content left, the delete would
    // be fatal.
    EXPECT_TRUE(write(d.doc, kTableAutomation, laneB.id, nullptr));
}

TEST(RowWriter, SlursCountOnTheirContents) {
    Doc d;
    u32 track = d.doc.addTrack("Guitar", kTuningStandard);
    u32 a = d.doc.addClipContent(track, 1920);
    u32 b = d.doc.addClipContent(track, 1920);
    Handle a0 = addNote(d.doc, a, 0, 0, 0);
    Handle a1 = addNote(d.doc, a, 480, 0, 2);
    Handle b0 = addNote(d.doc, b, 0, 0, 0);
    Handle b1 = addNote(d.doc, b, 480, 0, 2);
    // Adding notes may change the counts too, so the starting values are taken after the last
    // note.
    u32 ca = d.doc.content(a)->changes;
    u32 cb = d.doc.content(b)->changes;

    Slur s = {d.doc.newId(), a, a0, a1, 0, 0, {}};
    put(d.doc, kTableSlurs, s);
    EXPECT_EQ(d.doc.content(a)->changes, ca + 1);
    s = {s.id, b, b0, b1, 1, 0, {}};
    put(d.doc, kTableSlurs, s);
    // Moving the slur counts on the content it leaves as well as on the one it joins; the delete
    // then counts on b, where the slur last was.
    EXPECT_EQ(d.doc.content(a)->changes, ca + 2);
    EXPECT_EQ(d.doc.content(b)->changes, cb + 1);
    write(d.doc, kTableSlurs, s.id, nullptr);
    EXPECT_EQ(d.doc.content(b)->changes, cb + 2);
    EXPECT_EQ(d.doc.slurs.count, 0u);
}

TEST(RowWriter, DeletingTheActivePlaylist) {
    Doc d;
    Playlist p = {};
    p.id = d.doc.newId();
    std::strcpy(p.name, "Warm-up");
    Playlist q = p;
    q.id = d.doc.newId();
    put(d.doc, kTablePlaylists, p);
    put(d.doc, kTablePlaylists, q);
    d.doc.activePlaylist = p.id;
    // Deleting another playlist must leave the active one alone; deleting the active one resets
    // the field to 0, so it never names a row that is gone.
    write(d.doc, kTablePlaylists, q.id, nullptr);
    EXPECT_EQ(d.doc.activePlaylist, p.id);
    write(d.doc, kTablePlaylists, p.id, nullptr);
    EXPECT_EQ(d.doc.activePlaylist, 0u);
}

TEST(RowWriter, DestroyFreesWhatRowsOwn) {
    test::LiveCheck live;
    {
        Doc d;
        u32 track = d.doc.addTrack("Guitar", kTuningStandard);
        ClipContent c = {};
        c.id = 50;
        c.trackId = track;
        c.length = 960;
        put(d.doc, kTableContents, c);
        addNote(d.doc, c.id, 0, 0, 0);
        AutomationRow lane = {51, track, kAutomationVolume, 0, 0, 0, 0};
        put(d.doc, kTableAutomation, lane);
        put(d.doc, kTableAutoContents, AutoContent{52, 51, 960});
        // Ticks run down from 40 to 1, so each new marker sorts ahead of those already stored and
        // the table has to shift its rows while it grows.
        for (u32 i = 0; i < 40; ++i) put(d.doc, kTableMarkers, marker(100 + i, 40 - i, "M"));
    }
    live.expectNoLeak();
}

// --- Broken invariants ---------------------------------------------------------------------

TEST(RowWriterDeathTest, InvariantsAreFatal) {
    Doc d;
    u32 track = d.doc.addTrack("Guitar", kTuningStandard);
    u32 other = d.doc.addTrack("Other", kTuningStandard);
    u32 content = d.doc.addClipContent(track, 1920);
    Handle note = addNote(d.doc, content, 0, 5, -5);
    (void)note;

    Track t = *d.doc.track(track);
    // The row carries the id of one track and the key names the other, which writeRow does not
    // accept.
    EXPECT_DEATH(d.doc.writeRow(kTableTracks, other, &t, nullptr, nullptr, kAppend), assertionFailed("t.id == key"));
    // The note is at fret -5 on this string, so the new pitch would be 2 - 5 = -3.
    t.tuning[5] = 2;  // the note would sound below pitch 0
    EXPECT_DEATH(d.doc.writeRow(kTableTracks, track, &t, nullptr, nullptr, kAppend),
                 assertionFailed("isTrackRowValid(t)"));

    ClipContent c;
    d.doc.readRow(kTableContents, content, &c);
    // This content has a note, which ties it to its track; a content with only chords may move, as
    // an earlier test shows.
    c.trackId = other;
    EXPECT_DEATH(d.doc.writeRow(kTableContents, content, &c, nullptr, nullptr, kAppend),
                 assertionFailed("c.trackId == r.trackId || c.notes.count == 0"));
    EXPECT_DEATH(d.doc.writeRow(kTableContents, content, nullptr, nullptr, nullptr, kAppend),
                 assertionFailed("contents[i].notes.count == 0"));
    // Has no notes, so the assertion that fires must be the one about chords.
    u32 chordsOnly = d.doc.addClipContent(track, 960);
    addChord(d.doc, chordsOnly, 0);
    EXPECT_DEATH(d.doc.writeRow(kTableContents, chordsOnly, nullptr, nullptr, nullptr, kAppend),
                 assertionFailed("contents[i].chords.count == 0"));

    // The rows at tick 0 and bar 0 can be replaced but not deleted, so the tempo and meter maps
    // always have a starting value.
    EXPECT_DEATH(d.doc.writeRow(kTableTempo, 0, nullptr, nullptr, nullptr, kAppend), assertionFailed("key != 0"));
    EXPECT_DEATH(d.doc.writeRow(kTableMeter, 0, nullptr, nullptr, nullptr, kAppend), assertionFailed("key != 0"));

    AutomationRow lane = {d.doc.newId(), track, kAutomationVolume, 0, 0, 0, 0};
    d.doc.writeRow(kTableAutomation, lane.id, &lane, nullptr, nullptr, kAppend);
    AutoContent ac = {d.doc.newId(), lane.id, 960};
    d.doc.writeRow(kTableAutoContents, ac.id, &ac, nullptr, nullptr, kAppend);
    AutomationRow moved = lane;
    // A lane keeps its track and target for life; its flags may change, as the change count test
    // does.
    moved.target = kAutomationPan;
    EXPECT_DEATH(d.doc.writeRow(kTableAutomation, lane.id, &moved, nullptr, nullptr, kAppend),
                 assertionFailed("l.trackId == r.trackId && l.target == r.target"));
    // The content ac still names this lane, and deleting the lane would leave it pointing at
    // nothing.
    EXPECT_DEATH(d.doc.writeRow(kTableAutomation, lane.id, nullptr, nullptr, nullptr, kAppend),
                 assertionFailed("c.laneId != key"));
    AutoContent elsewhere = ac;
    elsewhere.laneId = 999;
    EXPECT_DEATH(d.doc.writeRow(kTableAutoContents, ac.id, &elsewhere, nullptr, nullptr, kAppend),
                 assertionFailed("autoContents[i].laneId == r.laneId"));

    // Up to here ac was empty and could have been deleted. The point makes it non-empty, and
    // isRecordValid confirms first that the record itself is sound, so the death below is due to
    // the content's list.
    EntityRecord point = emptyRecord();
    point.mask = kMaskAutomationPoint | kMaskPointClip;
    point.automationPoint.value = 100;
    point.pointClip.contentId = ac.id;
    ASSERT_TRUE(d.doc.isRecordValid(point));
    d.doc.writeEntity(d.doc.reserveEntityId(), &point, nullptr);
    EXPECT_DEATH(d.doc.writeRow(kTableAutoContents, ac.id, nullptr, nullptr, nullptr, kAppend),
                 assertionFailed("autoContents[i].points.count == 0"));
}

}  // namespace
}  // namespace vx
