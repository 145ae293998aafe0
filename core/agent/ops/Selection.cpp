// The select object: members read and checked first, then each chosen track's
// notes in range picked, filtered and put in song order.
#include "core/agent/ops/Selection.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/ops/AgentOps.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/text/BarReader.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Sentences.h"
#include "core/base/Sort.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/edit/ChordNames.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"

namespace vx {

namespace {

// These caps size the fixed arrays below. Through stringList, items past a cap are ignored rather
// than refused.
constexpr u32 kMaxTracks = 64;
constexpr u32 kMaxLanes = 16;
constexpr u32 kMaxMarks = 16;
// Beyond this a number read from a beats text is no beat anyway; reading stops
// growing there so no count of digits can overflow.
constexpr i64 kBeatCeiling = 1000000;

const char* const kSelectExample = "{\"track\": \"Flute\", \"bars\": \"13-20\", \"pitch\": \"above C5\"}";
// Any member not listed here is refused by agentSelectNotes, so a new one must be added here as
// well as to its reader.
const char* const kFields[] = {"track", "tracks", "bars",  "voice", "pitch", "beats", "velocity",
                               "marks", "lane",   "lanes", "tones", "top",   "notes"};

// Compares exactly: "Track" with a capital isn't a field.
bool isField(const char* name) {
    for (const char* f : kFields)
        if (std::strcmp(f, name) == 0) return true;
    return false;
}

// The beat words and the kind each gives.
struct BeatWord {
    const char* word;
    u8 kind;
};
// Compared with sameOpWord, so "off-beats" and "Off_Beats" find "off beats" without entries of
// their own.
const BeatWord kBeatWords[] = {
    {"downbeats", kBeatsDown}, {"downbeat", kBeatsDown}, {"down", kBeatsDown},      {"beats", kBeatsOn},
    {"on", kBeatsOn},          {"on beats", kBeatsOn},   {"on the beat", kBeatsOn}, {"offbeats", kBeatsOff},
    {"offbeat", kBeatsOff},    {"off", kBeatsOff},       {"off beats", kBeatsOff},  {"ands", kBeatsAnd},
    {"and", kBeatsAnd},        {"&", kBeatsAnd},
};

// The tones words: 1 the chord's own tones, 2 the others.
const BeatWord kToneWords[] = {
    {"chord", 1},         {"chord tones", 1},   {"chord tone", 1}, {"passing", 2},
    {"non chord", 2},     {"nonchord", 2},      {"passing tones", 2}, {"tensions", 2},
};

// A set of (handle, tick) pairs by open addressing; linear in what goes in.
struct PairSet {
    struct Slot {
        u64 handle;  // 0: empty (no live handle has generation 0)
        i64 tick;
    };
    Array<Slot> slots;
    u32 used;

