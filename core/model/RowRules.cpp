/*
 * Decides whether a row may stand in its table, and works out what slurs and strings mean for the
 * notes of a clip. Any table's row can enter through rowValid, which checks the key and then calls
 * the rule in the table's descriptor; the rule copies the raw bytes into a typed row, tests its
 * fields and looks up the rows it names. A refusal is false plus a fixed text saying why. Checks
 * against other rows of the same table pass over the one with the same id, so a row can be
 * replaced by a changed version of itself. The slur functions read notes through their handles and
 * pass over those that no longer belong to the clip.
 */
#include "core/model/RowRules.h"

#include <cmath>
#include <cstring>

#include "core/model/Patch.h"
#include "core/model/Sounding.h"
#include "core/model/TableRules.h"

namespace vx {
namespace {

constexpr u32 kSettingsKey = 1;
constexpr i32 kMaxWritten = 31;
// Four bits, one for each of the first four voices.
constexpr u8 kMaxLeftHand = 15;
constexpr u32 kMaxTablatureRows = 16;
constexpr u32 kPadCount = 20;
// The low 20 bits, 0xFFFFF; a bit above them names no pad.
constexpr u32 kPadBitsUsed = (1u << kPadCount) - 1;
constexpr u8 kHighestPitch = 127;

// 25 set bits, one for each style group.
constexpr u32 kStyleMaskAll = 0x1FFFFFF;
constexpr u32 kPresentationTrackSlots = 64;
constexpr u8 kPresentationFlags = 7;
constexpr u8 kMaxTheme = 63;

// Speeds are thousandths: 250 is 25% and 2000 is 200%.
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
// Lies apart from the clefs 0 to kLastClef, so isClefRowValid tests for it separately.
constexpr u8 kClefAuto = 255;
constexpr u8 kLastClef = 3;

constexpr u32 kLayerTrackSlots = 32;
// In milliseconds: 60 seconds.
constexpr u32 kMaxLayerFade = 60000;
// In thousandths, as layerGain divides them: 2000 is twice the level.
constexpr u16 kMaxLayerGain = 2000;

constexpr u32 kMaxSheetVoice = 3;
// slurredNotes lets a slur of this kind mark only the notes at its end.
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
    // Without a NUL the text would run on into whatever follows the field.
    if (!nul) return false;
    // For "Ab" in a field of 8 bytes the NUL is at 2, so the 6 bytes from there on must be zero. A
    // text therefore has just one form in bytes.
    u32 after = u32(nul - field);
    return allZero(nul, size - after);
}

bool nonEmptyZeroPadded(const char* field, u32 size) { return field[0] != 0 && zeroPadded(field, size); }

// Weaker than zeroPadded: bytes after the NUL may hold anything.
bool holdsNul(const char* field, u32 size) { return std::memchr(field, 0, size) != nullptr; }

// start + length without overflowing: a sum past the top of i64 stays there.
i64 endOf(i64 start, i64 length) { return length > INT64_MAX - start ? INT64_MAX : start + length; }

// Bars are packed eight to a byte from the lowest bit up: bar 10 is bit 2 of byte 1.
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

// Both components are needed: the base gives the start and the clip component the content.
constexpr u32 kNoteMask = kMaskNoteBase | kMaskNoteClip;

// A living entity with the note and owner components; false for anything else.
bool readNote(const Document& doc, Handle h, NoteFacts* out) {
    // The columns below are read by index alone, so the handle must be known to be alive before
    // anything is peeked.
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
    // Only these notes have the string and fret column; for the others both fields stay 0 and
    // `fretted` tells the difference from string 0, fret 0.
    if (out->fretted) {
        const StringFret* sf = reinterpret_cast<const StringFret*>(store.columns[kBitStringFret].peek(h.index));
        out->string = sf->string;
        out->fret = sf->fret;
    }
    return true;
}

// A refusal: the reason goes to `why` when asked for.
bool refuse(const char** why, const char* reason) {
    // Returning false lets callers write the test and its reason as one expression, condition ||
    // refuse(...).
    if (why) *why = reason;
    return false;
}

// The pads and, on drum tracks, the lanes of a strings or drum track row.
bool lanesAndPadsValid(const Track& t, const char** why) {
    // Comes first because the loops below index the lanes up to rowCount.
    if (t.rowCount < 1 || t.rowCount > kMaxTablatureRows)
        return refuse(why, "a strings or drum track has 1 to 16 strings or lanes");
    if (t.kind == kKindDrums) {
        for (u32 j = 0; j < t.rowCount; ++j) {
            if (!drumElementDef(t.laneElements[j])) return refuse(why, "every drum lane must play a known drum");
            // Each lane is compared with those before it, so every pair is met once. laneOf
            // returns the first lane with a drum, so a second lane for it could not be found.
            for (u32 k = 0; k < j; ++k)
                if (t.laneElements[k] == t.laneElements[j])
                    return refuse(why, "two drum lanes may not play the same drum");
            // Only the field's last byte is tested, which is enough to end the text; the bytes
            // between its NUL and there are not.
            if (t.laneNames[j][sizeof t.laneNames[j] - 1] != 0)
                return refuse(why, "a drum lane's name must end within its field");
        }
    }
    if (t.padBits & ~kPadBitsUsed) return refuse(why, "a track has only 20 pads");
    for (u32 p = 0; p < kPadCount; ++p) {
        // A clear bit means the track does not define this pad itself, so nothing may be left
        // behind in its fields.
        if (!((t.padBits >> p) & 1)) {
            if (t.padElements[p] != 0 || t.padTechniques[p] != 0)
                return refuse(why, "a pad that is not the track's own must be empty");
            continue;
        }
        const DrumElement* e = drumElementDef(t.padElements[p]);
        if (!e) return refuse(why, "a pad must play a known drum");
        // The technique is an index into the drum's list: with 3 techniques 0 to 2 pass. For a
        // drum without techniques the number is not compared with anything.
        if (e->techniqueCount > 0 && t.padTechniques[p] >= e->techniqueCount)
            return refuse(why, "a pad must play a technique its drum has");
    }
    return true;
}

bool keysRangeValid(const Track& t, const char** why) {
    // Both ends belong to the range, so a range of a single pitch passes.
    if (t.range[0] <= t.range[1] && t.range[1] <= kHighestPitch) return true;
    return refuse(why, "a keys track's range must run upwards and end at pitch 127 at most");
}

template <typename Row>
Row rowAs(const u8* bytes) {
    // Copied instead of cast, because the bytes need not be aligned for the row's type. The caller
    // must supply at least sizeof(Row) bytes.
    Row row;
    std::memcpy(static_cast<void*>(&row), bytes, sizeof row);
    return row;
}

}  // namespace

