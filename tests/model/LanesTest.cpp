/*
 * Tests which automation rows a Document accepts, how a lane's clips expand into points at song
 * ticks, and what addLaneClip writes. Each test builds a Song, then works downwards: a lane, a
 * clip on that lane, points in the clip, each step naming the id returned by the one before. A
 * clip is two rows, a content that holds the points and an instance that places it in time. Some
 * tests then edit the last instance's span or push raw rows, to reach states the helpers do not
 * produce. expectPlaced compares a lane's whole point list, order included.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/model/Automation.h"
#include "core/model/Lanes.h"
#include "core/model/Patch.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Given to writeRow as the position of a new row; no real row can have an index this high.
constexpr u32 kAppend = 0xFFFFFFFFu;

// Builds a row without writing it anywhere. The zero defaults describe a plain row, so a case
// spells out only the arguments up to the field it is about.
AutomationRow laneRow(u32 id, u32 trackId, u8 target, u8 number = 0, u8 lane = 0, u8 flags = 0, u32 node = 0) {
    return AutomationRow{id, trackId, target, number, lane, flags, node};
}

// A song with a fretted, a drum and a keys track, patch nodes on the fretted
// track and helpers that add lanes, clips and points through the writers.
struct Song {
    Document doc;
    u32 strings = 0;
    u32 drums = 0;
    u32 keys = 0;
    u32 amp = 0;
    u32 source = 0;
    u32 output = 0;
    u32 foreignAmp = 0;

    // Tracks come before nodes, because each node stores the id of the track that owns it.
    Song() {
        doc.init(nullptr);
        strings = doc.addTrack("Guitar", kTuningStandard);
        drums = doc.addDrumTrack("Drums", kKitStandard);
        // makeKeysTrack hands back a Track value, so it is pushed by hand here, and its id is read
        // from the local copy.
        Track k = doc.makeKeysTrack("Piano", 0, 21, 108);
        doc.tracks.push(k);
        keys = k.id;
        amp = addNode(kProcessorAmp, strings);
        source = addNode(kProcessorSource, strings);
        output = addNode(kProcessorOutput, strings);
        // An amp on the drum track, for rows that name a node their own track does not own.
        foreignAmp = addNode(kProcessorAmp, drums);
    }
    // The document is released by an explicit destroy(); AddLaneClip counts on this having run
    // before it checks for leaks.
    ~Song() { doc.destroy(); }

    // The id and owner are set after initNode, so nothing it fills in can replace them.
    u32 addNode(u8 type, u32 owner) {
        PatchNode n;
        initNode(&n, type);
        n.id = doc.newId();
        n.owner = owner;
        doc.writeRow(kTablePatchNodes, n.id, &n, nullptr, nullptr, kAppend);
        return n.id;
    }
    // Lanes from here sit on the fretted track. A refused row fails the test but is still written,
    // as EXPECT does not stop the helper.
    u32 addLane(u8 target, u8 number = 0, u8 flags = 0) {
        AutomationRow row = laneRow(doc.newId(), strings, target, number, 0, flags);
        EXPECT_TRUE(doc.isAutomationRowValid(row));
        doc.writeRow(kTableAutomation, row.id, &row, nullptr, nullptr, kAppend);
        return row.id;
    }
    // Tick counts from the start of the content, not of the song: a point at 1000 in a clip placed
    // at 960 sounds at 1960. The mask must name both components, the point itself and the link to
    // its content.
    Handle addPoint(u32 contentId, i64 tick, i32 value) {
        EntityRecord r = emptyRecord();
        r.mask = kMaskAutomationPoint | kMaskPointClip;
        r.automationPoint.tick = tick;
        r.automationPoint.value = value;
        r.automationPoint.shape = kShapeLinear;
        r.pointClip.contentId = contentId;
        EXPECT_TRUE(doc.isRecordValid(r)) << "point at " << tick;
        Handle h = doc.reserveEntityId();
        doc.writeEntity(h, &r, nullptr);
        return h;
    }
    // Places an existing content once more, without copying its points. A span of 0 means the
    // content's own length.
    u32 addInstance(u32 contentId, i64 start, i64 span) {
        AutoInstance row = {doc.newId(), contentId, start, span};
        doc.writeRow(kTableAutoInstances, row.id, &row, nullptr, nullptr, kAppend);
        return row.id;
    }
};

// --- Validity ----------------------------------------------------------------------------

TEST(AutomationLanes, Validity) {
    // No lane or point exists in this song, so a row is judged by its own fields and by the track
    // and node it names.
    Song s;
    // Each case holds a function rather than a row, because track and node ids are known only once
    // the Song is built. The lambdas capture nothing, which lets them convert to plain function
    // pointers. In the flag cases 7 sets bits 0 to 2 together, and 8 is the first bit beyond them.
    static const struct {
        const char* what;
        AutomationRow (*row)(const Song&);
        bool valid;
    } kCases[] = {
        {"cc 127", [](const Song& s) { return laneRow(50, s.strings, kAutomationCc, 127); }, true},
        {"cc 128", [](const Song& s) { return laneRow(50, s.strings, kAutomationCc, 128); }, false},
        {"wide cc 31", [](const Song& s) { return laneRow(50, s.strings, kAutomationCc, 31, 0, kAutomationWide); }, true},
        {"wide cc 40", [](const Song& s) { return laneRow(50, s.strings, kAutomationCc, 40, 0, kAutomationWide); }, false},
        {"wide pitch bend", [](const Song& s) { return laneRow(50, s.strings, kAutomationPitchBend, 0, 0, kAutomationWide); }, false},
        {"all three flags on cc 5", [](const Song& s) { return laneRow(50, s.strings, kAutomationCc, 5, 0, 7); }, true},
        {"flag bit 3", [](const Song& s) { return laneRow(50, s.strings, kAutomationCc, 5, 0, 8); }, false},
        {"pitch bend number 1", [](const Song& s) { return laneRow(50, s.strings, kAutomationPitchBend, 1); }, false},
        {"volume", [](const Song& s) { return laneRow(50, s.strings, kAutomationVolume); }, true},
        {"volume on lane 1", [](const Song& s) { return laneRow(50, s.strings, kAutomationVolume, 0, 1); }, false},
        {"volume naming a node", [](const Song& s) { return laneRow(50, s.strings, kAutomationVolume, 0, 0, 0, s.amp); }, false},
        {"target 11", [](const Song& s) { return laneRow(50, s.strings, 11); }, false},
        {"missing track", [](const Song&) { return laneRow(50, 9999, kAutomationVolume); }, false},
        {"laneTune on a keys track", [](const Song& s) { return laneRow(50, s.keys, kAutomationLaneTune); }, false},
        {"laneTune on drum lane 0", [](const Song& s) { return laneRow(50, s.drums, kAutomationLaneTune); }, true},
        {"laneDecay on the last drum lane",
         [](const Song& s) { return laneRow(50, s.drums, kAutomationLaneDecay, 0, u8(s.doc.track(s.drums)->rowCount - 1)); }, true},
        {"laneDecay past the drum lanes",
         [](const Song& s) { return laneRow(50, s.drums, kAutomationLaneDecay, 0, s.doc.track(s.drums)->rowCount); }, false},
        {"amp parameter 0", [](const Song& s) { return laneRow(50, s.strings, kAutomationNode, 0, 0, 0, s.amp); }, true},
        {"amp past its parameters",
         [](const Song& s) { return laneRow(50, s.strings, kAutomationNode, u8(processorInfo(kProcessorAmp)->paramCount), 0, 0, s.amp); }, false},
        {"amp of another track", [](const Song& s) { return laneRow(50, s.strings, kAutomationNode, 0, 0, 0, s.foreignAmp); }, false},
        {"missing node", [](const Song& s) { return laneRow(50, s.strings, kAutomationNode, 0, 0, 0, 9999); }, false},
        {"node on lane 1", [](const Song& s) { return laneRow(50, s.strings, kAutomationNode, 0, 1, 0, s.amp); }, false},
        {"wide node", [](const Song& s) { return laneRow(50, s.strings, kAutomationNode, 0, 0, kAutomationWide, s.amp); }, false},
        {"source parameter 3", [](const Song& s) { return laneRow(50, s.strings, kAutomationNode, 3, 0, 0, s.source); }, true},
        {"source parameter 2", [](const Song& s) { return laneRow(50, s.strings, kAutomationNode, 2, 0, 0, s.source); }, false},
        {"output", [](const Song& s) { return laneRow(50, s.strings, kAutomationNode, 0, 0, 0, s.output); }, false},
    };
    for (const auto& c : kCases) EXPECT_EQ(s.doc.isAutomationRowValid(c.row(s)), c.valid) << c.what;
}

TEST(AutomationLanes, TheLastNodeWithAnIdCounts) {
    Song s;
    // Two rows share an id only in a document being repaired; the later one
    // decides whose node it is.
    PatchNode copy = *node(s.doc, s.foreignAmp);
    // Only the owner changes; the id stays that of the drum track's amp.
    copy.owner = s.strings;
    // Pushed straight into the array, so that it lands behind the original row.
    s.doc.patchNodes.push(copy);
    EXPECT_TRUE(s.doc.isAutomationRowValid(laneRow(50, s.strings, kAutomationNode, 0, 0, 0, s.foreignAmp)));
    // The first row still names the drum track as owner, yet it no longer counts.
    EXPECT_FALSE(s.doc.isAutomationRowValid(laneRow(50, s.drums, kAutomationNode, 0, 0, 0, s.foreignAmp)));
}

TEST(AutomationLanes, TargetCannotChangeUnderItsPoints) {
    Song s;
    u32 cc = s.addLane(kAutomationCc, 11);
    u32 clip = s.doc.addLaneClip(cc, 0, 1920);
    s.addPoint(clip, 0, 0);
    s.addPoint(clip, 960, 100);
    // These rows reuse the id of a lane that has points, so the values 0 and 100 must also fit the
    // new target. They fit cc 11 and volume but not pan, although an empty lane may be a pan lane.
    EXPECT_TRUE(s.doc.isAutomationRowValid(laneRow(cc, s.strings, kAutomationCc, 11)));
    EXPECT_FALSE(s.doc.isAutomationRowValid(laneRow(cc, s.strings, kAutomationPan)));
    EXPECT_TRUE(s.doc.isAutomationRowValid(laneRow(cc, s.strings, kAutomationVolume)));

    u32 wide = s.addLane(kAutomationCc, 1, kAutomationWide);
    u32 wideClip = s.doc.addLaneClip(wide, 0, 960);
    s.addPoint(wideClip, 0, 9000);
    // The value 9000 fits only a wide lane, so the same controller without the wide flag is
    // refused.
    EXPECT_FALSE(s.doc.isAutomationRowValid(laneRow(wide, s.strings, kAutomationCc, 1)));
    EXPECT_TRUE(s.doc.isAutomationRowValid(laneRow(wide, s.strings, kAutomationCc, 1, 0, kAutomationWide)));
}

// --- Placements ----------------------------------------------------------------------------

struct Placed {
    // Song tick: the placement's start, plus the passes already played, plus the point's own tick.
    i64 tick;
    u32 instance;
    Handle point;
};

// Text for failure messages. A point is shown by its slot index alone, though the comparison uses
// the whole handle.
std::string show(const std::vector<Placed>& list) {
    std::string out;
    for (const Placed& p : list)
        out += "(" + std::to_string(p.tick) + " i" + std::to_string(p.instance) + " s" +
               std::to_string(p.point.index) + ") ";
    return out.empty() ? "(none)" : out;
}

void expectPlaced(const Document& doc, u32 laneId, const std::vector<Placed>& want) {
    Array<PlacedPoint> out;
    out.init(nullptr);
    // Leftover entries would show up as extra points in the comparison.
    out.pushZeroed(3);  // emptied first
    doc.placedPoints(laneId, &out);
    std::vector<Placed> got;
    for (const PlacedPoint& p : out) {
        got.push_back({p.tick, p.instance, p.point});
        EXPECT_EQ(p.reserved, 0u);
    }
    out.release();
    // Comparing the sizes first keeps want[i] within bounds, since the loop does not start when
    // they differ.
    bool same = got.size() == want.size();
    for (size_t i = 0; same && i < got.size(); ++i)
        same = got[i].tick == want[i].tick && got[i].instance == want[i].instance && got[i].point == want[i].point;
    EXPECT_TRUE(same) << "lane " << laneId << "\nexpected " << show(want) << "\n     got " << show(got);
}

TEST(AutomationLanes, PlacedPointsRepeatOverTheSpan) {
    Song s;
    u32 lane = s.addLane(kAutomationVolume);
    u32 clip = s.doc.addLaneClip(lane, 960, 1920);
    // addLaneClip returns the content's id, so the id of the placement is read from the row it has
    // just appended.
    u32 first = s.doc.autoInstances.last().id;
    Handle a = s.addPoint(clip, 0, 10);
    Handle b = s.addPoint(clip, 1000, 20);
    s.addPoint(clip, 1920, 30);  // at the content's end: never placed
    expectPlaced(s.doc, lane, {{960, first, a}, {1960, first, b}});

    // Two and a half passes: the cut third pass keeps the point at 0 (5760)
    // but not the one at 1000 (5800).
    s.doc.autoInstances.last().span = 4800;
    // The placement ends at 960 + 4800 = 5760 and its passes start at 960, 2880 and 4800. The
    // third pass places its first point at 4800; the second would fall on 4800 + 1000 = 5800, past
    // the end.
    expectPlaced(s.doc, lane, {{960, first, a}, {1960, first, b}, {2880, first, a}, {3880, first, b}, {4800, first, a}});

    // A later placement interleaves by tick, then instance id.
    u32 second = s.addInstance(clip, 2880, 0);
    // The second placement runs for one content length, from 2880 to 4800, and adds points at 2880
    // and 3880. Both ticks are shared with the first placement, whose smaller id puts it ahead.
    expectPlaced(s.doc, lane,
                 {{960, first, a}, {1960, first, b}, {2880, first, a}, {2880, second, a}, {3880, first, b},
                  {3880, second, b}, {4800, first, a}});

    // Points on one tick order by slot; other lanes and placements of a missing
    // content play no part.
    u32 other = s.addLane(kAutomationPan);
    u32 otherClip = s.doc.addLaneClip(other, 0, 100);
    Handle late = s.addPoint(otherClip, 50, 1);
    Handle early = s.addPoint(otherClip, 50, 2);
    s.doc.autoInstances.push(AutoInstance{s.doc.newId(), 7777, 0, 0});
    // The expected order is worked out from the slot indices, so the test does not assume that
    // slots are handed out in rising order.
    Handle lowSlot = late.index < early.index ? late : early;
    Handle highSlot = late.index < early.index ? early : late;
    // The orphan pushed above is last, which leaves this clip's placement one before it.
    u32 otherInstance = s.doc.autoInstances[s.doc.autoInstances.count - 2].id;
    expectPlaced(s.doc, other, {{50, otherInstance, lowSlot}, {50, otherInstance, highSlot}});
    // An unknown lane id gives an empty list, not an error.
    expectPlaced(s.doc, 12345, {});
}

TEST(AutomationLanes, PlacementWalkStopsOnHugeRepeats) {
    Song s;
    u32 lane = s.addLane(kAutomationVolume);
    // One tick of content repeated over 2^40 ticks: its only point lies past
    // its end, so no pass places anything, and the walk must still end.
    u32 clip = s.doc.addLaneClip(lane, 0, 1);
    s.addPoint(clip, 5, 10);
    s.doc.autoInstances.last().span = i64(1) << 40;
    expectPlaced(s.doc, lane, {});

    // A start near the end of the tick range does not wrap around.
    u32 far = s.doc.addLaneClip(lane, 0, 10);
    Handle p = s.addPoint(far, 0, 10);
    // This reference holds because nothing is added to autoInstances after it is taken.
    AutoInstance& inst = s.doc.autoInstances.last();
    // Start plus span would pass INT64_MAX. The second pass would begin 10 ticks after the first,
    // beyond what an i64 can hold, so just one point is expected.
    inst.start = INT64_MAX - 5;
    inst.span = 20;
    expectPlaced(s.doc, lane, {{INT64_MAX - 5, inst.id, p}});
}

// A point on a one-tick content over 2^40 ticks: the lane's placed points
// stop at the song's bound.
TEST(AutomationLanes, PlacedPointsStopAtTheSongsBound) {
    Song s;
    u32 lane = s.addLane(kAutomationVolume);
    u32 clip = s.doc.addLaneClip(lane, 0, 1);
    s.addPoint(clip, 0, 10);
    s.doc.autoInstances.last().span = i64(1) << 40;
    Array<PlacedPoint> out;
    out.init(nullptr);
    s.doc.placedPoints(lane, &out);
    // The full walk would give one point per tick, 2^40 in all. The list must fill up to the bound
    // exactly, neither short of it nor one over.
    EXPECT_EQ(out.count, kMaxPlacedPoints);
    out.release();
}

TEST(AutomationLanes, SpansAndInstanceAt) {
    Song s;
    u32 lane = s.addLane(kAutomationVolume);
    u32 clip = s.doc.addLaneClip(lane, 0, 1920);
    // Taken as a copy, because the rows added below may move the array's storage.
    const AutoInstance first = s.doc.autoInstances.last();
    u32 second = s.addInstance(clip, 960, 480);
    u32 otherLane = s.addLane(kAutomationPan);
    // This clip covers all the ticks tried below that are not negative, so a lookup that mixed up
    // lanes would find it at 1920.
    s.doc.addLaneClip(otherLane, 0, 5000);
    AutoInstance orphan = {s.doc.newId(), 7777, 0, 0};
    s.doc.autoInstances.push(orphan);

    // A stored span of 0 reads as the content's length, any other span as itself, and a placement
    // whose content is missing as 0.
    EXPECT_EQ(s.doc.autoSpanOf(first), 1920);
    EXPECT_EQ(s.doc.autoSpanOf(*s.doc.autoInstance(second)), 480);
    EXPECT_EQ(s.doc.autoSpanOf(orphan), 0);

    // The first placement covers 0 to 1919 and the second 960 to 1439. Where both cover a tick the
    // second wins, and from 1440 the first shows again. Ends are exclusive, so 1920 finds nothing.
    static const struct {
        i64 tick;
        int which;  // 0 none, 1 first, 2 second
    } kCases[] = {{-1, 0}, {0, 1}, {959, 1}, {960, 2}, {1439, 2}, {1440, 1}, {1919, 1}, {1920, 0}};
    for (const auto& c : kCases) {
        const AutoInstance* got = s.doc.autoInstanceAt(lane, c.tick);
        u32 want = c.which == 1 ? first.id : c.which == 2 ? second : 0;
        EXPECT_EQ(got ? got->id : 0, want) << "tick " << c.tick;
    }
    EXPECT_EQ(s.doc.autoInstanceAt(12345, 0), nullptr);
    EXPECT_EQ(s.doc.autoContent(clip)->laneId, lane);
    EXPECT_EQ(s.doc.autoContent(7777), nullptr);
    EXPECT_EQ(s.doc.autoInstance(7777), nullptr);
}

TEST(AutomationLanes, AddLaneClip) {
    // Declared outside the block, so the Song is already destroyed when the count is compared.
    test::LiveCheck live;
    {
        Song s;
        u32 lane = s.addLane(kAutomationCc, 7);
        u32 revision = s.doc.revision;
        u32 changes = s.doc.automationLane(lane)->changes;
        // Ids are handed out in sequence: the content takes this one and its placement the next.
        u32 next = s.doc.nextId;
        u32 clip = s.doc.addLaneClip(lane, 480, 3840);
        EXPECT_EQ(clip, next);
        // The clip is two rows, a content and a placement, and the revision moves by two.
        EXPECT_EQ(s.doc.revision, revision + 2);
        // The lane's own counter must rise too, even though the lane's row keeps its values. The
        // lane is looked up afresh instead of through a pointer kept across the call.
        EXPECT_GT(s.doc.automationLane(lane)->changes, changes);
        const DocAutoContent* c = s.doc.autoContent(clip);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->laneId, lane);
        EXPECT_EQ(c->length, 3840);
        EXPECT_EQ(c->points.count, 0u);
        const AutoInstance& inst = s.doc.autoInstances.last();
        EXPECT_EQ(inst.id, next + 1);
        EXPECT_EQ(inst.contentId, clip);
        EXPECT_EQ(inst.start, 480);
        EXPECT_EQ(inst.span, 0);
        // Gives the content a point, so the leak check also covers a clip that is not empty.
        s.addPoint(clip, 100, 64);
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
