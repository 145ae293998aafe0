// Tool calls come from the AI app: any tool name, any argument text. The input
// bytes choose tool names (built-in, unknown, odd bytes), argument objects
// (the tools' own fields and others, op lists for edit, raw non-JSON) and the
// turns they run in, on a small song with its AgentSong; now and then a
// proposal is accepted, by bars or whole, or rejected. Nothing may crash or
// leak, every answer is valid UTF-8, and a call answered as an error leaves the
// song's hash as it was. Taking every step back gives the song it started
// from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/ops/OpSchemas.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "tests/agent/SmallSong.h"

namespace {

// Aborts rather than using assert, so a broken rule stops the fuzzer in builds with NDEBUG too.
void check(bool ok) {
    if (!ok) std::abort();
}

// Turns the input into decisions, read in order at one byte each. The same bytes therefore replay
// the same calls, and inserting a pick anywhere changes the meaning of every byte after it.
struct Choices {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    // Past the end this keeps giving 0, so an input that stops in the middle of a call still
    // finishes it: the loop counts below come out as 0 and addValue takes its plain number case.
    uint32_t next() { return at < size ? data[at++] : 0; }
    // The byte modulo n: 23 with n = 5 gives 3. With n = 0 nothing is read, which also keeps the
    // division defined.
    uint32_t pick(uint32_t n) { return n ? next() % n : 0; }
};

// "edit" stands here three times in 20, so it comes up more often than the other tools. "nope" and
// "EDIT" exercise the answer to a name that isn't known.
const char* const kToolNames[] = {"read_song", "read_bars",  "read_selection", "read_chords",   "read_sound",
                                  "read_mix",  "find_commands", "edit",       "describe_ops", "show_alternative",
                                  "play_layer", "ask_person", "offer",       "thread_summary", "cookbook",
                                  "edit",      "edit",        "nope",        "",             "EDIT"};
const char* const kFields[] = {"ops",   "title", "mode",       "alternative", "bars",  "tracks",   "ids",
                               "track", "query", "layer",      "command_id",  "label", "why",      "question",
                               "choices", "text", "job",       "op"};
// Includes near misses of list and range forms ("2-", "["), bytes that aren't UTF-8 (\xFF\xFE) and
// a valid three-byte character.
const char* const kStrings[] = {"apply", "propose", "A", "B", "c", "Busy", "  Slow  ", "1", "1-2", "2-", "0",
                                "1,2,3", "x", "t1", "t2", "Guitar", "Bass", "#1", "#2", "#3", "#4", "all", "1",
                                "file.export-audio", "app.quit", "tempo", "velocity", "[{\"op\":\"tempo\",\"bar\":1}]",
                                "[", "", "\xFF\xFE", "\xE2\x80\x99", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"};
// Negatives, a fraction and sizes no integer type holds test the conversions; 9.2e18 lies just
// below the top of a signed 64-bit integer.
const double kNumbers[] = {0, 1, 2, 3, 4, 12, 60, 120, 127, 400, -1, 0.5, 1e300, -1e300, 9.2e18, 100001};

void addString(Choices& in, std::string& out) {
    vx::Array<char> text;
    text.init(nullptr);
    if (in.pick(5) == 0) {
        std::string raw;
        // Setting the low bit rules out a zero byte, which would cut the text short at c_str().
        for (uint32_t n = in.pick(6); n > 0; --n) raw.push_back(char(in.next() | 1));
        vx::jsonQuote(text, raw.c_str());
    } else {
        vx::jsonQuote(text, kStrings[in.pick(sizeof kStrings / sizeof kStrings[0])]);
    }
    out.append(text.items, text.count);
    text.release();
}

void addValue(Choices& in, std::string& out, int depth) {
    // Arrays and objects are cases 5 and 6, out of reach once depth passes 1. That bounds the
    // recursion: a value started at depth 0 holds at most two levels of nesting.
    switch (in.pick(depth > 1 ? 5 : 7)) {
        case 0:
        case 1: {
            char number[64];
            std::snprintf(number, sizeof number, "%.17g", kNumbers[in.pick(sizeof kNumbers / sizeof kNumbers[0])]);
            out += number;
            break;
        }
        case 2: addString(in, out); break;
        case 3: out += in.pick(2) ? "true" : "false"; break;
        case 4: out += "null"; break;
        case 5:
            out += "[";
            for (uint32_t n = in.pick(4); n > 0; --n) {
                addValue(in, out, depth + 1);
                if (n > 1) out += ",";
            }
            out += "]";
            break;
        default:
            out += "{\"n\":";
            addValue(in, out, depth + 1);
            out += "}";
            break;
    }
}

// An op with mostly its own fields, so that many reach their handlers.
void addOp(Choices& in, std::string& out) {
    const vx::OpSchema& op = vx::kOps[in.pick(vx::kOpCount)];
    out += "{\"op\":\"";
    out += op.name;
    out += "\"";
    vx::Arena arena;
    arena.init(nullptr, 8192);
    vx::JsonValue* schema = vx::jsonParse(op.schema, std::strlen(op.schema), &arena);
    vx::JsonValue* properties = schema ? schema->get("properties") : nullptr;
    uint32_t count = properties ? properties->count : 0;
    // Picks up to three properties from the op's schema. A schema that gives none leaves count at
    // 0, and the op is written with its name alone. The same property can be picked twice, which
    // makes a repeated key.
    for (uint32_t n = in.pick(4); n > 0 && count; --n) {
        vx::JsonValue* p = properties->child;
        for (uint32_t k = in.pick(count); k > 0 && p->next; --k) p = p->next;
        // The name is already written above, so a second "op" would compete with it.
        if (std::strcmp(p->key, "op") == 0) continue;
        out += ",\"";
        out += p->key;
        out += "\":";
        addValue(in, out, 1);
    }
    // The parsed keys belong to the arena, so it goes only after the last one is copied into out.
    arena.destroy();
    out += "}";
}

std::string makeArgs(Choices& in, bool edit) {
    uint32_t kind = in.pick(12);
    if (kind == 0) {
        // One kind in 12 is raw bytes instead of an object. They may include zero, where the
        // tool's C string then ends.
        std::string raw;
        for (uint32_t n = in.pick(12); n > 0; --n) raw.push_back(char(in.next()));
        return raw;
    }
    std::string out = "{";
    bool first = true;
    // Kinds 3 to 11 give edit its op list; 1 and 2 leave it out, so a call without one is tried as
    // well. The loop below may still add an "ops" field of any value.
    if (edit && kind > 2) {
        out += "\"ops\":[";
        for (uint32_t n = in.pick(4); n > 0; --n) {
            addOp(in, out);
            if (n > 1) out += ",";
        }
        out += "]";
        first = false;
    }
    for (uint32_t n = in.pick(4); n > 0; --n) {
        if (!first) out += ",";
        first = false;
        out += "\"";
        out += kFields[in.pick(sizeof kFields / sizeof kFields[0])];
        out += "\":";
        addValue(in, out, 0);
    }
    return out + "}";
}

// Every byte belongs to a well-formed UTF-8 sequence.
bool validUtf8(const char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint8_t c = uint8_t(s[i]);
        // The lead byte's top bits give the length: 0xE2 >> 4 is 14, so three bytes. A stray
        // continuation byte or 0xFF gives 0, which must be refused, since i would otherwise never
        // advance.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        for (size_t k = 1; k < len; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Choices in{data, size};
    // The song is built once and shared by all runs, as is its starting hash. Each run must
    // therefore hand it back unchanged, which the undo loop at the end does and checks.
    static vx::test::SmallSong song;
    static const vx::u64 start = song.doc.hash();
    vx::AgentSong agent;
    agent.init(&song.doc, &song.editor, nullptr, nullptr);
    agent.save = nullptr;  // no checkpoints: no host keeps versions here
    agent.turn = vx::agentNewTurn(agent);
    // Looks up the song's first four aliases in a fixed order before any call, so the agent's own
    // aliases start alike in each run.
    for (vx::u32 i = 1; i <= 4; ++i) agent.aliases.aliasOf(song.aliases.lookup(i));
    for (uint32_t calls = 0; calls < 8 && in.more(); ++calls) {
        uint32_t what = in.pick(16);
        if (what == 0) {
            agent.turn = in.pick(3) ? vx::agentNewTurn(agent) : 0;
            continue;
        }
        // With no proposal to decide on, this falls through and makes a tool call instead.
        if (what == 1 && agent.proposals.count) {
            vx::Proposal* p = agent.proposals[in.pick(agent.proposals.count)];
            uint32_t how = in.pick(3);
            if (how == 0) vx::agentReject(agent, p->id);
            else if (how == 1) vx::agentAccept(agent, p->id, -1, -1);
            else vx::agentAccept(agent, p->id, int(in.pick(6)), int(in.pick(6)));
            continue;
        }
        const char* tool = kToolNames[in.pick(sizeof kToolNames / sizeof kToolNames[0])];
        std::string args = makeArgs(in, std::strcmp(tool, "edit") == 0);
        vx::u64 before = song.doc.hash();
        vx::AgentToolOutcome out = vx::runAgentTool(agent, tool, args.c_str());
        // Whatever the outcome, the call must close each history step and nesting level it opened;
        // one left open would swallow the edits of the next call.
        check(song.editor.history.depth == 0);
        check(agent.depth == 0);
        check(validUtf8(agent.answer.items, agent.answer.count));
        // Errors can come after some ops of a list have run, so this holds only if their changes
        // are taken back.
        if (out.error) check(song.doc.hash() == before);
        if (out.applied) check(out.proposal == 0);
    }
    agent.destroy();
    while (song.steps() > 0) check(song.editor.undo());
    check(song.doc.hash() == start);
    // Drops what the undos leave in the history, so the next run on this shared song doesn't
    // inherit it.
    song.editor.history.clear();
    return 0;
}