    // Allocates no slots; the first insert does. That is why contains has to test for an empty
    // table.
    void init(Allocator* alloc) {
        slots.init(alloc);
        used = 0;
    }
    void release() { slots.release(); }
    // Spreads the bits of handle and tick down to the low ones, since the mask in insert and
    // contains keeps only those.
    static u64 mix(u64 h, i64 tick) {
        u64 z = h ^ (u64(tick) * 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
        return z ^ (z >> 29);
    }
    // Starts at 64 slots and doubles, so the capacity stays a power of two, which the masks rely
    // on. Every pair is inserted anew because its slot depends on the capacity. These inserts
    // can't grow the table again, as it is then at most about a quarter full.
    void grow() {
        Array<Slot> old = slots;
        u32 capacity = old.count ? old.count * 2 : 64;
        slots.init(old.alloc);
        slots.pushZeroed(capacity);
        used = 0;
        for (const Slot& s : old)
            if (s.handle) insert(s.handle, s.tick);
        old.release();
    }
    // True when the pair was not in the set yet.
    bool insert(u64 handle, i64 tick) {
        // Keeps the table at most half full: with 64 slots the 33rd pair makes it grow. The
        // probing loops end only because a free slot always exists.
        if ((used + 1) * 2 > slots.count) grow();
        u32 mask = slots.count - 1;
        for (u32 i = u32(mix(handle, tick)) & mask;; i = (i + 1) & mask) {
            Slot& s = slots[i];
            if (!s.handle) {
                s.handle = handle;
                s.tick = tick;
                ++used;
                return true;
            }
            if (s.handle == handle && s.tick == tick) return false;
        }
    }
    bool contains(u64 handle, i64 tick) const {
        if (!slots.count) return false;
        u32 mask = slots.count - 1;
        for (u32 i = u32(mix(handle, tick)) & mask;; i = (i + 1) & mask) {
            const Slot& s = slots[i];
            // An empty slot ends the search, which holds because pairs are never removed one by
            // one.
            if (!s.handle) return false;
            if (s.handle == handle && s.tick == tick) return true;
        }
    }
};

// A non-negative decimal number at *p, all its digits consumed, saturating.
i64 digitsAt(const char*& p) {
    i64 v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        // Clamped after every digit, so v * 10 + 9 stays far below the limit of i64, while the
        // remaining digits are still consumed and can't be read as a second number.
        if (v > kBeatCeiling) v = kBeatCeiling;
        ++p;
    }
    return v;
}

// A string element of a beats list as a number: white space, an optional sign
// and digits, saturating; 0 when it starts with none.
i64 leadingNumber(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    i64 v = digitsAt(s);
    return negative ? -v : v;
}

// Wraps parsePitch for parseBounds, which takes any negative result as unreadable. Text over 15
// bytes is refused instead of cut, so that a longer word can't pass by its beginning.
i32 pitchValue(const char* text) {
    u32 n = u32(std::strlen(text));
    while (n && text[n - 1] == ' ') --n;
    if (n > 15) return -1;
    char copy[16];
    std::memcpy(copy, text, n);
    copy[n] = 0;
    return parsePitch(copy);
}

// The word may also end the text, unlike in startsWithWord, and case matters. "above" alone
// therefore matches, and then fails because no value follows.
bool startsWord(const char* text, const char* word, const char** rest) {
    u32 n = u32(std::strlen(word));
    if (std::strncmp(text, word, n) != 0 || (text[n] != 0 && text[n] != ' ')) return false;
    *rest = text + n;
    return true;
}

// Items of a string or an array of strings; false for any other kind, or a
// non-string among the first `capacity` elements.
bool stringList(JsonValue* v, const char** items, u32 capacity, u32* count) {
    *count = 0;
    // Absent and null count as an empty list, not as an error; callers read a count of 0 as "not
    // given". The items point into the JSON, which must outlive them.
    if (!v || v->kind == kJsonNull) return true;
    if (v->kind == kJsonString) {
        items[(*count)++] = v->string;
        return true;
    }
    if (v->kind != kJsonArray) return false;
    for (JsonValue* e = v->child; e && *count < capacity; e = e->next) {
        if (e->kind != kJsonString) return false;
        items[(*count)++] = e->string;
    }
    return true;
}

// The member, or its plural form when the member is absent or null.
JsonValue* memberOr(JsonValue* select, const char* name, const char* other) {
    // The first name wins when both are present: with "track" and "tracks" given, "tracks" isn't
    // looked at.
    JsonValue* v = select->get(name);
    if (!v || v->kind == kJsonNull) v = select->get(other);
    return v && v->kind != kJsonNull ? v : nullptr;
}

// A number's integer part as text, clamped so the conversion stays defined.
void numberText(f64 x, char* out, u32 size) {
    // NaN is the one value unequal to itself and becomes 0; infinities are caught by the two
    // clamps.
    if (!(x == x)) x = 0;
    if (x > 1e12) x = 1e12;
    if (x < -1e12) x = -1e12;
    std::snprintf(out, size, "%lld", (long long)x);
}

bool rangeMember(JsonValue* select, const char* name, i32 low, Bounds* out, bool* given, char* error, u32 size,
                 const char* message) {
    // Left out, the member leaves `out` as the caller set it. A number is first turned into text,
    // so 90 and "90" take the same way through parseBounds. `message` must hold one %s, for the
    // text that was refused.
    JsonValue* v = select->get(name);
    *given = v && v->kind != kJsonNull;
    if (!*given) return true;
    char text[32];
    bool number = v->kind == kJsonNumber;
    if (number)
        numberText(v->number, text, sizeof text);
    else
        std::snprintf(text, sizeof text, "%s", v->kind == kJsonString ? v->string : "");
    // A pitch given as a JSON number is read as a note number, and one given as a string as a
    // pitch name. Velocity has no names, so it is read as a number in both forms.
    i32 (*reader)(const char*) = number ? numberValue : pitchValue;
    if (std::strcmp(name, "velocity") == 0) reader = numberValue;
    if (!parseBounds(text, reader, low, out)) return failWith(error, size, message, text);
    return true;
}

// The beats member.
bool beatsMember(JsonValue* v, Beats* out, char* error, u32 size) {
    const char* message =
        "select.beats: \"downbeats\", \"beats\", \"offbeats\", \"ands\", or beat numbers (\"2,4\")";
    char text[64];
    text[0] = 0;
    if (v->kind == kJsonArray) {
        u32 used = 0;
        // An array is joined into text, [2, 4] into "2,4", so that one reader below serves every
        // form.
        for (JsonValue* e = v->child; e; e = e->next) {
            // Elements that hold no number end up as 0. The reader below refuses a leading 0 as
            // well as the minus of a negative number, so they give the error message.
            i64 n = 0;
            if (e->kind == kJsonString)
                n = leadingNumber(e->string);
            else if (e->kind == kJsonNumber)
                n = std::isfinite(e->number) ? i64(e->number > 1e6 ? 1e6 : e->number < -1e6 ? -1e6 : e->number) : 0;
            int w = std::snprintf(text + used, sizeof text - used, "%s%lld", used ? "," : "", (long long)n);
            if (w < 0 || used + u32(w) >= sizeof text) break;
            used += u32(w);
        }
    } else if (v->kind == kJsonString) {
        std::snprintf(text, sizeof text, "%s", v->string);
    } else if (v->kind == kJsonNumber) {
        numberText(v->number, text, sizeof text);
    } else {
        return failWith(error, size, "%s", message);
    }
    // Whole words are tried before numbers; without this order "beats" would pass the letter test
    // below and fail for want of a number.
    for (const BeatWord& w : kBeatWords)
        if (sameOpWord(text, w.word)) {
            out->kind = w.kind;
            out->mask = 0;
            return true;
        }
    u32 mask = 0;
    // "beats 2 and 4" sets bits 1 and 3, a mask of 10. The letters of "beats" and "and" are passed
    // over one at a time, not checked as words.
    for (const char* p = text; *p;) {
        if (*p >= '1' && *p <= '9') {
            i64 n = digitsAt(p);
            // Beat 1 is bit 0. Beats above 32 are read but have no bit, so "40" alone leaves the
            // mask empty and fails below.
            if (n - 1 < 32) mask |= 1u << (n - 1);
            continue;
        }
        if (!std::strchr(" ,&and+beatsBEATS", *p)) return failWith(error, size, "%s", message);
        ++p;
    }
    if (!mask) return failWith(error, size, "%s", message);
    out->kind = kBeatsNumbered;
    out->mask = mask;
    return true;
}

// The content ids of the placements that start before [from, to) or end
// after it, sorted: a content listed here is heard outside the range.
void contentsReachingOut(const Document& doc, i64 from, i64 to, Array<u32>& out) {
    // Holds one entry per placement, so an id stands here as often as its content reaches out;
    // voiceNeedsOwn depends on those counts.
    out.clear();
    for (const ClipInstance& inst : doc.instances)
        if (inst.start < from || inst.start + doc.spanOf(inst) > to) out.push(inst.contentId);
    // Sorted for the binary search in timesListed.
    stableSort(out, [](u32 a, u32 b) { return a < b; });
}

// How often `id` is listed in the sorted ids.
u32 timesListed(const Array<u32>& ids, u32 id) {
    // Finds the first entry not below `id`, then counts the run of equal ones; an id that isn't
    // listed gives 0.
    u32 lo = 0, hi = ids.count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (ids[mid] < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    u32 n = 0;
    while (lo + n < ids.count && ids[lo + n] == id) ++n;
    return n;
}

// Whether a voice of the track has a placement in range that repeats its
// content across the range's edge or shares its content with another
// placement reaching outside the range.
bool voiceNeedsOwn(const Document& doc, u32 voiceId, i64 from, i64 to, const Array<u32>& reachingOut) {
    for (const ClipInstance& inst : doc.instances) {
        if (inst.voiceId != voiceId) continue;
        i64 span = doc.spanOf(inst);
        // Both ranges are half open: a placement ending exactly at `from` or starting at `to`
        // isn't in range.
        if (!(inst.start < to && inst.start + span > from)) continue;
        bool out = inst.start < from || inst.start + span > to;
        const DocContent* content = doc.content(inst.contentId);
        // A span longer than its content repeats it, so when it crosses the edge the same stored
        // notes sound inside and outside the range, and changing them would be heard in both.
        if (content && content->length > 0 && span > content->length && out) return true;
        // A placement that itself crosses the edge is in the list once, so only a second entry
        // shows another one. A clip wholly inside needs just one entry: a linked copy later in the
        // song makes this 1 > 0. Copies that all lie inside the range aren't listed and need
        // nothing.
        if (timesListed(reachingOut, inst.contentId) > (out ? 1u : 0u)) return true;
    }
    return false;
}

// Whether a Smart part of the track plays in [from, to).
bool smartThere(const Document& doc, u32 trackId, i64 from, i64 to) {
    // A part flagged for the whole song counts whatever its start and end say.
    for (const SmartPart& p : doc.smartParts) {
        if (p.track != trackId) continue;
        if ((p.flags & kSmartWholeSong) || (p.start < to && p.end > from)) return true;
    }
    return false;
}

// A candidate of one track before the filters.
struct Candidate {
    // The fields the filters test are copied here from the note's record, so filterInto needn't
    // read it again. `keep` starts at 1, and only keepTop clears it.
    PickedNote picked;
    u32 mask;
    u8 pitch;
    u8 velocity;
    u32 marks;
    u8 lane;
    u8 keep;
};

}  // namespace

// Every note goes in with tick 0, so its placements count as equal and the first listed stays. The
// list is packed in place, which works because `kept` never passes `i`, and the order is
// preserved.
void keepStoredOnce(Array<PickedNote>& picked) {
    if (picked.count < 2) return;
    PairSet seen;
    seen.init(picked.alloc);
    u32 kept = 0;
    for (u32 i = 0; i < picked.count; ++i)
        if (seen.insert(handleValue(picked[i].note), 0)) picked[kept++] = picked[i];
    picked.count = kept;
    seen.release();
}

// Folds like sameName but doesn't forgive outer spaces: " chord" isn't "chord". Null equals
// nothing, and two empty strings are equal.
bool sameOpWord(const char* a, const char* b) {
    if (!a || !b) return false;
    auto fold = [](char c) -> char {
        if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
        if (c == '-' || c == '_') return ' ';
        return c;
    };
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b)) return false;
    return *a == *b;
}

