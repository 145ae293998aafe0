// Every built-in effect (the amp aside) pinned bit for bit: a table of
// settings run over noise, a chord, a burst between silences, a hostile signal
// (signed zeros, denormals, huge values, infinities, a NaN) and one sound on
// both sides, in stereo at block sizes 1, 7, 64, 512 and 4096 and in mono at 7
// and 512, with parameter changes, resets and key triggers landing between
// blocks. Each row's outputs (and the effect's reading after every block) fold
// into one FNV-1a hash, so a rewrite of an inner loop must give exactly the
// same samples to keep the table. A mismatch prints the row's new hash; a
// deliberate change of sound updates it.
#include <cstdio>
#include <cstring>

#include "core/audio/dsp/Simd.h"
#include "tests/audio/effects/EffectTestKit.h"

namespace vx {
namespace {

// What happens before the block holding frame `at`.
struct Event {
    enum Kind : u8 { kSet, kReset, kTrigger } kind;
    u32 at;
    u32 index;  // the parameter, or for a trigger the track id
    f32 value;  // the parameter's value, or the trigger's velocity
};

struct Config {
    const char* name;
    u32 type;
    double rate;
    std::initializer_list<std::pair<u32, f32>> changes;
    std::initializer_list<Event> events;
};

enum Signal : u32 { kNoise, kChord, kBurst, kHostile, kTwin, kSignalCount };
constexpr const char* kSignalNames[kSignalCount] = {"noise", "chord", "burst", "hostile", "twin"};

struct Run {
    u32 channels;
    u32 block;
};
constexpr std::initializer_list<Run> kAllRuns = {{2, 1}, {2, 7}, {2, 64}, {2, 512}, {2, 4096}, {1, 7}, {1, 512}};

constexpr u64 kFnvOffset = 0xcbf29ce484222325ull;
// Folds samples into the hash bit for bit, except that every NaN counts as
// one: which operand's payload and sign a NaN carries on is the compiler's
// choice (it may swap the operands of an add), not the effect's.
u64 fold(u64 hash, const f32* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        u32 bits = std::isnan(samples[i]) ? 0x7FC00000u : __builtin_bit_cast(u32, samples[i]);
        for (u32 b = 0; b < 4; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
    }
    return hash;
}

// One channel of `kind`; `side` 1 is the right channel's variant.
std::vector<f32> signal(Signal kind, double rate, size_t frames, u32 side) {
    switch (kind) {
        case kNoise: {
            std::vector<f32> s = test::noise(frames, 12345 + side * 777);
            for (f32& x : s) x *= 0.7f;
            return s;
        }
        case kChord: {
            std::vector<f32> s(frames);
            for (size_t i = 0; i < frames; ++i) {
                double t = double(i) / rate, p = side * 0.9;
                double swing = 0.6 + 0.4 * std::sin(2 * test::kPi * 3 * t);
                s[i] = f32(swing * (0.3 * std::sin(2 * test::kPi * 110 * t + p) +
                                    0.2 * std::sin(2 * test::kPi * 277.2 * t) +
                                    0.1 * std::sin(2 * test::kPi * 1661 * t + 2 * p)));
            }
            return s;
        }
        case kBurst: {
            std::vector<f32> s(frames, 0.0f), n = test::noise(frames, 99 + side);
            size_t from = size_t(0.1 * rate), to = from + size_t(0.04 * rate);
            for (size_t i = from; i < to && i < frames; ++i) s[i] = n[i];
            return s;
        }
        case kTwin: {
            // The same sound on both sides, louder as it goes.
            std::vector<f32> s = test::noise(frames, 31337);
            for (size_t i = 0; i < frames; ++i) s[i] *= f32(double(i) / double(frames));
            return s;
        }
        default: {
            std::vector<f32> s = test::noise(frames, 4242 + side);
            for (size_t i = 0; i < frames; ++i) s[i] *= 0.4f;
            for (size_t i = frames / 8; i < frames / 8 + 300 && i < frames; ++i) s[i] = 1e-25f;
            for (size_t i = frames / 4; i < frames / 4 + 300 && i < frames; ++i) s[i] = (i & 1) ? 1e-39f : -3e-42f;
            for (size_t i = frames / 5; i < frames / 5 + 40 && i < frames; ++i) s[i] = (i % 3) ? -0.0f : 0.0f;
            s[frames / 3] = 1e30f;
            s[frames / 3 + 5] = -1e30f;
            s[frames / 2] = 40.0f;
            s[frames * 3 / 4] = side ? -INFINITY : INFINITY;
            s[frames * 7 / 8] = NAN;
            return s;
        }
    }
}

// The hash of one setting over one signal: every run in turn.
u64 rowHash(const Config& config, const std::vector<f32> (&in)[2], std::initializer_list<Run> runs = kAllRuns) {
    u64 hash = kFnvOffset;
    size_t frames = in[0].size();
    for (const Run& run : runs) {
        test::Effect e(config.type, config.rate, config.changes);
        if (!e.node) return 0;
        std::vector<f32> out[2] = {in[0], in[1]};
        for (size_t at = 0; at < frames; at += run.block) {
            u32 n = u32(frames - at < run.block ? frames - at : run.block);
            for (const Event& ev : config.events) {
                if (ev.at < at || ev.at >= at + n) continue;
                if (ev.kind == Event::kSet) e.set(ev.index, ev.value);
                if (ev.kind == Event::kReset) e.node->reset(e.node->self);
                if (ev.kind == Event::kTrigger && e.node->trigger) e.node->trigger(e.node->self, ev.index, 7, ev.value);
            }
            f32* io[2] = {out[0].data() + at, out[1].data() + at};
            e.node->process(e.node->self, io, run.channels, n);
            if (e.node->reading) {
                f32 r = e.node->reading(e.node->self);
                hash = fold(hash, &r, 1);
            }
        }
        for (u32 c = 0; c < run.channels; ++c) hash = fold(hash, out[c].data(), frames);
    }
    return hash;
}

using E = Event;
constexpr u32 kA = 4000, kB = 9000, kC = 12000;  // event frames in a 15,435-frame signal

const Config kConfigs[] = {
    {"drive", kProcessorDrive, 44100, {}, {}},
    {"drive hot", kProcessorDrive, 48000, {{0, 30.0f}, {2, 9000.0f}}, {{E::kSet, kA, 0, 3.0f}, {E::kSet, kB, 1, 400.0f}}},
    {"room", kProcessorReverb, 44100, {}, {}},
    {"room wet", kProcessorReverb, 44100, {{0, 100.0f}, {3, 0.0f}, {5, 0.0f}},
     {{E::kSet, kA, 1, 8.0f}, {E::kSet, kB, 4, 900.0f}, {E::kSet, kC, 3, 37.5f}}},
    {"room dark", kProcessorReverb, 48000, {{2, 0.0f}, {3, 100.0f}, {1, 0.2f}}, {{E::kReset, kB, 0, 0}}},
    // A predelay shorter than a block: the network reads back what the same
    // block wrote a few frames before.
    {"room close", kProcessorReverb, 44100, {{3, 0.3f}, {0, 70.0f}}, {{E::kSet, kA, 3, 1.0f}, {E::kSet, kB, 3, 0.05f}}},
    {"compressor", kProcessorCompressor, 44100, {}, {}},
    {"compressor hard", kProcessorCompressor, 44100, {{0, -40.0f}, {1, 10.0f}, {2, 0.1f}, {5, -6.0f}},
     {{E::kSet, kA, 3, 20.0f}, {E::kSet, kB, 4, 12.0f}, {E::kReset, kC, 0, 0}}},
    {"delay", kProcessorDelay, 44100, {{0, 120.0f}}, {}},
    {"delay straight", kProcessorDelay, 48000, {{0, 20.0f}, {1, 95.0f}, {5, 0.0f}, {6, 0.0f}},
     {{E::kSet, kA, 0, 180.5f}, {E::kSet, kB, 3, 1000.0f}, {E::kReset, kC, 0, 0}}},
    {"chorus", kProcessorChorus, 44100, {}, {}},
    {"chorus deep", kProcessorChorus, 48000, {{0, 5.0f}, {1, 10.0f}, {3, 0.0f}},
     {{E::kSet, kA, 1, 0.5f}, {E::kSet, kB, 0, 0.05f}}},
    {"wah", kProcessorWah, 44100, {}, {{E::kSet, kA, 0, 90.0f}, {E::kSet, kB, 0, 0.0f}}},
    {"wah auto", kProcessorWah, 44100, {{1, 1.0f}, {2, 100.0f}, {3, 12.0f}},
     {{E::kSet, kA, 5, 5000.0f}, {E::kSet, kB, 4, 200.0f}, {E::kReset, kC, 0, 0}}},
    {"eq", kProcessorEq, 44100, {}, {}},
    {"eq shaped", kProcessorEq, 48000,
     {{0, 100.0f}, {2, 6.0f}, {4, -9.0f}, {5, 4.0f}, {7, 5.0f}, {10, -4.0f}, {11, 8000.0f}},
     {{E::kSet, kA, 11, 20000.0f}, {E::kSet, kB, 0, 20.0f}, {E::kReset, kC, 0, 0}}},
    {"phaser", kProcessorPhaser, 44100, {}, {}},
    {"phaser twelve", kProcessorPhaser, 44100, {{5, 3.0f}, {4, 100.0f}}, {{E::kSet, kA, 5, 0.0f}}},
    {"flanger", kProcessorFlanger, 44100, {}, {}},
    {"flanger negative", kProcessorFlanger, 48000, {{4, -95.0f}, {0, 10.0f}}, {{E::kReset, kB, 0, 0}}},
    {"crusher", kProcessorCrusher, 44100, {{2, 12.0f}, {3, 60.0f}}, {}},
    {"tremolo", kProcessorTremolo, 44100, {}, {}},
    {"tremolo pan", kProcessorTremolo, 44100, {{0, 1.0f}, {4, 2.0f}}, {{E::kSet, kA, 4, 3.0f}}},
    {"autofilter", kProcessorAutoFilter, 44100, {}, {}},
    {"autofilter driven", kProcessorAutoFilter, 48000, {{0, 2.0f}, {3, 80.0f}, {8, 60.0f}, {7, 5.0f}},
     {{E::kSet, kA, 0, 3.0f}, {E::kSet, kB, 0, 4.0f}, {E::kSet, kC, 0, 0.0f}}},
    {"widener", kProcessorWidener, 44100, {{2, 12.0f}}, {}},
    {"hall", kProcessorHall, 44100, {{5, 40.0f}}, {{E::kSet, kB, 0, 1.0f}}},
    {"duck", kProcessorDuck, 44100, {{0, 1.0f}},
     {{E::kTrigger, 100, 1, 1.0f}, {E::kTrigger, kA, 1, 0.3f}, {E::kTrigger, kB, 2, 1.0f}}},
    {"dyneq", kProcessorDynEq, 44100, {{5, -40.0f}}, {{E::kSet, kA, 6, 24.0f}, {E::kSet, kB, 3, 2000.0f}}},
    {"dyneq bell", kProcessorDynEq, 48000, {{2, 1.0f}, {3, 1000.0f}, {4, 4.0f}, {5, -50.0f}},
     {{E::kSet, kA, 7, 0.5f}, {E::kSet, kB, 8, 1000.0f}, {E::kReset, kC, 0, 0}}},
    {"dyneq keyed", kProcessorDynEq, 44100, {{0, 1.0f}, {1, 0.0f}},
     {{E::kTrigger, 64, 1, 1.0f}, {E::kTrigger, kA, 1, -1.0f}, {E::kTrigger, kB, 1, 0.5f}}},
    {"tape", kProcessorTape, 44100, {}, {}},
    {"vinyl", kProcessorVinyl, 44100, {}, {}},
    {"clipper", kProcessorClipper, 44100, {}, {}},
};

// Hashes of kConfigs' rows in order, one per signal (noise, chord, burst,
// hostile, twin).
constexpr u64 kPinned[][kSignalCount] = {
    {0xa29bfdefbdca52ecull, 0xabf12e13477ed452ull, 0x5b57d18253095623ull, 0x94c30dd2e7fcd13bull, 0x20671014bee2e325ull},  // drive
    {0x2942774ce62948b1ull, 0x1c84452ac3a933f4ull, 0xe45a11bf3c461d04ull, 0x34df9736fc2efdfeull, 0x1d7ab428b67c004dull},  // drive hot
    {0x1f5dfbfdb51f4b47ull, 0x9b35ef221514a6dfull, 0x0ef718ac7d401f93ull, 0xc32fe3d8fa64782full, 0xaca788bf24e4f440ull},  // room
    {0x994ea836d8917862ull, 0x3f3c948de771cb5aull, 0x77b6a0fb13c05f32ull, 0x8362dceb3b33e5d6ull, 0x245a2d0cdbff6475ull},  // room wet
    {0xf52ee5468bbcd2deull, 0x2c009391fc2a64ecull, 0x566cdf9ce96dde35ull, 0x7a46ab64ce376c59ull, 0xe1c4a8a045ade1f1ull},  // room dark
    {0x1b319026df2bac1eull, 0x81c8492002bc412bull, 0x19ecd0ed86bea373ull, 0x1ba408e9b75a31c9ull, 0x41a9dd246c7bfefaull},  // room close
    {0xaba4e713eeece123ull, 0xd0376fba474fc908ull, 0xa3429043b6b0fd85ull, 0xd422449ba36315e1ull, 0x6a2d826fc525a3b1ull},  // compressor
    {0x3098478367f8e711ull, 0xe4eeed457cb76fffull, 0x737aff195b8e8ea2ull, 0x8321edad1c409a66ull, 0x528c99eaafd77d11ull},  // compressor hard
    {0x9a08c09534ba4464ull, 0x3be914739845150cull, 0x2223261315f9632eull, 0xdcfb711bf1937534ull, 0xc27d1696d2f2821eull},  // delay
    {0x7c81a2c58a196e89ull, 0x7f75de203f95eeb5ull, 0xee145fd1333c7c65ull, 0x6e80d583d3569dd5ull, 0xd4a595eb3f43f7a1ull},  // delay straight
    {0x2cf7c5ce5227b8b7ull, 0x0045a261389745b3ull, 0xad329b7ddbc31e00ull, 0x35da56de866f8bf4ull, 0xb640a8d11520be92ull},  // chorus
    {0x8669b342dfa78b64ull, 0xe743221113d42a1eull, 0x8b12eb2ca5844ed9ull, 0xffb5626ef67bfb9eull, 0xd5c582d51fc59037ull},  // chorus deep
    {0xe8789b7614826466ull, 0xe07be7775aca1708ull, 0x38d62606077dbb34ull, 0xd64283491b863bd7ull, 0x2d103c26ad0e999cull},  // wah
    {0xe985e20f64dda9abull, 0x9cc68ee8b472b42bull, 0x6442ce6d9ba250daull, 0xe7c52458bb52fcd6ull, 0xd42fe88c1b1db033ull},  // wah auto
    {0xadc8c86fdc071f7cull, 0x82b83385376520e9ull, 0x38a9d727b9679c83ull, 0xbf9cb05e67cc76d4ull, 0x389433a0b0f2f07dull},  // eq
    {0x95e3d6abcfd1c75eull, 0x6c0a2a1265f47fc3ull, 0x6cc1b9bddfdbbf1dull, 0x4187f1621686b4c8ull, 0xbfb6eec28a5d3b4full},  // eq shaped
    {0xc08b14166bdcaa72ull, 0xb2f236c6136055fdull, 0xa2f9ab4c3e2873ddull, 0x2b7b454f5a3347feull, 0xbe979a784ddd16d4ull},  // phaser
    {0xa4d9f9ca2fc87e2cull, 0x118827b19b7f4864ull, 0x762e67296c482a4dull, 0xd639e9f414210580ull, 0x484f4ba3e043687dull},  // phaser twelve
    {0xdff0e97e1fe7d3e7ull, 0xdefb667bb5a50374ull, 0x104c9896457bde5bull, 0xa11594aca69a65f5ull, 0x2e25f35f323cdc70ull},  // flanger
    {0x0ea32ae38e670444ull, 0xab2f28118d41154bull, 0x5585527c6ae24a25ull, 0x983c501346984042ull, 0x6334b2899785e07bull},  // flanger negative
    {0xd7995c81caafbbd8ull, 0x5cc831c55bab1562ull, 0x75a7a1bd0647b0e9ull, 0x6dc9f32421c86abfull, 0xa3c630963a8e5635ull},  // crusher
    {0xeb507547b53a5b63ull, 0x31c313cde04238cfull, 0xe32ea581fdbd123eull, 0x1c9906fcd1ccfbceull, 0xc315d54c2984623dull},  // tremolo
    {0xa04ddad1ebf39c34ull, 0xf53382ed577fe79full, 0x518442f74fc9126aull, 0x8d1f1f366027866cull, 0x171aea2db9d949d8ull},  // tremolo pan
    {0x900b679f841df86aull, 0x829f1f5d1ceda1d7ull, 0xf1215bf0f0c07af4ull, 0x946ca3c7416de94eull, 0x2a79b34742744685ull},  // autofilter
    {0x93cd99c17ae20f49ull, 0xc718e1e894eb2596ull, 0xf1ef5199b56abeb4ull, 0x45acebaa13668f66ull, 0x9557155c5fee524full},  // autofilter driven
    {0x52b419369bcf1f84ull, 0xac6b3de44598d5e0ull, 0xa97d1d24c8a9f332ull, 0x90a31292789f3f2eull, 0x51f3a9a109bf9f71ull},  // widener
    {0xeeefc7085c23024dull, 0xa62ab54adbec43e3ull, 0x29dd5cb5ef71b22dull, 0xaf3d18b9c4dc98a0ull, 0xe1b3db68e33bb123ull},  // hall
    {0x05916727f912bfd2ull, 0xea937eb5d53887fdull, 0x92d2cbb36e01e63bull, 0x89f6525674d06d6aull, 0xfb0f052d4ea6211cull},  // duck
    {0xf88b76ad1fcd3813ull, 0x609f59f49dbc1e46ull, 0xc4ed73a073aa1057ull, 0x56f4c0719c43dd84ull, 0xef6e8efe0ccef9adull},  // dyneq
    {0xae0d89d13c5f55ceull, 0xaba8770924b5dea8ull, 0x3060e1efb393d723ull, 0xe6fcdb2fa41a8363ull, 0xfef7befdbbb9c01aull},  // dyneq bell
    {0x71859c9a02fedb7dull, 0x9cec85f6b30ed123ull, 0xf35503b977cde127ull, 0x8809e70de3a0555dull, 0xd1fd26c158c85eacull},  // dyneq keyed
    {0xb95ee7d84c263538ull, 0xd1a65f16f0e9d7c3ull, 0xbc3b84f134afd700ull, 0x4bd2bb7e55c19a06ull, 0x3a4ceced1f584525ull},  // tape
    {0x80ce6b551e59546eull, 0x600d7dd5d2e125e3ull, 0xc71f9d3e137ccb25ull, 0x018a0c592b3deb8eull, 0xd504578d9a65ad51ull},  // vinyl
    {0x055dc02b22b39876ull, 0x08dae7867484b4d0ull, 0x0b0adc861219d132ull, 0xf7be3744e9c270ccull, 0x94b2ca6f5b2b5925ull},  // clipper
};

TEST(EffectBits, EveryEffectGivesItsPinnedSamples) {
    constexpr size_t kFrames = 15435;
    static_assert(sizeof kPinned / sizeof kPinned[0] == sizeof kConfigs / sizeof kConfigs[0]);
    std::string table;
    for (size_t row = 0; row < sizeof kConfigs / sizeof kConfigs[0]; ++row) {
        const Config& config = kConfigs[row];
        char line[160];
        std::snprintf(line, sizeof line, "    {");
        table += line;
        for (u32 s = 0; s < kSignalCount; ++s) {
            std::vector<f32> in[2] = {signal(Signal(s), config.rate, kFrames, 0),
                                      signal(Signal(s), config.rate, kFrames, 1)};
            u64 got = rowHash(config, in);
            EXPECT_EQ(got, kPinned[row][s]) << config.name << " over " << kSignalNames[s];
            std::snprintf(line, sizeof line, "0x%016llxull%s", static_cast<unsigned long long>(got),
                          s + 1 < kSignalCount ? ", " : "");
            table += line;
        }
        table += std::string("},  // ") + config.name + "\n";
    }
    if (::testing::Test::HasFailure()) std::printf("the table as it runs now:\n%s", table.c_str());
}

// The room's stages have a plain SSE2 form and an AVX one: the plain one run
// on its own gives the same pinned samples.
TEST(EffectBits, TheRoomsPlainPathGivesThePinnedSamples) {
    constexpr size_t kFrames = 15435;
    gPlainVectorsOnly = true;
    for (size_t row = 0; row < sizeof kConfigs / sizeof kConfigs[0]; ++row) {
        const Config& config = kConfigs[row];
        if (config.type != kProcessorReverb) continue;
        for (u32 s = 0; s < kSignalCount; ++s) {
            std::vector<f32> in[2] = {signal(Signal(s), config.rate, kFrames, 0),
                                      signal(Signal(s), config.rate, kFrames, 1)};
            EXPECT_EQ(rowHash(config, in), kPinned[row][s]) << config.name << " over " << kSignalNames[s];
        }
    }
    gPlainVectorsOnly = false;
}

// The long tails leave a block untouched once they have heard enough silence,
// and wake on the next sound: a burst, a minute of silence at 8 kHz, a burst.
TEST(EffectBits, TailsSleepThroughSilenceAndWakeTheSame) {
    constexpr double kRate = 8000;
    const Config tails[] = {
        {"room", kProcessorReverb, kRate, {{0, 60.0f}}, {}},
        {"delay", kProcessorDelay, kRate, {{1, 80.0f}}, {}},
        {"hall", kProcessorHall, kRate, {}, {}},
    };
    constexpr u64 kTails[] = {0xafd5f3c6a26ea360ull, 0x7094abf57b368ceeull, 0xdc5dd935938398b9ull};
    static_assert(sizeof kTails / sizeof kTails[0] == sizeof tails / sizeof tails[0]);
    size_t frames = size_t(62 * kRate);
    std::vector<f32> in[2];
    for (u32 c = 0; c < 2; ++c) {
        in[c].assign(frames, 0.0f);
        std::vector<f32> n = test::noise(frames, 7 + c);
        for (size_t i = 0; i < size_t(0.2 * kRate); ++i) in[c][i] = in[c][frames - 1000 - i] = n[i] * 0.5f;
    }
    for (size_t row = 0; row < sizeof tails / sizeof tails[0]; ++row) {
        u64 got = rowHash(tails[row], in, {{2, 64}, {2, 4096}, {1, 512}});
        EXPECT_EQ(got, kTails[row]) << tails[row].name << ": now 0x" << std::hex << got;
    }
}

}  // namespace
}  // namespace vx
