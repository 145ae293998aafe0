// A whole song from a recipe, heard as the measure tool hears it (a small
// main; nothing here is a test): compose_song builds the recipe (funk unless
// named: bench_composemeasure [recipe]) at the tempo that makes it about three
// minutes long, then one measure call renders and meters the mix, every layer
// and every playing track with FluidR3_GM, timed as a realtime factor. Beside
// it, `fluidsynth -F` renders the same notes once (the song's played notes,
// Smart parts included, written here as a MIDI file) with the same bank.
// fluidsynth and the bank come with scripts/deps --bench; a missing one leaves
// its column empty. KIVO_ANSWER=1 prints measure's answer and every
// rendering's exact figures (bench/MeasureFigures.h); KIVO_KEEP=1 keeps the
// MIDI file and says where.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Measure.h"
#include "core/agent/session/MeasureBank.h"
#include "core/audio/engine/BuildSnapshot.h"
#include "core/audio/instruments/TsfBank.h"
#include "core/edit/Editor.h"
#include "core/model/Document.h"
#include "bench/MeasureFigures.h"
#include "tests/support/SmfWriter.h"

namespace {

using namespace vx;

constexpr double kAimSeconds = 180;  // the most the measure tool hears

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU seconds of this process: on a busy machine the realtime factor on one
// core reads these, not the wall clock.
double cpuNow() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The budget's clock held still: on a loaded machine the wall-clock budget
// would otherwise leave tracks out and the figure would time less work.
double stillClock() { return 0; }

bool noSounds(void*, const char*) { return false; }
const ComposeDevice kDevice = {noSounds, nullptr};

std::string call(Editor& editor, const char* tool, const std::string& args) {
    Array<char> out;
    out.init(nullptr);
    composeTool(editor, kDevice, tool, args.data(), args.size(), &out);
    std::string text = out.items ? out.items : "";
    out.release();
    return text;
}

struct Song {
    Document doc{};
    Editor editor{};
    Song() {
        doc.init(nullptr);
        editor.init(&doc);
    }
    ~Song() {
        editor.destroy();
        doc.destroy();
    }
};

// The song's played notes as a format-0 MIDI file at 120 bpm (960 ticks a
// second): each track on a channel of its own with its General MIDI program,
// drums on channel 10; fret noises left out. `seconds` gets where it ends.
std::string playedNotes(Document& doc, double* seconds) {
    SnapshotOptions options{};
    options.offline = 1;
    PlaybackSnapshot* snapshot = buildSnapshot(&doc, nullptr, 0, &options);
    std::vector<test::SmfEvent> events;
    if (!snapshot) return {};
    std::vector<int> channels(snapshot->routes.count, -1);
    int next = 0;
    for (u32 r = 0; r < snapshot->routes.count; ++r) {
        const TrackRoute& route = snapshot->routes[r];
        if (route.kind == kRouteChords || route.kind == kRouteAudio) continue;
        int channel = 9;
        if (route.kind != kRouteDrums) {
            if (next == 9) ++next;
            if (next > 15) continue;
            channel = next++;
        }
        channels[r] = channel;
        u8 program = r < doc.tracks.count ? doc.tracks.items[r].program : 0;
        events.push_back({0, -1, std::string{char(0xC0 | channel), char(program & 0x7F)}});
    }
    double end = 0;
    for (const Span& span : snapshot->spans) {
        if (span.sub == kSubFretNoise || span.route >= channels.size() || channels[span.route] < 0) continue;
        int channel = channels[span.route];
        unsigned on = unsigned(std::lround(span.start * 960)), off = unsigned(std::lround(span.end * 960));
        if (off <= on) off = on + 1;
        events.push_back({on, 1, std::string{char(0x90 | channel), char(span.pitch & 0x7F), char(span.velocity & 0x7F)}});
        events.push_back({off, 0, std::string{char(0x80 | channel), char(span.pitch & 0x7F), char(0)}});
        end = std::max(end, span.end);
    }
    *seconds = std::max(end, snapshot->end);
    destroySnapshot(snapshot);
    return test::smfFormat0(events, 480);
}

// How many of a measure answer's entries were rendered: the mix, the layers
// and the tracks, less those marked not measured.
unsigned renderings(const std::string& answer, unsigned* notMeasured) {
    auto count = [&](const char* what) {
        unsigned n = 0;
        for (size_t at = answer.find(what); at != std::string::npos; at = answer.find(what, at + 1)) ++n;
        return n;
    };
    *notMeasured = count("\"not_measured\"");
    unsigned all = 1 + count("\"layer\": ") + count("\"track\": ");
    return all > *notMeasured ? all - *notMeasured : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string recipe = argc > 1 ? argv[1] : "funk";
    const char* bankPath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    TsfBank* bank = access(bankPath, R_OK) == 0 ? loadTsfBank(bankPath) : nullptr;
    if (!bank) std::printf("%s is missing (scripts/deps --bench): SoundFont tracks render silent\n", bankPath);
    agentSetMeasureBank(bank);

    // The song's length at 100 bpm says the tempo that makes it three minutes.
    double atHundred = 0;
    {
        Song trial;
        std::string answer = call(trial.editor, "compose_song", "{\"recipe\": \"" + recipe + "\", \"tempo\": 100}");
        if (answer.find("\"ok\": true") == std::string::npos) {
            std::printf("compose_song %s failed: %.400s\n", recipe.c_str(), answer.c_str());
            return 1;
        }
        playedNotes(trial.doc, &atHundred);
    }
    int tempo = int(std::ceil(100 * atHundred / kAimSeconds));
    Song song;
    std::string args = "{\"recipe\": \"" + recipe + "\", \"tempo\": " + std::to_string(tempo) + "}";
    double start = now();
    std::string answer = call(song.editor, "compose_song", args);
    double composed = now() - start;
    if (answer.find("\"ok\": true") == std::string::npos) {
        std::printf("compose_song %s failed: %.400s\n", args.c_str(), answer.c_str());
        return 1;
    }
    double seconds = 0;
    std::string midi = playedNotes(song.doc, &seconds);
    u32 tracks = 0;
    for (u32 i = 0; i < song.doc.tracks.count; ++i) tracks += song.doc.tracks.items[i].kind != kKindChords;
    std::printf("compose_song %s: %u tracks and chords, %.1f s of song, built in %.1f ms\n", args.c_str(), tracks,
                seconds, composed * 1000);

    start = now();
    double cpuStart = cpuNow();
    compose::setComposeClockForTest(stillClock);  // every rendering timed, however busy the machine
    answer = call(song.editor, "measure", "{}");
    compose::setComposeClockForTest(nullptr);
    double ours = now() - start, oursCpu = cpuNow() - cpuStart;
    if (answer.find("\"ok\": true") == std::string::npos) std::printf("measure failed: %.400s\n", answer.c_str());
    double heard = std::min(seconds, 180.0);
    if (std::getenv("KIVO_ANSWER")) {
        std::printf("%s\n", answer.c_str());
        bench::printExactFigures(song.doc, heard);
    }
    unsigned notMeasured = 0, rendered = renderings(answer, &notMeasured);
    std::printf("measure of %.1f s (%u renderings: the mix, layers and tracks; %u not measured): %.2f s, %.1fx "
                "realtime (%.1fx per rendering); %.2f s of CPU, %.1fx realtime on one core\n",
                heard, rendered, notMeasured, ours, heard / ours, heard * rendered / ours, oursCpu, heard / oursCpu);

    char dirTemplate[] = "/tmp/bench_composemeasure_XXXXXX";
    std::string dir = mkdtemp(dirTemplate) ? dirTemplate : "/tmp";
    std::string midiPath = dir + "/song.mid";
    if (FILE* f = std::fopen(midiPath.c_str(), "wb")) {
        std::fwrite(midi.data(), 1, midi.size(), f);
        std::fclose(f);
    }
    if (bank && std::system("command -v fluidsynth >/dev/null 2>&1") == 0) {
        std::string wav = dir + "/fluid.wav";
        std::string command = "fluidsynth -ni -R 0 -C 0 -F '" + wav + "' -r 44100 '" + bankPath + "' '" + midiPath +
                              "' >/dev/null 2>&1";
        start = now();
        int rc = std::system(command.c_str());
        double fluid = now() - start;
        if (rc == 0 && rendered)
            std::printf("fluidsynth -F, the same notes once: %.2f s, %.1fx realtime; one measure rendering of ours "
                        "costs %.2fx fluidsynth's whole render\n",
                        fluid, seconds / fluid, ours / rendered / fluid);
        unlink(wav.c_str());
    } else {
        std::printf("fluidsynth is not installed (scripts/deps --bench): its column stays empty\n");
    }
    if (std::getenv("KIVO_KEEP"))
        std::printf("the notes fluidsynth played: %s\n", midiPath.c_str());
    else
        unlink(midiPath.c_str());
    rmdir(dir.c_str());
    agentSetMeasureBank(nullptr);
    if (bank) releaseTsfBank(bank);
    return 0;
}
