// MIDI files arrive from anywhere. Whatever the bytes, the import answers one
// of its result codes, leaves an untouched document on every result but 0,
// and a song it builds counts every track it made.
#include <cstdint>
#include <cstdlib>

#include "core/io/import/MidiImport.h"
#include "core/model/Document.h"

using namespace vx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Document doc;
    doc.init(nullptr);
    MidiImportReport report = {};
    int result = importMidi(data, size, doc, &report);
    if (result < kMidiDone || result > kMidiNothing) std::abort();
    if (result != kMidiDone && result != kMidiNothing && doc.tracks.count) std::abort();
    if (result == kMidiDone && (report.notesWritten == 0 || report.tracks != doc.tracks.count)) std::abort();
    doc.destroy();
    return 0;
}