// --- Tracks ----------------------------------------------------------------------

bool rederiveTrack(Document& doc, u32 trackId, bool write) {
    // Works out the pitch of each fretted note of the track from the track row now in the
    // document. With `write` false it is a trial that changes nothing. With `write` true it stops
    // at the first note without a pitch, with earlier notes already stored, so the trial belongs
    // before it.
    for (DocContent& c : doc.contents) {
        if (c.trackId != trackId) continue;
        for (Handle h : c.notes) {
            // Dead handles are passed over, and a note without string and fret keeps the pitch it
            // has.
            if (!doc.entities.isAlive(h)) continue;
            if (!(doc.entities.mask(h) & kMaskStringFret)) continue;
            const StringFret* sf =
                reinterpret_cast<const StringFret*>(doc.entities.columns[kBitStringFret].peek(h.index));
            int pitch = doc.soundingPitch(c.id, sf->string, sf->fret);
            if (pitch < 0) return false;
            if (!write) continue;
            reinterpret_cast<NoteBase*>(doc.entities.columns[kBitNoteBase].at(h.index))->pitch = u8(pitch);
            // Must follow a direct write into a column, so that the store learns the entity
            // changed.
            doc.entities.touched(h.index);
        }
        // Counted once for each content of the track, also for one without fretted notes.
        if (write) ++c.changes;
    }
    return true;
}

bool Document::isTrackRowValid(const Track& t, const char** why) {
    // What follows measures a change against the stored row; an id that has no stored track yet
    // passes at once.
    Track* stored = track(t.id);
    if (!stored) return true;
    // The contents and notes already on the track were made for its kind, and the tests below
    // choose their rules by it.
    if (t.kind != stored->kind) return refuse(why, "a track keeps its kind");
    if (t.written < -kMaxWritten || t.written > kMaxWritten)
        return refuse(why, "a written transposition is -31 to 31 semitones");
    if (t.kind == kKindDrums && t.written != 0) return refuse(why, "a drum track has no written transposition");
    // A keys track with left-hand voices is finished here; without them it reaches the same range
    // test through the switch.
    if (t.leftHand != 0) {
        if (t.kind != kKindKeys) return refuse(why, "only a keys track has left-hand voices");
        if (t.leftHand > kMaxLeftHand) return refuse(why, "the left hand plays only the first four voices");
        return keysRangeValid(t, why);
    }
    switch (t.kind) {
        case kKindAudio:
        case kKindChords:
            if (t.written != 0) return refuse(why, "an audio or chords track has no written transposition");
            if (t.rowCount != 0) return refuse(why, "an audio or chords track has no strings");
            return true;
        case kKindKeys: return keysRangeValid(t, why);
        // Only these two kinds go on past the switch, as only they have lanes, pads and pitches
        // that depend on the row.
        case kKindStrings:
        case kKindDrums: break;
        default: return refuse(why, "a track's kind must be known");
    }
    if (!lanesAndPadsValid(t, why)) return false;
    // The notes' pitches follow from the track row, so they are worked out under
    // the new row in place of the stored one, which is then put back as it was.
    Track kept = *stored;
    *stored = t;
    // `write` is false, so the notes stay as they are and only the row needs putting back. Until
    // then anything reading this track sees the new row, so the document must not be read
    // elsewhere during the call.
    bool pitched = rederiveTrack(*this, t.id, false);
    *track(t.id) = kept;
    return pitched || refuse(why, "every note of the track must still have a pitch under its new strings");
}

// --- Song-wide settings and arrangement rows ---------------------------------------

bool isScoreStyleValid(const ScoreStyle& s, const char** why) {
    // Any key but 0 will do at this point; a presentation's style must have key 1, which
    // isPresentationValid adds.
    if (s.key == 0) return refuse(why, "a score style's key is not 0");
    if (s.page > 1 || s.landscape > 1 || s.fit > 1 || s.hideEmpty > 1 || s.tabBlanks > 1 || s.multiRests > 1)
        return refuse(why, "a score style's on-off settings are 0 or 1");
    if (s.partNames > 3) return refuse(why, "part names are shown in one of 4 ways");
    if (s.barNumbers > 2) return refuse(why, "bar numbers are shown in one of 3 ways");
    if (s.drumBeams > 1 || s.swing > 1 || s.dynamics > 1 || s.chordDiagrams > 1 || s.hairpins > 1)
        return refuse(why, "a score style's on-off settings are 0 or 1");
    if (s.repeats > 15) return refuse(why, "repeat marks take only 4 bits");
    // Tested before the least size, whose upper limit it is: a staff size of 700 allows a least
    // size of 150 to 700.
    if (s.staffSize < 150 || s.staffSize > 1200) return refuse(why, "the staff size is 150 to 1200");
    if (s.minStaffSize < 150 || s.minStaffSize > s.staffSize)
        return refuse(why, "the least staff size is 150 up to the staff size");
    for (u16 m : s.margins)
        if (m > 2000) return refuse(why, "a page margin is at most 2000");
    if (s.spacing < 50 || s.spacing > 300) return refuse(why, "the note spacing is 50 to 300");
    if (s.systemGap > 400) return refuse(why, "the gap between systems is at most 400");
    if (s.barsPerSystem > 32) return refuse(why, "a system holds at most 32 bars");
    if (s.playedShortest < 3 || s.playedShortest > 5 || s.playedFill > 2 || s.playedHold > 1)
        return refuse(why, "the played-notation settings must be in range");
    for (u8 font : s.textFonts) {
        if (font > 8) return refuse(why, "a text font is one of 9");
        // Fonts 5 to 8 are the custom ones and stand for customFonts[0] to [3]: font 6 needs
        // customFonts[1]. The limit of 8 above keeps the index within those four.
        if (font >= 5 && s.customFonts[font - 5] == 0) return refuse(why, "a custom text font must name its font");
    }
    if (s.pedals > 2) return refuse(why, "pedal marks are shown in one of 3 ways");
    if (s.tabStaves > 1 || s.fingers > 1) return refuse(why, "a score style's on-off settings are 0 or 1");
    if (s.reserved != 0) return refuse(why, "reserved bytes must be zero");
    // 0 lies outside the percentages and is let through as a value of its own.
    for (u8 size : s.textSizes)
        if (size != 0 && (size < 50 || size > 200)) return refuse(why, "a text size is 50 to 200 percent, or 0");
    for (u8 face : s.textFaces)
        if (face > 3) return refuse(why, "a text face is one of 4");
    return true;
}

