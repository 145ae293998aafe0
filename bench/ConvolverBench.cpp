// The convolver, the amp, the impulse-response processor, the capture
// processor, the cabinet synthesis and the model reader, timed by a small
// main (steady clock, best of several passes).
//
// - Convolver at 128, 8,192 and 96,000 taps in 512-frame calls beside a
//   uniformly partitioned convolver over FFTW (128-sample partitions, real
//   transforms, single precision, FFTW_MEASURE; it has 128 samples of latency
//   where ours has none) written here, and beside `sox ... fir` run on the same
//   coefficients over 10 s of audio (its time includes reading and writing
//   raw files); ratios printed.
// - Amp with a miked cabinet, the impulse processor (1 s response) and the
//   capture processor, stereo, in ns per frame at 512 frames, 44.1 and 48 kHz.
// - prepareCabinets, its one call.
// - namParse of a 30 MB model beside nlohmann-json parsing the same bytes.
// Run by hand: bench_convolver (FFTW and sox come with scripts/deps --bench).
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "core/audio/dsp/Convolver.h"
#include "core/audio/effects/Amp.h"
#include "core/audio/effects/Cabinets.h"
#include "core/audio/effects/Capture.h"
#include "core/audio/effects/Impulse.h"
#include "core/audio/effects/NamReader.h"
#include "core/model/AmpPresets.h"
#include "core/model/ImpulseLibrary.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Noise from a linear congruential generator whose unsigned seed wraps, so the same n and seed
// give the same samples each run. The top 24 bits are divided by 2^23 and shifted down by 1: 0
// becomes -1 and 16777215 becomes just under 1, so the range is [-1, 1) and a float holds each
// value exactly.
std::vector<float> noise(size_t n, unsigned seed) {
    std::vector<float> x(n);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 8) / 8388608.0f - 1.0f;
    }
    return x;
}

// Noise under a decay that falls from 1 to about e^-3 (0.05) whatever the length, then scaled so
// that no tap exceeds 0.05 in size.
std::vector<float> response(unsigned taps) {
    std::vector<float> h = noise(taps, 77 + taps);
    for (unsigned i = 0; i < taps; ++i) h[i] *= float(std::exp(-3.0 * i / taps)) * 0.05f;
    return h;
}

// Uniformly partitioned overlap-save convolution over FFTW's real transforms.
struct FftwConvolver {
    // A block of 128 samples sits in a transform of 256, which leaves room for a 128-tap
    // partition's tail; a real transform of 256 has 129 distinct bins.
    static constexpr int B = 128, N = 256, K = N / 2 + 1;
    int parts = 0, newest = 0, position = 0;
    // spectra holds one transform per partition of the response, and delay is a ring of the last
    // `parts` input transforms, with `newest` as its head.
    std::vector<float> spectra, delay, acc;  // interleaved complex
    // Both plans are bound to these two buffers, so each transform has to be copied in and out
    // through them.
    float* time = nullptr;
    fftwf_complex* freq = nullptr;
    fftwf_plan forward{}, backward{};
    // The first half of input is the previous block and the second half the one being filled;
    // output is the last finished block, silent at the start.
    std::vector<float> input = std::vector<float>(N, 0.0f), output = std::vector<float>(B, 0.0f);

