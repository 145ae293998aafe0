// The one door to the image decoder library; its headers stay in StbImage.cpp.
#pragma once

namespace vx {

// The decoder's information call on bytes already known to start like a PNG or
// a JPEG: true with the pixel width and height when it can read them.
bool stbImageSize(const unsigned char* bytes, int length, int* width, int* height);

}  // namespace vx
