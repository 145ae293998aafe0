// Every example an AI app is shown must read. The examples are taken at run
// time from the texts tools/list and the catalogue serve (tool descriptions
// with their worked examples, and every field description of the input
// schemas, the edit ops' included), so one added later is checked too:
//  - bar-notation lines, drum patterns, strum, riff and comp grids, pedal and
//    lyrics lines and chord charts go through the reader they are written for
//    and then through their op, on a song with the tracks they need;
//  - the words a description lists (marks, drum hits, select members,
//    devices, automation targets, dynamics, grids, lengths) go into a bar
//    or an op that takes them;
//  - every JSON object goes through the input schema it is written for, with
//    Debian's JSON Schema validator, and an edit through applyOps.
// An example found where this test knows no reader for it fails, so a new
// kind of example gets its check here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Cookbook.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/text/BarReader.h"
#include "core/agent/text/Devices.h"
#include "core/agent/ops/Grids.h"
#include "core/agent/mcp/McpSession.h"
#include "core/agent/ops/OpSchemas.h"
#include "core/agent/text/PedalLyrics.h"
#include "core/agent/ops/Selection.h"
#include "core/agent/ops/WriteOps.h"
#include "core/base/Text.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Tuning.h"
#include "tests/agent/SmallSong.h"

namespace vx::test {
namespace {

// --- The served texts ------------------------------------------------------------

// One description as served, and where.
struct Served {
    std::string tool;    // the tool whose object or input schema holds it
    std::string op;      // the edit op whose schema holds it; empty elsewhere
    std::string field;   // the field it describes; empty for the tool's own text
    std::string text;
    std::string schema;  // the field's schema; empty for the tool's own text
    std::string where() const {
        std::string w = tool;
        if (!op.empty()) w += " op " + op;
        if (!field.empty()) w += "." + field;
        return w;
    }
};

struct ServedSet {
    std::vector<Served> texts;
    std::vector<std::pair<std::string, std::string>> toolSchemas;  // the MCP input schema of each tool

    const std::string* schemaOf(const std::string& tool) const {
        for (const auto& s : toolSchemas)
            if (s.first == tool) return &s.second;
        return nullptr;
    }
    void add(const Served& s) {
        for (const Served& t : texts)
            if (t.tool == s.tool && t.op == s.op && t.field == s.field && t.text == s.text) return;
        texts.push_back(s);
    }
    // Every description below `s`; anyOf alternatives are the edit ops.
    void walk(JsonValue* s, const std::string& tool, const std::string& op, const std::string& field) {
        if (!s || s->kind != kJsonObject) return;
        JsonValue* description = s->get("description");
        if (!field.empty() && description && description->kind == kJsonString)
            add({tool, op, field, description->string, std::string(s->source, s->sourceLength)});
        if (JsonValue* props = s->get("properties"))
            for (JsonValue* p = props->child; p; p = p->next)
                if (std::strcmp(p->key, "op") != 0) walk(p, tool, op, p->key);
        walk(s->get("items"), tool, op, field);
        if (JsonValue* any = s->get("anyOf"))
            for (JsonValue* alt = any->child; alt; alt = alt->next) {
                JsonValue* props = alt->get("properties");
                JsonValue* name = props ? props->get("op") : nullptr;
                JsonValue* names = name ? name->get("enum") : nullptr;
                std::string opName = names && names->child && names->child->kind == kJsonString
                                         ? names->child->string
                                         : "?";
                walk(alt, tool, opName, "");
            }
    }
};

std::string str(const Array<char>& a) { return std::string(a.items ? a.items : "", a.count); }

// What tools/list offers (the assistant's tools as MCP objects, the MCP
// session's own tools and the application's) and what the catalogue
// describes.
ServedSet servedTexts() {
    ServedSet set;
    Arena arena;
    arena.init(nullptr, 64 * 1024);
    Array<char> out;
    out.init(nullptr);
    for (u32 i = 0; i < agentToolCount(); ++i) {
        out.clear();
        agentToolMcp(i, out);
        std::string object = str(out);
        JsonValue* tool = jsonParse(object.data(), object.size(), &arena);
        EXPECT_NE(tool, nullptr) << object;
        if (tool) {
            std::string name = tool->str("name", "");
            set.add({name, "", "", tool->str("description", ""), ""});
            JsonValue* schema = tool->get("inputSchema");
            set.toolSchemas.push_back({name, std::string(schema->source, schema->sourceLength)});
            set.walk(schema, name, "", "");
        }
    }
    // The MCP session's own tools and the application's, listed beside them.
    auto addTool = [&](const char* name, const char* description, const char* schema) {
        set.add({name, "", "", description, ""});
        set.toolSchemas.push_back({name, schema});
        JsonValue* tree = jsonParse(schema, std::strlen(schema), &arena);
        EXPECT_NE(tree, nullptr) << name;
        set.walk(tree, name, "", "");
    };
    for (const OwnTool& t : kOwnTools) addTool(t.name, t.description, t.schema);
    for (const AppTool& t : kAppTools) addTool(t.name, t.description, t.schema);
    out.clear();
    agentCatalogue(out);
    std::string catalogue = str(out);
    JsonValue* root = jsonParse(catalogue.data(), catalogue.size(), &arena);
    EXPECT_NE(root, nullptr);
    if (root)
        for (JsonValue* tool = root->get("tools")->child; tool; tool = tool->next) {
            std::string name = tool->str("name", "");
            set.add({name, "", "", tool->str("description", ""), ""});
            set.walk(tool->get("input_schema"), name, "", "");
        }
    out.release();
    arena.destroy();
    return set;
}

// --- Finding the examples in a text ------------------------------------------------

struct Found {
    size_t at;
    std::string text;
};

// JSON objects written into the text: "{" then a member or "}", up to its
// matching brace, that parse as JSON.
std::vector<Found> jsonObjectsIn(const std::string& s) {
    std::vector<Found> found;
    Arena arena;
    arena.init(nullptr, 4096);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '{') continue;
        size_t k = i + 1;
        while (k < s.size() && s[k] == ' ') ++k;
        if (k >= s.size() || (s[k] != '"' && s[k] != '}')) continue;
        int depth = 0;
        bool inString = false;
        size_t end = std::string::npos;
        for (size_t j = i; j < s.size() && end == std::string::npos; ++j) {
            char c = s[j];
            if (inString) {
                if (c == '\\') ++j;
                else if (c == '"') inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                end = j;
            }
        }
        if (end == std::string::npos) continue;
        std::string text = s.substr(i, end - i + 1);
        if (!jsonParse(text.data(), text.size(), &arena)) continue;
        found.push_back({i, text});
        i = end;
    }
    arena.destroy();
    return found;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '_';
}

