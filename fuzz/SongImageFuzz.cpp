// The song image reader on arbitrary bytes, into a fresh document that is
// destroyed afterwards. A document the reader accepts must itself clone: its
// image reads back, and the copy writes the same image and has the same hash;
// cloneDocument, which takes the entities from the song itself, makes the
// same copy, revision and next slot included.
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
    Document direct;
    direct.init(nullptr);
    if (!cloneDocument(doc, &direct)) {
        std::fprintf(stderr, "cloneDocument refuses an accepted song\n");
        std::abort();
    }
    Image third(direct);
    const Array<u8>& c = third.bytes.bytes;
    if (a.count != c.count || std::memcmp(a.items, c.items, a.count) != 0 || direct.revision != copy.revision ||
        direct.entities.pool.held.count != copy.entities.pool.held.count ||
        (copy.entities.pool.held.count &&
         std::memcmp(direct.entities.pool.held.items, copy.entities.pool.held.items, copy.entities.pool.held.count)) ||
        handleValue(direct.reserveEntityId()) != handleValue(copy.reserveEntityId())) {
        std::fprintf(stderr, "cloneDocument makes another copy than the image\n");
        std::abort();
    }
    direct.destroy();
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
