/*
 * Backs the test programs with a counting allocator that can refuse one request, temporary
 * folders, whole-file reads and writes, and shell commands. The allocator's two callbacks reach
 * their counters through the table's `ctx`, which points at the FailingAllocator itself, and leave
 * the real work to the default heap.
 */
#include "tests/support/TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vx::test {
namespace {

// The call is counted before it is judged, so a `failAt` of 3 refuses the third request alone and
// the fourth goes through again. A refused call leaves the live counts as they were.
void* failingAlloc(void* ctx, u64 size, u64 align) {
    auto* self = static_cast<FailingAllocator*>(ctx);
    ++self->calls;
    if (self->failAt != 0 && self->calls == self->failAt) return nullptr;
    Allocator* heap = defaultAllocator();
    void* p = heap->alloc(heap->ctx, size, align);
    if (p) {
        ++self->liveBlocks;
        self->liveBytes += i64(size);
        if (self->liveBytes > self->peakBytes) self->peakBytes = self->liveBytes;
    }
    return p;
}

void failingFree(void* ctx, void* pointer, u64 size) {
    if (!pointer) return;
    auto* self = static_cast<FailingAllocator*>(ctx);
    --self->liveBlocks;
    self->liveBytes -= i64(size);
    Allocator* heap = defaultAllocator();
    heap->free(heap->ctx, pointer, size);
}

}  // namespace

FailingAllocator::FailingAllocator(u64 failAtCall) : failAt(failAtCall) {
    // `ctx` keeps this object's address, so the object must stay in place while its table is in
    // use.
    table = Allocator{failingAlloc, failingFree, this};
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kivo-test-XXXXXX";
    // mkdtemp fills in the X's inside `pattern` itself. If it fails, `path` stays empty and the
    // destructor does nothing.
    char* made = mkdtemp(pattern.data());
    if (made) path = made;
}

TempDir::~TempDir() {
    if (path.empty()) return;
    std::error_code ignored;
    // A test may have taken write access from the folder, and its entries can't be removed without
    // it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::string testdataDir() {
    std::string dir = KIVO_TESTDATA_DIR;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    return "";
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeText(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

int runCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = pclose(pipe);
    if (output) *output = text;
    // A command ended by a signal has no exit status and gives -1, as does a pipe that couldn't be
    // opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const char* name) {
    return runCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

}  // namespace vx::test