// The position of the first "|" of a bar line starting at `i` ("13 |",
// "13-16 hh |", "13 v2 lyrics2 |", or a chart's "| " after a colon or a
// quote); npos when none starts there.
size_t lineHead(const std::string& s, size_t i) {
    char before = i ? s[i - 1] : '\n';
    bool opens = before == ' ' || before == '(' || before == '"' || before == '\n' || before == ':';
    if (!opens) return std::string::npos;
    if (s[i] == '|')
        return (before == '"' || before == '\n' || (i >= 2 && s[i - 2] == ':')) && i + 1 < s.size() &&
                       s[i + 1] == ' '
                   ? i
                   : std::string::npos;
    if (!isDigit(s[i])) return std::string::npos;
    size_t k = i;
    while (k < s.size() && isDigit(s[k])) ++k;
    if (k < s.size() && s[k] == '-' && k + 1 < s.size() && isDigit(s[k + 1])) {
        ++k;
        while (k < s.size() && isDigit(s[k])) ++k;
    }
    for (;;) {
        size_t w = k;
        while (w < s.size() && s[w] == ' ') ++w;
        if (w < s.size() && s[w] == '|') return w;
        if (w == k || w >= s.size() || !((s[w] >= 'a' && s[w] <= 'z') || (s[w] >= 'A' && s[w] <= 'Z')))
            return std::string::npos;
        k = w;
        while (k < s.size() && isWordChar(s[k])) ++k;
    }
}

// Bar lines written into the text: a head, then cells up to the "|" that
// ends them; a line feed followed by another head goes on with that line.
// Prose after a "|" (a ";", a ", ", words with no "|" after them, a
// parenthesis holding "; " or ": ") ends the example.
std::vector<Found> barLinesIn(const std::string& s) {
    std::vector<Found> found;
    for (size_t i = 0; i < s.size(); ++i) {
        size_t pipe = lineHead(s, i);
        if (pipe == std::string::npos) continue;
        size_t end = std::string::npos;
        for (;;) {
            size_t next = s.find('|', pipe + 1);
            if (next == std::string::npos) break;
            std::string cell = s.substr(pipe + 1, next - pipe - 1);
            if (cell.find(';') != std::string::npos || cell.find('\n') != std::string::npos ||
                cell.find(": ") != std::string::npos || cell.empty() || cell[0] == ',')
                break;
            end = next;
            pipe = next;
            if (pipe + 1 < s.size() && s[pipe + 1] == '\n') {
                size_t head = pipe + 2 < s.size() ? lineHead(s, pipe + 2) : std::string::npos;
                if (head == std::string::npos) break;
                pipe = head;
            }
        }
        if (end == std::string::npos) continue;
        found.push_back({i, s.substr(i, end - i + 1)});
        i = end;
    }
    return found;
}

// The text with the given spans blanked, so bar lines inside JSON examples
// are checked with their JSON rather than on their own.
std::string without(const std::string& s, const std::vector<Found>& spans) {
    std::string t = s;
    for (const Found& f : spans)
        for (size_t k = 0; k < f.text.size(); ++k) t[f.at + k] = ' ';
    return t;
}

// The first and last shown bar the example's line heads name.
void barsNamed(const std::string& example, int* first, int* last) {
    *first = 1 << 30;
    *last = -1;
    size_t at = 0;
    while (at < example.size()) {
        size_t lineEnd = example.find('\n', at);
        if (lineEnd == std::string::npos) lineEnd = example.size();
        if (isDigit(example[at])) {
            int a = std::atoi(example.c_str() + at), b = a;
            size_t k = at;
            while (isDigit(example[k])) ++k;
            if (example[k] == '-') b = std::atoi(example.c_str() + k + 1);
            if (a < *first) *first = a;
            if (b > *last) *last = b;
        }
        at = lineEnd + 1;
    }
}

// --- The song the examples are written on ------------------------------------------------

// t1 Guitar, t2 Piano, t3 Drums (from the small song), t4 Bass, t5 Pad,
// t6 Strings and t7 Flute (keys); 40 bars of chords (Am Dm7 G C in turn), the guitar and
// the piano playing four quarters in each, the guitar's notes numbered #5 on.
struct ExampleSong : SmallSong {
    static constexpr int kBars = 40;
    u32 bass = 0, pad = 0, strings = 0, flute = 0;
    ExampleSong() {
        addTrack(editor, "Bass", kTuningBass, &bass);
        addKeysTrack(editor, "Pad", 0, 36, 96, &pad);
        addKeysTrack(editor, "Strings", 0, 36, 96, &strings);
        addKeysTrack(editor, "Flute", 73, 60, 96, &flute);
        std::string chart = "|", notes, keyNotes;
        static const char* const kChords[] = {"Am", "Dm7", "G", "C"};
        for (int b = 0; b < kBars; ++b) {
            chart += std::string(" ") + kChords[b % 4] + " |";
            notes += std::to_string(b + 1) + " | q 5.6 7.6 5.5 7.5 |\n";
            keyNotes += std::to_string(b + 1) + " | q C4 E4 G4 C5 |\n";
        }
        std::string r = run(R"([{"op":"chords","bar":1,"text":")" + chart + R"("},)" +
                            R"({"op":"write","track":"t1","bars":"1-40","text":")" + jsonEscaped(notes) + R"("},)" +
                            R"({"op":"write","track":"t2","bars":"1-40","text":")" + jsonEscaped(keyNotes) + R"("}])");
        EXPECT_EQ(report.refused, 0u) << r;
        Array<PlacedNote> placed;
        placed.init(nullptr);
        voiceNotes(doc, guitarVoice, 0, kBars * kBarTicks, placed);
        for (const PlacedNote& p : placed) aliases.aliasOf(p.note);
        placed.release();
        editor.history.clear();
    }
    static std::string jsonEscaped(const std::string& s) {
        Array<char> out;
        out.init(nullptr);
        jsonQuote(out, s.c_str());
        std::string q = str(out);
        out.release();
        return q.substr(1, q.size() - 2);
    }
    u32 indexOf(u32 trackId) const {
        for (u32 i = 0; i < doc.tracks.count; ++i)
            if (doc.tracks[i].id == trackId) return i;
        return 0;
    }
    // Applies one op list; "" when every op went in, else the report.
    std::string applies(const std::string& opsJson) {
        std::string r = run(opsJson);
        return report.refused == 0 && report.applied > 0 ? "" : r;
    }
    // The first op of the list the engine does not run yet; "" when none.
    static std::string notLive(const std::string& opsJson) {
        Arena arena;
        arena.init(nullptr, 4096);
        std::string name;
        JsonValue* ops = jsonParse(opsJson.data(), opsJson.size(), &arena);
        for (JsonValue* op = ops ? ops->child : nullptr; op && name.empty(); op = op->next)
            if (!agentOpIsLive(op->str("op", ""))) name = op->str("op", "?");
        arena.destroy();
        return name;
    }
};

