// The song image reader on arbitrary bytes, into a fresh document that is
// destroyed afterwards. A document the reader accepts must itself clone: its
// image reads back, and the copy writes the same image and has the same hash.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/net/SongImage.h"

using namespace vx;

namespace {

struct Image {
    ByteWriter bytes;
    explicit Image(const Document& doc) {
        bytes.init(nullptr);
        writeSongImage(doc, &bytes, kSongImageNoLimit);
    }
    ~Image() { bytes.destroy(); }
};

void cloneAgain(const Document& doc) {
    Image first(doc);
    Document copy;
    copy.init(nullptr);
    ByteReader in;
    in.init(first.bytes.bytes.items, first.bytes.bytes.count);
    char error[160] = "";
    if (!readSongImage(&in, &copy, error, sizeof error)) {
        std::fprintf(stderr, "an accepted song does not clone: %s\n", error);
        std::abort();
    }
    Image second(copy);
    const Array<u8>& a = first.bytes.bytes;
    const Array<u8>& b = second.bytes.bytes;
    if (a.count != b.count || std::memcmp(a.items, b.items, a.count) != 0) {
        std::fprintf(stderr, "the clone writes another image\n");
        std::abort();
    }
    if (copy.hash() != doc.hash()) {
        std::fprintf(stderr, "the clone has another hash\n");
        std::abort();
    }
    copy.destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    // An exact-size heap copy, so any read past the end is caught.
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);
    Document doc;
    doc.init(nullptr);
    ByteReader in;
    in.init(bytes, size);
    if (readSongImage(&in, &doc)) cloneAgain(doc);
    doc.destroy();
    std::free(bytes);
    return 0;
}
