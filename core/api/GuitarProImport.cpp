// Songs made from Guitar Pro files through the C interface.
#include <cstddef>
#include <cstring>

#include "core/api/VxDocument.h"
#include "core/app/Usage.h"
#include "core/edit/DefaultMix.h"
#include "core/io/import/GuitarPro.h"
#include "core/io/song/NewSong.h"

using namespace vx;

static_assert(sizeof(VXGuitarProReport) == 212);
static_assert(sizeof(VXGuitarProReport) == sizeof(GuitarProReport));
static_assert(offsetof(VXGuitarProReport, title) == offsetof(GuitarProReport, title));
static_assert(int(VX_IMPORT_DONE) == int(kGuitarProDone) && int(VX_IMPORT_NOT_THIS_FORMAT) == int(kGuitarProNotGuitarPro) &&
              int(VX_IMPORT_UNSUPPORTED) == int(kGuitarProUnknownVersion) &&
              int(VX_IMPORT_DAMAGED) == int(kGuitarProDamaged) && int(VX_IMPORT_NOTHING) == int(kGuitarProNothing));

extern "C" {

// Counted, made on a new song and finished with the default sound and the
// person's preferences, like every import; a failed import leaves nothing
// behind, but its report still says what was found.
VXDocument* vx_guitarpro_import(const void* bytes, uint64_t length, int* result, VXGuitarProReport* report) {
    usage().note(kUsageGuitarProImport);
    VXDocument* doc = vx_document_create();
    if (!doc) return nullptr;
    GuitarProReport local;
    std::memset(&local, 0, sizeof local);
    int code = importGuitarPro(bytes, length, doc->document, &local);
    if (result) *result = code;
    if (code == kGuitarProDone) {
        applyDefaultSound(doc->document);
        applyNewSongPreferences(doc->document);
    }
    if (report) std::memcpy(report, &local, sizeof local);
    if (code != kGuitarProDone) {
        vx_document_destroy(doc);
        return nullptr;
    }
    getStarted().observe(4);
    return doc;
}

}  // extern "C"
