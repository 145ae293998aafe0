// The reader of neural amp-model files (JSON). The files are outside input:
// they arrive inside songs and from a capture folder, so `namParse` checks
// every size-like field of a model's configuration against fixed bounds and
// against the number of weights before anything is built from it, counts the
// weights each architecture needs and requires a mono network.
//
// Accepted: format versions 0.5.x to 0.7.x; the seven architectures of
// `kKeepArchitectures` (nested models inside the two container kinds checked
// the same way); at most 32 MiB. What comes back is the loaded data (version,
// architecture, configuration, weights, expected rate) and the facts the rest
// of the system shows (`NamInfo`). This program runs no model: a `NamRunner`
// is never built, and `namProcess`/`namDestroyRunner` accept null.
//
// Memory: the model is taken from the given allocator (the default when
// null); the JSON tree lives only during the call. Nothing grows faster than
// the file.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Allocator;

struct NamInfo {
    f64 rate;         // 48000 when the file gives none or a value not above 0
    f64 loudness;
    f64 inputLevel;   // dBu
    f64 outputLevel;  // dBu
    u8 hasLoudness, hasInputLevel, hasOutputLevel;
    u8 slimmable;
    char architecture[24];
    char name[64];
    char modeledBy[64];
    char gearType[24];
    char toneType[24];
    char licence[32];
    char url[96];
};

struct NamModel {
    Allocator* alloc;
    char version[16];
    char architecture[24];
    char* config;       // the configuration as compact JSON text (NUL-terminated)
    u64 configSize;
    char* metadata;     // the metadata as compact JSON text, or null
    u64 metadataSize;
    f32* weights;
    u64 weightCount;
    f64 rate;
    u8 slimmable;
};

// Error codes of namParse.
enum : u32 {
    kNamOk = 0,
    kNamNotJson = 1,      // no data, or not a JSON object
    kNamUnsupported = 2,  // version or architecture this reader does not take
    kNamRefused = 3,      // failed the checks, wrong weight count, not mono
    kNamTooLarge = 4,     // over 32 MiB
    kNamNoMemory = 5,
};
inline constexpr u64 kNamMaxBytes = 33554432;

// The architectures this reader builds from, by their names in the files.
inline constexpr u32 kArchitectureCount = 7;
extern const char* const kKeepArchitectures[kArchitectureCount];

// A new model or null; `info` (zeroed first, even on failure) and `error` may
// be null. The English reason of a failure goes to `why` when given.
NamModel* namParse(const void* data, u64 size, NamInfo* info, unsigned* error);
NamModel* namParseWith(Allocator* alloc, const void* data, u64 size, NamInfo* info, unsigned* error,
                       const char** why = nullptr);
// Frees a model from namParse; null is allowed.
void namDestroyModel(NamModel* model);

// A running model; none is ever made in this program.
struct NamRunner;
// Processes a mono block in place; nothing for a null runner or n = 0.
void namProcess(NamRunner* runner, float* samples, unsigned n);
// Frees a runner; null is allowed.
void namDestroyRunner(NamRunner* runner);

}  // namespace vx
