/*
 * Rewrites a song's mix from one row of a table of templates and one row per track role, then
 * reports the result as JSON. mixTemplate picks the row and allocates the work arrays, and
 * mixWithTemplate runs the steps in a fixed order over one MixRun, which carries the track ids,
 * roles, earlier mixes, bus ids and kick track from step to step. The earlier mixes are read
 * before the old buses go, the new buses exist before any send is set, and the caller's levels,
 * pans and sends come after the role mix so that they win. Edits go through the Editor by track or
 * node id, and the answer is read back from the document.
 */
#include "core/agent/compose/MixTemplates.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/edit/PatchOps.h"
#include "core/edit/SoundOps.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx::compose {

const char* const kMixTemplateDescription =
    "Mix the song as the demos are mixed: levels and pans by role, a room or a hall and a delay on buses with sends "
    "by role, the lows cleared from everything but the bass and the kit, the bass ducking under the kick, the master "
    "glued and held under −1 dBTP. Templates: band_room, club, intimate, wide_rock, lofi, hall, electronic, ambient, "
    "dub, dry; phonk (dirty and loud: the bass through tape with its sub kept clean, the lead (a cowbell hook) "
    "driven, the pads and bass ducked by the kick, tape on the master, a clipper before the limiter) and lofi_grit "
    "(the same tape, a record's crackle and hiss on the master, the top rolled off, no clipper).";

// The template names here must match the rows of kTemplates and the error text in findTemplate,
// since none of the three is derived from another. "template" is not marked as required because
// leaving it out gives band_room.
const char* const kMixTemplateSchema =
    R"({"type": "object", "properties": {)"
    R"("template": {"type": "string", "enum": ["band_room", "club", "intimate", "wide_rock", "lofi", "hall", "electronic", "ambient", "dub", "dry", "phonk", "lofi_grit"]}, )"
    R"j("roles": {"type": "object", "description": "a track's role where its name doesn't say it: {\"Hook\": \"lead\"}"}, )j"
    R"("levels": {"type": "object", "description": "{track: volume 0–127, 100 unity} after the template"}, )"
    R"("pans": {"type": "object", "description": "{track: pan −64…63} after the template"}, )"
    R"j("sends": {"type": "object", "description": "{track: {\"room\": 0–127, \"delay\": 0–127}} after the template"}}})j";

