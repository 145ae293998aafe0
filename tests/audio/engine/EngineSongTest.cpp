// Whole songs through the engine the way the compose tools hear a part:
// init(44100, 512), setOffline(true), SoundFonts into slots 1 and 3, update,
// play, the total latency dropped, then the song. Renders are the same bits
// within a process and across processes; one short render's hash is a
// constant here, as are the band song's with and without a SoundFont, so
// another machine checks them too; and a SoundFont-only song
// sounds like FluidSynth playing the same notes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/dsp/Fft.h"
#include "core/audio/engine/BuildSnapshot.h"
#include "core/audio/engine/Engine.h"
#include "core/audio/engine/PatchGraph.h"
#include "core/audio/instruments/TsfBank.h"
#include "core/audio/instruments/TsfDrumKit.h"
#include "core/audio/instruments/TsfInstrument.h"
#include "core/base/Allocator.h"
#include "core/base/Utf8.h"
#include "core/edit/ClipOps.h"
#include "core/edit/DefaultMix.h"
#include "core/edit/SoundOps.h"
#include "core/io/Wav.h"
#include "core/io/import/MidiImport.h"
#include "core/model/PatchBuild.h"
#include "core/model/Processors.h"
#include "tests/support/SmfWriter.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

constexpr const char* kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr f64 kRate = 44100;
constexpr u32 kBlock = 512;

bool exists(const char* path) { return access(path, R_OK) == 0; }

