// "recordings", "automation", "markers", "buses", "sends", "patches" and
// "inserts": the recording lanes with their media records, automation lanes
// with their clips, points and placements, markers, mix buses and sends, and
// every channel's sound graph.
//
// Items that hang on a track this version could not load (a whole-kept track)
// are kept whole for "sends", "automation", "patches" and "inserts" and go
// back at the end of their list; unread members of markers, buses and sends go
// back just before their item's object closes.
//
// Index:
//   --- Helpers
//   --- Recordings
//   --- Automation
//   --- Markers
//   --- Buses and sends
//   --- Patches and inserts
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/TextScan.h"
#include "core/io/song/FieldTable.h"
#include "core/io/song/PatchJson.h"
#include "core/io/song/SongJson.h"
#include "core/model/Automation.h"
#include "core/model/Markers.h"
#include "core/model/Patch.h"
#include "core/model/PatchBuild.h"
#include "core/model/Processors.h"

namespace vx {
namespace {

// --- Helpers ----------------------------------------------------------------------------

// MediaTrack::flags.
constexpr u8 kLaneMuted = 1;
// The flags are single bits joined with "or", so a muted picture lane holds 3.
constexpr u8 kLanePicture = 2;

constexpr const char kVideoPrefix[] = "youtube:";
// sizeof counts the closing NUL, so one is taken off: the prefix is 8 characters long, and path +
// 8 is where the video's own text begins.
constexpr u32 kVideoPrefixLength = sizeof kVideoPrefix - 1;
// A recording may start at most this many seconds before or after the song.
constexpr f64 kMaxRecordingStart = 1000000.0;
// One byte of the field is left for the NUL that ends the text.
constexpr u32 kAtBytes = sizeof MediaSource::at - 1;

// Automation point shapes by name; a shape past the table is written "hold".
constexpr const char* kShapeKeys[] = {"hold", "linear", "curve", "s"};
// A shape no lane accepts: what a point with an unknown shape name reads as.
constexpr u8 kShapeUnknown = 4;
// A bend runs from -100 to 100, which fits the i8 it is stored in.
constexpr i64 kMaxBend = 100;
// Point values beyond this are no value of any target.
constexpr f64 kMaxPointValue = 1000000000.0;

// A drum lane number or controller number that no row accepts.
constexpr u8 kNoNumber = 255;
constexpr i64 kMaxController = 127;
// The largest value the u8 field holds. It equals kNoNumber, so a lane of 255 in the file and one
// out of range end up the same.
constexpr i64 kMaxLaneField = 255;

constexpr u32 kMarkerColorBytes = 7;  // "#" and six hexadecimal digits
constexpr u32 kBusNameBytes = 31;
constexpr u32 kMaxBuses = 8;
constexpr i64 kMaxVolume = 127;
// Volumes up to 127 fit a u8 and pans from -64 to 63 fit an i8, so the loaders test these ranges
// on the i64 first and narrow afterwards.
constexpr i64 kMinPan = -64;
constexpr i64 kMaxPan = 63;


// A double beyond float range is infinite as a float; said outright, since a
// plain conversion of such a value is undefined.
f32 asFloat(f64 value) {
    // The limit is the largest finite float. A NaN fails both comparisons and is converted as it
    // is, so it stays a NaN.
    if (value > 3.4028234663852886e38) return INFINITY;
    if (value < -3.4028234663852886e38) return -INFINITY;
    return f32(value);
}

// "youtube:" followed by at least one character.
bool isVideoLink(const char* path) { return startsWith(path, kVideoPrefix) && path[kVideoPrefixLength]; }

// A fixed text field copied out with a NUL after it, so a field filled to its
// last byte still ends.
template <u32 N>
struct FieldText {
    // One byte longer than the field, so the closing NUL has a place even when all N bytes are
    // text.
    char text[N + 1];
    explicit FieldText(const char (&field)[N]) {
        std::memcpy(text, field, N);
        text[N] = 0;
    }
};

// --- Recordings -----------------------------------------------------------------------

// A duration outside 0 to below 1000000 seconds stands for none.
f64 fileDuration(JsonValue* item) {
    // A NaN fails the comparison with 0 and so becomes 0 too. The writer leaves out a duration of
    // 0, which is also what a missing member reads as here.
    f64 seconds = item->num("duration", 0);
    return seconds >= 0 && seconds < kMediaMaxSeconds ? seconds : 0;
}

// --- Automation ---------------------------------------------------------------------

i32 shapeNamed(const char* name) {
    // The result is the name's index in kShapeKeys, which is also the shape's number, since
    // writePoint indexes the same table by shape. -1 means no such name.
    if (!name) return -1;
    for (u32 i = 0; i < 4; ++i)
        if (std::strcmp(kShapeKeys[i], name) == 0) return i32(i);
    return -1;
}

// A clip holds handles to its points, not the points themselves, so each look at a tick reads the
// entity's record.
i64 pointTick(const Document& doc, Handle h) {
    EntityRecord r = emptyRecord();
    doc.entities.read(h, &r);
    return r.automationPoint.tick;
}

// Whether the content has a point at `tick`; its points are sorted by tick.
bool hasPointAt(const Document& doc, const DocAutoContent& content, i64 tick) {
    // A binary search for the first point not before `tick`. With points at 0, 96 and 192 and a
    // tick of 96, mid 1 brings high down to 1, mid 0 brings low up to 1, and point 1 matches.
    u32 low = 0;
    u32 high = content.points.count;
    while (low < high) {
        u32 mid = low + (high - low) / 2;
        if (pointTick(doc, content.points.items[mid]) < tick)
            low = mid + 1;
        else
            high = mid;
    }
    // low equals the count when the clip is empty or all its points lie earlier, so the count is
    // tested before the item is read.
    return low < content.points.count && pointTick(doc, content.points.items[low]) == tick;
}

// Writes one point as [tick, value, shape], with the bend as a fourth item for a curve alone, as
// in [96, 64, "curve", -30]. Loader::point reads the items by position, so their order is part of
// the format.
void writePoint(JsonWriter& w, const Document& doc, Handle h) {
    EntityRecord r = emptyRecord();
    doc.entities.read(h, &r);
    const AutomationPoint& p = r.automationPoint;
    w.beginArray(true);
    w.integer(p.tick);
    w.integer(p.value);
    w.string(kShapeKeys[p.shape <= kShapeS ? u32(p.shape) : u32(kShapeHold)]);
    if (p.shape == kShapeCurve) w.integer(p.bend);
    w.endArray();
}

// Writes a lane with its clips and placements nested inside. The members that narrow down the
// target depend on its kind: a controller number, a node with a parameter, or a drum lane.
void writeLane(JsonWriter& w, const Document& doc, const AutomationLane& lane) {
    w.beginObject(false);
    w.key("id");
    w.integer(lane.id);
    w.key("track");
    w.integer(lane.trackId);
    w.key("target");
    w.string(automationTargetKey(lane.target));
    if (lane.target == kAutomationCc) {
        w.key("number");
        w.integer(lane.number);
    } else if (lane.target == kAutomationNode) {
        w.key("node");
        w.integer(lane.node);
        // The node is looked up for its type, since lane.number is an index into that type's
        // parameters. The file gets the parameter's key instead of the index, and the loader turns
        // it back; with no node or no such parameter the key is empty.
        const PatchNode* n = node(doc, lane.node);
        const ProcessorParam* param = n ? processorParam(n->type, lane.number) : nullptr;
        w.key("param");
        w.string(param && param->key ? param->key : "");
    } else if (isDrumLaneTarget(lane.target)) {
        w.key("lane");
        w.integer(lane.lane);
    }
    // These names have to match the ones Loader::automation reads, where a missing flag counts as
    // false.
    static constexpr FlagMember kLaneFlags[] = {
        {kAutomationWide, "wide"}, {kAutomationCollapsed, "collapsed"}, {kAutomationRelease, "release"}};
    writeFlagMembers(w, lane.flags, kLaneFlags);

    w.key("clips");
    w.beginArray(false);
    // The clips of all lanes share one table, so it is scanned once for each lane and the other
    // lanes' clips are passed over.
    for (const DocAutoContent& c : doc.autoContents) {
        if (c.laneId != lane.id) continue;
        w.beginObject(false);
        w.key("id");
        w.integer(c.id);
        w.key("length");
        w.integer(c.length);
        w.key("points");
        w.beginArray(false);
        for (Handle h : c.points) writePoint(w, doc, h);
        w.endArray();
        w.endObject();
    }
    w.endArray();

    w.key("placements");
    w.beginArray(false);
    for (const AutoInstance& p : doc.autoInstances) {
        // A placement names its clip and not its lane, so the lane has to be found through the
        // document.
        if (doc.laneOfAutoInstance(p) != lane.id) continue;
        w.beginObject(true);
        w.key("id");
        w.integer(p.id);
        w.key("clip");
        w.integer(p.contentId);
        w.key("start");
        w.integer(p.start);
        // A span of 0 is left out, and the loader reads a missing span as 0.
        if (p.span) {
            w.key("span");
            w.integer(p.span);
        }
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

}  // namespace

// --- Recordings -----------------------------------------------------------------------

void writeRecordings(JsonWriter& w, const Document& doc, const char* songFolder) {
    w.key("recordings");
    w.beginArray(false);
    char path[sizeof MediaSource::path];
    for (const MediaTrack& lane : doc.mediaTracks) {
        // A lane may have no media record. It is still written, with an empty name, and each later
        // use of m tests it first.
        const MediaSource* m = doc.media.find(lane.mediaId);
        w.beginObject(false);
        w.key("id");
        w.integer(lane.id);
        w.key("name");
        w.string(m ? m->name : "");
        relativeRecordingPath(m ? m->path : nullptr, songFolder, path, sizeof path);
        w.key("path");
        w.string(path);
        if (m) {
            // The full path when "path" is relative to the song folder; else
            // where the file lay when the song was saved elsewhere, so that a
            // second save in the same folder still says where it lay.
            const char* at = std::strcmp(m->path, path) != 0 ? m->path : m->at;
            // "at" is written when it says something "path" does not. With a full path of
            // /songs/a/take.wav and a "path" of take.wav, "at" is /songs/a/take.wav; when the path
            // was not shortened, m->at is used unless it is empty or the same.
            if (at[0] && std::strcmp(at, path) != 0) {
                w.key("at");
                w.string(at);
            }
        }
        // The picture flag is tested before the kind of media, so a picture lane gets no "youtube"
        // members whatever its record holds.
        if (lane.flags & kLanePicture) {
            w.key("picture");
            w.boolean(true);
            if (m && m->duration > 0) {
                w.key("duration");
                w.number(m->duration);
            }
        } else if (m && m->isVideo()) {
            if (m->duration > 0) {
                w.key("duration");
                w.number(m->duration);
            }
        } else if (m && m->youtube[0]) {
            // This is a recording with a video beside it, not a video link: "path" still names the
            // recording, and the video and its shift in time have members of their own.
            FieldText<sizeof m->youtube> video(m->youtube);
            w.key("youtube");
            w.string(video.text);
            w.key("youtubeShift");
            w.number(m->youtubeShift);
            if (m->duration > 0) {
                w.key("duration");
                w.number(m->duration);
            }
        }
        w.key("start");
        w.number(lane.start);
        w.key("volume");
        w.integer(lane.volume);
        w.key("muted");
        w.boolean((lane.flags & kLaneMuted) != 0);
        w.endObject();
    }
    w.endArray();
}

// Each lane in the file makes one media record and one row that points to it. The media comes in
// one of three kinds: a picture, a video link, or a recording that may have a video beside it.
void Loader::recordings(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        i64 id = item->integer("id", 0);
        i64 volume = item->integer("volume", 100);
        f64 start = item->num("start", 0);
        // The start is tested as "not within the limit" so that a NaN is refused as well. These
        // tests come before any media is added, so a lane refused here leaves no media record
        // behind.
        if (!isFileId(id) || taken(kTableMediaTracks, u32(id)) || !(std::fabs(start) <= kMaxRecordingStart)) {
            skip();
            continue;
        }
        const char* path = item->str("path", "");
        bool picture = item->flag("picture", false);
        const char* name = item->str("name", "");
        u32 mediaId = 0;
        if (picture) {
            // A song holds at most one picture, so the first one in the file wins, and a picture
            // cannot be a video link.
            if (isVideoLink(path) || doc->pictureMedia() != 0) {
                skip();
                continue;
            }
            mediaId = doc->media.addPicture(name, path, fileDuration(item));
            MediaSource* record = mediaId ? doc->media.find(mediaId) : nullptr;
            if (!record) {
                skip();
                continue;
            }
            cutText(record->at, sizeof record->at, item->str("at", ""), kAtBytes, true);
        } else if (isVideoLink(path)) {
            // The prefix is stepped over, so "youtube:abc" adds the video "abc".
            mediaId = doc->media.addYouTube(name, path + kVideoPrefixLength, fileDuration(item));
            if (!mediaId) {
                skip();
                continue;
            }
        } else {
            // The recording is entered by its name and path alone; nothing here opens the file.
            mediaId = doc->media.addPlaceholder(name, path);
            MediaSource* record = mediaId ? doc->media.find(mediaId) : nullptr;
            if (!record) {
                skip();
                continue;
            }
            cutText(record->at, sizeof record->at, item->str("at", ""), kAtBytes, true);
            const char* video = item->str("youtube", "");
            if (video[0] &&
                !doc->media.setYouTubeAlt(mediaId, video, item->num("youtubeShift", 0), fileDuration(item)))
                skip();  // the recording still loads, without its video
        }
        MediaTrack row;
        // Clears the padding and every field not set below, so the row holds no leftover bytes.
        std::memset(&row, 0, sizeof row);
        row.id = u32(id);
        row.mediaId = mediaId;
        row.start = start;
        // A volume out of range falls back to 100 and the lane still loads, so 200 becomes 100. A
        // bus with such a volume is skipped instead.
        row.volume = inRange(volume, 0, kMaxVolume) ? u8(volume) : 100;
        row.flags = u8((item->flag("muted", false) ? kLaneMuted : 0) | (picture ? kLanePicture : 0));
        putRow(kTableMediaTracks, row.id, &row);
    }
}

// --- Automation -------------------------------------------------------------------------

void writeAutomation(JsonWriter& w, const Document& doc) {
    // The list is written even when it is empty, unlike "buses" and "sends".
    w.key("automation");
    w.beginArray(false);
    for (const AutomationLane& lane : doc.automationLanes) writeLane(w, doc, lane);
    writeKeptAll(doc, w, kKeptAutomation);
    w.endArray();
}

// Reads one [tick, value, shape, bend] item and enters it as an entity of the clip. False means
// nothing was written, and the caller counts the point as skipped.
bool Loader::point(JsonValue* item, u32 contentId) {
    if (!isJsonArray(item) || item->count < 3) return false;
    // At least three items are known to be there, so the first three links can be followed.
    // curveItem is null when there is no fourth.
    JsonValue* tickItem = item->child;
    JsonValue* valueItem = tickItem->next;
    JsonValue* shapeItem = valueItem->next;
    JsonValue* curveItem = shapeItem->next;
    i64 tick = wholePart(tickItem, -1);
    // Anything but a number becomes a NaN, which the finiteness test below refuses.
    f64 value = isJsonNumber(valueItem) ? valueItem->number : NAN;
    i32 shape = isJsonString(shapeItem) ? shapeNamed(shapeItem->string) : -1;
    // An unknown shape is not refused here: it goes into the record, and isRecordValid turns it
    // down.
    if (shape < 0) shape = kShapeUnknown;
    i64 bend = 0;
    // A fourth item counts for a curve alone; with any other shape the bend stays 0.
    if (shape == i32(kShapeCurve) && isJsonNumber(curveItem)) {
        bend = wholePart(curveItem, 0);
        // A bend out of range is pulled to the nearest limit, so 250 becomes 100. The cast to i8
        // below relies on this.
        bend = bend < -kMaxBend ? -kMaxBend : bend > kMaxBend ? kMaxBend : bend;
    }
    // The limit lies within i32 range, so the conversion below is defined. It has to be tested
    // first.
    if (!std::isfinite(value) || std::fabs(value) > kMaxPointValue) return false;
    const DocAutoContent* content = doc->autoContent(contentId);
    // Two points of a clip may not share a tick: the first one read stays and the later one is
    // refused.
    if (!content || hasPointAt(*doc, *content, tick)) return false;

    EntityRecord r = emptyRecord();
    // The mask tells which parts of the record are filled in: the point itself and the clip it
    // belongs to.
    r.mask = kMaskAutomationPoint | kMaskPointClip;
    r.automationPoint.tick = tick;
    // The fraction is cut off towards zero, so 63.9 becomes 63 and -0.5 becomes 0.
    r.automationPoint.value = i32(std::trunc(value));
    r.automationPoint.shape = u8(shape);
    r.automationPoint.bend = i8(bend);
    r.pointClip.contentId = contentId;
    // The record is judged before an entity id is reserved, so a refused point uses up no id.
    if (!doc->isRecordValid(r)) return false;
    Handle h = doc->reserveEntityId();
    doc->writeEntity(h, &r, nullptr);
    return true;
}

// Reads each lane from the outside in: the lane's row, then its clips with their points, then the
// placements. Each level needs the one before it, so a refused lane takes its clips and placements
// with it. Tracks and patches have to be loaded by then, since lanes refer to them.
void Loader::automation(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        i64 id = item->integer("id", 0);
        i64 trackId = item->integer("track", 0);
        // A second item with an id already kept is not kept again; it goes on to the ordinary
        // tests below.
        if (isFileId(id) && keptTrack(trackId) && !keptWhole(kKeptAutomation, u32(id))) {
            keepWhole(kKeptAutomation, item, u32(id), u32(trackId));
            continue;
        }
        AutomationRow row;
        std::memset(&row, 0, sizeof row);
        // An unusable id becomes 0. That refuses the lane below, while a track of 0 is left for
        // isAutomationRowValid to judge.
        row.id = isFileId(id) ? u32(id) : 0;
        row.trackId = isFileId(trackId) ? u32(trackId) : 0;
        i32 target = automationTargetByKey(item->str("target", ""));
        i64 number = item->integer("number", 0);
        i64 lane = item->integer("lane", 0);
        // A number out of range must not be narrowed, or 256 would turn into 0, a valid
        // controller. It becomes kNoNumber instead.
        row.number = inRange(number, 0, kMaxController) ? u8(number) : kNoNumber;
        row.lane = inRange(lane, 0, kMaxLaneField) ? u8(lane) : kNoNumber;
        row.flags = u8((item->flag("wide", false) ? u32(kAutomationWide) : 0u) |
                       (item->flag("collapsed", false) ? u32(kAutomationCollapsed) : 0u) |
                       (item->flag("release", false) ? u32(kAutomationRelease) : 0u));
        // For a node target the number is the index of a parameter, found by its key in the node's
        // type. The node must be in the document already; without it the number becomes kNoNumber.
        if (target == i32(kAutomationNode)) {
            i64 nodeId = item->integer("node", 0);
            row.node = isFileId(nodeId) ? u32(nodeId) : 0;
            const PatchNode* n = row.node ? node(*doc, row.node) : nullptr;
            i32 index = n ? processorParamIndex(n->type, item->str("param", "")) : -1;
            // An index of 255 would look like kNoNumber, so usable indexes end at 254.
            row.number = index >= 0 && index < i32(kNoNumber) ? u8(index) : kNoNumber;
            row.lane = 0;
        }
        if (row.id == 0 || taken(kTableAutomation, row.id) || target < 0) {
            skip();
            continue;
        }
        row.target = u8(target);
        if (!doc->isAutomationRowValid(row)) {
            skip();
            continue;
        }
        if (!putRow(kTableAutomation, row.id, &row)) continue;

        JsonValue* clips = item->get("clips");
        // A lane without "clips" may hold its points directly. They are put aside with the lane's
        // id, and what is queued is a pointer into the JSON tree, so the tree must live until the
        // queue has been worked through.
        if (!clips) {
            JsonValue* points = item->get("points");
            if (isJsonArray(points) && points->count > 0) legacyPoints.push(LegacyPoints{row.id, 0, points});
            continue;
        }
        if (!isJsonArray(clips)) continue;
        for (JsonValue* c = clips->child; c; c = c->next) {
            i64 contentId = c->integer("id", 0);
            i64 length = c->integer("length", 0);
            // A clip is at least one tick long; a missing length reads as 0 and refuses the clip.
            if (!isFileId(contentId) || taken(kTableAutoContents, u32(contentId)) ||
                !inRange(length, 1, kMaxFileTicks)) {
                skip();
                continue;
            }
            AutoContent content;
            std::memset(&content, 0, sizeof content);
            content.id = u32(contentId);
            content.laneId = row.id;
            content.length = length;
            if (!putRow(kTableAutoContents, content.id, &content)) continue;
            JsonValue* points = c->get("points");
            if (!isJsonArray(points)) continue;
            // A bad point is skipped alone, and the clip keeps its other points.
            for (JsonValue* p = points->child; p; p = p->next)
                if (!point(p, content.id)) skip();
        }
        // Placements are read after all the lane's clips, because the tests below need each clip's
        // length and its final number of points.
        JsonValue* placements = item->get("placements");
        if (!isJsonArray(placements)) continue;
        for (JsonValue* p = placements->child; p; p = p->next) {
            i64 placementId = p->integer("id", 0);
            i64 clipId = p->integer("clip", 0);
            i64 start = p->integer("start", -1);
            i64 span = p->integer("span", 0);
            // A placement must name a clip of its own lane. A missing start reads as -1 and is out
            // of range.
            const DocAutoContent* content = isFileId(clipId) ? doc->autoContent(u32(clipId)) : nullptr;
            if (!isFileId(placementId) || taken(kTableAutoInstances, u32(placementId)) || !content ||
                content->laneId != row.id || !inRange(start, 0, kMaxFileTicks) || !inRange(span, 0, kMaxFileTicks)) {
                skip();
                continue;
            }
            // Each pass over the clip repeats all its points, so 4 passes over a clip of 25 points
            // count as 100.
            u64 passes = placementPasses(span, content->length);
            u64 points = passes * content->points.count;
            // Two limits apply: one for the passes of a single placement, and one for the points
            // of all placements together. pointsPlaced is carried from lane to lane, and a refused
            // placement adds nothing to it.
            if (passes > kMaxFilePasses || pointsPlaced + points > kMaxPlacedPoints) {
                skip();
                continue;
            }
            pointsPlaced += points;
            AutoInstance instance;
            std::memset(&instance, 0, sizeof instance);
            instance.id = u32(placementId);
            instance.contentId = u32(clipId);
            instance.start = start;
            instance.span = span;
            putRow(kTableAutoInstances, instance.id, &instance);
        }
    }
}

// --- Markers ------------------------------------------------------------------------------

void writeMarkers(JsonWriter& w, const Document& doc) {
    w.key("markers");
    w.beginArray(false);
    for (const Marker& m : doc.markers) {
        w.beginObject(true);
        w.key("id");
        w.integer(m.id);
        w.key("tick");
        w.integer(m.tick);
        FieldText<sizeof m.name> name(m.name);
        w.key("name");
        w.string(name.text);
        FieldText<sizeof m.cue> cue(m.cue);
        if (cue.text[0]) {
            w.key("cue");
            w.string(cue.text);
        }
        // A color of 0 stands for no color and is left out.
        if (m.color) {
            char color[16];
            // The mask keeps the color within six digits, and the zero padding keeps the text at
            // the seven characters markerColor asks for: 0xFF00 is written "#00ff00".
            std::snprintf(color, sizeof color, "#%06x", unsigned(m.color & 0xFFFFFFu));
            w.key("color");
            w.string(color);
        }
        writeKept(doc, w, kKeptMarkers, m.id);
        w.endObject();
    }
    w.endArray();
}

namespace {

// "#" and six hexadecimal digits into `out`; false for anything else.
bool markerColor(const char* text, u32* out) {
    if (std::strlen(text) != kMarkerColorBytes || text[0] != '#') return false;
    u32 color = 0;
    for (u32 i = 1; i < kMarkerColorBytes; ++i) {
        char c = text[i];
        // 16 marks a character that is no hexadecimal digit; both cases of the letters are
        // accepted.
        u32 digit = c >= '0' && c <= '9'   ? u32(c - '0')
                    : c >= 'a' && c <= 'f' ? u32(c - 'a' + 10)
                    : c >= 'A' && c <= 'F' ? u32(c - 'A' + 10)
                                           : 16;
        if (digit > 15) return false;
        // Each digit moves the earlier ones up by four bits. "#ff8000" runs through 15, 255, 4088,
        // 65408 and 1046528 to 16744448, which is 0xFF8000.
        color = color * 16 + digit;
    }
    *out = color;
    return true;
}

}  // namespace

// A marker needs an unused id, a tick of 0 or later that no other marker has, and a name. The
// first marker read at a tick stays.
void Loader::markers(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        i64 id = item->integer("id", 0);
        i64 tick = item->integer("tick", -1);
        const char* name = item->str("name", "");
        const char* colorText = item->str("color", "");
        u32 color = 0;
        // A missing color is fine, but one that cannot be read refuses the whole marker.
        bool ok = isFileId(id) && !taken(kTableMarkers, u32(id)) && tick >= 0 && name[0] &&
                  (colorText[0] == 0 || markerColor(colorText, &color));
        if (ok) {
            // Markers are sorted by tick: the last one not after it is the only
            // one that could share it.
            const Marker* before = doc->sectionAt(tick);
            if (before && before->tick == tick) ok = false;
        }
        if (!ok) {
            skip();
            continue;
        }
        Marker row;
        std::memset(&row, 0, sizeof row);
        row.id = u32(id);
        row.tick = tick;
        row.color = color;
        setMarkerName(&row, name);
        setMarkerCue(&row, item->str("cue", ""));
        // The name is tested again as stored, since what setMarkerName leaves in the row may be
        // empty even though the text was not.
        if (!row.name[0]) {
            skip();
            continue;
        }
        putRow(kTableMarkers, row.id, &row, item);
    }
}

