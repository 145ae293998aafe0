#include "core/read/ImageInfo.h"

#include <cstring>

#include "core/base/Allocator.h"
#include "core/read/StbImage.h"

namespace vx {
namespace {

constexpr u8 kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

u16 be16(const u8* p) { return u16((p[0] << 8) | p[1]); }
u32 be32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]); }

// The orientation tag of an EXIF TIFF block; 1 when absent or damaged.
u32 tiffOrientation(const u8* tiff, u64 size) {
    if (size < 8) return 1;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        little = true;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        little = false;
    } else {
        return 1;
    }
    auto read16 = [&](u64 at) -> u32 { return little ? u32(tiff[at] | (tiff[at + 1] << 8)) : be16(tiff + at); };
    auto read32 = [&](u64 at) -> u64 {
        return little ? (u64(tiff[at]) | (u64(tiff[at + 1]) << 8) | (u64(tiff[at + 2]) << 16) |
                         (u64(tiff[at + 3]) << 24))
                      : u64(be32(tiff + at));
    };
    u64 directory = read32(4);
    if (directory + 2 > size) return 1;
    u32 entries = read16(directory);
    for (u32 i = 0; i < entries; ++i) {
        u64 entry = directory + 2 + 12ull * i;
        if (entry + 12 > size) break;
        if (read16(entry) != 0x0112) continue;
        u32 value = read16(entry + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

// The decoder reads zeros past the end of its input rather than failing, so a
// header cut off inside the picture's size could still "succeed". These walks
// make sure the chunk or segment that holds the size lies inside the bytes,
// and that nothing the decoder reads before it can make it misbehave.
bool pngHeaderInside(const u8* p, u64 length) {
    u64 at = sizeof kPngSignature;
    while (at + 8 <= length) {
        u64 chunk = 12ull + be32(p + at);
        if (at + chunk > length) return false;
        if (std::memcmp(p + at + 4, "IHDR", 4) == 0) return true;
        // Apple's optimised PNGs put a CgBI chunk before the header.
        if (std::memcmp(p + at + 4, "CgBI", 4) != 0) return false;
        at += chunk;
    }
    return false;
}

// Huffman tables of a DHT segment: each is a class byte, 16 code counts and as
// many symbols as the counts add up to. The decoder builds every table it meets
// before the frame header and trusts the counts: more than 256 symbols write
// past its tables. A segment whose tables are not exactly that shape is one
// the decoder refuses anyway, so it is refused before the decoder sees it.
bool huffmanTablesSafe(const u8* data, u64 size) {
    u64 at = 0;
    while (at < size) {
        if (at + 17 > size) return false;
        u32 symbols = 0;
        for (u32 i = 1; i <= 16; ++i) symbols += data[at + i];
        if (symbols > 256) return false;
        at += 17 + symbols;
    }
    return at == size;
}

bool jpegFrameInside(const u8* p, u64 length) {
    u64 at = 2;
    while (at + 4 <= length) {
        // The decoder steps over stray bytes and fill bytes between segments.
        if (p[at] != 0xFF || p[at + 1] == 0xFF) {
            ++at;
            continue;
        }
        u8 marker = p[at + 1];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;
        u64 segment = be16(p + at + 2);
        if (segment < 2 || at + 2 + segment > length) return false;
        if (marker >= 0xC0 && marker <= 0xC2) return true;
        if (marker == 0xC4 && !huffmanTablesSafe(p + at + 4, segment - 2)) return false;
        at += 2 + segment;
    }
    return false;
}

// Decoder blocks keep their total size in the 16 bytes before the address the
// decoder sees, which also keeps that address 16-byte aligned.
constexpr u64 kStbiPrefix = 16;

}  // namespace

u8 imageFormat(const void* bytes, u64 length) {
    const u8* p = static_cast<const u8*>(bytes);
    if (!p || length < 8) return kImageUnknown;
    if (std::memcmp(p, kPngSignature, sizeof kPngSignature) == 0) return kImagePng;
    if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return kImageJpeg;
    return kImageUnknown;
}

u32 jpegOrientation(const u8* p, u64 length) {
    if (!p || length < 6 || p[0] != 0xFF || p[1] != 0xD8) return 1;
    u64 at = 2;
    while (at + 4 <= length) {
        if (p[at] != 0xFF) break;
        u8 marker = p[at + 1];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) break;
        u64 segment = be16(p + at + 2);
        if (segment < 2 || at + 2 + segment > length) break;
        const u8* data = p + at + 4;
        if (marker == 0xE1 && segment > 7 && std::memcmp(data, "Exif\0\0", 6) == 0) {
            return tiffOrientation(data + 6, segment - 8);
        }
        at += 2 + segment;
    }
    return 1;
}

bool imageInfo(const void* bytes, u64 length, u32* width, u32* height) {
    u8 format = imageFormat(bytes, length);
    if (format == kImageUnknown) return false;
    if (length > 0x7FFFFFFFull) return false;
    const u8* p = static_cast<const u8*>(bytes);
    if (format == kImagePng ? !pngHeaderInside(p, length) : !jpegFrameInside(p, length)) return false;
    int w = 0;
    int h = 0;
    if (!stbImageSize(p, int(length), &w, &h)) return false;
    if (w <= 0 || h <= 0) return false;
    if (format == kImageJpeg && jpegOrientation(p, length) >= 5) {
        int turned = w;
        w = h;
        h = turned;
    }
    if (width) *width = u32(w);
    if (height) *height = u32(h);
    return true;
}

void* vxStbiMalloc(size_t size) {
    if (u64(size) > ~0ull - kStbiPrefix) return nullptr;
    u64 total = u64(size) + kStbiPrefix;
    u8* block = static_cast<u8*>(allocBytes(defaultAllocator(), total, 16));
    if (!block) return nullptr;
    std::memcpy(block, &total, sizeof total);
    return block + kStbiPrefix;
}

void vxStbiFree(void* pointer) {
    if (!pointer) return;
    u8* block = static_cast<u8*>(pointer) - kStbiPrefix;
    u64 total;
    std::memcpy(&total, block, sizeof total);
    freeBytes(defaultAllocator(), block, total);
}

void* vxStbiRealloc(void* pointer, size_t size) {
    if (!pointer) return vxStbiMalloc(size);
    void* fresh = vxStbiMalloc(size);
    if (!fresh) return nullptr;
    u64 oldTotal;
    std::memcpy(&oldTotal, static_cast<u8*>(pointer) - kStbiPrefix, sizeof oldTotal);
    u64 oldSize = oldTotal - kStbiPrefix;
    std::memcpy(fresh, pointer, oldSize < size ? oldSize : size);
    vxStbiFree(pointer);
    return fresh;
}

}  // namespace vx
