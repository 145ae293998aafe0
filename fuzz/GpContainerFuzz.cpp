// Guitar Pro 6 containers: the sector file system, plain or compressed. The
// first byte picks which one the rest is, so both are reached from any input;
// the extraction answers true or false, never holds on to memory, and what it
// hands out is never larger than the stream could make.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/io/import/GuitarPro.h"

using namespace vx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string bytes((data[0] & 1) ? "BCFZ" : "BCFS");
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    Array<u8> out;
    out.init(nullptr);
    u32 version = 0;
    extractGpif(bytes.data(), bytes.size(), nullptr, &out, &version);
    if (version != 600) std::abort();
    out.release();
    return 0;
}
