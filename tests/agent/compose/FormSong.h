// The compose tests' song with a form: Verse, Chorus, Verse, Chorus, Outro of
// four bars each in E minor with a chord a bar, made with set_form and
// set_chords; calls through the frame and a look at its Smart parts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/agent/compose/Compose.h"
#include "core/io/Json.h"
#include "tests/agent/compose/ComposeSong.h"

namespace vx::test {

// Verse, Chorus, Verse, Chorus, Outro of four bars each, in E minor with a
// chord a bar.
struct FormSong : EmptySong {
    explicit FormSong(bool form = true) {
        if (!form) return;
        ToolAnswer a;
        callTool(editor, "set_form",
                       R"({"key": "Em", "sections": [{"name": "Verse", "bars": 4}, {"name": "Chorus", "bars": 4},)"
                       R"( {"name": "Verse", "bars": 4}, {"name": "Chorus", "bars": 4}, {"name": "Outro", "bars": 4}]})",
                       a);
        EXPECT_TRUE(a.ok) << a.text;
        ToolAnswer c;
        callTool(editor, "set_chords", R"({"sections": {"all": "| Em | C | G | D |"}})", c);
        EXPECT_TRUE(c.ok) << c.text;
        editor.history.clear();
    }
    std::string call(const char* tool, const std::string& args, bool* ok = nullptr) {
        ToolAnswer a;
        callTool(editor, tool, args, a);
        if (ok) *ok = a.ok;
        return a.text;
    }
    std::vector<SmartPart> parts(u32 trackId) const {
        std::vector<SmartPart> out;
        for (const SmartPart& p : doc.smartParts)
            if (p.track == trackId) out.push_back(p);
        return out;
    }
    const Track* named(const char* name) const {
        for (const Track& t : doc.tracks)
            if (std::strcmp(t.name, name) == 0) return &t;
        return nullptr;
    }
};

inline std::string errorOf(const std::string& text) {
    Arena arena;
    arena.init(nullptr, 4096);
    JsonValue* v = jsonParse(text.data(), text.size(), &arena);
    JsonValue* e = compose::member(v, "errors");
    std::string out = e && e->child ? e->child->string : "";
    arena.destroy();
    return out;
}

}  // namespace vx::test