bool isPlaylistValid(const Playlist& p, const char** why) {
    if (p.id == 0) return refuse(why, "a playlist needs an id");
    // Zero filling is demanded as well as a NUL, so equal names are equal in all their bytes.
    if (!nonEmptyZeroPadded(p.name, sizeof p.name)) return refuse(why, "a playlist needs a name that fits its field");
    if (p.flags > 1) return refuse(why, "a playlist has only the repeat flag");
    if (!allZero(p.reserved, sizeof p.reserved)) return refuse(why, "reserved bytes must be zero");
    return true;
}

bool isPlaylistStepValid(const PlaylistStep& s, const char** why) {
    if (s.id == 0 || s.playlistId == 0) return refuse(why, "a playlist step needs an id and a playlist");
    if (s.start < 0) return refuse(why, "a playlist step may not start before the song");
    // Holds for a step with a marker too, since stepRange falls back on these ticks when the
    // marker is not found.
    if (s.start >= s.end) return refuse(why, "a playlist step's end must come after its start");
    if (s.speed < kMinSpeed || s.speed > kMaxSpeed) return refuse(why, "a playlist step's speed is 25% to 200%");
    if (s.repeats > kMaxRepeats) return refuse(why, "a playlist step repeats at most 99 times");
    if ((s.flags & kStepClickOn) && (s.flags & kStepClickOff))
        return refuse(why, "a playlist step cannot turn the click both on and off");
    // Subtracting 1 and masking clears the lowest set bit, so anything left means two modes. 16 |
    // 32 is 48, and 48 & 47 is 32: refused. 32 alone gives 32 & 31, which is 0: accepted.
    u8 modes = s.flags & kStepPracticeModes;
    if (modes & (modes - 1)) return refuse(why, "a playlist step has at most one practice mode");
    if (s.reserved != 0) return refuse(why, "reserved bytes must be zero");
    return true;
}

bool isPresentationValid(const Presentation& p, const char** why) {
    if (p.id == 0) return refuse(why, "a presentation needs an id");
    if (p.styleMask > kStyleMaskAll) return refuse(why, "a presentation sets only the 25 style groups");
    // The style gives its own reason, so `why` is already set when this returns.
    if (!isScoreStyleValid(p.style, why)) return false;
    if (p.style.key != kSettingsKey) return refuse(why, "a presentation's style has key 1");
    if (p.trackCount > kPresentationTrackSlots) return refuse(why, "a presentation shows at most 64 tracks");
    if (p.flags > kPresentationFlags) return refuse(why, "a presentation has only 3 flags");
    if (p.theme > kMaxTheme) return refuse(why, "a presentation's theme is 0 to 63");
    if (!allZero(p.reserved, sizeof p.reserved)) return refuse(why, "reserved bytes must be zero");
    if (!nonEmptyZeroPadded(p.name, sizeof p.name))
        return refuse(why, "a presentation needs a name that fits its field");
    // The two conditions must agree in every slot: with trackCount 2, slots 0 and 1 are filled and
    // slots 2 to 63 are 0. Repeated tracks are not looked for.
    for (u32 i = 0; i < kPresentationTrackSlots; ++i)
        if ((i < p.trackCount) != (p.tracks[i] != 0))
            return refuse(why, "a presentation lists its tracks without gaps");
    // Bit 0 is the song's first bar, and there is nothing before it to break from.
    if (isBitSet(p.systemBreaks, 0) || isBitSet(p.pageBreaks, 0))
        return refuse(why, "a presentation cannot break before the first bar");
    // Tests eight bars at a time; a bit left by the AND is a bar that has both breaks.
    for (u32 i = 0; i < sizeof p.systemBreaks; ++i)
        if (p.systemBreaks[i] & p.pageBreaks[i])
            return refuse(why, "a bar has a system break or a page break, not both");
    return true;
}