// --- Buses and sends ------------------------------------------------------------------------

void writeBuses(JsonWriter& w, const Document& doc) {
    if (doc.buses.count == 0) return;
    w.key("buses");
    w.beginArray(false);
    for (const Bus& b : doc.buses) {
        w.beginObject(true);
        w.key("id");
        w.integer(b.id);
        FieldText<sizeof b.name> name(b.name);
        w.key("name");
        w.string(name.text);
        w.key("volume");
        w.integer(b.volume);
        // A pan of 0 and an unmuted bus are left out; the loader reads a missing member as just
        // that.
        if (b.pan) {
            w.key("pan");
            w.integer(b.pan);
        }
        if (b.flags & kBusMuted) {
            w.key("muted");
            w.boolean(true);
        }
        writeKept(doc, w, kKeptBuses, b.id);
        w.endObject();
    }
    w.endArray();
}

// Volume and pan are tested rather than corrected: a bus with either out of range is skipped, and
// so is any bus after the eighth.
void Loader::buses(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        i64 id = item->integer("id", 0);
        i64 volume = item->integer("volume", 100);
        i64 pan = item->integer("pan", 0);
        Bus row;
        std::memset(&row, 0, sizeof row);
        cutText(row.name, sizeof row.name, item->str("name", ""), kBusNameBytes, true);
        bool muted = item->flag("muted", false);
        // Buses and tracks share one range of ids, since a channel is named by a single number
        // that may be either. An id used by a track is therefore refused as well.
        if (!isFileId(id) || bus(*doc, u32(id)) || doc->track(u32(id)) || !inRange(pan, kMinPan, kMaxPan) ||
            !inRange(volume, 0, kMaxVolume) || doc->buses.count >= kMaxBuses) {
            skip();
            continue;
        }
        row.id = u32(id);
        row.volume = u8(volume);
        row.pan = i8(pan);
        row.flags = muted ? kBusMuted : 0;
        if (!isBusValid(row)) {
            skip();
            continue;
        }
        putRow(kTableBuses, row.id, &row, item);
    }
}

