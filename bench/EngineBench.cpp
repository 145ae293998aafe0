// The engine rendering whole General MIDI songs offline beside FluidSynth's
// file renderer on the same MIDI file and bank, in the same run: the
// openttd-openmsx songs imported and a 200-bar song of 8 tracks, every track
// played by the SoundFont (slots 1 and 3), at 44,100 Hz in 512-frame blocks.
// Our time includes loading the bank, the update that builds the snapshot,
// rendering and writing the 16-bit WAV file; FluidSynth's is the whole run of
// `fluidsynth -ni -R 0 -C 0 -F out.wav -r 44100`. Prints each one's realtime
// factor (audio seconds per second of work) and the ratio ours / FluidSynth's
// (above 1 is better). First, the whole-mix steps on their own: ns per frame
// of `applyAutomation` over 256 saw-tooth curves (controllers, volumes, pans
// and lane levels changing at every grid step) at 44,100 and 48,000 Hz in
// 512-frame blocks; `mixSends` with 16 taps feeding 8 buses and
// `collectMeters` over 64 drum routes of the drum synth; recordings on 1 and
// 8 recording lanes at speed 1 (frame by frame) and 0.8 and 1.25 (through
// the clip stretchers), beside Rubber Band's command line (`rubberband -2`,
// its faster engine) stretching the one lane's file at the same speed. Run by hand:
// bench_engine [count of openmsx songs] [sound [runs [part of a song's name]]];
// the banks, the songs and fluidsynth come with scripts/deps --bench, and
// whatever is missing is skipped with a message.
//
// Then, on each bank, the songs with the sound the import gives them (see
// benchDefaultSound), medians of several runs beside FluidSynth's; "sound"
// runs that table alone.
//
// A second table, on each bank, prices the effects: each song rendered with
// no effects at all (no patch, no bus, no send) and then with every track's
// default patch: the program's amp on a guitar ("Bass Drive" on a bass), then
// a room reverb and a bus compressor on every track, plus the song's default
// mix (room bus and master compressor). Each render is done twice and the
// faster one counts; the two renders with effects must give the same bits
// (the run fails otherwise). "dry x" and "fx x" time the render calls only;
// "whole x" times the effects render from loading the bank on, beside
// FluidSynth's whole run on the same file and bank from the first table, and
// "ratio" is whole x / fluid x (above 1 is faster than FluidSynth).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/Engine.h"
#include "core/audio/instruments/TsfBank.h"
#include "core/audio/instruments/TsfDrumKit.h"
#include "core/audio/instruments/TsfInstrument.h"
#include "core/edit/DefaultMix.h"
#include "core/io/Wav.h"
#include "core/model/AmpPresets.h"
#include "core/model/Patch.h"
#include "core/model/PatchBuild.h"
#include "bench/EightTrackSong.h"
#include "tests/support/SmfWriter.h"

