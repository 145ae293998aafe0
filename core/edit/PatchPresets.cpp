/*
 * Serves one numbered list of patch presets, the built-in ones first and the user's after them,
 * and puts a chosen one onto a channel. A built-in is a compact table row that is turned into
 * patch JSON on first request and kept in a static buffer, while a user preset already holds its
 * JSON. Applying a preset decodes that JSON into nodes and wires and passes them to replacePatch,
 * so both kinds take the same path. The user list and the JSON buffers are plain globals filled
 * without a lock, so calls must come from one thread at a time.
 */
#include "core/edit/PatchPresets.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/edit/Editor.h"
#include "core/edit/PatchOps.h"
#include "core/edit/TrackOps.h"
#include "core/io/song/PatchJson.h"
#include "core/l10n/L10n.h"
#include "core/model/Patch.h"

namespace vx {

// User preset i has the public index kBuiltinPatchPresets + i. An entry's json may be null, and
// the readers below check for that.
UserPatchPreset gUser[kMaxUserPatchPresets];
// Readers go through patchPresetCount, which clamps this number to the array size before it is
// used as a bound.
u32 gUserCount;

namespace {

// Settings are written as "key value, key value": the text goes into the JSON
// as given, so each number appears exactly as in this table.
struct PresetEffect {
    // A null type marks an unused slot. Slots left out of an initializer are zeroed by the
    // language, so short chains end by themselves.
    const char* type;       // processor key
    const char* ampPreset;  // amp preset name of an amp node; null otherwise
    const char* settings;   // null: the processor's defaults
};

// A chain that fills all five slots has no null type behind it, so loops over the effects must
// test this limit before they read a slot.
constexpr u32 kMaxPresetEffects = 5;

// One row of the built-in table. When json is set, builtinJson returns it directly and takes,
// effects and source are not read; name and family still count.
struct BuiltinPreset {
    const char* name;
    // Chooses between the kit and the chain writer, and decides in applyPatchPreset which owners
    // accept the preset.
    u8 family;
    // Written unchanged as the source's "takes" parameter. It is a setting value and need not
    // equal a number of takes: the quad-tracked row uses 3. Kit rows do not write it.
    u8 takes;
    PresetEffect effects[kMaxPresetEffects];  // in chain order; ends at a null type
    const char* source;  // source node settings after "takes"; null for none
    const char* json;    // a ready graph used as it stands; null to generate
};

// One graph that is not a straight chain: the drive runs on a band-limited copy
// beside the filtered clean low end, and the two meet in a mix.
constexpr const char* kParallelBassJson =
    "{\"format\": 1, \"nodes\": ["
    "{\"id\": 1, \"type\": \"source\", \"x\": 40, \"y\": 200, \"params\": {\"takes\": 1}}, "
    "{\"id\": 2, \"type\": \"autofilter\", \"x\": 300, \"y\": 80, \"params\": {\"type\": 1, \"cutoff\": 250, "
    "\"resonance\": 0, \"depth\": 0, \"envelope\": 0}}, "
    "{\"id\": 3, \"type\": \"eq\", \"x\": 300, \"y\": 320, \"params\": {\"lowcut\": 250}}, "
    "{\"id\": 4, \"type\": \"amp\", \"x\": 520, \"y\": 320, \"preset\": \"Bass Drive\", \"params\": {\"gain\": 7.5, "
    "\"voicing\": 1, \"lowcut\": 200, \"highcut\": 5000}}, "
    "{\"id\": 5, \"type\": \"eq\", \"x\": 740, \"y\": 320, \"params\": {\"mid1freq\": 900, \"mid1gain\": 3, "
    "\"mid1q\": 0.9, \"highcut\": 5500}}, "
    "{\"id\": 6, \"type\": \"mix\", \"x\": 960, \"y\": 200, \"params\": {\"gain1\": 0, \"gain2\": -5}}, "
    "{\"id\": 7, \"type\": \"compressor\", \"x\": 1180, \"y\": 200, \"params\": {\"threshold\": -20, \"ratio\": 4, "
    "\"attack\": 8, \"release\": 120, \"makeup\": 3}}, "
    "{\"id\": 8, \"type\": \"output\", \"x\": 1400, \"y\": 200}], "
    "\"wires\": ["
    "{\"id\": 100, \"from\": 1, \"to\": 2}, "
    "{\"id\": 101, \"from\": 1, \"to\": 3}, "
    "{\"id\": 102, \"from\": 3, \"to\": 4}, "
    "{\"id\": 103, \"from\": 4, \"to\": 5}, "
    "{\"id\": 104, \"from\": 2, \"to\": 6, \"toPort\": 0}, "
    "{\"id\": 105, \"from\": 5, \"to\": 6, \"toPort\": 1}, "
    "{\"id\": 106, \"from\": 6, \"to\": 7}, "
    "{\"id\": 107, \"from\": 7, \"to\": 8}]}";

constexpr const char* kBrightPickSource = "attack 40, fretmute 90, taketiming 4, takedetune 3";
constexpr const char* kTightSource = "fretmute 95, taketiming 3, takedetune 2";
// Settings of a reverb effect, unlike the source settings around it. Both Metalcore Tight rows
// share it, so a change here alters both.
constexpr const char* kTightReverb = "mix 12, decay 0.5, predelay 6, damping 7, lowcut 70";
constexpr const char* kTwelveStrings = "courses 1";
constexpr const char* kPluckSource =
    "osc1shape 2, cutoff 1200, filterenv 70, fdecay 250, fsustain 0, adecay 400, asustain 0, arelease 300";
// Repeats the text of kPluckSource and adds three arp settings. An edit to the plain pluck has to
// be made here too if the pair should keep the same base sound.
constexpr const char* kArpPluckSource =
    "osc1shape 2, cutoff 1200, filterenv 70, fdecay 250, fsustain 0, adecay 400, asustain 0, arelease 300, "
    "arp 1, arprate 3, arpoctaves 1";

// A row's position is its preset index, so inserting or moving rows renumbers the presets behind
// them. Too few rows still compile and leave entries with a null name, so kBuiltinPatchPresets
// must change together with the table. A kit row carries no effects here: its graph comes from the
// kKits row with exactly the same name.
constexpr BuiltinPreset kBuiltins[kBuiltinPatchPresets] = {
    {"Clean \xC2\xB7 Chorus \xC2\xB7 Delay", kPresetEffects, 1,
     {{"amp", "Clean", nullptr}, {"chorus", nullptr, "rate 0.5, depth 3, mix 35"},
      {"delay", nullptr, "time 380, feedback 28, mix 18"}},
     nullptr, nullptr},
    {"Ambient Clean", kPresetEffects, 1,
     {{"amp", "Clean", nullptr}, {"chorus", nullptr, "rate 0.3, depth 4, mix 30"},
      {"delay", nullptr, "time 450, feedback 40, mix 25"}, {"reverb", nullptr, "mix 30, decay 3.5"}},
     nullptr, nullptr},
    {"Funk Clean", kPresetEffects, 1,
     {{"wah", nullptr, "mode 1, sensitivity 70, resonance 5, pedal 10"}, {"amp", "Clean", nullptr},
      {"compressor", nullptr, "threshold -24, ratio 4, attack 3, release 80"},
      {"chorus", nullptr, "rate 0.8, depth 2.5, mix 30"}},
     nullptr, nullptr},
    {"Jazz Box", kPresetEffects, 1,
     {{"amp", "Jazz", nullptr}, {"eq", nullptr, "lowcut 60, mid1freq 800, mid1gain -2, highcut 6000"},
      {"chorus", nullptr, "rate 0.4, depth 2, mix 20"}},
     nullptr, nullptr},
    {"Crunch", kPresetEffects, 1, {{"amp", "Crunch", nullptr}}, nullptr, nullptr},
    {"Blues Lead", kPresetEffects, 1,
     {{"amp", "Blues Lead", nullptr}, {"delay", nullptr, "time 420, feedback 25, mix 15"}}, nullptr, nullptr},
    {"Rock Rhythm, Doubled", kPresetEffects, 2, {{"amp", "Rock Rhythm", nullptr}}, nullptr, nullptr},
    {"Wah Lead", kPresetEffects, 1,
     {{"wah", nullptr, "mode 0, pedal 50"}, {"amp", "Lead", nullptr},
      {"delay", nullptr, "time 400, feedback 30, mix 18"}},
     nullptr, nullptr},
    {"Shred Lead", kPresetEffects, 1,
     {{"amp", "Lead", nullptr}, {"delay", nullptr, "time 360, feedback 30, mix 16"},
      {"reverb", nullptr, "mix 14, decay 1.8"}},
     nullptr, nullptr},
    {"Metal, Doubled", kPresetEffects, 2, {{"amp", "Metal", nullptr}}, nullptr, nullptr},
    {"Metal Tight, Doubled", kPresetEffects, 2, {{"amp", "Metal Tight", nullptr}}, nullptr, nullptr},
    {"Metal Boosted, Doubled", kPresetEffects, 2, {{"amp", "Metal Boosted", nullptr}}, nullptr, nullptr},
    {"Metal, Bright Pick, Doubled", kPresetEffects, 2, {{"amp", "Metal", nullptr}}, kBrightPickSource, nullptr},
    {"Djent Open, Doubled", kPresetEffects, 2, {{"amp", "Djent Open", nullptr}}, nullptr, nullptr},
    {"Metalcore Tight, Doubled", kPresetEffects, 2,
     {{"amp", "Metalcore", nullptr}, {"reverb", nullptr, kTightReverb}}, kTightSource, nullptr},
    {"Metalcore Tight, Quad-Tracked", kPresetEffects, 3,
     {{"amp", "Metalcore", nullptr}, {"reverb", nullptr, kTightReverb}}, kTightSource, nullptr},
    {"Bass, Parallel Drive", kPresetEffects, 1, {}, nullptr, kParallelBassJson},
    {"Bass, Round", kPresetEffects, 1,
     {{"eq", nullptr, "lowcut 35, lowfreq 80, lowgain 3, mid1freq 700, mid1gain -3, highcut 5000"},
      {"compressor", nullptr, "threshold -20, ratio 4, attack 10, release 120, makeup 3"}},
     nullptr, nullptr},
    {"Bass, Dub", kPresetEffects, 1,
     {{"eq", nullptr, "lowcut 30, lowfreq 60, lowgain 6, mid1freq 900, mid1gain -6, highcut 2500"},
      {"compressor", nullptr, "threshold -22, ratio 5, attack 15, release 200, makeup 3"}},
     nullptr, nullptr},
    {"Metalcore Open, Doubled", kPresetEffects, 2,
     {{"amp", "Metalcore Open", nullptr}, {"reverb", nullptr, "mix 14, decay 0.8"}},
     "fretmute 80, taketiming 3, takedetune 2", nullptr},
    {"Djent, Doubled", kPresetEffects, 2,
     {{"eq", nullptr, "lowcut 80, mid1freq 400, mid1gain -3"}, {"amp", "Djent", nullptr}}, nullptr, nullptr},
    {"12-String Acoustic", kPresetEffects, 1,
     {{"eq", nullptr, "lowcut 80, mid2freq 3500, mid2gain 2"}, {"reverb", nullptr, "mix 18, decay 1.5"}},
     kTwelveStrings, nullptr},
    {"12-String Electric, Jangle", kPresetEffects, 1,
     {{"compressor", nullptr, "threshold -20, ratio 3, attack 5, release 100"}, {"amp", "Clean", nullptr},
      {"eq", nullptr, "mid2freq 3000, mid2gain 3"}, {"reverb", nullptr, "mix 15, decay 1.2"}},
     kTwelveStrings, nullptr},
    {"Saw Lead", kPresetSynth, 1,
     {{"delay", nullptr, "time 375, feedback 30, mix 20, pingpong 1"}, {"reverb", nullptr, "mix 15, decay 1.6"}},
     "osc1shape 2, osc2level 60, osc2fine 9, cutoff 4200, resonance 25, filterenv 25, play 2, glide 45, "
     "lfo1pitch 12, lfo1rate 5.5, arelease 180",
     nullptr},
    {"Supersaw", kPresetSynth, 1,
     {{"chorus", nullptr, "rate 0.3, depth 4, mix 30"}, {"delay", nullptr, "time 375, feedback 30, mix 18"},
      {"reverb", nullptr, "mix 25, decay 2.2"}},
     "osc1shape 2, unison 6, detune 25, spread 90, cutoff 6000, arelease 300", nullptr},
    {"Pulse Lead", kPresetSynth, 1, {{"delay", nullptr, "time 300, feedback 25, mix 18"}},
     "osc1shape 3, osc1pw 30, cutoff 3500, play 2, glide 30, lfo1pitch 10", nullptr},
    {"Synthwave Brass", kPresetSynth, 1,
     {{"chorus", nullptr, "rate 0.5, depth 4, mix 35"}, {"reverb", nullptr, "mix 20, decay 2"}},
     "osc1shape 2, osc2level 70, osc2fine 12, cutoff 1800, filterenv 45, fattack 40, fdecay 500, aattack 20, "
     "arelease 300",
     nullptr},
    {"Warm Pad", kPresetSynth, 1,
     {{"chorus", nullptr, "rate 0.3, depth 5, mix 40"}, {"reverb", nullptr, "mix 35, decay 3.5"}},
     "osc1shape 2, osc2level 60, osc2fine 10, cutoff 1500, filterenv 10, aattack 600, adecay 1000, asustain 85, "
     "arelease 1500",
     nullptr},
    {"Glass Pad", kPresetSynth, 1,
     {{"delay", nullptr, "time 500, feedback 35, mix 20"}, {"hall", nullptr, "decay 8, mix 40"}},
     "osc1shape 0, osc2shape 0, osc2tune 12, osc2level 40, fm 25, cutoff 7000, aattack 400, asustain 80, "
     "arelease 2000",
     nullptr},
    {"Ambient Drift", kPresetSynth, 1,
     {{"chorus", nullptr, "rate 0.2, depth 6, mix 40"}, {"delay", nullptr, "time 600, feedback 45, mix 25"},
      {"hall", nullptr, "decay 12, mix 45"}},
     "osc1shape 1, osc2level 50, osc2fine 15, cutoff 2500, lfo1cutoff 30, lfo1rate 0.2, aattack 1500, "
     "asustain 90, arelease 3000",
     nullptr},
    {"Soft Strings", kPresetSynth, 1,
     {{"chorus", nullptr, "rate 0.4, depth 4, mix 35"}, {"reverb", nullptr, "mix 30, decay 2.5"}},
     "osc1shape 2, unison 3, detune 15, cutoff 3000, filterenv 0, aattack 500, asustain 90, arelease 1200, "
     "lfo1pitch 6, lfo1rate 5",
     nullptr},
    {"Pluck", kPresetSynth, 1,
     {{"delay", nullptr, "time 375, feedback 25, mix 18"}, {"reverb", nullptr, "mix 18, decay 1.4"}},
     kPluckSource, nullptr},
    {"Arp Pluck", kPresetSynth, 1,
     {{"delay", nullptr, "time 375, feedback 25, mix 18"}, {"reverb", nullptr, "mix 18, decay 1.4"}},
     kArpPluckSource, nullptr},
    {"FM Bell", kPresetSynth, 1, {{"reverb", nullptr, "mix 25, decay 2.5"}},
     "osc1shape 0, osc2shape 0, osc2tune 19, osc2mode 2, fm 60, fmenv 50, mdecay 900, cutoff 12000, "
     "adecay 2500, asustain 0, arelease 1500",
     nullptr},
    {"FM Keys", kPresetSynth, 1,
     {{"chorus", nullptr, "rate 0.6, depth 3, mix 25"}, {"reverb", nullptr, "mix 20, decay 1.5"}},
     "osc1shape 0, osc2shape 0, osc2tune 12, osc2mode 2, fm 35, fmenv 40, mdecay 600, cutoff 8000, "
     "adecay 1200, asustain 30, arelease 400",
     nullptr},
    {"Sub Bass", kPresetSynth, 1, {}, "osc1shape 0, sub 60, cutoff 400, filterenv 0, play 1, asustain 100, arelease 120",
     nullptr},
    {"Acid Bass", kPresetSynth, 1, {{"delay", nullptr, "time 375, feedback 35, mix 15"}},
     "osc1shape 2, cutoff 500, resonance 75, filterenv 70, fdecay 220, fsustain 10, play 2, glide 60, drive 40",
     nullptr},
    {"Reese Bass", kPresetSynth, 1,
     {{"compressor", nullptr, "threshold -18, ratio 4, attack 5, release 100, makeup 3"}},
     "osc1shape 2, osc2level 90, osc2fine 25, unison 2, detune 20, cutoff 900, filterenv 10, play 1", nullptr},
    {"Wobble Bass", kPresetSynth, 1, {},
     "osc1shape 2, sub 50, cutoff 600, resonance 45, lfo1cutoff 80, lfo1rate 4, play 1", nullptr},
    {"Chip Lead", kPresetSynth, 1, {{"delay", nullptr, "time 250, feedback 30, mix 20"}},
     "engine 1, osc1shape 3, osc1pw 50, play 2, lfo1pitch 15, lfo1rate 6", nullptr},
    {"Chip Pulse 12.5%", kPresetSynth, 1, {}, "engine 1, osc1shape 3, osc1pw 12.5", nullptr},
    {"Chip Triangle Bass", kPresetSynth, 1, {}, "engine 1, osc1shape 1, play 1", nullptr},
    {"Chip Arp Chords", kPresetSynth, 1, {{"delay", nullptr, "time 200, feedback 20, mix 15"}},
     "engine 1, osc1shape 3, osc1pw 25, chiparp 50", nullptr},
    {"Chip Noise Hit", kPresetSynth, 1, {},
     "engine 1, osc1level 0, noise 100, adecay 150, asustain 0, arelease 80", nullptr},
    {"Surf Tremolo", kPresetEffects, 1,
     {{"amp", "Clean", nullptr}, {"tremolo", nullptr, "rate 6, depth 60"},
      {"reverb", nullptr, "mix 35, decay 2.2, damping 3"}},
     nullptr, nullptr},
    {"Flanged Clean", kPresetEffects, 1,
     {{"amp", "Clean", nullptr}, {"flanger", nullptr, "rate 0.2, depth 70, feedback 60, mix 50"},
      {"delay", nullptr, "time 420, feedback 25, mix 15"}},
     nullptr, nullptr},
    {"Phased Crunch", kPresetEffects, 1,
     {{"phaser", nullptr, "rate 0.5, depth 70, feedback 50, mix 50"}, {"amp", "Crunch", nullptr}}, nullptr,
     nullptr},
    {"Shoegaze Wall, Doubled", kPresetEffects, 2,
     {{"amp", "Crunch", nullptr}, {"chorus", nullptr, "rate 0.3, depth 6, mix 45"},
      {"hall", nullptr, "decay 10, shimmer 30, mix 45"}},
     nullptr, nullptr},
    {"Shimmer Pad", kPresetSynth, 1,
     {{"chorus", nullptr, "rate 0.3, depth 5, mix 35"}, {"hall", nullptr, "decay 14, shimmer 60, mix 50"},
      {"widener", nullptr, "width 170"}},
     "osc1shape 2, osc2level 50, osc2fine 8, cutoff 3500, aattack 800, asustain 90, arelease 2500", nullptr},
    {"Trance Gate", kPresetSynth, 1,
     {{"tremolo", nullptr, "rate 8, depth 100, shape 2"}, {"delay", nullptr, "time 375, feedback 30, mix 20"},
      {"hall", nullptr, "decay 4, mix 30"}},
     "osc1shape 2, unison 4, detune 20, cutoff 5000, asustain 100", nullptr},
    {"Lo-Fi Keys", kPresetSynth, 1,
     {{"crusher", nullptr, "bits 10, rate 22050, mix 70"},
      {"autofilter", nullptr, "type 0, cutoff 3000, depth 0.5, rate 0.3, resonance 10"},
      {"tremolo", nullptr, "rate 4.5, depth 15"}, {"reverb", nullptr, "mix 25, decay 1.6"}},
     "osc1shape 0, osc2shape 0, osc2tune 12, osc2fine 0, osc2mode 2, fm 5, fmenv 30, mdecay 400, cutoff 6000, "
     "filterenv 0, aattack 1, adecay 1400, asustain 25, arelease 350, lfo1pitch 3, lfo1rate 0.8, velocity 70",
     nullptr},
    {"Phased Strings", kPresetSynth, 1,
     {{"phaser", nullptr, "rate 0.2, depth 80, feedback 55, mix 50"}, {"hall", nullptr, "decay 5, mix 35"}},
     "osc1shape 2, unison 3, detune 18, cutoff 3500, aattack 400, asustain 90, arelease 1200", nullptr},
    {"Chip Crushed", kPresetSynth, 1,
     {{"crusher", nullptr, "bits 6, rate 8000, mix 80"}, {"delay", nullptr, "time 250, feedback 25, mix 15"}},
     "engine 1, osc1shape 3, osc1pw 25", nullptr},
    {"808 Cowbell", kPresetSynth, 1, {{"drive", nullptr, "gain 8"}},
     "osc1shape 3, osc2shape 3, osc2level 80, osc2tune 7, osc2fine 0, cutoff 2600, resonance 30, adecay 350, "
     "asustain 0, arelease 120",
     nullptr},
    {"808 Phonk", kPresetSynth, 1, {{"tape", nullptr, "drive 10, mix 100"}},
     "osc1shape 0, sub 40, cutoff 800, filterenv 0, adecay 1200, asustain 0, arelease 300, glide 80, play 1, "
     "drive 30",
     nullptr},
    {"Tubular Bells", kPresetSynth, 1, {{"hall", nullptr, "decay 6, mix 30"}}, "engine 2, bellkind 0", nullptr},
    {"Church Bell", kPresetSynth, 1, {{"hall", nullptr, "decay 10, mix 35"}}, "engine 2, bellkind 1, bellring 200",
     nullptr},
    {"Celesta", kPresetSynth, 1, {{"reverb", nullptr, "mix 22, decay 1.8"}}, "engine 2, bellkind 2", nullptr},
    {"Music Box", kPresetSynth, 1, {{"reverb", nullptr, "mix 25, decay 2"}}, "engine 2, bellkind 3", nullptr},
    {"Rock Kit", kPresetKit, 1, {}, nullptr, nullptr},
    {"Metal Kit", kPresetKit, 1, {}, nullptr, nullptr},
    {"Jazz Kit", kPresetKit, 1, {}, nullptr, nullptr},
    {"Lo-Fi Kit", kPresetKit, 1, {}, nullptr, nullptr},
};

// A kit layout: up to two effects on each of the first 8 stems, up to three
// after the mix.
struct KitLayout {
    // Must match the name of a kit row in kBuiltins letter for letter, because kitLayoutNamed
    // finds the layout by it.
    const char* name;
    // Stem k leaves the source at port k and enters the mix at input k, so the order of the rows
    // is the routing. An empty first slot sends the stem straight to the mix, and a second slot is
    // then ignored.
    PresetEffect stems[8][2];
    // Runs in order from the mix to the output and ends at the first null type.
    PresetEffect master[3];
};

// Stems that are not listed are zeroed and so run dry into the mix. The Lo-Fi Kit needs its two
// empty rows to keep the high-cut effects on stems 3 and 4 instead of moving them to 1 and 2.
constexpr KitLayout kKits[] = {
    {"Rock Kit",
     {{{"eq", nullptr,
        "lowcut 35, lowfreq 70, lowgain 3, mid1freq 380, mid1gain -5, mid1q 1.4, mid2freq 3500, mid2gain 4"},
       {"compressor", nullptr, "threshold -18, ratio 4, attack 12, release 90, makeup 2"}},
      {{"eq", nullptr, "lowcut 90, mid1freq 220, mid1gain 2, mid2freq 5000, mid2gain 3"},
       {"compressor", nullptr, "threshold -16, ratio 3.5, attack 6, release 110, makeup 2"}},
      {{"eq", nullptr, "lowcut 60, mid1freq 400, mid1gain -4, mid1q 1.2, mid2freq 4000, mid2gain 2"}},
      {{"eq", nullptr, "lowcut 250, highcut 17000"}},
      {{"eq", nullptr, "lowcut 300"}}},
     {{"compressor", nullptr, "threshold -12, ratio 2, attack 25, release 160, makeup 2"},
      {"reverb", nullptr, "mix 12, decay 0.9, predelay 10, lowcut 250"}}},
    {"Metal Kit",
     {{{"eq", nullptr,
        "lowcut 40, lowfreq 60, lowgain 4, mid1freq 350, mid1gain -7, mid1q 1.5, mid2freq 4500, mid2gain 7"},
       {"compressor", nullptr, "threshold -22, ratio 6, attack 3, release 70, makeup 4"}},
      {{"eq", nullptr, "lowcut 100, mid1freq 250, mid1gain 3, mid2freq 6000, mid2gain 4"},
       {"compressor", nullptr, "threshold -18, ratio 5, attack 4, release 90, makeup 3"}},
      {{"eq", nullptr, "lowcut 70, mid1freq 420, mid1gain -5, mid1q 1.4, mid2freq 4500, mid2gain 3"}},
      {{"eq", nullptr, "lowcut 300, highcut 16000"}},
      {{"eq", nullptr, "lowcut 350, highgain -2"}}},
     {{"compressor", nullptr, "threshold -14, ratio 3, attack 15, release 120, makeup 3"},
      {"reverb", nullptr, "mix 8, decay 0.7, predelay 6, lowcut 300"}}},
    {"Jazz Kit",
     {{{"eq", nullptr, "lowcut 40, mid1freq 500, mid1gain -2"}},
      {{"compressor", nullptr, "threshold -20, ratio 2, attack 15, release 160"}}},
     {{"compressor", nullptr, "threshold -16, ratio 1.5, attack 30, release 200, makeup 1"},
      {"reverb", nullptr, "mix 22, decay 1.4, predelay 18, damping 6, lowcut 200"}}},
    {"Lo-Fi Kit",
     {{{"eq", nullptr, "lowfreq 90, lowgain 4"}},
      {},
      {},
      {{"eq", nullptr, "highcut 9000"}},
      {{"eq", nullptr, "highcut 8000"}}},
     {{"crusher", nullptr, "bits 10, rate 16000, mix 55"},
      {"eq", nullptr, "lowcut 50, highcut 7500, mid1freq 1200, mid1gain 2"},
      {"compressor", nullptr, "threshold -20, ratio 4, attack 10, release 120, makeup 3"}}},
};

// Static storage starts zeroed, and builtinJson reads a zero first byte as "not generated yet".
// The buffers are not freed or moved, so a returned pointer stays valid while the program runs.
char gBuiltinJson[kBuiltinPatchPresets][kPatchPresetJsonBytes];

// Bounded appends into one preset's buffer. Every built-in fits with room to
// spare; a text that would not fit is a broken table.
struct JsonText {
    // Not owned. It must point at kPatchPresetJsonBytes bytes, since add computes the remaining
    // room from that constant and not from a stored size.
    char* out;
    // Characters written so far without the terminator, so the next append starts on the old
    // terminator and overwrites it.
    u32 used;

