// "recordings", "automation", "markers", "buses", "sends", "patches" and
// "inserts": a song holding every one of them survives save, open and save byte
// for byte; bad items are counted and values out of range fall back to their
// defaults.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/model/Automation.h"
#include "core/model/Markers.h"
#include "core/model/Patch.h"
#include "core/model/PatchBuild.h"
#include "core/model/Processors.h"
#include "core/model/RowRules.h"
#include "tests/io/song/SongJsonCheck.h"
#include "tests/support/TestSupport.h"

namespace vx::test {
namespace {

// Checks that the mixing side of a song, from recordings and automation to sends and effect
// graphs, survives save and open, and which input the reader refuses or replaces. buildMix fills a
// Document through small helpers that validate each row before writing it, and the round trip
// compares saved text as well as table rows. The reading rules are a table of JSON fragments: each
// is opened, its skipped count checked, and the loaded lists turned into a short text by a
// printing function to compare with the expected one. The last tests cover inserts of older files,
// large numbers of graphs, and items kept as text.
constexpr u32 kAppend = 0xFFFFFFFFu;

// The row is passed as raw bytes, so its type must be the one the table stores. A refused row
// stops only this helper and the caller carries on, which is why the round trip test asks for
// fatal failures after building. kAppend as the position adds the row at the end.
void put(Document& doc, u32 table, u32 key, const void* row) {
    ASSERT_TRUE(rowValid(&doc, table, key, static_cast<const u8*>(row))) << "table " << table << " key " << key;
    doc.writeRow(table, key, row, nullptr, nullptr, kAppend);
}

// number, lane and node each matter only for some targets: the controller number, the drum lane
// and the graph node. Callers pass 0 for the ones that do not apply. The returned id is what clips
// name as their lane.
u32 addLane(Document& doc, u32 track, u8 target, u8 number, u8 lane, u8 flags, u32 node) {
    AutomationRow row = {};
    row.id = doc.newId();
    row.trackId = track;
    row.target = target;
    row.number = number;
    row.lane = lane;
    row.flags = flags;
    row.node = node;
    put(doc, kTableAutomation, row.id, &row);
    return row.id;
}

// The returned id is used both by the points of this clip and by its placements, so the clip must
// be written before either.
u32 addAutoContent(Document& doc, u32 lane, i64 length) {
    AutoContent row = {};
    row.id = doc.newId();
    row.laneId = lane;
    row.length = length;
    put(doc, kTableAutoContents, row.id, &row);
    return row.id;
}

void addPoint(Document& doc, u32 content, i64 tick, i32 value, u8 shape, i8 bend) {
    EntityRecord r = emptyRecord();
    // A point is an entity, not a table row. The mask has to name both parts, the point itself and
    // the clip it belongs to, or the record would not carry the link set below.
    r.mask = kMaskAutomationPoint | kMaskPointClip;
    r.automationPoint = {tick, value, shape, bend, {}};
    r.pointClip.contentId = content;
    ASSERT_TRUE(doc.isRecordValid(r));
    doc.writeEntity(doc.reserveEntityId(), &r, nullptr);
}

// The span may be longer or shorter than the clip: a longer one repeats it, so a 960-tick clip
// with span 7680 runs eight times.
void addAutoInstance(Document& doc, u32 content, i64 start, i64 span) {
    AutoInstance row = {};
    row.id = doc.newId();
    row.contentId = content;
    row.start = start;
    row.span = span;
    put(doc, kTableAutoInstances, row.id, &row);
}

// The flags used are 1 for a muted recording and 2 for a picture, as the reader cases below show
// with "f1" and "f2".
u32 addRecording(Document& doc, u32 media, f64 start, u8 volume, u8 flags) {
    MediaTrack row = {};
    row.id = doc.newId();
    row.mediaId = media;
    row.start = start;
    row.volume = volume;
    row.flags = flags;
    put(doc, kTableMediaTracks, row.id, &row);
    return row.id;
}

// A song with every list of this file: recordings of each kind, automation
// lanes with clips, points of every shape and placements, markers, buses,
// sends and graphs of tracks, a bus and the master.
void buildMix(Document& doc) {
    u32 guitar = doc.addTrack("Guitar", kTuningStandard);
    u32 drums = doc.addDrumTrack("Drums", kKitStandard);
    doc.addVoice(guitar);
    doc.addVoice(drums);

    // Recordings: a file with an alternate video, an online video and a
    // picture (the picture lane is always last).
    u32 take = doc.media.addPlaceholder("Take 1", "/home/me/takes/take1.wav");
    // The last two numbers are the shift and the length of the alternate video; the save writes
    // them as "youtubeShift" and "duration" of the recording.
    ASSERT_TRUE(doc.media.setYouTubeAlt(take, "abcDEF_-123", -1.25, 200.5));
    std::strcpy(doc.media.find(take)->at, "/elsewhere/take1.wav");
    u32 video = doc.media.addYouTube("Live", "XyZ987", 245.75);
    u32 picture = doc.media.addPicture("Cover", "cover.png", 30);
    // Starts, shifts and lengths such as 1.5, -3.25 and 245.75 are exact in binary, so they can be
    // compared for equality after passing through text.
    addRecording(doc, take, 1.5, 90, 1);
    addRecording(doc, video, -3.25, 127, 0);
    addRecording(doc, picture, 0, 100, 2);

    // Graphs: the guitar's with a drive, the drums', a bus's and the master's.
    Writer w = plainWriter(&doc);
    // The track needs its graph before the drive is appended to it. The bus and the master further
    // down get theirs from appendInsert alone.
    ensurePatch(w, guitar);
    PatchNode drive;
    initNode(&drive, kProcessorDrive);
    drive.params[0] = 20.5f;
    // Bypassed and with a first parameter of 20.5, the node shows whether a flag and a fractional
    // value come through the file.
    drive.flags = kNodeBypassed;
    u32 driveId = appendInsert(doc, guitar, drive);
    // appendInsert returns the id of the new node, or 0 when it could not add one. The id is
    // needed below by the lane that controls this drive.
    ASSERT_NE(driveId, 0u);
    ensurePatch(w, drums);

    Bus bus = {};
    bus.id = doc.newId();
    std::strcpy(bus.name, "Verb");
    bus.volume = 80;
    bus.pan = -12;
    bus.flags = kBusMuted;
    put(doc, kTableBuses, bus.id, &bus);
    // Pan and flags stay 0 here. The save leaves such defaults out, so this bus checks that the
    // reader fills them in again, next to the first one with all values set.
    Bus quiet = {};
    quiet.id = doc.newId();
    std::strcpy(quiet.name, "Room");
    quiet.volume = 100;
    put(doc, kTableBuses, quiet.id, &quiet);
    PatchNode reverb;
    initNode(&reverb, kProcessorReverb);
    ASSERT_NE(appendInsert(doc, bus.id, reverb), 0u);
    // Channel 0 is the master. The same drive serves as a template a second time; the node added
    // here is separate from the guitar's.
    ASSERT_NE(appendInsert(doc, 0, drive), 0u);

    Send send = {};
    send.id = doc.newId();
    send.trackId = guitar;
    send.busId = bus.id;
    send.level = 64;
    put(doc, kTableSends, send.id, &send);
    // The row is reused with a new id, track and bus. Level 1 is the lowest the reader accepts,
    // since 0 is counted as bad.
    send.id = doc.newId();
    send.trackId = drums;
    send.busId = quiet.id;
    send.level = 1;
    put(doc, kTableSends, send.id, &send);

    // Automation: a wide controller, the drive's gain, a drum lane's pan.
    u32 cc = addLane(doc, guitar, kAutomationCc, 7, 0, kAutomationWide | kAutomationRelease, 0);
    // The lane refers to the drive by node id, so the graphs have to be built before the
    // automation.
    u32 nodeLane = addLane(doc, guitar, kAutomationNode, 0, 0, kAutomationCollapsed, driveId);
    u32 lanePan = addLane(doc, drums, kAutomationLanePan, 0, 2, 0, 0);
    u32 c1 = addAutoContent(doc, cc, 3840);
    addPoint(doc, c1, 0, 0, kShapeHold, 0);
    addPoint(doc, c1, 960, 16383, kShapeLinear, 0);
    // Only the curve shape comes with a bend other than 0, and the save writes it as a fourth
    // element of the point.
    addPoint(doc, c1, 1920, 8000, kShapeCurve, -35);
    addPoint(doc, c1, 2880, 100, kShapeS, 0);
    u32 c2 = addAutoContent(doc, cc, 960);
    // A bend of 100 is the upper limit; the reader clamps larger ones to it.
    addPoint(doc, c2, 480, 5, kShapeCurve, 100);
    u32 c3 = addAutoContent(doc, nodeLane, 1920);
    addPoint(doc, c3, 0, 1000, kShapeLinear, 0);
    u32 c4 = addAutoContent(doc, lanePan, 1920);
    addPoint(doc, c4, 10, -64, kShapeHold, 0);
    addAutoInstance(doc, c1, 0, 0);
    addAutoInstance(doc, c2, 3840, 7680);
    addAutoInstance(doc, c3, 960, 0);
    // A span of one tick ends before the clip's only point at 10 is reached. The placement is
    // still valid and has to be saved as it is.
    addAutoInstance(doc, c4, 0, 1);

    // Markers, sorted by tick.
    Marker m = {};
    m.id = doc.newId();
    m.tick = 0;
    setMarkerName(&m, "Intro");
    put(doc, kTableMarkers, m.id, &m);
    // Clearing the whole struct removes the first marker's name, so that nothing of it is left
    // over in the second.
    m = {};
    m.id = doc.newId();
    m.tick = 7680;
    m.color = 0x00ff80;
    // The quotes inside the name have to be escaped in the JSON and restored on reading.
    setMarkerName(&m, "Verse \"1\"");
    setMarkerCue(&m, "quiet");
    put(doc, kTableMarkers, m.id, &m);
}

// The rows of one table, in order, equal in both songs.
void expectSameRows(const Document& a, const Document& b, u32 table) {
    // A difference in count ends the helper here, because the loop would otherwise ask the second
    // song for rows it does not have.
    ASSERT_EQ(a.rowCount(table), b.rowCount(table)) << "table " << table;
    for (u32 i = 0; i < a.rowCount(table); ++i)
        EXPECT_EQ(rowBytes(a, table, i), rowBytes(b, table, i)) << "table " << table << " row " << i;
}

// Points are entities and so in none of these tables; the comparison of the saved texts covers
// them.
const u32 kMixTables[] = {kTableMediaTracks, kTableAutomation, kTableAutoContents, kTableAutoInstances,
                          kTableMarkers,     kTableBuses,      kTableSends,        kTablePatchNodes,
                          kTablePatchWires};

TEST(SongJsonMix, EveryListRoundTripsByteForByte) {
    // Created before the inner block so that the documents and strings inside are gone when
    // expectNoLeak runs after it.
    LiveCheck live;
    {
        Document doc;
        doc.init(nullptr);
        buildMix(doc);
        // A failed ASSERT in buildMix returns only from that function. Without this check the test
        // would go on with a half-built song.
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        expectRoundTrip(doc);

        std::string text = songJsonOf(doc);
        SongFromJson loaded(text);
        for (u32 table : kMixTables) expectSameRows(doc, loaded.doc, table);
        // A recording row holds only a mediaId. The name, path, video and length lie in doc.media,
        // so each song's own source is looked up and compared field by field.
        for (u32 i = 0; i < doc.mediaTracks.count; ++i) {
            const MediaSource* a = doc.media.find(doc.mediaTracks.items[i].mediaId);
            const MediaSource* b = loaded.doc.media.find(loaded.doc.mediaTracks.items[i].mediaId);
            ASSERT_TRUE(a && b);
            EXPECT_STREQ(a->name, b->name);
            EXPECT_STREQ(a->path, b->path);
            EXPECT_STREQ(a->youtube, b->youtube);
            EXPECT_EQ(a->youtubeShift, b->youtubeShift);
            EXPECT_EQ(a->duration, b->duration);
            EXPECT_EQ(a->picture, b->picture);
        }
        EXPECT_NE(text.find("\"markers\": [\n    {\"id\": "), std::string::npos) << text;
        EXPECT_NE(text.find("\"cue\": \"quiet\", \"color\": \"#00ff80\"}"), std::string::npos) << text;
        // Each point goes on its own line. Only the curve point has a fourth element, its bend of
        // -35; the others end with their shape.
        EXPECT_NE(text.find("\"points\": [\n            [0, 0, \"hold\"],\n            [960, 16383, \"linear\"],\n"
                            "            [1920, 8000, \"curve\", -35],\n            [2880, 100, \"s\"]\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\"target\": \"node\",\n      \"node\": "), std::string::npos) << text;
        EXPECT_NE(text.find("\"param\": \"gain\",\n      \"collapsed\": true,"), std::string::npos) << text;
        EXPECT_NE(text.find("\"youtube\": \"abcDEF_-123\",\n      \"youtubeShift\": -1.25,\n      \"duration\": 200.5,"),
                  std::string::npos)
            << text;
        // The drive and the reverb were added with appendInsert, yet they belong in the graphs
        // under "patches" and not in the older "inserts" list.
        EXPECT_EQ(text.find("\"inserts\""), std::string::npos) << text;
        doc.destroy();
    }
    live.expectNoLeak();
}

// A recording inside the song folder is written relative to it with where it
// lay; a second save in the same folder writes the same text, "at" included.
TEST(SongJsonMix, RecordingPathsRelativeToTheSongFolder) {
    Document doc;
    doc.init(nullptr);
    u32 take = doc.media.addPlaceholder("Take", "/songs/demo/audio/take.wav");
    addRecording(doc, take, 0, 100, 0);
    // With the song folder given, the part of the path that equals the folder is cut off, and "at"
    // records the full path next to it.
    std::string first = songJsonOf(doc, "/songs/demo/");
    EXPECT_NE(first.find("\"path\": \"audio/take.wav\",\n      \"at\": \"/songs/demo/audio/take.wav\","),
              std::string::npos)
        << first;
    SongFromJson loaded(first);
    EXPECT_EQ(loaded.extras.skipped, 0u);
    // After loading, the path is the relative one and the full path survives only in "at". If the
    // second save built "at" from the shortened path or dropped it, the texts would differ.
    EXPECT_EQ(songJsonOf(loaded.doc, "/songs/demo/"), first);
    SongFromJson again(songJsonOf(loaded.doc, "/songs/demo/"));
    EXPECT_STREQ(again.doc.media.find(again.doc.mediaTracks.items[0].mediaId)->at, "/songs/demo/audio/take.wav");
    doc.destroy();
}

// --- Reading rules ------------------------------------------------------------------------

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats at most 511 characters into a stack buffer and returns a copy; longer output is cut
// without an error. The printing functions below therefore append one small piece per call.
std::string fmt(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Prints id, path, volume, flags and start, as in "[1 a.wav v100 f1 s0 at /x/a.wav]". The parts
// after the start appear only when set, so an expected text without them also checks that they are
// absent. %g turns a start of -1000000 into -1e+06.
std::string recordings(const Document& d) {
    std::string out;
    for (const MediaTrack& lane : d.mediaTracks) {
        const MediaSource* m = d.media.find(lane.mediaId);
        out += fmt("[%u %s v%u f%u s%g", lane.id, m ? m->path : "?", lane.volume, lane.flags, lane.start);
        if (m && m->isVideo()) out += " video";
        if (m && m->youtube[0]) out += fmt(" alt %s %g", m->youtube, m->youtubeShift);
        if (m && m->duration > 0) out += fmt(" d%g", m->duration);
        if (m && m->at[0]) out += fmt(" at %s", m->at);
        out += "]";
    }
    return out;
}

// For each lane prints its target, number, drum lane and flags, then its clips with their points,
// then its placements. In "c4/960: 0=0 10=126s1" clip 4 is 960 long, with value 0 at tick 0 and
// 126 at tick 10. Shape 0, the hold, is left out; s1 is linear, s2 curve and s3 the s shape.
std::string lanes(const Document& d) {
    std::string out;
    for (const AutomationLane& l : d.automationLanes) {
        out += fmt("[%u t%u n%u l%u f%u", l.id, l.target, l.number, l.lane, l.flags);
        for (const DocAutoContent& c : d.autoContents) {
            if (c.laneId != l.id) continue;
            out += fmt(" c%u/%lld:", c.id, (long long)c.length);
            for (Handle h : c.points) {
                // Clips hold only handles to their points, so each point is read from the entity
                // store into a fresh record.
                EntityRecord r = emptyRecord();
                d.entities.read(h, &r);
                const AutomationPoint& p = r.automationPoint;
                out += fmt(" %lld=%d", (long long)p.tick, p.value);
                if (p.shape) out += fmt("s%u", p.shape);
                if (p.bend) out += fmt("b%d", p.bend);
            }
        }
        // A placement names a clip, not a lane, so its lane is found through the clip.
        for (const AutoInstance& i : d.autoInstances)
            if (d.laneOfAutoInstance(i) == l.id)
                out += fmt(" p%u@%lld+%lld", i.id, (long long)i.start, (long long)i.span);
        out += "]";
    }
    return out;
}

// Prints id, tick and name, then the cue and the colour when they are set, as in "[4@3 D
// #00ff80]". A colour of 0 prints nothing.
std::string markers(const Document& d) {
    std::string out;
    for (const Marker& m : d.markers) {
        out += fmt("[%u@%lld %s", m.id, (long long)m.tick, m.name);
        if (m.cue[0]) out += fmt(" cue %s", m.cue);
        if (m.color) out += fmt(" #%06x", m.color);
        out += "]";
    }
    return out;
}

// Prints the buses first and the sends after them. "[send 6 1>5 127]" is send 6 from track 1 to
// bus 5 at level 127.
std::string buses(const Document& d) {
    std::string out;
    for (const Bus& b : d.buses) out += fmt("[%u %s v%u p%d f%u]", b.id, b.name, b.volume, b.pan, b.flags);
    for (const Send& s : d.sends) out += fmt("[send %u %u>%u %u]", s.id, s.trackId, s.busId, s.level);
    return out;
}

// Each channel's graph: its node types in id order, then its wires.
std::string patches(const Document& d) {
    std::string out;
    // The master's owner number is 0, so the loop starts from a value no channel in these tests
    // has; otherwise the master's graph would not be seen as new and would be left out.
    u32 owner = 0xFFFFFFFFu;
    for (const PatchNode& n : d.patchNodes) {
        // Nodes of one owner stand together in the table, so a change of owner begins a new graph.
        // The whole graph is printed at its first node and the remaining nodes are passed over.
        if (n.owner != owner) {
            owner = n.owner;
            out += fmt("[%u:", owner);
            const PatchNode* first = nullptr;
            u32 count = patchNodes(d, owner, &first);
            for (u32 i = 0; i < count; ++i) {
                out += fmt(" %u.%s", first[i].id, processorInfo(first[i].type)->key);
                if (first[i].flags) out += "(off)";
            }
            const PatchWire* wires = nullptr;
            u32 wireCount = patchWires(d, owner, &wires);
            // A wire prints as from>to:port, so "10>11:15" leaves node 10 by port 15 and enters
            // node 11.
            for (u32 i = 0; i < wireCount; ++i)
                out += fmt(" %u>%u:%u", wires[i].from, wires[i].to, wires[i].fromPort);
            out += "]";
        }
    }
    return out;
}

// One rule of the reader. members is a fragment that songOf turns into a full song, skipped is the
// exact number of refused items, and got picks the function whose text must equal expected. Both
// got and expected are null when only the count matters.
struct MixCase {
    const char* what;
    const char* members;  // members of the song object
    u32 skipped;
    const char* expected;
    std::string (*got)(const Document&);
};

// Gives a case string track 1 and drum track 2. It ends in a comma, so another member has to
// follow. Macros are used because neighbouring string literals join into one only as literals.
#define GUITAR R"("tracks": [{"id": 1, "tuning": [64, 59]}, {"id": 2, "kind": "drums"}], )"
// Builds lane 3 for controller 7 of track 1. The argument is the value of "clips" and may go on
// with further members of the lane, such as "placements"; the closing brackets of lane and list
// come after it.
#define CC_LANE(clips) GUITAR R"("automation": [{"id": 3, "track": 1, "target": "cc", "number": 7, "clips": )" clips "}]"

// The count is per refused item, not per list. In the case of the bad points the eight are the one
// without a shape, the unknown shape, 128, 1e10, tick -1, the bare string, the second point at
// tick 5 and the value given as text, which leaves "5=1". Values out of range are treated by
// member: a recording's volume of 128 becomes 100 uncounted, while a bus with that volume is
// refused.
const MixCase kMixCases[] = {
    // Recordings.
    {"a second picture is counted",
     R"("recordings": [{"id": 1, "path": "a.png", "picture": true, "duration": 4},
                       {"id": 2, "path": "b.png", "picture": true}])",
     1, "[1 a.png v100 f2 s0 d4]", recordings},
    {"a picture with a video link is counted", R"("recordings": [{"id": 1, "path": "youtube:abc", "picture": true}])",
     1, "", recordings},
    {"a video link without an id is a file", R"("recordings": [{"id": 1, "path": "youtube:"}])", 0,
     "[1 youtube: v100 f0 s0]", recordings},
    {"a video with its duration", R"("recordings": [{"id": 1, "path": "youtube:abc", "duration": 12.5}])", 0,
     "[1 youtube:abc v100 f0 s0 video d12.5]", recordings},
    {"a duration of a million seconds is none",
     R"("recordings": [{"id": 1, "path": "youtube:abc", "duration": 1000000}])", 0, "[1 youtube:abc v100 f0 s0 video]",
     recordings},
    {"a bad video id is counted", R"("recordings": [{"id": 1, "path": "youtube:a b"}])", 1, "", recordings},
    {"start beyond a million seconds is counted",
     R"("recordings": [{"id": 1, "path": "a.wav", "start": -2000000}, {"id": 2, "path": "b.wav", "start": -1000000}])",
     1, "[2 b.wav v100 f0 s-1e+06]", recordings},
    {"taken and missing ids are counted",
     R"("recordings": [{"path": "a.wav"}, {"id": 4, "path": "b.wav"}, {"id": 4, "path": "c.wav"}])", 2,
     "[4 b.wav v100 f0 s0]", recordings},
    {"volume out of range is 100, muted and at kept",
     R"("recordings": [{"id": 1, "path": "a.wav", "volume": 128, "muted": true, "at": "/x/a.wav"}])", 0,
     "[1 a.wav v100 f1 s0 at /x/a.wav]", recordings},
    {"a refused alternate video still loads the recording",
     R"("recordings": [{"id": 1, "path": "a.wav", "youtube": "no/good", "youtubeShift": 2}])", 1, "[1 a.wav v100 f0 s0]",
     recordings},
    {"an alternate video",
     R"("recordings": [{"id": 1, "path": "a.wav", "youtube": "vid", "youtubeShift": 2, "duration": 9}])", 0,
     "[1 a.wav v100 f0 s0 alt vid 2 d9]", recordings},

