// The measure benches' exact mode (KIVO_ANSWER=1): every rendering measure
// makes of a song (the mix, each layer's mix, each track alone) is rendered
// again and printed as an FNV-1a hash of its sample bits and the meter's
// figures in hexadecimal floating point, so that two builds can be compared
// bit for bit where measure's own answer shows one decimal.
#pragma once

#include <cstdio>
#include <cstring>

#include "core/agent/compose/Measure.h"
#include "core/audio/dsp/Loudness.h"
#include "core/base/Allocator.h"
#include "core/model/Document.h"

namespace vx::bench {

inline u64 sampleHash(const float* samples, u64 count) {
    u64 h = 1469598103934665603ull;
    for (u64 i = 0; i < count; ++i) {
        u32 bits;
        std::memcpy(&bits, samples + i, 4);
        for (int b = 0; b < 4; ++b) {
            h ^= (bits >> (8 * b)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

inline void printRenderingFigures(Document& doc, const char* what, u32 trackId, u32 layerId, double seconds) {
    Array<float> audio;
    audio.init(nullptr);
    if (!renderPart(doc, trackId, 0, seconds, &audio, layerId)) {
        std::printf("%s: not rendered\n", what);
        return;
    }
    u64 frames = audio.count / 2;
    LoudnessReport r;
    bool ok = measureLoudness(audio.items, frames, kRenderRate, &r, defaultAllocator());
    double bands[kOctaveBandCount];
    octaveBands(audio.items, frames, kRenderRate, bands);
    std::printf("%s: %016llx %d I %a S %a TP %a SP %a clip %llu crest %a bands", what,
                static_cast<unsigned long long>(sampleHash(audio.items, audio.count)), ok, r.integrated, r.shortTermMax,
                r.truePeak, r.samplePeak, static_cast<unsigned long long>(r.clipped),
                crestOf(audio.items, audio.count));
    for (double b : bands) std::printf(" %a", b);
    std::printf("\n");
    audio.release();
}

inline void printExactFigures(Document& doc, double seconds) {
    printRenderingFigures(doc, "mix", 0, 0, seconds);
    char what[64];
    for (const Layer& layer : doc.layers) {
        std::snprintf(what, sizeof what, "layer %s", layer.name);
        printRenderingFigures(doc, what, 0, layer.id, seconds);
    }
    for (const Track& t : doc.tracks) {
        if (t.kind == kKindChords) continue;
        std::snprintf(what, sizeof what, "track %u", t.id);
        printRenderingFigures(doc, what, t.id, 0, seconds);
    }
}

}  // namespace vx::bench