namespace {

enum Reverb : u8 { kNoReverb = 0, kRoom = 1, kHall = 2 };

// One row of kTemplates, filled by position, so a new field needs a value in the right place in
// every row. Zero switches a part off: no delay bus for delayBeats, no master eq for highCut, no
// tape for colour.
struct Template {
    const char* name;
    u8 reverb;
    // damping goes unchanged to whichever reverb the row names: the room rows hold 4 to 7 and the
    // hall rows 5000 to 7000, so changing a row's reverb means changing this number too. shimmer
    // is set on a hall only.
    f32 decay, predelay, damping, shimmer;
    // delayBeats is a length in beats, turned into milliseconds at the song's tempo. sendScale
    // multiplies each role's room and delay amounts, but not the sends the caller gives.
    f32 delayBeats, feedback, sendScale;
    // Settings of the first compressor on the master; the one that closes the chain has fixed
    // settings of its own.
    f32 threshold, ratio, makeup;
    // duck lets pads and keys-track basses dip under the kick; wide moves the rhythm pairs from 22
    // out to 48.
    u8 duck, wide;
    f32 highCut;
    u8 colour;  // 0 none, 1 phonk, 2 lofi_grit
};

const Template kTemplates[] = {
    {"band_room", kRoom, 1.3f, 16, 6, 0, 0.75f, 30, 1.0f, -16, 2.0f, 3, 0, 0, 0, 0},
    {"club", kRoom, 1.8f, 20, 7, 0, 0, 0, 1.0f, -16, 1.6f, 3, 0, 0, 0, 0},
    {"intimate", kRoom, 0.9f, 10, 6, 0, 0, 0, 0.7f, -18, 1.5f, 3, 0, 0, 0, 0},
    {"wide_rock", kRoom, 1.2f, 12, 6, 0, 0.75f, 34, 0.9f, -14, 2.5f, 3, 0, 1, 0, 0},
    {"lofi", kRoom, 1.6f, 20, 4, 0, 0, 0, 1.1f, -18, 2.2f, 3, 0, 0, 8500, 0},
    {"hall", kHall, 2.8f, 24, 6000, 0, 0.75f, 22, 1.3f, -16, 1.6f, 3, 0, 0, 0, 0},
    {"electronic", kHall, 2.8f, 20, 7000, 0, 0.75f, 38, 1.0f, -15, 2.2f, 3, 1, 0, 0, 0},
    {"ambient", kHall, 8.0f, 50, 5000, 25, 0.75f, 50, 1.2f, -20, 1.6f, 3, 0, 0, 0, 0},
    {"dub", kRoom, 2.0f, 10, 7, 0, 0.75f, 48, 1.2f, -16, 2.0f, 3, 0, 0, 0, 0},
    {"dry", kNoReverb, 0, 0, 0, 0, 0, 0, 0, -14, 2.0f, 3, 0, 0, 0, 0},
    {"phonk", kRoom, 0.9f, 8, 6, 0, 0, 0, 0.6f, -14, 3.0f, 4, 1, 0, 0, 1},
    {"lofi_grit", kRoom, 1.4f, 16, 4, 0, 0.75f, 24, 0.9f, -18, 2.2f, 3, 1, 0, 9000, 2},
};

// A role's starting mix, indexed by role number. room is the amount for the reverb bus whether
// that is a room or a hall, and a lowCut of 0 adds no eq.
struct RoleMix {
    u8 volume;
    i8 pan;
    u8 room, delay;
    f32 lowCut;
};

// By role: drums, bass, rhythm, keys, pad, lead, melody, strings, horns, percussion.
const RoleMix kRoleMix[kRoleCount] = {
    {110, 0, 42, 0, 0},    {90, 0, 0, 0, 0},      {100, -22, 30, 0, 90}, {90, 16, 44, 0, 80},
    {70, 0, 50, 0, 140},   {106, -6, 32, 26, 110}, {104, 0, 40, 20, 110}, {88, -14, 50, 0, 90},
    {88, 12, 36, 0, 110},  {90, 20, 40, 0, 120},
};

// Indices into kRoleMix for the roles the code below treats specially; the rows must stay in this
// order.
enum : int { kRoleDrums = 0, kRoleBassPart = 1, kRoleRhythm = 2, kRoleKeys = 3, kRolePad = 4, kRoleLead = 5 };

// Bus names are localised text for the user, so the code tells buses apart by their first effect
// (busKind), not by name.
L10nSlot gRoomName = l10nSlot("Room");
L10nSlot gHallName = l10nSlot("Hall");
L10nSlot gDelayName = l10nSlot("Delay");

// Size of the work arrays. Tracks after the first 256 get no role mix and no entry in the answer.
constexpr u32 kMixTracks = 256;

u8 typeOf(const char* key) { return u8(processorTypeOf(key)); }

// Judges a bus by the first node of its chain alone; an empty bus or another effect gives "bus".
// The results are string literals, so a TrackMix read earlier can still name its sends after
// clearBusesAndMaster has removed the buses.
const char* busKind(const Document& doc, u32 busId) {
    const PatchNode* first[1] = {};
    if (!patchChain(doc, busId, first, 1) || !first[0]) return "bus";
    const ProcessorInfo* info = processorInfo(first[0]->type);
    const char* key = info ? info->key : "";
    if (std::strcmp(key, "hall") == 0) return "hall";
    if (std::strcmp(key, "delay") == 0) return "delay";
    if (std::strcmp(key, "reverb") == 0) return "room";
    return "bus";
}

// A bus with one effect; its id in `bus` (0 when it couldn't be added) and the
// effect's node id returned (0 then too).
u32 busWithEffect(Editor& editor, const char* name, const char* effect, u32* bus) {
    *bus = 0;
    if (addBus(editor, name, typeOf(effect), bus) != kEditDone) {
        *bus = 0;
        return 0;
    }
    const PatchNode* chain[1] = {};
    // addBus hands back only the bus id, so the effect's id is read from the new bus's chain.
    return patchChain(*editor.document, *bus, chain, 1) ? chain[0]->id : 0;
}

// A member's name as a JSON string, for the lookups that take a value.
JsonValue nameValue(const char* name) {
    JsonValue v{};
    v.kind = kJsonString;
    // The value points at the caller's text, so it must not outlive the JSON member it was made
    // from.
    v.string = name;
    return v;
}

// False only for a drum track without the synth flag. A drum track with the flag counts as pitched
// and can get the low cut, colour and ducking of its role.
bool pitched(const Track& t) { return !(t.kind == kKindDrums && !(t.flags & kTrackSynth)); }

// Pieces joined by "; " into 600 bytes; a piece is added only while more than
// 4 bytes are left, and one that does not fit is cut.
struct ChangeText {
    char* out;
    // Length so far without the terminator; add keeps it at 599 or less, so 600 - n never wraps
    // around.
    u32 n;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
void ChangeText::add(const char* format, ...) {
    if (600 - n <= 4) return;
    // A single piece is cut at 159 bytes before it is joined.
    char piece[160];
    va_list a;
    va_start(a, format);
    std::vsnprintf(piece, sizeof piece, format, a);
    va_end(a);
    int k = std::snprintf(out + n, 600 - n, "%s%s", n ? "; " : "", piece);
    if (k < 0) return;
    // snprintf returns the length it wanted, not what it wrote. With n at 590 there is room for 10
    // bytes, so a piece of 25 is cut and n becomes 599, after which every further add returns at
    // once.
    n = u32(k) >= 600 - n ? 599 : n + u32(k);
}

// The change text of a track's mix, into 600 bytes.
void changeText(const TrackMix& b, const TrackMix& a, char out[600]) {
    // Stays an empty string when nothing differs, which writeTrackMix takes as the sign to leave
    // out "changed".
    out[0] = 0;
    ChangeText text{out, 0};
    ChangeText& t = text;
    if (b.volume != a.volume) t.add("level %u → %u", unsigned(b.volume), unsigned(a.volume));
    if (b.pan != a.pan) t.add("pan %d → %d", int(b.pan), int(a.pan));
    // b is the mix before and a the mix after. Sends are matched by kind because the template
    // replaces the buses, so their ids mean nothing across the two readings. Room 40 before and
    // hall 55 after therefore reads as one send gone and one added.
    for (u32 i = 0; i < b.sendCount; ++i) {
        i32 same = -1;
        for (u32 j = 0; j < a.sendCount && same < 0; ++j)
            if (std::strcmp(a.sendKinds[j], b.sendKinds[i]) == 0) same = i32(j);
        if (same < 0)
            t.add("%s send %u → none", b.sendKinds[i], unsigned(b.sendLevels[i]));
        else if (a.sendLevels[same] != b.sendLevels[i])
            t.add("%s send %u → %u", b.sendKinds[i], unsigned(b.sendLevels[i]), unsigned(a.sendLevels[same]));
    }
    // The second pass finds the kinds that only the new mix has, which the first loop cannot see.
    for (u32 j = 0; j < a.sendCount; ++j) {
        bool before = false;
        for (u32 i = 0; i < b.sendCount && !before; ++i) before = std::strcmp(a.sendKinds[j], b.sendKinds[i]) == 0;
        if (!before) t.add("%s send %u added", a.sendKinds[j], unsigned(a.sendLevels[j]));
    }
    // Zero or less means no low cut. When both mixes have one, a difference under 0.5 Hz is not
    // reported.
    if (b.lowCut <= 0 && a.lowCut > 0)
        t.add("low cut %ld Hz added", std::lround(a.lowCut));
    else if (b.lowCut > 0 && a.lowCut <= 0)
        t.add("low cut removed");
    else if (b.lowCut > 0 && a.lowCut > 0 && std::fabs(b.lowCut - a.lowCut) >= 0.5f)
        t.add("low cut %ld → %ld Hz", std::lround(b.lowCut), std::lround(a.lowCut));
    if (!b.ducked && a.ducked) t.add("ducked by the kick");
    if (b.ducked && !a.ducked) t.add("no longer ducked by the kick");
    if (!b.carved && a.carved) t.add("carved under the kick");
    if (b.carved && !a.carved) t.add("no longer carved under the kick");
    if (!b.tape && a.tape) t.add("through tape");
    if (!b.drive && a.drive) t.add("driven");
}

}  // namespace

const char* mixBusKind(const Document& doc, u32 busId) { return busKind(doc, busId); }

// Called twice for each mixed track, before the edits and when the answer is written, so that
// changeText compares two readings made in the same way.
TrackMix readTrackMix(const Document& doc, const Track& track) {
    TrackMix m{};
    m.trackId = track.id;
    m.volume = track.volume;
    m.pan = track.pan;
    m.ducked = firstNode(doc, track.id, typeOf("duck")) != nullptr;
    m.carved = firstNode(doc, track.id, typeOf("dyneq")) != nullptr;
    m.tape = firstNode(doc, track.id, typeOf("tape")) != nullptr;
    m.drive = firstNode(doc, track.id, typeOf("drive")) != nullptr;
    u8 eq = typeOf("eq");
    // An eq with its lowest flag bit set counts as having no low cut, and lowCut stays 0.
    if (const PatchNode* node = firstNode(doc, track.id, eq); node && !(node->flags & 1)) {
        i32 p = processorParamIndex(eq, "lowcut");
        if (p >= 0) m.lowCut = node->params[p];
    }
    for (const Send& s : doc.sends) {
        // A send at level 0 counts as no send. Sends beyond kMixSends are left out of the reading,
        // which keeps the two arrays within bounds.
        if (s.trackId != track.id || s.level == 0 || m.sendCount == kMixSends) continue;
        m.sendKinds[m.sendCount] = busKind(doc, s.busId);
        m.sendLevels[m.sendCount++] = s.level;
    }
    return m;
}

void setParam(Editor& editor, u32 node, const char* name, f32 value) {
    // The parameter called node hides the function of that name, hence the full qualification. An
    // id that finds no node, or a name the node's type does not have, leaves the document as it
    // was without an error.
    const PatchNode* n = ::vx::node(*editor.document, node);
    if (!n) return;
    i32 p = processorParamIndex(n->type, name);
    if (p >= 0) setNodeParam(editor, node, u32(p), value);
}

// Reuses the owner's first insert of the type, so applying a template again adjusts the same eq or
// tape on a track instead of stacking a second one.
u32 insertOf(Editor& editor, u32 owner, u8 type) {
    if (const PatchNode* n = firstNode(*editor.document, owner, type)) return n->id;
    u32 id = 0;
    return addInsert(editor, owner, type, &id) == kEditDone ? id : 0;
}

namespace {

// A parameter of a node by name, for the inserts set up from a list.
struct NamedParam {
    const char* name;
    f32 value;
};

void setParams(Editor& editor, u32 node, std::initializer_list<NamedParam> params) {
    for (const NamedParam& p : params) setParam(editor, node, p.name, p.value);
}

// The three arrays share one index, the track's position when the run began. At 256 entries each
// they are taken from the document's allocator, not the stack.
struct MixWork {
    u32 ids[kMixTracks];
    int roles[kMixTracks];
    TrackMix before[kMixTracks];
};

// One call's state: the template, the tracks it mixes (by id, with their
// roles and mixes before) and the buses and kick it found or made.
struct MixRun {
    Ctx& ctx;
    Document& doc;
    Editor& editor;
    JsonValue* args;
    const Template& tpl;
    // Owned by mixTemplate, which frees it after the run.
    MixWork& work;
    u32 trackCount;
    // 0 means there is none: sendByRole then sets no send, applySends reports an error, and no
    // track is carved or ducked.
    u32 reverbBus = 0, delayBus = 0, kick = 0;

