/*
 * Runs the automation edits on a small song and checks their result codes, undo labels and stored
 * rows. A table hands each call to test::checkEdit; the later tests build a song, edit it and read
 * the rows back. A content holds points at ticks counted from its own start, and an instance
 * places a content on a lane, so an edit made through one clip can reach others that share its
 * content. Several tests open a step of their own around an edit, because a refused edit may
 * either cancel that step or leave it open. A bar is 3840 ticks long throughout.
 */
#include "core/edit/AutomationOps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/edit/Editor.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Lanes.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "tests/edit/TrackSong.h"

namespace vx {
namespace {

using test::Outcome;
using test::TrackSong;

// Success without a label: the call is accepted but the clip already has the value, as when the
// clip at 3840 is moved to 3840.
constexpr Outcome kUntouched0 = {kEditDone, nullptr};
// For a handle that is no automation point, such as a note's or the null handle.
constexpr Outcome kUntouched1 = {kEditNoEntity, nullptr};
constexpr Outcome kUntouched2 = {kEditRejected, nullptr};
constexpr Outcome kUntouched3 = {kEditBadArgument, nullptr};
constexpr Outcome done(const char* label) { return Outcome{kEditDone, label}; }

// The track song with a controller-1 lane on the guitar holding one content of
// one bar with points at 0 and 480, placed at bar 1 and again (linked) at bar 3.
struct AutoSong : TrackSong {
    // clip is the id of the content, while first and second are the ids of the two instances that
    // place it. The clip edits take an instance id; autoContent and pointTicks take the content
    // id.
    u32 lane = 0, clip = 0, first = 0, second = 0;
    Handle p0{}, p480{};

    AutoSong() {
        AutomationRow row = {doc.newId(), guitar, u8(kAutomationCc), 1, 0, 0, 0};
        lane = put(kTableAutomation, row);
        clip = doc.addLaneClip(lane, 3840, 3840);
        // addLaneClip returns the content's id, so the id of the instance it made is read from the
        // end of the table. This has to happen before the linked instance is put there too.
        first = doc.autoInstances[doc.autoInstances.count - 1].id;
        // It shares the content, so edits of points or length show in both clips. A span of 0
        // means one pass of the content, which makes this clip run from 11520 to 15360.
        AutoInstance linked = {doc.newId(), clip, 11520, 0};
        second = put(kTableAutoInstances, linked);
        // Ticks count from the content's start, not the song's: the point at 480 sounds at 3840 +
        // 480 = 4320 in the first clip and at 12000 in the second.
        p0 = add(test::point(clip, 0, 10));
        p480 = add(test::point(clip, 480, 20));
    }

