// Recorded takes into song-file entries and back: takeEntries making the
// 24-bit WAV of a three-minute stereo take, and openTakesInSong giving a
// waiting take its audio from a saved song file. libsndfile does the same two
// jobs side by side as the yardstick: writing the same 24-bit WAV into memory,
// and (for the open) decoding the same entry that our archive reader extracts,
// then the same attach. Run by hand: bench_takes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/agent/session/Session.h"
#include "core/io/Archive.h"
#include "core/io/song/Attachments.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"

namespace {

using namespace vx;

constexpr u32 kRate = 44100;
// That is 7,938,000 frames a channel, or 15,876,000 samples once both channels are interleaved.
constexpr u32 kFrames = kRate * 180;
constexpr const char* kTake = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// A song whose one audio clip plays a take; with `samples` the take holds
// them, else it waits for its audio.
void makeSong(Document* doc, const std::vector<f32>* samples) {
    doc->init(nullptr);
    u32 source = doc->media.addPlaceholder("take", "");
    MediaSource* m = doc->media.find(source);
    // Copies the 36 characters of the id together with the closing zero, so a kTake of another
    // length needs another count here.
    std::memcpy(m->take, kTake, 37);
    m->takeInSong = 1;
    // The count is in frames, not samples, so the vector must hold 2 * kFrames interleaved values.
    if (samples) doc->media.attach(source, samples->data(), kFrames, 2, kRate);
    u32 track = doc->tracks.push(doc->makeAudioTrack("Take"))->id;
    u32 voice = doc->addVoice(track);
    u32 content = doc->addClipContent(track, 3840);
    // The clip reaches the take only through this source id; the track, voice and instance know
    // nothing of the audio.
    doc->content(content)->source = source;
    doc->addClipInstance(voice, content, 0);
}

// Inputs shared by every benchmark and by the closing table. They are handed out as const, so each
// job starts from the same song and the same file bytes.
struct Fixture {
    std::vector<f32> music;
    Document song;       // holds the take
    void* file = nullptr;  // the song file with the take stored
    u64 fileSize = 0;
    std::vector<u8> wav;   // the take's entry
};

// Builds the fixture on the first call and returns the same one afterwards. It stays allocated
// until the process ends. Callers fetch it before their timed loop, so synthesis and saving never
// count towards a result.
const Fixture& fixture() {
    static Fixture* made = [] {
        auto* fx = new Fixture;
        fx->music.resize(size_t(kFrames) * 2);
        for (u32 f = 0; f < kFrames; ++f) {
            double t = double(f) / kRate;
            // A decay that starts again every half second: 1.0 at the stroke, about 0.22 (e to the
            // -1.5) just before the next. With the gains below, the peaks stay under 0.3, well
            // clear of clipping in 24 bits.
            double env = std::exp(-std::fmod(t, 0.5) * 3.0);
            fx->music[2 * f] = f32(0.3 * env * std::sin(2 * M_PI * 110.0 * t));
            fx->music[2 * f + 1] = f32(0.27 * env * std::sin(2 * M_PI * 164.81 * t));
        }
        makeSong(&fx->song, &fx->music);
        TakeEntries entries;
        entries.init(nullptr);
        takeEntries(fx->song, nullptr, &entries);
        const ArchiveInput& in = entries.inputs[0];
        fx->wav.assign(static_cast<const u8*>(in.data), static_cast<const u8*>(in.data) + in.size);
        // The saved file gets its take from these entries, so they must live until the save is
        // done and are destroyed only after it.
        saveProject(fx->song, nullptr, nullptr, entries.inputs.items, entries.inputs.count, nullptr, &fx->file,
                    &fx->fileSize);
        entries.destroy();
        return fx;
    }();
    return *made;
}

// --- libsndfile over memory ---------------------------------------------------------------

struct Memory {
    // Target when writing; its size is the length of the file so far. It stays empty when reading,
    // where the bytes are borrowed through the pointer below and must outlive the open handle.
    std::vector<u8> bytes;
    sf_count_t pos = 0;
    const u8* read = nullptr;  // reading: these bytes instead
    sf_count_t readSize = 0;
};

// The one place that decides between the two modes for a length; seeking and reading both rely on
// it.
sf_count_t memLength(void* user) {
    auto* m = static_cast<Memory*>(user);
    return m->read ? m->readSize : sf_count_t(m->bytes.size());
}
// Any whence other than SEEK_SET and SEEK_CUR counts from the end: offset -10 in 100 bytes lands
// on 90. A target before the start returns -1 and leaves the position as it was, while one past
// the end is accepted.
sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<Memory*>(user);
    sf_count_t size = memLength(user);
    sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->pos + offset : size + offset;
    if (to < 0) return -1;
    m->pos = to;
    return to;
}
// Gives at most what is left: asked for 100 bytes with 30 remaining, it copies 30 and returns 30.
// A position beyond the end makes the remainder negative, which is turned into 0.
sf_count_t memRead(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    sf_count_t left = memLength(user) - m->pos;
    if (count > left) count = left < 0 ? 0 : left;
    std::memcpy(out, (m->read ? m->read : m->bytes.data()) + m->pos, size_t(count));
    m->pos += count;
    return count;
}
sf_count_t memWrite(const void* in, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    // Grows only when the write passes the current end. A header rewritten at position 0 therefore
    // replaces bytes in place and never shortens the file.
    if (size_t(m->pos + count) > m->bytes.size()) m->bytes.resize(size_t(m->pos + count));
    std::memcpy(m->bytes.data() + m->pos, in, size_t(count));
    m->pos += count;
    return count;
}
sf_count_t memTell(void* user) { return static_cast<Memory*>(user)->pos; }

