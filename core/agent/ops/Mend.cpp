// Mending a refused write text: a few refusals have one obvious mechanical
// fix, and offering the whole corrected op saves the assistant a round of
// guessing. The mend is only offered when it reads; the song is never touched.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/text/BarReader.h"
#include "core/agent/ops/Grids.h"
#include "core/agent/text/PedalLyrics.h"
#include "core/agent/ops/WriteOps.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// Common words for marks, and the mark written in their place. Looked up
// exactly, first match wins.
struct MarkSynonym {
    const char* word;
    const char* mark;
};
// A word is found only when spelled exactly like its row, case included. The arrow marks are split
// into two literals because a hex escape takes in every hex digit after it: written as one, "\x91"
// would swallow the "120".
const MarkSynonym kSynonyms[] = {
    {"bend", "b(full)"},     {"bend(full)", "b(full)"}, {"bend(half)", "b(half)"}, {"full", "b(full)"},
    {"half", "b(half)"},     {"b", "b(full)"},          {"b()", "b(full)"},        {"bu", "b(full)"},
    {"release", "br(full)"}, {"prebend", "pb(full)"},   {"slide", "sl"},           {"/", "sl"},
    {"hammer", "h"},         {"ho", "h"},               {"pull", "p"},             {"po", "p"},
    {"vibrato", "~"},        {"vib", "~"},              {"v", "~"},                {"staccato", "st"},
    {"stacc", "st"},         {"accent", "ac"},          {">", "ac"},               {"ghost", "gh"},
    {"palm", "pm"},          {"palmmute", "pm"},        {"p.m.", "pm"},            {"letring", "lr"},
    {"ring", "lr"},          {"harmonic", "nh"},        {"harm", "nh"},            {"pinch", "ph"},
    {"tap", "tp"},           {"tenuto", "te"},          {"fermata", "fe"},         {"trill", "tr(+2)"},
    {"tr", "tr(+2)"},        {"tremolo", "trem16"},     {"trem", "trem16"},        {"dead", "x"},
    {"mute", "pm"},          {"arp", "arp\xE2\x86\x91" "120"}, {"roll", "arp\xE2\x86\x91" "120"},
    {"strum", "str\xE2\x86\x93" "40"}, {"8vb+", "8vb"},  {"8va+", "8va"},
};
// Adding or removing a row stops compilation until this count is changed with it.
static_assert(sizeof kSynonyms / sizeof kSynonyms[0] == 46);

// The step counts a grid bar may have.
const u32 kCounts[] = {2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64};

// Rounds of synonym replacement one mend tries.
constexpr u32 kMendRounds = 8;
// Step words one pedal line is put in order by.
constexpr u32 kMaxPedalWords = 32;
// The room a reading's message gets.
constexpr u32 kReadMessageBytes = 512;

// These four ops carry their text in "pattern", and only they are offered the step-count mend, so
// a new grid op has to be added here to get both.
bool isGridOp(const char* name) {
    return std::strcmp(name, "drums") == 0 || std::strcmp(name, "strum") == 0 || std::strcmp(name, "riff") == 0 ||
           std::strcmp(name, "comp") == 0;
}

const char* textMemberOf(const char* name) { return isGridOp(name) ? "pattern" : "text"; }

// `word` points into a message and has no terminator of its own. Comparing lengths first keeps
// memcmp inside both strings and stops "b" from matching "bend".
const char* synonymOf(const char* word, u64 length) {
    for (const MarkSynonym& s : kSynonyms)
        if (std::strlen(s.word) == length && std::memcmp(s.word, word, length) == 0) return s.mark;
    return nullptr;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The quoted word after `lead` in `message`; false when there is none.
bool quotedAfter(const char* message, const char* lead, const char** word, u64* length) {
    const char* at = std::strstr(message, lead);
    if (!at) return false;
    // The callers' lead ends with the opening quote, so the next quote found is the closing one.
    // The word is handed back as a pointer into `message` and lasts only until that buffer is
    // written again.
    at += std::strlen(lead);
    const char* end = std::strchr(at, '"');
    if (!end) return false;
    *word = at;
    *length = u64(end - at);
    return true;
}

// Calls `line` for each line of `text` (without its line feed) and copies the
// line feeds; true when any call changed its line.
template <typename F>
bool eachLine(const char* text, Array<char>& out, F line) {
    // The callback must append the line itself, changed or not, because only line feeds are copied
    // here. An empty line in the middle is passed with length 0; a line feed at the very end does
    // not start another line.
    bool changed = false;
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        u64 length = end ? u64(end - p) : std::strlen(p);
        // The call stands left of the "||" so that it runs for each line. The other way round, the
        // first changed line would short-circuit the rest and their text would be lost.
        changed = line(p, length, out) || changed;
        p += length;
        if (*p == '\n') {
            textAdd(out, "\n");
            ++p;
        }
    }
    return changed;
}

