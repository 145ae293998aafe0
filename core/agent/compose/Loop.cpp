/*
 * Turns a finished song into one that wraps, and holds the chord helpers that work relies on.
 * makeLoopable fixes the song's end once, opens the answer's "loop" object, and then edits in a
 * set order: Smart intros and endings, the last chord, notes over the seam, and last the loop
 * itself. The chord step compares names by parsed root and tones, picks a turnaround, and hands it
 * to setLastChord, which writes the chart and revoices the tracks there. Changes go through the
 * editor, while results and notes go to the writer and messages of the shared Ctx. A step that
 * fails closes the "loop" object before returning false.
 */
#include "core/agent/compose/Loop.h"

#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Form.h"
#include "core/agent/compose/Keys.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/ops/OpEngine.h"
#include "core/agent/ops/Revoice.h"
#include "core/agent/text/AgentText.h"
#include "core/base/Arena.h"
#include "core/base/FloorMath.h"
#include "core/base/Text.h"
#include "core/edit/ChordChart.h"
#include "core/edit/ChordNames.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/ClipOps.h"
#include "core/edit/LoopEdit.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"

namespace vx::compose {

namespace {

// Shared by the messages that refuse a chord, so they show the same sample spellings.
constexpr const char* kChordWords = "(\"A7\", \"V7\", \"bVII\")";

// Null and empty names are refused before parsing. The bass is parsed and dropped, so callers
// compare slash chords by root and tones alone.
bool readChord(const char* name, int* root, u16* tones) {
    int bass = 0;
    return name && name[0] && parseChordName(name, root, &bass, tones);
}

// The song's last bar and its end: bars = the bars the song reaches.
struct SongEnd {
    u32 bars;
    i64 end;
};
// The end is exclusive: with 8 bars the last bar has index 7 and the end is barStart(8), the first
// tick after it. Callers use end - 1 for the last tick inside the song.
SongEnd songEnd(const Document& doc) {
    u32 bars = songBarCount(doc);
    return SongEnd{bars, doc.meter.barStart(bars)};
}

// The chords track's clip instance covering a tick; 0 when none.
u32 chordsInstanceAt(const Document& doc, i64 tick) {
    u32 track = chordsTrackId(doc);
    if (!track) return 0;
    for (const ClipInstance& inst : doc.instances) {
        const Voice* v = doc.voice(inst.voiceId);
        if (!v || v->trackId != track) continue;
        i64 span = doc.spanOf(inst);
        // Half-open, so where one clip ends and the next begins at the same tick, the tick belongs
        // to the later one.
        if (inst.start <= tick && tick < inst.start + span) return inst.id;
    }
    return 0;
}

// The dominant seventh of a chord's root as a key: V7 resolved in the key
// whose tonic is the root (minor for a minor chord), the signature of
// smallest size, ties to the song's own side.
void dominantOf(const Document& doc, const char* chord, char out[64]) {
    out[0] = 0;
    int root = 0;
    u16 tones = 0;
    if (!readChord(chord, &root, &tones)) return;
    // Bits count semitones above the root: 3 is the minor third, 4 the major. A chord holding
    // both, such as a 7#9, counts as major, and so does one with no third.
    bool minor = (tones & (1u << 3)) && !(tones & (1u << 4));
    i32 songFifths = songKey(doc).fifths;
    bool best = false;
    i32 fifths = 0;
    // One root can have two spellings within seven fifths. Pitch class 1 in major is found at -5
    // and 7, and -5 wins as the smaller signature. Pitch class 6 is found at -6 and 6, a tie: -6
    // is met first and stays in a song with negative fifths, otherwise 6 replaces it.
    for (i32 f = -7; f <= 7; ++f) {
        if (keyRefFrom(f, minor).tonic != root) continue;
        i32 size = f < 0 ? -f : f;
        i32 bestSize = fifths < 0 ? -fifths : fifths;
        if (!best || size < bestSize || (size == bestSize && (songFifths < 0 ? f < 0 : f > 0))) {
            best = true;
            fifths = f;
        }
    }
    // The message is thrown away, hence the tiny buffer. A failure leaves `out` empty, which the
    // caller takes as "keep the last chord".
    char error[8];
    if (!resolveDegrees("V7", keyRefFrom(fifths, minor), out, 64, error, sizeof error)) out[0] = 0;
}

}  // namespace

bool chordLeadsTo(const char* first, const char* second) {
    int a = 0, b = 0;
    u16 ta = 0, tb = 0;
    if (!readChord(first, &a, &ta) || !readChord(second, &b, &tb)) return false;
    // Distance upward from the first root to the second. G to C is mod12(0 - 7) = 5 and leads; A
    // to C is 3 and doesn't. An unchanged root gives 0, so a chord never leads to another on its
    // own root.
    int d = mod12(b - a);
    return d == 1 || d == 2 || d == 4 || d == 5 || d == 7 || d == 11;
}

bool sameChord(const char* a, const char* b) {
    int ra = 0, rb = 0;
    u16 ta = 0, tb = 0;
    if (!readChord(a, &ra, &ta) || !readChord(b, &rb, &tb)) return false;
    // Compared as parsed values, not text, so C# and Db match, as do C and C/E.
    return ra == rb && ta == tb;
}

bool chordNameFor(const Document& doc, const char* text, char out[64]) {
    out[0] = 0;
    if (!text || !text[0]) return false;
    // Refused rather than cut to fit `out`, since a shortened text could still read as some other
    // chord.
    if (std::strlen(text) > 63) return false;
    if (hasDegrees(text)) {
        char error[160];
        if (!resolveDegrees(text, songKey(doc), out, 64, error, sizeof error)) {
            out[0] = 0;
            return false;
        }
    } else {
        std::snprintf(out, 64, "%s", text);
    }
    // Both branches end in this check, so a resolved degree must read as a chord too. When it
    // fails, `out` still holds the refused text; callers must go by the result, not by whether
    // `out` is empty.
    int root = 0;
    u16 tones = 0;
    return readChord(out, &root, &tones);
}

// Needs a song of at least one bar, because the last bar's index is bars - 1. A false return comes
// with an error recorded; tracks that can't be revoiced don't cause one, they are reported as
// notes.
bool setLastChord(Ctx& ctx, const char* text, char* oldName, char* newName, u32 size) {
    Document& doc = *ctx.document;
    Editor& editor = *ctx.editor;
    SongEnd e = songEnd(doc);
    u32 lastBar = e.bars - 1;
    Array<SongChord> chords;
    chords.init(doc.alloc);
    smartChords(doc, &chords);
    char old[24];
    chordNear(chords, e.end - 1, old);
    chords.release();
    // Given before the new text is checked, so the old name is filled in even when the call then
    // fails.
    if (oldName && size) std::snprintf(oldName, size, "%s", old);
    char name[64];
    if (!chordNameFor(doc, text, name)) {
        char shown[64];
        cutCopy(shown, text ? text : "", 63);
        ctx.error("\"%s\" isn't a chord or a degree Kivo reads %s", shown, kChordWords);
        return false;
    }
    if (newName && size) std::snprintf(newName, size, "%s", name);
    // The spelling is compared here, not the parsed chord: asking for Db7 over C#7 still rewrites
    // the bar.
    if (old[0] && std::strcmp(old, name) == 0) return true;
    i64 lastStart = doc.meter.barStart(lastBar);
    // A linked clip plays in several places. Unlinking it first keeps the new chord in the last
    // bar from changing the others.
    if (u32 inst = chordsInstanceAt(doc, lastStart); inst && linkedInstanceCount(doc, inst) > 1)
        makeClipUnique(editor, inst);
    char chart[96];
    std::snprintf(chart, sizeof chart, "| %s |", name);
    u32 written = 0;
    // Seeding comes first, and the chart is written only if it succeeded. The chart covers a
    // single bar, for example "| G7 |" at index lastBar.
    if (seedChordsFromSong(editor) != kEditDone || writeChordChart(editor, lastBar, chart, &written) != kEditDone) {
        ctx.error("the last bar's chord couldn't be written");
        return false;
    }
    // Revoicing maps notes from the old chord, so without one there is nothing to map and the
    // chord change stands alone.
    if (!old[0]) return true;
    // Refit the written parts of the last bar onto the new chord.
    Array<char> revoiced;
    revoiced.init(doc.alloc);
    Array<PlacedNote> placed;
    placed.init(doc.alloc);
    AliasTable aliases;
    aliases.init(doc.alloc);
    Arena arena;
    arena.init(doc.alloc, 4096);
    for (u32 t = 0; t < doc.tracks.count; ++t) {
        // Taken as a copy: the revoice below edits the document, and a reference into the track
        // array might not outlive that.
        const Track track = doc.tracks[t];
        if (track.kind == kKindDrums || track.kind == kKindAudio || track.kind == kKindChords) continue;
        // A track with no notes in the last bar is passed over, so it appears neither among the
        // revoiced names nor in a note.
        bool any = false;
        u32 voices = trackVoiceCount(doc, track.id);
        for (u32 v = 0; v < voices && !any; ++v) {
            placed.clear();
            voiceNotes(doc, trackVoice(doc, track.id, v), lastStart, e.end, placed);
            any = placed.count > 0;
        }
        if (!any) continue;
        char op[256];
        // Only the old chord is named, since the new one is already in the song's chart. For label
        // 3, shown bar 8 and old chord G7 this selects track "t3", bars "8", from "| G7 |".
        std::snprintf(op, sizeof op,
                      "{\"op\": \"revoice\", \"select\": {\"track\": \"t%u\", \"bars\": \"%u\"}, \"from_chords\": "
                      "\"| %s |\"}",
                      trackLabel(doc, t), shownBar(doc, lastBar), old);
        // Frees the previous track's parsed JSON; the tree must stay in the arena until
        // agentArrangeOp returns.
        arena.reset();
        JsonValue* json = jsonParse(op, std::strlen(op), &arena);
        OpsReport report;
        report.init(doc.alloc);
        Array<char> words;
        words.init(doc.alloc);
        char error[kOpErrorBytes] = {};
        bool ok = json && agentArrangeOp(editor, aliases, json, report, words, error, sizeof error);
        report.destroy();
        words.release();
        if (ok) {
            if (revoiced.count) textAdd(revoiced, ", ");
            textAdd(revoiced, track.name);
        } else {
            ctx.note("%s's last bar wasn't revoiced onto %s (%s): read it and fit it by hand", track.name, name,
                     error[0] ? error : "refused");
        }
    }
    // Lands in whatever object the caller has open: during makeLoopable that is "loop", ahead of
    // its "turnaround" key.
    if (revoiced.count) {
        ctx.writer->key("revoiced");
        ctx.writer->string(textCStr(revoiced));
    }
    arena.destroy();
    aliases.destroy();
    placed.release();
    revoiced.release();
    return true;
}

namespace {

// The Smart band's intros and endings would break the seam: they are turned
// off, and the answer says how many.
void turnSmartIntrosOff(Ctx& ctx) {
    Document& doc = *ctx.document;
    u32 changed = 0;
    for (u32 i = 0; i < doc.smartParts.count; ++i) {
        SmartPart part = doc.smartParts[i];
        if (!(part.flags & 0x6)) continue;
        // Clears bits 1 and 2 and keeps the rest, so 0x7 becomes 0x1. The change is made on a copy
        // and handed to setSmartPart, so it goes through the editor like the other edits.
        part.flags = u8(part.flags & ~0x6);
        if (setSmartPart(*ctx.editor, part) == kEditDone) ++changed;
    }
    if (changed) {
        ctx.writer->key("smart_intros_and_endings_off");
        ctx.writer->integer(changed);
    }
}

// The chord the last bar turns to, into `chosen` (empty: keep it): the
// caller's turnaround unless the last chord already leads back to the first,
// else the first chord's dominant. `givenFailed` when the caller's isn't a
// chord.
void chooseTurnaround(Ctx& ctx, const char* turnaround, const char* first, const char* last, char chosen[64],
                      bool* givenFailed) {
    // With a first chord of C, a last chord of F leads (7 semitones up) and is kept, while Am (3
    // up) doesn't and is turned to C's dominant, G7, if the caller gave no turnaround.
    bool leads = chordLeadsTo(last, first) && !sameChord(last, first);
    if (turnaround && turnaround[0]) {
        // Checked even when the last chord already leads back, so a misspelled turnaround is
        // reported instead of being silently dropped.
        if (!chordNameFor(*ctx.document, turnaround, chosen)) {
            char shown[64];
            cutCopy(shown, turnaround, 63);
            ctx.error("turnaround: \"%s\" isn't a chord or a degree Kivo reads %s", shown, kChordWords);
            *givenFailed = true;
            chosen[0] = 0;
        }
        if (leads) chosen[0] = 0;
    } else if (!leads) {
        dominantOf(*ctx.document, first, chosen);
    }
}

// The last bar's chord turned to lead back into bar 1's; false (the loop
// object closed) when the caller's turnaround was bad or the chord couldn't
// be set.
bool turnLastChordBack(Ctx& ctx, const SongEnd& e, const char* turnaround) {
    Document& doc = *ctx.document;
    JsonWriter& w = *ctx.writer;
    Array<SongChord> chords;
    chords.init(doc.alloc);
    smartChords(doc, &chords);
    char first[24] = {}, last[24] = {};
    if (chords.count) std::snprintf(first, sizeof first, "%s", chords[0].name);
    chordNear(chords, e.end - 1, last);
    chords.release();
    // Not a failure: the loop object stays open and makeLoopable goes on with the notes and the
    // loop, writing no "turnaround" key.
    if (!first[0] || !last[0]) {
        ctx.note("loop: the song has no chords to turn back with: only the loop and the notes at its end were set");
        return true;
    }
    char chosen[64] = {};
    bool givenFailed = false;
    chooseTurnaround(ctx, turnaround, first, last, chosen, &givenFailed);
    char text[200];
    // An empty choice means keep. A bad turnaround also arrives here with an empty choice, so
    // `givenFailed` is what separates a refusal from a bar that needs no change.
    if (!chosen[0] || sameChord(chosen, last)) {
        std::snprintf(text, sizeof text, "%s → %s (the last bar already leads back: kept)", last, first);
        if (givenFailed) {
            w.endObject();
            return false;
        }
    } else {
        char oldName[64], newName[64];
        if (!setLastChord(ctx, chosen, oldName, newName, sizeof oldName)) {
            // makeLoopable returns at once on false, so the object it opened has to be closed
            // here.
            w.endObject();
            return false;
        }
        std::snprintf(text, sizeof text, "the last bar %s → %s, leading back to bar 1's %s", oldName, newName, first);
    }
    w.key("turnaround");
    w.string(text);
    return true;
}

// A voice's notes from `from` that ring past `end` are ended there; a note
// in a linked clip is made its own clip's first (its handles change then, so
// the voice is read again). The count ended.
u32 endVoiceNotesAt(Document& doc, Editor& editor, u32 voice, i64 from, i64 end, Array<PlacedNote>& placed) {
    u32 ended = 0;
    // The first pass may unlink a clip, which makes the handles in `placed` stale; it then stops
    // at once and the second pass reads the voice afresh. With nothing to unlink, the first pass
    // does the shortening itself.
    for (u32 pass = 0; pass < 2; ++pass) {
        placed.clear();
        voiceNotes(doc, voice, from, end, placed);
        bool unlinked = false;
        for (const PlacedNote& p : placed) {
            EntityRecord r;
            if (!readNote(doc, p.note, &r) || p.tick + r.noteBase.length <= end) continue;
            if (pass == 0 && linkedInstanceCount(doc, p.instanceId) > 1) {
                makeClipUnique(editor, p.instanceId);
                unlinked = true;
                break;
            }
        }
        if (unlinked) continue;
        for (const PlacedNote& p : placed) {
            EntityRecord r;
            // A note starting at or after the end is left alone, as cutting it would give a length
            // of zero or less. With the end at 7680, a note at 7200 of length 960 rings to 8160
            // and is cut to 480; one ending exactly at 7680 stays.
            if (!readNote(doc, p.note, &r) || p.tick >= end || p.tick + r.noteBase.length <= end) continue;
            if (resizeNote(editor, p.note, end - p.tick) == kEditDone) ++ended;
        }
        break;
    }
    return ended;
}

// Notes of the last bars ringing past the end are ended there.
void endNotesAtSeam(Ctx& ctx, const SongEnd& e) {
    Document& doc = *ctx.document;
    u32 ended = 0;
    // Looks back five bars: 12 bars start the search at index 7. Shorter songs start at 0, which
    // also keeps the unsigned subtraction from wrapping.
    u32 fromBar = e.bars > 5 ? e.bars - 5 : 0;
    i64 from = doc.meter.barStart(fromBar);
    Array<PlacedNote> placed;
    placed.init(doc.alloc);
    for (u32 t = 0; t < doc.tracks.count; ++t) {
        u32 trackId = doc.tracks[t].id;
        u8 kind = doc.tracks[t].kind;
        // Drums are included here, unlike in revoicing: a drum note has no chord to fit but can
        // still ring over the seam.
        if (kind == kKindAudio || kind == kKindChords) continue;
        u32 voices = trackVoiceCount(doc, trackId);
        for (u32 v = 0; v < voices; ++v)
            ended += endVoiceNotesAt(doc, *ctx.editor, trackVoice(doc, trackId, v), from, e.end, placed);
    }
    placed.release();
    if (ended) {
        ctx.writer->key("notes_ended_at_the_seam");
        ctx.writer->integer(ended);
    }
}

}  // namespace

bool makeLoopable(Ctx& ctx, const char* turnaround) {
    Document& doc = *ctx.document;
    SongEnd e = songEnd(doc);
    if (e.end < 1) {
        ctx.error("loop: the song has no bars to loop");
        return false;
    }
    JsonWriter& w = *ctx.writer;
    w.key("loop");
    w.beginObject(true);
    char bars[48];
    std::snprintf(bars, sizeof bars, "%u-%u", shownBar(doc, 0), shownBar(doc, e.bars - 1));
    w.key("bars");
    w.string(bars);
    // The order matters. Notes are cut after the chord step, because revoicing rewrites notes in
    // the last bar, and the loop is set last, over the end measured before any edit.
    turnSmartIntrosOff(ctx);
    if (!turnLastChordBack(ctx, e, turnaround)) return false;
    endNotesAtSeam(ctx, e);
    if (setSongLoop(*ctx.editor, 0, e.end, true) != kEditDone) {
        w.endObject();
        ctx.error("loop: the loop couldn't be set");
        return false;
    }
    w.key("tails");
    w.string("playing the loop, reverb and delay tails ring on over its start (the effects never stop at the seam); "
             "an exported loop folds its tail onto its start");
    w.endObject();
    return true;
}

}  // namespace vx::compose
