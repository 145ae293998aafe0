// The synthesizer's inside, shared by its two source files only: the rendering
// (Synthesizer.cpp) and the play modes that turn note starts and stops into
// voices (SynthPlay.cpp). Nothing outside those two includes this; everyone
// else reaches the synthesizer through its `Instrument` table.
//
// The whole `Synth` is one zero-filled block made on the control thread;
// every function here runs on the audio thread and never allocates.
#pragma once

#include "core/audio/Instrument.h"
#include "core/base/Allocator.h"
#include "core/base/Types.h"

namespace vx::synth {

constexpr u32 kVoiceCount = 64;
constexpr u32 kChannelCount = 16;
constexpr u32 kHeldKeys = 16;
constexpr u32 kUnison = 7;
constexpr u32 kBendPoints = 16;
constexpr u32 kLevelPoints = 10;
constexpr u32 kPartials = 10;
constexpr u32 kTickFrames = 16;  // frames per control tick
constexpr u32 kParamCount = 77;  // the source parameters a channel holds

// Keys of the source parameters the synthesizer reads (the catalogue's order).
enum ParamKey : u32 {
    kOsc1Shape = 3, kOsc1Pw = 4, kOsc1Level = 5, kOsc1Tune = 6, kOsc1Fine = 7,
    kOsc2Shape = 8, kOsc2Pw = 9, kOsc2Level = 10, kOsc2Tune = 11, kOsc2Fine = 12, kOsc2Mode = 13,
    kFm = 14, kFmEnv = 15, kSub = 16, kSubOctave = 17, kSubShape = 18, kNoise = 19, kNoiseColor = 20,
    kUnisonCount = 21, kDetune = 22, kSpread = 23,
    kFilterType = 24, kCutoff = 25, kResonance = 26, kDrive = 27, kKeyTrack = 28, kFilterEnv = 29,
    kFAttack = 30, kFDecay = 31, kFSustain = 32, kFRelease = 33,
    kAAttack = 34, kADecay = 35, kASustain = 36, kARelease = 37,
    kMAttack = 38, kMDecay = 39, kModPitch = 40,
    kLfo1Shape = 41, kLfo1Rate = 42, kLfo1Pitch = 43, kLfo1Cutoff = 44,
    kLfo2Shape = 45, kLfo2Rate = 46, kLfo2Morph = 47, kLfo2Amp = 48,
    kPlay = 49, kGlide = 50, kVelocity = 51, kLevel = 52, kEngine = 53, kChipArp = 54,
    kArp = 55, kArpRate = 56, kArpOctaves = 57, kArpGate = 58,
    kBellKind = 74, kBellRing = 75, kBellHardness = 76,
};

enum EngineKind : u8 { kEngineAnalog = 0, kEngineChip = 1, kEngineBell = 2 };
enum PlayMode : u8 { kPlayPoly = 0, kPlayMono = 1, kPlayLegato = 2 };
enum Osc2Mode : u8 { kOsc2Mix = 0, kOsc2Ring = 1, kOsc2Fm = 2 };
enum ArpOrder : u8 { kArpOff = 0, kArpUp = 1, kArpDown = 2, kArpUpDown = 3, kArpRandom = 4, kArpAsPlayed = 5 };

// What sets the three engines apart, in one place.
struct EngineTraits {
    bool randomPhases;  // oscillators start at random phases (else 0)
    bool unison;        // the unison voices count (else one)
    bool filtered;      // runs the state-variable filter
    bool chipShapes;    // four-bit triangle and bare pulse, quantised widths
    bool chipNoise;     // the 15-bit noise register instead of coloured noise
    bool steppedLevel;  // four-bit volume recomputed at 60 Hz
    bool partials;      // a bell's partials instead of oscillators
};
extern const EngineTraits kEngines[3];

struct Partial {
    f32 ratio;      // to the struck note's frequency
    f32 amplitude;
    f32 decaySeconds;
};
struct Bell {
    const char* name;
    Partial partials[kPartials];
    u8 count;
    f32 referenceHz;     // the pitch at which the decay times hold
    f32 threshold;       // ratio above which the mallet's hardness matters
    f32 noiseAmplitude;  // the strike noise
    f32 noiseMs;
    f32 noiseHz;         // its high-pass corner
    f32 gain;
};
extern const Bell kBells[4];

// Step lengths in beats by the arpeggiator's rate choice.
extern const double kBeats[6];

enum EnvelopeStage : u8 { kStageOff = 0, kStageAttack = 1, kStageDecay = 2, kStageSustain = 3, kStageRelease = 4 };
enum EnvelopeIndex : u8 { kAmpEnvelope = 0, kFilterEnvelope = 1, kModEnvelope = 2 };

struct Rates {
    f32 attackStep;
    f32 decay;    // per-frame coefficient toward the sustain level
    f32 sustain;  // 0..1
    f32 release;  // per-frame coefficient toward 0
};

struct Envelope {
    f32 level;
    u8 stage;
    void run(const Rates& rates);  // once a frame
};

// A note's own gains on its channel's two sides: its track's fader when the
// track shares the channel, else unity.
struct NoteMixGains {
    f32 left, right;
};

struct Voice {
    u8 active, channel, key, released, sustained, arpVoice;
    u32 serial;
    u32 gateCountdown;     // frames, arpeggiator notes
    u32 controlCountdown;  // frames to the next control tick
    f32 velocity;          // 0..1
    f32 age;               // seconds
    f32 glideStart, pitch, glideTime, glideAge;
    Envelope env[3];
    f32 phase1[kUnison], phase2[kUnison];
    f32 subPhase;
    f32 lfoPhase[2], lfoHeld[2];
    f32 filter[4][2];  // main left, main right, second left, second right
    f32 noiseLow;
    u32 random;
    u32 noiseRegister;
    f32 noiseClock;
    f32 chipVolume, chipClock;
    u8 bendCount, levelCount;
    CurvePair bends[kBendPoints];
    CurvePair levels[kLevelPoints];
    // Set each control tick.
    f32 inc1[kUnison], inc2[kUnison];
    f32 subInc;
    f32 filterG, filterK;
    f32 a1, a2, a3;  // the main stage's coefficients from g and k
    f32 b1, b2, b3;  // the second stage's
    f32 outputGain, fmIndex;
    NoteMixGains mix;  // set at the voice's start
    f32 shape1, shape2, width1, width2;
    f32 cutoffHz;
    // Bell.
    f32 partialPhase[kPartials], partialInc[kPartials], partialAmp[kPartials], partialDecay[kPartials];
    f32 strikeAmp, strikeDecay, strikeHighPass, strikeX, strikeY;
    u32 strikeFrames;
    u8 bellKind, partialCount;
};

// A channel's parameters turned into what rendering reads, recomputed
// whenever one of them changes.
struct Shape {
    u8 engine, play, arp, arpRate, arpOctaves, osc2Mode, filterType;
    u8 lfoShape[2];
    u8 noiseTap;  // the register bit XORed with bit 0
    bool subOneOctave, subSquare, chipArp, driven;
    u32 unison;
    f32 unisonRoot;
    double detuneRatio[kUnison];  // frequency factor of each unison voice
    f32 panLeft[kUnison], panRight[kUnison];
    f32 osc1Level, osc2Level, subLevel, noiseLevel, noiseCoef;
    f32 drive, driveNorm;
    f32 velocityAmount, levelGain;
    Rates ampRates, filterRates, modRates;
};

struct Channel {
    f32 params[kParamCount];
    Shape shape;
    f32 targetLeft, targetRight, gainLeft, gainRight;
    f32 volumeTarget, volume7, expression11, volume;
    f32 bendCents;
    u8 pedal;
    u8 heldCount;
    u8 heldKeys[kHeldKeys];
    u8 heldVelocities[kHeldKeys];
    NoteMixGains heldMix[kHeldKeys];
    u32 arpStep;
    f32 arpFrames;  // frames to the next arpeggiator step
    f32 lastKey;    // for glide
    i32 monoVoice;  // -1 none
    f32 peakLeft, peakRight;
};

struct Synth {
    Instrument table;  // first: the engine holds a pointer to it
    Allocator* alloc;
    u64 bytes;  // the one block's size
    f32 rate;
    u32 block;
    f64 tempo;
    Voice voices[kVoiceCount];
    Channel channels[kChannelCount];
    f32* bus;  // 32 x block: channel c's left in bus c, its right in bus c + 16
    u8 busUsed[kChannelCount];
    u32 nextSerial;
    u32 random;
    u32 voiceLimit;
    f32 gainSmoothing;  // one-pole coefficient of the 5 ms gain and volume moves
    u16 tapMask;
    f32* const* taps;
};

// The random generator every draw of the synthesizer steps.
u32 nextRandom(u32* state);
f32 drawUnit(u32* state);    // [0, 1)
f32 drawSigned(u32* state);  // [-1, 1)

// A choice parameter read as a float: the nearest whole choice, below 0.5 the
// first, at or past the last the last.
u32 choiceOf(f32 value, u32 count);
// Every envelope stage that is not off goes to release.
void releaseVoice(Voice& v);
// Filter and noise states below 1e-20 become 0.
void flushVoice(Voice& v);
void refreshShape(Synth* s, Channel& ch);

// Play modes (SynthPlay.cpp).
void synthStart(void* self, const NoteStart& note);
void synthStop(void* self, u8 channel, u8 key, u8 track, u8 string);
// Starts every arpeggiator step due now and answers how many of the
// `remaining` frames may be rendered before the next one.
u32 runArp(Synth* s, u32 remaining);
// After a chunk of `frames`: every arpeggiating channel's next step comes closer.
void passArpTime(Synth* s, u32 frames);

}  // namespace vx::synth
