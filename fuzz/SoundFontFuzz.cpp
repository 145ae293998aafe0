// SoundFont banks come from anywhere (the --soundfont option, the SoundFont
// variable) and are often damaged; tsf_load_memory must refuse damage without
// reading outside the buffer, and what it accepts must hold together: every
// zone's target exists and every instrument zone plays inside its sample.
// The same bytes read from a file (tsf_load_filename reads its chunks at
// offsets) make the same bank, or are refused the same way.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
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

    vx::tsf* read = nullptr;
    int fd = memfd_create("bank", 0);
    if (fd >= 0) {
        check(size == 0 || write(fd, data, size) == ssize_t(size));
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        read = vx::tsf_load_filename(path);
        close(fd);
        check((read == nullptr) == (f == nullptr));
    }
    if (read) {
        const vx::TsfData& a = *f->data;
        const vx::TsfData& b = *read->data;
        check(a.presetCount == b.presetCount && a.presetZoneCount == b.presetZoneCount);
        check(a.instrumentZoneCount == b.instrumentZoneCount && a.sampleCount == b.sampleCount);
        for (vx::u32 z = 0; z < a.instrumentZoneCount; ++z) {
            const vx::TsfZone& x = a.instrumentZones[z];
            const vx::TsfZone& y = b.instrumentZones[z];
            check(x.start == y.start && x.end == y.end && x.loopStart == y.loopStart && x.loopEnd == y.loopEnd);
            // The first points of each zone: enough to show a misplaced read
            // without making the check grow with zones times points.
            for (vx::u32 i = x.start; i < x.end && i < x.start + 16; ++i)
                check(vx::tsfSampleAt(x.samples, x.low, i) == vx::tsfSampleAt(y.samples, y.low, i));
        }
        vx::tsf_close(read);
    }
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
        if (zone.end > zone.start)
            sum += vx::tsfSampleAt(zone.samples, zone.low, zone.start) + vx::tsfSampleAt(zone.samples, zone.low, zone.end - 1);
        vx::i16 values[vx::kTsfGenCount];
        vx::tsfCombine(d->presetZoneCount ? &d->presetZones[0] : &zone, &zone, values);
    }
    (void)sum;
    vx::tsf* copy = vx::tsf_copy(f);
    vx::tsf_close(f);
    if (copy) vx::tsf_close(copy);
    return 0;
}