std::string quoted(const std::string& s) { return "\"" + ExampleSong::jsonEscaped(s) + "\""; }

// --- Checking the text examples ------------------------------------------------------

enum ExampleReader {
    kBarText,
    kDrumPattern,
    kStrumGrid,
    kRiffGrid,
    kCompGrid,
    kPedalLines,
    kLyricsLines,
    kChordChart,
    kFromChords,
};

// The reader of the examples in each op field that holds them.
struct FieldReader {
    const char* op;
    const char* field;
    ExampleReader reader;
};
const FieldReader kFieldReaders[] = {
    {"write", "text", kBarText},        {"drums", "pattern", kDrumPattern}, {"strum", "pattern", kStrumGrid},
    {"riff", "pattern", kRiffGrid},     {"comp", "pattern", kCompGrid},     {"pedal", "text", kPedalLines},
    {"lyrics", "text", kLyricsLines},   {"chords", "text", kChordChart},    {"revoice", "from_chords", kFromChords},
};

const FieldReader* readerOf(const Served& s) {
    for (const FieldReader& r : kFieldReaders)
        if (s.op == r.op && s.field == r.field) return &r;
    return nullptr;
}

// A write text's examples are for the track kind its description last named
// before them ("drums: …", "keys: …"); a fretted track before any.
u32 writeTrackFor(const ExampleSong& song, const std::string& text, size_t at) {
    std::string before = text.substr(0, at);
    size_t drums = before.rfind("drums:"), keys = before.rfind("keys:");
    if (drums != std::string::npos && (keys == std::string::npos || drums > keys)) return song.drums;
    if (keys != std::string::npos) return song.keys;
    return song.guitar;
}

// The cells of each numbered line: (shown bar, text between the pipes).
std::vector<std::pair<int, std::string>> lineCells(const std::string& example) {
    std::vector<std::pair<int, std::string>> cells;
    size_t at = 0;
    while (at < example.size()) {
        size_t lineEnd = example.find('\n', at);
        if (lineEnd == std::string::npos) lineEnd = example.size();
        std::string line = example.substr(at, lineEnd - at);
        size_t open = line.find('|'), close = line.rfind('|');
        if (open != std::string::npos && close > open)
            cells.push_back({std::atoi(line.c_str()), line.substr(open + 1, close - open - 1)});
        at = lineEnd + 1;
    }
    return cells;
}

// Reads one example with its reader; "" when it reads whole. `notes` tells
// whether it wrote notes (a text of pedal or lyrics lines alone writes none).
std::string readsWith(ExampleSong& song, ExampleReader reader, u32 trackId, const std::string& example,
                      bool* notes) {
    int first = 0, last = 0;
    barsNamed(example, &first, &last);
    if (last < 0) first = last = 13;
    u32 from = u32(first - 1), to = u32(last - 1);
    u32 track = song.indexOf(trackId);
    char error[1024] = "";
    Array<TextEvent> events;
    events.init(nullptr);
    TextExtras extras;
    extras.init(nullptr);
    bool ok = true;
    std::string problem;
    switch (reader) {
        case kBarText:
            ok = parseBarsText(song.doc, track, 1, example.c_str(), from, to, events, error, sizeof error, &extras);
            if (ok && extras.shortCount)
                problem = "bar " + std::to_string(extras.shortBars[0]) + " is left short by " +
                          std::to_string(extras.shortBeats[0]) + " beats";
            break;
        case kDrumPattern:
            ok = drumPatternEvents(song.doc, track, example.c_str(), from, to, events, extras, error, sizeof error);
            break;
        case kStrumGrid:
            ok = strumPatternEvents(song.doc, track, example.c_str(), false, from, to, events, error, sizeof error);
            break;
        case kRiffGrid:
            ok = riffEvents(song.doc, track, example.c_str(), from, to, events, error, sizeof error);
            break;
        case kCompGrid:
            ok = compPatternEvents(song.doc, track, example.c_str(), from, to, events, error, sizeof error);
            break;
        case kPedalLines:
        case kLyricsLines: {
            Array<PedalStep> steps;
            steps.init(nullptr);
            Array<LyricSyllable> syllables;
            syllables.init(nullptr);
            for (auto& [bar, cell] : lineCells(example)) {
                std::string text = cell;
                ok = reader == kPedalLines
                         ? parsePedalLine(song.doc, u32(bar - 1), text.data(), steps, error, sizeof error)
                         : parseLyricsLine(u32(bar - 1), 1, text.data(), syllables, error, sizeof error);
                if (!ok) break;
            }
            steps.release();
            syllables.release();
            break;
        }
        case kChordChart:
        case kFromChords: {
            // A chart is read by the chords op's reader.
            std::string r = song.applies(R"([{"op":"chords","bar":13,"text":)" + quoted(example) + "}]");
            if (!r.empty()) problem = r;
            break;
        }
    }
    if (!ok) problem = error;
    *notes = events.count > 0;
    events.release();
    extras.destroy();
    return problem;
}

// The op that writes the example, on the track it is for: the field's own op
// with the example as that field. Pedal and lyrics lines alone in a write
// text go onto the notes there (merged).
std::string opFor(const ExampleSong& song, const FieldReader& r, u32 trackId, const std::string& example,
                  bool notes) {
    std::string text = quoted(example);
    if (r.reader == kChordChart) return R"({"op":"chords","bar":13,"text":)" + text + "}";
    if (r.reader == kFromChords)
        return R"({"op":"revoice","select":{"track":"t1","bars":"13-14"},"from_chords":)" + text + "}";
    int first = 0, last = 0;
    barsNamed(example, &first, &last);
    if (last < 0) first = last = 13;
    std::string track = "\"t" + std::to_string(trackLabel(song.doc, song.indexOf(trackId))) + "\"";
    std::string bars = "\"" + std::to_string(first) + (last > first ? "-" + std::to_string(last) : "") + "\"";
    std::string merge = r.reader == kBarText && !notes ? R"(,"mode":"merge")" : "";
    return R"({"op":")" + std::string(r.op) + R"(","track":)" + track + R"(,"bars":)" + bars + ",\"" + r.field +
           "\":" + text + merge + "}";
}

u32 trackFor(const ExampleSong& song, ExampleReader reader, const Served& s, size_t at) {
    switch (reader) {
        case kBarText: return writeTrackFor(song, s.text, at);
        case kDrumPattern: return song.drums;
        case kRiffGrid: return song.bass;
        case kCompGrid:
        case kPedalLines: return song.keys;
        default: return song.guitar;
    }
}