    // h needs at least one tap, since process takes indices modulo parts. The count rounds up:
    // 8,192 taps make 64 partitions and 96,000 make 750.
    explicit FftwConvolver(const std::vector<float>& h) {
        parts = int((h.size() + B - 1) / B);
        time = fftwf_alloc_real(N);
        freq = fftwf_alloc_complex(K);
        // Planning with FFTW_MEASURE overwrites the buffers, so both plans are made before any
        // taps are loaded.
        forward = fftwf_plan_dft_r2c_1d(N, time, freq, FFTW_MEASURE);
        backward = fftwf_plan_dft_c2r_1d(N, freq, time, FFTW_MEASURE);
        spectra.resize(size_t(parts) * K * 2);
        delay.assign(size_t(parts) * K * 2, 0.0f);
        acc.resize(K * 2);
        for (int p = 0; p < parts; ++p) {
            std::memset(time, 0, N * sizeof(float));
            // The last partition may be short; the cleared buffer leaves zeros after its taps and
            // in the whole second half.
            for (int i = 0; i < B && size_t(p * B + i) < h.size(); ++i) time[i] = h[size_t(p * B + i)];
            fftwf_execute(forward);
            std::memcpy(&spectra[size_t(p) * K * 2], freq, K * sizeof(fftwf_complex));
        }
    }
    ~FftwConvolver() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        fftwf_free(time);
        fftwf_free(freq);
    }
    // Works in place, one sample at a time, and keeps its position between calls, so n needn't be
    // a multiple of 128. Each sample is swapped for one worked out when the previous block filled,
    // which is where the 128 samples of latency come from.
    void process(float* x, int n) {
        for (int s = 0; s < n; ++s) {
            input[size_t(B + position)] = x[s];
            x[s] = output[size_t(position)];
            if (++position < B) continue;
            position = 0;
            std::memcpy(time, input.data(), N * sizeof(float));
            fftwf_execute(forward);
            newest = (newest + 1) % parts;
            std::memcpy(&delay[size_t(newest) * K * 2], freq, K * sizeof(fftwf_complex));
            std::fill(acc.begin(), acc.end(), 0.0f);
            float* c = acc.data();
            for (int p = 0; p < parts; ++p) {
                const float* a = &spectra[size_t(p) * K * 2];
                // Partition p meets the input from p blocks ago. Adding parts keeps the index from
                // going negative: with 64 partitions, newest 0 and p 1, it reads slot 63.
                const float* b = &delay[size_t((newest - p + parts) % parts) * K * 2];
                for (int k = 0; k < K; ++k) {
                    c[2 * k] += a[2 * k] * b[2 * k] - a[2 * k + 1] * b[2 * k + 1];
                    c[2 * k + 1] += a[2 * k] * b[2 * k + 1] + a[2 * k + 1] * b[2 * k];
                }
            }
            std::memcpy(freq, acc.data(), K * sizeof(fftwf_complex));
            fftwf_execute(backward);
            // The first 128 results are wrapped round by the circular convolution and are dropped.
            // FFTW's inverse is unnormalized, hence the division by N.
            for (int i = 0; i < B; ++i) output[size_t(i)] = time[B + i] / N;
            // The block just used becomes the history for the next one.
            std::memcpy(input.data(), input.data() + B, B * sizeof(float));
        }
    }
};

// Best of `passes` timings of `run` over `frames` frames, in ns per frame.
template <typename Run>
double nsPerFrame(size_t frames, int passes, Run run) {
    double best = 1e30;
    for (int p = 0; p < passes; ++p) {
        Clock::time_point a = Clock::now();
        run();
        double t = seconds(a, Clock::now());
        if (t < best) best = t;
    }
    return best * 1e9 / double(frames);
}

// Returns -1 when sox is absent or any step fails, which the caller prints as it is, with a ratio
// of 0. The time also covers starting the shell and sox.
double soxNsPerSample(const std::vector<float>& h, size_t samples) {
    if (std::system("command -v sox > /dev/null 2>&1") != 0) return -1;
    const char* dir = "/tmp/kivo-bench-convolver";
    std::string mk = std::string("mkdir -p ") + dir;
    if (std::system(mk.c_str()) != 0) return -1;
    std::string in = std::string(dir) + "/in.raw", coefficients = std::string(dir) + "/h.txt";
    std::vector<float> x = noise(samples, 3);
    for (float& v : x) v *= 0.1f;
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) return -1;
    std::fwrite(x.data(), 4, x.size(), f);
    std::fclose(f);
    f = std::fopen(coefficients.c_str(), "w");
    if (!f) return -1;
    // Nine significant digits are enough for a float to survive the trip through text unchanged.
    for (float v : h) std::fprintf(f, "%.9g\n", double(v));
    std::fclose(f);
    std::string command = "sox -t f32 -r 48000 -c 1 " + in + " -t f32 /dev/null fir " + coefficients + " 2>/dev/null";
    double best = 1e30;
    for (int p = 0; p < 3; ++p) {
        Clock::time_point a = Clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        best = std::fmin(best, seconds(a, Clock::now()));
    }
    return best * 1e9 / double(samples);
}

void convolvers() {
    std::printf("Convolver, ns per sample in 512-frame calls (ours zero latency; FFTW uniform, 128 latency):\n");
    std::printf("  %6s %10s %10s %8s %10s %8s\n", "taps", "ours", "fftw", "ratio", "sox fir", "ratio");
    for (unsigned taps : {128u, 8192u, 96000u}) {
        std::vector<float> h = response(taps);
        // 192,000 frames are exactly 375 calls of 512, so the loops below never run past the
        // buffer.
        const size_t frames = 48000 * 4;
        std::vector<float> x = noise(frames, 9);
        vx::Convolver c{};
        c.init(nullptr, h.data(), taps);
        double ours = nsPerFrame(frames, 3, [&] {
            for (size_t at = 0; at < frames; at += 512) c.process(x.data() + at, 512);
            // The halving is timed too, but the FFTW loop does the same, so both sides carry its
            // cost.
            for (float& v : x) v *= 0.5f;
        });
        c.destroy();
        // The same seed again, so the FFTW convolver starts from the input ours started from.
        x = noise(frames, 9);
        FftwConvolver theirs(h);
        double fftw = nsPerFrame(frames, 3, [&] {
            for (size_t at = 0; at < frames; at += 512) theirs.process(x.data() + at, 512);
            for (float& v : x) v *= 0.5f;
        });
        double sox = soxNsPerSample(h, 480000);
        std::printf("  %6u %10.1f %10.1f %7.2fx %10.1f %7.2fx\n", taps, ours, fftw, ours / fftw, sox,
                    sox > 0 ? ours / sox : 0.0);
    }
}

