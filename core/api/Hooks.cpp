/*
 * Turns loaded SoundFont banks into handles for C callers and routes the core's audio decoding to
 * a decoder the embedding program supplies. A bank goes from loadTsfBank into wrapSoundBank's
 * one-pointer handle, which vx_agent_set_soundbank opens again to pass the bank on. Decoding runs
 * through gDecoderHook: vx_set_audio_decoder fills it and registers two forwarding functions with
 * its address as their context, so they read whatever the hook holds when they are called.
 */
#include "core/api/Hooks.h"

#include "core/agent/session/MeasureBank.h"
#include "core/agent/references/Hearing.h"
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

namespace {

// The references call these with the hook as their context; they pass the
// call on to the embedding program's decoder with its own user pointer.
bool decodeThrough(void* context, const void* bytes, u64 size, const char* name, float** samples, u64* frames,
                   unsigned* channels, double* rate) {
    auto* hook = static_cast<DecoderHook*>(context);
    if (!hook || !hook->decode) {
        *frames = 0;
        *channels = 0;
        return false;
    }
    // Both counts start at zero and are copied out whatever the decoder answers, so one that fails
    // without setting them still reports 0 frames and 0 channels.
    uint64_t decodedFrames = 0;
    unsigned decodedChannels = 0;
    bool decoded = hook->decode(hook->user, bytes, size, name, samples, &decodedFrames, &decodedChannels, rate) != 0;
    *frames = decodedFrames;
    *channels = decodedChannels;
    return decoded;
}

void releaseThrough(void* context, float* samples) {
    auto* hook = static_cast<DecoderHook*>(context);
    if (hook && hook->release) hook->release(hook->user, samples);
}

}  // namespace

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
    // Filled before the forwarders are registered, so they find the new functions from their first
    // call.
    gDecoderHook = {decode, release, user};
    if (decode) {
        referenceSetDecoder(decodeThrough, releaseThrough, &gDecoderHook);
    } else {
        referenceSetDecoder(nullptr, nullptr, nullptr);
    }
}

}  // extern "C"