// A lyrics field's words flowing from the first bar: its last clause after
// ": " when it holds no bar line.
std::vector<Found> flowingWordsIn(const Served& s) {
    if (readerOf(s) == nullptr || readerOf(s)->reader != kLyricsLines) return {};
    size_t colon = s.text.rfind(": ");
    if (colon == std::string::npos || s.text.find('|', colon) != std::string::npos) return {};
    return {{colon + 2, s.text.substr(colon + 2)}};
}

TEST(Examples, EveryTextExampleReads) {
    ServedSet set = servedTexts();
    int checked = 0;
    for (const Served& s : set.texts) {
        std::string text = without(s.text, jsonObjectsIn(s.text));
        for (const Found& f : barLinesIn(text)) {
            const FieldReader* r = readerOf(s);
            if (!r) {
                ADD_FAILURE() << s.where() << ": the example `" << f.text
                              << "` has no reader known to this test: add its field to kFieldReaders";
                continue;
            }
            ExampleSong song;
            u32 track = trackFor(song, r->reader, s, f.at);
            bool notes = false;
            std::string problem = readsWith(song, r->reader, track, f.text, &notes);
            EXPECT_EQ(problem, "") << s.where() << ": `" << f.text << "`";
            std::string op = opFor(song, *r, track, f.text, notes);
            std::string idle = ExampleSong::notLive("[" + op + "]");
            if (idle.empty()) {
                EXPECT_EQ(song.applies("[" + op + "]"), "") << s.where() << ": " << op;
            } else {
                std::printf("not applied (the %s op is not run yet): %s\n", idle.c_str(), op.c_str());
            }
            ++checked;
        }
        for (const Found& f : flowingWordsIn(s)) {
            ExampleSong song;
            std::string op = R"({"op":"lyrics","track":"t1","bars":"13-16","text":)" + quoted(f.text) + "}";
            EXPECT_EQ(song.applies("[" + op + "]"), "") << s.where() << ": " << op;
            ++checked;
        }
    }
    // The write, drum, grid, pedal, lyrics and chart examples at least.
    EXPECT_GE(checked, 12);
}

// --- The notation words of a description -----------------------------------------------

// A mark or note word as a description lists it: the mark lists after
// "^marks:" ("pm lr ~ ac gh st; nh ph ah12 …") and the hits a drum sentence
// shows in parentheses ("joined by + (kick+hihat, hihat.open)").
struct NotationWord {
    std::string word;
    bool drums;
    bool hit;  // a note or a drum hit, not a mark
};

// Space-separated tokens, a parenthesis kept whole.
std::vector<std::string> tokensOf(const std::string& s) {
    std::vector<std::string> tokens;
    std::string t;
    int depth = 0;
    for (char c : s) {
        if (c == '(') ++depth;
        if (c == ')' && depth) --depth;
        if (c == ' ' && !depth) {
            if (!t.empty()) tokens.push_back(t);
            t.clear();
        } else {
            t += c;
        }
    }
    if (!t.empty()) tokens.push_back(t);
    return tokens;
}

// A token of a mark list rather than of the prose after it: one with a digit,
// a parenthesis or a sign in it, or a short word that is no English one.
bool markLike(const std::string& t) {
    static const char* const kProse[] = {"a", "an", "the", "to", "and", "or", "in", "on", "of", "out", "its"};
    for (const char* p : kProse)
        if (t == p) return false;
    for (char c : t)
        if (isDigit(c) || std::strchr("(~^+.", c) || (c & 0x80)) return true;
    return t.size() <= 3;
}

std::vector<NotationWord> notationWordsIn(const std::string& text) {
    std::vector<NotationWord> words;
    for (size_t at = text.find("^marks:"); at != std::string::npos; at = text.find("^marks:", at + 1)) {
        // The sentence the list belongs to, and where it ends.
        size_t sentence = 0;
        for (size_t k = at; k > 1; --k)
            if (text[k - 2] == '.' && text[k - 1] == ' ') {
                sentence = k;
                break;
            }
        size_t end = at;
        while (end + 2 < text.size() && !(text[end] == '.' && text[end + 1] == ' ' && text[end + 2] >= 'A' &&
                                           text[end + 2] <= 'Z'))
            ++end;
        bool drums = text.compare(sentence, 4, "Drum") == 0;
        if (drums) {
            size_t open = text.find("+ (", sentence);
            size_t close = open == std::string::npos ? open : text.find(')', open);
            if (open != std::string::npos && close < at) {
                std::string list = text.substr(open + 3, close - open - 3);
                for (size_t k = 0; k < list.size();) {
                    size_t comma = list.find(", ", k);
                    if (comma == std::string::npos) comma = list.size();
                    words.push_back({list.substr(k, comma - k), true, true});
                    k = comma + 2;
                }
            }
        }
        // Clauses of the list; each opens with its marks, then says what they do.
        std::string list = text.substr(at + 7, end - at - 7);
        for (char& c : list)
            if (c == ';') c = ',';
        for (size_t k = 0; k < list.size();) {
            size_t comma = list.find(", ", k);
            if (comma == std::string::npos) comma = list.size();
            for (std::string t : tokensOf(list.substr(k, comma - k))) {
                if (!markLike(t)) break;
                if (t[0] == '^') t = t.substr(1);
                bool note = t.size() > 1 && t[0] == 'x' && isDigit(t[1]);
                words.push_back({t, drums, note});
            }
            k = comma + 2;
        }
    }
    return words;
}

// A bar that uses the word, filling its meter.
std::vector<std::string> barsUsing(const NotationWord& w) {
    if (w.drums && w.hit) return {"13 | q " + w.word + " | q r | h r |"};
    if (w.drums) return {"13 | q snare^" + w.word + " | q r | h r |"};
    if (w.hit) return {"13 | q " + w.word + " | q 7.3 | h r |"};
    if (w.word.compare(0, 4, "tie(") == 0) return {"13 | h r | h 5.3^" + w.word + " |\n14 | h - | h r |"};
    return {"13 | q 5.3^" + w.word + " | q 7.3 | h r |", "13 | q (5.3 7.2)^" + w.word + " | q 7.3 | h r |"};
}

