// Contents: the object (`DrumSampler`), lane and channel mixes, hits
// (`samplerStart`, `startVoice`, chokes, flams, round robin), rendering
// (`samplerRender`: per voice, per mic, memory and stream reads), peaks,
// taps, stems, destroy, then creation.
#include "core/audio/instruments/DrumSampler.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/instruments/DrumSynth.h"
#include "core/audio/instruments/SampleRead.h"
#include "core/base/Assert.h"
#include "core/model/Drums.h"

namespace vx {
namespace {

// Plays recorded drum kits on sixteen channels and carries a drum synth along, which receives
// every mix, controller and output setting and takes over the elements a kit has no recording for.
// A hit is turned into an articulation, a velocity layer and a variant, then into one voice from a
// fixed pool, or two for a flam. Rendering works in chunks: each voice first computes a shared
// gain curve, then adds each of its mics to a stem, a tap or the main output. Lane mixes, channel
// gains, round-robin turns and the random seed live in one object, whose embedded function table
// is what callers hold.
constexpr u32 kDrumSamplerVoices = 256;
constexpr u32 kSamplerChannels = 16;
constexpr u32 kSamplerLanes = 16;
constexpr u32 kChunkFrames = 256;
constexpr u32 kDefaultDrumSeed = 625341585;
constexpr double kPiDouble = 3.14159265358979323846;
constexpr f32 kEqualPower = 0.70710677f;  // 1/√2: a centred pan leaves unity gain
constexpr f32 kChokeSeconds = 0.0025f;    // a choke or all-notes-off fade
constexpr f32 kLaneLimitSeconds = 0.03f;  // the oldest of too many hits on a lane
constexpr u32 kLaneVoiceLimit = 3;        // more sounding hits than this on a lane release the oldest
constexpr f32 kFlamGraceGain = 0.4f;
constexpr f32 kFlamDelay = 0.028f;
constexpr f32 kGainGlide = 0.005f;       // seconds of the mute/solo/pan glide
constexpr f32 kDampingFade = 0.05f;      // decay-shortened lanes fade with this time constant
// By then the fade has run for 0.6 / 0.05 = 12 time constants, about six millionths of the level,
// so ending the voice is inaudible.
constexpr f32 kDampingEnd = 0.6f;        // and end this long after the damping point
constexpr f32 kReleaseEndMin = 0.15f;
constexpr f32 kDenormalLimit = 1e-20f;

// A lane's mix settings with the values derived from them. `computeLane` must run after any change
// to `mix`, since rendering and new hits read only the derived gains, pitch and damping.
struct LaneState {
    DrumMix mix;
    f32 left, right;  // pan gains with the level
    f32 pitch;        // 2^(tune/12)
    f32 damping;      // seconds; 0 none
};

// One sounding hit. Its kit, variant, pitch and damping are fixed at the start, while lane and
// channel gains are looked up again for each chunk. `active` says whether the slot is in use; an
// ended voice keeps its other values until the slot is taken again.
struct DrumSamplerVoice {
    u8 active, channel, lane, element, releasing, chokeGroup;
    u32 variant;
    const SampleKit* kit;
    f64 position;  // seconds of source time played
    // `length` counts source seconds and is compared with `position`; `time`, `releaseStart` and
    // `damping` count output seconds. `time` is negative while a delayed hit still waits.
    f32 pitch, length, gain, time, releaseStart, releaseTime, damping;
    f32 gainLeft, gainRight;
    f32 mixLeft, mixRight;  // the hit's own pan gains (its track's, on a shared channel), else 1
    // Taken from the sampler's running `serial`, so the smallest value marks the oldest hit, both
    // for the lane limit and for stealing.
    u32 age;
    // One stream handle for each mic, opened at the start and closed by `endDrumVoice`. Clearing
    // an active voice any other way would lose the handles.
    u32 streams[kKitMics];
};

struct DrumSampler {
    Instrument table;
    Allocator* alloc;
    f32 rate;
    const SampleKit* kits[kSamplerChannels];
    // The holds destroy gives back through `releaseKit`. They stay null when the sampler was built
    // from plain kits, which the sampler only points to and which must therefore outlive it.
    SharedKit* shared[kSamplerChannels];
    Instrument* drumSynth;
    // One counter for each layer of the channel's kit, handed to `chooseVariant`.
    u32* layerTurns[kSamplerChannels];
    // One entry for each articulation: the layer played last plus one, so the zeroed start means
    // that nothing was played yet.
    u32* articulationTurns[kSamplerChannels];
    u32 layerTurnCount[kSamplerChannels], articulationTurnCount[kSamplerChannels];
    DrumSamplerVoice voices[kDrumSamplerVoices];
    LaneState lanes[kSamplerChannels][kSamplerLanes];
    u8 anySolo[kSamplerChannels];
    u8 stemLayout[kSamplerChannels];
    f32 gainLeft[kSamplerChannels], gainRight[kSamplerChannels];
    f32 level[kSamplerChannels], volume[kSamplerChannels], expression[kSamplerChannels];
    f32 channelPeak[kSamplerChannels][2];
    f32 lanePeak[kSamplerChannels][kSamplerLanes][2];
    u32 seed;
    u32 serial;
    u16 tapMask;
    f32* const* taps;
    f32* const* stems[kSamplerChannels];
    const u8* stemMaps[kSamplerChannels];
    // Scratch gains for the voice being rendered, written by `renderDrumVoice` and read by
    // `renderMic`. Their size is why no chunk may exceed `kChunkFrames`.
    f32 frameGainLeft[kChunkFrames], frameGainRight[kChunkFrames];
};

DrumSampler* drumSamplerOf(void* object) { return static_cast<DrumSampler*>(object); }

// --- section: lane and channel mixes ---------------------------------------------------------

void computeLane(LaneState* lane) {
    // Pan runs from -64 to 63 and maps to 0 to a quarter circle. Hard left gives the left side 1 /
    // 0.7071, about 1.41 times the level, and the right side 0.
    double angle = (double(lane->mix.pan) + 64.0) / 127.0 * kPiDouble / 2.0;
    f32 g = drumMixGain(lane->mix.volume);
    lane->left = g * f32(plainCosine(angle)) / kEqualPower;
    lane->right = g * f32(plainSine(angle)) / kEqualPower;
    lane->pitch = f32(plainExp2(double(lane->mix.tune) / 12.0));
    // Squaring gives finer control over short decays: 32 gives 1.5 × 0.25 + 0.05 = 0.425 s and 0
    // still leaves 0.05 s. From 64 up the result is 0, which rendering takes as no damping at all.
    f32 d = f32(lane->mix.decay) / 64.0f;
    lane->damping = lane->mix.decay > 63 ? 0.0f : 1.5f * d * d + 0.05f;
}

// Mute wins over solo: a lane with both flags is silent. Once any lane of the channel is soloed,
// the lanes without the flag are silent too.
bool laneSilent(const DrumSampler* s, u32 channel, u32 lane) {
    const DrumMix& mix = s->lanes[channel][lane].mix;
    return (mix.flags & kDrumMixMuted) || (s->anySolo[channel] && !(mix.flags & kDrumMixSolo));
}

// The gains a voice should glide towards. A silenced lane yields zero but the voice keeps running,
// so lifting the mute brings the hit back at the point it has reached by then.
void laneTargets(const DrumSampler* s, const DrumSamplerVoice& v, f32* left, f32* right) {
    if (laneSilent(s, v.channel, v.lane)) {
        *left = *right = 0;
        return;
    }
    const LaneState& lane = s->lanes[v.channel][v.lane];
    *left = lane.left * s->gainLeft[v.channel] * v.gain * v.mixLeft;
    *right = lane.right * s->gainRight[v.channel] * v.gain * v.mixRight;
}

void drumSamplerSetElementMix(void* object, u8 channel, u8 lane, const DrumMix& mix) {
    DrumSampler* s = drumSamplerOf(object);
    // The synth is told before the range check, so it sees each call and applies its own limits.
    // The other setters do the same.
    s->drumSynth->setElementMix(s->drumSynth->object, channel, lane, mix);
    if (channel >= kSamplerChannels || lane >= kSamplerLanes) return;
    s->lanes[channel][lane].mix = mix;
    computeLane(&s->lanes[channel][lane]);
    // Rebuilt from all lanes, because clearing one solo must not lift the solo state while another
    // lane still has it.
    u8 solo = 0;
    for (const LaneState& l : s->lanes[channel])
        if (l.mix.flags & kDrumMixSolo) solo = 1;
    s->anySolo[channel] = solo;
}

void drumSamplerSetChannelMix(void* object, u8 channel, f32 gain, f32 pan) {
    DrumSampler* s = drumSamplerOf(object);
    s->drumSynth->setChannelMix(s->drumSynth->object, channel, gain, pan);
    if (channel >= kSamplerChannels) return;
    // Here pan is -1 to 1. At 0 the angle is 45 degrees and both sides get exactly `gain`, up to
    // rounding.
    double angle = (double(pan) + 1.0) * 0.5 * kPiDouble / 2.0;
    s->gainLeft[channel] = gain * f32(plainCosine(angle)) / kEqualPower;
    s->gainRight[channel] = gain * f32(plainSine(angle)) / kEqualPower;
}

void drumSamplerControl(void* object, u8 channel, u8 kind, u8 number, i32 value) {
    DrumSampler* s = drumSamplerOf(object);
    s->drumSynth->control(s->drumSynth->object, channel, kind, number, value);
    // Controllers 7 and 11 are MIDI channel volume and expression; the sampler itself reacts to no
    // others.
    if (kind != kControlChange || channel >= kSamplerChannels || (number != 7 && number != 11)) return;
    f32 v = f32(value < 0 ? 0 : value > 127 ? 127 : value) / 127.0f;
    (number == 7 ? s->volume : s->expression)[channel] = v;
    // The cube of the product bends the fader towards loudness: a volume of 100 with full
    // expression gives 0.787³, about 0.49. `startVoice` reads the level once, so a change reaches
    // the hits that start after it.
    f32 l = s->volume[channel] * s->expression[channel];
    s->level[channel] = l * l * l;
}

void drumSamplerSetProgram(void*, u8, u8) {}
void drumSamplerStop(void*, u8, u8, u8, u8) {}

// --- section: hits ---------------------------------------------------------------------------

void releaseDrumVoice(DrumSamplerVoice* v, f32 seconds) {
    v->releasing = 1;
    v->releaseStart = v->time;
    v->releaseTime = seconds;
}

// Closes the streams before freeing the slot. The kit must still exist here, since its streamer is
// needed for the closing.
void endDrumVoice(DrumSamplerVoice* v) {
    if (v->kit) closeVoiceStreams(v->kit->streamer, v->streams);
    v->active = 0;
}

// A hit's own pan gains: its track's pan as the channel's would place it
// when it carries its track's fader, else unity.
void ownPanGains(const NoteStart& n, f32* left, f32* right) {
    *left = *right = 1;
    if (!n.ownMix) return;
    // A NaN differs from itself, so this test sends it to the centre; other values are clamped to
    // -1 to 1.
    f32 pan = n.mixPan == n.mixPan ? std::fmin(std::fmax(n.mixPan, -1.0f), 1.0f) : 0.0f;
    double angle = (double(pan) + 1.0) * 0.5 * kPiDouble / 2.0;
    *left = f32(plainCosine(angle)) / kEqualPower;
    *right = f32(plainSine(angle)) / kEqualPower;
}

// Turns a chosen layer into a voice. `drumSamplerStart` has already settled chokes and gain; this
// picks the variant, makes room on the lane and in the pool, and fills the voice. The channel must
// have a kit and `layerIndex` counts from the kit's first layer, not the articulation's.
void startVoice(DrumSampler* s, const NoteStart& n, u32 channel, u32 lane, const KitArticulation& art,
                u32 layerIndex, f32 noteGain, f32 delay) {
    const u32 element = n.element;
    const SampleKit& kit = *s->kits[channel];
    const KitLayer& layer = kit.layers.items[layerIndex];
    u32 variant = chooseVariant(layer, &s->layerTurns[channel][layerIndex], &s->seed);

    // The longest mic recording sets the length, so a distant mic with a long tail is not cut off
    // by a short close one.
    f32 length = 0;
    for (u32 m = 0; m < kit.micCount; ++m) {
        const KitRegion* r = variantRegion(kit, variant, m);
        if (r && r->rate > 0) length = std::fmax(length, f32(r->frames) / r->rate);
    }
    // Leaves before any older hit is released or stolen, so a variant without playable regions
    // disturbs nothing.
    if (!(length > 0)) return;

    // A fifth hit on a lane lets the oldest of the four before it go.
    DrumSamplerVoice* oldestOnLane = nullptr;
    u32 onLane = 0;
    for (DrumSamplerVoice& v : s->voices) {
        // Voices already fading don't count, otherwise fast rolls would release one hit after
        // another while earlier ones are still dying away.
        if (!v.active || v.releasing || v.channel != channel || v.lane != lane) continue;
        ++onLane;
        if (!oldestOnLane || v.age < oldestOnLane->age) oldestOnLane = &v;
    }
    if (onLane > kLaneVoiceLimit) releaseDrumVoice(oldestOnLane, kLaneLimitSeconds);

    DrumSamplerVoice* v = nullptr;
    // The first free slot wins. With all 256 in use the loop runs to the end and leaves the voice
    // with the smallest age, which is then cut without a fade.
    for (DrumSamplerVoice& candidate : s->voices) {
        if (!candidate.active) {
            v = &candidate;
            break;
        }
        if (!v || candidate.age < v->age) v = &candidate;
    }
    // Must come before the memset, which would wipe the stream handles that still have to be
    // closed.
    if (v->active) endDrumVoice(v);

    std::memset(v, 0, sizeof *v);
    openVoiceStreams(kit, variant, v->streams);
    const LaneState& mix = s->lanes[channel][lane];
    v->active = 1;
    v->channel = u8(channel);
    v->lane = u8(lane);
    v->element = u8(element);
    v->chokeGroup = art.chokeGroup;
    v->variant = variant;
    v->kit = &kit;
    v->pitch = mix.pitch;
    v->damping = mix.damping;
    v->length = length;
    v->gain = noteGain * s->level[channel];
    // A delayed hit starts below zero and stays silent until its time reaches zero, so its onset
    // can fall in the middle of a chunk.
    v->time = -delay;
    v->age = s->serial++;
    ownPanGains(n, &v->mixLeft, &v->mixRight);
    // Starts the gains at their targets, so the attack isn't softened by the 5 ms glide. It needs
    // the channel, lane, gain and own pan filled in above.
    laneTargets(s, *v, &v->gainLeft, &v->gainRight);
}

// Handles one hit in a fixed order: find the articulation, choke what it silences, then pick a
// layer and start the voices. Choking comes before starting, so a hit whose articulation chokes
// its own group cuts the earlier hits and not itself.
void drumSamplerStart(void* object, const NoteStart& n) {
    DrumSampler* s = drumSamplerOf(object);
    if (noteSilenced(n)) return;
    u32 channel = n.channel < kSamplerChannels ? n.channel : 0;
    const SampleKit* kit = s->kits[channel];
    if (!kit) return;
    u32 lane = n.string < kSamplerLanes ? n.string : 0;
    const DrumElement* def = drumElementDef(n.element);
    const DrumTechnique* technique = def && n.technique < def->techniqueCount ? &def->techniques[n.technique] : nullptr;
    i32 a = kitArticulationFor(*kit, n.element, n.technique);
    const KitArticulation* art = a >= 0 ? &kit->articulations.items[a] : nullptr;
    bool chokeStroke = technique && technique->kind == kDrumKindChoke;

    for (DrumSamplerVoice& v : s->voices) {
        if (!v.active || v.releasing || v.channel != channel) continue;
        // An articulation silences one choke group across the whole channel, with 0 meaning none.
        // A choke stroke instead silences everything on its own lane, whatever the group.
        if ((art && art->chokes && art->chokes == v.chokeGroup) || (chokeStroke && v.lane == lane))
            releaseDrumVoice(&v, kChokeSeconds);
    }
    if (!art) {
        // Only an element the kit lacks altogether goes to the drum synth; a
        // choke without a recording has done its work above.
        if (kitArticulationFor(*kit, n.element, 0) < 0) s->drumSynth->start(s->drumSynth->object, n);
        return;
    }
    if (art->layerCount == 0) return;

    u32 chosen = chooseLayer(*kit, art->firstLayer, art->layerCount, n.velocity);
    u32 played = chosen;
    // A single-variant layer among three or more alternates with its
    // neighbours so repeated hits do not sound identical.
    if (art->layerCount >= 3 && kit->layers.items[art->firstLayer + chosen].variantCount == 1) {
        // The choice spans the layer and its direct neighbours. With five layers and layer 2
        // chosen it is 1 to 3; with layer 4 chosen there is nothing above, so 3 to 4. At least two
        // candidates remain in every case.
        u32 lowest = chosen > 0 ? chosen - 1 : 0;
        u32 highest = chosen + 1 < art->layerCount ? chosen + 1 : chosen;
        u32 candidates = highest - lowest + 1;
        u32 pick = lowest + kitRandom(&s->seed) % candidates;
        u32& turn = s->articulationTurns[channel][a];
        // If the draw repeats the last layer, it moves one up, or from the highest back to the
        // lowest. With candidates 1 to 3 and 3 played last, a new 3 becomes 1.
        if (turn == pick + 1) pick = pick < highest ? pick + 1 : lowest;
        turn = pick + 1;
        played = pick;
    }

    // The gain comes from the layer the velocity chose, even when a neighbour's recording is
    // played, so the alternation doesn't change the gain applied to the hit.
    const KitLayer& layer = kit->layers.items[art->firstLayer + chosen];
    f32 gain = art->gain * kit->gain * layerVelocityGain(layer, n.velocity, art->velocityCurve);
    if (n.levelCount > 0) gain *= n.levels[0].value;
    gain *= noteMixGain(n);
    if (technique && technique->flam) {
        // The grace stroke sounds at once at 0.4 of the gain, the main stroke 28 ms later. Both
        // are full voices: each picks its own variant and counts towards the lane limit.
        startVoice(s, n, channel, lane, *art, art->firstLayer + played, gain * kFlamGraceGain, 0);
        startVoice(s, n, channel, lane, *art, art->firstLayer + played, gain, kFlamDelay);
    } else {
        startVoice(s, n, channel, lane, *art, art->firstLayer + played, gain, 0);
    }
}

void drumSamplerAllNotesOff(void* object) {
    DrumSampler* s = drumSamplerOf(object);
    s->drumSynth->allNotesOff(s->drumSynth->object);
    for (DrumSamplerVoice& v : s->voices)
        if (v.active && !v.releasing) releaseDrumVoice(&v, kChokeSeconds);
}

// --- section: rendering ----------------------------------------------------------------------

// Where a mic of a voice adds its output: a stem of the channel when it has
// stems, else its tap, else the destination; `offset` frames in.
f32* micDestination(DrumSampler* s, const DrumSamplerVoice& v, const KitMic& mic, f32* out, u32 offset) {
    u32 c = v.channel;
    if (s->stems[c]) {
        u32 stem = s->stemLayout[c] == kStemsDetailed ? mic.stemDetailed : mic.stemGrouped;
        // 255 means the mic has no stem of its own and goes where the hit's element is mapped. The
        // map is present whenever stems are, because `drumSamplerSetElementOutputs` drops stems
        // given without one.
        if (stem == 255) stem = s->stemMaps[c][v.element];
        if (stem >= 16) stem = 0;
        if (f32* buffer = s->stems[c][stem]) return buffer + 2 * offset;
    }
    if ((s->tapMask & (1u << c)) && s->taps && s->taps[c]) return s->taps[c] + 2 * offset;
    return out + 2 * offset;
}

// One mic's region over the sounding frames of a chunk; returns the peaks
// through `peak`.
void renderMic(DrumSampler* s, DrumSamplerVoice* v, u32 mic, f32* destination, u32 from, u32 to, f32* peak) {
    const SampleKit& kit = *v->kit;
    const KitRegion* r = variantRegion(kit, v->variant, mic);
    if (!r || !(r->rate > 0)) return;
    const KitMic& m = kit.mics[mic];
    f32 micGain = r->gain * m.gain;
    f32 p = r->ownPan ? r->pan : m.pan;
    f32 angle = (p + 1.0f) * f32(kPiDouble / 4.0);
    f32 panLeft = plainCosine(angle) / kEqualPower, panRight = plainSine(angle) / kEqualPower;
    // For a stereo region pan acts as a balance: the cap at 1 keeps the near side at its level
    // while the far side fades. A mono region may rise to about 1.41 on the near side.
    if (r->channels == 2) {
        panLeft = std::isnan(panLeft) ? 1.0f : std::fmin(panLeft, 1.0f);
        panRight = std::isnan(panRight) ? 1.0f : std::fmin(panRight, 1.0f);
    }
    // The shared position is in seconds, so mics recorded at different rates stay aligned; each
    // converts it to its own frames.
    f64 position = v->position * f64(r->rate);
    // Source frames for each output frame: a 44.1 kHz region played at 48 kHz with pitch 1
    // advances by 0.91875.
    const f64 step = f64(v->pitch) * f64(r->rate) / f64(s->rate);
    const f64 stop = f64(r->frames) + 2.0;
    RegionPoints points;
    points.init(kit, *r, v->streams[mic]);
    const u32 right = r->channels == 2 ? 1 : 0;
    // Tests once whether the whole chunk, with three frames to spare, lies in the part held in
    // memory. If so, the loop can do without stream reads and missing-data checks.
    const bool inMemory = position + step * f64(to - from) + 3.0 < f64(points.memoryFrames);
    // With a step of exactly one from a whole frame, each output frame falls on a source sample,
    // so a mono region needs no interpolation.
    const bool copy = inMemory && r->channels == 1 && step == 1.0 && position == std::floor(position);
    u32 misses = 0;
    f32 peakLeft = 0, peakRight = 0;
    // The first source frame is left to the checked read, so `readMemory` isn't called with a
    // position below 1.
    const bool unchecked = inMemory && position >= 1.0;
    for (u32 k = from; k < to && position < stop; ++k) {
        f32 left, rightSample;
        if (copy) {
            left = rightSample = f32(points.memory[u64(position)]) * kSampleScale;
        } else if (unchecked) {
            left = points.readMemory(position, 0);
            rightSample = right ? points.readMemory(position, 1) : left;
        } else {
            bool missing = false;
            left = points.read(position, 0, &missing);
            rightSample = right ? points.read(position, 1, &missing) : left;
            if (missing) ++misses;
        }
        f32 l = left * micGain * panLeft * s->frameGainLeft[k];
        f32 rr = rightSample * micGain * panRight * s->frameGainRight[k];
        destination[2 * k] += l;
        destination[2 * k + 1] += rr;
        peakLeft = std::fmax(peakLeft, std::fabs(l));
        peakRight = std::fmax(peakRight, std::fabs(rr));
        position += step;
    }
    u32 stream = v->streams[mic];
    // Once playback is past the in-memory part, the streamer is told which file frames are
    // finished with. The mark stays two frames behind the position.
    if (stream != kStreamNone && position > f64(points.memoryFrames) + 2.0)
        streamRelease(kit.streamer, stream, u64(r->fileFrame) + u64(position) - 2);
    if (misses) streamMissed(kit.streamer, misses);
    peak[0] = std::fmax(peak[0], peakLeft);
    peak[1] = std::fmax(peak[1], peakRight);
}

// Renders one voice for one chunk: gains and envelope first, then each mic, then the peaks, and
// last the test whether the voice has ended.
void renderDrumVoice(DrumSampler* s, DrumSamplerVoice* v, f32* out, u32 offset, u32 frames, f32 glide) {
    f32 targetLeft, targetRight;
    laneTargets(s, *v, &targetLeft, &targetRight);
    const f32 step = 1.0f / s->rate;
    // `frames` stands for not yet sounding. A flam's main stroke at 48 kHz waits 1344 frames: five
    // silent chunks of 256, then an onset near frame 64 of the sixth.
    u32 firstSounding = frames;
    f32 time = v->time, gainLeft = v->gainLeft, gainRight = v->gainRight;
    for (u32 k = 0; k < frames; ++k) {
        // The glide also runs while a delayed hit waits, so mix changes made in that time have
        // settled, or nearly so, by the onset.
        gainLeft += (targetLeft - gainLeft) * glide;
        gainRight += (targetRight - gainRight) * glide;
        f32 envelope = 0;
        if (time >= 0) {
            if (firstSounding == frames) firstSounding = k;
            envelope = 1;
            if (v->releasing) envelope *= plainExp(-(time - v->releaseStart) / v->releaseTime);
            // Release and damping multiply, so a choked hit on a shortened lane fades by both.
            if (v->damping > 0 && time > v->damping) envelope *= plainExp(-(time - v->damping) / kDampingFade);
        }
        s->frameGainLeft[k] = gainLeft * envelope;
        s->frameGainRight[k] = gainRight * envelope;
        time += step;
    }
    v->time = time;
    // A muted voice approaches zero without reaching it; cutting tiny values to 0 keeps the glide
    // out of denormal numbers, which are slow on many processors.
    v->gainLeft = std::fabs(gainLeft) < kDenormalLimit ? 0 : gainLeft;
    v->gainRight = std::fabs(gainRight) < kDenormalLimit ? 0 : gainRight;
    if (firstSounding < frames) {
        f32 peak[2] = {0, 0};
        // The peaks hold the loudest single mic, not the sum of the mics.
        for (u32 m = 0; m < v->kit->micCount; ++m) {
            f32* destination = micDestination(s, *v, v->kit->mics[m], out, offset);
            renderMic(s, v, m, destination, firstSounding, frames, peak);
        }
        f32* channel = s->channelPeak[v->channel];
        f32* lane = s->lanePeak[v->channel][v->lane];
        channel[0] = std::fmax(channel[0], peak[0]);
        channel[1] = std::fmax(channel[1], peak[1]);
        lane[0] = std::fmax(lane[0], peak[0]);
        lane[1] = std::fmax(lane[1], peak[1]);
        // Only sounding frames move the position, so the delay skips no part of the recording. A
        // higher pitch reaches the end sooner.
        v->position += f64(step) * f64(v->pitch) * f64(frames - firstSounding);
    }
    bool ended = v->position >= f64(v->length);
    // Eight time constants leave about 0.03 % of the level. A choke would reach that after 20 ms
    // but is kept for the 0.15 s minimum; a lane-limit fade lasts 0.24 s.
    if (v->releasing && v->time - v->releaseStart > std::fmax(8.0f * v->releaseTime, kReleaseEndMin)) ended = true;
    if (v->damping > 0 && v->time - v->damping > kDampingEnd) ended = true;
    if (ended) endDrumVoice(v);
}

void drumSamplerRender(void* object, f32* out, u32 frames) {
    DrumSampler* s = drumSamplerOf(object);
    s->drumSynth->render(s->drumSynth->object, out, frames);
    // The share of the remaining distance covered in each frame, about 0.0042 at 48 kHz. It is
    // computed from the rate, so the glide takes the same time at any rate.
    const f32 glide = 1.0f - plainExp(-1.0f / (s->rate * kGainGlide));
    for (u32 offset = 0; offset < frames; offset += kChunkFrames) {
        // The last chunk takes the rest: 600 frames are rendered as 256, 256 and 88.
        u32 n = frames - offset < kChunkFrames ? frames - offset : kChunkFrames;
        for (DrumSamplerVoice& v : s->voices)
            if (v.active) renderDrumVoice(s, &v, out, offset, n, glide);
    }
}

// --- section: peaks, taps, stems, destroy ------------------------------------------------------

void takeSamplerPeak(f32* own, f32 synthLeft, f32 synthRight, f32* left, f32* right) {
    if (left) *left = std::fmax(synthLeft, own ? own[0] : 0.0f);
    if (right) *right = std::fmax(synthRight, own ? own[1] : 0.0f);
    if (own) own[0] = own[1] = 0;
}

void drumSamplerChannelPeak(void* object, u8 channel, f32* left, f32* right) {
    DrumSampler* s = drumSamplerOf(object);
    f32 l = 0, r = 0;
    s->drumSynth->channelPeak(s->drumSynth->object, channel, &l, &r);
    takeSamplerPeak(channel < kSamplerChannels ? s->channelPeak[channel] : nullptr, l, r, left, right);
}

void drumSamplerElementPeak(void* object, u8 channel, u8 lane, f32* left, f32* right) {
    DrumSampler* s = drumSamplerOf(object);
    f32 l = 0, r = 0;
    s->drumSynth->elementPeak(s->drumSynth->object, channel, lane, &l, &r);
    bool inside = channel < kSamplerChannels && lane < kSamplerLanes;
    takeSamplerPeak(inside ? s->lanePeak[channel][lane] : nullptr, l, r, left, right);
}

// Keeps the pointer, not a copy, so the array and its buffers must stay valid while rendering can
// use them. A null array also clears the mask.
void drumSamplerSetTaps(void* object, u16 mask, f32* const* taps) {
    DrumSampler* s = drumSamplerOf(object);
    s->drumSynth->setTaps(s->drumSynth->object, mask, taps);
    s->taps = taps;
    s->tapMask = taps ? mask : 0;
}

void drumSamplerSetElementOutputs(void* object, u8 channel, f32* const* stems, const u8* stemMap, u8 layout) {
    DrumSampler* s = drumSamplerOf(object);
    s->drumSynth->setElementOutputs(s->drumSynth->object, channel, stems, stemMap, layout);
    if (channel >= kSamplerChannels) return;
    s->stems[channel] = stemMap ? stems : nullptr;
    s->stemMaps[channel] = stemMap;
    s->stemLayout[channel] = layout;
}

// Voices are ended before the kits are released, because closing their streams goes through the
// kit. The object itself goes last, and with it the table callers hold.
void drumSamplerDestroy(void* object) {
    DrumSampler* s = drumSamplerOf(object);
    Allocator* alloc = s->alloc;
    s->drumSynth->destroy(s->drumSynth->object);
    for (DrumSamplerVoice& v : s->voices)
        if (v.active) endDrumVoice(&v);
    for (u32 c = 0; c < kSamplerChannels; ++c) {
        freeItems(alloc, s->layerTurns[c], s->layerTurnCount[c]);
        freeItems(alloc, s->articulationTurns[c], s->articulationTurnCount[c]);
        releaseKit(s->shared[c]);
    }
    freeBytes(alloc, s, sizeof(DrumSampler));
}

u32* zeroedTurns(Allocator* alloc, u32 count) {
    u32* turns = allocItems<u32>(alloc, count);
    VX_ASSERT(turns);
    std::memset(turns, 0, sizeof(u32) * count);
    return turns;
}

}  // namespace

// --- section: creation ---------------------------------------------------------------------------

Instrument* createSampler(Allocator* alloc, double rate, u32 block, const SampleKit* const* kits, u32 seed) {
    alloc = orDefault(alloc);
    prepareDrumElements();  // the note lanes are built here, never on the audio thread
    auto* s = static_cast<DrumSampler*>(allocBytes(alloc, sizeof(DrumSampler), alignof(DrumSampler)));
    VX_ASSERT(s);
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->alloc = alloc;
    s->rate = f32(rate);
    s->seed = seed ? seed : kDefaultDrumSeed;
    s->drumSynth = createDrumSynth(alloc, rate, block);
    for (u32 c = 0; c < kSamplerChannels; ++c) {
        const SampleKit* kit = kits ? kits[c] : nullptr;
        // A kit without layers counts as no kit, so the hit code never has to deal with an empty
        // layer list.
        if (kit && kit->layers.count == 0) kit = nullptr;
        s->kits[c] = kit;
        if (kit) {
            s->layerTurnCount[c] = kit->layers.count;
            // At least one entry, so a kit without articulations doesn't ask for an empty
            // allocation.
            s->articulationTurnCount[c] = kit->articulations.count ? kit->articulations.count : 1;
            s->layerTurns[c] = zeroedTurns(alloc, s->layerTurnCount[c]);
            s->articulationTurns[c] = zeroedTurns(alloc, s->articulationTurnCount[c]);
        }
        for (LaneState& lane : s->lanes[c]) {
            // Zeroed lanes would have no gain and a pitch of 0, so the default mix and its derived
            // values must be in place before the first hit.
            lane.mix = defaultDrumMix();
            computeLane(&lane);
        }
        s->gainLeft[c] = s->gainRight[c] = 1;
        s->level[c] = s->volume[c] = s->expression[c] = 1;
    }

    Instrument& t = s->table;
    t.object = s;
    t.setProgram = drumSamplerSetProgram;                // the kit is the program
    t.start = drumSamplerStart;                          // audio side: no allocation, no locks
    t.stop = drumSamplerStop;                            // hits ring out
    t.allNotesOff = drumSamplerAllNotesOff;              // audio side
    t.setElementMix = drumSamplerSetElementMix;          // audio side
    t.setChannelMix = drumSamplerSetChannelMix;          // audio side
    t.render = drumSamplerRender;                        // audio side
    t.destroy = drumSamplerDestroy;                      // control side, after retirement
    t.control = drumSamplerControl;                      // audio side
    t.channelPeak = drumSamplerChannelPeak;              // audio side
    t.elementPeak = drumSamplerElementPeak;              // audio side
    t.setTaps = drumSamplerSetTaps;                      // audio side
    t.setElementOutputs = drumSamplerSetElementOutputs;  // audio side
    // The table lies inside the sampler, so this pointer is valid until `destroy` is called and
    // must not be freed by itself.
    return &s->table;
}

// Holds the kits only after the sampler exists, so a failed creation leaves no hold behind. The
// holds land in `shared`, where destroy finds them.
Instrument* createSharedSampler(Allocator* alloc, double rate, u32 block, SharedKit* const* kits, u32 seed) {
    const SampleKit* plain[kSamplerChannels] = {};
    plainKitsOf(kits, kSamplerChannels, plain);
    Instrument* in = createSampler(alloc, rate, block, plain, seed);
    if (!in) return nullptr;
    holdKits(kits, kSamplerChannels, drumSamplerOf(in->object)->shared);
    return in;
}

// Copies a voice's state for inspection. A free slot also returns true, with `active` false and
// the values of its last hit; false means a null sampler or an index past the pool. The cast is
// unchecked, so the instrument must come from one of the creation functions above.
bool drumSamplerVoiceView(const Instrument* sampler, u32 index, DrumSamplerVoiceView* out) {
    if (!sampler || index >= kDrumSamplerVoices) return false;
    const DrumSamplerVoice& v = static_cast<const DrumSampler*>(sampler->object)->voices[index];
    *out = DrumSamplerVoiceView{v.active != 0, v.releasing != 0, v.channel, v.lane, v.element, v.chokeGroup,
                                v.variant, v.age, v.gain, v.time, v.releaseTime, f32(v.position)};
    return true;
}

}  // namespace vx