    // Looks the track up by id each time because edits happen between the steps. It can be null,
    // so callers test it.
    const Track* trackOf(u32 i) const { return doc.track(work.ids[i]); }
    // -1 for a track beyond the first 256, which has no slot in the work arrays.
    i32 indexOf(u32 id) const {
        for (u32 i = 0; i < trackCount; ++i)
            if (work.ids[i] == id) return i32(i);
        return -1;
    }
};

const Template* findTemplate(Ctx& ctx, JsonValue* args) {
    JsonValue* name = member(args, "template");
    // A missing name, or one that is not a string, means band_room. An unknown string is an error,
    // raised before anything has been edited.
    const char* wanted = isString(name) ? name->string : "band_room";
    const Template* tpl = nullptr;
    for (const Template& t : kTemplates)
        if (equalsNoCase(t.name, wanted)) tpl = &t;
    if (!tpl)
        ctx.error("template: band_room, club, intimate, wide_rock, lofi, hall, electronic, ambient, dub, dry, phonk or "
                  "lofi_grit");
    return tpl;
}

void noteTracksAndRoles(MixRun& run) {
    for (u32 i = 0; i < run.trackCount; ++i) {
        run.work.ids[i] = run.doc.tracks[i].id;
        run.work.roles[i] = roleOfTrack(run.doc, run.doc.tracks[i]);
    }
}

// The caller's "roles": false (with the error) on an unknown track or role.
bool applyRoleOverrides(MixRun& run) {
    // Without an object there is nothing to override, which is no error.
    JsonValue* roles = member(run.args, "roles");
    if (!roles || roles->kind != kJsonObject) return true;
    for (JsonValue* m = roles->child; m; m = m->next) {
        JsonValue key = nameValue(m->key);
        const Track* t = trackRef(run.ctx, &key, "roles");
        if (!t) return false;
        // Anything but a string takes the same path as an unknown role name and ends in the error
        // below.
        int role = isString(m) ? roleByName(m->string) : -1;
        if (role < 0) {
            char shown[64];
            cutCopy(shown, m->key, 63);
            run.ctx.error("roles.%s: drums, bass, rhythm, keys, pad, lead, melody, strings, horns or percussion", shown);
            return false;
        }
        // A valid track beyond the first 256 is accepted but changes nothing.
        i32 at = run.indexOf(t->id);
        if (at >= 0) run.work.roles[at] = role;
    }
    return true;
}

void noteMixesBefore(MixRun& run) {
    for (u32 i = 0; i < run.trackCount; ++i) run.work.before[i] = readTrackMix(run.doc, run.doc.tracks[i]);
}

// The template replaces every bus and the master's inserts.
void clearBusesAndMaster(MixRun& run) {
    Document& doc = run.doc;
    while (doc.buses.count) {
        // Stops when a removal is refused; otherwise the count would never reach 0 and the loop
        // would not end.
        if (removeBus(run.editor, doc.buses[doc.buses.count - 1].id) != kEditDone) break;
    }
    // Owner 0 is the master. The chain is read again after each removal, so no node pointer is
    // used once an edit has been made.
    for (;;) {
        const PatchNode* chain[16];
        u32 n = patchChain(doc, 0, chain, 16);
        if (!n || removeInsert(run.editor, chain[n - 1]->id) != kEditDone) break;
    }
}

void addReverbBus(MixRun& run) {
    const Template& tpl = run.tpl;
    // reverbBus stays 0, which later turns every reverb send into nothing.
    if (tpl.reverb == kNoReverb) return;
    Editor& editor = run.editor;
    bool room = tpl.reverb == kRoom;
    u32 node =
        busWithEffect(editor, room ? gRoomName.get() : gHallName.get(), room ? "reverb" : "hall", &run.reverbBus);
    // These three exist for both reverbs; the rest is set by kind below.
    setParams(editor, node, {{"decay", tpl.decay}, {"predelay", tpl.predelay}, {"damping", tpl.damping}});
    if (room)
        setParams(editor, node, {{"lowcut", 220}});
    else
        setParams(editor, node, {{"shimmer", tpl.shimmer}, {"modulation", 45}});
}

void addDelayBus(MixRun& run) {
    const Template& tpl = run.tpl;
    if (!(tpl.delayBeats > 0)) return;
    // Only the tempo at the start of the song counts: the delay time is fixed here and does not
    // follow later tempo changes. A tempo that is not above 0 is replaced by 120.
    f64 tempo = run.doc.tempo.bpmAt(0);
    if (!(tempo > 0)) tempo = 120;
    u32 node = busWithEffect(run.editor, gDelayName.get(), "delay", &run.delayBus);
    // 60000 / tempo is one beat in milliseconds, so 0.75 beats at 120 BPM gives 0.75 × 500 = 375.
    setParams(run.editor, node,
              {{"time", f32(tpl.delayBeats * 60000.0 / tempo)},
               {"feedback", tpl.feedback},
               {"pingpong", 1},
               {"tone", 3800},
               {"lowcut", 300}});
}

// The first drum track with a kick lane or a Smart part: what the bass and
// pads make room for.
u32 findKickTrack(const MixRun& run) {
    i32 kickElement = drumElementByKey("kick");
    for (u32 i = 0; i < run.trackCount; ++i) {
        const Track* t = run.trackOf(i);
        if (!t || t->kind != kKindDrums) continue;
        bool lane = false;
        // Looks at no more than the first 16 lanes of the track.
        for (u32 k = 0; k < t->rowCount && k < 16 && !lane; ++k) lane = i32(t->laneElements[k]) == kickElement;
        bool smart = false;
        // One Smart part on a drum track is enough, whether or not the track has a kick lane.
        for (const SmartPart& p : run.doc.smartParts) smart = smart || p.track == t->id;
        if (lane || smart) return t->id;
    }
    return 0;
}

// Rhythm parts go wide in pairs (a doubled one stays centred); the others
// alternate their role's side.
int panByRole(const MixRun& run, u32 id, int r, u32 c) {
    // c is the track's place among those of its role, from 0. Three rhythm tracks land at -22, 22
    // and -22, or at 48 in a wide template. A doubled track stays at 0 but still uses up its
    // place, so the one after it takes the other side.
    if (r == kRoleRhythm) {
        int side = run.tpl.wide ? 48 : 22;
        return isTrackDoubled(run.doc, id) ? 0 : (c % 2 == 0 ? -side : side);
    }
    // The second lead goes to 6 where the first sits at -6. Roles with pan 0 stay in the centre
    // however many there are.
    return c % 2 == 0 ? kRoleMix[r].pan : -kRoleMix[r].pan;
}

void sendByRole(MixRun& run, u32 id, u32 bus, u8 amount) {
    if (!bus || amount == 0) return;
    f64 x = amount * f64(run.tpl.sendScale);
    // Rounds to the nearest step and keeps the result within 1…127, so a role's small amount never
    // scales down to no send. Drums in the hall template: 42 × 1.3 = 54.6, which gives 55.
    int level = x < 1 ? 1 : x > 127 ? 127 : int(x + 0.5);
    setSend(run.editor, id, bus, level);
}

void carveBassUnderKick(MixRun& run, u32 id) {
    // The key parameter takes the kick track's id as a float, which is exact for ids up to
    // 16,777,216. The caller makes sure that there is a kick.
    u32 node = insertOf(run.editor, id, typeOf("dyneq"));
    setParams(run.editor, node,
              {{"key", f32(run.kick)},
               {"notes", 1},
               {"shape", 0},
               {"freq", 150},
               {"range", 8},
               {"attack", 2},
               {"release", 110}});
}

// The template's colour on a part: tape on the bass, a driven lead (phonk),
// worn tape on keys and pads (lofi_grit).
void colourByRole(MixRun& run, u32 id, int r) {
    Editor& editor = run.editor;
    u8 colour = run.tpl.colour;
    // The branches exclude each other, so a part gets at most one colour. The bass has wow and
    // flutter at 0, which keeps its pitch steady, while the keys and pads of lofi_grit get both.
    if (r == kRoleBassPart && colour) {
        u32 node = insertOf(editor, id, typeOf("tape"));
        setParams(editor, node,
                  {{"drive", f32(colour == 1 ? 14 : 8)},
                   {"lows", 110},
                   {"wow", 0},
                   {"flutter", 0},
                   {"tone", f32(colour == 1 ? 9000 : 7000)}});
    } else if (r == kRoleLead && colour == 1) {
        u32 node = insertOf(editor, id, typeOf("drive"));
        setParams(editor, node, {{"gain", 16}, {"highpass", 250}, {"lowpass", 7500}});
    } else if ((r == kRoleKeys || r == kRolePad) && colour == 2) {
        u32 node = insertOf(editor, id, typeOf("tape"));
        setParams(editor, node, {{"drive", 6}, {"wow", 35}, {"flutter", 20}, {"tone", 8000}});
    }
}

void duckUnderKick(MixRun& run, u32 id, int r) {
    // Pads dip deeper (45) than the bass (35).
    u32 node = insertOf(run.editor, id, typeOf("duck"));
    setParams(run.editor, node,
              {{"key", f32(run.kick)},
               {"notes", 1},
               {"depth", f32(r == kRolePad ? 45 : 35)},
               {"attack", 4},
               {"hold", 15},
               {"release", 180}});
}

// Track i mixed by its role; `seen` counts the tracks of each role so far.
void mixTrackByRole(MixRun& run, u32 i, u32 seen[kRoleCount]) {
    const Track* t = run.trackOf(i);
    // Audio and chords tracks keep their mix and are not counted in seen, so they do not shift the
    // left and right order of the others.
    if (!t || t->kind == kKindAudio || t->kind == kKindChords) return;
    Editor& editor = run.editor;
    // id, kind and pitched are copied before the first edit; t is not read again after that.
    u32 id = t->id;
    u8 kind = t->kind;
    bool isPitched = pitched(*t);
    // A role number out of range is mixed as keys, which also keeps the index inside kRoleMix and
    // seen.
    int r = run.work.roles[i] >= 0 && run.work.roles[i] < int(kRoleCount) ? run.work.roles[i] : kRoleKeys;
    u32 c = seen[r]++;
    const RoleMix& row = kRoleMix[r];
    setTrackVolume(editor, id, row.volume);
    setTrackPan(editor, id, panByRole(run, id, r, c));
    sendByRole(run, id, run.reverbBus, row.room);
    sendByRole(run, id, run.delayBus, row.delay);
    // The dry template has no reverb, and through this flag it also gets no low cuts and no
    // carving. Colour and ducking do not depend on it.
    bool reverb = run.tpl.reverb != kNoReverb;
    if (reverb && isPitched && row.lowCut > 0) setParam(editor, insertOf(editor, id, typeOf("eq")), "lowcut", row.lowCut);
    if (reverb && run.kick && isPitched && r == kRoleBassPart) carveBassUnderKick(run, id);
    if (isPitched) colourByRole(run, id, r);
    // A pad ducks on any pitched track, a bass only on a keys track. In the electronic template
    // such a bass is both carved and ducked.
    if (run.kick && run.tpl.duck && isPitched && (r == kRolePad || (r == kRoleBassPart && kind == kKindKeys)))
        duckUnderKick(run, id, r);
}

// The caller's "levels" then "pans": false (with the error) on the first bad one.
bool applyLevelsAndPans(MixRun& run) {
    Ctx& ctx = run.ctx;
    // Two passes over the same loop, levels first. A failure here comes after the role mix has
    // been applied, and those edits are still in the document when this returns false.
    for (int pass = 0; pass < 2; ++pass) {
        const char* what = pass == 0 ? "levels" : "pans";
        JsonValue* list = member(run.args, what);
        if (!list || list->kind != kJsonObject) continue;
        for (JsonValue* m = list->child; m; m = m->next) {
            JsonValue key = nameValue(m->key);
            const Track* t = trackRef(ctx, &key, what);
            char shown[64];
            cutCopy(shown, m->key, 63);
            if (!t) return false;
            if (pass == 0 && !(isNumber(m) && m->number >= 0 && m->number <= 127)) {
                ctx.error("levels.%s: a fader level, 0…127 (100 is unity)", shown);
                return false;
            }
            if (pass == 1 && !(isNumber(m) && m->number >= -64 && m->number <= 63)) {
                ctx.error("pans.%s: a pan, -64 (left) … 63 (right), 0 the centre", shown);
                return false;
            }
            // The range was checked on the unrounded number. As its ends are whole numbers,
            // rounding cannot leave it: 99.6 becomes 100, and 126.7 becomes 127.
            int v = int(std::lround(m->number));
            EditResult r = pass == 0 ? setTrackVolume(run.editor, t->id, v) : setTrackPan(run.editor, t->id, v);
            if (r != kEditDone) {
                ctx.error("%s.%s: couldn't be set", what, shown);
                return false;
            }
        }
    }
    return true;
}

// The caller's "sends": false (with the error) on the first bad one.
bool applySends(MixRun& run) {
    JsonValue* sends = member(run.args, "sends");
    if (!sends || sends->kind != kJsonObject) return true;
    for (JsonValue* m = sends->child; m; m = m->next) {
        JsonValue key = nameValue(m->key);
        const Track* t = trackRef(run.ctx, &key, "sends");
        if (!t) return false;
        // The track name has to be valid even when its value is not an object and is skipped.
        if (m->kind != kJsonObject) continue;
        u32 trackId = t->id;
        for (JsonValue* b = m->child; b; b = b->next) {
            u32 bus = 0;
            // Both names mean the one reverb bus, whichever kind the template made.
            if (std::strcmp(b->key, "room") == 0 || std::strcmp(b->key, "hall") == 0)
                bus = run.reverbBus;
            else if (std::strcmp(b->key, "delay") == 0)
                bus = run.delayBus;
            // A bus the template lacks is an error, not a send left out: "delay" with club fails
            // because club has no delay bus. The level is used as given, without sendScale, and
            // its fraction is dropped.
            if (!bus || !isNumber(b) || b->number < 0 || b->number > 127 ||
                setSend(run.editor, trackId, bus, int(b->number)) != kEditDone) {
                char t1[64], t2[64];
                cutCopy(t1, m->key, 63);
                cutCopy(t2, b->key, 63);
                run.ctx.error("sends.%s.%s: \"room\" or \"delay\" (a bus this template has), 0…127", t1, t2);
                return false;
            }
        }
    }
    return true;
}

// The inserts a track's mix reports, as answer keys.
struct InsertKey {
    // Points at one of the flags readTrackMix fills, so the loop in writeTrackMix can test each
    // row alike. Reporting another insert takes a field, a reading there and a row in kInsertKeys.
    u8 TrackMix::*present;
    const char* key;
};
constexpr InsertKey kInsertKeys[] = {
    {&TrackMix::ducked, "ducked_by_kick"},
    {&TrackMix::carved, "carved_for_kick"},
    {&TrackMix::tape, "tape"},
    {&TrackMix::drive, "drive"},
};

void writeTrackMix(MixRun& run, u32 i, const Track& t) {
    JsonWriter& w = *run.ctx.writer;
    // Read from the document, not from the role table, so the answer includes the caller's
    // overrides and shows only what took effect.
    TrackMix a = readTrackMix(run.doc, t);
    w.beginObject(true);
    w.key("track");
    char tn[48];
    cutCopy(tn, t.name, 47);
    w.string(tn);
    w.key("role");
    w.string(roleName(run.work.roles[i]));
    w.key("volume");
    w.integer(a.volume);
    w.key("pan");
    w.integer(a.pan);
    for (u32 s = 0; s < a.sendCount; ++s) {
        // The kind of bus is the key itself, so a send shows up as "room", "hall" or "delay".
        w.key(a.sendKinds[s]);
        w.integer(a.sendLevels[s]);
    }
    if (a.lowCut > 0) {
        w.key("low_cut");
        w.integer(std::lround(a.lowCut));
    }
    for (const InsertKey& k : kInsertKeys)
        if (a.*k.present) {
            w.key(k.key);
            w.boolean(true);
        }
    char change[600];
    changeText(run.work.before[i], a, change);
    if (change[0]) {
        w.key("changed");
        w.string(change);
    }
    w.endObject();
}

void writeTrackMixes(MixRun& run) {
    JsonWriter& w = *run.ctx.writer;
    w.key("tracks");
    w.beginArray(false);
    for (u32 i = 0; i < run.trackCount; ++i) {
        const Track* t = run.trackOf(i);
        // The same tracks that mixTrackByRole passes over are left out of the answer.
        if (!t || t->kind == kKindAudio || t->kind == kKindChords) continue;
        writeTrackMix(run, i, *t);
    }
    w.endArray();
}

// Tape on the master (both colours) and a record's crackle (lofi_grit).
void colourMaster(MixRun& run) {
    Editor& editor = run.editor;
    u8 colour = run.tpl.colour;
    u32 node = 0;
    if (addInsert(editor, 0, typeOf("tape"), &node) == kEditDone) {
        // Called only for a coloured template, so anything but phonk here is lofi_grit.
        bool phonk = colour == 1;
        setParams(editor, node,
                  {{"drive", f32(phonk ? 5 : 3)},
                   {"wow", f32(phonk ? 8 : 25)},
                   {"flutter", f32(phonk ? 6 : 15)},
                   {"tone", f32(phonk ? 16000 : 12000)},
                   {"lows", 20}});
    }
    // The record's own wow is 0 because the tape before it already brings 25.
    if (colour == 2 && addInsert(editor, 0, typeOf("vinyl"), &node) == kEditDone)
        setParams(editor, node, {{"crackle", 30}, {"hiss", 25}, {"wow", 0}, {"tone", 20000}});
}

// The master: colour, high cut, glue, clipper, limiter.
void buildMasterChain(MixRun& run) {
    const Template& tpl = run.tpl;
    Editor& editor = run.editor;
    if (tpl.colour) colourMaster(run);
    // The master was emptied earlier, so insertOf adds a new eq here instead of finding an old
    // one.
    if (tpl.highCut > 0) setParam(editor, insertOf(editor, 0, typeOf("eq")), "highcut", tpl.highCut);
    u32 node = 0;
    // Uses addInsert and not insertOf because the chain holds two compressors: insertOf would find
    // this one again for the limiter and overwrite its settings.
    if (addInsert(editor, 0, typeOf("compressor"), &node) == kEditDone)
        setParams(editor, node,
                  {{"threshold", tpl.threshold},
                   {"ratio", tpl.ratio},
                   {"makeup", tpl.makeup},
                   {"attack", 12},
                   {"release", 160},
                   {"ceiling", 0}});
    if (tpl.colour == 1 && addInsert(editor, 0, typeOf("clipper"), &node) == kEditDone)
        setParams(editor, node, {{"drive", 3}, {"ceiling", -1.5f}, {"knee", 20}});
    // With a ratio of 1 nothing above the threshold is compressed, so this one works through its
    // makeup and its ceiling. The ceiling of -2 leaves 1 dB below the -1 dBTP the description
    // names. It has to come last, as an insert after it could raise the peaks again.
    if (addInsert(editor, 0, typeOf("compressor"), &node) == kEditDone)
        setParams(editor, node,
                  {{"threshold", 0},
                   {"ratio", 1},
                   {"attack", 1},
                   {"release", 60},
                   {"makeup", 3},
                   {"ceiling", -2},
                   // The ceiling is the peak a meter reads between the
                   // samples, as the description promises it.
                   {"truepeak", 1}});
}

// The template's name and, for a coloured one, the master's chain by key.
void writeTemplateAndMaster(MixRun& run) {
    JsonWriter& w = *run.ctx.writer;
    w.key("template");
    w.string(run.tpl.name);
    if (!run.tpl.colour) return;
    w.key("master");
    w.beginArray(true);
    const PatchNode* chain[16];
    u32 n = patchChain(run.doc, 0, chain, 16);
    // Runs after buildMasterChain and lists what is really in the chain. For phonk that is tape,
    // compressor, clipper, compressor when every insert could be added.
    for (u32 k = 0; k < n; ++k) {
        const ProcessorInfo* info = processorInfo(chain[k]->type);
        w.string(info ? info->key : "");
    }
    w.endArray();
}

bool mixWithTemplate(MixRun& run) {
    noteTracksAndRoles(run);
    // Checked before the first edit, so a wrong track or role name leaves the song as it was.
    if (!applyRoleOverrides(run)) return false;
    noteMixesBefore(run);
    clearBusesAndMaster(run);
    addReverbBus(run);
    addDelayBus(run);
    // Found before any track is mixed, because a bass or pad may come before the drums in the
    // track list and needs the kick's id.
    run.kick = findKickTrack(run);
    u32 seen[kRoleCount] = {};
    for (u32 i = 0; i < run.trackCount; ++i) mixTrackByRole(run, i, seen);
    // Evaluated from left to right: sends are not looked at when a level or pan was bad, and no
    // tracks are written to the answer then.
    if (!applyLevelsAndPans(run) || !applySends(run)) return false;
    writeTrackMixes(run);
    buildMasterChain(run);
    writeTemplateAndMaster(run);
    return true;
}

}  // namespace

bool mixTemplate(Ctx& ctx, JsonValue* args) {
    const Template* tpl = findTemplate(ctx, args);
    if (!tpl) return false;
    Document& doc = *ctx.document;
    Allocator* alloc = doc.alloc;
    auto* work = static_cast<MixWork*>(alloc->alloc(alloc->ctx, sizeof(MixWork), alignof(MixWork)));
    if (!work) {
        ctx.error("out of memory");
        return false;
    }
    // Gives every array a defined start; only the first trackCount entries are filled later.
    std::memset(static_cast<void*>(work), 0, sizeof(MixWork));
    u32 trackCount = doc.tracks.count < kMixTracks ? doc.tracks.count : kMixTracks;
    MixRun run{ctx, doc, *ctx.editor, args, *tpl, *work, trackCount};
    bool ok = mixWithTemplate(run);
    // mixWithTemplate returns here on success and on failure alike, so this one free covers both.
    alloc->free(alloc->ctx, work, sizeof(MixWork));
    return ok;
}

}  // namespace vx::compose
