/*
 * Checks that a song written to a byte image and read back is the same song, and that damaged
 * images are refused with a sentence that names the fault. RichSong supplies a song with rows in
 * each table; imageOf turns a document into bytes, and Clone reads bytes into a new document and
 * frees it. Parts builds images by hand, section by section, so that a test can break one field
 * and leave the rest sound. Later tests cover direct cloning, the table walk, which rows may be
 * written or deleted, and the search for broken references. Where leaks are checked, documents
 * must be gone before the check runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/model/Automation.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "core/model/RowRules.h"
#include "core/net/SongImage.h"
#include "tests/model/EntityFixture.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using Bytes = std::vector<u8>;
using test::LiveCheck;

// Given as the last argument of each direct writeRow call here, for deletions (a null row) as well
// as for new rows.
constexpr u32 kAppend = 0xFFFFFFFFu;

// --- Helpers -----------------------------------------------------------------------------

Bytes imageOf(const Document& doc, u32 limit = kSongImageNoLimit) {
    // The writer holds its own memory, so the bytes are copied out before destroy frees them. A
    // limit of 0 leaves out the plugin state, while the default keeps it.
    ByteWriter w;
    w.init(nullptr);
    writeSongImage(doc, &w, limit);
    Bytes bytes(w.bytes.items, w.bytes.items + w.bytes.count);
    w.destroy();
    return bytes;
}

struct Read {
    bool ok;
    bool consumed;  // the reader is ok with every byte taken
    std::string error;
};

Read readInto(const Bytes& bytes, Document* doc) {
    ByteReader in;
    // The reader gets a pointer into the caller's bytes, so they must outlive the read.
    in.init(bytes.data(), bytes.size());
    // Starts with a text that no test expects: a read that passes has to clear it, as the rich
    // clone test compares the error with an empty string.
    char error[160] = "unset";
    Read r;
    r.ok = readSongImage(&in, doc, error, sizeof error);
    // A read can pass and still leave bytes behind, so the two results are kept apart: consumed
    // also needs the position to have reached the size.
    r.consumed = in.ok && in.pos == in.size;
    r.error = error;
    return r;
}

// A fresh document filled from `bytes`; `ok` says whether the read passed.
struct Clone {
    Document doc;
    Read read;
    explicit Clone(const Bytes& bytes) {
        // Set up before the read and freed in the destructor whether or not the read passes, so a
        // refused image that left half a song behind still counts in the leak checks.
        doc.init(nullptr);
        read = readInto(bytes, &doc);
    }
    ~Clone() { doc.destroy(); }
};

template <typename T>
Bytes rowBytes(const T& row) {
    // Takes the row as it lies in memory, padding included, which is the form in which Parts
    // places rows in an image.
    const u8* p = reinterpret_cast<const u8*>(&row);
    return Bytes(p, p + sizeof row);
}

// Writes a row the way every writer must: checked first.
template <typename T>
void put(Document& doc, u32 table, const T& row) {
    // Reads the key from the first four bytes of the row, so this works only for row types that
    // begin with their key. For MeterEvent{4, 3, 4, 0, 0} the key is 4, the bar.
    u32 key;
    std::memcpy(&key, &row, sizeof key);
    // A failed ASSERT leaves only this function: the row is not written, and the caller carries on
    // without it.
    ASSERT_TRUE(rowValid(&doc, table, key, reinterpret_cast<const u8*>(&row))) << "table " << table;
    doc.writeRow(table, key, &row, nullptr, nullptr, kAppend);
}

Handle addEntity(Document& doc, const EntityRecord& r) {
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. An invalid
    // record is reported but still written, and the handle is returned either way.
    EXPECT_TRUE(doc.isRecordValid(r));
    // The handle is reserved first and the record then written under it. The same handle can later
    // delete the entity, or bring it back.
    Handle h = doc.reserveEntityId();
    doc.writeEntity(h, &r, nullptr);
    return h;
}

void putU32(Bytes& b, u32 v) {
    // Appends in the machine's own byte order. The tests expect little-endian images: the count 9
    // is spelled 9, 0, 0, 0 elsewhere.
    const u8* p = reinterpret_cast<const u8*>(&v);
    b.insert(b.end(), p, p + 4);
}
// Overwrites four bytes in place and does not grow the vector, so at + 4 must not pass its end.
void setU32(Bytes& b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }

// An empty glyph digest that opens; `tag` makes it distinct.
Bytes digest(u32 tag) {
    Bytes b(20, 0);
    std::memcpy(b.data(), "KGLY", 4);
    b[4] = 1;
    // Stored low byte first: 1000 is 3 * 256 + 232, so byte 6 gets 232 and byte 7 gets 3.
    b[6] = 1000 & 0xFF;
    b[7] = 1000 >> 8;
    std::memcpy(b.data() + 8, &tag, 4);
    return b;
}

// --- A song with every table, every component and every library ---------------------------

struct RichSong : test::EntitySong {
    u32 voice = 0, keysVoice = 0, instance = 0, keysInstance = 0;
    u32 recording = 0, video = 0, picture = 0, alternate = 0, lane = 0, pictureLane = 0;
    u32 bus = 0, drive = 0, playlist = 0, marker = 0;
    Handle first, second, deleted, chord, ccPoint;
    u32 plugin = 0;
    Bytes pluginState;

    // The order matters. Voices and instances come first because the take row names an instance;
    // libraries come before rows because media lanes name a recording and a picture; entities come
    // last, and the slur after them, because it names two notes.
    RichSong() {
        // The fixture's lane-less automation content is no part of a sound song.
        doc.writeRow(kTableAutoContents, orphanClip, nullptr, nullptr, nullptr, kAppend);
        voice = doc.addVoice(guitar);
        keysVoice = doc.addVoice(keys);
        instance = doc.addClipInstance(voice, guitarClip, 0);
        keysInstance = doc.addClipInstance(keysVoice, keysClip, 3840);
        addLibraries();
        addRows();
        addEntities();
    }

    void addLibraries() {
        MediaLibrary& media = doc.media;
        recording = media.addPlaceholder("Take", "/songs/take.wav");
        // 200 floats are 100 frames of two channels. The clone must come back without them, since
        // an image carries the media record but not its samples.
        std::vector<f32> stereo(200, 0.25f);
        EXPECT_TRUE(media.attach(recording, stereo.data(), 100, 2, 48000));
        video = media.addYouTube("Clip", "dQw4w9WgXcQ", 212.5);
        picture = media.addPicture("Cover", "/songs/cover.png", 30);
        alternate = media.addPlaceholder("Live", "/songs/live.wav");
        // Gives a plain file source a video id as well; the clone test looks for both kinds of
        // source.
        EXPECT_TRUE(media.setYouTubeAlt(alternate, "abc_DEF-1", 1.5, 200));
        EXPECT_TRUE(media.setVideo(video, 1920, 1080));

        // Unlike media samples, impulse samples do travel in the image. The values fall as 1, 1/2,
        // 1/3 and so on, so a shifted or cut copy fails the byte comparison. The reference added
        // next has a hash and a length but no samples.
        std::vector<f32> ir(480);
        for (u32 i = 0; i < ir.size(); ++i) ir[i] = 1.0f / f32(i + 1);
        EXPECT_NE(doc.impulses.add("Room", ir.data(), ir.size(), 1, 48000, 0, nullptr, kImpulseOriginLibrary,
                                   kLicenceCc0, nullptr),
                  0u);
        EXPECT_NE(doc.impulses.addReference("Cab", std::string(32, 'a').c_str(), 4800, 48000, kImpulseOriginUser,
                                            kLicenceRestricted, 0),
                  0u);
        std::strcpy(doc.impulses.sources[0]->author, "Someone");

        EXPECT_NE(doc.kits.add("sound:rock kit", "Rock", doc.newId(), false), 0u);
        EXPECT_NE(doc.kits.add("sound:grand", "Grand", doc.newId(), true), 0u);

        // The two fonts need different digests to be two entries. The first has a file of 3000
        // bytes, the second only its digest and an empty name.
        Bytes d1 = digest(1), d2 = digest(2), file(3000, 7);
        EXPECT_NE(doc.fonts.add("Serif", file.data(), u32(file.size()), d1.data(), u32(d1.size()), 0), 0u);
        EXPECT_NE(doc.fonts.add("", nullptr, 0, d2.data(), u32(d2.size()), 0), 0u);

        // One mebibyte of state in which neighbouring bytes differ: index 0 gives 7, index 1 gives
        // 38, index 8 gives 255 and index 9 wraps from 286 to 30. A copy that is off by one byte
        // therefore fails.
        pluginState.resize(1 << 20);
        for (u32 i = 0; i < pluginState.size(); ++i) pluginState[i] = u8(i * 31 + 7);
        Bytes controller(100, 9);
        PluginIdentity synth = makePluginIdentity(kPluginVst3, "com.example.synth", "Synth", "Example", "1.2");
        // The closing 3 is the state version, which must survive even when the byte limit drops
        // the state itself.
        plugin = doc.plugins.add(synth, pluginState.data(), u32(pluginState.size()), controller.data(),
                                 u32(controller.size()), 0, 3);
        EXPECT_NE(plugin, 0u);
        PluginIdentity fx = makePluginIdentity(kPluginClap, "org.example.fx", "Fx", "", "");
        EXPECT_NE(doc.plugins.add(fx, nullptr, 0, nullptr, 0, 0, 0), 0u);

        // One capture holds its bytes and the other is only a reference; the clone must keep that
        // difference, with bytes for the first and null for the second.
        Bytes model(5000, 3);
        EXPECT_NE(doc.captures.add("Amp", model.data(), model.size(), kLicenceCc0, 0, nullptr, kCaptureOriginUser), 0u);
        EXPECT_NE(doc.captures.addReference("Other", std::string(32, 'b').c_str(), 777, kLicenceT3k, 0,
                                            kCaptureOriginLibrary),
                  0u);
        std::strcpy(doc.captures.captures[0]->source, "https://example.com/amp");
        doc.captures.captures[0]->described = 1;
    }

    PatchNode node(u8 type, u32 owner) {
        PatchNode n;
        // initNode runs first because it fills the whole node for its type; the id and owner are
        // set on top of that.
        initNode(&n, type);
        n.id = doc.newId();
        n.owner = owner;
        return n;
    }
    void wire(u32 owner, u32 from, u32 to) {
        // put checks the wire against the song as it stands, so both nodes are written before any
        // wire between them.
        PatchWire w = {doc.newId(), owner, from, to, 0, 0, {0, 0}};
        put(doc, kTablePatchWires, w);
    }

    void addRows() {
        // A new document already has a tempo event at tick 0, so this row replaces it and the next
        // one becomes the second. The table ends with two rows, with keys 0 and 1920.
        put(doc, kTableTempo, TempoRow{0, 100.0, 0, {}});
        put(doc, kTableTempo, TempoRow{1920, 90.0, 1, {}});
        put(doc, kTableMeter, MeterEvent{4, 3, 4, 0, 0});

        // The lane ids are taken up front and kept, as the pins below need the recording lane and
        // a later test needs the picture lane.
        lane = doc.newId();
        pictureLane = doc.newId();
        put(doc, kTableMediaTracks, MediaTrack{lane, recording, 0.5, 100, 0, {}});
        put(doc, kTableMediaTracks, MediaTrack{pictureLane, picture, 0, 90, 2, {}});
        // Both pins sit on the recording lane. A pin on the picture lane would count as a broken
        // reference, which BrokenReferences relies on.
        put(doc, kTableSyncPins, SyncPin{doc.newId(), lane, 0, 0.0, 0, {}});
        put(doc, kTableSyncPins, SyncPin{doc.newId(), lane, 3840, 2.0, 0, {}});

        // The bus is written before the nodes it owns and before the send that names it.
        Bus b = {};
        b.id = doc.newId();
        std::strcpy(b.name, "Reverb");
        b.volume = 100;
        put(doc, kTableBuses, b);
        bus = b.id;

        // Two complete graphs: the guitar runs source, drive, output, and the bus runs source
        // straight to output. A graph that loses its output is reported as broken, so each channel
        // with nodes gets one.
        PatchNode source = node(kProcessorSource, guitar), fx = node(kProcessorDrive, guitar),
                  out = node(kProcessorOutput, guitar);
        drive = fx.id;
        for (const PatchNode& n : {source, fx, out}) put(doc, kTablePatchNodes, n);
        wire(guitar, source.id, fx.id);
        wire(guitar, fx.id, out.id);
        PatchNode busIn = node(kProcessorSource, bus), busOut = node(kProcessorOutput, bus);
        put(doc, kTablePatchNodes, busIn);
        put(doc, kTablePatchNodes, busOut);
        wire(bus, busIn.id, busOut.id);
        put(doc, kTableSends, Send{doc.newId(), guitar, bus, 64, {}});

        // This lane automates the drive node, so that node must already be in the song.
        // BrokenReferences later points the lane at a node that does not exist.
        AutomationRow nodeLane = {doc.newId(), guitar, u8(kAutomationNode), 0, 0, 0, drive};
        put(doc, kTableAutomation, nodeLane);

        Marker m = {};
        m.id = doc.newId();
        m.tick = 1920;
        std::strcpy(m.name, "Verse");
        std::strcpy(m.cue, "Soft");
        m.color = 0x336699;
        put(doc, kTableMarkers, m);
        marker = m.id;

        put(doc, kTableAutoInstances, AutoInstance{doc.newId(), ccClip, 0, 7680});
        put(doc, kTableKeys, KeyEvent{0, 2, 0, {}});
        put(doc, kTableKeys, KeyEvent{8, -3, 1, {}});
        put(doc, kTableScoreStyle, defaultScoreStyle());

        Presentation p = {};
        p.id = doc.newId();
        std::strcpy(p.name, "Lead sheet");
        p.style = defaultScoreStyle();
        p.styleMask = 1;
        p.trackCount = 1;
        p.tracks[0] = guitar;
        // Each element covers eight bars, one bit to a bar: element 1 with its lowest bit set is
        // bar 1 * 8 + 0.
        p.systemBreaks[1] = 1;  // bar 8
        put(doc, kTablePresentations, p);

        Playlist pl = {};
        pl.id = doc.newId();
        std::strcpy(pl.name, "Set");
        put(doc, kTablePlaylists, pl);
        playlist = pl.id;
        PlaylistStep step = {};
        step.id = doc.newId();
        // The step names its playlist by id, so the playlist row is written first.
        step.playlistId = playlist;
        step.order = 16;
        step.end = 3840;
        step.speed = 1000;
        put(doc, kTablePlaylistSteps, step);
        // Set on the document itself and not through a row: the image carries it in its header,
        // beside the loop and the sync leader.
        doc.activePlaylist = playlist;

        put(doc, kTableTakes, Take{doc.newId(), instance, guitarClip, 1});
        SongInfo info = {};
        info.key = 1;
        std::strcpy(info.artist, "Band");
        std::strcpy(info.subtitle, "Demo");
        put(doc, kTableSongInfo, info);

        SmartPart part = {};
        part.id = doc.newId();
        part.track = keys;
        part.end = 3840;
        part.complexity = 2;
        part.seed = 99;
        put(doc, kTableSmartParts, part);
        put(doc, kTableRhythmCells, RhythmCell{doc.newId(), guitarClip, 0, 960, 3, 2, 3, {}});
        put(doc, kTableClefRows, ClefRow{doc.newId(), keys, 4, 1, 2, {}});
        ReadBar bar = {doc.newId(), guitarClip, 0, 3840, 1, 1, 0x1234567890abcdefull, 0, 0};
        put(doc, kTableReadBars, bar);
        put(doc, kTableIgnoreZones, IgnoreZone{doc.newId(), 1, 0, {}, {0.1f, 0.1f, 0.5f, 0.5f}});
        put(doc, kTableMaster, MasterRow{1, 90, {}});
        Layer layer = {};
        layer.id = doc.newId();
        layer.order = 1;
        layer.trackCount = 1;
        std::strcpy(layer.name, "Lead");
        layer.tracks[0] = guitar;
        layer.gains[0] = 1000;
        put(doc, kTableLayers, layer);

        // The loop and the sync leader are not table rows either. They get values that differ from
        // an empty song's, so a reader that skipped them would be noticed.
        EXPECT_TRUE(doc.setLoop(960, 7680, true));
        doc.setSyncLeader(kSyncLeaderTab);
    }

    void addEntities() {
        // The optional parts of a note count only when their bit is in the mask, so the mask is
        // widened before the parts are filled in below.
        EntityRecord a = test::fretted(guitarClip, 0, 0, 3);
        a.mask |= kMaskArticulations | kMaskBend | kMaskGrace | kMaskNoteMods | kMaskOrnament | kMaskLyric |
                  kMaskNotation | kMaskNoteText | kMaskFingering | kMaskVerses | kMaskNudge | kMaskTechnique;
        a.articulations.flags = 5;
        a.bend.count = 2;
        a.bend.points[0] = {0, 0};
        a.bend.points[1] = {500, 100};
        a.grace.count = 1;
        a.grace.notes[0] = {-120, 60, 0, 1, 90, 0};
        a.noteMods.count = 1;
        a.noteMods.modifiers[0].kind = 1;
        a.noteMods.modifiers[0].pointCount = 2;
        a.noteMods.modifiers[0].points[0] = {0, 100};
        a.noteMods.modifiers[0].points[1] = {1000, 50};
        a.ornament.tremolo = 16;
        std::strcpy(a.lyric.text, "la");
        a.notation.stem = 1;
        std::strcpy(a.noteText.text, "let ring");
        a.fingering.finger = 2;
        std::strcpy(a.verses.texts[1], "two");
        a.nudge.dx[0] = 3;
        a.technique.technique = 1;
        first = addEntity(doc, a);
        second = addEntity(doc, test::fretted(guitarClip, 480, 1, 5));
        // Slot order differs from time order inside the clip.
        addEntity(doc, test::fretted(guitarClip, 120, 4, 0));
        addEntity(doc, test::keysNote(keysClip, 0, 60));
        addEntity(doc, test::keysNote(keysClip, 0, 64));
        addEntity(doc, test::fretted(drumClip, 0, 2, 0));
        chord = addEntity(doc, test::chordSymbol(chordsClip, 0, "Am7"));
        ccPoint = addEntity(doc, test::point(ccClip, 0, 64));
        addEntity(doc, test::point(ccClip, 960, 100));
        addEntity(doc, test::point(programClip, 0, 5));
        deleted = addEntity(doc, test::fretted(guitarClip, 240, 2, 5));
        // A null record deletes the entity. Its slot stays dead with its generation, which lets
        // the clone test check that the slot is kept and that the old handle can be revived.
        doc.writeEntity(deleted, nullptr, nullptr);

        // Written after the notes because it holds their handles. The image has the same order,
        // with slurs after the entity slots.
        Slur s = {doc.newId(), guitarClip, first, second, 1, 2, {}};
        put(doc, kTableSlurs, s);
    }
};

// --- Byte reader --------------------------------------------------------------------------

TEST(ByteReader, StopsAtTheEnd) {
    // Six bytes: four make the number 1, low byte first, the next is read as 0xAA, and a single
    // byte is left for the u32 read that has to fail.
    const u8 bytes[6] = {1, 0, 0, 0, 0xAA, 0xBB};
    ByteReader in;
    in.init(bytes, sizeof bytes);
    EXPECT_EQ(in.u32v(), 1u);
    EXPECT_EQ(in.u8v(), 0xAA);
    EXPECT_EQ(in.u32v(), 0u) << "only one byte was left";
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(in.pos, 5u) << "a failed read does not move";
    EXPECT_EQ(in.u8v(), 0u) << "every read after the first overrun fails";
    // Once a read has overrun, even a request for no bytes is refused.
    EXPECT_EQ(in.take(0), nullptr);
    // Filled with 9 so that the zeros checked below can only have come from the failed read.
    u8 out[3] = {9, 9, 9};
    EXPECT_FALSE(in.get(out, sizeof out));
    EXPECT_EQ(out[0] | out[1] | out[2], 0) << "zero-filled";
}

TEST(ByteWriter, ReservesExactlyAndKeepsItsBytesWhenGrowing) {
    LiveCheck live;
    {
        ByteWriter out;
        out.init(nullptr);
        out.putU32(0x01020304);
        // Four bytes are already written, so room for 1000 more makes a capacity of exactly 1004.
        out.reserveMore(1000);
        EXPECT_EQ(out.bytes.capacity, 1004u);
        const u8* held = out.bytes.items;
        out.reserveMore(1000);
        EXPECT_EQ(out.bytes.items, held) << "room that is there is not made again";
        // One byte more than was reserved, so the last put has to grow the buffer: 4 + 1001 gives
        // 1005 bytes. The checks that follow read the first byte and the last one to show that
        // growing kept the contents.
        for (u32 i = 0; i < 1001; ++i) out.putU8(u8(i));
        ASSERT_EQ(out.bytes.count, 1005u);
        EXPECT_EQ(out.bytes.items[0], 4);
        EXPECT_EQ(out.bytes.items[4 + 1000], u8(1000));
        out.destroy();
    }
    live.expectNoLeak();
}

// --- Clones -------------------------------------------------------------------------------

TEST(SongImage, CloneOfARichSongIsExact) {
    LiveCheck live;
    {
        RichSong song;
        // The source must be sound before it is copied, or a broken reference in the clone would
        // say nothing about the image.
        ASSERT_EQ(brokenReference(&song.doc), nullptr);
        Bytes image = imageOf(song.doc);
        Clone clone(image);
        ASSERT_TRUE(clone.read.ok) << clone.read.error;
        EXPECT_TRUE(clone.read.consumed);
        EXPECT_EQ(clone.read.error, "");
        Document& c = clone.doc;
        EXPECT_EQ(c.hash(), song.doc.hash());
        // Stronger than the equal hashes above: writing the clone again must give the same bytes
        // in the same order. This comparison comes before the steps further down that change the
        // clone.
        EXPECT_TRUE(imageOf(c) == image) << "the clone's image is byte for byte the source's";
        EXPECT_EQ(brokenReference(&c), nullptr);
        for (u32 table = 1; table <= kTableCount; ++table)
            EXPECT_EQ(tableCount(c, table), tableCount(song.doc, table)) << "table " << table;

        EXPECT_EQ(c.nextId, song.doc.nextId);
        EXPECT_EQ(c.loop.start, 960);
        EXPECT_EQ(c.loop.end, 7680);
        EXPECT_EQ(c.loop.enabled, 1);
        EXPECT_EQ(c.syncLeader, kSyncLeaderTab);
        EXPECT_EQ(c.activePlaylist, song.playlist);

        // Handles: living ones as they were, the deleted one still dead with
        // its generation, ready for an undo.
        EXPECT_TRUE(c.entities.isAlive(song.first));
        EXPECT_TRUE(c.entities.isAlive(song.chord));
        EXPECT_FALSE(c.entities.isAlive(song.deleted));
        EXPECT_EQ(c.entities.pool.held[song.deleted.index], 1) << "a new entity never takes the dead slot";
        EXPECT_EQ(c.entities.pool.held[song.first.index], 0);
        // From here on the clone is changed: a new handle is reserved and the deleted note is
        // written back.
        Handle fresh = c.reserveEntityId();
        EXPECT_NE(fresh.index, song.deleted.index);
        EntityRecord back = test::fretted(song.guitarClip, 240, 2, 5);
        c.writeEntity(song.deleted, &back, nullptr);
        EXPECT_TRUE(c.entities.isAlive(song.deleted));
        // Three notes of the clip were alive in the copy, at ticks 0, 120 and 480; the revived one
        // at 240 makes four.
        EXPECT_EQ(c.content(song.guitarClip)->notes.count, 4u);

        // Libraries, with the bytes they carry.
        const PluginEntry* p = c.plugins.find(song.plugin);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->stateBytes, song.pluginState.size());
        EXPECT_EQ(std::memcmp(p->state, song.pluginState.data(), p->stateBytes), 0);
        EXPECT_EQ(p->stateVersion, 3u);
        EXPECT_EQ(c.media.nextId, song.doc.media.nextId);
        const MediaSource* rec = c.media.find(song.recording);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->samples, nullptr) << "samples stay with the source";
        EXPECT_STREQ(rec->path, "/songs/take.wav");
        EXPECT_EQ(c.media.find(song.picture)->picture, 1);
        EXPECT_EQ(c.media.find(song.video)->videoWidth, 1920u);
        EXPECT_STREQ(c.media.find(song.alternate)->youtube, "abc_DEF-1");
        EXPECT_STREQ(c.impulses.sources[0]->author, "Someone");
        ASSERT_NE(c.impulses.sources[0]->samples, nullptr);
        // The impulse has one channel, so frames times 4 is its size in bytes. The frame count is
        // widened first so that the product cannot wrap at 32 bits.
        EXPECT_EQ(std::memcmp(c.impulses.sources[0]->samples, song.doc.impulses.sources[0]->samples,
                              u64(c.impulses.sources[0]->frames) * 4),
                  0);
        EXPECT_EQ(c.fonts.fonts[0]->fileLength, 3000u);
        EXPECT_STREQ(c.captures.captures[0]->source, "https://example.com/amp");
        EXPECT_NE(c.captures.captures[0]->bytes, nullptr);
        EXPECT_EQ(c.captures.captures[1]->bytes, nullptr);
        EXPECT_EQ(c.kits.kits.count, 2u);
    }
    live.expectNoLeak();
}

// cloneDocument takes the entities straight from the song: the copy must be
// the one the image round trip makes, down to the pool, the lists, the change
// counts and the revision.
void expectSameCopy(const Document& a, const Document& b) {
    // Equal images and hashes cover what a song stores. The rest of this function compares the
    // working state around it, such as free lists and change counts.
    EXPECT_TRUE(imageOf(a) == imageOf(b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.revision, b.revision);
    EXPECT_EQ(a.nextId, b.nextId);
    const HandlePool& pa = a.entities.pool;
    const HandlePool& pb = b.entities.pool;
    // An ASSERT, as the loop below indexes both pools by the first one's slot count. A failure
    // leaves this function only, so the caller still frees its documents.
    ASSERT_EQ(pa.slotCount(), pb.slotCount());
    EXPECT_EQ(pa.liveCount, pb.liveCount);
    EXPECT_EQ(pa.freeList.count, pb.freeList.count);
    EXPECT_EQ(a.entities.masks.count, b.entities.masks.count);
    for (u32 s = 0; s < pa.slotCount(); ++s) {
        EXPECT_EQ(pa.gen[s], pb.gen[s]) << "slot " << s;
        EXPECT_EQ(pa.highestGen[s], pb.highestGen[s]) << "slot " << s;
        EXPECT_EQ(pa.alive[s], pb.alive[s]) << "slot " << s;
        EXPECT_EQ(pa.held[s], pb.held[s]) << "slot " << s;
    }
    for (u32 k = 0; k < kComponentCount; ++k) {
        ASSERT_EQ(a.entities.columns[k].chunks.count, b.entities.columns[k].chunks.count) << "column " << k;
        // Compares only whether each page exists in both copies; the values inside are already
        // covered by the image comparison.
        for (u32 c = 0; c < a.entities.columns[k].chunks.count; ++c)
            EXPECT_EQ(a.entities.columns[k].chunks[c] != nullptr, b.entities.columns[k].chunks[c] != nullptr);
    }
    ASSERT_EQ(a.contents.count, b.contents.count);
    for (u32 i = 0; i < a.contents.count; ++i) {
        const DocContent& ca = a.contents[i];
        const DocContent& cb = b.contents[i];
        EXPECT_EQ(ca.changes, cb.changes) << "content " << ca.id;
        ASSERT_EQ(ca.notes.count, cb.notes.count) << "content " << ca.id;
        ASSERT_EQ(ca.chords.count, cb.chords.count) << "content " << ca.id;
        // Handles are compared position by position, so the lists must agree in order and
        // generation as well as in membership.
        for (u32 n = 0; n < ca.notes.count; ++n) EXPECT_EQ(handleValue(ca.notes[n]), handleValue(cb.notes[n]));
        for (u32 n = 0; n < ca.chords.count; ++n) EXPECT_EQ(handleValue(ca.chords[n]), handleValue(cb.chords[n]));
    }
    ASSERT_EQ(a.autoContents.count, b.autoContents.count);
    for (u32 i = 0; i < a.autoContents.count; ++i) {
        EXPECT_EQ(a.autoContents[i].changes, b.autoContents[i].changes);
        ASSERT_EQ(a.autoContents[i].points.count, b.autoContents[i].points.count);
        for (u32 n = 0; n < a.autoContents[i].points.count; ++n)
            EXPECT_EQ(handleValue(a.autoContents[i].points[n]), handleValue(b.autoContents[i].points[n]));
    }
    ASSERT_EQ(a.automationLanes.count, b.automationLanes.count);
    for (u32 i = 0; i < a.automationLanes.count; ++i)
        EXPECT_EQ(a.automationLanes[i].changes, b.automationLanes[i].changes);
    EXPECT_EQ(a.loop.start, b.loop.start);
    EXPECT_EQ(a.loop.end, b.loop.end);
    EXPECT_EQ(a.loop.enabled, b.loop.enabled);
    EXPECT_EQ(a.syncLeader, b.syncLeader);
    EXPECT_EQ(a.activePlaylist, b.activePlaylist);
    // Both hand out the same next slot.
    Document& ma = const_cast<Document&>(a);
    Document& mb = const_cast<Document&>(b);
    // Reserving changes both documents, so this comes last. The casts are sound only because the
    // callers pass documents that were not declared const.
    EXPECT_EQ(handleValue(ma.reserveEntityId()), handleValue(mb.reserveEntityId()));
}

TEST(SongImage, CloneDocumentIsTheImageRoundTrip) {
    LiveCheck live;
    {
        // A rich song; one whose notes were made backwards, deleted and revived
        // past its last slot (a run of unused slots, dead slots, a free list);
        // one with a note at velocity 0, which a copy reads as 1.
        RichSong rich;
        test::EntitySong edited;
        edited.doc.writeRow(kTableAutoContents, edited.orphanClip, nullptr, nullptr, nullptr, kAppend);
        std::vector<Handle> made;
        // The condition lowers i before the body runs, so i goes from 39 down to 0: the first note
        // made is at tick 2340 with pitch 79, the last at tick 0 with pitch 40.
        for (i64 i = 40; i-- > 0;) made.push_back(edited.add(test::keysNote(edited.keysClip, i * 60, u8(40 + i))));
        // Deletes every third note made, indices 0, 3 and so on up to 39, which is 14 of the 40.
        for (u32 i = 0; i < made.size(); i += 3) edited.doc.writeEntity(made[i], nullptr, nullptr);
        edited.add(test::fretted(edited.guitarClip, 0, 1, 2));
        EntityRecord far = test::keysNote(edited.keysClip, 7, 70);
        // Slot 40 + 30 = 70 at generation 4 was never reserved. Writing to it directly leaves a
        // run of unused slots before it, which both ways of copying must reproduce.
        edited.doc.writeEntity(makeHandle(made.size() + 30, 4), &far, nullptr);
        edited.add(test::chordSymbol(edited.chordsClip, 0, "C"));
        edited.add(test::point(edited.ccClip, 480, 12));
        test::EntitySong quiet;
        quiet.doc.writeRow(kTableAutoContents, quiet.orphanClip, nullptr, nullptr, nullptr, kAppend);
        Handle silent = quiet.add(test::keysNote(quiet.keysClip, 0, 60));
        // Writes the byte straight into the stored column, past the record check, because the aim
        // is a stored value that a copy does not keep as it is.
        quiet.doc.entities.columns[kBitNoteBase].at(silent.index)[offsetof(NoteBase, velocity)] = 0;
        Document empty;
        empty.init(nullptr);

        for (Document* song : {&rich.doc, &edited.doc, &quiet.doc, &empty}) {
            // The image is built from the song before cloneDocument runs, and each song gets two
            // new target documents.
            Clone viaImage(imageOf(*song));
            ASSERT_TRUE(viaImage.read.ok) << viaImage.read.error;
            Document direct;
            direct.init(nullptr);
            ASSERT_TRUE(cloneDocument(*song, &direct));
            // Compares the two copies with each other and not with the song: for the quiet song
            // both turn velocity 0 into 1, so neither equals its source.
            expectSameCopy(direct, viaImage.doc);
            direct.destroy();
        }
        empty.destroy();
    }
    live.expectNoLeak();
}

TEST(SongImage, EmptySongClonesToTheSameImage) {
    LiveCheck live;
    {
        Document doc;
        doc.init(nullptr);
        Bytes image = imageOf(doc);
        Clone clone(image);
        EXPECT_TRUE(clone.read.ok) << clone.read.error;
        EXPECT_TRUE(clone.read.consumed);
        EXPECT_TRUE(imageOf(clone.doc) == image);
        // A new document starts with one tempo event and its image has one row for it. Reading
        // must replace the event and not add a second.
        EXPECT_EQ(clone.doc.tempo.events.count, 1u);
        doc.destroy();
    }
    live.expectNoLeak();
}

// A clip longer than the reader writes in slot order, with its notes made from
// the last to the first: the copy's list comes out in the same order.
TEST(SongImage, LongClipMadeBackwards) {
    test::EntitySong song;
    song.doc.writeRow(kTableAutoContents, song.orphanClip, nullptr, nullptr, nullptr, kAppend);
    // Ticks run from 2999 down to 0, so the slot order is the exact reverse of the time order.
    for (i64 i = 2999; i >= 0; --i) song.add(test::keysNote(song.keysClip, i, u8(40 + i % 40)));
    // A second note at tick 5, where the loop left one of pitch 45, so the order among notes of
    // equal time is tested as well.
    song.add(test::keysNote(song.keysClip, 5, 90));
    Bytes image = imageOf(song.doc);
    Clone clone(image);
    ASSERT_TRUE(clone.read.ok) << clone.read.error;
    EXPECT_EQ(clone.doc.hash(), song.doc.hash());
    EXPECT_TRUE(imageOf(clone.doc) == image);
}

TEST(SongImage, ByteLimitZeroDropsPluginState) {
    RichSong song;
    // The plugin's entry stays with its id and version; only its state and controller bytes are
    // left out.
    Clone clone(imageOf(song.doc, 0));
    ASSERT_TRUE(clone.read.ok) << clone.read.error;
    const PluginEntry* p = clone.doc.plugins.find(song.plugin);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->stateBytes, 0u);
    EXPECT_EQ(p->controllerBytes, 0u);
    EXPECT_EQ(p->stateVersion, 3u) << "the source's revision";
}

TEST(SongImage, TempoRowAtZeroReplacesTheFirst) {
    Document doc;
    doc.init(nullptr);
    // Key 0 is already taken by the event a new document starts with, so the count stays at 1 and
    // only the tempo changes.
    put(doc, kTableTempo, TempoRow{0, 77.0, 0, {}});
    Clone clone(imageOf(doc));
    ASSERT_TRUE(clone.read.ok) << clone.read.error;
    ASSERT_EQ(clone.doc.tempo.events.count, 1u);
    EXPECT_EQ(clone.doc.tempo.events[0].bpm, 77.0);
    doc.destroy();
}

// --- Hand-made images ----------------------------------------------------------------------------

// An image put together section by section; every part defaults to what an
// empty song writes, except that tables start with no rows.
struct Parts {
    u32 version = kSongImageVersion;
    u32 nextId = 1;
    // Two little-endian numbers: a count of 0 and a next id of 1. The other libraries start with a
    // count alone, so four zero bytes are enough for each.
    Bytes media = Bytes{0, 0, 0, 0, 1, 0, 0, 0};  // no records, next media id 1
    Bytes impulses = Bytes(4, 0);
    Bytes kits = Bytes(4, 0);
    Bytes fonts = Bytes(4, 0);
    Bytes plugins = Bytes(4, 0);
    Bytes captures = Bytes(4, 0);
    // Indexed by table number, which starts at 1, so element 0 stays empty.
    std::vector<Bytes> rows[kTableCount + 1];  // key and row, per table
    Bytes slots = Bytes(4, 0);

    template <typename T>
    Parts& row(u32 table, const T& r) {
        Bytes entry;
        u32 key;
        std::memcpy(&key, &r, 4);
        // Takes the key from the tick by value and not from the leading bytes; for a row at tick
        // 1920 both the key and the row say 1920.
        if constexpr (std::is_same_v<T, TempoRow>) key = u32(r.tick);
        // The key stands in front of the row as well as inside it, which lets a case change one
        // without the other by overwriting bytes 0 to 3 of the entry.
        putU32(entry, key);
        Bytes body = rowBytes(r);
        entry.insert(entry.end(), body.begin(), body.end());
        rows[table].push_back(entry);
        return *this;
    }

    Bytes table(u32 t) const {
        Bytes b;
        // The row count comes first, even when it is 0, so a table without rows still takes four
        // bytes.
        putU32(b, u32(rows[t].size()));
        for (const Bytes& r : rows[t]) b.insert(b.end(), r.begin(), r.end());
        return b;
    }

    Bytes bytes() const {
        Bytes b = {'N', 'W', 'I', 'M'};
        putU32(b, version);
        putU32(b, nextId);
        // The loop's two ends take 8 bytes each, its switch and the leader 1 each, and the
        // playlist 4, together 22. With the 12 bytes before them the header is 34 bytes long, and
        // the loop switch is byte 12 + 16 = 28.
        b.resize(b.size() + 22, 0);  // loop (0, 0, off), leader, playlist 0
        for (const Bytes* part : {&media, &impulses, &kits, &fonts, &plugins, &captures})
            b.insert(b.end(), part->begin(), part->end());
        for (u32 t : kTableOrder) {
            // Slurs name entities by handle, so their table is held back and added after the
            // slots, where the reader expects it.
            if (t == kTableSlurs) continue;
            Bytes tb = table(t);
            b.insert(b.end(), tb.begin(), tb.end());
        }
        b.insert(b.end(), slots.begin(), slots.end());
        Bytes slurs = table(kTableSlurs);
        b.insert(b.end(), slurs.begin(), slurs.end());
        return b;
    }
};

Bytes mediaRecord(u32 id, const char* name, const char* path, f64 duration, const char* alternate = "") {
    // A record has a fixed 1132 bytes, and whatever is not set here stays 0. The texts are copied
    // without a length check, so callers must keep them short enough for their places.
    Bytes r(1132, 0);
    std::memcpy(r.data(), &id, 4);
    std::strcpy(reinterpret_cast<char*>(r.data() + 4), name);
    std::strcpy(reinterpret_cast<char*>(r.data() + 68), path);
    std::strcpy(reinterpret_cast<char*>(r.data() + 1100), alternate);
    std::memcpy(r.data() + 1124, &duration, 8);
    return r;
}

Bytes mediaSection(const std::vector<Bytes>& records, u32 next) {
    Bytes b;
    putU32(b, u32(records.size()));
    for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
    // The next id follows the records. It has to be above the last record's id, so passing 2 after
    // a record with id 2 makes a refused section.
    putU32(b, next);
    return b;
}

// Writes the slot count and then one entry: its tag and its words. Tag 1 is a living slot with
// generation, highest generation and a record; tag 2 is a dead slot with the two generations; tag
// 3 is a run of unused slots with its length. The count is that of slots, not entries.
Bytes slotEntries(u32 count, std::initializer_list<u32> words, u8 tag) {
    Bytes b;
    putU32(b, count);
    b.push_back(tag);
    for (u32 w : words) putU32(b, w);
    return b;
}

// Passes the row rules as it stands, so a refusal case can spoil a single field and know that this
// field is the cause.
Track plainTrack(u32 id) {
    Track t = {};
    t.id = id;
    std::strcpy(t.name, "T");
    t.kind = kKindKeys;
    t.range[1] = 127;
    return t;
}

struct RefusalCase {
    const char* what;
    // A plain function pointer, so the lambdas in the case tables cannot capture anything and each
    // builds its image from nothing.
    Bytes (*build)();
    const char* sentence;  // a part of the sentence the refusal must give
};

void checkRefusals(const RefusalCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const RefusalCase& c = cases[i];
        // One leak check per case, made before the clone and read after the inner block has
        // destroyed it, so a leak shows up under the case that caused it.
        LiveCheck live;
        {
            Clone clone(c.build());
            EXPECT_FALSE(clone.read.ok) << c.what;
            EXPECT_NE(clone.read.error.find(c.sentence), std::string::npos)
                << c.what << "\n  expected a sentence with: " << c.sentence << "\n  got: " << clone.read.error;
        }
        live.expectNoLeak();
    }
}

TEST(SongImage, HandMadeImageReads) {
    Parts p;
    // Above the track's id 7, so the reader must keep 50 as it is. Without this passing case the
    // refusals below could all stem from a badly built image.
    p.nextId = 50;
    p.row(kTableTracks, plainTrack(7));
    Clone clone(p.bytes());
    ASSERT_TRUE(clone.read.ok) << clone.read.error;
    EXPECT_EQ(clone.doc.nextId, 50u);
    EXPECT_NE(clone.doc.track(7), nullptr);
}

TEST(SongImage, RefusesDamagedImages) {
    // Some cases depend on fixed offsets. Byte 28 is the loop switch. Offset 62 is the row count
    // of table 1: 34 header bytes, 8 for media, and 4 for each of the five empty libraries that
    // follow. Raising that count to 2 with one row present makes it claim more than the bytes can
    // hold.
    static const RefusalCase kCases[] = {
        {"version 14", [] { Parts p; p.version = 14; return p.bytes(); }, "version 14"},
        {"version 16", [] { Parts p; p.version = 16; return p.bytes(); }, "version 16"},
        {"another magic", [] { Bytes b = Parts().bytes(); b[0] = 'X'; return b; }, "NWIM"},
        {"one byte after the slurs", [] { Bytes b = Parts().bytes(); b.push_back(0); return b; }, "does not end after its slurs"},
        {"nothing at all", [] { return Bytes(); }, "NWIM"},
        {"header cut", [] { Bytes b = Parts().bytes(); b.resize(20); return b; }, "ends inside its header"},
        {"loop enabled 2",
         [] { Bytes b = Parts().bytes(); b[28] = 2; return b; }, "loop or sync leader"},
        {"media ids 2 then 2",
         [] {
             // Media ids must rise strictly. The next id of 3 is right for these records, so the
             // repeated 2 is the only fault.
             Parts p;
             p.media = mediaSection({mediaRecord(2, "a", "/a", 0), mediaRecord(2, "b", "/b", 0)}, 3);
             return p.bytes();
         },
         "does not come after media id 2"},
        {"next media id equal to the last id",
         [] { Parts p; p.media = mediaSection({mediaRecord(2, "a", "/a", 0)}, 2); return p.bytes(); },
         "next media id 2"},
        {"media id 0",
         [] { Parts p; p.media = mediaSection({mediaRecord(0, "a", "/a", 0)}, 2); return p.bytes(); },
         "Media record 0"},
        {"more media records than bytes", [] { Parts p; p.media = {9, 0, 0, 0, 1, 0, 0, 0}; return p.bytes(); },
         "more media records"},
        {"a video id the library refuses",
         [] { Parts p; p.media = mediaSection({mediaRecord(1, "v", "youtube:bad id!", 3)}, 2); return p.bytes(); },
         "could not be added"},
        {"nine fonts", [] { Parts p; p.fonts = {9, 0, 0, 0}; return p.bytes(); }, "9 fonts"},
        {"a kit key of 512 bytes",
         [] {
             // One reference with id 5, a further byte, 64 bytes of name, then the key's length
             // and the key. All 512 key bytes are present, so the refusal is about the length and
             // not about a cut image.
             Parts p;
             p.kits = {1, 0, 0, 0, 5, 0, 0, 0, 0};
             p.kits.resize(p.kits.size() + 64, 0);
             putU32(p.kits, 512);
             p.kits.resize(p.kits.size() + 512, 'k');
             return p.bytes();
         },
         "Kit reference 5"},
        {"a second tempo row at one tick",
         [] { Parts p; p.row(kTableTempo, TempoRow{1920, 90, 0, {}}).row(kTableTempo, TempoRow{1920, 80, 0, {}}); return p.bytes(); },
         "holds key 1920 twice"},
        {"a voice of a missing track", [] { Parts p; p.row(kTableVoices, Voice{3, 9}); return p.bytes(); },
         "Row 3 of table 2"},
        {"a track row keyed apart from its id",
         [] { Parts p; p.row(kTableTracks, plainTrack(7)); setU32(p.rows[kTableTracks][0], 0, 8); return p.bytes(); },
         "Row 8 of table 1"},
        {"a track name without its NUL",
         [] { Track t = plainTrack(7); std::memset(t.name, 'x', sizeof t.name); Parts p; p.row(kTableTracks, t); return p.bytes(); },
         "Row 7 of table 1"},
        {"a track of kind 9",
         [] { Track t = plainTrack(7); t.kind = 9; Parts p; p.row(kTableTracks, t); return p.bytes(); },
         "Row 7 of table 1"},
        {"a table counting more rows than bytes",
         [] { Parts p; p.row(kTableTracks, plainTrack(7)); Bytes b = p.bytes(); setU32(b, 62, 2); return b; },
         "Table 1 of the song image counts more rows"},
        {"more entity slots than a song has", [] { Parts p; p.slots = Bytes{1, 0, 0x40, 0}; return p.bytes(); },
         "4194305 entity slots"},
        {"an empty run of 0", [] { Parts p; p.slots = slotEntries(1, {0}, 3); return p.bytes(); }, "run of 0"},
        {"an empty run past the slots", [] { Parts p; p.slots = slotEntries(2, {3}, 3); return p.bytes(); },
         "run of 3"},
        {"a huge empty run", [] { Parts p; p.slots = slotEntries(70000, {70000}, 3); return p.bytes(); },
         "unused entity slots"},
        {"an alive slot with generation 0", [] { Parts p; p.slots = slotEntries(1, {0, 0}, 1); return p.bytes(); },
         "slot 0 of the song image is malformed"},
        {"a generation above the highest", [] { Parts p; p.slots = slotEntries(1, {5, 4}, 2); return p.bytes(); },
         "malformed"},
        {"an unknown slot tag", [] { Parts p; p.slots = slotEntries(1, {1, 1}, 7); return p.bytes(); },
         "malformed"},
        {"an alive slot with no record", [] { Parts p; p.slots = slotEntries(1, {1, 1}, 1); return p.bytes(); },
         "ends inside its entity slots"},
        {"an alive slot holding nothing valid",
         [] { Parts p; p.slots = slotEntries(1, {1, 1}, 1); p.slots.resize(p.slots.size() + 496, 0xFF); return p.bytes(); },
         "no valid note"},
        // A malformed entry is the fault named, wherever it lies.
        {"nothing valid in slot 0, then a malformed slot 1",
         [] {
             // Slot 0 has a full record of 496 bytes with nothing valid in it, and slot 1 is dead
             // with generation 5 above its highest 4. The layout fault in slot 1 must be reported
             // ahead of the bad contents in slot 0.
             Parts p;
             p.slots = slotEntries(2, {1, 1}, 1);
             p.slots.resize(p.slots.size() + 496, 0xFF);
             p.slots.push_back(2);
             putU32(p.slots, 5);
             putU32(p.slots, 4);
             return p.bytes();
         },
         "slot 1 of the song image is malformed"},
        {"nothing valid in slot 0, then slots cut short",
         [] {
             // Promises three slots but ends after the first. As in the case above, the fault in
             // the layout wins over the invalid record.
             Parts p;
             p.slots = slotEntries(3, {1, 1}, 1);
             p.slots.resize(p.slots.size() + 496, 0xFF);
             return p.bytes();
         },
         "ends inside its entity slots"},
    };
    checkRefusals(kCases, sizeof kCases / sizeof kCases[0]);
}

// A row that does not fit is named with the reason the song's rules give.
TEST(SongImage, ARowThatDoesNotFitSaysWhy) {
    // These cases spell out the complete sentence, while the table above looks only for a part.
    // The number after Row is the key: the id for a voice or track, the tick for a tempo.
    const RefusalCase kCases[] = {
        {"a voice of a missing track", [] { Parts p; p.row(kTableVoices, Voice{3, 9}); return p.bytes(); },
         "Row 3 of table 2 of the song image does not fit the song: a voice's track must exist."},
        {"a track of kind 9",
         [] { Track t = plainTrack(7); t.kind = 9; Parts p; p.row(kTableTracks, t); return p.bytes(); },
         "Row 7 of table 1 of the song image does not fit the song: a track's kind must be known."},
        {"a tempo of 0",
         [] { Parts p; p.row(kTableTempo, TempoRow{1920, 0, 0, {}}); return p.bytes(); },
         "Row 1920 of table 5 of the song image does not fit the song: a tempo is above 0 and below 10,000 beats a "
         "minute."},
    };
    checkRefusals(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(SongImage, SlotsComeBackHeld) {
    Parts p;
    // Slots 0 and 1 never used, slot 2 dead at generation 3 of 4.
    p.slots = slotEntries(3, {2}, 3);
    // Starts a second entry by hand, as slotEntries writes only one. The run of 2 plus this dead
    // slot add up to the count of 3.
    p.slots.push_back(2);
    putU32(p.slots, 3);
    putU32(p.slots, 4);
    Clone clone(p.bytes());
    ASSERT_TRUE(clone.read.ok) << clone.read.error;
    const HandlePool& pool = clone.doc.entities.pool;
    ASSERT_EQ(pool.slotCount(), 3u);
    EXPECT_EQ(pool.gen[2], 3u);
    EXPECT_EQ(pool.highestGen[2], 4u);
    // Slots that never held anything come back held too, not just the dead one, which is why the
    // next entity gets slot 3 and not slot 0.
    for (u32 s = 0; s < 3; ++s) EXPECT_EQ(pool.held[s], 1) << "slot " << s;
    EXPECT_EQ(clone.doc.reserveEntityId().index, 3u) << "a new entity takes a new slot";
}

TEST(SongImage, NextIdEndsAboveEveryIdUsed) {
    Parts p;
    // The stored value is only a lower bound: after reading track 40 the next id has to be 41, or
    // a new row could be given an id already in use.
    p.nextId = 2;  // lower than the track's id
    p.row(kTableTracks, plainTrack(40));
    Clone clone(p.bytes());
    ASSERT_TRUE(clone.read.ok) << clone.read.error;
    EXPECT_EQ(clone.doc.nextId, 41u);
}

TEST(SongImage, MediaRecordsAsTheyAreRead) {
    Parts p;
    // The ids 3, 5 and 6 have gaps, and the next id of 9 leaves another. Reading must keep them as
    // stored and not number the records afresh.
    p.media = mediaSection({mediaRecord(3, "Bare", "youtube:", 0), mediaRecord(5, "Still", "/p.png", 5),
                            mediaRecord(6, "Alt", "/r.wav", 40, "xyz")},
                           9);
    Clone clone(p.bytes());
    ASSERT_TRUE(clone.read.ok) << clone.read.error;
    const MediaLibrary& media = clone.doc.media;
    const MediaSource* bare = media.find(3);
    ASSERT_NE(bare, nullptr);
    EXPECT_STREQ(bare->path, "youtube:") << "no video id: a plain placeholder";
    EXPECT_FALSE(bare->isVideo());
    const MediaSource* still = media.find(5);
    ASSERT_NE(still, nullptr);
    // mediaRecord sets no picture mark, yet the record with a .png path comes back as a picture
    // with its length of 5 seconds, while the .wav record does not.
    EXPECT_EQ(still->picture, 1);
    EXPECT_EQ(still->seconds(), 5.0);
    EXPECT_STREQ(media.find(6)->youtube, "xyz");
    EXPECT_EQ(media.find(6)->picture, 0);
    EXPECT_EQ(media.nextId, 9u);
}

// Where library records sit in the image of a song without media.
constexpr size_t kImpulsesAt = 34 + 4 + 4;
// One reference takes 181 bytes, as no samples follow it.
constexpr size_t kImpulseRecordBytes = 4 + 64 + 64 + 33 + 8 + 4 + 4;

TEST(SongImage, FirstImpulseWithAnIdWins) {
    Document doc;
    doc.init(nullptr);
    std::string hash(32, 'c');
    ASSERT_EQ(doc.impulses.addReference("First", hash.c_str(), 480, 48000, 0, 0, 0), 1u);
    ASSERT_EQ(doc.impulses.addReference("Second", hash.c_str(), 480, 48000, 0, 0, 0), 2u);
    Bytes image = imageOf(doc);
    // Offset 42 + 4 + 181 = 227 is the id of the second impulse. Changing it from 2 to 1 makes
    // both records claim id 1, and the later one has to be dropped without failing the read.
    setU32(image, kImpulsesAt + 4 + kImpulseRecordBytes, 1);
    Clone clone(image);
    ASSERT_TRUE(clone.read.ok) << clone.read.error;
    ASSERT_EQ(clone.doc.impulses.sources.count, 1u);
    EXPECT_STREQ(clone.doc.impulses.sources[0]->name, "First");
    doc.destroy();
}

TEST(SongImage, PluginIdsMustNameOnePlugin) {
    Document doc;
    doc.init(nullptr);
    PluginIdentity a = makePluginIdentity(kPluginVst3, "a", "A", "", "");
    PluginIdentity b = makePluginIdentity(kPluginVst3, "b", "B", "", "");
    u8 state[4] = {1, 2, 3, 4};
    // These four state bytes are part of the first plugin's record and so count in the offset of
    // the second one below.
    ASSERT_EQ(doc.plugins.add(a, state, 4, nullptr, 0, 0, 0), 1u);
    ASSERT_EQ(doc.plugins.add(b, nullptr, 0, nullptr, 0, 0, 0), 2u);
    Bytes image = imageOf(doc);
    const size_t pluginsAt = kImpulsesAt + 4 + 4 + 4;  // no impulses, kits or fonts
    // The section starts at 54 and its count takes 4 bytes. The first record is 281 bytes long, so
    // the second begins at 54 + 4 + 281 = 339.
    const size_t secondAt = pluginsAt + 4 + (4 + 4 + 260 + 1 + 4 + 4 + 4);
    // Gives the second plugin the id of the first. Unlike a repeated impulse id, this is refused,
    // as the two entries have different identities.
    setU32(image, secondAt, 1);
    Clone clone(image);
    EXPECT_FALSE(clone.read.ok);
    EXPECT_NE(clone.read.error.find("names another plugin"), std::string::npos) << clone.read.error;
    doc.destroy();
}

TEST(SongImage, NoteVelocityZeroReadsAsOne) {
    test::EntitySong song;
    song.doc.writeRow(kTableAutoContents, song.orphanClip, nullptr, nullptr, nullptr, kAppend);
    Handle h = song.add(test::keysNote(song.keysClip, 0, 60));
    EntityRecord record = song.read(h);
    Bytes image = imageOf(song.doc);
    // Finds the note by its raw bytes, which works because the image stores the record just as it
    // lies in memory. The position found plus the two field offsets gives the velocity byte.
    const u8* at = std::search(image.data(), image.data() + image.size(), reinterpret_cast<const u8*>(&record),
                               reinterpret_cast<const u8*>(&record) + sizeof record);
    // A search that finds nothing returns the end, and the write below would then fall outside the
    // image.
    ASSERT_NE(at, image.data() + image.size());
    image[size_t(at - image.data()) + offsetof(EntityRecord, noteBase) + offsetof(NoteBase, velocity)] = 0;
    Clone clone(image);
    ASSERT_TRUE(clone.read.ok) << clone.read.error;
    EntityRecord back;
    clone.doc.entities.read(h, &back);
    EXPECT_EQ(back.noteBase.velocity, 1);
}

// Every cut of a small image fails cleanly: no crash, no leak, a sentence. One
// living entity, last: each read that gets past it makes a page of every
// component column, which is slow under the sanitizers.
TEST(SongImage, EveryTruncationIsRefused) {
    test::EntitySong song;
    song.doc.writeRow(kTableAutoContents, song.orphanClip, nullptr, nullptr, nullptr, kAppend);
    song.add(test::fretted(song.guitarClip, 0, 0, 3));
    Handle gone = song.add(test::fretted(song.guitarClip, 480, 1, 3));
    song.doc.writeEntity(gone, nullptr, nullptr);
    std::string hash(32, 'd');
    song.doc.impulses.addReference("Cab", hash.c_str(), 480, 48000, 0, 0, 0);
    song.doc.kits.add("sound:kit", "Kit", song.doc.newId(), false);
    Bytes image = imageOf(song.doc);
    // The whole image must read; otherwise every cut would be refused for a reason that has
    // nothing to do with its length.
    ASSERT_TRUE(Clone(image).read.ok);

    // Made after the song, which is still alive when the check runs, so that only what the clones
    // leave behind is counted.
    LiveCheck live;
    // Starts with no bytes at all and stops one short of the full image, which is the one length
    // that may pass.
    for (size_t n = 0; n < image.size(); ++n) {
        Clone clone(Bytes(image.begin(), image.begin() + long(n)));
        EXPECT_FALSE(clone.read.ok) << "cut at " << n;
        EXPECT_FALSE(clone.read.error.empty()) << "cut at " << n;
    }
    live.expectNoLeak();
}

// --- Table walks and consistency ---------------------------------------------------------------

TEST(SongImage, TableWalkFindsEveryRow) {
    RichSong song;
    // Table numbers start at 1. For a table that does not exist the count and the key are both 0,
    // whereas a row index past the end of a real table is fatal.
    EXPECT_EQ(tableCount(song.doc, 0), 0u);
    EXPECT_EQ(tableCount(song.doc, 32), 0u);
    EXPECT_EQ(tableKey(song.doc, 32, 0), 0u);
    // readRow copies a row of whatever type the table has, so this buffer must be large enough for
    // the largest of them.
    u8 row[600];
    for (u32 table = 1; table <= kTableCount; ++table) {
        EXPECT_GT(tableCount(song.doc, table), 0u) << "the rich song fills table " << table;
        for (u32 i = 0; i < tableCount(song.doc, table); ++i)
            EXPECT_TRUE(song.doc.readRow(table, tableKey(song.doc, table, i), row)) << "table " << table;
    }
    // The second row of each table: its key is a tick for the tempo and a bar for the meter.
    EXPECT_EQ(tableKey(song.doc, kTableTempo, 1), 1920u);
    EXPECT_EQ(tableKey(song.doc, kTableMeter, 1), 4u);
}

TEST(SongImage, RowWritable) {
    RichSong song;
    Document& doc = song.doc;
    // A clip with no notes, the counterpart to guitarClip: what is refused for a clip in use must
    // be allowed for this one.
    u32 emptyClip = doc.addClipContent(song.guitar, 960);
    u8 row[600];

    struct Case {
        const char* what;
        u32 table;
        u32 key;
        // False asks about deleting the row, and change is then null. True asks about writing the
        // current row after change has edited a copy of it.
        bool withRow;
        void (*change)(RichSong&, u8*);
        bool writable;
    };
    // Many cases come in pairs that show where a rule stops. Tempo events can be deleted except
    // the one at tick 0, and a clip that holds notes can be renamed but not moved to another
    // track.
    const Case kCases[] = {
        {"deleting the tempo event at tick 0", kTableTempo, 0, false, nullptr, false},
        {"deleting the tempo event at 1920", kTableTempo, 1920, false, nullptr, true},
        {"deleting the meter event at bar 0", kTableMeter, 0, false, nullptr, false},
        {"deleting a clip that has notes", kTableContents, song.guitarClip, false, nullptr, false},
        {"deleting a clip without notes", kTableContents, emptyClip, false, nullptr, true},
        {"deleting a clip with a chord symbol", kTableContents, song.chordsClip, false, nullptr, false},
        {"deleting a lane an automation clip uses", kTableAutomation, song.ccLane, false, nullptr, false},
        {"deleting an automation clip with points", kTableAutoContents, song.ccClip, false, nullptr, false},
        {"deleting a missing row", kTableMarkers, 123456, false, nullptr, false},
        {"deleting a marker", kTableMarkers, song.marker, false, nullptr, true},
        {"a table that does not exist", 32, 1, false, nullptr, false},
        {"moving a clip without notes to another track", kTableContents, emptyClip, true,
         [](RichSong& s, u8* r) { reinterpret_cast<ClipContent*>(r)->trackId = s.keys; }, true},
        {"moving a clip with notes to another track", kTableContents, song.guitarClip, true,
         [](RichSong& s, u8* r) { reinterpret_cast<ClipContent*>(r)->trackId = s.keys; }, false},
        {"renaming a clip with notes", kTableContents, song.guitarClip, true,
         [](RichSong&, u8* r) { std::strcpy(reinterpret_cast<ClipContent*>(r)->name, "Riff"); }, true},
        {"turning a recording lane into a picture lane", kTableMediaTracks, song.lane, true,
         [](RichSong&, u8* r) { reinterpret_cast<MediaTrack*>(r)->flags = 2; }, false},
        {"moving a lane to another track", kTableAutomation, song.ccLane, true,
         [](RichSong& s, u8* r) { reinterpret_cast<AutomationRow*>(r)->trackId = s.keys; }, false},
        {"changing what a lane automates", kTableAutomation, song.ccLane, true,
         [](RichSong&, u8* r) { reinterpret_cast<AutomationRow*>(r)->target = u8(kAutomationPitchBend); r[9] = 0; },
         false},
        {"moving an automation clip to another lane", kTableAutoContents, song.ccClip, true,
         [](RichSong& s, u8* r) { reinterpret_cast<AutoContent*>(r)->laneId = s.programLane; }, false},
        {"a voice of a missing track", kTableVoices, song.voice, true,
         [](RichSong&, u8* r) { reinterpret_cast<Voice*>(r)->trackId = 999999; }, false},
        {"a new marker", kTableMarkers, 424242, true,
         [](RichSong&, u8* r) { reinterpret_cast<Marker*>(r)->id = 424242; }, true},
    };
    for (const Case& c : kCases) {
        const u8* given = nullptr;
        if (c.withRow) {
            std::memset(row, 0, sizeof row);
            // The new marker has no row to start from, so the existing marker is read and the case
            // gives it the new id. Other cases read the row they are about to change.
            u32 source = c.table == kTableMarkers ? song.marker : c.key;
            ASSERT_TRUE(doc.readRow(c.table, source, row)) << c.what;
            c.change(song, row);
            given = row;
        }
        // The loop asks but writes no row, so one song serves for all the cases.
        EXPECT_EQ(rowWritable(&doc, c.table, c.key, given), c.writable) << c.what;
    }
}

TEST(SongImage, BrokenReferences) {
    struct Case {
        const char* what;
        // Edits the document's lists directly, without the row check, because that check would
        // refuse most of these states before brokenReference could see them.
        void (*breakIt)(RichSong&);
        const char* sentence;
    };
    static const Case kCases[] = {
        {"a voice of a deleted track",
         [](RichSong& s) { s.doc.voices.push(Voice{s.doc.newId(), 999999}); }, "That track was deleted."},
        {"a clip of a deleted track",
         [](RichSong& s) { s.doc.contents[0].trackId = 999999; }, "That clip's track was deleted."},
        {"an instance of a deleted clip",
         [](RichSong& s) { s.doc.instances[0].contentId = 999999; }, "That clip was deleted."},
        {"an instance on another track's voice",
         [](RichSong& s) { s.doc.instances[0].voiceId = s.keysVoice; }, "That clip moved to another track."},
        {"a lane of lost media",
         [](RichSong& s) { s.doc.mediaTracks[0].mediaId = 999999; }, "That recording is gone."},
        {"a pin on the picture lane",
         [](RichSong& s) { s.doc.syncPins[0].recordingId = s.pictureLane; }, "That recording was removed."},
        {"an automation lane of a deleted track",
         [](RichSong& s) { s.doc.automationLanes[0].trackId = 999999; }, "That lane's track was deleted."},
        {"an automation clip of a deleted lane",
         [](RichSong& s) { s.doc.autoContents[0].laneId = 999999; }, "That lane was deleted."},
        {"an automation instance of a deleted clip",
         [](RichSong& s) { s.doc.autoInstances[0].contentId = 999999; }, "That automation clip was deleted."},
        {"a smart part of a deleted track",
         [](RichSong& s) { s.doc.smartParts[0].track = 999999; }, "That smart part's track was deleted."},
        {"a read bar of a deleted clip",
         [](RichSong& s) { s.doc.readBars[0].secondContent = 999999; }, "That clip was deleted."},
        {"a take of a deleted instance",
         [](RichSong& s) { s.doc.takes[0].instance = 999999; }, "That take's clip was deleted."},
        {"a node lane of a deleted node",
         [](RichSong& s) {
             // Looks the lane up by its target, as the fixture has automation lanes of its own
             // besides the node lane.
             for (AutomationLane& l : s.doc.automationLanes)
                 if (l.target == kAutomationNode) l.node = 999999;
         },
         "What that lane automates was removed."},
        {"nodes of a deleted channel",
         [](RichSong& s) {
             // Nodes and wires move together. With only the nodes moved, the bus would keep a wire
             // without nodes, which is a different fault with a different sentence.
             for (PatchNode& n : s.doc.patchNodes)
                 if (n.owner == s.bus) n.owner = 999999;
             for (PatchWire& w : s.doc.patchWires)
                 if (w.owner == s.bus) w.owner = 999999;
         },
         "That track was deleted."},
        {"a graph without its output",
         [](RichSong& s) {
             // Turns the output into a drive, so the node count and the wire stay as they were and
             // only the missing output is wrong.
             for (PatchNode& n : s.doc.patchNodes)
                 if (n.owner == s.bus && n.type == kProcessorOutput) n.type = kProcessorDrive;
         },
         "That sound changed since."},
        {"a wire of a channel without nodes",
         [](RichSong& s) { s.doc.patchWires.push(PatchWire{s.doc.newId(), 999999, 1, 2, 0, 0, {0, 0}}); },
         "That sound changed since."},
        {"nine buses",
         [](RichSong& s) {
             // One bus is there already, so eight more make nine. Each gets its own id, so that
             // the count is the only thing wrong.
             for (u32 i = 0; i < 8; ++i) {
                 Bus b = s.doc.buses[0];
                 b.id = s.doc.newId();
                 s.doc.buses.push(b);
             }
         },
         "There's no room for another bus."},
        {"a bus with a track's id",
         [](RichSong& s) {
             Bus b = s.doc.buses[0];
             b.id = s.keys;
             s.doc.buses.push(b);
         },
         "That bus clashes with a track."},
        {"a send to a deleted bus", [](RichSong& s) { s.doc.sends[0].busId = 999999; }, "That bus or track was deleted."},
        {"two sends from one track to one bus",
         [](RichSong& s) {
             // The copy gets a new id; what is repeated is the pair of track and bus.
             Send again = s.doc.sends[0];
             again.id = s.doc.newId();
             s.doc.sends.push(again);
         },
         "That send is already there."},
    };
    for (const Case& c : kCases) {
        // A new song for each case, since the damage done by one would hide or change the result
        // of the next.
        RichSong song;
        c.breakIt(song);
        const char* got = brokenReference(&song.doc);
        // A null result means that nothing was found broken. It is replaced by a text so that a
        // failure prints it beside the expected sentence.
        EXPECT_STREQ(got ? got : "(none)", c.sentence) << c.what;
    }
}

// One added track is enough to trip the check, though the image itself is a plain empty one.
// EXPECT_DEATH runs the block in a child process that is meant to abort, so nothing in it is
// freed.
TEST(SongImageDeathTest, ReadsOnlyIntoAnEmptySong) {
    EXPECT_DEATH(
        {
            Document doc;
            doc.init(nullptr);
            doc.addTrack("T", kTuningStandard);
            Bytes image = Parts().bytes();
            ByteReader in;
            in.init(image.data(), image.size());
            readSongImage(&in, &doc);
        },
        test::assertionFailed(
            "doc->tracks.count == 0 && doc->entities.aliveCount() == 0 && doc->media.sources.count == 0"));
}

// A new document has no tracks, so index 0 is already past the end. Callers have to stay below
// tableCount, as the walk above does.
TEST(SongImageDeathTest, TableKeyPastTheRows) {
    EXPECT_DEATH(
        {
            Document doc;
            doc.init(nullptr);
            tableKey(doc, kTableTracks, 0);
        },
        test::assertionFailed("i < tableCount(doc, table)"));
}

}  // namespace
}  // namespace vx
