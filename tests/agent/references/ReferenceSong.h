// What the reference tests share: a song with extras and its assistant
// state, and a small MIDI tune to keep with it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/references/References.h"
#include "core/model/Document.h"
#include "tests/support/SmfWriter.h"

namespace vx::test {

// Four quarter notes C4 D4 E4 F#4 at 480 ticks a quarter.
inline std::string smallTune() {
    std::vector<SmfEvent> events;
    for (unsigned i = 0; i < 4; ++i) {
        char pitch = char(60 + 2 * i);
        events.push_back({i * 480, 1, std::string{char(0x90), pitch, char(100)}});
        events.push_back({i * 480 + 400, 0, std::string{char(0x80), pitch, char(0)}});
    }
    return smfFormat0(events, 480);
}

struct ReferenceSong {
    Document doc;
    ProjectExtras extras;
    AgentSong agent{};
    ReferenceSong() {
        doc.init(nullptr);
        extras.init(nullptr);
        agent.init(&doc, nullptr, nullptr, &extras);
    }
    ~ReferenceSong() {
        agent.destroy();
        extras.destroy();
        doc.destroy();
    }
    // Kept as a voice to hear, with the meter given.
    ReferenceEntry add(const char* name, const std::string& bytes, u8 numerator = 0, u8 denominator = 0) {
        ReferenceEntry entry{};
        char error[600];
        EXPECT_TRUE(referenceAdd(&extras, name, bytes.data(), bytes.size(), kHearVoice, numerator, denominator, 0, 1,
                                 &entry, error, sizeof error, nullptr))
            << error;
        return entry;
    }
    // The listed reference of that id or name.
    ReferenceEntry listed(const char* what) {
        ReferenceEntry found{};
        char error[600];
        EXPECT_TRUE(referenceFind(extras, what, &found, error, sizeof error)) << error;
        return found;
    }
};

}  // namespace vx::test