    // The format attribute counts the hidden this as argument 1, so the format string is 2 and the
    // values start at 3. Table text is passed as a value and not as the format, so a percent sign
    // in it would stay literal.
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(out + used, kPatchPresetJsonBytes - used, format, args);
        va_end(args);
        VX_ASSERT(n >= 0);
        // vsnprintf returns the length it wanted to write, without the terminator. A result equal
        // to the remaining room therefore already means that the last character was cut, which is
        // why the test is "less than".
        VX_ASSERT(u32(n) < kPatchPresetJsonBytes - used);
        used += u32(n);
    }

    // "key value, key value" as JSON members: `"key": value, "key": value`.
    void settings(const char* text) {
        // Tracks commas within this call only. A caller that has already written a member into the
        // same object must add the separating comma itself, as writeChainPreset does after
        // "takes".
        bool first = true;
        while (*text) {
            while (*text == ' ' || *text == ',') ++text;
            // Stops after trailing separators, which would otherwise produce a member with an
            // empty key.
            if (!*text) break;
            const char* key = text;
            while (*text && *text != ' ') ++text;
            u32 keyLength = u32(text - key);
            while (*text == ' ') ++text;
            // The value runs up to the next comma or the end and is copied without quotes, so the
            // table must spell it as a valid JSON number: 0.5 works, .5 does not.
            const char* value = text;
            while (*text && *text != ',') ++text;
            u32 valueLength = u32(text - value);
            // Key and value are slices of the table text without terminators, so their lengths are
            // passed as precisions, which printf expects as int. For example "rate 0.5, depth 3"
            // becomes "rate": 0.5, "depth": 3.
            add("%s\"%.*s\": %.*s", first ? "" : ", ", int(keyLength), key, int(valueLength), value);
            first = false;
        }
    }