namespace {

using namespace vx;

constexpr f64 kRate = 44100;
constexpr u32 kBlock = 512;

f64 now() { return std::chrono::duration<f64>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string readFile(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

bool writeFile(const std::string& path, const u8* bytes, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// 200 bars of the benchmarks' eight-track song.
std::string twoHundredBars() { return eightTrackSong(200); }

// Every track played by the SoundFont.
void soundFontTracks(VXDocument* song) {
    Document& doc = song->document;
    for (u32 i = 0; i < doc.tracks.count; ++i) doc.tracks.items[i].flags |= kTrackSoundFont;
    ++doc.revision;
}

struct Timed {
    f64 seconds;  // of work
    f64 audio;    // seconds rendered
};

// An offline engine playing the song from 0 with the bank in the SoundFont
// slots (the bank handed over); `end` is the song's end plus a second.
Engine* playingEngine(VXDocument* song, TsfBank* bank, f64* end) {
    Engine* e = new Engine;
    e->init(&song->document, nullptr, kRate, kBlock);
    e->setOffline(true);
    Instrument* font = createTsfInstrument(nullptr, bank, kRate, kBlock);
    e->setInstrument(font, kSlotSoundFont);
    e->setInstrument(createTsfDrumBank(nullptr, font, kRate), kSlotSoundFontDrums);
    releaseTsfBank(bank);
    e->update();
    *end = e->pending.load() ? e->pending.load()->end + 1 : 1;
    e->play(0);
    return e;
}

// Ours: bank load, engine, update, render to the end plus a second, WAV
// written to `wavPath`.
Timed ours(VXDocument* song, const char* bankPath, const std::string& wavPath) {
    f64 start = now();
    TsfBank* bank = loadTsfBank(bankPath);
    if (!bank) return {0, 0};
    f64 end = 0;
    Engine* e = playingEngine(song, bank, &end);
    u32 frames = u32(end * kRate);
    WavWriter wav;
    wav.init(nullptr, u32(kRate), 16);
    wav.bytes.reserve(wav.bytes.count + u64(frames) * 4);
    std::vector<f32> block(2 * kBlock);
    for (u32 left = e->totalLatency; left > 0;) {
        u32 n = std::min(left, kBlock);
        e->render(block.data(), n, 0);
        left -= n;
    }
    for (u32 at = 0; at < frames; at += kBlock) {
        u32 n = std::min(kBlock, frames - at);
        e->render(block.data(), n, 0);
        wav.write(block.data(), n);
    }
    wav.finish();
    writeFile(wavPath, wav.bytes.items, wav.bytes.count);
    wav.destroy();
    e->destroy();
    delete e;
    return {now() - start, frames / kRate};
}

// No effects anywhere: every wire, node, send and bus removed.
void stripEffects(Document& doc) {
    while (doc.patchWires.count)
        doc.writeRow(kTablePatchWires, doc.patchWires.items[doc.patchWires.count - 1].id, nullptr, nullptr, nullptr,
                     0xFFFFFFFFu);
    while (doc.patchNodes.count)
        doc.writeRow(kTablePatchNodes, doc.patchNodes.items[doc.patchNodes.count - 1].id, nullptr, nullptr, nullptr,
                     0xFFFFFFFFu);
    while (doc.sends.count)
        doc.writeRow(kTableSends, doc.sends.items[doc.sends.count - 1].id, nullptr, nullptr, nullptr, 0xFFFFFFFFu);
    while (doc.buses.count)
        doc.writeRow(kTableBuses, doc.buses.items[doc.buses.count - 1].id, nullptr, nullptr, nullptr, 0xFFFFFFFFu);
    ++doc.revision;
}

struct Patched {
    u32 amps, inserts;
};

// Every track's default patch, built the way a new song's sound is: the amp
// first on a fretted track, then a room and a bus compressor with their
// catalogue defaults; then the song's default mix.
Patched defaultPatches(Document& doc) {
    Patched made{0, 0};
    for (u32 i = 0; i < doc.tracks.count; ++i) {
        const Track& t = doc.tracks.items[i];
        u32 id = t.id;
        if (t.kind == kKindStrings) {
            i32 preset =
                defaultInstrumentRole(t) == kRoleBass ? ampPresetIndex("Bass Drive") : ampPresetForProgram(t.program);
            if (preset >= 0) {
                applyAmpPreset(doc, id, preset);
                made.amps += firstNode(doc, id, kProcessorAmp) != nullptr;
            }
        }
        for (u8 type : {kProcessorReverb, kProcessorCompressor}) {
            PatchNode node;
            initNode(&node, type);
            made.inserts += appendInsert(doc, id, node) != 0;
        }
    }
    applyDefaultMix(doc);
    ++doc.revision;
    return made;
}

struct Rendered {
    f64 seconds;  // in render calls only
    f64 whole;    // from loading the bank to the engine's end, the hashing left out
    f64 audio;
    u64 bits;  // FNV-1a over every output sample's bits
};

// The song rendered to its end plus a second, nothing written; only the
// render calls are timed.
Rendered renderOnly(VXDocument* song, const char* bankPath) {
    f64 began = now();
    TsfBank* bank = loadTsfBank(bankPath);
    if (!bank) return {0, 0, 0, 0};
    f64 end = 0;
    Engine* e = playingEngine(song, bank, &end);
    u32 frames = u32(end * kRate);
    std::vector<f32> block(2 * kBlock);
    u64 bits = 0xcbf29ce484222325ull;
    f64 spent = 0;
    for (u32 left = e->totalLatency; left > 0;) {
        u32 n = std::min(left, kBlock);
        f64 start = now();
        e->render(block.data(), n, 0);
        spent += now() - start;
        left -= n;
    }
    f64 hashing = 0;  // the bench's own check, not the engine's work
    for (u32 at = 0; at < frames; at += kBlock) {
        u32 n = std::min(kBlock, frames - at);
        f64 start = now();
        e->render(block.data(), n, 0);
        f64 rendered = now();
        spent += rendered - start;
        for (u32 k = 0; k < 2 * n; ++k) {
            u32 word;
            std::memcpy(&word, &block[k], sizeof word);
            bits = (bits ^ word) * 0x100000001b3ull;
        }
        hashing += now() - rendered;
    }
    e->destroy();
    delete e;
    return {spent, now() - began - hashing, frames / kRate, bits};
}

Timed fluid(const std::string& midiPath, const char* bankPath, const std::string& wavPath) {
    std::string command =
        "fluidsynth -ni -R 0 -C 0 -F '" + wavPath + "' -r 44100 '" + bankPath + "' '" + midiPath + "' >/dev/null 2>&1";
    f64 start = now();
    if (std::system(command.c_str()) != 0) return {0, 0};
    f64 spent = now() - start;
    std::string bytes = readFile(wavPath);
    f64 audio = bytes.size() > 44 ? f64(bytes.size() - 44) / 4 / kRate : 0;
    return {spent, audio};
}

f64 median(std::vector<f64> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// What the import's default sound put into a song: amps on tracks, sends
// into buses, and the effects on buses and on the master (a chain's source
// output and mix nodes not counted).
struct SoundMade {
    u32 amps, sends, effects;
};

u32 effectNodes(const Document& doc, u32 owner) {
    const PatchNode* nodes;
    u32 n = patchNodes(doc, owner, &nodes), effects = 0;
    for (u32 i = 0; i < n; ++i)
        effects +=
            nodes[i].type != kProcessorSource && nodes[i].type != kProcessorOutput && nodes[i].type != kProcessorMix;
    return effects;
}

SoundMade soundMade(const Document& doc) {
    SoundMade made{0, doc.sends.count, effectNodes(doc, 0)};
    for (u32 i = 0; i < doc.tracks.count; ++i)
        made.amps += firstNode(doc, doc.tracks.items[i].id, kProcessorAmp) != nullptr;
    for (u32 i = 0; i < doc.buses.count; ++i) made.effects += effectNodes(doc, doc.buses.items[i].id);
    return made;
}

// The songs as the import made them, with the sound the import gives (program
// amps on electric guitars, the fully wet room bus and its sends, the master
// compressor), every track on the SoundFont, beside FluidSynth on the same
// file and bank. FluidSynth's speed swings from run to run, so both are run
// `runs` times side by side and the medians count. "dry x" is the same song
// with every effect removed (render calls only), "sound x" the render calls
// with the default sound, "whole x" from loading the bank on (no file
// written, as in the effects table), "ratio" whole x / fluid x. The renders
// with the sound must give the same bits every time.
bool benchDefaultSound(const std::vector<std::pair<std::string, std::string>>& midis, const char* bank,
                       const std::string& dir, bool haveFluid, u32 runs) {
    std::printf("\nthe import's default sound (program amps, room bus, master compressor), %s, medians of %u runs\n",
                std::strrchr(bank, '/') + 1, runs);
    std::printf("%-34s %5s %5s %5s %8s %9s %9s %9s %9s %7s  %s\n", "song", "amps", "sends", "fx", "audio s", "dry x",
                "sound x", "whole x", "fluid x", "ratio", "bits");
    bool allSame = true;
    f64 wholeAll = 0, fluidAll = 0, audioAll = 0, fluidAudioAll = 0;
    for (const auto& [name, path] : midis) {
        std::string midi = readFile(path);
        int result = 0;
        VXDocument* wet = vx_midi_import(midi.data(), midi.size(), &result, nullptr);
        VXDocument* dry = vx_midi_import(midi.data(), midi.size(), &result, nullptr);
        if (!wet || !dry) {
            std::printf("%-34s import failed (%d)\n", name.c_str(), result);
            if (wet) vx_document_destroy(wet);
            if (dry) vx_document_destroy(dry);
            continue;
        }
        soundFontTracks(wet);
        soundFontTracks(dry);
        stripEffects(dry->document);
        SoundMade made = soundMade(wet->document);
        std::vector<f64> dryX, soundX, wholeX, fluidX;
        u64 bits = 0;
        bool same = true;
        f64 audio = 0, fluidAudio = 0;
        for (u32 r = 0; r < runs; ++r) {
            Rendered d = renderOnly(dry, bank);
            Rendered w = renderOnly(wet, bank);
            if (r == 0) bits = w.bits;
            same = same && w.bits == bits && w.bits != d.bits;
            audio = w.audio;
            dryX.push_back(d.seconds > 0 ? d.audio / d.seconds : 0);
            soundX.push_back(w.seconds > 0 ? w.audio / w.seconds : 0);
            wholeX.push_back(w.whole > 0 ? w.audio / w.whole : 0);
            if (haveFluid) {
                Timed b = fluid(path, bank, dir + "/fluid.wav");
                fluidAudio = b.audio;
                fluidX.push_back(b.seconds > 0 ? b.audio / b.seconds : 0);
            }
        }
        vx_document_destroy(wet);
        vx_document_destroy(dry);
        allSame = allSame && same;
        f64 wx = median(wholeX), bx = median(fluidX);
        if (wx > 0) wholeAll += audio / wx, audioAll += audio;
        if (bx > 0) fluidAll += fluidAudio / bx, fluidAudioAll += fluidAudio;
        std::printf("%-34s %5u %5u %5u %8.1f %8.1fx %8.1fx %8.1fx %8.1fx %7.2f  %s\n", name.c_str(), made.amps,
                    made.sends, made.effects, audio, median(dryX), median(soundX), wx, bx, bx > 0 ? wx / bx : 0,
                    same ? "same bits" : "DIFFERENT BITS");
        std::fflush(stdout);
    }
    f64 wx = wholeAll > 0 ? audioAll / wholeAll : 0, bx = fluidAll > 0 ? fluidAudioAll / fluidAll : 0;
    std::printf("%-34s %5s %5s %5s %8.1f %9s %9s %8.1fx %8.1fx %7.2f  %s\n", "all", "", "", "", audioAll, "", "", wx,
                bx, bx > 0 ? wx / bx : 0, allSame ? "same bits" : "FAILED");
    return allSame;
}

// 256 curves on one guitar route, each a saw from 0 to 127 every 0.25 s
// (offset per curve), so every grid step changes every rounded value.
void benchAutomation(f64 rate) {
    VXDocument* song = vx_document_create();
    Engine* e = new Engine;
    e->init(&song->document, nullptr, rate, kBlock);
    PlaybackSnapshot* s = createSnapshot(nullptr);
    TrackRoute route{};
    route.volume = 100;
    s->routes.push(route);
    const u8 kinds[4] = {kCurveCc, kCurveVolume, kCurvePan, kCurveLaneVolume};
    for (u32 i = 0; i < 256; ++i) {
        CurveRoute c{};
        c.target = {0, kinds[i % 4], u8(i % 120), u8(i % 16)};
        c.firstPoint = s->curvePoints.count;
        for (u32 k = 0; k < 200; ++k) {
            f64 t = k * 0.25 + i * 1e-3;
            s->curvePoints.push(CurvePoint{t, 0, 1, 0, {0, 0}});
            s->curvePoints.push(CurvePoint{t + 0.2499, 127, 1, 0, {0, 0}});
        }
        c.pointCount = s->curvePoints.count - c.firstPoint;
        s->curves.push(c);
    }
    s->end = 60;
    s->masterGain = 1;
    ++e->handedOver;
    e->pending.store(s);
    std::vector<f32> out(2 * kBlock);
    e->render(out.data(), kBlock, 0);  // takes the snapshot in
    e->playing = 1;
    const u64 frames = u64(rate) * 40;
    f64 start = now();
    for (u64 f = 0; f < frames; f += kGridFrames) e->applyAutomation(f64(f) / rate);
    f64 spent = now() - start;
    std::printf("applyAutomation, 256 curves, %.0f Hz: %.1f ns per frame\n", rate, spent * 1e9 / f64(frames));
    e->destroy();
    delete e;
    vx_document_destroy(song);
}

void benchMix(f64 rate) {
    VXDocument* song = vx_document_create();
    Engine* e = new Engine;
    e->init(&song->document, nullptr, rate, kBlock);
    PlaybackSnapshot* s = createSnapshot(nullptr);
    for (u32 r = 0; r < 64; ++r) {
        TrackRoute route{};
        route.volume = 100;
        route.kind = kRouteDrums;
        route.slot = kSlotDrumSynth;
        route.channel = u8(r % 16);
        s->routes.push(route);
    }
    s->sendChannels = 0xFFFF;
    s->busCount = 8;
    for (u32 b = 0; b < 8; ++b) s->buses[b] = BusMix{b + 1, 0.7f, 0.25f};
    for (u32 k = 0; k < 16; ++k) s->sends[s->sendCount++] = SendMix{u8(k), u8(k % 8), 0.5f};
    s->end = 60;
    s->masterGain = 1;
    ++e->handedOver;
    e->pending.store(s);
    std::vector<f32> out(2 * kBlock);
    e->render(out.data(), kBlock, 0);
    const u32 blocks = u32(rate) * 20 / kBlock;
    for (u32 c = 0; c < 16; ++c)
        for (u32 i = 0; i < 2 * kBlock; ++i) e->taps[c][i] = f32((i * 7 + c) % 13) / 13.0f;
    f64 start = now();
    for (u32 b = 0; b < blocks; ++b) e->mixSends(out.data(), kBlock);
    f64 mixed = now() - start;
    start = now();
    for (u32 b = 0; b < blocks; ++b) e->collectMeters();
    f64 metered = now() - start;
    f64 frames = f64(blocks) * kBlock;
    std::printf("mixSends, 16 taps, 8 buses, %.0f Hz: %.2f ns per frame\n", rate, mixed * 1e9 / frames);
    std::printf("collectMeters, 64 drum routes, %.0f Hz: %.2f ns per frame\n", rate, metered * 1e9 / frames);
    e->destroy();
    delete e;
    vx_document_destroy(song);
}

// Recordings on recording lanes: `lanes` lanes of a 20 s stereo chord with a
// little noise, rendered offline in 512-frame blocks at `speed` (1 plays them
// frame by frame, another speed through the clip stretchers). Answers ns of
// render work per output frame.
f64 benchRecordings(f64 rate, u32 lanes, f64 speed, const std::string& wavPath) {
    const u32 frames = u32(rate * 20);
    std::vector<f32> take(2 * size_t(frames));
    u32 state = 12345;
    for (u32 i = 0; i < frames; ++i) {
        f64 t = f64(i) / rate;
        state = state * 1664525u + 1013904223u;
        f64 noise = f64(state >> 8) / 8388608.0 - 1.0;
        f64 chord =
            std::sin(2 * M_PI * 220 * t) + 0.6 * std::sin(2 * M_PI * 277.2 * t) + 0.5 * std::sin(2 * M_PI * 329.6 * t);
        take[2 * i] = f32(0.25 * chord + 0.02 * noise);
        take[2 * i + 1] = f32(0.25 * chord - 0.02 * noise);
    }
    if (!wavPath.empty()) {
        WavWriter wav;
        wav.init(nullptr, u32(rate), 16);
        wav.write(take.data(), frames);
        wav.finish();
        writeFile(wavPath, wav.bytes.items, wav.bytes.count);
        wav.destroy();
    }
    VXDocument* song = vx_document_create();
    Document& doc = song->document;
    for (u32 k = 0; k < lanes; ++k) {
        u32 media = doc.media.addPlaceholder("take", nullptr);
        doc.media.attach(media, take.data(), frames, 2, rate);
        MediaTrack lane{};
        lane.id = doc.newId();
        lane.mediaId = media;
        lane.volume = 100;
        song->editor.history.begin("lane");
        song->editor.history.writeRow(&doc, kTableMediaTracks, lane.id, &lane);
        song->editor.history.commit();
    }
    Engine* e = new Engine;
    e->init(&doc, nullptr, rate, kBlock);
    e->setOffline(true);
    e->rate = speed;
    if (speed != 1) e->send(kCmdSpeed, speed, nullptr, 0, 0);
    e->update();
    e->play(0);
    const u32 out = u32(f64(frames) / speed) - 2 * kBlock;
    std::vector<f32> block(2 * kBlock);
    f64 start = now();
    for (u32 at = 0; at < out; at += kBlock) e->render(block.data(), std::min(kBlock, out - at), 0);
    f64 spent = now() - start;
    e->destroy();
    delete e;
    vx_document_destroy(song);
    return spent * 1e9 / out;
}

void benchRecordingsTable(const std::string& dir) {
    bool haveRubberBand = std::system("command -v rubberband >/dev/null 2>&1") == 0;
    if (!haveRubberBand) std::printf("rubberband is not installed (scripts/deps --bench): its column stays empty\n");
    std::printf("%-40s %8s %12s %14s %8s\n", "recordings", "Hz", "ns/frame", "rubberband ns", "ratio");
    for (f64 rate : {44100.0, 48000.0})
        for (f64 speed : {1.0, 0.8, 1.25})
            for (u32 lanes : {1u, 8u}) {
                std::string wav = dir + "/take.wav";
                f64 ours = benchRecordings(rate, lanes, speed, lanes == 1 ? wav : std::string());
                // Rubber Band's command line on the one lane's file at the same
                // speed (its R2 engine, the faster one): the whole run, reading and
                // writing included, per output frame.
                f64 theirs = 0;
                if (haveRubberBand && lanes == 1 && speed != 1) {
                    char command[512];
                    std::snprintf(command, sizeof command, "rubberband -2 -T %g '%s' '%s/rb.wav' >/dev/null 2>&1",
                                  speed, wav.c_str(), dir.c_str());
                    f64 start = now();
                    int status = std::system(command);
                    f64 spent = now() - start;
                    if (status == 0) theirs = spent * 1e9 / (rate * 20 / speed);
                }
                char name[64];
                std::snprintf(name, sizeof name, "%u lane%s at speed %.2f%s", lanes, lanes == 1 ? "" : "s", speed,
                              speed == 1 ? " (frame by frame)" : " (stretched)");
                if (theirs > 0)
                    std::printf("%-40s %8.0f %12.1f %14.1f %8.2f\n", name, rate, ours, theirs, theirs / ours);
                else
                    std::printf("%-40s %8.0f %12.1f %14s %8s\n", name, rate, ours, "", "");
            }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int songs = argc > 1 ? std::atoi(argv[1]) : 6;
    // "sound" as the second argument runs only the table of the import's
    // default sound, with the count of runs given third (3 without) and a
    // part of the songs' names fourth.
    bool soundOnly = argc > 2 && std::strcmp(argv[2], "sound") == 0;
    u32 soundRuns = argc > 3 ? u32(std::max(1, std::atoi(argv[3]))) : 3;
    if (!soundOnly) {
        benchAutomation(44100);
        benchAutomation(48000);
        benchMix(44100);
        benchMix(48000);
        std::fflush(stdout);
    }
    const char* banks[] = {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"};
    bool haveFluid = std::system("command -v fluidsynth >/dev/null 2>&1") == 0;
    if (!haveFluid) std::printf("fluidsynth is not installed (scripts/deps --bench): its column stays empty\n");

    std::vector<std::pair<std::string, std::string>> midis;  // name, path
    char dirTemplate[] = "/tmp/bench_engine_XXXXXX";
    std::string dir = mkdtemp(dirTemplate) ? dirTemplate : "/tmp";
    if (!soundOnly) benchRecordingsTable(dir);
    std::string generated = dir + "/200bars.mid";
    std::string bytes = twoHundredBars();
    writeFile(generated, reinterpret_cast<const u8*>(bytes.data()), bytes.size());
    midis.push_back({"200 bars, 8 tracks", generated});
    const char* folder = "/usr/share/games/openttd/baseset/openmsx";
    std::vector<std::string> names;
    if (DIR* d = opendir(folder)) {
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".mid") names.push_back(name);
        }
        closedir(d);
    } else {
        std::printf("openttd-openmsx is not installed (scripts/deps --bench): only the generated song\n");
    }
    std::sort(names.begin(), names.end());
    for (int i = 0; i < songs && i < int(names.size()); ++i)
        midis.push_back({names[i], std::string(folder) + "/" + names[i]});

    // The default sound's table: the same songs, then every other song
    // whose import puts an amp on a track (the amp being the dearest part of
    // that sound); a fourth argument keeps only the songs whose names
    // contain it.
    std::vector<std::pair<std::string, std::string>> soundSongs = midis;
    for (int i = songs; i < int(names.size()); ++i) {
        std::string path = std::string(folder) + "/" + names[i];
        std::string midi = readFile(path);
        int result = 0;
        if (VXDocument* song = vx_midi_import(midi.data(), midi.size(), &result, nullptr)) {
            if (soundMade(song->document).amps > 0) soundSongs.push_back({names[i], path});
            vx_document_destroy(song);
        }
    }
    if (argc > 4)
        std::erase_if(soundSongs, [&](const auto& song) { return song.first.find(argv[4]) == std::string::npos; });
    bool sameBits = true;
    for (const char* bank : banks)
        if (access(bank, R_OK) == 0)
            sameBits = benchDefaultSound(soundSongs, bank, dir, haveFluid, soundRuns) && sameBits;
    if (soundOnly) {
        std::remove((dir + "/fluid.wav").c_str());
        std::remove(generated.c_str());
        rmdir(dir.c_str());
        return sameBits ? 0 : 1;
    }

    std::printf("\n%-34s %-12s %10s %10s %10s %8s\n", "song", "bank", "audio s", "ours x", "fluid x", "ratio");
    f64 oursWork = 0, fluidWork = 0, oursAudio = 0, fluidAudio = 0;
    std::vector<Timed> fluidTimes[2];  // per bank, per song
    for (u32 bi = 0; bi < 2; ++bi) {
        const char* bank = banks[bi];
        fluidTimes[bi].assign(midis.size(), Timed{0, 0});
        if (access(bank, R_OK) != 0) {
            std::printf("%s is missing (scripts/deps --bench)\n", bank);
            continue;
        }
        const char* bankName = std::strrchr(bank, '/') + 1;
        for (u32 si = 0; si < midis.size(); ++si) {
            const auto& [name, path] = midis[si];
            std::string midi = readFile(path);
            int result = 0;
            VXDocument* song = vx_midi_import(midi.data(), midi.size(), &result, nullptr);
            if (!song) {
                std::printf("%-34s import failed (%d)\n", name.c_str(), result);
                continue;
            }
            soundFontTracks(song);
            Timed a = ours(song, bank, dir + "/ours.wav");
            vx_document_destroy(song);
            Timed b = haveFluid ? fluid(path, bank, dir + "/fluid.wav") : Timed{0, 0};
            fluidTimes[bi][si] = b;
            f64 ax = a.seconds > 0 ? a.audio / a.seconds : 0, bx = b.seconds > 0 ? b.audio / b.seconds : 0;
            oursWork += a.seconds, oursAudio += a.audio;
            fluidWork += b.seconds, fluidAudio += b.audio;
            std::printf("%-34s %-12.12s %10.1f %9.1fx %9.1fx %8.2f\n", name.c_str(), bankName, a.audio, ax, bx,
                        bx > 0 ? ax / bx : 0);
        }
    }
    f64 ax = oursWork > 0 ? oursAudio / oursWork : 0, bx = fluidWork > 0 ? fluidAudio / fluidWork : 0;
    std::printf("%-34s %-12s %10.1f %9.1fx %9.1fx %8.2f\n", "all", "", oursAudio, ax, bx, bx > 0 ? ax / bx : 0);

    // The cost of the effects, on each bank, beside FluidSynth.
    for (u32 bi = 0; bi < 2; ++bi) {
        const char* fxBank = banks[bi];
        if (access(fxBank, R_OK) != 0) continue;
        std::printf(
            "\neffects: every track's default patch (amp on fretted tracks, room, compressor) and the "
            "default mix, %s\n",
            std::strrchr(fxBank, '/') + 1);
        std::printf("%-34s %5s %5s %8s %9s %9s %10s %7s %9s %9s %7s  %s\n", "song", "amps", "fx", "audio s", "dry x",
                    "fx x", "fx ms/s", "fx %", "whole x", "fluid x", "ratio", "bits");
        f64 dryAll = 0, fxAll = 0, audioAll = 0, wholeAll = 0, fluidAll = 0, fluidAudioAll = 0;
        for (u32 si = 0; si < midis.size(); ++si) {
            const auto& [name, path] = midis[si];
            std::string midi = readFile(path);
            int result = 0;
            VXDocument* dry = vx_midi_import(midi.data(), midi.size(), &result, nullptr);
            VXDocument* wet = vx_midi_import(midi.data(), midi.size(), &result, nullptr);
            if (!dry || !wet) {
                std::printf("%-34s import failed (%d)\n", name.c_str(), result);
                if (dry) vx_document_destroy(dry);
                if (wet) vx_document_destroy(wet);
                continue;
            }
            soundFontTracks(dry);
            soundFontTracks(wet);
            stripEffects(dry->document);
            stripEffects(wet->document);
            Patched made = defaultPatches(wet->document);
            Rendered d1 = renderOnly(dry, fxBank), d2 = renderOnly(dry, fxBank);
            Rendered w1 = renderOnly(wet, fxBank), w2 = renderOnly(wet, fxBank);
            vx_document_destroy(dry);
            vx_document_destroy(wet);
            bool same = w1.bits == w2.bits && d1.bits == d2.bits;
            bool differs = w1.bits != d1.bits;  // the effects were heard
            sameBits = sameBits && same && differs;
            f64 drySeconds = std::min(d1.seconds, d2.seconds), fxSeconds = std::min(w1.seconds, w2.seconds);
            f64 whole = std::min(w1.whole, w2.whole);
            f64 cost = fxSeconds - drySeconds;
            dryAll += drySeconds, fxAll += fxSeconds, audioAll += w1.audio, wholeAll += whole;
            const Timed& b = fluidTimes[bi][si];
            fluidAll += b.seconds, fluidAudioAll += b.audio;
            f64 wx = whole > 0 ? w1.audio / whole : 0, bx = b.seconds > 0 ? b.audio / b.seconds : 0;
            std::printf("%-34s %5u %5u %8.1f %8.1fx %8.1fx %10.2f %6.1f%% %8.1fx %8.1fx %7.2f  %s\n", name.c_str(),
                        made.amps, made.inserts, w1.audio, drySeconds > 0 ? d1.audio / drySeconds : 0,
                        fxSeconds > 0 ? w1.audio / fxSeconds : 0, w1.audio > 0 ? cost * 1000 / w1.audio : 0,
                        fxSeconds > 0 ? cost / fxSeconds * 100 : 0, wx, bx, bx > 0 ? wx / bx : 0,
                        !same     ? "DIFFERENT BITS"
                        : differs ? "same bits"
                                  : "no effect heard");
        }
        f64 cost = fxAll - dryAll;
        f64 wx = wholeAll > 0 ? audioAll / wholeAll : 0, bx = fluidAll > 0 ? fluidAudioAll / fluidAll : 0;
        std::printf("%-34s %5s %5s %8.1f %8.1fx %8.1fx %10.2f %6.1f%% %8.1fx %8.1fx %7.2f  %s\n", "all", "", "",
                    audioAll, dryAll > 0 ? audioAll / dryAll : 0, fxAll > 0 ? audioAll / fxAll : 0,
                    audioAll > 0 ? cost * 1000 / audioAll : 0, fxAll > 0 ? cost / fxAll * 100 : 0, wx, bx,
                    bx > 0 ? wx / bx : 0, sameBits ? "same bits" : "FAILED");
    }
    std::remove((dir + "/ours.wav").c_str());
    std::remove((dir + "/fluid.wav").c_str());
    std::remove(generated.c_str());
    rmdir(dir.c_str());
    return sameBits ? 0 : 1;
}
