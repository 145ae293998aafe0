// Decoding a 10-minute stereo FLAC (made once with the flac program from a
// generated 16-bit signal) with decodeAudio and with libsndfile (as a
// yardstick), both from memory into interleaved floats; and the 16-bit WAV it
// came from, both ways. Run by hand: bench_audio (needs the flac program).
//
// Argument 0 keeps freed memory in the heap, so the 200 MB of samples are
// already paged in; argument 1 leaves glibc's defaults, where every run maps
// them afresh and page faults weigh as much as decoding.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/Wav.h"

namespace {

// Builds one ten-minute stereo song in memory and times two decoders on it as WAV and as FLAC. The
// first benchmark that asks for the song makes it, before its timing loop, and the others share
// that copy. Each benchmark picks one of the two byte strings and passes it to decodeOurs or
// decodeSndfile, which set the heap thresholds and then decode the whole string once an iteration.
// libsndfile reads the string through the mem callbacks, which share a Memory cursor.
constexpr unsigned kRate = 44100;
constexpr unsigned kFrames = kRate * 600;

struct Fixture {
    std::string wav;
    std::string flac;
    std::string why;  // non-empty when the fixture could not be made
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Chords of decaying partials with a little noise: compresses like music
// (about 60 percent), not like a test tone.
std::vector<float> makeMusic() {
    std::vector<float> out(size_t(kFrames) * 2);
    unsigned noise = 1;
    const double kRoots[] = {110.0, 146.83, 164.81, 196.0};
    for (unsigned f = 0; f < kFrames; ++f) {
        double t = double(f) / kRate;
        // A beat is 22,050 frames, half a second, and the root changes every 8 beats: frame
        // 200,000 is beat 9, so root 1, 146.83 Hz. The envelope restarts at 1 on each beat and
        // falls to about 0.22 by its end.
        unsigned beat = f / (kRate / 2);
        double since = t - beat * 0.5;
        double root = kRoots[(beat / 8) % 4];
        double env = std::exp(-since * 3.0);
        double v = 0;
        // The weights 1/h add up to 2.45, so with the 0.3 below the signal stays under 0.74 and
        // the noise can't push it into clipping. The 0.0007 factor sharpens the higher partials a
        // little.
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * root * h * t * (1.0 + 0.0007 * h)) / h;
        for (int c = 0; c < 2; ++c) {
            noise = noise * 1664525u + 1013904223u;
            // The top 24 bits become a value from -0.005 to just under 0.005. The seed is fixed,
            // so every run makes the same samples, and each channel draws its own noise.
            double n = (double(noise >> 8) / 16777216.0 - 0.5) * 0.01;
            out[size_t(f) * 2 + c] = float(0.3 * env * v * (c ? 0.9 : 1.0) + n);
        }
    }
    return out;
}

const Fixture& fixture() {
    // The benchmark library may call a benchmark function several times while it settles on an
    // iteration count; the static keeps the song and the flac run to one.
    static const Fixture made = [] {
        Fixture fx;
        std::vector<float> music = makeMusic();
        vx::WavWriter writer;
        writer.init(nullptr, kRate, 16);
        writer.write(music.data(), kFrames);
        writer.finish();
        fx.wav.assign(reinterpret_cast<const char*>(writer.bytes.items), writer.bytes.count);
        writer.destroy();

        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivo-bench-XXXXXX";
        // mkdtemp writes the real name over the X's in place, so the paths must be built after it.
        if (!mkdtemp(dir.data())) {
            fx.why = "no temporary folder";
            return fx;
        }
        std::string wavPath = dir + "/music.wav";
        std::string flacPath = dir + "/music.flac";
        {
            // The inner scope closes the stream, so the whole WAV is on disk before flac opens it.
            std::ofstream out(wavPath, std::ios::binary);
            out.write(fx.wav.data(), std::streamsize(fx.wav.size()));
        }
        std::string command = "flac -s -f -o '" + flacPath + "' '" + wavPath + "'";
        if (std::system(command.c_str()) != 0) fx.why = "the flac program failed (is it installed?)";
        else fx.flac = readAll(flacPath);
        std::remove(wavPath.c_str());
        std::remove(flacPath.c_str());
        // A folder can be removed only when empty, so the two files go first.
        std::remove(dir.c_str());
        return fx;
    }();
    return made;
}

// mallopt settings last for the whole process, so argument 1 must set 128 KiB itself or it would
// inherit what an argument 0 run asked for. Setting them also stops glibc from raising the mmap
// threshold by itself.
void setHeap(benchmark::State& state) {
    int threshold = state.range(0) == 0 ? 1 << 30 : 128 * 1024;
    mallopt(M_TRIM_THRESHOLD, threshold);
    mallopt(M_MMAP_THRESHOLD, threshold);
}

void decodeOurs(benchmark::State& state, const std::string& bytes) {
    setHeap(state);
    for (auto _ : state) {
        vx::AudioData audio;
        audio.init(nullptr);
        if (!vx::decodeAudio(reinterpret_cast<const vx::u8*>(bytes.data()), bytes.size(), &audio) ||
            audio.frames != kFrames) {
            state.SkipWithError("decodeAudio refused the file");
        }
        benchmark::DoNotOptimize(audio.samples.items);
        // Freeing is part of the timed work here, as it is for the vector in decodeSndfile.
        audio.destroy();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    // This counts encoded input bytes, so FLAC and WAV figures don't compare directly; items per
    // second, which are frames, do.
    state.counters["MB/s in"] =
        benchmark::Counter(double(state.iterations()) * double(bytes.size()) / 1e6, benchmark::Counter::kIsRate);
}

struct Memory {
    const std::string* bytes;
    sf_count_t pos;
};

sf_count_t memLength(void* user) { return sf_count_t(static_cast<Memory*>(user)->bytes->size()); }
sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<Memory*>(user);
    sf_count_t size = sf_count_t(m->bytes->size());
    sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->pos + offset : size + offset;
    // The end itself is a valid position: with 100 bytes, offset -10 from the end gives 90 and
    // offset 0 gives 100. A refused seek leaves the cursor where it was.
    if (to < 0 || to > size) return -1;
    m->pos = to;
    return to;
}
sf_count_t memRead(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    // Never negative, because memSeek and the clamp below keep the cursor within the string; at
    // the end the read returns 0.
    sf_count_t left = sf_count_t(m->bytes->size()) - m->pos;
    if (count > left) count = left;
    std::memcpy(out, m->bytes->data() + m->pos, size_t(count));
    m->pos += count;
    return count;
}
sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t memTell(void* user) { return static_cast<Memory*>(user)->pos; }

void decodeSndfile(benchmark::State& state, const std::string& bytes) {
    setHeap(state);
    SF_VIRTUAL_IO io = {memLength, memSeek, memRead, memWrite, memTell};
    for (auto _ : state) {
        // A new cursor each iteration starts the file at byte 0. It must outlive the open file,
        // whose callbacks use it until sf_close.
        Memory memory{&bytes, 0};
        SF_INFO info{};
        SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
        if (!file) {
            state.SkipWithError("libsndfile refused the file");
            break;
        }
        std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
        sf_count_t got = sf_readf_float(file, samples.data(), info.frames);
        if (got != kFrames) state.SkipWithError("libsndfile read short");
        benchmark::DoNotOptimize(samples.data());
        sf_close(file);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    state.counters["MB/s in"] =
        benchmark::Counter(double(state.iterations()) * double(bytes.size()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_FlacDecodeAudio(benchmark::State& state) {
    const Fixture& fx = fixture();
    if (!fx.why.empty()) return state.SkipWithError(fx.why.c_str());
    decodeOurs(state, fx.flac);
}
BENCHMARK(BM_FlacDecodeAudio)->Arg(0)->Arg(1)->MinTime(2)->Unit(benchmark::kMillisecond);

void BM_FlacSndfile(benchmark::State& state) {
    const Fixture& fx = fixture();
    if (!fx.why.empty()) return state.SkipWithError(fx.why.c_str());
    decodeSndfile(state, fx.flac);
}
BENCHMARK(BM_FlacSndfile)->Arg(0)->Arg(1)->MinTime(2)->Unit(benchmark::kMillisecond);

// Needs no check of `why`: the WAV bytes are filled in before any step that sets it.
void BM_WavDecodeAudio(benchmark::State& state) { decodeOurs(state, fixture().wav); }
BENCHMARK(BM_WavDecodeAudio)->Arg(0)->Arg(1)->MinTime(2)->Unit(benchmark::kMillisecond);

void BM_WavSndfile(benchmark::State& state) { decodeSndfile(state, fixture().wav); }
BENCHMARK(BM_WavSndfile)->Arg(0)->Arg(1)->MinTime(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