void writeSends(JsonWriter& w, const Document& doc) {
    // The list is also needed when the document has no sends of its own but some were kept whole;
    // otherwise those would be lost on saving.
    if (doc.sends.count == 0 && !hasKeptWhole(doc, kKeptSends)) return;
    w.key("sends");
    w.beginArray(false);
    for (const Send& s : doc.sends) {
        w.beginObject(true);
        w.key("id");
        w.integer(s.id);
        w.key("track");
        w.integer(s.trackId);
        w.key("bus");
        w.integer(s.busId);
        w.key("level");
        w.integer(s.level);
        writeKept(doc, w, kKeptSends, s.id);
        w.endObject();
    }
    writeKeptAll(doc, w, kKeptSends);
    w.endArray();
}

// A send joins a track to a bus, so both must be loaded before this runs.
void Loader::sends(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        i64 id = item->integer("id", 0);
        i64 trackId = item->integer("track", 0);
        i64 busId = item->integer("bus", 0);
        i64 level = item->integer("level", 0);
        if (isFileId(id) && keptTrack(trackId) && !keptWhole(kKeptSends, u32(id))) {
            keepWhole(kKeptSends, item, u32(id), u32(trackId));
            continue;
        }
        // isFileId comes before each narrowing to u32, so a large number cannot wrap round to a
        // valid id. A level of 0, which is also what a missing one reads as, is refused, and so is
        // a second send from the same track to the same bus.
        if (!isFileId(id) || taken(kTableSends, u32(id)) || !isFileId(trackId) || !doc->track(u32(trackId)) ||
            !isFileId(busId) || !bus(*doc, u32(busId)) || !inRange(level, 1, kMaxVolume) ||
            sendOf(*doc, u32(trackId), u32(busId))) {
            skip();
            continue;
        }
        Send row;
        std::memset(&row, 0, sizeof row);
        row.id = u32(id);
        row.trackId = u32(trackId);
        row.busId = u32(busId);
        row.level = u8(level);
        putRow(kTableSends, row.id, &row, item);
    }
}

