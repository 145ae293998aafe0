// Running compose tools in tests: an empty song or the small op-test song, a
// call through the frame, and the parsed answer.
#pragma once

#include <cstring>
#include <string>

#include "core/agent/compose/Compose.h"
#include "core/agent/ops/Revoice.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"

namespace vx::test {

inline bool noSoundsHere(void*, const char*) { return false; }
inline const ComposeDevice kTestDevice = {noSoundsHere, nullptr};

struct ToolAnswer {
    std::string text;
    bool ok = false;
    Arena arena{};
    JsonValue* json = nullptr;
    ToolAnswer() { arena.init(nullptr, 4096); }
    ~ToolAnswer() { arena.destroy(); }
    ToolAnswer(const ToolAnswer&) = delete;
    ToolAnswer& operator=(const ToolAnswer&) = delete;
    JsonValue* get(const char* key) { return compose::member(json, key); }
    std::string error(u32 i = 0) { return item("errors", i); }
    std::string note(u32 i = 0) { return item("notes", i); }
    std::string item(const char* key, u32 i) {
        JsonValue* e = get(key);
        u32 n = 0;
        for (JsonValue* v = e ? e->child : nullptr; v; v = v->next, ++n)
            if (n == i && v->kind == kJsonString) return v->string;
        return "(none)";
    }
    bool hasNote(const std::string& text) {
        for (JsonValue* v = get("notes") ? get("notes")->child : nullptr; v; v = v->next)
            if (text == v->string) return true;
        return false;
    }
};

inline void callTool(Editor& editor, const char* tool, const std::string& args, ToolAnswer& a) {
    Array<char> out;
    out.init(nullptr);
    a.ok = composeTool(editor, kTestDevice, tool, args.data(), args.size(), &out);
    a.text = out.items ? std::string(out.items) : "";
    a.json = jsonParse(a.text.data(), a.text.size(), &a.arena);
    out.release();
}

// Whether compose_song found its written parts inside their instruments and
// playable where written: "parts_checked" true, or false for clashes alone,
// which it lists under "clashes" as check flags them, with no note of a part
// out of its range.
inline bool partsFit(ToolAnswer& a) {
    JsonValue* checked = a.get("parts_checked");
    if (!checked || checked->kind != kJsonBoolean) return false;
    if (checked->boolean) return true;
    JsonValue* clashes = a.get("clashes");
    if (!clashes || !clashes->count) return false;
    for (JsonValue* v = a.get("notes") ? a.get("notes")->child : nullptr; v; v = v->next)
        if (std::strstr(v->string, "out of its range") || std::strstr(v->string, "can't be played where")) return false;
    return true;
}

// The chord sounding at the start of a bar as the Smart band reads the song's
// chords; empty when none.
inline std::string chordAtBar(const Document& doc, u32 bar) {
    Array<SongChord> chords;
    chords.init(nullptr);
    smartChords(doc, &chords);
    char name[24];
    chordNear(chords, doc.meter.barStart(bar), name);
    chords.release();
    return name;
}

// An empty song: one tempo (120), 4/4, no tracks.
struct EmptySong {
    Document doc{};
    Editor editor{};
    EmptySong() {
        doc.init(nullptr);
        editor.init(&doc);
    }
    ~EmptySong() {
        editor.destroy();
        doc.destroy();
    }
    EmptySong(const EmptySong&) = delete;
    EmptySong& operator=(const EmptySong&) = delete;
};

}  // namespace vx::test
