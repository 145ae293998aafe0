#include "core/app/ImageLayers.h"

#include <cstring>

namespace vx {
namespace {

struct LayerName {
    u32 bit;
    const char* name;
};

const LayerName kLayerNames[] = {
    {1, "checks"}, {2, "staves"}, {4, "symbols"}, {8, "confidence"}, {16, "text"}, {32, "reading"}, {64, "cleanup"},
};

bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// The bits of one name of `length` bytes; 0 for a name of no layer.
u32 bitsNamed(const char* name, u64 length) {
    if (length == 3 && std::memcmp(name, "all", 3) == 0) return kAllImageLayers;
    for (const LayerName& l : kLayerNames)
        if (std::strlen(l.name) == length && std::memcmp(l.name, name, length) == 0) return l.bit;
    return 0;
}

}  // namespace

}  // namespace vx

using namespace vx;

extern "C" const char* vx_image_layer_name(uint32_t bit) {
    for (const LayerName& l : kLayerNames)
        if (l.bit == bit) return l.name;
    return "";
}

extern "C" uint32_t vx_image_layers_named(const char* list) {
    if (!list) return 0;
    u32 mask = 0;
    const char* p = list;
    for (;;) {
        const char* start = p;
        while (*p && !isSeparator(*p)) ++p;
        mask |= bitsNamed(start, u64(p - start));
        if (!*p) break;
        ++p;  // one separator ends the name; a second one starts an empty name
    }
    return mask;
}