// --- Patches and inserts ----------------------------------------------------------------------

void writePatches(JsonWriter& w, const Document& doc) {
    // Nodes are sorted by owner, so each channel's graph is one run of the
    // table; the owners are gathered first in that order, as many as there are.
    Array<u32> owners;
    owners.init(doc.alloc);
    // Comparing with the last owner gathered is enough because equal owners lie side by side: 3,
    // 3, 5, 5 gives 3, 5. In an unsorted table an owner could appear twice, and loading would skip
    // its second item.
    for (const PatchNode& n : doc.patchNodes)
        if (owners.count == 0 || owners.items[owners.count - 1] != n.owner) owners.push(n.owner);

    w.key("patches");
    w.beginArray(false);
    for (u32 owner : owners) {
        w.beginObject(false);
        w.key("track");
        w.integer(owner);
        writePatchMembers(w, doc, owner);
        w.endObject();
    }
    writeKeptAll(doc, w, kKeptPatches);
    w.endArray();
    // The array was filled from the document's allocator, so it has to be given back on every way
    // out.
    owners.release();
}

// Only kept items are written here. Inserts that could be loaded became nodes of their channel's
// graph and are saved under "patches".
void writeInserts(JsonWriter& w, const Document& doc) {
    if (!hasKeptWhole(doc, kKeptInserts)) return;
    w.key("inserts");
    w.beginArray(false);
    writeKeptAll(doc, w, kKeptInserts);
    w.endArray();
}

