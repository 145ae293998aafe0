/*
 * Builds small PNG and JPEG files in memory, byte by byte, and checks what the image header reader
 * makes of them. The byte helpers feed the chunk and segment builders, and those feed whole-file
 * builders, whose output goes into tables of cases that each test walks. The tests cover telling
 * the format, reading the size with EXIF orientation applied, finding the orientation alone, and
 * the decoder's allocation hooks. Broken fixtures mostly start from a valid one with a few bytes
 * changed or cut, so a builder's exact byte layout matters to the tests that patch or measure it.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/read/ImageInfo.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using Bytes = std::vector<u8>;

// Both PNG and JPEG store their numbers high byte first, so these two serve both formats; 4000
// through be32 gives 00 00 0F A0.
void be16(Bytes& b, u32 v) {
    b.push_back(u8(v >> 8));
    b.push_back(u8(v));
}
void be32(Bytes& b, u32 v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}
void add(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// The length is passed in because several of the texts hold zero bytes, as "Exif\0\0" does, where
// strlen would stop early.
void add(Bytes& b, const char* text, size_t n) { b.insert(b.end(), text, text + n); }

// --- PNG fixtures ------------------------------------------------------------

void pngChunk(Bytes& b, const char* type, const Bytes& data) {
    // The length field counts the data alone, while the checksum covers the four type letters and
    // the data but not the length. That is why type and data are joined first. A chunk therefore
    // takes 12 bytes more than its data.
    be32(b, u32(data.size()));
    Bytes typed(type, type + 4);
    add(typed, data);
    add(b, typed);
    be32(b, u32(crc32(0, typed.data(), uInt(typed.size()))));
}

// The array has a ninth byte, the literal's closing NUL, so users must say 8 themselves.
const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// A whole valid PNG: 8-bit RGB, every pixel grey, the rows deflated with zlib.
// Without pixels only the signature and the header chunk are written.
Bytes png(u32 width, u32 height, bool pixels = true) {
    Bytes b;
    add(b, kPngSignature, 8);
    Bytes ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    // Bit depth 8, colour type 2 (RGB), then default compression, filter and no interlacing. With
    // the two sizes this makes the 13 bytes an IHDR must have.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    pngChunk(b, "IHDR", ihdr);
    if (!pixels) return b;
    Bytes raw;
    for (u32 y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        // Three bytes per pixel after the filter byte: a 3x2 image gives two rows of 10 bytes, 20
        // in all.
        raw.insert(raw.end(), size_t(width) * 3, 0x80);
    }
    // compressBound gives the worst case; compress replaces it with the size really used, and the
    // buffer is then cut to that so no unused tail enters the chunk.
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    EXPECT_EQ(compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())), Z_OK);
    packed.resize(packedSize);
    pngChunk(b, "IDAT", packed);
    pngChunk(b, "IEND", {});
    return b;
}

// --- JPEG fixtures -----------------------------------------------------------

// A TIFF block holding one directory whose entries are (tag, value) shorts.
Bytes tiff(bool little, const std::vector<std::pair<u32, u32>>& entries) {
    Bytes b;
    // The byte order applies to every number after the two order letters, so all of them go
    // through these lambdas, and put32 swaps its halves as well as the bytes in them.
    auto put16 = [&](u32 v) {
        if (little) {
            b.push_back(u8(v));
            b.push_back(u8(v >> 8));
        } else {
            be16(b, v);
        }
    };
    auto put32 = [&](u32 v) {
        if (little) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        } else {
            put16(v >> 16);
            put16(v & 0xFFFF);
        }
    };
    add(b, little ? "II" : "MM", 2);
    put16(42);
    // Offset of the directory, counted from the start of the block: right behind this 8-byte
    // header.
    put32(8);
    put16(u32(entries.size()));
    for (auto [tag, value] : entries) {
        put16(tag);
        put16(3);  // SHORT
        put32(1);
        // A single short sits in the first two bytes of the four-byte value field in either byte
        // order; the zero after it is padding. Each entry is thus 12 bytes and the block 14 + 12 *
        // entries, 38 for two.
        put16(value);
        put16(0);
    }
    put32(0);
    return b;
}

void segment(Bytes& b, u8 marker, const Bytes& data) {
    b.push_back(0xFF);
    b.push_back(marker);
    // A JPEG segment length includes its own two bytes but not the marker, so 14 bytes of data are
    // announced as 16.
    be16(b, u32(data.size() + 2));
    add(b, data);
}

Bytes exif(const Bytes& tiffBlock) {
    Bytes data;
    add(data, "Exif\0\0", 6);
    add(data, tiffBlock);
    return data;
}

// Height comes before width in this segment, the reverse of the PNG header. Three components
// follow, each as id, sampling and quantization table, the first sampled 2x2.
Bytes frameHeader(u32 width, u32 height) {
    Bytes sof = {8};
    be16(sof, height);
    be16(sof, width);
    sof.insert(sof.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    return sof;
}

// SOI, a JFIF APP0, the given APP1 segments, the frame header, EOI. The
// decoder's information call reads no further than the frame header.
Bytes jpeg(u32 width, u32 height, const std::vector<Bytes>& app1 = {}) {
    Bytes b = {0xFF, 0xD8};
    Bytes jfif;
    add(jfif, "JFIF\0", 5);
    // With the five bytes before, this makes 14 bytes of data and an 18-byte segment, a size the
    // cut test in JpegOrientation counts on.
    jfif.insert(jfif.end(), {1, 1, 0, 0, 1, 0, 1, 0, 0});
    segment(b, 0xE0, jfif);
    for (const Bytes& data : app1) segment(b, 0xE1, data);
    segment(b, 0xC0, frameHeader(width, height));
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// SOI, the given segments, the frame header, EOI.
Bytes jpegWith(const std::vector<std::pair<u8, Bytes>>& segments, u32 width, u32 height) {
    Bytes b = {0xFF, 0xD8};
    for (const auto& [marker, data] : segments) segment(b, marker, data);
    segment(b, 0xC0, frameHeader(width, height));
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// A DHT table: class and id, 16 code counts, then the symbols they count.
Bytes huffmanTable(u8 classAndId, const std::vector<u8>& counts) {
    Bytes t = {classAndId};
    u32 symbols = 0;
    for (size_t i = 0; i < 16; ++i) {
        // Counts left out are zero, so callers list only the leading code lengths. The sum may go
        // above 256 on purpose; the symbol values then wrap to a byte but their number stays true.
        u8 n = i < counts.size() ? counts[i] : 0;
        t.push_back(n);
        symbols += n;
    }
    for (u32 i = 0; i < symbols; ++i) t.push_back(u8(i));
    return t;
}

// The orientation is the second of two directory entries, so a reader that looks at the first one
// alone would miss it.
Bytes photo(u32 orientation, bool little = true) {
    return jpeg(4000, 3000, {exif(tiff(little, {{0x0110, 7}, {0x0112, orientation}}))});
}

// --- imageFormat -------------------------------------------------------------

struct FormatCase {
    const char* name;
    Bytes bytes;
    // 0 for neither format, 1 for PNG, 2 for JPEG.
    u8 expected;
};

TEST(ImageInfo, Format) {
    const FormatCase cases[] = {
        {"empty", {}, 0},
        {"PNG signature", Bytes(kPngSignature, kPngSignature + 8), 1},
        {"PNG signature cut to 7", Bytes(kPngSignature, kPngSignature + 7), 0},
        {"PNG signature, last byte wrong", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, 0x0B}, 0},
        {"JPEG, 8 bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0}, 2},
        {"JPEG, 7 bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0}, 0},
        {"FF D8 without a third FF", {0xFF, 0xD8, 0xFE, 0xE0, 0, 0, 0, 0}, 0},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0}, 0},
        {"whole PNG", png(2, 2), 1},
        {"whole JPEG", jpeg(2, 2), 2},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(imageFormat(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
    }
    EXPECT_EQ(imageFormat(nullptr, 100), 0);
}

// --- imageInfo -----------------------------------------------------------------

struct InfoCase {
    const char* name;
    Bytes bytes;
    bool ok;
    // The size as shown: for orientations 5 to 8 the stored width and height change places, so a
    // 4000x3000 frame is expected as 3000x4000.
    u32 width;
    u32 height;
};

void checkInfo(const InfoCase& c) {
    // Start values that no case expects, so a write on a refused image shows up.
    u32 width = 12345;
    u32 height = 54321;
    bool ok = imageInfo(c.bytes.data(), c.bytes.size(), &width, &height);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (c.ok) {
        EXPECT_EQ(width, c.width) << c.name << ": width";
        EXPECT_EQ(height, c.height) << c.name << ": height";
    } else {
        EXPECT_EQ(width, 12345u) << c.name << ": outputs written only on success";
        EXPECT_EQ(height, 54321u) << c.name << ": outputs written only on success";
    }
}

TEST(ImageInfo, Sizes) {
    Bytes zeroWidthPng = png(0, 5, false);
    const InfoCase cases[] = {
        {"PNG 3x2 with pixels", png(3, 2), true, 3, 2},
        {"PNG header only 4000x3000", png(4000, 3000, false), true, 4000, 3000},
        {"PNG of zero width", zeroWidthPng, false, 0, 0},
        {"JPEG without EXIF", jpeg(640, 480), true, 640, 480},
        {"JPEG orientation 1", photo(1), true, 4000, 3000},
        {"JPEG orientation 2", photo(2), true, 4000, 3000},
        {"JPEG orientation 3", photo(3), true, 4000, 3000},
        {"JPEG orientation 4", photo(4), true, 4000, 3000},
        {"JPEG orientation 5", photo(5), true, 3000, 4000},
        {"JPEG orientation 6", photo(6), true, 3000, 4000},
        {"JPEG orientation 7", photo(7), true, 3000, 4000},
        {"JPEG orientation 8", photo(8, false), true, 3000, 4000},
        {"JPEG orientation 9 counts as 1", photo(9), true, 4000, 3000},
        {"JPEG of zero height", jpeg(10, 0), false, 0, 0},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, false, 0, 0},
        {"PNG signature then garbage", [] {
             Bytes b(kPngSignature, kPngSignature + 8);
             // Brings the file to 48 bytes, more than the 33 of a signature and header chunk, so
             // it is refused for its content and not for being short.
             b.insert(b.end(), 40, 0xEE);
             return b;
         }(),
         false, 0, 0},
        {"JPEG with tables before the frame",
         [] {
             Bytes dqt = {0x00};
             dqt.insert(dqt.end(), 64, 1);
             // 12 symbols here and 162 in the table appended next, so one segment carries two
             // tables and the reader must step from the first to the second by its counts.
             Bytes dht = huffmanTable(0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1});
             add(dht, huffmanTable(0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}));
             return jpegWith({{0xDB, dqt}, {0xC4, dht}}, 33, 44);
         }(),
         true, 33, 44},
        // The decoder would write the extra symbols past its tables.
        {"JPEG with a Huffman table of 300 symbols",
         jpegWith({{0xC4, huffmanTable(0x00, {0, 0, 0, 0, 0, 0, 0, 0, 100, 100, 100})}}, 33, 44), false, 0, 0},
        {"JPEG with a Huffman table shorter than its counts",
         [] {
             Bytes dht = huffmanTable(0x00, {0, 1, 5});
             // The counts promise 1 + 5 = 6 symbols and five remain. The segment length is worked
             // out afterwards and matches the shortened data, so the fault lies in the table
             // alone.
             dht.pop_back();
             return jpegWith({{0xC4, dht}}, 33, 44);
         }(),
         false, 0, 0},
        {"JPEG with a Huffman segment too short for its counts",
         jpegWith({{0xC4, {0x00, 0x00, 0x01}}}, 33, 44), false, 0, 0},
        {"JPEG with scan before frame", {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xD9, 0, 0, 0, 0}, false, 0, 0},
    };
    for (const InfoCase& c : cases) checkInfo(c);

    u32 width = 0;
    // The two calls build separate but identical files, and both live until the whole expression
    // ends, so pointer and size agree.
    EXPECT_TRUE(imageInfo(png(7, 9).data(), png(7, 9).size(), &width, nullptr)) << "outputs are optional";
    EXPECT_EQ(width, 7u);
    EXPECT_FALSE(imageInfo(nullptr, 100, &width, nullptr));
}

// Every cut of an image before the end of the chunk or segment that holds its
// size is refused, whatever the decoder would make of the missing bytes.
TEST(ImageInfo, TruncatedHeadersAreRefused) {
    struct Cut {
        const char* name;
        Bytes bytes;
        // The first length at which the size must be readable. For the PNG: signature 8, chunk
        // length and type 8, data 13, checksum 4, together 33, so cuts of 0 to 32 bytes are
        // refused.
        size_t headerEnd;
    };
    Bytes p = png(300, 200);
    Bytes j = photo(6);
    const Cut cuts[] = {
        {"PNG", p, 8 + 8 + 13 + 4},
        {"JPEG", j, j.size() - 2},  // everything but the end marker
    };
    for (const Cut& c : cuts) {
        for (size_t n = 0; n < c.headerEnd; ++n) {
            Bytes cut(c.bytes.begin(), c.bytes.begin() + n);
            u32 w = 0;
            u32 h = 0;
            EXPECT_FALSE(imageInfo(cut.data(), cut.size(), &w, &h)) << c.name << " cut to " << n << " bytes";
        }
        // The other side of the boundary: exactly headerEnd bytes are enough, without pixel data
        // or an end marker.
        Bytes whole(c.bytes.begin(), c.bytes.begin() + c.headerEnd);
        EXPECT_TRUE(imageInfo(whole.data(), whole.size(), nullptr, nullptr)) << c.name << " header complete";
    }
}

TEST(ImageInfo, DecoderMemoryIsGivenBack) {
    test::LiveCheck live;
    Bytes j = photo(6);
    Bytes p = png(16, 16);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(imageInfo(j.data(), j.size(), nullptr, nullptr));
        EXPECT_TRUE(imageInfo(p.data(), p.size(), nullptr, nullptr));
    }
    // clear alone keeps the capacity, so shrink_to_fit asks for that to be released too before the
    // check runs.
    j.clear();
    j.shrink_to_fit();
    p.clear();
    p.shrink_to_fit();
    live.expectNoLeak();
}

// --- jpegOrientation -----------------------------------------------------------

struct OrientationCase {
    const char* name;
    Bytes bytes;
    u32 expected;
};

TEST(ImageInfo, JpegOrientation) {
    Bytes xmp;
    // XMP travels in the same APP1 marker as EXIF, so the reader has to pass over this segment and
    // go on to the next.
    add(xmp, "http://ns.adobe.com/xap/1.0/\0", 29);
    Bytes badOrder = tiff(true, {{0x0112, 6}});
    badOrder[0] = 'I';
    badOrder[1] = 'M';
    Bytes farDirectory = tiff(true, {{0x0112, 6}});
    // Changes the low byte of the little-endian offset from 8 to 240, in a block of 26 bytes.
    farDirectory[4] = 0xF0;  // the directory lies past the block
    Bytes cutEntry = tiff(true, {{0x0112, 6}});
    cutEntry.resize(8 + 2 + 11);  // the entry lacks its last byte
    // A length of 1 cannot even cover the length field. The EXIF data behind it is well formed, so
    // finding 6 would mean the length was ignored.
    Bytes shortLength = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01};
    add(shortLength, exif(tiff(true, {{0x0112, 6}})));
    // An empty scan header. The segment after it is valid, so the expected 1 shows that the search
    // ends at the scan.
    Bytes afterScan = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    segment(afterScan, 0xE1, exif(tiff(true, {{0x0112, 6}})));
    // Restart markers carry no length, so the next segment starts right after these two bytes;
    // reading a length here would lose it.
    Bytes afterRestart = {0xFF, 0xD8, 0xFF, 0xD3};
    segment(afterRestart, 0xE1, exif(tiff(false, {{0x0112, 8}})));
    Bytes noExifHeader;
    add(noExifHeader, "Exif\0X", 6);
    add(noExifHeader, tiff(true, {{0x0112, 6}}));

    const OrientationCase cases[] = {
        {"little-endian 6", photo(6, true), 6},
        {"big-endian 6", photo(6, false), 6},
        {"big-endian 3", photo(3, false), 3},
        {"value 0", photo(0), 1},
        {"value 9", photo(9), 1},
        {"no EXIF", jpeg(10, 10), 1},
        {"XMP before EXIF", jpeg(10, 10, {xmp, exif(tiff(true, {{0x0112, 5}}))}), 5},
        {"EXIF without orientation", jpeg(10, 10, {exif(tiff(true, {{0x0110, 6}}))}), 1},
        {"unknown byte order", jpeg(10, 10, {exif(badOrder)}), 1},
        {"directory past the block", jpeg(10, 10, {exif(farDirectory)}), 1},
        {"entry cut short", jpeg(10, 10, {exif(cutEntry)}), 1},
        {"Exif without its zero bytes", jpeg(10, 10, {noExifHeader}), 1},
        {"segment length below 2", shortLength, 1},
        {"EXIF after the scan", afterScan, 1},
        {"EXIF after a restart marker", afterRestart, 8},
        {"not a JPEG", png(4, 4), 1},
        {"five bytes", {0xFF, 0xD8, 0xFF, 0xE1, 0}, 1},
    };
    for (const OrientationCase& c : cases) {
        EXPECT_EQ(jpegOrientation(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
    }
    EXPECT_EQ(jpegOrientation(nullptr, 10), 1u);

    // Every cut of the photograph reads safely; once the whole EXIF segment is
    // present the orientation is found.
    Bytes p = photo(7);
    // Start marker 2, JFIF segment 18, marker and length 4, EXIF header 6, TIFF block 38: 68
    // bytes. A cut to 67 still answers 1, the value for an orientation that cannot be found.
    size_t exifEnd = 2 + 18 + 4 + 6 + tiff(true, {{0x0110, 7}, {0x0112, 7}}).size();
    for (size_t n = 0; n <= p.size(); ++n) {
        EXPECT_EQ(jpegOrientation(p.data(), n), n >= exifEnd ? 7u : 1u) << "cut to " << n;
    }
}

// --- the decoder's allocation hooks ------------------------------------------

TEST(ImageInfo, DecoderAllocationHooks) {
    test::LiveCheck live;
    // Freeing null must be harmless.
    vxStbiFree(nullptr);
    u8* a = static_cast<u8*>(vxStbiMalloc(10));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    // Counting from 1 keeps every byte nonzero, so a zeroed new block cannot pass for a kept one.
    for (int i = 0; i < 10; ++i) a[i] = u8(i + 1);

    // From here on the block belongs to the returned pointer, and the old one must not be used
    // again.
    u8* grown = static_cast<u8*>(vxStbiRealloc(a, 1000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown) % 16, 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(grown[i], i + 1) << "byte " << i << " kept when growing";
    // Touches the last byte asked for, to prove the block really reaches that far.
    grown[999] = 7;

    u8* shrunk = static_cast<u8*>(vxStbiRealloc(grown, 4));
    ASSERT_NE(shrunk, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(shrunk[i], i + 1) << "byte " << i << " kept when shrinking";

    void* fresh = vxStbiRealloc(nullptr, 32);
    ASSERT_NE(fresh, nullptr);
    // The largest size there is, where adding even one byte would wrap to zero; it has to fail
    // instead of handing out a tiny block.
    EXPECT_EQ(vxStbiMalloc(SIZE_MAX), nullptr);
    EXPECT_EQ(vxStbiRealloc(shrunk, SIZE_MAX), nullptr) << "a failed reallocation leaves the old block";
    EXPECT_EQ(shrunk[3], 4);
    // Still ours to free, since the failed reallocation above did not take it.
    vxStbiFree(shrunk);
    vxStbiFree(fresh);
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
