// The synthesizer, driven only through its `Instrument` table: the three
// engines' edge cases, the play modes and the arpeggiator, the channel
// operations, determinism and memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/audio/instruments/Synthesizer.h"
#include "core/model/Processors.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Turns a parameter name into the index the table's calls expect. The check is nonfatal, so a
// misspelt name fails the test but still goes on, with -1 wrapping to 4294967295.
u32 keyOf(const char* name) {
    i32 index = processorParamIndex(kProcessorSource, name);
    EXPECT_GE(index, 0) << name;
    return u32(index);
}

// Exists so that a whole patch can be written as a braced list of name and value pairs; the list
// overload of `set` applies them in order, so a later entry or a later call wins over an earlier
// one.
struct Setting {
    const char* name;
    f32 value;
};

// One synthesizer and the calls the tests make through its table.
struct Synth {
    // Owned: the destructor destroys it through its own table. Pass a Synth by reference, since a
    // copy would destroy the same instrument twice.
    Instrument* in;
    double rate;

    // The argument order differs from createSynthesizer, which takes the block size before the
    // voice count. Here voices come first because tests vary them more, as in Synth(44100, 4) for
    // a pool of four.
    explicit Synth(double rateHz = 44100, unsigned voices = 64, unsigned block = 512)
        : in(createSynthesizer(nullptr, rateHz, block, voices)), rate(rateHz) {}
    ~Synth() { in->destroy(in->object); }

    void set(u8 channel, const char* name, f32 value) { in->setChannelParam(in->object, channel, keyOf(name), value); }
    void set(u8 channel, std::initializer_list<Setting> settings) {
        for (const Setting& s : settings) set(channel, s.name, s.value);
    }
    // Value-initialising the note leaves its level count at 0, so it plays without a level curve;
    // GainFactors fills a NoteStart by hand when it needs one. The string value 255 is the same
    // one `stop` passes.
    void start(u8 channel, u8 key, u8 velocity = 127) {
        NoteStart note{};
        note.channel = channel;
        note.key = key;
        note.velocity = velocity;
        note.string = 255;
        in->start(in->object, note);
    }
    void stop(u8 channel, u8 key) { in->stop(in->object, channel, key, 0, 255); }
    void control(u8 channel, u8 kind, u8 number, i32 value) { in->control(in->object, channel, kind, number, value); }
    // Interleaved stereo, rendered in pieces of `piece` frames.
    std::vector<f32> render(u32 frames, u32 piece = 64) {
        std::vector<f32> out(2 * size_t(frames));
        // The last piece is cut to what remains: 100 frames in pieces of 64 render as 64 and then
        // 36. `piece` must not be 0, or `done` would not advance.
        for (u32 done = 0; done < frames; done += piece) {
            u32 n = frames - done < piece ? frames - done : piece;
            in->render(in->object, out.data() + 2 * size_t(done), n);
        }
        return out;
    }
    // The amp stage of the channel's newest voice, -1 for none.
    int ampStage(u8 channel) {
        // liveVoice writes nine values and the stage comes first, so the array must keep this
        // size. The tests read stage 1 as attack, 3 as sustain and 4 as release.
        f32 values[9];
        return in->liveVoice(in->object, channel, values) ? int(values[0]) : -1;
    }
};

// Adding a half rounds to the nearest frame, so a product that lands at 4409.9999 through
// floating-point error still gives 4410 rather than 4409.
u32 frames(double seconds, double rate) { return u32(seconds * rate + 0.5); }