u64 fnv64(const std::vector<f32>& x) {
    u64 h = 0xcbf29ce484222325ull;
    const u8* p = reinterpret_cast<const u8*>(x.data());
    for (size_t i = 0; i < x.size() * sizeof(f32); ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

std::string selfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void flagTracks(VXDocument* song, u8 flag) {
    Document& doc = song->document;
    song->editor.history.begin("flags");
    for (u32 i = 0; i < doc.tracks.count; ++i) {
        Track t = doc.tracks.items[i];
        if (t.kind == kKindAudio) continue;
        t.flags = u8(t.flags | flag);
        song->editor.history.writeRow(&doc, 1, t.id, &t);
    }
    song->editor.history.commit();
}

// The band template with Smart drums and bass under a minute of guitar
// (30 bars at 120 bpm); with `soundFont` every track plays the SoundFont.
VXDocument* bandSong(bool soundFont) {
    VXDocument* song = vx_document_create_template(1);
    vx_add_smart_track(song, 0, 1);
    vx_add_smart_track(song, 1, 1);
    Document& doc = song->document;
    u32 guitar = doc.tracks.items[0].id;
    u32 voice = 0;
    for (const Voice& v : doc.voices)
        if (v.trackId == guitar) voice = v.id;
    u32 inst = 0;
    EXPECT_EQ(addClip(song->editor, voice, 0, 30 * 3840, &inst), kEditDone);
    song->editor.history.begin("notes");
    for (i64 t = 0; t < 30 * 3840; t += 480)
        addNote(song->editor, doc.instance(inst)->contentId, t, 480, u8(t / 480 % 6), int(t / 960 % 5), 90, nullptr);
    song->editor.history.commit();
    if (soundFont) flagTracks(song, kTrackSoundFont);
    return song;
}

// Two audio tracks of clips made from integer-stepped waves; nothing on the
// way to the output calls the maths library, so the bits are the same on
// every machine.
struct ClipSong {
    VXDocument* song = vx_document_create();
    std::vector<f32> a, b;
    ClipSong() {
        a.resize(2 * 44100 * 2);
        b.resize(2 * 48000 * 3);
        for (u32 i = 0; i < 44100 * 2; ++i) {
            a[2 * i] = f32(i % 200) / 200.0f - 0.5f;           // saw
            a[2 * i + 1] = f32(i % 150 < 75 ? 0.3 : -0.3);      // square
        }
        for (u32 i = 0; i < 48000 * 3; ++i) {
            u32 k = i % 300;
            b[2 * i] = b[2 * i + 1] = f32(k < 150 ? k : 300 - k) / 300.0f;  // triangle
        }
        add(a.data(), 44100 * 2, 44100, 0, 3840 * 2, 96);
        add(b.data(), 48000 * 3, 48000, 960, 3840 * 3, 0);
    }
    ~ClipSong() { vx_document_destroy(song); }
    void add(const f32* samples, u64 frames, f64 rate, i64 start, i64 length, i64 fadeIn) {
        Document& doc = song->document;
        u32 media = doc.media.addPlaceholder("take", nullptr);
        ASSERT_TRUE(doc.media.attach(media, samples, frames, 2, rate));
        Track audio = doc.makeAudioTrack("Audio");
        song->editor.history.begin("track");
        song->editor.history.writeRow(&doc, 1, audio.id, &audio);
        song->editor.history.commit();
        u32 voice = 0;
        for (const Voice& v : doc.voices)
            if (v.trackId == audio.id) voice = v.id;
        if (!voice) voice = vx_add_voice(song, audio.id);
        u32 inst = 0;
        ASSERT_EQ(addClip(song->editor, voice, start, length, &inst), kEditDone);
        ClipContent content = *doc.content(doc.instance(inst)->contentId);
        content.source = media;
        content.mods.fadeIn = i16(fadeIn);
        song->editor.history.begin("clip");
        song->editor.history.writeRow(&doc, 3, content.id, &content);
        song->editor.history.commit();
    }
};

// The compose tools' way of hearing a song: `seconds` of it after the total
// latency, offline, in 512-frame blocks; `solo` a track alone as the measure
// renders it (no media, no master patch); `lean` without meters or the work
// of silent routes.
std::vector<f32> hear(Document* doc, TsfBank* bank, f64 seconds, u32 solo = 0, bool lean = false) {
    Engine* e = new Engine;
    e->init(doc, nullptr, kRate, kBlock);
    e->setOffline(true);
    e->lean = lean ? 1 : 0;
    e->options.soloTrack = solo;
    if (solo) e->options.noMedia = e->options.skipMaster = 1;
    if (bank) {
        Instrument* font = createTsfInstrument(nullptr, bank, kRate, kBlock);
        Instrument* kit = font ? createTsfDrumBank(nullptr, font, kRate) : nullptr;
        EXPECT_TRUE(font && kit);
        e->setInstrument(font, kSlotSoundFont);
        e->setInstrument(kit, kSlotSoundFontDrums);
    }
    e->update();
    e->play(0);
    std::vector<f32> drop(2 * kBlock);
    for (u32 left = e->totalLatency; left > 0;) {
        u32 n = std::min(left, kBlock);
        e->render(drop.data(), n, 0);
        left -= n;
    }
    u32 frames = u32(seconds * kRate);
    std::vector<f32> out(size_t(frames) * 2);
    for (u32 at = 0; at < frames; at += kBlock) e->render(out.data() + 2 * size_t(at), std::min(kBlock, frames - at), 0);
    e->destroy();
    delete e;
    return out;
}

f64 rms(const std::vector<f32>& x, size_t from = 0, size_t to = ~size_t(0)) {
    to = std::min(to, x.size() / 2);
    f64 sum = 0;
    for (size_t i = from * 2; i < to * 2; ++i) sum += f64(x[i]) * x[i];
    return to > from ? std::sqrt(sum / f64(2 * (to - from))) : 0;
}

// Which song the child process renders, and the hash it prints.
void printChildHash(bool withBank) {
    VXDocument* song = bandSong(withBank);
    TsfBank* bank = withBank ? loadTsfBank(kTimGm) : nullptr;
    std::vector<f32> out = hear(&song->document, bank, 60);
    if (bank) releaseTsfBank(bank);
    std::printf("hash=%016llx\n", static_cast<unsigned long long>(fnv64(out)));
    vx_document_destroy(song);
}

TEST(EngineSong, PrintsTheBandHashWithTheBank) {
    if (!std::getenv("VX_ENGINE_CHILD")) GTEST_SKIP() << "run by EngineSong.RendersAreTheSameBits";
    printChildHash(true);
}
TEST(EngineSong, PrintsTheBandHashWithoutABank) {
    if (!std::getenv("VX_ENGINE_CHILD")) GTEST_SKIP() << "run by EngineSong.RendersAreTheSameBits";
    printChildHash(false);
}

TEST(EngineSong, RendersAreTheSameBitsTwiceAndInAnotherProcess) {
    test::LiveCheck live;
    for (bool withBank : {true, false}) {
        if (withBank && !exists(kTimGm)) {
            std::printf("skipping the SoundFont song: %s missing (scripts/deps --test)\n", kTimGm);
            continue;
        }
        VXDocument* song = bandSong(withBank);
        TsfBank* bank = withBank ? loadTsfBank(kTimGm) : nullptr;
        std::vector<f32> first = hear(&song->document, bank, 60);
        std::vector<f32> second = hear(&song->document, bank, 60);
        if (bank) releaseTsfBank(bank);
        vx_document_destroy(song);
        EXPECT_GT(rms(first), 0.01) << "the song sounds";
        u64 h = fnv64(first);
        EXPECT_EQ(h, fnv64(second)) << (withBank ? "with" : "without") << " the bank";
        // Instruments, effects and the engine compute with our own maths
        // functions only, so another machine renders these bits too; a change
        // to the sound on purpose updates the constants and says so.
        EXPECT_EQ(h, withBank ? 0xa0a42fa65391ff39ull : 0x2877e5e0fd894191ull)
            << (withBank ? "with" : "without") << " the bank: " << std::hex << h;
        std::string self = selfPath();
        if (self.empty() || std::getenv("VX_ENGINE_CHILD")) continue;
        std::string out;
        std::string test = withBank ? "PrintsTheBandHashWithTheBank" : "PrintsTheBandHashWithoutABank";
        int status = test::runCommand("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX VX_ENGINE_CHILD=1 " + self +
                                          " --gtest_filter=EngineSong." + test + " 2>/dev/null",
                                      &out);
        EXPECT_EQ(status, 0);
        char want[32];
        std::snprintf(want, sizeof want, "hash=%016llx", static_cast<unsigned long long>(h));
        EXPECT_NE(out.find(want), std::string::npos) << out;
    }
    live.expectNoLeak();
}

TEST(EngineSong, AClipSongRendersToTheCommittedHash) {
    ClipSong clips;
    std::vector<f32> out = hear(&clips.song->document, nullptr, 8);
    EXPECT_GT(rms(out), 0.05);
    // A change to the sound on purpose updates this constant and says so.
    EXPECT_EQ(fnv64(out), 0x117bf54b10a8e8d8ull) << std::hex << fnv64(out);
}

TEST(EngineSong, ALeanRenderIsTheSameBitsAsAFullOne) {
    // The band song with a room bus and sends, a master compressor, an EQ on
    // every track but the guitar, and a muted keys track: every part the
    // measure renders, lean and full, bit for bit.
    test::LiveCheck live;
    for (bool withBank : {false, true}) {
        if (withBank && !exists(kTimGm)) {
            std::printf("skipping the SoundFont song: %s missing (scripts/deps --test)\n", kTimGm);
            continue;
        }
        VXDocument* song = bandSong(withBank);
        Document& doc = song->document;
        u32 keys = vx_add_track(song, "Keys", 0);
        u32 voice = vx_add_voice(song, keys);
        u32 inst = 0;
        ASSERT_EQ(addClip(song->editor, voice, 0, 4 * 3840, &inst), kEditDone);
        song->editor.history.begin("keys");
        for (i64 t = 0; t < 4 * 3840; t += 960)
            addNote(song->editor, doc.instance(inst)->contentId, t, 960, 0, int(t / 960 % 7), 100, nullptr);
        Track muted = *doc.track(keys);
        muted.flags = u8(muted.flags | kTrackMuted);
        song->editor.history.writeRow(&doc, 1, muted.id, &muted);
        song->editor.history.commit();
        applyDefaultMix(doc);
        ASSERT_GT(doc.buses.count, 0u);
        ASSERT_GE(doc.sends.count, 2u);
        PatchNode eq;
        initNode(&eq, kProcessorEq);
        for (u32 i = 0; i < doc.tracks.count; ++i)
            if (i > 0) { ASSERT_NE(appendInsert(doc, doc.tracks.items[i].id, eq), 0u); }
        ++doc.revision;
        TsfBank* bank = withBank ? loadTsfBank(kTimGm) : nullptr;
        // The mix, the muted keys named alone, and every other track alone
        // (the template's empty bass and drums among them: silent both ways).
        std::vector<std::pair<std::string, u32>> parts = {{"the mix", 0}, {"the muted keys alone", keys}};
        for (const Track& t : doc.tracks)
            if (t.id != keys) parts.push_back({t.name, t.id});
        u32 sounding = 0;
        for (const auto& [name, solo] : parts) {
            std::vector<f32> full = hear(&doc, bank, 8, solo, false);
            std::vector<f32> lean = hear(&doc, bank, 8, solo, true);
            sounding += rms(full) > 0.001;
            EXPECT_TRUE(full == lean) << name << (withBank ? " with" : " without") << " the bank";
        }
        EXPECT_EQ(sounding, 5u) << "the mix, the keys, the guitar, the Smart drums and bass";
        if (bank) releaseTsfBank(bank);
        vx_document_destroy(song);
    }
    live.expectNoLeak();
}

// A processor that hums: it adds 1/64 to every sample, silence or not.
struct Hum {
    ProcessorNode head;
    Allocator* alloc;
};
ProcessorNode* makeHum(Allocator* alloc, double, const f32*) {
    auto* h = static_cast<Hum*>(allocBytes(alloc, sizeof(Hum), 8));
    if (!h) return nullptr;
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    h->alloc = alloc;
    h->head.self = h;
    h->head.type = kProcessorReverb;
    h->head.process = [](void*, f32* const* channels, u32 count, u32 frames) {
        for (u32 c = 0; c < count; ++c)
            for (u32 i = 0; i < frames; ++i) channels[c][i] += 1.0f / 64;
    };
    h->head.setParam = [](void*, u32, f32) {};
    h->head.reset = [](void*) {};
    h->head.destroy = [](void* self) { freeBytes(static_cast<Hum*>(self)->alloc, self, sizeof(Hum)); };
    return &h->head;
}

TEST(EngineSong, ALeanRenderLeavesOutOnlyBusesThatStaySilent) {
    // The band song with an echo bus the guitar sends to and a room bus no
    // track sends to; the room's reverb is real, or a hum that sounds from
    // silence. Each part the measure renders is the same bits lean and full,
    // and the hum is heard in both: only a chain that keeps silence silent
    // is left out.
    test::LiveCheck live;
    VXDocument* song = bandSong(false);
    Document& doc = song->document;
    u32 echo = 0, room = 0;
    ASSERT_EQ(addBus(song->editor, "Echo", kProcessorDelay, &echo), kEditDone);
    ASSERT_EQ(addBus(song->editor, "Room", kProcessorReverb, &room), kEditDone);
    const u32 guitar = doc.tracks.items[0].id;
    ASSERT_EQ(setSend(song->editor, guitar, echo, 90), kEditDone);
    std::vector<std::pair<std::string, u32>> parts = {{"the mix", 0}};
    for (const Track& t : doc.tracks) parts.push_back({t.name, t.id});
    std::vector<std::vector<f32>> quiet;  // each part with the real reverb, lean
    for (bool hum : {false, true}) {
        ProcessorMaker saved = hum ? swapProcessorMaker(kProcessorReverb, makeHum) : nullptr;
        for (size_t p = 0; p < parts.size(); ++p) {
            const auto& [name, solo] = parts[p];
            std::vector<f32> full = hear(&doc, nullptr, 4, solo, false);
            std::vector<f32> lean = hear(&doc, nullptr, 4, solo, true);
            EXPECT_TRUE(full == lean) << name << (hum ? " with the hum" : "");
            if (!hum) quiet.push_back(lean);
            if (hum) { EXPECT_FALSE(lean == quiet[p]) << name << ": the hum is heard"; }
        }
        if (hum) swapProcessorMaker(kProcessorReverb, saved);
    }
    vx_document_destroy(song);
    live.expectNoLeak();
}

// --- many tracks, each its own fader ------------------------------------------------

// Twenty SoundFont guitar tracks, track i playing one quarter note from second
// i, so that each second of the render is one track's alone. Tracks from the
// fifteenth on share the last channel.
// A change to one track's fader, mute or solo, and its undoing.
struct FaderCase {
    const char* what;
    void (*change)(Track&);
    void (*undo)(Track&);
    bool onlyThis;  // true: only the changed track sounds (solo); false: only it is silent
};
const FaderCase kFaderCases[] = {
    {"volume 0", [](Track& t) { t.volume = 0; }, [](Track& t) { t.volume = 100; }, false},
    {"mute", [](Track& t) { t.flags = u8(t.flags | kTrackMuted); }, [](Track& t) { t.flags = u8(t.flags & ~kTrackMuted); },
     false},
    {"solo", [](Track& t) { t.flags = u8(t.flags | kTrackSolo); }, [](Track& t) { t.flags = u8(t.flags & ~kTrackSolo); },
     true},
};

struct TwentyTracks {
    static constexpr u32 kTracks = 20;
    VXDocument* song = vx_document_create();
    std::vector<u32> ids;
    TwentyTracks() {
        Document& doc = song->document;
        for (u32 i = 0; i < kTracks; ++i) {
            u32 track = vx_add_track(song, ("T" + std::to_string(i)).c_str(), 0);
            ids.push_back(track);
            u32 voice = vx_add_voice(song, track);
            u32 inst = 0;
            EXPECT_EQ(addClip(song->editor, voice, 0, 11 * 3840, &inst), kEditDone);
            song->editor.history.begin("note");
            EXPECT_EQ(addNote(song->editor, doc.instance(inst)->contentId, i64(i) * 1920, 480, 2, 2 + int(i % 5), 100,
                              nullptr),
                      kEditDone);
            song->editor.history.commit();
        }
        EXPECT_EQ(doc.tracks.count, kTracks);
        flagTracks(song, kTrackSoundFont);
    }
    ~TwentyTracks() { vx_document_destroy(song); }
    void edit(u32 index, void (*change)(Track&)) {
        Document& doc = song->document;
        Track t = *doc.track(ids[index]);
        change(t);
        song->editor.history.begin("mix");
        song->editor.history.writeRow(&doc, 1, t.id, &t);
        song->editor.history.commit();
    }
    // Each track's second: its level (rms of the first 0.8 s).
    static std::vector<f64> levels(const std::vector<f32>& out) {
        std::vector<f64> v;
        for (u32 i = 0; i < kTracks; ++i) v.push_back(rms(out, size_t(i * kRate), size_t((i + 0.8) * kRate)));
        return v;
    }
};

TEST(EngineSong, EveryTrackOfManyHasItsOwnFaderMuteAndSolo) {
    if (!exists(kTimGm)) GTEST_SKIP() << kTimGm << " missing (scripts/deps --test)";
    TsfBank* bank = loadTsfBank(kTimGm);
    ASSERT_NE(bank, nullptr);
    TwentyTracks song;
    Document* doc = &song.song->document;
    const f64 seconds = TwentyTracks::kTracks + 0.5;
    const std::vector<f64> mix = TwentyTracks::levels(hear(doc, bank, seconds));
    for (u32 i = 0; i < TwentyTracks::kTracks; ++i) EXPECT_GT(mix[i], 1e-3) << "track " << i << " sounds in the mix";

    // Rendered alone, as measure and check render a track, each sounds as in
    // the mix and nothing else does.
    for (u32 k : {0u, 13u, 14u, 15u, 17u, 19u}) {
        std::vector<f64> alone = TwentyTracks::levels(hear(doc, bank, seconds, song.ids[k]));
        for (u32 i = 0; i < TwentyTracks::kTracks; ++i) {
            if (i == k) EXPECT_NEAR(alone[i], mix[i], mix[i] * 0.02) << "track " << k << " alone";
            else EXPECT_LT(alone[i], 1e-6) << "track " << i << " beside track " << k << " alone";
        }
    }

    for (const FaderCase& c : kFaderCases)
        for (u32 k : {3u, 14u, 16u, 19u}) {
            song.edit(k, c.change);
            std::vector<f64> got = TwentyTracks::levels(hear(doc, bank, seconds));
            song.edit(k, c.undo);
            for (u32 i = 0; i < TwentyTracks::kTracks; ++i) {
                bool sounds = c.onlyThis ? i == k : i != k;
                if (sounds) EXPECT_NEAR(got[i], mix[i], mix[i] * 0.02) << c.what << " on track " << k << ", track " << i;
                else EXPECT_LT(got[i], 1e-6) << c.what << " on track " << k << ", track " << i;
            }
        }

    // A fader below unity lowers its own track by its law and no other.
    song.edit(16, [](Track& t) { t.volume = 50; });
    std::vector<f64> half = TwentyTracks::levels(hear(doc, bank, seconds));
    for (u32 i = 0; i < TwentyTracks::kTracks; ++i)
        EXPECT_NEAR(half[i], mix[i] * (i == 16 ? 0.25 : 1.0), mix[i] * 0.02) << "track " << i;
    releaseTsfBank(bank);
}

// Twenty tracks of the built-in instruments and the SoundFont drum kit in
// turn (guitar, synthesizer, drum synth, SoundFont drums), track i playing one
// short note or hit at bar i (2 s), so that each bar is one track's alone.
// The shared last channel plays all four kinds.
struct MixedTracks {
    static constexpr u32 kTracks = 20;
    static constexpr const char* kKinds[4] = {"guitar", "synthesizer", "drum synth", "SoundFont drums"};
    VXDocument* song = vx_document_create();
    std::vector<u32> ids;
    MixedTracks() {
        Document& doc = song->document;
        for (u32 i = 0; i < kTracks; ++i) {
            const u32 kind = i % 4;
            std::string name = "T" + std::to_string(i);
            u32 track = kind < 2 ? vx_add_track(song, name.c_str(), 0) : vx_add_drum_track(song, name.c_str());
            ids.push_back(track);
            Track t = *doc.track(track);
            if (kind == 1) t.flags = u8(t.flags | kTrackSynth);
            if (kind == 2) t.flags = u8(t.flags & ~kTrackSoundFont);
            if (kind == 3) t.flags = u8(t.flags | kTrackSoundFont);
            u8 string = 2, fret = u8(2 + i % 5);
            if (kind >= 2) {
                // The snare's lane: a short hit.
                for (u8 lane = 0; lane < 16; ++lane)
                    if (t.laneElements[lane] == 3) string = lane;
                fret = 0;
            }
            song->editor.history.begin("track");
            song->editor.history.writeRow(&doc, 1, t.id, &t);
            song->editor.history.commit();
            u32 voice = vx_add_voice(song, track);
            u32 inst = 0;
            EXPECT_EQ(addClip(song->editor, voice, 0, i64(kTracks + 1) * 3840, &inst), kEditDone);
            song->editor.history.begin("note");
            EXPECT_EQ(addNote(song->editor, doc.instance(inst)->contentId, i64(i) * 3840, 480, string, fret, 100,
                              nullptr),
                      kEditDone);
            song->editor.history.commit();
        }
    }
    ~MixedTracks() { vx_document_destroy(song); }
    void edit(u32 index, void (*change)(Track&)) {
        Document& doc = song->document;
        Track t = *doc.track(ids[index]);
        change(t);
        song->editor.history.begin("mix");
        song->editor.history.writeRow(&doc, 1, t.id, &t);
        song->editor.history.commit();
    }
    // Each track's bar: its left and right levels (rms of the first 1.6 s).
    struct Level {
        f64 left, right;
    };
    static std::vector<Level> levels(const std::vector<f32>& out) {
        std::vector<Level> v;
        for (u32 i = 0; i < kTracks; ++i) {
            size_t from = size_t(2.0 * i * kRate), to = std::min(size_t((2.0 * i + 1.6) * kRate), out.size() / 2);
            f64 l = 0, r = 0;
            for (size_t k = from; k < to; ++k) l += f64(out[2 * k]) * out[2 * k], r += f64(out[2 * k + 1]) * out[2 * k + 1];
            v.push_back({std::sqrt(l / f64(to - from)), std::sqrt(r / f64(to - from))});
        }
        return v;
    }
};

TEST(EngineSong, EveryTrackOfManyInstrumentsHasItsOwnFaderPanMuteAndSolo) {
    if (!exists(kTimGm)) GTEST_SKIP() << kTimGm << " missing (scripts/deps --test)";
    TsfBank* bank = loadTsfBank(kTimGm);
    ASSERT_NE(bank, nullptr);
    MixedTracks song;
    Document* doc = &song.song->document;
    const f64 seconds = 2.0 * MixedTracks::kTracks + 0.5;
    using Levels = std::vector<MixedTracks::Level>;
    const Levels mix = MixedTracks::levels(hear(doc, bank, seconds));
    auto name = [](u32 i) { return "track " + std::to_string(i) + " (" + MixedTracks::kKinds[i % 4] + ")"; };
    for (u32 i = 0; i < MixedTracks::kTracks; ++i) {
        EXPECT_GT(mix[i].left, 1e-3) << name(i) << " sounds in the mix";
        EXPECT_NEAR(mix[i].right, mix[i].left, mix[i].left * 0.2) << name(i) << " sits in the middle";
    }
    auto same = [&](const MixedTracks::Level& got, const MixedTracks::Level& want, const std::string& what) {
        EXPECT_NEAR(got.left, want.left, want.left * 0.02) << what;
        EXPECT_NEAR(got.right, want.right, want.right * 0.02) << what;
    };
    auto silent = [](const MixedTracks::Level& got, const std::string& what) {
        EXPECT_LT(std::max(got.left, got.right), 1e-6) << what;
    };

    // Rendered alone, each shared track sounds as in the mix and nothing else does.
    for (u32 k : {14u, 15u, 16u, 17u, 18u}) {
        const Levels alone = MixedTracks::levels(hear(doc, bank, seconds, song.ids[k]));
        for (u32 i = 0; i < MixedTracks::kTracks; ++i) {
            if (i == k) same(alone[i], mix[i], name(k) + " alone");
            else silent(alone[i], name(i) + " beside " + name(k) + " alone");
        }
    }

    for (const FaderCase& c : kFaderCases)
        for (u32 k : {1u, 14u, 15u, 16u, 17u}) {
            song.edit(k, c.change);
            const Levels got = MixedTracks::levels(hear(doc, bank, seconds));
            song.edit(k, c.undo);
            for (u32 i = 0; i < MixedTracks::kTracks; ++i) {
                std::string what = std::string(c.what) + " on " + name(k) + ", " + name(i);
                if (c.onlyThis ? i == k : i != k) same(got[i], mix[i], what);
                else silent(got[i], what);
            }
        }

    // A fader below unity lowers its own track by its law, and a pan moves
    // its own track; no other changes.
    for (u32 k : {14u, 15u, 16u, 17u}) {
        song.edit(k, [](Track& t) { t.volume = 50; });
        const Levels half = MixedTracks::levels(hear(doc, bank, seconds));
        song.edit(k, [](Track& t) { t.volume = 100; });
        song.edit(k, [](Track& t) { t.pan = -64; });
        const Levels left = MixedTracks::levels(hear(doc, bank, seconds));
        song.edit(k, [](Track& t) { t.pan = 63; });
        const Levels right = MixedTracks::levels(hear(doc, bank, seconds));
        song.edit(k, [](Track& t) { t.pan = 0; });
        for (u32 i = 0; i < MixedTracks::kTracks; ++i) {
            std::string what = name(i) + " as " + name(k) + " changes";
            if (i != k) {
                same(half[i], mix[i], what + " its volume");
                same(left[i], mix[i], what + " its pan");
                same(right[i], mix[i], what + " its pan");
                continue;
            }
            EXPECT_NEAR(half[i].left, mix[i].left * 0.25, mix[i].left * 0.03) << what << " its volume";
            EXPECT_NEAR(half[i].right, mix[i].right * 0.25, mix[i].right * 0.03) << what << " its volume";
            // Each instrument's own pan law: constant power or balance.
            EXPECT_GT(left[i].left, mix[i].left * 0.98) << what << " to the left";
            EXPECT_LT(left[i].right, left[i].left * 0.05) << what << " to the left";
            EXPECT_GT(right[i].right, mix[i].right * 0.98) << what << " to the right";
            EXPECT_LT(right[i].left, right[i].right * 0.05) << what << " to the right";
        }
    }
    releaseTsfBank(bank);
}

TEST(EngineSong, TracksSharingTheLastChannelEachPlayTheirOwnProgram) {
    // Twenty SoundFont tracks: the fifteenth is heard with its own program
    // whatever program the twentieth, on the same channel, has; and its own
    // program does change it.
    if (!exists(kTimGm)) GTEST_SKIP() << kTimGm << " missing (scripts/deps --test)";
    TsfBank* bank = loadTsfBank(kTimGm);
    ASSERT_NE(bank, nullptr);
    TwentyTracks song;
    Document* doc = &song.song->document;
    const f64 seconds = TwentyTracks::kTracks + 0.5;
    auto withPrograms = [&](u8 fifteenth, u8 twentieth, bool alone) {
        song.edit(14, fifteenth == 0 ? +[](Track& t) { t.program = 0; } : +[](Track& t) { t.program = 73; });
        song.edit(19, twentieth == 0 ? +[](Track& t) { t.program = 0; } : +[](Track& t) { t.program = 73; });
        return hear(doc, bank, seconds, alone ? song.ids[14] : 0);
    };
    const std::vector<f32> piano = withPrograms(0, 0, true);
    EXPECT_GT(rms(piano), 1e-4);
    EXPECT_TRUE(withPrograms(0, 73, true) == piano) << "the twentieth track's program leaves the fifteenth's sound";
    EXPECT_FALSE(withPrograms(73, 0, true) == piano) << "the fifteenth track's own program is heard";
    // In the mix, the twentieth track's second changes with its program, the
    // fifteenth's does not.
    const std::vector<f64> before = TwentyTracks::levels(withPrograms(0, 0, false));
    const std::vector<f64> after = TwentyTracks::levels(withPrograms(0, 73, false));
    EXPECT_DOUBLE_EQ(after[14], before[14]);
    EXPECT_GT(std::fabs(after[19] - before[19]), before[19] * 0.05);
    releaseTsfBank(bank);
}

// --- FluidSynth as the oracle of a SoundFont-only song -----------------------------

// At 120 bpm and 960 ticks a quarter a tick is 1/1920 s.
std::string midiOf(const PlaybackSnapshot& s) {
    std::vector<test::SmfEvent> events;
    for (const TrackRoute& r : s.routes)
        events.push_back({0, -1, std::string{char(0xC0 | r.channel), char(r.program & 0x7F)}});
    for (const Span& x : s.spans) {
        if (x.toMidiOut || (x.flags & kSpanFretNoise)) continue;
        u32 on = u32(std::lround(x.start * 1920)), off = u32(std::lround(x.end * 1920));
        events.push_back({on, 1, std::string{char(0x90 | x.channel), char(x.pitch), char(x.velocity)}});
        events.push_back({off, 0, std::string{char(0x80 | x.channel), char(x.pitch), char(0)}});
    }
    return test::smfFormat0(events, 960);
}

// The average magnitude spectrum of the left side, 4096-point frames.
std::vector<f64> spectrum(const std::vector<f32>& x) {
    constexpr u32 n = 4096;
    Fft fft;
    EXPECT_TRUE(fft.init(nullptr, n));
    std::vector<f64> sum(n / 2, 0.0);
    std::vector<f32> data(2 * n);
    for (size_t at = 0; at + n <= x.size() / 2; at += n) {
        for (u32 i = 0; i < n; ++i) {
            f64 w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
            data[2 * i] = f32(x[2 * (at + i)] * w);
            data[2 * i + 1] = 0;
        }
        fft.forward(data.data());
        for (u32 k = 0; k < n / 2; ++k) sum[k] += std::hypot(data[2 * k], data[2 * k + 1]);
    }
    fft.destroy();
    return sum;
}

TEST(EngineSong, ASoundFontSongSoundsLikeFluidSynth) {
    if (!test::haveProgram("fluidsynth")) GTEST_SKIP() << "fluidsynth missing (scripts/deps --test)";
    if (!exists(kTimGm)) GTEST_SKIP() << kTimGm << " missing (scripts/deps --test)";
    // One SoundFont guitar: notes of half a second, a second apart, across
    // strings, frets and velocities.
    VXDocument* song = vx_document_create();
    u32 track = vx_add_track(song, "Guitar", 0);
    flagTracks(song, kTrackSoundFont);
    Document& doc = song->document;
    u32 voice = vx_add_voice(song, track);
    u32 inst = 0;
    ASSERT_EQ(addClip(song->editor, voice, 0, 12 * 3840, &inst), kEditDone);
    const u32 kNotes = 20;
    song->editor.history.begin("notes");
    for (u32 i = 0; i < kNotes; ++i)
        ASSERT_EQ(addNote(song->editor, doc.instance(inst)->contentId, i64(i) * 1920, 960, u8(i % 6), int(i * 7 % 12),
                          u8(40 + i * 83 % 87), nullptr),
                  kEditDone);
    song->editor.history.commit();

    PlaybackSnapshot* snap = buildSnapshot(&doc, nullptr, 1, nullptr);
    ASSERT_EQ(snap->spans.count, kNotes);
    std::vector<f64> starts;
    for (const Span& x : snap->spans) starts.push_back(x.start);
    test::TempDir dir;
    test::writeText(dir.file("notes.mid"), midiOf(*snap));
    destroySnapshot(snap);
    std::string command = std::string("fluidsynth -ni -R 0 -C 0 -g 1 -r 44100 -F '") + dir.file("out.wav") + "' '" + kTimGm +
                          "' '" + dir.file("notes.mid") + "' >/dev/null 2>&1";
    ASSERT_EQ(test::runCommand(command), 0) << command;
    std::string wav = test::readText(dir.file("out.wav"));
    AudioData theirs;
    theirs.init(nullptr);
    ASSERT_TRUE(decodeAudio(reinterpret_cast<const u8*>(wav.data()), wav.size(), &theirs));
    ASSERT_EQ(theirs.channels, 2u);
    std::vector<f32> fluid(theirs.samples.items, theirs.samples.items + size_t(theirs.frames) * 2);
    theirs.destroy();

    TsfBank* bank = loadTsfBank(kTimGm);
    ASSERT_NE(bank, nullptr);
    std::vector<f32> ours = hear(&doc, bank, 21);
    releaseTsfBank(bank);
    vx_document_destroy(song);
    fluid.resize(ours.size(), 0.0f);

    // Loudness: note by note within 3 dB of one fitted gain.
    std::vector<f64> diffs;
    for (f64 start : starts) {
        size_t from = size_t(start * kRate), to = from + size_t(0.6 * kRate);
        diffs.push_back(20 * std::log10((rms(ours, from, to) + 1e-9) / (rms(fluid, from, to) + 1e-9)));
    }
    f64 mean = 0;
    for (f64 d : diffs) mean += d / f64(diffs.size());
    std::printf("fitted gain ours/FluidSynth %.2f dB\n", mean);
    EXPECT_LT(std::fabs(mean), 6.0) << "the same order of loudness";
    for (size_t i = 0; i < diffs.size(); ++i) EXPECT_LE(std::fabs(diffs[i] - mean), 3.0) << "note " << i;
    // Spectrum: the average magnitude spectra point the same way.
    std::vector<f64> a = spectrum(ours), b = spectrum(fluid);
    f64 dot = 0, na = 0, nb = 0;
    for (size_t k = 0; k < a.size(); ++k) dot += a[k] * b[k], na += a[k] * a[k], nb += b[k] * b[k];
    f64 similarity = dot / std::sqrt(na * nb + 1e-30);
    std::printf("spectral similarity %.4f\n", similarity);
    EXPECT_GT(similarity, 0.95);
}

// --- Imported MIDI files against FluidSynth ------------------------------------

// A MIDI file of the edge cases an import and the render loop must play as a
// General MIDI player does, at 960 ticks a quarter and 120 bpm (1920 ticks a
// second).
struct EdgeFile {
    const char* what;
    std::vector<test::SmfEvent> events;
    f64 seconds;
    // Short notes are held window by window to FluidSynth's spectrum (a wrong
    // program shows there: piano against flute is about 0.90); a held organ's
    // windows drift apart with the two players' loops, so only its whole
    // spectrum is held.
    bool windowSpectra = false;
};

test::SmfEvent at(f64 seconds, int order, std::initializer_list<int> bytes) {
    std::string b;
    for (int x : bytes) b.push_back(char(x));
    return {u32(std::lround(seconds * 1920)), order, b};
}

std::vector<EdgeFile> edgeFiles() {
    std::vector<EdgeFile> files;
    {
        // Piano, flute, piano, flute...: each note brings its program on its
        // own tick, off the 64-frame grid.
        EdgeFile f{"a program change on each note's tick", {}, 6, true};
        for (u32 i = 0; i < 8; ++i) {
            f64 t = i * 0.75 + (i ? 7.0 / 1920 : 0);
            f.events.push_back(at(t, 1, {0xC0, i % 2 ? 73 : 0}));
            f.events.push_back(at(t, 2, {0x90, 72, 100}));
            f.events.push_back(at(t + 0.6, 0, {0x80, 72, 0}));
        }
        files.push_back(f);
    }
    {
        // An organ held for 4 s, faded down in steps from 2 s on.
        EdgeFile f{"a late volume fade", {}, 4.5};
        f.events.push_back(at(0, 1, {0xC0, 19}));
        f.events.push_back(at(0, 2, {0x90, 60, 100}));
        int level[] = {80, 60, 40, 20};
        for (int k = 0; k < 4; ++k) f.events.push_back(at(2 + 0.5 * k, 1, {0xB0, 7, level[k]}));
        f.events.push_back(at(4, 0, {0x80, 60, 0}));
        files.push_back(f);
    }
    {
        // An organ in the middle, moved to the left at 2 s.
        EdgeFile f{"a late pan", {}, 4.5};
        f.events.push_back(at(0, 1, {0xC0, 19}));
        f.events.push_back(at(0, 2, {0x90, 60, 100}));
        f.events.push_back(at(2, 1, {0xB0, 10, 24}));
        f.events.push_back(at(4, 0, {0x80, 60, 0}));
        files.push_back(f);
    }
    {
        // A track named in Latin-1.
        EdgeFile f{"a Latin-1 name", {}, 3};
        f.events.push_back({0, 0, std::string("\xFF\x03\x04" "Caf\xE9", 7)});
        f.events.push_back(at(0, 1, {0xC0, 0}));
        for (u32 i = 0; i < 4; ++i) {
            f.events.push_back(at(i * 0.6, 2, {0x90, 60 + 4 * int(i), 90}));
            f.events.push_back(at(i * 0.6 + 0.5, 0, {0x80, 60 + 4 * int(i), 0}));
        }
        files.push_back(f);
    }
    return files;
}

// One side (0 left, 1 right) of `x` from `from` for `count` frames.
f64 sideRms(const std::vector<f32>& x, u32 side, size_t from, size_t count) {
    f64 sum = 0;
    size_t to = std::min(from + count, x.size() / 2);
    for (size_t i = from; i < to; ++i) sum += f64(x[2 * i + side]) * x[2 * i + side];
    return to > from ? std::sqrt(sum / f64(to - from)) : 0;
}

// The magnitude spectrum of one side over `count` frames from `from`, in
// 4096-point frames.
std::vector<f64> sideSpectrum(const std::vector<f32>& x, u32 side, size_t from, size_t count) {
    std::vector<f32> part;
    for (size_t i = from; i < from + count && i < x.size() / 2; ++i) part.push_back(x[2 * i + side]), part.push_back(0);
    return spectrum(part);
}

f64 similarity(const std::vector<f64>& a, const std::vector<f64>& b) {
    f64 dot = 0, na = 0, nb = 0;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) dot += a[k] * b[k], na += a[k] * a[k], nb += b[k] * b[k];
    return dot / std::sqrt(na * nb + 1e-30);
}

TEST(EngineSong, ImportedEdgeCaseMidiFilesSoundLikeFluidSynth) {
    if (!test::haveProgram("fluidsynth")) GTEST_SKIP() << "fluidsynth missing (scripts/deps --test)";
    if (!exists(kTimGm)) GTEST_SKIP() << kTimGm << " missing (scripts/deps --test)";
    test::LiveCheck live;
    TsfBank* bank = loadTsfBank(kTimGm);
    ASSERT_NE(bank, nullptr);
    for (const EdgeFile& f : edgeFiles()) {
        SCOPED_TRACE(f.what);
        std::string midi = test::smfFormat0(f.events, 960);
        test::TempDir dir;
        test::writeText(dir.file("edge.mid"), midi);
        std::string command = std::string("fluidsynth -ni -R 0 -C 0 -g 1 -r 44100 -F '") + dir.file("out.wav") + "' '" +
                              kTimGm + "' '" + dir.file("edge.mid") + "' >/dev/null 2>&1";
        ASSERT_EQ(test::runCommand(command), 0) << command;
        std::string wav = test::readText(dir.file("out.wav"));
        AudioData theirs;
        theirs.init(nullptr);
        ASSERT_TRUE(decodeAudio(reinterpret_cast<const u8*>(wav.data()), wav.size(), &theirs));
        std::vector<f32> fluid(theirs.samples.items, theirs.samples.items + size_t(theirs.frames) * 2);
        theirs.destroy();

        // Imported as it stands: SoundFont tracks, no sound added.
        VXDocument* song = vx_document_create();
        MidiImportReport report;
        ASSERT_EQ(importMidi(midi.data(), midi.size(), song->document, &report), kMidiDone);
        for (const Track& t : song->document.tracks) EXPECT_TRUE(isUtf8(t.name, std::strlen(t.name))) << t.name;
        flagTracks(song, kTrackSoundFont);
        std::vector<f32> ours = hear(&song->document, bank, f.seconds);
        vx_document_destroy(song);
        fluid.resize(ours.size(), 0.0f);

        // Level: each side, window by window, within 3 dB of one fitted gain;
        // spectrum: each side's whole spectrum (and, for short notes, each
        // window's) points the same way as FluidSynth's.
        const size_t window = size_t(0.25 * kRate);
        std::vector<f64> diffs;
        std::vector<std::string> where;
        f64 worst = 1;
        for (size_t from = 0; from + window <= ours.size() / 2; from += window) {
            for (u32 side = 0; side < 2; ++side) {
                f64 a = sideRms(ours, side, from, window), b = sideRms(fluid, side, from, window);
                if (b < 1e-4 && a < 1e-4) continue;  // both quiet: a tail's end
                diffs.push_back(20 * std::log10((a + 1e-9) / (b + 1e-9)));
                where.push_back(std::to_string(f64(from) / kRate) + " s side " + std::to_string(side));
                if (f.windowSpectra && b > 1e-3)
                    worst = std::min(worst, similarity(sideSpectrum(ours, side, from, window),
                                                       sideSpectrum(fluid, side, from, window)));
            }
        }
        for (u32 side = 0; side < 2; ++side)
            worst = std::min(worst, similarity(sideSpectrum(ours, side, 0, ours.size() / 2),
                                               sideSpectrum(fluid, side, 0, ours.size() / 2)));
        ASSERT_FALSE(diffs.empty());
        f64 mean = 0;
        for (f64 d : diffs) mean += d / f64(diffs.size());
        std::printf("%s: fitted gain ours/FluidSynth %.2f dB, least spectral similarity %.4f\n", f.what, mean, worst);
        EXPECT_LT(std::fabs(mean), 6.0);
        for (size_t i = 0; i < diffs.size(); ++i) EXPECT_LE(std::fabs(diffs[i] - mean), 3.0) << where[i];
        EXPECT_GT(worst, 0.95);
    }
    releaseTsfBank(bank);
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