bool sndfileWrite(const std::vector<f32>& music, size_t* size) {
    // The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
    SF_VIRTUAL_IO io = {memLength, memSeek, memRead, memWrite, memTell};
    Memory memory;
    // Two channels of three bytes make 6 bytes a frame, 47,628,000 in all, with 64 to spare for
    // the header. Reserving up front keeps repeated growing and copying of the vector out of the
    // yardstick's time.
    memory.bytes.reserve(size_t(kFrames) * 6 + 64);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file) return false;
    bool ok = sf_writef_float(file, music.data(), kFrames) == kFrames;
    // Closing brings the header up to date through the callbacks, so the size is taken only
    // afterwards, while the memory object is still alive.
    sf_close(file);
    *size = memory.bytes.size();
    return ok;
}

// What openTakesInSong does, with libsndfile as the decoder.
bool sndfileOpen(const Fixture& fx) {
    Document doc;
    // Without samples the take is a placeholder, the same starting point that oursOpen gives its
    // song.
    makeSong(&doc, nullptr);
    ArchiveReader reader = {};
    bool ok = reader.open(fx.file, fx.fileSize, nullptr);
    char name[64];
    takeEntry(kTake, name, sizeof name);
    u64 length = 0;
    void* wav = ok ? reader.extract(name, &length) : nullptr;
    if (wav) {
        SF_VIRTUAL_IO io = {memLength, memSeek, memRead, memWrite, memTell};
        Memory memory;
        memory.read = static_cast<const u8*>(wav);
        memory.readSize = sf_count_t(length);
        // libsndfile wants the format field zero when opening a WAV for reading, and fills in
        // frames and channels itself.
        SF_INFO info{};
        SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
        ok = file != nullptr;
        if (ok) {
            std::vector<f32> samples(size_t(info.frames) * size_t(info.channels));
            // Attaches only after a full decode: fewer frames than kFrames fails the job before
            // the song is touched. The placeholder is the song's one source, hence index 0.
            ok = sf_readf_float(file, samples.data(), info.frames) == kFrames &&
                 doc.media.attach(doc.media.sources[0]->id, samples.data(), kFrames, u32(info.channels), kRate);
            sf_close(file);
        }
        // The decoder reads straight from this block, so it is freed only after the handle is
        // closed.
        archiveFree(nullptr, wav);
    }
    reader.close();
    doc.destroy();
    return ok && wav;
}

// Making the waiting song and destroying it fall inside the measured time here and in sndfileOpen
// alike, so the ratio compares equal work.
bool oursOpen(const Fixture& fx) {
    Document doc;
    makeSong(&doc, nullptr);
    bool ok = openTakesInSong(&doc, fx.file, fx.fileSize) == 1;
    doc.destroy();
    return ok;
}