    // Automation points.
    {"point values take their whole part",
     CC_LANE(R"([{"id": 4, "length": 960, "points": [[0, 0.5, "hold"], [10.9, 126.9, "linear"], [20, -0.5, "s"]]}])"), 0,
     "[3 t0 n7 l0 f0 c4/960: 0=0 10=126s1 20=0s3]", lanes},
    {"the curve is clamped to 100",
     CC_LANE(R"([{"id": 4, "length": 960, "points": [[0, 1, "curve", 250], [1, 1, "curve", -250.7], [2, 1, "curve"], [3, 1, "hold", 50]]}])"),
     0, "[3 t0 n7 l0 f0 c4/960: 0=1s2b100 1=1s2b-100 2=1s2 3=1]", lanes},
    {"bad points are each counted",
     CC_LANE(R"([{"id": 4, "length": 960, "points": [[0, 1], [0, 1, "bend"], [0, 128, "hold"], [0, 1e10, "hold"], [-1, 1, "hold"], "p", [5, 1, "hold"], [5, 2, "hold"], [6, "1", "hold"]]}])"),
     8, "[3 t0 n7 l0 f0 c4/960: 5=1]", lanes},
    {"bad clips and placements are counted",
     CC_LANE(R"([{"id": 4, "length": 0}, {"id": 5, "length": 1099511627777}, {"id": 6, "length": 960}, {"id": 6, "length": 5}],
         "placements": [{"id": 7, "clip": 6, "start": 0}, {"id": 8, "clip": 6, "start": -1}, {"id": 9, "clip": 4, "start": 0},
                        {"id": 7, "clip": 6, "start": 5}, {"id": 10, "clip": 6, "start": 1, "span": 1099511627777},
                        {"id": 11, "clip": 6, "start": 1099511627776, "span": 960}])"),
     7, "[3 t0 n7 l0 f0 c6/960: p7@0+0 p11@1099511627776+960]", lanes},
    // A one-tick clip may not repeat more than 65536 times, and a song places
    // at most 2^20 points: the first placement (2^16 passes of 16 points) fits
    // exactly; the second would pass the song's total, the third its passes.
    {"placements that repeat too often are counted",
     CC_LANE(R"([{"id": 4, "length": 1, "points": [[0, 1, "hold"]]},
                 {"id": 5, "length": 16, "points": [[0, 1, "hold"], [1, 1, "hold"], [2, 1, "hold"], [3, 1, "hold"],
                  [4, 1, "hold"], [5, 1, "hold"], [6, 1, "hold"], [7, 1, "hold"], [8, 1, "hold"], [9, 1, "hold"],
                  [10, 1, "hold"], [11, 1, "hold"], [12, 1, "hold"], [13, 1, "hold"], [14, 1, "hold"], [15, 1, "hold"]]}],
         "placements": [{"id": 6, "clip": 5, "start": 0, "span": 1048576}, {"id": 7, "clip": 4, "start": 0, "span": 1},
                        {"id": 8, "clip": 4, "start": 0, "span": 1099511627776}])"),
     2, nullptr, nullptr},
    {"a placement of another lane's clip is counted",
     GUITAR R"("automation": [{"id": 3, "track": 1, "target": "pan", "clips": [{"id": 4, "length": 10}]},
                              {"id": 5, "track": 1, "target": "volume", "clips": [], "placements": [{"id": 6, "clip": 4, "start": 0}]}])",
     1, "[3 t5 n0 l0 f0 c4/10:][5 t4 n0 l0 f0]", lanes},
    {"points beside empty clips are ignored",
     GUITAR R"("automation": [{"id": 3, "track": 1, "target": "pan", "clips": [], "points": [[0, 1, "hold"]]}])", 0,
     "[3 t5 n0 l0 f0]", lanes},
    {"points without clips become one clip up to the next bar",
     GUITAR R"("automation": [{"id": 3, "track": 1, "target": "pan", "points": [[0, 1, "hold"], [5000, 2, "linear"]]}])", 0,
     "[3 t5 n0 l0 f0 c4/7680: 0=1 5000=2s1 p5@0+0]", lanes},
    {"bad lanes are counted",
     GUITAR R"("automation": [{"id": 3, "track": 1, "target": "tempo"}, {"track": 1, "target": "pan"},
                              {"id": 4, "track": 9, "target": "pan"}, {"id": 5, "track": 1, "target": "cc", "number": 128},
                              {"id": 6, "track": 1, "target": "laneVolume", "lane": 0},
                              {"id": 7, "track": 2, "target": "laneVolume", "lane": 1, "wide": true},
                              {"id": 8, "track": 2, "target": "laneTune", "lane": 3, "collapsed": true},
                              {"id": 8, "track": 2, "target": "pan"}])",
     7, "[8 t8 n0 l3 f1]", lanes},
    {"a node lane names its parameter",
     GUITAR R"("patches": [{"track": 1, "nodes": [{"id": 10, "type": "source"}, {"id": 11, "type": "drive"}, {"id": 12, "type": "output"}],
                           "wires": [{"id": 13, "from": 10, "to": 11}, {"id": 14, "from": 11, "to": 12}]}],
       "automation": [{"id": 3, "track": 1, "target": "node", "node": 11, "param": "lowpass"},
                      {"id": 4, "track": 1, "target": "node", "node": 11, "param": "colour"},
                      {"id": 5, "track": 1, "target": "node", "node": 99, "param": "gain"}])",
     2, "[3 t10 n2 l0 f0]", lanes},

    // Markers.
    {"marker colours",
     R"("markers": [{"id": 1, "tick": 0, "name": "A", "color": "#12345"}, {"id": 2, "tick": 1, "name": "B", "color": "0123456"},
                    {"id": 3, "tick": 2, "name": "C", "color": ""}, {"id": 4, "tick": 3, "name": "D", "color": "#00Ff80"},
                    {"id": 5, "tick": 4, "name": "E", "color": "#12345g"}, {"id": 6, "tick": 5, "name": "F", "color": "#0x1234"}])",
     4, "[3@2 C][4@3 D #00ff80]", markers},
    {"bad markers are counted",
     R"("markers": [{"id": 1, "tick": 0, "name": ""}, {"id": 2, "tick": -1, "name": "A"}, {"id": 3, "tick": 0, "name": "B", "cue": "go"},
                    {"id": 4, "tick": 0, "name": "C"}, {"id": 3, "tick": 9, "name": "D"}, {"tick": 10, "name": "E"}])",
     5, "[3@0 B cue go]", markers},
    {"marker names are cut at a character to 47 bytes",
     R"("markers": [{"id": 1, "tick": 0, "name": "0123456789012345678901234567890123456789012345\u00e9"}])", 0,
     "[1@0 0123456789012345678901234567890123456789012345]", markers},

    // Buses and sends.
    {"a ninth bus is counted",
     R"("buses": [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}, {"id": 3, "name": "c"}, {"id": 4, "name": "d"},
                  {"id": 5, "name": "e"}, {"id": 6, "name": "f"}, {"id": 7, "name": "g"}, {"id": 8, "name": "h"},
                  {"id": 9, "name": "i"}])",
     1,
     "[1 a v100 p0 f0][2 b v100 p0 f0][3 c v100 p0 f0][4 d v100 p0 f0][5 e v100 p0 f0][6 f v100 p0 f0][7 g v100 p0 f0]"
     "[8 h v100 p0 f0]",
     buses},
    {"bad buses are counted",
     GUITAR R"("buses": [{"id": 1, "name": "track's id"}, {"id": 3, "name": ""}, {"id": 4, "name": "p", "pan": 64},
                         {"id": 5, "name": "v", "volume": 128}, {"id": 6, "name": "ok", "pan": -64, "volume": 0, "muted": true},
                         {"id": 6, "name": "again"}])",
     5, "[6 ok v0 p-64 f1]", buses},
    {"bad sends are counted",
     GUITAR R"("buses": [{"id": 5, "name": "Verb"}],
       "sends": [{"id": 6, "track": 1, "bus": 5, "level": 0}, {"id": 6, "track": 1, "bus": 5, "level": 128},
                 {"id": 6, "track": 5, "bus": 5, "level": 1}, {"id": 6, "track": 1, "bus": 2, "level": 1},
                 {"id": 6, "track": 1, "bus": 5, "level": 127}, {"id": 7, "track": 1, "bus": 5, "level": 1},
                 {"id": 6, "track": 2, "bus": 5, "level": 1}, {"track": 2, "bus": 5, "level": 1}])",
     7, "[5 Verb v100 p0 f0][send 6 1>5 127]", buses},

    // Patches.
    {"a second graph for a channel is counted",
     GUITAR R"("patches": [{"track": 1, "nodes": [{"id": 10, "type": "source"}, {"id": 11, "type": "output"}], "wires": [{"id": 12, "from": 10, "to": 11}]},
                           {"track": 1, "nodes": [{"id": 20, "type": "source"}, {"id": 21, "type": "output"}]}])",
     1, "[1: 10.source 11.output 10>11:0]", patches},
    {"a strings track's source has one port",
     GUITAR R"("patches": [{"track": 1, "nodes": [{"id": 10, "type": "source"}, {"id": 11, "type": "output"}], "wires": [{"id": 12, "from": 10, "fromPort": 1, "to": 11}]}])",
     1, "", patches},
    {"a drum track's source has sixteen",
     GUITAR R"("patches": [{"track": 2, "nodes": [{"id": 10, "type": "source"}, {"id": 11, "type": "output"}], "wires": [{"id": 12, "from": 10, "fromPort": 15, "to": 11}]}])",
     0, "[2: 10.source 11.output 10>11:15]", patches},
    {"bad channels and taken ids are counted",
     GUITAR R"("patches": [{"track": -1, "nodes": [{"id": 10, "type": "source"}, {"id": 11, "type": "output"}]},
                           {"track": 2147483648, "nodes": [{"id": 10, "type": "source"}, {"id": 11, "type": "output"}]},
                           {"track": 7, "nodes": [{"id": 10, "type": "source"}, {"id": 11, "type": "output"}]},
                           {"nodes": [{"id": 10, "type": "source"}, {"id": 11, "type": "output"}]},
                           {"track": 0, "nodes": [{"id": 10, "type": "source"}, {"id": 11, "type": "output"}], "wires": [{"id": 12, "from": 10, "to": 11}]},
                           {"track": 1, "nodes": [{"id": 10, "type": "source"}, {"id": 21, "type": "output"}]},
                           {"track": 2, "nodes": [{"id": 20, "type": "source"}, {"id": 21, "type": "output"}], "wires": [{"id": 12, "from": 20, "to": 21}]},
                           {"track": 2, "nodes": [{"id": 20, "type": "source"}, {"id": 21, "type": "drive"}]}])",
     7, "[0: 10.source 11.output 10>11:0]", patches},

    // Inserts of older files.
    {"bad inserts are counted",
     GUITAR R"("inserts": [{"track": 1, "type": "source"}, {"track": 1, "type": "output"}, {"track": 1, "type": "fuzz"},
                           {"track": 9, "type": "drive"}, {"type": "drive"}, {"track": 1, "type": "drive", "params": {"gain": 41}},
                           {"track": 1, "type": "drive", "params": {"gain": "loud"}}])",
     7, "", patches},
};