// Grid lines with cells of a step count that doesn't divide the bar: each cell
// padded with rests or cut to the nearest count that does.
bool mendGridSteps(const Document& doc, const char* text, bool riff, Array<char>& out) {
    return eachLine(text, out, [&](const char* line, u64 length, Array<char>& o) {
        const char* end = line + length;
        const char* firstBar = static_cast<const char*>(std::memchr(line, '|', length));
        i64 number = 0;
        const char* q = line;
        while (q < end && blank(*q)) ++q;
        // A line must start with its bar number to be mended. Reading digits stops once the number
        // has passed kMaxShownBar, so a long run of digits cannot overflow it.
        bool numbered = q < end && *q >= '0' && *q <= '9';
        while (q < end && *q >= '0' && *q <= '9' && number <= kMaxShownBar) number = number * 10 + (*q++ - '0');
        u32 bar = 0;
        if (!numbered || !firstBar || !modelBarOf(doc, number, &bar)) {
            textAddBytes(o, line, length);
            return false;
        }
        // For a range such as "13-16", the length of the first bar stands for the whole line.
        i64 barTicks = doc.meter.barLength(bar);
        bool changed = false;
        textAddBytes(o, line, u64(firstBar - line) + 1);
        const char* cell = firstBar + 1;
        for (;;) {
            const char* close = static_cast<const char*>(std::memchr(cell, '|', u64(end - cell)));
            if (!close) break;
            // Count the cell's steps.
            u32 steps = 0;
            // In a riff a step is a word between blanks, so "R . 3 5," has 4. In the other grids
            // each character that isn't blank is a step, so "D.DU .UDU" has 8 and its space is
            // only grouping.
            for (const char* c = cell; c < close;) {
                if (blank(*c)) {
                    ++c;
                    continue;
                }
                ++steps;
                if (riff) {
                    while (c < close && !blank(*c)) ++c;
                } else {
                    ++c;
                }
            }
            // Padding comes before cutting, since it loses nothing that was written: the smallest
            // dividing count that holds all the steps wins. In a bar of 3840 ticks, 7 steps become
            // 8 and 9 become 12.
            u32 want = 0;
            for (u32 n : kCounts)
                if (barTicks % n == 0 && n >= steps) {
                    want = n;
                    break;
                }
            // Reached only when no dividing count is large enough. The list ascends, so the last
            // hit is the largest that fits: in a bar of 3360 ticks 64 doesn't divide, so 50 steps
            // are cut to 48.
            if (!want)
                for (u32 n : kCounts)
                    if (barTicks % n == 0 && n <= steps) want = n;
            if (!want || want == steps) {
                textAddBytes(o, cell, u64(close - cell) + 1);
            } else if (steps < want) {
                // Trailing blanks are dropped so that the rests join the last step: "D.DU .UD |"
                // becomes "D.DU .UD. |". Riff rests each bring a leading space, without which they
                // would run into the word before them.
                const char* t = close;
                while (t > cell && blank(t[-1])) --t;
                textAddBytes(o, cell, u64(t - cell));
                for (u32 i = steps; i < want; ++i) textAdd(o, riff ? " ." : ".");
                textAdd(o, " |");
                changed = true;
            } else {
                u32 kept = 0;
                const char* c = cell;
                if (riff) {
                    // There are more steps than `want` here, so each round finds a word. The kept
                    // words come out with single spaces between them, whatever the spacing was.
                    while (c < close && kept < want) {
                        while (c < close && blank(*c)) ++c;
                        const char* token = c;
                        while (c < close && !blank(*c)) ++c;
                        textAdd(o, " ");
                        textAddBytes(o, token, u64(c - token));
                        ++kept;
                    }
                } else {
                    // The cell is copied as one piece up to the last kept step, so the grouping
                    // spaces inside it survive.
                    const char* from = c;
                    while (c < close && kept < want) {
                        if (!blank(*c)) ++kept;
                        ++c;
                    }
                    textAddBytes(o, from, u64(c - from));
                }
                textAdd(o, " |");
                changed = true;
            }
            cell = close + 1;
        }
        // Whatever follows the last "|", such as a velocity, is kept as written.
        textAddBytes(o, cell, u64(end - cell));
        return changed;
    });
}