namespace {

// The graph of one "patches" item, read whole before any row is written.
struct PatchRead {
    PatchNode nodes[kMaxPatchNodes];
    PatchWire wires[kMaxPatchWires];
    // The first nodeCount nodes and wireCount wires belong to the current item; entries past them
    // may be left from an earlier one.
    u32 nodeCount;
    u32 wireCount;
};

// Every id of the graph is new to its table, and no wire leaves the channel's
// source from a port the channel's instrument does not have.
bool patchFits(const Loader& loader, const PatchRead& graph, u32 channel) {
    for (u32 i = 0; i < graph.nodeCount; ++i)
        if (graph.nodes[i].id == 0 || loader.taken(kTablePatchNodes, graph.nodes[i].id)) return false;
    u32 ports = sourcePorts(*loader.doc, channel);
    for (u32 i = 0; i < graph.wireCount; ++i) {
        const PatchWire& wire = graph.wires[i];
        if (wire.id == 0 || loader.taken(kTablePatchWires, wire.id)) return false;
        for (u32 j = 0; j < graph.nodeCount; ++j) {
            const PatchNode& from = graph.nodes[j];
            // Ports count from 0, so with 2 ports a wire may leave from port 0 or 1.
            if (from.id == wire.from && from.type == kProcessorSource && wire.fromPort >= ports) return false;
        }
    }
    return true;
}

}  // namespace

