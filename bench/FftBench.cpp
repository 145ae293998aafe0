// The FFT and the oversampler. `Fft` forward then inverse at 256 to 16384
// points beside FFTW's single-precision plan (FFTW_MEASURE) in the same run;
// the ratio of the two times per size is printed at the end. The oversampler
// in nanoseconds per base-rate frame (up then down) at 512 frames. Run by
// hand: bench_fft (FFTW comes with scripts/deps --bench).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "core/audio/dsp/Fft.h"
#include "core/audio/dsp/Oversampler.h"

namespace {

const int kSizes[] = {256, 1024, 4096, 16384};
std::map<int, double> gOurs, gTheirs;  // seconds per forward+inverse

std::vector<float> signal(int n) {
    std::vector<float> data(2 * size_t(n));
    for (size_t i = 0; i < data.size(); ++i) data[i] = float(std::sin(0.37 * double(i)) * 0.5);
    return data;
}

void ours(benchmark::State& state) {
    int n = int(state.range(0));
    vx::Fft fft{};
    fft.init(nullptr, unsigned(n));
    std::vector<float> data = signal(n);
    float scale = 1.0f / float(n);
    for (auto _ : state) {
        fft.forward(data.data());
        fft.inverse(data.data());
        for (float& x : data) x *= scale;  // keep the numbers bounded
        benchmark::DoNotOptimize(data.data());
    }
    fft.destroy();
}

void fftw(benchmark::State& state) {
    int n = int(state.range(0));
    fftwf_complex* buffer = fftwf_alloc_complex(size_t(n));
    fftwf_plan forward = fftwf_plan_dft_1d(n, buffer, buffer, FFTW_FORWARD, FFTW_MEASURE);
    fftwf_plan backward = fftwf_plan_dft_1d(n, buffer, buffer, FFTW_BACKWARD, FFTW_MEASURE);
    std::vector<float> data = signal(n);
    std::copy(data.begin(), data.end(), reinterpret_cast<float*>(buffer));
    float scale = 1.0f / float(n);
    for (auto _ : state) {
        fftwf_execute(forward);
        fftwf_execute(backward);
        float* x = reinterpret_cast<float*>(buffer);
        for (int i = 0; i < 2 * n; ++i) x[i] *= scale;
        benchmark::DoNotOptimize(buffer);
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(backward);
    fftwf_free(buffer);
}

void oversampler(benchmark::State& state) {
    vx::Oversampler o;
    o.init();
    std::vector<float> block(512);
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(std::sin(0.01 * double(i)));
    float high[4];
    for (auto _ : state) {
        for (float& x : block) {
            o.up(x, high);
            x = o.down(high) * 0.999f;
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 512);
}

// Records each run's time per iteration so the ratios can be printed.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            double seconds = run.GetAdjustedRealTime() * 1e-9;  // ns units below
            int n = std::atoi(name.substr(name.find('/') + 1).c_str());
            if (name.rfind("ours", 0) == 0) gOurs[n] = seconds;
            if (name.rfind("fftw", 0) == 0) gTheirs[n] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(ours)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kNanosecond);
BENCHMARK(fftw)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kNanosecond);
BENCHMARK(oversampler)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\nforward+inverse, ours / FFTW (FFTW_MEASURE, single precision):\n");
    for (int n : kSizes)
        if (gOurs.count(n) && gTheirs.count(n) && gTheirs[n] > 0)
            std::printf("  n %6d: %9.0f ns / %9.0f ns = %.2fx\n", n, gOurs[n] * 1e9, gTheirs[n] * 1e9,
                        gOurs[n] / gTheirs[n]);
    benchmark::Shutdown();
    return 0;
}
