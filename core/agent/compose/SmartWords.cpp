/*
 * Turns the words and numbers of a tool call into Smart part settings, and turns settings and the
 * notes they produce back into text for the answer. An ask is read first, with -1 for whatever
 * wasn't given, and its apply then writes only the given values into a part. Two copies of a part,
 * before and after, are compared setting by setting for one half of the answer. For the other
 * half, the notes in a range are measured once per state, and the two measurements are compared by
 * hash and by counts. Bad input is recorded as an error on the call's context, with the accepted
 * words listed.
 */
#include "core/agent/compose/SmartWords.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/text/MusicWords.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/smart/SmartCache.h"
#include "core/smart/SmartPart.h"

namespace vx::compose {

// A word has to match an entry as a whole, ignoring case, so "memphis phonk" and "memphis" each
// need their own row.
const NearestStyle kNearestStyles[16] = {
    {"drift phonk", "Phonk"},     {"memphis phonk", "Phonk"},        {"brazilian phonk", "Funk Carioca"},
    {"baile funk", "Funk Carioca"}, {"tamborzao", "Funk Carioca"},   {"memphis", "Phonk"},
    {"boom bap", "Hip Hop"},      {"lofi", "Hip Hop"},               {"lo-fi", "Hip Hop"},
    {"drill", "Trap"},            {"techno", "House"},               {"edm", "House"},
    {"dubstep", "Drum and Bass"}, {"jungle", "Drum and Bass"},       {"swing", "Jazz Swing"},
    {"shuffle", "Blues Shuffle"},
};

namespace {

// Bits tested in a note's articulation when smartPlays counts ghosts, accents, dead notes and palm
// mutes.
constexpr u32 kGhostMark = 0x800;
constexpr u32 kAccentMark = 0x1000;
constexpr u32 kMarcatoMark = 0x40000;
constexpr u32 kDeadMark = 0x80;
constexpr u32 kPalmMuteMark = 0x20;

// The index is the value stored in the part, here and in the two tables after the next one's extra
// entry, so reordering would change what existing settings mean.
const char* const kFeelNames[3] = {"straight", "natural", "loose"};
const char* const kFillNames[4] = {"none", "sections", "8", "4"};
// Indexes 0 to 3 are stored values; "middle" at 4 is a second word for "mid". A stored 4 means an
// explicit range instead, so this index must be translated before it is used.
const char* const kRegisterWords[5] = {"auto", "low", "mid", "high", "middle"};
// Index 0 is "auto"; 1 to 5 line up with the numbers a caller may give.
const char* const kDensityWords[6] = {"auto", "sparse", "light", "moving", "full", "busy"};

// Only register 4 uses the part's own lowest and highest pitch; the others are shown by name.
void registerText(const SmartPart& p, char* out, u32 size) {
    if (p.pitchRegister == 4) {
        char low[8], high[8];
        pitchName(p.lowest, low);
        pitchName(p.highest, high);
        std::snprintf(out, size, "%s-%s", low, high);
    } else {
        std::snprintf(out, size, "%s", smartRegisterName(p.pitchRegister));
    }
}

// A stored 0 means the part follows its surroundings, so the level in force is shown beside it:
// stored 0 with 3 in force gives "auto (3)", stored 3 gives "3".
void intensityText(u8 stored, u8 at, char out[16]) {
    if (stored)
        std::snprintf(out, 16, "%u", u32(stored));
    else
        std::snprintf(out, 16, "auto (%u)", u32(at));
}

}  // namespace

// An out-of-range value gives an empty string, never null, so the result can go straight to a %s.
const char* feelName(u8 feel) { return feel < 3 ? kFeelNames[feel] : ""; }
const char* fillsName(u8 fills) { return fills < 4 ? kFillNames[fills] : ""; }

// Negative fields leave the part as it is. Choosing a named register also clears the limits of an
// earlier range; left behind, they would make smartChangeText see a difference between parts whose
// register is the same.
void PlayerAsk::apply(SmartPart& part) const {
    if (reg >= 0) {
        part.pitchRegister = u8(reg);
        part.lowest = reg == 4 ? u8(lowest) : 0;
        part.highest = reg == 4 ? u8(highest) : 0;
    }
    if (density >= 0) part.density = u8(density);
    if (drone >= 0) part.flags = u8(drone ? part.flags | kSmartDrone : part.flags & ~kSmartDrone);
}

// Fields that are absent or refused stay -1. The result is false if the context holds any error,
// including one recorded before this call.
bool readPlayerAsk(Ctx& ctx, JsonValue* object, PlayerAsk* ask) {
    *ask = PlayerAsk{-1, -1, -1, -1, -1};
    if (JsonValue* r = member(object, "register")) {
        char low[8] = "", high[8] = "";
        bool two = false;
        bool word = false;
        if (isString(r)) {
            for (i32 w = 0; w < 5 && !word; ++w)
                if (equalsNoCase(r->string, kRegisterWords[w])) {
                    ask->reg = w == 4 ? 2 : w;
                    word = true;
                }
            // The first dash splits the text: "C3-G5" gives the head "C3" and the tail "G5".
            const char* dash = std::strchr(r->string, '-');
            if (!word && dash) {
                u32 n = u32(dash - r->string);
                char head[64];
                // At most 63 characters are taken, which leaves room for the terminator.
                u32 k = n < 63 ? n : 63;
                std::memcpy(head, r->string, k);
                head[k] = 0;
                cutCopy(low, head, 7);
                cutCopy(high, dash + 1, 7);
                two = true;
            }
        } else if (r->kind == kJsonArray && r->count == 2 && isString(r->child) && isString(r->child->next)) {
            cutCopy(low, r->child->string, 7);
            cutCopy(high, r->child->next->string, 7);
            two = true;
        }
        if (!word && two) {
            int a = parsePitch(low), b = parsePitch(high);
            // Negative pitches mean the text couldn't be read. The last test refuses both reversed
            // and narrow ranges: C3-C4 is 12 semitones and passes, C3-B3 is 11 and fails.
            if (a >= 0 && b >= 0 && b >= a + 12) {
                ask->reg = 4;
                ask->lowest = a;
                ask->highest = b;
            } else {
                ctx.error("register: a range an octave wide at least, low first (\"C3-G5\", [\"C3\", \"G5\"])");
            }
        } else if (!word) {
            ctx.error("register: \"low\", \"mid\", \"high\", \"auto\", or a range (\"C3-G5\")");
        }
    }
    if (JsonValue* d = member(object, "density")) {
        bool good = false;
        if (isString(d)) {
            // "moving" and the number 3 both end up as 3. Automatic density can be asked for only
            // by word, since the numbers start at 1.
            for (i32 w = 0; w < 6 && !good; ++w)
                if (equalsNoCase(d->string, kDensityWords[w])) {
                    ask->density = w;
                    good = true;
                }
        } else if (isNumber(d) && d->number >= 1 && d->number <= 5 && std::trunc(d->number) == d->number) {
            ask->density = i32(d->number);
            good = true;
        }
        if (!good)
            ctx.error("density: 1 (sparse: held) \xE2\x80\xA6 5 (busy: sixteenths), \"auto\" (the intensity's: each "
                      "section's), or sparse, light, moving, full, busy");
    }
    JsonValue* drone = member(object, "drone");
    if (drone && drone->kind == kJsonBoolean) ask->drone = drone->boolean ? 1 : 0;
    return ctx.errorCount == 0;
}

// The style must also be known to smartStyleByName, so a suggestion is always a name that can be
// used. Null means there is nothing to suggest.
const char* nearestSmartStyle(const char* word) {
    if (!word) return nullptr;
    for (const NearestStyle& n : kNearestStyles) {
        if (equalsNoCase(n.word, word) && smartStyleByName(n.style)) return n.style;
    }
    return nullptr;
}

// Writes names separated by commas, stopping before the first that doesn't fit, so no name is cut
// in half.
void smartStyleList(char* out, u32 size) {
    if (!size) return;
    out[0] = 0;
    u32 length = 0;
    for (int s = 1; s <= 31; ++s) {
        const char* name = smartStyleName(u8(s));
        u32 need = u32(std::strlen(name)) + (length ? 2 : 0);
        // The 570 limit holds however large the buffer is: at length 560, a nine-letter name needs
        // 11 with its separator, makes 571 and ends the list.
        if (length + need >= 570 || length + need + 1 > size) break;
        std::snprintf(out + length, size - length, "%s%s", length ? ", " : "", name);
        length += need;
    }
}

// A value that isn't a string is quoted as empty text.
void styleError(Ctx& ctx, const char* label, const JsonValue* value) {
    char text[128];
    cutCopy(text, isString(value) ? value->string : "", 120);
    char list[600];
    smartStyleList(list, sizeof list);
    if (const char* near = nearestSmartStyle(text))
        ctx.error("%s: \"%s\" isn't a Smart style; the nearest: \"%s\" (%s)", label, text, near, list);
    else
        ctx.error("%s: \"%s\" isn't a Smart style (%s)", label, text, list);
}

// Appends one formatted piece, with a comma before it if there is text already. The buffer must
// hold a terminated string on entry, and size is the whole buffer, not the space left. Text that
// doesn't fit is cut.
void clause(char* out, unsigned size, const char* format, ...) {
    if (!size) return;
    u32 length = u32(strnlen(out, size - 1));
    if (length && length + 2 < size) {
        // Three bytes are copied, the third being the terminator, so the text stays valid if the
        // next test returns.
        std::memcpy(out + length, ", ", 3);
        length += 2;
    }
    if (length + 1 >= size) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    cutCopy(out + length, text, size - length - 1);
}

// Describes the step from a to b; the tick matters only for intensity, which can depend on the
// place.
void smartChangeText(Document& doc, const SmartPart& a, const SmartPart& b, i64 at, char* out, unsigned size) {
    if (!size) return;
    out[0] = 0;
    if (a.style != b.style) clause(out, size, "style %s \xE2\x86\x92 %s", smartStyleName(a.style), smartStyleName(b.style));
    if (a.complexity != b.complexity)
        clause(out, size, "complexity %u \xE2\x86\x92 %u", u32(a.complexity), u32(b.complexity));
    u8 ia = smartIntensityAt(doc, a, at), ib = smartIntensityAt(doc, b, at);
    // Both the stored and the resolved level count. Going from automatic to a fixed 3 where
    // automatic already gave 3 still reads "auto (3) → 3".
    if (ia != ib || a.intensity != b.intensity) {
        char x[16], y[16];
        intensityText(a.intensity, ia, x);
        intensityText(b.intensity, ib, y);
        clause(out, size, "intensity %s \xE2\x86\x92 %s", x, y);
    }
    if (a.feel != b.feel) clause(out, size, "feel %s \xE2\x86\x92 %s", feelName(a.feel), feelName(b.feel));
    if (a.fills != b.fills) clause(out, size, "fills %s \xE2\x86\x92 %s", fillsName(a.fills), fillsName(b.fills));
    // The exclusive or is nonzero only if the flag differs, and b then tells which way it went.
    if ((a.flags ^ b.flags) & kSmartIntro) clause(out, size, "intro %s", b.flags & kSmartIntro ? "on" : "off");
    if ((a.flags ^ b.flags) & kSmartEnding) clause(out, size, "ending %s", b.flags & kSmartEnding ? "on" : "off");
    if (a.pitchRegister != b.pitchRegister || a.lowest != b.lowest || a.highest != b.highest) {
        char x[24], y[24];
        registerText(a, x, sizeof x);
        registerText(b, y, sizeof y);
        clause(out, size, "register %s \xE2\x86\x92 %s", x, y);
    }
    if (a.density != b.density)
        clause(out, size, "density %s \xE2\x86\x92 %s", smartDensityName(a.density), smartDensityName(b.density));
    if ((a.flags ^ b.flags) & kSmartDrone) clause(out, size, "drone %s", b.flags & kSmartDrone ? "on" : "off");
    if (a.seed != b.seed) clause(out, size, "another take");
    if (!out[0]) clause(out, size, "unchanged");
}

// Measures what all of a track's parts play in [from, to). An empty range leaves zero counts and
// the starting hashes, so two empty measurements compare as equal.
void smartPlays(Document& doc, const Array<SongChord>& chords, unsigned trackId, i64 from, i64 to,
                SmartPlays* out) {
    std::memset(out, 0, sizeof *out);
    out->noteHash = kPlaysBasis;
    out->velocityHash = kPlaysBasis;
    if (from >= to) return;
    // The end is exclusive, so the last bar is found from the tick before it; otherwise a range
    // ending on a bar line would count one bar too many.
    out->bars = doc.meter.barAt(to - 1) - doc.meter.barAt(from) + 1;
    const Track* track = doc.track(trackId);
    bool drums = track && track->kind == kKindDrums;
    u8 seen[16] = {};
    bool first = true;
    i64 lastStart = 0;
    for (u32 i = 0; i < doc.smartParts.count; ++i) {
        const SmartPart part = doc.smartParts[i];
        if (part.track != trackId) continue;
        // A stretch part plays only inside its own ticks: one that lies
        // outside the range adds no note to it and is not realised.
        if (!(part.flags & kSmartWholeSong) && (part.end <= from || part.start >= to)) continue;
        u32 count = 0;
        const SmartNote* notes = realizeSmartCached(doc, part, chords, &count);
        for (u32 k = 0; k < count; ++k) {
            const SmartNote& n = notes[k];
            // Only the start decides: a note that began earlier and rings into the range isn't
            // counted.
            if (n.start < from || n.start >= to) continue;
            ++out->notes;
            // Compared with the previously counted note alone, so a chord counts once when its
            // notes come in a row: three notes at tick 0 and one at 480 make four notes, two
            // onsets.
            if (first || n.start != lastStart) ++out->onsets;
            first = false;
            lastStart = n.start;
            u8 pc = n.pitch & 127;
            // One bit for each of 128 pitches in 16 bytes: pitch 60 is byte 7, bit 4.
            if (!(seen[pc >> 3] >> (pc & 7) & 1)) {
                seen[pc >> 3] = u8(seen[pc >> 3] | 1 << (pc & 7));
                ++out->pitches;
            }
            // Quiet drum hits count as ghosts even without the mark: velocity 50 does, 51 doesn't.
            if ((n.articulation & kGhostMark) || (drums && n.velocity < 51)) ++out->ghosts;
            if ((n.articulation & (kAccentMark | kMarcatoMark)) || n.velocity > 117) ++out->accents;
            if (n.articulation & kDeadMark) ++out->deads;
            if (n.articulation & kPalmMuteMark) ++out->palmMutes;
            out->velocitySum += n.velocity;
            // The order of notes affects the hash. Velocity is hashed apart, which lets
            // smartPlaysChange tell a change of loudness from a change of notes.
            u64 h = out->noteHash;
            h = (h ^ u64(n.start)) * kPlaysPrime;
            h = (h ^ n.pitch) * kPlaysPrime;
            h = (h ^ n.string) * kPlaysPrime;
            h = (h ^ n.fret) * kPlaysPrime;
            out->noteHash = h;
            out->velocityHash = (out->velocityHash ^ n.velocity) * kPlaysPrime;
        }
    }
}

// Equal note hashes and counts lead to one of two "same notes" answers, chosen by the velocity
// hash; anything else is described by its numbers.
void smartPlaysChange(const SmartPlays& a, const SmartPlays& b, char* out, unsigned size) {
    if (!size) return;
    if (a.noteHash == b.noteHash && a.notes == b.notes) {
        if (a.velocityHash == b.velocityHash)
            std::snprintf(out, size, "plays exactly the same notes as before (%.1f a bar): nothing audible changed",
                          perBar(b));
        else
            std::snprintf(out, size,
                          "plays the same notes as before (%.1f a bar), only louder or softer (velocity %u \xE2\x86\x92 "
                          "%u on average): no busier, no new rhythm",
                          perBar(b), a.notes ? a.velocitySum / a.notes : 0, b.notes ? b.velocitySum / b.notes : 0);
        return;
    }
    int n = std::snprintf(out, size,
                          "plays %.1f \xE2\x86\x92 %.1f notes a bar (%u \xE2\x86\x92 %u onsets in all), %u \xE2\x86\x92 %u "
                          "different pitches",
                          perBar(a), perBar(b), a.onsets, b.onsets, a.pitches, b.pitches);
    // snprintf returns the length it wanted, which may exceed the buffer, so it is limited to what
    // was really written before more is appended.
    u32 length = n < 0 ? 0 : u32(n) < size ? u32(n) : size - 1;
    const struct {
        const char* name;
        u32 before, after;
    } counts[4] = {{"ghost notes", a.ghosts, b.ghosts},
                   {"accents", a.accents, b.accents},
                   {"dead notes", a.deads, b.deads},
                   {"palm mutes", a.palmMutes, b.palmMutes}};
    for (const auto& c : counts) {
        if (c.before == c.after || length + 2 >= size) continue;
        char piece[64];
        int k = std::snprintf(piece, sizeof piece, ", %s %u \xE2\x86\x92 %u", c.name, c.before, c.after);
        // A piece that doesn't fit is dropped whole, which keeps its multi-byte arrow from being
        // split; a shorter one after it may still go in.
        if (k < 0 || length + u32(k) >= size) continue;
        std::memcpy(out + length, piece, u32(k) + 1);
        length += u32(k);
    }
}

}  // namespace vx::compose
