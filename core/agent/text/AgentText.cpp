#include "core/agent/text/AgentText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

// --- AliasTable ----------------------------------------------------------------------

void AliasTable::init(Allocator* alloc) {
    handles.init(alloc);
    numbers.init(alloc);
    indexed = 0;
}

void AliasTable::destroy() {
    handles.release();
    numbers.release();
    indexed = 0;
}

u32 AliasTable::aliasOf(Handle h) {
    // Handles put into the array by its owner are indexed first (the first of
    // equal ones keeps its number); an array cut shorter than the index
    // covers, or a number that no longer names `h`, means the array changed
    // behind the table's back, and the index starts again.
    u32 n = 0;
    bool stale = indexed > handles.count ||
                 (numbers.find(h, &n) && (n == 0 || n > handles.count || !(handles.items[n - 1] == h)));
    if (stale) {
        numbers.release();
        indexed = 0;
    }
    for (; indexed < handles.count; ++indexed) {
        u32 held = 0;
        if (!numbers.find(handles.items[indexed], &held)) numbers.put(handles.items[indexed], indexed + 1);
    }
    if (numbers.find(h, &n)) return n;
    handles.push(h);
    numbers.put(h, handles.count);
    indexed = handles.count;
    return handles.count;
}

Handle AliasTable::lookup(u32 n) const {
    if (n == 0 || n > handles.count) return kNullHandle;
    return handles.items[n - 1];
}

// --- Tracks and voices ----------------------------------------------------------------

