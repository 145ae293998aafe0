// Imports through the C interface.
#include <cstring>
#include <string>

#include "core/api/VxDocument.h"
#include "core/app/Usage.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Builds small MIDI files byte by byte and checks what the import gives for them: a document with
// a filled report, or null with a result code and no tracks reported. Header and length fields go
// through one big-endian writer, so 480 in two bytes becomes 01 E0.
std::string be(u32 v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// One track: a guitar note and a piano note.
std::string midiFile() {
    // Lengths are passed because the events hold zero bytes, at which a plain literal would end.
    // Channel 1 gets program 0, then key 64 sounds on channel 0 and key 60 on channel 1. The delta
    // 83 60 is 3 * 128 + 96 = 480 ticks, one quarter note, before both are released.
    std::string events = std::string("\x00\xC1\x00", 3) + std::string("\x00\x90\x40\x64", 4) +
                         std::string("\x00\x91\x3C\x64", 4) + std::string("\x83\x60\x80\x40\x00", 5) +
                         std::string("\x00\x81\x3C\x00", 4) + std::string("\x00\xFF\x2F\x00", 4);
    return "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(480, 2) + "MTrk" + be(u32(events.size()), 4) + events;
}

TEST(CApiImports, MidiImportMakesASoundingSong) {
    test::LiveCheck live;
    usage().enabled = 1;
    usage().events = 0;
    const std::string bytes = midiFile();
    int result = -1;
    VXMidiImportReport report;
    std::memset(&report, 0xEE, sizeof report);
    VXDocument* doc = vx_midi_import(bytes.data(), bytes.size(), &result, &report);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(result, VX_IMPORT_DONE);
    // The file has one track, but its notes lie on two channels, so two tracks are expected.
    EXPECT_EQ(report.tracks, 2u);
    EXPECT_EQ(report.notesWritten, 2u);
    EXPECT_EQ(report.notesRefused, 0u);
    EXPECT_EQ(doc->document.tracks.count, 2u);
    EXPECT_GT(doc->document.patchNodes.count, 0u) << "the default sound is applied";
    EXPECT_NE(usage().events & (1u << kUsageMidiImport), 0u);
    vx_document_destroy(doc);
    usage().enabled = 0;
    usage().events = 0;
    live.expectNoLeak();
}

TEST(CApiImports, BytesThatAreNotMidiGiveNullAndTheirResult) {
    // After the header length come format, track count and ticks per quarter: format 2 is
    // unsupported, while format 0 with no tracks has nothing to import.
    struct Case {
        std::string bytes;
        int result;
    } cases[] = {
        {"not a MIDI file at all", VX_IMPORT_NOT_THIS_FORMAT},
        {"MThd" + be(6, 4) + be(2, 2) + be(1, 2) + be(480, 2), VX_IMPORT_UNSUPPORTED},
        {"MThd" + be(6, 4) + be(0, 2) + be(0, 2) + be(480, 2), VX_IMPORT_NOTHING},
    };
    for (const Case& c : cases) {
        test::LiveCheck live;
        int result = -1;
        VXMidiImportReport report;
        std::memset(&report, 0xEE, sizeof report);
        EXPECT_EQ(vx_midi_import(c.bytes.data(), c.bytes.size(), &result, &report), nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(report.tracks, 0u) << "the report is zeroed";
        EXPECT_EQ(vx_midi_import(c.bytes.data(), c.bytes.size(), nullptr, nullptr), nullptr);
        live.expectNoLeak();
    }
}

}  // namespace
}  // namespace vx
