// Automation edits: lanes, automation clips and their points.
//
// A lane (AutomationRow, table 9) names what moves on which track. Its values
// live in automation contents (table 11) that hold points, and automation
// instances (table 12) place a content on the timeline, repeating it over their
// span; instances sharing a content are linked. A point is an entity with the
// AutomationPoint and PointClip components whose tick counts from the start of
// its content.
//
// The edits below open their own labelled step (History.h) unless said; inside
// a caller's step they only nest. Each checks its arguments before its first
// write and answers an EditResult (Editor.h). The helpers write into the step
// their caller holds open.
//
// addAutomationPoint is the one edit that can fail after it has started to
// write (the clip it makes may turn out unable to hold the point); it then
// cancels, which rolls back the whole open step, a caller's enclosing step
// included, and leaves no step open. A caller that holds a step open reads
// history.depth afterwards and commits or cancels only while it is still above
// 0. One thread at a time, together with the Document.
#pragma once

#include "core/base/Handle.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
struct Editor;
enum EditResult : u32;  // core/edit/Editor.h

// --- Lanes -----------------------------------------------------------------------

// "Add Automation Lane": a lane of `target` (0 to 9; effect parameters have
// their own edit), controller `number` and drum `lane` on the track. `outId`
// (may be null) is set to 0 first, then to the lane's id. kEditBadArgument for
// values out of range or a lane the song refuses (no such track among them);
// kEditRejected when the track has that lane already.
EditResult addAutomationLane(Editor& editor, u32 trackId, u32 target, u32 number, u32 lane, u32* outId);
// "Automate Effect": a lane for parameter `param` of patch node `nodeId` on the
// node's track, with a first point at `tick` holding the parameter's current
// value. kEditBadArgument for a missing node, a node of no track, a parameter the
// processor lacks or may not automate, or a negative tick; kEditRejected when the
// parameter has a lane already.
EditResult addNodeAutomationLane(Editor& editor, u32 nodeId, u32 param, i64 tick, u32* outId);
// "Remove Automation Lane": the lane with its clips and points.
EditResult removeAutomationLane(Editor& editor, u32 laneId);

// --- Points ------------------------------------------------------------------------

// "Add Point": a point at song tick `tick` on the lane, in the automation clip
// covering the tick, or in a new clip filling the tick's bar (shortened so that
// it overlaps no other clip of the lane) when none does. Stored at the tick's
// offset within the clip's content, modulo its length. `out` (may be null) is
// set to null first, then to the point. kEditBadArgument when there is no such
// lane; kEditRejected for a negative tick. A value, shape or curve the lane
// refuses (kEditRejected) and a tick beyond the reach of the song's bars
// (kEditRejected) are found once the step is open: see the header comment.
EditResult addAutomationPoint(Editor& editor, u32 laneId, i64 tick, int value, u8 shape, i8 curve, Handle* out);
// "Delete Point". kEditNoEntity when `point` is not a living automation point.
EditResult deleteAutomationPoint(Editor& editor, Handle point);

// --- Automation clips ----------------------------------------------------------------
// `instanceId` names an automation instance; kEditBadArgument when it does not.

// "Move Clip". kEditBadArgument for a negative start.
EditResult moveAutoClip(Editor& editor, u32 instanceId, i64 start);
// "Resize Clip": the content's length, so every linked clip follows.
// kEditBadArgument for a length below 1.
EditResult resizeAutoClip(Editor& editor, u32 instanceId, i64 length);
// "Repeat Clip": how far the clip repeats its content; a span equal to the
// content's length is stored as 0 (one pass). kEditBadArgument when negative.
EditResult setAutoClipSpan(Editor& editor, u32 instanceId, i64 span);
// "Trim Clip": moves the clip's start to `start`, keeping its points where they
// sound; the content is shared, so every linked clip is trimmed alike and points
// that fall before the new start go. kEditBadArgument for a negative start, a
// trim by the content's length or more, or one that would move a linked clip
// before tick 0.
EditResult trimAutoClipStart(Editor& editor, u32 instanceId, i64 start);
// "Duplicate Clip (Linked)": a new clip of the same content at `start`; or
// "Duplicate Clip": a new content with copies of the points under it. `outId`
// (may be null) is set to 0 first, then to the new clip. kEditBadArgument for a
// negative start.
EditResult duplicateAutoClip(Editor& editor, u32 instanceId, i64 start, bool linked, u32* outId);
// "Make Unique": the clip gets a content of its own with copies of the points;
// nothing happens to a clip that shares its content with no other.
EditResult makeAutoClipUnique(Editor& editor, u32 instanceId);
// "Delete Clip": the clip, and its content with the points when no other clip
// plays it.
EditResult deleteAutoClip(Editor& editor, u32 instanceId);
// "Split Clip": cuts the clip in two at `tick` (cutAutoClip) as one step.
// `outId` (may be null) gets the right-hand clip, 0 on failure. kEditBadArgument
// when the tick does not lie strictly inside the clip.
EditResult splitAutoClip(Editor& editor, u32 instanceId, i64 tick, u32* outId);

// --- Helpers: no step of their own ----------------------------------------------------

// The instances (the given one included) sharing the instance's content; 0 when
// it does not exist.
u32 linkedAutoClipCount(const Document& doc, u32 instanceId);
// The id of the lane's instance covering `tick`; when none does, a new content
// and instance filling the tick's bar up to the neighbouring clips of the lane
// are written and the new instance's id returned. 0, writing nothing, for a
// tick so far out that no bar of the song holds it.
u32 ensureAutoClipAt(Editor& editor, u32 laneId, i64 tick);
// Writes point `h` into content `contentId` (the curve kept only with shape 2).
// kEditRejected, writing nothing, when the song refuses the point.
EditResult writePoint(Editor& editor, Handle h, u32 contentId, i64 tick, int value, u8 shape, i8 curve);
// Copies every point of content `from`, in list order, into content `to` as new
// points.
void copyAutoPoints(Editor& editor, u32 from, u32 to);
// Deletes the content's points, the last of its list first, then its row.
void dropAutoContent(Editor& editor, u32 contentId);
// Deletes the lane's instances, then its contents with their points, then the
// lane row.
void dropLane(Editor& editor, u32 laneId);
// Cuts the instance at `tick` strictly inside it: the left part keeps the
// instance, the right part is a new instance, linked when the cut falls on a
// repetition of the content, else on a copy of the content trimmed to start at
// the cut. Gives the new instance's id, or 0 when nothing was changed.
u32 cutAutoClip(Editor& editor, u32 instanceId, i64 tick);

}  // namespace vx