bool isSmartPartValid(const Document& doc, const SmartPart& p, const char** why) {
    const Track* t = doc.track(p.track);
    if (!t) return refuse(why, "a Smart part's track must exist");
    // Relies on the order of the kind numbers: strings, drums and keys come up to kKindKeys, and
    // the kinds above it are refused.
    if (t->kind > kKindKeys) return refuse(why, "a Smart part plays on a strings, drum or keys track");
    if (p.id == 0) return refuse(why, "a Smart part needs an id");
    if (p.flags > kSmartFlags) return refuse(why, "a Smart part has only 4 flags");
    if (p.intensity > 5 || p.complexity < 1 || p.complexity > 5)
        return refuse(why, "a Smart part's intensity is 0 to 5 and its complexity 1 to 5");
    if (p.fills > 3 || p.feel > 2 || p.pitchRegister > kRegisterCustom || p.density > 5)
        return refuse(why, "a Smart part's fills, feel, register and density must be in range");
    if (!allZero(p.reserved, sizeof p.reserved)) return refuse(why, "reserved bytes must be zero");
    // From a lowest pitch of 40 the highest must be 52 or more. The sum is made in u32, so a high
    // lowest pitch cannot wrap round and pass.
    if (p.pitchRegister == kRegisterCustom) {
        if (p.highest > kHighestPitch || u32(p.highest) < u32(p.lowest) + kRegisterMinSpan)
            return refuse(why, "a custom register spans at least an octave up to pitch 127");
    } else if (p.lowest != 0 || p.highest != 0) {
        return refuse(why, "only a custom register has lowest and highest pitches");
    }
    // A part either has a range of its own or covers the song; only the second kind goes on to the
    // test against other parts.
    if (!(p.flags & kSmartWholeSong)) {
        if (p.start < 0) return refuse(why, "a Smart part may not start before the song");
        if (p.start >= p.end) return refuse(why, "a Smart part's end must come after its start");
        if (p.end > kMaxTick) return refuse(why, "a Smart part must end within 2^40 ticks");
        return true;
    }
    // The flag alone says how far the part reaches, so stored ticks would contradict it.
    if (p.start != 0 || p.end != 0) return refuse(why, "a whole-song Smart part has no start or end");
    // smartTrack returns the first whole-song part of a track, so a second one would go unseen.
    // Parts with a range are not compared with each other.
    for (const SmartPart& other : doc.smartParts)
        if (other.id != p.id && other.track == p.track && (other.flags & kSmartWholeSong))
            return refuse(why, "a track has at most one whole-song Smart part");
    return true;
}

bool isClipSourceValid(const ClipSource& s, const char** why) {
    if (s.reserved != 0) return refuse(why, "reserved bytes must be zero");
    // Runs before the sheet test, so NaN and infinity are refused with or without a sheet.
    for (f32 v : s.region)
        if (!std::isfinite(v)) return refuse(why, "a clip's sheet region must be finite");
    // Sheet 0 means the clip was not read from a sheet. The region is then compared as bytes, so
    // even a -0.0 is refused.
    if (s.sheet == 0) {
        if (s.page == 0 && s.part == 0 && s.voice == 0 && s.reads == 0 && allZero(s.region, sizeof s.region))
            return true;
        return refuse(why, "a clip read from no sheet has no page, part, voice or region");
    }
    if (s.voice > kMaxSheetVoice) return refuse(why, "a sheet voice is 0 to 3");
    if (s.reads == 0) return refuse(why, "a clip read from a sheet was read at least once");
    // Elements 0 and 2 are the left and right edges, 1 and 3 the top and bottom; a region without
    // width or height fails.
    if (!(s.region[0] < s.region[2] && s.region[1] < s.region[3]))
        return refuse(why, "a clip's sheet region must run rightwards and downwards");
    return true;
}

bool isReadBarValid(const Document& doc, const ReadBar& b, const char** why) {
    const DocContent* c = doc.content(b.contentId);
    if (!c) return refuse(why, "a read bar's clip must exist");
    if (b.id == 0) return refuse(why, "a read bar needs an id");
    if (b.reserved != 0) return refuse(why, "reserved bytes must be zero");
    // Only the start's lower limit and the length are tested here; the end is not compared with
    // the clip's length.
    if (b.start < 0 || b.length <= 0) return refuse(why, "a read bar starts within its clip and lasts at least a tick");
    if (b.reading == 0) return refuse(why, "a read bar needs its reading");
    // 0 means there is no second clip. Otherwise it must be a different clip of the same track.
    if (b.secondContent != 0) {
        const DocContent* second = doc.content(b.secondContent);
        if (!second || b.secondContent == b.contentId || second->trackId != c->trackId)
            return refuse(why, "a read bar's second clip must be another clip of the same track");
    }
    // Bar numbers are unique within one clip; another clip may use the same number.
    for (const ReadBar& other : doc.readBars)
        if (other.id != b.id && other.contentId == b.contentId && other.barNumber == b.barNumber)
            return refuse(why, "a clip has each read bar number once");
    return true;
}

bool isClefRowValid(const Document& doc, const ClefRow& r, const char** why) {
    if (r.id == 0) return refuse(why, "a clef needs an id");
    if (r.staff > 1) return refuse(why, "a clef stands on staff 0 or 1");
    if (r.bar > kMaxClefBar) return refuse(why, "a clef's bar is at most 1,048,575");
    // The known clefs are 0 to 3, and 255 leaves the choice open; 4 to 254 are refused.
    if (r.clef > kLastClef && r.clef != kClefAuto) return refuse(why, "a clef must be a known clef");
    if (!allZero(r.reserved, sizeof r.reserved)) return refuse(why, "reserved bytes must be zero");
    const Track* t = doc.track(r.trackId);
    if (!t) return refuse(why, "a clef's track must exist");
    // A chords track passes this test and may have a clef, but on staff 0 only, by the next one.
    if (t->kind == kKindDrums || t->kind == kKindAudio) return refuse(why, "a drum or audio track has no clef");
    if (r.staff == 1 && t->kind != kKindKeys) return refuse(why, "only a keys track has a second staff");
    // The place of a clef is track, staff and bar together, so the same bar may have one clef on
    // each staff of a keys track.
    for (const ClefRow& other : doc.clefRows)
        if (other.id != r.id && other.trackId == r.trackId && other.staff == r.staff && other.bar == r.bar)
            return refuse(why, "a staff has one clef change a bar");
    return true;
}