TEST(Examples, EveryNotationWordReads) {
    ServedSet set = servedTexts();
    size_t checked = 0;
    ExampleSong song;  // reading changes nothing in it
    for (const Served& s : set.texts) {
        for (const NotationWord& w : notationWordsIn(s.text)) {
            u32 track = song.indexOf(w.drums ? song.drums : song.guitar);
            std::string problems;
            bool read = false;
            for (const std::string& bar : barsUsing(w)) {
                char error[1024] = "";
                Array<TextEvent> events;
                events.init(nullptr);
                TextExtras extras;
                extras.init(nullptr);
                bool ok = parseBarsText(song.doc, track, 1, bar.c_str(), 12, 13, events, error, sizeof error, &extras);
                if (ok) ok = fretTextEvents(song.doc, track, events, error, sizeof error);
                read = read || (ok && extras.shortCount == 0);
                problems += "`" + bar + "`: " + (ok ? "short" : error) + "; ";
                events.release();
                extras.destroy();
            }
            EXPECT_TRUE(read) << s.where() << ": " << w.word << ": " << problems;
            ++checked;
        }
    }
    // read_bars names some 40 marks, notes and hits.
    EXPECT_GE(checked, 30u);
}

// Tokens with marks a text field shows outside its bar lines ("marks after a
// token: R^gh 5^ac", "C4^8vb doubles a note"), each in a bar of its reader.
TEST(Examples, EveryMarkedTokenReads) {
    ServedSet set = servedTexts();
    ExampleSong song;
    size_t checked = 0;
    for (const Served& s : set.texts) {
        const FieldReader* r = readerOf(s);
        if (!r) continue;
        std::string text = without(s.text, barLinesIn(without(s.text, jsonObjectsIn(s.text))));
        for (std::string t : tokensOf(text)) {
            while (!t.empty() && std::strchr(",.;:)", t.back())) t.pop_back();
            if (t.find('^') == std::string::npos || t[0] == '^' || t.find('(') < t.find('^')) continue;
            char error[1024] = "";
            Array<TextEvent> events;
            events.init(nullptr);
            bool ok = false;
            std::string bar;
            if (r->reader == kRiffGrid) {
                bar = "13 | " + t + " . . . |";
                ok = riffEvents(song.doc, song.indexOf(song.bass), bar.c_str(), 12, 12, events, error, sizeof error);
            } else if (r->reader == kBarText) {
                // A pitch name is a keys note; fret.string a fretted one.
                u32 track = song.indexOf(t[0] >= 'A' && t[0] <= 'G' ? song.keys : song.guitar);
                bar = "13 | q " + t + " | q r | h r |";
                ok = parseBarsText(song.doc, track, 1, bar.c_str(), 12, 12, events, error, sizeof error, nullptr);
            } else {
                ADD_FAILURE() << s.where() << ": the token `" << t << "` has no reader known to this test";
                events.release();
                continue;
            }
            EXPECT_TRUE(ok) << s.where() << ": `" << bar << "`: " << error;
            events.release();
            ++checked;
        }
    }
    // The riff's four marked degrees and the keys' doubled note at least.
    EXPECT_GE(checked, 5u);
}

// --- The words of the sound and automation fields -------------------------------------------

// How a field's description lists its example words.
enum WordList {
    kCommaList,   // the whole description: "drive, amp, compressor"
    kQuotedWords, // its quoted words and device numbers: "#2, or a kind: \"drive\""
    kTargetWords, // each clause's first word, or the list in a clause that opens with "a"
    kLastClause,  // the text after its last ": "
    kWordRuns,    // the runs of short words in its clauses: "ac mc st te fe gh ~ on any track; pm lr…"
};

