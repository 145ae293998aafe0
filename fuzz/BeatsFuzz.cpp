// The beat tracker reads a recording's sound from anywhere, and the beat grid
// it makes places the heard notes and chords in bars. It hears nothing under
// four seconds at 8,000 Hz, so its takes are given here at that length and
// rate, apart from the hearing target, whose takes stay a second long.
//
// A small header chooses the rate (8,000 Hz most often, the least the tracker
// hears), the length (four seconds or a little more, or just under), the
// beats a bar and up to 15 heard notes; the rest are 16-bit samples repeated
// to that length. The grid must come back in order and finite, and the
// times chords are fitted between and the bar phase drawn from it too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/analysis/BeatGrid.h"
#include "fuzz/FuzzBytes.h"

using vx::fuzz::check;

namespace {

const double kRates[] = {8000, 8000, 8000, 11025, 7999.5, 8000.5, 22050, 1e300};
// Four seconds and a little more, or a frame under four.
const double kSeconds[] = {4.0, 4.0125, 4.025, 4.0375, 4.05, 4.0625, 4.075, 3.9999};
constexpr size_t kHeader = 4;
constexpr unsigned kMostNotes = 15;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    unsigned numerator = data[0] % 13;  // 0: four
    double rate = kRates[data[1] % 8];
    double seconds = kSeconds[data[2] % 8];
    unsigned noteCount = data[3] % (kMostNotes + 1);
    vx::fuzz::Reader r{data + kHeader, size - kHeader};

    vx::Array<vx::HeardNote> notes;
    notes.init(nullptr);
    double start = 0;
    for (unsigned i = 0; i < noteCount; ++i) {
        // Kept in order of start, as the hearing keeps them.
        start += r.take<uint8_t>() * 0.02;
        double length = (1 + r.take<uint8_t>()) * 0.01;
        uint8_t pitch = r.take<uint8_t>() % 128;
        notes.push(vx::HeardNote{start, start + length, pitch, 0, 1.0f});
    }

    vx::u64 frames = rate > 1e6 ? 4096 : vx::u64(seconds * rate);
    size_t count = (r.size - r.at) / 2;
    const uint8_t* samples = r.data + r.at;
    // Every sample is written, none zeroed first, in exactly the take's
    // length, so that reading past it is caught.
    std::unique_ptr<float[]> stereo(new float[2 * frames]);
    for (size_t i = 0, k = 0; i < frames; ++i) {
        float x = count ? float(int16_t(samples[2 * k] | samples[2 * k + 1] << 8)) / 32768.0f : 0.0f;
        stereo[2 * i] = x;
        stereo[2 * i + 1] = i % 3 ? x : -x;
        if (++k == count) k = 0;
    }

    vx::Grid grid;
    grid.times.init(nullptr);
    vx::u32 firstDownbeat = 0;
    vx::BeatSource source = vx::findBeatGrid(stereo.get(), frames, rate, numerator, 0, notes, &grid, &firstDownbeat);
    check(source == vx::kBeatTracked || source == vx::kBeatFromNotes);
    check(std::isfinite(grid.secondsPerBeat) && grid.secondsPerBeat > 0);
    for (vx::u32 i = 0; i < grid.times.count; ++i) {
        check(std::isfinite(grid.times[i]));
        check(i == 0 || grid.times[i] > grid.times[i - 1]);
    }
    check(source == vx::kBeatFromNotes || grid.times.count >= 8);
    check(grid.times.count == 0 || firstDownbeat < grid.times.count);

    double end = notes.count ? notes.last().end : seconds;
    vx::Array<vx::f64> times;
    times.init(nullptr);
    vx::chordBeatTimes(grid, end, &times);
    check(times.count <= 4001);
    for (vx::u32 i = 0; i < times.count; ++i) {
        check(std::isfinite(times[i]) && times[i] >= 0);
        check(i == 0 || times[i] >= times[i - 1]);
    }
    // Chords over the beats, as the chord reader gives them.
    vx::Array<vx::HeardChord> chords;
    chords.init(nullptr);
    for (vx::u32 i = 0; i + 1 < times.count && r.more(); ++i)
        chords.push(vx::HeardChord{times[i], times[i + 1], r.take<uint8_t>() % 12u, r.take<uint8_t>() & 0xFFFu, 0, 1});
    double phase = vx::barPhase(grid, notes, chords, firstDownbeat, numerator ? numerator : 4);
    check(std::isfinite(phase));
    for (const vx::HeardNote& note : notes) check(std::isfinite(vx::beatAt(grid, note.start)));

    chords.release();
    times.release();
    grid.times.release();
    notes.release();
    return 0;
}
