// SoundFont banks come from anywhere (the --soundfont option, the SoundFont
// variable) and are often damaged; tsf_load_memory must refuse damage without
// reading outside the buffer, and what it accepts must hold together: every
// zone's target exists and every instrument zone plays inside its sample.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/audio/instruments/Tsf.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(INT32_MAX)) return 0;
    // A copy of exactly the input's size, so reads past it are caught.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);
    vx::tsf* f = vx::tsf_load_memory(bytes, int(size));
    std::free(bytes);
    if (!f) return 0;

    const vx::TsfData* d = f->data;
    check(vx::tsf_get_presetcount(f) >= 1);
    for (vx::u32 p = 0; p < d->presetCount; ++p) {
        const vx::TsfPreset& preset = d->presets[p];
        check(std::strlen(preset.name) <= 20);
        check(vx::u64(preset.firstZone) + preset.zoneCount <= d->presetZoneCount);
        check(vx::tsf_get_presetindex(f, preset.bank, preset.number) <= int(p));
        for (vx::u32 z = 0; z < preset.zoneCount; ++z) {
            check(d->presetZones[preset.firstZone + z].target < d->instrumentCount);
        }
    }
    for (vx::u32 i = 0; i < d->instrumentCount; ++i) {
        const vx::TsfInstrument& instrument = d->instruments[i];
        check(vx::u64(instrument.firstZone) + instrument.zoneCount <= d->instrumentZoneCount);
    }
    float sum = 0;
    for (vx::u32 z = 0; z < d->instrumentZoneCount; ++z) {
        const vx::TsfZone& zone = d->instrumentZones[z];
        check(zone.target < d->sampleCount);
        const vx::TsfSample& sample = d->samples[zone.target];
        check(zone.samples == sample.data);
        check(sample.start <= zone.start && zone.start <= zone.loopStart && zone.loopStart <= zone.loopEnd);
        check(zone.loopEnd <= zone.end && zone.end <= sample.end);
        // Touch the first and last point so a sample outside its block shows.
        if (zone.end > zone.start) sum += zone.samples[zone.start] + zone.samples[zone.end - 1];
        vx::i16 values[vx::kTsfGenCount];
        vx::tsfCombine(d->presetZoneCount ? &d->presetZones[0] : &zone, &zone, values);
    }
    (void)sum;
    vx::tsf* copy = vx::tsf_copy(f);
    vx::tsf_close(f);
    if (copy) vx::tsf_close(copy);
    return 0;
}