// The op each listed word is tried in; %s stands for the word, %j for it as
// a JSON value (a number or a string), %t for the track it needs.
struct WordField {
    const char* op;
    const char* field;
    WordList list;
    const char* opTemplate;
};
const WordField kWordFields[] = {
    {"add_device", "device", kCommaList, R"({"op":"add_device","track":"t1","device":"%s"})"},
    {"add_device", "after", kQuotedWords, R"({"op":"add_device","track":"t1","device":"eq","after":"%s"})"},
    {"set_device", "device", kQuotedWords, R"({"op":"set_device","track":"t1","device":"%s","bypass":true})"},
    {"move_device", "after", kQuotedWords, R"({"op":"move_device","track":"t1","device":"autofilter","after":"%s"})"},
    {"set_track", "pan", kQuotedWords, R"({"op":"set_track","track":"t1","pan":"%s"})"},
    {"automate", "target", kTargetWords, R"({"op":"automate","track":"%t","target":"%s","bars":"13-16","value":%v})"},
    {"automate", "points", kLastClause, R"({"op":"automate","track":"t1","target":"volume","points":"%s"})"},
    {"velocity", "set", kWordRuns, R"({"op":"velocity","select":{"track":"t1","bars":"13"},"set":%j})"},
    {"velocity", "from", kQuotedWords,
     R"({"op":"velocity","select":{"track":"t1","bars":"13-16"},"from":%j,"to":"f"})"},
    {"velocity", "to", kQuotedWords, R"({"op":"velocity","select":{"track":"t1","bars":"13-16"},"from":"pp","to":%j})"},
    {"quantize", "grid", kWordRuns, R"({"op":"quantize","select":{"track":"t1","bars":"13"},"grid":%j})"},
    {"length", "set", kWordRuns, R"({"op":"length","select":{"track":"t1","bars":"13"},"set":%j})"},
    {"articulate", "add", kWordRuns, R"({"op":"articulate","select":{"track":"t1","bars":"13"},"add":[%j]})"},
    {"transpose", "to_key", kQuotedWords, R"({"op":"transpose","select":{"track":"t1","bars":"13"},"to_key":%j})"},
    {"double", "interval", kQuotedWords,
     R"({"op":"double","select":{"track":"t1","bars":"13"},"interval":%j,"to_track":"t2"})"},
    {"repeat_section", "section", kQuotedWords, R"({"op":"repeat_section","section":%j})"},
    {"copy_section", "at", kQuotedWords, R"({"op":"copy_section","section":"Bridge","at":%j})"},
    {"move_section", "at", kQuotedWords, R"({"op":"move_section","section":"Bridge","at":%j})"},
    {"swap_sections", "a", kQuotedWords, R"({"op":"swap_sections","a":%j,"b":"Bridge"})"},
    {"swap_sections", "b", kQuotedWords, R"({"op":"swap_sections","a":"Verse#2","b":%j})"},
    {"mute", "track", kQuotedWords, R"({"op":"mute","track":%j,"section":"Bridge"})"},
    {"mute", "section", kQuotedWords, R"({"op":"mute","track":"t1","section":%j})"},
};

std::vector<std::string> wordsListed(const std::string& d, WordList list) {
    std::vector<std::string> words;
    auto commaItems = [](const std::string& text) {
        std::vector<std::string> items;
        int depth = 0;
        std::string item;
        for (size_t k = 0; k < text.size(); ++k) {
            char c = text[k];
            if (c == '(') ++depth;
            if (c == ')' && depth) --depth;
            if (c == ',' && !depth) {
                items.push_back(item);
                item.clear();
                while (k + 1 < text.size() && text[k + 1] == ' ') ++k;
            } else {
                item += c;
            }
        }
        items.push_back(item);
        return items;
    };
    switch (list) {
        case kCommaList:
            for (const std::string& item : commaItems(d)) words.push_back(item);
            break;
        case kQuotedWords:
            for (size_t k = 0; k < d.size(); ++k) {
                if (d[k] == '"') {
                    size_t close = d.find('"', k + 1);
                    if (close == std::string::npos) break;
                    words.push_back(d.substr(k + 1, close - k - 1));
                    k = close;
                } else if (d[k] == '#' && k + 1 < d.size() && isDigit(d[k + 1]) && (k == 0 || d[k - 1] == ' ')) {
                    size_t e = k + 1;
                    while (e < d.size() && isDigit(d[e])) ++e;
                    words.push_back(d.substr(k, e - k));
                }
            }
            break;
        case kTargetWords:
            for (const std::string& item : commaItems(d)) {
                std::vector<std::string> tokens = tokensOf(item);
                if (tokens.empty()) continue;
                if (tokens[0] != "a" && tokens[0] != "an") {
                    words.push_back(tokens[0]);
                    continue;
                }
                size_t open = item.find('('), close = item.rfind(')');
                if (open == std::string::npos || close < open) continue;
                std::string inside = item.substr(open + 1, close - open - 1);
                inside = inside.substr(0, inside.find(": "));
                for (const std::string& w : commaItems(inside)) words.push_back(w);
            }
            break;
        case kLastClause: {
            size_t colon = d.rfind(": ");
            if (colon != std::string::npos) words.push_back(d.substr(colon + 2));
            break;
        }
        case kWordRuns: {
            // Clauses end at ";", ": " and ", "; each opens with its words.
            std::string clauses = d;
            for (size_t k = 0; k + 1 < clauses.size(); ++k)
                if (clauses[k] == ';' || (clauses[k] == ':' && clauses[k + 1] == ' ')) clauses[k] = ',';
            for (const std::string& clause : commaItems(clauses))
                for (std::string t : tokensOf(clause)) {
                    if (!markLike(t)) break;
                    size_t ellipsis = t.find("\xE2\x80\xA6");
                    if (ellipsis != std::string::npos) t = t.substr(0, ellipsis);
                    if (!t.empty()) words.push_back(t);
                }
            break;
        }
    }
    return words;
}

std::string filled(const char* opTemplate, const std::string& word, const std::string& track, const char* value) {
    std::string out;
    for (const char* c = opTemplate; *c; ++c) {
        size_t digits = !word.empty() && word[0] == '-' ? 1 : 0;
        bool number = word.size() > digits && word.find_first_not_of("0123456789", digits) == std::string::npos;
        if (c[0] == '%' && c[1] == 's') out += ExampleSong::jsonEscaped(word);
        else if (c[0] == '%' && c[1] == 'j') out += number ? word : quoted(word);
        else if (c[0] == '%' && c[1] == 't') out += track;
        else if (c[0] == '%' && c[1] == 'v') out += value;
        else out += *c;
        if (c[0] == '%' && (c[1] == 's' || c[1] == 'j' || c[1] == 't' || c[1] == 'v')) ++c;
    }
    return out;
}

TEST(Examples, EverySoundAndAutomationWordApplies) {
    ServedSet set = servedTexts();
    // A guitar with two drives, a delay (#2, which has a mix) and an
    // autofilter, so every device reference has something to name; t8 plays
    // the Synth, for its source's settings; sections Verse, Chorus, Verse,
    // Chorus, Bridge and Breakdown, the drums playing in the Bridge (so it has
    // something to mute). Each word's op is undone after it.
    ExampleSong song;
    std::string setup = song.applies(
        R"([{"op":"add_device","track":"t1","device":"drive"},)"
        R"({"op":"add_device","track":"t1","device":"delay"},)"
        R"({"op":"add_device","track":"t1","device":"autofilter"},)"
        R"({"op":"add_device","track":"t1","device":"drive"},)"
        R"({"op":"add_track","name":"Synth","instrument":"synth"},)"
        R"({"op":"marker","bar":1,"name":"Verse"},{"op":"marker","bar":9,"name":"Chorus"},)"
        R"({"op":"marker","bar":17,"name":"Verse"},{"op":"marker","bar":25,"name":"Chorus"},)"
        R"({"op":"marker","bar":33,"name":"Bridge"},{"op":"marker","bar":37,"name":"Breakdown"},)"
        R"({"op":"write","track":"Drums","bars":"33","text":"33 | q kick | q snare | q kick | q snare |"}])");
    ASSERT_EQ(setup, "");
    u32 synth = song.doc.tracks[song.doc.tracks.count - 1].id;
    ASSERT_EQ(setTrackSynth(song.editor, synth, true), kEditDone);
    u32 base = song.steps();
    u64 hash = song.doc.hash();
    size_t checked = 0;
    for (const WordField& field : kWordFields) {
        const Served* served = nullptr;
        for (const Served& s : set.texts)
            if (s.op == field.op && s.field == field.field) served = &s;
        ASSERT_NE(served, nullptr) << field.op << "." << field.field << " has no description any more";
        std::vector<std::string> words = wordsListed(served->text, field.list);
        EXPECT_FALSE(words.empty()) << served->where();
        if (!agentOpIsLive(field.op)) {
            std::printf("not applied (the %s op is not run yet): %zu words of %s\n", field.op, words.size(),
                        served->where().c_str());
            continue;
        }
        for (const std::string& word : words) {
            std::string track = word.compare(0, 7, "source.") == 0 ? "t8"
                                : word.compare(0, 6, "snare.") == 0 ? "t3"
                                                                    : "t1";
            // A value inside the target's range, whichever its units are.
            std::string problems;
            bool applied = false;
            for (const char* value : {"0", "50", "1000"}) {
                std::string op = filled(field.opTemplate, word, track, value);
                std::string r = song.applies("[" + op + "]");
                applied = applied || r.empty();
                problems += op + ": " + r;
                while (song.steps() > base && song.editor.undo()) {
                }
                ASSERT_EQ(song.doc.hash(), hash) << op << " is not undone";
                if (applied || std::strstr(field.opTemplate, "%v") == nullptr) break;
            }
            EXPECT_TRUE(applied) << served->where() << ": \"" << word << "\": " << problems;
            ++checked;
        }
    }
    EXPECT_GE(checked, 30u);
}

// The words of the select object's description ("pitch (\"above C5\",
// \"C4-G5\")"): each quoted word or JSON list after a member's name is a value
// of that member, and the selection reader takes it.
std::vector<std::pair<std::string, std::string>> selectMembersIn(const std::string& d) {
    std::vector<std::pair<std::string, std::string>> members;
    int depth = 0;
    size_t itemStart = 0;
    for (size_t k = 0; k <= d.size(); ++k) {
        char c = k < d.size() ? d[k] : ',';
        if (c == '(') ++depth;
        if (c == ')' && depth) --depth;
        if (c != ',' || depth) continue;
        std::string item = d.substr(itemStart, k - itemStart);
        itemStart = k + 1;
        size_t open = item.find('('), close = item.rfind(')');
        std::vector<std::string> tokens = tokensOf(item.substr(0, open));
        if (open == std::string::npos || close < open || tokens.empty()) continue;
        std::string key = tokens.back(), inside = item.substr(open + 1, close - open - 1);
        for (size_t at = 0; at < inside.size(); ++at) {
            if (inside[at] == '"') {
                size_t end = inside.find('"', at + 1);
                if (end == std::string::npos) break;
                members.push_back({key, inside.substr(at, end - at + 1)});
                at = end;
            } else if (inside[at] == '[') {
                size_t end = inside.find(']', at);
                if (end == std::string::npos) break;
                members.push_back({key, inside.substr(at, end - at + 1)});
                at = end;
            }
        }
    }
    return members;
}

TEST(Examples, EverySelectWordReads) {
    ServedSet set = servedTexts();
    ExampleSong song;
    size_t checked = 0;
    std::string first;
    for (const Served& s : set.texts) {
        if (s.field != "select") continue;
        // One text wherever it is served, with its quotes as plain quotes.
        if (first.empty()) first = s.text;
        EXPECT_EQ(s.text, first) << s.where();
        EXPECT_EQ(s.text.find('\\'), std::string::npos) << s.where();
        for (const auto& [key, value] : selectMembersIn(s.text)) {
            std::string json = "{" + quoted(key) + ":" + value + "}";
            Arena arena;
            arena.init(nullptr, 4096);
            JsonValue* select = jsonParse(json.data(), json.size(), &arena);
            EXPECT_NE(select, nullptr) << s.where() << ": " << json;
            Array<PickedNote> picked;
            picked.init(nullptr);
            char note[kSelectNoteBytes] = "", error[1024] = "";
            bool ok = select && agentSelectNotes(song.editor, song.aliases, select, false, picked, nullptr, note,
                                                 sizeof note, error, sizeof error);
            EXPECT_TRUE(ok) << s.where() << ": " << json << ": " << error;
            picked.release();
            arena.destroy();
            ++checked;
        }
    }
    // Some ten members' words, in every op that takes a select.
    EXPECT_GE(checked, 10u);
}

// A Synth track's sound graph is built on its first need: its Source's
// settings are automated before that, and a target that still doesn't read
// leaves no graph behind.
TEST(Examples, SourceSettingsAutomateBeforeTheGraphIsBuilt) {
    SmallSong song;
    ASSERT_EQ(song.run(R"([{"op":"add_track","name":"Synth","instrument":"synth"}])").find("refused"),
              std::string::npos);
    u32 synth = song.doc.tracks[song.doc.tracks.count - 1].id;
    ASSERT_EQ(setTrackSynth(song.editor, synth, true), kEditDone);
    ASSERT_EQ(channelSource(song.doc, synth), nullptr);
    u64 before = song.doc.hash();
    std::string r = song.run(R"([{"op":"automate","track":"t4","target":"source.nonsense","bars":"1","value":10}])");
    EXPECT_NE(r.find("refused"), std::string::npos) << r;
    EXPECT_EQ(song.doc.hash(), before);
    EXPECT_EQ(channelSource(song.doc, synth), nullptr);
    r = song.run(R"([{"op":"automate","track":"t4","target":"source.cutoff","bars":"1","value":1000}])");
    EXPECT_EQ(song.report.applied, 1u) << r;
    EXPECT_NE(channelSource(song.doc, synth), nullptr);
}

// --- Checking the JSON examples ------------------------------------------------------

struct JsonCheck {
    std::string where;
    std::string schema;
    std::string instance;
};

// The word just before position `at` ("measure" in "measure {…}").
std::string wordBefore(const std::string& s, size_t at) {
    size_t end = at;
    while (end > 0 && s[end - 1] == ' ') --end;
    size_t begin = end;
    while (begin > 0 && (isWordChar(s[begin - 1]) && s[begin - 1] != '.')) --begin;
    return s.substr(begin, end - begin);
}

// Writes the checks to a file and runs the validator over them; gives its
// complaints, one a line, or "" when every instance is valid.
std::string validate(const std::vector<JsonCheck>& checks, const std::string& python) {
    Array<char> out;
    out.init(nullptr);
    textAdd(out, "[");
    for (size_t i = 0; i < checks.size(); ++i) {
        textAdd(out, i ? ",\n{\"where\":" : "\n{\"where\":");
        jsonQuote(out, checks[i].where.c_str());
        textAdd(out, ",\"schema\":");
        textAdd(out, checks[i].schema.c_str());
        textAdd(out, ",\"instance\":");
        textAdd(out, checks[i].instance.c_str());
        textAdd(out, "}");
    }
    textAdd(out, "]\n");
    char path[] = "/tmp/kivo-examples-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "no temporary file";
    FILE* file = fdopen(fd, "w");
    std::fwrite(out.items, 1, out.count, file);
    std::fclose(file);
    out.release();
    std::string script = std::string(path) + ".py";
    FILE* py = std::fopen(script.c_str(), "w");
    const char kScript[] =
        "import json, sys, jsonschema\n"
        "for c in json.load(open(sys.argv[1])):\n"
        "    v = jsonschema.Draft202012Validator(c['schema'])\n"
        "    for e in v.iter_errors(c['instance']):\n"
        "        print(c['where'] + ': ' + json.dumps(c['instance']) + ': ' + e.message[:300])\n";
    std::fwrite(kScript, 1, sizeof kScript - 1, py);
    std::fclose(py);
    std::string complaints;
    FILE* pipe = popen((python + " " + script + " " + path + " 2>&1").c_str(), "r");
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe)) complaints += line;
    if (pipe) pclose(pipe);
    std::remove(path);
    std::remove(script.c_str());
    return complaints;
}

