// Op lists come from the AI app: valid JSON with any members and any values.
// The input bytes choose the ops, their members and their values; each op runs
// on a small song through applyOps. Nothing may crash or leak, an op that is
// refused must leave the song's hash and its history as they were, and taking
// every applied op back must give the song it started from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/ops/OpSchemas.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "tests/agent/SmallSong.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The input read as a stream of choices.
struct Choices {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint32_t next() { return at < size ? data[at++] : 0; }
    uint32_t pick(uint32_t n) { return n ? next() % n : 0; }
};

const char* const kExtraNames[] = {"compose", "nope", "", "octave", "Tempo"};
const char* const kFieldNames[] = {"track", "bars", "notes", "bar", "to_bar", "bpm", "to_bpm", "ramp", "n", "d",
                                   "key", "name", "text", "instrument", "voice", "velocity", "length", "string",
                                   "fret", "pitch", "add", "remove", "ticks", "beats", "semitones", "capo",
                                   "volume", "pan", "left_hand", "at", "count", "from", "to", "tool", "args",
                                   "select", "colour", "op",
                                   // Copying and transposing.
                                   "to_track", "linked", "mode", "revoice", "to_key", "steps", "frets", "interval",
                                   "how", "around", "diatonic", "factor", "from_bars", "from_chords"};
const char* const kStrings[] = {"t1", "t2", "t3", "t4", "Guitar", "piano", "1", "1-2", "2-", "0", "3 \xE2\x80\x93 4",
                                "#1", "#2", "#3", "#4", "#5", "#0", "Verse", "chorus#2", "last Chorus",
                                "Chorus", "end", "start", "before Chorus", "after verse", "bars 2-3", "41", "C4", "Bb2", "F#m", "c minor", "q.",
                                "e/3", "h+e", ":300", "L40", "R20", "C", "v1", "v2", "none", "| C . Am7 . | G |",
                                "| 13 | A9 |", "drop d", "drums", "keys", "organ", "bass 5", "kazoo", "pm", "x",
                                "ac", "\xE2\x86\x93", "ah12", "", "\xFF\xFE", "100000", "99999999999",
                                // Channels, devices, settings and automation words.
                                "master", "drive", "delay", "duck", "amp", "overdrive", "drive#2", "source", "mix",
                                "volume", "pan", "cc11", "cc64", "drive.gain", "#1.mix", "source.cutoff",
                                "kick.volume", "ramp", "arch", "lfo", "set", "smooth", "step", "crunch",
                                "1:20 2.3:100 3:40", "2:0 \xE2\x86\x92 2.2.5:127", "1-4", "3-",
                                // Copy modes and fret choices.
                                "merge", "linked", "copy", "keep", "refret", "Am", "octave down",
                                "reverse", "invert", "augment", "diminish", "fragment", "retrograde_inversion", "E4",
                                "| Em . . . | C |"};
const double kNumbers[] = {0, 1, 2, 3, 4, 5, 7, 12, 24, 64, 65, 90, 127, 128, 400, 1000, -1, -60, 0.5, 2.5,
                           1e300, -1e300, 9.2e18, 4294967296.0, 100000, 100001};

// Member names inside values: a device's settings and a select's members among them.
const char* const kMemberNames[] = {"n", "gain", "key", "notes", "voicing", "boost", "mix", "Low Cut",
                                    // A select object's: which notes an arrangement op takes.
                                    "track", "bars"};

void addValue(Choices& in, std::string& out, int depth);

void addString(Choices& in, std::string& out) {
    vx::Array<char> text;
    text.init(nullptr);
    if (in.pick(4) == 0) {
        // A few raw bytes, bad UTF-8 and control characters included.
        std::string raw;
        for (uint32_t n = in.pick(6); n > 0; --n) raw.push_back(char(in.next() | 1));
        vx::jsonQuote(text, raw.c_str());
    } else {
        vx::jsonQuote(text, kStrings[in.pick(sizeof kStrings / sizeof kStrings[0])]);
    }
    out.append(text.items, text.count);
    text.release();
}