// The MIDI key (fractional) of a steady tone in frames [from, to) of one side,
// from the spacing of its rising zero crossings.
double pitchOf(const std::vector<f32>& out, u32 side, u32 from, u32 to, double rate) {
    // Both stay at -1 until a crossing is found; crossing times are not negative, so a negative
    // `first` can only mean none yet.
    double first = -1, last = -1;
    int crossings = 0;
    for (u32 i = from + 1; i < to; ++i) {
        f32 a = out[2 * size_t(i - 1) + side], b = out[2 * size_t(i) + side];
        if (a < 0 && b >= 0) {
            // Places the crossing between the two samples by a straight line: with a = -0.2 and b
            // = 0.6 the fraction is -0.2 / -0.8 = 0.25, a quarter frame after frame i - 1. Whole
            // frames would be too coarse for the tight tolerances of the pitch checks.
            double t = double(i - 1) + double(a) / double(a - b);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    // One period needs two crossings. The -1 returned otherwise lies far from the keys the tests
    // expect, so silence fails a pitch check instead of passing unnoticed.
    if (crossings < 2) return -1;
    // N crossings enclose N - 1 periods. The result only means a pitch if the wave rises through
    // zero once per cycle and one note sounds in the range. 880 Hz, for example, gives 69 + 12 x 1
    // = 81.
    double hz = double(crossings - 1) / (last - first) * rate;
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

// Hann-windowed single-bin amplitude of one side at `hz`.
double toneAt(const std::vector<f32>& out, u32 side, u32 from, u32 count, double hz, double rate) {
    double re = 0, im = 0;
    for (u32 i = 0; i < count; ++i) {
        // The window fades both ends to zero, which keeps strong neighbouring partials from
        // leaking into the measured one. With 4,096 frames at 44.1 kHz the main lobe reaches about
        // 21.5 Hz to each side, well inside the 110 Hz spacing of the saw's harmonics.
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / count);
        double x = out[2 * size_t(from + i) + side] * w;
        re += x * std::cos(2 * M_PI * hz * i / rate);
        im -= x * std::sin(2 * M_PI * hz * i / rate);
    }
    // A steady sine of amplitude A comes out as about A / 4: half from the window's mean and half
    // from the single bin. The tests mainly compare ratios, where this factor cancels.
    return std::sqrt(re * re + im * im) / count;
}

// A plain sine voice with a quick envelope and an open filter, so a tone's
// pitch reads cleanly from its zero crossings.
const std::initializer_list<Setting> kPlainSine = {
    {"osc1shape", 0}, {"filtertype", 3}, {"cutoff", 30}, {"keytrack", 0}, {"filterenv", 0},
    {"aattack", 0.5f}, {"asustain", 100}, {"arelease", 1}};

// ---------------------------------------------------------------------------
// Memory

TEST(Synthesizer, CreateDestroyReturnsEveryByteAndRenderAllocatesNothing) {
    // Creation has to succeed for 0 and 65 as well as for the counts between them. The small pools
    // also make the twenty notes below compete for voices.
    for (unsigned voices : {0u, 1u, 4u, 64u, 65u}) {
        // Declared outside the inner block so that the Synth is already destroyed when
        // expectNoLeak compares the live memory.
        test::LiveCheck live;
        {
            Synth s(48000, voices);
            ASSERT_NE(s.in, nullptr);
            EXPECT_TRUE(hasRequiredOperations(*s.in));
            EXPECT_EQ(s.in->object, static_cast<void*>(s.in));
            // Taken after creation, so only the calls that follow are measured: settings, starts,
            // stops, controls and renders. The vectors returned by Synth::render use the standard
            // allocator, and the comparison relies on these statistics not counting them.
            u64 before = defaultAllocatorStats().allocationsEver;
            for (u8 c = 0; c < 3; ++c) s.set(c, "engine", f32(c));
            s.set(0, "unison", 6);
            s.set(0, "noise", 20);
            s.set(3, "arp", 1);
            // Twenty keys, 40 to 97 in steps of 3, fall on channels 0, 3, 2, 1 in turn, five to
            // each, so the three engines and the arpeggiator on channel 3 all run at once.
            for (u8 k = 40; k < 100; k += 3) s.start(u8(k % 4), k);
            s.render(4096);
            for (u8 k = 40; k < 100; k += 3) s.stop(u8(k % 4), k);
            s.control(0, kControlChange, 7, 90);
            s.render(4096, 512);
            EXPECT_EQ(defaultAllocatorStats().allocationsEver, before) << "voices " << voices;
        }
        live.expectNoLeak();
    }
}

TEST(Synthesizer, RefusedMemoryGivesNullAndLeaksNothing) {
    // With 1 the allocator refuses the creation's request; with 0, below, it grants it and serves
    // only to count blocks and bytes.
    test::FailingAllocator failing(1);
    EXPECT_EQ(createSynthesizer(failing.get(), 44100, 512, 64), nullptr);
    EXPECT_EQ(failing.liveBlocks, 0);
    test::FailingAllocator counting(0);
    Instrument* in = createSynthesizer(counting.get(), 44100, 512, 64);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(counting.liveBlocks, 1);  // one block holds everything
    in->destroy(in->object);
    EXPECT_EQ(counting.liveBlocks, 0);
    EXPECT_EQ(counting.liveBytes, 0);
}

// ---------------------------------------------------------------------------
// Determinism

std::vector<f32> scriptedRender() {
    // Turns on the parts that could vary between runs, such as noise, the random arpeggio order on
    // channel 3 and several overlapping notes, so the comparison covers any random state as well
    // as the oscillators.
    Synth s(44100);
    s.set(0, {{"unison", 6}, {"noise", 30}, {"lfo1shape", 4}, {"lfo1pitch", 20}, {"drive", 40}, {"osc2mode", 2}, {"fm", 40}});
    s.set(1, {{"engine", 1}, {"noise", 50}, {"chiparp", 12}, {"osc1shape", 1}});
    s.set(2, {{"engine", 2}, {"bellkind", 1}});
    s.set(3, {{"arp", 4}, {"arpoctaves", 2}});
    s.in->setTempo(s.in->object, 133);
    s.start(0, 48);
    s.start(0, 55);
    s.start(1, 60);
    s.start(1, 67);
    s.start(2, 72);
    s.start(3, 50);
    s.start(3, 53);
    std::vector<f32> a = s.render(20000);
    s.stop(0, 48);
    s.stop(1, 60);
    // Pieces of 37 frames do not divide 20,000, so the last one holds 20, and control steps inside
    // the synthesizer meet block edges at odd places.
    std::vector<f32> b = s.render(20000, 37);
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Synthesizer, SameNotesRenderTheSameBits) {
    std::vector<f32> first = scriptedRender();
    std::vector<f32> second = scriptedRender();
    ASSERT_EQ(first.size(), second.size());
    // Compares bytes, not values, so even 0 against -0 would count as a difference.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(f32)), 0);
    // Two silent renders would also match bit for bit, so the sum proves that something sounded,
    // and the finite check rejects NaN and infinity.
    double energy = 0;
    for (f32 x : first) {
        ASSERT_TRUE(std::isfinite(x));
        energy += double(x) * x;
    }
    EXPECT_GT(energy, 1.0);
}

// ---------------------------------------------------------------------------
// Engines

// A music-box note whose highest partial (17.55 x 1318.5 Hz = 23,140 Hz) lies
// past 0.45 x rate at 44.1 kHz (it would sound at the 0.49-cycle cap) but not at
// 96 kHz; the partial at 6.267 x 1318.5 Hz sounds at both rates.
TEST(Synthesizer, BellLeavesOutPartialsPastTheLimit) {
    struct Case {
        double rate;
        double probeHz;  // where the partial would be heard
        bool present;
    };
    // At 44.1 kHz the limit of 0.45 x rate is 19,845 Hz, so the 23,140 Hz partial has to be
    // dropped, and the probe listens at 21,609 Hz, where it would sound if it were only capped. At
    // 96 kHz the limit is 43,200 Hz and the partial stays.
    const Case cases[] = {{44100, 0.49 * 44100, false}, {96000, 23140.0, true}};
    for (const Case& c : cases) {
        Synth s(c.rate);
        s.set(0, {{"engine", 2}, {"bellkind", 3}, {"bellring", 400}, {"bellhardness", 100}, {"filtertype", 3},
                  {"cutoff", 30}, {"keytrack", 0}, {"filterenv", 0}, {"aattack", 0.5f}, {"asustain", 100}});
        s.start(0, 88);
        std::vector<f32> out = s.render(frames(0.06, c.rate));
        // Measures 5 ms to 45 ms of the 60 ms rendered, past the 0.5 ms attack and before the long
        // ring has died down much.
        u32 from = frames(0.005, c.rate), count = frames(0.04, c.rate);
        double reference = toneAt(out, 0, from, count, 6.267 * 1318.51, c.rate);
        double probe = toneAt(out, 0, from, count, c.probeHz, c.rate);
        // Fatal on purpose: without a real reference tone the ratios below would divide by almost
        // nothing and mean little.
        ASSERT_GT(reference, 1e-3) << c.rate;
        if (c.present) {
            EXPECT_GT(probe / reference, 0.1) << c.rate;
        } else {
            EXPECT_LT(probe / reference, 1e-3) << c.rate;
        }
    }
}

// A 110 Hz saw through each filter type at 1 kHz, against the same note
// through a high-pass at 30 Hz (as good as unfiltered).
TEST(Synthesizer, FilterTypes) {
    struct Case {
        const char* label;
        f32 type;
        double low[2];   // the range of what is left at 110 Hz
        double high[2];  // and at 4,400 Hz (the 40th harmonic)
    };
    const Case cases[] = {
        {"Low 12", 0, {0.9, 1.1}, {0.02, 0.1}},
        {"Low 24", 1, {0.9, 1.1}, {0, 0.01}},
        {"Band", 2, {0, 0.3}, {0, 0.5}},
        {"High", 3, {0, 0.05}, {0.9, 1.1}},
    };
    // Key 45 is 110 Hz. Key tracking and the filter envelope are off so that the cutoff stays at
    // the value given, and full sustain keeps the level steady through the measured window.
    auto render = [](f32 type, f32 cutoff) {
        Synth s;
        s.set(0, {{"filtertype", type}, {"cutoff", cutoff}, {"resonance", 0}, {"keytrack", 0}, {"filterenv", 0},
                  {"asustain", 100}});
        s.start(0, 45);
        return s.render(8192);
    };
    std::vector<f32> reference = render(3, 30);
    // Divides by the reference at the same frequency, which cancels both toneAt's scale and the
    // saw's own falling harmonics; what remains is the filter's gain. Frames 2,048 to 6,143 are
    // used, so the start of the note is left out.
    auto left = [&](const std::vector<f32>& out, double hz) {
        return toneAt(out, 0, 2048, 4096, hz, 44100) / toneAt(reference, 0, 2048, 4096, hz, 44100);
    };
    for (const Case& c : cases) {
        std::vector<f32> out = render(c.type, 1000);
        double low = left(out, 110), high = left(out, 4400);
        EXPECT_GE(low, c.low[0]) << c.label;
        EXPECT_LE(low, c.low[1]) << c.label;
        EXPECT_GE(high, c.high[0]) << c.label;
        EXPECT_LE(high, c.high[1]) << c.label;
        // 990 Hz is the ninth harmonic, the one nearest to the 1,000 Hz cutoff.
        if (c.type == 2) { EXPECT_GT(left(out, 990), 0.5) << c.label; }  // the band around the cutoff passes
    }
}

TEST(Synthesizer, BellDiesAwayWhileHeld) {
    Synth s;
    // Full amp sustain would hold the voice for as long as the key is down, so its disappearance
    // below can only come from the bell's own decay.
    s.set(0, {{"engine", 2}, {"bellkind", 2}, {"bellring", 25}, {"asustain", 100}});
    s.start(0, 84);
    s.render(frames(0.1, s.rate));
    EXPECT_GE(s.ampStage(0), 1);
    s.render(frames(3.0, s.rate), 512);
    EXPECT_EQ(s.ampStage(0), -1);
}

// The chip's volume is a four-bit level recomputed 60 times a second: a
// slow attack shows as steps of 1/15 that change only on the 60 Hz ticks
// (or while the level is still 0).
TEST(Synthesizer, ChipVolumeMovesInFifteenthsAtSixtyHertz) {
    for (double rate : {44100.0, 48000.0}) {
        Synth s(rate);
        s.set(0, {{"engine", 1}, {"osc1shape", 3}, {"osc1pw", 50}, {"aattack", 500}, {"asustain", 100}});
        s.start(0, 60);
        std::vector<f32> out = s.render(frames(0.6, rate));
        // Frames per tick: 735 at 44.1 kHz and 800 at 48 kHz, both exact, so the tick test below
        // can use a plain remainder.
        u32 period = u32(rate / 60);
        int last = 0, distinct = 0;
        for (u32 i = 0; i < out.size() / 2; ++i) {
            // Full level is 0.8 x 0.28 = 0.224, so a sample of 0.0448 in either direction reads as
            // step 3. Every sample must sit on a whole step, which rules out any smoothing between
            // levels.
            double steps = std::fabs(out[2 * i]) / (0.8 * 0.28) * 15;
            int level = int(std::lround(steps));
            ASSERT_NEAR(steps, level, 1e-3) << "rate " << rate << " frame " << i;
            if (level != last) {
                // Leaving level 0 is exempt from the tick rule; each later change has to fall on a
                // multiple of the period.
                if (last != 0) { EXPECT_EQ(i % period, 0u) << "rate " << rate << " frame " << i; }
                EXPECT_EQ(std::abs(level - last), 1) << "rate " << rate << " frame " << i;
                last = level;
                ++distinct;
            }
        }
        // The 500 ms attack spans 30 ticks and the render 36, so the top level is reached before
        // the end.
        EXPECT_EQ(last, 15) << rate;
        EXPECT_GE(distinct, 10) << rate;
    }
}

TEST(Synthesizer, ChipNoiseFollowsTheNote) {
    auto changesPerSecond = [](u8 key) {
        Synth s;
        // The oscillator is silenced so that only noise decides the sign of the output.
        s.set(0, {{"engine", 1}, {"osc1level", 0}, {"noise", 100}, {"asustain", 100}});
        s.start(0, key);
        std::vector<f32> out = s.render(44100);
        int changes = 0;
        // Counts sign flips on the left side over one second, a measure of how fast the noise is
        // clocked. A sample of exactly 0 counts as not positive.
        for (size_t i = 2; i < out.size(); i += 2) changes += (out[i] > 0) != (out[i - 2] > 0);
        return changes;
    };
    double low = changesPerSecond(48), high = changesPerSecond(72);
    EXPECT_GT(low, 100);
    // Keys 48 and 72 are two octaves apart, so a clock that follows the pitch runs 4 times as
    // fast; the range of 3 to 5 leaves room for the randomness of the flips.
    EXPECT_GT(high / low, 3.0);
    EXPECT_LT(high / low, 5.0);
}

TEST(Synthesizer, OneUnisonVoiceOrNoSpreadGivesEqualSides) {
    struct Case {
        f32 engine, unison, spread;
        bool equal;
    };
    // A unison setting of 0 is the single voice, and 1 already gives sides that differ once there
    // is spread.
    const Case cases[] = {
        {0, 0, 100, true}, {0, 6, 0, true}, {0, 3, 0, true}, {0, 6, 100, false}, {0, 1, 50, false},
        {1, 6, 100, true},  // the chip has one oscillator
        {2, 6, 100, true},  // and a bell has none to spread
    };
    for (const Case& c : cases) {
        Synth s;
        // Noise, sub, second oscillator and morph are on so that each of them must also reach both
        // sides identically.
        s.set(0, {{"engine", c.engine}, {"unison", c.unison}, {"spread", c.spread}, {"noise", 20}, {"sub", 30},
                  {"osc2level", 50}, {"lfo2morph", 40}, {"lfo2rate", 7}});
        s.start(0, 57);
        s.start(0, 64);
        std::vector<f32> out = s.render(8192);
        size_t differing = 0;
        double energy = 0;
        for (size_t i = 0; i < out.size(); i += 2) {
            // An exact comparison: even a rounding difference between the sides counts.
            differing += out[i] != out[i + 1];
            energy += double(out[i]) * out[i];
        }
        SCOPED_TRACE("engine " + std::to_string(c.engine) + " unison " + std::to_string(c.unison) + " spread " +
                     std::to_string(c.spread));
        EXPECT_GT(energy, 1.0);
        if (c.equal) {
            EXPECT_EQ(differing, 0u);
        } else {
            EXPECT_GT(differing, 1000u);
        }
    }
}

// ---------------------------------------------------------------------------
// Arpeggiator

struct ArpTrace {
    // Frame numbers, each shifted by the offset given to traceArp.
    std::vector<u32> starts, releases;
};

// Renders frame by frame and notes where the newest voice enters its attack
// and its release.
ArpTrace traceArp(Synth& s, u32 total, u32 offset = 0) {
    ArpTrace trace;
    int previous = s.ampStage(0);
    f32 frame[2];
    for (u32 i = 0; i < total; ++i) {
        s.in->render(s.in->object, frame, 1);
        int stage = s.ampStage(0);
        if (stage == 1 && previous != 1) trace.starts.push_back(offset + i);
        if (stage == 4 && previous != 4) trace.releases.push_back(offset + i);
        previous = stage;
    }
    return trace;
}

TEST(Synthesizer, ArpeggioStepsLandOnTheirFramesAndHoldTheGate) {
    for (double rate : {44100.0, 48000.0}) {
        Synth s(rate);
        s.set(0, kPlainSine);
        s.set(0, {{"arp", 1}, {"arprate", 3}, {"arpoctaves", 0}, {"arpgate", 60}});
        s.in->setTempo(s.in->object, 120);
        s.start(0, 60);
        s.start(0, 64);
        s.start(0, 67);
        double step = 0.125 * rate;  // a sixteenth at 120 beats a minute
        // At 44.1 kHz a step is 5512.5 frames and 60 % of it is 3307.5, cut to 3307, plus 1 gives
        // 3308; at 48 kHz the gate is 3601.
        u32 gate = u32(60 * step / 100) + 1;
        // Six steps take 33,075 frames at 44.1 kHz. The seventh would start on frame 33,075, the
        // first one not rendered, so exactly six are seen.
        ArpTrace trace = traceArp(s, u32(6 * step));
        ASSERT_EQ(trace.starts.size(), 6u) << rate;
        ASSERT_EQ(trace.releases.size(), 6u) << rate;
        for (u32 n = 0; n < 6; ++n) {
            // Step starts are rounded up from the exact position, not added up from rounded steps:
            // 0, 5513, 11025, 16538 and so on at 44.1 kHz. Summing 5513 would drift by a frame
            // every second step.
            EXPECT_EQ(trace.starts[n], u32(std::ceil(n * step))) << rate << " step " << n;
            // Released in the gate's last frame: held for `gate` frames.
            EXPECT_EQ(trace.releases[n] - trace.starts[n] + 1, gate) << rate << " step " << n;
        }
    }
}

TEST(Synthesizer, ArpeggioOrders) {
    struct Case {
        const char* label;
        f32 order, octaves;
        std::vector<u8> pressed;
        std::vector<int> expected;
    };
    // The expected lists run past one cycle to show the wrap. Up & Down plays its top and bottom
    // keys once per turn, and an octave setting of 1 adds one octave above the held keys.
    const Case cases[] = {
        {"Up", 1, 0, {64, 60, 67}, {60, 64, 67, 60, 64, 67}},
        {"Down", 2, 0, {60, 64, 67}, {67, 64, 60, 67}},
        {"Up & Down", 3, 0, {60, 67, 64}, {60, 64, 67, 64, 60, 64, 67}},
        {"Up two octaves", 1, 1, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60}},
        {"Up & Down one key", 3, 0, {62}, {62, 62, 62}},
        {"As Played", 5, 0, {67, 60, 64}, {67, 60, 64, 67}},
        {"a key pressed twice counts once", 5, 0, {60, 64, 60}, {60, 64, 60, 64}},
        {"a 17th key is ignored", 1, 0, {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56},
         {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 40}},
    };
    for (const Case& c : cases) {
        Synth s;
        s.set(0, kPlainSine);
        s.set(0, {{"arp", c.order}, {"arprate", 3}, {"arpoctaves", c.octaves}, {"arpgate", 60}});
        for (u8 key : c.pressed) s.start(0, key);
        u32 step = 5513;  // ceil(0.125 s x 44,100): every step starts within a frame of n x 5512.5
        std::vector<f32> out = s.render(u32(c.expected.size()) * step + 64);
        for (size_t n = 0; n < c.expected.size(); ++n) {
            u32 start = u32(std::ceil(n * 5512.5));
            // The window lies inside the 3,308-frame gate and begins after the attack and the
            // previous note's 1 ms release, so a single steady tone is measured.
            double key = pitchOf(out, 0, start + 300, start + 3000, 44100);
            EXPECT_NEAR(key, c.expected[n], 0.1) << c.label << " step " << n;
        }
    }
}

TEST(Synthesizer, RandomArpeggioStaysOnHeldKeys) {
    Synth s;
    s.set(0, kPlainSine);
    // One extra octave makes four keys possible: 60, 63, and the same two at 72 and 75.
    s.set(0, {{"arp", 4}, {"arprate", 3}, {"arpoctaves", 1}, {"arpgate", 60}});
    s.start(0, 60);
    s.start(0, 63);
    std::vector<f32> out = s.render(12 * 5513);
    for (u32 n = 0; n < 11; ++n) {
        u32 start = u32(std::ceil(n * 5512.5));
        int key = int(std::lround(pitchOf(out, 0, start + 300, start + 3000, 44100)));
        EXPECT_TRUE(key == 60 || key == 63 || key == 72 || key == 75) << key;
    }
}

TEST(Synthesizer, ReleasingTheLastArpeggiatedKeyEndsTheSteps) {
    Synth s;
    s.set(0, kPlainSine);
    s.set(0, {{"arp", 1}, {"arprate", 3}, {"arpgate", 60}});
    s.start(0, 60);
    s.start(0, 64);
    // 5,613 frames cover the starts at 0 and 5,513, so the keys are let go 100 frames into the
    // second note, while its gate is still open.
    ArpTrace before = traceArp(s, 5513 + 100);
    ASSERT_EQ(before.starts.size(), 2u);
    s.stop(0, 60);
    s.stop(0, 64);
    ArpTrace after = traceArp(s, 44100, 5513 + 100);
    EXPECT_TRUE(after.starts.empty());
    ASSERT_EQ(after.releases.size(), 1u);  // the sounding note finishes its gate
    // The second note starts at 5,513 and is held for its full 3,308 frames, so its release begins
    // in frame 8,820 although both keys went up at 5,613.
    EXPECT_EQ(after.releases[0], 5513u + 3308 - 1);
    EXPECT_EQ(s.ampStage(0), -1);
}

// ---------------------------------------------------------------------------
// Play modes

TEST(Synthesizer, MonoAndLegatoPlay) {
    struct Case {
        const char* label;
        f32 play;
        int stageAfterSecond;  // the newest voice's amp stage just after the second key
        int stageAfterReturn;  // just after the second key is let go
        bool glides;
    };
    const Case cases[] = {
        {"Poly", 0, 1, 4, false},   // a voice of its own, released on its own
        {"Mono", 1, 1, 3, true},    // a new key restarts the envelopes; the return to 60 does not
        {"Legato", 2, 3, 3, true},  // glides without restarting them, and back the same way
    };
    for (const Case& c : cases) {
        Synth s;
        s.set(0, kPlainSine);
        s.set(0, {{"play", c.play}, {"glide", 200}, {"asustain", 80}});
        f32 frame[2];
        s.start(0, 60);
        s.render(frames(0.5, s.rate));
        // The voice must have settled in sustain before the second key, or a restarted envelope
        // could not be told from one still on its way.
        ASSERT_EQ(s.ampStage(0), 3) << c.label;
        s.start(0, 64);
        // A single frame, so the stage is read before a restarted attack of 0.5 ms, about 22
        // frames, can pass.
        s.in->render(s.in->object, frame, 1);
        EXPECT_EQ(s.ampStage(0), c.stageAfterSecond) << c.label;
        std::vector<f32> out = s.render(frames(0.5, s.rate));
        EXPECT_EQ(s.ampStage(0), 3) << c.label;
        // In Poly both keys sound together here and zero crossings would not give the pitch of
        // either, so only the gliding modes are measured.
        if (c.glides) {
            // 200 ms of glide: the first 25 ms stay near 60, the end is on 64.
            double early = pitchOf(out, 0, 200, 1100, s.rate);
            EXPECT_GT(early, 60.0) << c.label;
            EXPECT_LT(early, 61.0) << c.label;
            EXPECT_NEAR(pitchOf(out, 0, frames(0.3, s.rate), frames(0.45, s.rate), s.rate), 64, 0.05) << c.label;
        }
        // Key 60 is still down, so Mono and Legato go back to it, while in Poly the newest voice
        // simply enters its release.
        s.stop(0, 64);
        s.in->render(s.in->object, frame, 1);
        EXPECT_EQ(s.ampStage(0), c.stageAfterReturn) << c.label;
        std::vector<f32> back = s.render(frames(0.5, s.rate));
        if (c.glides) {
            EXPECT_NEAR(pitchOf(back, 0, frames(0.3, s.rate), frames(0.45, s.rate), s.rate), 60, 0.05) << c.label;
        }
        s.stop(0, 60);
        s.in->render(s.in->object, frame, 1);
        EXPECT_EQ(s.ampStage(0), 4) << c.label;
    }
}

TEST(Synthesizer, StealingTakesTheOldestReleasedVoiceElseTheOldestHeld) {
    struct Case {
        std::vector<u8> released;  // channels let go, in this order
        u8 stolen;
    };
    // Age goes by the start of a note, not by its release: with channel 2 let go before channel 1,
    // channel 1 is still taken because it started earlier. In the third case the released voice 3
    // goes before older voices that are held.
    const Case cases[] = {{{2, 1}, 1}, {{}, 0}, {{3}, 3}, {{0, 1, 2, 3}, 0}};
    for (const Case& c : cases) {
        Synth s(44100, 4);
        // The 8-second release keeps stopped voices sounding, so all four slots are still occupied
        // when the fifth note arrives and one has to be stolen.
        for (u8 ch = 0; ch < 5; ++ch) s.set(ch, {{"arelease", 8000}, {"asustain", 100}});
        for (u8 ch = 0; ch < 4; ++ch) {
            // One voice to a channel, so that the stage of a channel tells which voice was taken.
            s.start(ch, u8(60 + ch));
            s.render(64);
        }
        for (u8 ch : c.released) s.stop(ch, u8(60 + ch));
        s.render(64);
        s.start(4, 72);
        s.render(64);
        for (u8 ch = 0; ch < 5; ++ch) {
            bool sounding = s.ampStage(ch) != -1;
            EXPECT_EQ(sounding, ch != c.stolen) << "channel " << int(ch) << " stolen " << int(c.stolen);
        }
    }
}

TEST(Synthesizer, SustainPedalHoldsStoppedVoicesUntilItLifts) {
    for (f32 play : {0.0f, 1.0f}) {
        Synth s;
        // The pedal goes down before the note starts, and the stop that follows must be remembered
        // until it lifts. Controller 64 is the MIDI sustain pedal.
        s.control(0, kControlChange, 64, 127);
        s.set(0, "play", play);
        s.start(0, 60);
        s.render(4096);
        s.stop(0, 60);
        s.render(frames(0.5, s.rate));
        EXPECT_EQ(s.ampStage(0), 3) << play;
        s.control(1, kControlChange, 64, 0);  // another channel's pedal changes nothing here
        EXPECT_EQ(s.ampStage(0), 3) << play;
        s.control(0, kControlChange, 64, 0);
        // Nothing is rendered in between: lifting the pedal has to move the voice into release
        // within the control call itself.
        EXPECT_EQ(s.ampStage(0), 4) << play;
        s.render(frames(1.0, s.rate));
        EXPECT_EQ(s.ampStage(0), -1) << play;
        // Without the pedal the stop releases at once.
        s.start(0, 62);
        s.render(256);
        s.stop(0, 62);
        EXPECT_EQ(s.ampStage(0), 4) << play;
    }
}

TEST(Synthesizer, AllNotesOffReleasesEverything) {
    Synth s;
    s.set(1, "play", 2);
    s.set(2, "arp", 1);
    s.start(0, 60);
    s.start(1, 62);
    s.start(2, 64);
    s.render(4096);
    s.in->allNotesOff(s.in->object);
    // Read with no render after the call, for a plain, a legato and an arpeggiated channel alike.
    for (u8 ch = 0; ch < 3; ++ch) EXPECT_EQ(s.ampStage(ch), 4) << int(ch);
    s.render(frames(1.0, s.rate));
    for (u8 ch = 0; ch < 3; ++ch) EXPECT_EQ(s.ampStage(ch), -1) << int(ch);  // the arpeggio held nothing more
}

TEST(Synthesizer, ChipArpeggioCyclesTheHeldKeys) {
    Synth s;
    s.set(0, {{"engine", 1}, {"osc1shape", 0}, {"chiparp", 20}, {"asustain", 100}});
    s.start(0, 67);
    s.start(0, 60);
    std::vector<f32> out = s.render(frames(0.2, s.rate));
    // 20 steps a second over the keys in the order pressed.
    const int expected[] = {67, 60, 67, 60};
    for (u32 n = 0; n < 4; ++n) {
        // Each step lasts 50 ms; the window leaves out 5 ms at both ends so that it does not touch
        // the change to the next key.
        u32 from = frames(0.05 * n + 0.005, s.rate), to = frames(0.05 * n + 0.045, s.rate);
        EXPECT_NEAR(pitchOf(out, 0, from, to, s.rate), expected[n], 0.1) << n;
    }
}

// What scales a voice: velocity response, level, the note's level curve.
TEST(Synthesizer, GainFactors) {
    struct Case {
        const char* label;
        f32 velocityResponse, levelDb;
        u8 velocity;
        f32 curve;  // the note's level factor, 0 for none
        double expected;
    };
    // The velocity gain is r x (v / 127)^2 + (1 - r), with r the response as a fraction. Velocity
    // 64 squares to about 0.254, so 60 % response gives 0.152 + 0.4 = 0.552. The level in decibels
    // and the curve multiply on top.
    const Case cases[] = {
        {"full velocity", 60, 0, 127, 0, 1.0},
        {"velocity 64, full response", 100, 0, 64, 0, (64.0 / 127) * (64.0 / 127)},
        {"velocity 64, 60 % response", 60, 0, 64, 0, 0.6 * (64.0 / 127) * (64.0 / 127) + 0.4},
        {"velocity 1, no response", 0, 0, 1, 0, 1.0},
        {"level -6 dB", 60, -6, 127, 0, std::pow(10.0, -6.0 / 20)},
        {"level curve 0.5", 60, 0, 127, 0.5f, 0.5},
    };
    auto renderWith = [](const Case& c) {
        Synth s;
        s.set(0, {{"velocity", c.velocityResponse}, {"level", c.levelDb}});
        NoteStart note{};
        note.key = 57;
        note.velocity = c.velocity;
        note.string = 255;
        if (c.curve > 0) {
            note.levelCount = 1;
            // A single point at position 0, which scales the whole note by the same factor.
            note.levels[0] = {0, c.curve};
        }
        s.in->start(s.in->object, note);
        return s.render(4096);
    };
    std::vector<f32> reference = renderWith(cases[0]);
    for (const Case& c : cases) {
        std::vector<f32> out = renderWith(c);
        for (size_t i = 0; i < out.size(); ++i) {
            // Dividing sample by sample works only because equal notes render the same waveform.
            // Samples near zero are skipped, as rounding would dominate their ratio.
            if (std::fabs(reference[i]) > 0.01f) { ASSERT_NEAR(out[i] / reference[i], c.expected, 1e-4) << c.label << " " << i; }
        }
    }
}

// ---------------------------------------------------------------------------
// Channel operations

TEST(Synthesizer, ChannelsAboveFifteenChangeNothing) {
    Synth plain, poked;
    plain.start(0, 60);
    poked.start(0, 60);
    // Channel 16 is the first one past the valid range of 0 to 15. The calls from here to setTempo
    // must all leave the output untouched, including those on channel 0 with index 77, NaN and
    // infinity.
    poked.start(16, 60);
    poked.stop(16, 60);
    poked.set(16, "cutoff", 200);
    poked.in->setChannelParam(poked.in->object, 0, 77, 5);
    poked.in->setChannelParam(poked.in->object, 0, keyOf("cutoff"), NAN);
    poked.in->setChannelParam(poked.in->object, 0, keyOf("level"), INFINITY);
    poked.in->setChannelMix(poked.in->object, 16, 0, 1);
    poked.control(16, kControlChange, 7, 0);
    poked.control(16, kControlPitchBend, 0, 8191);
    poked.in->setTempo(poked.in->object, NAN);
    f32 values[9];
    EXPECT_FALSE(poked.in->liveVoice(poked.in->object, 16, values));
    // Set to 1 beforehand so that the zeros below prove the call wrote them.
    f32 l = 1, r = 1;
    poked.in->channelPeak(poked.in->object, 16, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    std::vector<f32> a = plain.render(8192), b = poked.render(8192);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(f32)), 0);
}

