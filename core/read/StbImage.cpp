// The image decoder, compiled once here with only its PNG and JPEG readers and
// every allocation routed through our hooks. Its warnings are silenced for this
// unit alone (see CMakeLists.txt); nothing of it is visible outside.
#include "core/read/StbImage.h"

#include "core/base/Assert.h"
#include "core/read/ImageInfo.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#define STBI_ASSERT(x) VX_ASSERT(x)
#define STBI_MALLOC(size) ::vx::vxStbiMalloc(size)
#define STBI_FREE(pointer) ::vx::vxStbiFree(pointer)
#define STBI_REALLOC(pointer, size) ::vx::vxStbiRealloc(pointer, size)
#include <stb/stb_image.h>

namespace vx {

bool stbImageSize(const unsigned char* bytes, int length, int* width, int* height) {
    int components = 0;
    return stbi_info_from_memory(bytes, length, width, height, &components) != 0;
}

}  // namespace vx