// Covers building the entry and freeing it again, as sndfileWrite covers its own buffer. Success
// means exactly one entry, since the song has one take.
bool oursWrite(const Fixture& fx, size_t* size) {
    TakeEntries entries;
    entries.init(nullptr);
    takeEntries(fx.song, nullptr, &entries);
    bool ok = entries.inputs.count == 1;
    *size = ok ? entries.inputs[0].size : 0;
    entries.destroy();
    return ok;
}

void BM_TakeEntries(benchmark::State& state) {
    const Fixture& fx = fixture();
    size_t size = 0;
    for (auto _ : state)
        if (!oursWrite(fx, &size)) state.SkipWithError("takeEntries made no entry");
    // Counts frames, so the items per second are audio frames per second; divided by 44,100 they
    // give the multiple of real time.
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_TakeEntries)->MinTime(2)->Unit(benchmark::kMillisecond);

void BM_TakeWavSndfile(benchmark::State& state) {
    const Fixture& fx = fixture();
    size_t size = 0;
    for (auto _ : state)
        if (!sndfileWrite(fx.music, &size)) state.SkipWithError("libsndfile failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_TakeWavSndfile)->MinTime(2)->Unit(benchmark::kMillisecond);

void BM_OpenTakesInSong(benchmark::State& state) {
    const Fixture& fx = fixture();
    for (auto _ : state)
        if (!oursOpen(fx)) state.SkipWithError("openTakesInSong attached nothing");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_OpenTakesInSong)->MinTime(2)->Unit(benchmark::kMillisecond);

void BM_OpenTakeSndfile(benchmark::State& state) {
    const Fixture& fx = fixture();
    for (auto _ : state)
        if (!sndfileOpen(fx)) state.SkipWithError("libsndfile failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_OpenTakeSndfile)->MinTime(2)->Unit(benchmark::kMillisecond);

// Returns the shortest time in seconds, or -1 as soon as any run fails, the warm-up included. With
// runs = 5 the job is called six times and five are counted. The minimum is used because other
// load on the machine can only add time.
template <typename Run>
double bestSeconds(int runs, Run run) {
    double best = 1e30;
    for (int i = 0; i < runs + 1; ++i) {
        auto start = std::chrono::steady_clock::now();
        bool ok = run();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) return -1;
        if (i > 0 && seconds < best) best = seconds;  // the first run warms the heap
    }
    return best;
}

// Prints its own table from its own timings, independent of the benchmark library's results, and
// therefore runs whatever benchmark filter was given.
void sideBySide() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    const Fixture& fx = fixture();
    size_t ourSize = 0, theirSize = 0;
    double write = bestSeconds(5, [&] { return oursWrite(fx, &ourSize); });
    double writeYard = bestSeconds(5, [&] { return sndfileWrite(fx.music, &theirSize); });
    double open = bestSeconds(5, [&] { return oursOpen(fx); });
    double openYard = bestSeconds(5, [&] { return sndfileOpen(fx); });
    double minutes = double(kFrames) / kRate / 60.0;
    std::printf("\nA %.0f-minute stereo take at %u Hz, side by side (ms, best of 5, warm heap)\n", minutes, kRate);
    std::printf("%-34s %10s %12s %10s\n", "job", "ours", "libsndfile", "ratio");
    // A failed job shows as -1000.0 ms, from its -1 second, and its ratio as 0.00x rather than a
    // misleading quotient.
    std::printf("%-34s %10.1f %12.1f %9.2fx\n", "24-bit WAV entry (takeEntries)", write * 1e3, writeYard * 1e3,
                write > 0 && writeYard > 0 ? write / writeYard : 0.0);
    std::printf("%-34s %10.1f %12.1f %9.2fx\n", "take from song file (openTakes)", open * 1e3, openYard * 1e3,
                open > 0 && openYard > 0 ? open / openYard : 0.0);
    std::printf("WAV bytes: ours %zu, libsndfile %zu; song file %llu bytes\n", ourSize, theirSize,
                (unsigned long long)fx.fileSize);
    std::printf("ratio: our time over libsndfile's (below 1: ours is faster)\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes last because the allocator settings it makes hold for the whole process; the
    // registered benchmarks above run without them.
    sideBySide();
    return 0;
}