// Where a pedal step word sits in its bar, in beats from 1.
double pedalPosition(const char* word, u64 length) {
    // A word without "@" gets 0 and so sorts ahead of the steps placed from beat 1 on.
    const char* at = static_cast<const char*>(std::memchr(word, '@', length));
    if (!at) return 0;
    // strtod needs a terminated string and the word is a slice of its line, so the number is
    // copied out, cut to 39 characters if longer.
    char number[40];
    u64 n = u64(word + length - at - 1);
    if (n >= sizeof number) n = sizeof number - 1;
    std::memcpy(number, at + 1, n);
    number[n] = 0;
    // A leading ":" gives ticks from the start of the bar, at 960 to the beat. They are turned
    // into beats from 1 so both spellings compare: "@:480" is 1.5, and "@:960" equals "@2".
    if (number[0] == ':') return std::strtod(number + 1, nullptr) / 960.0 + 1;
    return std::strtod(number, nullptr);
}

// Pedal lines whose steps are out of time order, put in order.
bool mendPedalOrder(const char* text, Array<char>& out) {
    return eachLine(text, out, [&](const char* line, u64 length, Array<char>& o) {
        const char* end = line + length;
        const char* firstBar = static_cast<const char*>(std::memchr(line, '|', length));
        const char* lastBar = end;
        while (lastBar > line && lastBar[-1] != '|') --lastBar;
        // Steps are only looked for between two different bar lines. A line with one "|" or none,
        // or without any "@", is copied untouched.
        if (!firstBar || !std::memchr(line, '@', length) || lastBar - 1 <= firstBar) {
            textAddBytes(o, line, length);
            return false;
        }
        --lastBar;  // at the last "|"
        struct Step {
            const char* word;
            u64 length;
            double at;
        };
        Step steps[kMaxPedalWords];
        u32 count = 0;
        bool tooMany = false;
        for (const char* c = firstBar + 1; c < lastBar;) {
            if (blank(*c) || *c == '|') {
                ++c;
                continue;
            }
            const char* w = c;
            while (c < lastBar && !blank(*c) && *c != '|') ++c;
            // A line with more words than the array holds is left as it was, since sorting only
            // part of it would drop the others.
            if (count == kMaxPedalWords) {
                tooMany = true;
                break;
            }
            steps[count] = Step{w, u64(c - w), pedalPosition(w, u64(c - w))};
            ++count;
        }
        bool moved = false;
        for (u32 i = 1; i < count; ++i)
            if (steps[i].at < steps[i - 1].at) moved = true;
        if (tooMany || !moved) {
            textAddBytes(o, line, length);
            return false;
        }
        // The sort has to be stable: steps at the same position keep their written order, and
        // swapping a lift and a press there would change what the pedal does.
        std::stable_sort(steps, steps + count, [](const Step& a, const Step& b) { return a.at < b.at; });
        textAddBytes(o, line, u64(firstBar - line) + 1);
        for (u32 i = 0; i < count; ++i) {
            textAdd(o, " ");
            textAddBytes(o, steps[i].word, steps[i].length);
        }
        textAdd(o, " ");
        textAddBytes(o, lastBar, u64(end - lastBar));
        return true;
    });
}

// Every ":option" of a chord symbol followed by ":" or "]" taken out.
bool mendChordOption(const char* text, const char* option, u64 length, Array<char>& out) {
    // The character after the option is tested only once the option has matched, so the look ahead
    // stays inside the text. That character is not consumed, so it can open the next match: taking
    // "x" out of "[Am:x:x]" leaves "[Am]".
    bool changed = false;
    for (const char* p = text; *p;) {
        if (*p == ':' && length && std::strncmp(p + 1, option, length) == 0 &&
            (p[1 + length] == ':' || p[1 + length] == ']')) {
            p += 1 + length;
            changed = true;
            continue;
        }
        textAddBytes(out, p, 1);
        ++p;
    }
    return changed;
}

