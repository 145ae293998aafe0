// Grid lines and select objects come from the AI app. The first byte picks a
// grid op and its track, or a shape op; the rest is the grid's pattern or the
// op's select object (JSON) on a small song with chords. Nothing may crash or
// leak, a refused op must leave the song's hash as it was, and taking the
// applied op back must give the song it started from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/agent/ops/Selection.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "tests/agent/SmallSong.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct OpChoice {
    const char* op;
    const char* fields;  // the op's own members, each beginning ","; a grid op's text follows as its pattern
    bool grid;
};
const OpChoice kChoices[] = {
    {"strum", ",\"track\":\"t1\",\"bars\":\"1-8\"", true},
    {"strum", ",\"track\":\"t1\",\"bars\":\"1-8\",\"voicing\":\"power\"", true},
    {"comp", ",\"track\":\"t2\",\"bars\":\"1-8\"", true},
    {"riff", ",\"track\":\"t2\",\"bars\":\"1-8\"", true},
    {"riff", ",\"track\":\"t1\",\"bars\":\"1-8\",\"mode\":\"merge\"", true},
    {"velocity", ",\"from\":\"pp\",\"to\":\"f\",\"accent\":\"bar_peaks\"", false},
    {"quantize", ",\"grid\":\"e/3\",\"strength\":60", false},
    {"humanize", ",\"seed\":5", false},
    {"length", ",\"legato\":80", false},
    {"articulate", ",\"add\":[\"st\"],\"remove\":[\"ac\"]", false},
    {"slur", ",\"each\":\"bar\"", false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const OpChoice& choice = kChoices[data[0] % (sizeof kChoices / sizeof kChoices[0])];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    vx::test::SmallSong song;
    song.run(R"([{"op":"chords","bar":1,"text":"| E | Am7 | C/G | Dsus4 | F#m7b5 | Bb | G7 | E |"}])");
    song.editor.history.clear();
    vx::Arena arena;
    arena.init(nullptr, 4096);
    vx::Array<char> ops;
    ops.init(nullptr);
    vx::textAddf(ops, "[{\"op\":\"%s\"%s,", choice.op, choice.fields);
    if (choice.grid) {
        vx::textAdd(ops, "\"pattern\":");
        vx::jsonQuote(ops, text.c_str());
    } else {
        // The select object as sent; text that is no JSON goes in as a string.
        vx::JsonValue* select = vx::jsonParse(text.data(), text.size(), &arena);
        vx::textAdd(ops, "\"select\":");
        if (select)
            vx::jsonValueText(ops, select);
        else
            vx::jsonQuote(ops, text.c_str());
        // The selection alone, without making anything the track's own.
        vx::Array<vx::PickedNote> picked;
        picked.init(nullptr);
        char note[vx::kSelectNoteBytes], error[1024];
        vx::u64 before = song.doc.hash();
        vx::agentSelectNotes(song.editor, song.aliases, select, false, picked, nullptr, note, sizeof note, error,
                             sizeof error);
        check(song.doc.hash() == before);
        picked.release();
    }
    vx::textAdd(ops, "}]");
    vx::u64 before = song.doc.hash();
    song.run(std::string(ops.items, ops.count));
    ops.release();
    arena.destroy();
    if (song.report.applied == 0) check(song.doc.hash() == before);
    while (song.steps() > 0) check(song.editor.undo());
    check(song.doc.hash() == before);
    return 0;
}
