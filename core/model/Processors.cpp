// The processor catalogue's data, then its lookups.
//
// Index: the lists of choice names come first, then one parameter table per type
// under a "// --- <type> <key>" marker in type order, then kProcessors and the
// functions. A parameter's place in its table is its slot in the node, which
// songs store, so the order of a table never changes.
#include "core/model/Processors.h"

#include <cstring>

namespace vx {
namespace {

// Every node has 80 slots; a type must fit its parameters into them.
template <u32 N>
constexpr u32 paramCountOf(const ProcessorParam (&)[N]) {
    // The check runs at compile time, when VX_PARAMS names a table in kProcessors. It keeps the
    // copy loop in initNode inside node->params. The source table comes closest to the limit: its
    // slots run from 0 to 76, so N is 77 and three more parameters would still fit.
    static_assert(N <= kNodeParamCount, "a processor has at most 80 parameters");
    // N is deduced from the array's type, so the count follows the table when a row is added at
    // its end. The parameter is a reference to an array because a plain pointer would have lost
    // the length.
    return N;
}

// Counts a list of choice names in the same way, from the array's type. Only the count is derived:
// the parameter's maximum is typed by hand in its row, so a name added to a list also needs a
// higher maximum there.
template <u32 N>
constexpr u32 choiceCountOf(const char* const (&)[N]) {
    // For kAmpMic this is 5, which goes with the range 0 to 4 in the amp table. A range that
    // starts at 0 ends at one less than the count.
    return N;
}

// Expands to two initialisers, the list and then its length, which fill the last two fields of a
// ProcessorParam row. The argument must be the array itself, since choiceCountOf can't take a
// pointer.
#define VX_CHOICES(names) names, choiceCountOf(names)
// Fills the same two fields for a parameter without named values: a null list with the length 0.
// Code that reads the names has to expect the null.
#define VX_NO_CHOICES nullptr, 0
// Expands to the count first and the table second, the reverse of VX_CHOICES, because
// ProcessorInfo has its fields in that order. The output processor has no parameters and writes 0
// and nullptr by hand, as C++ has no arrays of length zero to pass here.
#define VX_PARAMS(table) paramCountOf(table), table

// --- Choice names ----------------------------------------------------------------

constexpr const char* kAmpVoicing[] = {"Clean", "Crunch", "Chime", "High Gain"};
// Shared by the switches of several processors, so a change here shows in each of them. Off has to
// stay at 0 and On at 1: the defaults rely on it, such as 0 for the amp's boost and 1 for the
// reverb's dry.
constexpr const char* kOffOn[] = {"Off", "On"};
// The position of a name is the parameter's value, here 0 to 8. The default 3 counts from "No
// Cabinet" at 0 and so gives "4x12 Greenback". Inserting a name anywhere but at the end would
// shift the meaning of the values after it, in the defaults as well as in nodes already filled.
constexpr const char* kAmpCabinet[] = {
    "No Cabinet", "1x12 Open Back", "2x12 Blue", "4x12 Greenback", "4x12 V30",
    "Miked 4x12 Modern", "Miked 4x12 Greenback", "Miked 2x12 Blue", "Miked 1x12 Open Back"
};
// Values 0 and 1. A node cleared to zero and one filled with the default both mean "Humbucker".
constexpr const char* kAmpPickup[] = {"Humbucker", "Single Coil"};
// Five names for the values 0 to 4. The commas within "Dynamic, Large" and "Condenser, Vintage"
// belong to the names and don't separate entries.
constexpr const char* kAmpMic[] = {
    "Dynamic", "Dynamic, Large", "Broadcast", "Condenser", "Condenser, Vintage"
};
// Nine names for the values 0 to 8, with "Cap" as the default. The list is independent of kAmpMic:
// microphone and position sit in two slots of their own, 21 and 22.
constexpr const char* kAmpMicplace[] = {
    "Cap", "Edge", "Cone", "Cone Far", "1 ft Back", "2 ft Back", "4 ft Back", "Room",
    "Room, Small"
};
// The parameter with these names runs from 1 to 3, while the other named parameters start at 0.
// The value is therefore one more than the position: the default 1 belongs to "One Take" at
// position 0, and 3 to "Quad-Tracked" at position 2. Using the value directly as a position would
// read past the end at 3, so the minimum has to be taken off first.
constexpr const char* kSourceTakes[] = {"One Take", "Double-Tracked", "Quad-Tracked"};
// Values 0 to 2, with "Mix" as the default. The second oscillator's level also defaults to 0.
constexpr const char* kSourceOsc2mode[] = {"Mix", "Ring", "FM"};
// The three escaped bytes are the minus sign U+2212 in UTF-8. Each literal is split before its
// digit because a hex escape takes in as many hex digits as follow: "\x922" would be read as one
// escape instead of a byte and the character 2. The default is 1, so it is the second name, one
// octave down, and not the first.
constexpr const char* kSourceSuboctave[] = {"\xE2\x88\x92" "2", "\xE2\x88\x92" "1"};
// Values 0 and 1, with "Sine" as the default. The order differs from kLfoShapes, where "Square" is
// 3, so the two lists can't stand in for each other.
constexpr const char* kSourceSubshape[] = {"Sine", "Square"};
// The names are numbers but the value is still a position, one less than the name: the default 0
// is "1", and the maximum 6 is "7". Code that wants the number of voices must add 1.
constexpr const char* kSourceUnison[] = {"1", "2", "3", "4", "5", "6", "7"};
// The default 1 is "Low 24". The first four names of kAutoFilterType match these in name and
// order, so a value from 0 to 3 reads the same in both lists.
constexpr const char* kSourceFiltertype[] = {"Low 12", "Low 24", "Band", "High"};
// Used by both LFOs of the source with different defaults: 0, "Sine", for the first and 1,
// "Triangle", for the second. Reordering the names would change both.
constexpr const char* kLfoShapes[] = {"Sine", "Triangle", "Saw", "Square", "Random"};
// Values 0 to 2, with "Poly" as the default. The parameter's label is "Voices", as is that of the
// unison parameter, so only the keys "play" and "unison" tell the two apart.
constexpr const char* kSourcePlay[] = {"Poly", "Mono", "Legato"};
// Values 0 to 2, with "Analog" as the default. The choice doesn't change the table: parameters
// such as "chiparp" and "bellkind" keep their slots whichever engine is set.
constexpr const char* kSourceEngine[] = {"Analog", "Chip", "Bell"};
// "Off" must stay first, because the parameter's default is 0 and a new source thus starts without
// an arpeggio.
constexpr const char* kSourceArp[] = {"Off", "Up", "Down", "Up & Down", "Random", "As Played"};
// The default 3 counts 1/4, 1/8, 1/8T, 1/16 and so gives "1/16". The triplets stand beside their
// straight values here, unlike in kSyncDivisions, where "1/16" is 7. A value from one list means
// something else in the other.
constexpr const char* kSourceArprate[] = {"1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32"};
// The value is again one less than the number shown: 0 is "1" and 2 is "3".
constexpr const char* kSourceArpoctaves[] = {"1", "2", "3"};
constexpr const char* kSourceStems[] = {"Grouped", "Detailed"};
// The names belong to the "swinggrid" slot; the amount is in the "swing" slot before it, which
// starts at 50, its minimum.
constexpr const char* kSourceSwinggrid[] = {"Eighths", "Sixteenths"};
// "None" is at 0, the default, so a new source starts without a groove.
constexpr const char* kSourceGroove[] = {"None", "Laid Back", "Pushed", "Loose"};
constexpr const char* kSourceCourses[] = {"Single", "12-String"};
// Values 0 to 3, with "Tubular" as the default.
constexpr const char* kSourceBellkind[] = {"Tubular", "Church", "Celesta", "Music Box"};
constexpr const char* kWahMode[] = {"Pedal", "Auto"};
// Four tables share this list, those of the phaser, flanger, tremolo and auto filter, each with
// the range 0 to 9 and the default 0, "Off". The names don't run strictly from long to short: the
// triplets follow "1/16", at 8 and 9. A comparison of two values therefore doesn't tell which
// division is shorter, and a new name belongs at the end, with the maximum raised in the four
// tables.
constexpr const char* kSyncDivisions[] = {
    "Off", "4 Bars", "2 Bars", "1 Bar", "1/2", "1/4", "1/8", "1/16", "1/8T", "1/16T"
};
// The value is a position and not the number of stages: the default 1 gives "6", and the maximum 3
// gives "12". As the steps are uneven, the number can't be reached by adding a constant.
constexpr const char* kPhaserStages[] = {"4", "6", "8", "12"};
// Values 0 and 1. The processor keeps one set of parameters for both modes.
constexpr const char* kTremoloMode[] = {"Tremolo", "Auto-Pan"};
// Looks like kLfoShapes but has "Square" at 2 and "Ramp" at 3, where that list has "Saw" at 2 and
// "Square" at 3.
constexpr const char* kTremoloShape[] = {"Sine", "Triangle", "Square", "Ramp"};
// Adds "Notch" after the four names of kSourceFiltertype, which raises the maximum to 4. The
// default 1 is "Low 24", as in the source.
constexpr const char* kAutoFilterType[] = {"Low 12", "Low 24", "Band", "High", "Notch"};
// The saw takes two places here, up and down, which moves "Square" to 4 and "Random" to 5. In
// kLfoShapes they are 3 and 4, so a shape number can't be copied between the two parameters.
constexpr const char* kAutoFilterShape[] = {
    "Sine", "Triangle", "Saw Up", "Saw Down", "Square", "Random"
};
// Shared by the duck and the dynamic EQ with opposite defaults: 0, "Every Note", for the duck and
// 1, "Kicks Only", for the dynamic EQ. Swapping the names would turn both round.
constexpr const char* kKeyNotes[] = {"Every Note", "Kicks Only"};
// The default 0 is "Low Shelf".
constexpr const char* kDynEqShape[] = {"Low Shelf", "Bell"};
// The default 0 is "Auto", so a new node starts with neither "Full" nor "Lite" chosen.
constexpr const char* kCaptureQuality[] = {"Auto", "Full", "Lite"};

// --- 1 drive -----------------------------------------------------------------
constexpr ProcessorParam kDriveParams[] = {
    {"gain", "Drive", "", 0, 40, 14, VX_NO_CHOICES},  // 0
    {"highpass", "Low Cut", "Hz", 20, 1000, 100, VX_NO_CHOICES},  // 1
    {"lowpass", "High Cut", "Hz", 1000, 16000, 4300, VX_NO_CHOICES},  // 2
};

// --- 2 amp -------------------------------------------------------------------
constexpr ProcessorParam kAmpParams[] = {
    {"voicing", "Voicing", "", 0, 3, 1, VX_CHOICES(kAmpVoicing)},  // 0
    {"gain", "Gain", "", 0, 10, 5, VX_NO_CHOICES},  // 1
    {"bass", "Bass", "", 0, 10, 5, VX_NO_CHOICES},  // 2
    {"middle", "Middle", "", 0, 10, 6, VX_NO_CHOICES},  // 3
    {"treble", "Treble", "", 0, 10, 6, VX_NO_CHOICES},  // 4
    {"presence", "Presence", "", 0, 10, 5, VX_NO_CHOICES},  // 5
    {"master", "Master", "", 0, 10, 6, VX_NO_CHOICES},  // 6
    {"boost", "Boost", "", 0, 1, 0, VX_CHOICES(kOffOn)},  // 7
    {"gate", "Gate", "dB", -100, -20, -100, VX_NO_CHOICES},  // 8
    {"cabinet", "Cabinet", "", 0, 8, 3, VX_CHOICES(kAmpCabinet)},  // 9
    {"level", "Level", "dB", -24, 12, 0, VX_NO_CHOICES},  // 10
    {"pickup", "Pickup", "", 0, 1, 0, VX_CHOICES(kAmpPickup)},  // 11
    {"lowcut", "Low Cut", "Hz", 20, 300, 20, VX_NO_CHOICES},  // 12
    {"highcut", "High Cut", "Hz", 2000, 20000, 20000, VX_NO_CHOICES},  // 13
    {"tight", "Tight", "", 0, 10, 10, VX_NO_CHOICES},  // 14
    {"depth", "Depth", "", 0, 10, 4, VX_NO_CHOICES},  // 15
    {"gaterelease", "Release", "ms", 2, 200, 40, VX_NO_CHOICES},  // 16
    {"gatehold", "Hold", "ms", 0, 200, 30, VX_NO_CHOICES},  // 17
    {"gatehysteresis", "Hysteresis", "dB", 0, 20, 0, VX_NO_CHOICES},  // 18
    {"gatelookahead", "Lookahead", "ms", 0, 5, 0, VX_NO_CHOICES},  // 19
    {"ribbon", "Ribbon Mic", "%", 0, 100, 0, VX_NO_CHOICES},  // 20
    {"mic", "Mic", "", 0, 4, 0, VX_CHOICES(kAmpMic)},  // 21
    {"micplace", "Position", "", 0, 8, 0, VX_CHOICES(kAmpMicplace)},  // 22
};

// --- 3 reverb ----------------------------------------------------------------
constexpr ProcessorParam kReverbParams[] = {
    {"mix", "Mix", "%", 0, 100, 12, VX_NO_CHOICES},  // 0
    {"decay", "Decay", "s", 0.2f, 8, 1.2f, VX_NO_CHOICES},  // 1
    {"damping", "Damping", "", 0, 10, 5, VX_NO_CHOICES},  // 2
    {"predelay", "Predelay", "ms", 0, 100, 15, VX_NO_CHOICES},  // 3
    {"lowcut", "Low Cut", "Hz", 20, 1000, 200, VX_NO_CHOICES},  // 4
    {"dry", "Dry", "", 0, 1, 1, VX_CHOICES(kOffOn)},  // 5
};

// --- 4 compressor ------------------------------------------------------------
constexpr ProcessorParam kCompressorParams[] = {
    {"threshold", "Threshold", "dB", -40, 0, -14, VX_NO_CHOICES},  // 0
    {"ratio", "Ratio", ":1", 1, 10, 2, VX_NO_CHOICES},  // 1
    {"attack", "Attack", "ms", 0.1f, 50, 10, VX_NO_CHOICES},  // 2
    {"release", "Release", "ms", 20, 1000, 150, VX_NO_CHOICES},  // 3
    {"makeup", "Makeup", "dB", 0, 12, 2, VX_NO_CHOICES},  // 4
    {"ceiling", "Ceiling", "dB", -6, 0, -0.5f, VX_NO_CHOICES},  // 5
    {"truepeak", "True Peak", "", 0, 1, 0, VX_CHOICES(kOffOn)},  // 6
};

// --- 5 source ----------------------------------------------------------------
constexpr ProcessorParam kSourceParams[] = {
    {"takes", "Takes", "", 1, 3, 1, VX_CHOICES(kSourceTakes)},  // 0
    {"width", "Width", "%", 0, 100, 100, VX_NO_CHOICES},  // 1
    {"attack", "Attack", "%", 0, 100, 12, VX_NO_CHOICES},  // 2
    {"osc1shape", "Shape", "", 0, 3, 2, VX_NO_CHOICES},  // 3
    {"osc1pw", "Pulse Width", "%", 5, 95, 50, VX_NO_CHOICES},  // 4
    {"osc1level", "Level", "%", 0, 100, 80, VX_NO_CHOICES},  // 5
    {"osc1tune", "Tune", "st", -24, 24, 0, VX_NO_CHOICES},  // 6
    {"osc1fine", "Fine", "ct", -100, 100, 0, VX_NO_CHOICES},  // 7
    {"osc2shape", "Shape", "", 0, 3, 2, VX_NO_CHOICES},  // 8
    {"osc2pw", "Pulse Width", "%", 5, 95, 50, VX_NO_CHOICES},  // 9
    {"osc2level", "Level", "%", 0, 100, 0, VX_NO_CHOICES},  // 10
    {"osc2tune", "Tune", "st", -24, 24, 0, VX_NO_CHOICES},  // 11
    {"osc2fine", "Fine", "ct", -100, 100, 7, VX_NO_CHOICES},  // 12
    {"osc2mode", "Mode", "", 0, 2, 0, VX_CHOICES(kSourceOsc2mode)},  // 13
    {"fm", "FM", "%", 0, 100, 0, VX_NO_CHOICES},  // 14
    {"fmenv", "FM Envelope", "%", 0, 100, 0, VX_NO_CHOICES},  // 15
    {"sub", "Sub", "%", 0, 100, 0, VX_NO_CHOICES},  // 16
    {"suboctave", "Octave", "", 0, 1, 1, VX_CHOICES(kSourceSuboctave)},  // 17
    {"subshape", "Shape", "", 0, 1, 0, VX_CHOICES(kSourceSubshape)},  // 18
    {"noise", "Noise", "%", 0, 100, 0, VX_NO_CHOICES},  // 19
    {"noisecolor", "Colour", "Hz", 200, 16000, 8000, VX_NO_CHOICES},  // 20
    {"unison", "Voices", "", 0, 6, 0, VX_CHOICES(kSourceUnison)},  // 21
    {"detune", "Detune", "ct", 0, 50, 12, VX_NO_CHOICES},  // 22
    {"spread", "Spread", "%", 0, 100, 60, VX_NO_CHOICES},  // 23
    {"filtertype", "Filter", "", 0, 3, 1, VX_CHOICES(kSourceFiltertype)},  // 24
    {"cutoff", "Cutoff", "Hz", 30, 18000, 3500, VX_NO_CHOICES},  // 25
    {"resonance", "Resonance", "%", 0, 100, 20, VX_NO_CHOICES},  // 26
    {"drive", "Drive", "%", 0, 100, 0, VX_NO_CHOICES},  // 27
    {"keytrack", "Key Track", "%", 0, 100, 50, VX_NO_CHOICES},  // 28
    {"filterenv", "Envelope", "%", -100, 100, 30, VX_NO_CHOICES},  // 29
    {"fattack", "Attack", "ms", 0.5f, 8000, 3, VX_NO_CHOICES},  // 30
    {"fdecay", "Decay", "ms", 1, 8000, 300, VX_NO_CHOICES},  // 31
    {"fsustain", "Sustain", "%", 0, 100, 30, VX_NO_CHOICES},  // 32
    {"frelease", "Release", "ms", 1, 8000, 300, VX_NO_CHOICES},  // 33
    {"aattack", "Attack", "ms", 0.5f, 8000, 2, VX_NO_CHOICES},  // 34
    {"adecay", "Decay", "ms", 1, 8000, 200, VX_NO_CHOICES},  // 35
    {"asustain", "Sustain", "%", 0, 100, 80, VX_NO_CHOICES},  // 36
    {"arelease", "Release", "ms", 1, 8000, 250, VX_NO_CHOICES},  // 37
    {"mattack", "Attack", "ms", 0.5f, 8000, 1, VX_NO_CHOICES},  // 38
    {"mdecay", "Decay", "ms", 1, 8000, 200, VX_NO_CHOICES},  // 39
    {"modpitch", "Pitch", "st", -24, 24, 0, VX_NO_CHOICES},  // 40
    {"lfo1shape", "Shape", "", 0, 4, 0, VX_CHOICES(kLfoShapes)},  // 41
    {"lfo1rate", "Rate", "Hz", 0.05f, 20, 5, VX_NO_CHOICES},  // 42
    {"lfo1pitch", "Vibrato", "ct", 0, 100, 0, VX_NO_CHOICES},  // 43
    {"lfo1cutoff", "Wah", "%", 0, 100, 0, VX_NO_CHOICES},  // 44
    {"lfo2shape", "Shape", "", 0, 4, 1, VX_CHOICES(kLfoShapes)},  // 45
    {"lfo2rate", "Rate", "Hz", 0.05f, 20, 0.3f, VX_NO_CHOICES},  // 46
    {"lfo2morph", "Morph", "%", 0, 100, 0, VX_NO_CHOICES},  // 47
    {"lfo2amp", "Tremolo", "%", 0, 100, 0, VX_NO_CHOICES},  // 48
    {"play", "Voices", "", 0, 2, 0, VX_CHOICES(kSourcePlay)},  // 49
    {"glide", "Glide", "ms", 0, 2000, 0, VX_NO_CHOICES},  // 50
    {"velocity", "Velocity", "%", 0, 100, 60, VX_NO_CHOICES},  // 51
    {"level", "Level", "dB", -24, 12, 0, VX_NO_CHOICES},  // 52
    {"engine", "Engine", "", 0, 2, 0, VX_CHOICES(kSourceEngine)},  // 53
    {"chiparp", "Chip Arp", "Hz", 0, 60, 0, VX_NO_CHOICES},  // 54
    {"arp", "Arpeggiator", "", 0, 5, 0, VX_CHOICES(kSourceArp)},  // 55
    {"arprate", "Rate", "", 0, 5, 3, VX_CHOICES(kSourceArprate)},  // 56
    {"arpoctaves", "Octaves", "", 0, 2, 0, VX_CHOICES(kSourceArpoctaves)},  // 57
    {"arpgate", "Gate", "%", 10, 100, 60, VX_NO_CHOICES},  // 58
    {"fretmute", "Fret Mute", "%", 0, 100, 0, VX_NO_CHOICES},  // 59
    {"taketiming", "Take Timing", "ms", 0, 20, 9, VX_NO_CHOICES},  // 60
    {"takedetune", "Take Detune", "ct", 0, 20, 6, VX_NO_CHOICES},  // 61
    {"stems", "Stems", "", 0, 1, 0, VX_CHOICES(kSourceStems)},  // 62
    {"kit", "Kit", "", 0, kMaxParamId, 0, VX_NO_CHOICES},  // 63
    {"fretnoise", "Fret Noise", "%", 0, 100, 0, VX_NO_CHOICES},  // 64
    {"humanize", "Humanize", "%", 0, 100, 0, VX_NO_CHOICES},  // 65
    {"swing", "Swing", "%", 50, 75, 50, VX_NO_CHOICES},  // 66
    {"swinggrid", "Swing On", "", 0, 1, 0, VX_CHOICES(kSourceSwinggrid)},  // 67
    {"groove", "Groove", "", 0, 3, 0, VX_CHOICES(kSourceGroove)},  // 68
    {"sampleattack", "Attack", "ms", 0, 2000, 0, VX_NO_CHOICES},  // 69
    {"samplerelease", "Release", "%", 10, 400, 100, VX_NO_CHOICES},  // 70
    {"samplevelocity", "Velocity", "%", 0, 200, 100, VX_NO_CHOICES},  // 71
    {"sampletone", "Tone", "%", 0, 100, 100, VX_NO_CHOICES},  // 72
    {"courses", "Courses", "", 0, 1, 0, VX_CHOICES(kSourceCourses)},  // 73
    {"bellkind", "Bell", "", 0, 3, 0, VX_CHOICES(kSourceBellkind)},  // 74
    {"bellring", "Ring", "%", 25, 400, 100, VX_NO_CHOICES},  // 75
    {"bellhardness", "Mallet", "%", 0, 100, 50, VX_NO_CHOICES},  // 76
};

// --- 7 mix -------------------------------------------------------------------
constexpr ProcessorParam kMixParams[] = {
    {"gain1", "Input 1", "dB", -60, 12, 0, VX_NO_CHOICES},  // 0
    {"gain2", "Input 2", "dB", -60, 12, 0, VX_NO_CHOICES},  // 1
    {"gain3", "Input 3", "dB", -60, 12, 0, VX_NO_CHOICES},  // 2
    {"gain4", "Input 4", "dB", -60, 12, 0, VX_NO_CHOICES},  // 3
    {"gain5", "Input 5", "dB", -60, 12, 0, VX_NO_CHOICES},  // 4
    {"gain6", "Input 6", "dB", -60, 12, 0, VX_NO_CHOICES},  // 5
    {"gain7", "Input 7", "dB", -60, 12, 0, VX_NO_CHOICES},  // 6
    {"gain8", "Input 8", "dB", -60, 12, 0, VX_NO_CHOICES},  // 7
    {"gain9", "Input 9", "dB", -60, 12, 0, VX_NO_CHOICES},  // 8
    {"gain10", "Input 10", "dB", -60, 12, 0, VX_NO_CHOICES},  // 9
    {"gain11", "Input 11", "dB", -60, 12, 0, VX_NO_CHOICES},  // 10
    {"gain12", "Input 12", "dB", -60, 12, 0, VX_NO_CHOICES},  // 11
    {"gain13", "Input 13", "dB", -60, 12, 0, VX_NO_CHOICES},  // 12
    {"gain14", "Input 14", "dB", -60, 12, 0, VX_NO_CHOICES},  // 13
    {"gain15", "Input 15", "dB", -60, 12, 0, VX_NO_CHOICES},  // 14
    {"gain16", "Input 16", "dB", -60, 12, 0, VX_NO_CHOICES},  // 15
};

// --- 8 delay -----------------------------------------------------------------
constexpr ProcessorParam kDelayParams[] = {
    {"time", "Time", "ms", 20, 2000, 375, VX_NO_CHOICES},  // 0
    {"feedback", "Feedback", "%", 0, 95, 32, VX_NO_CHOICES},  // 1
    {"mix", "Mix", "%", 0, 100, 22, VX_NO_CHOICES},  // 2
    {"tone", "Tone", "Hz", 1000, 16000, 4500, VX_NO_CHOICES},  // 3
    {"lowcut", "Low Cut", "Hz", 20, 1000, 180, VX_NO_CHOICES},  // 4
    {"pingpong", "Ping-Pong", "", 0, 1, 1, VX_CHOICES(kOffOn)},  // 5
    {"dry", "Dry", "", 0, 1, 1, VX_CHOICES(kOffOn)},  // 6
};

// --- 9 chorus ----------------------------------------------------------------
constexpr ProcessorParam kChorusParams[] = {
    {"rate", "Rate", "Hz", 0.05f, 5, 0.6f, VX_NO_CHOICES},  // 0
    {"depth", "Depth", "ms", 0.5f, 10, 3, VX_NO_CHOICES},  // 1
    {"mix", "Mix", "%", 0, 100, 40, VX_NO_CHOICES},  // 2
    {"dry", "Dry", "", 0, 1, 1, VX_CHOICES(kOffOn)},  // 3
};

// --- 10 wah -------------------------------------------------------------------
constexpr ProcessorParam kWahParams[] = {
    {"pedal", "Pedal", "%", 0, 100, 50, VX_NO_CHOICES},  // 0
    {"mode", "Mode", "", 0, 1, 0, VX_CHOICES(kWahMode)},  // 1
    {"sensitivity", "Sensitivity", "%", 0, 100, 60, VX_NO_CHOICES},  // 2
    {"resonance", "Resonance", "", 1, 12, 5, VX_NO_CHOICES},  // 3
    {"low", "Heel", "Hz", 200, 800, 380, VX_NO_CHOICES},  // 4
    {"high", "Toe", "Hz", 1000, 5000, 2300, VX_NO_CHOICES},  // 5
};

// --- 11 eq --------------------------------------------------------------------
constexpr ProcessorParam kEqParams[] = {
    {"lowcut", "Low Cut", "Hz", 20, 500, 20, VX_NO_CHOICES},  // 0
    {"lowfreq", "Low", "Hz", 40, 500, 120, VX_NO_CHOICES},  // 1
    {"lowgain", "Low Gain", "dB", -15, 15, 0, VX_NO_CHOICES},  // 2
    {"mid1freq", "Mid 1", "Hz", 100, 8000, 500, VX_NO_CHOICES},  // 3
    {"mid1gain", "Mid 1 Gain", "dB", -15, 15, 0, VX_NO_CHOICES},  // 4
    {"mid1q", "Mid 1 Q", "", 0.3f, 8, 1, VX_NO_CHOICES},  // 5
    {"mid2freq", "Mid 2", "Hz", 200, 12000, 2500, VX_NO_CHOICES},  // 6
    {"mid2gain", "Mid 2 Gain", "dB", -15, 15, 0, VX_NO_CHOICES},  // 7
    {"mid2q", "Mid 2 Q", "", 0.3f, 8, 1, VX_NO_CHOICES},  // 8
    {"highfreq", "High", "Hz", 1000, 16000, 8000, VX_NO_CHOICES},  // 9
    {"highgain", "High Gain", "dB", -15, 15, 0, VX_NO_CHOICES},  // 10
    {"highcut", "High Cut", "Hz", 1000, 20000, 20000, VX_NO_CHOICES},  // 11
};

// --- 12 phaser ----------------------------------------------------------------
constexpr ProcessorParam kPhaserParams[] = {
    {"rate", "Rate", "Hz", 0.02f, 10, 0.4f, VX_NO_CHOICES},  // 0
    {"sync", "Sync", "", 0, 9, 0, VX_CHOICES(kSyncDivisions)},  // 1
    {"depth", "Depth", "%", 0, 100, 70, VX_NO_CHOICES},  // 2
    {"center", "Centre", "Hz", 100, 5000, 800, VX_NO_CHOICES},  // 3
    {"feedback", "Feedback", "%", 0, 100, 45, VX_NO_CHOICES},  // 4
    {"stages", "Stages", "", 0, 3, 1, VX_CHOICES(kPhaserStages)},  // 5
    {"stereo", "Stereo", "%", 0, 100, 50, VX_NO_CHOICES},  // 6
    {"mix", "Mix", "%", 0, 100, 50, VX_NO_CHOICES},  // 7
};

// --- 13 flanger ---------------------------------------------------------------
constexpr ProcessorParam kFlangerParams[] = {
    {"rate", "Rate", "Hz", 0.02f, 10, 0.25f, VX_NO_CHOICES},  // 0
    {"sync", "Sync", "", 0, 9, 0, VX_CHOICES(kSyncDivisions)},  // 1
    {"depth", "Depth", "%", 0, 100, 70, VX_NO_CHOICES},  // 2
    {"delay", "Delay", "ms", 0.3f, 10, 2.5f, VX_NO_CHOICES},  // 3
    {"feedback", "Feedback", "%", -95, 95, 55, VX_NO_CHOICES},  // 4
    {"stereo", "Stereo", "%", 0, 100, 50, VX_NO_CHOICES},  // 5
    {"mix", "Mix", "%", 0, 100, 50, VX_NO_CHOICES},  // 6
};

// --- 14 crusher ---------------------------------------------------------------
constexpr ProcessorParam kCrusherParams[] = {
    {"bits", "Bits", "", 1, 16, 8, VX_NO_CHOICES},  // 0
    {"rate", "Rate", "Hz", 500, 48000, 11025, VX_NO_CHOICES},  // 1
    {"drive", "Drive", "dB", 0, 24, 0, VX_NO_CHOICES},  // 2
    {"mix", "Mix", "%", 0, 100, 100, VX_NO_CHOICES},  // 3
};

// --- 15 tremolo ---------------------------------------------------------------
constexpr ProcessorParam kTremoloParams[] = {
    {"mode", "Mode", "", 0, 1, 0, VX_CHOICES(kTremoloMode)},  // 0
    {"rate", "Rate", "Hz", 0.1f, 20, 5, VX_NO_CHOICES},  // 1
    {"sync", "Sync", "", 0, 9, 0, VX_CHOICES(kSyncDivisions)},  // 2
    {"depth", "Depth", "%", 0, 100, 50, VX_NO_CHOICES},  // 3
    {"shape", "Shape", "", 0, 3, 0, VX_CHOICES(kTremoloShape)},  // 4
};

// --- 16 autofilter ------------------------------------------------------------
constexpr ProcessorParam kAutoFilterParams[] = {
    {"type", "Filter", "", 0, 4, 1, VX_CHOICES(kAutoFilterType)},  // 0
    {"cutoff", "Cutoff", "Hz", 30, 18000, 1200, VX_NO_CHOICES},  // 1
    {"resonance", "Resonance", "%", 0, 100, 35, VX_NO_CHOICES},  // 2
    {"drive", "Drive", "%", 0, 100, 0, VX_NO_CHOICES},  // 3
    {"depth", "Depth", "oct", 0, 6, 2, VX_NO_CHOICES},  // 4
    {"rate", "Rate", "Hz", 0.02f, 20, 0.5f, VX_NO_CHOICES},  // 5
    {"sync", "Sync", "", 0, 9, 0, VX_CHOICES(kSyncDivisions)},  // 6
    {"shape", "Shape", "", 0, 5, 0, VX_CHOICES(kAutoFilterShape)},  // 7
    {"envelope", "Envelope", "%", -100, 100, 0, VX_NO_CHOICES},  // 8
};

// --- 17 widener ---------------------------------------------------------------
constexpr ProcessorParam kWidenerParams[] = {
    {"width", "Width", "%", 0, 200, 140, VX_NO_CHOICES},  // 0
    {"bassmono", "Bass Mono", "Hz", 20, 500, 150, VX_NO_CHOICES},  // 1
    {"haas", "Haas", "ms", 0, 30, 0, VX_NO_CHOICES},  // 2
};

// --- 18 hall ------------------------------------------------------------------
constexpr ProcessorParam kHallParams[] = {
    {"decay", "Decay", "s", 0.5f, 60, 6, VX_NO_CHOICES},  // 0
    {"size", "Size", "%", 0, 100, 70, VX_NO_CHOICES},  // 1
    {"predelay", "Predelay", "ms", 0, 250, 30, VX_NO_CHOICES},  // 2
    {"damping", "Damping", "Hz", 1000, 16000, 6000, VX_NO_CHOICES},  // 3
    {"modulation", "Modulation", "%", 0, 100, 35, VX_NO_CHOICES},  // 4
    {"shimmer", "Shimmer", "%", 0, 100, 0, VX_NO_CHOICES},  // 5
    {"mix", "Mix", "%", 0, 100, 35, VX_NO_CHOICES},  // 6
    {"dry", "Dry", "", 0, 1, 1, VX_CHOICES(kOffOn)},  // 7
};

// --- 19 duck ------------------------------------------------------------------
constexpr ProcessorParam kDuckParams[] = {
    {"key", "Key", "", 0, kMaxParamId, 0, VX_NO_CHOICES},  // 0
    {"notes", "Notes", "", 0, 1, 0, VX_CHOICES(kKeyNotes)},  // 1
    {"depth", "Depth", "%", 0, 100, 70, VX_NO_CHOICES},  // 2
    {"attack", "Attack", "ms", 0.1f, 50, 3, VX_NO_CHOICES},  // 3
    {"hold", "Hold", "ms", 0, 500, 20, VX_NO_CHOICES},  // 4
    {"release", "Release", "ms", 10, 1500, 220, VX_NO_CHOICES},  // 5
};

// --- 20 dyneq -----------------------------------------------------------------
constexpr ProcessorParam kDynEqParams[] = {
    {"key", "Key", "", 0, kMaxParamId, 0, VX_NO_CHOICES},  // 0
    {"notes", "Notes", "", 0, 1, 1, VX_CHOICES(kKeyNotes)},  // 1
    {"shape", "Shape", "", 0, 1, 0, VX_CHOICES(kDynEqShape)},  // 2
    {"freq", "Frequency", "Hz", 30, 8000, 160, VX_NO_CHOICES},  // 3
    {"q", "Q", "", 0.3f, 8, 1, VX_NO_CHOICES},  // 4
    {"threshold", "Threshold", "dB", -60, 0, -30, VX_NO_CHOICES},  // 5
    {"range", "Range", "dB", 0, 24, 6, VX_NO_CHOICES},  // 6
    {"attack", "Attack", "ms", 0.5f, 50, 3, VX_NO_CHOICES},  // 7
    {"release", "Release", "ms", 10, 1000, 140, VX_NO_CHOICES},  // 8
};

// --- 21 impulse ---------------------------------------------------------------
constexpr ProcessorParam kImpulseParams[] = {
    {"impulse", "Impulse", "", 0, kMaxParamId, 0, VX_NO_CHOICES},  // 0
    {"level", "Level", "dB", -24, 12, 0, VX_NO_CHOICES},  // 1
    {"lowcut", "Low Cut", "Hz", 20, 300, 20, VX_NO_CHOICES},  // 2
    {"highcut", "High Cut", "Hz", 2000, 20000, 20000, VX_NO_CHOICES},  // 3
    {"mix", "Mix", "%", 0, 100, 100, VX_NO_CHOICES},  // 4
};

// --- 22 plugin ----------------------------------------------------------------
constexpr ProcessorParam kPluginParams[] = {
    {"instance", "Plugin", "", 0, 65535, 0, VX_NO_CHOICES},  // 0
    {"instanceHigh", "Plugin", "", 0, 65535, 0, VX_NO_CHOICES},  // 1
    {"trim", "Trim", "dB", -24, 24, 0, VX_NO_CHOICES},  // 2
    {"mix", "Mix", "%", 0, 100, 100, VX_NO_CHOICES},  // 3
};

// --- 23 capture ---------------------------------------------------------------
constexpr ProcessorParam kCaptureParams[] = {
    {"capture", "Capture", "", 0, kMaxParamId, 0, VX_NO_CHOICES},  // 0
    {"input", "Input", "dB", -24, 24, 0, VX_NO_CHOICES},  // 1
    {"output", "Output", "dB", -24, 24, 0, VX_NO_CHOICES},  // 2
    {"calibrate", "Calibrate", "", 0, 1, 1, VX_CHOICES(kOffOn)},  // 3
    {"quality", "Quality", "", 0, 2, 0, VX_CHOICES(kCaptureQuality)},  // 4
};

// --- 24 tape ------------------------------------------------------------------
constexpr ProcessorParam kTapeParams[] = {
    {"drive", "Drive", "dB", 0, 24, 6, VX_NO_CHOICES},  // 0
    {"wow", "Wow", "%", 0, 100, 20, VX_NO_CHOICES},  // 1
    {"flutter", "Flutter", "%", 0, 100, 15, VX_NO_CHOICES},  // 2
    {"tone", "Tone", "Hz", 2000, 20000, 12000, VX_NO_CHOICES},  // 3
    {"lows", "Clean Lows", "Hz", 20, 250, 20, VX_NO_CHOICES},  // 4
    {"mix", "Mix", "%", 0, 100, 100, VX_NO_CHOICES},  // 5
};

// --- 25 vinyl -----------------------------------------------------------------
constexpr ProcessorParam kVinylParams[] = {
    {"crackle", "Crackle", "%", 0, 100, 35, VX_NO_CHOICES},  // 0
    {"hiss", "Hiss", "%", 0, 100, 25, VX_NO_CHOICES},  // 1
    {"wow", "Wow", "%", 0, 100, 15, VX_NO_CHOICES},  // 2
    {"tone", "Tone", "Hz", 2000, 20000, 10000, VX_NO_CHOICES},  // 3
};

// --- 26 clipper ---------------------------------------------------------------
constexpr ProcessorParam kClipperParams[] = {
    {"drive", "Drive", "dB", 0, 24, 0, VX_NO_CHOICES},  // 0
    {"ceiling", "Ceiling", "dB", -18, 0, -1, VX_NO_CHOICES},  // 1
    {"knee", "Knee", "%", 0, 100, 0, VX_NO_CHOICES},  // 2
};

}  // namespace

// --- The catalogue ---------------------------------------------------------------
// Columns: key, label, parameters, input ports, output ports, fixed, stereo.

const ProcessorInfo kProcessors[kProcessorCount + 1] = {
    {nullptr, nullptr, 0, nullptr, 0, 0, 0, 0},
    {"drive", "Drive", VX_PARAMS(kDriveParams), 1, 1, 0, 0},  // 1
    {"amp", "Amp", VX_PARAMS(kAmpParams), 1, 1, 0, 0},  // 2
    {"reverb", "Room", VX_PARAMS(kReverbParams), 1, 1, 0, 1},  // 3
    {"compressor", "Bus Compressor", VX_PARAMS(kCompressorParams), 1, 1, 0, 0},  // 4
    {"source", "Source", VX_PARAMS(kSourceParams), 0, 16, 1, 0},  // 5
    {"output", "Output", 0, nullptr, 1, 0, 1, 0},  // 6
    {"mix", "Mix", VX_PARAMS(kMixParams), 16, 1, 0, 0},  // 7
    {"delay", "Delay", VX_PARAMS(kDelayParams), 1, 1, 0, 1},  // 8
    {"chorus", "Chorus", VX_PARAMS(kChorusParams), 1, 1, 0, 1},  // 9
    {"wah", "Wah", VX_PARAMS(kWahParams), 1, 1, 0, 0},  // 10
    {"eq", "EQ", VX_PARAMS(kEqParams), 1, 1, 0, 0},  // 11
    {"phaser", "Phaser", VX_PARAMS(kPhaserParams), 1, 1, 0, 1},  // 12
    {"flanger", "Flanger", VX_PARAMS(kFlangerParams), 1, 1, 0, 1},  // 13
    {"crusher", "Bitcrusher", VX_PARAMS(kCrusherParams), 1, 1, 0, 0},  // 14
    {"tremolo", "Tremolo", VX_PARAMS(kTremoloParams), 1, 1, 0, 1},  // 15
    {"autofilter", "Auto Filter", VX_PARAMS(kAutoFilterParams), 1, 1, 0, 0},  // 16
    {"widener", "Widener", VX_PARAMS(kWidenerParams), 1, 1, 0, 1},  // 17
    {"hall", "Hall", VX_PARAMS(kHallParams), 1, 1, 0, 1},  // 18
    {"duck", "Duck", VX_PARAMS(kDuckParams), 1, 1, 0, 0},  // 19
    {"dyneq", "Dynamic EQ", VX_PARAMS(kDynEqParams), 1, 1, 0, 0},  // 20
    {"impulse", "Impulse Response", VX_PARAMS(kImpulseParams), 1, 1, 0, 0},  // 21
    {"plugin", "Plugin", VX_PARAMS(kPluginParams), 1, 1, 0, 0},  // 22
    {"capture", "Capture", VX_PARAMS(kCaptureParams), 1, 1, 0, 0},  // 23
    {"tape", "Tape", VX_PARAMS(kTapeParams), 1, 1, 0, 0},  // 24
    {"vinyl", "Vinyl", VX_PARAMS(kVinylParams), 1, 1, 0, 0},  // 25
    {"clipper", "Clipper", VX_PARAMS(kClipperParams), 1, 1, 0, 0},  // 26
};

#undef VX_CHOICES
#undef VX_NO_CHOICES
#undef VX_PARAMS

// The bounds check the other lookups build on. The pointer leads into the constant table, so it
// stays valid for the whole run and the caller must not free it.
const ProcessorInfo* processorInfo(u32 type) {
    // Type 0 is refused although the array has a row for it: that row has a null key, and callers
    // can rely on a non-null result having a real one. The array has kProcessorCount + 1 rows, so
    // kProcessorCount itself is still a valid index.
    if (type < 1 || type > kProcessorCount) return nullptr;
    // The type is used as the index without taking off 1, because the empty row 0 moves each
    // processor to its own number: type 2 gives the "amp" row.
    return &kProcessors[type];
}

// The reverse of processorInfo: goes through the rows until the key is equal, byte for byte, so
// "Amp" isn't found while "amp" gives 2. It compares keys and not labels, which differ for some
// rows: type 3 has the key "reverb" and the label "Room".
u32 processorTypeOf(const char* key) {
    // strcmp must not be given a null pointer. Null ends in the same answer as an unknown key.
    if (!key) return 0;
    // Starts at 1 because the key of row 0 is null and would go straight into strcmp.
    for (u32 type = 1; type <= kProcessorCount; type++)
        if (std::strcmp(kProcessors[type].key, key) == 0) return type;
    // 0 can mean "not found" because no processor has that number, and processorInfo answers it
    // with null, so the result can be passed on unchecked.
    return 0;
}

// Finds the slot of a parameter by its key. The same key can have another slot in another type:
// "gain" is 0 in the drive and 1 in the amp, so a result holds only for the type it was asked for.
// Labels wouldn't do for the search, as the source table has several parameters labelled "Attack".
i32 processorParamIndex(u32 type, const char* key) {
    const ProcessorInfo* info = processorInfo(type);
    // An unknown type and a null key give the same -1 as a key that isn't in the table. The caller
    // can't tell these cases apart.
    if (!info || !key) return -1;
    // For the output processor paramCount is 0 and params is null. The loop then doesn't run, and
    // the null table isn't read.
    for (u32 i = 0; i < info->paramCount; i++)
        if (std::strcmp(info->params[i].key, key) == 0) return i32(i);
    // The result is signed for this value: 0 is a real slot, the first one, and can't stand for
    // "not found" as it does in processorTypeOf.
    return -1;
}

// Gives the row that describes a slot, with its range, default and names. The index is the slot
// that processorParamIndex returns.
const ProcessorParam* processorParam(u32 type, u32 index) {
    const ProcessorInfo* info = processorInfo(type);
    // The index is unsigned, so a -1 from processorParamIndex arrives here as 4294967295 and is
    // refused like any other slot past the end. For the output processor even index 0 is refused,
    // which keeps the null table out of the next line.
    if (!info || index >= info->paramCount) return nullptr;
    // Points into the constant table, so the row is shared by the nodes of that type and holds the
    // default, not a node's current value.
    return &info->params[index];
}

// Makes a fresh node of the given type with the defaults from the catalogue. What the node held
// before is lost, so anything to be kept has to be set after this call. The node must not be null.
void initNode(PatchNode* node, u8 type) {
    // Clears the whole node first, so the slots beyond the type's parameters hold 0 and not
    // leftovers. A drive node fills slots 0 to 2 and keeps 3 to 79 at zero. The type and the
    // defaults must come after this line, or it would wipe them.
    std::memset(node, 0, sizeof(PatchNode));
    // Stored before the lookup, so the node keeps the number even when the catalogue doesn't know
    // it.
    node->type = type;
    const ProcessorInfo* info = processorInfo(type);
    // An unknown type leaves a cleared node with only its type set. The function reports nothing,
    // so a caller that needs to know must ask processorInfo itself.
    if (!info) return;
    // The row's place in the table is the slot, so one index serves both sides. For a compressor,
    // params[0] becomes -14 and params[1] becomes 2. The bound holds because paramCountOf refuses
    // a table longer than the node's slots.
    for (u32 i = 0; i < info->paramCount; i++) node->params[i] = info->params[i].defaultValue;
}

}  // namespace vx