// Gives -1 for anything unreadable, so a negative number can't be expressed: "-5" fails at its
// sign.
i32 numberValue(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (*p < '0' || *p > '9') return -1;
    i64 v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        // Tested after each digit, so v never grows far enough to overflow and the final
        // conversion to i32 fits.
        if (v > 0x7FFFFFFF) return -1;
        ++p;
    }
    while (*p == ' ') ++p;
    // Only spaces may follow the digits; "90x" is refused rather than read as 90.
    return *p ? -1 : i32(v);
}

// Reads one of the range forms into inclusive bounds. `value` turns the bare part into a number,
// negative meaning unreadable; `low` is the floor for the "below" forms, and 127 is the ceiling
// for the "above" forms. `out` is written only on success.
bool parseBounds(const char* text, i32 (*value)(const char*), i32 low, Bounds* out) {
    char copy[64];
    std::snprintf(copy, sizeof copy, "%s", text ? text : "");
    char* s = copy;
    while (*s == ' ') ++s;
    u32 n = u32(std::strlen(s));
    while (n && s[n - 1] == ' ') s[--n] = 0;
    const char* rest = nullptr;
    if (startsWord(s, "above", &rest) || startsWord(s, "over", &rest)) {
        rest = skipSpaces(rest);
        // "above 90" gives 91 to 127, while "above >=90" includes 90 itself.
        i32 add = 1;
        if (rest[0] == '>' && rest[1] == '=') {
            add = 0;
            rest += 2;
        } else if (rest[0] == '>') {
            rest += 1;
        }
        i32 v = value(skipSpaces(rest));
        if (v < 0) return false;
        *out = Bounds{v + add, 127};
        return true;
    }
    if (s[0] == '>') {
        bool equal = s[1] == '=';
        i32 v = value(skipSpaces(s + (equal ? 2 : 1)));
        if (v < 0) return false;
        *out = Bounds{equal ? v : v + 1, 127};
        return true;
    }
    // With a low of 1, "below 60" gives 1 to 59. "below 1" gives 1 to 0, a range that is accepted
    // and matches nothing.
    if (startsWord(s, "below", &rest) || startsWord(s, "under", &rest)) {
        rest = skipSpaces(rest);
        bool equal = false;
        if (rest[0] == '<' && rest[1] == '=') {
            equal = true;
            rest += 2;
        } else if (rest[0] == '<') {
            rest += 1;
        }
        i32 v = value(skipSpaces(rest));
        if (v < 0) return false;
        *out = Bounds{low, equal ? v : v - 1};
        return true;
    }
    if (s[0] == '<') {
        bool equal = s[1] == '=';
        i32 v = value(skipSpaces(s + (equal ? 2 : 1)));
        if (v < 0) return false;
        *out = Bounds{low, equal ? v : v - 1};
        return true;
    }
    // "90+" gives 90 to 127, with 90 included.
    if (n && s[n - 1] == '+') {
        s[--n] = 0;
        i32 v = value(s);
        if (v < 0) return false;
        *out = Bounds{v, 127};
        return true;
    }
    for (u32 i = 1; i < n; ++i) {
        // Splits only at a dash that follows a digit, so in "C-1-C4" the first dash stays with its
        // pitch and the second separates the two.
        if (s[i] != '-' || s[i - 1] < '0' || s[i - 1] > '9') continue;
        s[i] = 0;
        // The ends may come in either order: "90-60" gives 60 to 90.
        i32 a = value(s), b = value(skipSpaces(s + i + 1));
        if (a < 0 || b < 0) return false;
        *out = Bounds{a < b ? a : b, a < b ? b : a};
        return true;
    }
    // What is left is a single value, which becomes both ends of the range.
    i32 v = value(s);
    if (v < 0) return false;
    *out = Bounds{v, v};
    return true;
}