TEST(SongJsonMix, ReaderRules) {
    for (const MixCase& c : kMixCases) {
        SongFromJson loaded(songOf(c.members));
        // Refused items must not make the open itself fail; they show up only in the skipped
        // count.
        ASSERT_EQ(loaded.result, 0) << c.what;
        EXPECT_EQ(loaded.extras.skipped, c.skipped) << c.what << "\n  input: " << c.members;
        // A case without a printing function has a null expected text too, so it has to leave
        // before the comparison.
        if (!c.got) continue;
        EXPECT_EQ(c.got(loaded.doc), c.expected) << c.what << "\n  input: " << c.members;
    }
}

// Inserts become effect nodes of the channel's chain, in file order, and are
// written back inside "patches", never as "inserts".
TEST(SongJsonMix, InsertsJoinTheChainAndAreWrittenAsPatches) {
    SongFromJson loaded(songOf(GUITAR R"("inserts": [{"track": 1, "type": "drive", "bypassed": true, "params": {"gain": 30}},
                                                   {"track": 1, "type": "reverb"}])"));
    EXPECT_EQ(loaded.extras.skipped, 0u);
    const PatchNode* chain[8];
    // The chain lists only the effects: the graph's source and output are not part of it, so two
    // inserts give a count of 2. The 8 is the room in the array.
    ASSERT_EQ(patchChain(loaded.doc, 1, chain, 8), 2u);
    EXPECT_EQ(chain[0]->type, kProcessorDrive);
    EXPECT_EQ(chain[0]->flags, kNodeBypassed);
    EXPECT_EQ(chain[0]->params[0], 30.0f);
    EXPECT_EQ(chain[1]->type, kProcessorReverb);

    std::string text = songJsonOf(loaded.doc);
    EXPECT_EQ(text.find("\"inserts\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"type\": \"drive\""), std::string::npos) << text;
    SongFromJson again(text);
    EXPECT_EQ(again.extras.skipped, 0u);
    // On the second open the nodes come from "patches" with their ids written out, so equal texts
    // also show that they were not renumbered.
    EXPECT_EQ(patches(again.doc), patches(loaded.doc));
    EXPECT_EQ(songJsonOf(again.doc), text);
}