void addValue(Choices& in, std::string& out, int depth) {
    switch (in.pick(depth > 1 ? 5 : 7)) {
        case 0:
        case 1: {
            char number[64];
            uint32_t k = in.pick(3);
            if (k == 0) {
                std::snprintf(number, sizeof number, "%.17g", kNumbers[in.pick(sizeof kNumbers / sizeof kNumbers[0])]);
            } else {
                std::snprintf(number, sizeof number, "%d", int(in.next()) - (k == 1 ? 0 : 128));
            }
            out += number;
            break;
        }
        case 2: addString(in, out); break;
        case 3: out += in.pick(2) ? "true" : "false"; break;
        case 4: out += "null"; break;
        case 5: {
            out += "[";
            for (uint32_t n = in.pick(4); n > 0; --n) {
                addValue(in, out, depth + 1);
                if (n > 1) out += ",";
            }
            out += "]";
            break;
        }
        default: {
            out += "{";
            for (uint32_t n = in.pick(3); n > 0; --n) {
                out += "\"";
                out += kMemberNames[in.pick(sizeof kMemberNames / sizeof kMemberNames[0])];
                out += "\":";
                addValue(in, out, depth + 1);
                if (n > 1) out += ",";
            }
            out += "}";
            break;
        }
    }
}

// Each op's own field names, from its schema, so that most ops get the
// fields they need and reach their handlers.
const std::vector<std::vector<std::string>>& opFields() {
    static std::vector<std::vector<std::string>> fields = [] {
        std::vector<std::vector<std::string>> all;
        for (const vx::OpSchema& op : vx::kOps) {
            vx::Arena arena;
            arena.init(nullptr, 8192);
            vx::JsonValue* v = vx::jsonParse(op.schema, std::strlen(op.schema), &arena);
            std::vector<std::string> names;
            for (vx::JsonValue* p = v->get("properties")->child; p; p = p->next)
                if (std::strcmp(p->key, "op") != 0) names.push_back(p->key);
            all.push_back(names);
            arena.destroy();
        }
        return all;
    }();
    return fields;
}

std::string makeOp(Choices& in) {
    std::string op = "{";
    uint32_t which = in.pick(vx::kOpCount + 5);
    const char* name = which < vx::kOpCount ? vx::kOps[which].name : kExtraNames[which - vx::kOpCount];
    bool first = true;
    if (in.pick(8) != 0) {
        vx::Array<char> quoted;
        quoted.init(nullptr);
        vx::jsonQuote(quoted, name);
        op += "\"op\":" + std::string(quoted.items, quoted.count);
        quoted.release();
        first = false;
    }
    const std::vector<std::string>* own = which < vx::kOpCount ? &opFields()[which] : nullptr;
    for (uint32_t n = in.pick(6); n > 0; --n) {
        if (!first) op += ",";
        first = false;
        std::string field = own && !own->empty() && in.pick(4) != 0
                                ? (*own)[in.pick(uint32_t(own->size()))]
                                : std::string(kFieldNames[in.pick(sizeof kFieldNames / sizeof kFieldNames[0])]);
        op += "\"" + field + "\":";
        addValue(in, op, 0);
    }
    return op + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Choices in{data, size};
    // Made once: building the song costs far more than running a few ops on
    // it, and every input ends by taking its ops back to this very song (the
    // hash is checked), so each input starts from the same song.
    static vx::test::SmallSong song;
    // Sections, so that the arrangement ops find them by name.
    static const vx::u64 start = [] {
        vx::addMarker(song.editor, 0, "Verse", 0, nullptr);
        vx::addMarker(song.editor, vx::test::kBarTicks, "Chorus", 0, nullptr);
        vx::addMarker(song.editor, 3 * vx::test::kBarTicks, "Chorus", 0, nullptr);
        song.editor.history.clear();
        return song.doc.hash();
    }();
    std::string all = "[";
    for (uint32_t ops = 0; ops < 12 && in.more(); ++ops) {
        std::string op = in.pick(16) == 0 ? std::string("3") : makeOp(in);
        all += (ops ? "," : "") + op;
        // One op at a time, so that a refusal can be checked on its own.
        vx::u64 before = song.doc.hash();
        vx::u32 steps = song.steps();
        std::string text = song.run("[" + op + "]");
        check(!text.empty() && text.back() == '\n');
        check(song.report.applied + song.report.refused == 1);
        check(song.editor.history.depth == 0);
        if (song.report.refused) {
            check(song.doc.hash() == before);
            check(song.steps() == steps);
        }
    }
    while (song.steps() > 0) check(song.editor.undo());
    check(song.doc.hash() == start);
    // The same ops again as one list, taken back the same way.
    song.run(all + "]");
    while (song.steps() > 0) check(song.editor.undo());
    check(song.doc.hash() == start);
    song.editor.history.clear();
    return 0;
}
