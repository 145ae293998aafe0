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
#include "tests/support/TestSupport.h"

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

// The score files of the shared corpora (MusicXML and Guitar Pro), sorted,
// then, when asked, the MIDI files the score-import tests install; empty when
// neither is here.
inline std::vector<std::string> referenceCorpus(bool installedMidi) {
    std::string root = testdataDir();
    std::string output;
    if (!root.empty())
        runCommand("find '" + root + "/scores' -type f \\( -iname '*.xml' -o -iname '*.musicxml' -o -iname "
                   "'*.mxl' -o -iname '*.gp*' \\) | sort",
                   &output);
    if (installedMidi) {
        std::string installed;
        runCommand("find /usr/share/games/openttd/baseset/openmsx /usr/share/planetblupi/music -type f -iname "
                   "'*.mid' 2>/dev/null | sort",
                   &installed);
        output += installed;
    }
    std::vector<std::string> paths;
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        if (end > at) paths.push_back(output.substr(at, end - at));
        at = end + 1;
    }
    return paths;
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
