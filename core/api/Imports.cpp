// Songs made from other programs' files through the C interface.
#include <cstddef>

#include "core/api/ImportInto.h"
#include "core/io/import/MidiImport.h"

using namespace vx;

// The importer fills a MidiImportReport and importInto copies it whole into the caller's struct,
// so size and field positions have to agree.
static_assert(sizeof(VXMidiImportReport) == sizeof(MidiImportReport));
static_assert(offsetof(VXMidiImportReport, automationPoints) == offsetof(MidiImportReport, automationPoints));
static_assert(offsetof(VXMidiImportReport, tracksLeftOut) == offsetof(MidiImportReport, tracksLeftOut));
// The importer's code reaches *result as a plain int with no translation, so each value must equal
// its VX_IMPORT_ counterpart.
static_assert(int(VX_IMPORT_DONE) == int(kMidiDone) && int(VX_IMPORT_NOT_THIS_FORMAT) == int(kMidiNotMidi) &&
              int(VX_IMPORT_UNSUPPORTED) == int(kMidiUnsupported) && int(VX_IMPORT_DAMAGED) == int(kMidiDamaged) &&
              int(VX_IMPORT_NOTHING) == int(kMidiNothing));

extern "C" {

// The lambda may capture by reference because importInto runs it before returning.
VXDocument* vx_midi_import(const void* bytes, uint64_t length, int* result, VXMidiImportReport* report) {
    return importInto<MidiImportReport>(kUsageMidiImport, result, report, [&](Document& document, MidiImportReport* out) {
        return importMidi(bytes, length, document, out);
    });
}

}  // extern "C"