    // Appends one complete node object; the caller writes the comma before it, picks an id unique
    // in the graph and passes a non-null type. Without settings the "params" member is left out
    // altogether, which leaves the processor at its defaults.
    void effect(const PresetEffect& e, u32 id, u32 x, u32 y) {
        add("{\"id\": %u, \"type\": \"%s\", \"x\": %u, \"y\": %u", id, e.type, x, y);
        if (e.ampPreset) add(", \"preset\": \"%s\"", e.ampPreset);
        if (e.settings) {
            add(", \"params\": {");
            settings(e.settings);
            add("}");
        }
        add("}");
    }
};

// Writes a straight chain whose ids follow the order: the source is 1, effect j is j + 2 and the
// output is n + 2. With two effects the nodes are 1, 2, 3, 4 and the wires 1 to 2, 2 to 3 and 3 to
// 4.
void writeChainPreset(const BuiltinPreset& p, JsonText& t) {
    u32 n = 0;
    while (n < kMaxPresetEffects && p.effects[n].type) ++n;
    t.add("{\"format\": 1, ");
    // Marks the text itself as a synth patch, so the family can be told from the JSON alone, as
    // patchPresetFamily does for user presets.
    if (p.family == kPresetSynth) t.add("\"synth\": true, ");
    // Leaves the params object open so that the row's own source settings can join "takes" in it;
    // the braces are closed after them.
    t.add("\"nodes\": [{\"id\": 1, \"type\": \"source\", \"x\": 40, \"y\": 120, \"params\": {\"takes\": %u", p.takes);
    if (p.source) {
        t.add(", ");
        t.settings(p.source);
    }
    t.add("}}");
    for (u32 j = 0; j < n; ++j) {
        t.add(", ");
        // Places effects in one row, 216 apart: x is 256, 472, 688 and so on.
        t.effect(p.effects[j], j + 2, 256 + 216 * j, 120);
    }
    // The output takes the position the next effect would have had, so a chain without effects
    // puts it at x 256.
    t.add(", {\"id\": %u, \"type\": \"output\", \"x\": %u, \"y\": 120}], \"wires\": [", n + 2, 256 + 216 * n);
    // Runs to n inclusive because n effects between two ends need n + 1 wires. With no effects it
    // still writes one wire, from source 1 to output 2.
    for (u32 j = 0; j <= n; ++j) t.add("%s{\"id\": %u, \"from\": %u, \"to\": %u}", j ? ", " : "", 100 + j, j + 1, j + 2);
    t.add("]}");
}

// Writes source, eight stem lanes, mix, master chain and output. Ids come from fixed ranges that
// cannot meet: 1 to 3 for the fixed nodes, 2k + 10 and 2k + 11 for stem k (10 to 25), and 30 to 32
// for the masters. The wire part derives the same ids again, so both halves must change together.
void writeKitPreset(const KitLayout& kit, JsonText& t) {
    // The node text below spells these ids as literals, so a change here must be repeated there or
    // the wires point at the wrong nodes.
    constexpr u32 kSourceId = 1, kMixId = 2, kOutputId = 3;
    t.add("{\"format\": 1, \"kit\": true, \"nodes\": [{\"id\": 1, \"type\": \"source\", \"x\": 40, \"y\": 320}");
    for (u32 k = 0; k < 8; ++k) {
        // Must skip the same slots as the wire loop further down; otherwise a wire would name a
        // node that was not written.
        if (!kit.stems[k][0].type) continue;
        t.add(", ");
        // Lanes are 80 apart, from y 40 to y 600, which centres them on the y of 320 shared by
        // source, mix and output. Stem 3, for instance, gets ids 16 and 17 at y 280.
        t.effect(kit.stems[k][0], 2 * k + 10, 300, 40 + 80 * k);
        if (!kit.stems[k][1].type) continue;
        t.add(", ");
        t.effect(kit.stems[k][1], 2 * k + 11, 516, 40 + 80 * k);
    }
    t.add(", {\"id\": 2, \"type\": \"mix\", \"x\": 780, \"y\": 320}");
    u32 masters = 0;
    // The count is used again for the output's position and for the master wires. The limit is
    // tested first because a full master row has no null type behind it.
    while (masters < 3 && kit.master[masters].type) {
        t.add(", ");
        t.effect(kit.master[masters], 30 + masters, 1000 + 216 * masters, 320);
        ++masters;
    }
    t.add(", {\"id\": 3, \"type\": \"output\", \"x\": %u, \"y\": 320}], \"wires\": [", 1000 + 216 * masters);
    u32 wireId = 100;
    // Appends one wire and advances the id. The first wire is the one numbered 100, so the id also
    // tells whether a comma is needed.
    auto wire = [&](u32 from, u32 fromPort, u32 to, u32 toPort) {
        t.add("%s{\"id\": %u, \"from\": %u, \"fromPort\": %u, \"to\": %u, \"toPort\": %u}", wireId > 100 ? ", " : "",
              wireId, from, fromPort, to, toPort);
        ++wireId;
    };
    // Follows each lane from the source, with last and lastPort naming the point the next wire
    // starts from. Stem 0 of the Rock Kit gives 1 to 10, 10 to 11 and 11 to mix input 0.
    for (u32 k = 0; k < 8; ++k) {
        u32 last = kSourceId;
        u32 lastPort = k;
        if (kit.stems[k][0].type) {
            wire(kSourceId, k, 2 * k + 10, 0);
            last = 2 * k + 10;
            // Only the source has a port for each stem. From the first effect on, the lane leaves
            // through port 0, and keeping k here would name the wrong port.
            lastPort = 0;
            if (kit.stems[k][1].type) {
                wire(last, 0, 2 * k + 11, 0);
                last = 2 * k + 11;
            }
        }
        // Closes the lane at mix input k. For a stem without effects this is its only wire, from
        // source port k, so each of the eight mix inputs is fed.
        wire(last, lastPort, kMixId, k);
    }
    u32 last = kMixId;
    for (u32 m = 0; m < masters; ++m) {
        wire(last, 0, 30 + m, 0);
        last = 30 + m;
    }
    // Without master effects last is still the mix, which then feeds the output directly.
    wire(last, 0, kOutputId, 0);
    t.add("]}");
}

// Returns null when no layout has this exact name; builtinJson asserts that this does not happen
// for a kit row.
const KitLayout* kitLayoutNamed(const char* name) {
    for (const KitLayout& kit : kKits)
        if (std::strcmp(kit.name, name) == 0) return &kit;
    return nullptr;
}

// Returns the JSON of a built-in, generating it at most once. The index is not checked here, so
// callers must have tested it against kBuiltinPatchPresets.
const char* builtinJson(u32 index) {
    const BuiltinPreset& p = kBuiltins[index];
    // A ready graph is returned as the literal itself, so it needs no buffer and
    // kPatchPresetJsonBytes does not limit its length.
    if (p.json) return p.json;
    char* buffer = gBuiltinJson[index];
    // Both writers begin with an opening brace, so a non-zero first byte means an earlier call has
    // filled this buffer.
    if (buffer[0]) return buffer;
    JsonText t{buffer, 0};
    if (p.family == kPresetKit) {
        const KitLayout* kit = kitLayoutNamed(p.name);
        VX_ASSERT(kit != nullptr);
        writeKitPreset(*kit, t);
    } else {
        writeChainPreset(p, t);
    }
    return buffer;
}

}  // namespace