TEST(Synthesizer, SplitChannelsComeBackThroughMixSplit) {
    auto play = [](Synth& s) {
        s.set(0, "unison", 4);
        s.start(0, 55);
        s.start(1, 67);
    };
    Synth whole, split, empty;
    play(whole);
    play(split);
    play(empty);
    f32* buffers[32] = {};
    for (int block = 0; block < 8; ++block) {
        std::vector<f32> a(128), b(128), c(128);
        whole.in->render(whole.in->object, a.data(), 64);
        // The mask 1u splits off channel 0 alone: its audio goes to slots 0 and 16 of the array,
        // while channel 1 is rendered into the output as usual and slot 1 stays null.
        split.in->renderSplit(split.in->object, b.data(), 64, 1u, buffers);
        ASSERT_NE(buffers[0], nullptr);
        ASSERT_NE(buffers[16], nullptr);
        EXPECT_EQ(buffers[1], nullptr);
        // Must follow renderSplit for the same block, as it adds the held-back channel into the
        // output. Both paths then have to agree with a plain render to the bit.
        split.in->mixSplit(split.in->object, b.data(), 64, 1u, 1u);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(f32)), 0) << block;
        f32* untouched[32] = {};
        // With an empty mask renderSplit has to act as a plain render and leave the array alone.
        empty.in->renderSplit(empty.in->object, c.data(), 64, 0, untouched);
        for (f32* p : untouched) EXPECT_EQ(p, nullptr);
        EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(f32)), 0) << block;
    }
}

