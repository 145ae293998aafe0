// Image facts: whether bytes are a PNG or a JPEG, and the upright size of the
// picture, honouring the EXIF orientation that cameras write into photographs.
//
// Everything here reads caller bytes in place, keeps no state and may be called
// from any thread. Malformed bytes give 0, 1 (orientation) or false; nothing is
// ever read outside the given length.
#pragma once

#include <cstddef>

#include "core/base/Types.h"

namespace vx {

enum ImageFormat : u8 {
    kImageUnknown = 0,
    kImagePng = 1,   // the 8-byte signature 89 50 4E 47 0D 0A 1A 0A
    kImageJpeg = 2,  // FF D8 FF
};

// 1 PNG, 2 JPEG, 0 anything else; null or fewer than 8 bytes give 0.
u8 imageFormat(const void* bytes, u64 length);

// The EXIF orientation 1-8 of a JPEG's APP1 segment; 1 when there is none or
// the bytes are not a JPEG.
u32 jpegOrientation(const u8* bytes, u64 length);

// The upright width and height of a PNG or JPEG (swapped for the quarter-turn
// orientations 5-8). The outputs (each may be null) are written only on
// success. False for other formats, more than 2^31 - 1 bytes, a header cut off
// before the picture's size, a JPEG whose Huffman tables before the frame
// header are malformed, or a size that cannot be read.
bool imageInfo(const void* bytes, u64 length, u32* width, u32* height);

// The allocation functions handed to the image decoder: blocks from the
// default allocator, each remembering its own size so that the decoder's
// unsized frees stay sized for us.
void* vxStbiMalloc(size_t size);
void vxStbiFree(void* pointer);
void* vxStbiRealloc(void* pointer, size_t size);

}  // namespace vx