// The nodes an insert adds take ids above every id the file used so far, so
// they never replace another channel's nodes.
TEST(SongJsonMix, InsertsTakeIdsNoRowHas) {
    SongFromJson loaded(songOf(
        R"("tracks": [{"id": 10, "tuning": [64]}],
           "patches": [{"track": 0, "nodes": [{"id": 1, "type": "source"}, {"id": 2, "type": "output"}], "wires": [{"id": 3, "from": 1, "to": 2}]}],
           "inserts": [{"track": 10, "type": "drive"}])"));
    EXPECT_EQ(loaded.extras.skipped, 0u);
    std::string graph = patches(loaded.doc);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the master's graph unchanged and goes on with one for track 10.
    EXPECT_EQ(graph.rfind("[0: 1.source 2.output 1>2:0][10: ", 0), 0u) << graph;
    const PatchNode* chain[8];
    ASSERT_EQ(patchChain(loaded.doc, 10, chain, 8), 1u);
    for (const PatchNode& n : loaded.doc.patchNodes) {
        if (n.owner == 10) {
            // The largest id in the file is the track's own, 10. Nodes numbered from 1 instead
            // would collide with the master's nodes 1 and 2.
            EXPECT_GT(n.id, 10u);
        }
    }
}

// Every channel that owns a graph is written, however many there are.
TEST(SongJsonMix, ThreeHundredGraphsSurviveSaveAndOpen) {
    LiveCheck live;
    {
        Document doc;
        doc.init(nullptr);
        Writer w = plainWriter(&doc);
        for (u32 i = 0; i < 300; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "T%u", i);
            u32 track = doc.addTrack(name, kTuningStandard);
            ensurePatch(w, track);
        }
        ensurePatch(w, 0);
        expectRoundTrip(doc);
        SongFromJson loaded(songJsonOf(doc));
        // The 300 tracks and the master make 301 graphs, each with a source, an output and one
        // wire between them: 602 nodes and 301 wires.
        EXPECT_EQ(loaded.doc.patchNodes.count, 602u);
        EXPECT_EQ(loaded.doc.patchWires.count, 301u);
        expectSameRows(doc, loaded.doc, kTablePatchNodes);
        expectSameRows(doc, loaded.doc, kTablePatchWires);
        doc.destroy();
    }
    live.expectNoLeak();
}