bool isLayerValid(const Layer& l, const char** why) {
    if (l.id == 0) return refuse(why, "a layer needs an id");
    if (l.order == 0) return refuse(why, "a layer's order is 1 to 65535");
    if (l.trackCount > kLayerTrackSlots) return refuse(why, "a layer holds at most 32 tracks");
    if (l.fade > kMaxLayerFade) return refuse(why, "a layer fades in at most 60 seconds");
    if (l.name[0] == 0) return refuse(why, "a layer needs a name");
    // No NUL at all is accepted: a name may fill the whole field, and layerNamed stops its
    // comparison at the field's end.
    const char* nul = static_cast<const char*>(std::memchr(l.name, 0, sizeof l.name));
    if (nul && !allZero(nul, u32(sizeof l.name - (nul - l.name))))
        return refuse(why, "a layer's name must be zero-filled after its end");
    for (u32 i = 0; i < kLayerTrackSlots; ++i) {
        // Slots past the count must be cleared, gain included, so a track that was taken out
        // leaves nothing behind.
        if (i >= l.trackCount) {
            if (l.tracks[i] != 0 || l.gains[i] != 0)
                return refuse(why, "a layer's entries past its track count must be empty");
            continue;
        }
        if (l.tracks[i] == 0) return refuse(why, "a layer lists its tracks without gaps");
        if (l.gains[i] > kMaxLayerGain) return refuse(why, "a layer's track gain is at most 2000");
        // layerGain uses the first entry it meets, so the gain of a repeated track would have no
        // effect.
        for (u32 k = 0; k < i; ++k)
            if (l.tracks[k] == l.tracks[i]) return refuse(why, "a layer lists each track once");
    }
    return true;
}

// The box is left, top, right and bottom as fractions of the page: 0.1, 0.2, 0.5, 0.3 passes,
// while equal left and right edges fail.
bool isIgnoreZoneValid(const IgnoreZone& z, const char** why) {
    if (z.id == 0) return refuse(why, "an ignored zone needs an id");
    if (z.sheet == 0) return refuse(why, "an ignored zone lies on a sheet");
    if (!allZero(z.reserved, sizeof z.reserved)) return refuse(why, "reserved bytes must be zero");
    // Written so that a NaN fails every comparison.
    if (0 <= z.box[0] && z.box[0] < z.box[2] && z.box[2] <= 1 && 0 <= z.box[1] && z.box[1] < z.box[3] &&
        z.box[3] <= 1)
        return true;
    return refuse(why, "an ignored zone's box must lie on the page and run rightwards and downwards");
}

// With checkOverlap false the cell is judged by its own fields and its clip only, without a walk
// over the other cells.
bool isRhythmCellValid(const Document& doc, const RhythmCell& cell, bool checkOverlap, const char** why) {
    const DocContent* c = doc.content(cell.contentId);
    if (!c) return refuse(why, "a rhythm cell's clip must exist");
    if (cell.id == 0) return refuse(why, "a rhythm cell needs an id");
    // Only the start is held within the clip; the cell's end is not compared with the clip's
    // length.
    if (cell.start < 0 || cell.start >= c->length) return refuse(why, "a rhythm cell must start within its clip");
    if (cell.length <= 0) return refuse(why, "a rhythm cell lasts at least a tick");
    if (cell.count < 2 || cell.count > 16 || cell.normal < 1 || cell.normal > 16)
        return refuse(why, "a rhythm cell plays 2 to 16 notes in the time of 1 to 16");
    if (cell.value < 2 || cell.value > 6) return refuse(why, "a rhythm cell's note value is 2 to 6");
    if (!allZero(cell.reserved, sizeof cell.reserved)) return refuse(why, "reserved bytes must be zero");
    // Three notes in 2 ticks would leave one of them without a tick. The count is already known to
    // be 2 to 16 here.
    if (cell.length < cell.count) return refuse(why, "a rhythm cell lasts at least a tick for each of its notes");
    if (!checkOverlap) return true;
    i64 end = endOf(cell.start, cell.length);
    for (const RhythmCell& other : doc.rhythmCells) {
        if (other.id == cell.id || other.contentId != cell.contentId) continue;
        // Ends are exclusive, so cells at 0 to 240 and 240 to 480 may touch. Both ends go through
        // endOf, so a huge length cannot wrap to a negative end and hide an overlap.
        if (other.start < end && cell.start < endOf(other.start, other.length))
            return refuse(why, "rhythm cells of a clip may not overlap");
    }
    return true;
}

bool isMasterRowValid(const MasterRow& row, const char** why) {
    if (row.key != kSettingsKey) return refuse(why, "the master row has key 1");
    // The lower end needs no test of its own, and 0 is a volume like any other; without a row
    // Document::masterVolume answers 100.
    if (row.volume > 127) return refuse(why, "the master volume is at most 127");
    if (!allZero(row.reserved, sizeof row.reserved)) return refuse(why, "reserved bytes must be zero");
    return true;
}

bool isSongInfoValid(const SongInfo& info, const char** why) {
    if (info.key != kSettingsKey) return refuse(why, "the song info row has key 1");
    // The texts may be empty, unlike a playlist's name, but each must be zero-filled to the end of
    // its field.
    if (zeroPadded(info.subtitle, sizeof info.subtitle) && zeroPadded(info.artist, sizeof info.artist) &&
        zeroPadded(info.composer, sizeof info.composer) && zeroPadded(info.arranger, sizeof info.arranger))
        return true;
    return refuse(why, "a song info text must end within its field and be zero-filled after it");
}

bool isSlurValid(const Document& doc, const Slur& s, const char** why) {
    if (s.id == 0) return refuse(why, "a slur needs an id");
    if (!doc.content(s.contentId)) return refuse(why, "a slur's clip must exist");
    if (s.kind > 2 || s.placement > 2) return refuse(why, "a slur's kind and placement are 0 to 2");
    if (!allZero(s.reserved, sizeof s.reserved)) return refuse(why, "reserved bytes must be zero");
    // Only the handles are compared. Two different notes on one tick pass, though slurSpan then
    // finds no span and the slur marks nothing.
    if (s.from == s.to) return refuse(why, "a slur joins two different notes");
    if (!slurNote(doc, s.from, s.contentId, nullptr) || !slurNote(doc, s.to, s.contentId, nullptr))
        return refuse(why, "a slur joins living notes of its clip");
    return true;
}