TEST(Examples, EveryJsonExampleIsValidAndApplies) {
    ServedSet set = servedTexts();
    // Debian's validator lives beside the system interpreter, which another
    // python3 earlier on the PATH would not see.
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    bool validator = std::system((python + " -c 'import jsonschema' 2>/dev/null").c_str()) == 0;
    std::vector<JsonCheck> checks;
    std::vector<std::string> unchecked;
    Arena arena;
    arena.init(nullptr, 4096);
    for (const Served& s : set.texts) {
        for (const Found& f : jsonObjectsIn(s.text)) {
            JsonValue* value = jsonParse(f.text.data(), f.text.size(), &arena);
            ASSERT_NE(value, nullptr);
            std::string where = s.where() + ": " + f.text;
            std::string before = wordBefore(s.text, f.at);
            if (JsonValue* op = value->get("op")) {
                // An edit op: its own schema, then applied to the song.
                const char* schema = op->kind == kJsonString ? agentOpSchema(op->string) : nullptr;
                EXPECT_NE(schema, nullptr) << where << ": no such op";
                if (!schema) continue;
                checks.push_back({where, schema, f.text});
                if (!ExampleSong::notLive("[" + f.text + "]").empty()) {
                    unchecked.push_back(where + " (its op is not run yet)");
                    continue;
                }
                ExampleSong song;
                EXPECT_EQ(song.applies("[" + f.text + "]"), "") << where;
            } else if (!s.field.empty()) {
                // A field's value.
                checks.push_back({where, s.schema, f.text});
            } else if (set.schemaOf(before)) {
                // Another tool's input ("measure {…}").
                checks.push_back({where, *set.schemaOf(before), f.text});
            } else if (!before.empty() && before != "or" && before != "then" && before != "and") {
                // A tool this build does not serve (a compose tool).
                unchecked.push_back(where + " (" + before + " is not served here)");
            } else {
                // The tool's own input; an edit's ops are applied.
                checks.push_back({where, *set.schemaOf(s.tool), f.text});
                JsonValue* ops = s.tool == "edit" ? value->get("ops") : nullptr;
                std::string list = ops ? std::string(ops->source, ops->sourceLength) : "";
                if (ops && !ExampleSong::notLive(list).empty()) {
                    unchecked.push_back(where + " (an op not run yet)");
                } else if (ops) {
                    ExampleSong song;
                    EXPECT_EQ(song.applies(list), "") << where;
                }
            }
        }
    }
    arena.destroy();
    for (const std::string& u : unchecked) std::printf("not checked: %s\n", u.c_str());
    EXPECT_GE(checks.size(), 20u);
    if (!validator) GTEST_SKIP() << "python3-jsonschema missing: the JSON examples were applied but not validated";
    EXPECT_EQ(validate(checks, python), "");
}

