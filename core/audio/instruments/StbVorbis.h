// The one door to the Ogg Vorbis decoder library; its header stays in
// StbVorbis.cpp.
//
// A VorbisDecoder keeps one work block from its Allocator, from which the
// library takes every byte it needs (it then never calls malloc or alloca);
// the block grows as a stream asks for more, up to a limit that grows only
// linearly with that stream's bytes. One thread at a time per decoder.
#pragma once

#include "core/base/Allocator.h"
#include "core/base/Types.h"

namespace vx {

struct VorbisDecoder {
    Allocator* alloc;
    u8* work;
    u32 workBytes;

    // Null allocator: the default.
    void init(Allocator* allocator);
    void destroy();

    // Decodes one whole Ogg Vorbis stream into a new block of mono floats
    // (the first channel of the stream) from the decoder's allocator: `*frames`
    // of them, in a block of `*blockFloats` (sized from the stream's own
    // length and at most an eighth larger than needed; free it with that
    // size). False, with nothing allocated, for a stream that cannot be opened
    // or decoded, for one that decodes to no frames or to more than
    // `maxFrames`, and when memory runs out.
    bool decode(const u8* bytes, u64 length, u64 maxFrames, f32** out, u64* frames, u64* blockFloats);
};

}  // namespace vx