// --- The tables' own rules (TableRules.h) ----------------------------------------------

bool trackRule(Document* doc, u32, const u8* row, const char** why) {
    // Needs a document it can change, because the check puts the new row in place for a moment.
    return doc->isTrackRowValid(rowAs<Track>(row), why);
}

bool voiceRule(Document* doc, u32, const u8* row, const char** why) {
    return doc->track(rowAs<Voice>(row).trackId) || refuse(why, "a voice's track must exist");
}

bool contentRule(Document* doc, u32, const u8* row, const char** why) {
    ClipContent c = rowAs<ClipContent>(row);
    // The length has to be positive before clipModsValid measures the fades against it.
    if (c.length <= 0) return refuse(why, "a clip lasts at least a tick");
    if (!doc->track(c.trackId)) return refuse(why, "a clip's track must exist");
    if (!clipModsValid(c.mods, c.length))
        return refuse(why, "a clip's gain, transposition, velocities and fades must be in range and fit its length");
    if (c.name[sizeof c.name - 1] != 0) return refuse(why, "a clip's name must end within its field");
    return isClipSourceValid(c.read, why);
}

bool instanceRule(Document* doc, u32, const u8* row, const char** why) {
    ClipInstance i = rowAs<ClipInstance>(row);
    // contentEnd and passOf count on a start of 0 or more in their overflow-free sums.
    if (i.start < 0) return refuse(why, "a clip may not start before the song");
    // 0 is allowed and means the content's own length, as spanOf reads it.
    if (i.span < 0) return refuse(why, "a clip's span may not be negative");
    if (!doc->voice(i.voiceId)) return refuse(why, "a clip's voice must exist");
    if (!doc->content(i.contentId)) return refuse(why, "a clip's content must exist");
    if (i.flags > 1) return refuse(why, "a placed clip has only the muted flag");
    return true;
}

bool tempoRule(Document*, u32 key, const u8* row, const char** why) {
    TempoRow t = rowAs<TempoRow>(row);
    // The key is 32 bits wide and the tick 64, so this also refuses negative ticks and those past
    // 4,294,967,295.
    if (t.tick != i64(key)) return refuse(why, "a tempo event's key is its tick");
    // NaN fails neither of the two comparisons after it, so isfinite is what refuses it.
    if (!std::isfinite(t.bpm) || t.bpm <= 0 || t.bpm >= 10000)
        return refuse(why, "a tempo is above 0 and below 10,000 beats a minute");
    if (t.ramp > 1) return refuse(why, "a tempo ramp is 0 or 1");
    return true;
}

bool meterRule(Document*, u32 key, const u8* row, const char** why) {
    MeterEvent m = rowAs<MeterEvent>(row);
    if (m.bar != key) return refuse(why, "a meter event's key is its bar");
    if (!MeterMap::isValid(m.numerator, m.denominator))
        return refuse(why, "a meter counts 1 to 99 beats of a whole, half, quarter, 8th, 16th or 32nd note");
    // A pickup of 1 is allowed on bar 0 only; on all other bars the field must be 0.
    if (!(m.pickup == 0 || (m.bar == 0 && m.pickup == 1))) return refuse(why, "only the first bar may be a pickup");
    if (m.reserved != 0) return refuse(why, "reserved bytes must be zero");
    return true;
}

bool mediaLaneRule(Document* doc, u32 key, const u8* row, const char** why) {
    MediaTrack m = rowAs<MediaTrack>(row);
    const MediaSource* source = doc->media.find(m.mediaId);
    if (!source) return refuse(why, "a recording lane's media must exist");
    // Two flag bits are in use, so values 0 to 3 pass.
    if (m.flags >= 4) return refuse(why, "a recording lane has only the muted and picture flags");
    if (!(m.flags & kLanePicture)) return true;
    // Media with samples or a video id is a recording, even if it could also be shown.
    if (source->samples || source->hasVideoId()) return refuse(why, "a picture lane shows a picture, not a recording");
    u32 picture = doc->pictureMedia();
    // Passes when no picture lane was found or when it is this very row being written again.
    // pictureMedia looks at the last lane only.
    if (picture == 0 || picture == key) return true;
    return refuse(why, "a song has one picture lane");
}

bool syncPinRule(Document* doc, u32, const u8* row, const char** why) {
    SyncPin p = rowAs<SyncPin>(row);
    if (!doc->mediaTrack(p.recordingId)) return refuse(why, "a sync pin's recording lane must exist");
    // A time below 0 is allowed; only NaN and infinity are refused.
    if (!std::isfinite(p.seconds)) return refuse(why, "a sync pin's time must be finite");
    return true;
}

bool automationLaneRule(Document* doc, u32, const u8* row, const char** why) {
    AutomationRow a = rowAs<AutomationRow>(row);
    if (!doc->track(a.trackId)) return refuse(why, "an automation lane's track must exist");
    // The target is judged together with the lane's existing points, so a change of target can be
    // refused because of a point already drawn.
    if (doc->isAutomationRowValid(a)) return true;
    return refuse(why, "an automation lane's target must fit its track and hold every point of the lane");
}

bool markerRule(Document*, u32, const u8* row, const char** why) {
    Marker m = rowAs<Marker>(row);
    if (m.tick < 0) return refuse(why, "a marker may not stand before the song");
    // Only a NUL is needed in each field; an empty name or cue passes.
    if (!holdsNul(m.name, sizeof m.name) || !holdsNul(m.cue, sizeof m.cue))
        return refuse(why, "a marker's name and cue must end within their fields");
    return true;
}

bool autoContentRule(Document* doc, u32, const u8* row, const char** why) {
    AutoContent c = rowAs<AutoContent>(row);
    if (c.length <= 0) return refuse(why, "an automation clip lasts at least a tick");
    if (!doc->automationLane(c.laneId)) return refuse(why, "an automation clip's lane must exist");
    return true;
}

