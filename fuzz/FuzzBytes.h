// What the engine's fuzz targets share: taking typed values off the input
// bytes (zero-filled past the end) and stopping on a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vx::fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    template <class T>
    T take() {
        T v{};
        size_t n = sizeof v < size - at ? sizeof v : size - at;
        std::memcpy(&v, data + at, n);
        at += n;
        return v;
    }
    bool more() const { return at < size; }
};

}  // namespace vx::fuzz
