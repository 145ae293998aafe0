// Sections, places, bars, target tracks and picked notes as the arrangement
// ops name them in their arguments.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/ops/Arrange.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// Formats into a fixed field, cutting at a character boundary.
void fieldf(char* out, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void fieldf(char* out, u32 size, const char* format, ...) {
    // Text longer than 511 bytes is already cut here, before the cut to the field.
    char wide[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(wide, sizeof wide, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so it is clamped to the bytes
    // that really stand in `wide`; a formatting failure (negative) gives an empty field.
    u64 length = n < 0 ? 0 : u64(n) < sizeof wide ? u64(n) : sizeof wide - 1;
    // Cutting at size - 1 leaves room for the terminator. `size` must be at least 1, since size -
    // 1 would wrap on 0.
    u64 keep = utf8Cut(wide, length, size - 1);
    std::memcpy(out, wide, keep);
    out[keep] = 0;
}

// Folds one byte for sameName: ASCII capitals become small, dash and underscore become a space.
// Other bytes pass unchanged, so accented letters compare exactly.
char folded(char c) {
    if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
    if (c == '-' || c == '_') return ' ';
    return c;
}

// True for an empty string too, which is how sameName accepts names that end together as well as
// names followed by spaces.
bool onlySpaces(const char* s) {
    while (*s == ' ') ++s;
    return *s == 0;
}

// Copies at most `limit` bytes of `text` into `out` (limit + 1 bytes) without
// leading and trailing spaces.
void trimmedCopy(const char* text, char* out, u32 limit) {
    text = skipSpaces(text);
    u64 length = std::strlen(text);
    // The cut comes before the trailing spaces are dropped, so a cut landing just after a space
    // leaves none at the end.
    if (length > limit) length = utf8Cut(text, length, limit);
    while (length > 0 && text[length - 1] == ' ') --length;
    std::memcpy(out, text, length);
    out[length] = 0;
}

// The number appears only when the name occurs more than once: "Chorus#2 (bars 17-24)", but
// "Bridge (bars 25-32)".
void spanLabel(const AgentSection& s, const char* bars, char out[64]) {
    if (s.count > 1)
        fieldf(out, 64, "%s#%u (%s)", s.name, unsigned(s.occurrence), bars);
    else
        fieldf(out, 64, "%s (%s)", s.name, bars);
}

// The sections named `wanted` (by sameName), of occurrence `occurrence`
// (0: any), the last of their name when `lastOnly`; the first `capacity`
// written to `out`. Gives how many match.
u32 collect(const Document& doc, const AgentSection* sections, u32 count, const char* wanted, u32 occurrence,
            bool lastOnly, Span* out, u32 capacity) {
    // Counting goes on after `out` is full, so a caller with room for one span still learns that
    // three sections match and can refuse an ambiguous name.
    u32 matches = 0;
    for (u32 i = 0; i < count; ++i) {
        const AgentSection& s = sections[i];
        if (!sameName(s.name, wanted)) continue;
        if (occurrence && s.occurrence != occurrence) continue;
        // Occurrences count from 1, so the last of a name is the one whose occurrence equals the
        // count.
        if (lastOnly && s.occurrence != s.count) continue;
        if (matches < capacity) {
            Span& span = out[matches];
            span.first = s.firstBar;
            span.last = s.lastBar;
            char bars[32];
            barsText(doc, s.firstBar, s.lastBar, bars);
            spanLabel(s, bars, span.label);
        }
        ++matches;
    }
    return matches;
}

const char* const kSayWhich = "say which section (a marker's name, \"Chorus#2\", or bars \"17-24\")";

// sectionsNamed over a text already taken from the argument.
u32 sectionsOfText(const Document& doc, const char* text, bool oneOnly, Span* out, u32 capacity, char* error,
                   u32 size) {
    // Tries the text as bars first, then as a section name. Gives the number of spans found, or 0
    // with `error` filled.
    char trimmed[96];
    trimmedCopy(text, trimmed, 95);
    // Missing arguments and values of the wrong kind arrive from sectionsNamed as empty text, so
    // they get their message here.
    if (!trimmed[0]) {
        failf(error, size, "%s", kSayWhich);
        return 0;
    }

    // Bars: "17-24", "bars 17-24", "bar 17".
    const char* rest = trimmed;
    if (startsWithWord(rest, "bars"))
        rest = skipSpaces(rest + 4);
    else if (startsWithWord(rest, "bar"))
        rest = skipSpaces(rest + 3);
    // Bars must start with a digit and hold nothing but digits, dashes and spaces. "808 Drop"
    // contains letters and goes on to the names, while a marker called just "2" can't be reached
    // this way, because "2" reads as a bar.
    if (*rest >= '0' && *rest <= '9' && std::strspn(rest, "0123456789- ") == std::strlen(rest)) {
        u32 first = 0, last = 0;
        // An open end is refused here, because a span needs a real last bar; selectBars resolves
        // it to the song's end instead.
        if (!parseBarRange(doc, rest, &first, &last) || last == kToSongEnd) {
            failf(error, size, "\"%s\" isn't a bar range (for example 17-24)", trimmed);
            return 0;
        }
        if (capacity > 0) {
            out[0].first = first;
            out[0].last = last;
            barsText(doc, first, last, out[0].label);
        }
        return 1;
    }

    // Names: "the Chorus", "last Chorus", "Chorus#2", "Chorus#last", "chorus 2".
    const char* said = trimmed;
    // "the" goes before "last" is looked for, so "the last Chorus" becomes "Chorus" with lastOnly
    // set.
    if (startsWithWord(said, "the")) said = skipSpaces(said + 3);
    bool lastOnly = false;
    if (startsWithWord(said, "last")) {
        said = skipSpaces(said + 4);
        lastOnly = true;
    }
    char wanted[96];
    // A working copy, because it is cut at '#' or at the last space below, while `said` stays
    // whole for the messages.
    std::snprintf(wanted, sizeof wanted, "%s", said);
    u32 occurrence = 0;
    char* hash = std::strchr(wanted, '#');
    if (hash) {
        *hash = 0;
        const char* after = hash + 1;
        if (sameName(after, "last")) {
            lastOnly = true;
        } else {
            after = skipSpaces(after);
            // Reading stops once n reaches 1000, so it ends at 9999 at most however many digits
            // follow. "Chorus#" without digits gives 0, which collect takes as any occurrence.
            u64 n = 0;
            while (*after >= '0' && *after <= '9' && n < 1000) n = n * 10 + u64(*after++ - '0');
            occurrence = u32(n);
        }
    }

    AgentSection sections[kMaxSections];
    u32 count = agentSections(doc, sections, kMaxSections);
    u32 matches = collect(doc, sections, count, wanted, occurrence, lastOnly, out, capacity);
    // The trailing number is split off only after the whole text matched nothing, so a marker
    // really named "Verse 2" wins over the second "Verse".
    if (!hash && matches == 0) {
        char* space = std::strrchr(wanted, ' ');
        // The first digit must be 1 to 9: an occurrence of 0 would mean any of them.
        if (space && space[1] >= '1' && space[1] <= '9') {
            u64 n = 0;
            for (const char* d = space + 1; *d >= '0' && *d <= '9' && n < 1000; ++d) n = n * 10 + u64(*d - '0');
            *space = 0;
            matches = collect(doc, sections, count, wanted, u32(n), lastOnly, out, capacity);
        }
    }

    // With oneOnly several matches are an error, never a silent choice of the first; the message
    // shows the numbered form to use.
    if (matches == 0 || (oneOnly && matches > 1)) {
        Array<char> list;
        list.init(doc.alloc);
        listSections(doc, list);
        if (matches == 0)
            failf(error, size, "no section \"%s\" (the song has %s)", said, textCStr(list));
        else
            failf(error, size, "\"%s\" is %u sections: say which (\"%s#2\"; the song has %s)", said, matches,
                  wanted, textCStr(list));
        // The list is released only here because both messages read its text.
        list.release();
        return 0;
    }
    // Matches beyond the capacity are dropped, and the result counts only the spans that `out`
    // holds.
    return matches < capacity ? matches : capacity;
}

}  // namespace

// --- Sections ------------------------------------------------------------------------

u32 agentSections(const Document& doc, AgentSection* out, u32 max) {
    if (max == 0 || doc.markers.count == 0) return 0;
    u32 barCount = songBarCount(doc);
    u32 n = 0;
    // Each section runs from its marker's bar to the bar before the next marker, the last one to
    // the song's end. This relies on the markers lying in tick order. Markers at bar indices 0, 8
    // and 16 in a song of 24 bars give 0-7, 8-15 and 16-23.
    for (u32 i = 0; i < doc.markers.count && n < max; ++i) {
        const Marker& m = doc.markers[i];
        u32 first = doc.meter.barAt(m.tick);
        u32 end = i + 1 < doc.markers.count ? doc.meter.barAt(doc.markers[i + 1].tick) : barCount;
        // Of two markers in the same bar the earlier one has no bars and is left out, and so is a
        // marker at or past the song's end. It also keeps end - 1 below from wrapping.
        if (first >= end) continue;
        AgentSection& s = out[n++];
        std::memset(&s, 0, sizeof s);
        // Copies a fixed number of bytes whatever the name's length, so a marker's name field must
        // be at least that large.
        std::memcpy(s.name, m.name, sizeof s.name - 1);
        s.name[sizeof s.name - 1] = 0;
        s.firstBar = first;
        s.lastBar = end - 1;
        s.markerId = m.id;
    }
    // At most 64 sections: a quadratic count stays small.
    for (u32 i = 0; i < n; ++i) {
        // `at` counts equal names up to and including this one, so it starts at 1: in Verse,
        // Chorus, Verse the third section gets count 2 and occurrence 2. Names are compared byte
        // for byte here, without the folding of sameName.
        u32 count = 0, at = 0;
        for (u32 j = 0; j < n; ++j) {
            if (std::strcmp(out[i].name, out[j].name) != 0) continue;
            ++count;
            if (j <= i) ++at;
        }
        out[i].count = u8(count);
        out[i].occurrence = u8(at);
    }
    return n;
}

// "Pre-Chorus" equals " pre chorus " but not "prechorus": separators are interchangeable, yet one
// must be there. A null name equals nothing, not even another null.
bool sameName(const char* a, const char* b) {
    if (!a || !b) return false;
    a = skipSpaces(a);
    b = skipSpaces(b);
    while (*a && *b) {
        if (folded(*a) != folded(*b)) return false;
        ++a;
        ++b;
    }
    return onlySpaces(a) && onlySpaces(b);
}

// Only `text` is folded, so `word` must be given in small letters. A space must follow the word:
// "last" alone is no prefix and stays usable as a section's name. The loop also stops at the end
// of a shorter text, since its terminator differs from any letter of the word.
bool startsWithWord(const char* text, const char* word) {
    if (!text || !word) return false;
    u64 n = std::strlen(word);
    for (u64 i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return text[n] == ' ';
}

// Gives for example "Verse#1 1-8, Chorus 9-16, Verse#2 17-24", with the numbers as shown to the
// user, not the model's indices. sectionsOfText puts this into its messages.
void listSections(const Document& doc, Array<char>& out) {
    AgentSection sections[kMaxSections];
    u32 n = agentSections(doc, sections, kMaxSections);
    if (n == 0) {
        textAdd(out, "no sections: the song has no markers; give bars (\"17-24\")");
        return;
    }
    for (u32 i = 0; i < n; ++i) {
        const AgentSection& s = sections[i];
        const char* sep = i ? ", " : "";
        int first = int(shownBar(doc, s.firstBar)), last = int(shownBar(doc, s.lastBar));
        if (s.count > 1)
            textAddf(out, "%s%s#%u %d-%d", sep, s.name, unsigned(s.occurrence), first, last);
        else
            textAddf(out, "%s%s %d-%d", sep, s.name, first, last);
    }
}

u32 sectionsNamed(const Document& doc, const JsonValue* value, bool oneOnly, Span* out, u32 capacity, char* error,
                  u32 size) {
    char text[96];
    text[0] = 0;
    if (value && value->kind == kJsonString) {
        trimmedCopy(value->string, text, 95);
    } else if (value && value->kind == kJsonNumber && std::isfinite(value->number)) {
        // Clamped before the conversion, because a double outside the range of int has no defined
        // result. 17.9 becomes "17"; -5 becomes "-5", which doesn't start with a digit and is
        // looked up as a name.
        double x = std::trunc(value->number);
        if (x > 2e9) x = 2e9;
        if (x < -2e9) x = -2e9;
        std::snprintf(text, sizeof text, "%d", int(x));
    }
    return sectionsOfText(doc, text, oneOnly, out, capacity, error, size);
}

// Takes model indices, both inclusive, and prints them as shown bar numbers.
void barsText(const Document& doc, u32 first, u32 last, char out[32]) {
    if (first == last)
        std::snprintf(out, 32, "bar %d", int(shownBar(doc, first)));
    else
        std::snprintf(out, 32, "bars %d-%d", int(shownBar(doc, first)), int(shownBar(doc, last)));
}

// Gives the model index of the bar before which something goes; it may equal the bar count, which
// means the end. On failure `bar` and `label` stay unwritten and `error` says why.
bool placeOf(const Document& doc, const JsonValue* value, u32* bar, char label[96], char* error, u32 size) {
    const char* const help =
        "at: a bar (the copy starts there, what was there moves later), \"end\", \"start\", \"before Chorus#2\" "
        "or \"after Verse\"";
    u32 barCount = songBarCount(doc);
    if (value && value->kind == kJsonNumber && std::isfinite(value->number)) {
        double x = std::trunc(value->number);
        u32 index = 0;
        // The range test stands first so that the conversion to i64 is defined, whatever number
        // was sent.
        if (x < -1e9 || x > 1e9 || !modelBarOf(doc, i64(x), &index)) {
            failf(error, size, "bar %g isn't a bar (%s)", value->number, help);
            return false;
        }
        // An index equal to the bar count is allowed: it is the place right after the last bar.
        if (index > barCount) {
            failf(error, size, "bar %g is past the song's end (it has %u bars)", value->number, barCount);
            return false;
        }
        *bar = index;
        fieldf(label, 96, "at bar %d", int(shownBar(doc, index)));
        return true;
    }
    if (!value || value->kind != kJsonString || !value->string[0]) {
        failf(error, size, "%s", help);
        return false;
    }
    const char* text = skipSpaces(value->string);
    if (sameName(text, "end") || sameName(text, "the end")) {
        *bar = barCount;
        fieldf(label, 96, "at the end (bar %d)", int(shownBar(doc, barCount)));
        return true;
    }
    // With a pickup the start is index 1, after the pickup bar, and otherwise index 0.
    if (sameName(text, "start") || sameName(text, "the start") || sameName(text, "beginning") ||
        sameName(text, "the beginning")) {
        *bar = doc.meter.pickup() ? 1 : 0;
        fieldf(label, 96, "at the start");
        return true;
    }
    // A bar number sent as a string ("17") works like the number 17.
    if (*text && std::strspn(text, "0123456789") == std::strlen(text)) {
        u64 shown = 0;
        // Stops as soon as the value passes kMaxShownBar, so a long run of digits can't overflow;
        // the test below then refuses it.
        for (const char* d = text; *d && shown <= u64(kMaxShownBar); ++d) shown = shown * 10 + u64(*d - '0');
        u32 index = 0;
        if (shown > u64(kMaxShownBar) || !modelBarOf(doc, i64(shown), &index) || index > barCount) {
            failf(error, size, "bar %s isn't a bar (%s)", text, help);
            return false;
        }
        *bar = index;
        fieldf(label, 96, "at bar %d", int(shownBar(doc, index)));
        return true;
    }
    bool before = startsWithWord(text, "before");
    if (before || startsWithWord(text, "after")) {
        const char* word = before ? "before" : "after";
        Span span;
        // The rest may be a name or bars, as "before 17-24". It must mean one section: "after
        // Verse" fails in a song with two. A span's last bar is inclusive, so "after" gives the
        // bar following it.
        if (!sectionsOfText(doc, text + std::strlen(word), true, &span, 1, error, size)) return false;
        *bar = before ? span.first : span.last + 1;
        fieldf(label, 96, "%s %s", word, span.label);
        return true;
    }
    failf(error, size, "\"%s\": %s", text, help);
    return false;
}

// --- Shared by the ops that copy notes ---------------------------------------------------

void selectBars(const Document& doc, const JsonValue* select, u32* first, u32* last) {
    // Never reports an error: without "bars", or with bars that can't be parsed, the result is the
    // whole song. agentSelectNotes is what refuses a bad range.
    u32 count = songBarCount(doc);
    *first = 0;
    *last = count - 1;
    JsonValue* bars = select && select->kind == kJsonObject ? const_cast<JsonValue*>(select)->get("bars") : nullptr;
    if (!bars || bars->kind == kJsonNull) return;
    const char* text = agentBarsArg(select, "bars");
    u32 f = 0, l = 0;
    if (!parseBarRange(doc, text, &f, &l)) return;
    // An open end becomes the last bar, or `f` itself when `f` lies beyond it, so the range never
    // runs backwards.
    if (l == kToSongEnd) l = count - 1 >= f ? count - 1 : f;
    *first = f;
    *last = l;
}

// Gives the track's index, -1 when "to_track" is left out, or -2 with `error` filled. Callers must
// tell the two negative results apart.
i32 targetTrack(const Document& doc, JsonValue* op, char* error, u32 size) {
    const char* text = op ? op->str("to_track", "") : "";
    if (!text[0]) return -1;
    u32 index = trackByLabel(doc, text);
    if (index == kNoTrack || index >= doc.tracks.count || doc.tracks[index].kind == kKindAudio ||
        doc.tracks[index].kind == kKindChords) {
        failf(error, size, "%s: no track \"%s\" with notes", "to_track", text);
        return -2;
    }
    return i32(index);
}

// Returns `out` so the call can stand directly among the arguments of a message. An index past the
// tracks gives an empty name.
const char* trackName(const Document& doc, u32 trackIndex, char out[64]) {
    const char* name = trackIndex < doc.tracks.count ? doc.tracks[trackIndex].name : "";
    fieldf(out, 64, "t%u %s", trackLabel(doc, trackIndex), name);
    return out;
}

// A boolean "linked" decides over "mode"; a "linked" of another kind is ignored, and a mode other
// than "copy" or "linked" leaves the fallback.
bool linkedOf(JsonValue* op, bool fallback) {
    JsonValue* linked = op ? op->get("linked") : nullptr;
    if (linked && linked->kind == kJsonBoolean) return linked->boolean != 0;
    const char* mode = op ? op->str("mode", "") : "";
    if (std::strcmp(mode, "copy") == 0) return false;
    if (std::strcmp(mode, "linked") == 0) return true;
    return fallback;
}

// Wraps agentSelectNotes for the ops: an empty selection, which is a success there, becomes an
// error here with its reason.
bool pick(Editor& editor, AliasTable& aliases, JsonValue* op, bool makeOwn, Array<PickedNote>& out,
          OpsReport& report, Array<char>& text, char* error, u32 size) {
    JsonValue* select = op ? op->get("select") : nullptr;
    if (!select) {
        failf(error, size, "select: the notes ({\"track\": \"Lead\", \"bars\": \"5-8\"}; {\"notes\": [\"#41\"]})");
        return false;
    }
    u32 madeOwn = 0;
    char reason[kSelectNoteBytes];
    reason[0] = 0;
    if (!agentSelectNotes(editor, aliases, select, makeOwn, out, &madeOwn, reason, sizeof reason, error, size))
        return false;
    // A repeated clip gives the same stored note at several ticks. When the notes are to be the
    // track's own, each is kept once, so that an op walking the list doesn't meet it twice.
    if (makeOwn) keepStoredOnce(out);
    if (out.count == 0) {
        failf(error, size, "the selector picks no notes: %s", reason);
        return false;
    }
    if (madeOwn) {
        // Counts as one structural change however many clips were involved; the text carries the
        // number.
        ++report.structural;
        textAddf(text, " \xC2\xB7 %u clip%s made the track's own first (linked copies or repeats there)", madeOwn,
                 madeOwn == 1 ? "" : "s");
    }
    return true;
}

// True when the object narrows only by track, bars and voice, so that no member picks out single
// notes. No object at all is plain too. Keys alone decide: "pitch" with a null value already makes
// it not plain.
bool plainSelect(const JsonValue* select) {
    if (!select) return true;
    if (select->kind != kJsonObject) return false;
    for (const JsonValue* m = select->child; m; m = m->next) {
        const char* key = m->key ? m->key : "";
        if (std::strcmp(key, "track") && std::strcmp(key, "tracks") && std::strcmp(key, "bars") &&
            std::strcmp(key, "voice"))
            return false;
    }
    return true;
}

}  // namespace vx