TEST(Synthesizer, TappedChannelsGoToTheirTaps) {
    auto energy = [](const std::vector<f32>& v) {
        double e = 0;
        for (f32 x : v) e += double(x) * x;
        return e;
    };
    Synth s;
    s.start(0, 60);
    std::vector<f32> tap0(1024), tap2(1024), out(1024);
    f32* taps[16] = {};
    taps[0] = tap0.data();
    taps[2] = tap2.data();
    s.in->setTaps(s.in->object, 1u, taps);
    s.in->render(s.in->object, out.data(), 512);
    EXPECT_GT(energy(tap0), 0.1);
    // A tapped channel is moved, not copied: the main output stays exactly silent.
    EXPECT_EQ(energy(out), 0.0);
    s.start(2, 64);  // channel 2 has a tap buffer but is not in the mask
    s.in->render(s.in->object, out.data(), 512);
    EXPECT_EQ(energy(tap2), 0.0);
    EXPECT_GT(energy(out), 0.1);
    s.in->setTaps(s.in->object, 1u, nullptr);  // null turns tapping off
    // Clears what the earlier renders left, so that any energy found afterwards would be new.
    std::fill(tap0.begin(), tap0.end(), 0.0f);
    s.in->render(s.in->object, out.data(), 512);
    EXPECT_EQ(energy(tap0), 0.0);
}

