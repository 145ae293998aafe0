// A small song for the op tests: a guitar (six strings), a piano and a drum
// kit, each with one voice and one clip, a few notes named #1 to #4, and an
// empty history. run() applies an op list and gives the report text.
#pragma once

#include <cstring>
#include <string>

#include "core/agent/text/AgentText.h"
#include "core/agent/ops/OpEngine.h"
#include "core/base/Arena.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx::test {

constexpr i64 kBarTicks = 3840;

// Applies `json` (an op list) to the editor with `report` made fresh, and
// gives the answer text.
inline std::string runOps(Editor& editor, AliasTable& aliases, OpsReport& report, const std::string& json) {
    report.destroy();
    report.init(nullptr);
    Arena arena;
    arena.init(nullptr, 4096);
    JsonValue* ops = jsonParse(json.data(), json.size(), &arena);
    Array<char> text;
    text.init(nullptr);
    applyOps(editor, aliases, ops, report, text);
    std::string out(text.items ? text.items : "", text.count);
    text.release();
    arena.destroy();
    return out;
}

struct SmallSong {
    Document doc{};
    Editor editor{};
    AliasTable aliases{};
    u32 guitar = 0, keys = 0, drums = 0;
    u32 guitarVoice = 0, keysVoice = 0, drumVoice = 0;
    u32 guitarInst = 0, keysInst = 0, drumInst = 0;
    u32 guitarContent = 0, keysContent = 0, drumContent = 0;
    Handle g0{}, g1{}, k0{}, d0{};
    OpsReport report{};

    SmallSong() {
        doc.init(nullptr);
        editor.init(&doc);
        aliases.init(nullptr);
        report.init(nullptr);
        addTrack(editor, "Guitar", 0, &guitar);
        addKeysTrack(editor, "Piano", 0, 36, 96, &keys);
        addDrumTrack(editor, "Drums", 0, &drums);
        guitarVoice = trackVoice(doc, guitar, 0);
        keysVoice = trackVoice(doc, keys, 0);
        drumVoice = trackVoice(doc, drums, 0);
        addClip(editor, guitarVoice, 0, 4 * kBarTicks, &guitarInst);
        addClip(editor, keysVoice, 0, 2 * kBarTicks, &keysInst);
        addClip(editor, drumVoice, 0, kBarTicks, &drumInst);
        guitarContent = doc.instance(guitarInst)->contentId;
        keysContent = doc.instance(keysInst)->contentId;
        drumContent = doc.instance(drumInst)->contentId;
        addNote(editor, guitarContent, 0, 960, 2, 5, 100, &g0);
        addNote(editor, guitarContent, 960, 960, 1, 3, 90, &g1);
        addKeyNote(editor, keysContent, 0, 960, 60, 100, &k0);
        addNote(editor, drumContent, 0, 480, 0, 0, 100, &d0);
        aliases.aliasOf(g0);
        aliases.aliasOf(g1);
        aliases.aliasOf(k0);
        aliases.aliasOf(d0);
        editor.history.clear();
    }
    ~SmallSong() {
        report.destroy();
        aliases.destroy();
        editor.destroy();
        doc.destroy();
    }
    SmallSong(const SmallSong&) = delete;
    SmallSong& operator=(const SmallSong&) = delete;

    // Applies `json` (an op list) with a fresh report and gives the text.
    std::string run(const std::string& json) { return runOps(editor, aliases, report, json); }
    u32 steps() const { return editor.history.undoStack.count; }
};

}  // namespace vx::test
