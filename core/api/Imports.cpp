// Songs made from other programs' files through the C interface.
#include <cstddef>
#include <cstring>

#include "core/api/VxDocument.h"
#include "core/app/Usage.h"
#include "core/edit/DefaultMix.h"
#include "core/io/import/MidiImport.h"
#include "core/io/song/NewSong.h"

using namespace vx;

static_assert(sizeof(VXMidiImportReport) == sizeof(MidiImportReport));
static_assert(offsetof(VXMidiImportReport, automationPoints) == offsetof(MidiImportReport, automationPoints));
static_assert(int(VX_IMPORT_DONE) == int(kMidiDone) && int(VX_IMPORT_NOT_THIS_FORMAT) == int(kMidiNotMidi) &&
              int(VX_IMPORT_UNSUPPORTED) == int(kMidiUnsupported) && int(VX_IMPORT_DAMAGED) == int(kMidiDamaged) &&
              int(VX_IMPORT_NOTHING) == int(kMidiNothing));

namespace {

// The one way of every import: counted, made on a new song, and finished with
// the default sound and the person's preferences; a failed import leaves
// nothing behind.
// `out` is the caller's copy of the importer's report, laid out alike.
template <typename Report, typename Import>
VXDocument* importInto(u32 usageEvent, int* result, void* out, Import import) {
    usage().note(usageEvent);
    VXDocument* doc = vx_document_create();
    if (!doc) return nullptr;
    Report local;
    std::memset(&local, 0, sizeof local);
    int code = import(doc->document, &local);
    if (result) *result = code;
    if (code == 0) {
        applyDefaultSound(doc->document);
        applyNewSongPreferences(doc->document);
    }
    if (out) std::memcpy(out, &local, sizeof local);
    if (code != 0) {
        vx_document_destroy(doc);
        return nullptr;
    }
    getStarted().observe(4);
    return doc;
}

}  // namespace

extern "C" {

VXDocument* vx_midi_import(const void* bytes, uint64_t length, int* result, VXMidiImportReport* report) {
    return importInto<MidiImportReport>(kUsageMidiImport, result, report, [&](Document& document, MidiImportReport* out) {
        return importMidi(bytes, length, document, out);
    });
}

}  // extern "C"