// Measures the note's distance from its bar's start in beats of that bar, allowing 60 ticks either
// way.
bool beatMatches(const Document& doc, const Beats& beats, i64 tick) {
    if (beats.kind == kBeatsAny) return true;
    u32 bar = doc.meter.barAt(tick);
    i64 s = doc.meter.barStart(bar);
    i64 L = doc.meter.beatLength(bar);
    // Keeps the divisions below from dividing by zero.
    if (L < 1) L = 960;
    // Shifted by 60 so that early notes fall into the beat they belong to. With beats of 960, a
    // note 930 ticks into the bar gives 990: the remainder 30 is on the beat and the index is 1,
    // the second beat. At 1020 the remainder is 120, still on; at 1021 it is off.
    i64 f = tick - s + 60;
    bool on = f % L <= 120;
    i64 index = f / L;
    switch (beats.kind) {
        case kBeatsDown: return on && index == 0;
        case kBeatsOn: return on;
        case kBeatsOff: return !on;
        case kBeatsAnd: {
            // Centred on the middle of the beat in the same way: with beats of 960, offsets from
            // 420 to 540 match.
            i64 d = ((tick - s) % L) - L / 2 + 60;
            return d >= 0 && d <= 120;
        }
        // The index is tested before the shift, since shifting a 32-bit value by 32 or more is
        // undefined.
        default: return on && index <= 31 && (beats.mask & (1u << index));
    }
}

// --- Reading the select object -------------------------------------------------------

