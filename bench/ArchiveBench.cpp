// Writing a song-sized archive in memory against the `zip` program at level 6 on
// the same files. The mix is about 20 MB: JSON-like text, random bytes (deflate
// cannot shrink them), and recordings and images under .wav and .png names.
// The zip runs include process start and writing to disk; our writer's time is
// all compression.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/io/Archive.h"

namespace {

struct File {
    std::string name;
    std::string data;
};

// A xorshift generator with a fixed seed, so every run packs the same bytes and archive sizes can
// be compared. The state must not start at zero, or it would stay there.
struct Random {
    vx::u32 x = 2463534242u;
    vx::u32 next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

std::string jsonLike(size_t size, Random& random) {
    static const char* kKeys[] = {"bar", "beat", "pitch", "velocity", "lengthTicks", "string", "fret", "track"};
    std::string out;
    // The slack lets the last row overrun without a reallocation: a row is at most 108 characters.
    out.reserve(size + 128);
    out += "{\"notes\": [\n";
    while (out.size() < size) {
        out += "  {";
        for (int k = 0; k < 5; ++k) {
            out += "\"";
            out += kKeys[random.next() % 8];
            out += "\": ";
            out += std::to_string(random.next() % (k == 0 ? 400 : 4000));
            out += k < 4 ? ", " : "";
        }
        out += "},\n";
    }
    // Cuts to the exact size, usually in the middle of a row, so the text is for compressing and
    // not for parsing.
    out.resize(size);
    return out;
}

std::string randomBytes(size_t size, Random& random) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = char(random.next());
    return out;
}

// 16-bit samples of a decaying tone with a little noise, as a recording might be.
std::string recording(size_t size, Random& random) {
    std::string out(size, '\0');
    for (size_t i = 0; i + 1 < size; i += 2) {
        double t = double(i / 2) / 44100.0;
        // The peak stays near 12256, well inside 16 bits. The tone sinks below the noise after
        // about 13 s, so most of a 3 MB take (about 36 s) is nearly pure noise.
        double s = 12000.0 * std::sin(2 * M_PI * 220.0 * t) * std::exp(-t * 0.3) + double(random.next() % 512) - 256;
        int v = int(s);
        // Low byte first: a sample of 4660 (0x1234) is stored as 0x34, 0x12.
        out[i] = char(v);
        out[i + 1] = char(v >> 8);
    }
    return out;
}

// Made once and kept, so the name and data pointers that BM_ArchiveWrite collects stay valid. One
// generator feeds the entries in order: resizing or moving one changes the contents of those after
// it.
const std::vector<File>& files() {
    static std::vector<File> made = [] {
        Random random;
        std::vector<File> out;
        out.push_back({"format.json", "{\"format\": \"kivo-json\", \"version\": 2}"});
        out.push_back({"song.json", jsonLike(6 << 20, random)});
        out.push_back({"view.json", jsonLike(1 << 20, random)});
        for (int i = 0; i < 8; ++i) out.push_back({"assistant_t" + std::to_string(i) + ".jsonl", jsonLike(128 << 10, random)});
        // The same kind of bytes as the .png entries, but under a name that doesn't mark them as
        // already compressed.
        out.push_back({"blob.bin", randomBytes(4 << 20, random)});
        out.push_back({"take1.wav", recording(3 << 20, random)});
        out.push_back({"take2.wav", recording(3 << 20, random)});
        out.push_back({"cover.png", randomBytes(1 << 20, random)});
        out.push_back({"sheet.png", randomBytes(1 << 20, random)});
        return out;
    }();
    return made;
}

int64_t totalBytes() {
    int64_t total = 0;
    for (const File& f : files()) total += int64_t(f.data.size());
    return total;
}

void BM_ArchiveWrite(benchmark::State& state) {
    std::vector<vx::ArchiveInput> inputs;
    for (const File& f : files()) inputs.push_back({f.name.c_str(), f.data.data(), f.data.size()});
    vx::u64 archiveSize = 0;
    for (auto _ : state) {
        void* bytes = nullptr;
        if (!vx::archiveWrite(inputs.data(), vx::u32(inputs.size()), nullptr, &bytes, &archiveSize, 0)) {
            state.SkipWithError("archiveWrite failed");
            // SkipWithError only records the failure; the return is what ends the loop.
            return;
        }
        benchmark::DoNotOptimize(bytes);
        vx::archiveFree(nullptr, bytes);
    }
    // Counts input bytes, not archive bytes, in both benchmarks, so the rates compare directly.
    state.SetBytesProcessed(state.iterations() * totalBytes());
    state.counters["archiveBytes"] = double(archiveSize);
}
BENCHMARK(BM_ArchiveWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files on disk, zipped by the program; arg 1 stores .png/.wav as our
// writer does, arg 0 lets zip deflate them too.
void BM_ZipProgram(benchmark::State& state) {
    // Checked before the folder is made, so returning here leaves nothing to remove.
    if (std::system("command -v zip >/dev/null 2>&1") != 0) {
        state.SkipWithError("zip is not installed");
        return;
    }
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/kivo-archive-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string list;
    for (const File& f : files()) {
        std::string path = std::string(folder) + "/" + f.name;
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(f.data.data(), 1, f.data.size(), out);
        std::fclose(out);
        list += " " + f.name;
    }
    std::string archive = std::string(folder) + "/out.zip";
    // The old archive is removed first because zip would otherwise update it instead of starting
    // afresh. The names in the list are relative, hence the cd.
    std::string command = std::string("cd ") + folder + " && rm -f out.zip && zip -q -6 " +
                          (state.range(0) ? "-n .png:.wav " : "") + "out.zip" + list;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("zip failed");
            // Breaks instead of returning, so the folder is still removed below.
            break;
        }
    }
    struct stat st;
    if (stat(archive.c_str(), &st) == 0) state.counters["archiveBytes"] = double(st.st_size);
    state.SetBytesProcessed(state.iterations() * totalBytes());
    std::system((std::string("rm -rf ") + folder).c_str());
}
// Wall time is needed here: zip works in a child process, whose CPU time this process's own clock
// doesn't include.
BENCHMARK(BM_ZipProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
