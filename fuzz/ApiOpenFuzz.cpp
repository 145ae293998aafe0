// Song files reach the C interface from anywhere. Whatever opens must save,
// and the saved bytes must open again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/api/kivo.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length, so reading one byte past it is caught.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);
    int result = -1;
    int dropped = -1;
    VXDocument* doc = vx_project_open(bytes, size, &result, &dropped);
    if (!doc) {
        check(result >= VX_OPEN_NOT_ZIP && result <= VX_OPEN_DAMAGED);
    } else {
        check(result == VX_OPEN_LOADED && dropped >= 0);
        void* saved = nullptr;
        uint64_t savedSize = 0;
        check(vx_project_save(doc, nullptr, nullptr, 0, &saved, &savedSize) == 1);
        int again = -1;
        VXDocument* reopened = vx_project_open(saved, savedSize, &again, nullptr);
        check(reopened != nullptr && again == VX_OPEN_LOADED);
        vx_document_destroy(reopened);
        vx_project_free(saved);
        vx_document_destroy(doc);
    }
    std::free(bytes);
    return 0;
}