bool startsWord(char c) { return c == '\t' || c == ' ' || c == ':' || c == '^' || c == '|'; }
// "(" is not in this set, so the word "b" is not found inside "b(full)". Without that, replacing
// "b" would also damage marks that are already right.
bool endsWord(char c) {
    return c == 0 || c == '\t' || c == '\n' || c == ' ' || c == '#' || c == ':' || c == ']' || c == '^' || c == '|';
}

}  // namespace

bool replaceWord(const char* text, const char* word, const char* replacement, Array<char>& out) {
    u64 n = std::strlen(word);
    bool any = false;
    // An empty word would match without moving forward, and the loop below would never end.
    if (n == 0) {
        textAdd(out, text);
        return false;
    }
    for (const char* p = text; *p;) {
        // The character before is taken from the source text, not from `out`, so a replacement
        // just written is never searched again.
        bool atStart = p == text || startsWord(p[-1]);
        if (atStart && std::strncmp(p, word, n) == 0 && endsWord(p[n])) {
            textAdd(out, replacement);
            p += n;
            any = true;
            continue;
        }
        textAddBytes(out, p, 1);
        ++p;
    }
    return any;
}

// A trial reading: the text goes through the reader for its op, and the events land in scratch
// arrays that are thrown away. `error` may be null and is written only on failure.
bool opReads(const Document& doc, u32 trackIndex, JsonValue* op, u32 voice, const char* text, u32 firstBar,
             u32 lastBar, char* error, u32 size) {
    const char* name = op->str("op", "");
    char message[kReadMessageBytes];
    message[0] = 0;
    Array<TextEvent> events;
    events.init(doc.alloc);
    TextExtras extras;
    extras.init(doc.alloc);
    bool ok = false;
    bool pedal = std::strcmp(name, "pedal") == 0;
    if (pedal || std::strcmp(name, "lyrics") == 0) {
        // A verse outside 1 to 5 is read as verse 1.
        i64 verse = op->integer("verse", 1);
        Array<char> lines;
        lines.init(doc.alloc);
        kindLines(text, pedal, voice, verse >= 1 && verse <= 5 ? u32(verse) : 1, lines);
        ok = parseBarsText(doc, trackIndex, voice, textCStr(lines), firstBar, lastBar, events, message,
                           sizeof message, &extras);
        lines.release();
    } else if (std::strcmp(name, "drums") == 0) {
        ok = drumPatternEvents(doc, trackIndex, text, firstBar, lastBar, events, extras, message, sizeof message);
    } else if (std::strcmp(name, "write") == 0) {
        ok = parseBarsText(doc, trackIndex, voice, text, firstBar, lastBar, events, message, sizeof message,
                           &extras);
    } else if (std::strcmp(name, "strum") == 0) {
        bool power = std::strcmp(op->str("voicing", "open"), "power") == 0;
        ok = strumPatternEvents(doc, trackIndex, text, power, firstBar, lastBar, events, message, sizeof message);
    } else if (std::strcmp(name, "comp") == 0) {
        ok = compPatternEvents(doc, trackIndex, text, firstBar, lastBar, events, message, sizeof message);
    } else if (std::strcmp(name, "riff") == 0) {
        ok = riffEvents(doc, trackIndex, text, firstBar, lastBar, events, message, sizeof message);
    } else {
        std::snprintf(message, sizeof message, "unknown op \"%s\"", name);
    }
    // Lifts are checked only after the text itself has read, because the check works on the steps
    // that reading collected. It can still turn a good reading into a refusal.
    if (ok && extras.pedalSteps.count && trackIndex < doc.tracks.count)
        ok = checkPedalLifts(doc, doc.tracks[trackIndex].id, extras.pedalBars, extras.pedalSteps, message,
                             sizeof message);
    if (!ok && error && size) std::snprintf(error, size, "%s", message);
    extras.destroy();
    events.release();
    return ok;
}

