// The amp's rendered bits, pinned: a table of inputs (noise, plucks, silence
// and bursts), parameter changes between blocks, block sizes from 1 to 4096,
// and left and right lanes that are equal, different, split apart, joined
// again, or processed one at a time. Every row's output is hashed: a rework
// of the amp's inner loops keeps each value exactly, and only a change to the
// sound on purpose updates the hashes and says so.
// The inputs are made with plain float arithmetic (no libm), so they are the
// same on every machine.
#include <cstring>
#include <vector>

#include "core/audio/dsp/Simd.h"
#include "core/audio/effects/Amp.h"
#include "core/model/AmpPresets.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

u64 fnv(u64 h, const std::vector<f32>& x) {
    const auto* p = reinterpret_cast<const unsigned char*>(x.data());
    for (size_t i = 0; i < x.size() * sizeof(f32); ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

struct Noise {
    u32 seed;
    f32 next() {
        seed = seed * 1664525u + 1013904223u;
        return f32(seed >> 8) / 8388608.0f - 1.0f;
    }
};

// Decaying two-pole resonators restarted every quarter second at a new pitch,
// with a touch of noise: a plucked string, roughly.
void plucks(std::vector<f32>& x, u32 from, u32 to, double rate, u32 seed, f32 amplitude) {
    Noise n{seed};
    f32 y1 = 0, y2 = 0, c = 0, r = 0;
    u32 period = u32(rate / 4);
    for (u32 i = from; i < to; ++i) {
        if ((i - from) % period == 0) {
            f32 w = 0.02f + 0.05f * (n.next() + 1.0f);  // radians a sample, about 150-900 Hz at 48 kHz
            c = 2.0f * 0.99995f * (1.0f - w * w / 2.0f);
            r = 0.99995f * 0.99995f;
            y1 = amplitude;
            y2 = 0;
        }
        f32 y = c * y1 - r * y2 + 0.002f * amplitude * n.next();
        y2 = y1;
        y1 = y;
        x[i] = y;
    }
}

void noise(std::vector<f32>& x, u32 from, u32 to, u32 seed, f32 amplitude) {
    Noise n{seed};
    for (u32 i = from; i < to; ++i) x[i] = amplitude * n.next();
}

enum Input : u8 { kPlucks, kNoise, kBurst };
enum Lanes : u8 {
    kSame,       // right = left
    kOther,      // different all along
    kSplit,      // equal for the first half, then different
    kRejoin,     // different, silent long enough for both to stop (not together), then equal
    kOneAtATime,  // equal, but every third block runs the left lane alone
    kShared       // one buffer given for both: the right lane hears the left one's output
};

constexpr u32 kResetAmp = 100;  // a change row that resets the amp instead

struct Change {
    u32 block, param;
    f32 value;
};

struct Row {
    const char* name;
    const char* preset;
    double rate;
    Input input;
    Lanes lanes;
    u32 block;
    f32 seconds;
    std::vector<Change> changes;
    u64 hash;
};

std::vector<f32> make(Input input, double rate, u32 frames, u32 seed) {
    std::vector<f32> x(frames, 0.0f);
    u32 s = u32(rate / 10);  // a tenth of a second
    if (input == kPlucks) plucks(x, 0, frames, rate, seed, 0.4f);
    if (input == kNoise) noise(x, 0, frames, seed, 0.2f);
    if (input == kBurst) {  // 0.6 s silence, 0.3 s plucks, 0.7 s silence, the rest noise
        plucks(x, 6 * s, 9 * s, rate, seed, 0.5f);
        noise(x, 16 * s, frames, seed + 1, 0.1f);
    }
    return x;
}

u64 render(const Row& row) {
    i32 index = ampPresetIndex(row.preset);
    EXPECT_GE(index, 0) << row.preset;
    const f32* params = ampPreset(u32(index)).values;
    ProcessorNode* node = createAmp(nullptr, row.rate, params);
    u32 frames = u32(row.seconds * row.rate);
    std::vector<f32> left = make(row.input, row.rate, frames, 11), right = left;
    u32 s = u32(row.rate / 10);
    if (row.lanes == kOther) right = make(row.input, row.rate, frames, 29);
    if (row.lanes == kSplit) {
        std::vector<f32> other = make(row.input, row.rate, frames, 29);
        std::copy(other.begin() + frames / 2, other.end(), right.begin() + frames / 2);
    }
    if (row.lanes == kRejoin) {  // left stops 0.1 s before right; both play the same from 1.3 s
        std::fill(left.begin(), left.end(), 0.0f);
        right = left;
        plucks(left, 0, 3 * s, row.rate, 11, 0.4f);
        noise(right, 0, 4 * s, 29, 0.2f);
        plucks(left, 13 * s, frames, row.rate, 37, 0.4f);
        plucks(right, 13 * s, frames, row.rate, 37, 0.4f);
    }
    u32 block = 0;
    size_t next = 0;
    for (u32 at = 0; at < frames; at += row.block, ++block) {
        for (; next < row.changes.size() && row.changes[next].block == block; ++next) {
            const Change& c = row.changes[next];
            if (c.param == kResetAmp)
                node->reset(node->self);
            else
                node->setParam(node->self, c.param, c.value);
        }
        u32 n = frames - at < row.block ? frames - at : row.block;
        f32* channels[2] = {left.data() + at, (row.lanes == kShared ? left : right).data() + at};
        u32 count = row.lanes == kOneAtATime && block % 3 == 2 ? 1 : 2;
        node->process(node->self, channels, count, n);
    }
    node->destroy(node->self);
    return fnv(fnv(0xcbf29ce484222325ull, left), right);
}

TEST(AmpRender, EveryRowKeepsItsBits) {
    // Every parameter moves at least once across the rows, every voicing and
    // cabinet plays, and the gate runs with and without lookahead.
    const std::vector<Change> everything = {
        {3, kAmpVoicing, 1},   {3, kAmpGain, 8},        {5, kAmpBoost, 1},       {6, kAmpBass, 2},
        {6, kAmpMiddle, 9},    {6, kAmpTreble, 1},      {7, kAmpPresence, 9},    {8, kAmpMaster, 8},
        {9, kAmpLevel, -6},    {10, kAmpVoicing, 2},    {10, kAmpCabinet, 2},    {12, kAmpGate, -50},
        {12, kAmpGateLookahead, 2}, {14, kAmpGateRelease, 5}, {14, kAmpGateHold, 3}, {15, kAmpGateHysteresis, 6},
        {16, kAmpVoicing, 3},  {16, kAmpCabinet, 3},    {17, kAmpTight, 0},      {17, kAmpDepth, 10},
        {18, kAmpPickup, 0},   {19, kAmpLowCut, 150},   {19, kAmpHighCut, 4000}, {20, kAmpGate, -100},
        {21, kAmpCabinet, 4},  {21, kAmpRibbon, 60},    {22, kAmpPickup, 2},     {23, kAmpBoost, 0},
        {24, kAmpVoicing, 0},  {24, kAmpCabinet, 0},    {25, kAmpGain, 0},       {26, kAmpGate, -30},
        {26, kAmpGateLookahead, 0}, {28, kAmpGate, -100}, {29, kAmpCabinet, 1}, {29, kAmpLowCut, 20},
        {29, kAmpHighCut, 20000},
    };
    const std::vector<Change> miked = {
        {4, kAmpMic, 1}, {6, kAmpMicPlace, 4}, {9, kAmpCabinet, 6}, {12, kAmpCabinet, 7}, {12, kAmpMic, 2},
        {15, kAmpCabinet, 5}, {15, kAmpMicPlace, 7}, {18, kAmpRibbon, 50}, {20, kAmpCabinet, 8},
    };
    const std::vector<Change> resets = {{5, kResetAmp, 0}, {9, kAmpGain, 9}, {12, kResetAmp, 0}, {15, kAmpLevel, 4}};
    const Row rows[] = {
        {"clean plucks, equal lanes", "Clean", 48000, kPlucks, kSame, 512, 1.5f, {}, 0x1d2c0b17c671723dull},
        {"crunch noise, blocks of 7", "Crunch", 48000, kNoise, kSame, 7, 0.5f, {}, 0x7d3245265ccdffe5ull},
        {"chime plucks, different lanes", "Chime", 48000, kPlucks, kOther, 64, 1.0f, {}, 0x912ed5e03a698b78ull},
        {"high gain gated, blocks of 4096", "Metal", 48000, kNoise, kOther, 4096, 1.5f, {}, 0xf5bc7e3b73155337ull},
        {"lookahead gate and ribbon, blocks of 1", "Metalcore", 48000, kPlucks, kSame, 1, 0.3f, {}, 0x10b6f75633bb6c85ull},
        {"boosted high gain bursts", "Metal Boosted", 48000, kBurst, kSame, 512, 2.0f, {}, 0xff3be26f3cfb3449ull},
        {"jazz bursts, blocks of 4096", "Jazz", 44100, kBurst, kSame, 4096, 2.0f, {}, 0xd462c7a5978b72fdull},
        {"every parameter, split lanes", "Clean", 48000, kPlucks, kSplit, 2048, 1.5f, everything, 0x1cd1f4d7b616ab93ull},
        {"every parameter, equal lanes", "Clean", 48000, kNoise, kSame, 2048, 1.5f, everything, 0xabfc3018bcdc97a5ull},
        {"miked cabinets, blocks of 7", "Clean, Miked", 48000, kPlucks, kSame, 7, 0.4f, miked, 0x3b3ef05a1aa79445ull},
        {"miked cabinets, different lanes", "Crunch, Miked", 44100, kBurst, kOther, 4096, 2.0f, miked, 0xfad95ba3c5085da2ull},
        {"miked cabinets, split lanes", "Metal, Miked", 48000, kNoise, kSplit, 512, 1.2f, miked, 0xbd37fbd8cfffe109ull},
        {"lanes stop apart and join again", "Blues Lead", 48000, kPlucks, kRejoin, 512, 2.0f, {}, 0x5f0dbbc441a55e17ull},
        {"the left lane alone now and then", "Rock Rhythm", 48000, kPlucks, kOneAtATime, 512, 1.0f, {}, 0x695287d68091b4e5ull},
        {"resets, equal lanes", "Lead", 48000, kPlucks, kSame, 4096, 1.8f, resets, 0xea4c2d62f06925cdull},
        {"resets, different lanes", "Djent", 48000, kNoise, kOther, 4096, 1.8f, resets, 0xce6040aba7950931ull},
        {"one buffer for both lanes", "Crunch", 48000, kBurst, kShared, 512, 2.0f, {}, 0xce6d962fac4538ccull},
        {"a low rate", "Lead", 22050, kPlucks, kSame, 64, 1.0f, {}, 0xd3b507b5fe4651d5ull},
    };
    // The wide vector paths where the machine has them (two lanes apart in
    // one register, the miked cabinets' convolver), then the plain ones.
    for (bool plain : {false, true}) {
        gPlainVectorsOnly = plain;
        for (const Row& row : rows) {
            u64 h = render(row);
            EXPECT_EQ(h, row.hash) << row.name << (plain ? " (plain)" : "") << ": 0x" << std::hex << h;
        }
    }
    gPlainVectorsOnly = false;
}

// When the two lanes are computed once: from a new amp or a reset of both
// while their states match, or once both have stopped alike; never across a
// block that differs or runs one lane alone. A level change heard by the left
// lane alone leaves the lanes' smoothed levels apart, which a reset keeps but
// two seconds of silence settle.
TEST(AmpRender, LanesRunInLockstepOnlyWhileTheyMatch) {
    enum Step : u8 { kEqual, kDifferent, kLeftAlone, kSilence, kReset, kLevel };
    const struct {
        Step step;
        bool lockstep;
    } steps[] = {
        {kEqual, true},      {kDifferent, false}, {kEqual, false},  {kReset, true},     {kEqual, true},
        {kLeftAlone, false}, {kEqual, false},     {kSilence, true}, {kEqual, true},     {kLevel, true},
        {kLeftAlone, false}, {kReset, false},     {kEqual, false},  {kSilence, true},   {kDifferent, false},
    };
    i32 index = ampPresetIndex("Crunch");
    ASSERT_GE(index, 0);
    ProcessorNode* node = createAmp(nullptr, 48000, ampPreset(u32(index)).values);
    EXPECT_TRUE(ampFacts(node).lockstep);
    std::vector<f32> left(480), right(480);
    u32 seed = 3;
    for (const auto& s : steps) {
        if (s.step == kReset) node->reset(node->self);
        if (s.step == kLevel) node->setParam(node->self, kAmpLevel, 5);
        // Two seconds of blocks for silence: past half a second, both stop.
        u32 blocks = s.step == kSilence ? 200 : s.step == kReset || s.step == kLevel ? 0 : 1;
        for (u32 b = 0; b < blocks; ++b) {
            for (u32 i = 0; i < left.size(); ++i) {
                plucks(left, i, i + 1, 48000, seed++, 0.3f);
                right[i] = s.step == kDifferent ? left[i] * 0.5f : left[i];
                if (s.step == kSilence) left[i] = right[i] = 0;
            }
            f32* channels[2] = {left.data(), right.data()};
            node->process(node->self, channels, s.step == kLeftAlone ? 1 : 2, u32(left.size()));
        }
        EXPECT_EQ(bool(ampFacts(node).lockstep), s.lockstep) << &s - steps;
    }
    node->destroy(node->self);
}

}  // namespace
}  // namespace vx
