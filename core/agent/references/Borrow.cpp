/*
 * Carries a reference's music over to another song: it moves pitches between keys, finds the
 * octave shift that fits an instrument, splits a pitch-only text into tokens, and writes the
 * reference's chord boxes as block chords in kivo-text. A target of kind 1 brings a key to move
 * into; for other kinds pitches and chords stay as they are. The harmony writer walks boxes and
 * bars in step and has each chord voiced within the given range, falling back to a rest. Nothing
 * is kept between calls.
 */
#include "core/agent/references/Borrow.h"

#include <cstdio>
#include <cstring>

#include "core/agent/compose/Vocabulary.h"
#include "core/agent/references/BarWalk.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/FloorMath.h"
#include "core/base/Text.h"
#include "core/edit/ChordNames.h"
#include "core/model/Document.h"

namespace vx {

namespace {

constexpr u32 kMaxSlots = 16;
constexpr u32 kMaxPieces = 160;  // a bar of 99 whole notes and its alignment pieces
constexpr u32 kMaxToken = 63;

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

// The chord of one slot as a block-chord token ("(C4 E4 G4)"), or "r".
void chordToken(const char* chord, const RefKey& from, const Target& to, int low, int high, char* out, u32 size) {
    // The rest is written first, so each early return below leaves a valid token.
    std::snprintf(out, size, "r");
    if (!chord || !*chord || std::strcmp(chord, "-") == 0) return;
    char name[64];
    std::snprintf(name, sizeof name, "%s", chord);
    if (to.kind == 1) {
        char degree[64];
        referenceDegree(chord, from, degree, sizeof degree);
        // The chord goes to the new key by way of its degree: named in the old key, then resolved
        // in the target's. When a step gives nothing, the name copied above stays in use.
        if (compose::hasDegrees(degree)) {
            char resolved[64];
            char error[160];
            if (compose::resolveDegrees(degree, to.key, resolved, sizeof resolved, error, sizeof error)) {
                // The resolver writes a chart; the chord is its one word.
                const char* s = resolved;
                while (*s == ' ' || *s == '|') ++s;
                u32 n = 0;
                while (s[n] && s[n] != ' ' && s[n] != '|' && n + 1 < sizeof name) ++n;
                if (n) {
                    std::memcpy(name, s, n);
                    name[n] = 0;
                }
            }
        }
    }
    int root = 0, bass = 0;
    u16 intervals = 0;
    if (!parseChordName(name, &root, &bass, &intervals) || intervals == 0) return;
    int top = 0;
    for (int k = 0; k < 12; ++k)
        if (intervals & (1u << k)) top = k;
    // The root starts in the octave from 55 to 66: C gives 60, G gives 55. It then drops by
    // octaves while the chord's top is too high and the root is more than an octave above the low
    // limit, or rises while it is too low and the top still fits. With a range of 28 to 64, a C
    // major triad at 60-67 drops to 48-55.
    int r = 55 + mod12(root - 55);
    int t = r + top;
    while (r > low + 12 && t > high) r -= 12, t -= 12;
    while (r < low && t + 12 <= high) r += 12, t += 12;
    int fifths = to.kind == 1 ? to.key.fifths : from.fifths;
    bool minor = to.kind == 1 ? to.key.minor : from.minor != 0;
    Array<char> text;
    text.init(nullptr);
    textAdd(text, "(");
    u32 written = 0;
    char pitch[8];
    if (bass != root) {
        // A slash bass goes within the octave under the root: C over G with its root at 60 puts
        // the bass at 55. Below the range it is left out.
        int b = r + mod12(bass - root) - 12;
        if (b >= low && b <= 127) {
            pitchWordInKey(b, fifths, minor, pitch);
            textAdd(text, pitch);
            ++written;
        }
    }
    for (int k = 0; k < 12; ++k) {
        if (!(intervals & (1u << k))) continue;
        int p = r + k;
        // Tones outside the range are dropped one by one; if none is left, the token stays a rest.
        if (p < low || p > high || p < 0 || p > 127) continue;
        pitchWordInKey(p, fifths, minor, pitch);
        if (written++) textAdd(text, " ");
        textAdd(text, pitch);
    }
    textAdd(text, ")");
    if (written) std::snprintf(out, size, "%.*s", int(text.count), text.items);
    text.release();
}

}  // namespace

int moved(int pitch, const RefKey& from, const Target& to) {
    if (to.kind != 1) return pitch;
    // Takes the nearer direction, from 5 semitones down to 6 up: C to G is -5, not +7.
    int shift = mod12(to.key.tonic - from.tonic);
    if (shift >= 7) shift -= 12;
    int degree = mod12(pitch - from.tonic);
    int adjust = 0;
    // Between modes the third, sixth and seventh follow the scale. From C major to A minor, E4
    // (64) is degree 4: shift -3, adjustment -1, giving 60. Other degrees just shift, and the
    // result isn't held to any range.
    if (!from.minor && to.key.minor && (degree == 4 || degree == 9 || degree == 11)) adjust = -1;
    if (from.minor && !to.key.minor && (degree == 3 || degree == 8 || degree == 10)) adjust = 1;
    return pitch + shift + adjust;
}

// False means that no range is known, and then low and high are left untouched.
bool trackRange(const Track& track, int* low, int* high) {
    if (track.kind == compose::kInstrumentFretted) {
        if (track.rowCount == 0) return false;
        u32 strings = track.rowCount > 16 ? 16 : track.rowCount;
        // The extremes are searched for, so the strings needn't be in pitch order. Strings from 40
        // to 64 with a capo at 2 and no fret count, which is taken as 22, give 42 to 88.
        int lowest = 127, highest = 0;
        for (u32 i = 0; i < strings; ++i) {
            if (track.tuning[i] < lowest) lowest = track.tuning[i];
            if (track.tuning[i] > highest) highest = track.tuning[i];
        }
        *low = lowest + track.capo;
        *high = highest + track.capo + (track.maxFret ? track.maxFret : 22);
        return true;
    }
    if (track.kind == compose::kInstrumentKeys) {
        if (track.flags & kTrackSynth) return false;
        const compose::Instrument* row = compose::instrumentForProgram(compose::kInstrumentKeys, track.program);
        if (!row) return false;
        *low = row->lowest;
        *high = row->highest;
        return true;
    }
    return false;
}

// The result counts octaves, not semitones. It is 0 when the notes already fit, and also when no
// shift within four octaves fits them.
int octavesToFit(const Array<RefNote>& notes, int low, int high) {
    if (notes.count == 0) return 0;
    int lowest = 127, highest = 0;
    for (const RefNote& n : notes) {
        if (n.pitch < lowest) lowest = n.pitch;
        if (n.pitch > highest) highest = n.pitch;
    }
    if (lowest >= low && highest <= high) return 0;
    int rangeMiddle = (low + high) / 2;
    int best = 0;
    int bestDistance = -1;
    for (int shift = -4; shift <= 4; ++shift) {
        int a = lowest + 12 * shift, b = highest + 12 * shift;
        if (a < low || b > high) continue;
        // Among shifts that fit, the one whose middle is nearest the range's middle wins. Notes
        // 36-48 in a range of 55-88 fit at +2 and +3; their middles, 66 and 78, lie 5 and 7 from
        // 71, so +2 is chosen.
        int distance = (a + b) / 2 - rangeMiddle;
        if (distance < 0) distance = -distance;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = shift;
        }
    }
    return best;
}

