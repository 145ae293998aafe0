// Helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/base/Allocator.h"

namespace vx::test {

// Remembers the default allocator's live bytes and blocks; expectNoLeak() checks
// that an owner gave every one of them back.
struct LiveCheck {
    AllocatorStats before = defaultAllocatorStats();
    void expectNoLeak() const {
        AllocatorStats now = defaultAllocatorStats();
        EXPECT_EQ(now.liveBytes, before.liveBytes) << "live bytes differ";
        EXPECT_EQ(now.liveBlocks, before.liveBlocks) << "live blocks differ";
    }
};

// An allocator over the default heap that fails its `failAt`-th allocation
// (counting from 1; 0 never fails) and counts what is still live, so a loop over
// failAt reaches every null path of a parser or a copy. Its peak shows what an
// operation held at most.
struct FailingAllocator {
    Allocator table;
    u64 calls = 0;
    u64 failAt = 0;
    i64 liveBlocks = 0;
    i64 liveBytes = 0;
    i64 peakBytes = 0;  // the most live bytes at any moment

    explicit FailingAllocator(u64 failAtCall = 0);
    Allocator* get() { return &table; }
};

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// The shared test corpora folder, or "" when it is absent.
std::string testdataDir();

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& bytes);
// Runs a shell command, giving its exit status and standard output.
int runCommand(const std::string& command, std::string* output = nullptr);
bool haveProgram(const char* name);

}  // namespace vx::test