    // Gives the ticks in the order the content keeps its points. An unknown content gives an empty
    // list, just like one without points, so only a comparison with a list that has entries also
    // shows that the content exists.
    std::vector<i64> pointTicks(u32 contentId) const {
        std::vector<i64> ticks;
        if (const DocAutoContent* c = doc.autoContent(contentId))
            for (Handle h : c->points) ticks.push_back(read(h).automationPoint.tick);
        return ticks;
    }
};

struct AutoCase {
    const char* name;
    // The ids are known only once a song has been built, so the call takes the song and reads them
    // from it. The result is the edit's code, compared with the one in expected.
    std::function<u32(AutoSong&)> op;
    Outcome expected;
};

// The codes differ by call as well as by mistake. An unknown lane, node, track or clip id gives
// kEditBadArgument. A negative tick gives kEditRejected from addAutomationPoint, but
// kEditBadArgument from addNodeAutomationLane and the clip edits. A lane that is already on the
// track gives kEditRejected.
TEST(AutomationOps, ResultCodesLabelsAndUndo) {
    // Some limits depend on the fixture's clips. Trimming the second clip from 11520 to 7000
    // shifts by -4520, which would put the linked first clip at 3840 - 4520 = -680, so it is
    // refused. Trimming the first clip to 7680 would use up its whole length of 3840. Splitting it
    // at 3840 or 7680 would leave one side empty, so a split has to fall strictly inside.
    const AutoCase cases[] = {
        {"addAutomationLane", [](AutoSong& s) { return addAutomationLane(s.editor, s.guitar, kAutomationCc, 11, 0, nullptr); },
         done("Add Automation Lane")},
        {"addAutomationLane drum lane",
         [](AutoSong& s) { return addAutomationLane(s.editor, s.drums, kAutomationLaneTune, 0, 3, nullptr); },
         done("Add Automation Lane")},
        {"addAutomationLane same lane again",
         [](AutoSong& s) { return addAutomationLane(s.editor, s.guitar, kAutomationCc, 7, 0, nullptr); }, kUntouched2},
        {"addAutomationLane same drum lane again",
         [](AutoSong& s) { return addAutomationLane(s.editor, s.drums, kAutomationLaneVolume, 0, 2, nullptr); },
         kUntouched2},
        {"addAutomationLane kind 11", [](AutoSong& s) { return addAutomationLane(s.editor, s.guitar, 11, 0, 0, nullptr); },
         kUntouched3},
        {"addAutomationLane kind 10",
         [](AutoSong& s) { return addAutomationLane(s.editor, s.guitar, kAutomationNode, 0, 0, nullptr); }, kUntouched3},
        {"addAutomationLane number 128",
         [](AutoSong& s) { return addAutomationLane(s.editor, s.guitar, kAutomationCc, 128, 0, nullptr); }, kUntouched3},
        {"addAutomationLane lane 256",
         [](AutoSong& s) { return addAutomationLane(s.editor, s.drums, kAutomationLaneTune, 0, 256, nullptr); },
         kUntouched3},
        {"addAutomationLane drum lane on guitar",
         [](AutoSong& s) { return addAutomationLane(s.editor, s.guitar, kAutomationLaneTune, 0, 0, nullptr); },
         kUntouched3},
        {"addAutomationLane no track",
         [](AutoSong& s) { return addAutomationLane(s.editor, 9999, kAutomationVolume, 0, 0, nullptr); }, kUntouched3},
        {"addNodeAutomationLane", [](AutoSong& s) { return addNodeAutomationLane(s.editor, s.ampNode, 1, 0, nullptr); },
         done("Automate Effect")},
        {"addNodeAutomationLane no node", [](AutoSong& s) { return addNodeAutomationLane(s.editor, 9999, 1, 0, nullptr); },
         kUntouched3},
        {"addNodeAutomationLane tick -1",
         [](AutoSong& s) { return addNodeAutomationLane(s.editor, s.ampNode, 1, -1, nullptr); }, kUntouched3},
        {"addNodeAutomationLane past the parameters",
         [](AutoSong& s) { return addNodeAutomationLane(s.editor, s.ampNode, 60, 0, nullptr); }, kUntouched3},
        {"addNodeAutomationLane output node",
         [](AutoSong& s) { return addNodeAutomationLane(s.editor, s.outputNode, 0, 0, nullptr); }, kUntouched3},
        {"removeAutomationLane", [](AutoSong& s) { return removeAutomationLane(s.editor, s.lane); },
         done("Remove Automation Lane")},
        {"removeAutomationLane none", [](AutoSong& s) { return removeAutomationLane(s.editor, 9999); }, kUntouched3},
        {"addAutomationPoint in a clip",
         [](AutoSong& s) { return addAutomationPoint(s.editor, s.lane, 4000, 30, kShapeLinear, 0, nullptr); },
         done("Add Point")},
        {"addAutomationPoint making a clip",
         [](AutoSong& s) { return addAutomationPoint(s.editor, s.lane, 100, 30, kShapeCurve, -40, nullptr); },
         done("Add Point")},
        {"addAutomationPoint no lane",
         [](AutoSong& s) { return addAutomationPoint(s.editor, 9999, 0, 30, kShapeHold, 0, nullptr); }, kUntouched3},
        {"addAutomationPoint tick -1",
         [](AutoSong& s) { return addAutomationPoint(s.editor, s.lane, -1, 30, kShapeHold, 0, nullptr); }, kUntouched2},
        {"addAutomationPoint value 128",
         [](AutoSong& s) { return addAutomationPoint(s.editor, s.lane, 100, 128, kShapeHold, 0, nullptr); },
         kUntouched2},
        {"addAutomationPoint shape 4",
         [](AutoSong& s) { return addAutomationPoint(s.editor, s.lane, 4000, 1, 4, 0, nullptr); }, kUntouched2},
        {"addAutomationPoint program ramp",
         [](AutoSong& s) { return addAutomationPoint(s.editor, s.programLane, 0, 5, kShapeLinear, 0, nullptr); },
         kUntouched2},
        {"addAutomationPoint past the bars",
         [](AutoSong& s) { return addAutomationPoint(s.editor, s.lane, INT64_MAX, 1, kShapeHold, 0, nullptr); },
         kUntouched2},
        {"deleteAutomationPoint", [](AutoSong& s) { return deleteAutomationPoint(s.editor, s.p0); }, done("Delete Point")},
        {"deleteAutomationPoint note", [](AutoSong& s) { return deleteAutomationPoint(s.editor, s.g0); }, kUntouched1},
        {"deleteAutomationPoint null", [](AutoSong& s) { return deleteAutomationPoint(s.editor, kNullHandle); },
         kUntouched1},
        {"moveAutoClip", [](AutoSong& s) { return moveAutoClip(s.editor, s.first, 0); }, done("Move Clip")},
        {"moveAutoClip unchanged", [](AutoSong& s) { return moveAutoClip(s.editor, s.first, 3840); }, kUntouched0},
        {"moveAutoClip -1", [](AutoSong& s) { return moveAutoClip(s.editor, s.first, -1); }, kUntouched3},
        {"moveAutoClip none", [](AutoSong& s) { return moveAutoClip(s.editor, 9999, 0); }, kUntouched3},
        {"resizeAutoClip", [](AutoSong& s) { return resizeAutoClip(s.editor, s.first, 1920); }, done("Resize Clip")},
        {"resizeAutoClip unchanged", [](AutoSong& s) { return resizeAutoClip(s.editor, s.first, 3840); }, kUntouched0},
        {"resizeAutoClip 0", [](AutoSong& s) { return resizeAutoClip(s.editor, s.first, 0); }, kUntouched3},
        {"setAutoClipSpan", [](AutoSong& s) { return setAutoClipSpan(s.editor, s.first, 7680); }, done("Repeat Clip")},
        {"setAutoClipSpan content length", [](AutoSong& s) { return setAutoClipSpan(s.editor, s.first, 3840); },
         kUntouched0},
        {"setAutoClipSpan -1", [](AutoSong& s) { return setAutoClipSpan(s.editor, s.first, -1); }, kUntouched3},
        {"trimAutoClipStart", [](AutoSong& s) { return trimAutoClipStart(s.editor, s.first, 4000); }, done("Trim Clip")},
        {"trimAutoClipStart left", [](AutoSong& s) { return trimAutoClipStart(s.editor, s.first, 2000); },
         done("Trim Clip")},
        {"trimAutoClipStart unchanged", [](AutoSong& s) { return trimAutoClipStart(s.editor, s.first, 3840); },
         kUntouched0},
        {"trimAutoClipStart by the length", [](AutoSong& s) { return trimAutoClipStart(s.editor, s.first, 7680); },
         kUntouched3},
        {"trimAutoClipStart to -1", [](AutoSong& s) { return trimAutoClipStart(s.editor, s.first, -1); }, kUntouched3},
        {"trimAutoClipStart linked before 0",
         [](AutoSong& s) { return trimAutoClipStart(s.editor, s.second, 7000); }, kUntouched3},
        {"duplicateAutoClip linked", [](AutoSong& s) { return duplicateAutoClip(s.editor, s.first, 19200, true, nullptr); },
         done("Duplicate Clip (Linked)")},
        {"duplicateAutoClip", [](AutoSong& s) { return duplicateAutoClip(s.editor, s.first, 19200, false, nullptr); },
         done("Duplicate Clip")},
        {"duplicateAutoClip -1", [](AutoSong& s) { return duplicateAutoClip(s.editor, s.first, -1, true, nullptr); },
         kUntouched3},
        {"makeAutoClipUnique", [](AutoSong& s) { return makeAutoClipUnique(s.editor, s.second); }, done("Make Unique")},
        {"makeAutoClipUnique alone", [](AutoSong& s) { return makeAutoClipUnique(s.editor, s.ccInstance); },
         kUntouched0},
        {"makeAutoClipUnique none", [](AutoSong& s) { return makeAutoClipUnique(s.editor, 9999); }, kUntouched3},
        {"deleteAutoClip linked", [](AutoSong& s) { return deleteAutoClip(s.editor, s.second); }, done("Delete Clip")},
        {"deleteAutoClip last", [](AutoSong& s) { return deleteAutoClip(s.editor, s.ccInstance); }, done("Delete Clip")},
        {"deleteAutoClip none", [](AutoSong& s) { return deleteAutoClip(s.editor, 9999); }, kUntouched3},
        {"splitAutoClip", [](AutoSong& s) { return splitAutoClip(s.editor, s.first, 4000, nullptr); },
         done("Split Clip")},
        {"splitAutoClip at its start", [](AutoSong& s) { return splitAutoClip(s.editor, s.first, 3840, nullptr); },
         kUntouched3},
        {"splitAutoClip at its end", [](AutoSong& s) { return splitAutoClip(s.editor, s.first, 7680, nullptr); },
         kUntouched3},
    };
    for (const AutoCase& c : cases) test::checkEdit<AutoSong>(c.name, c.op, c.expected);
}

// --- Points --------------------------------------------------------------------------------

TEST(AutomationOps, PointIsStoredAtItsOffsetInTheRepeatedContent) {
    AutoSong s;
    AutoContent shortClip = {s.doc.newId(), s.lane, 960};
    s.put(kTableAutoContents, shortClip);
    // A span of 3840 over a content of 960 plays it four times, from 3840 to 7680.
    AutoInstance inst = {s.doc.newId(), shortClip.id, 3840, 3840};
    // Moved out of the way of the fixture's clip at bar 1.
    ASSERT_EQ(moveAutoClip(s.editor, s.first, 30720), kEditDone);
    s.put(kTableAutoInstances, inst);
    Handle h{};
    // Tick 5000 falls in the second pass, which runs from 4800 to 5760.
    ASSERT_EQ(addAutomationPoint(s.editor, s.lane, 5000, 40, kShapeHold, 0, &h), kEditDone);
    EntityRecord r = s.read(h);
    // The point joins the content already there; no new clip is made for a tick that a repetition
    // covers.
    EXPECT_EQ(r.pointClip.contentId, shortClip.id);
    // 5000 - 3840 = 1160 ticks into the clip, and 1160 modulo the length of 960 leaves 200. The
    // point therefore sounds in all four passes.
    EXPECT_EQ(r.automationPoint.tick, 200);
}

// A point added where no clip lies makes a clip first. That clip takes the bar around the tick,
// cut back to the end of the clip before it and the start of the clip after it, so clips on a lane
// do not overlap.
TEST(AutomationOps, NewClipFillsTheBarUpToItsNeighbours) {
    struct Case {
        const char* name;
        std::vector<std::pair<i64, i64>> clips;  // start and length of each clip already on the lane
        i64 tick;
        i64 start, length;
    };
    // Tick 5000 lies in the bar from 3840 to 7680. A clip at 3000 of length 1200 ends at 4200, and
    // one at 6000 limits the other side, so with both the new clip gets 6000 - 4200 = 1800 ticks.
    // In the last case the neighbours only touch the bar's edges and cut nothing.
    const Case cases[] = {
        {"empty bar", {}, 5000, 3840, 3840},
        {"a clip begins inside the bar", {{6000, 960}}, 5000, 3840, 2160},
        {"a clip ends inside the bar", {{3000, 1200}}, 5000, 4200, 3480},
        {"both", {{3000, 1200}, {6000, 960}}, 5000, 4200, 1800},
        {"neighbours outside the bar", {{0, 3840}, {7680, 960}}, 5000, 3840, 3840},
    };
    for (const Case& c : cases) {
        TrackSong s;
        // A lane made for this case holds no clips yet, so only those listed in the case can limit
        // the new one.
        AutomationRow row = {s.doc.newId(), s.guitar, u8(kAutomationVolume), 0, 0, 0, 0};
        u32 lane = s.put(kTableAutomation, row);
        for (auto [start, span] : c.clips) s.doc.addLaneClip(lane, start, span);
        Handle h{};
        ASSERT_EQ(addAutomationPoint(s.editor, lane, c.tick, 64, kShapeHold, 0, &h), kEditDone) << c.name;
        // The content is found through the point and the instance through the tick. That their ids
        // agree shows the new clip really places the content that received the point.
        const DocAutoContent* content = s.doc.autoContent(s.read(h).pointClip.contentId);
        const AutoInstance* inst = s.doc.autoInstanceAt(lane, c.tick);
        ASSERT_NE(inst, nullptr) << c.name;
        EXPECT_EQ(inst->contentId, content->id) << c.name;
        EXPECT_EQ(inst->start, c.start) << c.name;
        EXPECT_EQ(content->length, c.length) << c.name;
        // The offset follows the cut start, not the bar: with a start of 4200 the point is stored
        // at 800, where the full bar would give 1160.
        EXPECT_EQ(s.read(h).automationPoint.tick, c.tick - c.start) << c.name;
        // Making the clip and adding the point form one undo step. The clips of the case were
        // written straight to the document and count for none.
        EXPECT_EQ(s.steps(), 1u) << c.name;
    }
}

TEST(AutomationOps, FailedPointInsideACallersStepCancelsItWhole) {
    AutoSong s;
    std::string before = s.state();
    s.editor.history.begin("Outer");
    // This edit succeeds inside the outer step, so the state afterwards tells whether that step
    // was kept or cancelled.
    ASSERT_EQ(moveAutoClip(s.editor, s.first, 0), kEditDone);
    // Tick 100 is now inside the moved clip, so only the value is at fault: 500 is too high, as
    // 128 already is for this lane. The refusal comes after the point's own step has opened, and
    // cancelling that one cancels the outer step with it.
    EXPECT_EQ(addAutomationPoint(s.editor, s.lane, 100, 500, kShapeHold, 0, nullptr), kEditRejected);
    // The caller reads the depth and commits only a step still open.
    EXPECT_EQ(s.editor.history.depth, 0u);
    // The clip move is undone too, although it had returned kEditDone.
    EXPECT_TRUE(s.state() == before);
    EXPECT_EQ(s.steps(), 0u);
    // A refusal found before the point's step opens leaves the caller's step.
    s.editor.history.begin("Outer");
    ASSERT_EQ(moveAutoClip(s.editor, s.first, 0), kEditDone);
    // A negative tick is refused before any step opens, so nothing is cancelled. The code is the
    // same as for the bad value above, which is why a caller has to look at the depth and not at
    // the code.
    EXPECT_EQ(addAutomationPoint(s.editor, s.lane, -5, 1, kShapeHold, 0, nullptr), kEditRejected);
    ASSERT_EQ(s.editor.history.depth, 1u);
    s.editor.history.commit();
    EXPECT_EQ(s.steps(), 1u);
    EXPECT_EQ(s.doc.autoInstance(s.first)->start, 0);
}

// --- Lanes of effect parameters ------------------------------------------------------------

TEST(AutomationOps, EffectLaneStartsAtTheParameterWithItsShape) {
    struct Case {
        u32 param;
        i32 value;  // the amp's default as a position in its range, thousandths
        u8 shape;
    };
    // The shape follows the parameter: a stepped one holds its value until the next point, a
    // continuous one ramps.
    const Case cases[] = {{0, 333, kShapeHold}, {1, 500, kShapeLinear}};  // voicing (stepped), gain
    for (const Case& c : cases) {
        TrackSong s;
        u32 id = 0;
        ASSERT_EQ(addNodeAutomationLane(s.editor, s.ampNode, c.param, 5000, &id), kEditDone);
        const AutomationLane* lane = s.doc.automationLane(id);
        ASSERT_NE(lane, nullptr);
        EXPECT_EQ(lane->trackId, s.guitar);
        // addAutomationLane refuses this target, as the table above shows. A lane for an effect
        // comes from addNodeAutomationLane, which keeps the parameter's index in number and the
        // effect in node.
        EXPECT_EQ(lane->target, kAutomationNode);
        EXPECT_EQ(lane->number, c.param);
        EXPECT_EQ(lane->node, s.ampNode);
        Array<PlacedPoint> placed;
        // The caller owns this array: it is set up before placedPoints fills it and released once
        // the last entry has been read.
        placed.init(nullptr);
        s.doc.placedPoints(id, &placed);
        ASSERT_EQ(placed.count, 1u);
        // A placed tick is a position in the song, unlike the tick stored in the point, which
        // counts from the content's start.
        EXPECT_EQ(placed[0].tick, 5000);
        EntityRecord r = s.read(placed[0].point);
        EXPECT_EQ(r.automationPoint.value, c.value);
        EXPECT_EQ(r.automationPoint.shape, c.shape);
        placed.release();
        // Lane, clip and first point are undone together.
        EXPECT_EQ(s.steps(), 1u);
        EXPECT_STREQ(s.lastLabel(), "Automate Effect");
        // An effect parameter takes one lane. The other tick makes no difference, and the refusal
        // adds no step.
        EXPECT_EQ(addNodeAutomationLane(s.editor, s.ampNode, c.param, 0, nullptr), kEditRejected);
        EXPECT_EQ(s.steps(), 1u);
    }
}

// The counterpart of the refused point above: here the outer step has to survive, although the
// lane could not get its first point.
TEST(AutomationOps, EffectLaneWhosePointCannotBePlacedLeavesTheCallersStep) {
    TrackSong s;
    std::string before = s.state();
    // No bar reaches this tick, so the point has no place. The unchanged state shows that no lane
    // without points is left behind.
    EXPECT_EQ(addNodeAutomationLane(s.editor, s.ampNode, 1, INT64_MAX, nullptr), kEditRejected);
    EXPECT_EQ(s.editor.history.depth, 0u);
    EXPECT_TRUE(s.state() == before);

    s.editor.history.begin("Outer");
    // An edit with a visible result, so the span read at the end shows that the outer step kept
    // its contents.
    ASSERT_EQ(setAutoClipSpan(s.editor, s.ccInstance, 7680), kEditDone);
    EXPECT_EQ(addNodeAutomationLane(s.editor, s.ampNode, 1, INT64_MAX, nullptr), kEditRejected);
    ASSERT_EQ(s.editor.history.depth, 1u);
    s.editor.history.commit();
    ASSERT_EQ(s.steps(), 1u);
    // The span edit alone would be labelled "Repeat Clip"; inside an open step the outermost label
    // is used.
    EXPECT_STREQ(s.lastLabel(), "Outer");
    EXPECT_EQ(s.doc.autoInstance(s.ccInstance)->span, 7680);
}

// --- Clips ---------------------------------------------------------------------------------------

TEST(AutomationOps, SpanEqualToTheContentIsStoredAsOnePass) {
    AutoSong s;
    ASSERT_EQ(setAutoClipSpan(s.editor, s.first, 7680), kEditDone);
    ASSERT_EQ(setAutoClipSpan(s.editor, s.first, 3840), kEditDone);
    // A span equal to the content's length is stored as 0, so the clip keeps following the content
    // when a trim changes that length.
    EXPECT_EQ(s.doc.autoInstance(s.first)->span, 0);
    u32 steps = s.steps();
    // The stored 0 has to be compared as 3840. Taken literally it would differ from the request
    // and add an undo step that changes nothing.
    ASSERT_EQ(setAutoClipSpan(s.editor, s.first, 3840), kEditDone);
    EXPECT_EQ(s.steps(), steps);
}

TEST(AutomationOps, TrimmingALinkedClipTrimsEveryInstance) {
    AutoSong s;
    // The start moves by 240, and since the content is shared, the same shift applies to both
    // instances. The length drops to 3840 - 240 = 3600, which leaves both ends where they were.
    ASSERT_EQ(trimAutoClipStart(s.editor, s.first, 3840 + 240), kEditDone);
    EXPECT_EQ(s.doc.autoInstance(s.first)->start, 4080);
    EXPECT_EQ(s.doc.autoInstance(s.second)->start, 11760);
    EXPECT_EQ(s.doc.autoContent(s.clip)->length, 3600);
    // The point at 480 moves to 240 and still sounds at 4080 + 240 = 4320. The one at 0 would land
    // before the new start, so it is deleted.
    EXPECT_EQ(s.pointTicks(s.clip), std::vector<i64>({240}));
    EXPECT_FALSE(s.doc.entities.isAlive(s.p0));

    // Extending to the left keeps the points where they sound.
    ASSERT_EQ(trimAutoClipStart(s.editor, s.first, 3840), kEditDone);
    EXPECT_EQ(s.doc.autoContent(s.clip)->length, 3840);
    // The remaining point returns to 480. The point deleted by the first trim does not come back;
    // only undo could restore it.
    EXPECT_EQ(s.pointTicks(s.clip), std::vector<i64>({480}));
}

TEST(AutomationOps, TrimKeepsARepeatLongerThanTheContent) {
    AutoSong s;
    ASSERT_EQ(setAutoClipSpan(s.editor, s.first, 7680), kEditDone);
    ASSERT_EQ(trimAutoClipStart(s.editor, s.first, 4800), kEditDone);
    // The start moves by 960, so the span becomes 7680 - 960 = 6720 and the clip still ends at
    // 11520.
    EXPECT_EQ(s.doc.autoInstance(s.first)->span, 6720);
    // A span of 0 has to stay 0. Taking the 960 off it as well would make it negative, and the
    // clip needs no correction because it follows the content's length.
    EXPECT_EQ(s.doc.autoInstance(s.second)->span, 0);
}

TEST(AutomationOps, SplitOnARepetitionLinksElseCopies) {
    {
        AutoSong s;
        // Two passes of 3840 put a repetition's start at 7680, exactly where the split falls.
        ASSERT_EQ(setAutoClipSpan(s.editor, s.first, 7680), kEditDone);
        u32 right = 0;
        ASSERT_EQ(splitAutoClip(s.editor, s.first, 7680, &right), kEditDone);
        const AutoInstance* r = s.doc.autoInstance(right);
        ASSERT_NE(r, nullptr);
        // Both halves begin at the content's start, so they can share it and stay linked.
        EXPECT_EQ(r->contentId, s.clip);
        EXPECT_EQ(r->start, 7680);
        // autoSpanOf gives the length in effect, whether the span is stored as 0 or as 3840.
        EXPECT_EQ(s.doc.autoSpanOf(*r), 3840);
        EXPECT_EQ(s.doc.autoSpanOf(*s.doc.autoInstance(s.first)), 3840);
    }
    {
        AutoSong s;
        std::string before = s.state();
        u32 right = 0;
        // A split 240 ticks into the content leaves a right half that starts in its middle. An
        // instance cannot start partway into a content, so that half needs a copy.
        ASSERT_EQ(splitAutoClip(s.editor, s.first, 3840 + 240, &right), kEditDone);
        const AutoInstance* r = s.doc.autoInstance(right);
        ASSERT_NE(r, nullptr);
        EXPECT_NE(r->contentId, s.clip);
        EXPECT_EQ(r->start, 4080);
        EXPECT_EQ(s.doc.autoSpanOf(*r), 3600);
        // The copy drops what lies before the split and counts from there: 480 - 240 = 240, still
        // sounding at 4320.
        EXPECT_EQ(s.pointTicks(r->contentId), std::vector<i64>({240}));
        // The original content stays whole because the second clip also plays it. The left half is
        // shortened by its own span of 240 instead.
        EXPECT_EQ(s.pointTicks(s.clip), std::vector<i64>({0, 480}));
        EXPECT_EQ(s.doc.autoInstance(s.first)->span, 240);
        ASSERT_EQ(s.steps(), 1u);
        ASSERT_TRUE(s.editor.undo());
        // The single undo also takes away the copied content and its point.
        EXPECT_TRUE(s.state() == before);
    }
}

TEST(AutomationOps, DeletingLinkedClipsKeepsTheContentUntilTheLast) {
    AutoSong s;
    // The first clip still places the content, so only the instance goes.
    ASSERT_EQ(deleteAutoClip(s.editor, s.second), kEditDone);
    EXPECT_NE(s.doc.autoContent(s.clip), nullptr);
    EXPECT_TRUE(s.doc.entities.isAlive(s.p0));
    // With the last instance the content goes too, and its points with it, so their handles are
    // dead from here on.
    ASSERT_EQ(deleteAutoClip(s.editor, s.first), kEditDone);
    EXPECT_EQ(s.doc.autoContent(s.clip), nullptr);
    EXPECT_FALSE(s.doc.entities.isAlive(s.p0));
    EXPECT_FALSE(s.doc.entities.isAlive(s.p480));
}

TEST(AutomationOps, DuplicatesAndUniqueCopiesCarryThePoints) {
    AutoSong s;
    u32 copy = 0;
    ASSERT_EQ(duplicateAutoClip(s.editor, s.first, 19200, false, &copy), kEditDone);
    const AutoInstance* c = s.doc.autoInstance(copy);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->contentId, s.clip);
    EXPECT_EQ(s.doc.laneOfAutoInstance(*c), s.lane);
    // The ticks match the original's although the copy starts at 19200, because they count from
    // the content's start.
    EXPECT_EQ(s.pointTicks(c->contentId), std::vector<i64>({0, 480}));
    ASSERT_EQ(makeAutoClipUnique(s.editor, s.second), kEditDone);
    // The instance keeps its id and is given another content, so it is looked up again after the
    // edit.
    u32 own = s.doc.autoInstance(s.second)->contentId;
    EXPECT_NE(own, s.clip);
    EXPECT_EQ(s.pointTicks(own), std::vector<i64>({0, 480}));
    // The count includes the clip itself. The duplicate got its own content and the second clip
    // has just left this one, so 1 remains. An unknown id gives 0, which tells it apart from a
    // clip that is not linked.
    EXPECT_EQ(linkedAutoClipCount(s.doc, s.first), 1u);
    EXPECT_EQ(linkedAutoClipCount(s.doc, 9999), 0u);
}

TEST(AutomationOps, RemovingALaneTakesItsClipsAndPoints) {
    AutoSong s;
    std::string before = s.state();
    // The removal reaches down from the lane to its content, both instances and the points. A row
    // left behind would refer to something that no longer exists.
    ASSERT_EQ(removeAutomationLane(s.editor, s.lane), kEditDone);
    EXPECT_EQ(s.doc.automationLane(s.lane), nullptr);
    EXPECT_EQ(s.doc.autoContent(s.clip), nullptr);
    EXPECT_EQ(s.doc.autoInstance(s.first), nullptr);
    EXPECT_EQ(s.doc.autoInstance(s.second), nullptr);
    EXPECT_FALSE(s.doc.entities.isAlive(s.p480));
    ASSERT_TRUE(s.editor.undo());
    // One undo brings back the lane and everything removed with it.
    EXPECT_TRUE(s.state() == before);
}

}  // namespace
}  // namespace vx