// The wording of the refusal in `message` picks the mend, so rewording one of these sentences
// where it is produced quietly switches its mend off. A mend is built in `mended`, must then read
// in full, and is appended to the message as a complete op. In every other case the message stays
// as it came.
void mendRefusal(const Document& doc, u32 trackIndex, JsonValue* op, u32 voice, u32 firstBar, u32 lastBar,
                 char* message, u32 size) {
    if (!op || !message || !size) return;
    const char* name = op->str("op", "");
    const char* member = textMemberOf(name);
    const char* text = op->str(member, nullptr);
    if (!text) return;
    Array<char> mended;
    mended.init(doc.alloc);
    bool have = false;
    const char* word = nullptr;
    u64 length = 0;
    if (isGridOp(name) && std::strstr(message, "steps don't divide the bar evenly")) {
        have = mendGridSteps(doc, text, std::strcmp(name, "riff") == 0, mended);
    } else if (quotedAfter(message, "unknown mark \"", &word, &length)) {
        // Each unknown mark with a synonym is replaced in turn, as long as the
        // reading stops on one.
        Array<char> current, next;
        current.init(doc.alloc);
        next.init(doc.alloc);
        textAdd(current, text);
        char error[kReadMessageBytes];
        char quoted[64];
        for (u32 round = 0; round < kMendRounds; ++round) {
            const char* mark = synonymOf(word, length);
            if (!mark || length >= sizeof quoted) break;
            // `word` points into `message` or, from the second round on, into `error`, which the
            // next reading overwrites, so it is copied out first.
            std::memcpy(quoted, word, length);
            quoted[length] = 0;
            next.clear();
            // If the word is not in the text as a whole word, another round would only stop on the
            // same mark.
            if (!replaceWord(textCStr(current), quoted, mark, next)) break;
            current.clear();
            textAddBytes(current, next.items, next.count);
            error[0] = 0;
            if (opReads(doc, trackIndex, op, voice, textCStr(current), firstBar, lastBar, error, sizeof error)) {
                have = true;
                break;
            }
            // With "bend" and "hammer" in one text, the first round mends "bend", the reading
            // stops on "hammer", and the second round mends that. A failure of another kind ends
            // the rounds with nothing to offer.
            if (!quotedAfter(error, "unknown mark \"", &word, &length)) break;
        }
        if (have) textAddBytes(mended, current.items, current.count);
        current.release();
        next.release();
    } else if (std::strstr(message, "pedal: its steps in time order")) {
        have = mendPedalOrder(text, mended);
    } else if (std::strstr(message, "lifts a pedal nothing pressed")) {
        const char* up = std::strstr(message, "pedal: up@");
        if (up) {
            up += std::strlen("pedal: ");
            const char* end = std::strchr(up, ' ');
            u64 n = end ? u64(end - up) : std::strlen(up);
            char step[64];
            // A step of 64 bytes or more does not fit with its terminator and gets no mend.
            if (n < sizeof step) {
                std::memcpy(step, up, n);
                step[n] = 0;
                // The empty replacement takes the step word out and leaves the blanks around it.
                have = replaceWord(text, step, "", mended);
            }
        }
    } else if (const char* in = std::strstr(message, "\" in [")) {
        // `in` stands on the closing quote of the refused option, and the walk back stops just
        // after its opening quote. Reaching the start of the message means there was no opening
        // quote, and nothing is mended.
        if (std::strstr(message, "a chord symbol's options")) {
            const char* open = in;
            while (open > message && open[-1] != '"') --open;
            if (open > message) have = mendChordOption(text, open, u64(in - open), mended);
        }
    }
    // The null error keeps this reading from replacing the refusal that is about to be extended.
    if (have && opReads(doc, trackIndex, op, voice, textCStr(mended), firstBar, lastBar, nullptr, 0)) {
        Array<char> offer;
        offer.init(doc.alloc);
        textAdd(offer, "{");
        // The members are written back in their order with only the text member exchanged, so the
        // offer can be sent as it stands.
        for (const JsonValue* m = op->child; m; m = m->next) {
            if (m != op->child) textAdd(offer, ",");
            jsonQuote(offer, m->key);
            textAdd(offer, ":");
            if (m->key && std::strcmp(m->key, member) == 0) {
                jsonQuote(offer, textCStr(mended));
            } else {
                jsonValueText(offer, m);
            }
        }
        textAdd(offer, "}");
        u64 used = std::strlen(message);
        // The words around the offer and the terminator take 18 bytes, within the 24 set aside. An
        // offer that doesn't fit is left out whole, because JSON cut short could not be sent.
        if (used + offer.count + 24 < size)
            std::snprintf(message + used, size - used, " Send instead: `%s`", textCStr(offer));
        offer.release();
    }
    mended.release();
}

}  // namespace vx
