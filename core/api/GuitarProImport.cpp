// Songs made from Guitar Pro files through the C interface.
#include <cstddef>

#include "core/api/ImportInto.h"
#include "core/io/import/GuitarPro.h"

using namespace vx;

// importInto copies a whole GuitarProReport byte for byte over the caller's VXGuitarProReport, so
// a change to the size of one alone, or to where its title starts, must stop the build.
static_assert(sizeof(VXGuitarProReport) == 212);
static_assert(sizeof(VXGuitarProReport) == sizeof(GuitarProReport));
static_assert(offsetof(VXGuitarProReport, title) == offsetof(GuitarProReport, title));
static_assert(int(VX_IMPORT_DONE) == int(kGuitarProDone) && int(VX_IMPORT_NOT_THIS_FORMAT) == int(kGuitarProNotGuitarPro) &&
              int(VX_IMPORT_UNSUPPORTED) == int(kGuitarProUnknownVersion) &&
              int(VX_IMPORT_DAMAGED) == int(kGuitarProDamaged) && int(VX_IMPORT_NOTHING) == int(kGuitarProNothing));

extern "C" {

// Gives null on any failure; result and report may each be null, and both stay untouched when no
// document could be made.
VXDocument* vx_guitarpro_import(const void* bytes, uint64_t length, int* result, VXGuitarProReport* report) {
    return importInto<GuitarProReport>(kUsageGuitarProImport, result, report, [&](Document& document, GuitarProReport* out) {
        return importGuitarPro(bytes, length, document, out);
    });
}

}  // extern "C"
