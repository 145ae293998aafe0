#include "core/edit/Permissions.h"

#include <cstring>

#include "core/app/Together.h"
#include "core/edit/LoopEdit.h"
#include "core/model/Document.h"
#include "core/model/Tables.h"

namespace vx {

const u32 kPresetAreas[kRoleCount] = {
    kAreaAll,                                            // Can Edit
    kAreaNotes | kAreaMix | kAreaPractice | kAreaView,   // Player: 53
    kAreaPractice | kAreaView,                           // Student: 48
    0,                                                   // Can View
    kAreaAll,                                            // Custom
};

// The tables name their areas with the same bits.
static_assert(u32(kTableAreaNotes) == kAreaNotes && u32(kTableAreaArrangement) == kAreaArrangement &&
              u32(kTableAreaMix) == kAreaMix && u32(kTableAreaScore) == kAreaScore &&
              u32(kTableAreaPractice) == kAreaPractice);

namespace {

u32 field2(const u8* image) {
    u32 v;
    std::memcpy(&v, image + 4, sizeof v);
    return v;
}

// The row of `table` with `key` as the step itself last left it, into `out`
// (kDiffImageBytes): the latest row diff of it, its after image when the row
// still existed, else its before image. Lets a change resolve its track
// through a row the same step deleted. False when the step has no diff of it.
bool rowIn(const Transaction& step, u32 table, u32 key, u8* out) {
    for (u32 i = step.diffs.count; i-- > 0;) {
        const Diff& d = step.diffs[i];
        if (d.kind != kDiffRow || d.table != table || d.key != key) continue;
        diffImage(step, d, d.hasAfter, out);
        return true;
    }
    return false;
}

u32 trackOfContent(const Document& doc, const Transaction& step, u32 id) {
    if (const DocContent* c = doc.content(id)) return c->trackId;
    u8 row[kDiffImageBytes];
    return rowIn(step, kTableContents, id, row) ? field2(row) : 0;
}

u32 trackOfVoice(const Document& doc, const Transaction& step, u32 id) {
    if (const Voice* v = doc.voice(id)) return v->trackId;
    u8 row[kDiffImageBytes];
    return rowIn(step, kTableVoices, id, row) ? field2(row) : 0;
}

u32 trackOfLane(const Document& doc, const Transaction& step, u32 id) {
    if (const AutomationLane* l = doc.automationLane(id)) return l->trackId;
    u8 row[kDiffImageBytes];
    return rowIn(step, kTableAutomation, id, row) ? field2(row) : 0;
}

u32 trackOfAutoContent(const Document& doc, const Transaction& step, u32 id) {
    if (const DocAutoContent* c = doc.autoContent(id)) return trackOfLane(doc, step, c->laneId);
    u8 row[kDiffImageBytes];
    return rowIn(step, kTableAutoContents, id, row) ? trackOfLane(doc, step, field2(row)) : 0;
}

// The two track rows differ in nothing but how the track is mixed.
bool onlyTrackMix(const u8* beforeImage, const u8* afterImage) {
    Track before, after;
    std::memcpy(&before, beforeImage, sizeof before);
    std::memcpy(&after, afterImage, sizeof after);
    after.program = before.program;
    after.flags = before.flags;
    after.volume = before.volume;
    after.pan = before.pan;
    std::memcpy(after.mix, before.mix, sizeof after.mix);
    return std::memcmp(&before, &after, sizeof before) == 0;
}

}  // namespace

bool Permissions::may(u32 area, u32 track) const {
    if ((area & areas) == 0) return false;
    if ((area & kAreasTrackBound) == 0 || !ownTracksOnly) return true;
    if (track == 0) return false;
    // The application fills the list; never read past its room.
    u32 n = trackCount < kMaxPermittedTracks ? trackCount : kMaxPermittedTracks;
    for (u32 i = 0; i < n; ++i)
        if (tracks[i] == track) return true;
    return false;
}

Permissions permissionsFor(Role role) {
    Permissions p;
    std::memset(&p, 0, sizeof p);
    u8 r = u8(role) < kRoleCount ? u8(role) : u8(kRoleCanEdit);
    p.role = r;
    p.areas = kPresetAreas[r];
    p.ownTracksOnly = r == kRolePlayer;
    return p;
}

const char* roleLabel(Role role) { return sessionRoleLabel(u8(role)); }

bool readsOnly(const Permissions& permissions) { return (permissions.areas & ~u32(kAreaView)) == 0; }

void areaOfDiff(const Document& doc, const Transaction& step, const Diff& diff, u32* area, u32* track) {
    u8 image[kDiffImageBytes];
    diffImage(step, diff, diff.hasAfter, image);
    u32 a = kAreaArrangement;
    u32 t = 0;

    if (diff.kind == kDiffLoop) {
        *area = kAreaArrangement;
        *track = 0;
        return;
    }
    if (diff.kind == kDiffEntity) {
        EntityRecord r;
        std::memcpy(&r, image, sizeof r);
        if (r.mask & kMaskPointClip) {
            a = kAreaMix;
            t = trackOfAutoContent(doc, step, r.pointClip.contentId);
        } else if (r.mask & kMaskNoteClip) {
            a = kAreaNotes;
            t = trackOfContent(doc, step, r.noteClip.contentId);
        } else if (r.mask & kMaskChordClip) {
            a = kAreaNotes;
            t = trackOfContent(doc, step, r.chordClip.contentId);
        }
        *area = a;
        *track = t;
        return;
    }

    const TableDescriptor& table = tableDescriptor(diff.table);
    u32 f2 = field2(image);
    if (table.area) a = table.area;
    switch (table.track) {
        case kTrackIsKey: t = diff.key; break;
        case kTrackInField: t = f2; break;
        case kTrackViaVoice: t = trackOfVoice(doc, step, f2); break;
        case kTrackViaContent: t = trackOfContent(doc, step, f2); break;
        case kTrackViaLane: t = trackOfLane(doc, step, f2); break;
        case kTrackViaAutoContent: t = trackOfAutoContent(doc, step, f2); break;
        default: break;
    }
    // A track row changed only in how it is mixed is a change of the mix.
    if (diff.table == kTableTracks && diff.hadBefore && diff.hasAfter) {
        u8 before[kDiffImageBytes];
        diffImage(step, diff, false, before);
        if (onlyTrackMix(before, image)) a = kAreaMix;
    }
    *area = a;
    *track = t;
}

bool permits(const Permissions& permissions, const Document& doc, const Transaction& step, u32* area,
             u32* track) {
    if (permissions.areas == kAreaAll && !permissions.ownTracksOnly) return true;
    for (const Diff& d : step.diffs) {
        u32 a = 0, t = 0;
        areaOfDiff(doc, step, d, &a, &t);
        if (permissions.may(a, t)) continue;
        if (area) *area = a;
        if (track) *track = t;
        return false;
    }
    return true;
}

}  // namespace vx