// Bar counts are given only if the text has a bar line; otherwise that list stays empty.
bool pitchTokens(const char* text, Arena* arena, Array<const char*>* tokens, Array<unsigned>* perBar, char* error,
                 unsigned errorSize) {
    tokens->count = 0;
    perBar->count = 0;
    if (!text) return true;
    bool sawBar = false;
    u32 counted = 0;
    const char* s = text;
    while (*s) {
        if (isSeparator(*s)) {
            ++s;
            continue;
        }
        if (*s == '|') {
            sawBar = true;
            // A bar line before the first token opens the text and counts nothing, but a later
            // empty bar counts as 0: "| D4 | | E4 |" gives 1, 0, 1.
            if (counted || tokens->count) perBar->push(counted);
            counted = 0;
            ++s;
            continue;
        }
        const char* begin = s;
        // A chord in parentheses is one token, spaces included; without a closing one it runs to
        // the end of the text.
        if (*s == '(') {
            while (*s && *s != ')') ++s;
            if (*s) ++s;
        } else {
            while (*s && !isSeparator(*s) && *s != '|') ++s;
        }
        u64 length = u64(s - begin);
        if (length > kMaxToken) {
            std::snprintf(error, errorSize, "text: \"%.*s\u2026\" is too long for a pitch", 20, begin);
            return false;
        }
        char token[kMaxToken + 1];
        std::memcpy(token, begin, length);
        token[length] = 0;
        // Durations are passed over, as the rhythm is the reference's. This has to come before the
        // pitch test, which would reject them.
        if (parseDuration(token) > 0) continue;
        if (std::strcmp(token, "r") != 0 && token[0] != '(') {
            char bare[kMaxToken + 1];
            std::memcpy(bare, token, length + 1);
            // Whatever follows the mark is cut for the pitch test only; the stored token keeps it.
            if (char* mark = std::strchr(bare, '^')) *mark = 0;
            if (parsePitch(bare) < 0) {
                std::snprintf(error, errorSize,
                              "text: \"%s\" isn't a pitch: with what \"rhythm\", text is the pitches in order "
                              "(\"D4 F4 A4 (D4 F4)\", r a rest, | between bars), the rhythm the reference's",
                              token);
                return false;
            }
        }
        // The copy lives in the arena because the local buffer is reused for the next token.
        auto* copy = static_cast<char*>(arena->alloc(length + 1, 1));
        std::memcpy(copy, token, length + 1);
        tokens->push(copy);
        ++counted;
    }
    if (sawBar && counted) perBar->push(counted);
    return true;
}

