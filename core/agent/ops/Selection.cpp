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

constexpr u32 kMaxTracks = 64;
constexpr u32 kMaxLanes = 16;
constexpr u32 kMaxMarks = 16;
// Beyond this a number read from a beats text is no beat anyway; reading stops
// growing there so no count of digits can overflow.
constexpr i64 kBeatCeiling = 1000000;

const char* const kSelectExample = "{\"track\": \"Flute\", \"bars\": \"13-20\", \"pitch\": \"above C5\"}";
const char* const kFields[] = {"track", "tracks", "bars",  "voice", "pitch", "beats", "velocity",
                               "marks", "lane",   "lanes", "tones", "top",   "notes"};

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

    void init(Allocator* alloc) {
        slots.init(alloc);
        used = 0;
    }
    void release() { slots.release(); }
    static u64 mix(u64 h, i64 tick) {
        u64 z = h ^ (u64(tick) * 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
        return z ^ (z >> 29);
    }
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

i32 pitchValue(const char* text) {
    u32 n = u32(std::strlen(text));
    while (n && text[n - 1] == ' ') --n;
    if (n > 15) return -1;
    char copy[16];
    std::memcpy(copy, text, n);
    copy[n] = 0;
    return parsePitch(copy);
}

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
    JsonValue* v = select->get(name);
    if (!v || v->kind == kJsonNull) v = select->get(other);
    return v && v->kind != kJsonNull ? v : nullptr;
}

// A number's integer part as text, clamped so the conversion stays defined.
void numberText(f64 x, char* out, u32 size) {
    if (!(x == x)) x = 0;
    if (x > 1e12) x = 1e12;
    if (x < -1e12) x = -1e12;
    std::snprintf(out, size, "%lld", (long long)x);
}

bool rangeMember(JsonValue* select, const char* name, i32 low, Bounds* out, bool* given, char* error, u32 size,
                 const char* message) {
    JsonValue* v = select->get(name);
    *given = v && v->kind != kJsonNull;
    if (!*given) return true;
    char text[32];
    bool number = v->kind == kJsonNumber;
    if (number)
        numberText(v->number, text, sizeof text);
    else
        std::snprintf(text, sizeof text, "%s", v->kind == kJsonString ? v->string : "");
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
        for (JsonValue* e = v->child; e; e = e->next) {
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
    for (const BeatWord& w : kBeatWords)
        if (sameOpWord(text, w.word)) {
            out->kind = w.kind;
            out->mask = 0;
            return true;
        }
    u32 mask = 0;
    for (const char* p = text; *p;) {
        if (*p >= '1' && *p <= '9') {
            i64 n = digitsAt(p);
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
    out.clear();
    for (const ClipInstance& inst : doc.instances)
        if (inst.start < from || inst.start + doc.spanOf(inst) > to) out.push(inst.contentId);
    stableSort(out, [](u32 a, u32 b) { return a < b; });
}

// How often `id` is listed in the sorted ids.
u32 timesListed(const Array<u32>& ids, u32 id) {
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
        if (!(inst.start < to && inst.start + span > from)) continue;
        bool out = inst.start < from || inst.start + span > to;
        const DocContent* content = doc.content(inst.contentId);
        if (content && content->length > 0 && span > content->length && out) return true;
        if (timesListed(reachingOut, inst.contentId) > (out ? 1u : 0u)) return true;
    }
    return false;
}

// Whether a Smart part of the track plays in [from, to).
bool smartThere(const Document& doc, u32 trackId, i64 from, i64 to) {
    for (const SmartPart& p : doc.smartParts) {
        if (p.track != trackId) continue;
        if ((p.flags & kSmartWholeSong) || (p.start < to && p.end > from)) return true;
    }
    return false;
}

// A candidate of one track before the filters.
struct Candidate {
    PickedNote picked;
    u32 mask;
    u8 pitch;
    u8 velocity;
    u32 marks;
    u8 lane;
    u8 keep;
};

}  // namespace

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

i32 numberValue(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (*p < '0' || *p > '9') return -1;
    i64 v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > 0x7FFFFFFF) return -1;
        ++p;
    }
    while (*p == ' ') ++p;
    return *p ? -1 : i32(v);
}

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
    if (n && s[n - 1] == '+') {
        s[--n] = 0;
        i32 v = value(s);
        if (v < 0) return false;
        *out = Bounds{v, 127};
        return true;
    }
    for (u32 i = 1; i < n; ++i) {
        if (s[i] != '-' || s[i - 1] < '0' || s[i - 1] > '9') continue;
        s[i] = 0;
        i32 a = value(s), b = value(skipSpaces(s + i + 1));
        if (a < 0 || b < 0) return false;
        *out = Bounds{a < b ? a : b, a < b ? b : a};
        return true;
    }
    i32 v = value(s);
    if (v < 0) return false;
    *out = Bounds{v, v};
    return true;
}