bool autoInstanceRule(Document* doc, u32, const u8* row, const char** why) {
    AutoInstance i = rowAs<AutoInstance>(row);
    if (i.start < 0) return refuse(why, "an automation clip may not start before the song");
    if (i.span < 0) return refuse(why, "an automation clip's span may not be negative");
    // Finding the content is the last test, so reaching the end of the walk is the refusal.
    for (const DocAutoContent& c : doc->autoContents)
        if (c.id == i.contentId) return true;
    return refuse(why, "an automation clip's content must exist");
}

bool keyEventRule(Document*, u32 key, const u8* row, const char** why) {
    KeyEvent k = rowAs<KeyEvent>(row);
    if (k.bar != key) return refuse(why, "a key signature's key is its bar");
    // Counted in fifths: negative numbers are flats and positive ones sharps, so -3 is three
    // flats.
    if (k.fifths < -7 || k.fifths > 7) return refuse(why, "a key signature has 7 flats to 7 sharps");
    if (k.minor > 1) return refuse(why, "a key is major or minor");
    return true;
}

bool patchNodeRule(Document* doc, u32, const u8* row, const char** why) {
    PatchNode n = rowAs<PatchNode>(row);
    // The node's own fields are judged first; whether its owner exists depends on the document.
    if (!isNodeValid(n)) return refuse(why, "a sound node's type, flags, position and settings must be in range");
    if (!isChannel(*doc, n.owner)) return refuse(why, "a sound node belongs to a track, a bus or the master");
    return true;
}

bool patchWireRule(Document* doc, u32, const u8* row, const char** why) {
    PatchWire w = rowAs<PatchWire>(row);
    const PatchNode* from = node(*doc, w.from);
    const PatchNode* to = node(*doc, w.to);
    if (!from || !to) return refuse(why, "a wire's nodes must exist");
    // The wire and both its nodes must name the same owner, so one channel's graph cannot reach
    // into another's.
    if (from->owner != w.owner || to->owner != w.owner) return refuse(why, "a wire joins nodes of its own channel");
    if (!allZero(w.reserved, sizeof w.reserved)) return refuse(why, "reserved bytes must be zero");
    return true;
}

bool busRule(Document* doc, u32, const u8* row, const char** why) {
    Bus b = rowAs<Bus>(row);
    if (!isBusValid(b)) return refuse(why, "a bus needs an id, a name that fits its field, and its volume, pan and flags in range");
    // A sound node's owner may be a track or a bus and is stored as one number, so a shared id
    // would leave it unclear whose node it is.
    if (doc->track(b.id)) return refuse(why, "a bus may not share its id with a track");
    return true;
}

bool sendRule(Document* doc, u32, const u8* row, const char** why) {
    Send s = rowAs<Send>(row);
    // A level of 0 is refused: having no send is told by having no row.
    if (!isSendValid(s)) return refuse(why, "a send needs its track and bus and a level of 1 to 127");
    if (!doc->track(s.trackId)) return refuse(why, "a send's track must exist");
    if (!bus(*doc, s.busId)) return refuse(why, "a send's bus must exist");
    return true;
}

bool scoreStyleRule(Document*, u32, const u8* row, const char** why) {
    return isScoreStyleValid(rowAs<ScoreStyle>(row), why);
}

bool presentationRule(Document*, u32, const u8* row, const char** why) {
    return isPresentationValid(rowAs<Presentation>(row), why);
}

bool playlistRule(Document*, u32, const u8* row, const char** why) {
    return isPlaylistValid(rowAs<Playlist>(row), why);
}

bool playlistStepRule(Document* doc, u32, const u8* row, const char** why) {
    PlaylistStep s = rowAs<PlaylistStep>(row);
    // The marker is not looked up here; stepRange uses the step's own ticks when there is none
    // with that id.
    if (!isPlaylistStepValid(s, why)) return false;
    return doc->playlist(s.playlistId) || refuse(why, "a playlist step's playlist must exist");
}

bool takeRule(Document* doc, u32, const u8* row, const char** why) {
    Take t = rowAs<Take>(row);
    const ClipInstance* inst = doc->instance(t.instance);
    const DocContent* c = doc->content(t.content);
    // The placed clip has no track of its own; it is reached through its voice. The lookup is
    // skipped without an instance, and the next line refuses both cases.
    const Voice* v = inst ? doc->voice(inst->voiceId) : nullptr;
    if (!inst || !v) return refuse(why, "a take's placed clip must exist");
    if (!c) return refuse(why, "a take's content must exist");
    if (t.number == 0) return refuse(why, "a take's number is 1 to 65535");
    // Otherwise choosing the take would put another track's content into this voice.
    if (c->trackId != v->trackId) return refuse(why, "a take's content lies on the track of its placed clip");
    return true;
}

bool songInfoRule(Document*, u32, const u8* row, const char** why) {
    return isSongInfoValid(rowAs<SongInfo>(row), why);
}

bool smartPartRule(Document* doc, u32, const u8* row, const char** why) {
    return isSmartPartValid(*doc, rowAs<SmartPart>(row), why);
}

bool rhythmCellRule(Document* doc, u32, const u8* row, const char** why) {
    // A single row is checked against its neighbours, hence the overlap test is on.
    return isRhythmCellValid(*doc, rowAs<RhythmCell>(row), true, why);
}

bool slurRule(Document* doc, u32, const u8* row, const char** why) { return isSlurValid(*doc, rowAs<Slur>(row), why); }

bool clefRowRule(Document* doc, u32, const u8* row, const char** why) {
    return isClefRowValid(*doc, rowAs<ClefRow>(row), why);
}

bool readBarRule(Document* doc, u32, const u8* row, const char** why) {
    return isReadBarValid(*doc, rowAs<ReadBar>(row), why);
}

