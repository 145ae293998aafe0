// One table row per edit operation: run it on a fresh song, check its result
// code, and either that nothing changed (no label) or that exactly one undo
// step with that label was recorded and that undoing it restores the song byte
// for byte. `Song` provides editor, state(), steps() and lastLabel().
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/edit/Editor.h"

namespace vx::test {

template <typename Song>
struct OpCase {
    const char* name;
    std::function<u32(Song&)> op;
    u32 expected;
    // The label of the one new undo step, "" for an unlabelled one; null when
    // song and history must stay untouched.
    const char* label;
};

template <typename Song>
void checkOp(const OpCase<Song>& c) {
    SCOPED_TRACE(c.name);
    Song s;
    std::string before = s.state();
    u32 steps = s.steps();
    u32 got = c.op(s);
    EXPECT_EQ(got, c.expected) << c.name << ": expected " << editResultName(c.expected) << ", got "
                               << editResultName(got);
    EXPECT_EQ(s.editor.history.depth, 0u);
    if (!c.label) {
        EXPECT_EQ(s.steps(), steps) << c.name << ": a step was recorded";
        EXPECT_TRUE(s.state() == before) << c.name << ": the song changed";
        return;
    }
    ASSERT_EQ(s.steps(), steps + 1) << c.name;
    EXPECT_STREQ(s.lastLabel(), c.label) << c.name;
    EXPECT_FALSE(s.state() == before) << c.name << ": the step changed nothing";
    EXPECT_TRUE(s.editor.undo()) << c.name;
    EXPECT_TRUE(s.state() == before) << c.name << ": undo did not restore the song";
}

}  // namespace vx::test
