/*
 * Checks the rules that decide whether a row may enter a song document, the descriptor that gives
 * each table's sizes and key kind, and the slur and pitch code that depends on stored rows. The
 * rule tests build one song, ask validRow for an acceptable row, let a table-driven case alter
 * that row or its key, and compare the verdict of rowValid with the one the case expects. Those
 * cases write nothing to the document, so one fixture serves a whole list. The descriptor test
 * does write, taking the same valid rows through a store and read cycle. The later tests work on
 * notes: retuning a track, rederiving pitches and working out which notes a slur joins.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Markers.h"
#include "core/model/Processors.h"
#include "core/model/RowRules.h"
#include "core/model/Tables.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Given as the last argument of each writeRow call in these tests, none of which asks for a
// particular position. All bits are set, so it cannot be mistaken for an index in the small tables
// built here.
constexpr u32 kAppend = 0xFFFFFFFFu;

// Views the raw row buffer as a T without copying, so a change through the reference lands in the
// bytes that rowValid reads. The buffer must be aligned for T and at least as large; the tests
// declare it with alignas(8) and 528 bytes. Assigning a whole T replaces just sizeof(T) bytes and
// leaves the rest as they were.
template <typename T>
T& as(u8* row) {
    return *reinterpret_cast<T*>(row);
}

// Stores a row under the key found in its first four bytes, so T must begin with its u32 id.
// Nothing is validated here: a caller that cares has to ask the rule first, as the slur tests do.
template <typename T>
void put(Document& doc, u32 table, const T& row) {
    u32 key;
    // Copying the bytes works for every row type that starts with its id, whatever that field is
    // called.
    std::memcpy(&key, &row, sizeof key);
    doc.writeRow(table, key, &row, nullptr, nullptr, kAppend);
}

// A note of `contentId` at `tick`; fretted (string and fret) unless on a keys track.
Handle addNote(Document& doc, u32 contentId, i64 tick, u8 string, i8 fret, bool fretted = true) {
    EntityRecord r = emptyRecord();
    // The mask tells which parts of the record count. Without fretted the string and fret part is
    // left out, and both values are then stored as 0 so that the unused part carries nothing.
    r.mask = kMaskNoteBase | kMaskNoteClip | (fretted ? kMaskStringFret : 0);
    r.noteBase.start = tick;
    r.noteBase.length = 240;
    r.noteBase.velocity = 100;
    // Only a starting value for fretted notes, whose pitch follows the tuning once written. Fret 2
    // on the first string reads back as 66 (open pitch 64 plus 2) in the rederive test, and fret
    // -5 on string 5 as 35 (40 minus 5).
    r.noteBase.pitch = 60;
    r.noteClip.contentId = contentId;
    r.stringFret.string = fretted ? string : 0;
    r.stringFret.fret = fretted ? fret : 0;
    Handle h = doc.reserveEntityId();
    // An expectation rather than an assertion, because the function returns a value: a refused
    // record is reported with its tick and the note is still written.
    EXPECT_TRUE(doc.isRecordValid(r)) << "note at " << tick;
    doc.writeEntity(h, &r, nullptr);
    return h;
}

// A song with one row of nearly every kind, for rows under test to name.
struct Song {
    // Owned by the fixture: set up first in the constructor and destroyed in the destructor. A
    // test that declares its own Song therefore shares no rows with another test.
    Document doc;
    u32 guitar, keys, drums, audio, chords;
    u32 voice, keysVoice;
    u32 content, content2, keysContent;
    u32 instance;
    // The four differ in what a lane may do with them. A picture lane accepts the picture and
    // refuses the recording and the video.
    u32 recording, placeholder, picture, video;  // media sources
    u32 lane, pictureLane;
    u32 autoLane, autoContent;
    u32 playlist, bus, sourceNode, outputNode, keysNode;
    // note0 and note480 lie in content at ticks 0 and 480, so a slur can join them. otherNote lies
    // in content2 and gives the slur rule a real note from the wrong content.
    Handle note0, note480, otherNote;

    // Builds the song from the bottom up: tracks, then voices and contents, then the rows that
    // refer to them. put does not check references, so a row written with an id that has not been
    // assigned yet would go in unnoticed and spoil the cases that rely on it.
    Song() {
        doc.init(nullptr);
        guitar = doc.addTrack("Guitar", kTuningStandard);
        // The make functions used here return a row that still has to be stored with put, while
        // addTrack and addDrumTrack are used directly for the id they return.
        Track k = doc.makeKeysTrack("Keys", 0, 21, 108);
        put(doc, kTableTracks, k);
        keys = k.id;
        drums = doc.addDrumTrack("Drums", kKitStandard);
        Track a = doc.makeAudioTrack("Audio");
        put(doc, kTableTracks, a);
        audio = a.id;
        Track c = doc.makeChordsTrack("Chords");
        put(doc, kTableTracks, c);
        chords = c.id;

        voice = doc.addVoice(guitar);
        keysVoice = doc.addVoice(keys);
        // Two contents on the guitar and one on the keys let the cases tell "another content" from
        // "a content of another track". A read bar may name content2 as its second content but not
        // keysContent. The length of 3840 also matters: a rhythm cell that starts at 3840 lies
        // outside and is refused.
        content = doc.addClipContent(guitar, 3840);
        content2 = doc.addClipContent(guitar, 1920);
        keysContent = doc.addClipContent(keys, 1920);
        instance = doc.addClipInstance(voice, content, 0);

        // The recording gets sample data and the placeholder below gets none, so the fixture holds
        // a source of each sort.
        f32 samples[8] = {};
        recording = doc.media.addPlaceholder("rec", "rec.wav");
        doc.media.attach(recording, samples, 8, 1, 44100);
        placeholder = doc.media.addPlaceholder("later", "later.wav");
        picture = doc.media.addPicture("cover", "cover.png", 10);
        video = doc.media.addYouTube("clip", "abcdEFGH123", 60);
        MediaTrack l = {doc.newId(), placeholder, 0.0, 100, 0, {}};
        put(doc, kTableMediaTracks, l);
        lane = l.id;
        // The value 2 in flags marks a picture lane. Storing one here takes the only place for it:
        // a row with another id and the same flag is refused, while the row with this lane's own
        // id still passes because it is not compared with itself.
        MediaTrack p = {doc.newId(), picture, 0.0, 100, 2, {}};
        put(doc, kTableMediaTracks, p);
        pictureLane = p.id;

        // Automation contents name this lane, and automation instances name such a content, so the
        // chain of lane and content has to exist before validRow can build either row. validRow's
        // own lane uses kAutomationPan and so differs from this one.
        AutomationRow ar = {doc.newId(), guitar, kAutomationVolume, 0, 0, 0, 0};
        put(doc, kTableAutomation, ar);
        autoLane = ar.id;
        AutoContent ac = {doc.newId(), autoLane, 1920};
        put(doc, kTableAutoContents, ac);
        autoContent = ac.id;

        // Zeroing the row first leaves the name's remaining bytes at 0 after strcpy. Several name
        // rules refuse bytes after the end of the text, so the habit matters for rows with
        // fixed-size names.
        Playlist pl = {};
        pl.id = doc.newId();
        std::strcpy(pl.name, "Practice");
        put(doc, kTablePlaylists, pl);
        playlist = pl.id;

        Bus b = {};
        b.id = doc.newId();
        std::strcpy(b.name, "Verb");
        b.volume = 100;
        put(doc, kTableBuses, b);
        bus = b.id;

        // One variable serves for three nodes, with id and owner set again after each initNode.
        // The guitar owns a source and an output, which makes a wire between them valid; the keys
        // node exists so that a wire can lead to a real node with a different owner.
        PatchNode n;
        initNode(&n, kProcessorSource);
        n.id = sourceNode = doc.newId();
        n.owner = guitar;
        put(doc, kTablePatchNodes, n);
        initNode(&n, kProcessorOutput);
        n.id = outputNode = doc.newId();
        n.owner = guitar;
        put(doc, kTablePatchNodes, n);
        initNode(&n, kProcessorSource);
        n.id = keysNode = doc.newId();
        n.owner = keys;
        put(doc, kTablePatchNodes, n);

        // Stored rows that the uniqueness and overlap rules compare with.
        SmartPart sp = {};
        // The ids 9001 to 9004 are fixed so that cases can fetch these rows by number and offer
        // them back as themselves. validRow uses 500 for new rows, and ids from newId must stay
        // clear of both.
        sp.id = 9001;
        sp.track = keys;
        // With flag 1 the part covers the whole song, and start and end stay 0. The keys track
        // thereby has its one whole-song part, so a second one is refused there and accepted on
        // the guitar.
        sp.flags = 1;
        sp.complexity = 3;
        put(doc, kTableSmartParts, sp);
        // Takes bar number 7 within content. A new read bar with number 7 is refused in this
        // content and accepted in content2.
        ReadBar rb = {9002, content, 0, 960, 7, 1, 0, 0, 0};
        put(doc, kTableReadBars, rb);
        // Occupies bar 4, staff 1 of the keys track. validRow's clef also sits at bar 4, so moving
        // it to the keys and staff 1 collides; the case that wants a valid second staff moves on
        // to bar 5 as well.
        ClefRow cr = {9003, keys, 4, 1, 2, {}};
        put(doc, kTableClefRows, cr);
        // Covers ticks [480, 960). validRow's cell covers [0, 480) and merely touches it, whereas
        // a start of 400 gives [400, 880) and overlaps by 400 ticks.
        RhythmCell cell = {9004, content, 480, 480, 3, 2, 3, {}};
        put(doc, kTableRhythmCells, cell);

        // Both notes are on string 0, at frets 0 and 2. The retuning and rederive tests depend on
        // these strings and frets, so changing them changes the pitches expected there.
        note0 = addNote(doc, content, 0, 0, 0);
        note480 = addNote(doc, content, 480, 0, 2);
        otherNote = addNote(doc, content2, 0, 0, 0);
    }
    ~Song() { doc.destroy(); }
};

// A valid row of `table` that the fixture does not hold yet (or, for the
// keyed-by-value tables and tracks, the stored one), with its key.
void validRow(Song& s, u32 table, u8* row, u32* key) {
    // Clears the full buffer, whose size must match the 528 bytes the callers declare. Without it,
    // fields and reserved bytes set by the previous case would survive, since most branches below
    // fill in only part of the row or assign just its own type's size.
    std::memset(row, 0, 528);
    *key = 500;
    // Rows keyed by id keep the key 500 set above. The others replace it: tempo by its tick, meter
    // and key events by their bar, song-wide rows by 1, and tracks by the id of a stored track.
    switch (table) {
        // A copy of the stored guitar, because the track rule compares a row with the one already
        // under that id. A made-up id would prove little: a track the song lacks passes even with
        // an impossible kind.
        case kTableTracks: as<Track>(row) = *s.doc.track(s.guitar); *key = s.guitar; return;
        case kTableVoices: as<Voice>(row) = {500, s.guitar}; return;
        case kTableContents: {
            ClipContent& c = as<ClipContent>(row);
            c.id = 500;
            c.trackId = s.guitar;
            c.length = 1920;
            std::strcpy(c.name, "Riff");
            return;
        }
        case kTableInstances: as<ClipInstance>(row) = {500, s.voice, s.content, 1, 960, 0}; return;
        // Tick 1920, 90 beats a minute, with the ramp on. The key repeats the tick, and the two
        // must agree.
        case kTableTempo: as<TempoRow>(row) = {1920, 90.0, 1, {}}; *key = 1920; return;
        // Bar 4 in 3/4 with no pickup. Staying away from bar 0 lets a case set pickup alone and be
        // refused, since only the first bar may have one.
        case kTableMeter: as<MeterEvent>(row) = {4, 3, 4, 0, 0}; *key = 4; return;
        // Names the recording with flags 1, so changing flags to 2 alone turns it into a picture
        // lane of something that is no picture.
        case kTableMediaTracks: as<MediaTrack>(row) = {500, s.recording, 1.5, 100, 1, {}}; return;
        // Despite its name, recordingId holds the id of a media lane, here s.lane, and not of a
        // media source.
        case kTableSyncPins: as<SyncPin>(row) = {500, s.lane, 960, 2.5, 1, {}}; return;
        case kTableAutomation: as<AutomationRow>(row) = {500, s.guitar, kAutomationPan, 0, 0, 0, 0}; return;
        case kTableMarkers: {
            Marker& m = as<Marker>(row);
            m.id = 500;
            m.tick = 3840;
            setMarkerName(&m, "Chorus");
            return;
        }
        case kTableAutoContents: as<AutoContent>(row) = {500, s.autoLane, 960}; return;
        case kTableAutoInstances: as<AutoInstance>(row) = {500, s.autoContent, 0, 0}; return;
        case kTableKeys: as<KeyEvent>(row) = {8, -3, 1, {}}; *key = 8; return;
        case kTablePatchNodes: {
            PatchNode& n = as<PatchNode>(row);
            initNode(&n, kProcessorDrive);
            n.id = 500;
            n.owner = s.guitar;
            return;
        }
        // Owner and both ends agree: the two nodes belong to the guitar. Changing any one of the
        // three to something of the keys breaks the rule.
        case kTablePatchWires: as<PatchWire>(row) = {500, s.guitar, s.sourceNode, s.outputNode, 0, 0, {}}; return;
        case kTableBuses: {
            Bus& b = as<Bus>(row);
            b.id = 500;
            std::strcpy(b.name, "Delay");
            b.volume = 90;
            return;
        }
        // The level has to be above 0; a send of level 0 is refused.
        case kTableSends: as<Send>(row) = {500, s.guitar, s.bus, 64, {}}; return;
        case kTableScoreStyle: as<ScoreStyle>(row) = defaultScoreStyle(); *key = 1; return;
        case kTablePresentations: {
            Presentation& p = as<Presentation>(row);
            p.id = 500;
            std::strcpy(p.name, "Lead sheet");
            // The embedded style is judged by the style rule too, so a spacing of 0 inside it
            // makes the whole presentation invalid. It starts from the default so that a case can
            // spoil one field at a time.
            p.style = defaultScoreStyle();
            p.trackCount = 1;
            // The tracks set must agree with trackCount. Counting two with one set is refused, and
            // so is setting a third when two are counted.
            p.tracks[0] = s.guitar;
            return;
        }
        case kTablePlaylists: {
            Playlist& p = as<Playlist>(row);
            p.id = 500;
            std::strcpy(p.name, "Slow");
            p.flags = 1;
            return;
        }
        case kTablePlaylistSteps: {
            PlaylistStep& p = as<PlaylistStep>(row);
            p.id = 500;
            p.playlistId = s.playlist;
            // start stays 0 from the memset, so the step covers [0, 3840). Its end must come after
            // its start, and a start of 3840 is therefore refused.
            p.end = 3840;
            // In the middle of the accepted range: the cases show 250 and 2000 passing, 249 and
            // 2001 failing.
            p.speed = 1000;
            // This is the wait flag. It excludes listen (32) and follow (128), which is why the
            // cases combine it with each in turn; the bits for click on (2) and click off (4)
            // exclude one another as well.
            p.flags = 16;
            return;
        }
        // The instance lies on a guitar voice and the content belongs to the guitar. A take into a
        // content of another track is refused.
        case kTableTakes: as<Take>(row) = {500, s.instance, s.content, 1}; return;
        case kTableSongInfo: std::strcpy(as<SongInfo>(row).artist, "Someone"); as<SongInfo>(row).key = 1; *key = 1; return;
        case kTableSmartParts: {
            SmartPart& p = as<SmartPart>(row);
            p.id = 500;
            p.track = s.guitar;
            // flags stays 0, so this part has a range and needs an end after its start. A case
            // that sets flag 1 must also put end back to 0, because a whole-song part keeps no
            // range.
            p.end = 3840;
            p.complexity = 3;
            return;
        }
        // A cell of 480 ticks with count 3. The length has to leave room for the count: a length
        // of 2 with count 3 is refused.
        case kTableRhythmCells: as<RhythmCell>(row) = {500, s.content, 0, 480, 3, 2, 3, {}}; return;
        // Runs from tick 0 to tick 480 between two notes of the same content, which is what the
        // slur rule asks for.
        case kTableSlurs: as<Slur>(row) = {500, s.content, s.note0, s.note480, 0, 0, {}}; return;
        // Staff 0, since a strings track has no second staff; staff 1 is accepted on the keys.
        case kTableClefRows: as<ClefRow>(row) = {500, s.guitar, 4, 0, 1, {}}; return;
        // Starts at 960, where the stored read bar ends, and uses bar number 8 because 7 is taken.
        // The second content must be a different one on the same track, which content2 is.
        case kTableReadBars: as<ReadBar>(row) = {500, s.content, 960, 960, 8, 1, 0xABCDu, s.content2, 0}; return;
        // The box holds left, top, right and bottom as fractions from 0 to 1. This one spans the
        // whole sheet, so moving a right or top edge slightly outward already leaves the range.
        case kTableIgnoreZones: as<IgnoreZone>(row) = {500, 1, 0, {}, {0.0f, 0.0f, 1.0f, 1.0f}}; return;
        case kTableMaster: as<MasterRow>(row) = {1, 100, {}}; *key = 1; return;
        case kTableLayers: {
            Layer& l = as<Layer>(row);
            l.id = 500;
            l.order = 1;
            l.trackCount = 1;
            // At the upper limit, as is the gain of 2000 below: 60001 and 2001 are refused. The
            // valid row thus tests one side of each limit and its case the other.
            l.fade = 60000;
            std::strcpy(l.name, "Verse");
            l.tracks[0] = s.guitar;
            l.gains[0] = 2000;
            return;
        }
        // For numbers that are no table, such as 0, 32 and 40. The row stays all zeros and the key
        // is 0, so the verdict has to come from the table number.
        default: *key = 0; return;
    }
}

// Replaces the row with the stored track `id`.
Track& storedTrack(Song& s, u8* row, u32* key, u32 id) {
    // Copies the stored row, so a case alters the copy and the document keeps the original for
    // comparison. The id must belong to a stored track, as the pointer is dereferenced unchecked.
    // The returned reference lets a case change a field in the same expression.
    as<Track>(row) = *s.doc.track(id);
    *key = id;
    return as<Track>(row);
}

// One change to an acceptable row and the verdict it should bring. The text in what appears in
// failure messages, so it should tell the case apart from its neighbours.
struct RowCase {
    const char* what;
    u32 table;
    bool valid;
    // A plain function pointer, so the lambdas cannot capture; the song, row and key they need
    // come in as arguments. A case should change row and key only, because the song is shared with
    // the cases after it.
    void (*change)(Song& s, u8* row, u32* key);
};

// The statements of a case come last and are variadic, so commas inside braces or declarations do
// not split them. Left empty, they keep the row from validRow as it is. The void casts stop
// warnings in cases that leave a parameter unused.
#define ROW(table, valid, what, ...) \
    RowCase { what, table, valid, [](Song & s, u8 * r, u32 * key) { (void)s; (void)r; (void)key; __VA_ARGS__; } }

// Grouped by table number, with an accepted row beside the refusals it differs from. Limits are
// often tested from both sides: written may be -31 but not -32, a lane name may have 11 bytes but
// not 12, and a smart part with register 4 may span 60 to 72 but not 60 to 71. Each refused case
// should break one rule if possible; otherwise an earlier rule could refuse the row and hide a
// broken later one.
const RowCase kRowCases[] = {
    // Any table.
    ROW(0, false, "table 0", ),
    ROW(32, false, "table 32", ),
    ROW(kTableVoices, false, "key differs from the id", *key = 501),
    ROW(kTableVoices, false, "key 0", *key = 0; as<Voice>(r).id = 0),

    // 1: tracks against their stored row.
    ROW(kTableTracks, true, "the stored strings track", ),
    ROW(kTableTracks, true, "a track the song lacks, whatever it holds",
        as<Track>(r).id = 777; *key = 777; as<Track>(r).kind = 9; as<Track>(r).written = 100),
    ROW(kTableTracks, false, "kind changed", as<Track>(r).kind = kKindKeys),
    ROW(kTableTracks, false, "written 32", as<Track>(r).written = 32),
    ROW(kTableTracks, false, "written -32", as<Track>(r).written = -32),
    ROW(kTableTracks, true, "written -31", as<Track>(r).written = -31),
    ROW(kTableTracks, false, "left hand on a strings track", as<Track>(r).leftHand = 1),
    ROW(kTableTracks, false, "no strings", as<Track>(r).rowCount = 0),
    ROW(kTableTracks, false, "17 strings", as<Track>(r).rowCount = 17),
    ROW(kTableTracks, false, "pad bit 20", as<Track>(r).padBits = 1u << 20),
    ROW(kTableTracks, true, "own pad with a known element and technique",
        as<Track>(r).padBits = 1u << 3; as<Track>(r).padElements[3] = 0; as<Track>(r).padTechniques[3] = 0),
    ROW(kTableTracks, false, "own pad with no element",
        as<Track>(r).padBits = 1u << 3; as<Track>(r).padElements[3] = 60),
    ROW(kTableTracks, false, "own pad technique past the element's",
        as<Track>(r).padBits = 1; as<Track>(r).padTechniques[0] = 5),
    ROW(kTableTracks, false, "pad not own but with an element", as<Track>(r).padElements[19] = 1),
    ROW(kTableTracks, true, "the stored drum track", storedTrack(s, r, key, s.drums)),
    ROW(kTableTracks, false, "drums written 1", storedTrack(s, r, key, s.drums).written = 1),
    ROW(kTableTracks, false, "drums with two lanes of one element",
        Track& t = storedTrack(s, r, key, s.drums); t.laneElements[1] = t.laneElements[0]),
    ROW(kTableTracks, false, "drums lane of no element", storedTrack(s, r, key, s.drums).laneElements[0] = 60),
    ROW(kTableTracks, false, "drums lane name of 12 bytes",
        std::memset(storedTrack(s, r, key, s.drums).laneNames[2], 'a', 12)),
    ROW(kTableTracks, true, "drums lane name of 11 bytes",
        std::memset(storedTrack(s, r, key, s.drums).laneNames[2], 'a', 11)),
    ROW(kTableTracks, true, "keys left hand 15", storedTrack(s, r, key, s.keys).leftHand = 15),
    ROW(kTableTracks, false, "keys left hand 16", storedTrack(s, r, key, s.keys).leftHand = 16),
    ROW(kTableTracks, false, "keys range upside down",
        Track& t = storedTrack(s, r, key, s.keys); t.range[0] = 80; t.range[1] = 70),
    ROW(kTableTracks, false, "keys range above 127", storedTrack(s, r, key, s.keys).range[1] = 128),
    ROW(kTableTracks, false, "keys left hand with a bad range",
        Track& t = storedTrack(s, r, key, s.keys); t.leftHand = 3; t.range[1] = 200),
    ROW(kTableTracks, true, "the stored audio track", storedTrack(s, r, key, s.audio)),
    ROW(kTableTracks, false, "audio with a string", storedTrack(s, r, key, s.audio).rowCount = 1),
    ROW(kTableTracks, false, "chords written 1", storedTrack(s, r, key, s.chords).written = 1),

    // 2 to 4: voices, contents and their placements.
    ROW(kTableVoices, true, "voice", ),
    ROW(kTableVoices, false, "voice of no track", as<Voice>(r).trackId = 999),
    ROW(kTableContents, true, "content", ),
    ROW(kTableContents, false, "content length 0", as<ClipContent>(r).length = 0),
    ROW(kTableContents, false, "content of no track", as<ClipContent>(r).trackId = 999),
    ROW(kTableContents, false, "content fades longer than it",
        as<ClipContent>(r).mods.fadeIn = 1000; as<ClipContent>(r).mods.fadeOut = 1000),
    ROW(kTableContents, false, "content name without a NUL", std::memset(as<ClipContent>(r).name, 'x', 32)),
    ROW(kTableContents, false, "no sheet but a region",
        ClipSource& src = as<ClipContent>(r).read; src.region[2] = 1; src.region[3] = 1),
    ROW(kTableContents, false, "no sheet but a page", as<ClipContent>(r).read.page = 1),
    ROW(kTableContents, true, "read from a sheet",
        ClipSource& src = as<ClipContent>(r).read;
        src = {3, 2, 1, 3, 1, 0, {0.1f, 0.2f, 0.9f, 0.8f}}),
    ROW(kTableContents, false, "sheet never read",
        as<ClipContent>(r).read = {3, 0, 0, 0, 0, 0, {0.1f, 0.2f, 0.9f, 0.8f}}),
    ROW(kTableContents, false, "sheet voice 4",
        as<ClipContent>(r).read = {3, 0, 0, 4, 1, 0, {0.1f, 0.2f, 0.9f, 0.8f}}),
    ROW(kTableContents, false, "sheet region with left at right",
        as<ClipContent>(r).read = {3, 0, 0, 0, 1, 0, {0.5f, 0.2f, 0.5f, 0.8f}}),
    ROW(kTableContents, false, "sheet region with top below bottom",
        as<ClipContent>(r).read = {3, 0, 0, 0, 1, 0, {0.1f, 0.8f, 0.9f, 0.2f}}),
    ROW(kTableContents, false, "sheet region not a number",
        as<ClipContent>(r).read = {3, 0, 0, 0, 1, 0, {NAN, 0.2f, 0.9f, 0.8f}}),
    ROW(kTableContents, false, "sheet reserved word", as<ClipContent>(r).read = {3, 0, 0, 0, 1, 9, {0, 0, 1, 1}}),
    ROW(kTableInstances, true, "instance", ),
    ROW(kTableInstances, false, "instance before 0", as<ClipInstance>(r).start = -1),
    ROW(kTableInstances, false, "instance span below 0", as<ClipInstance>(r).span = -1),
    ROW(kTableInstances, false, "instance flag 2", as<ClipInstance>(r).flags = 2),
    ROW(kTableInstances, false, "instance of no voice", as<ClipInstance>(r).voiceId = 999),
    ROW(kTableInstances, false, "instance of no content", as<ClipInstance>(r).contentId = 999),

    // 5 and 6: tempo and meter, keyed by tick and bar.
    ROW(kTableTempo, true, "tempo", ),
    ROW(kTableTempo, true, "tempo at tick 0", as<TempoRow>(r).tick = 0; *key = 0),
    ROW(kTableTempo, false, "tempo tick not its key", *key = 960),
    ROW(kTableTempo, false, "tempo 0 bpm", as<TempoRow>(r).bpm = 0),
    ROW(kTableTempo, false, "tempo 10000 bpm", as<TempoRow>(r).bpm = 10000),
    ROW(kTableTempo, false, "tempo not a number", as<TempoRow>(r).bpm = NAN),
    ROW(kTableTempo, false, "tempo ramp 2", as<TempoRow>(r).ramp = 2),
    ROW(kTableMeter, true, "meter", ),
    ROW(kTableMeter, true, "pickup at bar 0", as<MeterEvent>(r) = {0, 3, 4, 1, 0}; *key = 0),
    ROW(kTableMeter, false, "pickup at bar 4", as<MeterEvent>(r).pickup = 1),
    ROW(kTableMeter, false, "meter bar not its key", *key = 5),
    ROW(kTableMeter, false, "meter 5/3", as<MeterEvent>(r).denominator = 3),
    ROW(kTableMeter, false, "meter reserved byte", as<MeterEvent>(r).reserved = 1),

    // 7 and 8: recording lanes and pins.
    ROW(kTableMediaTracks, true, "recording lane", ),
    ROW(kTableMediaTracks, false, "lane of no media", as<MediaTrack>(r).mediaId = 999),
    ROW(kTableMediaTracks, false, "lane flags 4", as<MediaTrack>(r).flags = 4),
    ROW(kTableMediaTracks, false, "picture lane of a recording", as<MediaTrack>(r).flags = 2),
    ROW(kTableMediaTracks, false, "picture lane of a video",
        as<MediaTrack>(r).mediaId = s.video; as<MediaTrack>(r).flags = 2),
    ROW(kTableMediaTracks, false, "a second picture lane",
        as<MediaTrack>(r).mediaId = s.picture; as<MediaTrack>(r).flags = 2),
    ROW(kTableMediaTracks, true, "the picture lane itself",
        as<MediaTrack>(r) = {s.pictureLane, s.picture, 0, 100, 2, {}}; *key = s.pictureLane),
    ROW(kTableSyncPins, true, "pin", ),
    ROW(kTableSyncPins, false, "pin of no lane", as<SyncPin>(r).recordingId = 999),
    ROW(kTableSyncPins, false, "pin at infinite seconds", as<SyncPin>(r).seconds = INFINITY),

    // 9, 11, 12: automation.
    ROW(kTableAutomation, true, "automation lane", ),
    ROW(kTableAutomation, false, "automation lane of no track", as<AutomationRow>(r).trackId = 999),
    ROW(kTableAutomation, false, "automation target 11", as<AutomationRow>(r).target = 11),
    ROW(kTableAutoContents, true, "automation content", ),
    ROW(kTableAutoContents, false, "automation content length 0", as<AutoContent>(r).length = 0),
    ROW(kTableAutoContents, false, "automation content of no lane", as<AutoContent>(r).laneId = 999),
    ROW(kTableAutoInstances, true, "automation instance", ),
    ROW(kTableAutoInstances, false, "automation instance before 0", as<AutoInstance>(r).start = -1),
    ROW(kTableAutoInstances, false, "automation instance span below 0", as<AutoInstance>(r).span = -1),
    ROW(kTableAutoInstances, false, "automation instance of no content", as<AutoInstance>(r).contentId = 999),

    // 10 and 13: markers and keys.
    ROW(kTableMarkers, true, "marker", ),
    ROW(kTableMarkers, false, "marker before 0", as<Marker>(r).tick = -1),
    ROW(kTableMarkers, false, "marker name without a NUL", std::memset(as<Marker>(r).name, 'x', 48)),
    ROW(kTableMarkers, false, "marker cue without a NUL", std::memset(as<Marker>(r).cue, 'x', 48)),
    ROW(kTableKeys, true, "key event", ),
    ROW(kTableKeys, true, "key event at bar 0", as<KeyEvent>(r).bar = 0; *key = 0),
    ROW(kTableKeys, false, "key event bar not its key", *key = 9),
    ROW(kTableKeys, false, "key of 8 sharps", as<KeyEvent>(r).fifths = 8),
    ROW(kTableKeys, false, "key minor 2", as<KeyEvent>(r).minor = 2),

    // 14 to 17: the sound graph.
    ROW(kTablePatchNodes, true, "node", ),
    ROW(kTablePatchNodes, true, "node of the master", as<PatchNode>(r).owner = 0),
    ROW(kTablePatchNodes, true, "node of a bus", as<PatchNode>(r).owner = s.bus),
    ROW(kTablePatchNodes, false, "node of no channel", as<PatchNode>(r).owner = 999),
    ROW(kTablePatchNodes, false, "node of type 0", as<PatchNode>(r).type = 0),
    ROW(kTablePatchWires, true, "wire", ),
    ROW(kTablePatchWires, false, "wire from no node", as<PatchWire>(r).from = 999),
    ROW(kTablePatchWires, false, "wire to a node of another owner", as<PatchWire>(r).to = s.keysNode),
    ROW(kTablePatchWires, false, "wire of another owner", as<PatchWire>(r).owner = s.keys),
    ROW(kTablePatchWires, false, "wire reserved byte", as<PatchWire>(r).reserved[1] = 1),
    ROW(kTableBuses, true, "bus", ),
    ROW(kTableBuses, false, "bus with a track's id", as<Bus>(r).id = s.guitar; *key = s.guitar),
    ROW(kTableBuses, false, "bus without a name", as<Bus>(r).name[0] = 0),
    ROW(kTableSends, true, "send", ),
    ROW(kTableSends, false, "send level 0", as<Send>(r).level = 0),
    ROW(kTableSends, false, "send to no bus", as<Send>(r).busId = 999),
    ROW(kTableSends, false, "send from no track", as<Send>(r).trackId = 999),

    // 18 and 19: score style and presentations.
    ROW(kTableScoreStyle, true, "default style", ),
    ROW(kTableScoreStyle, false, "style key 0", as<ScoreStyle>(r).key = 0; *key = 0),
    ROW(kTableScoreStyle, false, "page 2", as<ScoreStyle>(r).page = 2),
    ROW(kTableScoreStyle, false, "part names 4", as<ScoreStyle>(r).partNames = 4),
    ROW(kTableScoreStyle, false, "bar numbers 3", as<ScoreStyle>(r).barNumbers = 3),
    ROW(kTableScoreStyle, false, "hairpins 2", as<ScoreStyle>(r).hairpins = 2),
    ROW(kTableScoreStyle, false, "repeats 16", as<ScoreStyle>(r).repeats = 16),
    ROW(kTableScoreStyle, false, "staff size 1201", as<ScoreStyle>(r).staffSize = 1201),
    ROW(kTableScoreStyle, false, "least staff size above the staff size", as<ScoreStyle>(r).minStaffSize = 501),
    ROW(kTableScoreStyle, false, "least staff size 149", as<ScoreStyle>(r).minStaffSize = 149),
    ROW(kTableScoreStyle, false, "margin 2001", as<ScoreStyle>(r).margins[3] = 2001),
    ROW(kTableScoreStyle, false, "spacing 49", as<ScoreStyle>(r).spacing = 49),
    ROW(kTableScoreStyle, false, "system gap 401", as<ScoreStyle>(r).systemGap = 401),
    ROW(kTableScoreStyle, false, "33 bars a system", as<ScoreStyle>(r).barsPerSystem = 33),
    ROW(kTableScoreStyle, false, "played shortest 2", as<ScoreStyle>(r).playedShortest = 2),
    ROW(kTableScoreStyle, false, "played fill 3", as<ScoreStyle>(r).playedFill = 3),
    ROW(kTableScoreStyle, false, "text font 9", as<ScoreStyle>(r).textFonts[0] = 9),
    ROW(kTableScoreStyle, false, "text font 6 without custom font 1", as<ScoreStyle>(r).textFonts[2] = 6),
    ROW(kTableScoreStyle, true, "text font 6 with custom font 1",
        as<ScoreStyle>(r).textFonts[2] = 6; as<ScoreStyle>(r).customFonts[1] = 4),
    ROW(kTableScoreStyle, false, "pedals 3", as<ScoreStyle>(r).pedals = 3),
    ROW(kTableScoreStyle, false, "text size 49", as<ScoreStyle>(r).textSizes[5] = 49),
    ROW(kTableScoreStyle, true, "text size 200", as<ScoreStyle>(r).textSizes[5] = 200),
    ROW(kTableScoreStyle, false, "text face 4", as<ScoreStyle>(r).textFaces[1] = 4),
    ROW(kTableScoreStyle, false, "fingers 2", as<ScoreStyle>(r).fingers = 2),
    ROW(kTableScoreStyle, false, "style reserved byte", as<ScoreStyle>(r).reserved = 1),
    ROW(kTablePresentations, true, "presentation", ),
    ROW(kTablePresentations, true, "page break at bar 5", as<Presentation>(r).pageBreaks[0] = 1 << 5),
    ROW(kTablePresentations, false, "both breaks at bar 5",
        as<Presentation>(r).pageBreaks[0] = 1 << 5; as<Presentation>(r).systemBreaks[0] = 1 << 5),
    ROW(kTablePresentations, false, "a break at bar 0", as<Presentation>(r).systemBreaks[0] = 1),
    ROW(kTablePresentations, false, "two tracks counted, a third set",
        Presentation& p = as<Presentation>(r); p.trackCount = 2; p.tracks[1] = s.keys; p.tracks[2] = s.drums),
    ROW(kTablePresentations, false, "two tracks counted, one set", as<Presentation>(r).trackCount = 2),
    ROW(kTablePresentations, false, "65 tracks counted", as<Presentation>(r).trackCount = 65),
    ROW(kTablePresentations, false, "style mask bit 25", as<Presentation>(r).styleMask = 1u << 25),
    ROW(kTablePresentations, false, "style key 2", as<Presentation>(r).style.key = 2),
    ROW(kTablePresentations, false, "style out of range", as<Presentation>(r).style.spacing = 0),
    ROW(kTablePresentations, false, "presentation flags 8", as<Presentation>(r).flags = 8),
    ROW(kTablePresentations, false, "theme 64", as<Presentation>(r).theme = 64),
    ROW(kTablePresentations, false, "presentation reserved byte", as<Presentation>(r).reserved[0] = 1),
    ROW(kTablePresentations, false, "presentation without a name", as<Presentation>(r).name[0] = 0),
    ROW(kTablePresentations, false, "presentation name with bytes after its end", as<Presentation>(r).name[40] = 'x'),

    // 20 and 21: playlists.
    ROW(kTablePlaylists, true, "playlist", ),
    ROW(kTablePlaylists, false, "playlist without a name", as<Playlist>(r).name[0] = 0),
    ROW(kTablePlaylists, false, "playlist name without a NUL", std::memset(as<Playlist>(r).name, 'x', 48)),
    ROW(kTablePlaylists, false, "playlist flags 2", as<Playlist>(r).flags = 2),
    ROW(kTablePlaylists, false, "playlist reserved byte", as<Playlist>(r).reserved[2] = 1),
    ROW(kTablePlaylistSteps, true, "step", ),
    ROW(kTablePlaylistSteps, false, "step of no playlist", as<PlaylistStep>(r).playlistId = 999),
    ROW(kTablePlaylistSteps, false, "step of playlist 0", as<PlaylistStep>(r).playlistId = 0),
    ROW(kTablePlaylistSteps, false, "speed 249", as<PlaylistStep>(r).speed = 249),
    ROW(kTablePlaylistSteps, true, "speed 250", as<PlaylistStep>(r).speed = 250),
    ROW(kTablePlaylistSteps, true, "speed 2000", as<PlaylistStep>(r).speed = 2000),
    ROW(kTablePlaylistSteps, false, "speed 2001", as<PlaylistStep>(r).speed = 2001),
    ROW(kTablePlaylistSteps, false, "start at end", as<PlaylistStep>(r).start = 3840),
    ROW(kTablePlaylistSteps, false, "start before 0", as<PlaylistStep>(r).start = -1),
    ROW(kTablePlaylistSteps, false, "100 repeats", as<PlaylistStep>(r).repeats = 100),
    ROW(kTablePlaylistSteps, false, "click on and off", as<PlaylistStep>(r).flags = 2 | 4),
    ROW(kTablePlaylistSteps, false, "wait and follow", as<PlaylistStep>(r).flags = 16 | 128),
    ROW(kTablePlaylistSteps, false, "wait and listen", as<PlaylistStep>(r).flags = 16 | 32),
    ROW(kTablePlaylistSteps, true, "count-in, click on, until clean", as<PlaylistStep>(r).flags = 1 | 2 | 8 | 64),
    ROW(kTablePlaylistSteps, false, "step reserved word", as<PlaylistStep>(r).reserved = 1),

    // 22 to 25.
    ROW(kTableTakes, true, "take", ),
    ROW(kTableTakes, false, "take number 0", as<Take>(r).number = 0),
    ROW(kTableTakes, false, "take of no instance", as<Take>(r).instance = 999),
    ROW(kTableTakes, false, "take into a content of another track", as<Take>(r).content = s.keysContent),
    ROW(kTableSongInfo, true, "song info", ),
    ROW(kTableSongInfo, false, "song info key 2", *key = 2),
    ROW(kTableSongInfo, false, "artist with bytes after its end", as<SongInfo>(r).artist[30] = 'x'),
    ROW(kTableSongInfo, false, "arranger without a NUL", std::memset(as<SongInfo>(r).arranger, 'x', 64)),
    ROW(kTableSmartParts, true, "smart part", ),
    ROW(kTableSmartParts, false, "smart part of no track", as<SmartPart>(r).track = 999),
    ROW(kTableSmartParts, false, "smart part of an audio track", as<SmartPart>(r).track = s.audio),
    ROW(kTableSmartParts, false, "smart part ending before it starts", as<SmartPart>(r).start = 3840),
    ROW(kTableSmartParts, false, "smart part past 2^40", as<SmartPart>(r).end = (i64(1) << 40) + 1),
    ROW(kTableSmartParts, true, "whole-song part", SmartPart& p = as<SmartPart>(r); p.flags = 1; p.end = 0),
    ROW(kTableSmartParts, false, "whole-song part with start 10",
        SmartPart& p = as<SmartPart>(r); p.flags = 1; p.start = 10; p.end = 0),
    ROW(kTableSmartParts, false, "second whole-song part of a track",
        SmartPart& p = as<SmartPart>(r); p.flags = 1; p.end = 0; p.track = s.keys),
    ROW(kTableSmartParts, true, "the whole-song part itself",
        SmartPart& p = as<SmartPart>(r); p = *s.doc.smartPart(9001); *key = 9001),
    ROW(kTableSmartParts, false, "register 4, 60 to 71",
        SmartPart& p = as<SmartPart>(r); p.pitchRegister = 4; p.lowest = 60; p.highest = 71),
    ROW(kTableSmartParts, true, "register 4, 60 to 72",
        SmartPart& p = as<SmartPart>(r); p.pitchRegister = 4; p.lowest = 60; p.highest = 72),
    ROW(kTableSmartParts, false, "register 4 up to 128",
        SmartPart& p = as<SmartPart>(r); p.pitchRegister = 4; p.lowest = 60; p.highest = 128),
    ROW(kTableSmartParts, false, "register 2 with a lowest pitch",
        SmartPart& p = as<SmartPart>(r); p.pitchRegister = 2; p.lowest = 60),
    ROW(kTableSmartParts, false, "complexity 0", as<SmartPart>(r).complexity = 0),
    ROW(kTableSmartParts, false, "intensity 6", as<SmartPart>(r).intensity = 6),
    ROW(kTableSmartParts, false, "smart flags 16", as<SmartPart>(r).flags = 16),
    ROW(kTableSmartParts, false, "fills 4", as<SmartPart>(r).fills = 4),
    ROW(kTableSmartParts, false, "density 6", as<SmartPart>(r).density = 6),
    ROW(kTableSmartParts, false, "smart reserved byte", as<SmartPart>(r).reserved[1] = 1),
    ROW(kTableRhythmCells, true, "cell touching the stored one", ),
    ROW(kTableRhythmCells, false, "cell overlapping the stored one", as<RhythmCell>(r).start = 400),
    ROW(kTableRhythmCells, true, "the stored cell itself",
        as<RhythmCell>(r) = *s.doc.rhythmCell(9004); *key = 9004),
    ROW(kTableRhythmCells, false, "cell length 2 with count 3", as<RhythmCell>(r).length = 2),
    ROW(kTableRhythmCells, false, "cell at the content's end",
        as<RhythmCell>(r).start = 3840; as<RhythmCell>(r).length = 480),
    ROW(kTableRhythmCells, false, "cell of no content", as<RhythmCell>(r).contentId = 999),
    ROW(kTableRhythmCells, false, "cell count 1", as<RhythmCell>(r).count = 1),
    ROW(kTableRhythmCells, false, "cell count 17", as<RhythmCell>(r).count = 17),
    ROW(kTableRhythmCells, false, "cell normal 0", as<RhythmCell>(r).normal = 0),
    ROW(kTableRhythmCells, false, "cell value 7", as<RhythmCell>(r).value = 7),
    ROW(kTableRhythmCells, false, "cell reserved byte", as<RhythmCell>(r).reserved[4] = 1),

    // 26: slurs.
    ROW(kTableSlurs, true, "slur", ),
    ROW(kTableSlurs, false, "slur of one note to itself", as<Slur>(r).to = s.note0),
    ROW(kTableSlurs, false, "slur to a note of another content", as<Slur>(r).to = s.otherNote),
    ROW(kTableSlurs, false, "slur to no note", as<Slur>(r).to = kNullHandle),
    ROW(kTableSlurs, false, "slur to a stale handle",
        as<Slur>(r).to = makeHandle(s.note480.index, s.note480.gen + 1)),
    ROW(kTableSlurs, false, "slur of no content", as<Slur>(r).contentId = 999),
    ROW(kTableSlurs, false, "slur kind 3", as<Slur>(r).kind = 3),
    ROW(kTableSlurs, false, "slur placement 3", as<Slur>(r).placement = 3),
    ROW(kTableSlurs, false, "slur reserved byte", as<Slur>(r).reserved[5] = 1),

    // 27 to 31.
    ROW(kTableClefRows, true, "clef", ),
    ROW(kTableClefRows, true, "clef auto", as<ClefRow>(r).clef = 255),
    ROW(kTableClefRows, false, "clef 4", as<ClefRow>(r).clef = 4),
    ROW(kTableClefRows, false, "clef past bar 1048575", as<ClefRow>(r).bar = 1048576),
    ROW(kTableClefRows, false, "second staff of a strings track", as<ClefRow>(r).staff = 1),
    ROW(kTableClefRows, true, "second staff of a keys track",
        as<ClefRow>(r).staff = 1; as<ClefRow>(r).trackId = s.keys; as<ClefRow>(r).bar = 5),
    ROW(kTableClefRows, false, "staff 2", as<ClefRow>(r).staff = 2),
    ROW(kTableClefRows, false, "clef of a drum track", as<ClefRow>(r).trackId = s.drums),
    ROW(kTableClefRows, false, "clef of an audio track", as<ClefRow>(r).trackId = s.audio),
    ROW(kTableClefRows, false, "clef of no track", as<ClefRow>(r).trackId = 999),
    ROW(kTableClefRows, false, "a second clef at one bar and staff",
        as<ClefRow>(r).staff = 1; as<ClefRow>(r).trackId = s.keys),
    ROW(kTableClefRows, false, "clef reserved byte", as<ClefRow>(r).reserved[0] = 1),
    ROW(kTableReadBars, true, "read bar", ),
    ROW(kTableReadBars, false, "read bar number taken in its content", as<ReadBar>(r).barNumber = 7),
    ROW(kTableReadBars, true, "read bar number taken in another content",
        as<ReadBar>(r).barNumber = 7; as<ReadBar>(r).contentId = s.content2; as<ReadBar>(r).secondContent = 0),
    ROW(kTableReadBars, true, "the stored read bar itself", as<ReadBar>(r) = *s.doc.readBar(9002); *key = 9002),
    ROW(kTableReadBars, false, "read bar of no content", as<ReadBar>(r).contentId = 999),
    ROW(kTableReadBars, false, "second content the same", as<ReadBar>(r).secondContent = s.content),
    ROW(kTableReadBars, false, "second content on another track", as<ReadBar>(r).secondContent = s.keysContent),
    ROW(kTableReadBars, false, "second content missing", as<ReadBar>(r).secondContent = 999),
    ROW(kTableReadBars, false, "read bar length 0", as<ReadBar>(r).length = 0),
    ROW(kTableReadBars, false, "read bar before 0", as<ReadBar>(r).start = -1),
    ROW(kTableReadBars, false, "read bar of reading 0", as<ReadBar>(r).reading = 0),
    ROW(kTableReadBars, false, "read bar reserved word", as<ReadBar>(r).reserved = 1),
    ROW(kTableIgnoreZones, true, "ignore zone", ),
    ROW(kTableIgnoreZones, false, "zone of sheet 0", as<IgnoreZone>(r).sheet = 0),
    ROW(kTableIgnoreZones, false, "zone left at right", as<IgnoreZone>(r).box[0] = 1),
    ROW(kTableIgnoreZones, false, "zone right past 1", as<IgnoreZone>(r).box[2] = 1.1f),
    ROW(kTableIgnoreZones, false, "zone top before 0", as<IgnoreZone>(r).box[1] = -0.1f),
    ROW(kTableIgnoreZones, false, "zone not a number", as<IgnoreZone>(r).box[3] = NAN),
    ROW(kTableIgnoreZones, false, "zone reserved byte", as<IgnoreZone>(r).reserved[1] = 1),
    ROW(kTableMaster, true, "master", ),
    ROW(kTableMaster, false, "master key 2", *key = 2),
    ROW(kTableMaster, false, "master volume 128", as<MasterRow>(r).volume = 128),
    ROW(kTableMaster, false, "master reserved byte", as<MasterRow>(r).reserved[0] = 1),
    ROW(kTableLayers, true, "layer", ),
    ROW(kTableLayers, true, "layer name of all 32 bytes", std::memset(as<Layer>(r).name, 'x', 32)),
    ROW(kTableLayers, false, "layer order 0", as<Layer>(r).order = 0),
    ROW(kTableLayers, false, "layer of 33 tracks", as<Layer>(r).trackCount = 33),
    ROW(kTableLayers, false, "layer fade 60001", as<Layer>(r).fade = 60001),
    ROW(kTableLayers, false, "layer without a name", as<Layer>(r).name[0] = 0),
    ROW(kTableLayers, false, "layer name with bytes after its end", as<Layer>(r).name[20] = 'x'),
    ROW(kTableLayers, false, "layer track listed twice",
        Layer& l = as<Layer>(r); l.trackCount = 2; l.tracks[1] = s.guitar),
    ROW(kTableLayers, false, "layer track 0 within the count", as<Layer>(r).trackCount = 2),
    ROW(kTableLayers, false, "layer gain 2001", as<Layer>(r).gains[0] = 2001),
    ROW(kTableLayers, false, "layer entry past the count", as<Layer>(r).gains[1] = 1),
};

#undef ROW

// Runs each case on a freshly built row against the same song. Expectations rather than assertions
// let the loop go on, so one run reports every wrong verdict.
TEST(RowRules, EveryTableRule) {
    Song s;
    alignas(8) u8 row[528];
    for (const RowCase& c : kRowCases) {
        u32 key = 0;
        validRow(s, c.table, row, &key);
        // Must follow validRow, which clears the buffer and sets the key; the case then modifies
        // that result.
        c.change(s, row, &key);
        bool got = rowValid(&s.doc, c.table, key, row);
        EXPECT_EQ(got, c.valid) << "table " << c.table << ", " << c.what << ": expected "
                                << (c.valid ? "valid" : "invalid") << ", got " << (got ? "valid" : "invalid");
    }
}

// Every refusal of the table rules says why; a row that passes leaves the
// reason alone.
TEST(RowRules, EveryRefusalHasAReason) {
    // Goes through the same cases with the optional reason argument. It checks that a reason is
    // given and is not trivially short, while its wording is left to the next list.
    Song s;
    alignas(8) u8 row[528];
    for (const RowCase& c : kRowCases) {
        u32 key = 0;
        validRow(s, c.table, row, &key);
        c.change(s, row, &key);
        // A marker that shows whether rowValid wrote to the pointer. It has 9 characters, so a
        // refusal that leaves it in place also fails the check below for more than 10.
        const char* why = "untouched";
        bool got = rowValid(&s.doc, c.table, key, row, &why);
        // Has to stop the test, since strlen below would be called on a null pointer.
        ASSERT_NE(why, nullptr) << "table " << c.table << ", " << c.what;
        if (got) {
            EXPECT_STREQ(why, "untouched") << "table " << c.table << ", " << c.what;
        } else {
            EXPECT_GT(std::strlen(why), 10u) << "table " << c.table << ", " << c.what;
        }
    }
}

// Like RowCase but without a verdict, because each of these rows must be refused.
struct ReasonCase {
    const char* what;
    u32 table;
    void (*change)(Song& s, u8* row, u32* key);
    // The full text expected from rowValid, compared character for character. Rewording a reason
    // means changing it here too.
    const char* reason;
};

// The reason stands before the statements although it is the last field, because the variadic part
// has to end the macro's parameter list.
#define WHY(table, what, reason, ...) \
    ReasonCase { what, table, [](Song & s, u8 * r, u32 * key) { (void)s; (void)r; (void)key; __VA_ARGS__; }, reason }

// A sample of the refusals, not one for each rule. Where a row could break two rules, the case
// avoids the second: the layer that lists the guitar twice counts two tracks and gives the second
// entry a gain. The id 9999 belongs to nothing in the fixture, whose fixed ids end at 9004.
const ReasonCase kReasonCases[] = {
    WHY(40, "no such table", "there is no such table", ),
    WHY(kTableVoices, "key apart from the id", "a row's key must be its id", *key = 501),
    WHY(kTableMaster, "master under key 2", "a song-wide row has key 1", *key = 2),
    WHY(kTableTracks, "kind changed", "a track keeps its kind", as<Track>(r).kind = kKindKeys),
    WHY(kTableContents, "clip of no length", "a clip lasts at least a tick", as<ClipContent>(r).length = 0),
    WHY(kTableInstances, "clip on a missing voice", "a clip's voice must exist", as<ClipInstance>(r).voiceId = 9999),
    WHY(kTableTempo, "tempo 0", "a tempo is above 0 and below 10,000 beats a minute", as<TempoRow>(r).bpm = 0),
    WHY(kTableMeter, "pickup past the first bar", "only the first bar may be a pickup", as<MeterEvent>(r).pickup = 1),
    WHY(kTablePlaylistSteps, "step ending at its start", "a playlist step's end must come after its start",
        as<PlaylistStep>(r).end = 0),
    WHY(kTableSmartParts, "part ending before its start", "a Smart part's end must come after its start",
        as<SmartPart>(r).start = 3840; as<SmartPart>(r).end = 960),
    WHY(kTableRhythmCells, "cells overlapping", "rhythm cells of a clip may not overlap", as<RhythmCell>(r).start = 400),
    WHY(kTableSlurs, "slur from a note to itself", "a slur joins two different notes", as<Slur>(r).to = s.note0),
    WHY(kTableLayers, "track listed twice", "a layer lists each track once",
        as<Layer>(r).trackCount = 2; as<Layer>(r).tracks[1] = s.guitar; as<Layer>(r).gains[1] = 1),
    WHY(kTableSends, "send to a missing bus", "a send's bus must exist", as<Send>(r).busId = 9999),
};

#undef WHY

TEST(RowRules, ReasonsByText) {
    Song s;
    alignas(8) u8 row[528];
    for (const ReasonCase& c : kReasonCases) {
        u32 key = 0;
        validRow(s, c.table, row, &key);
        c.change(s, row, &key);
        // Starts as null so that a refusal without a reason shows up as "(none)" in the comparison
        // below.
        const char* why = nullptr;
        EXPECT_FALSE(rowValid(&s.doc, c.table, key, row, &why)) << c.what;
        EXPECT_STREQ(why ? why : "(none)", c.reason) << c.what;
    }
}

// --- The table descriptor -------------------------------------------------------------

// Row and stored record sizes of every table, from the row types.
struct RowType {
    u32 table;
    // The size of the row as callers pass it. The stored record may be another type: contents,
    // automation lanes and automation contents are kept as DocContent, AutomationLane and
    // DocAutoContent.
    u32 rowSize;
    u32 recordSize;  // 0: kept in the tempo or meter map
};

// Listed in the order of the table numbers, starting at 1, which the test checks as it goes. A new
// table needs its entry at the matching place.
const RowType kRowTypes[] = {
    {kTableTracks, sizeof(Track), sizeof(Track)},
    {kTableVoices, sizeof(Voice), sizeof(Voice)},
    {kTableContents, sizeof(ClipContent), sizeof(DocContent)},
    {kTableInstances, sizeof(ClipInstance), sizeof(ClipInstance)},
    {kTableTempo, sizeof(TempoRow), 0},
    {kTableMeter, sizeof(MeterEvent), 0},
    {kTableMediaTracks, sizeof(MediaTrack), sizeof(MediaTrack)},
    {kTableSyncPins, sizeof(SyncPin), sizeof(SyncPin)},
    {kTableAutomation, sizeof(AutomationRow), sizeof(AutomationLane)},
    {kTableMarkers, sizeof(Marker), sizeof(Marker)},
    {kTableAutoContents, sizeof(AutoContent), sizeof(DocAutoContent)},
    {kTableAutoInstances, sizeof(AutoInstance), sizeof(AutoInstance)},
    {kTableKeys, sizeof(KeyEvent), sizeof(KeyEvent)},
    {kTablePatchNodes, sizeof(PatchNode), sizeof(PatchNode)},
    {kTablePatchWires, sizeof(PatchWire), sizeof(PatchWire)},
    {kTableBuses, sizeof(Bus), sizeof(Bus)},
    {kTableSends, sizeof(Send), sizeof(Send)},
    {kTableScoreStyle, sizeof(ScoreStyle), sizeof(ScoreStyle)},
    {kTablePresentations, sizeof(Presentation), sizeof(Presentation)},
    {kTablePlaylists, sizeof(Playlist), sizeof(Playlist)},
    {kTablePlaylistSteps, sizeof(PlaylistStep), sizeof(PlaylistStep)},
    {kTableTakes, sizeof(Take), sizeof(Take)},
    {kTableSongInfo, sizeof(SongInfo), sizeof(SongInfo)},
    {kTableSmartParts, sizeof(SmartPart), sizeof(SmartPart)},
    {kTableRhythmCells, sizeof(RhythmCell), sizeof(RhythmCell)},
    {kTableSlurs, sizeof(Slur), sizeof(Slur)},
    {kTableClefRows, sizeof(ClefRow), sizeof(ClefRow)},
    {kTableReadBars, sizeof(ReadBar), sizeof(ReadBar)},
    {kTableIgnoreZones, sizeof(IgnoreZone), sizeof(IgnoreZone)},
    {kTableMaster, sizeof(MasterRow), sizeof(MasterRow)},
    {kTableLayers, sizeof(Layer), sizeof(Layer)},
};
// The test loops up to kTableCount and indexes this list, so a shorter one would be read past its
// end. A table added without an entry stops the build here instead.
static_assert(sizeof kRowTypes / sizeof kRowTypes[0] == kTableCount);

// Compares what the descriptor, the document's table slot and the C++ types say about each table,
// then stores and reads back a row. Rows written for earlier tables stay in the song while later
// ones are checked, so validRow's rows must be acceptable together as well as alone.
TEST(Tables, EveryRowMatchesItsRowType) {
    const TableDescriptor& none = tableDescriptor(0);
    EXPECT_EQ(none.rowSize, 0u);
    EXPECT_EQ(none.rule, nullptr);
    // A number past the last table gives the same empty descriptor as 0. Addresses are compared,
    // so a second empty object would not do.
    EXPECT_EQ(&tableDescriptor(kTableCount + 1), &none);

    Song s;
    alignas(8) u8 row[528];
    alignas(8) u8 back[528];
    for (u32 i = 0; i < kTableCount; ++i) {
        const RowType& type = kRowTypes[i];
        u32 table = type.table;
        const TableDescriptor& d = tableDescriptor(table);
        // Adds the table's name to failures in this pass of the loop; the expectations below do
        // not name the table themselves.
        SCOPED_TRACE(d.name);
        EXPECT_EQ(table, i + 1);
        EXPECT_GT(std::strlen(d.name), 3u);
        EXPECT_EQ(d.rowSize, type.rowSize);
        EXPECT_EQ(rowSize(table), type.rowSize);
        EXPECT_EQ(d.recordSize, type.recordSize);
        EXPECT_NE(d.rule, nullptr);
        TableSlot slot = s.doc.tableSlot(table);
        EXPECT_EQ(slot.rowSize, type.rowSize);
        EXPECT_EQ(slot.stride, type.recordSize);
        // Tempo and meter rows live in their own maps, so their slot has no operations and a
        // stride of 0. The next line ties the same two tables to their order kinds, so the three
        // descriptions cannot drift apart.
        EXPECT_EQ(slot.ops == nullptr, type.recordSize == 0);
        EXPECT_EQ(type.recordSize == 0, d.order == kOrderTempoMap || d.order == kOrderMeterMap);
        if (d.bar == kBarTickField) {
            // The tick is eight bytes wide, so the whole field has to end within the row, not
            // merely begin there.
            EXPECT_LE(d.tickOffset + sizeof(i64), type.rowSize);
        }

        // The key sits where the descriptor says, and a valid row written
        // under it reads back byte for byte.
        u32 key = 0;
        validRow(s, table, row, &key);
        // The first four bytes, read before the kind of key is known. For most kinds they are the
        // key itself.
        u32 first;
        std::memcpy(&first, row, sizeof first);
        switch (d.key) {
            case kKeyId: EXPECT_TRUE(first == key && key != 0); break;
            // The tick is 64 bits wide and the key takes its low 32. For validRow's tick of 1920
            // both are 1920.
            case kKeyTick: EXPECT_EQ(u32(u64(as<TempoRow>(row).tick)), key); break;
            // Bar 0 is a proper key, so this branch does not ask for a key other than 0 as the id
            // branches do.
            case kKeyBar: EXPECT_EQ(first, key); break;
            // Song-wide rows have a single key, 1. The row's first bytes are not compared.
            case kKeyOne: EXPECT_EQ(key, 1u); break;
            case kKeyFirstField: EXPECT_TRUE(first == key && key != 0); break;
            default: ADD_FAILURE() << "unknown key kind " << int(d.key);
        }
        // Rows whose first field is the key without being an id pass the same comparison above, so
        // this is what tells the two kinds apart.
        EXPECT_EQ(keyedById(table), d.key == kKeyId);
        // Asserted before the write, because writeRow is not what judges the row and an invalid
        // one would disturb the tables still to come.
        ASSERT_TRUE(rowValid(&s.doc, table, key, row));
        s.doc.writeRow(table, key, row, nullptr, nullptr, kAppend);
        ASSERT_GE(s.doc.rowIndex(table, key, nullptr), 0);
        // Fills the buffer with a byte other than 0, so any part of the row that readRow fails to
        // write shows up in the comparison. Much of a valid row is zeros, and a cleared buffer
        // would hide such a gap.
        std::memset(back, 0xEE, sizeof back);
        ASSERT_TRUE(s.doc.readRow(table, key, back));
        // Compares exactly rowSize bytes, reserved fields included. For tables kept as another
        // record type this shows that turning a row into its record and back loses nothing.
        EXPECT_EQ(std::memcmp(back, row, type.rowSize), 0);
    }
}

// The functions the table reaches through rowValid answer the same when asked
// directly; a few of them are asked here without a document's help.
TEST(RowRules, SingleRowRules) {
    EXPECT_TRUE(isScoreStyleValid(defaultScoreStyle()));
    // All zeros means that no sheet was read, and that is valid. Once sheet is 0 the rest must be
    // 0 too, so the region set below makes it invalid.
    ClipSource none = {};
    EXPECT_TRUE(isClipSourceValid(none));
    none.region[2] = 1;
    none.region[3] = 1;
    EXPECT_FALSE(isClipSourceValid(none));
    ClipSource read = {3, 0, 0, 0, 1, 0, {0.1f, 0.2f, 0.9f, 0.8f}};
    EXPECT_TRUE(isClipSourceValid(read));
    // 127 is the highest volume; the case list refuses 128.
    MasterRow master = {1, 127, {}};
    EXPECT_TRUE(isMasterRowValid(master));
    SongInfo info = {};
    EXPECT_FALSE(isSongInfoValid(info));  // key 0
    info.key = 1;
    EXPECT_TRUE(isSongInfoValid(info));
}

// The last argument chooses whether the cell is compared with its neighbours. Its other rules
// apply either way.
TEST(RowRules, RhythmCellOverlapOnlyWhenAsked) {
    Song s;
    // Covers [400, 880) and so runs into the stored cell at [480, 960).
    RhythmCell cell = {500, s.content, 400, 480, 3, 2, 3, {}};
    EXPECT_FALSE(isRhythmCellValid(s.doc, cell, true));
    EXPECT_TRUE(isRhythmCellValid(s.doc, cell, false));
    // Two touching cells, [0, 480) and the stored [480, 960), are both fine.
    cell.start = 0;
    EXPECT_TRUE(isRhythmCellValid(s.doc, cell, true));
    // Now the content holds two cells that meet at 480. The check after it asks about the older
    // cell, which must pass beside its new neighbour and must not count as overlapping itself.
    put(s.doc, kTableRhythmCells, cell);
    EXPECT_TRUE(isRhythmCellValid(s.doc, *s.doc.rhythmCell(9004), true));
    // A huge length does not wrap around into a false answer.
    cell.id = 501;
    // Lies after both stored cells, which end at 960. Adding start and length would exceed what an
    // i64 holds, and a wrapped, negative end could upset the comparison. The row passes although
    // it reaches far beyond the content's 3840 ticks: only the start has to lie inside.
    cell.start = 3000;
    cell.length = INT64_MAX;
    EXPECT_TRUE(isRhythmCellValid(s.doc, cell, true));
    // Inside [480, 960), so the same huge length now has to be found overlapping.
    cell.start = 900;
    EXPECT_FALSE(isRhythmCellValid(s.doc, cell, true));
}

// --- Retuning against the notes -----------------------------------------------------

TEST(RowRules, RetuneThatLeavesANoteWithoutPitchIsRefusedAndChangesNothing) {
    // A strings track row is valid only if every note on the track would still have a pitch from 0
    // to 127. The check has to work this out without storing anything, which the second half of
    // the test confirms.
    Song s;
    // A note one fret below the open low string: pitch 35 in standard tuning.
    Handle low = addNote(s.doc, s.content2, 960, 5, -5);
    Track before = *s.doc.track(s.guitar);
    // The content's change counter, taken after the note was added, so any later write to the
    // content's notes would show.
    u32 changes = s.doc.content(s.content2)->changes;

    Track t = before;
    // 4 plus fret -5 gives -1.
    t.tuning[5] = 4;  // the note would sound at -1
    EXPECT_FALSE(s.doc.isTrackRowValid(t));
    // 5 plus fret -5 gives 0, the lowest pitch allowed.
    t.tuning[5] = 5;  // pitch 0 is still a pitch
    EXPECT_TRUE(s.doc.isTrackRowValid(t));
    // Puts the low string back, so that the refusal below can come only from the first string.
    // There the open notes would sound at 110 + 24 = 134.
    t.tuning[5] = 40;
    t.capo = 24;
    t.tuning[0] = 110;  // 110 + 24 on the open first string is past 127
    EXPECT_FALSE(s.doc.isTrackRowValid(t));

    // The trial rows were copies; the stored track must still match its earlier state byte for
    // byte.
    EXPECT_EQ(std::memcmp(s.doc.track(s.guitar), &before, sizeof before), 0);
    EntityRecord r;
    s.doc.entities.read(low, &r);
    // 40 for the open string minus 5. The note keeps its pitch even though one of the trial
    // tunings was accepted.
    EXPECT_EQ(r.noteBase.pitch, 35);
    EXPECT_EQ(s.doc.content(s.content2)->changes, changes);
}

// rederiveTrack computes the pitch of each note from the track's tuning, and its last argument
// decides whether the results are stored. Its return value tells whether the notes all have a
// pitch.
TEST(RowRules, RederiveWithoutWriteChangesNothing) {
    Song s;
    u32 changes = s.doc.content(s.content)->changes;
    // Changes the stored tuning directly instead of through writeRow, so the notes still carry the
    // pitches of the old tuning and the two steps can be watched apart.
    s.doc.track(s.guitar)->tuning[0] = 60;
    EXPECT_TRUE(rederiveTrack(s.doc, s.guitar, false));
    EntityRecord r;
    s.doc.entities.read(s.note480, &r);
    // Still the old open pitch of 64 plus fret 2, although the track already says 60.
    EXPECT_EQ(r.noteBase.pitch, 64 + 2);
    EXPECT_EQ(s.doc.content(s.content)->changes, changes);
    EXPECT_TRUE(rederiveTrack(s.doc, s.guitar, true));
    s.doc.entities.read(s.note480, &r);
    EXPECT_EQ(r.noteBase.pitch, 60 + 2);
    // The content holds two notes whose pitch changed, yet its counter goes up by one: the change
    // is counted once for the content, not once per note.
    EXPECT_EQ(s.doc.content(s.content)->changes, changes + 1);
}

// --- Slurs ------------------------------------------------------------------------

TEST(Slurs, EndCut) {
    // The cut is an eighth of the length, rounded down, at most 120 and never below 0.
    struct Case {
        i64 length;
        i64 cut;
    };
    // 960 / 8 = 120 just meets the limit, and 100000 / 8 = 12500 is held to 120. 7 / 8 rounds down
    // to 0 while 8 gives 1. A length of -16 would give -2 and yields 0.
    static const Case kCases[] = {{960, 120}, {480, 60}, {7, 0}, {8, 1}, {1, 0}, {0, 0}, {-16, 0}, {100000, 120}};
    for (const Case& c : kCases)
        EXPECT_EQ(slurEndCut(c.length), c.cut) << "length " << c.length;
}

// A note to be written by addNote. The handles do not exist until then, so the cases describe
// notes by these values.
struct NoteSpec {
    i64 tick;
    u8 string;
    i8 fret;
};

// The kinds used are 0 for a plain slur, 1 for a phrasing slur and 2 for a dashed one.
struct SlurSpec {
    u32 from;  // indices into the notes
    u32 to;
    u8 kind;
};

// What slurredNotes should say of one note. direction is 0 for none, 1 when the fret rises and 2
// when it falls, as seen from the note before. next is a tick, not an index, and is compared only
// when the flags contain C.
struct Expect {
    u8 flags;
    u8 direction;
    i64 next;
};

// any is the expected return value. When it is false the list of results must be empty, so
// expected is empty too.
struct SlurCase {
    const char* what;
    std::vector<NoteSpec> notes;
    std::vector<SlurSpec> slurs;
    bool any;
    std::vector<Expect> expected;  // per note, in the content's list order
};

// Short names that keep the table of cases below readable.
const u8 R = kSlurReached;
const u8 C = kSlurContinues;
const u8 L = kSlurLast;

TEST(Slurs, SlurredNotes) {
    // Take frets 0, 2 and 4 at ticks 0, 240 and 480 under one slur. The first continues to 240,
    // the second is reached upwards and continues to 480, the third is reached and last. A
    // phrasing slur joins nothing and marks just its final note. Direction needs both notes on one
    // string. Where one slur ends and another goes on, the note is not last. Two notes at one tick
    // leave nothing to join.
    const SlurCase cases[] = {
        {"three notes under one slur",
         {{0, 0, 0}, {240, 0, 2}, {480, 0, 4}},
         {{0, 2, 0}},
         true,
         {{C, 0, 240}, {R | C, 1, 480}, {R | L, 1, 0}}},
        {"three notes under a phrasing slur", {{0, 0, 0}, {240, 0, 2}, {480, 0, 4}}, {{0, 2, 1}}, true,
         {{0, 0, 0}, {0, 0, 0}, {L, 0, 0}}},
        {"slur written from the later note", {{0, 0, 0}, {480, 0, 4}}, {{1, 0, 0}}, true,
         {{C, 0, 480}, {R | L, 1, 0}}},
        {"frets 5 then 7", {{0, 1, 5}, {480, 1, 7}}, {{0, 1, 0}}, true, {{C, 0, 480}, {R | L, 1, 0}}},
        {"frets 7 then 5", {{0, 1, 7}, {480, 1, 5}}, {{0, 1, 0}}, true, {{C, 0, 480}, {R | L, 2, 0}}},
        {"the same fret", {{0, 1, 5}, {480, 1, 5}}, {{0, 1, 0}}, true, {{C, 0, 480}, {R | L, 0, 0}}},
        {"another string gives no direction", {{0, 1, 5}, {480, 2, 7}}, {{0, 1, 0}}, true,
         {{C, 0, 480}, {R | L, 0, 0}}},
        {"two notes at one tick", {{0, 0, 0}, {0, 1, 0}}, {{0, 1, 0}}, false, {}},
        {"a slur ending where the next begins",
         {{0, 0, 0}, {480, 0, 2}, {960, 0, 4}},
         {{0, 1, 0}, {1, 2, 0}},
         true,
         {{C, 0, 480}, {R | C, 1, 960}, {R | L, 1, 0}}},
        {"a dashed slur over a shorter one",
         {{0, 0, 0}, {480, 0, 2}, {960, 0, 4}},
         {{0, 2, 2}, {0, 1, 0}},
         true,
         {{C, 0, 480}, {R | C, 1, 960}, {R | L, 1, 0}}},
        {"a note outside the span", {{0, 0, 0}, {480, 0, 2}, {960, 0, 4}}, {{0, 1, 0}}, true,
         {{C, 0, 480}, {R | L, 1, 0}, {0, 0, 0}}},
    };
    for (const SlurCase& c : cases) {
        // Set up before the song so that it can cover all the fixture allocates. The inner braces
        // make the Song's destructor run before expectNoLeak is asked.
        test::LiveCheck live;
        {
            Song s;
            // A fresh content, because the fixture's own notes would otherwise appear in the
            // results, which hold one entry per note of the content.
            u32 content = s.doc.addClipContent(s.guitar, 3840);
            std::vector<Handle> notes;
            for (const NoteSpec& n : c.notes) notes.push_back(addNote(s.doc, content, n.tick, n.string, n.fret));
            for (const SlurSpec& sl : c.slurs) {
                Slur row = {s.doc.newId(), content, notes[sl.from], notes[sl.to], sl.kind, 0, {}};
                // put does not validate, so this makes sure that the results below come from slurs
                // the document would accept, including those written backwards or between notes at
                // one tick.
                ASSERT_TRUE(isSlurValid(s.doc, row)) << c.what;
                put(s.doc, kTableSlurs, row);
            }
            Array<SlurredNote> out;
            out.init(nullptr);
            bool any = slurredNotes(s.doc, content, out);
            EXPECT_EQ(any, c.any) << c.what;
            // Must stop on a mismatch, since the loop below uses out.count to index expected.
            ASSERT_EQ(out.count, u32(c.expected.size())) << c.what;
            const DocContent* dc = s.doc.content(content);
            for (u32 k = 0; k < out.count; ++k) {
                // Expectations follow the order of the notes as written, which is
                // the list order here because they are written in time order.
                ASSERT_EQ(dc->notes[k], notes[k]) << c.what;
                const Expect& e = c.expected[k];
                EXPECT_EQ(out[k].flags, e.flags) << c.what << ", note " << k;
                EXPECT_EQ(out[k].direction, e.direction) << c.what << ", note " << k;
                // For a note that does not continue, next has no meaning, so the 0 in the cases is
                // a filler and is not checked.
                if (e.flags & C) {
                    EXPECT_EQ(out[k].next, e.next) << c.what << ", note " << k;
                }
            }
            // Released by hand, and before the leak check, which would otherwise count the array's
            // storage.
            out.release();
        }
        live.expectNoLeak();
    }
}

TEST(Slurs, NoLegatoOnDrumsOrWithoutSlurs) {
    Song s;
    Array<SlurredNote> out;
    out.init(nullptr);
    // Filled beforehand so that the count of 0 below proves that slurredNotes empties the array
    // even when it returns false.
    out.pushZeroed(3);
    // No slur in the song yet.
    EXPECT_FALSE(slurredNotes(s.doc, s.content, out));
    EXPECT_EQ(out.count, 0u);

    u32 drumContent = s.doc.addClipContent(s.drums, 1920);
    Handle a = addNote(s.doc, drumContent, 0, 0, 0);
    Handle b = addNote(s.doc, drumContent, 480, 0, 0);
    // Would join the two notes on a strings track. On drums it is stored all the same but gives no
    // legato, so slurredNotes returns false.
    Slur slur = {s.doc.newId(), drumContent, a, b, 0, 0, {}};
    put(s.doc, kTableSlurs, slur);
    out.pushZeroed(2);
    EXPECT_FALSE(slurredNotes(s.doc, drumContent, out));
    EXPECT_EQ(out.count, 0u);
    // An id with no content behind it gives false rather than an error.
    EXPECT_FALSE(slurredNotes(s.doc, 999, out));

    Handle first;
    Handle last;
    // Neither expected tick is -1, so an output that slurSpan leaves unwritten is noticed.
    i64 from = -1;
    i64 to = -1;
    // The span of a slur can be found on drums too, as it depends on the notes and not on whether
    // they are played legato. The end is the tick where the last note starts, 480, and not where
    // it stops sounding, 720.
    ASSERT_TRUE(slurSpan(s.doc, slur, &first, &last, &from, &to));
    EXPECT_EQ(first, a);
    EXPECT_EQ(last, b);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 480);
    out.release();
}

}  // namespace
}  // namespace vx