bool ignoreZoneRule(Document*, u32, const u8* row, const char** why) {
    return isIgnoreZoneValid(rowAs<IgnoreZone>(row), why);
}

bool masterRule(Document*, u32, const u8* row, const char** why) {
    return isMasterRowValid(rowAs<MasterRow>(row), why);
}

bool layerRule(Document*, u32, const u8* row, const char** why) { return isLayerValid(rowAs<Layer>(row), why); }

// --- Any row by table ----------------------------------------------------------------

bool rowValid(Document* doc, u32 table, u32 key, const u8* row, const char** why) {
    const TableDescriptor& d = tableDescriptor(table);
    if (!d.rule) return refuse(why, "there is no such table");
    if (!row) return refuse(why, "there is no row");
    // Every record begins with its key as a u32, so it can be read before the row's type is known.
    u32 rowKey;
    std::memcpy(&rowKey, row, sizeof rowKey);
    switch (d.key) {
        case kKeyTick:
        case kKeyBar: break;  // keyed by their tick or bar, which may be 0; the rule compares them
        case kKeyOne:
            // This looks at the key passed in; the key inside the row is left to the table's own
            // rule.
            if (key != kSettingsKey) return refuse(why, "a song-wide row has key 1");
            break;
        default:
            // 0 stands for "none" wherever rows refer to each other, so no row may have it as its
            // id.
            if (key == 0) return refuse(why, "a row's key may not be 0");
            if (rowKey != key) return refuse(why, "a row's key must be its id");
    }
    return d.rule(doc, key, row, why);
}

// --- Slurs -------------------------------------------------------------------------

bool slurNote(const Document& doc, Handle handle, u32 contentId, i64* tick) {
    NoteFacts note;
    if (!readNote(doc, handle, &note) || note.contentId != contentId) return false;
    // Set only on success; after a refusal the caller's tick is unchanged.
    if (tick) *tick = note.start;
    return true;
}

// A slur may be stored with its notes in either order, and this sorts them by time: from at 960
// and to at 480 gives `to` as first and 480 as firstTick. Null outputs are skipped, and a false
// answer writes none.
bool slurSpan(const Document& doc, const Slur& slur, Handle* first, Handle* last, i64* firstTick,
              i64* lastTick) {
    i64 a;
    i64 b;
    if (!slurNote(doc, slur.from, slur.contentId, &a) || !slurNote(doc, slur.to, slur.contentId, &b)) return false;
    // Notes on the same tick have no order in time, so there is no span.
    if (a == b) return false;
    bool fromFirst = a < b;
    if (first) *first = fromFirst ? slur.from : slur.to;
    if (last) *last = fromFirst ? slur.to : slur.from;
    if (firstTick) *firstTick = fromFirst ? a : b;
    if (lastTick) *lastTick = fromFirst ? b : a;
    return true;
}

// An eighth of the length, at most 120 ticks: 480 gives 60, 960 gives 120, and 4800 still gives
// 120. Below 8 ticks the division gives 0, and the last line turns a length of 0 or less into 0.
i64 slurEndCut(i64 length) {
    i64 cut = length / 8;
    if (cut > 120) cut = 120;
    return cut < length ? cut : 0;
}

// On true, `out` has one entry for each note of the content at the same index, with zero entries
// for notes outside the slurs. On false it is empty, so callers must not index it.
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
        // The entries are made at the first slur that has a span, so slurs whose notes are gone
        // leave `out` empty.
        if (!any) out.pushZeroed(n);
        any = true;
        for (u32 k = 0; k < n; ++k) {
            i64 t = facts[k].start;
            // Both ends of the span are included, and so are notes that start with an end note
            // without being named by the slur.
            if (!here[k] || t < from || t > to) continue;
            SlurredNote& e = out.items[k];
            // Provisional: another slur may carry on from this note, and the loop at the end then
            // takes the flag back.
            if (t == to) e.flags |= kSlurLast;
            if (slur.kind == kSlurPhrasing) continue;
            if (t < to) {
                // `next` is the start of the first later note within the span, which relies on the
                // content's notes being in order of start. With notes at 0, 0, 240 and 480 under
                // one slur, both notes at 0 get 240, and the note at 240 gets 480. The slur's end
                // is the fallback.
                i64 next = to;
                for (u32 j = k + 1; j < n; ++j) {
                    if (here[j] && facts[j].start > t && facts[j].start <= to) {
                        next = facts[j].start;
                        break;
                    }
                }
                // Where slurs overlap, the nearest next start is kept, whichever slur comes first
                // in the table.
                if (!(e.flags & kSlurContinues) || next < e.next) e.next = next;
                e.flags |= kSlurContinues;
            }
            if (t > from) {
                e.flags |= kSlurReached;
                // A direction needs two frets on one string, so on other tracks and for unfretted
                // notes the entry stays without one.
                if (!strings || !facts[k].fretted) continue;
                // The last match in the list is kept, which is the nearest earlier note on the
                // same string inside the slur. Without one, as after a change of string, no
                // direction is set.
                i32 previous = -1;
                for (u32 j = 0; j < k; ++j) {
                    const NoteFacts& p = facts[j];
                    if (here[j] && p.fretted && p.string == facts[k].string && p.start >= from && p.start < t)
                        previous = j;
                }
                if (previous < 0) continue;
                i8 p = facts[previous].fret;
                i8 f = facts[k].fret;
                // Fret 5 to 7 gives 1, upwards, and 7 to 5 gives 2, downwards; an equal fret
                // leaves the entry as it was.
                if (p != f) e.direction = p < f ? 1 : 2;
            }
        }
    }
    // Done after all slurs are in, because their order in the table is open: a note ending one
    // slur and beginning another counts as continuing, not as last.
    for (SlurredNote& e : out)
        if (e.flags & kSlurContinues) e.flags &= u8(~kSlurLast);
    // The early returns all lie before these arrays are set up, so this is the one place that
    // gives their memory back.
    notes.release();
    inContent.release();
    return any;
}

}  // namespace vx
