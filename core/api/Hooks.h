// The process-wide things the C interface keeps for the core: the platform
// audio decoder the embedding program installs and the SoundFont bank
// handles it loads. Set at start-up on the main thread, before songs are
// served; read on that thread.
#pragma once

#include "core/api/kivo.h"

namespace vx {
struct TsfBank;
}  // namespace vx

// A loaded bank as the C interface hands it out: one word, kept for the life
// of the process.
struct VXSoundBank {
    vx::TsfBank* bank;
};

namespace vx {

// The decoder installed with vx_set_audio_decoder; all null when none.
struct DecoderHook {
    VXDecodeFn decode;
    VXDecodeReleaseFn release;
    void* user;
};
extern DecoderHook gDecoderHook;

// A handle over `bank` from the default allocator; null for a null bank.
// When the handle cannot be had the bank is released and null returned.
VXSoundBank* wrapSoundBank(TsfBank* bank);

}  // namespace vx
