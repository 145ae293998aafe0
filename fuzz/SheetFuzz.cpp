// Sheet readings, image facts and glyph digests all read bytes from song files
// and from the person's disk; every one of them must refuse damage safely.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/read/ImageInfo.h"
#include "core/read/SheetReading.h"
#include "core/score/GlyphDigest.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzzReading(const char* text, size_t size) {
    vx::SheetReading reading;
    reading.init(0, nullptr);
    if (vx::parseSheetReading(text, size, reading)) {
        for (const vx::SheetSymbol& s : reading.symbols) {
            check(s.kind < vx::kSheetSymbolKinds);
            check(s.a < 7);
        }
        // What was read writes out as a reading that reads back whole.
        vx::Array<char> json;
        json.init(nullptr);
        vx::writeSheetReading(reading, json);
        vx::SheetReading back;
        back.init(0, nullptr);
        check(vx::parseSheetReading(json.items, json.count, back));
        check(back.symbols.count == reading.symbols.count);
        check(back.page == reading.page);
        back.destroy();
        json.release();
    }
    reading.destroy();
}

void fuzzImage(const uint8_t* data, size_t size) {
    vx::u32 width = 0;
    vx::u32 height = 0;
    if (vx::imageInfo(data, size, &width, &height)) {
        check(width > 0);
        check(height > 0);
        check(vx::imageFormat(data, size) != vx::kImageUnknown);
    }
    vx::u32 orientation = vx::jpegOrientation(data, size);
    check(orientation >= 1 && orientation <= 8);
}

void fuzzDigest(const uint8_t* data, size_t size) {
    vx::GlyphDigest digest;
    if (!digest.open(data, size)) return;
    // An opened digest decodes every outline without a fault.
    for (vx::u32 i = 0; i < digest.glyphCount; ++i) {
        vx::GlyphOutline outline;
        check(digest.outline(digest.codePoint(i), &outline));
        vx::GlyphVertex vertex;
        while (outline.next(&vertex)) {
        }
        check(!outline.failed);
    }
}

}  // namespace

// Undefined behaviour found here is a finding, not a warning to scroll past.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzReading(reinterpret_cast<const char*>(data), size);
    fuzzImage(data, size);
    // The images the decoder takes begin with fixed signatures; giving it the
    // input again behind each one lets the fuzzer spend its time past them.
    if (size > 0 && size < 1 << 16) {
        static uint8_t buffer[(1 << 16) + 8];
        static const uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
        static const uint8_t kJpeg[2] = {0xFF, 0xD8};
        const uint8_t* prefix = data[0] & 1 ? kPng : kJpeg;
        size_t prefixSize = data[0] & 1 ? sizeof kPng : sizeof kJpeg;
        for (size_t i = 0; i < prefixSize; ++i) buffer[i] = prefix[i];
        for (size_t i = 1; i < size; ++i) buffer[prefixSize + i - 1] = data[i];
        fuzzImage(buffer, prefixSize + size - 1);
    }
    fuzzDigest(data, size);
    return 0;
}