namespace {

// What a select object asks for, read and checked before any note is looked
// at.
struct SelectSpec {
    // Both bars are inclusive, whereas `to` is the tick where the bar after the last one starts
    // and is itself excluded.
    u32 first, last;  // the bars, as indices
    i64 from, to;     // their ticks
    bool barsGiven;
    Bounds pitch, velocity;
    // Kept apart from the bounds because pickTrack refuses or passes over a drum track when a
    // pitch was asked for, even if the range covers everything.
    bool pitchGiven;
    Beats beats;
    u32 marksMask;
    u8 tones;  // 0 any, 1 chord tones, 2 passing notes
    bool top;
    u32 tracks[kMaxTracks];
    u32 trackCount;
    // Counts from 1, unlike the voice indices in the loops, which therefore compare with voice -
    // 1.
    i64 voice;  // 0: every voice
    bool notesGiven;
    // Tick 0 stands for every placement, so a named note matches wherever it sounds.
    PairSet given;  // the notes named, with tick 0
};

// "bars": the whole song when left out.
bool readBars(const Document& doc, JsonValue* select, SelectSpec& s, char* error, u32 errorSize) {
    s.first = 0;
    s.last = songBarCount(doc) - 1;
    JsonValue* bars = select->get("bars");
    s.barsGiven = bars && bars->kind != kJsonNull;
    if (s.barsGiven) {
        const char* text = agentBarsArg(select, "bars");
        u32 a = 0, b = 0;
        if (!parseBarRange(doc, text, &a, &b))
            return failWith(error, errorSize,
                            "select.bars: \"%s\" isn't a bar range (for example 13-20, or one bar: 13)", text);
        s.first = a;
        // An open end runs to the song's last bar.
        s.last = b == kToSongEnd ? songBarCount(doc) - 1 : b;
    }
    s.from = doc.meter.barStart(s.first);
    s.to = doc.meter.barStart(s.last + 1);
    return true;
}

// "pitch", "velocity", "beats", "marks", "tones" and "top".
bool readFilters(JsonValue* select, SelectSpec& s, char* error, u32 errorSize) {
    s.pitch = Bounds{0, 127};
    s.velocity = Bounds{1, 127};
    bool velocityGiven = false;
    if (!rangeMember(select, "pitch", 0, &s.pitch, &s.pitchGiven, error, errorSize,
                     "select.pitch: \"%s\" isn't a pitch range (\"above C5\", \">=C5\", \"below E2\", \"C4-G5\", "
                     "\"C5\"; C4 is middle C)"))
        return false;
    if (!rangeMember(select, "velocity", 1, &s.velocity, &velocityGiven, error, errorSize,
                     "select.velocity: \"%s\" isn't a range (\">90\", \"<60\", \"60-90\")"))
        return false;
    if (!s.pitchGiven) s.pitch = Bounds{0, 127};
    if (!velocityGiven) s.velocity = Bounds{1, 127};

    s.beats = Beats{kBeatsAny, 0};
    JsonValue* beatsValue = select->get("beats");
    if (beatsValue && beatsValue->kind != kJsonNull && !beatsMember(beatsValue, &s.beats, error, errorSize))
        return false;

    s.marksMask = 0;
    const char* words[kMaxMarks];
    u32 count = 0;
    if (!stringList(select->get("marks"), words, kMaxMarks, &count))
        return failWith(error, errorSize, "select.marks: \"st\" or [\"ac\", \"st\"]");
    for (u32 i = 0; i < count; ++i) {
        // "x" and "dead" are accepted for the dead mark besides whatever markFlag knows; a word
        // that gives no bit is an error.
        u32 bit = markFlag(words[i]);
        if (!bit && (sameOpWord(words[i], "x") || sameOpWord(words[i], "dead"))) bit = kMarkDead;
        if (!bit)
            return failWith(error, errorSize,
                            "select.marks: \"%s\" isn't a mark read_bars writes (ac st te mc fe gh pm lr ~ "
                            "\xE2\x80\xA6)",
                            words[i]);
        // The bits are joined, so filterInto keeps a note that has any one of the marks, not only
        // one with all of them.
        s.marksMask |= bit;
    }

    s.tones = 0;
    JsonValue* tonesValue = select->get("tones");
    if (tonesValue && tonesValue->kind != kJsonNull) {
        // A value that isn't a string becomes empty text, matches no word and gets the same
        // message as an unknown word.
        const char* word = tonesValue->kind == kJsonString ? tonesValue->string : "";
        for (const BeatWord& w : kToneWords)
            if (sameOpWord(word, w.word)) s.tones = w.kind;
        if (!s.tones)
            return failWith(error, errorSize,
                            "select.tones: \"chord\" (the chord sounding has the note) or \"passing\" (it hasn't)");
    }

    s.top = select->flag("top", false);
    return true;
}

// "track" or "tracks": every track with notes when left out or "all".
bool readTracks(const Document& doc, JsonValue* select, SelectSpec& s, char* error, u32 errorSize) {
    s.trackCount = 0;
    const char* items[kMaxTracks];
    u32 count = 0;
    if (!stringList(memberOr(select, "track", "tracks"), items, kMaxTracks, &count))
        return failWith(error, errorSize, "select.track: \"t2\", \"Flute\" or [\"t1\", \"t2\"]");
    // "all" has this meaning only as the single item; in a longer list it is looked up as a track
    // label.
    if (count == 0 || (count == 1 && sameOpWord(items[0], "all"))) {
        for (u32 i = 0; i < doc.tracks.count && s.trackCount < kMaxTracks; ++i)
            if (doc.tracks[i].kind != kKindChords && doc.tracks[i].kind != kKindAudio) s.tracks[s.trackCount++] = i;
        return true;
    }
    for (u32 i = 0; i < count; ++i) {
        u32 t = trackByLabel(doc, items[i]);
        if (t == kNoTrack || doc.tracks[t].kind == kKindChords) {
            Array<char> list;
            list.init(doc.alloc);
            for (u32 k = 0; k < doc.tracks.count; ++k)
                if (doc.tracks[k].kind != kKindChords)
                    textAddf(list, "%st%u \"%s\"", list.count ? ", " : "", trackLabel(doc, k), doc.tracks[k].name);
            failWith(error, errorSize, "select.track: no track \"%s\" (the song has %s)", items[i], textCStr(list));
            list.release();
            return false;
        }
        // A track named twice is walked twice; the `seen` set in PickScratch keeps its notes from
        // being picked again.
        s.tracks[s.trackCount++] = t;
    }
    return true;
}

// "notes": the ids read_bars gave, each still a note. Without "bars" they
// reach over the whole song.
bool readNotes(const Document& doc, AliasTable& aliases, JsonValue* select, SelectSpec& s, char* error,
               u32 errorSize) {
    // Must run after readBars, because it widens the range when barsGiven is false.
    JsonValue* notesValue = select->get("notes");
    s.notesGiven = notesValue && notesValue->kind != kJsonNull;
    if (!s.notesGiven) return true;
    if (notesValue->kind != kJsonArray)
        return failWith(error, errorSize, "select.notes: [\"#41\", \"#42\"] (ids from read_bars with ids)");
    for (JsonValue* e = notesValue->child; e; e = e->next) {
        const char* text = e->kind == kJsonString ? e->string : "";
        u64 n = 0;
        // The text must begin with '#' and a digit; otherwise no alias is looked up and the id is
        // reported as never given.
        bool digits = text[0] == '#' && text[1] >= '0' && text[1] <= '9';
        for (const char* p = text + 1; digits && *p; ++p) {
            if (*p < '0' || *p > '9') break;
            // Stops growing once past 32 bits. The test below then refuses the number, where a
            // plain conversion would wrap it round to some other alias.
            if (n < 0xFFFFFFFFull) n = n * 10 + u64(*p - '0');
        }
        Handle h = digits && n > 0 && n <= 0xFFFFFFFFull ? aliases.lookup(u32(n)) : kNullHandle;
        if (isNull(h))
            return failWith(error, errorSize, "select.notes: %s was never given: read the bars with ids first", text);
        // An alias can outlive its note, so the handle is checked for being alive and for still
        // being a note.
        if (!doc.entities.isAlive(h) || !(doc.entities.mask(h) & kMaskNoteBase))
            return failWith(error, errorSize, "select.notes: %s no longer exists", text);
        s.given.insert(handleValue(h), 0);
    }
    if (!s.barsGiven) {
        s.first = 0;
        s.from = 0;
        // One tick past the start of the bar after the last, so that the exclusive end still takes
        // in a note exactly there.
        s.to = doc.meter.barStart(songBarCount(doc)) + 1;
    }
    return true;
}

// --- Picking one track's notes -------------------------------------------------------

// Scratch shared by the tracks of one selection.
struct PickScratch {
    // Not cleared between tracks, unlike the list and the ids reaching out: a pair picked once
    // stays out for the whole selection.
    PairSet seen;  // (note, tick) pairs already picked
    Array<PlacedNote> placed;
    Array<Candidate> list;
    Array<u32> reachingOut;
    Array<SongChord> chords;  // the chord timeline, for "tones"
};

// What the walk over the tracks found, for the note of an empty selection.
struct PickFound {
    bool anySmart;  // a Smart part plays where a track has no notes
    // Starts true and is cleared by the first track that has notes in range or is passed over, so
    // that the final note says "nothing matches" instead of "no notes".
    bool allEmpty;  // no track had a note in range
};

// The drum lanes "lane" names on the track, as a mask. `skip`: the track is
// passed over (lanes on a pitched track among several).
bool laneMaskOf(const Document& doc, JsonValue* select, const Track& track, u32 label, u32 trackCount, u32* mask,
                bool* skip, char* error, u32 errorSize) {
    *mask = 0;
    *skip = false;
    const char* lanes[kMaxLanes];
    u32 laneCount = 0;
    if (!stringList(memberOr(select, "lane", "lanes"), lanes, kMaxLanes, &laneCount))
        return failWith(error, errorSize, "select.lane: \"snare\" or [\"kick\", \"snare\"]");
    // Lanes asked of a single pitched track are an error; among several tracks the pitched ones
    // are passed over, so "snare" over the whole song finds the drums.
    if (laneCount && track.kind != kKindDrums) {
        if (trackCount == 1)
            return failWith(error, errorSize, "select.lane is for drums; t%u \"%s\" isn't a drum track", label,
                            track.name);
        *skip = true;
        return true;
    }
    for (u32 i = 0; i < laneCount; ++i) {
        u8 lane = 0, technique = 0;
        char message[200];
        message[0] = 0;
        if (!drumRowByName(doc, track, lanes[i], u32(std::strlen(lanes[i])), &lane, &technique, nullptr, message,
                           sizeof message))
            return failWith(error, errorSize, "select.lane: %s", message);
        // The mask has 32 bits, and a lane beyond them would make the shift undefined.
        if (lane < 32) *mask |= 1u << lane;
    }
    return true;
}

// Makes the selected bars the track's own when a clip there is heard
// elsewhere too (a linked copy or a repeat across the edge).
bool makeBarsOwn(Editor& editor, const SelectSpec& s, u32 trackIndex, u32 voices, Array<u32>& reachingOut,
                 u32* madeOwn, char* error, u32 errorSize) {
    const Document& doc = *editor.document;
    const Track& track = doc.tracks[trackIndex];
    bool needs = false;
    contentsReachingOut(doc, s.from, s.to, reachingOut);
    // Looks before changing anything, and stops at the first voice that needs it: a track whose
    // clips sound only in these bars keeps them as they are.
    for (u32 v = 0; v < voices && !needs; ++v) {
        if (s.voice && v != u32(s.voice - 1)) continue;
        needs = voiceNeedsOwn(doc, trackVoice(doc, track.id, v), s.from, s.to, reachingOut);
    }
    if (!needs) return true;
    u32 count = 0;
    // A voice of 0 is handed on as it stands for every voice. The count is added to the caller's,
    // which thus sums over all the tracks.
    if (!agentMakeUniqueBars(editor, trackIndex, s.first, s.last, u32(s.voice), &count, error, errorSize))
        return false;
    if (madeOwn) *madeOwn += count;
    return true;
}

// The notes of the chosen voices in range, once per placement, into `list`;
// whether any voice had a note there at all.
bool gatherCandidates(const Document& doc, const SelectSpec& s, u32 trackIndex, u32 voices, PickScratch& k) {
    const Track& track = doc.tracks[trackIndex];
    k.list.clear();
    bool anyPlaced = false;
    for (u32 v = 0; v < voices; ++v) {
        if (s.voice && v != u32(s.voice - 1)) continue;
        u32 voiceId = trackVoice(doc, track.id, v);
        voiceNotes(doc, voiceId, s.from, s.to, k.placed);
        // Noted before any filter, so that "nothing plays there" can be told from "nothing there
        // matches".
        if (k.placed.count) anyPlaced = true;
        for (const PlacedNote& p : k.placed) {
            // Named notes are matched by handle alone; the tick comes from the placement, so a
            // note in a repeated clip gives one candidate per repeat.
            if (s.notesGiven && !s.given.contains(handleValue(p.note), 0)) continue;
            if (!doc.entities.isAlive(p.note)) continue;
            EntityRecord rec;
            doc.entities.read(p.note, &rec);
            if (!(rec.mask & kMaskNoteBase)) continue;
            Candidate c{};
            c.picked = PickedNote{p.note, p.tick, trackIndex, voiceId, p.contentId};
            c.mask = rec.mask;
            c.pitch = rec.noteBase.pitch;
            c.velocity = rec.noteBase.velocity;
            c.marks = (rec.mask & kMaskArticulations) ? rec.articulations.flags : 0;
            // On a drum track this field holds the lane. It means something only when the record
            // has kMaskStringFret, which filterInto checks first.
            c.lane = rec.stringFret.string;
            c.keep = 1;
            k.list.push(c);
        }
    }
    return anyPlaced;
}

// "top": the highest note at each moment, the first listed among equals.
void keepTop(const Document& doc, Array<Candidate>& list) {
    Array<u32> order;
    order.init(doc.alloc);
    // Sorts indices and not the candidates, so the list keeps its order and a tie in pitch can be
    // settled by position.
    for (u32 i = 0; i < list.count; ++i) order.push(i);
    stableSort(order, [&](u32 a, u32 b) { return list[a].picked.tick < list[b].picked.tick; });
    // Each pass takes one run of equal ticks, i to j. For pitches 60, 67 and 67 at one tick the
    // first 67 stays and the other two lose their keep.
    for (u32 i = 0; i < order.count;) {
        u32 j = i, best = order[i];
        for (; j < order.count && list[order[j]].picked.tick == list[order[i]].picked.tick; ++j) {
            const Candidate& c = list[order[j]];
            if (c.pitch > list[best].pitch || (c.pitch == list[best].pitch && order[j] < best)) best = order[j];
        }
        for (u32 k = i; k < j; ++k) list[order[k]].keep = order[k] == best;
        i = j;
    }
    order.release();
}

// Whether the chord sounding at the note has its pitch class, as "tones"
// asks: chord tones (1) or passing notes (2).
bool tonesMatch(const Array<SongChord>& chords, u8 tones, const Candidate& c) {
    // Finds the last chord starting at or before the note: `lo` ends as the number of such chords,
    // so the one wanted is lo - 1. This needs the chords in tick order.
    u32 lo = 0, hi = chords.count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (chords[mid].tick <= c.picked.tick)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Before the first chord, or under a name that gives no pitch classes, a note is neither a
    // chord tone nor a passing note and is dropped for both words.
    if (!lo) return false;
    u16 classes = chordClassesOfName(chords[lo - 1].name);
    if (!classes) return false;
    // Bit n stands for pitch class n. Under a C major chord (bits 0, 4 and 7) pitch 64 has class 4
    // and is a chord tone, while 65 has class 5 and is passing.
    bool in = (classes >> (c.pitch % 12)) & 1;
    return (tones == 1) == in;
}

// The candidates the filters keep, each (note, tick) once, onto `out`.
void filterInto(const Document& doc, const SelectSpec& s, bool drums, u32 laneMask, PickScratch& k,
                Array<PickedNote>& out) {
    for (const Candidate& c : k.list) {
        if (!c.keep) continue;
        if (c.pitch < s.pitch.low || c.pitch > s.pitch.high) continue;
        if (c.velocity < s.velocity.low || c.velocity > s.velocity.high) continue;
        // A note without articulations never passes once marks are asked for.
        if (s.marksMask && (!(c.mask & kMaskArticulations) || !(c.marks & s.marksMask))) continue;
        if (laneMask && (!drums || !(c.mask & kMaskStringFret) || c.lane >= 32 || !(laneMask & (1u << c.lane))))
            continue;
        if (!beatMatches(doc, s.beats, c.picked.tick)) continue;
        // Drum notes have no chord tones, so asking for "tones" leaves drum tracks empty.
        if (s.tones && (drums || !tonesMatch(k.chords, s.tones, c))) continue;
        // Comes last because insert also records the pair: only notes that pass every filter enter
        // the set.
        if (!k.seen.insert(handleValue(c.picked.note), c.picked.tick)) continue;
        out.push(c.picked);
    }
}

// One track's notes onto `out`, its bars first made its own when asked.
bool pickTrack(Editor& editor, JsonValue* select, const SelectSpec& s, u32 trackIndex, bool makeOwn, u32* madeOwn,
               PickScratch& k, PickFound& found, Array<PickedNote>& out, char* error, u32 errorSize) {
    const Document& doc = *editor.document;
    const Track& track = doc.tracks[trackIndex];
    const u32 label = trackLabel(doc, trackIndex);
    const bool drums = track.kind == kKindDrums;

    u32 laneMask = 0;
    bool skip = false;
    // Lanes, pitch and voice are checked before makeBarsOwn, so a selection refused on this track
    // hasn't changed its clips.
    if (!laneMaskOf(doc, select, track, label, s.trackCount, &laneMask, &skip, error, errorSize)) return false;
    if (skip) {
        found.allEmpty = false;
        return true;
    }
    // Handled like lanes on a pitched track: an error for a single track, passed over among
    // several.
    if (s.pitchGiven && drums) {
        if (s.trackCount == 1)
            return failWith(error, errorSize, "select.pitch: t%u \"%s\" is a drum track (pick its pieces with lane)",
                            label, track.name);
        found.allEmpty = false;
        return true;
    }
    const u32 voices = trackVoiceCount(doc, track.id);
    // The voice can be checked only here, since each track has its own number of voices; 0 stands
    // for all of them.
    if (s.voice < 0 || s.voice > i64(voices))
        return failWith(error, errorSize, "select.voice %lld: t%u has %u voice%s", (long long)s.voice, label, voices,
                        plural(voices));
    // Has to come before the notes are gathered, so that the picks refer to the notes as they
    // stand after the change. Notes named by id skip this step.
    if (makeOwn && !s.notesGiven && !makeBarsOwn(editor, s, trackIndex, voices, k.reachingOut, madeOwn, error,
                                                 errorSize))
        return false;

    if (!gatherCandidates(doc, s, trackIndex, voices, k)) {
        if (smartThere(doc, track.id, s.from, s.to)) found.anySmart = true;
        return true;
    }
    found.allEmpty = false;
    // Runs before the other filters: "top" with "pitch" below C5 gives the top notes that lie
    // below C5, not the highest note below it. Each track has its own top, taken over all its
    // chosen voices.
    if (s.top && !drums && k.list.count > 1) keepTop(doc, k.list);
    filterInto(doc, s, drums, laneMask, k, out);
    return true;
}

}  // namespace

