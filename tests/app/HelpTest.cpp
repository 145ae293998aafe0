/*
 * Checks the built-in help table, the lookup from a command id to its help row, and the lookup
 * from a help row or a command to a feature. The row lookups work with indexes into the table, so
 * helpFind first turns a readable id into one, and render flattens a row into a single string so
 * that all its fields are compared at once. The tests set no state and don't depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/app/Commands.h"
#include "core/app/Features.h"
#include "core/app/Help.h"

namespace vx {
namespace {

// Gives the index of the first row with this id, or -1. Check for -1 before casting to u32, since
// the cast would turn it into 0xFFFFFFFF.
i32 helpFind(const char* id) {
    for (u32 i = 0; i < helpCount(); ++i)
        if (std::strcmp(helpAt(i).id, id) == 0) return static_cast<i32>(i);
    return -1;
}

std::string orDash(const char* text) { return text ? text : "–"; }

// A missing text shows as a dash, so a null field and an empty one compare as different.
std::string render(const HelpRow& row) {
    return std::to_string(row.kind) + " " + std::to_string(row.sectionFlag) + " " + std::to_string(row.pane) + " " +
           row.id + " / " + row.title + " / " + orDash(row.summary) + " / " + orDash(row.commands) + " / " +
           orDash(row.pictures);
}

TEST(Help, GivenRowsHoldAsWritten) {
    EXPECT_EQ(render(helpAt(0)),
              "0 0 255 getting-started / Getting started / the home, templates, demos, where songs are saved, "
              "editions and platforms / – / –");
    EXPECT_EQ(render(helpAt(1)), "1 2 255 the-home / The home / – / – / –");
    EXPECT_EQ(render(helpAt(2)),
              "2 0 255 start.home / The home / yyyyyy / app.home file.continue / help/home "
              "getstarted/one-song-many-views home/continue home/continue-mac");
    const i32 assistant = helpFind("workspace.assistant-pane");
    ASSERT_GE(assistant, 0);
    EXPECT_EQ(render(helpAt(static_cast<u32>(assistant))),
              "2 0 20 workspace.assistant-pane / The Assistant pane and proposals / yyyyyy / view.assistant / "
              "help/assistant-first-run help/assistant-thread");
}

TEST(Help, EveryRowIsWellFormed) {
    ASSERT_EQ(helpCount(), 427u);
    EXPECT_EQ(helpAt(0).kind, kHelpChapter);
    // Both sets are filled over the whole table, so a topic id or a pane used twice fails at its
    // second row.
    std::set<std::string> topics;
    std::set<u8> panes;
    for (u32 i = 0; i < helpCount(); ++i) {
        const HelpRow& row = helpAt(i);
        SCOPED_TRACE(row.id);
        // ASSERT rather than EXPECT where the next line reads through the pointer: it leaves the
        // test before strlen is given null.
        ASSERT_NE(row.title, nullptr);
        EXPECT_GT(std::strlen(row.title), 0u);
        const bool dotted = std::strchr(row.id, '.') != nullptr;
        switch (row.kind) {
            case kHelpChapter:
                ASSERT_NE(row.summary, nullptr);
                EXPECT_GT(std::strlen(row.summary), 10u);
                EXPECT_FALSE(dotted);
                break;
            case kHelpSection:
                EXPECT_EQ(row.summary, nullptr);
                EXPECT_FALSE(dotted);
                break;
            case kHelpTopic: {
                EXPECT_TRUE(dotted);
                EXPECT_TRUE(topics.insert(row.id).second) << "duplicate topic";
                // Six platform letters, each perhaps followed by "?".
                ASSERT_NE(row.summary, nullptr);
                // Counts the letters without their marks, so "yn?yyyy" still gives 6. A mark
                // belongs to the letter before it and so can't come first.
                u32 letters = 0;
                for (const char* p = row.summary; *p; ++p) {
                    if (*p == '?') {
                        EXPECT_NE(p, row.summary);
                        continue;
                    }
                    EXPECT_NE(std::strchr("ynml", *p), nullptr) << row.summary;
                    ++letters;
                }
                EXPECT_EQ(letters, kCommandPlatformCount) << row.summary;
                if (row.commands) {
                    const std::string list = row.commands;
                    // Splits at single spaces: in "app.home file.continue" the first word ends at
                    // 8, the second starts at 9 and runs to the size, 22, and then at = 23 ends
                    // the loop.
                    size_t at = 0;
                    while (at < list.size()) {
                        size_t end = list.find(' ', at);
                        if (end == std::string::npos) end = list.size();
                        EXPECT_GE(commandFind(list.substr(at, end - at).c_str()), 0) << list.substr(at, end - at);
                        at = end + 1;
                    }
                }
                if (row.pane != kHelpNoPane) {
                    EXPECT_LE(row.pane, 20);
                    EXPECT_TRUE(panes.insert(row.pane).second) << "pane " << int(row.pane) << " twice";
                }
                break;
            }
            default: ADD_FAILURE() << "kind " << int(row.kind);
        }
        // Only topics may open a pane; chapters and sections carry the no-pane value, the 255 in
        // the rendered rows above.
        if (row.kind != kHelpTopic) { EXPECT_EQ(row.pane, kHelpNoPane); }
    }
    // No pane is above 20 and none repeats, so 21 of them means that 0 to 20 are each used exactly
    // once.
    EXPECT_EQ(panes.size(), 21u) << "every pane kind opens one topic";
}

TEST(Help, CommandsFindTheirFirstTopicByWholeWord) {
    static const struct {
        const char* command;
        const char* topic;  // null: none
    } kCases[] = {
        {"view.assistant", "workspace.assistant-pane"},
        {"edit.next-version", "workspace.assistant-versions"},
        {"app.home", "start.home"},
        {"file.continue", "start.home"},
        {"help.search-commands", "start.search-commands"},  // also listed later, the first wins
        {"app.about", nullptr},
        {"app.hom", nullptr},       // a prefix of a listed word
        {"home", nullptr},
        {"app.home file.continue", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        const i32 expected = c.topic ? helpFind(c.topic) : -1;
        // A mistyped topic would give -1, which passes as "no topic" when the command isn't found
        // either, so the test stops here instead.
        if (c.topic) { ASSERT_GE(expected, 0) << c.topic; }
        EXPECT_EQ(helpForCommandId(c.command), expected) << orDash(c.command);
    }
}

TEST(Help, TopicsBelongToFeaturesByPattern) {
    static const struct {
        const char* topic;
        i32 feature;
    } kCases[] = {
        {"recording.input", kFeatureRecording},    // through "recording.*"
        {"recording.tuner", kFeatureRecording},
        {"together.recordings", kFeatureRecording},
        {"workspace.assistant-pane", kFeatureAssistant},
        {"workspace.made-with", kFeatureAssistant},
        {"import.review", kFeatureReadMusic},
        {"practising.follow-me", kFeaturePracticeScoring},
        {"listening.models", kFeatureAudioAnalysis},
        {"cloud.collections", kFeatureCloud},
        {"trouble.sign-in", kFeatureCloud},
        {"start.home", -1},
        {"practising.speed-trainer", -1},
        {"recording", -1},         // a section, not a topic
        {"recording-audio", -1},   // the chapter
        {"kivo-cloud", -1},
    };
    for (const auto& c : kCases) {
        const i32 row = helpFind(c.topic);
        // The -1 cases need this too: a missing id cast to u32 is 0xFFFFFFFF, for which
        // featureForHelp also answers -1, so a typo would pass unnoticed.
        ASSERT_GE(row, 0) << c.topic;
        EXPECT_EQ(featureForHelp(static_cast<u32>(row)), c.feature) << c.topic;
    }
    // With 427 rows, 427 is the first index past the end.
    EXPECT_EQ(featureForHelp(427), -1);
    EXPECT_EQ(featureForHelp(0xFFFFFFFF), -1);
    EXPECT_EQ(featureForCommand("record.audio"), static_cast<i32>(kFeatureRecording));
    EXPECT_EQ(featureForCommand("file.photos"), static_cast<i32>(kFeatureReadMusic));
    EXPECT_EQ(featureForCommand("transport.play"), -1);
    EXPECT_EQ(featureForCommand(nullptr), -1);
}

}  // namespace
}  // namespace vx