namespace {

bool isChords(const Track& t) { return t.kind == kKindChords; }

bool sameFolded(const char* a, const char* b) {
    while (*a && *b) {
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace

u32 trackLabel(const Document& doc, u32 trackIndex) {
    if (trackIndex >= doc.tracks.count || isChords(doc.tracks.items[trackIndex])) return 0;
    u32 label = 0;
    for (u32 i = 0; i <= trackIndex; ++i)
        if (!isChords(doc.tracks.items[i])) ++label;
    return label;
}

u32 trackLabelCount(const Document& doc) {
    u32 n = 0;
    for (const Track& t : doc.tracks)
        if (!isChords(t)) ++n;
    return n;
}

u32 trackByLabel(const Document& doc, const char* text) {
    if (!text || !*text) return kNoTrack;
    if ((text[0] == 't' || text[0] == 'T') && text[1] >= '0' && text[1] <= '9') {
        u64 n = 0;
        const char* p = text + 1;
        for (; *p >= '0' && *p <= '9'; ++p) {
            n = n * 10 + u64(*p - '0');
            if (n > 0xFFFFFFFFull) return kNoTrack;
        }
        if (*p || n == 0) return kNoTrack;
        u32 label = 0;
        for (u32 i = 0; i < doc.tracks.count; ++i) {
            if (isChords(doc.tracks.items[i])) continue;
            if (++label == n) return i;
        }
        return kNoTrack;
    }
    for (u32 i = 0; i < doc.tracks.count; ++i) {
        const Track& t = doc.tracks.items[i];
        if (!isChords(t) && sameFolded(t.name, text)) return i;
    }
    return kNoTrack;
}

u32 trackVoice(const Document& doc, u32 trackId, u32 n) {
    for (const Voice& v : doc.voices) {
        if (v.trackId != trackId) continue;
        if (n == 0) return v.id;
        --n;
    }
    return 0;
}

u32 trackVoiceCount(const Document& doc, u32 trackId) {
    u32 n = 0;
    for (const Voice& v : doc.voices)
        if (v.trackId == trackId) ++n;
    return n;
}

namespace {

// What the order of notes at one tick looks at.
struct NoteKey {
    PlacedNote placed;
    i64 length;
    i32 lineFirst;  // string number, or pitch without string and fret: larger first
    i32 fret;
    u32 velocity;
    u32 flags;
    bool hasFlags;
};

bool keyBefore(const NoteKey& a, const NoteKey& b) {
    if (a.placed.tick != b.placed.tick) return a.placed.tick < b.placed.tick;
    if (a.lineFirst != b.lineFirst) return a.lineFirst > b.lineFirst;
    if (a.fret != b.fret) return a.fret < b.fret;
    if (a.velocity != b.velocity) return a.velocity < b.velocity;
    if (a.length != b.length) return a.length < b.length;
    // A note without marks never moves ahead of the one before it.
    return a.hasFlags && a.flags < b.flags;
}

// A stable bottom-up merge sort: the order of equal notes is the order found.
void sortKeys(Array<NoteKey>& keys, Allocator* alloc) {
    u32 n = keys.count;
    if (n < 2) return;
    Array<NoteKey> scratch;
    scratch.init(alloc);
    scratch.pushZeroed(n);
    NoteKey* from = keys.items;
    NoteKey* to = scratch.items;
    for (u32 width = 1; width < n; width *= 2) {
        for (u32 lo = 0; lo < n; lo += 2 * width) {
            u32 mid = lo + width < n ? lo + width : n;
            u32 hi = lo + 2 * width < n ? lo + 2 * width : n;
            u32 i = lo, j = mid, k = lo;
            while (i < mid && j < hi) to[k++] = keyBefore(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        NoteKey* swap = from;
        from = to;
        to = swap;
    }
    if (from != keys.items) std::memcpy(static_cast<void*>(keys.items), from, u64(n) * sizeof(NoteKey));
    scratch.release();
}

}  // namespace

void voiceNotes(const Document& doc, u32 voiceId, i64 fromTick, i64 toTick, Array<PlacedNote>& out) {
    out.clear();
    Array<NoteKey> keys;
    keys.init(doc.alloc);
    for (const ClipInstance& inst : doc.instances) {
        if (inst.voiceId != voiceId) continue;
        // A placement that begins after the range, or whose own span ends
        // before it, is passed over without finding its content.
        if (inst.start >= toTick || (inst.span > 0 && !(fromTick < inst.start + inst.span))) continue;
        const DocContent* content = doc.content(inst.contentId);
        if (!content || content->length <= 0) continue;
        i64 length = content->length;
        i64 span = doc.spanOf(inst);
        if (span <= 0 || !(inst.start < toTick && fromTick < inst.start + span)) continue;
        // Start at the repetition that holds fromTick: walking every earlier one
        // would cost a step per pass of a short, long-repeated clip.
        i64 d = fromTick > inst.start ? ((fromTick - inst.start) / length) * length : 0;
        for (; d < span; d += length) {
            i64 passStart = inst.start + d;
            if (passStart >= toTick) break;
            if (fromTick >= passStart + length) continue;
            for (Handle h : content->notes) {
                if (!doc.entities.isAlive(h)) continue;
                EntityRecord rec;
                doc.entities.read(h, &rec);
                if (!(rec.mask & kMaskNoteBase)) continue;
                if (rec.noteBase.start + d >= span) break;
                i64 tick = rec.noteBase.start + passStart;
                if (tick < fromTick || tick >= toTick) continue;
                NoteKey key{};
                key.placed = PlacedNote{h, tick, inst.id, inst.contentId};
                key.length = rec.noteBase.length;
                bool fretted = rec.mask & kMaskStringFret;
                key.lineFirst = fretted ? rec.stringFret.string : rec.noteBase.pitch;
                key.fret = fretted ? rec.stringFret.fret : 0;
                key.velocity = rec.noteBase.velocity;
                key.hasFlags = rec.mask & kMaskArticulations;
                key.flags = key.hasFlags ? rec.articulations.flags : 0;
                keys.push(key);
            }
        }
    }
    sortKeys(keys, doc.alloc);
    for (const NoteKey& k : keys) out.push(k.placed);
    keys.release();
}

// --- Bars -------------------------------------------------------------------------------

u32 shownBar(const Document& doc, u32 barIndex) { return doc.meter.pickup() ? barIndex : barIndex + 1; }

bool modelBarOf(const Document& doc, i64 shown, u32* barIndex) {
    i64 c = doc.meter.pickup() ? 0 : 1;
    if (shown < c || shown > kMaxShownBar) return false;
    *barIndex = u32(shown - c);
    return true;
}

namespace {

i64 endOf(i64 start, i64 span) { return start > INT64_MAX - span ? INT64_MAX : start + span; }

u32 countSongBars(const Document& doc) {
    // A placement with a span of its own ends where it says; one that plays
    // its content once needs the content found, which is done only where the
    // longest content could take it past the latest end found so far: first
    // for the one starting last, then for the few starting near the end.
    i64 end = 0;
    i32 lastOnce = -1;
    for (u32 i = 0; i < doc.instances.count; ++i) {
        const ClipInstance& inst = doc.instances.items[i];
        if (inst.span > 0) {
            end = std::max(end, endOf(inst.start, inst.span));
        } else if (lastOnce < 0 || inst.start > doc.instances.items[lastOnce].start) {
            lastOnce = i32(i);
        }
    }
    if (lastOnce >= 0) {
        i64 longest = 0;
        for (const DocContent& content : doc.contents) longest = std::max(longest, content.length);
        auto take = [&doc, &end](const ClipInstance& inst) {
            i64 span = doc.spanOf(inst);
            if (span > 0) end = std::max(end, endOf(inst.start, span));
        };
        take(doc.instances.items[lastOnce]);
        if (longest > 0)
            for (const ClipInstance& inst : doc.instances)
                if (inst.span <= 0 && endOf(inst.start, longest) > end) take(inst);
    }
    for (const Marker& m : doc.markers)
        if (m.tick < INT64_MAX && m.tick + 1 > end) end = m.tick + 1;
    if (end <= 0) return 1;
    return doc.meter.barAt(end - 1) + 1;
}

// The tables a song's length is read from.
constexpr u32 kLengthTables[] = {kTableContents, kTableInstances, kTableMeter, kTableMarkers};
constexpr u32 kLengthTableCount = sizeof kLengthTables / sizeof kLengthTables[0];

// A length counted before, by the prints of the tables it was read from.
struct CountedLength {
    u64 prints[kLengthTableCount];
    u32 rows[kLengthTableCount];
    u32 bars;  // 0: the entry is empty
};

// The prints (Document::fingerprint) of the tables a length is read from,
// when the song keeps every one of them up to date; false otherwise.
bool lengthPrints(const Document& doc, CountedLength* out) {
    for (u32 i = 0; i < kLengthTableCount; ++i) {
        u32 table = kLengthTables[i];
        u32 rows = doc.rowCount(table);
        if (!(doc.printedTables >> table & 1) || doc.tablePrintRows[table] != rows) return false;
        out->prints[i] = doc.tablePrints[table];
        out->rows[i] = rows;
    }
    return true;
}

}  // namespace

u32 songBarCount(const Document& doc) {
    // An edit asks before and after each op, on the song and on a proposal's
    // copy of it, while most edits change no table the length is read from:
    // a song that keeps its table prints finds a length counted for the same
    // tables again by them, however many notes changed since.
    thread_local CountedLength counted[4];
    thread_local u32 next = 0;
    CountedLength key{};
    if (!lengthPrints(doc, &key)) return countSongBars(doc);
    for (const CountedLength& c : counted)
        if (c.bars && std::memcmp(c.prints, key.prints, sizeof key.prints) == 0 &&
            std::memcmp(c.rows, key.rows, sizeof key.rows) == 0)
            return c.bars;
    key.bars = countSongBars(doc);
    counted[next++ % 4] = key;
    return key.bars;
}

void agentSentValue(const JsonValue* value, Array<char>& out) {
    if (!value || value->kind == kJsonNull) {
        textAdd(out, "null");
    } else if (value->kind == kJsonNumber && value->source && value->sourceLength) {
        // Its digits as written: 1e308 and 4294967296 stay what the app sent.
        u64 n = value->sourceLength < 40 ? value->sourceLength : 40;
        textAddBytes(out, value->source, n);
        if (n < value->sourceLength) textAdd(out, "\xE2\x80\xA6");
    } else if (value->kind == kJsonNumber) {
        textAddf(out, "%.17g", value->number);
    } else if (value->kind == kJsonString) {
        textAdd(out, "the string \"");
        u64 length = std::strlen(value->string);
        u64 keep = utf8Cut(value->string, length, 40);
        textAddUtf8Bytes(out, value->string, keep);
        textAdd(out, keep < length ? "\xE2\x80\xA6\"" : "\"");
    } else if (value->kind == kJsonBoolean) {
        textAdd(out, value->boolean ? "true" : "false");
    } else {
        textAdd(out, value->kind == kJsonArray ? "a list" : "an object");
    }
}

bool agentWholeValue(const JsonValue* value, const char* name, i64 lo, i64 hi, i64* out, char* error, u32 size) {
    if (value && value->kind == kJsonNumber && std::isfinite(value->number) &&
        value->number == std::trunc(value->number) && value->number >= double(lo) && value->number <= double(hi) &&
        std::fabs(value->number) <= double(kLargestExactWhole)) {
        *out = i64(value->number);
        return true;
    }
    Array<char> sent;
    sent.init(nullptr);
    agentSentValue(value, sent);
    // A whole number out of range is told the range, so the next call can
    // fit it (past 2^53 a JSON number may already have been rounded on its
    // way); anything else is told that an integer is wanted.
    bool whole = value && value->kind == kJsonNumber && std::isfinite(value->number) &&
                 value->number == std::trunc(value->number);
    if (whole) {
        failf(error, size, "%s: an integer from %lld to %lld (got %s)", name, (long long)lo, (long long)hi,
              textCStr(sent));
    } else {
        failf(error, size, "%s: an integer (got %s)", name, textCStr(sent));
    }
    sent.release();
    return false;
}

bool agentWholeArgument(JsonValue* args, const char* name, i64 lo, i64 hi, i64* out, char* error, u32 size) {
    JsonValue* v = args ? args->get(name) : nullptr;
    if (!v || v->kind == kJsonNull) return true;
    return agentWholeValue(v, name, lo, hi, out, error, size);
}

const char* agentBarsArg(const JsonValue* args, const char* name) {
    static char ring[4][24];
    static u32 next = 0;
    if (!args || args->kind != kJsonObject) return "";
    const JsonValue* v = const_cast<JsonValue*>(args)->get(name);
    if (!v) return "";
    if (v->kind == kJsonString) return v->string ? v->string : "";
    if (v->kind != kJsonNumber) return "";
    // Clamped first: converting a double past the range of long long is undefined.
    double x = std::isfinite(v->number) ? v->number : 0;
    if (x > 9e18) x = 9e18;
    if (x < -9e18) x = -9e18;
    char* buffer = ring[next++ % 4];
    std::snprintf(buffer, sizeof ring[0], "%lld", (long long)(x));
    return buffer;
}

namespace {

// A signed decimal integer; very long numbers saturate far above any bar.
bool readSigned(const char*& p, i64* out) {
    const char* q = p;
    bool negative = false;
    if (*q == '-' || *q == '+') negative = *q++ == '-';
    if (*q < '0' || *q > '9') return false;
    i64 n = 0;
    for (; *q >= '0' && *q <= '9'; ++q)
        if (n < 1000000000000ll) n = n * 10 + (*q - '0');
    *out = negative ? -n : n;
    p = q;
    return true;
}

}  // namespace

bool parseBarRange(const Document& doc, const char* text, u32* first, u32* last) {
    if (!text) return false;
    const char* p = text;
    p = skipSpaces(p);
    i64 a = 0, b = 0;
    if (!readSigned(p, &a)) return false;
    p = skipSpaces(p);
    bool dash = false;
    if (*p == '-') {
        dash = true;
        ++p;
    } else if (u8(*p) == 0xE2) {
        // The en dash, and any other character of that lead byte, reads as a dash.
        if (!p[1] || !p[2]) return false;
        dash = true;
        p += 3;
    }
    if (dash) {
        p = skipSpaces(p);
        if (!*p) {
            b = kMaxShownBar;
        } else if (!readSigned(p, &b)) {
            return false;
        }
    } else {
        b = a;
    }
    p = skipSpaces(p);
    if (*p || b < a) return false;
    u32 f = 0, l = 0;
    if (!modelBarOf(doc, a, &f)) return false;
    if (b > kMaxShownBar - 1) {
        l = kToSongEnd;
    } else if (!modelBarOf(doc, b, &l)) {
        return false;
    }
    *first = f;
    *last = l;
    return true;
}

// --- Texts ---------------------------------------------------------------------------------

namespace {

// The length of the well-formed UTF-8 sequence at s (at most `left` bytes), 0
// when the bytes there are not one.
u32 utf8Sequence(const u8* s, u64 left) {
    u8 c = s[0];
    if (c < 0x80) return 1;
    u32 n = 0;
    u8 lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (left < n) return 0;
    if (s[1] < lo || s[1] > hi) return 0;
    for (u32 i = 2; i < n; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return n;
}

}  // namespace

void textAddUtf8Bytes(Array<char>& out, const char* s, u64 length) {
    const u8* p = reinterpret_cast<const u8*>(s);
    u64 i = 0;
    while (i < length) {
        u64 run = i;
        while (run < length) {
            u32 n = utf8Sequence(p + run, length - run);
            if (n == 0) break;
            run += n;
        }
        if (run > i) textAddBytes(out, s + i, run - i);
        if (run >= length) break;
        textAdd(out, "\xEF\xBF\xBD");
        i = run + 1;
    }
}

void textAddUtf8(Array<char>& out, const char* s) {
    if (s) textAddUtf8Bytes(out, s, std::strlen(s));
}

}  // namespace vx
