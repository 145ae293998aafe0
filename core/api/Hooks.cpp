#include "core/api/Hooks.h"

#include "core/agent/session/MeasureBank.h"
#include "core/agent/references/References.h"
#include "core/audio/instruments/TsfBank.h"
#include "core/base/Allocator.h"

namespace vx {

DecoderHook gDecoderHook = {nullptr, nullptr, nullptr};

VXSoundBank* wrapSoundBank(TsfBank* bank) {
    if (!bank) return nullptr;
    Allocator* alloc = defaultAllocator();
    auto* handle = static_cast<VXSoundBank*>(alloc->alloc(alloc->ctx, sizeof(VXSoundBank), alignof(VXSoundBank)));
    if (!handle) {
        releaseTsfBank(bank);
        return nullptr;
    }
    handle->bank = bank;
    return handle;
}

}  // namespace vx

using namespace vx;

extern "C" {

VXSoundBank* vx_soundbank_load(const char* path) {
    if (!path) return nullptr;
    return wrapSoundBank(loadTsfBank(path));
}

void vx_agent_set_soundbank(VXSoundBank* bank) { agentSetMeasureBank(bank ? bank->bank : nullptr); }

void vx_agent_reference_folder_add(const char* path) { referenceAllowFolder(path); }

void vx_set_audio_decoder(VXDecodeFn decode, VXDecodeReleaseFn release, void* user) {
    // Stored only: the references read recordings that are neither WAV nor
    // FLAC through this hook once they learn to ask for it.
    gDecoderHook = {decode, release, user};
}

}  // extern "C"