u32 builtinPatchPresetCount() { return kBuiltinPatchPresets; }

u32 patchPresetCount() {
    // Keeps each index below the returned count inside gUser, even if gUserCount were larger than
    // the array.
    u32 user = gUserCount < kMaxUserPatchPresets ? gUserCount : kMaxUserPatchPresets;
    return kBuiltinPatchPresets + user;
}

const char* patchPresetName(u32 index) {
    if (index < kBuiltinPatchPresets) return kBuiltins[index].name;
    // This test has to come before the subtraction below, whose result is used as an array index.
    // The caller gets a valid pointer, not null, for an index out of range.
    if (index >= patchPresetCount()) return "";
    return gUser[index - kBuiltinPatchPresets].name;
}

// Only built-in names go through the translation lookup; a user preset is shown exactly as it was
// named.
const char* patchPresetShownName(u32 index) {
    if (index < kBuiltinPatchPresets) return l10nText(kBuiltins[index].name, "a sound preset");
    return patchPresetName(index);
}

// Built-ins answer from the table, while a user preset's JSON is examined again on each call, so
// avoid calling this repeatedly in a tight loop. A missing preset or missing JSON counts as the
// effects family, so the answer alone does not prove that the index exists.
u8 patchPresetFamily(u32 index) {
    if (index < kBuiltinPatchPresets) return kBuiltins[index].family;
    if (index >= patchPresetCount()) return kPresetEffects;
    const char* json = gUser[index - kBuiltinPatchPresets].json;
    if (!json) return kPresetEffects;
    u64 size = std::strlen(json);
    // The kit test comes first, so a text that passes both tests counts as a kit.
    if (patchJsonIsKit(json, size, defaultAllocator())) return kPresetKit;
    if (patchJsonIsSynth(json, size, defaultAllocator())) return kPresetSynth;
    return kPresetEffects;
}