// Takes each channel's graph whole or not at all, and at most one graph per channel.
void Loader::patches(JsonValue* value) {
    if (!isJsonArray(value)) return;
    // One buffer serves all the items, and readPatch fills it anew for each.
    PatchRead* graph = static_cast<PatchRead*>(alloc->alloc(alloc->ctx, sizeof(PatchRead), alignof(PatchRead)));
    VX_ASSERT(graph != nullptr);
    for (JsonValue* item = value->child; item; item = item->next) {
        // The fallback is -1 because 0 is a number the range test below accepts.
        i64 channel = item->integer("track", -1);
        if (keptTrack(channel) && !keptWhole(kKeptPatches, u32(channel))) {
            keepWhole(kKeptPatches, item, u32(channel), u32(channel));
            continue;
        }
        // A channel that already has nodes is refused, so a second item for the same channel is
        // skipped and cannot mix with the first.
        if (!inRange(channel, 0, kMaxFileId) || !isChannel(*doc, u32(channel)) ||
            patchNodes(*doc, u32(channel), nullptr) > 0) {
            skip();
            continue;
        }
        // Reading and checking are finished before the first row is put, so a refused graph leaves
        // no part of itself in the tables.
        if (!readPatch(item, u32(channel), graph->nodes, &graph->nodeCount, graph->wires, &graph->wireCount) ||
            !patchFits(*this, *graph, u32(channel))) {
            skip();
            continue;
        }
        // Nodes go in before the wires that name them.
        for (u32 i = 0; i < graph->nodeCount; ++i) putRow(kTablePatchNodes, graph->nodes[i].id, &graph->nodes[i]);
        for (u32 i = 0; i < graph->wireCount; ++i) putRow(kTablePatchWires, graph->wires[i].id, &graph->wires[i]);
    }
    // The paths through the loop all lead here; a return added inside it would leak the buffer.
    alloc->free(alloc->ctx, graph, sizeof(PatchRead));
}