// Sends, lanes, graphs and inserts of a track this version cannot load go back
// into the file whole.
TEST(SongJsonMix, ItemsOfAWholeKeptTrackAreWrittenBack) {
    // Each of the last four lists holds one item that names track 5, which is kept as text because
    // its kind is unknown. Bus 2 is loaded, but a send needs both its ends, so it cannot become a
    // row either.
    std::string members = R"("tracks": [{"id": 1, "tuning": [64]}, {"id": 5, "kind": "theremin"}],
        "buses": [{"id": 2, "name": "Verb"}],
        "sends": [{"id": 6, "track": 5, "bus": 2, "level": 9}],
        "automation": [{"id": 7, "track": 5, "target": "pan", "clips": []}],
        "patches": [{"track": 5, "nodes": []}],
        "inserts": [{"track": 5, "type": "drive"}])";
    SongFromJson loaded(songOf(members));
    // Being held back for an unknown track is not an error, so nothing is counted, while the
    // tables checked next stay empty.
    EXPECT_EQ(loaded.extras.skipped, 0u);
    EXPECT_EQ(loaded.doc.sends.count, 0u);
    EXPECT_EQ(loaded.doc.automationLanes.count, 0u);
    std::string text = songJsonOf(loaded.doc);
    EXPECT_NE(text.find("\"sends\": [\n    {\"id\": 6, \"track\": 5, \"bus\": 2, \"level\": 9}\n  ]"), std::string::npos)
        << text;
    EXPECT_NE(text.find("{\"id\": 7, \"track\": 5, \"target\": \"pan\", \"clips\": []}"), std::string::npos) << text;
    EXPECT_NE(text.find("{\"track\": 5, \"nodes\": []}"), std::string::npos) << text;
    // This is the case where "inserts" does appear in a save: the item could not be turned into a
    // node, as its track has no graph here, so its text goes back under the old name.
    EXPECT_NE(text.find("\"inserts\": [\n    {\"track\": 5, \"type\": \"drive\"}\n  ]"), std::string::npos) << text;
    SongFromJson again(text);
    EXPECT_EQ(songJsonOf(again.doc), text);
}

