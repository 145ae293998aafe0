// Captures: the neural amp-model files a song refers to by content hash, and
// processor type 23 that plays them.
//
// The process-wide capture store keeps, per hash, the file's bytes (from the
// song, or read from a capture folder as "<folder>/<hash>.nam" when its hash
// matches), parses them once with the model reader (on a background job when
// the embedding application has a job worker, inline otherwise) and hands out
// the parse state, the model's facts and the parsed model. Entries live for
// the whole process. The store takes no lock: entries are found and made on
// the control side only, and a background parse touches only its own entry's
// result fields, read after the job says it is done.
//
// This program runs no neural model: every capture node plays its substitute
// amp, one of the built-in amp presets chosen by the capture's stand-in (none
// for 0 or above 7, and then the input passes unchanged).
#pragma once

#include "core/audio/ProcessorNode.h"
#include "core/base/Types.h"

namespace vx {

struct Allocator;
struct CaptureRef;
struct NamInfo;
struct NamModel;

inline constexpr u32 kCaptureParams = 5;

enum : u32 {
    kCaptureNothing = 0,  // no bytes yet
    kCaptureBytes = 1,    // bytes present, not parsed
    kCaptureParsed = 2,
    kCaptureFailed = 3,
};

// Whether this program loads a capture's model to run it: never.
bool captureLoadsHere(const CaptureRef& ref);
// The entry's state (kCapture...) after taking the ref's bytes, looking in the
// capture folder and starting the parse where due.
u32 captureState(const CaptureRef& ref);
// The model's facts once parsed, else null.
const NamInfo* captureInfo(const CaptureRef& ref);
// The parsed model, else null.
const NamModel* captureModel(const CaptureRef& ref);
// The reader's error code of a failed parse (0 otherwise).
u32 captureError(const CaptureRef& ref);

// The embedding application's hook: the folder of capture files (null or empty:
// none); moves the folder generation on so missing bytes are looked for again.
// False, changing nothing, for a folder longer than 1023 bytes.
bool setCaptureFolder(const char* folder);

// `params` (5 values) may be null for the catalogue's defaults. `model`,
// `channels`, `maxBlock` and `lite` would serve neural runners, which this
// program never builds. Null only when the block cannot be taken.
ProcessorNode* createCapture(Allocator* alloc, double rate, const f32* params, const NamModel* model,
                             const NamInfo* info, u8 standIn, u32 channels, u32 maxBlock, bool lite);

}  // namespace vx
