/*
 * Flattens a document into a playback snapshot, with song positions turned from ticks into
 * seconds. buildSnapshot runs the passes in order over one shared SnapshotBuild, which holds the
 * document, the options, the snapshot being filled and a scratch list of automation points. Routes
 * come early because clips, mix, MIDI output and automation look tracks up by route index, which
 * equals the track index. Notes are expanded and ordered before MIDI output reads them, and
 * automation is collected, sorted by target and cut into curves.
 */
#include "core/audio/engine/BuildSnapshot.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/engine/NoteShaping.h"
#include "core/audio/engine/SnapshotBuild.h"
#include "core/base/Allocator.h"
#include "core/base/Sort.h"
#include "core/model/Drums.h"
#include "core/model/Lanes.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "core/model/Queries.h"

namespace vx {

namespace {

// The passes of one placement a build plays; the span's pass field is 16 bits.
constexpr u64 kMaxPasses = 65535;

f32 levelGain(u8 level) { return drumMixGain(level); }

// Gain of a clip's gain in tenths of a dB.
f64 clipGain(i16 tenths) { return tenths == 0 ? 1.0 : plainPow10(f64(tenths) / 200.0); }

// The route index of a track: its place in the track table, found through
// the table's row index; -1 when there is no such track.
i32 trackIndexOf(const Document& doc, u32 trackId) { return trackId ? doc.rowIndex(1, trackId, nullptr) : -1; }

// The output's destination index when the track has an output and the options
// can reach it; -1 otherwise.
i32 outputIndex(const SnapshotBuild& b, u32 trackId) {
    // A caller that gives no lookup function has no MIDI destinations, so each track then counts
    // as having no output.
    if (!b.options->destinationIndex) return -1;
    const TrackOutput* out = b.doc->outputOf(trackId);
    if (!out) return -1;
    i32 index = b.options->destinationIndex(out->destination);
    return index < 0 ? -1 : index;
}

// Makes one route per playable recording lane. Lanes without samples are skipped, so a route's
// index need not be its lane's index.
void addRecordings(SnapshotBuild& b) {
    const Document& doc = *b.doc;
    u32 lanes = doc.mediaLanes();
    for (u32 i = 0; i < lanes && i < doc.mediaTracks.count; ++i) {
        const MediaTrack& lane = doc.mediaTracks.items[i];
        const MediaSource* media = doc.media.find(lane.mediaId);
        if (!media || !media->samples || media->frames == 0) continue;
        const MediaWarp* warp = doc.warpOf(lane.id);
        MediaRoute route{};
        route.samples = media->samples;
        route.frames = media->frames;
        route.rate = media->rate;
        // A lane with flag 1 keeps its route at gain 0 instead of being left out.
        route.gain = (lane.flags & 1) ? 0.0f : levelGain(lane.volume);
        route.laneId = lane.id;
        // Taken before the points are pushed, since all lanes share one warp array and this is
        // where the lane's own points begin.
        route.firstWarp = b.snap->warps.count;
        if (warp && warp->points.count > 0) {
            for (const WarpPoint& p : warp->points) b.snap->warps.push(p);
            route.warpCount = warp->points.count;
            route.slopeBefore = warp->startRate;
            route.slopeAfter = warp->endRate;
            route.warped = warp->straight ? 1 : 0;  // 1: the warp maps time one to one
        } else {
            // Without a warp, a single point ties the lane's start to the beginning of the media,
            // with slope 1 on both sides. Each route therefore has at least one point, which the
            // read of the first point below relies on.
            b.snap->warps.push(WarpPoint{lane.start, 0.0});
            route.warpCount = 1;
            route.slopeBefore = route.slopeAfter = 1.0;
            route.warped = 1;
        }
        const WarpPoint& first = b.snap->warps.items[route.firstWarp];
        // The timeline time at which the media would begin: an unwarped lane that starts at 3 s
        // gives 3.
        route.offset = first.timelineSeconds - first.mediaSeconds;
        b.snap->recordings.push(route);
    }
}

void addMaps(SnapshotBuild& b) {
    b.snap->tempo.assign(b.doc->playingTempo());
    for (const MeterEvent& e : b.doc->meter.events) b.snap->meter.set(e.bar, e.numerator, e.denominator, false);
}

// Pushes one route and one live map per track, in track order and without skipping any. Later
// passes index routes with track indices, so leaving a track out here would shift them all.
void addRoutes(SnapshotBuild& b) {
    const Document& doc = *b.doc;
    const SnapshotOptions& o = *b.options;
    bool solo = false;
    for (const Track& t : doc.tracks) solo = solo || (t.flags & kTrackSolo);
    const ProcessorInfo* sourceInfo = processorInfo(kProcessorSource);
    for (u32 i = 0; i < doc.tracks.count; ++i) {
        const Track& t = doc.tracks.items[i];
        TrackRoute* r = b.snap->routes.pushZeroed(1);
        r->trackId = t.id;
        r->channel = channelForTrack(i);
        r->program = t.program;
        // The order of these tests decides who wins. Mute and solo come first; a list of only
        // tracks replaces that result, so a muted track on the list sounds; a solo track in the
        // options replaces it again; and the options' muted tracks silence in any case.
        bool silent = (t.flags & kTrackMuted) || (solo && !(t.flags & kTrackSolo));
        if (o.onlyCount > 0) silent = !idListed(o.onlyTracks, o.onlyCount < 64 ? o.onlyCount : 64, t.id);
        if (o.soloTrack) silent = t.id != o.soloTrack;
        if (idListed(o.mutedTracks, 8, t.id)) silent = true;
        r->silent = silent ? 1 : 0;
        // The bit belongs to the channel and not the track, so a channel shared by several tracks
        // counts as audible when one of them is.
        if (!silent) b.snap->audibleChannels = u16(b.snap->audibleChannels | 1u << r->channel);
        r->toMidiOut = (o.midiOut && outputIndex(b, t.id) >= 0) ? 1 : 0;
        r->kind = t.kind;
        r->kit = t.kit;
        r->volume = t.volume;
        r->pan = t.pan;
        r->doubled = patchTakes(doc, t.id) == 2 ? 1 : 0;
        r->slot = trackSlot(doc, t, o);
        if (r->slot == kSlotOutside) {
            // 255 stays when the track is not among the eight listed in the options.
            r->program = 255;
            for (u32 k = 0; k < 8; ++k)
                if (o.outsideTracks[k] == t.id) {
                    r->program = o.outsidePrograms[k];
                    break;
                }
        }
        std::memcpy(r->laneMix, t.mix, sizeof r->laneMix);
        const PatchNode* source = firstNode(doc, t.id, kProcessorSource);
        for (u32 p = 0; p < kSourceParamCount; ++p) {
            // A track without a source node takes the defaults of that processor. Parameters past
            // the end of its list stay at the zero the route was pushed with.
            if (source) r->sourceParams[p] = source->params[p];
            else if (sourceInfo && p < sourceInfo->paramCount) r->sourceParams[p] = sourceInfo->params[p].defaultValue;
        }
        // The width and attack parameters are percentages already.
        r->width = u8(std::lround(std::fmin(std::fmax(r->sourceParams[kParamWidth], 0.0f), 255.0f)));
        r->attack = u8(std::lround(std::fmin(std::fmax(r->sourceParams[kParamAttack], 0.0f), 255.0f)));
        LiveMap* live = b.snap->liveMaps.pushZeroed(1);
        buildLiveMap(doc, i, live);
    }
    // Counted after all routes exist, because a route can only be marked as shared once the later
    // tracks on its channel are known.
    u32 onChannel[16] = {};
    for (const TrackRoute& r : b.snap->routes)
        if (r.channel < 16) ++onChannel[r.channel];
    for (TrackRoute& r : b.snap->routes) r.shared = r.channel < 16 && onChannel[r.channel] > 1 ? 1 : 0;
}

// Writes one region for each pass of a looped audio clip. It copies the channel from the track's
// route and leaves out silent tracks and those sent to MIDI, so addRoutes must have run.
void addAudioClips(SnapshotBuild& b) {
    const Document& doc = *b.doc;
    for (const ClipInstance& inst : doc.instances) {
        if (inst.flags & 1) continue;
        const DocContent* content = doc.content(inst.contentId);
        const Voice* voice = doc.voice(inst.voiceId);
        if (!content || !voice || content->source == 0 || content->length <= 0) continue;
        i32 ri = trackIndexOf(doc, voice->trackId);
        if (ri < 0) continue;
        const Track& track = doc.tracks.items[ri];
        const TrackRoute& route = b.snap->routes.items[ri];
        if (track.kind != kKindAudio || route.silent || route.toMidiOut) continue;
        const MediaSource* media = doc.media.find(content->source);
        if (!media || !media->samples || media->frames == 0) continue;
        i64 length = content->length;
        // A placement without a span of its own plays its content once.
        i64 span = inst.span > 0 ? inst.span : length;
        const ClipMods& mods = content->mods;
        // Rounds up, so a part pass counts: a span of 2400 over a length of 960 gives 3359 / 960 =
        // 3 passes.
        u64 passes = (u64(span) + u64(length) - 1) / u64(length);
        if (passes > kMaxPasses) passes = kMaxPasses;
        for (u64 p = 0; p < passes; ++p) {
            i64 s = inst.start + i64(p) * length;
            // The last pass stops at the span. In the same example the passes cover 0 to 960, 960
            // to 1920 and 1920 to 2400.
            i64 e = inst.start + (i64(p + 1) * length < span ? i64(p + 1) * length : span);
            AudioRegion region{};
            region.samples = media->samples;
            region.frames = media->frames;
            region.rate = media->rate;
            region.start = b.seconds(f64(s));
            region.end = b.seconds(f64(e));
            // Also drops a region whose ends fall on the same second after conversion, which would
            // have nothing to play.
            if (!(region.start < region.end)) continue;
            region.sourceStart = content->offset;
            region.gain = f32(clipGain(mods.gain));
            // Fades are stored in ticks and converted at their own place in the song, so a tempo
            // change inside the fade is taken into account.
            region.fadeIn = mods.fadeIn > 0 ? b.seconds(f64(s + mods.fadeIn)) - region.start : 0.0;
            // Measured back from the full length of the pass and not from its cut end. With length
            // 960 and a fade of 240, a pass cut at 480 ends before the fade would begin at 720;
            // the result is negative and the player falls back to its minimum fade.
            region.fadeOut = mods.fadeOut > 0 ? region.end - b.seconds(f64(s + length - mods.fadeOut)) : 0.0;
            region.channel = route.channel;
            b.snap->clips.push(region);
        }
    }
}

// Fills the layer, bus and send tables up to their fixed sizes of 8, 8 and 128; entries beyond
// these are dropped. Layer gains are looked up per route, so the routes must be there.
void addMix(SnapshotBuild& b) {
    const Document& doc = *b.doc;
    PlaybackSnapshot* s = b.snap;
    s->masterGain = levelGain(u8(doc.masterVolume() > 255 ? 255 : doc.masterVolume()));
    for (u32 l = 0; l < doc.layers.count && s->layerCount < 8; ++l) {
        const Layer& layer = doc.layers.items[l];
        LayerMix& mix = s->layers[s->layerCount++];
        mix.layerId = layer.id;
        mix.rampTime = f32(f64(layer.fade) / 1000.0);
        for (u32 i = 0; i < s->routes.count; ++i) {
            const TrackRoute& r = s->routes.items[i];
            f32 g = layerGain(layer, r.trackId);
            // Where several tracks share a channel, the largest of their gains in the layer
            // applies to all of them.
            if (g > mix.gains[r.channel]) mix.gains[r.channel] = g;
        }
    }
    for (u32 i = 0; i < doc.buses.count && s->busCount < 8; ++i) {
        const Bus& bus = doc.buses.items[i];
        BusMix& mix = s->buses[s->busCount++];
        mix.busId = bus.id;
        mix.gain = (bus.flags & 1) ? 0.0f : levelGain(bus.volume);
        mix.pan = f32(bus.pan) / 64.0f;
    }
    for (const Send& send : doc.sends) {
        if (s->sendCount >= 128) break;
        i32 ti = trackIndexOf(doc, send.trackId);
        if (ti < 0) continue;
        u32 bus = 0;
        while (bus < s->busCount && s->buses[bus].busId != send.busId) ++bus;
        // No match means that the bus does not exist or was beyond the eight taken above, and the
        // send is left out.
        if (bus == s->busCount) continue;
        u8 channel = channelForTrack(u32(ti));
        // Tracks from the fifteenth on share the last channel: only the first
        // of them carries sends.
        if (ti > 0 && channelForTrack(u32(ti - 1)) == channel) continue;
        SendMix& mix = s->sends[s->sendCount++];
        mix.channel = channel;
        mix.bus = u8(bus);
        mix.gain = levelGain(send.level);
        s->sendChannels = u16(s->sendChannels | (1u << channel));
    }
}

// Turns the finished spans into notes for external MIDI, then lists each channel to set up. The
// channel list comes last because it needs the channels the notes used.
void addMidiOutputs(SnapshotBuild& b) {
    const Document& doc = *b.doc;
    PlaybackSnapshot* s = b.snap;
    // Per route: its destination index (-1: no output), whether each string
    // has a channel, and the channels its notes used.
    struct Out {
        i32 dest;
        u8 firstChannel;
        u8 perString;
        u16 used;
    };
    Array<Out> outs;
    outs.init(b.alloc);
    outs.pushZeroed(s->routes.count);
    for (u32 ri = 0; ri < s->routes.count; ++ri) {
        const TrackRoute& route = s->routes.items[ri];
        Out& o = outs.items[ri];
        o.dest = route.silent ? -1 : outputIndex(b, route.trackId);
        if (o.dest < 0) continue;
        const TrackOutput* out = doc.outputOf(route.trackId);
        // The document counts channels from 1, the snapshot from 0.
        o.firstChannel = u8(out->channel - 1);
        o.perString = out->perString && route.kind == kRouteFretted;
        // The first channel counts as used from the start, so a track without notes still gets its
        // channel set up.
        o.used = u16(1u << o.firstChannel);
    }
    for (const Span& span : s->spans) {
        Out& o = outs.items[span.route];
        if (o.dest < 0 || !(span.start < span.end)) continue;
        OutNote n{};
        n.start = span.start;
        n.end = span.end;
        n.destination = u16(o.dest);
        u32 channel = o.firstChannel;
        if (o.perString && span.string < 16) channel += span.string;
        // Strings that would run past the last channel share it: first channel 12 and string 5
        // give 17, which becomes 15.
        n.channel = u8(channel > 15 ? 15 : channel);
        o.used = u16(o.used | (1u << n.channel));
        n.pitch = span.pitch;
        // In MIDI a note-on with velocity 0 means note-off, so the lowest value sent is 1.
        n.velocity = span.velocity ? span.velocity : 1;
        n.perNoteBend = o.perString;
        u32 bends = span.bendCount < 16 ? span.bendCount : 16;
        bool any = false;
        // A span whose bends are all zero sends none, which spares the output points that change
        // nothing.
        for (u32 k = 0; k < bends; ++k) any = any || span.bends[k].value != 0.0f;
        if (any) {
            n.firstBend = s->outBends.count;
            n.bendCount = u16(bends);
            for (u32 k = 0; k < bends; ++k) s->outBends.push(BendPoint{span.bends[k].time, span.bends[k].value});
        }
        s->outNotes.push(n);
    }
    for (u32 ri = 0; ri < s->routes.count; ++ri) {
        const Out& o = outs.items[ri];
        if (o.dest < 0) continue;
        const Track& track = doc.tracks.items[ri];
        for (u32 ch = 0; ch < 16; ++ch) {
            if (!(o.used & (1u << ch))) continue;
            bool seen = false;
            for (const OutChannel& oc : s->outChannels) seen = seen || (oc.destination == o.dest && oc.channel == ch);
            if (seen) continue;  // the first track on a channel sets it up
            OutChannel oc{};
            oc.destination = u16(o.dest);
            oc.channel = u8(ch);
            // 255 stands in for a program on drum tracks, whose own program number is not passed
            // on.
            oc.program = track.kind == kKindDrums ? 255 : track.program;
            oc.volume = track.volume > 127 ? 127 : track.volume;
            // Pan runs from -64 to 63 and moves to MIDI's 0 to 127, so the centre 0 becomes 64.
            i32 pan = track.pan < -64 ? -64 : (track.pan > 63 ? 63 : track.pan);
            oc.pan = u8(pan + 64);
            s->outChannels.push(oc);
        }
    }
    outs.release();
    // Spans are sorted by start already and this keeps them so; the sort is
    // stable, so notes of one start stay in span order.
    stableSort(s->outNotes, [](const OutNote& x, const OutNote& y) { return x.start < y.start; });
}

// The curve target of a lane's points; false for a lane of no track the
// snapshot can route.
bool laneKey(const Document& doc, const AutomationLane& lane, KeyedPoint* out) {
    i32 ri = trackIndexOf(doc, lane.trackId);
    // The route is stored in eight bits, so a higher index would wrap round to another track's
    // route.
    if (ri < 0 || ri >= 256) return false;
    *out = KeyedPoint{};
    out->target = CurveTarget{u8(ri), lane.target, lane.number, lane.lane};
    out->targetDetail = lane.node;
    return true;
}

// Release points: one walk over the placements, each finding its lane; a lane
// that releases (flag 4) lets go of its value where each placement ends.
void keyReleasePoints(SnapshotBuild& b) {
    const Document& doc = *b.doc;
    for (const AutoInstance& inst : doc.autoInstances) {
        const AutomationLane* lane = doc.automationLane(doc.laneOfAutoInstance(inst));
        KeyedPoint base;
        if (!lane || !(lane->flags & 4) || !laneKey(doc, *lane, &base)) continue;
        i64 span = doc.autoSpanOf(inst);
        // A placement of no length has no end at which to let go.
        if (span <= 0) continue;
        KeyedPoint* k = b.keyed.push(base);
        k->shape = kShapeRelease;
        k->time = b.seconds(f64(inst.start) + f64(span));
        // The running number records the order in which points were keyed, across both keying
        // passes.
        k->order = b.keyedOrder++;
    }
}

// Every lane's points as placed on the song's timeline.
void keyLanePoints(SnapshotBuild& b) {
    const Document& doc = *b.doc;
    Array<PlacedPoint> placed;
    placed.init(b.alloc);
    for (const AutomationLane& lane : doc.automationLanes) {
        KeyedPoint base;
        if (!laneKey(doc, lane, &base)) continue;
        doc.placedPoints(lane.id, &placed);
        for (const PlacedPoint& pp : placed) {
            EntityRecord rec;
            doc.entities.read(pp.point, &rec);
            // Only a record with this part holds the value, shape and bend read below.
            if (!(rec.mask & kMaskAutomationPoint)) continue;
            KeyedPoint* k = b.keyed.push(base);
            k->time = b.seconds(f64(pp.tick));
            k->value = rec.automationPoint.value;
            k->shape = rec.automationPoint.shape;
            k->tension = rec.automationPoint.bend;
            k->order = b.keyedOrder++;
        }
    }
    placed.release();
}

// A curve on a patch node's parameter takes the parameter's range and kind,
// and its value now.
void takeParamRange(const Document& doc, const KeyedPoint& head, CurveRoute* route) {
    // Without a matching parameter the route keeps its zeroed range. The node's params are indexed
    // by the target number only after processorParam has found that number.
    const PatchNode* n = node(doc, head.targetDetail);
    const ProcessorParam* param = n ? processorParam(n->type, head.target.number) : nullptr;
    if (!param) return;
    route->minimum = param->minimum;
    route->maximum = param->maximum;
    route->stepped = param->whole() ? 1 : 0;
    route->ofSource = n->type == kProcessorSource ? 1 : 0;
    route->current = n->params[head.target.number];
}

// A curve of a track that sends MIDI, sent on the channels its notes use.
void addOutCurve(SnapshotBuild& b, const KeyedPoint& head, const CurveRoute& route, u32 curveIndex) {
    const Document& doc = *b.doc;
    PlaybackSnapshot* s = b.snap;
    const TrackRoute& tr = s->routes.items[head.target.route];
    i32 dest = tr.silent ? -1 : outputIndex(b, tr.trackId);
    if (dest < 0) return;
    const TrackOutput* out = doc.outputOf(tr.trackId);
    const Track& track = doc.tracks.items[head.target.route];
    OutCurve oc{};
    oc.curve = curveIndex;
    oc.destination = u16(dest);
    oc.firstChannel = u8(out->channel - 1);
    // A string track with a channel per string sends its curve on as many channels as it has rows;
    // other tracks use one.
    u32 count = (out->perString && track.kind == kKindStrings) ? track.rowCount : 1;
    if (count < 1) count = 1;
    // Cut at the sixteenth channel: first channel 12 and 6 rows would reach 18, so 4 are kept.
    if (oc.firstChannel + count > 16) count = 16 - oc.firstChannel;
    oc.channelCount = u8(count);
    // One value above 127 marks the whole curve as wide, since it does not fit a seven-bit
    // controller. The scan runs to the end of the point array, so it must happen before another
    // curve adds its points.
    if (head.target.kind == kCurveCc)
        for (u32 k = route.firstPoint; k < s->curvePoints.count; ++k)
            if (s->curvePoints.items[k].value > 127) oc.wide = 1;
    s->outCurves.push(oc);
}

// The curve of the sorted keyed points from `i` on that share its target;
// gives the index past them.
u32 addCurve(SnapshotBuild& b, u32 i) {
    PlaybackSnapshot* s = b.snap;
    const KeyedPoint& head = b.keyed.items[i];
    CurveRoute route{};
    route.target = head.target;
    route.targetDetail = head.targetDetail;
    route.firstPoint = s->curvePoints.count;
    u32 j = i;
    for (; j < b.keyed.count; ++j) {
        const KeyedPoint& k = b.keyed.items[j];
        // The first point is compared with itself and so always matches; each call therefore moves
        // on by at least one point, and the loop in addAutomation ends.
        if (std::memcmp(&k.target, &head.target, sizeof head.target) != 0 || k.targetDetail != head.targetDetail) break;
        CurvePoint p{};
        p.time = k.time;
        p.value = k.value;
        p.shape = k.shape;
        p.tension = k.tension;
        // A release keeps the value before it, so a curve read up to it
        // does not fall towards zero.
        if (k.shape == kShapeRelease && j > i) p.value = s->curvePoints.items[s->curvePoints.count - 1].value;
        s->curvePoints.push(p);
    }
    route.pointCount = j - i;
    // Has to come before the push below, which stores a copy of the route.
    if (head.target.kind == kCurveNode) takeParamRange(*b.doc, head, &route);
    u32 curveIndex = s->curves.count;
    s->curves.push(route);
    // Only curve kinds numbered below the lane volume go out as MIDI; the others stay inside the
    // snapshot.
    if (b.options->midiOut && head.target.kind < kCurveLaneVolume && head.target.route < s->routes.count)
        addOutCurve(b, head, route, curveIndex);
    return j;
}

void addAutomation(SnapshotBuild& b) {
    // Releases are keyed first and get the lower order numbers, so where one placement ends on the
    // tick at which the next begins, the release is numbered ahead of the new point.
    keyReleasePoints(b);
    keyLanePoints(b);
    // addCurve takes a run of neighbours with one target, so points of the same target must stand
    // together before the loop below.
    stableSort(b.keyed, [](const KeyedPoint& x, const KeyedPoint& y) { return compareKeyed(x, y) < 0; });
    u32 i = 0;
    while (i < b.keyed.count) i = addCurve(b, i);
}

// Sets the loop, the end of the song and, for live playback, the steps of the active playlist.
// Offline builds run straight through, with neither loop nor playlist.
void addLoopEndPlaylist(SnapshotBuild& b) {
    const Document& doc = *b.doc;
    const SnapshotOptions& o = *b.options;
    PlaybackSnapshot* s = b.snap;
    s->loopStart = b.seconds(f64(doc.loop.start));
    s->loopEnd = b.seconds(f64(doc.loop.end));
    s->loopOn = (doc.loop.enabled && doc.loop.start < doc.loop.end && !o.offline) ? 1 : 0;
    s->skipMaster = o.skipMaster;
    i64 endTick = doc.contentEnd();
    // The loop's end can extend the song even while the loop is switched off.
    if (doc.loop.end > doc.loop.start && doc.loop.end > endTick) endTick = doc.loop.end;
    s->end = b.seconds(f64(endTick));
    if (!o.noMedia) {
        f64 recorded = doc.recordingsEndSeconds();
        if (recorded > s->end) s->end = recorded;
    }
    // An end given in the options overrides everything above, even when it is earlier than the
    // content.
    if (o.endSeconds > 0) s->end = o.endSeconds;
    if (o.offline || doc.activePlaylist == 0) return;
    const Playlist* list = doc.playlist(doc.activePlaylist);
    if (!list) return;
    s->playlistLoops = (list->flags & 1) ? 1 : 0;
    // The 64 steps that play first: the model sorts what it hands out, so a
    // longer playlist is read whole into scratch before it is cut.
    const PlaylistStep* first[64];
    const PlaylistStep** steps = first;
    Array<const PlaylistStep*> all;
    all.init(b.alloc);
    u32 total = doc.stepsOf(list->id, first, 64);
    if (total > 64) {
        all.pushZeroed(total);
        doc.stepsOf(list->id, all.items, total);
        steps = all.items;
    }
    u32 n = total < 64 ? total : 64;
    for (u32 i = 0; i < n; ++i) {
        i64 from = 0, to = 0;
        // A step without a range takes no slot, so stepCount can end up lower than n.
        if (!doc.stepRange(*steps[i], &from, &to)) continue;
        StepRange& r = s->steps[s->stepCount++];
        r.start = b.seconds(f64(from));
        r.end = b.seconds(f64(to));
        // Speed is stored in thousandths: 1250 plays at 1.25.
        r.rate = f64(steps[i]->speed) / 1000.0;
        r.repeats = steps[i]->repeats;
        r.flags = steps[i]->flags;
        for (u32 k = 0; k < 4; ++k) {
            i32 ti = trackIndexOf(doc, steps[i]->muted[k]);
            // Each muted track sets the bit of its index, so the 64-bit mask can hold only the
            // first 64 tracks.
            if (steps[i]->muted[k] != 0 && ti >= 0 && ti < 64) r.tracks |= u64(1) << ti;
        }
    }
    all.release();
}

}  // namespace

// Hashes a seed into a number from 0 up to but not including 1; the same seed gives the same
// number, so a rebuild repeats its choices.
f64 splitmixUnit(u64 seed) {
    u64 z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // Joins SplitMix64's last mixing step to the cut to 53 bits: (z ^ (z >> 31)) >> 11 equals (z
    // >> 11) ^ (z >> 42). 53 bits is what an f64 holds exactly.
    z = (z >> 11) ^ (z >> 42);
    return f64(z & ((u64(1) << 53) - 1)) * 0x1p-53;
}

// Gives null when the snapshot cannot be created. A null document yields a snapshot with master
// gain 1 and none of the passes run, and null options mean the defaults.
PlaybackSnapshot* buildSnapshot(Document* doc, Allocator* alloc, u64 generation, const SnapshotOptions* options) {
    static const SnapshotOptions kNone{};
    PlaybackSnapshot* snap = createSnapshot(alloc);
    if (!snap) return nullptr;
    snap->generation = generation;
    snap->masterGain = 1.0f;
    if (!doc) return snap;
    SnapshotBuild b{};
    b.doc = doc;
    b.options = options ? options : &kNone;
    b.snap = snap;
    // Scratch arrays use the snapshot's own allocator; the passes that init one release it before
    // they return, and the keyed list is released at the end.
    b.alloc = snap->allocator;
    b.keyed.init(b.alloc);
    if (!b.options->noMedia) addRecordings(b);
    addMaps(b);
    addRoutes(b);
    if (!b.options->noMedia) addAudioClips(b);
    addMix(b);
    expandClipNotes(b);
    expandSmartParts(b);
    passOverSpans(b);
    orderAndLink(b);
    // Placed after the spans are ordered, since its notes follow span order, and ahead of fretMute
    // and fretNoise, so it reads the spans as they stand before those two run.
    if (b.options->midiOut) addMidiOutputs(b);
    fretMute(b);
    fretNoise(b);
    // The index is built from the spans, so it waits until the last pass that works on them is
    // done.
    buildSpanIndex(snap);
    addAutomation(b);
    addLoopEndPlaylist(b);
    snap->transpose = b.options->transpose;
    b.keyed.release();
    return snap;
}

}  // namespace vx