// Unread members of markers, buses and sends go back inside their object.
TEST(SongJsonMix, UnreadMembersStayWithTheirItem) {
    std::string members = R"("tracks": [{"id": 1, "tuning": [64]}],
        "markers": [{"id": 3, "tick": 0, "name": "A", "glow": [1, {"x": 2}]}],
        "buses": [{"id": 2, "name": "Verb", "width": 0.5}],
        "sends": [{"id": 6, "track": 1, "bus": 2, "level": 9, "pre": true}])";
    SongFromJson loaded(songOf(members));
    EXPECT_EQ(loaded.extras.skipped, 0u);
    std::string text = songJsonOf(loaded.doc);
    EXPECT_NE(text.find("{\"id\": 3, \"tick\": 0, \"name\": \"A\", \"glow\": [1, {\"x\": 2}]}"), std::string::npos)
        << text;
    // The input gave no volume, yet the save writes the default 100 and puts the unread "width"
    // after it. Pan and mute are at their defaults and left out.
    EXPECT_NE(text.find("{\"id\": 2, \"name\": \"Verb\", \"volume\": 100, \"width\": 0.5}"), std::string::npos) << text;
    EXPECT_NE(text.find("{\"id\": 6, \"track\": 1, \"bus\": 2, \"level\": 9, \"pre\": true}"), std::string::npos)
        << text;
    SongFromJson again(text);
    // Saving again gives the same text, so the kept members are neither doubled nor moved when the
    // file is opened once more.
    EXPECT_EQ(songJsonOf(again.doc), text);
}

}  // namespace
}  // namespace vx::test