TEST(Synthesizer, VolumePanBendAndPeaks) {
    Synth a, b;
    a.start(0, 60);
    b.start(0, 60);
    b.control(0, kControlChange, 7, 64);
    b.control(0, kControlChange, 11, 127);
    std::vector<f32> x = a.render(8192), y = b.render(8192);
    // Volume follows a cubic curve: 64 gives (64 / 127)^3, about 0.128. Controller 11 at 127
    // contributes a factor of 1.
    double factor = std::pow(64.0 / 127.0, 3.0);
    // The volume changed after the note had started, so the first 4,096 frames are skipped and
    // only the settled gain is judged.
    for (size_t i = 2 * 4096; i < x.size(); ++i) {
        if (std::fabs(x[i]) > 0.01f) { ASSERT_NEAR(y[i] / x[i], factor, 1e-4) << i; }
    }
    f32 l = 0, r = 0;
    a.in->channelPeak(a.in->object, 0, &l, &r);
    f32 highest = 0;
    for (size_t i = 0; i < x.size(); i += 2) highest = std::fmax(highest, std::fabs(x[i]));
    // The peak spans all 128 render calls of 64 frames, not just the latest one, and is the exact
    // largest left sample.
    EXPECT_EQ(l, highest);
    a.in->channelPeak(a.in->object, 0, &l, &r);
    EXPECT_EQ(l, 0.0f);  // cleared by the read

    Synth panned;
    panned.in->setChannelMix(panned.in->object, 0, 0.5f, 1.0f);  // no voice yet: the gains jump
    panned.start(0, 60);
    std::vector<f32> p = panned.render(4096);
    double right = 0;
    for (size_t i = 0; i < p.size(); i += 2) {
        // At full right the left side has to be exactly zero, not merely quiet.
        ASSERT_EQ(p[i], 0.0f);
        right += std::fabs(p[i + 1]);
    }
    EXPECT_GT(right, 1.0);

    Synth bent;
    bent.set(0, kPlainSine);
    bent.control(0, kControlPitchBend, 0, 4096);  // +100 cents
    bent.start(0, 60);
    std::vector<f32> tone = bent.render(8192);
    EXPECT_NEAR(pitchOf(tone, 0, 1000, 8000, 44100), 61.0, 0.02);
}

