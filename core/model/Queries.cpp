/*
 * Answers questions about a document's stored rows without changing the rows themselves: rows by
 * id, gains and song-wide settings, how far the song reaches, the steps of a playlist and the
 * drums on a track's lanes. The lookups by id carry much of the rest: a placement leads to its
 * content for its length, and an automation instance to its content for the lane. A playlist step
 * at the last marker takes its end from contentEnd, which walks the placements. What cannot be
 * found comes back as null, 0, -1 or a built-in default. A lookup by id may bring the table's row
 * index up to date, so even a const call can write to rowIndexes.
 */
#include "core/base/TextScan.h"
#include "core/model/Queries.h"

#include <utility>

#include "core/model/Document.h"

namespace vx {
namespace {

constexpr u32 kLayerTrackSlots = 32;
// The size of a layer's name field. A stored name may fill it without a NUL, so a comparison has
// to stop at this bound.
constexpr u32 kLayerNameBytes = 32;
constexpr u32 kNoMasterVolume = 100;
constexpr u8 kLanePicture = 2;
constexpr u8 kSmartWholeSong = 1;
constexpr u32 kSettingsKey = 1;


// ceil(a / b) for a >= 0 and b > 0, without overflow.
u64 ceilDiv(u64 a, u64 b) { return a / b + (a % b != 0); }

}  // namespace

// --- Rows by id ---------------------------------------------------------------------

// Every table finds its rows through its index, as rowIndex does; the typed
// array is at hand here, so the search starts without asking the table
// descriptor for it (loaders look up a clip and its track several times per
// note).
#define VX_ROW_BY_ID(Type, name, array, table)                                                    \
    Type* Document::name(u32 id) { return const_cast<Type*>(std::as_const(*this).name(id)); }    \
    const Type* Document::name(u32 id) const {                                                    \
        RowSpan rows = {reinterpret_cast<const u8*>(array.items), u32(sizeof(Type)), array.count}; \
        i32 i = findRow(&rowIndexes[table], alloc, rows, id);                                     \
        return i < 0 ? nullptr : &array.items[i];                                                 \
    }

// The pointers returned lead into the table's own array, so they hold only until that array moves
// or its rows shift. The key searched for is the first u32 of each record.
VX_ROW_BY_ID(Track, track, tracks, kTableTracks)
VX_ROW_BY_ID(Voice, voice, voices, kTableVoices)
VX_ROW_BY_ID(DocContent, content, contents, kTableContents)
VX_ROW_BY_ID(ClipInstance, instance, instances, kTableInstances)
VX_ROW_BY_ID(MediaTrack, mediaTrack, mediaTracks, kTableMediaTracks)
VX_ROW_BY_ID(AutomationLane, automationLane, automationLanes, kTableAutomation)
VX_ROW_BY_ID(Marker, marker, markers, kTableMarkers)
VX_ROW_BY_ID(Presentation, presentation, presentations, kTablePresentations)
VX_ROW_BY_ID(Playlist, playlist, playlists, kTablePlaylists)
VX_ROW_BY_ID(PlaylistStep, playlistStep, playlistSteps, kTablePlaylistSteps)
VX_ROW_BY_ID(Take, take, takes, kTableTakes)
VX_ROW_BY_ID(SmartPart, smartPart, smartParts, kTableSmartParts)
VX_ROW_BY_ID(RhythmCell, rhythmCell, rhythmCells, kTableRhythmCells)
VX_ROW_BY_ID(Slur, slur, slurs, kTableSlurs)
VX_ROW_BY_ID(ClefRow, clefRow, clefRows, kTableClefRows)
VX_ROW_BY_ID(ReadBar, readBar, readBars, kTableReadBars)
VX_ROW_BY_ID(IgnoreZone, ignoreZone, ignoreZones, kTableIgnoreZones)
VX_ROW_BY_ID(Layer, layer, layers, kTableLayers)
VX_ROW_BY_ID(DocAutoContent, autoContent, autoContents, kTableAutoContents)
VX_ROW_BY_ID(AutoInstance, autoInstance, autoInstances, kTableAutoInstances)

#undef VX_ROW_BY_ID

const MediaWarp* Document::warpOf(u32 laneId) const {
    // Warps have no index here, so they are walked; the first one for the lane counts.
    for (const MediaWarp& w : warps)
        if (w.laneId == laneId) return &w;
    return nullptr;
}

// --- Layers ---------------------------------------------------------------------------

const Layer* Document::layerNamed(const char* name) const {
    if (!name) return nullptr;
    for (const Layer& layer : layers) {
        bool same = true;
        // Compared byte by byte without regard to ASCII case, so "Verse" finds "verse". The walk
        // ends at the shared NUL or at the end of the field.
        for (u32 i = 0; i < kLayerNameBytes; ++i) {
            u8 a = u8(lowerAscii(name[i]));
            u8 b = u8(lowerAscii(layer.name[i]));
            if (a != b) {
                same = false;
                break;
            }
            // The two bytes were just found equal, so a zero here means both names end together.
            if (a == 0) break;
        }
        if (same) return &layer;
    }
    return nullptr;
}

f32 layerGain(const Layer& layer, u32 trackId) {
    // Clamped to the slots there are, so a row whose count is too large is not read past its
    // arrays.
    u32 n = layer.trackCount < kLayerTrackSlots ? layer.trackCount : kLayerTrackSlots;
    for (u32 i = 0; i < n; ++i)
        if (layer.tracks[i] == trackId) return f32(layer.gains[i]) / 1000.0f;
    return 0.0f;
}

// --- Song-wide settings -----------------------------------------------------------------

i32 Document::chordsTrackIndex() const {
    // The answer is a position in the table, not a track id, and holds only until tracks are
    // inserted, removed or moved.
    for (u32 i = 0; i < tracks.count; ++i)
        if (tracks.items[i].kind == kKindChords) return i32(i);
    return -1;
}

bool Document::hasSongId() const {
    // An id of nothing but zero bytes counts as no id.
    for (u8 b : songId.bytes)
        if (b) return true;
    return false;
}

// The number of lanes apart from the picture lane, which is looked for in the last place only: of
// 3 lanes with the flag on the last, 2 are counted.
u32 Document::mediaLanes() const {
    u32 n = mediaTracks.count;
    return n > 0 && (mediaTracks.items[n - 1].flags & kLanePicture) ? n - 1 : n;
}

u32 Document::pictureMedia() const {
    u32 n = mediaTracks.count;
    // This is the lane's own id, not its mediaId; mediaLaneRule compares it with the key of the
    // row being written.
    return n > 0 && (mediaTracks.items[n - 1].flags & kLanePicture) ? mediaTracks.items[n - 1].id : 0;
}

u32 Document::laneOfAutoInstance(const AutoInstance& instance) const {
    const DocAutoContent* c = autoContent(instance.contentId);
    return c ? c->laneId : 0;
}

// The result is not null in either case: it is the song's own row or the one shared default, which
// does not belong to the document.
const ScoreStyle* Document::scoreStyle() const {
    for (const ScoreStyle& style : scoreStyles)
        if (style.key == kSettingsKey) return &style;
    // A function-local static is made once, safely across threads.
    static const ScoreStyle kBuiltIn = defaultScoreStyle();
    return &kBuiltIn;
}

u32 Document::masterVolume() const {
    for (const MasterRow& row : masterRows)
        if (row.key == kSettingsKey) return row.volume;
    return kNoMasterVolume;
}

const SmartPart* Document::smartTrack(u32 trackId) const {
    // The first match is enough, because isSmartPartValid refuses a second whole-song part on the
    // same track.
    for (const SmartPart& part : smartParts)
        if (part.track == trackId && (part.flags & kSmartWholeSong)) return &part;
    return nullptr;
}

// --- Placements -------------------------------------------------------------------------

i64 Document::spanOf(const ClipInstance& instance) const {
    // A span of 0 means the placement lasts as long as its content; a missing content then gives
    // 0.
    if (instance.span > 0) return instance.span;
    const DocContent* c = content(instance.contentId);
    return c ? c->length : 0;
}

i64 Document::contentEnd() const {
    i64 end = 0;
    for (const ClipInstance& inst : instances) {
        const DocContent* c = content(inst.contentId);
        if (!c) continue;
        i64 span = inst.span > 0 ? inst.span : c->length;
        // Held at the top of i64 instead of overflowing. The subtraction itself needs a start of 0
        // or more, which instanceRule demands.
        i64 e = span > INT64_MAX - inst.start ? INT64_MAX : inst.start + span;
        if (e > end) end = e;
    }
    return end;
}

// Counts the passes of a content in one voice that begin before `tick`. With length 480, start 0
// and span 1200, passes begin at 0, 480 and 960: tick 1000 gives 3, while tick 960 gives 2, as a
// pass beginning at the tick itself is left out.
u32 Document::passOf(u32 voiceId, u32 contentId, i64 tick) const {
    const DocContent* c = content(contentId);
    // Also keeps the divisions below from dividing by zero.
    if (!c || c->length <= 0) return 0;
    u64 length = u64(c->length);
    u64 total = 0;
    for (const ClipInstance& inst : instances) {
        // Skipping placements that start at or after the tick keeps the unsigned subtraction below
        // from wrapping.
        if (inst.voiceId != voiceId || inst.contentId != contentId || inst.start >= tick) continue;
        // Passes begin every `length` ticks from the start while they lie within
        // the span; counted, not walked, and no placement counts more passes
        // than any walk over them would visit.
        u64 passes = inst.span > 0 ? ceilDiv(u64(inst.span), length) : 1;
        u64 before = ceilDiv(u64(tick) - u64(inst.start), length);
        if (before < passes) passes = before;
        if (passes > kMaxPlacementPasses) passes = kMaxPlacementPasses;
        total += passes;
    }
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(total);
}

f64 Document::recordingsEndSeconds() const {
    f64 latest = 0;
    bool found = false;
    for (const MediaTrack& lane : mediaTracks) {
        MediaFacts facts;
        if (!mediaFacts(lane.mediaId, &facts)) continue;
        // A picture counts only when it lasts some time; a still one has no end to offer.
        if (!facts.audible && !(facts.picture && facts.seconds > 0)) continue;
        const MediaWarp* warp = warpOf(lane.id);
        // With warp points the media's last second is mapped through the warp, and lane.start is
        // not added on this path.
        f64 end = warp && warp->points.count > 0
                      ? warpTimelineAt(warp->points.items, warp->points.count, warp->startRate, warp->endRate,
                                       facts.seconds)
                      : lane.start + facts.seconds;
        // The flag lets the first end count even when it is below 0; with no lane that counts, the
        // answer is 0.
        if (!found || end > latest) latest = end;
        found = true;
    }
    return latest;
}

// --- Playlists --------------------------------------------------------------------------

u32 Document::stepsOf(u32 playlistId, const PlaylistStep** out, u32 n) const {
    // Returns the number of all steps of the playlist, while at most n are written. With n 0
    // nothing is written to `out`, so such a call only counts.
    u32 total = 0;
    u32 written = 0;
    for (const PlaylistStep& step : playlistSteps) {
        if (step.playlistId != playlistId) continue;
        if (written < n) out[written++] = &step;
        ++total;
    }
    // Insertion sort of the steps written, by order and then by id, so steps of equal order still
    // come out in one fixed sequence.
    for (u32 i = 1; i < written; ++i) {
        const PlaylistStep* s = out[i];
        u32 j = i;
        while (j > 0 && (out[j - 1]->order > s->order || (out[j - 1]->order == s->order && out[j - 1]->id > s->id))) {
            out[j] = out[j - 1];
            --j;
        }
        out[j] = s;
    }
    return total;
}

bool Document::stepRange(const PlaylistStep& step, i64* start, i64* end) const {
    *start = step.start;
    *end = step.end;
    // A marker overrides the stored ticks; when no marker has that id, the step's own start and
    // end stay in force.
    if (step.marker) {
        for (u32 i = 0; i < markers.count; ++i) {
            const Marker& m = markers.items[i];
            if (m.id != step.marker) continue;
            *start = m.tick;
            // A section ends where the next row's marker stands, which relies on the markers being
            // kept in tick order.
            if (i + 1 < markers.count) {
                *end = markers.items[i + 1].tick;
            } else {
                // The last section lasts to the end of the song, rounded up to a
                // bar; a marker at or past the clips' end keeps its own bar.
                i64 e = contentEnd();
                if (m.tick >= e) e = m.tick + meter.barLength(meter.barAt(m.tick));
                *end = meter.barRoundUp(e);
            }
            break;
        }
    }
    // Both outputs are written even when the answer is false, as for two markers on one tick,
    // whose range is empty.
    return 0 <= *start && *start < *end;
}

// --- Drum lanes -------------------------------------------------------------------------

namespace {

bool isLane(const Track& track, u32 lane) { return lane < kDrumLaneCount && lane < track.rowCount; }

}  // namespace

const DrumElement* Document::drumElement(const Track& track, u32 lane) {
    if (track.kind != kKindDrums || !isLane(track, lane)) return nullptr;
    return drumElementDef(track.laneElements[lane]);
}

i32 Document::laneOf(const Track& track, u32 element) {
    // Lanes past the lane count are zero, which would read as the crash.
    if (track.kind != kKindDrums) return -1;
    // Two bounds apply: the array's size and the lanes the track really has.
    for (u32 j = 0; j < kDrumLaneCount && j < track.rowCount; ++j)
        if (track.laneElements[j] == element) return i32(j);
    return -1;
}

// Carries a technique from one lane to another by its kind, since the same kind may have a
// different number on each drum. -1 means otherLane holds no known drum; 0, the first technique,
// stands in when the technique has no counterpart there.
i32 Document::drumTechniqueOnRow(const Track& track, u32 lane, i32 technique, u32 otherLane) {
    if (track.kind != kKindDrums || !isLane(track, otherLane)) return -1;
    const DrumElement* other = drumElementDef(track.laneElements[otherLane]);
    if (!other) return -1;
    if (technique < 0 || !isLane(track, lane)) return 0;
    const DrumElement* own = drumElementDef(track.laneElements[lane]);
    if (!own || technique >= own->techniqueCount) return 0;
    u8 kind = own->techniques[technique].kind;
    for (u32 k = 0; k < other->techniqueCount; ++k)
        if (other->techniques[k].kind == kind) return i32(k);
    return 0;
}

}  // namespace vx
