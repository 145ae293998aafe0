// Every built-in instrument and the SoundFont drum kit, a note carrying its
// own track's fader (`NoteStart::ownMix`, as tracks sharing the last channel
// play): it sounds as the same note on a channel whose own mix is that fader,
// side by side, while the channel stays at unity.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/audio/instruments/DrumSampler.h"
#include "core/audio/instruments/DrumSynth.h"
#include "core/audio/instruments/GuitarSynth.h"
#include "core/audio/instruments/InstrumentSampler.h"
#include "core/audio/instruments/Synthesizer.h"
#include "core/audio/instruments/TsfBank.h"
#include "core/audio/instruments/TsfDrumKit.h"
#include "core/audio/instruments/TsfInstrument.h"
#include "core/model/Drums.h"
#include "tests/audio/instruments/KitBuilder.h"

namespace vx {
namespace {

constexpr double kRate = 44100;
constexpr u32 kBlock = 512;
constexpr u8 kShared = 15;
constexpr u32 kSnare = 3;
constexpr const char* kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// An instrument maker; one that plays through another (the SoundFont kit
// through its player) hands that one back through `companion` to be
// destroyed after it.
struct Maker {
    const char* name;
    std::function<Instrument*(Instrument** companion)> make;
    NoteStart note;
};

NoteStart keyNote(u8 key, u8 string) {
    NoteStart n{};
    n.channel = kShared;
    n.key = key;
    n.velocity = 100;
    n.string = string;
    n.length = 1;
    return n;
}

NoteStart drumHit() {
    NoteStart n = keyNote(38, 2);
    n.element = kSnare;
    return n;
}

// Left and right levels (rms) of a note on the shared channel: either the
// channel carries the fader, or the note does.
struct Sides {
    f64 left, right;
};

Sides play(const Maker& m, f32 gain, f32 pan, bool onTheNote) {
    Instrument* companion = nullptr;
    Instrument* in = m.make(&companion);
    EXPECT_NE(in, nullptr) << m.name;
    if (!in) return {0, 0};
    in->setChannelMix(in->object, kShared, onTheNote ? 1.0f : gain, onTheNote ? 0.0f : pan);
    NoteStart n = m.note;
    if (onTheNote) {
        n.ownMix = 1;
        n.mixGain = gain;
        n.mixPan = pan;
    }
    in->start(in->object, n);
    std::vector<f32> out(2 * kBlock);
    f64 l = 0, r = 0;
    for (u32 b = 0; b < 24; ++b) {
        in->render(in->object, out.data(), kBlock);
        for (u32 i = 0; i < kBlock; ++i) l += f64(out[2 * i]) * out[2 * i], r += f64(out[2 * i + 1]) * out[2 * i + 1];
    }
    in->destroy(in->object);
    if (companion) companion->destroy(companion->object);
    return {std::sqrt(l / (24.0 * kBlock)), std::sqrt(r / (24.0 * kBlock))};
}

SharedKit* drumKit() {
    SharedKit* shared = test::newKit(false);
    test::addHit(shared->kit, kSnare, 0, 8000, 22050);
    return shared;
}

SharedKit* melodicKit() {
    SharedKit* shared = test::newKit(true);
    SampleKit& kit = shared->kit;
    u32 region = test::addRegion(kit, 44100, 8000);
    u32 layer = test::addLayer(kit, 1, 127, test::addVariants(kit, {region}), 1);
    test::finishKeys(kit, {{test::addZone(kit, test::plainZone(60, layer, 1)), 0, 127}});
    return shared;
}

TEST(OwnMix, ANotesOwnFaderSoundsAsTheChannelsWouldSideBySide) {
    TsfBank* bank = access(kTimGm, R_OK) == 0 ? loadTsfBank(kTimGm) : nullptr;
    std::vector<Maker> makers = {
        {"guitar", [](Instrument**) { return createGuitarSynth(nullptr, kRate, kBlock); }, keyNote(52, 1)},
        {"synthesizer", [](Instrument**) { return createSynthesizer(nullptr, kRate, kBlock, 64); }, keyNote(60, 255)},
        {"drum synth", [](Instrument**) { return createDrumSynth(nullptr, kRate, kBlock); }, drumHit()},
        {"drum sampler",
         [](Instrument**) {
             SharedKit* kits[16] = {};
             kits[kShared] = drumKit();
             Instrument* in = createSharedSampler(nullptr, kRate, kBlock, kits, kDrumSamplerSeed);
             releaseKit(kits[kShared]);
             return in;
         },
         drumHit()},
        {"instrument sampler",
         [](Instrument**) {
             SharedKit* kits[16] = {};
             kits[kShared] = melodicKit();
             Instrument* in = createSharedInstrumentSampler(nullptr, kRate, kBlock, kits, kInstrumentSamplerSeed);
             releaseKit(kits[kShared]);
             return in;
         },
         keyNote(60, 255)},
    };
    if (bank) {
        makers.push_back({"SoundFont drum kit",
                          [bank](Instrument** companion) {
                              Instrument* font = createTsfInstrument(nullptr, bank, kRate, kBlock);
                              *companion = font;
                              Instrument* kit = createTsfDrumBank(nullptr, font, kRate);
                              kit->setProgram(kit->object, kShared, 0);
                              return kit;
                          },
                          drumHit()});
    } else {
        std::printf("skipping the SoundFont drum kit: %s missing (scripts/deps --test)\n", kTimGm);
    }
    struct Fader {
        f32 gain, pan;
    };
    for (const Maker& m : makers) {
        const Sides unity = play(m, 1, 0, true);
        EXPECT_GT(unity.left, 1e-3) << m.name << " sounds";
        for (Fader f : {Fader{1, -1}, Fader{1, 1}, Fader{0.5f, 0}, Fader{0.7f, 0.4f}, Fader{0.3f, -0.6f}}) {
            const Sides want = play(m, f.gain, f.pan, false), got = play(m, f.gain, f.pan, true);
            std::string what = std::string(m.name) + ", gain " + std::to_string(f.gain) + " pan " + std::to_string(f.pan);
            EXPECT_NEAR(got.left, want.left, 0.03 * unity.left + 1e-6) << what;
            EXPECT_NEAR(got.right, want.right, 0.03 * unity.right + 1e-6) << what;
        }
        // All but silent on the side it is panned away from (a SoundFont
        // zone's own pan may keep a trace there); a zero fader takes no voice.
        const Sides hardLeft = play(m, 1, -1, true), hardRight = play(m, 1, 1, true);
        EXPECT_LT(hardLeft.right, 0.02 * hardLeft.left) << m.name;
        EXPECT_LT(hardRight.left, 0.02 * hardRight.right) << m.name;
        EXPECT_EQ(play(m, 0, 0, true).left, 0.0) << m.name;
    }
    if (bank) releaseTsfBank(bank);
}

}  // namespace
}  // namespace vx