TEST(Synthesizer, LiveVoiceDescribesTheNewestVoice) {
    Synth s;
    f32 values[9];
    EXPECT_FALSE(s.in->liveVoice(s.in->object, 0, values));
    // Key tracking and the filter envelope are off so that the cutoff reported last equals the
    // setting. The LFO rates are chosen to complete whole cycles in the half second rendered.
    s.set(0, {{"cutoff", 1000}, {"keytrack", 0}, {"filterenv", 0}, {"lfo1rate", 2}, {"lfo2rate", 4}});
    s.start(0, 60);
    s.render(frames(0.5, s.rate));
    ASSERT_TRUE(s.in->liveVoice(s.in->object, 0, values));
    EXPECT_EQ(values[0], 3.0f);          // amp sustain
    EXPECT_NEAR(values[1], 0.8f, 1e-3);  // at the default 80 %
    // Values come in pairs of stage and level for three envelopes; this second pair also sits in
    // sustain, at 0.3.
    EXPECT_EQ(values[2], 3.0f);
    EXPECT_NEAR(values[3], 0.3f, 1e-3);
    EXPECT_EQ(values[4], 3.0f);  // the mod envelope sustains at 0
    EXPECT_EQ(values[5], 0.0f);
    EXPECT_NEAR(values[6], 0.0, 0.01);  // 2 Hz for 0.5 s: a whole cycle
    // 4 Hz for 0.5 s makes two whole cycles, so this phase is back at its start as well.
    EXPECT_NEAR(values[7], 0.0, 0.01);
    EXPECT_NEAR(values[8], 1000.0f, 0.5f);
}

}  // namespace
}  // namespace vx
