// Neural amp-model files arrive inside songs and from a capture folder: any
// bytes go to the model reader, which must answer a model or an error code,
// never read outside the input, and take time and memory in proportion to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/audio/effects/NamReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vx::NamInfo info;
    unsigned error = 99;
    vx::NamModel* model = vx::namParse(data, size, &info, &error);
    if ((model != nullptr) != (error == 0) || error > 5) std::abort();
    if (model && (!model->config || !(info.rate > 0))) std::abort();
    vx::namDestroyModel(model);
    return 0;
}