bool agentSelectNotes(Editor& editor, AliasTable& aliases, JsonValue* select, bool makeOwn, Array<PickedNote>& out,
                      u32* madeOwn, char* note, u32 noteSize, char* error, u32 errorSize) {
    // Success with an empty `out` is possible; `note` then says why nothing was picked. The
    // members are read and checked in full before the first track is touched.
    Document& doc = *editor.document;
    out.clear();
    if (madeOwn) *madeOwn = 0;
    if (note && noteSize) note[0] = 0;
    if (error && errorSize) error[0] = 0;

    // An object of known members.
    if (!select || select->kind != kJsonObject)
        return failWith(error, errorSize, "select: an object (%s)", kSelectExample);
    for (JsonValue* m = select->child; m; m = m->next)
        if (!isField(m->key ? m->key : ""))
            return failWith(error, errorSize,
                            "select: no field \"%s\" (track, bars, voice, pitch, beats, velocity, marks, lane, tones, "
                            "top, notes)",
                            m->key ? m->key : "");

    SelectSpec s{};
    s.given.init(doc.alloc);
    // The chain stops at the first reader that fails, so its message stays the one reported.
    bool ok = readBars(doc, select, s, error, errorSize) && readFilters(select, s, error, errorSize) &&
              readTracks(doc, select, s, error, errorSize);
    s.voice = select->integer("voice", 0);
    ok = ok && readNotes(doc, aliases, select, s, error, errorSize);

    PickScratch k{};
    k.seen.init(doc.alloc);
    k.placed.init(doc.alloc);
    k.list.init(doc.alloc);
    k.reachingOut.init(doc.alloc);
    k.chords.init(doc.alloc);
    if (ok && s.tones) {
        // Collected only when "tones" asks for it. Every track up to 256 is handed over, not just
        // the selected ones, because the chords may stand on another track.
        u32 all[256];
        u32 n = 0;
        for (u32 i = 0; i < doc.tracks.count && n < 256; ++i) all[n++] = i;
        songChords(doc, all, n, true, &k.chords);
    }
    PickFound found{false, true};
    for (u32 ti = 0; ok && ti < s.trackCount; ++ti)
        ok = pickTrack(editor, select, s, s.tracks[ti], makeOwn, madeOwn, k, found, out, error, errorSize);
    // Released on both paths, before the early return below; a return placed above these lines
    // would leak them.
    k.list.release();
    k.reachingOut.release();
    k.placed.release();
    k.seen.release();
    k.chords.release();
    s.given.release();
    if (!ok) {
        // Drops what earlier tracks had already picked, so a failure never hands back part of a
        // selection.
        out.clear();
        return false;
    }

    // Song order: by tick, then track, equal elements kept in their order.
    stableSort(out, [](const PickedNote& a, const PickedNote& b) {
        // The stable sort leaves notes at one tick on one track in the order they were gathered,
        // voice by voice.
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });

    if (out.count == 0 && note && noteSize) {
        // A Smart part comes first among the reasons, even if another track had notes that didn't
        // match, because its notes can't be selected until they are written out.
        if (found.anySmart)
            std::snprintf(note, noteSize,
                          "a Smart part plays there, not notes: write_out_smart first, then shape its notes");
        else if (!found.allEmpty)
            std::snprintf(note, noteSize, "no note there matches (read_bars shows what plays)");
        else
            std::snprintf(note, noteSize, "no notes on %s in bars %d-%d",
                          s.trackCount == 1 ? "that track" : "those tracks", int(shownBar(doc, s.first)),
                          int(shownBar(doc, s.last)));
    }
    return true;
}

}  // namespace vx