// Adds each insert to the end of its channel's chain. This has to run after patches(): the added
// nodes would make patches() see a channel that already has a graph and skip the one in the file.
void Loader::inserts(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        i64 channel = item->integer("track", -1);
        // There is no test for an item already kept, unlike in patches(): a track may have several
        // inserts, and they are all kept under the track's number.
        if (keptTrack(channel)) {
            keepWhole(kKeptInserts, item, u32(channel), u32(channel));
            continue;
        }
        u32 type = processorTypeOf(item->str("type", ""));
        const ProcessorInfo* info = processorInfo(type);
        // A fixed processor cannot be added as an insert, and neither can an unknown type.
        if (!info || info->fixed || !inRange(channel, 0, kMaxFileId) || !isChannel(*doc, u32(channel))) {
            skip();
            continue;
        }
        PatchNode n;
        initNode(&n, u8(type));
        if (item->flag("bypassed", false)) n.flags |= kNodeBypassed;
        JsonValue* params = item->get("params");
        if (isJsonObject(params)) {
            for (JsonValue* p = params->child; p; p = p->next) {
                i32 index = processorParamIndex(type, p->key);
                // An unknown parameter is passed over without refusing the insert.
                if (index < 0) continue;
                // A value that is no number becomes a NaN and one beyond float range an infinity;
                // isNodeValid judges both below.
                n.params[index] = isJsonNumber(p) ? asFloat(p->number) : NAN;
            }
        }
        // The chain's new nodes and wires take fresh ids: they must lie above
        // every id met so far, or they would replace rows read from the file.
        if (maxId >= doc->nextId) doc->nextId = maxId + 1;
        // The node gets its real id in appendInsert, so a copy with id 1 stands in for the
        // validity test while n itself is passed on unchanged.
        PatchNode checked = n;
        checked.id = 1;
        // An invalid node is not appended at all; a result of 0 from appendInsert counts as
        // skipped too.
        if (!isNodeValid(checked) || appendInsert(*doc, u32(channel), n) == 0) skip();
    }
}

}  // namespace vx