void harmonyText(const Document& reference, const Array<char>& boxes, unsigned firstBar, unsigned lastBar,
                 const RefKey& from, const Target& to, int low, int high, Array<char>* out) {
    // The first box belongs to firstBar. When the boxes run out, the remaining bars are written
    // empty.
    BarWalk bars(reference.meter);
    u64 at = 0;
    for (unsigned bar = firstBar; bar <= lastBar; ++bar) {
        const char* box = at < boxes.count ? boxes.items + at : "";
        u64 boxLength = at < boxes.count ? std::strlen(box) : 0;
        at += boxLength + 1;
        textAdd(*out, "|");
        // Split the box into its slot words.
        char words[kMaxSlots][48];
        u32 slots = 0;
        const char* s = box;
        while (*s && slots < kMaxSlots) {
            while (*s == ' ') ++s;
            if (!*s) break;
            u32 n = 0;
            while (s[n] && s[n] != ' ') ++n;
            std::snprintf(words[slots++], sizeof words[0], "%.*s", int(n), s);
            s += n;
        }
        if (slots == 0) {
            if (bar == lastBar) break;
            continue;
        }
        i64 barLength = bars.lengthOf(bar);
        for (u32 i = 0; i < slots;) {
            // A dot prolongs the chord before it: "C . . G" gives C three quarters of the bar and
            // G the last. A dot at the start has no chord to prolong and becomes a rest.
            u32 next = i + 1;
            while (next < slots && std::strcmp(words[next], ".") == 0) ++next;
            const char* chord = std::strcmp(words[i], ".") == 0 ? nullptr : words[i];
            char token[256];
            chordToken(chord, from, to, low, high, token, sizeof token);
            bool rest = std::strcmp(token, "r") == 0;
            // Multiplying before dividing makes each end equal the next start and the last end
            // equal the bar's length, however the slots divide it.
            i64 start = barLength * i / slots;
            i64 end = barLength * next / slots;
            i64 pieces[kMaxPieces];
            unsigned count = end > start ? referencePieces(start, end - start, pieces, kMaxPieces) : 0;
            for (unsigned k = 0; k < count; ++k) {
                char symbol[16];
                durationText(pieces[k], symbol);
                // A span that needs several note values strikes its chord on the first and holds
                // it with \"-\" on the others; a rest is written again for each.
                textAddf(*out, " %s %s", symbol, rest ? "r" : k == 0 ? token : "-");
            }
            i = next;
        }
        textAdd(*out, " ");
        if (bar == lastBar) break;
    }
    textAdd(*out, "|");
}

}  // namespace vx