bool beatMatches(const Document& doc, const Beats& beats, i64 tick) {
    if (beats.kind == kBeatsAny) return true;
    u32 bar = doc.meter.barAt(tick);
    i64 s = doc.meter.barStart(bar);
    i64 L = doc.meter.beatLength(bar);
    if (L < 1) L = 960;
    i64 f = tick - s + 60;
    bool on = f % L <= 120;
    i64 index = f / L;
    switch (beats.kind) {
        case kBeatsDown: return on && index == 0;
        case kBeatsOn: return on;
        case kBeatsOff: return !on;
        case kBeatsAnd: {
            i64 d = ((tick - s) % L) - L / 2 + 60;
            return d >= 0 && d <= 120;
        }
        default: return on && index <= 31 && (beats.mask & (1u << index));
    }
}

bool agentSelectNotes(Editor& editor, AliasTable& aliases, JsonValue* select, bool makeOwn, Array<PickedNote>& out,
                      u32* madeOwn, char* note, u32 noteSize, char* error, u32 errorSize) {
    Document& doc = *editor.document;
    out.clear();
    if (madeOwn) *madeOwn = 0;
    if (note && noteSize) note[0] = 0;
    if (error && errorSize) error[0] = 0;

    // 1-2. An object of known members.
    if (!select || select->kind != kJsonObject)
        return failWith(error, errorSize, "select: an object (%s)", kSelectExample);
    for (JsonValue* m = select->child; m; m = m->next)
        if (!isField(m->key ? m->key : ""))
            return failWith(error, errorSize,
                            "select: no field \"%s\" (track, bars, voice, pitch, beats, velocity, marks, lane, tones, "
                            "top, notes)",
                            m->key ? m->key : "");

    // 3. Bars.
    u32 first = 0, last = songBarCount(doc) - 1;
    JsonValue* bars = select->get("bars");
    bool barsGiven = bars && bars->kind != kJsonNull;
    if (barsGiven) {
        const char* text = agentBarsArg(select, "bars");
        u32 a = 0, b = 0;
        if (!parseBarRange(doc, text, &a, &b))
            return failWith(error, errorSize,
                            "select.bars: \"%s\" isn't a bar range (for example 13-20, or one bar: 13)", text);
        first = a;
        last = b == kToSongEnd ? songBarCount(doc) - 1 : b;
    }
    i64 from = doc.meter.barStart(first), to = doc.meter.barStart(last + 1);

    // 4-5. Pitch and velocity.
    Bounds pitch{0, 127}, velocity{1, 127};
    bool pitchGiven = false, velocityGiven = false;
    if (!rangeMember(select, "pitch", 0, &pitch, &pitchGiven, error, errorSize,
                     "select.pitch: \"%s\" isn't a pitch range (\"above C5\", \">=C5\", \"below E2\", \"C4-G5\", "
                     "\"C5\"; C4 is middle C)"))
        return false;
    if (!rangeMember(select, "velocity", 1, &velocity, &velocityGiven, error, errorSize,
                     "select.velocity: \"%s\" isn't a range (\">90\", \"<60\", \"60-90\")"))
        return false;
    if (!pitchGiven) pitch = Bounds{0, 127};
    if (!velocityGiven) velocity = Bounds{1, 127};

    // 6. Beats.
    Beats beats{kBeatsAny, 0};
    JsonValue* beatsValue = select->get("beats");
    if (beatsValue && beatsValue->kind != kJsonNull && !beatsMember(beatsValue, &beats, error, errorSize))
        return false;

    // 7. Marks.
    u32 marksMask = 0;
    {
        const char* words[kMaxMarks];
        u32 count = 0;
        if (!stringList(select->get("marks"), words, kMaxMarks, &count))
            return failWith(error, errorSize, "select.marks: \"st\" or [\"ac\", \"st\"]");
        for (u32 i = 0; i < count; ++i) {
            u32 bit = markFlag(words[i]);
            if (!bit && (sameOpWord(words[i], "x") || sameOpWord(words[i], "dead"))) bit = kMarkDead;
            if (!bit)
                return failWith(error, errorSize,
                                "select.marks: \"%s\" isn't a mark read_bars writes (ac st te mc fe gh pm lr ~ "
                                "\xE2\x80\xA6)",
                                words[i]);
            marksMask |= bit;
        }
    }

    // 8. Tones.
    u8 tones = 0;
    JsonValue* tonesValue = select->get("tones");
    if (tonesValue && tonesValue->kind != kJsonNull) {
        const char* word = tonesValue->kind == kJsonString ? tonesValue->string : "";
        for (const BeatWord& w : kToneWords)
            if (sameOpWord(word, w.word)) tones = w.kind;
        if (!tones)
            return failWith(error, errorSize,
                            "select.tones: \"chord\" (the chord sounding has the note) or \"passing\" (it hasn't)");
    }

    // 9. Top.
    bool top = select->flag("top", false);

    // 10. Tracks.
    u32 tracks[kMaxTracks];
    u32 trackCount = 0;
    {
        const char* items[kMaxTracks];
        u32 count = 0;
        if (!stringList(memberOr(select, "track", "tracks"), items, kMaxTracks, &count))
            return failWith(error, errorSize, "select.track: \"t2\", \"Flute\" or [\"t1\", \"t2\"]");
        if (count == 0 || (count == 1 && sameOpWord(items[0], "all"))) {
            for (u32 i = 0; i < doc.tracks.count && trackCount < kMaxTracks; ++i)
                if (doc.tracks[i].kind != kKindChords && doc.tracks[i].kind != kKindAudio) tracks[trackCount++] = i;
        } else {
            for (u32 i = 0; i < count; ++i) {
                u32 t = trackByLabel(doc, items[i]);
                if (t == kNoTrack || doc.tracks[t].kind == kKindChords) {
                    Array<char> list;
                    list.init(doc.alloc);
                    for (u32 k = 0; k < doc.tracks.count; ++k)
                        if (doc.tracks[k].kind != kKindChords)
                            textAddf(list, "%st%u \"%s\"", list.count ? ", " : "", trackLabel(doc, k),
                                     doc.tracks[k].name);
                    failWith(error, errorSize, "select.track: no track \"%s\" (the song has %s)", items[i],
                             textCStr(list));
                    list.release();
                    return false;
                }
                tracks[trackCount++] = t;
            }
        }
    }

    // 11. Voice.
    i64 voice = select->integer("voice", 0);

    // 12. Notes.
    PairSet given;
    given.init(doc.alloc);
    JsonValue* notesValue = select->get("notes");
    bool notesGiven = notesValue && notesValue->kind != kJsonNull;
    if (notesGiven) {
        if (notesValue->kind != kJsonArray) {
            given.release();
            return failWith(error, errorSize, "select.notes: [\"#41\", \"#42\"] (ids from read_bars with ids)");
        }
        for (JsonValue* e = notesValue->child; e; e = e->next) {
            const char* text = e->kind == kJsonString ? e->string : "";
            u64 n = 0;
            bool digits = text[0] == '#' && text[1] >= '0' && text[1] <= '9';
            for (const char* p = text + 1; digits && *p; ++p) {
                if (*p < '0' || *p > '9') break;
                if (n < 0xFFFFFFFFull) n = n * 10 + u64(*p - '0');
            }
            Handle h = digits && n > 0 && n <= 0xFFFFFFFFull ? aliases.lookup(u32(n)) : kNullHandle;
            if (isNull(h)) {
                given.release();
                return failWith(error, errorSize, "select.notes: %s was never given: read the bars with ids first",
                                text);
            }
            if (!doc.entities.isAlive(h) || !(doc.entities.mask(h) & kMaskNoteBase)) {
                given.release();
                return failWith(error, errorSize, "select.notes: %s no longer exists", text);
            }
            given.insert(handleValue(h), 0);
        }
        if (!barsGiven) {
            first = 0;
            from = 0;
            to = doc.meter.barStart(songBarCount(doc)) + 1;
        }
    }

    // 13. The chord timeline for tones.
    Array<SongChord> chords;
    chords.init(doc.alloc);
    if (tones) {
        u32 all[256];
        u32 n = 0;
        for (u32 i = 0; i < doc.tracks.count && n < 256; ++i) all[n++] = i;
        songChords(doc, all, n, true, &chords);
    }

    bool ok = true;
    bool anySmart = false, allEmpty = true;
    PairSet seen;
    seen.init(doc.alloc);
    Array<PlacedNote> placed;
    placed.init(doc.alloc);
    Array<Candidate> list;
    list.init(doc.alloc);
    Array<u32> reachingOut;
    reachingOut.init(doc.alloc);
    for (u32 ti = 0; ok && ti < trackCount; ++ti) {
        u32 trackIndex = tracks[ti];
        const Track& track = doc.tracks[trackIndex];
        u32 label = trackLabel(doc, trackIndex);
        bool drums = track.kind == kKindDrums;

        // 1. Lanes.
        u32 laneMask = 0;
        const char* lanes[kMaxLanes];
        u32 laneCount = 0;
        if (!stringList(memberOr(select, "lane", "lanes"), lanes, kMaxLanes, &laneCount)) {
            ok = failWith(error, errorSize, "select.lane: \"snare\" or [\"kick\", \"snare\"]");
            break;
        }
        if (laneCount && !drums) {
            if (trackCount == 1) {
                ok = failWith(error, errorSize, "select.lane is for drums; t%u \"%s\" isn't a drum track", label,
                              track.name);
                break;
            }
            allEmpty = false;
            continue;
        }
        for (u32 i = 0; i < laneCount; ++i) {
            u8 lane = 0, technique = 0;
            char message[200];
            message[0] = 0;
            if (!drumRowByName(doc, track, lanes[i], u32(std::strlen(lanes[i])), &lane, &technique, nullptr, message,
                               sizeof message)) {
                ok = failWith(error, errorSize, "select.lane: %s", message);
                break;
            }
            if (lane < 32) laneMask |= 1u << lane;
        }
        if (!ok) break;

        // 2. Pitch on drums.
        if (pitchGiven && drums) {
            if (trackCount == 1) {
                ok = failWith(error, errorSize, "select.pitch: t%u \"%s\" is a drum track (pick its pieces with lane)",
                              label, track.name);
                break;
            }
            allEmpty = false;
            continue;
        }

        // 3. Voice.
        u32 voices = trackVoiceCount(doc, track.id);
        if (voice < 0 || voice > i64(voices)) {
            ok = failWith(error, errorSize, "select.voice %lld: t%u has %u voice%s", (long long)voice, label, voices,
                          plural(voices));
            break;
        }

        // 4. Making the bars the track's own.
        if (makeOwn && !notesGiven) {
            bool needs = false;
            contentsReachingOut(doc, from, to, reachingOut);
            for (u32 v = 0; v < voices && !needs; ++v) {
                if (voice && v != u32(voice - 1)) continue;
                needs = voiceNeedsOwn(doc, trackVoice(doc, track.id, v), from, to, reachingOut);
            }
            if (needs) {
                u32 count = 0;
                if (!agentMakeUniqueBars(editor, trackIndex, first, last, u32(voice), &count, error, errorSize)) {
                    ok = false;
                    break;
                }
                if (madeOwn) *madeOwn += count;
            }
        }

        // 5. The notes of each voice.
        list.clear();
        bool anyPlaced = false;
        for (u32 v = 0; v < voices; ++v) {
            if (voice && v != u32(voice - 1)) continue;
            u32 voiceId = trackVoice(doc, track.id, v);
            voiceNotes(doc, voiceId, from, to, placed);
            if (placed.count) anyPlaced = true;
            for (const PlacedNote& p : placed) {
                if (notesGiven && !given.contains(handleValue(p.note), 0)) continue;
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
                c.lane = rec.stringFret.string;
                c.keep = 1;
                list.push(c);
            }
        }

        // 6. A track with nothing in range.
        if (!anyPlaced) {
            if (smartThere(doc, track.id, from, to))
                anySmart = true;
            continue;
        }
        allEmpty = false;

        // 7. Top: the highest note at each moment, the first listed among equals.
        if (top && !drums && list.count > 1) {
            Array<u32> order;
            order.init(doc.alloc);
            for (u32 i = 0; i < list.count; ++i) order.push(i);
            stableSort(order, [&](u32 a, u32 b) { return list[a].picked.tick < list[b].picked.tick; });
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

        // 8-9. Filters, then each note once.
        for (const Candidate& c : list) {
            if (!c.keep) continue;
            if (c.pitch < pitch.low || c.pitch > pitch.high) continue;
            if (c.velocity < velocity.low || c.velocity > velocity.high) continue;
            if (marksMask && (!(c.mask & kMaskArticulations) || !(c.marks & marksMask))) continue;
            if (laneMask && (!drums || !(c.mask & kMaskStringFret) || c.lane >= 32 || !(laneMask & (1u << c.lane))))
                continue;
            if (!beatMatches(doc, beats, c.picked.tick)) continue;
            if (tones) {
                if (drums) continue;
                u32 lo = 0, hi = chords.count;
                while (lo < hi) {
                    u32 mid = lo + (hi - lo) / 2;
                    if (chords[mid].tick <= c.picked.tick)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                if (!lo) continue;
                u16 classes = chordClassesOfName(chords[lo - 1].name);
                if (!classes) continue;
                bool in = (classes >> (c.pitch % 12)) & 1;
                if ((tones == 1) != in) continue;
            }
            if (!seen.insert(handleValue(c.picked.note), c.picked.tick)) continue;
            out.push(c.picked);
        }
    }
    list.release();
    reachingOut.release();
    placed.release();
    seen.release();
    given.release();
    chords.release();
    if (!ok) {
        out.clear();
        return false;
    }

    // Song order: by tick, then track, equal elements kept in their order.
    stableSort(out, [](const PickedNote& a, const PickedNote& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });

    if (out.count == 0 && note && noteSize) {
        if (anySmart)
            std::snprintf(note, noteSize,
                          "a Smart part plays there, not notes: write_out_smart first, then shape its notes");
        else if (!allEmpty)
            std::snprintf(note, noteSize, "no note there matches (read_bars shows what plays)");
        else
            std::snprintf(note, noteSize, "no notes on %s in bars %d-%d", trackCount == 1 ? "that track" : "those tracks",
                          int(shownBar(doc, first)), int(shownBar(doc, last)));
    }
    return true;
}

}  // namespace vx