bool isSynthPatchPreset(u32 index) { return patchPresetFamily(index) == kPresetSynth; }

const char* patchPresetJson(u32 index) {
    if (index < kBuiltinPatchPresets) return builtinJson(index);
    if (index >= patchPresetCount()) return "";
    const char* json = gUser[index - kBuiltinPatchPresets].json;
    // Keeps the result non-null, because applyPatchPreset passes it straight to strlen.
    return json ? json : "";
}

// Checks and decodes everything before it touches the song, so a bad index, a wrong kind of owner
// or an unreadable graph returns kEditBadArgument without opening a step.
EditResult applyPatchPreset(Editor& editor, u32 owner, u32 index) {
    if (index >= patchPresetCount()) return kEditBadArgument;
    Document& doc = *editor.document;
    u8 family = patchPresetFamily(index);
    bool manyPorts = sourcePorts(doc, owner) > 1;
    // Kit presets go only to an owner whose source has several ports, and other presets only to
    // one with a single port. A mismatch either way is refused, since the graph's wires are
    // written for one kind of source.
    if ((family == kPresetKit) != manyPorts) return kEditBadArgument;

    const char* json = patchPresetJson(index);
    // Sized to the limits replacePatch accepts, 64 nodes and 128 wires. The arrays live on the
    // stack and only for this call.
    PatchNode nodes[kMaxPatchNodes];
    PatchWire wires[kMaxPatchWires];
    u32 nodeCount = 0, wireCount = 0;
    if (!decodePatch(json, std::strlen(json), doc.alloc, owner, nodes, &nodeCount, wires, &wireCount, &doc))
        return kEditBadArgument;

    // The step carries the preset's own name, as the person chose it.
    L10nSlot name = l10nSlot(patchPresetName(index));
    // Owner 0 is not looked up as a track, so a synth preset applied there replaces the graph
    // without switching anything.
    const Track* track = owner ? doc.track(owner) : nullptr;
    // A switch is needed only for a synth preset on a track that is not drums and lacks the synth
    // flag. On a track that already has it, the preset is a plain graph replacement.
    bool switchToSynth = family == kPresetSynth && track && track->kind != kKindDrums && !(track->flags & kTrackSynth);
    // With a single edit to make, replacePatch can open and label its own step.
    if (!switchToSynth) return replacePatch(editor, owner, nodes, nodeCount, wires, wireCount, &name);

    // Opens the outer step before both edits, so that their own steps join it and one undo takes
    // back the synth switch and the new graph together.
    editor.history.begin(patchPresetShownName(index));
    EditResult result = setTrackSynth(editor, owner, true);
    // Runs only if the switch succeeded, so the first error is the one returned.
    if (result == 0) result = replacePatch(editor, owner, nodes, nodeCount, wires, wireCount, &name);
    if (result != 0) {
        // Takes back a synth switch that has already been made when the graph is then refused;
        // otherwise the track would keep its old patch under the new setting.
        editor.history.cancel(&doc);
        return result;
    }
    editor.history.commit();
    return kEditDone;
}

}  // namespace vx
