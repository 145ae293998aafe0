// Guitar Pro 3-5 files arrive from anywhere. Whatever the bytes, the import
// answers one of its result codes, leaves no track behind on a failure, and a
// song it builds has every track it reports.
#include <cstdint>
#include <cstdlib>

#include "core/io/import/GuitarPro.h"
#include "core/model/Document.h"

using namespace vx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Document doc;
    doc.init(nullptr);
    GuitarProReport report = {};
    int result = importGuitarPro(data, size, doc, &report);
    if (result < kGuitarProDone || result > kGuitarProNothing) std::abort();
    if ((result == kGuitarProNotGuitarPro || result == kGuitarProUnknownVersion) && doc.tracks.count) std::abort();
    if (result == kGuitarProDone && (report.notesWritten == 0 || report.tracks != doc.tracks.count)) std::abort();
    doc.destroy();
    return 0;
}
