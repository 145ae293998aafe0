// kivo-mcp's readers of outside bytes before the session: the command line
// (arguments split at NUL bytes) and the request lines of standard input (the
// same bytes read as a stream, with a small longest line). A scan either asks
// for the usage text or picks a mode whose song is one of the arguments; the
// lines read back are the input with line feeds taken out and at most one
// carriage return dropped per line, none past the longest line, and a line
// too long comes back empty.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mcp/CommandLine.h"
#include "tools/mcp/Lines.h"

using namespace kivomcp;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else {
            parts.back() += char(data[i]);
        }
    }
    std::vector<const char*> argv = {"kivo-mcp"};
    for (const std::string& part : parts) argv.push_back(part.c_str());
    Environment env{parts[0].c_str(), "/home/p", nullptr};
    Options o;
    if (scanArguments(int(argv.size()), argv.data(), env, &o)) {
        if (o.positionalCount > 2) std::abort();
        if (std::strlen(o.folder) >= kFolderBytes) std::abort();
        if (chooseMode(o) == kModeFile) {
            FileTarget t = fileTarget(o);
            if (!t.song) std::abort();
            if (t.output && !t.output[0]) std::abort();
        }
    }
    releaseOptions(&o);

    if (size == 0) return 0;
    FILE* in = fmemopen(const_cast<unsigned char*>(data), size, "r");
    if (!in) return 0;
    // The first byte sets the longest line kept (0-63 bytes), so lines past
    // the limit are read to their end as they are at 16 MiB.
    vx::u64 maxBytes = data[0] & 63;
    vx::Array<char> line;
    line.init(nullptr);
    size_t taken = 0;
    bool tooLong = false;
    while (readLine(in, &line, &tooLong, maxBytes)) {
        if (line.count > maxBytes || (tooLong && line.count)) std::abort();
        taken += line.count;
    }
    if (taken > size) std::abort();
    line.release();
    fclose(in);
    return 0;
}
