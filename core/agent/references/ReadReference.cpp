/*
 * Answers a request to read a reference by writing a text outline of it into the song's answer.
 * referenceTool looks the reference up, opens it, and either reports how far listening has got or
 * hands the opened document to outline, which settles the bar range and then adds tempo, key,
 * parts, sections, harmony and melody in turn. A return of true means the answer is an error
 * message or the melody block failed. While an outline is written, a shared pointer holds the key
 * that pitch names are spelled in, so the key has to be worked out before the parts are listed.
 */
#include "core/agent/references/ReadReference.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/references/HearJobs.h"
#include "core/agent/references/Readers.h"
#include "core/agent/references/References.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Arena.h"
#include "core/base/FloorMath.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/io/import/MidiImport.h"
#include "core/model/Document.h"

namespace vx {

// Set only while outline runs and null otherwise. It points at a local of that function, so it
// must be cleared before the function returns.
const RefKey* gSpell = nullptr;

// With a reading key set, the tick plays no part and the whole outline is spelled in that one key;
// without it, the spelling depends on the place in the song.
void pitchText(const Document& doc, i64 tick, int pitch, char* out) {
    if (gSpell)
        pitchNameInKey(pitch, gSpell->fifths, gSpell->minor != 0, out);
    else
        pitchNameAt(doc, tick, pitch, 0, out);
}

namespace {

constexpr u32 kErrorBytes = 1200;
constexpr u32 kMeterChangesShown = 6;
constexpr u32 kTempoChangesShown = 5;
constexpr u32 kPartsShown = 12;
constexpr u32 kMarkersShown = 16;
constexpr u32 kUnsureBarsShown = 16;
constexpr u32 kHarmonyBars = 64;
constexpr i64 kRoundTo = 240;
constexpr u32 kChordBytes = 48;

struct PartKind {
    u8 kind;
    const char* word;
};
// Kinds not in this table are shown as "other".
constexpr PartKind kPartKinds[] = {{kKindStrings, "strings"}, {kKindDrums, "drums"}, {kKindKeys, "keys"}};

const char* partWord(u8 kind) {
    for (const PartKind& k : kPartKinds)
        if (k.kind == kind) return k.word;
    return "other";
}

int shown(const Document& doc, u32 bar) { return int(shownBar(doc, bar)); }

// The pitch of a placed note (0 when it has no note component).
const NoteBase* noteBaseOf(const Document& doc, Handle h) {
    // A null result is what makes forTrackNotes pass over an entity without a note. The mask is
    // tested before the column is read, since the slot has meaning only when the component is
    // there.
    if (!(doc.entities.mask(h) & kMaskNoteBase)) return nullptr;
    return reinterpret_cast<const NoteBase*>(doc.entities.columns[kBitNoteBase].peek(h.index));
}

// Every placed note of a track, voice by voice, into `each`.
template <typename F>
void forTrackNotes(const Document& doc, const Track& track, Array<PlacedNote>& scratch, F each) {
    // Unlike playedNotes, this doesn't leave out dead notes or notes of flagged clip instances, so
    // the count in the parts line can be higher than the number of notes the melody is read from.
    // `each` must not change `scratch`, which is being walked while it runs.
    i64 end = doc.contentEnd() + 1;
    for (u32 v = 0, voices = trackVoiceCount(doc, track.id); v < voices; ++v) {
        voiceNotes(doc, trackVoice(doc, track.id, v), 0, end, scratch);
        for (const PlacedNote& placed : scratch)
            if (const NoteBase* base = noteBaseOf(doc, placed.note)) each(placed, *base);
    }
}

// The reference's bar count: the song's, cut to the bar its last note ends in
// when no section marker says the bars after it belong to the piece.
u32 barCount(const Document& doc, Array<PlacedNote>& scratch) {
    u32 count = songBarCount(doc);
    if (doc.markers.count) return count;
    i64 latest = -1;
    for (const Track& track : doc.tracks)
        forTrackNotes(doc, track, scratch, [&](const PlacedNote& placed, const NoteBase& base) {
            i64 end = placed.tick + base.length;
            // Ends are rounded to the nearest sixteenth so that a slight overhang doesn't add a
            // bar. With bars of 3840 ticks, an end at 3900 rounds to 3840 and stays in the first
            // bar, while one at 3970 rounds to 4080 and reaches the second.
            i64 rounded = floorDiv(end + kRoundTo / 2, kRoundTo) * kRoundTo;
            if (rounded > latest) latest = rounded;
        });
    if (latest < 0) return count;
    // The end is exclusive, so the tick before it decides the bar; otherwise a note ending exactly
    // on a barline would count the bar after it.
    u32 last = doc.meter.barAt(latest > 0 ? latest - 1 : 0);
    return last + 1 < count ? last + 1 : count;
}

void addMeters(const Document& doc, Array<char>& out) {
    const Array<MeterEvent>& events = doc.meter.events;
    // The first meter is already in the outline's heading, so only later events count as changes,
    // and a single event adds nothing.
    if (events.count <= 1) return;
    textAdd(out, " (meter changes:");
    for (u32 i = 1; i < events.count && i <= kMeterChangesShown; ++i)
        textAddf(out, " %d:%u/%u", shown(doc, events[i].bar), events[i].numerator, events[i].denominator);
    // The count includes the opening meter, hence the + 1: seven events are six changes and all
    // fit, eight bring the ellipsis.
    textAdd(out, events.count > kMeterChangesShown + 1 ? " \u2026)" : ")");
}

void addTempos(const Document& doc, Array<char>& out) {
    const Array<TempoEvent>& events = doc.tempo.events;
    // A song with no tempo events is shown at 120.
    textAddf(out, " \u00b7 \u2669=%.0f", events.count ? events[0].bpm : 120.0);
    if (events.count <= 1) return;
    textAddf(out, " (%u tempo changes:", events.count - 1);
    for (u32 i = 1; i < events.count && i <= kTempoChangesShown; ++i)
        textAddf(out, " %d:%.0f", shown(doc, doc.meter.barAt(events[i].tick)), events[i].bpm);
    textAdd(out, events.count > kTempoChangesShown + 1 ? " \u2026)" : ")");
}

// The line of what was heard of a recording, from its kept summary.
void addHeard(const ReferenceEntry& ref, Arena& arena, Array<char>& out) {
    // The summary is a fixed-size field, so its length is bounded by the field's size. If it
    // doesn't parse to an object, the whole line is left out. The parsed tree lives in the
    // caller's arena.
    JsonValue* s = jsonParse(ref.heard, strnlen(ref.heard, sizeof ref.heard), &arena);
    if (!s || s->kind != kJsonObject) return;
    bool voice = std::strcmp(s->str("how", ""), "voice") == 0;
    i64 notes = s->integer("notes", 0);
    textAddf(out, "heard: %.0f s of %s", s->num("seconds", 0), voice ? "a voice (hummed or sung)" : "a played part");
    if (s->flag("cut", false)) textAdd(out, " (its first six minutes)");
    // A count of 0 means no tune was followed: the line then says so, and no confidence is given
    // at its end.
    if (notes) {
        const char* by = std::strcmp(s->str("by", ""), "basic-pitch") == 0
                             ? "transcribed by Basic Pitch (its top line)"
                         : voice ? "followed by its pitch, a note at a time (YIN)"
                                 : "followed by its strongest pitch, a note at a time (rough over a band: no model here)";
        textAddf(out, " \u00b7 its tune %s \u00b7 %lld notes", by, (long long)notes);
    } else {
        textAdd(out, " \u00b7 no single tune could be followed by its pitch (several sound at once, and no model here "
                     "to transcribe them: Basic Pitch runs in the app)");
    }
    if (i64 unsure = s->integer("unsure_notes", 0)) {
        textAddf(out,
                 ", %lld unsure (soft, short, gliding or wavering: velocity 64 in the reads), in bars",
                 (long long)unsure);
        JsonValue* bars = s->get("unsure");
        u32 n = 0;
        // A missing or non-array "unsure" yields no list, and entries that aren't numbers are
        // skipped without using up one of the places.
        for (JsonValue* b = bars && bars->kind == kJsonArray ? bars->child : nullptr; b; b = b->next) {
            if (n == kUnsureBarsShown) {
                textAdd(out, "\u2026");
                break;
            }
            if (b->kind != kJsonNumber) continue;
            textAddf(out, "%s%g", n ? ", " : " ", b->number);
            ++n;
        }
    }
    double tuning = s->num("tuning", 0);
    // Only a voice is described as flat or sharp, and offsets under 10 cents aren't mentioned.
    if (voice && std::fabs(tuning) >= 10)
        textAddf(out, " \u00b7 sung %.0f cents %s (taken out)", std::fabs(tuning), tuning < 0 ? "flat" : "sharp");
    const char* beat = s->str("beat", "");
    double tempo = s->num("tempo", 0);
    if (std::strcmp(beat, "tracked") == 0)
        textAddf(out, " \u00b7 the beat tracked (\u2669=%.0f)", tempo);
    else if (std::strcmp(beat, "said") == 0)
        textAddf(out, " \u00b7 the tempo said (\u2669=%.0f)", tempo);
    else
        textAddf(out,
                 " \u00b7 no steady beat to track: \u2669=%.0f from the notes' onsets, so durations are approximate",
                 tempo);
    textAdd(out, " \u00b7 meter ");
    textAddUtf8(out, s->str("meter", "4/4"));
    // A nonzero numerator on the entry marks a meter that was given; otherwise the meter is
    // labelled as assumed.
    textAdd(out, ref.numerator ? " (said)" : " (assumed: a recording doesn't say it)");
    const char* chords = s->str("chords", "");
    double fit = s->num("chord_confidence", 0);
    if (std::strcmp(chords, "spectrum") == 0)
        textAddf(out, " \u00b7 chords heard from its spectrum (no model here: triads only, their fit %.2f; check them "
                      "by ear)",
                 fit);
    else if (std::strcmp(chords, "basic-pitch") == 0)
        textAddf(out, " \u00b7 chords heard (Basic Pitch's notes against chord templates, their fit %.2f)", fit);
    if (notes) {
        // Clear pitches say little when many notes are unsure: soft, short,
        // wavering, or repeats that may have run together.
        double clarity = s->num("clarity", 0);
        // The enclosing test keeps `notes` from being 0 in this division.
        double unsureShare = double(s->integer("unsure_notes", 0)) / double(notes);
        // Clarity gives 0 to 2 points and the share of unsure notes takes up to 2 away. Clarity
        // 0.92 with 20% unsure is 2 - 1 = 1, "fair"; with 30% unsure it is 0, "low". A negative
        // level also reads as "low".
        int level = clarity >= 0.9 ? 2 : clarity >= 0.8 ? 1 : 0;
        level -= unsureShare > 0.25 ? 2 : unsureShare > 0.1 ? 1 : 0;
        textAddf(out, " \u00b7 confidence %s",
                 level >= 2 ? "good" : level == 1 ? "fair" : "low: check the notes by ear");
    }
    textAdd(out, "\n");
}

void addParts(const Document& doc, u32 leftOut, Array<PlacedNote>& scratch, Array<char>& out) {
    textAdd(out, "parts:");
    u32 listed = 0;
    char low[8], high[8];
    for (u32 t = 0; t < doc.tracks.count; ++t) {
        const Track& track = doc.tracks[t];
        // Skipped before the limit is checked, so chord tracks don't use up places in the list,
        // and the ellipsis appears only when a further part really follows.
        if (track.kind == kKindChords) continue;
        if (listed == kPartsShown) {
            textAdd(out, " \u2026");
            break;
        }
        textAddf(out, "%s t%u \"", listed ? " \u00b7" : "", trackLabel(doc, t));
        textAddUtf8Bytes(out, track.name, strnlen(track.name, sizeof track.name));
        textAddf(out, "\" %s", partWord(track.kind));
        ++listed;
        // Drums and other kinds are listed by name and kind only, since a pitch range is given
        // just for strings and keys.
        if (track.kind != kKindStrings && track.kind != kKindKeys) continue;
        u32 count = 0;
        // Both start just outside the range of 0 to 127, so the first note sets them both. The
        // tick of each extreme is kept because pitchText may need it for the spelling.
        int lowest = 128, highest = -1;
        i64 lowTick = 0, highTick = 0;
        forTrackNotes(doc, track, scratch, [&](const PlacedNote& placed, const NoteBase& base) {
            ++count;
            if (base.pitch < lowest) lowest = base.pitch, lowTick = placed.tick;
            if (base.pitch > highest) highest = base.pitch, highTick = placed.tick;
        });
        if (!count) continue;
        pitchText(doc, lowTick, lowest, low);
        pitchText(doc, highTick, highest, high);
        textAddf(out, ", %u notes %s-%s", count, low, high);
    }
    if (leftOut)
        textAddf(out, " (%u more track%s of the file left out: a reference reads its first %u)", leftOut,
                 plural(leftOut), kMidiMaxTracks);
    textAdd(out, "\n");
}

void addSections(const Document& doc, Array<char>& out) {
    if (!doc.markers.count) return;
    textAdd(out, "sections in the file:");
    for (u32 i = 0; i < doc.markers.count && i < kMarkersShown; ++i) {
        const Marker& m = doc.markers[i];
        textAddf(out, " %d ", shown(doc, doc.meter.barAt(m.tick)));
        textAddUtf8Bytes(out, m.name, strnlen(m.name, sizeof m.name));
    }
    textAdd(out, "\n");
}

// The key line's tail; `key` becomes the reading key.
void addKey(const Document& doc, const RefKey& key, Array<char>& out) {
    char name[16], next[16];
    agentKeyName(key.fifths, key.minor != 0, name, sizeof name);
    // The runner-up by the first signature (flats first) whose key of its mode
    // has its tonic.
    i32 fifths = 0;
    // Fifteen signatures in a row cover all twelve tonics, so a match is found for any tonic from
    // 0 to 11. Where two signatures share a tonic, the flat one wins: major with tonic 6 stops at
    // -6, six flats, before it could reach 6 sharps. For minor the added 9 moves to the relative
    // minor's tonic, so 0 fifths gives 9.
    for (i32 f = -7; f <= 7; ++f) {
        i32 tonic = mod12(f * 7 + (key.secondMinor ? 9 : 0));
        if (tonic == key.secondTonic) {
            fifths = f;
            break;
        }
    }
    agentKeyName(fifths, key.secondMinor != 0, next, sizeof next);
    textAddf(out, " \u00b7 key %s (the notes' fit %.2f; next %s %.2f)", name, double(key.fit), next,
             double(key.secondFit));
    if (key.colour[0]) {
        textAdd(out, " \u00b7 ");
        textAddUtf8Bytes(out, key.colour, strnlen(key.colour, sizeof key.colour));
    }
    // Only the file's first signature is shown, next to the key worked out from the notes, so the
    // reader can see where the two differ.
    if (doc.keys.count) {
        agentKeyName(doc.keys[0].fifths, doc.keys[0].minor != 0, name, sizeof name);
        textAddf(out, " \u00b7 the file's key signature: %s", name);
    }
    textAdd(out, "\n");
}

// The harmony a box a bar, then the same bars as degrees of the key.
void addHarmony(const Document& doc, const RefKey& key, u32 first, u32 last, Array<char>& out) {
    // A longer range is cut to 64 bars, and the heading below names the bars left after the cut.
    if (last > first + kHarmonyBars - 1) last = first + kHarmonyBars - 1;
    Array<char> boxes;
    boxes.init(doc.alloc);
    u8 source = referenceHarmony(doc, key, first, last, &boxes);
    textAddf(out, "harmony bars %d-%d (%s), a box a bar as set_chords takes it:\n  |", shown(doc, first),
             shown(doc, last), kSources[source < 3 ? source : 0]);
    // `boxes` holds the bars' texts end to end, each closed by a zero byte. Stepping over that
    // byte also keeps the loop moving when a box is empty, and strnlen keeps the last one inside
    // the array.
    for (u32 at = 0; at < boxes.count;) {
        const char* box = boxes.items + at;
        u32 length = u32(strnlen(box, boxes.count - at));
        textAdd(out, " ");
        textAddUtf8Bytes(out, box, length);
        textAdd(out, " |");
        at += length + 1;
    }
    char name[16];
    agentKeyName(key.fifths, key.minor != 0, name, sizeof name);
    textAddf(out, "\n  as degrees of %s (set_chords and compose_song take these in any key):\n  |", name);
    char chord[kChordBytes], degree[kChordBytes];
    // A second walk over the same boxes, so both lines have the same bars in the same order.
    for (u32 at = 0; at < boxes.count;) {
        const char* box = boxes.items + at;
        u32 length = u32(strnlen(box, boxes.count - at));
        at += length + 1;
        // Chord by chord: "-" and "." as they are, the others as degrees.
        for (u32 i = 0; i < length;) {
            while (i < length && box[i] == ' ') ++i;
            u32 start = i;
            while (i < length && box[i] != ' ') ++i;
            if (i == start) break;
            // A chord longer than 47 bytes is cut to leave room for the closing zero.
            u32 n = i - start < kChordBytes - 1 ? i - start : kChordBytes - 1;
            std::memcpy(chord, box + start, n);
            chord[n] = 0;
            textAdd(out, " ");
            if (std::strcmp(chord, "-") == 0 || std::strcmp(chord, ".") == 0) {
                textAdd(out, chord);
            } else {
                referenceDegree(chord, key, degree, sizeof degree);
                textAddUtf8(out, degree);
            }
        }
        textAdd(out, " |");
    }
    textAdd(out, "\n");
    boxes.release();
}

constexpr const char* kUseIt =
    "Use it: write_part with from_reference {\"bars\", \"what\": \"melody\" | \"rhythm\" (its rhythm, your "
    "pitches in text) | \"harmony\", \"transpose\": true}; compose_song with from_reference (harmony, melody). "
    "The reference is the person's file: use what they ask of it.\n";

// The outline of an opened reference; true when the call is an error.
bool outline(AgentSong& song, const ReferenceEntry& ref, Document& doc, u32 leftOut, const JsonValue* args) {
    Array<char>& out = song.answer;
    Arena arena;
    arena.init(doc.alloc, 8192);
    Array<PlacedNote> scratch;
    scratch.init(doc.alloc);
    u32 count = barCount(doc, scratch);
    const char* bars = agentBarsArg(args, "bars");
    bool given = bars[0] != 0;
    u32 first = 0, last = count - 1;
    bool failed = false;
    if (given) {
        if (!parseBarRange(doc, bars, &first, &last)) {
            textAdd(out, "\"");
            textAddUtf8(out, bars);
            textAddf(out, "\" isn't a bar range of the reference (it has bars %d-%d)", shown(doc, 0),
                     shown(doc, count - 1));
            failed = true;
        } else if (first >= count) {
            textAddf(out, "the reference has bars %d-%d: \"", shown(doc, 0), shown(doc, count - 1));
            textAddUtf8(out, bars);
            textAdd(out, "\" is past its end");
            failed = true;
        }
        // If the parser accepts a range that merely runs past the end, it is shortened: 15 to 40
        // in a song of 20 bars ends at the last bar. Only a start past the end is refused.
        if (last >= count) last = count - 1;
    }
    if (!failed) {
        // The melody window covers 32 bars when a range was asked for and 16 otherwise, cut at the
        // range's end. With a range starting at index 8 and ending at 59, it stops at 39. The
        // harmony isn't bound by it and has its own limit.
        u32 windowEnd = first + (given ? 31 : 15);
        if (windowEnd > last) windowEnd = last;
        const MeterEvent& meter = doc.meter.meterAtBar(0);
        textAdd(out, "reference ");
        textAddf(out, "%s \"", ref.id);
        textAddUtf8(out, ref.name);
        textAddf(out, "\" \u00b7 %s \u00b7 %u bars \u00b7 %u/%u", referenceKindName(ref.kind), count, meter.numerator,
                 meter.denominator);
        addMeters(doc, out);
        if (doc.meter.pickup()) textAdd(out, " \u00b7 starts with a pickup (bar 0)");
        addTempos(doc, out);
        RefKey key;
        referenceKey(doc, &key);
        // Has to come before addParts, whose lowest and highest notes are named through pitchText.
        gSpell = &key;
        addKey(doc, key, out);
        if (ref.kind == kReferenceAudio && ref.heard[0]) addHeard(ref, arena, out);
        addParts(doc, leftOut, scratch, out);
        addSections(doc, out);
        addHarmony(doc, key, first, last, out);
        JsonValue* a = const_cast<JsonValue*>(args);
        const char* part = a ? a->str("part", "") : "";
        MelodyRange range = {first, windowEnd, last, count};
        // A failure here marks the call as an error, but the outline written so far stays in the
        // answer and the usage text still follows.
        failed = referenceMelodyBlock(doc, part, &key, range, &out);
        textAdd(out, kUseIt);
        gSpell = nullptr;
    }
    scratch.release();
    arena.destroy();
    return failed;
}

}  // namespace

// Returns true on error. `failed` starts out true, so the refusing branches need only write their
// message.
bool referenceTool(AgentSong& song, const JsonValue* args) {
    Array<char>& out = song.answer;
    out.clear();
    bool failed = true;
    char error[kErrorBytes] = {};
    ReferenceEntry ref;
    ReferenceSong opened;
    // referenceClose runs on every path, including those where nothing was opened, so the struct
    // has to start in a known state.
    std::memset(&opened, 0, sizeof opened);
    JsonValue* a = const_cast<JsonValue*>(args);
    const char* what = a && a->kind == kJsonObject ? a->str("reference", "") : "";
    // The order matters: looking up needs the song's extras, opening needs the entry found, and
    // the listening state is known only after opening.
    if (!song.extras) {
        textAdd(out, "this song keeps no references");
    } else if (!referenceFind(*song.extras, what, &ref, error, sizeof error)) {
        textAddUtf8(out, error);
    } else if (!referenceOpen(song, ref, &opened, error, sizeof error)) {
        textAddf(out, "reference %s \"", ref.id);
        textAddUtf8(out, ref.name);
        textAdd(out, "\": ");
        textAddUtf8(out, error);
    } else if (opened.listening) {
        textAddf(out, "reference %s \"", ref.id);
        textAddUtf8(out, ref.name);
        // Progress is counted in thousandths, so 455 is shown as 45%.
        textAddf(out, "\" is still being listened to (%u%%): call read_reference again in a few seconds",
                 opened.progress / 10);
        // Still listening is a normal answer that asks for a later call, not an error.
        failed = false;
    } else {
        // Found again: opening may just have kept what was heard.
        ReferenceEntry again = ref;
        char ignored[kErrorBytes];
        // Looked up by the id already found rather than by the caller's wording, so it means the
        // same entry. If this second lookup fails, its message is dropped and the first copy is
        // used.
        if (referenceFind(*song.extras, ref.id, &again, ignored, sizeof ignored)) ref = again;
        failed = outline(song, ref, *opened.song, opened.tracksLeftOut, a && a->kind == kJsonObject ? a : nullptr);
    }
    // Comes after outline because the document being read belongs to what was opened.
    referenceClose(&opened);
    gSpell = nullptr;
    textCStr(out);
    return failed;
}

}  // namespace vx