void processors() {
    std::printf("\nProcessors, stereo, ns per frame at 512 frames:\n");
    for (double rate : {44100.0, 48000.0}) {
        // Rounded down to whole 512-frame calls: 88,200 becomes 88,064 at 44.1 kHz, and 96,000
        // becomes 95,744 at 48 kHz.
        const size_t frames = size_t(rate) * 2 / 512 * 512;
        std::vector<float> left = noise(frames, 1), right = noise(frames, 2);
        for (size_t i = 0; i < frames; ++i) left[i] *= 0.2f, right[i] *= 0.2f;
        // Takes over the node and destroys it after timing; building it is not timed. The two
        // channel buffers are shared and not refilled, so whatever one node writes there is what
        // the next pass or node reads.
        auto time = [&](vx::ProcessorNode* node) {
            double ns = nsPerFrame(frames, 3, [&] {
                for (size_t at = 0; at < frames; at += 512) {
                    float* channels[2] = {left.data() + at, right.data() + at};
                    node->process(node->self, channels, 2, 512);
                }
            });
            node->destroy(node->self);
            return ns;
        };
        double miked = time(vx::createAmp(nullptr, rate, vx::ampPreset(vx::u32(vx::ampPresetIndex("Crunch, Miked"))).values));
        double eq = time(vx::createAmp(nullptr, rate, vx::ampPreset(vx::u32(vx::ampPresetIndex("Crunch"))).values));
        std::vector<float> ir = response(48000);
        // source only points at ir's samples; ir lives to the end of this turn of the loop, past
        // the node's destruction.
        vx::ImpulseSource source{};
        source.samples = ir.data();
        source.frames = 48000;
        source.rate = 48000;
        double impulse = time(vx::createImpulse(nullptr, rate, nullptr, &source));
        double capture = time(vx::createCapture(nullptr, rate, nullptr, nullptr, nullptr, 1, 2, 512, false));
        std::printf("  %5.1f kHz: amp miked %.1f, amp biquad cabinet %.1f, impulse (1 s) %.1f, capture (Clean) %.1f\n",
                    rate / 1000, miked, eq, impulse, capture);
    }
}

void models() {
    // An LSTM of two 500-wide layers: 3,008,501 weights, about 30 MB of text.
    std::string text = "{\"version\":\"0.5.4\",\"architecture\":\"LSTM\",\"config\":{\"input_size\":1,\"hidden_size\":500,"
                       "\"num_layers\":2},\"metadata\":{\"name\":\"bench\"},\"weights\":[";
    char number[32];
    // The count follows from the config: 1,005,000 for the first layer (501 x 2,000 weights, 2,000
    // biases, 1,000 initial states), 2,003,000 for the second (1,000 x 2,000, with the same
    // extras) and 501 for the output.
    for (int i = 0; i < 3008501; ++i) {
        std::snprintf(number, sizeof number, i ? ",%.6f" : "%.6f", 0.001 * (i % 997));
        text += number;
    }
    text += "]}";
    // One "frame" is one whole parse, and freeing the model is inside the timing, as freeing the
    // parsed tree is for nlohmann-json below.
    double ours = nsPerFrame(1, 3, [&] {
        unsigned error = 0;
        vx::NamModel* model = vx::namParse(text.data(), text.size(), nullptr, &error);
        if (!model) std::printf("  namParse failed: %u\n", error);
        vx::namDestroyModel(model);
    });
    double json = nsPerFrame(1, 3, [&] {
        // The final false turns exceptions off, so bad text gives a discarded value to test for.
        nlohmann::json parsed = nlohmann::json::parse(text.data(), text.data() + text.size(), nullptr, false);
        if (parsed.is_discarded()) std::printf("  nlohmann-json refused the text\n");
    });
    std::printf("\nnamParse of %.1f MB: %.1f ms; nlohmann-json parse alone %.1f ms; ratio %.2fx\n", text.size() / 1e6,
                ours / 1e6, json / 1e6, ours / json);
}

}  // namespace

int main() {
    Clock::time_point a = Clock::now();
    // Runs before processors() builds an amp, so the preparation is timed here on its own.
    vx::prepareCabinets();
    std::printf("prepareCabinets (220 responses, once): %.1f ms\n\n", seconds(a, Clock::now()) * 1e3);
    convolvers();
    processors();
    models();
    return 0;
}