// Every tool step of the worked examples against its tool's input schema:
// the assistant's own tools as tools/list serves them, the compose tools as
// their table describes them (song_recipe's too, which is served once
// compose_song is), each edit op against its op's schema. A step for a tool
// this build does not run yet is printed as not checked.
TEST(Examples, EveryCookbookStepFitsItsToolsSchema) {
    ServedSet set = servedTexts();
    Arena arena;
    arena.init(nullptr, 64 * 1024);
    Array<char> out;
    out.init(nullptr);
    composeToolSchemas(&out);
    JsonValue* compose = jsonParse(out.items, out.count - 1, &arena);
    ASSERT_NE(compose, nullptr);
    for (JsonValue* row = compose->child; row; row = row->next) {
        std::string name = row->str("name", "");
        JsonValue* schema = row->get("input_schema");
        if (!set.schemaOf(name) && (composeToolBuilt(name.c_str()) || name == "song_recipe"))
            set.toolSchemas.push_back({name, std::string(schema->source, schema->sourceLength)});
    }
    out.release();
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    bool validator = std::system((python + " -c 'import jsonschema' 2>/dev/null").c_str()) == 0;
    std::vector<JsonCheck> checks;
    std::vector<std::string> unchecked;
    JsonValue* root = jsonParse(kCookbook, std::strlen(kCookbook), &arena);
    ASSERT_NE(root, nullptr);
    for (JsonValue* e = root->get("examples")->child; e; e = e->next) {
        u32 n = 0;
        for (JsonValue* step = e->get("steps")->child; step; step = step->next) {
            JsonValue* input = step->get("input");
            if (!input) continue;
            std::string tool = step->str("tool", "");
            std::string where = std::string("cookbook ") + e->str("id", "") + " step " + std::to_string(++n) + " " + tool;
            const std::string* schema = set.schemaOf(tool);
            if (!schema) {
                unchecked.push_back(where + " (not run here yet)");
                continue;
            }
            checks.push_back({where, *schema, std::string(input->source, input->sourceLength)});
            JsonValue* ops = tool == "edit" ? input->get("ops") : nullptr;
            for (JsonValue* op = ops ? ops->child : nullptr; op; op = op->next) {
                const char* opSchema = agentOpSchema(op->str("op", ""));
                EXPECT_NE(opSchema, nullptr) << where << ": no op " << op->str("op", "");
                if (opSchema) checks.push_back({where + " op " + op->str("op", ""), opSchema, std::string(op->source, op->sourceLength)});
            }
        }
    }
    arena.destroy();
    for (const std::string& u : unchecked) std::printf("not checked: %s\n", u.c_str());
    EXPECT_GE(checks.size(), 80u);
    if (!validator) GTEST_SKIP() << "python3-jsonschema missing: the cookbook's steps were not validated";
    EXPECT_EQ(validate(checks, python), "");
}

// The finders themselves: what counts as an example in a served text.
TEST(Examples, FindersCutExamplesFromProse) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"bars (13 | e 5.6 | q r |), as read", {"13 | e 5.6 | q r |"}},
        {"a: 15 | h r |\n16 | q - |; drums: 13 | s kick |", {"15 | h r |\n16 | q - |", "13 | s kick |"}},
        {"Example: 13-16 hh | +.+. |\n13 kick | o... | o.o. |", {"13-16 hh | +.+. |\n13 kick | o... | o.o. |"}},
        {"13 | down@1 up@4.5 | (down, up, change: lifted; @ a beat); 14 | - | takes it off",
         {"13 | down@1 up@4.5 |", "14 | - |"}},
        {"come back: 13 pedal | down@1 |, 13 lyrics | Get- up | (lyrics2 a verse)",
         {"13 pedal | down@1 |", "13 lyrics | Get- up |"}},
        {"bar): | Am7 . D7 . | % |, a box; chart (\"| Em . | C . |\")", {"| Am7 . D7 . | % |", "| Em . | C . |"}},
        {"Several |…| on a line, 16 sixteenths, 12 or 24 triplets): . nothing", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const Found& f : barLinesIn(c.text)) got.push_back(f.text);
        EXPECT_EQ(got, c.lines) << c.text;
    }
    std::vector<Found> json = jsonObjectsIn(R"(Example: {} or {"a":{"b":"}"}}, then x {not json} {"c":1)");
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0].text, "{}");
    EXPECT_EQ(json[1].text, R"({"a":{"b":"}"}})");
}

}  // namespace
}  // namespace vx::test
