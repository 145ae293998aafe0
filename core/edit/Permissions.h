// Permissions: what one session role may change in a shared song.
//
// A role may change a set of areas (notes, arrangement, mix, score, practice)
// and, for the track-bound areas, possibly only its own tracks. The History
// asks `permits` at every outermost commit and before every undo; each change of
// the step is classified by `areaOfDiff` from the step's own diffs, so rows the
// step itself deleted still name their track.
//
// Pure functions over the given records; nothing here fails: a track that
// cannot be resolved is 0, which no track-limited role holds.
#pragma once

#include "core/base/Types.h"
#include "core/edit/History.h"

namespace vx {

struct Document;

// Areas of change, one bit each.
enum : u32 {
    kAreaNotes = 1,        // notes, chord symbols, rhythm cells, slurs, clefs
    kAreaArrangement = 2,  // tracks, voices, clips and every table without its own area
    kAreaMix = 4,          // mix settings, automation, patch graph, sends, buses, master, layers
    kAreaScore = 8,        // score style, presentations, song info
    kAreaPractice = 16,    // playlists and their steps
    kAreaView = 32,        // reading: no change belongs to it
    kAreaAll = 63,
    // Changes in these areas can be limited to a list of tracks.
    kAreasTrackBound = kAreaNotes | kAreaArrangement | kAreaMix,
};

// A session role.
enum Role : u8 {
    kRoleCanEdit = 0,
    kRolePlayer = 1,
    kRoleStudent = 2,
    kRoleCanView = 3,
    kRoleCustom = 4,
};
constexpr u32 kRoleCount = 5;

constexpr u32 kMaxPermittedTracks = 8;

struct Permissions {
    u32 areas;         // the area bits the role may change
    u8 role;           // the Role this record was made for
    u8 ownTracksOnly;  // track-bound changes only on `tracks`
    u8 trackCount;     // valid entries of `tracks`, at most 8
    u8 reserved;
    u32 tracks[kMaxPermittedTracks];

    // Whether a change in `area` on track `track` (0: none) is allowed.
    bool may(u32 area, u32 track) const;
};

// The areas each role may change, by role number.
extern const u32 kPresetAreas[kRoleCount];

// The record of a role with no tracks listed (the application fills a player's
// tracks in); a role number of 5 or more gives role 0's record.
Permissions permissionsFor(Role role);
// The role's label as the session shows it ("Can Edit", "Player", ...); "" for
// a number of 5 or more.
const char* roleLabel(Role role);
// The role may read but change nothing (areas 0 or only the view bit).
bool readsOnly(const Permissions& permissions);
// The area and track (0 when it belongs to none) of one diff of `step`.
void areaOfDiff(const Document& doc, const Transaction& step, const Diff& diff, u32* area, u32* track);
// Whether every diff of `step` is allowed. On refusal the area and track of the
// first refused diff go to `area` and `track`, each when not null.
bool permits(const Permissions& permissions, const Document& doc, const Transaction& step, u32* area,
             u32* track);

}  // namespace vx
