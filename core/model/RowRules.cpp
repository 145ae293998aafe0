#include "core/model/RowRules.h"

#include <cmath>
#include <cstring>

#include "core/model/Patch.h"
#include "core/model/Sounding.h"

namespace vx {
namespace {

constexpr u32 kSettingsKey = 1;
constexpr i32 kMaxWritten = 31;
constexpr u8 kMaxLeftHand = 15;
constexpr u32 kMaxTablatureRows = 16;
constexpr u32 kPadCount = 20;
constexpr u32 kPadBitsUsed = (1u << kPadCount) - 1;
constexpr u8 kHighestPitch = 127;

constexpr u32 kStyleMaskAll = 0x1FFFFFF;
constexpr u32 kPresentationTrackSlots = 64;
constexpr u8 kPresentationFlags = 7;
constexpr u8 kMaxTheme = 63;

constexpr u16 kMinSpeed = 250;
constexpr u16 kMaxSpeed = 2000;
constexpr u8 kMaxRepeats = 99;
constexpr u8 kStepClickOn = 2;
constexpr u8 kStepClickOff = 4;
constexpr u8 kStepPracticeModes = 16 | 32 | 128;  // wait, listen, follow

constexpr u8 kSmartWholeSong = 1;
constexpr u8 kSmartFlags = 15;
constexpr u8 kRegisterCustom = 4;
constexpr u32 kRegisterMinSpan = 12;
constexpr i64 kMaxTick = i64(1) << 40;

constexpr u32 kMaxClefBar = 1048575;
constexpr u8 kClefAuto = 255;
constexpr u8 kLastClef = 3;

constexpr u32 kLayerTrackSlots = 32;
constexpr u32 kMaxLayerFade = 60000;
constexpr u16 kMaxLayerGain = 2000;

constexpr u32 kMaxSheetVoice = 3;
constexpr u8 kSlurPhrasing = 1;
constexpr u8 kLanePicture = 2;

bool allZero(const void* bytes, u32 n) {
    const u8* p = static_cast<const u8*>(bytes);
    for (u32 i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// The field holds a NUL, and nothing but zeros follows the first one.
bool zeroPadded(const char* field, u32 size) {
    const char* nul = static_cast<const char*>(std::memchr(field, 0, size));
    if (!nul) return false;
    u32 after = u32(nul - field);
    return allZero(nul, size - after);
}

bool nonEmptyZeroPadded(const char* field, u32 size) { return field[0] != 0 && zeroPadded(field, size); }

bool holdsNul(const char* field, u32 size) { return std::memchr(field, 0, size) != nullptr; }

// start + length without overflowing: a sum past the top of i64 stays there.
i64 endOf(i64 start, i64 length) { return length > INT64_MAX - start ? INT64_MAX : start + length; }

bool isBitSet(const u8* bits, u32 bar) { return (bits[bar / 8] >> (bar % 8)) & 1; }

// What the slur functions read of a note: its start, its content and, when it
// is fretted (or a drum note), its string and fret.
struct NoteFacts {
    i64 start;
    u32 contentId;
    u8 fretted;
    u8 string;
    i8 fret;
    u8 reserved;
};

constexpr u32 kNoteMask = kMaskNoteBase | kMaskNoteClip;

// A living entity with the note and owner components; false for anything else.
bool readNote(const Document& doc, Handle h, NoteFacts* out) {
    if (isNull(h) || !doc.entities.isAlive(h)) return false;
    u32 mask = doc.entities.mask(h);
    if ((mask & kNoteMask) != kNoteMask) return false;
    const EntityStore& store = doc.entities;
    const NoteBase* base = reinterpret_cast<const NoteBase*>(store.columns[kBitNoteBase].peek(h.index));
    const NoteClip* clip = reinterpret_cast<const NoteClip*>(store.columns[kBitNoteClip].peek(h.index));
    out->start = base->start;
    out->contentId = clip->contentId;
    out->fretted = (mask & kMaskStringFret) ? 1 : 0;
    out->string = 0;
    out->fret = 0;
    out->reserved = 0;
    if (out->fretted) {
        const StringFret* sf = reinterpret_cast<const StringFret*>(store.columns[kBitStringFret].peek(h.index));
        out->string = sf->string;
        out->fret = sf->fret;
    }
    return true;
}

// The pads and, on drum tracks, the lanes of a strings or drum track row.
bool lanesAndPadsValid(const Track& t) {
    if (t.rowCount < 1 || t.rowCount > kMaxTablatureRows) return false;
    if (t.kind == kKindDrums) {
        for (u32 j = 0; j < t.rowCount; ++j) {
            if (!drumElementDef(t.laneElements[j])) return false;
            for (u32 k = 0; k < j; ++k)
                if (t.laneElements[k] == t.laneElements[j]) return false;
            if (t.laneNames[j][sizeof t.laneNames[j] - 1] != 0) return false;
        }
    }
    if (t.padBits & ~kPadBitsUsed) return false;
    for (u32 p = 0; p < kPadCount; ++p) {
        if (!((t.padBits >> p) & 1)) {
            if (t.padElements[p] != 0 || t.padTechniques[p] != 0) return false;
            continue;
        }
        const DrumElement* e = drumElementDef(t.padElements[p]);
        if (!e) return false;
        if (e->techniqueCount > 0 && t.padTechniques[p] >= e->techniqueCount) return false;
    }
    return true;
}

bool keysRangeValid(const Track& t) { return t.range[0] <= t.range[1] && t.range[1] <= kHighestPitch; }

}  // namespace

// --- Tracks ----------------------------------------------------------------------

bool rederiveTrack(Document& doc, u32 trackId, bool write) {
    for (DocContent& c : doc.contents) {
        if (c.trackId != trackId) continue;
        for (Handle h : c.notes) {
            if (!doc.entities.isAlive(h)) continue;
            if (!(doc.entities.mask(h) & kMaskStringFret)) continue;
            const StringFret* sf =
                reinterpret_cast<const StringFret*>(doc.entities.columns[kBitStringFret].peek(h.index));
            int pitch = doc.soundingPitch(c.id, sf->string, sf->fret);
            if (pitch < 0) return false;
            if (write) reinterpret_cast<NoteBase*>(doc.entities.columns[kBitNoteBase].at(h.index))->pitch = u8(pitch);
        }
        if (write) ++c.changes;
    }
    return true;
}

bool Document::isTrackRowValid(const Track& t) {
    Track* stored = track(t.id);
    if (!stored) return true;
    if (t.kind != stored->kind) return false;
    if (t.written < -kMaxWritten || t.written > kMaxWritten) return false;
    if (t.kind == kKindDrums && t.written != 0) return false;
    if (t.leftHand != 0) {
        if (t.kind != kKindKeys || t.leftHand > kMaxLeftHand) return false;
        return keysRangeValid(t);
    }
    switch (t.kind) {
        case kKindAudio:
        case kKindChords: return t.written == 0 && t.rowCount == 0;
        case kKindKeys: return keysRangeValid(t);
        case kKindStrings:
        case kKindDrums: break;
        default: return false;
    }
    if (!lanesAndPadsValid(t)) return false;
    // The notes' pitches follow from the track row, so they are worked out under
    // the new row in place of the stored one, which is then put back as it was.
    Track kept = *stored;
    *stored = t;
    bool pitched = rederiveTrack(*this, t.id, false);
    *track(t.id) = kept;
    return pitched;
}

// --- Song-wide settings and arrangement rows ---------------------------------------

bool isScoreStyleValid(const ScoreStyle& s) {
    if (s.key == 0) return false;
    if (s.page > 1 || s.landscape > 1 || s.fit > 1 || s.hideEmpty > 1 || s.tabBlanks > 1 || s.multiRests > 1)
        return false;
    if (s.partNames > 3 || s.barNumbers > 2) return false;
    if (s.drumBeams > 1 || s.swing > 1 || s.dynamics > 1 || s.chordDiagrams > 1 || s.hairpins > 1) return false;
    if (s.repeats > 15) return false;
    if (s.staffSize < 150 || s.staffSize > 1200) return false;
    if (s.minStaffSize < 150 || s.minStaffSize > s.staffSize) return false;
    for (u16 m : s.margins)
        if (m > 2000) return false;
    if (s.spacing < 50 || s.spacing > 300) return false;
    if (s.systemGap > 400 || s.barsPerSystem > 32) return false;
    if (s.playedShortest < 3 || s.playedShortest > 5 || s.playedFill > 2 || s.playedHold > 1) return false;
    for (u8 font : s.textFonts) {
        if (font > 8) return false;
        if (font >= 5 && s.customFonts[font - 5] == 0) return false;
    }
    if (s.pedals > 2 || s.tabStaves > 1 || s.fingers > 1 || s.reserved != 0) return false;
    for (u8 size : s.textSizes)
        if (size != 0 && (size < 50 || size > 200)) return false;
    for (u8 face : s.textFaces)
        if (face > 3) return false;
    return true;
}

bool isPlaylistValid(const Playlist& p) {
    return p.id != 0 && nonEmptyZeroPadded(p.name, sizeof p.name) && p.flags <= 1 &&
           allZero(p.reserved, sizeof p.reserved);
}

bool isPlaylistStepValid(const PlaylistStep& s) {
    if (s.id == 0 || s.playlistId == 0) return false;
    if (s.start < 0 || s.start >= s.end) return false;
    if (s.speed < kMinSpeed || s.speed > kMaxSpeed || s.repeats > kMaxRepeats) return false;
    if ((s.flags & kStepClickOn) && (s.flags & kStepClickOff)) return false;
    u8 modes = s.flags & kStepPracticeModes;
    if (modes & (modes - 1)) return false;  // more than one bit
    return s.reserved == 0;
}

bool isPresentationValid(const Presentation& p) {
    if (p.id == 0 || p.styleMask > kStyleMaskAll) return false;
    if (!isScoreStyleValid(p.style) || p.style.key != kSettingsKey) return false;
    if (p.trackCount > kPresentationTrackSlots || p.flags > kPresentationFlags || p.theme > kMaxTheme) return false;
    if (!allZero(p.reserved, sizeof p.reserved)) return false;
    if (!nonEmptyZeroPadded(p.name, sizeof p.name)) return false;
    for (u32 i = 0; i < kPresentationTrackSlots; ++i)
        if ((i < p.trackCount) != (p.tracks[i] != 0)) return false;
    if (isBitSet(p.systemBreaks, 0) || isBitSet(p.pageBreaks, 0)) return false;
    for (u32 i = 0; i < sizeof p.systemBreaks; ++i)
        if (p.systemBreaks[i] & p.pageBreaks[i]) return false;
    return true;
}

bool isSmartPartValid(const Document& doc, const SmartPart& p) {
    const Track* t = doc.track(p.track);
    if (!t || t->kind > kKindKeys || p.id == 0) return false;
    if (p.flags > kSmartFlags || p.intensity > 5 || p.complexity < 1 || p.complexity > 5) return false;
    if (p.fills > 3 || p.feel > 2 || p.pitchRegister > kRegisterCustom || p.density > 5) return false;
    if (!allZero(p.reserved, sizeof p.reserved)) return false;
    if (p.pitchRegister == kRegisterCustom) {
        if (p.highest > kHighestPitch || u32(p.highest) < u32(p.lowest) + kRegisterMinSpan) return false;
    } else if (p.lowest != 0 || p.highest != 0) {
        return false;
    }
    if (!(p.flags & kSmartWholeSong)) return 0 <= p.start && p.start < p.end && p.end <= kMaxTick;
    if (p.start != 0 || p.end != 0) return false;
    for (const SmartPart& other : doc.smartParts)
        if (other.id != p.id && other.track == p.track && (other.flags & kSmartWholeSong)) return false;
    return true;
}

bool isClipSourceValid(const ClipSource& s) {
    if (s.reserved != 0) return false;
    for (f32 v : s.region)
        if (!std::isfinite(v)) return false;
    if (s.sheet == 0)
        return s.page == 0 && s.part == 0 && s.voice == 0 && s.reads == 0 && allZero(s.region, sizeof s.region);
    return s.voice <= kMaxSheetVoice && s.reads != 0 && s.region[0] < s.region[2] && s.region[1] < s.region[3];
}

bool isReadBarValid(const Document& doc, const ReadBar& b) {
    const DocContent* c = doc.content(b.contentId);
    if (!c || b.id == 0 || b.reserved != 0 || b.start < 0 || b.length <= 0 || b.reading == 0) return false;
    if (b.secondContent != 0) {
        const DocContent* second = doc.content(b.secondContent);
        if (!second || b.secondContent == b.contentId || second->trackId != c->trackId) return false;
    }
    for (const ReadBar& other : doc.readBars)
        if (other.id != b.id && other.contentId == b.contentId && other.barNumber == b.barNumber) return false;
    return true;
}

bool isClefRowValid(const Document& doc, const ClefRow& r) {
    if (r.id == 0 || r.staff > 1 || r.bar > kMaxClefBar) return false;
    if (r.clef > kLastClef && r.clef != kClefAuto) return false;
    if (!allZero(r.reserved, sizeof r.reserved)) return false;
    const Track* t = doc.track(r.trackId);
    if (!t || t->kind == kKindDrums || t->kind == kKindAudio) return false;
    if (r.staff == 1 && t->kind != kKindKeys) return false;
    for (const ClefRow& other : doc.clefRows)
        if (other.id != r.id && other.trackId == r.trackId && other.staff == r.staff && other.bar == r.bar)
            return false;
    return true;
}

bool isLayerValid(const Layer& l) {
    if (l.id == 0 || l.order == 0 || l.trackCount > kLayerTrackSlots || l.fade > kMaxLayerFade) return false;
    if (l.name[0] == 0) return false;
    const char* nul = static_cast<const char*>(std::memchr(l.name, 0, sizeof l.name));
    if (nul && !allZero(nul, u32(sizeof l.name - (nul - l.name)))) return false;
    for (u32 i = 0; i < kLayerTrackSlots; ++i) {
        if (i >= l.trackCount) {
            if (l.tracks[i] != 0 || l.gains[i] != 0) return false;
            continue;
        }
        if (l.tracks[i] == 0 || l.gains[i] > kMaxLayerGain) return false;
        for (u32 k = 0; k < i; ++k)
            if (l.tracks[k] == l.tracks[i]) return false;
    }
    return true;
}

bool isIgnoreZoneValid(const IgnoreZone& z) {
    if (z.id == 0 || z.sheet == 0 || !allZero(z.reserved, sizeof z.reserved)) return false;
    // Written so that a NaN fails every comparison.
    return 0 <= z.box[0] && z.box[0] < z.box[2] && z.box[2] <= 1 && 0 <= z.box[1] && z.box[1] < z.box[3] &&
           z.box[3] <= 1;
}

bool isRhythmCellValid(const Document& doc, const RhythmCell& cell, bool checkOverlap) {
    const DocContent* c = doc.content(cell.contentId);
    if (!c || cell.id == 0 || cell.start < 0 || cell.start >= c->length || cell.length <= 0) return false;
    if (cell.count < 2 || cell.count > 16 || cell.normal < 1 || cell.normal > 16) return false;
    if (cell.value < 2 || cell.value > 6 || !allZero(cell.reserved, sizeof cell.reserved)) return false;
    if (cell.length < cell.count) return false;
    if (!checkOverlap) return true;
    i64 end = endOf(cell.start, cell.length);
    for (const RhythmCell& other : doc.rhythmCells) {
        if (other.id == cell.id || other.contentId != cell.contentId) continue;
        if (other.start < end && cell.start < endOf(other.start, other.length)) return false;
    }
    return true;
}

bool isMasterRowValid(const MasterRow& row) {
    return row.key == kSettingsKey && row.volume <= 127 && allZero(row.reserved, sizeof row.reserved);
}

bool isSongInfoValid(const SongInfo& info) {
    return info.key == kSettingsKey && zeroPadded(info.subtitle, sizeof info.subtitle) &&
           zeroPadded(info.artist, sizeof info.artist) && zeroPadded(info.composer, sizeof info.composer) &&
           zeroPadded(info.arranger, sizeof info.arranger);
}

bool isSlurValid(const Document& doc, const Slur& s) {
    if (s.id == 0 || !doc.content(s.contentId)) return false;
    if (s.kind > 2 || s.placement > 2 || !allZero(s.reserved, sizeof s.reserved)) return false;
    if (s.from == s.to) return false;
    return slurNote(doc, s.from, s.contentId, nullptr) && slurNote(doc, s.to, s.contentId, nullptr);
}

// --- Any row by table ----------------------------------------------------------------

bool rowValid(Document* doc, u32 table, u32 key, const u8* row) {
    u32 size = rowSize(table);
    if (size == 0 || !row) return false;
    u32 rowKey;
    std::memcpy(&rowKey, row, sizeof rowKey);
    switch (table) {
        case kTableTempo:
        case kTableMeter:
        case kTableKeys: break;  // keyed by their tick or bar, which may be 0
        case kTableSongInfo:
        case kTableMaster:
            if (key != kSettingsKey) return false;
            break;
        default:
            if (key == 0 || rowKey != key) return false;
    }

    switch (table) {
        case kTableTracks: {
            Track t;
            std::memcpy(&t, row, sizeof t);
            return doc->isTrackRowValid(t);
        }
        case kTableVoices: {
            const Voice* v = reinterpret_cast<const Voice*>(row);
            return doc->track(v->trackId) != nullptr;
        }
        case kTableContents: {
            ClipContent c;
            std::memcpy(&c, row, sizeof c);
            return c.length > 0 && doc->track(c.trackId) && clipModsValid(c.mods, c.length) &&
                   c.name[sizeof c.name - 1] == 0 && isClipSourceValid(c.read);
        }
        case kTableInstances: {
            ClipInstance i;
            std::memcpy(&i, row, sizeof i);
            return i.start >= 0 && i.span >= 0 && doc->voice(i.voiceId) && doc->content(i.contentId) && i.flags <= 1;
        }
        case kTableTempo: {
            TempoRow t;
            std::memcpy(&t, row, sizeof t);
            return t.tick == i64(key) && std::isfinite(t.bpm) && t.bpm > 0 && t.bpm < 10000 && t.ramp <= 1;
        }
        case kTableMeter: {
            MeterEvent m;
            std::memcpy(&m, row, sizeof m);
            return m.bar == key && MeterMap::isValid(m.numerator, m.denominator) &&
                   (m.pickup == 0 || (m.bar == 0 && m.pickup == 1)) && m.reserved == 0;
        }
        case kTableMediaTracks: {
            MediaTrack m;
            std::memcpy(&m, row, sizeof m);
            const MediaSource* source = doc->media.find(m.mediaId);
            if (!source || m.flags >= 4) return false;
            if (!(m.flags & kLanePicture)) return true;
            if (source->samples || source->hasVideoId()) return false;
            u32 picture = doc->pictureMedia();
            return picture == 0 || picture == key;
        }
        case kTableSyncPins: {
            SyncPin p;
            std::memcpy(&p, row, sizeof p);
            return doc->mediaTrack(p.recordingId) && std::isfinite(p.seconds);
        }
        case kTableAutomation: {
            AutomationRow a;
            std::memcpy(&a, row, sizeof a);
            return doc->track(a.trackId) && doc->isAutomationRowValid(a);
        }
        case kTableMarkers: {
            Marker m;
            std::memcpy(&m, row, sizeof m);
            return m.tick >= 0 && holdsNul(m.name, sizeof m.name) && holdsNul(m.cue, sizeof m.cue);
        }
        case kTableAutoContents: {
            AutoContent c;
            std::memcpy(&c, row, sizeof c);
            return c.length > 0 && doc->automationLane(c.laneId);
        }
        case kTableAutoInstances: {
            AutoInstance i;
            std::memcpy(&i, row, sizeof i);
            if (i.start < 0 || i.span < 0) return false;
            for (const DocAutoContent& c : doc->autoContents)
                if (c.id == i.contentId) return true;
            return false;
        }
        case kTableKeys: {
            KeyEvent k;
            std::memcpy(&k, row, sizeof k);
            return k.bar == key && k.fifths >= -7 && k.fifths <= 7 && k.minor <= 1;
        }
        case kTablePatchNodes: {
            PatchNode n;
            std::memcpy(&n, row, sizeof n);
            return isNodeValid(n) && isChannel(*doc, n.owner);
        }
        case kTablePatchWires: {
            PatchWire w;
            std::memcpy(&w, row, sizeof w);
            const PatchNode* from = node(*doc, w.from);
            const PatchNode* to = node(*doc, w.to);
            return from && to && from->owner == w.owner && to->owner == w.owner && allZero(w.reserved, sizeof w.reserved);
        }
        case kTableBuses: {
            Bus b;
            std::memcpy(&b, row, sizeof b);
            return isBusValid(b) && !doc->track(b.id);
        }
        case kTableSends: {
            Send s;
            std::memcpy(&s, row, sizeof s);
            return isSendValid(s) && doc->track(s.trackId) && bus(*doc, s.busId);
        }
        case kTableScoreStyle: {
            ScoreStyle s;
            std::memcpy(&s, row, sizeof s);
            return isScoreStyleValid(s);
        }
        case kTablePresentations: {
            Presentation p;
            std::memcpy(&p, row, sizeof p);
            return isPresentationValid(p);
        }
        case kTablePlaylists: {
            Playlist p;
            std::memcpy(&p, row, sizeof p);
            return isPlaylistValid(p);
        }
        case kTablePlaylistSteps: {
            PlaylistStep s;
            std::memcpy(&s, row, sizeof s);
            return isPlaylistStepValid(s) && doc->playlist(s.playlistId);
        }
        case kTableTakes: {
            Take t;
            std::memcpy(&t, row, sizeof t);
            const ClipInstance* inst = doc->instance(t.instance);
            const DocContent* c = doc->content(t.content);
            const Voice* v = inst ? doc->voice(inst->voiceId) : nullptr;
            return inst && c && v && t.number != 0 && c->trackId == v->trackId;
        }
        case kTableSongInfo: {
            SongInfo s;
            std::memcpy(&s, row, sizeof s);
            return isSongInfoValid(s);
        }
        case kTableSmartParts: {
            SmartPart p;
            std::memcpy(&p, row, sizeof p);
            return isSmartPartValid(*doc, p);
        }
        case kTableRhythmCells: {
            RhythmCell c;
            std::memcpy(&c, row, sizeof c);
            return isRhythmCellValid(*doc, c, true);
        }
        case kTableSlurs: {
            Slur s;
            std::memcpy(&s, row, sizeof s);
            return isSlurValid(*doc, s);
        }
        case kTableClefRows: {
            ClefRow c;
            std::memcpy(&c, row, sizeof c);
            return isClefRowValid(*doc, c);
        }
        case kTableReadBars: {
            ReadBar b;
            std::memcpy(&b, row, sizeof b);
            return isReadBarValid(*doc, b);
        }
        case kTableIgnoreZones: {
            IgnoreZone z;
            std::memcpy(&z, row, sizeof z);
            return isIgnoreZoneValid(z);
        }
        case kTableMaster: {
            MasterRow m;
            std::memcpy(&m, row, sizeof m);
            return isMasterRowValid(m);
        }
        case kTableLayers: {
            Layer l;
            std::memcpy(&l, row, sizeof l);
            return isLayerValid(l);
        }
        default: return false;
    }
}

// --- Slurs -------------------------------------------------------------------------

bool slurNote(const Document& doc, Handle handle, u32 contentId, i64* tick) {
    NoteFacts note;
    if (!readNote(doc, handle, &note) || note.contentId != contentId) return false;
    if (tick) *tick = note.start;
    return true;
}

bool slurSpan(const Document& doc, const Slur& slur, Handle* first, Handle* last, i64* firstTick,
              i64* lastTick) {
    i64 a;
    i64 b;
    if (!slurNote(doc, slur.from, slur.contentId, &a) || !slurNote(doc, slur.to, slur.contentId, &b)) return false;
    if (a == b) return false;
    bool fromFirst = a < b;
    if (first) *first = fromFirst ? slur.from : slur.to;
    if (last) *last = fromFirst ? slur.to : slur.from;
    if (firstTick) *firstTick = fromFirst ? a : b;
    if (lastTick) *lastTick = fromFirst ? b : a;
    return true;
}

i64 slurEndCut(i64 length) {
    i64 cut = length / 8;
    if (cut > 120) cut = 120;
    return cut < length ? cut : 0;
}

bool slurredNotes(const Document& doc, u32 contentId, Array<SlurredNote>& out) {
    out.clear();
    const DocContent* content = doc.content(contentId);
    const Track* track = content ? doc.track(content->trackId) : nullptr;
    if (!track || track->kind == kKindDrums || track->kind == kKindAudio || doc.slurs.count == 0) return false;

    // Each note is read once; a handle that no longer names a note of this
    // content lies in no slur's span.
    u32 n = content->notes.count;
    Array<NoteFacts> notes;
    notes.init(doc.alloc);
    Array<u8> inContent;
    inContent.init(doc.alloc);
    NoteFacts* facts = notes.pushZeroed(n);
    u8* here = inContent.pushZeroed(n);
    for (u32 k = 0; k < n; ++k)
        here[k] = readNote(doc, content->notes.items[k], &facts[k]) && facts[k].contentId == contentId;

    bool strings = track->kind == kKindStrings;
    bool any = false;
    for (const Slur& slur : doc.slurs) {
        if (slur.contentId != contentId) continue;
        i64 from;
        i64 to;
        if (!slurSpan(doc, slur, nullptr, nullptr, &from, &to)) continue;
        if (!any) out.pushZeroed(n);
        any = true;
        for (u32 k = 0; k < n; ++k) {
            i64 t = facts[k].start;
            if (!here[k] || t < from || t > to) continue;
            SlurredNote& e = out.items[k];
            if (t == to) e.flags |= kSlurLast;
            if (slur.kind == kSlurPhrasing) continue;
            if (t < to) {
                i64 next = to;
                for (u32 j = k + 1; j < n; ++j) {
                    if (here[j] && facts[j].start > t && facts[j].start <= to) {
                        next = facts[j].start;
                        break;
                    }
                }
                if (!(e.flags & kSlurContinues) || next < e.next) e.next = next;
                e.flags |= kSlurContinues;
            }
            if (t > from) {
                e.flags |= kSlurReached;
                if (!strings || !facts[k].fretted) continue;
                i32 previous = -1;
                for (u32 j = 0; j < k; ++j) {
                    const NoteFacts& p = facts[j];
                    if (here[j] && p.fretted && p.string == facts[k].string && p.start >= from && p.start < t)
                        previous = j;
                }
                if (previous < 0) continue;
                i8 p = facts[previous].fret;
                i8 f = facts[k].fret;
                if (p != f) e.direction = p < f ? 1 : 2;
            }
        }
    }
    for (SlurredNote& e : out)
        if (e.flags & kSlurContinues) e.flags &= u8(~kSlurLast);
    notes.release();
    inContent.release();
    return any;
}

}  // namespace vx
