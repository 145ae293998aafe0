// Song files, clipboards and imported scores arrive as ZIP bytes from anywhere;
// the reader must refuse damage without reading outside the buffer, and whatever
// it does extract must be exactly as long as it says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/io/Archive.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length, so reading one byte past it is caught.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);

    vx::ArchiveReader reader = {};
    if (reader.open(bytes, size, nullptr)) {
        for (uint32_t i = 0; i < reader.count(); ++i) {
            char name[300];
            bool named = reader.entryName(i, name, sizeof name);
            if (named) check(std::strlen(name) < sizeof name);
            vx::u64 length = 0;
            void* entry = reader.extractAt(i, &length);
            if (entry) {
                // Touch every byte the reader claims to have produced.
                volatile uint8_t sum = 0;
                for (vx::u64 k = 0; k < length; ++k) sum = uint8_t(sum + static_cast<uint8_t*>(entry)[k]);
                vx::archiveFree(nullptr, entry);
            } else {
                check(length == 0);
            }
            if (named) {
                void* again = reader.extract(name, &length);
                vx::archiveFree(nullptr, again);
                // The entry itself, or an earlier one of the same name.
                vx::i32 found = reader.find(name);
                check(found >= 0 && uint32_t(found) <= i);
            }
        }
        reader.close();
    } else {
        (void)vx::archiveCutShort(bytes, size, "format.json", nullptr);
    }
    check(reader.count() == 0);
    std::free(bytes);
    return 0;
}
